// Reads the first sheet of an ".xlsx" back with a real reader (openpyxl of
// Debian's Python) for tests.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace qztest {

struct SheetCell {
    char kind = 0;      // 0 empty, 's' text, 'n' number, 'd' date-time, 't' time
    QString text;       // text, or the ISO form of a date-time or time
    double number = 0;  // for 'n'
    QString border;     // the left border's style ("thin", "medium") or ""
    bool isEmpty() const { return kind == 0; }
};

struct Sheet {
    QList<QList<SheetCell>> rows;  // every row up to the last one written
    QString error;                 // the reader's error, when it failed
    int rowCount() const { return static_cast<int>(rows.size()); }
    const SheetCell &at(int row, int col) const;
    // Texts of a row (numbers as they print, dates as ISO).
    QStringList rowTexts(int row) const;
};

Sheet readSheet(const QString &path);

}  // namespace qztest
