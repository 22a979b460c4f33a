/*
 * Shows a fb::DataSet's rows in a table view through TDBGridEhModel, with a title header that
 * holds sort markers and a filter row, an indicator column, and a footer bar laid over the bottom
 * of the cells. Every data set change reaches dataSetChanged through an observer registered in
 * SetDataSet, which updates the model, the footer totals and the view's current cell. The current
 * row is kept in step both ways: a cell chosen in the view moves the data set in moveCurrentRow,
 * while a move of the data set queues SyncCurrentRow; the moving_ and syncing_ flags stop each
 * side from echoing the other. Row identity across re-reads is held by data set bookmarks and by
 * rowShape_, a counter bumped whenever rows may shift. Sort markers become the data set's sort
 * order, filter texts become an SQL condition put in at a marker in its select, and column layouts
 * go to and from ini files.
 */
#include "dbgrideh.h"

#include "dbgrideh_p.h"
#include "dialogs.h"
#include "gridformat.h"
#include "inifile.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleHints>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cmath>

using Bookmark = fb::DataSet::Bookmark;

// ---- grid ------------------------------------------------------------------------------

TDBGridEh::TDBGridEh(QWidget *parent, const QString &name) : QTableView(parent)
{
    if (!name.isEmpty())
        setObjectName(name);
    // The footer is created hidden; placeFooter shows it and sets its geometry only while
    // footerHeight is above zero.
    footer_ = new TDBGridEhFooterBar(this);
    footer_->hide();
    model_ = new TDBGridEhModel(this);
    header_ = new TDBGridEhHeader(this);
    setHorizontalHeader(header_);
    setModel(model_);
    setItemDelegate(new TDBGridEhDelegate(this));
    // The view keeps no selection of its own: rows picked for copying are held in selected_ by
    // bookmark, and the highlight of selected rows and the current cell comes from CellParams.
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // The same triggers are set again by SetReadOnly(false), so the two places must stay alike.
    setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setAlternatingRowColors(false);
    // By pixels: the last rows can then scroll above the footer (by items
    // the view pins the last row to the bottom edge).
    setVerticalScrollMode(ScrollPerPixel);
    header_->setSectionsMovable(true);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    header_->setStretchLastSection(false);
    header_->setMinimumSectionSize(4);
    header_->setDefaultSectionSize(64);
    QHeaderView *vh = verticalHeader();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setMinimumSectionSize(1);
    vh->setDefaultAlignment(Qt::AlignCenter);
    // The indicator column is a fixed 14 pixels and cannot be clicked; SetIndicator only shows or
    // hides it.
    vh->setFixedWidth(14);
    vh->setSectionsClickable(false);
    // With no explicit height, rows are the font's height plus 4, e.g. a 16-pixel font gives
    // 20-pixel rows.
    applyRowHeight();

    // A resized section stores its new width in the column at that logical index, so
    // SaveColumnsLayout writes the width the user left; a size of zero (a hidden section) is not
    // stored. Any editor open in the title is closed and the footer repainted.
    connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        if (logical >= 0 && logical < columns_.Count() && newSize > 0)
            columns_.ByLogical(logical)->width_ = newSize;
        header_->closeEditor(true);
        footer_->update();
    });
    // A moved column closes the title's editor and repaints the footer, as a resize does.
    connect(header_, &QHeaderView::sectionMoved, this, [this] {
        header_->closeEditor(true);
        footer_->update();
    });
    // Horizontal scrolling shifts the sections under the title's editor, so the editor is closed
    // and the footer repainted.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        header_->closeEditor(true);
        footer_->update();
    });
}

