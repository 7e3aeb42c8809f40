// Sample times as a rows file holds them (--time COLUMN): ISO 8601
// date-times, "2026-12-24T10:15:00" with or without seconds, a fraction and a
// zone ("Z", "+01:00", "-0500"), a blank in place of the T; or seconds since
// the epoch, "1798107300" or "1798107300.5". A date-time without a zone is
// taken as UTC, so that files exported in different places agree. Times are
// of the years 0000 to 9999: epoch seconds beyond them are no time.
#ifndef VEMCTH_TOOL_TIMES_H_
#define VEMCTH_TOOL_TIMES_H_

#include <stdint.h>

#include <string>

// Whether year, month and day name a day of the (proleptic Gregorian) calendar.
bool IsCalendarDay(int64_t year, int64_t month, int64_t day);

// Microseconds since 1970-01-01T00:00:00Z in *at; false when `text` is no time.
bool ParseTime(const std::string& text, int64_t* at);

// A span of time in words: "45s", "25m", "2h 10m", "3d 4h".
std::string DurationText(int64_t microseconds);

#endif  // VEMCTH_TOOL_TIMES_H_
