#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "ipcam/NumberParsing.h"

namespace {

// What each conversion makes of one text; nullopt means false with the value untouched.
struct Row {
    const char* text;
    std::optional<int64_t> int64;
    std::optional<uint64_t> uint64;
    std::optional<double> real;
    std::optional<float> single;
};

constexpr auto kNone = std::nullopt;
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

const Row kRows[] = {
    {" 42abc", 42, 42u, 42.0, 42.0f},     // white space skipped, tail ignored
    {"\t\n12 34", 12, 12u, 12.0, 12.0f},  // any white space; only the first number
    {"+7", 7, 7u, 7.0, 7.0f},             // explicit plus
    {"abc", kNone, kNone, kNone, kNone},  // no number
    {"", kNone, kNone, kNone, kNone},     // empty
    {"- 5", kNone, kNone, kNone, kNone},  // sign apart from its digits
    {"-1", -1, kNone, -1.0, -1.0f},       // unsigned refuses instead of wrapping
    {"  -0", 0, kNone, -0.0, -0.0f},      // a minus sign after white space too
    {"9223372036854775807", kInt64Max, 9223372036854775807u, 9223372036854775807.0, 9223372036854775807.0f},
    {"9223372036854775808", kNone, 9223372036854775808u, 9223372036854775808.0, 9223372036854775808.0f},
    {"-9223372036854775808", kInt64Min, kNone, -9223372036854775808.0, -9223372036854775808.0f},
    {"-9223372036854775809", kNone, kNone, -9223372036854775809.0, -9223372036854775809.0f},
    {"18446744073709551615", kNone, 18446744073709551615u, 18446744073709551615.0, 18446744073709551615.0f},
    {"18446744073709551616", kNone, kNone, 18446744073709551616.0, 18446744073709551616.0f},
    {"3.5e2x", 3, 3u, 350.0, 350.0f},  // integers stop at the point
    {"1e39", 1, 1u, 1e39, kNone},      // beyond float
    {"1e-400", 1, 1u, kNone, kNone},   // underflow is out of range, as std::stod
    {"0x1A", 0, 0u, 26.0, 26.0f},      // decimal integers; strtod reads hex
};

// Runs one conversion on a value that starts as 5 and compares with the row's expectation.
template <typename T, typename Text>
void Check(bool (*parse)(T&, Text), Text text, const std::optional<T>& expected, const char* name)
{
    SCOPED_TRACE(name);
    T value = 5;
    const bool ok = parse(value, text);
    ASSERT_EQ(ok, expected.has_value());
    if (!expected) {
        EXPECT_EQ(value, T{5});
    } else if constexpr (std::is_same_v<T, double>) {
        EXPECT_DOUBLE_EQ(value, *expected);
    } else if constexpr (std::is_same_v<T, float>) {
        EXPECT_FLOAT_EQ(value, *expected);
    } else {
        EXPECT_EQ(value, *expected);
    }
}

TEST(NumberParsing, StringAndPointerFormsAgreeOnEveryRow)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string("text \"") + row.text + "\"");
        const std::string text = row.text;
        Check<int64_t, const std::string&>(TryParseInt64, text, row.int64, "TryParseInt64");
        Check<uint64_t, const std::string&>(TryParseUInt64, text, row.uint64, "TryParseUInt64");
        Check<double, const std::string&>(TryParseDouble, text, row.real, "TryParseDouble");
        Check<float, const std::string&>(TryParseFloat, text, row.single, "TryParseFloat");
        Check(TryParseInt64CStr, row.text, row.int64, "TryParseInt64CStr");
        Check(TryParseUInt64CStr, row.text, row.uint64, "TryParseUInt64CStr");
        Check(TryParseDoubleCStr, row.text, row.real, "TryParseDoubleCStr");
        Check(TryParseFloatCStr, row.text, row.single, "TryParseFloatCStr");
    }
}

TEST(NumberParsing, Int32InRangeRefusesWhatLiesOutside)
{
    struct Row {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Row rows[] = {
        {"80", true, 80},  {" 25fps", true, 25},  {"0", true, 0},      {"100", true, 100},
        {"101", false, 7},     {"-1", false, 7},      {"", false, 7},      {"x", false, 7},
        {"4294967296", false, 7}, {"99999999999999999999", false, 7},
    };
    for (const Row& row : rows) {
        int32_t value = 7;
        EXPECT_EQ(row.ok, TryParseInt32InRange(value, row.text, 0, 100)) << row.text;
        EXPECT_EQ(row.value, value) << row.text;
    }
}

TEST(NumberParsing, NullPointerGivesFalseAndLeavesErrnoAlone)
{
    int64_t i = 1;
    uint64_t u = 2;
    double d = 3;
    float f = 4;
    errno = EINTR;
    EXPECT_FALSE(TryParseInt64CStr(i, nullptr));
    EXPECT_FALSE(TryParseUInt64CStr(u, nullptr));
    EXPECT_FALSE(TryParseDoubleCStr(d, nullptr));
    EXPECT_FALSE(TryParseFloatCStr(f, nullptr));
    EXPECT_FALSE(TryParseInt64CStr(i, "99999999999999999999"));  // ERANGE inside
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(f, 4);
}

}  // namespace
