// What counts as a client's postal address, for the address labels and the
// letters alike.
#pragma once

#include <QString>

// An address of only blanks or line breaks is none: nothing can be
// delivered to it.
inline bool HasPostalAddress(const QString &address)
{
    return !address.trimmed().isEmpty();
}
