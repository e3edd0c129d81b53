/*
 * Splits a "k=v,k=v" text into a map and serves lookups from it. Nothing is trimmed, so a space
 * beside a comma or equals sign becomes part of the key or value.
 */
#include "platform/rtsp/Options.h"

namespace transport {

Options::Options(const std::string& text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        size_t eq = item.find('=');
        if (!item.empty()) {
            // Only the first equals sign splits: "a=b=c" stores "b=c" under "a", and a bare "a"
            // stores an empty value. A repeated key keeps its last value.
            if (eq == std::string::npos)
                values_[item] = "";
            else
                values_[item.substr(0, eq)] = item.substr(eq + 1);
        }
        start = comma + 1;
    }
}

void Options::Upsert(const std::string& key, const std::string& value)
{
    values_[key] = value;
}

// Leaves entry untouched when the key is absent.
bool Options::Find(const std::string& key, std::pair<std::string, std::string>& entry) const
{
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    entry = *it;
    return true;
}

std::string Options::Get(const std::string& key, const std::string& fallback) const
{
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

}  // namespace transport
