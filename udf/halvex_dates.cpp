// Date and time functions over the server's date and timestamp values.
#include "calendar.h"
#include "codepage.h"
#include "halvex_internal.h"

#include <ctime>

using namespace halvex;

namespace {

// Indexed by month minus one. Each name is a Word built at compile time by win1251.
constexpr Word kNominativeMonthNames[12] = {
    win1251("январь"), win1251("февраль"), win1251("март"),     win1251("апрель"),
    win1251("май"),    win1251("июнь"),    win1251("июль"),     win1251("август"),
    win1251("сентябрь"), win1251("октябрь"), win1251("ноябрь"), win1251("декабрь"),
};

// The answer to an invalid date: the day after 9999-12-31.
constexpr int64_t kInvalidDateDay = kLastDay + 1;

// Division that rounds toward minus infinity. floorDiv(-1, 7) gives -1 where plain division gives
// 0, which keeps days before a week's start and negative millisecond totals in the right week or
// day.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

bool dayInRange(int64_t day) { return day >= kFirstDay && day <= kLastDay; }

// Monday ... Friday among the days up to `day`, counted from a fixed Monday.
int64_t workdaysUpTo(int64_t day)
{
    const int64_t k = day + 2;  // day -2 (1858-11-15) was a Monday
    const int64_t weeks = floorDiv(k, 7);
    const int64_t rest = k - weeks * 7;  // 0 = Monday ... 6 = Sunday
    // The first rest + 1 days of the current week, capped at 5, so Saturday and Sunday add
    // nothing. For day 0 the values are k = 2, weeks = 0 and rest = 2, giving 3 (Monday to
    // Wednesday).
    return weeks * 5 + (rest + 1 < 5 ? rest + 1 : 5);
}

}  // namespace

HALVEX_EXPORT int g_d_year(const ISC_DATE *d)
{
    if (!d)
        return 0;
    return static_cast<short>(civilFromDay(*d).year);
}

HALVEX_EXPORT int g_d_month(const ISC_DATE *d)
{
    if (!d)
        return 0;
    return civilFromDay(*d).month;
}

HALVEX_EXPORT int g_d_quarter(const ISC_DATE *d)
{
    if (!d)
        return 0;
    // Months 1–3 give 1, and month 11 gives 10 / 3 + 1 = 4.
    return (civilFromDay(*d).month - 1) / 3 + 1;
}

HALVEX_EXPORT int g_d_getdateparam(const ISC_TIMESTAMP *ts, const int *mode)
{
    if (!ts)
        return 0;
    const CivilDate c = civilFromDay(ts->timestamp_date);
    // A null mode counts as 0. Mode 0 is the day, 1 the month and 4 the quarter; every other mode,
    // 2 and 3 included, gives the year.
    switch (mode ? *mode : 0) {
    case 0:
        return c.day;
    case 1:
        return c.month;
    case 4:
        return (c.month - 1) / 3 + 1;
    default:
        return static_cast<int>(c.year);
    }
}

HALVEX_EXPORT int g_d_gettimeparam(const ISC_TIMESTAMP *ts, const int *mode)
{
    if (!ts)
        return 0;
    const TimeParts t = timeParts(ts->timestamp_time);
    switch (mode ? *mode : 0) {
    case 0:
        return t.hour;
    case 1:
        return t.minute;
    case 2:
        return t.second;
    case 3:
        return t.msec;
    // A mode outside 0..3 gives -1, so it stands apart from any real time part.
    default:
        return -1;
    }
}

HALVEX_EXPORT int g_d_getdayofweek(const ISC_TIMESTAMP *ts)
{
    if (!ts)
        return 0;
    return dayOfWeek(ts->timestamp_date);
}

HALVEX_EXPORT int g_d_date2int(const ISC_TIMESTAMP *ts)
{
    if (!ts)
        return 0;
    // Days since 1899-12-30 with fraction, truncated toward zero.
    const int64_t units = (static_cast<int64_t>(ts->timestamp_date) - kDayCountOrigin) * kUnitsPerDay +
                          static_cast<int64_t>(ts->timestamp_time);
    return static_cast<int>(units / kUnitsPerDay);
}

HALVEX_EXPORT int g_d_workdaysbetween(const ISC_TIMESTAMP *from, const ISC_TIMESTAMP *to)
{
    if (!from || !to)
        return 0;
    const int64_t first = from->timestamp_date, last = to->timestamp_date;
    if (last < first)
        return 0;
    // Counts both ends. A Monday to the following Sunday gives 5, and a single weekday gives 1.
    // Subtracting the count up to the day before from keeps the first day in the range.
    return static_cast<int>(workdaysUpTo(last) - workdaysUpTo(first - 1));
}

