/*
 * Turns text into numbers through the C library's conversion functions and reports failure by the
 * return value. The CStr functions pass their text and the matching library call to TryConvert,
 * which judges the result; the std::string forms forward to them, and the ranged 32-bit form
 * narrows a 64-bit result.
 */
#include "ipcam/NumberParsing.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// The conversions of std::stoll, std::stoull, std::stod and std::stof, without the exceptions:
// no digits read or ERANGE is a failure.
template <typename T, typename Convert>
bool TryConvert(T& value, const char* text, Convert convert)
{
    if (!text) return false;
    char* end = nullptr;
    // The library calls set errno on a range error but do not clear it, so it is zeroed first,
    // then put back for the caller.
    const int saved = errno;
    errno = 0;
    const auto converted = convert(text, &end);
    const bool ok = end != text && errno != ERANGE;
    errno = saved;
    if (!ok) return false;
    value = static_cast<T>(converted);
    return true;
}

// strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, so the sign has
// to be looked for beforehand.
bool StartsNegative(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return *text == '-';
}

}  // namespace

bool TryParseInt64CStr(int64_t& value, const char* text)
{
    return TryConvert(value, text, [](const char* s, char** end) { return std::strtoll(s, end, 10); });
}

bool TryParseUInt64CStr(uint64_t& value, const char* text)
{
    // The null test must come first, as StartsNegative reads the text.
    if (!text || StartsNegative(text)) return false;
    return TryConvert(value, text, [](const char* s, char** end) { return std::strtoull(s, end, 10); });
}

bool TryParseDoubleCStr(double& value, const char* text)
{
    return TryConvert(value, text, [](const char* s, char** end) { return std::strtod(s, end); });
}

bool TryParseFloatCStr(float& value, const char* text)
{
    return TryConvert(value, text, [](const char* s, char** end) { return std::strtof(s, end); });
}

bool TryParseInt64(int64_t& value, const std::string& text) { return TryParseInt64CStr(value, text.c_str()); }

bool TryParseUInt64(uint64_t& value, const std::string& text)
{
    return TryParseUInt64CStr(value, text.c_str());
}

bool TryParseDouble(double& value, const std::string& text)
{
    return TryParseDoubleCStr(value, text.c_str());
}

bool TryParseFloat(float& value, const std::string& text) { return TryParseFloatCStr(value, text.c_str()); }

bool TryParseInt32InRange(int32_t& value, const std::string& text, int32_t low, int32_t high)
{
    int64_t parsed = 0;
    // Compared while still 64 bits wide: 4294967297 is refused here instead of being narrowed to
    // 1.
    if (!TryParseInt64(parsed, text) || parsed < low || parsed > high) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}
