/*
 * Converts server day numbers to and from civil dates, splits a time of day held in 1/10000 s into
 * its parts, and formats both by a pattern. formatDateTime builds one Stamp and passes it to
 * format. format walks the pattern, groups each run of one letter into an element, and writes into
 * an Out that drops whatever exceeds its space. The t, c, ddddd and dddddd elements call format
 * again on the fixed patterns at depth 1, where those elements print nothing, so expansion never
 * nests. Day and month names are read from 1-based weekday and month values, so those values must
 * stay in range.
 */
#include "calendar.h"

#include "codepage.h"

namespace halvex {
namespace {

// Day number of 1970-01-01.
constexpr int64_t kUnixEpochDay = 40587;

constexpr Word kShortMonthNames[12] = {
    win1251("янв"), win1251("фев"), win1251("мар"), win1251("апр"), win1251("май"), win1251("июн"),
    win1251("июл"), win1251("авг"), win1251("сен"), win1251("окт"), win1251("ноя"), win1251("дек"),
};
constexpr Word kLongMonthNames[12] = {
    win1251("Январь"), win1251("Февраль"), win1251("Март"),    win1251("Апрель"),
    win1251("Май"),    win1251("Июнь"),    win1251("Июль"),    win1251("Август"),
    win1251("Сентябрь"), win1251("Октябрь"), win1251("Ноябрь"), win1251("Декабрь"),
};
// Month names as they stand after a day number ("2 июня 2024 г.").
constexpr Word kGenitiveMonthNames[12] = {
    win1251("января"), win1251("февраля"), win1251("марта"),    win1251("апреля"),
    win1251("мая"),    win1251("июня"),    win1251("июля"),     win1251("августа"),
    win1251("сентября"), win1251("октября"), win1251("ноября"), win1251("декабря"),
};
constexpr Word kShortDayNames[7] = {
    win1251("Вс"), win1251("Пн"), win1251("Вт"), win1251("Ср"), win1251("Чт"), win1251("Пт"), win1251("Сб"),
};
constexpr Word kLongDayNames[7] = {
    win1251("воскресенье"), win1251("понедельник"), win1251("вторник"), win1251("среда"),
    win1251("четверг"),     win1251("пятница"),     win1251("суббота"),
};
constexpr Word kYearMark = win1251("г.");

constexpr const char *kShortDateFormat = "dd/mm/yyyy";
constexpr const char *kShortTimeFormat = "hh:nn";
constexpr const char *kLongTimeFormat = "hh:nn:ss";

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Upper-cases p and compares it with word, which must already be upper case. A p shorter than word
// fails on its terminator, so the scan stops there.
bool startsWithNoCase(const char *p, const char *word)
{
    for (; *word; ++p, ++word)
        if (upperAscii(*p) != *word)
            return false;
    return true;
}

// Output bounded by its space; what does not fit is dropped.
struct Out {
    char *p;
    std::size_t space;
    std::size_t n = 0;

