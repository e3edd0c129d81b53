#include "platform/rtsp/SpropParameterSets.h"

#include "platform/rtsp/Base64.h"

namespace transport {

std::vector<std::vector<uint8_t>> ParseSpropParameterSets(const std::string& text)
{
    std::vector<std::vector<uint8_t>> records;
    if (text.empty()) return records;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string record = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::vector<uint8_t> bytes = Base64DecodeLenient(record);
        while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
        records.push_back(std::move(bytes));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return records;
}

}  // namespace transport
