// Bits, access tests, the random number, rounding and the number text.
#include "halvex_internal.h"

#include <atomic>
#include <cmath>
#include <cstdint>

using namespace halvex;

namespace {

int val(const int *p) { return p ? *p : 0; }
uint32_t uval(const int *p) { return static_cast<uint32_t>(val(p)); }
double dval(const double *p) { return p ? *p : 0.0; }

// The generator's seed: 0 when the module is loaded, shared by all threads.
std::atomic<uint32_t> g_seed{0};

// Nearest integer, ties to even, whatever the process's rounding mode.
long double roundHalfEven(long double v)
{
    long double r = std::floor(v);
    const long double diff = v - r;
    if (diff > 0.5L || (diff == 0.5L && std::fmod(r, 2.0L) != 0.0L))
        r += 1.0L;
    return r;
}

// Rounds with the bias that makes exact halves go away from zero; the sign
// test looks at `sign`.  The sum is taken in extended precision (in a double
// the bias would vanish above about a thousand), and an exact half goes the
// bias's way at any magnitude, where even the extended sum cannot carry it.
long double biasedRound(long double v, double sign)
{
    const long double below = std::floor(v);
    if (v - below == 0.5L)
        return sign > 0 ? below + 1.0L : below;
    return roundHalfEven(sign > 0 ? v + 1e-13L : v - 1e-13L);
}

}  // namespace

HALVEX_EXPORT int g_b_and(const int *a, const int *b) { return val(a) & val(b); }
HALVEX_EXPORT int g_b_or(const int *a, const int *b) { return val(a) | val(b); }
HALVEX_EXPORT int g_b_xor(const int *a, const int *b) { return val(a) ^ val(b); }
HALVEX_EXPORT int g_b_not(const int *a) { return ~val(a); }

HALVEX_EXPORT int g_b_shl(const int *a, const int *b)
{
    return static_cast<int>(uval(a) << (uval(b) & 31u));
}

HALVEX_EXPORT int g_b_shr(const int *a, const int *b)
{
    return static_cast<int>(uval(a) >> (uval(b) & 31u));
}

HALVEX_EXPORT int g_b_andex(const int *a, const int *b, const int *c, const int *d)
{
    return (val(a) | val(b) | val(c)) & val(d);
}

HALVEX_EXPORT int g_sec_test(const int *a, const int *b) { return val(b) & (val(a) | 1); }

HALVEX_EXPORT int g_sec_testall(const int *a, const int *b, const int *c, const int *d)
{
    return (val(a) | val(b) | val(c) | 1) & val(d);
}

HALVEX_EXPORT int g_m_random(const int *n)
{
    uint32_t seed = g_seed.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = seed * 134775813u + 1u;
    } while (!g_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
    return static_cast<int>(static_cast<uint32_t>((static_cast<uint64_t>(next) * uval(n)) >> 32));
}

HALVEX_EXPORT int64_t g_m_round(const double *x)
{
    const double v = dval(x);
    if (std::isnan(v))
        return 0;
    const long double r = biasedRound(v, v);
    // Saturate where the integer cannot hold the value.
    if (r >= 9223372036854775807.0L)
        return INT64_MAX;
    if (r <= -9223372036854775808.0L)
        return INT64_MIN;
    return static_cast<int64_t>(r);
}

HALVEX_EXPORT double g_m_roundnn(const double *x, const double *step)
{
    const double v = dval(x), s = dval(step);
    if (s == 0.0)
        return static_cast<double>(roundHalfEven(v));
    return static_cast<double>(biasedRound(static_cast<long double>(v) / s, v) * s);
}

HALVEX_EXPORT double g_m_complround(const double *x, const void *, const void *, const double *step)
{
    const double s = dval(step);
    if (s == 0.0)
        return 0.0;
    return static_cast<double>(std::trunc(static_cast<long double>(dval(x)) / s + 0.499999L) * s);
}

HALVEX_EXPORT char *g_s_float2str(const double *x)
{
    HALVEX_TRY
    if (!x)
        return nullptr;
    char *buf = threadBuffers().floatStr;
    formatNumber(*x, buf, kFloatStrSize);
    return buf;
    HALVEX_CATCH(nullptr)
}