// The data set outlives the grid: the observer and caption source are removed so it calls back
// into no freed grid, and its sort order is cleared so it no longer follows this grid's markers.
TDBGridEh::~TDBGridEh()
{
    if (ds_) {
        ds_->removeObserver(observer_);
        ds_->removeCaptionSource(captionSource_);
        ds_->setSortOrder({}, false);
    }
    ds_ = nullptr;
    // The model is detached and taken off the view before it is deleted, so the view holds no
    // pointer to it.
    model_->detach();
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

// Assigning the same data set again does nothing; any other value, null included, unhooks the old
// one and replays a reset.
void TDBGridEh::SetDataSet(fb::DataSet *ds)
{
    if (ds_ == ds)
        return;
    if (ds_) {
        ds_->removeObserver(observer_);
        ds_->removeCaptionSource(captionSource_);
        // The markers no longer speak for its rows.
        ds_->setSortOrder({}, false);
    }
    ds_ = ds;
    // Zero stands for no registration until addObserver and addCaptionSource return their ids
    // below.
    observer_ = 0;
    captionSource_ = 0;
    if (ds_) {
        observer_ = ds_->addObserver([this](fb::DataSet::Change c, int row) { dataSetChanged(static_cast<int>(c), row); });
        // A field is named to the user by its column's title here.
        captionSource_ = ds_->addCaptionSource([this](const QString &field) {
            const TColumnEh *c = FindColumnByName(field);
            return c && c->Visible() ? c->Title().Caption() : QString();
        });
    }
    // Its rows follow this grid's markers from their next reading on.
    keepSortOrder(false);
    // Bookmarks belong to the data set they came from, so the old selection is dropped.
    selected_.Clear();
    // A replayed reset sets the model's row count, column widths, footers and current row for the
    // new data set, or zero rows when there is none.
    dataSetChanged(static_cast<int>(fb::DataSet::Change::Reset), -1);
}

TColumnEh *TDBGridEh::FindColumnByName(const QString &fieldName) const
{
    // Matches without regard to case and returns the first column in list order; a second column
    // on the same field is never found here.
    for (const auto &c : columns_.cols_)
        if (c->fieldName_.compare(fieldName, Qt::CaseInsensitive) == 0)
            return c.get();
    return nullptr;
}

void TDBGridEh::DefineCalcField(const QString &name, std::function<QVariant(int)> fn)
{
    // Names are stored upper-cased so calcValue finds them whatever the case; defining a name
    // again replaces its function. Footers are marked stale because a sum over the column may
    // change.
    calc_[name.toUpper()] = std::move(fn);
    viewport()->update();
    footersChanged();
}

void TDBGridEh::SetFieldGetText(const QString &name, std::function<QString(const QVariant &, int)> fn)
{
    // An empty function removes the hook for that field, so fieldText reports it as not found.
    if (fn)
        getText_[name.toUpper()] = std::move(fn);
    else
        getText_.remove(name.toUpper());
    viewport()->update();
}

QVariant TDBGridEh::calcValue(const QString &field, int row, bool *found) const
{
    // found says whether a function exists even when the value cannot be computed: with no data
    // set or a row outside 0..recordCount-1 the result is an invalid QVariant.
    auto it = calc_.constFind(field.toUpper());
    *found = it != calc_.constEnd();
    return *found && ds_ && row >= 0 && row < ds_->recordCount() ? it.value()(row) : QVariant();
}

QString TDBGridEh::fieldText(const QString &field, const QVariant &v, int row, bool *found) const
{
    // With no hooks at all, no upper-casing or lookup is done for each painted cell.
    if (getText_.isEmpty()) {
        *found = false;
        return QString();
    }
    auto it = getText_.constFind(field.toUpper());
    *found = it != getText_.constEnd();
    return *found ? it.value()(v, row) : QString();
}

// ---- options ------------------------------------------------------------------------------

void TDBGridEh::SetMultiSelect(bool on)
{
    multiSelect_ = on;
    // Turning multi-select off drops the selection, so no hidden selection comes back when it is
    // turned on again.
    if (!on)
        selected_.Clear();
    viewport()->update();
}

void TDBGridEh::SetReadOnly(bool on)
{
    readOnly_ = on;
    // The triggers given here match the constructor's, so read-only off restores the default
    // editing keys.
    setEditTriggers(on ? NoEditTriggers : (DoubleClicked | EditKeyPressed | AnyKeyPressed));
}

void TDBGridEh::SetIndicator(bool on)
{
    indicator_ = on;
    verticalHeader()->setVisible(on);
}

void TDBGridEh::SetColumnsMovable(bool on) { header_->setSectionsMovable(on); }

void TDBGridEh::SetColumnsResizable(bool on)
{
    header_->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// ---- fonts and rows -------------------------------------------------------------------------

void TDBGridEh::SetDataFont(const QFont &f)
{
    setFont(f);
    // The title follows the data font until SetTitleFont has been called once; from then on
    // titleFontSet_ keeps it.
    if (!titleFontSet_)
        header_->setFont(f);
    // The automatic row height depends on the font, so it is recomputed before the header and
    // cells are laid out again.
    applyRowHeight();
    header_->relayout();
    refreshLayout();
}

void TDBGridEh::SetTitleFont(const QFont &f)
{
    titleFontSet_ = true;
    header_->setFont(f);
    header_->relayout();
    refreshLayout();
}

QFont TDBGridEh::TitleFont() const { return header_->font(); }

void TDBGridEh::SetTitleImages(const QList<QIcon> &images)
{
    titleImages_ = images;
    header_->viewport()->update();
}

void TDBGridEh::SetFooterFont(const QFont &f)
{
    footerFontSet_ = true;
    footerFont_ = f;
    refreshLayout();
}

// Falls back to the data font until SetFooterFont was called, so footerHeight follows the data
// font by default.
QFont TDBGridEh::FooterFont() const { return footerFontSet_ ? footerFont_ : font(); }

void TDBGridEh::SetRowHeight(int h)
{
    // A negative or zero height means automatic, from the font.
    rowHeight_ = std::max(0, h);
    applyRowHeight();
    refreshLayout();
}

// Returns the height applied to the vertical header, not rowHeight_, so an automatic height
// reports the computed value.
int TDBGridEh::RowHeight() const { return verticalHeader()->defaultSectionSize(); }

void TDBGridEh::applyRowHeight()
{
    const int h = rowHeight_ > 0 ? rowHeight_ : QFontMetrics(font()).height() + 4;
    verticalHeader()->setDefaultSectionSize(h);
}

int TDBGridEh::footerHeight() const
{
    // footerRows_ is 0 or 1 (SetFooterRowCount clamps it); each row is the footer font's height
    // plus 6, e.g. a 15-pixel font gives 21 pixels.
    return footerRows_ > 0 ? footerRows_ * (QFontMetrics(FooterFont()).height() + 6) : 0;
}

void TDBGridEh::refreshLayout()
{
    updateGeometries();
    viewport()->update();
    footer_->update();
}

// ---- geometry --------------------------------------------------------------------------------

void TDBGridEh::updateGeometries()
{
    // A nested call, made while the base geometry or the footer is being set, only asks the outer
    // call for another pass.
    if (inGeometry_) {
        geometryAgain_ = true;
        return;
    }
    inGeometry_ = true;
    // The view's own range ignores the footer and is short of the last
    // rows: a position past its end (the last row shown above the footer)
    // would be cut back to it.  It is kept once the footer's range is set.
    QScrollBar *vb = verticalScrollBar();
    const int value = vb->value();
    // Up to three passes, each repeated only when a nested call asked for one during the previous
    // pass.
    for (int pass = 0; pass < 3; ++pass) {
        geometryAgain_ = false;
        QTableView::updateGeometries();
        placeFooter();
        if (!geometryAgain_)
            break;
    }
    // The base class clamps the scroll position to a range that leaves out the footer; when
    // placeFooter has widened the range, the position saved before is put back, limited to the new
    // maximum.
    if (footerHeight() > 0 && value > vb->value())
        vb->setValue(std::min(value, vb->maximum()));
    inGeometry_ = false;
    // Made smaller or larger (a window resized, bars shown or hidden around
    // it): the current row stays in view.
    const int room = viewport()->height() - footerHeight();
    // Only a change in the height left above the footer moves the view to the current row; other
    // geometry updates leave the scroll position alone.
    if (room != lastRoom_) {
        lastRoom_ = room;
        keepCurrentRowInView();
    }
}

void TDBGridEh::keepCurrentRowInView()
{
    // The data set's current record, not the view's current index, is the row kept in view.
    const int row = ds_ && ds_->active() ? ds_->recNo() - 1 : -1;
    if (row < 0 || row >= model_->rowCount())
        return;
    const int room = viewport()->height() - footerHeight();
    if (room <= 0)
        return;
    QScrollBar *vb = verticalScrollBar();
    if (verticalScrollMode() == ScrollPerItem) {
        // By items: fit is the number of whole rows above the footer. With 200 pixels of room and
        // 20-pixel rows, fit is 10; at scroll value 5 the row 17 is past 14, so the value becomes
        // 8 and rows 8 to 17 show.
        const int fit = std::max(1, room / std::max(1, RowHeight()));
        if (row < vb->value())
            vb->setValue(row);
        else if (row >= vb->value() + fit)
            vb->setValue(row - fit + 1);
        return;
    }
    const int top = rowViewportPosition(row), bottom = top + rowHeight(row);
    // By pixels: a row above the top scrolls up by its offset; a row reaching under the footer
    // scrolls down by the smaller of its overflow and its top, so a row taller than the room keeps
    // its top visible. With top 190, height 20 and room 200 the view scrolls by 10.
    if (top < 0)
        vb->setValue(vb->value() + top);
    else if (bottom > room)
        vb->setValue(vb->value() + std::min(top, bottom - room));
}

void TDBGridEh::placeFooter()
{
    const int fh = footerHeight();
    if (fh <= 0) {
        footer_->hide();
        return;
    }
    const QRect vg = viewport()->geometry();
    // The footer covers the bottom fh pixels of the viewport and is raised above the cell area.
    footer_->setGeometry(vg.left(), vg.bottom() - fh + 1, vg.width(), fh);
    footer_->show();
    footer_->raise();
    // The footer covers the bottom of the cells: let the last rows scroll
    // above it.
    const int rh = std::max(1, RowHeight());
    const int rows = model_->rowCount();
    // At least one row is counted as fitting, so a footer taller than the viewport never gives a
    // zero page.
    const int fit = std::max(1, (vg.height() - fh) / rh);
    QScrollBar *vb = verticalScrollBar();
    if (verticalScrollMode() == ScrollPerItem) {
        // By items the last rows can scroll up to the footer: 50 rows with 12 fitting give a
        // maximum of 38.
        const int max = std::max(0, rows - fit);
        if (vb->maximum() != max)
            vb->setRange(0, max);
        vb->setPageStep(fit);
    } else {
        // By pixels the range covers every row above the footer: 100 rows of 20 pixels, a
        // 400-pixel viewport and a 21-pixel footer give 2000 - 379 = 1621. The range is set only
        // when its maximum changes, its minimum always being 0.
        const int max = std::max(0, rows * rh - (vg.height() - fh));
        if (vb->maximum() != max)
            vb->setRange(0, max);
    }
}

void TDBGridEh::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // The base class treats the footer as visible space; a cell ending under it is scrolled
    // further afterwards.
    QTableView::scrollTo(index, hint);
    const int fh = footerHeight();
    if (fh <= 0 || !index.isValid())
        return;
    const QRect r = visualRect(index);
    const int limit = viewport()->height() - fh;
    if (r.bottom() >= limit) {
        QScrollBar *vb = verticalScrollBar();
        const int rh = std::max(1, RowHeight());
        const int by = r.bottom() - limit + 1;
        // By items the overlap is rounded up to whole rows, e.g. 25 pixels with 20-pixel rows
        // scroll by 2.
        vb->setValue(vb->value() + (verticalScrollMode() == ScrollPerItem ? (by + rh - 1) / rh : by));
    }
}

// ---- data set changes ------------------------------------------------------------------------

void TDBGridEh::dataSetChanged(int change, int row)
{
    using C = fb::DataSet::Change;
    // The change arrives as an int from the observer and is cast back to the data set's enum.
    switch (static_cast<C>(change)) {
    case C::Reset: {
        // rowShape_ is bumped by every change that may add, remove or replace rows; moveCurrentRow
        // and the double click compare it to tell whether rows moved under them.
        ++rowShape_;
        for (auto &c : columns_.cols_)
            c->fieldIdx_ = -2;
        const bool open = ds_ && ds_->active();
        // A closed data set or none leaves the model with zero rows.
        model_->resetRows(open ? ds_->recordCount() : 0);
        if (open) {
            // Widths of columns that were given none, from their fields.
            const QFontMetrics fm(font());
            for (auto &c : columns_.cols_) {
                // Only columns given no width are measured; once a width is set here widthSet_
                // keeps it through later resets.
                if (c->widthSet_)
                    continue;
                const int title = QFontMetrics(TitleFont()).horizontalAdvance(c->ShortCaption());
                if (c->FieldIndex() < 0) {
                    // A calculated column: at least its title.
                    if (!calc_.contains(c->FieldName().toUpper()))
                        continue;
                    // At least ten average characters or the title, plus a 12-pixel margin, at
                    // most 400: a 50-pixel title with 7-pixel characters gives 82.
                    c->width_ = std::min(std::max(title, fm.averageCharWidth() * 10) + 12, 400);
                    c->widthSet_ = true;
                    header_->resizeSection(c->logical_, c->width_);
                    continue;
                }
                const fb::Field &f = ds_->field(c->FieldIndex());
                // Dates and times are as wide as their digits (wider than
                // an average character); text by its declared length.
                int text;
                switch (f.type()) {
                case fb::FieldType::Date: text = fm.horizontalAdvance(QStringLiteral("00.00.0000")); break;
                case fb::FieldType::DateTime: text = fm.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")); break;
                case fb::FieldType::Time: text = fm.horizontalAdvance(QStringLiteral("00:00:00")); break;
                case fb::FieldType::String: text = fm.averageCharWidth() * std::clamp(f.size(), 4, 40); break;
                case fb::FieldType::TextBlob: text = fm.averageCharWidth() * 40; break;
                default: text = fm.averageCharWidth() * 10; break;
                }
                // E.g. a string field of size 100 is counted as 40 characters: at 7 pixels that is
                // 280, plus 12 gives 292, under the 400 cap.
                const int w = std::max(text, title) + 12;
                c->width_ = std::min(w, 400);
                c->widthSet_ = true;
                header_->resizeSection(c->logical_, c->width_);
            }
        }
        // Selected rows are kept by bookmark and refreshed against the rows read again.
        if (selected_.Count() > 0)
            selected_.Refresh();
        // A marker on a column the rows cannot be sorted by goes: the rows
        // read again do not follow it.
        if (open)
            dropUnsortableMarks();
        footersChanged();
        // The current row is set directly here, not queued, so the view has it as soon as the
        // reset returns.
        SyncCurrentRow();
        break;
    }
    case C::Row:
        // One row is repainted; footers are marked stale because its values may enter a sum.
        model_->rowChanged(row);
        footersChanged();
        break;
    case C::Inserted:
        // An inserted or removed row shifts those after it, so rowShape_ is bumped.
        ++rowShape_;
        model_->rowInserted(row);
        footersChanged();
        break;
    case C::Removed:
        ++rowShape_;
        model_->rowRemoved(row);
        if (selected_.Count() > 0)
            selected_.Refresh();
        footersChanged();
        break;
    // The data set may move many times in one turn of the event loop; the queued sync follows it
    // once, to where it ends.
    case C::Current:
        scheduleSync();
        break;
    case C::State:
        // A change of the data set's state repaints only its current row.
        if (ds_)
            model_->rowChanged(ds_->recNo() - 1);
        break;
    }
}

void TDBGridEh::scheduleSync()
{
    // At most one sync is queued at a time; a direct SyncCurrentRow meanwhile clears the flag and
    // the queued call then does nothing.
    if (syncPending_)
        return;
    syncPending_ = true;
    // The grid is the call's context object, so Qt drops the queued call if the grid is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this] {
        if (syncPending_)
            SyncCurrentRow();
    }, Qt::QueuedConnection);
}

