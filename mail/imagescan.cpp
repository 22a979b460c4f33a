/*
 * Runs the picture-source scan described in its header and decodes HTML character references.
 * ScanImageSources keeps a search position for each line and repeats whole passes until a pass
 * handles nothing; the callbacks decide which sources count and what replaces them.
 * DecodeHtmlEntities copies the text one character at a time and replaces the references it knows.
 */
#include "imagescan.h"

#include <stdexcept>
#include <vector>

QStringList ScanImageSources(QStringList &lines, const std::function<bool(const QString &)> &accept,
                             const std::function<QString(int, const QString &)> &replace)
{
    // The line limit is checked before any scan; the picture limit is checked before the 201st
    // picture is added.
    if (lines.size() > ImageScanMaxLines)
        throw std::range_error("more than 1001 lines in the picture scan");
    static const QString marker = QStringLiteral("<img src=\"");
    std::vector<qsizetype> pos(lines.size(), 0);
    QStringList sources;
    bool handled = true;
    while (handled) {
        handled = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString &line = lines[i];
            const qsizetype at = line.indexOf(marker, pos[i]);
            if (at < 0)
                continue;
            const qsizetype start = at + marker.size();
            if (!accept(line.mid(start)))
                continue;
            // The next pass searches after this marker. A rejected source leaves the position
            // unchanged, so each pass finds the same marker again and skips it; that line gets no
            // further pictures.
            pos[i] = start;
            if (sources.size() >= ImageScanMaxPictures)
                throw std::range_error("more than 200 pictures in the picture scan");
            const qsizetype quote = line.indexOf(u'"', start);
            // Without a closing quote, the source is the rest of the line.
            const QString source = line.mid(start, quote < 0 ? -1 : quote - start);
            sources << source;
            const QString by = replace(static_cast<int>(sources.size()), source);
            // Replaces the first occurrence in the whole line, which can come before this marker.
            const qsizetype first = line.indexOf(source);
            if (first >= 0 && !source.isEmpty())
                line.replace(first, source.size(), by);
            handled = true;
        }
    }
    return sources;
}

QString DecodeHtmlEntities(const QString &value)
{
    if (!value.contains(u'&'))
        return value;
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const qsizetype semi = c == u'&' ? value.indexOf(u';', i + 1) : -1;
        // Without a ';', or with more than 12 characters before it, the '&' is copied as it is;
        // "&amp" without ';' stays.
        if (semi < 0 || semi - i > 12) {
            out += c;
            continue;
        }
        const QString name = value.mid(i + 1, semi - i - 1);
        char32_t code = 0;
        if (name == QLatin1String("amp"))
            code = u'&';
        else if (name == QLatin1String("lt"))
            code = u'<';
        else if (name == QLatin1String("gt"))
            code = u'>';
        else if (name == QLatin1String("quot"))
            code = u'"';
        else if (name == QLatin1String("apos"))
            code = u'\'';
        else if (name.size() > 1 && name[0] == u'#') {
            bool ok = false;
            // "&#x41;" and "&#65;" both give 65, the letter A.
            const uint n = (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Zero, values above U+10FFFF and surrogates are left as written.
            if (ok && n > 0 && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF))
                code = n;
        }
        if (code == 0) {
            out += c;
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        // Continues after the ';'.
        i = semi;
    }
    return out;
}
