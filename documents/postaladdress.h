// What counts as a client's postal address, for the address labels, the
// letters and the envelopes alike.
#pragma once

#include <QString>
#include <QStringList>

// Text that prints as nothing: blanks and line breaks of every kind,
// control characters (0x01, the separators 0x1C-0x1F, ...) and the
// invisible format characters (the soft hyphen, the zero-width space and
// joiners, the byte-order mark).  Empty text too.
inline bool PrintsAsNothing(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c))
            continue;
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            return false;
        }
    }
    return true;
}

// An address that prints as nothing is none: nothing can be delivered to
// it.
inline bool HasPostalAddress(const QString &address)
{
    return !PrintsAsNothing(address);
}

// A value as it prints in an address, a label, an envelope or a letter: a
// value that prints as nothing is the empty text; otherwise every line break
// (CR LF, CR, LF, the line and paragraph separators, NEL) is one "\n", a tab
// is a blank, and the other control and format characters, which would
// print as blanks or not at all, are left out; each line loses the blanks at
// its ends and a line that prints as nothing is no line.  So a value never
// begins or ends with a line break and holds no empty line.
inline QString AsPrinted(const QString &text)
{
    if (PrintsAsNothing(text))
        return QString();
    const QList<uint> in = text.toUcs4();
    QList<uint> cleaned;
    cleaned.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const uint c = in[i];
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
            continue;  // CR LF is one break
        if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            cleaned << '\n';
            continue;
        }
        if (c == '\t') {
            cleaned << ' ';
            continue;
        }
        const QChar::Category cat = QChar::category(char32_t(c));
        if (cat == QChar::Other_Control || cat == QChar::Other_Format)
            continue;
        cleaned << c;
    }
    QStringList lines;
    for (const QString &line : QString::fromUcs4(reinterpret_cast<const char32_t *>(cleaned.constData()), cleaned.size())
                                   .split(QLatin1Char('\n'))) {
        if (!PrintsAsNothing(line))
            lines << line.trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}
