// Transport settings as key=value pairs, made from a text "k=v,k=v" and shared by a session and
// its transport.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace transport {

class Options {
public:
    Options() = default;
    explicit Options(const std::string& text);

    void Upsert(const std::string& key, const std::string& value);
    bool Find(const std::string& key, std::pair<std::string, std::string>& entry) const;
    // The value, or the fallback when the key is absent.
    std::string Get(const std::string& key, const std::string& fallback = "") const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace transport
