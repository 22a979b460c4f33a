/*
 * Exports a data set or a grid to an .xlsx sheet. ExportDataSetToExcel checks the row limit, lets
 * the user pick and order fields in TPrintSelDlg, shows TStatWaitDlg, then writes through
 * WriteExportSheet into a fresh private temporary folder and opens the result.
 * ExportGridToXlsAndOpen posts a pending edit, asks for a path and writes the grid's visible
 * columns through ExportGridToXlsx. ExportFieldsOf turns data set fields and the grid's calculated
 * columns into labelled value readers that the sheet writer calls row by row. The global
 * StatWaitAborted links the wait box's button to the writing loop, which polls it between records.
 */
#include "export.h"

#include "dbgrideh.h"
#include "desktopopener.h"
#include "dialogs.h"
#include "docx.h"
#include "globals.h"
#include "xlsxbook.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Set by the wait box's abort button and read by the export loop; it is global, so each export
// must reset it first.
bool StatWaitAborted = false;

// One sheet row is taken by the header, so the data rows allowed are the sheet's maximum minus
// one.
int ExportRowLimit = XlsxSheetWriter::MaxRows - 1;

QString ExportTooManyRowsText(qint64 rows)
{
    // Names both the list's row count and the limit, so the user sees how far the filter must
    // narrow the list.
    return QStringLiteral("В списке %1 строк, а лист таблицы вмещает не больше %2 строк данных.\n"
                          "Экспорт не выполнен: сузьте список фильтром и повторите экспорт.")
        .arg(rows)
        .arg(ExportRowLimit);
}

// Returns the path of a new folder that outlives this call; throws XlsxError when the folder
// cannot be made.
QString NewPrivateExportFolder()
{
    // QTemporaryDir makes a fresh folder of its own with mode 0700; it stays
    // for the program that opens the document.
    QTemporaryDir dir(QDir::tempPath() + "/qz-export-XXXXXX");
    if (!dir.isValid())
        throw XlsxError(QStringLiteral("Невозможно создать временную папку: %1").arg(dir.errorString()));
    // Without this, QTemporaryDir's destructor would delete the folder, and the file in it, as
    // soon as the function returns.
    dir.setAutoRemove(false);
    RememberPrivateFolder(dir.path());
    return dir.path();
}

QString SavedNotOpenedText(const QString &path)
{
    return FileWhereText(path, true);
}

void OpenExportedFile(const QString &path)
{
    OpenSavedFile(path);
}

// ------------------------------------------------------------------ fields

QString ExportTitleText(const QString &caption)
{
    // Joins the non-blank parts of a multi-level caption: "|A| |B" splits to "", "A", " ", "B",
    // trims and drops empties, and gives "A / B".
    QStringList parts = caption.split('|');
    for (QString &p : parts)
        p = p.trimmed();
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" / "));
}

// Builds one reader per output column. Without a grid, every data set field is taken under its own
// name; with a grid, only fields that have a grid column, labelled by its title, followed by the
// grid's calculated columns. The readers keep raw pointers to the data set and the grid, so both
// must outlive the returned list.
QList<ExportField> ExportFieldsOf(fb::DataSet &ds, const TDBGridEh *grid)
{
    QList<ExportField> out;
    fb::DataSet *pds = &ds;
    for (int i = 0; i < ds.fieldCount(); ++i) {
        QString label = ds.field(i).name();
        if (grid) {
            const TColumnEh *c = grid->FindColumnByName(label);
            if (!c)
                continue;
            const QString t = ExportTitleText(c->Title().Caption());
            if (!t.isEmpty())
                label = t;
        }
        // The field index is captured by value; the data set is read only later, when the sheet is
        // written.
        out.push_back({label, i, [pds, i](int row) { return pds->value(row, i); }});
    }
    if (grid) {
        // Calculated columns (lookups of the grid), in the grid's order.
        const TDBGridColumnsEh &cols = grid->Columns();
        for (int l = 0; l < cols.Count(); ++l) {
            const TColumnEh *c = cols.ByLogical(l);
            // Skips columns with no field name and those already added as data set fields, leaving
            // only columns the grid computes itself.
            if (c->FieldName().isEmpty() || ds.fieldIndex(c->FieldName()) >= 0)
                continue;
            const QString name = c->FieldName();
            const QString t = ExportTitleText(c->Title().Caption());
            // Calculated columns get index -1, and their values come from the grid's own
            // calculation; the found flag is not looked at.
            out.push_back({t.isEmpty() ? name : t, -1, [grid, name](int row) {
                               bool found = false;
                               return grid->calcValue(name, row, &found);
                           }});
        }
    }
    return out;
}

