/*
 * Splits the text at commas and decodes the pieces in order.
 */
#include "platform/rtsp/SPropParameterSets.h"

#include <string>

#include "platform/rtsp/Base64.h"

namespace transport {

std::vector<std::vector<uint8_t>> parseSPropParameterSets(const char* text, size_t length)
{
    std::vector<std::vector<uint8_t>> records;
    if (!text) return records;
    size_t start = 0;
    // Runs one step past the last character so that the final piece, which no comma ends, is
    // decoded too.
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == ',') {
            records.push_back(Base64Decode(std::string(text + start, i - start), true));
            start = i + 1;
        }
    }
    return records;
}

}  // namespace transport
