/*
 * Converts between nanosecond time points and date-time text, with calendar arithmetic done here
 * in 64 bits instead of by the C library. Parsing matches a pattern, turns the fields into seconds
 * through UtcToEpochSeconds, checks that range, and only then scales to nanoseconds and applies
 * fraction and zone. Formatting goes the other way through UtcFieldsOf. The compact camera stamp
 * is the exception: it is local time, so it goes through mktime. An unusable text gives either an
 * invalid result or the current time less 300 s, depending on the entry point.
 */
#include "rtsp/Iso8601.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <regex>

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kFallbackSeconds = 300;

// The compact camera time stamp YYYYMMDD_hhmmss.
const std::regex kCompactTimestamp("([0-9]{4})([0-9]{2})([0-9]{2})_([0-9]{2})([0-9]{2})([0-9]{2})",
                                   std::regex::ECMAScript);

// Seconds whose time point, with a fraction and a zone offset of up to a day, fits 64 bits of
// nanoseconds (years 1678 to 2262).
bool FitsTimePoint(int64_t seconds)
{
    // The limit is 9223372036 - 86401 = 9223285635 seconds. The 86401 leaves room for one day of
    // zone offset and one second of fraction, both added after this check.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 86401;
    return seconds >= -kLimit && seconds <= kLimit;
}

Iso8601TimePoint NowLessFallback()
{
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return now.count() - kFallbackSeconds * kNanosPerSecond;
}

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month counts from 0, so 1 is February. It indexes the table unchecked; callers must have
// limited it to 0 to 11.
unsigned DaysInMonth(int64_t year, unsigned month)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && IsLeapYear(year) ? 29 : kDays[month];
}

// Days from 1970-01-01 to the first day of a year, negative before 1970.
int64_t DaysBeforeYear(int64_t year)
{
    // Counts the leap years before y, so a leap day shows up only from the following year on: 1972
    // gives 730 days, 1973 gives 1095 + 478 - 477 = 1096.
    auto leapsBefore = [](int64_t y) { return (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
    return 365 * (year - 1970) + leapsBefore(year) - leapsBefore(1970);
}

// The digits of a fraction: one or two count as milliseconds, more as microseconds (digits past
// the sixth dropped). Integer arithmetic, so ".29" is 290 ms exactly.
int64_t FractionNanos(const std::string& digits)
{
    size_t places = digits.size() <= 2 ? 3 : 6;
    int64_t value = 0;
    // Missing digits are filled with zeros: "5" becomes 500 ms, "1234567" becomes 123456
    // microseconds.
    for (size_t i = 0; i < places; ++i) value = value * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return places == 3 ? value * 1000000 : value * 1000;
}

struct UtcFields {
    int64_t year;
    unsigned month, day, hour, minute, second;  // month 1 to 12
};

// The UTC calendar fields of Unix seconds, for any 64-bit count (a 32-bit time_t of the C
// library would end in 2038).
UtcFields UtcFieldsOf(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so a time before 1970 needs its remainder moved into 0 to
    // 86399: -1 becomes day -1, second 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar, counted in
    // 400-year eras starting on 0000-03-01.
    days += 719468;
    // Subtracting 146096 first makes the division round down for negative days, which keeps
    // dayOfEra within 0 to 146096.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days so that 365 divides evenly into years. For 1970-01-01, day 719468 is
    // era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear 306.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years start in March here, which puts the leap day last and lets one linear formula give the
    // month lengths. Day 306 gives shiftedMonth 10, hence day 1 of month 1.
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    UtcFields fields;
    fields.day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    fields.month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February belong to the shifted year that began the March before, so they need
    // one more: 369 + 1600 + 1 = 1970.
    fields.year = yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0);
    fields.hour = static_cast<unsigned>(rest / 3600);
    fields.minute = static_cast<unsigned>(rest / 60 % 60);
    fields.second = static_cast<unsigned>(rest % 60);
    return fields;
}

}  // namespace

std::string FormatIso8601(const Iso8601Format& format)
{
    int64_t seconds = format.timePoint / kNanosPerSecond;
    UtcFields utc = UtcFieldsOf(seconds);
    char text[64];
    std::snprintf(text, sizeof(text),
                  format.extended ? "%04lld-%02u-%02uT%02u:%02u:%02u" : "%04lld%02u%02uT%02u%02u%02u",
                  static_cast<long long>(utc.year), utc.month, utc.day, utc.hour, utc.minute, utc.second);
    std::string out(text);
    // What the whole seconds leave over; the branches below cut it to their precision without
    // rounding. A fraction code other than 1 or 2 writes none.
    int64_t remainder = format.timePoint - seconds * kNanosPerSecond;
    if (format.fraction == 1) {
        std::snprintf(text, sizeof(text), ".%03lld", static_cast<long long>(remainder / 1000000));
        out += text;
    } else if (format.fraction == 2) {
        std::snprintf(text, sizeof(text), ".%06lld", static_cast<long long>(remainder / 1000));
        out += text;
    }
    if (!format.numericZone) return out + "Z";
    // The sign is written separately because the hour part alone can lose it: -30 must give
    // "-00:30", yet -30 / 60 is 0.
    int64_t offset = format.offsetMinutes < 0 ? -format.offsetMinutes : format.offsetMinutes;
    std::snprintf(text, sizeof(text), "%c%02lld:%02lld", format.offsetMinutes < 0 ? '-' : '+',
                  static_cast<long long>(offset / 60), static_cast<long long>(offset % 60));
    return out + text;
}

