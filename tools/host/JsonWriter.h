// Builds one JSON object at a time, in insertion order, for the host's JSON Lines output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostjson {

// Appends `text` as a quoted JSON string. Control characters are escaped; bytes that are not
// well-formed UTF-8 become U+FFFD, one per maximal ill-formed subsequence.
void AppendString(std::string& out, std::string_view text);

class JsonObject {
public:
    JsonObject& Int(std::string_view key, int64_t value);
    JsonObject& UInt(std::string_view key, uint64_t value);
    JsonObject& Number(std::string_view key, double value);
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    JsonObject& String(std::string_view key, std::string_view value);
    JsonObject& Object(std::string_view key, const JsonObject& value);
    // `json` must already be a JSON value (an array, for one).
    JsonObject& Raw(std::string_view key, std::string_view json);
    // Adds the members of `other` after this object's own.
    JsonObject& Append(const JsonObject& other);

    std::string Str() const { return m_body + "}"; }
    bool Empty() const { return m_body.size() == 1; }

private:
    void Key(std::string_view key);
    std::string m_body = "{";
};

// A JSON array of strings.
std::string StringArray(const std::string* first, size_t count);

}  // namespace hostjson
