// The Windows-1251 codec, checked against the system's iconv.
#include "cp1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

// Converts the bytes from CP1251 to UTF-8 with the system's iconv. It returns an empty string when
// iconv cannot open that conversion or stops on a byte it cannot convert.
QString viaIconv(const QByteArray &in)
{
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString();
    // Each CP1251 byte needs at most three UTF-8 bytes, so four per byte plus four is room enough
    // for one call to convert the whole input.
    QByteArray out(in.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char *dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return QString();
    // The length used is the buffer's size less what iconv left unfilled in dstLeft.
    return QString::fromUtf8(out.constData(), out.size() - static_cast<qsizetype>(dstLeft));
}

TEST(LayersCp1251, EveryAssignedByteMatchesIconv)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;  // unassigned in the code page
        const QByteArray one(1, static_cast<char>(b));
        const QString expected = viaIconv(one);
        // An empty result for any byte but zero means iconv has no CP1251. The test stops there
        // rather than failing all 256 bytes.
        ASSERT_FALSE(expected.isEmpty() && b != 0) << "iconv has no CP1251";
        EXPECT_EQ(fromCp1251(one), expected) << "byte " << b;
        // Both directions are checked against iconv: the decoded character, and that encoding it
        // gives back the one byte.
        EXPECT_EQ(toCp1251(expected), one) << "byte " << b;
    }
}

TEST(LayersCp1251, AllBytesRoundTrip)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    int bad = 0;
    // All 256 bytes, 0x98 included, must come back unchanged. A bad index of -1 means no character
    // went unencoded.
    EXPECT_EQ(toCp1251(fromCp1251(all), &bad), all);
    EXPECT_EQ(bad, -1);
}

TEST(LayersCp1251, UnencodableCharactersAreFoundAndReplaced)
{
    int first = 0;
    // Ё, ж, € and № all have bytes in the code page (Ё is 0xA8, € is 0x88), so nothing is replaced
    // and first stays -1.
    EXPECT_EQ(toCp1251(QStringLiteral("Ёж € №"), &first), QByteArray("\xA8\xE6 \x88 \xB9"));
    EXPECT_EQ(first, -1);
    EXPECT_TRUE(cp1251CanEncode(QStringLiteral("Привет, мир!")));

    // A character with no byte becomes '?' and first is its index. In "ab日本" both ideographs are
    // replaced and first is 2, the index of the first of them.
    EXPECT_EQ(toCp1251(QStringLiteral("ab日本"), &first), QByteArray("ab??"));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(cp1251FirstUnencodable(QStringLiteral("ab日本")), 2);
    EXPECT_FALSE(cp1251CanEncode(QStringLiteral("x😀")));
    // The emoji is a surrogate pair of two UTF-16 units, yet it yields a single '?', and first is
    // 1.
    EXPECT_EQ(toCp1251(QStringLiteral("x😀y"), &first), QByteArray("x?y"));  // a pair is one character
    EXPECT_EQ(first, 1);
    EXPECT_EQ(fromCp1251(QByteArray()), QString());
}

}  // namespace
