// The options that follow a camera address after '#', checked against a schema of allowed keys
// and values.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

class EndpointOptions {
public:
    // Result codes of Parse, Find, Set and Erase.
    enum : int {
        kOk = 0,
        kErased = 6,
        kNothingErased = 0,
        kUnknownKey = 1,
        kRejectedValue = 2,
        kInvalid = 1,
        kAbsent = 2,
        kFound = 3,
        kAdded = 4,
        kReplaced = 5,
    };

    static constexpr const char* kInvalidMarker = "_invalid_";

    // Each schema entry is a key and its allowed values, separated by ':', ',', ' ' or '|';
    // the value "*" allows any value. A null array (or a null first entry) means no validation.
    EndpointOptions(const char* const* schema, unsigned count);
    EndpointOptions() : EndpointOptions(nullptr, 0) {}

    // Replaces the values by the key=value pairs of the text (split at '&' and '#'), lower-cased.
    // 0 when every pair was accepted, else the code of the last problem met.
    int Parse(const std::string& text);
    // "#key=value" per valid entry, in key order.
    std::string ToString() const;
    // The value, or "" when absent or invalid.
    std::string Get(const std::string& key) const;
    int Find(const std::string& key, std::string& value) const;
    int Set(const std::string& key, const std::string& value);
    int Erase(const std::string& key);

    bool Empty() const { return m_values.empty(); }
    bool HadRejectedValue() const { return m_rejectedValue; }

    // Allowed values by key.
    using Schema = std::map<std::string, std::set<std::string>>;

private:
    // Ordered, so that equal sets print equal texts.
    std::map<std::string, std::string> m_values;
    bool m_validate = false;
    bool m_rejectedValue = false;
    // Parsed once per schema text and shared: every device's endpoint has one.
    std::shared_ptr<const Schema> m_schema;
};