std::string FormatIso8601BasicUtc(const Iso8601TimePoint& timePoint)
{
    Iso8601Format format;
    format.timePoint = timePoint;
    return FormatIso8601(format);
}

Iso8601ParseResult ParseIso8601(const std::string& text)
{
    // Each separator is optional by itself. The year tries four digits first and backtracks to
    // two: in "240115T103000Z" the "15" after "2401" is no month, so the year is "24".
    static const std::regex kDateTime(
        "([0-9]{4}|[0-9]{2})-?(1[0-2]|0[1-9])-?(3[01]|0[1-9]|[12][0-9])[T|_| "
        "](2[0-3]|[01][0-9]):?([0-5][0-9]):?"
        "([0-5][0-9])(\\.[0-9]+)?(Z|[+-](?:2[0-3]|[01][0-9])(?::?(?:[0-5][0-9]))?)",
        std::regex::ECMAScript);
    // The zone part of the pattern above again, this time with sign, hours and minutes captured.
    static const std::regex kZone("([+-])(2[0-3]|[01][0-9])(?::?(([0-5][0-9]))?)", std::regex::ECMAScript);

    Iso8601ParseResult result;
    std::smatch match;
    if (!std::regex_match(text, match, kDateTime)) return result;
    int year = std::stoi(match[1].str());
    // Two-digit years cover 1970 to 2069: 69 is 2069, 70 is 1970.
    if (match[1].length() == 2) year += year < 70 ? 2000 : 1900;
    int64_t seconds = UtcFieldsToEpochSeconds(year, std::stoi(match[2].str()), std::stoi(match[3].str()),
                                              std::stoi(match[4].str()), std::stoi(match[5].str()),
                                              std::stoi(match[6].str()));
    // The pattern lets through days such as 30 February, which come back as -1. The range must be
    // checked before the multiplication below, which could otherwise overflow.
    if (seconds == -1 || !FitsTimePoint(seconds)) return result;
    int64_t timePoint = seconds * kNanosPerSecond;
    if (match[7].matched) timePoint += FractionNanos(match[7].str().substr(1));
    const std::string zone = match[8].str();
    std::smatch zoneMatch;
    if (zone != "Z" && std::regex_match(zone, zoneMatch, kZone)) {
        int64_t minutes = std::stoi(zoneMatch[2].str()) * 60;
        if (zoneMatch[3].matched) minutes += std::stoi(zoneMatch[3].str());
        int64_t offset = minutes * 60 * kNanosPerSecond;
        // A zone east of UTC is ahead of it, so its offset is subtracted: 12:00+02:00 is 10:00
        // UTC.
        timePoint += zoneMatch[1].str() == "+" ? -offset : offset;
    }
    result.timePoint = timePoint;
    result.valid = true;
    return result;
}

int64_t ParseIso8601Seconds(const char* const* text)
{
    // Either pointer may be null; both cases take the fallback below.
    if (text && *text) {
        Iso8601ParseResult result = ParseIso8601(*text);
        if (result.valid) return result.timePoint / kNanosPerSecond;
    }
    return NowLessFallback() / kNanosPerSecond;
}

Iso8601TimePoint ParseCompactTimestamp(const std::string& text)
{
    std::smatch match;
    if (!std::regex_match(text, match, kCompactTimestamp)) return NowLessFallback();
    std::tm fields{};
    fields.tm_year = std::stoi(match[1].str()) - 1900;
    fields.tm_mon = std::stoi(match[2].str()) - 1;
    fields.tm_mday = std::stoi(match[3].str());
    fields.tm_hour = std::stoi(match[4].str());
    fields.tm_min = std::stoi(match[5].str());
    fields.tm_sec = std::stoi(match[6].str());
    // Leaves it to mktime to find out whether daylight saving time applied at that local time.
    fields.tm_isdst = -1;
    std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) || !FitsTimePoint(seconds)) return NowLessFallback();
    return static_cast<int64_t>(seconds) * kNanosPerSecond;
}

int64_t UtcFieldsToEpochSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return UtcToEpochSeconds(fields);
}

int64_t UtcToEpochSeconds(const std::tm& fields)
{
    int64_t year = int64_t(fields.tm_year) + 1900;
    // The unsigned casts turn negative values into huge ones, so one comparison covers both ends.
    // Years before 1900 and a leap second of 60 are refused.
    if (fields.tm_year < 0 || unsigned(fields.tm_mon) > 11 || unsigned(fields.tm_hour) > 23 ||
        unsigned(fields.tm_min) > 59 || unsigned(fields.tm_sec) > 59)
        return -1;
    unsigned month = unsigned(fields.tm_mon);
    // Must follow the month check above, since DaysInMonth indexes its table with the month.
    if (fields.tm_mday < 1 || unsigned(fields.tm_mday) > DaysInMonth(year, month)) return -1;
    int64_t days = DaysBeforeYear(year);
    for (unsigned m = 0; m < month; ++m) days += DaysInMonth(year, m);
    days += fields.tm_mday - 1;
    // days is 64 bits wide, so the whole sum is too: 1970-01-02 00:00:01 gives 1 * 86400 + 1 =
    // 86401.
    return ((days * 24 + fields.tm_hour) * 60 + fields.tm_min) * 60 + fields.tm_sec;
}
