#include "tools/host/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace hostjson {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `p`, or 0 with `consumed` set to the length of
// its maximal ill-formed prefix (at least 1).
size_t Utf8Sequence(const unsigned char* p, size_t left, size_t& consumed)
{
    unsigned char lead = p[0];
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        consumed = 1;
        return 0;
    }
    size_t i = 1;
    for (; i < need && i < left; ++i) {
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? high : 0xBF;
        if (p[i] < lo || p[i] > hi) break;
    }
    if (i == need) return need;
    consumed = i;
    return 0;
}

}  // namespace

void AppendString(std::string& out, std::string_view text)
{
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                        out += escaped;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t consumed = 0;
        size_t length = Utf8Sequence(p + i, n - i, consumed);
        if (length != 0) {
            out.append(text.data() + i, length);
            i += length;
        } else {
            out += kReplacement;
            i += consumed;
        }
    }
    out += '"';
}

void JsonObject::Key(std::string_view key)
{
    if (m_body.size() > 1) m_body += ',';
    AppendString(m_body, key);
    m_body += ':';
}

JsonObject& JsonObject::Int(std::string_view key, int64_t value)
{
    Key(key);
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::UInt(std::string_view key, uint64_t value)
{
    Key(key);
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view key, double value)
{
    Key(key);
    if (!std::isfinite(value)) {
        m_body += "null";
        return *this;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    m_body += text;
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value)
{
    Key(key);
    m_body += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(std::string_view key)
{
    Key(key);
    m_body += "null";
    return *this;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view value)
{
    Key(key);
    AppendString(m_body, value);
    return *this;
}

JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value)
{
    return Raw(key, value.Str());
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json)
{
    Key(key);
    m_body += json;
    return *this;
}

JsonObject& JsonObject::Append(const JsonObject& other)
{
    if (other.Empty()) return *this;
    if (!Empty()) m_body += ',';
    m_body.append(other.m_body, 1, std::string::npos);
    return *this;
}

std::string StringArray(const std::string* first, size_t count)
{
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        AppendString(out, first[i]);
    }
    return out + "]";
}

}  // namespace hostjson
