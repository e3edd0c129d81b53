/*
 * Reads single values out of a parsed reply and fits what the camera reports to known names, keys
 * and ranges. CgiIntValue finds the text through CgiValue and converts it with CgiInt, so an
 * absent key stays distinct from a value of 0. No state is shared between calls.
 */
#include "device/CgiValues.h"

#include <limits>

#include "ipcam/NumberParsing.h"
#include "rtsp/Vocabulary.h"

int32_t CgiInt(const std::string& text)
{
    int64_t value = 0;
    if (TryParseInt64(value, text)) {
        if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(value);
    }
    // Digits beyond 64 bits: the sign decides the side of the clamp.
    std::string::size_type start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos) return 0;
    bool negative = text[start] == '-';
    if (text[start] == '-' || text[start] == '+') ++start;
    // A lone "-" or plain words end here as 0; "-99999999999999999999" goes on to the lower limit.
    if (start >= text.size() || text[start] < '0' || text[start] > '9') return 0;
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
}

const std::string* CgiValue(const CgiReplyMap& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

std::optional<int32_t> CgiIntValue(const CgiReplyMap& map, const std::string& key)
{
    const std::string* value = CgiValue(map, key);
    if (value == nullptr) return std::nullopt;
    return CgiInt(*value);
}

std::optional<std::string> IdentifyBrand(const std::string& vendor)
{
    if (vendor.empty()) return std::nullopt;
    bool accepted = vendor == "General" || vendor == "Brennic Security Products";
    for (const char* row : OemBrandNames) accepted = accepted || vendor == row;
    if (!accepted) return std::nullopt;
    // Reached only by accepted vendors, so an own name must also pass the check above.
    for (const char* own : OwnBrandNames)
        if (vendor == own) return std::string(VendorOstrelBasics);
    return vendor;
}

void PrefixCapsKeys(CgiReplyMap& map)
{
    // Keys are sorted, so the first one decides for the whole map; a second call finds
    // "caps.caps[" and changes nothing.
    if (map.empty() || map.begin()->first.compare(0, 5, "caps[") != 0) return;
    CgiReplyMap prefixed;
    // One common prefix keeps the sort order, so the end is the right hint for each entry.
    for (auto& entry : map) prefixed.emplace_hint(prefixed.end(), "caps." + entry.first, std::move(entry.second));
    // The old entries die with the local map, and pointers CgiValue returned earlier die with
    // them.
    map.swap(prefixed);
}

int32_t BoundPresetCount(int32_t value)
{
    if (value < 0) return 0;
    return value > kMaxPresetCount ? kMaxPresetCount : value;
}
