/*
 * Converts between Windows-1251 bytes and UTF-16 text. Bytes 0x00..0x7F and 0xC0..0xFF are mapped
 * by arithmetic, and bytes 0x80..0xBF through the 64-entry table. byteOf is the one encoding
 * lookup, shared by toCp1251 and cp1251FirstUnencodable, so both agree on what fits. fromCp1251
 * and cp1251ToUtf8 decode by the same rule. cp1251RefusalText feeds the first index
 * cp1251FirstUnencodable finds into describeCharacter to build the user's message.
 */
#include "cp1251.h"

#include <array>

namespace {

// Characters of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F and
// 0x00..0x7F are ASCII.
constexpr char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Byte for a character, or -1.
int byteOf(char16_t c)
{
    if (c < 0x80)
        return c;
    // The 64 letters U+0410..U+044F map in order onto 0xC0..0xFF: U+0430 gives 0xC0 + 0x20 = 0xE0.
    if (c >= 0x0410 && c <= 0x044F)
        return 0xC0 + (c - 0x0410);
    // The table holds U+0098 at 0x98, so that code point encodes back to the byte it decodes from.
    for (int i = 0; i < 64; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

}  // namespace

QByteArray toCp1251(const QString &text, int *firstUnencodable)
{
    QByteArray out;
    out.reserve(text.size());
    int first = -1;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        const int b = byteOf(c);
        if (b >= 0) {
            out.append(static_cast<char>(b));
            continue;
        }
        // The index counts UTF-16 units, so a character after a surrogate pair sits one place
        // further than it looks.
        if (first < 0)
            first = static_cast<int>(i);
        // A surrogate pair is one character: one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        // Stepping over the low half means a pair yields a single "?" rather than two.
        out.append('?');
    }
    if (firstUnencodable)
        *firstUnencodable = first;
    return out;
}

int cp1251FirstUnencodable(const QString &text)
{
    // This stops at the first miss and appends nothing; for a surrogate pair it reports the high
    // half's index.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (byteOf(text.at(i).unicode()) < 0)
            return static_cast<int>(i);
    return -1;
}

bool cp1251CanEncode(const QString &text)
{
    return cp1251FirstUnencodable(text) < 0;
}

QString fromCp1251(const QByteArray &bytes)
{
    QString out;
    // Each byte decodes to exactly one UTF-16 unit, so sizing once makes d[i] in range for every
    // i.
    out.resize(bytes.size());
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes.at(i));
        char16_t c;
        if (b < 0x80)
            c = b;
        else if (b >= 0xC0)
            c = static_cast<char16_t>(0x0410 + (b - 0xC0));
        else
            c = kHigh[b - 0x80];
        d[i] = QChar(c);
    }
    return out;
}

size_t cp1251ToUtf8(const char *src, size_t len, char *dst)
{
    char *d = dst;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char b = static_cast<unsigned char>(src[i]);
        if (b < 0x80) {
            *d++ = static_cast<char>(b);
            continue;
        }
        const char16_t c = b >= 0xC0 ? static_cast<char16_t>(0x0410 + (b - 0xC0)) : kHigh[b - 0x80];
        // Every decoded code is at most U+2122, so it takes two or three bytes and never four. For
        // example, 0xE0 gives U+0430, which is written as 0xD0 0xB0, and 0x88 gives U+20AC in
        // three bytes.
        if (c < 0x800) {
            *d++ = static_cast<char>(0xC0 | (c >> 6));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *d++ = static_cast<char>(0xE0 | (c >> 12));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // The count lies between len and 3 * len.
    return static_cast<size_t>(d - dst);
}

QString describeCharacter(const QString &text, int index)
{
    if (index < 0 || index >= text.size())
        return QString();
    char32_t code = text.at(index).unicode();
    int len = 1;
    // The pair is joined so that the hex names the whole code point, not its first half.
    if (QChar::isHighSurrogate(code) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
        len = 2;
    }
    // The hex is padded to at least four digits, so a line feed reads as U+000A.
    const QString hex = QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    // A control character or a lone half of a pair is not shown as such.
    const QChar first = text.at(index);
    // A joined pair is always shown. A lone surrogate or a non-printing character gets only its
    // code.
    const bool showable = len == 2 || (first.isPrint() && !first.isSurrogate());
    return showable ? QStringLiteral("«%1» (U+%2)").arg(text.mid(index, len), hex) : QStringLiteral("U+%1").arg(hex);
}

QString cp1251RefusalText(const QString &fieldCaption, const QString &text)
{
    const int bad = cp1251FirstUnencodable(text);
    if (bad < 0)
        return QString();
    return QStringLiteral("Поле «%1» содержит знак %2, которого нет в кодировке Windows-1251: база данных не может "
                          "его сохранить. Замените или удалите этот знак.")
        .arg(fieldCaption, describeCharacter(text, bad));
}
