/*
 * Cuts the text at commas and decodes each piece on its own, so padding or a short group in one
 * record never shifts the bits of the next.
 */
#include "rtsp/SPropParameterSets.h"

namespace {

uint32_t Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

// Groups of four characters give three bytes; a final group of two or three gives one or two.
std::vector<uint8_t> DecodeRecord(const char* text, size_t length)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(length / 4 * 3 + 2);
    // A lone last character carries six bits, less than one byte, so the loop stops before it.
    for (size_t i = 0; i + 1 < length; i += 4) {
        size_t chars = length - i < 4 ? length - i : 4;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) group = (group << 6) | (j < chars ? Base64Value(text[i + j]) : 0);
        // "Zg==" counts as four characters and gives 66 00 00 (hex); the trim below removes the
        // two padding zeros.
        for (size_t j = 0; j + 1 < chars; ++j) bytes.push_back(static_cast<uint8_t>(group >> (16 - 8 * j)));
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    return bytes;
}

}  // namespace

std::vector<std::vector<uint8_t>> ParseSPropParameterSets(const char* text, size_t length)
{
    std::vector<std::vector<uint8_t>> records;
    if (!text) return records;
    size_t start = 0;
    // Running to i == length closes the last piece without a trailing comma; empty text gives one
    // empty record.
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == ',') {
            records.push_back(DecodeRecord(text + start, i - start));
            start = i + 1;
        }
    }
    return records;
}
