// Reads a ".docx" back with a real reader (python-docx of Debian's Python).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qztest {

struct DocRun {
    QString text;
    bool bold = false;
};

struct Doc {
    QStringList paragraphs;          // text of each body paragraph
    QList<QList<DocRun>> runs;       // runs of each paragraph
    int pageBreaks = 0;              // page breaks in the body
    // Tables: rows of cell texts (a cell's paragraphs joined by "\n"), each
    // row's exact height in twips, the grid's column widths in twips.
    QList<QList<QStringList>> tables;
    QList<QList<int>> rowHeights;
    QList<QList<int>> columnWidths;
    // Margins of the first section in cm: top, bottom, left, right.
    QList<double> margins;
    QString error;
    QString text() const { return paragraphs.join('\n'); }
};

Doc readDocx(const QString &path);

}  // namespace qztest
