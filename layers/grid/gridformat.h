// Display and edit texts of grid cells, after the program's fixed
// conventions: dates dd.MM.yyyy, times hh:mm:ss, the decimal comma.
#pragma once

#include "fbdb.h"

#include <QString>
#include <QVariant>

namespace qzgrid {

// The type a value of a calculated column has.
fb::FieldType typeOfVariant(const QVariant &v);

// The shown text.  displayFormat: for numbers a pattern of "0", "#", ","
// and "." ("0.##", "#,##0.00"; text before and after the pattern is kept),
// for dates and times a Qt date/time format ("dd.MM.yyyy", "hh:mm").
// Without one: numbers as they are with the decimal comma, dates
// dd.MM.yyyy, date-and-time dd.MM.yyyy hh:mm:ss (the time left out at
// midnight), times hh:mm:ss.
QString formatValue(const QVariant &v, fb::FieldType type, const QString &displayFormat = QString());

// A number after a pattern as above.
QString formatFloat(double v, const QString &pattern);

// The text an in-grid editor starts from.
QString editText(const QVariant &v, fb::FieldType type);

// The value an edited text stands for; an empty text is null (the empty
// text for text columns).  Throws qzgrid::FilterError naming the column.
QVariant parseEditText(const QString &text, fb::FieldType type, const QString &caption);

// Where the grid reports a fault it has absorbed (a column without its
// field, a value that could not be read): one trace line.  The program
// points it at its trace channel; until then the lines go to qWarning.
using FaultHook = void (*)(const QString &text);
FaultHook setFaultHook(FaultHook hook);
void reportFault(const QString &text);

}  // namespace qzgrid
