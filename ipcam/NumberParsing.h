// Guarded text-to-number conversions: true and the value set when the text starts (after white
// space) with a number in range; false and the value untouched otherwise. Text after the number
// is ignored; a null text gives false.
#pragma once

#include <cstdint>
#include <string>

bool TryParseInt64(int64_t& value, const std::string& text);
// Refuses a negative number instead of wrapping it.
bool TryParseUInt64(uint64_t& value, const std::string& text);
bool TryParseDouble(double& value, const std::string& text);
bool TryParseFloat(float& value, const std::string& text);
// As TryParseInt64, and false (value untouched) for a number outside [low, high].
bool TryParseInt32InRange(int32_t& value, const std::string& text, int32_t low, int32_t high);

bool TryParseInt64CStr(int64_t& value, const char* text);
bool TryParseUInt64CStr(uint64_t& value, const char* text);
bool TryParseDoubleCStr(double& value, const char* text);
bool TryParseFloatCStr(float& value, const char* text);
