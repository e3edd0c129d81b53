// One JSON object at a time, members in insertion order, for the host's JSON Lines output; a thin
// front of nlohmann::ordered_json. Text that is not well-formed UTF-8 is written with U+FFFD in
// place of each maximal ill-formed subsequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hostjson {

class JsonObject {
public:
    JsonObject& Int(std::string_view key, int64_t value);
    JsonObject& UInt(std::string_view key, uint64_t value);
    JsonObject& Number(std::string_view key, double value);
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    JsonObject& String(std::string_view key, std::string_view value);
    JsonObject& Object(std::string_view key, const JsonObject& value);
    JsonObject& Value(std::string_view key, nlohmann::ordered_json value);
    // Adds the members of `other` after this object's own.
    JsonObject& Append(const JsonObject& other);
    JsonObject& Append(JsonObject&& other);

    std::string Str() const;
    bool Empty() const { return m_value.empty(); }
    const nlohmann::ordered_json& Json() const { return m_value; }

private:
    nlohmann::ordered_json m_value = nlohmann::ordered_json::object();
};

// A JSON array of strings.
nlohmann::ordered_json StringArray(const std::string* first, size_t count);

}  // namespace hostjson
