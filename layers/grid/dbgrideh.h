// The data-aware grid: a QTableView over a buffered fb::DataSet with
// run-time columns by field name and display index, multi-level titles with
// sort markers, an optional filter row under the titles and a footer row,
// row selection by bookmarks, fonts for data and titles, layouts kept in an
// INI section and copying to the clipboard.
//
// The grid reads cells straight from the data set (DataSet::value) through a
// thin model: it keeps nothing per row, so a list of 100,000 rows costs the
// data set's memory and no more.  The grid's current row is the data set's
// current row: moving in the grid scrolls the data set (its scroll hooks
// run), and scrolling the data set moves the grid.
//
// The data set must outlive the grid or be detached first (SetDataSet(nullptr)).
// The view follows the data set's scrolling when events are next processed
// (a walk over 100,000 rows does not move the view 100,000 times);
// SyncCurrentRow() moves it at once.  Code reads the current row from the
// data set, not from the view.  A grid made smaller or larger keeps the
// current row in view.  A click or a double click acts on the row it hit,
// also when leaving the row being edited drops or adds rows before it.
//
// Columns:   grid->Columns().Add("NAME", "Полное название")->SetWidth(300);
//            grid->Columns()[i]  is the column at display position i;
//            column->Index() / SetIndex() move it; FindColumnByName().
// Selection: grid->SelectedRows() holds bookmarks in selection order
//            (Ctrl+click, Shift+click, Shift+arrows, Ctrl+A when MultiSelect).
// Filter row: SetFilterRowVisible(true); the user types a text per column
//            and confirms with Enter; ApplyFilter() runs OnApplyFilter or
//            DefaultApplyFilter(), which writes the condition at the data
//            set's "/*FILTER*/" line with the values bound and reopens it
//            (texts: gridfilter.h).
// Sorting:   a click on a title with AutoSortMarking sets its marker (Ctrl
//            adds a column when MultiSortMarking) and sorts the rows in
//            memory; ApplySorting() sorts by the markers as they stand.
//            The data set keeps the markers' order (DataSet::setSortOrder):
//            whenever its rows are read again (a reopen, a refresh, a row
//            filter) they come in that order.  A marker on a column that
//            has no field in the open data set goes.
#pragma once

#include "fbdb.h"
#include "gridfilter.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QTableView>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class TIniFile;
class TDBGridEh;
class TColumnEh;
class TDBGridEhModel;
class TDBGridEhHeader;
class TDBGridEhFooterBar;

namespace qzgrid {
// Header role under which the model gives a column's field name.
constexpr int FieldNameRole = Qt::UserRole + 0x1F0;
// Cell role of the raw value (QVariant of the data set or the calculated field).
constexpr int RawValueRole = Qt::UserRole + 0x1F1;
}  // namespace qzgrid

enum TSortMarkerEh { smNoneEh, smAscEh, smDescEh };
enum TFooterValueTypeEh { fvtNon, fvtSum, fvtCount, fvtAvg, fvtStaticText };
// What RestoreColumnsLayout takes from the section.
enum TDBGridEhRestoreParam {
    grpColIndexEh = 1,
    grpColWidthsEh = 2,
    grpSortMarkerEh = 4,
    grpColVisibleEh = 8,
    grpRowHeightEh = 16,
};
using TDBGridEhRestoreParams = int;

class TColumnTitleEh {
public:
    // Levels separated by "|": adjacent columns with the same upper levels
    // share those cells ("Выполнить|Дата", "Выполнить|Время").
    QString Caption() const { return caption_; }
    void SetCaption(const QString &c);
    TSortMarkerEh SortMarker() const { return marker_; }
    // Sets this column's marker alone (the others keep theirs); no sorting.
    void SetSortMarker(TSortMarkerEh m);
    int SortIndex() const { return sortIndex_; }  // 1-based order among the marked columns, 0 when not marked
    // Clicking the title sets a sort marker (with the grid's AutoSortMarking).
    bool TitleButton() const { return titleButton_; }
    void SetTitleButton(bool on) { titleButton_ = on; }
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment a);
    // The picture of the grid's TitleImages shown in the title; -1: none.
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int i);