void TDBGridEh::SyncCurrentRow()
{
    syncPending_ = false;
    // While the view is moving the data set, the sync waits until currentChanged has finished;
    // syncAfterMove_ makes it queue one then.
    if (moving_) {
        syncAfterMove_ = true;
        return;
    }
    const int row = ds_ && ds_->active() ? ds_->recNo() - 1 : -1;
    // The model moves the row indicator even when the view's current cell cannot follow.
    model_->indicatorMoved(-1, row);
    if (row < 0 || row >= model_->rowCount())
        return;
    QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.row() == row)
        return;
    // The column kept is the current one, then the one last stood in, then the first visible in
    // screen order.
    int col = cur.isValid() ? cur.column() : -1;
    // After the rows were read again: the column the user stood in.
    if (col < 0 && lastColumn_ >= 0 && lastColumn_ < model_->columnCount() && !header_->isSectionHidden(lastColumn_))
        col = lastColumn_;
    if (col < 0) {
        for (int v = 0; v < header_->count(); ++v) {
            const int lg = header_->logicalIndex(v);
            if (!header_->isSectionHidden(lg)) {
                col = lg;
                break;
            }
        }
    }
    if (col < 0)
        return;
    // syncing_ lets currentChanged pass this change to the base class without moving the data set
    // back; NoUpdate leaves the view's selection empty.
    syncing_ = true;
    selectionModel()->setCurrentIndex(model_->index(row, col), QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

void TDBGridEh::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Changes made by the grid itself only record the column; the data set is already where they
    // point.
    if (moving_ || syncing_) {
        QTableView::currentChanged(current, previous);
        if (current.isValid())
            lastColumn_ = current.column();
        return;
    }
    // A change made by the user moves the data set; moving_ stops the data set's own notifications
    // from syncing the view back during the move.
    moving_ = true;
    moveCurrentRow(current, previous);
    moving_ = false;
    const QModelIndex now = currentIndex();
    // If the data set refused the move or ended on another row, a queued sync brings the view to
    // the data set's row.
    if (syncAfterMove_ || (ds_ && ds_->active() && (!now.isValid() || ds_->recNo() - 1 != now.row()))) {
        syncAfterMove_ = false;
        scheduleSync();  // the data set stayed where it was
    }
}

void TDBGridEh::moveCurrentRow(const QModelIndex &current, const QModelIndex &previous)
{
    // (The editor of the cell left hands its text over here.)
    QTableView::currentChanged(current, previous);
    // lastColumn_ lets SyncCurrentRow keep the user's column after the rows are read again.
    if (current.isValid())
        lastColumn_ = current.column();
    if (!ds_ || !ds_->active() || !current.isValid())
        return;
    if (current.row() == ds_->recNo() - 1)
        return;
    // The row chosen is known by its bookmark: leaving the row being edited
    // may drop it (a new row nothing was typed into) or add rows, and the
    // rows after them move.  The move then goes on to the row chosen.
    const Bookmark target = ds_->bookmarkOfRow(current.row());
    const quint64 shape = rowShape_;
    // A move the data set refuses is reported to the user, not thrown out of the view's event
    // handling.
    try {
        ds_->setRecNo(current.row() + 1);
    } catch (const std::exception &e) {
        reportError(e);
    }
    // The row left went away or rows came (its hook may refuse the move
    // once the row is gone): on to the row chosen, unless a row is still
    // being edited.
    if (rowShape_ != shape && ds_->active() && ds_->state() == fb::DataSet::State::Browse &&
        ds_->bookmark() != target && ds_->bookmarkValid(target)) {
        // Only in browse state, when the chosen row still exists and is not already current, is
        // the second move made.
        try {
            ds_->gotoBookmark(target);
        } catch (const std::exception &e) {
            reportError(e);
        }
    }
}

