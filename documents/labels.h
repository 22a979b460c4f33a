// Address labels: the clients' postal addresses laid out on A4 label sheets
// in a new document (a table with one cell per label, or the label sheet
// "3x6.docx" of the program folder), and the sender's own labels.
#pragma once

#include "docx.h"
#include "fbdb.h"

#include <QList>
#include <QString>

class DbSession;

// Section PrintAddress of qz.ini as the print routines read it.
struct LabelSettings {
    QString typePaper = QStringLiteral("Usual");
    QString format = QStringLiteral("3x8");
    bool backAddress = true;
    bool newStandard = true;
    bool country = false;
    int size3x6 = 13, size3x8 = 13, size3x11 = 11;
    bool bold3x6 = true, bold3x8 = true, bold3x11 = true;
    QString toWhom = QStringLiteral("Firm&FIO");
    QString fioColumn = QStringLiteral("CHIEF");
    static LabelSettings Read(const QString &iniPath);
};

// The texts of one label.
struct LabelAddress {
    QString name, person, address, city, region, country, index, phone;
};

enum class LabelSheet { None, Sheet3x6, Sheet3x7, Sheet3x8, Sheet3x10, Sheet3x11 };
// The sheet for the paper and format (values compared exactly).
LabelSheet LabelSheetFor(const LabelSettings &s);

// Page and table of a sheet, as the texts handed to the word processor.
struct LabelSheetLayout {
    const char *top, *bottom, *left, *right;  // margins, cm
    const char *widths[3];                    // column widths, cm ("" for 3x6)
    const char *rowHeight;                    // row height, points ("" for 3x6)
    bool small;                               // size key 3x11 (else 3x8)
};
const LabelSheetLayout &LabelLayoutOf(LabelSheet sheet);
// A measure text ("0,65", "6.3") as a number.
double LabelMeasure(const char *text);

// Rows of labels a page of the sheet holds (its name's second number), the
// page's height between the margins and the height of a row of the table
// formats (twips): the sheet's row height, made smaller where that many rows
// would not fit the page.
struct LabelSheetGeometry {
    int rowsPerPage = 0;
    int usableTwips = 0;
    int rowTwips = 0;  // 0 for the 3 x 6 sheet (its rows come with it)
};
LabelSheetGeometry LabelGeometryOf(LabelSheet sheet);

// The question before printing for n labels; "" when n is 0.
QString LabelCountQuestion(int n, bool russian);

// The paragraphs of a table-format label (3 x 7, 3 x 8, 3 x 10, 3 x 11): a
// line for each value as it prints (AsPrinted), none for a value that prints
// as nothing.  Where given, ranks receives how late each paragraph is cut
// when the label does not fit its cell even at the smallest font: 2 for the
// postal index's line, 1 for the person's, 0 for the others (cut first).
QList<DocxParagraph> TableLabelParagraphs(const LabelSettings &s, bool small, const LabelAddress &a,
                                          QList<int> *ranks = nullptr);

// The label sheet "3x6.docx" of the program folder.
QString LabelSheet3x6Path();
// Writes the shipped 3 x 6 sheet (used by the build): one A4 page of six
// bands of three labels; each label a caption cell and a two-line name cell,
// a caption cell and a three-line address cell, and a row of three cells
// for the phone and the postal index.
void WriteLabelSheet3x6(const QString &path);
// Rows of one band and cells of a label in the 3 x 6 sheet.
constexpr int kBandRows = 3;

// Builds the sheet for the labels; throws DocxError.  sender: the labels
// carry the sender's captions ("От кого", "Откуда").
DocxDocument BuildLabelSheet(LabelSheet sheet, const LabelSettings &s, const QList<LabelAddress> &labels,
                             bool sender);

// The labels of the list's rows: the selected rows when there are any (in
// list order), else every row; rows without an address give none (where
// given, leftOut receives how many).
QList<LabelAddress> LabelsOfList(fb::DataSet &list, const QList<quint64> &selected, const LabelSettings &s,
                                 int *leftOut = nullptr);
// The sender's labels from the return address table.
LabelAddress SenderLabel(DbSession &session);

// The message when no client to print has a postal address (selection: the
// grid's selected rows were taken, else the whole list).
QString LabelsNoAddressText(bool selection);
// The message after the documents are made when clients were left out for
// want of an address (leftOut > 0): how many labels went into the sheet,
// how many clients were left out and why.
QString LabelsLeftOutText(int made, int leftOut);
// The message after the clients' sheet is made when the sender's labels
// were asked for but no sender's address is stored.
QString LabelsNoSenderText();

// The labels command after the question: dispatch by the settings, the
// documents written to private folders and opened.  Returns the files.
QStringList PrintAddressLabels(DbSession &session, fb::DataSet &list, const QList<quint64> &selected);
