// Exports of lists to spreadsheets (".xlsx"):
//  - the field-chooser export of a data set (TPrintSelDlg, the wait box
//    TStatWaitDlg): the chosen fields in the chosen order, optional row
//    numbers and borders, written to a new workbook that is then opened
//    with the desktop's spreadsheet program;
//  - the export of a grid with all its rows to a file the user names
//    (SaveDialog_ToExcel), opened afterwards.
// Cells carry numbers, dates and times as such; text fields stay text.
#pragma once

#include "desktopopener.h"
#include "fbdb.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

class QCheckBox;
class QFileDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;
class TDBGridEh;
class XlsxSheetWriter;

// ---- opening finished files ---------------------------------------------------
// (OpenDocumentFile, OpenSavedFile, OpenExistingFile, FileWhereText and the
// private folders are the shared opener's, desktopopener.h.)

// A new private folder (mode 0700) for a document that the user has not
// saved anywhere yet; it goes when the program ends.  Throws XlsxError when
// none can be made.
QString NewPrivateExportFolder();

// ---- the fields of a data set ------------------------------------------------

struct ExportField {
    QString label;      // display label
    int index = -1;     // the data set's field index; -1 for a grid's calculated field
    std::function<QVariant(int row)> value;
};

// The fields the chooser offers, in field order.  With a grid, its titles
// are the labels, the fields without a column are hidden (keys, links) and
// the grid's calculated columns follow; without one every field is offered
// under its name.
QList<ExportField> ExportFieldsOf(fb::DataSet &ds, const TDBGridEh *grid = nullptr);

// A grid title as one line ("A|B" levels joined by " / ").
QString ExportTitleText(const QString &caption);

// ---- the sheet ------------------------------------------------------------------

// Data rows a sheet takes beneath its title row (the sheet's own limit; a
// test may lower it).  An export of more rows is refused before it starts,
// with ExportTooManyRowsText: no file with rows left out is ever written.
extern int ExportRowLimit;
QString ExportTooManyRowsText(qint64 rows);

struct ExportSheetOptions {
    bool numbering = false;
    bool borders = false;
};

// Writes the title row and one row per record (0 .. rows-1); throws
// XlsxError, writing nothing, for more rows than ExportRowLimit.  perRecord
// runs before each record with its index and returns false to stop.
// Returns the number of records written; the column widths fit the texts
// unless stopped.
int WriteExportSheet(XlsxSheetWriter &w, const QList<ExportField> &fields, int rows, const ExportSheetOptions &opt,
                     const std::function<bool(int record)> &perRecord = {});

// ---- the chooser ------------------------------------------------------------------

class TPrintSelDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPrintSelDlg(QWidget *parent = nullptr);

    QLabel *SrcLabel, *DstLabel;
    QListWidget *SrcList, *DstList;
    QToolButton *IncludeBtn, *IncAllBtn, *ExcludeBtn, *ExAllBtn;
    QPushButton *UpBtn, *DownBtn, *OKBtn, *CancelBtn;
    QCheckBox *NumCheck, *BordersCheck;

    // Offers the fields (the item's data holds the position in the list).
    void SetFields(const QList<ExportField> &fields);
    // Positions of the chosen fields, in output order.
    QList<int> ChosenFields() const;

    void IncludeBtnClick();
    void ExcludeBtnClick();
    void IncAllBtnClick();
    void ExcAllBtnClick();
    void UpBtnClick();
    void DownBtnClick();
    void MoveSelected(QListWidget *list, QListWidget *to);
    void SetButtons();
    int GetFirstSelection(QListWidget *list) const;
    void SetItem(QListWidget *list, int index);
};

// The chooser's captions in the current language.
void LangPrintSelDialog(TPrintSelDlg *dlg);

// ---- the wait box ---------------------------------------------------------------

// The abort flag of the running fill.
extern bool StatWaitAborted;

class TStatWaitDlg : public QDialog {
    Q_OBJECT
public:
    explicit TStatWaitDlg(QWidget *parent = nullptr);
    QLabel *Label1;
    QPushButton *BitBtn1;
    // Asks whether to abort; on yes sets the flag and closes the box.
    void BitBtn1Click();
};

// ---- the exports ----------------------------------------------------------------

// The field-chooser export of an open data set (see the top of the file).
// title names the workbook.  Returns true when a workbook was written.
bool ExportDataSetToExcel(fb::DataSet &ds, const TDBGridEh *grid = nullptr,
                          const QString &title = QStringLiteral("Экспорт"));

// Every row of the grid's data set, its visible columns in display order
// with their titles, to the file.  Throws XlsxError (no file is left behind).
void ExportGridToXlsx(const TDBGridEh &grid, const QString &path);

// The save dialog of the grid exports ("SaveDialog_ToExcel").
QFileDialog *MakeSaveDialogToExcel(QWidget *parent);

// Posts a pending edit of the grid's data set, asks for the file, writes the
// grid to it and opens it.  Returns the file written, or "" (cancelled or
// failed; a failure has been reported).
QString ExportGridToXlsAndOpen(TDBGridEh &grid, QFileDialog &saveDialog);

// Opens a written file; when no program opens it (none could be started, or
// the opener ended with an error), says where the file was saved (it is there
// all the same): at once, or when the opener has ended.
void OpenExportedFile(const QString &path);
// The message of a file written but not opened.
QString SavedNotOpenedText(const QString &path);