int TDBGridEh::Row() const
{
    // The view's row, which may differ from the data set's record while a move is in progress.
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

TColumnEh *TDBGridEh::SelectedColumn() const
{
    const QModelIndex cur = currentIndex();
    // The current cell's column is looked up by logical index, its place in the column list.
    return cur.isValid() && cur.column() < columns_.Count() ? columns_.ByLogical(cur.column()) : nullptr;
}

int TDBGridEh::SelectedIndex() const
{
    const TColumnEh *c = SelectedColumn();
    // Returns the column's Index(), its place on the screen, not its logical index.
    return c ? c->Index() : -1;
}

void TDBGridEh::SetSelectedIndex(int index)
{
    if (index < 0 || index >= columns_.Count())
        return;
    // index is a place on the screen, turned into the model's logical column; the cell is set only
    // on the data set's current row.
    const int logical = header_->logicalIndex(index);
    int row = ds_ && ds_->active() ? ds_->recNo() - 1 : -1;
    if (row < 0 || row >= model_->rowCount())
        return;
    syncing_ = true;
    selectionModel()->setCurrentIndex(model_->index(row, logical), QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

bool TDBGridEh::FindNext(const QString &text, int columnIndex, bool matchCase, bool wholeCell, bool forward)
{
    // An empty text or a closed data set finds nothing.
    if (!ds_ || !ds_->active() || text.isEmpty())
        return false;
    std::vector<TColumnEh *> cols;
    // A valid columnIndex searches that column alone, visible or not; otherwise every visible
    // column in screen order.
    if (columnIndex >= 0 && columnIndex < columns_.Count())
        cols.push_back(columns_.Items(columnIndex));
    else
        for (int v = 0; v < columns_.Count(); ++v)
            if (columns_.Items(v)->Visible())
                cols.push_back(columns_.Items(v));
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int n = ds_->recordCount();
    const int step = forward ? 1 : -1;
    // The search starts one row after the current one (before it when searching back) and stops at
    // the end, without wrapping.
    for (int r = ds_->recNo() - 1 + step; r >= 0 && r < n; r += step) {
        for (TColumnEh *c : cols) {
            const QString t = c->DisplayText(r);
            // Cells are compared by their displayed text, so formats and text hooks apply.
            if (wholeCell ? t.compare(text, cs) == 0 : t.contains(text, cs)) {
                ds_->setRecNo(r + 1);
                // The view is synced at once so SetSelectedIndex finds the new row current.
                SyncCurrentRow();
                SetSelectedIndex(c->Index());
                return true;
            }
        }
    }
    return false;
}

void TDBGridEh::reportError(const std::exception &e) const
{
    // Data set errors and filter errors carry their own message; other exceptions give their
    // what() text as UTF-8.
    QString msg;
    if (auto *fe = dynamic_cast<const fb::Error *>(&e))
        msg = fe->message();
    else if (auto *ge = dynamic_cast<const qzgrid::FilterError *>(&e))
        msg = ge->message();
    else
        msg = QString::fromUtf8(e.what());
    // A refusal that already told the user why carries no text.
    if (!msg.isEmpty())
        dlg::error(msg);
}

// ---- columns, footers ------------------------------------------------------------------------

void TDBGridEh::columnChanged(TColumnEh *c, bool header)
{
    // Header changes alter the title's height, so the header is laid out and the geometry updated;
    // the footer is always repainted.
    model_->columnChanged(c->logical_);
    if (header) {
        header_->relayout();
        updateGeometries();
    }
    footer_->update();
}

void TDBGridEh::footersChanged()
{
    // Totals are recomputed lazily, on the next FooterValue after this.
    footersDirty_ = true;
    footer_->update();
}

void TDBGridEh::SetFooterRowCount(int n)
{
    // Only one footer row is supported: any count above 1 becomes 1, below 0 becomes 0.
    footerRows_ = std::clamp(n, 0, 1);
    footersChanged();
    refreshLayout();
}

void TDBGridEh::SumListRecalc()
{
    // Forces a recount now instead of waiting for the next painted footer.
    recalcFooters();
    footer_->update();
}

void TDBGridEh::recalcFooters() const
{
    // Footer values are cached per logical column; types other than count, sum and average keep 0.
    footerValues_.clear();
    const int nCols = columns_.Count();
    footerValues_.assign(nCols, 0.0);
    footerNothing_.assign(nCols, false);
    const int rows = ds_ && ds_->active() ? ds_->recordCount() : 0;
    for (int i = 0; i < nCols; ++i) {
        const TColumnEh *c = columns_.ByLogical(i);
        const TFooterValueTypeEh t = c->Footer().ValueType();
        if (t == fvtCount) {
            // Count is the number of rows in the data set, whatever the column holds.
            footerValues_[i] = rows;
        } else if (t == fvtSum || t == fvtAvg) {
            double sum = 0;
            int n = 0;
            for (int r = 0; r < rows; ++r) {
                const QVariant v = c->Value(r);
                // Null and non-numeric values are skipped for both sum and average: values 2, null
                // and 4 give a sum of 6 and an average of 3.
                if (v.isNull() || !v.isValid())
                    continue;
                bool ok = false;
                const double x = v.toDouble(&ok);
                if (ok) {
                    sum += x;
                    ++n;
                }
            }
            footerValues_[i] = t == fvtSum ? sum : (n ? sum / n : 0.0);
            // footerNothing_ marks a column whose rows held no number at all, so footerTextOf
            // shows nothing rather than 0.
            footerNothing_[i] = rows > 0 && n == 0;
        }
    }
    footersDirty_ = false;
}

double TDBGridEh::FooterValue(const TColumnEh &column) const
{
    // Recomputes when marked stale or when columns were added or removed since the last count.
    if (footersDirty_ || footerValues_.size() != static_cast<size_t>(columns_.Count()))
        recalcFooters();
    // at() throws for a logical index outside the cached columns.
    return footerValues_.at(column.logical_);
}

QString TDBGridEh::FooterText(const TColumnEh &column) const
{
    const QString text = footerTextOf(column);
    // OnGetFooterText may replace the computed text; it receives that text as its starting point.
    return OnGetFooterText ? OnGetFooterText(column, text) : text;
}

QString TDBGridEh::footerTextOf(const TColumnEh &column) const
{
    switch (column.Footer().ValueType()) {
    case fvtStaticText:
        return column.Footer().Value();
    case fvtCount:
        return QString::number(static_cast<qint64>(FooterValue(column)));
    case fvtSum:
    case fvtAvg: {
        const double v = FooterValue(column);
        // Every value above is unknown: no sum to show.
        if (footerNothing_.size() > static_cast<size_t>(column.logical_) && footerNothing_[column.logical_])
            return QString();
        // The footer's own format wins over the column's display format.
        const QString fmt = !column.Footer().DisplayFormat().isEmpty() ? column.Footer().DisplayFormat() : column.DisplayFormat();
        if (!fmt.isEmpty())
            return qzgrid::formatFloat(v, fmt);
        const fb::FieldType t = column.FieldType();
        // An integer column's sum is rounded to a whole number, e.g. 12.0000001 shows as 12; its
        // average is shown as a float.
        if (column.Footer().ValueType() == fvtSum && (t == fb::FieldType::Integer || t == fb::FieldType::BigInt))
            return QString::number(static_cast<qint64>(std::llround(v)));
        return qzgrid::formatValue(v, fb::FieldType::Float);
    }
    default:
        return QString();
    }
}

// ---- sorting ----------------------------------------------------------------------------

std::vector<TColumnEh *> TDBGridEh::SortMarkedColumns() const
{
    // Collects every marked column; the stable sort keeps list order among equal sort indexes.
    std::vector<TColumnEh *> out;
    for (const auto &c : columns_.cols_)
        if (c->title_.marker_ != smNoneEh)
            out.push_back(c.get());
    std::stable_sort(out.begin(), out.end(), [](TColumnEh *a, TColumnEh *b) { return a->title_.sortIndex_ < b->title_.sortIndex_; });
    return out;
}

void TDBGridEh::recomputeSortIndexes()
{
    int i = 0;
    // Renumbers marked columns 1, 2, 3 in their current order, closing any gap: indexes 1 and
    // 1048576 become 1 and 2.
    for (TColumnEh *c : SortMarkedColumns())
        c->title_.sortIndex_ = ++i;
    header_->viewport()->update();
    // The new order goes to the data set for its next reading, without sorting now.
    keepSortOrder(false);
}

void TDBGridEh::ClearSortMarks()
{
    // Clears every marker and passes the empty order to the data set.
    for (auto &c : columns_.cols_) {
        c->title_.marker_ = smNoneEh;
        c->title_.sortIndex_ = 0;
    }
    header_->viewport()->update();
    keepSortOrder(false);
}

std::vector<fb::DataSet::SortKey> TDBGridEh::markedSortOrder() const
{
    std::vector<fb::DataSet::SortKey> keys;
    for (TColumnEh *c : SortMarkedColumns())
        if (!c->FieldName().isEmpty())
            keys.push_back({c->FieldName(), c->title_.marker_ == smAscEh});
    return keys;
}

void TDBGridEh::keepSortOrder(bool sortNow)
{
    if (!ds_)
        return;
    std::vector<fb::DataSet::SortKey> keys = markedSortOrder();
    // Without sortNow an unchanged order is not set again.
    if (!sortNow && keys == ds_->sortOrder())
        return;
    ds_->setSortOrder(std::move(keys), sortNow);
}

void TDBGridEh::dropUnsortableMarks()
{
    if (!ds_ || !ds_->active())
        return;
    bool dropped = false;
    for (auto &c : columns_.cols_)
        if (c->title_.marker_ != smNoneEh && c->FieldIndex() < 0) {
            c->title_.marker_ = smNoneEh;
            c->title_.sortIndex_ = 0;
            dropped = true;
        }
    if (dropped)
        recomputeSortIndexes();
}

void TDBGridEh::ApplySorting()
{
    if (!ds_)
        return;
    dropUnsortableMarks();
    // Sorts at once only when the data set is open; otherwise the order waits for the next
    // reading.
    keepSortOrder(ds_->active());
}

void TDBGridEh::titleClicked(int logical, Qt::KeyboardModifiers mods)
{
    if (logical < 0 || logical >= columns_.Count())
        return;
    TColumnEh &c = *columns_.ByLogical(logical);
    // Marking needs automatic marking on, a title button on the column, and a field in the data
    // set.
    if (autoSortMarking_ && c.title_.titleButton_ && c.FieldIndex() >= 0) {
        // A click alternates between ascending and descending; it never returns a column to
        // unmarked.
        const TSortMarkerEh next = c.title_.marker_ == smAscEh ? smDescEh : smAscEh;
        if (multiSortMarking_ && (mods & Qt::ControlModifier)) {
            // Ctrl adds an unmarked column after the others through a large index that
            // recomputeSortIndexes renumbers to the last place; a marked column only flips
            // direction and keeps its place.
            if (c.title_.marker_ == smNoneEh)
                c.title_.sortIndex_ = 1 << 20;
        } else {
            // A plain click leaves this column the only one marked.
            for (auto &o : columns_.cols_)
                if (o.get() != &c) {
                    o->title_.marker_ = smNoneEh;
                    o->title_.sortIndex_ = 0;
                }
            c.title_.sortIndex_ = 1;
        }
        c.title_.marker_ = next;
        recomputeSortIndexes();
        try {
            // OnSortMarkingChanged, when set, replaces ApplySorting; errors from either are
            // reported, not thrown.
            if (OnSortMarkingChanged)
                OnSortMarkingChanged();
            else
                ApplySorting();
        } catch (const std::exception &e) {
            reportError(e);
        }
    }
    // OnTitleClick runs for every title click, marked or not.
    if (OnTitleClick)
        OnTitleClick(c);
}

// ---- filter row -------------------------------------------------------------------------

void TDBGridEh::SetFilterRowVisible(bool on)
{
    if (filterRow_ == on)
        return;
    filterRow_ = on;
    // Hiding the filter row closes any filter editor left open in it.
    if (!on)
        header_->closeEditor(true);
    header_->relayout();
    refreshLayout();
}

void TDBGridEh::ClearFilter()
{
    // The filters are cleared but not applied; the data set keeps its rows until ApplyFilter.
    header_->closeEditor(false);
    for (auto &c : columns_.cols_)
        c->filter_.expr_.clear();
    header_->viewport()->update();
}

bool TDBGridEh::HasFilter() const
{
    // A filter on a hidden column does not count, as BuildFilter skips it too.
    for (const auto &c : columns_.cols_)
        if (c->Visible() && !c->filter_.expr_.trimmed().isEmpty())
            return true;
    return false;
}

TGridFilterSQL TDBGridEh::BuildFilter() const
{
    std::vector<qzgrid::FilterColumn> cols;
    for (int v = 0; v < columns_.Count(); ++v) {
        const TColumnEh *c = columns_.Items(v);
        const TSTColumnFilterEh &f = c->STFilter();
        if (!c->Visible() || f.ExpressionStr().trimmed().isEmpty())
            continue;
        // A filter text with a closed data set or an unknown field throws rather than being left
        // out silently.
        if (!ds_ || !ds_->active())
            throw qzgrid::FilterError(QStringLiteral("Фильтр не применён: набор данных закрыт"));
        // The filter's DataField overrides the column's field, and its SQLExpression overrides the
        // quoted field name.
        const QString field = f.DataField().isEmpty() ? c->FieldName() : f.DataField();
        const int fi = field.isEmpty() ? -1 : ds_->fieldIndex(field);
        if (fi < 0)
            throw qzgrid::FilterError(QStringLiteral("Фильтр столбца \"%1\": поля \"%2\" нет в наборе данных")
                                          .arg(c->ShortCaption(), field));
        qzgrid::FilterColumn fc;
        fc.caption = c->ShortCaption();
        fc.type = ds_->field(fi).type();
        fc.sqlName = f.SQLExpression().isEmpty() ? qzgrid::quoteIdentifier(ds_->field(fi).name()) : f.SQLExpression();
        fc.text = f.ExpressionStr();
        if (f.HasLookup()) {
            fc.lookup = true;
            fc.lookupItems = f.LookupItems();
            fc.keyType = fc.type;
        }
        cols.push_back(std::move(fc));
    }
    qzgrid::FilterSQL sql = qzgrid::buildFilterSQL(cols);
    TGridFilterSQL out;
    // The condition begins with 1=1, so with no filters at all it is still a valid true condition.
    out.condition = QStringLiteral(" 1=1") + sql.condition;
    out.params = std::move(sql.params);
    return out;
}

void TDBGridEh::ApplyFilter()
{
    if (OnApplyFilter)
        OnApplyFilter();
    else
        DefaultApplyFilter();
}

void TDBGridEh::DefaultApplyFilter()
{
    if (!ds_)
        return;
    const TGridFilterSQL f = BuildFilter();
    const QString oldSql = ds_->selectSQL();
    std::vector<std::pair<QString, QVariant>> oldParams;
    for (const auto &p : f.params)
        oldParams.emplace_back(p.first, ds_->paramValue(p.first));
    // The condition replaces the marker text in the data set's select; a select without the marker
    // throws.
    if (!ds_->setFilterMarker(filterMarker_, f.condition))
        throw qzgrid::FilterError(QStringLiteral("В тексте запроса набора данных %1 нет строки \"%2\"")
                                      .arg(ds_->objectName, filterMarker_));
    for (const auto &p : f.params)
        ds_->setParam(p.first, p.second);
    // A failed open restores the select and the earlier values of the parameters the filter set,
    // reopens quietly, and rethrows the first error.
    try {
        ds_->open();
    } catch (...) {
        ds_->setSelectSQL(oldSql);
        for (const auto &p : oldParams)
            ds_->setParam(p.first, p.second);
        try {
            ds_->open();
        } catch (...) {
        }
        throw;
    }
}

void TDBGridEh::filterEdited(int logical, const QString &text, bool apply)
{
    if (logical < 0 || logical >= columns_.Count())
        return;
    // Every edit stores the text; only apply runs the filter, and its errors are reported.
    columns_.ByLogical(logical)->STFilter().SetExpressionStr(text);
    if (!apply)
        return;
    try {
        ApplyFilter();
    } catch (const std::exception &e) {
        reportError(e);
    }
}

// ---- editing ------------------------------------------------------------------------------

bool TDBGridEh::setCellText(int row, TColumnEh &column, const QString &text)
{
    // Hidden conditions: no data set, closed, read-only grid or column, or a column with no field.
    if (!ds_ || !ds_->active() || readOnly_ || column.ReadOnly() || column.FieldIndex() < 0)
        return false;
    try {
        // The text is parsed first, so a bad entry never moves the row.
        const QVariant v = qzgrid::parseEditText(text, column.FieldType(), column.ShortCaption());
        if (ds_->recNo() - 1 != row)
            ds_->setRecNo(row + 1);
        // A move the data set refused leaves the value unwritten.
        if (ds_->recNo() - 1 != row)
            return false;
        ds_->edit();
        ds_->field(column.FieldIndex()).setValue(v);
        return true;
    } catch (const std::exception &e) {
        reportError(e);
        return false;
    }
}

// ---- layout -------------------------------------------------------------------------------

QString TDBGridEh::columnKey(const TColumnEh &c) const
{
    // Keys follow list order, not screen order: two columns on NAME give NAME and NAME#2, and
    // columns without a field give #1, #2.
    int n = 0;
    for (int i = 0; i < c.logical_; ++i)
        if (columns_.cols_[i]->fieldName_.compare(c.fieldName_, Qt::CaseInsensitive) == 0)
            ++n;
    if (c.fieldName_.isEmpty())
        return QStringLiteral("#%1").arg(n + 1);
    return n == 0 ? c.fieldName_ : QStringLiteral("%1#%2").arg(c.fieldName_).arg(n + 1);
}

void TDBGridEh::SaveColumnsLayout(TIniFile &ini, const QString &section, bool deleteSection) const
{
    if (deleteSection)
        ini.EraseSection(section);
    // Unless the section was erased, a value already stored is not written again.
    auto put = [&](const QString &key, const QString &value) {
        // Every write rewrites the file: skip what is already there.
        if (deleteSection || ini.ReadString(section, key) != value)
            ini.WriteString(section, key, value);
    };
    // The row height is saved under (Default), followed by 1.
    put(QStringLiteral("(Default)"), QStringLiteral("%1,1").arg(RowHeight()));
    for (const auto &c : columns_.cols_)
        put(columnKey(*c), QStringLiteral("%1,%2,%3,%4,%5")
                               .arg(c->Index())
                               .arg(c->Width())
                               .arg(c->Visible() ? 1 : 0)
                               .arg(static_cast<int>(c->title_.marker_))
                               .arg(c->title_.sortIndex_));
}

void TDBGridEh::RestoreColumnsLayout(const TIniFile &ini, const QString &section, TDBGridEhRestoreParams params)
{
    struct Saved {
        TColumnEh *c;
        int index;
    };
    std::vector<Saved> placed;
    bool markers = false;
    for (const auto &cp : columns_.cols_) {
        TColumnEh *c = cp.get();
        const QString key = columnKey(*c);
        if (!ini.ValueExists(section, key))
            continue;
        const QStringList parts = ini.ReadString(section, key).split(',');
        std::vector<int> v;
        bool good = true;
        for (const QString &p : parts) {
            bool ok = false;
            v.push_back(p.trimmed().toInt(&ok));
            good = good && ok;
        }
        if (!good || v.empty())
            continue;  // a damaged entry leaves the column as it is
        v.resize(5, 0);
        if ((params & grpColWidthsEh) && v[1] > 0)
            c->SetWidth(v[1]);
        if (params & grpColVisibleEh)
            c->SetVisible(v[2] != 0);
        if (params & grpSortMarkerEh) {
            // Stored 1 and 2 become ascending and descending; a marked column's sort index is at
            // least 1.
            c->title_.marker_ = v[3] == 1 ? smAscEh : v[3] == 2 ? smDescEh : smNoneEh;
            c->title_.sortIndex_ = c->title_.marker_ == smNoneEh ? 0 : std::max(1, v[4]);
            markers = true;
        }
        if (params & grpColIndexEh)
            placed.push_back({c, v[0]});
    }
    if (markers)
        recomputeSortIndexes();
    if ((params & grpColIndexEh) && !placed.empty()) {
        const int n = columns_.Count();
        // Example with four columns: saved indexes A 2, B 2, C 9 give A at 2, B at 3, C clamped to
        // 3 and taken, so wrapped to 0, and the unsaved D fills place 1, giving C D A B.
        std::stable_sort(placed.begin(), placed.end(), [](const Saved &a, const Saved &b) { return a.index < b.index; });
        std::vector<TColumnEh *> order(n, nullptr);
        std::vector<bool> isPlaced(n, false);
        for (const Saved &s : placed) {
            int p = std::clamp(s.index, 0, n - 1);
            while (p < n && order[p])
                ++p;
            if (p == n) {
                p = 0;
                while (order[p])
                    ++p;
            }
            order[p] = s.c;
            isPlaced[s.c->logical_] = true;
        }
        std::vector<TColumnEh *> rest;
        // Columns with no saved place fill the gaps in their current screen order.
        for (int v = 0; v < n; ++v) {
            TColumnEh *c = columns_.Items(v);
            if (!isPlaced[c->logical_])
                rest.push_back(c);
        }
        size_t r = 0;
        for (int p = 0; p < n; ++p)
            if (!order[p])
                order[p] = rest[r++];
        for (int p = 0; p < n; ++p)
            order[p]->SetIndex(p);
    }
    if ((params & grpRowHeightEh) && ini.ValueExists(section, QStringLiteral("(Default)"))) {
        bool ok = false;
        const int h = ini.ReadString(section, QStringLiteral("(Default)")).section(',', 0, 0).trimmed().toInt(&ok);
        // Only a height from 1 to 499 is restored.
        if (ok && h > 0 && h < 500)
            SetRowHeight(h);
    }
    header_->relayout();
    refreshLayout();
}

void TDBGridEh::SaveColumnsLayoutIni(const QString &fileName, const QString &section, bool deleteSection) const
{
    TIniFile ini(fileName);
    SaveColumnsLayout(ini, section, deleteSection);
}

void TDBGridEh::RestoreColumnsLayoutIni(const QString &fileName, const QString &section, TDBGridEhRestoreParams params)
{
    const TIniFile ini(fileName);
    RestoreColumnsLayout(ini, section, params);
}

// ---- clipboard ------------------------------------------------------------------------------

namespace {

QString clipCell(const QString &s)
{
    // Cells with tabs, line breaks or quotes are quoted, inner quotes doubled: a"b becomes "a""b".
    if (!s.contains('\t') && !s.contains('\n') && !s.contains('\r') && !s.contains('"'))
        return s;
    QString q = s;
    q.replace('"', QStringLiteral("\"\""));
    return '"' + q + '"';
}

}  // namespace

QString TDBGridEh::SelectionAsText() const
{
    if (!ds_ || !ds_->active())
        return QString();
    // Without a multi-row selection only the current cell is copied.
    if (!(multiSelect_ && selected_.Count() > 0)) {
        const TColumnEh *c = SelectedColumn();
        const int row = ds_->recNo() - 1;
        return c && row >= 0 ? clipCell(c->DisplayText(row)) : QString();
    }
    std::vector<int> rows;
    rows.reserve(selected_.Count());
    for (quint64 b : selected_.List()) {
        // Bookmarks whose rows no longer exist are skipped; rows are then copied in data set
        // order, not selection order.
        const int r = ds_->rowOfBookmark(b);
        if (r >= 0)
            rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<const TColumnEh *> cols;
    for (int v = 0; v < columns_.Count(); ++v)
        if (columns_.Items(v)->Visible())
            cols.push_back(columns_.Items(v));
    QString out;
    // Visible columns in screen order, tab-separated, each row ending with a newline, the last
    // included.
    for (int r : rows) {
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i)
                out += '\t';
            out += clipCell(cols[i]->DisplayText(r));
        }
        out += '\n';
    }
    return out;
}

void TDBGridEh::CopyToClipboard() const
{
    QGuiApplication::clipboard()->setText(SelectionAsText());
}

// ---- drawing --------------------------------------------------------------------------------

TCellParamsEh TDBGridEh::CellParams(TColumnEh &column, int row) const
{
    TCellParamsEh p;
    p.Text = column.DisplayText(row);
    p.Font = font();
    p.Alignment = column.EffectiveAlignment();
    const QModelIndex cur = currentIndex();
    const bool currentCell = cur.isValid() && cur.row() == row && cur.column() == column.logical_;
    // A cell is highlighted when its row is selected or it is the current cell; the focus frame is
    // drawn only for the current cell while the grid has focus.
    const bool rowSelected = multiSelect_ && ds_ && selected_.Find(ds_->bookmarkOfRow(row));
    p.CurrentRow = ds_ && ds_->recNo() - 1 == row;
    p.Selected = rowSelected || currentCell;
    p.Focused = currentCell && hasFocus();
    // Colours come from the active group when focused, the inactive group otherwise.
    const QPalette::ColorGroup g = hasFocus() ? QPalette::Active : QPalette::Inactive;
    if (p.Selected) {
        p.Background = palette().color(g, QPalette::Highlight);
        p.TextColor = palette().color(g, QPalette::HighlightedText);
    } else {
        p.Background = palette().color(g, QPalette::Base);
        p.TextColor = palette().color(g, QPalette::Text);
    }
    return p;
}

void TDBGridEh::DefaultDrawColumnCell(QPainter *p, const QRect &rect, TColumnEh &column, int row, const TCellParamsEh &params)
{
    p->save();
    p->fillRect(rect, params.Background);
    p->setFont(params.Font);
    p->setPen(params.TextColor);
    const QRect r = rect.adjusted(2, 0, -2, 0);
    if (column.Checkboxes()) {
        const QString v = column.Value(row).toString();
        QStyleOptionButton o;
        o.initFrom(this);
        const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
        const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
        o.rect = QRect(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h);
        // Only the texts 1 and 0 give checked and unchecked; any other value draws the box as
        // partly checked.
        o.state = QStyle::State_Enabled | (v == "1" ? QStyle::State_On : v == "0" ? QStyle::State_Off : QStyle::State_NoChange);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &o, p, this);
    } else if (!column.ImageList().isEmpty()) {
        const int i = column.ImageIndexOf(column.Value(row));
        if (i >= 0)
            column.ImageList()[i].paint(p, r, params.Alignment | Qt::AlignVCenter);
    } else {
        // At most 1000 characters are drawn, with line breaks and tabs turned into spaces so the
        // text stays on one line, elided at the right.
        QString t = params.Text.left(1000);
        t.replace('\r', ' ').replace('\n', ' ').replace('\t', ' ');
        const QFontMetrics fm(params.Font);
        p->drawText(r, params.Alignment | Qt::AlignVCenter, fm.elidedText(t, Qt::ElideRight, r.width()));
    }
    if (params.Focused) {
        QStyleOptionFocusRect fo;
        fo.initFrom(this);
        fo.rect = rect;
        fo.backgroundColor = params.Background;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, p, this);
    }
    p->restore();
}

