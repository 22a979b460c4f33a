// Shared by the units of the module: the per-thread result buffers and the
// guard that keeps C++ exceptions inside.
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

// The result buffers of one server thread.
struct ThreadBuffers {
    char floatStr[kFloatStrSize];
    char dateStr[kDateStrSize];
    char ymdStr[kYmdStrSize];
    char monthName[kMonthNameSize];
    char boolStr[kBoolStrSize];
    ISC_TIMESTAMP serverNow;
};

ThreadBuffers &threadBuffers();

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
