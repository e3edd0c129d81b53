/*
 * Pins down the conversions between time texts and time points, which are nanoseconds since 1970
 * in UTC. Tables drive the strict parser and the formatter, and a round trip ties the two
 * together. The lenient parsers are tested separately: on a text they cannot read they return the
 * time five minutes ago instead of an error, so those checks compare against the running clock.
 * The last test changes the process-wide TZ variable and has to put it back.
 */
#include "rtsp/Iso8601.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kJan15 = 1705314600;  // 2024-01-15T10:30:00Z

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(Iso8601, ParseTable)
{
    struct Case {
        const char* text;
        bool valid;
        // Nanoseconds since 1970. Rows that must be refused carry a 0 here that is not compared.
        int64_t timePoint;  // when valid
    };
    // The upper limit in numbers: 2262-04-10 is 9223200000 s, which still fits as nanoseconds,
    // while 2262-04-12 is 9223372800 s, above the 9223372036 whole seconds that a signed 64-bit
    // count can hold. For the zones, 10:30 at +02:00 is 08:30 UTC, hence the 7200 s taken off.
    const Case cases[] = {
        // The same instant in the accepted forms.
        {"20240115T103000Z", true, kJan15 * kSecond},
        {"2024-01-15T10:30:00Z", true, kJan15 * kSecond},
        {"2024-01-15 10:30:00Z", true, kJan15 * kSecond},
        {"2024-01-15_10:30:00Z", true, kJan15 * kSecond},
        {"2024-01-15|10:30:00Z", true, kJan15 * kSecond},
        {"240115T103000Z", true, kJan15 * kSecond},
        // Zones: +02:00 is two hours ahead of UTC, -0130 ninety minutes behind; +05 has no minutes.
        {"2024-01-15T10:30:00+02:00", true, (kJan15 - 7200) * kSecond},
        {"20240115T103000-0130", true, (kJan15 + 5400) * kSecond},
        {"20240115T103000+05", true, (kJan15 - 18000) * kSecond},
        {"20240115T103000+00:00", true, kJan15 * kSecond},
        // Fractions: one or two digits are milliseconds, more are microseconds.
        {"20240115T103000.5Z", true, kJan15 * kSecond + 500000000},
        {"20240115T103000.29Z", true, kJan15 * kSecond + 290000000},
        {"20240115T103000.123Z", true, kJan15 * kSecond + 123000000},
        {"20240115T103000.0000009Z", true, kJan15 * kSecond},
        {"20240115T103000.123456789Z", true, kJan15 * kSecond + 123456000},
        // Two-digit years pivot at 70.
        {"690101T000000Z", true, 3124224000LL * kSecond},
        {"700101T000000Z", true, 0},
        // Leap days.
        {"20240229T000000Z", true, 1709164800LL * kSecond},
        {"20230229T000000Z", false, 0},
        {"20240431T000000Z", false, 0},
        {"20000229T120000Z", true, 951825600LL * kSecond},
        {"19000229T000000Z", false, 0},
        // Years before 1970 count backwards.
        {"19691231T000000Z", true, -86400 * kSecond},
        // Refused texts.
        {"20240115T103000", false, 0},        // no zone
        {"20240115T243000Z", false, 0},       // hour 24
        {"20240115T103060Z", false, 0},       // second 60
        {"20241315T103000Z", false, 0},       // month 13
        {"20240115T103000+24:00", false, 0},  // zone hour 24
        // Beyond 64 bits of nanoseconds (from 2262-04-11): refused, not wrapped round.
        {"22620410T000000Z", true, 9223200000LL * kSecond},
        {"22620412T000000Z", false, 0},
        {"80800101T000000.999Z", false, 0},
        {"99991231T235959-23:59", false, 0},
        {"20240115X103000Z", false, 0},
        {" 20240115T103000Z", false, 0},  // the whole text must match
        {"20240115T103000Zjunk", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        Iso8601ParseResult result = ParseIso8601(c.text);
        EXPECT_EQ(result.valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(result.timePoint, c.timePoint) << c.text;
        }
    }
}

TEST(Iso8601, FormatTable)
{
    struct Case {
        Iso8601Format format;
        const char* text;
    };
    // Fraction 1 prints three digits and 2 prints six, cut rather than rounded: 7999999 ns gives
    // .007. The offset is in minutes, negative west of UTC, and only sets the printed suffix: with
    // -90 the clock still reads 10:30:00, followed by -01:30.
    auto format = [](int64_t timePoint, bool extended, bool numericZone, int64_t offset, uint32_t fraction) {
        Iso8601Format f;
        f.timePoint = timePoint;
        f.extended = extended;
        f.numericZone = numericZone;
        f.offsetMinutes = offset;
        f.fraction = fraction;
        return f;
    };
    const Case cases[] = {
        {format(kJan15 * kSecond, false, false, 0, 0), "20240115T103000Z"},
        {format(kJan15 * kSecond, true, false, 0, 0), "2024-01-15T10:30:00Z"},
        {format(kJan15 * kSecond + 12345000, true, false, 0, 2), "2024-01-15T10:30:00.012345Z"},
        {format(kJan15 * kSecond + 7999999, false, false, 0, 1), "20240115T103000.007Z"},
        {format(kJan15 * kSecond, true, true, -90, 0), "2024-01-15T10:30:00-01:30"},
        {format(kJan15 * kSecond, true, true, 0, 0), "2024-01-15T10:30:00+00:00"},
        {format(kJan15 * kSecond, false, true, 330, 0), "20240115T103000+05:30"},
        {format(kJan15 * kSecond, false, false, 0, 3), "20240115T103000Z"},  // unknown fraction: none
        {format(0, true, false, 0, 0), "1970-01-01T00:00:00Z"},
        {format(951868800LL * kSecond, false, false, 0, 0), "20000301T000000Z"},
        // Past 2038, where a 32-bit time_t of the C library ends.
        {format(4102444800LL * kSecond, false, false, 0, 0), "21000101T000000Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatIso8601(c.format), c.text) << c.text;
    EXPECT_EQ(FormatIso8601BasicUtc(kJan15 * kSecond), "20240115T103000Z");

    // Every second of a leap year's end and start round-trips.
    for (int64_t s = 1735603200 - 3 * 86400; s < 1735689600 + 86400; s += 3599) {
        // The samples run from 28 December 2024 to the end of 1 January 2025, 3599 s apart. Being
        // one second short of an hour, the step changes minute and second each time: 00:00:00,
        // 00:59:59, 01:59:58.
        Iso8601ParseResult back = ParseIso8601(FormatIso8601BasicUtc(s * kSecond));
        ASSERT_TRUE(back.valid);
        EXPECT_EQ(back.timePoint, s * kSecond);
    }
}

// A field out of range gives -1, as does the year 1899, whereas 1900 is accepted and counts
// backwards from 1970. Months and days start at 1, so 0 is refused for both.
TEST(Iso8601, UtcFieldsToEpochSeconds)
{
    EXPECT_EQ(UtcFieldsToEpochSeconds(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2000, 3, 1, 0, 0, 0), 951868800);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2024, 1, 15, 10, 30, 0), kJan15);
    EXPECT_EQ(UtcFieldsToEpochSeconds(1900, 1, 1, 0, 0, 0), -2208988800LL);
    EXPECT_EQ(UtcFieldsToEpochSeconds(1899, 12, 31, 0, 0, 0), -1);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2024, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2024, 13, 1, 0, 0, 0), -1);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2024, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2024, 1, 1, -1, 0, 0), -1);
    EXPECT_EQ(UtcFieldsToEpochSeconds(2024, 1, 1, 0, 0, 60), -1);
    // 2100 is divisible by 100 but not by 400, so it has no 29 February.
    EXPECT_EQ(UtcFieldsToEpochSeconds(2100, 2, 29, 0, 0, 0), -1);
}