void TDBGridEh::paintCell(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index)
{
    if (!index.isValid() || index.column() >= columns_.Count() || !ds_)
        return;
    TColumnEh &c = *columns_.ByLogical(index.column());
    TCellParamsEh params = CellParams(c, index.row());
    if (OnGetCellParams) {
        const QColor highlight = params.Background, highlightText = params.TextColor;
        OnGetCellParams(c, index.row(), params);
        // A selected cell given a background of the handler's own keeps no
        // highlight, so its text takes the ordinary colour: the highlight's
        // (white) text vanished on a light row colour.
        if (params.Selected && params.Background != highlight && params.TextColor == highlightText)
            params.TextColor = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Text);
    }
    if (OnDrawColumnCell)
        OnDrawColumnCell(p, opt.rect, c, index.row(), params);
    else
        DefaultDrawColumnCell(p, opt.rect, c, index.row(), params);
}

// ---- mouse and keys ----------------------------------------------------------------------

void TDBGridEh::selectRange(int fromRow, int toRow)
{
    if (!ds_ || fromRow < 0 || toRow < 0)
        return;
    // Selects every row from one to the other, both included, in either order, stopping at the
    // last record.
    const int a = std::min(fromRow, toRow), b = std::max(fromRow, toRow);
    for (int r = a; r <= b && r < ds_->recordCount(); ++r)
        selected_.Select(ds_->bookmarkOfRow(r), true);
}

