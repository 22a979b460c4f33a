// Reads a ".docx" back with a real reader (python-docx of Debian's Python).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qztest {

struct DocRun {
    QString text;
    bool bold = false;
};

// A paragraph of a table cell: its exact line height in twips (0 when the
// line is as high as its text), its largest font size in points, its text
// as the word processor prints it (a break of the line inside it is "\n", a
// line feed inside a text element a blank).
struct DocLine {
    int lineTwips = 0;
    double size = 0;
    QString text;
};

struct Doc {
    QStringList paragraphs;          // text of each body paragraph
    QList<QList<DocRun>> runs;       // runs of each paragraph
    int pageBreaks = 0;              // page breaks in the body
    // Tables: rows of cell texts (a cell's paragraphs as printed, joined by "\n"), each
    // row's exact height in twips, the grid's column widths in twips.
    QList<QList<QStringList>> tables;
    QList<QList<int>> rowHeights;
    QList<QList<int>> columnWidths;
    // Margins of the first section in cm: top, bottom, left, right.
    QList<double> margins;
    // Per table and row: whether the height is exact; per cell its paragraphs.
    QList<QList<bool>> exactHeights;
    QList<QList<QList<QList<DocLine>>>> cellLines;
    int pageWidthTwips = 0, pageHeightTwips = 0, topTwips = 0, bottomTwips = 0;
    QString error;
    QString text() const { return paragraphs.join('\n'); }
};

Doc readDocx(const QString &path);

// A part of a package written for tests: the given bytes, or `size` bytes
// made as they are written (a repeated byte, compressed; or a repeated
// random block, stored as it is), so that no part is ever held in memory.
struct PackagePart {
    QString name;
    QByteArray bytes;
    qint64 size = 0;
    bool random = false;
};
// Writes a zip package of the parts; false when it could not be written.
bool writePackage(const QString &path, const QList<PackagePart> &parts);
// A package with a small valid main part (the body's XML given) and the
// given further parts.
bool writeDocxWith(const QString &path, const QList<PackagePart> &extra,
                   const QByteArray &body = "<w:p><w:r><w:t>[NAME]</w:t></w:r></w:p>");
// The largest resident size the process has had so far, in bytes.
qint64 peakMemory();
// The bytes the process's allocations hold right now (freed blocks that the
// allocator keeps back are not counted).
qint64 heldBytes();

}  // namespace qztest
