/*
 * Encodes the parts of a mail message: Base64 and quoted-printable bodies, text in one of four
 * named character sets with fallbacks for characters the set lacks, encoded words for header
 * values and file names, and the date line. It also checks and extracts addresses and escapes
 * control characters for messages. Charset names are mapped to a private enum by charsetOf. fits
 * and encodeFitting then decide, character by character, whether a set holds a character and what
 * its bytes are. EncodeHeaderWord and MimeFileName build on EncodeCharset, which raises
 * ESmtpException for a name charsetOf does not know.
 */
#include "mimecodec.h"

#include "cp1251.h"

#include <QFileInfo>
#include <QTimeZone>

QByteArray EncodeBase64(const QByteArray &bytes)
{
    return bytes.toBase64();
}

QString EncodeBase64(const QString &text)
{
    // The Base64 alphabet is plain ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(toCp1251(text).toBase64());
}

QList<QByteArray> EncodeQuotedPrintable(const QList<QByteArray> &lines)
{
    static const char hex[] = "0123456789ABCDEF";
    QList<QByteArray> out;
    for (const QByteArray &line : lines) {
        QByteArray cur;
        cur.reserve(78);
        const qsizetype n = line.size();
        for (qsizetype i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(line[i]);
            const bool last = i == n - 1;
            char token[3];
            int len = 1;
            // Blanks and tabs stay literal except as the line's last byte, where RFC 2045 requires
            // them encoded so transport trimming cannot drop them.
            if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last)) {
                token[0] = static_cast<char>(b);
            } else {
                token[0] = '=';
                token[1] = hex[b >> 4];
                token[2] = hex[b & 15];
                len = 3;
            }
            // At most 76 characters a line, the soft break's "=" included;
            // the last token may use the place of the "=".
            if (cur.size() + len > 75 && !(last && cur.size() + len <= 76)) {
                cur.append('=');
                out.append(cur);
                cur.clear();
            }
            cur.append(token, len);
        }
        // Appended even when empty, so an empty input line still yields one empty output line.
        out.append(cur);
    }
    return out;
}

namespace {

enum class Charset { Unknown, Cp1251, Utf8, Ascii, Latin1 };

Charset charsetOf(const QString &name)
{
    // Trimmed and lowercased, so " UTF-8 " and "Utf8" both map to Utf8.
    const QString n = name.trimmed().toLower();
    if (n == u"windows-1251" || n == u"cp1251" || n == u"win-1251")
        return Charset::Cp1251;
    if (n == u"utf-8" || n == u"utf8")
        return Charset::Utf8;
    if (n == u"us-ascii" || n == u"ascii")
        return Charset::Ascii;
    if (n == u"iso-8859-1" || n == u"latin1")
        return Charset::Latin1;
    return Charset::Unknown;
}

bool fits(Charset cs, char32_t c)
{
    switch (cs) {
    case Charset::Utf8:
        return true;
    case Charset::Ascii:
        return c < 0x80;
    case Charset::Latin1:
        return c < 0x100;
    case Charset::Cp1251:
        return cp1251CanEncode(QString::fromUcs4(&c, 1));
    case Charset::Unknown:
        break;
    }
    // Unknown holds no character, so every character of it counts as unfitting.
    return false;
}

QByteArray encodeFitting(Charset cs, const QString &text)
{
    switch (cs) {
    case Charset::Cp1251:
        return toCp1251(text);
    case Charset::Utf8:
        return text.toUtf8();
    case Charset::Latin1:
    case Charset::Ascii:
        // Only reached with text that fits, so for Ascii the Latin-1 bytes are the ASCII bytes.
        return text.toLatin1();
    case Charset::Unknown:
        break;
    }
    return {};
}

}  // namespace

bool IsCharsetSupported(const QString &charset)
{
    return charsetOf(charset) != Charset::Unknown;
}

QByteArray EncodeCharset(const QString &text, const QString &charset, bool htmlReferences)
{
    const Charset cs = charsetOf(charset);
    if (cs == Charset::Unknown)
        throw ESmtpException(QStringLiteral("Charset \"%1\" is not supported").arg(charset));
    if (cs == Charset::Utf8)
        return text.toUtf8();
    bool all = true;
    if (cs == Charset::Cp1251) {
        // A negative index means every character is encodable, so the whole text can be converted
        // in one call.
        all = cp1251FirstUnencodable(text) < 0;
    } else {
        // This walks UTF-16 units, so a surrogate of a character outside the BMP (0xD800 and up)
        // fails Ascii and Latin1 and sends the text to the per-character path.
        for (QChar ch : text)
            if (!fits(cs, ch.unicode())) {
                all = false;
                break;
            }
    }
    if (all)
        return encodeFitting(cs, text);
    QByteArray out;
    out.reserve(text.size());
    // toUcs4 joins surrogate pairs, so U+1F600 becomes the single reference "&#128512;" rather
    // than two.
    const QList<uint> ucs = text.toUcs4();
    for (uint c : ucs) {
        if (fits(cs, c)) {
            out += encodeFitting(cs, QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1));
        } else if (htmlReferences) {
            // The reference is the decimal code point: "é" in us-ascii gives "&#233;".
            out += "&#" + QByteArray::number(c) + ';';
        } else {
            out += '?';
        }
    }
    return out;
}