void TDBGridEh::mousePressEvent(QMouseEvent *e)
{
    header_->closeEditor(true);
    const QModelIndex idx = indexAt(e->position().toPoint());
    // The previous press is kept because a double click's second press replaces lastPress_ before
    // mouseDoubleClickEvent runs.
    prevPress_ = lastPress_;
    lastPress_ = Press();
    if (e->button() == Qt::LeftButton && idx.isValid() && ds_) {
        const Qt::KeyboardModifiers m = e->modifiers();
        if (multiSelect_) {
            // Ctrl toggles one row and makes it the anchor; Shift selects from the anchor, or from
            // the current record without one; a plain press clears the selection.
            if (m & Qt::ControlModifier) {
                const Bookmark b = ds_->bookmarkOfRow(idx.row());
                selected_.Select(b, !selected_.Find(b));
                anchorRow_ = idx.row();
            } else if (m & Qt::ShiftModifier) {
                selectRange(anchorRow_ >= 0 ? anchorRow_ : std::max(0, ds_->recNo() - 1), idx.row());
            } else {
                selected_.Clear();
                anchorRow_ = idx.row();
            }
        }
        lastPress_.valid = true;
        lastPress_.plain = !(m & (Qt::ControlModifier | Qt::ShiftModifier));
        // The press is recorded by bookmark and rowShape_, so a later handler can find its row
        // after rows moved.
        lastPress_.row = ds_->bookmarkOfRow(idx.row());
        lastPress_.logical = idx.column();
        lastPress_.pos = e->position().toPoint();
        lastPress_.rect = visualRect(idx);
        lastPress_.shape = rowShape_;
    }
    QTableView::mousePressEvent(e);
}

