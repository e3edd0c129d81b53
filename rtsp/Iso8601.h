// ISO 8601 date-time text: the absolute times of RTSP PLAY ranges (basic form with "Z"), a
// general formatter and parser, and the cameras' compact YYYYMMDD_hhmmss time stamp.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Nanoseconds since 1970-01-01T00:00:00 UTC.
using Iso8601TimePoint = int64_t;

struct Iso8601Format {
    Iso8601TimePoint timePoint = 0;
    bool extended = false;      // "-" and ":" separators
    bool numericZone = false;   // +hh:mm instead of "Z"
    int64_t offsetMinutes = 0;  // east of UTC positive; written, not applied
    uint32_t fraction = 0;      // 0 none, 1 milliseconds, 2 microseconds
};

struct Iso8601ParseResult {
    Iso8601TimePoint timePoint = 0;
    bool valid = false;
};

// Basic form, "Z", no fraction: 20240115T103000Z.
std::string FormatIso8601BasicUtc(const Iso8601TimePoint& timePoint);
std::string FormatIso8601(const Iso8601Format& format);
// The whole text must be a date and time with a zone; the result says whether it was.
Iso8601ParseResult ParseIso8601(const std::string& text);
// Seconds of ParseIso8601; the current time less 300 s without a text or a valid one.
int64_t ParseIso8601Seconds(const char* const* text);
// A local-time stamp YYYYMMDD_hhmmss; the current time less 300 s for any other text.
Iso8601TimePoint ParseCompactTimestamp(const std::string& text);
// Seconds since 1970 of UTC fields (month 1 to 12), or -1 for fields out of range.
int64_t UtcFieldsToEpochSeconds(int year, int month, int day, int hour, int minute, int second);
// The same from a calendar record (month 0 to 11, years since 1900).
int64_t UtcToEpochSeconds(const std::tm& fields);