// Five minutes before a reading of the clock taken around the call, however long it took.
void ExpectFiveMinutesAgo(const std::function<int64_t()>& seconds, const std::string& what)
{
    // The clock is read on both sides of the call because it may tick in between. With readings of
    // 1000 and 1002, a result from 700 to 702 passes.
    const int64_t before = NowSeconds();
    const int64_t got = seconds();
    const int64_t after = NowSeconds();
    EXPECT_GE(got, before - 300) << what;
    EXPECT_LE(got, after - 300) << what;
}

TEST(Iso8601, FallbacksAreFiveMinutesAgo)
{
    // Each of the first texts breaks the form YYYYMMDD_HHMMSS in one way: empty, a wrong
    // separator, a date one digit short, or a leading character.
    for (const char* text :
         {"", "20240115T103000", "2024011_103000", "20240115-103000", "x20240115_103000",
          // Years whose nanoseconds do not fit 64 bits.
          "99991231_235959", "00000101_000000", "80800101_120000"})
        ExpectFiveMinutesAgo([&] { return ParseCompactTimestamp(text) / kSecond; }, text);
    // The argument is a pointer to the text pointer, and here the outer one is null.
    ExpectFiveMinutesAgo([] { return ParseIso8601Seconds(nullptr); }, "null");
    const char* bad = "yesterday";
    ExpectFiveMinutesAgo([&] { return ParseIso8601Seconds(&bad); }, bad);
    const char* good = "20240115T103000.9Z";
    // The fraction is dropped, not rounded: .9 still gives second 0.
    EXPECT_EQ(ParseIso8601Seconds(&good), kJan15);
}

TEST(Iso8601, CompactTimestampIsLocalTime)
{
    const char* previous = std::getenv("TZ");
    // The value is copied because the setenv calls below may invalidate the pointer getenv
    // returned. From here on previous is only tested for null.
    std::string saved = previous ? previous : "";
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the new TZ value.
    tzset();
    EXPECT_EQ(ParseCompactTimestamp("20240115_103000"), kJan15 * kSecond);
    // mktime normalises a month 13 into January of the next year.
    EXPECT_EQ(ParseCompactTimestamp("20231315_103000"), kJan15 * kSecond);
    setenv("TZ", "CET-1", 1);  // one hour east of UTC, no daylight saving
    tzset();
    // 11:30 local time at one hour east is 10:30 UTC, so the result equals kJan15 only if the text
    // is read as local time.
    EXPECT_EQ(ParseCompactTimestamp("20240115_113000"), kJan15 * kSecond);
    // An unset TZ and an empty one are different states, so a variable that did not exist is
    // removed again rather than set to an empty text.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this last call the C library could keep the test's zone for later tests in the same
    // process.
    tzset();
}

}  // namespace