private:
    friend class TColumnEh;
    friend class TDBGridEh;
    friend class TDBGridColumnsEh;
    TColumnEh *col_ = nullptr;
    int imageIndex_ = -1;
    QString caption_;
    TSortMarkerEh marker_ = smNoneEh;
    int sortIndex_ = 0;
    bool titleButton_ = true;
    Qt::Alignment alignment_ = Qt::AlignCenter;
};

class TColumnFooterEh {
public:
    TFooterValueTypeEh ValueType() const { return type_; }
    void SetValueType(TFooterValueTypeEh t);
    QString Value() const { return value_; }  // the text of fvtStaticText
    void SetValue(const QString &v);
    QString DisplayFormat() const { return format_; }  // for sums and averages; else the column's
    void SetDisplayFormat(const QString &f);
    Qt::Alignment Alignment() const { return alignment_; }  // 0: as the column
    void SetAlignment(Qt::Alignment a);

private:
    friend class TColumnEh;
    TColumnEh *col_ = nullptr;
    TFooterValueTypeEh type_ = fvtNon;
    QString value_, format_;
    Qt::Alignment alignment_ = {};
};

// The column's cell in the filter row.
class TSTColumnFilterEh {
public:
    // The filter text the user typed (or the program set).
    QString ExpressionStr() const { return expr_; }
    void SetExpressionStr(const QString &s);
    void Clear() { SetExpressionStr(QString()); }
    // The cell can be edited (default true).
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    // The field the condition is on (default: the column's field).
    QString DataField() const { return dataField_; }
    void SetDataField(const QString &f) { dataField_ = f; }
    // A lookup list: the text is matched against ListField of ListSource's
    // rows and the condition is on DataField with the KeyField values found.
    void SetLookup(const QString &dataField, const QString &keyField, const QString &listField, fb::DataSet *listSource);
    // The same from a fixed list of (key, text).
    void SetLookupList(const QString &dataField, const std::vector<std::pair<QVariant, QString>> &items);
    void ClearLookup();
    bool HasLookup() const { return listSource_ || !items_.empty(); }
    QString KeyField() const { return keyField_; }
    QString ListField() const { return listField_; }
    fb::DataSet *ListSource() const { return listSource_; }
    // The texts offered by the lookup list, in list order.
    QStringList LookupTexts() const;
    std::vector<std::pair<QVariant, QString>> LookupItems() const;
    // The SQL the condition names instead of the quoted field, for selects
    // where the field name alone is ambiguous ("tasks.date_reg").  Set by
    // the program only.
    QString SQLExpression() const { return sqlExpr_; }
    void SetSQLExpression(const QString &e) { sqlExpr_ = e; }

private:
    friend class TColumnEh;
    friend class TDBGridEh;
    TColumnEh *col_ = nullptr;
    QString expr_, dataField_, keyField_, listField_, sqlExpr_;
    fb::DataSet *listSource_ = nullptr;
    std::vector<std::pair<QVariant, QString>> items_;
    bool visible_ = true;
};

class TColumnEh {
public:
    TColumnEh(const TColumnEh &) = delete;
    TColumnEh &operator=(const TColumnEh &) = delete;

    TDBGridEh *Grid() const { return grid_; }

    QString FieldName() const { return fieldName_; }
    void SetFieldName(const QString &name);
    // The data set's field, or null (closed data set, calculated or unknown
    // field).
    fb::Field *Field() const;
    int FieldIndex() const;  // -1 when the data set has no such field
    // The type used for display, editing and filtering.
    fb::FieldType FieldType() const;

    TColumnTitleEh &Title() { return title_; }
    const TColumnTitleEh &Title() const { return title_; }
    TColumnFooterEh &Footer() { return footer_; }
    const TColumnFooterEh &Footer() const { return footer_; }
    TSTColumnFilterEh &STFilter() { return filter_; }
    const TSTColumnFilterEh &STFilter() const { return filter_; }

    int Width() const;
    void SetWidth(int w);
    bool Visible() const;
    void SetVisible(bool v);
    // Position among all columns in display order (hidden ones included).
    int Index() const;
    void SetIndex(int i);
    // Model column of the grid (stays while columns move).
    int LogicalIndex() const { return logical_; }

