/*
 * Builds one JSON object through chained setters. The typed setters end in Value, which assigns by
 * key: a new key goes to the end, a repeated one keeps its place and takes the new value.
 */
#include "tools/host/JsonWriter.h"

#include <cmath>

namespace hostjson {

JsonObject& JsonObject::Int(std::string_view key, int64_t value) { return Value(key, value); }

JsonObject& JsonObject::UInt(std::string_view key, uint64_t value) { return Value(key, value); }

JsonObject& JsonObject::Number(std::string_view key, double value)
{
    // JSON has no form for NaN or infinity, so they are written as null.
    return std::isfinite(value) ? Value(key, value) : Null(key);
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) { return Value(key, value); }

JsonObject& JsonObject::Null(std::string_view key) { return Value(key, nullptr); }

JsonObject& JsonObject::String(std::string_view key, std::string_view value)
{
    return Value(key, std::string(value));
}

JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value) { return Value(key, value.m_value); }

JsonObject& JsonObject::Value(std::string_view key, nlohmann::ordered_json value)
{
    m_value[std::string(key)] = std::move(value);
    return *this;
}

JsonObject& JsonObject::Append(const JsonObject& other)
{
    for (const auto& [key, value] : other.m_value.items()) m_value[key] = value;
    return *this;
}

JsonObject& JsonObject::Append(JsonObject&& other)
{
    // Moves the values out and copies only the keys, which spares a large document a copy; `other`
    // must not be read afterwards.
    for (auto it = other.m_value.begin(); it != other.m_value.end(); ++it) m_value[it.key()] = std::move(it.value());
    return *this;
}

std::string JsonObject::Str() const
{
    // Indent -1 keeps the object on one line, since line breaks inside strings are escaped.
    return m_value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json StringArray(const std::string* first, size_t count)
{
    auto array = nlohmann::ordered_json::array();
    for (size_t i = 0; i < count; ++i) array.push_back(first[i]);
    return array;
}

}  // namespace hostjson