    void put(char c)
    {
        // Keeping n + 1 < space leaves one byte for the terminator that formatDateTime writes at
        // p[n]. With space 4, at most three characters are stored.
        if (n + 1 < space)
            p[n++] = c;
    }
    void put(const char *s, std::size_t len)
    {
        for (std::size_t i = 0; i < len; ++i)
            put(s[i]);
    }
    void put(const Word &w) { put(w.s, w.len); }
    // v with at least `digits` digits.
    void number(int64_t v, int digits)
    {
        char tmp[24];
        int k = 0;
        const bool neg = v < 0;
        // Negates in unsigned arithmetic, so INT64_MIN does not overflow.
        uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            tmp[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        // Padding stops at 20 digits, so tmp cannot overflow. number(6, 2) gives 06, and
        // number(123, 2) gives 123.
        while (k < digits && k < 20)
            tmp[k++] = '0';
        if (neg)
            put('-');
        while (k > 0)
            put(tmp[--k]);
    }
};

// Holds everything format needs, computed once. dow runs from 1 for Sunday to 7 and indexes the
// day-name tables as dow - 1.
struct Stamp {
    CivilDate date;
    TimeParts time;
    int dow;
    uint32_t rawTime;
};

// Length of the run of `c` starting at p (p points after the first one).
int runLength(const char *&p, char c)
{
    // Moves p past the rest of the run and counts the first character too, so yyyy gives 4. The
    // match is case-sensitive, so yY is two runs of 1.
    int count = 1;
    while (*p == c) {
        ++p;
        ++count;
    }
    return count;
}

// Whether the rest of the pattern asks for a 12-hour clock: the first "a"
// outside quotes, before the next hour element, starts am/pm, a/p or ampm.
bool twelveHourClock(const char *p)
{
    bool quoted = false;
    for (; *p; ++p) {
        const char c = *p;
        if (c == '\'' || c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == 'a' || c == 'A')) {
            return startsWithNoCase(p, "AM/PM") || startsWithNoCase(p, "A/P") || startsWithNoCase(p, "AMPM");
        } else if (!quoted && (c == 'h' || c == 'H')) {
            return false;
        }
    }
    return false;
}

void format(const char *f, const Stamp &st, Out &out, int depth)
{
    char lastToken = ' ';
    while (*f) {
        const char starter = *f++;
        char token = upperAscii(starter);
        if (token >= 'A' && token <= 'Z') {
            // lastToken holds the last letter element; punctuation leaves it unchanged. So in
            // hh:mm the mm means minutes, while in dd/mm it stays a month. The M becomes N before
            // lastToken is stored.
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y': {
            const int count = runLength(f, starter);
            // y and yy give the last two digits and fold negative years into 0..99; three or more
            // y give at least four digits. For 2024 these are 24 and 2024.
            if (count <= 2)
                out.number(((st.date.year % 100) + 100) % 100, 2);
            else
                out.number(st.date.year, 4);
            break;
        }
        case 'M': {
            const int count = runLength(f, starter);
            // For June, m gives 6 and mm gives 06. mmm uses the short name table and four or more
            // m use the long one, both indexed from month 1.
            if (count <= 2)
                out.number(st.date.month, count);
            else if (count == 3)
                out.put(kShortMonthNames[st.date.month - 1]);
            else
                out.put(kLongMonthNames[st.date.month - 1]);
            break;
        }
        case 'D': {
            const int count = runLength(f, starter);
            if (count <= 2) {
                out.number(st.date.day, count);
            } else if (count == 3) {
                out.put(kShortDayNames[st.dow - 1]);
            } else if (count == 4) {
                out.put(kLongDayNames[st.dow - 1]);
            } else if (depth == 0 && count == 5) {
                format(kShortDateFormat, st, out, depth + 1);
            } else if (depth == 0) {
                out.number(st.date.day, 1);
                out.put(' ');
                out.put(kGenitiveMonthNames[st.date.month - 1]);
                out.put(' ');
                out.number(st.date.year, 4);
                out.put(' ');
                out.put(kYearMark);
            }
            break;
        }
        case 'H': {
            int count = runLength(f, starter);
            int h = st.time.hour;
            // Looks ahead from just after the hour run. 0 becomes 12 and 13..23 become 1..11, so
            // 15:05 under h:nn am/pm prints 3:05 pm.
            if (twelveHourClock(f)) {
                if (h == 0)
                    h = 12;
                else if (h > 12)
                    h -= 12;
            }
            out.number(h, count > 2 ? 2 : count);
            break;
        }
        case 'N': {
            const int count = runLength(f, starter);
            out.number(st.time.minute, count > 2 ? 2 : count);
            break;
        }
        case 'S': {
            const int count = runLength(f, starter);
            out.number(st.time.second, count > 2 ? 2 : count);
            break;
        }
        case 'Z': {
            const int count = runLength(f, starter);
            // z prints milliseconds without padding, and zzz or longer pads to three digits: 7 ms
            // gives 7 or 007.
            out.number(st.time.msec, count > 3 ? 3 : count);
            break;
        }
        case 'T': {
            const int count = runLength(f, starter);
            if (depth == 0)
                format(count == 1 ? kShortTimeFormat : kLongTimeFormat, st, out, depth + 1);
            break;
        }
        case 'C': {
            runLength(f, starter);
            if (depth == 0) {
                format(kShortDateFormat, st, out, depth + 1);
                // At exact midnight only the date is printed.
                if (st.rawTime != 0) {
                    out.put(' ');
                    format(kLongTimeFormat, st, out, depth + 1);
                }
            }
            break;
        }
        case 'A': {
            // f has already moved past the a, so p points back at it. Each branch then moves f
            // over the rest of its element.
            const char *p = f - 1;
            const bool pm = st.time.hour >= 12;
            if (startsWithNoCase(p, "AM/PM")) {
                // Copies am or pm from the pattern itself, so am/pm keeps the pattern's case,
                // while ampm always prints upper case.
                out.put(pm ? p + 3 : p, 2);
                f += 4;
            } else if (startsWithNoCase(p, "A/P")) {
                out.put(pm ? p[2] : p[0]);
                f += 2;
            } else if (startsWithNoCase(p, "AMPM")) {
                out.put(pm ? "PM" : "AM", 2);
                f += 3;
            } else if (startsWithNoCase(p, "AAAA")) {
                out.put(kLongDayNames[st.dow - 1]);
                f += 3;
            } else if (startsWithNoCase(p, "AAA")) {
                out.put(kShortDayNames[st.dow - 1]);
                f += 2;
            } else {
                out.put(starter);
            }
            break;
        }
        case '/':
            // Each slash prints as a dot, so the nested dd/mm/yyyy gives 02.06.2024.
            out.put('.');
            break;
        case ':':
            out.put(':');
            break;
        case '\'':
        case '"':
            // Copies up to the quote sign that opened the text. An unclosed quote copies the rest
            // of the pattern.
            while (*f && *f != starter)
                out.put(*f++);
            if (*f)
                ++f;
            break;
        default:
            out.put(starter);
            break;
        }
    }
}

}  // namespace

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year))
        return 29;
    return kDays[month - 1];
}