    // Alignment of the cells; 0: numbers right, check boxes centred, the rest left.
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment a);
    Qt::Alignment EffectiveAlignment() const;
    QString DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const QString &f);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on) { readOnly_ = on; }
    // Check-box cells: "1" checked, "0" unchecked, anything else undetermined.
    // A single left click toggles the value (after OnCellClick has run).
    bool Checkboxes() const { return checkboxes_; }
    void SetCheckboxes(bool on);
    // Image cells: the value is the index of the image shown; with a key
    // list, the position of the value's text in that list is (a value not
    // in the list shows none).
    QList<QIcon> ImageList() const { return images_; }
    void SetImageList(const QList<QIcon> &images);
    QStringList KeyList() const { return keyList_; }
    void SetKeyList(const QStringList &keys);
    // The index of the image a value shows, -1 for none.
    int ImageIndexOf(const QVariant &value) const;

    // Value and shown text of a data set row (0-based).
    QVariant Value(int row) const;
    QString DisplayText(int row) const;
    // The caption's last level (for messages and lists).
    QString ShortCaption() const;

    int Tag = 0;

private:
    friend class TDBGridEh;
    friend class TDBGridColumnsEh;
    friend class TDBGridEhModel;
    friend class TColumnTitleEh;
    friend class TColumnFooterEh;
    friend class TSTColumnFilterEh;
    explicit TColumnEh(TDBGridEh *grid);
    void changed(bool header = false);

    TDBGridEh *grid_;
    int logical_ = 0;
    QString fieldName_;
    mutable int fieldIdx_ = -2;  // -2: not resolved yet
    mutable bool missingReported_ = false;  // its missing field was traced
    TColumnTitleEh title_;
    TColumnFooterEh footer_;
    TSTColumnFilterEh filter_;
    int width_ = 64;
    bool widthSet_ = false;
    Qt::Alignment alignment_ = {};
    QString displayFormat_;
    bool readOnly_ = false;
    bool checkboxes_ = false;
    QList<QIcon> images_;
    QStringList keyList_;
};

// The columns in display order.
class TDBGridColumnsEh {
public:
    int Count() const { return static_cast<int>(cols_.size()); }
    TColumnEh *Items(int index) const;  // display position
    TColumnEh *operator[](int index) const { return Items(index); }
    TColumnEh *ByLogical(int logical) const { return cols_.at(logical).get(); }
    // Adds a column at the end.
    TColumnEh *Add(const QString &fieldName = QString(), const QString &caption = QString());
    void Delete(int index);  // display position
    void Clear();
    // A column for every field of the (open) data set, captions = field names.
    void AddAllColumns(bool deleteExisting);

private:
    friend class TDBGridEh;
    explicit TDBGridColumnsEh(TDBGridEh *g) : grid_(g) {}
    TDBGridEh *grid_;
    std::vector<std::unique_ptr<TColumnEh>> cols_;  // model order
};

// Bookmarks of the selected rows, in selection order.
class TBMListEh {
public:
    int Count() const;
    fb::DataSet::Bookmark Items(int i) const;
    fb::DataSet::Bookmark operator[](int i) const { return Items(i); }
    const QList<quint64> &List() const;
    bool Find(fb::DataSet::Bookmark b) const { return pos_.count(b) != 0; }
    int IndexOf(fb::DataSet::Bookmark b) const;
    void Select(fb::DataSet::Bookmark b, bool on);
    // The data set's current row.
    bool CurrentRowSelected() const;
    void SetCurrentRowSelected(bool on);
    void SelectAll();
    void Clear();
    void Invert();
    // Drops bookmarks of rows that no longer exist.
    void Refresh();

private:
    friend class TDBGridEh;
    explicit TBMListEh(TDBGridEh *g) : grid_(g) {}
    void compact() const;
    void changed();
    TDBGridEh *grid_;
    mutable std::vector<quint64> order_;  // 0 marks a removed entry
    mutable std::unordered_map<quint64, size_t> pos_;
    mutable QList<quint64> list_;
    mutable bool dirty_ = false;
    mutable size_t removed_ = 0;
};