// ------------------------------------------------------------------- sheet

namespace {

// Estimates how many characters a value occupies, for column widths. Dates and times use their
// fixed text lengths, strings count up to the first newline ("ab\ncd" gives 2), and other types
// use their text length.
int shownLength(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDate: return 10;
    case QMetaType::QDateTime: return 19;
    case QMetaType::QTime: return 8;
    case QMetaType::QString: {
        const QString s = v.toString();
        const qsizetype nl = s.indexOf('\n');
        return static_cast<int>(nl < 0 ? s.size() : nl);
    }
    case QMetaType::Double: {
        // Digits of the whole part, and room for a fraction.
        const double d = std::fabs(v.toDouble());
        // Example: 1234.5 has log10 of 3.09, so 4 whole digits, plus 6 for the fraction, giving
        // 10; 0.5 gives 1 + 6 = 7; 42.0 gives 2.
        const int whole = d < 1 ? 1 : static_cast<int>(std::log10(d)) + 1;
        return whole + (d == std::floor(d) ? 0 : 6);
    }
    default: return static_cast<int>(v.toString().size());
    }
}

}  // namespace

// Writes a header in row 0 and record r in row r + 1, with an optional number column first.
// perRecord is asked before each record, and false stops at once. Returns the records written; an
// early stop returns before any column width is set.
int WriteExportSheet(XlsxSheetWriter &w, const QList<ExportField> &fields, int rows, const ExportSheetOptions &opt,
                     const std::function<bool(int record)> &perRecord)
{
    using B = XlsxSheetWriter::Border;
    const B head = opt.borders ? B::Medium : B::None;
    const B cell = opt.borders ? B::Thin : B::None;
    // With numbering on, column 0 holds the row number and every field shifts one column right.
    const int first = opt.numbering ? 1 : 0;
    const int columns = first + static_cast<int>(fields.size());
    std::vector<int> widths(columns, 0);
    // A sheet cut short would pass for the whole list: rows beyond the
    // sheet's room are refused before anything is written.
    if (rows > ExportRowLimit)
        throw XlsxError(ExportTooManyRowsText(rows));

    if (opt.numbering)
        w.writeBlank(0, 0, head);
    for (int c = 0; c < fields.size(); ++c) {
        w.writeText(0, first + c, fields[c].label, head);
        widths[first + c] = static_cast<int>(fields[c].label.size());
    }
    int written = 0;
    for (int r = 0; r < rows; ++r) {
        if (perRecord && !perRecord(r))
            return written;
        const int row = r + 1;
        if (opt.numbering) {
            // Numbers start at 1; the width counts their digits, so row 100 needs 3.
            w.writeNumber(row, 0, r + 1, cell);
            widths[0] = std::max(widths[0], static_cast<int>(QString::number(r + 1).size()));
        }
        for (int c = 0; c < fields.size(); ++c) {
            const QVariant v = fields[c].value(r);
            w.writeValue(row, first + c, v, cell);
            if (!v.isNull())
                widths[first + c] = std::max(widths[first + c], shownLength(v));
        }
        ++written;
    }
    for (int c = 0; c < columns; ++c)
        w.setColumnWidth(c, std::clamp(widths[c] + 2, 4, 80));
    return written;
}

// ----------------------------------------------------------------- chooser