int64_t dayFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March, so the leap day ends the year; an era is 400 years of 146097
    // days. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so era *
    // 146097 + doe equals 719468, which cancels and leaves 40587.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + kUnixEpochDay;
}

CivilDate civilFromDay(int64_t day)
{
    int64_t z = day - kUnixEpochDay + 719468;
    // The era division rounds toward minus infinity by hand, because C++ division truncates. Day
    // 40587 gives doy 306 and mp 10, hence month 1, day 1 and year 369 + 1600 + 1 = 1970.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

int dayOfWeek(int64_t day)
{
    // Day 0 (1858-11-17) was a Wednesday (4).
    int64_t r = (day + 3) % 7;
    // % keeps the sign of the dividend, so day -4 gives -1 here and ends as 7, a Saturday.
    if (r < 0)
        r += 7;
    return static_cast<int>(r) + 1;
}

TimeParts timeParts(uint32_t time)
{
    // Dividing by 10 keeps whole milliseconds. For example, 453000000 gives 45300000 ms, which is
    // 12:35:00.000.
    const uint32_t msTotal = time / 10;
    TimeParts t;
    t.hour = static_cast<int>(msTotal / 3600000);
    t.minute = static_cast<int>(msTotal / 60000 % 60);
    t.second = static_cast<int>(msTotal / 1000 % 60);
    t.msec = static_cast<int>(msTotal % 1000);
    return t;
}

std::size_t formatDateTime(const char *pattern, int64_t day, uint32_t time, char *out, std::size_t space)
{
    // Nothing is written without a buffer. A null pattern still yields an empty, terminated
    // string.
    if (!out || space == 0)
        return 0;
    Out o{out, space};
    if (pattern) {
        Stamp st{civilFromDay(day), timeParts(time), dayOfWeek(day), time};
        format(pattern, st, o, 0);
    }
    out[o.n] = 0;
    return o.n;
}

}  // namespace halvex
