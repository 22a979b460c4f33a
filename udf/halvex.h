// Halvex: the SQL function module that the Firebird server loads.
//
// Every function takes its arguments by reference (the server's default
// mechanism) and has C linkage.  Udf/Halvex.sql declares them for a
// database; halvex.map keeps every other symbol of the module hidden.
//
// Results:
//   - integers and doubles by value;
//   - texts and timestamps as a pointer into an argument (written over that
//     argument) or into a result buffer of the calling thread;
//   - g_d_encodedate writes its timestamp over its fourth argument (the
//     declaration says RETURNS PARAMETER 4).
//
// Firebird 3 gives an external function of this kind no way to fail a
// statement with a text of its own.  So g_d_encodedate answers an invalid
// date with a timestamp past the server's range, which the server refuses
// ("value exceeds the range for valid timestamps") when the value goes to
// the client, and g_ais_getitembyindex and g_ais_inarray give 0 for an item
// that is not an integer.
#pragma once

#include <ibase.h>

#include <cstdint>

#if defined(__GNUC__)
#define HALVEX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define HALVEX_EXPORT extern "C"
#endif

namespace halvex {

// Sizes of the per-thread result buffers (bytes, terminator included).
constexpr int kFloatStrSize = 32;
constexpr int kDateStrSize = 32;
constexpr int kYmdStrSize = 32;
constexpr int kMonthNameSize = 32;
constexpr int kBoolStrSize = 4;

// Space of the pattern argument of g_d_formatdatetime as the declaration
// script gives it (CSTRING(255): 255 characters and the terminator).
constexpr int kFormatDateTimeSpace = 256;
// Space of the out argument of g_blob_info (CSTRING(255)).
constexpr int kBlobInfoSpace = 256;
// Bytes g_blob_blobtocstring writes at most, terminator included
// (declared CSTRING(32767)).
constexpr int kBlobToCStringSpace = 32767;

}  // namespace halvex

// The server's blob record (64-bit layout of the client headers).
using HalvexBlob = blobcallback;

// --- lists and blobs -------------------------------------------------------
HALVEX_EXPORT void g_blob_cstringtoblob(const char *text, HalvexBlob *blob);
HALVEX_EXPORT void g_blob_blobtocstring(HalvexBlob *blob, char *out);
HALVEX_EXPORT int g_blob_search(HalvexBlob *blob, const char *pattern);
HALVEX_EXPORT int g_blob_size(HalvexBlob *blob);
HALVEX_EXPORT char *g_blob_info(HalvexBlob *blob, char *out);
HALVEX_EXPORT short g_ais_inarray(const char *list, const int *value);
HALVEX_EXPORT int g_ais_getitembyindex(const char *list, const short *index);
HALVEX_EXPORT int g_ais_getitemscount(const char *list);

// --- strings ---------------------------------------------------------------
HALVEX_EXPORT int g_s_delchar(const char *s);
HALVEX_EXPORT int g_s_fuzzymatch(const int *n, const char *a, const char *b);
HALVEX_EXPORT int g_s_comparename(const char *s, const char *mask);
HALVEX_EXPORT char *g_s_delete(char *s, const short *index, const short *count);
HALVEX_EXPORT int g_s_length(const char *s);
HALVEX_EXPORT void *g_s_ternary(const short *flag, void *a, void *b);
HALVEX_EXPORT int g_s_like(const char *a, const char *b);
HALVEX_EXPORT char *g_s_trim(char *s, const char *chars);
HALVEX_EXPORT char *g_s_copy(char *s, const short *index, const short *count);
HALVEX_EXPORT int g_s_pos(const char *sub, const char *s);
HALVEX_EXPORT int g_s_ansiposreg(const char *sub, const char *s, const short *flag);
HALVEX_EXPORT int g_s_ansipos(const char *sub, const char *s);
HALVEX_EXPORT char *g_s_ansilowercase(char *s);
HALVEX_EXPORT char *g_s_ansiuppercase(char *s);
HALVEX_EXPORT int g_s_ansicomparetext(const char *a, const char *b);
HALVEX_EXPORT char *g_s_boolean2str(const short *b);
HALVEX_EXPORT char *g_s_float2str(const double *x);

// --- dates -----------------------------------------------------------------
HALVEX_EXPORT int g_d_month(const ISC_DATE *d);
HALVEX_EXPORT int g_d_quarter(const ISC_DATE *d);
HALVEX_EXPORT int g_d_year(const ISC_DATE *d);
HALVEX_EXPORT int g_d_workdaysbetween(const ISC_TIMESTAMP *from, const ISC_TIMESTAMP *to);
HALVEX_EXPORT int g_d_date2int(const ISC_TIMESTAMP *ts);
HALVEX_EXPORT char *g_d_monthname(const short *month);
HALVEX_EXPORT ISC_TIMESTAMP *g_d_serverdate(void);
HALVEX_EXPORT char *g_d_formatdatetime(char *pattern, const ISC_TIMESTAMP *ts);
HALVEX_EXPORT char *g_d_date2str_ymd(const ISC_TIMESTAMP *ts);
HALVEX_EXPORT char *g_d_date2str(const ISC_TIMESTAMP *ts);
HALVEX_EXPORT int g_d_getdayofweek(const ISC_TIMESTAMP *ts);
HALVEX_EXPORT int g_d_gettimeparam(const ISC_TIMESTAMP *ts, const int *mode);
HALVEX_EXPORT int g_d_getdateparam(const ISC_TIMESTAMP *ts, const int *mode);
HALVEX_EXPORT ISC_TIMESTAMP *g_d_incmonth(const int *months, ISC_TIMESTAMP *ts);
HALVEX_EXPORT ISC_TIMESTAMP *g_d_inchours(const int *hours, ISC_TIMESTAMP *ts);
HALVEX_EXPORT ISC_TIMESTAMP *g_d_encodedate(const short *year, const short *month, const short *day,
                                             ISC_TIMESTAMP *result);

// --- numbers, bits and access tests ----------------------------------------
HALVEX_EXPORT double g_m_complround(const double *x, const void *unused1, const void *unused2, const double *step);
HALVEX_EXPORT double g_m_roundnn(const double *x, const double *step);
HALVEX_EXPORT int64_t g_m_round(const double *x);
HALVEX_EXPORT int g_m_random(const int *n);
HALVEX_EXPORT int g_b_shr(const int *a, const int *b);
HALVEX_EXPORT int g_b_shl(const int *a, const int *b);
HALVEX_EXPORT int g_b_andex(const int *a, const int *b, const int *c, const int *d);
HALVEX_EXPORT int g_b_not(const int *a);
HALVEX_EXPORT int g_b_xor(const int *a, const int *b);
HALVEX_EXPORT int g_b_or(const int *a, const int *b);
HALVEX_EXPORT int g_b_and(const int *a, const int *b);
HALVEX_EXPORT int g_sec_testall(const int *a, const int *b, const int *c, const int *d);
HALVEX_EXPORT int g_sec_test(const int *a, const int *b);