// How a cell is drawn; OnGetCellParams may change it.
struct TCellParamsEh {
    QString Text;
    QColor Background;
    QColor TextColor;
    QFont Font;
    Qt::Alignment Alignment;
    bool Selected = false;    // the row is selected or this is the current cell
    bool Focused = false;     // the current cell of a focused grid
    bool CurrentRow = false;  // the data set's current row
};

struct TGridFilterSQL {
    QString condition;  // " 1=1" followed by " and (...)" per column
    std::vector<std::pair<QString, QVariant>> params;
};

class TDBGridEh : public QTableView {
    Q_OBJECT
    using Bookmark = fb::DataSet::Bookmark;

public:
    explicit TDBGridEh(QWidget *parent = nullptr, const QString &name = QString());
    ~TDBGridEh() override;

    // ---- data ----
    void SetDataSet(fb::DataSet *ds);
    fb::DataSet *DataSet() const { return ds_; }
    TDBGridEhModel *GridModel() const { return model_; }

    TDBGridColumnsEh &Columns() { return columns_; }
    const TDBGridColumnsEh &Columns() const { return columns_; }
    // The first column of that field (without regard to case), or null.
    TColumnEh *FindColumnByName(const QString &fieldName) const;

    // A calculated field: columns naming it show fn(row).
    void DefineCalcField(const QString &name, std::function<QVariant(int row)> fn);
    // Shown text of a field in place of the formatted value (also for
    // calculated fields).
    void SetFieldGetText(const QString &name, std::function<QString(const QVariant &value, int row)> fn);

    // ---- options ----
    // Rows can be selected (default off).
    void SetMultiSelect(bool on);
    bool MultiSelect() const { return multiSelect_; }
    void SetReadOnly(bool on);
    bool ReadOnly() const { return readOnly_; }
    // The marker of the current row at the left (default on).
    void SetIndicator(bool on);
    bool Indicator() const { return indicator_; }
    void SetColumnsMovable(bool on);
    void SetColumnsResizable(bool on);
    // A title click sets the sort marker and sorts (default on).
    void SetAutoSortMarking(bool on) { autoSortMarking_ = on; }
    bool AutoSortMarking() const { return autoSortMarking_; }
    void SetMultiSortMarking(bool on) { multiSortMarking_ = on; }
    bool MultiSortMarking() const { return multiSortMarking_; }

    // ---- fonts and rows ----
    void SetDataFont(const QFont &f);
    QFont DataFont() const { return font(); }
    void SetTitleFont(const QFont &f);
    QFont TitleFont() const;
    // Pictures the column titles show by their ImageIndex.
    void SetTitleImages(const QList<QIcon> &images);
    QList<QIcon> TitleImages() const { return titleImages_; }
    void SetFooterFont(const QFont &f);
    QFont FooterFont() const;
    // 0: from the data font.
    void SetRowHeight(int h);
    int RowHeight() const;

    // ---- current cell ----
    int Row() const;  // the view's current row (follows the data set, see above), -1 when none
    TColumnEh *SelectedColumn() const;
    int SelectedIndex() const;  // display position of the current column, -1
    void SetSelectedIndex(int index);
    // Moves the view to the data set's current row now (it otherwise follows
    // as soon as events are processed).
    void SyncCurrentRow();

    // Search for a find dialog: the next row (after the current one, or
    // before it backwards) whose shown text in the column at display
    // position columnIndex (-1: any visible column) contains the text, or
    // equals it with wholeCell.  Moves the data set there and returns true.
    bool FindNext(const QString &text, int columnIndex = -1, bool matchCase = false, bool wholeCell = false,
                  bool forward = true);

    TBMListEh &SelectedRows() { return selected_; }
    const TBMListEh &SelectedRows() const { return selected_; }

    // ---- cell editor ----
    // Opens the cell editor on the data set's current row (a row just
    // inserted), in the first visible, editable column of that field (any
    // field when empty), so that what the user types next lands in it.
    // False when there is no such cell.
    bool EditCurrentRow(const QString &fieldName = QString());
    // Writes the text of an open cell editor into the data set and closes
    // the editor, so that a save made while the user is still typing in a
    // cell keeps what was typed.
    void CommitEdit();
    // The same for every grid under scope (only those over ds, when given).
    static void CommitEdits(QWidget *scope, const fb::DataSet *ds = nullptr);

