// Calendar arithmetic over the server's date and timestamp values and the
// module's date-time formatting with its fixed Russian conventions.
//
// A server date is a day number counted from 1858-11-17; a timestamp adds a
// time of day in 1/10000 s.  The date functions work on these integers
// directly (proleptic Gregorian calendar), so a result is exact to the
// 1/10000 s and dates before 1899-12-30 keep their time of day.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex {

constexpr int64_t kUnitsPerSecond = 10000;
constexpr int64_t kUnitsPerDay = 86400 * kUnitsPerSecond;  // 8.64e8
// Day number of 1899-12-30, the origin of the day counts with fraction.
constexpr int64_t kDayCountOrigin = 15018;
// Day numbers of 0001-01-01 and 9999-12-31, the range of server dates.
constexpr int64_t kFirstDay = -678575;
constexpr int64_t kLastDay = 2973483;

struct CivilDate {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

struct TimeParts {
    int hour, minute, second, msec;  // msec truncated from 1/10000 s
};

CivilDate civilFromDay(int64_t day);
int64_t dayFromCivil(int64_t year, int month, int day);
bool isLeapYear(int64_t year);
int daysInMonth(int64_t year, int month);
// 1 = Sunday ... 7 = Saturday.
int dayOfWeek(int64_t day);
TimeParts timeParts(uint32_t time);

// Formats a timestamp by a pattern of d, dd, ddd, dddd, ddddd, dddddd, m,
// mm, mmm, mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t, tt, c, am/pm,
// a/p, ampm, "/" and ":" (an m or mm right after an hour element means
// minutes; quoted text is copied without its quotes; other characters are
// copied).  Writes at most space - 1 characters and the terminator into
// out; returns the characters written.  out must not overlap pattern.
std::size_t formatDateTime(const char *pattern, int64_t day, uint32_t time, char *out, std::size_t space);

}  // namespace halvex
