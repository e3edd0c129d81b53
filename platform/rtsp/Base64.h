// Base64 with the standard alphabet (RFC 4648) and "=" as fill character: the one codec of the
// tree (HTTP credentials, the tunnel, stored passwords, RTSP Basic and SDP parameter sets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Base64Decode stops at a character outside the alphabet (error 3) instead of skipping it.
constexpr unsigned kBase64StopAtInvalid = 1;

// Encodes length bytes; with lineLength > 0 a CR LF follows every lineLength characters except
// at the end. Without out, returns the length needed; with too small a capacity sets *error to 1
// and returns 0.
size_t Base64Encode(const void* in, size_t length, char* out, size_t capacity, size_t lineLength, int* error);
size_t Base64EncodeNoWrap(const void* in, size_t length, char* out, size_t capacity);
std::string Base64EncodeBytes(const void* in, size_t length);
std::string Base64EncodeString(const std::string& text);

// Decodes every complete group of 4 characters; characters outside the alphabet are skipped
// unless flags stop at them. A group with fill characters ends the decoding. out must hold
// 3 bytes for every 4 input characters: reach this through Base64DecodeSized.
size_t Base64Decode(const char* in, size_t length, void* out, unsigned flags, size_t* errorPosition, int* error);
// 0 when capacity is below 3 bytes for every 4 started input characters.
size_t Base64DecodeSized(const char* in, size_t length, void* out, size_t capacity);
// A buffer of the input's own length: 1, 2 or 5 characters give the empty text.
std::string Base64DecodeBytes(const char* in, size_t length);
std::string Base64DecodeString(const std::string& text);
// For SDP parameter sets: standard or URL-safe, padded or not. Characters outside the alphabet
// are skipped and "=" ends the text; a trailing group of 2 or 3 characters yields 1 or 2 bytes, a
// lone character none.
std::vector<uint8_t> Base64DecodeLenient(const std::string& text);