    // ---- filter row ----
    void SetFilterRowVisible(bool on);
    bool FilterRowVisible() const { return filterRow_; }
    void ClearFilter();
    // OnApplyFilter when set, else DefaultApplyFilter().
    void ApplyFilter();
    // Writes the condition at the filter marker line with the parameters
    // bound and reopens the data set.  On an error nothing changes (the old
    // condition stays in force) and the error is thrown (qzgrid::FilterError
    // or fb::Error).
    void DefaultApplyFilter();
    TGridFilterSQL BuildFilter() const;
    void SetFilterMarker(const QString &marker) { filterMarker_ = marker; }
    QString FilterMarker() const { return filterMarker_; }
    // The filter texts of the visible columns that have one.
    bool HasFilter() const;

    // ---- sorting ----
    std::vector<TColumnEh *> SortMarkedColumns() const;
    void ClearSortMarks();
    // Sorts the data set's rows in memory by the markers.  Markers set by
    // the program (SetSortMarker, a restored layout) hold for the rows'
    // next reading even without it.
    void ApplySorting();
    void DefaultApplySorting() { ApplySorting(); }

    // ---- footer ----
    // 0 or 1 footer row.
    void SetFooterRowCount(int n);
    int FooterRowCount() const { return footerRows_; }
    QString FooterText(const TColumnEh &column) const;
    double FooterValue(const TColumnEh &column) const;  // the sum, count or average
    void SumListRecalc();

    // ---- layout ----
    // One key per column (the field name; "#n" added for a second column of
    // the same field) = "index,width,visible,marker,sortindex", and
    // "(Default)" = "rowheight,1".  The section is written over, not cleared,
    // unless deleteSection.
    void SaveColumnsLayout(TIniFile &ini, const QString &section, bool deleteSection = false) const;
    void RestoreColumnsLayout(const TIniFile &ini, const QString &section, TDBGridEhRestoreParams params);
    void SaveColumnsLayoutIni(const QString &fileName, const QString &section, bool deleteSection = false) const;
    void RestoreColumnsLayoutIni(const QString &fileName, const QString &section, TDBGridEhRestoreParams params);

    // ---- clipboard ----
    // The selected rows (in data set order), or the current cell when none is
    // selected: visible columns in display order, tab-separated, one line a
    // row; a text holding a tab, a line break or a quote stands in quotes.
    QString SelectionAsText() const;
    void CopyToClipboard() const;

    // ---- drawing ----
    // The parameters of a cell before hooks.
    TCellParamsEh CellParams(TColumnEh &column, int row) const;
    void DefaultDrawColumnCell(QPainter *p, const QRect &rect, TColumnEh &column, int row, const TCellParamsEh &params);

    // ---- events ----
    std::function<void()> OnDblClick;                 // double click on a data row
    std::function<void(TColumnEh &)> OnTitleClick;    // after the markers changed
    std::function<void(TColumnEh &)> OnCellClick;     // single left click on a cell
    std::function<void()> OnApplyFilter;              // the filter row asks to be applied
    std::function<void()> OnSortMarkingChanged;       // replaces the sorting after a title click
    std::function<void(TColumnEh &, int row, TCellParamsEh &)> OnGetCellParams;
    // The hint (tooltip) of a data cell; an empty text: no hint.
    std::function<QString(const TColumnEh &, int row)> OnDataHint;
    // Replaces a footer's text (given the grid's own).
    std::function<QString(const TColumnEh &, const QString &text)> OnGetFooterText;
    // The hint of a footer (given its text as shown); an empty text: no hint.
    std::function<QString(const TColumnEh &, const QString &text)> OnFooterHint;
    std::function<void(QPainter *, const QRect &, TColumnEh &, int row, const TCellParamsEh &)> OnDrawColumnCell;
    // Escape in a cell editor: by default the typing is withdrawn.  A window
    // whose Escape closes it sets this: the typed text goes into the row
    // first, then the hook runs.
    std::function<void()> OnEditorEscape;