TPrintSelDlg::TPrintSelDlg(QWidget *parent) : QDialog(parent)
{
    // Two lists joined by move buttons, ordering buttons and two option checkboxes; the remove
    // buttons start disabled because the output list starts empty.
    setObjectName("PrintSelDlg");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Выберите поля для вывода"));
    // Returns the same pointer, so each widget can be created, named and stored in one expression.
    auto named = [](auto *w, const char *n) {
        w->setObjectName(QString::fromLatin1(n));
        return w;
    };
    SrcLabel = named(new QLabel(QStringLiteral("Список доступных полей:")), "SrcLabel");
    DstLabel = named(new QLabel(QStringLiteral("Поля для вывода:")), "DstLabel");
    SrcList = named(new QListWidget, "SrcList");
    DstList = named(new QListWidget, "DstList");
    for (QListWidget *l : {SrcList, DstList}) {
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
        l->setMinimumSize(280, 300);
    }
    auto speed = [&](const char *n, const char *text) {
        auto *b = named(new QToolButton, n);
        b->setText(QString::fromUtf8(text));
        b->setMinimumWidth(32);
        return b;
    };
    IncludeBtn = speed("IncludeBtn", ">");
    IncAllBtn = speed("IncAllBtn", ">>");
    ExcludeBtn = speed("ExcludeBtn", "<");
    ExAllBtn = speed("ExAllBtn", "<<");
    ExcludeBtn->setEnabled(false);
    ExAllBtn->setEnabled(false);
    UpBtn = named(new QPushButton(QStringLiteral("Вверх")), "UpBtn");
    DownBtn = named(new QPushButton(QStringLiteral("Вниз")), "DownBtn");
    NumCheck = named(new QCheckBox(QStringLiteral("Нумерация строк")), "NumCheck");
    BordersCheck = named(new QCheckBox(QStringLiteral("Границы полей (более медленное заполнение)")), "BordersCheck");
    OKBtn = named(new QPushButton(QStringLiteral("OK")), "OKBtn");
    CancelBtn = named(new QPushButton(QStringLiteral("Отмена")), "CancelBtn");
    OKBtn->setDefault(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(SrcLabel, 0, 0);
    grid->addWidget(DstLabel, 0, 2);
    grid->addWidget(SrcList, 1, 0);
    auto *mid = new QVBoxLayout;
    mid->addStretch();
    for (QToolButton *b : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn})
        mid->addWidget(b);
    mid->addStretch();
    grid->addLayout(mid, 1, 1);
    grid->addWidget(DstList, 1, 2);
    auto *order = new QVBoxLayout;
    order->addStretch();
    order->addWidget(UpBtn);
    order->addWidget(DownBtn);
    order->addStretch();
    grid->addLayout(order, 1, 3);
    grid->addWidget(NumCheck, 2, 0, 1, 4);
    grid->addWidget(BordersCheck, 3, 0, 1, 4);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 4, 0, 1, 4);

    connect(IncludeBtn, &QToolButton::clicked, this, [this] { IncludeBtnClick(); });
    connect(IncAllBtn, &QToolButton::clicked, this, [this] { IncAllBtnClick(); });
    connect(ExcludeBtn, &QToolButton::clicked, this, [this] { ExcludeBtnClick(); });
    connect(ExAllBtn, &QToolButton::clicked, this, [this] { ExcAllBtnClick(); });
    connect(UpBtn, &QPushButton::clicked, this, [this] { UpBtnClick(); });
    connect(DownBtn, &QPushButton::clicked, this, [this] { DownBtnClick(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Each item keeps its index in the given list in UserRole, so ChosenFields maps back to fields
// even after reordering or with duplicate labels.
void TPrintSelDlg::SetFields(const QList<ExportField> &fields)
{
    SrcList->clear();
    DstList->clear();
    for (int i = 0; i < fields.size(); ++i) {
        auto *item = new QListWidgetItem(fields[i].label, SrcList);
        item->setData(Qt::UserRole, i);
    }
    SetButtons();
}

// The output list's order becomes the order of the sheet's columns.
QList<int> TPrintSelDlg::ChosenFields() const
{
    QList<int> out;
    for (int i = 0; i < DstList->count(); ++i)
        out << DstList->item(i)->data(Qt::UserRole).toInt();
    return out;
}

int TPrintSelDlg::GetFirstSelection(QListWidget *list) const
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            return i;
    return -1;
}

// Working from the end keeps the indexes of the items not yet checked unchanged by takeItem.
void TPrintSelDlg::MoveSelected(QListWidget *list, QListWidget *to)
{
    // From the last position to the first: several items arrive in reverse
    // order.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected()) {
            QListWidgetItem *item = list->takeItem(i);
            item->setSelected(false);
            to->addItem(item);
        }
}

void TPrintSelDlg::SetButtons()
{
    const bool src = SrcList->count() > 0, dst = DstList->count() > 0;
    IncludeBtn->setEnabled(src);
    IncAllBtn->setEnabled(src);
    ExcludeBtn->setEnabled(dst);
    ExAllBtn->setEnabled(dst);
}

// Reselects the item now at the old position, clamped into the list. Example: with 5 items and
// index 4 moved out, max is 3, so row 3 is selected; -1 (nothing was selected) becomes 0; an
// emptied list has max -1 and selects nothing. Also refreshes the button states.
void TPrintSelDlg::SetItem(QListWidget *list, int index)
{
    list->setFocus();
    const int max = list->count() - 1;
    if (index == -1)
        index = 0;
    if (index > max)
        index = max;
    list->clearSelection();
    if (index >= 0) {
        list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    }
    SetButtons();
}

void TPrintSelDlg::IncludeBtnClick()
{
    // Taken before the move, since afterwards the selection has left this list.
    const int index = GetFirstSelection(SrcList);
    MoveSelected(SrcList, DstList);
    SetItem(SrcList, index);
}

void TPrintSelDlg::ExcludeBtnClick()
{
    const int index = GetFirstSelection(DstList);
    MoveSelected(DstList, SrcList);
    SetItem(DstList, index);
}

// Takes items from the front, so they keep their order, unlike MoveSelected.
void TPrintSelDlg::IncAllBtnClick()
{
    while (SrcList->count() > 0) {
        QListWidgetItem *item = SrcList->takeItem(0);
        item->setSelected(false);
        DstList->addItem(item);
    }
    SetItem(SrcList, 0);
}

void TPrintSelDlg::ExcAllBtnClick()
{
    while (DstList->count() > 0) {
        QListWidgetItem *item = DstList->takeItem(0);
        item->setSelected(false);
        SrcList->addItem(item);
    }
    SetItem(DstList, 0);
}

void TPrintSelDlg::UpBtnClick()
{
    DstList->setFocus();
    const int i = DstList->currentRow();
    // Moves the current item one place up and keeps it current, so repeated clicks keep moving it.
    if (DstList->count() >= 2 && i > 0) {
        QListWidgetItem *item = DstList->takeItem(i);
        DstList->insertItem(i - 1, item);
        DstList->setCurrentRow(i - 1, QItemSelectionModel::ClearAndSelect);
    }
}

void TPrintSelDlg::DownBtnClick()
{
    DstList->setFocus();
    const int i = DstList->currentRow();
    // i >= 0 excludes the case with no current row; the last item cannot go down.
    if (DstList->count() >= 2 && i >= 0 && i < DstList->count() - 1) {
        QListWidgetItem *item = DstList->takeItem(i);
        DstList->insertItem(i + 1, item);
        DstList->setCurrentRow(i + 1, QItemSelectionModel::ClearAndSelect);
    }
}

// Any language other than "rus" gets English text; the arrow buttons and OK keep the same text in
// both.
void LangPrintSelDialog(TPrintSelDlg *d)
{
    const bool rus = CurrentLang == QLatin1String("rus");
    d->setWindowTitle(rus ? QStringLiteral("Выберите поля для вывода") : QStringLiteral("Choose the fields for output"));
    d->SrcLabel->setText(rus ? QStringLiteral("Список доступных полей:") : QStringLiteral("List of available fields:"));
    d->DstLabel->setText(rus ? QStringLiteral("Поля для вывода:") : QStringLiteral("Fields for output:"));
    d->NumCheck->setText(rus ? QStringLiteral("Нумерация строк") : QStringLiteral("Numbering the lines"));
    d->BordersCheck->setText(rus ? QStringLiteral("Границы полей (более медленное заполнение)")
                                 : QStringLiteral("Borders of fields (more slow filling)"));
    d->UpBtn->setText(rus ? QStringLiteral("Вверх") : QStringLiteral("Up"));
    d->DownBtn->setText(rus ? QStringLiteral("Вниз") : QStringLiteral("Down"));
    d->CancelBtn->setText(rus ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
}

// ---------------------------------------------------------------- wait box

TStatWaitDlg::TStatWaitDlg(QWidget *parent) : QDialog(parent)
{
    // Frameless and kept on top over the main window while the export runs; its only button leads
    // to the abort question.
    setObjectName("StatWaitDlg");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto *v = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("В настоящее время программа собирает статистику. Если вам надоест ждать - "
                                       "просто нажмите на кнопку \"Прервать\""));
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setMinimumWidth(320);
    v->addWidget(Label1);
    BitBtn1 = new QPushButton(QStringLiteral("Прервать"));
    BitBtn1->setObjectName("BitBtn1");
    v->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TStatWaitDlg::BitBtn1Click()
{
    // On "no" nothing changes and the export goes on.
    if (dlg::yesNo(QStringLiteral("Вы действительно хотите прервать сбор статистики"), QStringLiteral("Вопрос ребром"))) {
        StatWaitAborted = true;
        close();
    }
}

// ------------------------------------------------------------------ export

bool ExportDataSetToExcel(fb::DataSet &ds, const TDBGridEh *grid, const QString &title)
{
    // The limit is checked before the chooser opens, so the user is not asked for fields of an
    // export that would be refused.
    if (ds.active() && ds.recordCount() > ExportRowLimit) {
        dlg::error(ExportTooManyRowsText(ds.recordCount()));
        return false;
    }
    const QList<ExportField> fields = ExportFieldsOf(ds, grid);
    QList<ExportField> chosen;
    ExportSheetOptions opt;
    {
        TPrintSelDlg chooser(QApplication::activeWindow());
        LangPrintSelDialog(&chooser);
        chooser.SetFields(fields);
        if (chooser.exec() != QDialog::Accepted)
            return false;
        for (int i : chooser.ChosenFields())
            chosen << fields[i];
        opt.numbering = chooser.NumCheck->isChecked();
        opt.borders = chooser.BordersCheck->isChecked();
    }

    StatWaitAborted = false;
    TStatWaitDlg wait(QApplication::activeWindow());
    wait.show();
    // Lets the wait box paint before the long writing loop starts.
    QCoreApplication::processEvents();
    const bool hasRow = ds.active() && !ds.isEmpty();
    // A bookmark is taken only when there is a current row; an empty or inactive set has none.
    const fb::DataSet::Bookmark here = hasRow ? ds.bookmark() : 0;
    // Data-aware controls are detached while the rows are read, and reattached on both the success
    // and the failure paths.
    ds.disableControls();
    QString folder, path;
    try {
        folder = NewPrivateExportFolder();
        // The title is used directly as the file name inside the private folder.
        path = folder + "/" + title + ".xlsx";
        XlsxSheetWriter w(path);
        // An inactive set gives 0 rows, so the sheet gets only its header. After an abort, the
        // rows written so far are still finished and opened.
        WriteExportSheet(w, chosen, ds.active() ? ds.recordCount() : 0, opt, [](int record) {
            // Let the wait box's button be heard.
            if (record % 64 == 0)
                QCoreApplication::processEvents();
            return !StatWaitAborted;
        });
        w.finish();
    } catch (const std::exception &e) {
        ds.enableControls();
        wait.close();
        // No workbook: its folder goes at once, and a full disk is named by
        // the folder that held it.
        RemovePrivateFolder(folder);
        // An XlsxError carries its own message; any other exception is described by
        // DocxFailureText.
        const auto *x = dynamic_cast<const XlsxError *>(&e);
        dlg::error(FolderToFreeText(x ? x->message() : DocxFailureText(e), folder));
        return false;
    }
    ds.enableControls();
    // Returns to the saved row only if it still exists and the cursor has moved from it.
    if (hasRow && ds.bookmarkValid(here) && ds.bookmark() != here)
        ds.gotoBookmark(here);
    wait.close();
    OpenExportedFile(path);
    return true;
}

// Writes the grid's visible columns in the grid's column order, without numbering or borders.
// Throws on too many rows or on write failure and shows no dialog itself.
void ExportGridToXlsx(const TDBGridEh &grid, const QString &path)
{
    fb::DataSet *ds = grid.DataSet();
    const int rows = ds && ds->active() ? ds->recordCount() : 0;
    if (rows > ExportRowLimit)
        throw XlsxError(ExportTooManyRowsText(rows));
    QList<const TColumnEh *> cols;
    for (int i = 0; i < grid.Columns().Count(); ++i)
        if (grid.Columns()[i]->Visible())
            cols << grid.Columns()[i];
    XlsxSheetWriter w(path);
    for (int c = 0; c < cols.size(); ++c) {
        w.writeText(0, c, ExportTitleText(cols[c]->Title().Caption()));
        // Pixel widths are divided by 7 to get sheet widths: a 140-pixel column gets 20, clamped
        // to 4..80.
        w.setColumnWidth(c, std::clamp(cols[c]->Width() / 7.0, 4.0, 80.0));
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols.size(); ++c) {
            const TColumnEh *col = cols[c];
            const QVariant v = col->Value(r);
            bool shownAsText = false;
            // The grid decides whether a cell is written as its displayed text or as its raw typed
            // value.
            const QString t = grid.fieldText(col->FieldName(), v, r, &shownAsText);
            if (shownAsText)
                w.writeText(r + 1, c, t);
            else
                w.writeValue(r + 1, c, v);
        }
    }
    w.finish();
}

// The dialog is created with the given parent and returned to the caller, who runs it. The default
// suffix is added when the user types a name without one.
QFileDialog *MakeSaveDialogToExcel(QWidget *parent)
{
    auto *d = new QFileDialog(parent, QStringLiteral("Экспорт данных в файл"));
    d->setObjectName("SaveDialog_ToExcel");
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
    d->setNameFilter(QStringLiteral("файлы Excel (*.xlsx)"));
    d->setDefaultSuffix("xlsx");
    return d;
}

// Returns the written path, or an empty string after a cancel or any error, each error having been
// shown to the user.
QString ExportGridToXlsAndOpen(TDBGridEh &grid, QFileDialog &saveDialog)
{
    fb::DataSet *ds = grid.DataSet();
    try {
        // A pending edit or insert is posted first, so the sheet reflects it; a failed post stops
        // the export.
        if (ds && (ds->state() == fb::DataSet::State::Edit || ds->state() == fb::DataSet::State::Insert))
            ds->post();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return QString();
    }
    // The limit is checked before the save dialog, so the user does not pick a file for an export
    // that would be refused.
    if (ds && ds->active() && ds->recordCount() > ExportRowLimit) {
        dlg::error(ExportTooManyRowsText(ds->recordCount()));
        return QString();
    }
    if (saveDialog.exec() != QDialog::Accepted || saveDialog.selectedFiles().isEmpty())
        return QString();
    const QString path = saveDialog.selectedFiles().first();
    try {
        ExportGridToXlsx(grid, path);
    } catch (const XlsxError &e) {
        dlg::error(e.message());
        return QString();
    } catch (const std::exception &e) {
        dlg::error(DocxFailureText(e));
        return QString();
    }
    OpenExportedFile(path);
    return path;
}
