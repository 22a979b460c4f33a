// Shared by the units of the module: the per-thread result buffers, the
// descriptor results and the guard that keeps C++ exceptions inside.
#pragma once

#include "halvex.h"

#include <cstddef>
#include <cstring>

// Every exported function runs its body inside HALVEX_TRY ... HALVEX_CATCH
// so that no C++ exception reaches the server.
#define HALVEX_TRY try {
#define HALVEX_CATCH(fallback) \
    }                          \
    catch (...) { return fallback; }

namespace halvex {

// A result handed back by descriptor: the value, or the text of an error
// that the server fails to convert to the declared type.
struct DescResult {
    PARAMDSC dsc;
    union {
        ISC_LONG l;
        ISC_SHORT s;
        ISC_TIMESTAMP ts;
    } v;
    char text[320];
};

// The result buffers of one server thread.
struct ThreadBuffers {
    char floatStr[kFloatStrSize];
    char dateStr[kDateStrSize];
    char ymdStr[kYmdStrSize];
    char monthName[kMonthNameSize];
    char boolStr[kBoolStrSize];
    ISC_TIMESTAMP serverNow;
    DescResult inArray, itemByIndex, encodeDate;
};

ThreadBuffers &threadBuffers();

PARAMDSC *descLong(DescResult &r, ISC_LONG v);
PARAMDSC *descShort(DescResult &r, ISC_SHORT v);
PARAMDSC *descTimestamp(DescResult &r, const ISC_TIMESTAMP &v);
// The error text (Windows-1251 bytes) as a text descriptor.
PARAMDSC *descError(DescResult &r, const char *text, std::size_t len);

// Copies a zero-terminated text into a buffer of `space` bytes, cut to fit.
inline char *copyBounded(char *dst, std::size_t space, const char *src)
{
    if (space == 0)
        return dst;
    std::size_t n = std::strlen(src);
    if (n >= space)
        n = space - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return dst;
}

// Formats a number with thousands separators and two decimals (at most 15
// significant digits), or in exponent form when that does not fit.
void formatNumber(double x, char *out, std::size_t space);

}  // namespace halvex