void TDBGridEh::mouseReleaseEvent(QMouseEvent *e)
{
    QTableView::mouseReleaseEvent(e);
    const Press press = lastPress_;
    // Marked released so a double click after it uses this press, and a second release does not
    // count as another click.
    lastPress_.released = true;
    // A click: released where the cell was pressed, and its row (wherever
    // leaving the row before moved it) is current.
    if (e->button() != Qt::LeftButton || !press.valid || press.released || !press.plain ||
        !press.rect.contains(e->position().toPoint()) || !ds_ || !ds_->active() || ds_->bookmark() != press.row ||
        press.logical < 0 || press.logical >= columns_.Count())
        return;
    TColumnEh &c = *columns_.ByLogical(press.logical);
    // OnCellClick runs before the check box toggles, so it sees the old value.
    if (OnCellClick)
        OnCellClick(c);
    // The check box follows the click, after the handler has run.
    toggleCheckbox(c, ds_->recNo() - 1);
}

void TDBGridEh::toggleCheckbox(TColumnEh &c, int row)
{
    // Toggles only on the data set's current row, and only where the cell may be edited.
    if (!ds_ || !ds_->active() || !c.Checkboxes() || readOnly_ || c.ReadOnly() || c.FieldIndex() < 0 ||
        ds_->recNo() - 1 != row)
        return;
    try {
        const int fi = c.FieldIndex();
        // Only the text 1 counts as checked; numeric fields get 0 or 1 as integers, others the
        // strings 0 or 1.
        const bool checked = ds_->value(row, fi).toString() == "1";
        const fb::FieldType t = c.FieldType();
        const bool numeric = t == fb::FieldType::Integer || t == fb::FieldType::BigInt || t == fb::FieldType::Numeric ||
                             t == fb::FieldType::Float || t == fb::FieldType::Boolean;
        ds_->edit();
        ds_->field(fi).setValue(numeric ? QVariant::fromValue<qlonglong>(checked ? 0 : 1)
                                        : QVariant(QString::fromLatin1(checked ? "0" : "1")));
    } catch (const std::exception &ex) {
        reportError(ex);
    }
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent *e)
{
    QPoint pos = e->position().toPoint();
    // Both clicks of a double click aim at the cell its first press hit.
    // When that press moved the rows (leaving the row being edited dropped
    // or added one) the second press met another row at the same place:
    // the double click goes to the row first pressed.
    const Press &first = lastPress_.released || !prevPress_.valid ? lastPress_ : prevPress_;
    bool moved = false;
    if (ds_ && ds_->active() && first.valid && first.shape != rowShape_ && first.logical >= 0 &&
        first.logical < model_->columnCount() &&
        (pos - first.pos).manhattanLength() <= QGuiApplication::styleHints()->mouseDoubleClickDistance()) {
        const int row = ds_->rowOfBookmark(first.row);
        const QModelIndex aimed = row >= 0 ? model_->index(row, first.logical) : QModelIndex();
        if (aimed.isValid() && indexAt(pos) != aimed) {
            const QRect r = visualRect(aimed);
            if (r.isValid() && viewport()->rect().intersects(r)) {
                // The point is moved onto the aimed cell: its x clamped to the cell, its y at the
                // cell's centre.
                pos = QPoint(std::clamp(pos.x(), r.left(), r.right()), r.center().y());
                moved = true;
            }
        }
    }
    if (moved) {
        // The second press as it was meant: on that row.
        QMouseEvent press(QEvent::MouseButtonPress, pos, viewport()->mapToGlobal(pos), e->button(), e->buttons(),
                          e->modifiers(), e->pointingDevice());
        QTableView::mousePressEvent(&press);
    }
    const QModelIndex idx = indexAt(pos);
    // OnDblClick replaces the view's own double click, which would start editing.
    if (idx.isValid() && OnDblClick) {
        OnDblClick();
        return;
    }
    if (!moved) {
        QTableView::mouseDoubleClickEvent(e);
        return;
    }
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, viewport()->mapToGlobal(pos), e->button(), e->buttons(),
                    e->modifiers(), e->pointingDevice());
    QTableView::mouseDoubleClickEvent(&dbl);
}