HALVEX_EXPORT ISC_TIMESTAMP *g_d_inchours(const int *hours, ISC_TIMESTAMP *ts)
{
    if (!ts)
        return nullptr;
    const int64_t h = hours ? *hours : 0;
    // The time of day in whole milliseconds, rounded.
    int64_t ms = (static_cast<int64_t>(ts->timestamp_time) + 5) / 10;
    // Whole days go straight to the date, and the rest (-23..23 hours) goes to ms. At 00:30 minus
    // one hour, ms is -1800000 and floorDiv gives a carry of -1, which leaves the previous day at
    // 23:30.
    const int64_t days = h / 24;
    int64_t day = static_cast<int64_t>(ts->timestamp_date) + days;
    ms += (h - days * 24) * 3600000;
    const int64_t carry = floorDiv(ms, 86400000);
    day += carry;
    ms -= carry * 86400000;
    // The timestamp stays untouched when the new day is out of range.
    if (!dayInRange(day))
        return nullptr;  // beyond the server's dates: NULL
    ts->timestamp_date = static_cast<ISC_DATE>(day);
    ts->timestamp_time = static_cast<ISC_TIME>(ms * 10);
    return ts;
}

HALVEX_EXPORT ISC_TIMESTAMP *g_d_incmonth(const int *months, ISC_TIMESTAMP *ts)
{
    if (!ts)
        return nullptr;
    const CivilDate c = civilFromDay(ts->timestamp_date);
    // Months are counted from year 0, and the time of day is left alone. For 2023-11-30 plus 3 the
    // total is 24289, which gives 2024-02. The day is then cut to 29 by the month's length.
    const int64_t total = c.year * 12 + (c.month - 1) + (months ? *months : 0);
    const int64_t year = floorDiv(total, 12);
    const int month = static_cast<int>(total - year * 12) + 1;
    if (year < 1 || year > 9999)
        return nullptr;  // beyond the server's dates: NULL
    const int dim = daysInMonth(year, month);
    ts->timestamp_date = static_cast<ISC_DATE>(dayFromCivil(year, month, c.day > dim ? dim : c.day));
    return ts;
}

HALVEX_EXPORT ISC_TIMESTAMP *g_d_encodedate(const short *year, const short *month, const short *day,
                                             ISC_TIMESTAMP *result)
{
    if (!result)
        return nullptr;
    const int y = year ? *year : 0, m = month ? *month : 0, d = day ? *day : 0;
    // A null part counts as 0 and fails the test. The month is checked before daysInMonth is
    // called, so that call only ever sees months 1..12.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) {
        // No date: a day past the server's range, which the server refuses
        // on its way to the client, so the statement fails.
        result->timestamp_date = static_cast<ISC_DATE>(kInvalidDateDay);
        result->timestamp_time = 0;
        return result;
    }
    // The time is cleared, so a valid answer is always midnight.
    result->timestamp_date = static_cast<ISC_DATE>(dayFromCivil(y, m, d));
    result->timestamp_time = 0;
    return result;
}

HALVEX_EXPORT char *g_d_monthname(const short *month)
{
    // The same per-thread buffer comes back on every call. A month outside 1..12, or a null month,
    // gives an empty text.
    char *buf = threadBuffers().monthName;
    const int m = month ? *month : 0;
    if (m >= 1 && m <= 12)
        copyBounded(buf, kMonthNameSize, kNominativeMonthNames[m - 1].s);
    else
        buf[0] = 0;
    return buf;
}

HALVEX_EXPORT ISC_TIMESTAMP *g_d_serverdate(void)
{
    ISC_TIMESTAMP &now = threadBuffers().serverNow;
    timespec tp{};
    clock_gettime(CLOCK_REALTIME, &tp);
    tm local{};
    const time_t secs = tp.tv_sec;
    // The reentrant conversion to the server's local time. The wall-clock seconds from
    // clock_gettime become the date and time of day.
    localtime_r(&secs, &local);
    now.timestamp_date =
        static_cast<ISC_DATE>(dayFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday));
    // localtime_r can report second 60. It is held at 59 so the time of day never reaches the next
    // day.
    int sec = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
    // Nanoseconds divided by 100000 give ten-thousandths of a second, the same time units as the
    // rest of the sum.
    now.timestamp_time = static_cast<ISC_TIME>((local.tm_hour * 3600 + local.tm_min * 60 + sec) * kUnitsPerSecond +
                                               tp.tv_nsec / 100000);
    return &now;
}

HALVEX_EXPORT char *g_d_formatdatetime(char *pattern, const ISC_TIMESTAMP *ts)
{
    HALVEX_TRY
    if (!pattern || !ts)
        return nullptr;
    // The result goes over the pattern's space (its declared size), so it
    // is made apart and copied back cut to that space.
    char result[kFormatDateTimeSpace];
    formatDateTime(pattern, ts->timestamp_date, ts->timestamp_time, result, sizeof result);
    copyBounded(pattern, kFormatDateTimeSpace, result);
    return pattern;
    HALVEX_CATCH(nullptr)
}

HALVEX_EXPORT char *g_d_date2str_ymd(const ISC_TIMESTAMP *ts)
{
    if (!ts)
        return nullptr;
    char *buf = threadBuffers().ymdStr;
    // The text lives in the thread's ymdStr buffer until the next call on this thread.
    formatDateTime("yyyy.mm.dd", ts->timestamp_date, ts->timestamp_time, buf, kYmdStrSize);
    return buf;
}

HALVEX_EXPORT char *g_d_date2str(const ISC_TIMESTAMP *ts)
{
    if (!ts)
        return nullptr;
    char *buf = threadBuffers().dateStr;
    formatDateTime("dd.mm.yyyy", ts->timestamp_date, ts->timestamp_time, buf, kDateStrSize);
    return buf;
}
