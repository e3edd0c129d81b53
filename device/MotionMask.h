// The camera's motion grid and privacy cover as the stream keeps them: 18 rows of 22 cells, each
// row three mask bytes (the first cell the top bit, the last two bits padding), the camera's
// region keys, its sensitivity levels, and privacy rectangles between picture pixels and the
// camera's 0 to 8191 scale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kMotionRows = 18;
constexpr int kMotionColumns = 22;
constexpr size_t kMotionRowBytes = 3;
constexpr size_t kMotionMaskBytes = kMotionRows * kMotionRowBytes;
constexpr int64_t kMotionRowCells = (int64_t{1} << kMotionColumns) - 1;  // 4194303
constexpr int64_t kPrivacyScale = 8191;

// The binary digits of a value above 0, least significant first ("0011" for 12); nothing else.
void AppendBinaryLsbFirst(std::string& text, int64_t value);
// The region part of a row key: "].Region[" for an own-brand vendor or a firmware below 2.6
// (its first four characters read as a number), "].MotionDetectWindow[0].Region[" otherwise.
std::string MotionRegionKeyFor(const std::string& vendor, const std::string& firmware);
// The server sensitivities (1 to 10) whose camera level is the one given, in increasing order.
std::vector<int32_t> SensitivityCandidates(int64_t level);
// The camera's 18 row values of a mask: cells of each row's first 22 bits, missing bytes 0.
std::array<int64_t, kMotionRows> MotionRowValues(const std::vector<uint8_t>& mask);

// A rectangle in pixels of a picture of the maximum size, clipped to the picture, as the camera's
// corners x0, y0, x1, y1 on the 0 to 8191 scale.
std::array<int64_t, 4> PrivacyToCamera(int64_t left, int64_t top, int64_t width, int64_t height, int32_t maxWidth,
                                       int32_t maxHeight);
// One camera coordinate (clamped to 0..8191) in pixels of a picture dimension; 0 for no size.
int32_t PrivacyToPixels(int64_t coordinate, int32_t maximum);
