// Integer lists kept in one text as items separated by ";" and the blob
// helpers that work through the server's blob record.
#include "halvex_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

using namespace halvex;

namespace {

constexpr std::size_t kMaxItemLength = 255;

// Blob reads ask for at most this many bytes at a time.
constexpr unsigned kSegmentAsk = 80;
// Successive empty segments tolerated before a read gives up.
constexpr int kMaxEmptyReads = 65536;
// The search window: 32768 bytes of text and a terminator.
constexpr std::size_t kWindowText = 32768;

struct Item {
    const char *text;
    std::size_t len;
};

// Reads a signed decimal 32-bit integer that fills the whole item.
bool itemValue(const Item &item, int &value)
{
    if (item.len == 0 || item.len > kMaxItemLength)
        return false;
    std::size_t i = 0;
    bool negative = false;
    if (item.text[0] == '+' || item.text[0] == '-') {
        negative = item.text[0] == '-';
        i = 1;
    }
    if (i == item.len)
        return false;
    int64_t v = 0;
    for (; i < item.len; ++i) {
        const char c = item.text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > static_cast<int64_t>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = static_cast<int>(v);
    return true;
}

// The item that starts at p (up to the next ";" or the end).
Item itemAt(const char *p)
{
    const char *e = p;
    while (*e && *e != ';')
        ++e;
    return {p, static_cast<std::size_t>(e - p)};
}

bool blobPresent(const HalvexBlob *b) { return b && b->blob_handle; }

// Reads up to m bytes of the blob into buf (which holds m + 1) and puts a
// zero after them.  Returns whether the blob has ended; count gets the
// bytes read.
bool readBlobBuffer(HalvexBlob *b, unsigned char *buf, std::size_t m, std::size_t &count)
{
    count = 0;
    bool ended = false;
    int emptyReads = 0;
    if (!b->blob_get_segment) {
        ended = true;
    } else {
        while (m > 0) {
            const ISC_USHORT ask = static_cast<ISC_USHORT>(m < kSegmentAsk ? m : kSegmentAsk);
            ISC_USHORT got = 0;
            short rc;
            try {
                rc = b->blob_get_segment(b->blob_handle, buf + count, ask, &got);
            } catch (...) {
                ended = true;
                break;
            }
            if (got > ask)
                got = ask;
            count += got;
            if (rc == 0) {
                ended = true;
                break;
            }
            if (got == m)
                break;
            m -= got;
            if (got != 0)
                emptyReads = 0;
            else if (++emptyReads > kMaxEmptyReads) {
                ended = true;
                break;
            }
        }
    }
    buf[count] = 0;
    return ended;
}

}  // namespace

HALVEX_EXPORT int g_ais_getitemscount(const char *list)
{
    if (!list || !*list)
        return 0;
    unsigned count = 1;
    for (const char *p = list; *p; ++p)
        if (*p == ';')
            ++count;
    return static_cast<short>(count);
}

HALVEX_EXPORT int g_ais_getitembyindex(const char *list, const short *index)
{
    const char *p = list ? list : "";
    int i = index ? *index : 0;
    while (i > 0 && *p) {
        if (*p == ';')
            --i;
        ++p;
    }
    // An item that is no integer (an empty one, one past the end) gives 0.
    int value = 0;
    if (!itemValue(itemAt(p), value))
        return 0;
    return value;
}

HALVEX_EXPORT short g_ais_inarray(const char *list, const int *value)
{
    if (!list || !*list)
        return 0;
    const int wanted = value ? *value : 0;
    for (const char *p = list;;) {
        const Item item = itemAt(p);
        int v = 0;
        // The search ends at an item that is no integer, as when the list
        // ends there.
        if (!itemValue(item, v))
            return 0;
        if (v == wanted)
            return 1;
        if (!item.text[item.len])
            return 0;
        p = item.text + item.len + 1;
    }
}

HALVEX_EXPORT int g_blob_size(HalvexBlob *blob) { return blobPresent(blob) ? blob->blob_total_length : 0; }

HALVEX_EXPORT char *g_blob_info(HalvexBlob *blob, char *out)
{
    if (!out)
        return nullptr;
    if (!blobPresent(blob))
        copyBounded(out, kBlobInfoSpace, "<empty BLOb>");
    else
        std::snprintf(out, kBlobInfoSpace, "number of segments:%d  max. segment length:%d  total length:%d",
                      static_cast<int>(blob->blob_number_segments), static_cast<int>(blob->blob_max_segment),
                      static_cast<int>(blob->blob_total_length));
    return out;
}

HALVEX_EXPORT void g_blob_blobtocstring(HalvexBlob *blob, char *out)
{
    if (!out)
        return;
    out[0] = 0;
    if (!blobPresent(blob) || blob->blob_total_length == 0)
        return;
    std::size_t count = 0;
    readBlobBuffer(blob, reinterpret_cast<unsigned char *>(out), kBlobToCStringSpace - 1, count);
}

HALVEX_EXPORT void g_blob_cstringtoblob(const char *text, HalvexBlob *blob)
{
    if (!text || !blobPresent(blob) || !blob->blob_put_segment)
        return;
    std::size_t left = std::strlen(text);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    try {
        while (left > 0) {
            const ISC_USHORT piece = static_cast<ISC_USHORT>(left < kSegmentAsk ? left : kSegmentAsk);
            blob->blob_put_segment(blob->blob_handle, p, piece);
            p += piece;
            left -= piece;
        }
    } catch (...) {
    }
}

HALVEX_EXPORT int g_blob_search(HalvexBlob *blob, const char *pattern)
{
    if (!blobPresent(blob) || blob->blob_total_length == 0)
        return 0;
    if (!pattern || !*pattern)
        return 0;
    const std::size_t len = std::strlen(pattern);
    if (len >= kWindowText + 1)
        return -2;
    auto *window = static_cast<unsigned char *>(std::malloc(kWindowText + 1));
    if (!window)
        return -1;
    std::size_t keep = 0;
    bool found = false, ended = false;
    do {
        std::size_t got = 0;
        ended = readBlobBuffer(blob, window + keep, kWindowText - keep, got);
        const std::size_t have = keep + got;
        if (have < len - 1) {
            keep = have;  // too little to search yet
        } else {
            // A zero byte ends the searchable text of the window.
            found = std::strstr(reinterpret_cast<char *>(window), pattern) != nullptr;
            // Keep the last len - 1 bytes so a match across two fills is found.
            std::memmove(window, window + have - (len - 1), len - 1);
            keep = len - 1;
        }
    } while (!ended && !found);
    std::free(window);
    return found ? 1 : 0;
}