QString EncodeHeaderWord(const QString &text, const QString &charset)
{
    // The charset name is written as the caller passed it, and EncodeCharset throws for a name it
    // does not know.
    return QStringLiteral("=?") + charset + QStringLiteral("?B?") +
           QString::fromLatin1(EncodeCharset(text, charset).toBase64()) + QStringLiteral("?=");
}

QString HeaderSafe(const QString &value)
{
    QString out = value;
    // Each CR and each LF becomes one blank, so "a\r\nb" becomes "a  b" and the length is
    // unchanged.
    for (QChar &ch : out)
        if (ch == u'\r' || ch == u'\n')
            ch = u' ';
    return out;
}

QString MimeFileName(const QString &name, const QString &charset)
{
    QString out = name;
    bool ascii = true;
    // Replacements come first, so the encoded word carries the already cleaned name; any unit from
    // 0x80 up clears ascii.
    for (QChar &ch : out) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7f)
            ch = u'_';
        else if (c == u'"')
            ch = u'\'';
        else if (c == u'\\')
            ch = u'_';
        else if (c >= 0x80)
            ascii = false;
    }
    if (ascii)
        return out;
    // A name the header's character set cannot hold keeps its characters
    // in a UTF-8 word instead of losing them to "?".
    const Charset cs = charsetOf(charset);
    // An unknown charset skips this check and throws in EncodeHeaderWord below.
    if (cs != Charset::Unknown)
        for (const char32_t c : out.toUcs4())
            if (!fits(cs, c))
                return EncodeHeaderWord(out, QStringLiteral("utf-8"));
    return EncodeHeaderWord(out, charset);
}

QString MimeContentType(const QString &fileName)
{
    // The suffix is taken after the last dot and lowercased, so "PHOTO.JPG" gives image/jpeg and
    // "a.tar.gz" falls through to octet-stream.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == u"htm" || ext == u"html")
        return QStringLiteral("text/html");
    if (ext == u"gif")
        return QStringLiteral("image/gif");
    if (ext == u"bmp")
        return QStringLiteral("image/bmp");
    if (ext == u"jpg" || ext == u"jpeg")
        return QStringLiteral("image/jpeg");
    if (ext == u"txt")
        return QStringLiteral("text/plain");
    return QStringLiteral("application/octet-stream");
}

QByteArray RfcDate(const QDateTime &when)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    const QTime t = when.time();
    // Minutes east of UTC: 10800 s gives 180 and "+0300"; -19800 s gives -330 and "-0530", with
    // the sign written apart so the division stays positive.
    const int offset = when.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    // dayOfWeek runs 1 (Monday) to 7, hence the -1. The day is not padded, so the 5th shows "5".
    return QByteArray(days[d.dayOfWeek() - 1]) + ", " + QByteArray::number(d.day()) + ' ' +
           months[d.month() - 1] + ' ' + QByteArray::number(d.year()) + ' ' +
           QByteArray::number(t.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(t.minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(t.second()).rightJustified(2, '0') + ' ' + (offset < 0 ? '-' : '+') +
           QByteArray::number(absOffset / 60).rightJustified(2, '0') +
           QByteArray::number(absOffset % 60).rightJustified(2, '0');
}

bool CheckMailAddress(const QString &address, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (address.isEmpty())
        return refuse(QStringLiteral("адрес пуст"));
    // Characters are checked before length and "@", so each refusal names the first rule broken in
    // this order.
    for (QChar ch : address) {
        const char16_t c = ch.unicode();
        if (c == u'\r' || c == u'\n')
            return refuse(QStringLiteral("адрес содержит перевод строки"));
        if (c == u' ' || c == u'\t')
            return refuse(QStringLiteral("адрес содержит пробел"));
        if (c == u'<' || c == u'>' || c == u',' || c == u';')
            return refuse(QStringLiteral("адрес содержит недопустимый знак \"%1\"").arg(ch));
        if (c < 0x20 || c == 0x7f)
            return refuse(QStringLiteral("адрес содержит управляющий знак"));
        if (c >= 0x80)
            return refuse(QStringLiteral("адрес содержит знаки вне латиницы"));
    }
    // Every character is ASCII by now, so 254 UTF-16 units are also 254 bytes.
    if (address.size() > 254)
        return refuse(QStringLiteral("адрес длиннее 254 знаков"));
    if (address.count(u'@') != 1)
        return refuse(QStringLiteral("в адресе должен быть ровно один знак \"@\""));
    const qsizetype at = address.indexOf(u'@');
    // This refuses "@host" and "name@"; dots and domain form are not checked.
    if (at == 0 || at == address.size() - 1)
        return refuse(QStringLiteral("в адресе нет имени до или после \"@\""));
    return true;
}

QString HeaderAddress(const QString &value)
{
    // Taking the last "<" means "A <b> <c@d>" yields "c@d"; the part inside the brackets is
    // returned untrimmed.
    const qsizetype open = value.lastIndexOf(u'<');
    if (open < 0)
        return value.trimmed();
    const qsizetype close = value.indexOf(u'>', open);
    // A "<" with no later ">" yields an empty address rather than a guess.
    if (close < 0)
        return {};
    return value.mid(open + 1, close - open - 1);
}

QString Printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c < 0x20 || c == 0x7f)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}
