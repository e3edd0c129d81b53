// Six-bit text: every 3 bytes become 4 characters from ' ' (0) to '_' (63), as uuencoding writes
// them with 0 as a space. The camera's motion-mask text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes whole groups of 4 characters while the capacity allows; the characters written.
size_t SixBitEncode(const uint8_t* bytes, size_t count, char* output, size_t capacity);
// Reads whole groups of 4 characters while bytes fit; the bytes written (at most the capacity).
size_t SixBitDecode(const char* text, size_t length, uint8_t* output, size_t capacity);
// True when every character lies in the alphabet (' ' to '_').
bool IsSixBitText(const std::string& text);
