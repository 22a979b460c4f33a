// What counts as a client's postal address, for the address labels, the
// letters and the envelopes alike.
#pragma once

#include <QString>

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