void TDBGridEh::keyPressEvent(QKeyEvent *e)
{
    // Ctrl+C and Ctrl+Insert copy the selection, or the current cell without one.
    if (e->matches(QKeySequence::Copy) || (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ControlModifier)) {
        CopyToClipboard();
        e->accept();
        return;
    }
    if (multiSelect_ && e->matches(QKeySequence::SelectAll)) {
        selected_.SelectAll();
        e->accept();
        return;
    }
    // Escape with no cell editor open cancels the data set's edit or insert.
    if (e->key() == Qt::Key_Escape && state() != EditingState && ds_ &&
        (ds_->state() == fb::DataSet::State::Edit || ds_->state() == fb::DataSet::State::Insert)) {
        try {
            ds_->cancel();
        } catch (const std::exception &ex) {
            reportError(ex);
        }
        e->accept();
        return;
    }
    // Space toggles the current column's check box when no editor is open.
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier && state() != EditingState) {
        if (TColumnEh *c = SelectedColumn(); c && c->Checkboxes()) {
            toggleCheckbox(*c, Row());
            e->accept();
            return;
        }
    }
    const int key = e->key();
    const bool nav = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
                     key == Qt::Key_Home || key == Qt::Key_End;
    // Shift with a navigation key extends the multi-row selection from the anchor over the rows
    // passed.
    if (multiSelect_ && nav && (e->modifiers() & Qt::ShiftModifier) && state() != EditingState) {
        const int from = Row();
        if (anchorRow_ < 0)
            anchorRow_ = from;
        // Move as without Shift, then select what was passed over.
        QKeyEvent plain(e->type(), key, e->modifiers() & ~Qt::ShiftModifier, e->text());
        QTableView::keyPressEvent(&plain);
        selectRange(from, Row());
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
    // A plain navigation key moves the anchor to the row reached.
    if (nav)
        anchorRow_ = Row();
}

void TDBGridEh::focusInEvent(QFocusEvent *e)
{
    // The view would otherwise pick its first row as current on focus.
    if (syncPending_ || !currentIndex().isValid())
        SyncCurrentRow();
    QTableView::focusInEvent(e);
    viewport()->update();
}

bool TDBGridEh::EditCurrentRow(const QString &fieldName)
{
    if (!ds_ || !model() || readOnly_ || ds_->recNo() < 1)
        return false;
    TColumnEh *target = nullptr;
    // The first visible, editable column in list order, matching the field name without regard to
    // case, or any such column when the name is empty.
    for (int c = 0; c < columns_.Count() && !target; ++c) {
        TColumnEh *col = columns_[c];
        if (col->Visible() && !col->ReadOnly() &&
            (fieldName.isEmpty() || col->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0))
            target = col;
    }
    if (!target)
        return false;
    // The data set's current row (a new one stands after the row the view
    // may still show as current); the model counts columns by their place
    // in the list, not on the screen.
    const QModelIndex at = model()->index(ds_->recNo() - 1, target->LogicalIndex());
    if (!at.isValid())
        return false;
    setFocus();
    setCurrentIndex(at);
    scrollTo(at);
    edit(at);
    // Returns whether an editor was actually opened.
    return state() == QAbstractItemView::EditingState;
}

void TDBGridEh::CommitEdit()
{
    if (state() != QAbstractItemView::EditingState)
        return;
    // The editor is a child of the viewport: the focused one, else the one
    // on view.
    QWidget *editor = nullptr;
    QWidget *focus = QApplication::focusWidget();
    // The focused widget's ancestor that is a direct child of the viewport is taken as the editor.
    if (focus && viewport()->isAncestorOf(focus)) {
        editor = focus;
        while (editor->parentWidget() != viewport())
            editor = editor->parentWidget();
    }
    if (!editor)
        for (QWidget *w : viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible()) {
                editor = w;
                break;
            }
    if (!editor)
        return;
    // The guard detects an editor deleted during commitData, so a deleted widget is never closed.
    QPointer<QWidget> guard(editor);
    commitData(editor);
    if (guard)
        closeEditor(guard, QAbstractItemDelegate::NoHint);
}

void TDBGridEh::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The item delegate asks to revert only for Escape.
    if (hint == QAbstractItemDelegate::RevertModelCache && OnEditorEscape && editor) {
        QPointer<QWidget> guard(editor);
        commitData(editor);
        if (guard)
            QTableView::closeEditor(guard, QAbstractItemDelegate::NoHint);
        OnEditorEscape();
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void TDBGridEh::CommitEdits(QWidget *scope, const fb::DataSet *ds)
{
    if (!scope)
        return;
    // Commits every grid under scope, or only those showing the given data set.
    for (TDBGridEh *g : scope->findChildren<TDBGridEh *>())
        if (!ds || g->DataSet() == ds)
            g->CommitEdit();
}

void TDBGridEh::focusOutEvent(QFocusEvent *e)
{
    QTableView::focusOutEvent(e);
    // Repaints so the highlight turns to the inactive colours.
    viewport()->update();
}