    // Internal: used by the model, header, footer and delegate.
    void paintCell(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index);
    bool setCellText(int row, TColumnEh &column, const QString &text);
    void titleClicked(int logical, Qt::KeyboardModifiers mods);
    void filterEdited(int logical, const QString &text, bool apply);
    void dataSetChanged(int change, int row);
    int footerHeight() const;
    TDBGridEhHeader *gridHeader() const { return header_; }
    QVariant calcValue(const QString &field, int row, bool *found) const;
    QString fieldText(const QString &field, const QVariant &v, int row, bool *found) const;
    void columnChanged(TColumnEh *c, bool header);
    void footersChanged();
    void refreshLayout();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void updateGeometries() override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class TDBGridColumnsEh;
    friend class TBMListEh;
    friend class TColumnEh;
    friend class TColumnTitleEh;
    void applyRowHeight();
    void scheduleSync();
    void selectRange(int fromRow, int toRow);
    void recomputeSortIndexes();
    // The data set keeps its rows in the order the markers show (sortNow:
    // at once too, not only from their next reading).
    std::vector<fb::DataSet::SortKey> markedSortOrder() const;
    void keepSortOrder(bool sortNow);
    // Markers on columns without a field of the open data set go.
    void dropUnsortableMarks();
    void reportError(const std::exception &e) const;
    void placeFooter();
    void recalcFooters() const;
    QString footerTextOf(const TColumnEh &column) const;
    void toggleCheckbox(TColumnEh &c, int row);
    QString columnKey(const TColumnEh &c) const;

    fb::DataSet *ds_ = nullptr;
    int observer_ = 0;
    int captionSource_ = 0;
    TDBGridEhModel *model_ = nullptr;
    TDBGridEhHeader *header_ = nullptr;
    TDBGridEhFooterBar *footer_ = nullptr;
    TDBGridColumnsEh columns_{this};
    TBMListEh selected_{this};
    QHash<QString, std::function<QVariant(int)>> calc_;  // upper-case names
    QHash<QString, std::function<QString(const QVariant &, int)>> getText_;

    bool multiSelect_ = false, readOnly_ = false, indicator_ = true;
    bool autoSortMarking_ = true, multiSortMarking_ = false;
    bool filterRow_ = false;
    QString filterMarker_ = QStringLiteral("/*FILTER*/");
    QList<QIcon> titleImages_;
    int footerRows_ = 0;
    int rowHeight_ = 0;
    bool titleFontSet_ = false, footerFontSet_ = false;
    QFont footerFont_;

    bool syncing_ = false, syncPending_ = false;
    // A move of the view's current cell is under way (the editor it closes,
    // the data set's hooks): the view follows the data set once it is done,
    // never back to the row being left in the middle of it.
    bool moving_ = false, syncAfterMove_ = false;
    // The column the user stood in: the rows read again (a refresh, the
    // list closed and opened) come back in it.
    int lastColumn_ = -1;
    bool inGeometry_ = false, geometryAgain_ = false;
    int anchorRow_ = -1;
    // Rows inserted, removed or read again are counted: a move, a click or
    // a double click can tell that the rows it counted with have shifted.
    quint64 rowShape_ = 0;
    // A left press on a cell: the row (by bookmark, it may move), the cell
    // where it was on the screen, and the rows as they stood.  The last one
    // and the one before it (a double click's first press when its second
    // press came).
    struct Press {
        bool valid = false, plain = false, released = false;
        Bookmark row = 0;
        int logical = -1;
        QPoint pos;
        QRect rect;
        quint64 shape = 0;
    };
    Press lastPress_, prevPress_;
    // The room the rows had at the last layout (the viewport above the
    // footer): when it changes the current row is kept in view.
    int lastRoom_ = -1;
    void keepCurrentRowInView();
    void moveCurrentRow(const QModelIndex &current, const QModelIndex &previous);

    mutable bool footersDirty_ = true;
    mutable std::vector<double> footerValues_;
    // Per column: rows there are and none of them has a value to sum (the
    // footer of a sum stays empty, not 0).
    mutable std::vector<bool> footerNothing_;
};
