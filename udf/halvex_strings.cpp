// String functions over zero-terminated Windows-1251 texts.  Positions are
// 1-based and count bytes; in/out functions write over their first
// argument, never beyond its terminator.
#include "codepage.h"
#include "findcompare.h"
#include "halvex_internal.h"

#include <climits>
#include <string>

using namespace halvex;

namespace {

constexpr Word kYes = win1251("Да");
constexpr Word kNo = win1251("Нет");
// The compile-time check makes sure each word and its terminator fit in boolStr, so copyBounded
// never cuts them.
static_assert(kNo.len < kBoolStrSize && kYes.len < kBoolStrSize);

int shortVal(const short *p) { return p ? *p : 0; }

// Returns the 1-based byte position of the first match, or 0 for no match, a null argument or an
// empty sub. For "lo" in "hello", strstr lands at offset 3, which gives 4.
int position(const char *sub, const char *s)
{
    if (!sub || !s || !*sub)
        return 0;
    const char *p = std::strstr(s, sub);
    return p ? static_cast<int>(p - s) + 1 : 0;
}

int positionNoCase(const char *sub, const char *s)
{
    if (!sub || !s || !*sub)
        return 0;
    // Upper-cased copies make the search ignore case and leave the arguments as they were. The
    // copies can throw on allocation, so the callers use HALVEX_TRY.
    std::string a(sub), b(s);
    upperInPlace(a);
    upperInPlace(b);
    const std::size_t p = b.find(a);
    return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

}  // namespace

HALVEX_EXPORT char *g_s_ansilowercase(char *s)
{
    if (!s)
        return nullptr;
    // Each byte is mapped through kLower as an unsigned char, so bytes of 0x80 and above index the
    // table with no negative offset.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(s); *p; ++p)
        *p = kLower[*p];
    return s;
}

HALVEX_EXPORT char *g_s_ansiuppercase(char *s)
{
    if (!s)
        return nullptr;
    for (unsigned char *p = reinterpret_cast<unsigned char *>(s); *p; ++p)
        *p = kUpper[*p];
    return s;
}

HALVEX_EXPORT int g_s_length(const char *s)
{
    if (!s)
        return 0;
    const std::size_t n = std::strlen(s);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

HALVEX_EXPORT int g_s_ansicomparetext(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b ? b : "");
    for (;; ++p, ++q) {
        if (!*p || !*q)
            return *p ? 1 : (*q ? -1 : 0);
        // Bytes are ranked by their kCollate weights, not by their codes, and the first different
        // weight decides.
        const unsigned short wp = kCollate[*p], wq = kCollate[*q];
        if (wp != wq)
            return wp < wq ? -1 : 1;
    }
}

HALVEX_EXPORT int g_s_pos(const char *sub, const char *s) { return position(sub, s); }

HALVEX_EXPORT int g_s_ansipos(const char *sub, const char *s)
{
    HALVEX_TRY
    return positionNoCase(sub, s);
    HALVEX_CATCH(0)
}

HALVEX_EXPORT int g_s_ansiposreg(const char *sub, const char *s, const short *flag)
{
    HALVEX_TRY
    return shortVal(flag) == 1 ? positionNoCase(sub, s) : position(sub, s);
    HALVEX_CATCH(0)
}

HALVEX_EXPORT char *g_s_copy(char *s, const short *index, const short *count)
{
    if (!s)
        return nullptr;
    const std::size_t len = std::strlen(s);
    int i = shortVal(index);
    const int c = shortVal(count);
    // An index below 1 counts as 1. An index past the end, or a count of zero or less, gives an
    // empty text.
    if (i < 1)
        i = 1;
    if (static_cast<std::size_t>(i) > len || c <= 0) {
        s[0] = 0;
        return s;
    }
    // For "abcdef" with index 3 and count 10, n is 6 - 3 + 1 = 4, which gives "cdef". memmove
    // handles the overlap.
    std::size_t n = len - static_cast<std::size_t>(i) + 1;
    if (static_cast<std::size_t>(c) < n)
        n = static_cast<std::size_t>(c);
    std::memmove(s, s + i - 1, n);
    s[n] = 0;
    return s;
}

HALVEX_EXPORT char *g_s_delete(char *s, const short *index, const short *count)
{
    if (!s)
        return nullptr;
    const std::size_t len = std::strlen(s);
    const int i = shortVal(index), c = shortVal(count);
    // Unlike g_s_copy, an index out of range leaves the text unchanged.
    if (i < 1 || static_cast<std::size_t>(i) > len || c <= 0)
        return s;
    const std::size_t from = static_cast<std::size_t>(i) - 1;
    std::size_t n = len - from;
    if (static_cast<std::size_t>(c) < n)
        n = static_cast<std::size_t>(c);
    // The +1 moves the terminator as well. For "abcdef" with index 2 and count 3, the three bytes
    // "ef\0" move to position 1, which gives "aef".
    std::memmove(s + from, s + from + n, len - from - n + 1);
    return s;
}

HALVEX_EXPORT char *g_s_trim(char *s, const char *chars)
{
    if (!s)
        return nullptr;
    if (!chars || !*chars)
        return s;
    // Every listed byte is removed wherever it appears, not only at the ends, so "a b c" trimmed
    // of " " becomes "abc".
    bool drop[256] = {};
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(chars); *c; ++c)
        drop[*c] = true;
    char *out = s;
    for (const char *p = s; *p; ++p)
        if (!drop[static_cast<unsigned char>(*p)])
            *out++ = *p;
    *out = 0;
    return s;
}

HALVEX_EXPORT int g_s_comparename(const char *s, const char *mask)
{
    if (!s || !mask || !*mask)
        return 0;
    const std::size_t lm = std::strlen(mask);
    if (lm > std::strlen(s))
        return 0;
    // A '*' matches any one byte at its place, and s may run on past the mask, so "abcd" against
    // "a*c" gives 1.
    for (std::size_t i = 0; i < lm; ++i)
        if (mask[i] != '*' && mask[i] != s[i])
            return 0;
    return 1;
}

HALVEX_EXPORT int g_s_delchar(const char *s)
{
    if (!s || *s < '0' || *s > '9')
        return 0;
    int64_t v = 0;
    // The value of the leading run of digits, taking at most 1024 of them: "42abc" gives 42. The
    // check at each step stops v long before int64_t could overflow, and an oversized value gives
    // 0.
    for (int i = 0; i < 1024 && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > INT_MAX)
            return 0;
    }
    return static_cast<int>(v);
}

// The chosen argument's pointer is handed back as it is.
HALVEX_EXPORT void *g_s_ternary(const short *flag, void *a, void *b) { return shortVal(flag) != 0 ? a : b; }

HALVEX_EXPORT char *g_s_boolean2str(const short *b)
{
    // The text lives in the thread's boolStr buffer until the next call on this thread.
    char *buf = threadBuffers().boolStr;
    copyBounded(buf, kBoolStrSize, shortVal(b) != 0 ? kYes.s : kNo.s);
    return buf;
}

HALVEX_EXPORT int g_s_like(const char *a, const char *b)
{
    HALVEX_TRY
    return namesAlike(a, b);
    HALVEX_CATCH(0)
}

HALVEX_EXPORT int g_s_fuzzymatch(const int *n, const char *a, const char *b)
{
    HALVEX_TRY
    if (!n || !a || !b)
        return 0;
    // Upper-cased copies make the comparison ignore case without changing the arguments.
    std::string sa(a), sb(b);
    upperInPlace(sa);
    upperInPlace(sb);
    return fuzzyMatchPercent(*n, sa, sb);
    HALVEX_CATCH(0)
}
