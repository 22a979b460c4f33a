/*
 * Connects the grid to Qt's model/view classes and draws its header, filter row and footer. The
 * model reports rows_ rows and one column per grid column, and gets each cell's text, value,
 * alignment and hint from the column and the grid. rows_ and the indicator row change only through
 * resetRows, rowInserted and rowRemoved, so the grid must call these in step with its data set.
 * The header draws each title as levels split on '|', joins upper levels across neighbouring
 * sections that share the same prefix, and puts a filter row under the titles with an inline
 * editor whose result goes back to filterEdited. The footer bar lines its cells up with the
 * header's sections, and the delegate hands all cell painting to the grid.
 */
#include "dbgrideh_p.h"

#include "elidedlabel.h"
#include "gridformat.h"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionHeader>
#include <QToolTip>

// ---- model ------------------------------------------------------------------

TDBGridEhModel::TDBGridEhModel(TDBGridEh *grid) : QAbstractTableModel(grid), grid_(grid) {}

// Reports a cell-level failure with the grid name, the calling method and the column's field name.
// It is used by the catch blocks below so that a failing cell never throws out to the view.
void TDBGridEhModel::traceCell(const char *where, const TColumnEh *c, const char *what) const
{
    qzgrid::reportFault(QStringLiteral("%1.%2 column '%3': %4")
                            .arg(grid_ ? grid_->objectName() : QString(), QLatin1String(where),
                                 c ? c->FieldName() : QString(), QString::fromUtf8(what)));
}

// The table is flat. The row count is the model's own rows_ and is not read from the data set.
int TDBGridEhModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !grid_ ? 0 : rows_;
}

int TDBGridEhModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !grid_ ? 0 : grid_->Columns().Count();
}

QVariant TDBGridEhModel::data(const QModelIndex &index, int role) const
{
    // Rows at or past rows_ return nothing, in case a paint arrives before the row count is
    // updated.
    if (!grid_ || !index.isValid() || !grid_->DataSet() || index.row() >= rows_)
        return QVariant();
    const TColumnEh *c = grid_->Columns().ByLogical(index.column());
    try {
        switch (role) {
        case Qt::DisplayRole:
            return c->DisplayText(index.row());
        case Qt::EditRole:
            return qzgrid::editText(c->Value(index.row()), c->FieldType());
        case qzgrid::RawValueRole:
            return c->Value(index.row());
        case textlimit::Role:
            return textlimit::ofField(c->Field());
        case Qt::TextAlignmentRole:
            return static_cast<int>(c->EffectiveAlignment() | Qt::AlignVCenter);
        // Tooltips come only from the grid's OnDataHint handler. An empty hint returns no value,
        // so no tooltip shows.
        case Qt::ToolTipRole: {
            if (!grid_->OnDataHint)
                return QVariant();
            const QString hint = grid_->OnDataHint(*c, index.row());
            return hint.isEmpty() ? QVariant() : QVariant(hint);
        }
        default:
            return QVariant();
        }
    } catch (const std::exception &e) {
        // A value that cannot be read now (a blob whose connection is gone,
        // a column whose field is missing) draws as an empty cell; the next
        // paint tries again.
        traceCell("data", c, e.what());
        return QVariant();
    } catch (...) {
        traceCell("data", c, "unknown error");
        return QVariant();
    }
}

bool TDBGridEhModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only EditRole writes are accepted. The result is whatever setCellText returns, and a thrown
    // error counts as a failed write.
    if (!grid_ || !index.isValid() || role != Qt::EditRole)
        return false;
    TColumnEh *c = grid_->Columns().ByLogical(index.column());
    try {
        return grid_->setCellText(index.row(), *c, value.toString());
    } catch (const std::exception &e) {
        traceCell("setData", c, e.what());
    } catch (...) {
        traceCell("setData", c, "unknown error");
    }
    return false;
}

QVariant TDBGridEhModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!grid_)
        return QVariant();
    // Horizontal headers give the full caption, including its '|' levels. Vertical headers give
    // only the arrow, on the indicator row.
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= grid_->Columns().Count())
            return QVariant();
        const TColumnEh *c = grid_->Columns().ByLogical(section);
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return c->Title().Caption();
        if (role == qzgrid::FieldNameRole)
            return c->FieldName();
        return QVariant();
    }
    if (role == Qt::DecorationRole && section == indicatorRow_) {
        // The 7×9 right-pointing triangle is built once, on first use, and shared by every grid.
        static QPixmap arrow = [] {
            QPixmap pm(7, 9);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(Qt::black);
            p.setPen(Qt::NoPen);
            const QPointF pts[3] = {{0, 0}, {7, 4.5}, {0, 9}};
            p.drawPolygon(pts, 3);
            return pm;
        }();
        return arrow;
    }
    return QVariant();
}

bool TDBGridEhModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (!grid_ || orientation != Qt::Horizontal || section < 0 || section >= grid_->Columns().Count())
        return false;
    // Editing a header's text sets the column's caption, which in turn notifies the grid.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return false;
    grid_->Columns().ByLogical(section)->Title().SetCaption(value.toString());
    return true;
}

Qt::ItemFlags TDBGridEhModel::flags(const QModelIndex &index) const
{
    if (!grid_ || !index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TColumnEh *c = grid_->Columns().ByLogical(index.column());
    try {
        // A cell is editable only when neither the grid nor the column is read-only, the column
        // shows no checkboxes, its field exists and the field is not a Blob. A failure while
        // checking leaves the cell non-editable.
        if (!grid_->ReadOnly() && !c->ReadOnly() && !c->Checkboxes() && c->FieldIndex() >= 0 &&
            c->FieldType() != fb::FieldType::Blob)
            f |= Qt::ItemIsEditable;
    } catch (const std::exception &e) {
        traceCell("flags", c, e.what());
    } catch (...) {
        traceCell("flags", c, "unknown error");
    }
    return f;
}

void TDBGridEhModel::resetRows(int rows)
{
    beginResetModel();
    rows_ = rows;
    // A reset forgets the indicator row. The grid must call indicatorMoved again to show it.
    indicatorRow_ = -1;
    endResetModel();
}

void TDBGridEhModel::rowInserted(int row)
{
    // Out-of-range rows are clamped, so the insert lands at the start or end. An indicator at or
    // below the inserted row moves down. For example, indicator 3 and an insert at 3 give
    // indicator 4.
    row = std::clamp(row, 0, rows_);
    beginInsertRows(QModelIndex(), row, row);
    ++rows_;
    if (indicatorRow_ >= row)
        ++indicatorRow_;
    endInsertRows();
}

void TDBGridEhModel::rowRemoved(int row)
{
    // Removing the indicator's own row hides the arrow. Rows below it shift the indicator up by
    // one.
    if (row < 0 || row >= rows_)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    --rows_;
    if (indicatorRow_ == row)
        indicatorRow_ = -1;
    else if (indicatorRow_ > row)
        --indicatorRow_;
    endRemoveRows();
}

void TDBGridEhModel::rowChanged(int row)
{
    if (row < 0 || row >= rows_ || columnCount() == 0)
        return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Repaints the whole column and its header section, for example after a format or caption change.
void TDBGridEhModel::columnChanged(int logical)
{
    if (logical < 0 || logical >= columnCount())
        return;
    if (rows_ > 0)
        emit dataChanged(index(0, logical), index(rows_ - 1, logical));
    emit headerDataChanged(Qt::Horizontal, logical, logical);
}

void TDBGridEhModel::indicatorMoved(int oldRow, int newRow)
{
    // Skips the work only when nothing would change. An out-of-range new row clears the indicator.
    // Both the old and new header rows are repainted.
    if (oldRow == newRow && newRow == indicatorRow_)
        return;
    const int was = indicatorRow_;
    indicatorRow_ = newRow >= 0 && newRow < rows_ ? newRow : -1;
    if (was >= 0 && was < rows_)
        emit headerDataChanged(Qt::Vertical, was, was);
    if (indicatorRow_ >= 0)
        emit headerDataChanged(Qt::Vertical, indicatorRow_, indicatorRow_);
}

// ---- header -----------------------------------------------------------------

TDBGridEhHeader::TDBGridEhHeader(TDBGridEh *grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid)
{
    // Sections are not clickable in Qt's sense. Clicks are recognised in the mouse handlers so
    // that drags, resizes and the filter row can be told apart from title clicks.
    setSectionsClickable(false);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
    setTextElideMode(Qt::ElideRight);
    // Spanned upper levels are drawn by every section they cover.
    connect(this, &QHeaderView::sectionResized, this, [this] { viewport()->update(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
}

// The number of title levels is the most '|' parts among visible columns. For example, one visible
// "A|B|C" caption gives 3 levels even if all the others have 1.
int TDBGridEhHeader::levels() const
{
    int n = 1;
    for (int i = 0; i < grid_->Columns().Count(); ++i) {
        const TColumnEh *c = grid_->Columns().ByLogical(i);
        if (!isSectionHidden(i))
            n = std::max(n, static_cast<int>(c->Title().Caption().count('|')) + 1);
    }
    return n;
}

int TDBGridEhHeader::lineHeight() const { return fontMetrics().height() + 6; }
int TDBGridEhHeader::titleHeight() const { return levels() * lineHeight(); }
// The filter row takes height only while it is shown.
int TDBGridEhHeader::filterHeight() const { return grid_->FilterRowVisible() ? fontMetrics().height() + 8 : 0; }

QSize TDBGridEhHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setHeight(titleHeight() + filterHeight());
    return s;
}

void TDBGridEhHeader::relayout()
{
    updateGeometry();
    viewport()->update();
}

// True when the other column's caption has a level beyond `level` and its first level+1 parts
// equal `parts`. For example, "Sales|Q1" and "Sales|Q2" share level 0, but plain "Sales" does not,
// because that is its last level.
bool TDBGridEhHeader::samePrefix(int logical, const QStringList &parts, int level) const
{
    const QStringList other = grid_->Columns().ByLogical(logical)->Title().Caption().split('|');
    if (other.size() <= level + 1)
        return false;
    for (int k = 0; k <= level; ++k)
        if (other[k] != parts[k])
            return false;
    return true;
}

// Returns the style option for one level and sets *band to the rectangle that level fills in this
// section. The last level stretches to the bottom of the title area. For example, with 3 levels, a
// line height of 20 and caption "A|B", level 1 runs from y+20 to y+60.
QStyleOptionHeader TDBGridEhHeader::titleOption(int logical, int level, const QRect &rect, QRect *band) const
{
    const TColumnEh *c = grid_->Columns().ByLogical(logical);
    const QStringList parts = c->Title().Caption().split('|');
    const int lh = lineHeight();
    const int n = static_cast<int>(parts.size());
    const int k = std::clamp(level, 0, n - 1);
    const bool last = k == n - 1;
    const int y0 = rect.y() + k * lh;
    const int y1 = last ? rect.y() + titleHeight() : y0 + lh;
    *band = QRect(rect.x(), y0, rect.width(), y1 - y0);
    QRect span = *band;
    // Upper levels widen the drawn rectangle over adjacent visible sections that share the prefix.
    // Hidden sections are skipped over, and the first section with a different prefix stops the
    // span.
    if (!last) {
        const int vis = visualIndex(logical);
        for (int v = vis - 1; v >= 0; --v) {
            const int lg = logicalIndex(v);
            if (isSectionHidden(lg))
                continue;
            if (!samePrefix(lg, parts, k))
                break;
            span.setLeft(sectionViewportPosition(lg));
        }
        for (int v = vis + 1; v < count(); ++v) {
            const int lg = logicalIndex(v);
            if (isSectionHidden(lg))
                continue;
            if (!samePrefix(lg, parts, k))
                break;
            span.setRight(sectionViewportPosition(lg) + sectionSize(lg) - 1);
        }
    }
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = span;
    opt.section = logical;
    opt.text = parts[k];
    opt.textAlignment = last ? c->Title().Alignment() : Qt::Alignment(Qt::AlignCenter);
    if (last && c->Title().ImageIndex() >= 0 && c->Title().ImageIndex() < grid_->TitleImages().size()) {
        opt.icon = grid_->TitleImages()[c->Title().ImageIndex()];
        opt.iconAlignment = Qt::AlignCenter;
    }
    // Every level is drawn as a middle section. Only the last level carries the alignment, image
    // and sort arrow; upper levels are centred.
    opt.position = QStyleOptionHeader::Middle;
    opt.state |= QStyle::State_Enabled;
    if (last && c->Title().SortMarker() != smNoneEh)
        opt.sortIndicator = c->Title().SortMarker() == smAscEh ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
    return opt;
}

// The width available for text is the label width minus the icon and margin when there is an icon.
// For example, a label 100 wide with a 16-pixel icon and a 4-pixel margin leaves 80.
QString TDBGridEhHeader::shownTitle(const QStyleOptionHeader &opt) const
{
    // The style draws a title as it is, clipped at both sides when centred:
    // a title wider than its column is cut at its end here.
    int w = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this).width();
    if (!opt.icon.isNull())
        w -= style()->pixelMetric(QStyle::PM_SmallIconSize, &opt, this) +
             style()->pixelMetric(QStyle::PM_HeaderMargin, &opt, this);
    return opt.fontMetrics.elidedText(opt.text, textElideMode(), std::max(0, w));
}

void TDBGridEhHeader::paintSection(QPainter *painter, const QRect &rect, int logical) const
{
    if (!rect.isValid() || logical < 0 || logical >= grid_->Columns().Count())
        return;
    const TColumnEh *c = grid_->Columns().ByLogical(logical);
    const int n = static_cast<int>(c->Title().Caption().count('|')) + 1;
    const int th = titleHeight();
    // Each level is drawn clipped to this section's band. A spanned upper level is drawn whole by
    // every section it covers, and the clipping makes the pieces join as one title.
    for (int k = 0; k < n; ++k) {
        const bool last = k == n - 1;
        QRect band;
        QStyleOptionHeader opt = titleOption(logical, k, rect, &band);
        opt.text = shownTitle(opt);
        painter->save();
        painter->setClipRect(band);
        style()->drawControl(QStyle::CE_Header, &opt, painter, this);
        // The small sort order number is shown only when more than one column is sort-marked.
        if (last && c->Title().SortIndex() > 0 && grid_->SortMarkedColumns().size() > 1) {
            QFont f = painter->font();
            f.setPointSizeF(std::max(5.0, f.pointSizeF() * 0.75));
            painter->setFont(f);
            painter->drawText(band.adjusted(2, 1, -2, -1), Qt::AlignLeft | Qt::AlignTop, QString::number(c->Title().SortIndex()));
        }
        painter->restore();
    }
    if (grid_->FilterRowVisible()) {
        const QRect fr(rect.x(), rect.y() + th, rect.width(), filterHeight());
        painter->save();
        // A filter cell looks enabled when its filter is visible and it has either a field or a
        // lookup data field. This is the same test editFilter uses before opening an editor.
        const bool enabled = c->STFilter().Visible() && (c->FieldIndex() >= 0 || !c->STFilter().DataField().isEmpty());
        painter->fillRect(fr, palette().color(enabled ? QPalette::Base : QPalette::Window));
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawRect(fr.adjusted(0, 0, -1, -1));
        QRect tr = fr.adjusted(3, 1, -3, -1);
        if (c->STFilter().HasLookup()) {
            QStyleOption ao;
            ao.initFrom(this);
            ao.rect = QRect(tr.right() - 8, tr.top() + (tr.height() - 8) / 2, 8, 8);
            style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &ao, painter, this);
            // The down arrow marks a lookup filter, and the text area gives up 10 pixels for it.
            tr.setRight(tr.right() - 10);
        }
        painter->setPen(palette().color(QPalette::Text));
        painter->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter,
                          fontMetrics().elidedText(c->STFilter().ExpressionStr(), Qt::ElideRight, tr.width()));
        painter->restore();
    }
}

QString TDBGridEhHeader::titleHint(const QPoint &pos) const
{
    const int lg = logicalIndexAt(pos.x());
    if (lg < 0 || lg >= grid_->Columns().Count() || pos.y() < 0 || pos.y() >= titleHeight())
        return QString();
    const QRect section(sectionViewportPosition(lg), 0, sectionSize(lg), height());
    QRect band;
    // The level is picked from y / lineHeight. titleOption clamps it to the caption's own levels,
    // so a point in a tall last band still maps to the last level.
    const QStyleOptionHeader opt = titleOption(lg, pos.y() / lineHeight(), section, &band);
    return shownTitle(opt) == opt.text ? QString() : opt.text;
}

// Every tooltip event is consumed, so the base header never shows its own tooltips.
bool TDBGridEhHeader::viewportEvent(QEvent *e)
{
    // A title cut to its column shows whole in the hint.
    if (e->type() == QEvent::ToolTip) {
        auto *he = static_cast<QHelpEvent *>(e);
        const QString hint = titleHint(he->pos());
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            ShowWrappedHint(viewport(), he->globalPos(), hint);
        return true;
    }
    return QHeaderView::viewportEvent(e);
}

// True within the style's grip margin of either edge of the section under x. This keeps presses
// meant to resize from counting as clicks or filter edits.
bool TDBGridEhHeader::nearHandle(int x) const
{
    const int lg = logicalIndexAt(x);
    if (lg < 0)
        return false;
    const int m = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int pos = sectionViewportPosition(lg);
    return x - pos < m || pos + sectionSize(lg) - x <= m;
}

void TDBGridEhHeader::mousePressEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    swallow_ = false;
    // A press in the filter row opens that column's editor. swallow_ then makes the matching
    // release skip Qt's handling and the title-click check.
    if (e->button() == Qt::LeftButton && grid_->FilterRowVisible() && pos.y() >= titleHeight() && !nearHandle(pos.x())) {
        const int lg = logicalIndexAt(pos.x());
        if (lg >= 0)
            editFilter(lg);
        swallow_ = true;
        return;
    }
    // A press on the titles commits any open filter editor. Then the press section, visual
    // position, point and modifiers are recorded for the click test on release.
    closeEditor(true);
    pressLogical_ = -1;
    if (e->button() == Qt::LeftButton && !nearHandle(pos.x())) {
        pressLogical_ = logicalIndexAt(pos.x());
        pressVisual_ = pressLogical_ >= 0 ? visualIndex(pressLogical_) : -1;
        pressPos_ = pos;
        pressMoved_ = false;
        pressMods_ = e->modifiers();
    }
    QHeaderView::mousePressEvent(e);
}

void TDBGridEhHeader::mouseMoveEvent(QMouseEvent *e)
{
    // Moving at least the platform drag distance turns the press into a drag, so the release will
    // not count as a title click.
    if (pressLogical_ >= 0 && (e->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance())
        pressMoved_ = true;
    QHeaderView::mouseMoveEvent(e);
}

void TDBGridEhHeader::mouseReleaseEvent(QMouseEvent *e)
{
    if (swallow_) {
        swallow_ = false;
        return;
    }
    QHeaderView::mouseReleaseEvent(e);
    const int lg = pressLogical_;
    pressLogical_ = -1;
    // A click reaches the grid only when the button, section and visual position are unchanged
    // since the press and the mouse never moved far enough to drag.
    if (e->button() == Qt::LeftButton && lg >= 0 && !pressMoved_ &&
        logicalIndexAt(e->position().toPoint().x()) == lg && visualIndex(lg) == pressVisual_)
        grid_->titleClicked(lg, pressMods_);
}

void TDBGridEhHeader::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Double clicks in the filter row are dropped, so they do not reach the header's own
    // double-click handling.
    if (grid_->FilterRowVisible() && e->position().toPoint().y() >= titleHeight())
        return;
    QHeaderView::mouseDoubleClickEvent(e);
}

void TDBGridEhHeader::editFilter(int logical)
{
    // Any previous editor is committed first. Columns whose filter cell is disabled open nothing.
    closeEditor(true);
    if (logical < 0 || logical >= grid_->Columns().Count())
        return;
    TColumnEh *c = grid_->Columns().ByLogical(logical);
    if (!c->STFilter().Visible() || (c->FieldIndex() < 0 && c->STFilter().DataField().isEmpty()))
        return;
    const QRect r(sectionViewportPosition(logical), titleHeight(), sectionSize(logical), filterHeight());
    QLineEdit *le;
    if (c->STFilter().HasLookup()) {
        // The column's values are data: a long one does not widen the list
        // past the window.
        auto *cb = new ElidedComboBox(viewport());
        cb->setEditable(true);
        cb->setInsertPolicy(QComboBox::NoInsert);
        cb->addItems(c->STFilter().LookupTexts());
        cb->setCurrentIndex(-1);
        cb->setEditText(c->STFilter().ExpressionStr());
        // Choosing a list item sets the expression to ='item' and applies it at once. The check on
        // editor_ ignores signals from a combo box that has already been replaced.
        connect(cb, &QComboBox::activated, this, [this, cb](int i) {
            if (editor_ != cb || i < 0)
                return;
            cb->setEditText(QStringLiteral("='%1'").arg(cb->itemText(i)));
            finishEdit(true);
        });
        le = cb->lineEdit();
        editor_ = cb;
    } else {
        le = new QLineEdit(viewport());
        le->setText(c->STFilter().ExpressionStr());
        editor_ = le;
    }
    editor_->setObjectName(QStringLiteral("FilterRowEditor"));
    connect(le, &QLineEdit::returnPressed, this, [this] { finishEdit(true); });
    // The header filters the editor's key and focus events to handle Escape and losing focus.
    le->installEventFilter(this);
    editLogical_ = logical;
    editor_->setGeometry(r);
    editor_->show();
    le->setFocus(Qt::MouseFocusReason);
    le->selectAll();
}

void TDBGridEhHeader::finishEdit(bool apply)
{
    if (!editor_)
        return;
    QWidget *ed = editor_;
    // The text is read before the editor is released. editor_ is cleared first, so a focus-out
    // caused by hiding the editor finds no editor and does not finish twice. deleteLater is used
    // because this may run inside the editor's own signal.
    const QString text = qobject_cast<QComboBox *>(ed) ? static_cast<QComboBox *>(ed)->currentText()
                                                        : static_cast<QLineEdit *>(ed)->text();
    const int lg = editLogical_;
    editor_ = nullptr;
    editLogical_ = -1;
    ed->hide();
    ed->deleteLater();
    if (apply)
        grid_->setFocus(Qt::OtherFocusReason);
    // The grid is told of both applied and unapplied edits, with apply saying which one it is.
    grid_->filterEdited(lg, text, apply);
}

void TDBGridEhHeader::closeEditor(bool commit)
{
    if (!editor_)
        return;
    // A commit passes the text to the grid with apply false and leaves the focus alone. Otherwise
    // the editor is dropped and the grid hears nothing.
    if (commit) {
        finishEdit(false);
        return;
    }
    QWidget *ed = editor_;
    editor_ = nullptr;
    editLogical_ = -1;
    ed->hide();
    ed->deleteLater();
}

bool TDBGridEhHeader::eventFilter(QObject *obj, QEvent *e)
{
    // The second test covers the combo box's own line edit, whose parent is the editor.
    if (editor_ && (obj == editor_ || obj->parent() == editor_)) {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
            closeEditor(false);
            grid_->setFocus(Qt::OtherFocusReason);
            return true;
        }
        // Focus lost to a popup, such as the combo box's list, does not close the editor.
        if (e->type() == QEvent::FocusOut && static_cast<QFocusEvent *>(e)->reason() != Qt::PopupFocusReason)
            closeEditor(true);
    }
    return QHeaderView::eventFilter(obj, e);
}

// ---- footer -----------------------------------------------------------------

TDBGridEhFooterBar::TDBGridEhFooterBar(TDBGridEh *grid) : QWidget(grid), grid_(grid)
{
    setObjectName(QStringLiteral("FooterRow"));
    setAutoFillBackground(false);
}

// Cells follow the header's visual order and offsets. Hidden and off-screen sections are skipped,
// and each visible cell gets a frame even when its text is empty.
void TDBGridEhFooterBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setFont(grid_->FooterFont());
    const QFontMetrics fm(grid_->FooterFont());
    const QHeaderView *h = grid_->horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int lg = h->logicalIndex(v);
        if (h->isSectionHidden(lg))
            continue;
        const int x = h->sectionViewportPosition(lg);
        const int w = h->sectionSize(lg);
        if (x + w < 0 || x > width())
            continue;
        const QRect cell(x, 0, w, height());
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        const TColumnEh *c = grid_->Columns().ByLogical(lg);
        const QString text = grid_->FooterText(*c);
        if (text.isEmpty())
            continue;
        // The footer's own alignment wins when set, otherwise the column's effective alignment is
        // used. Only the horizontal bits are kept, because the text is always centred vertically.
        Qt::Alignment a = c->Footer().Alignment() ? c->Footer().Alignment() : c->EffectiveAlignment();
        a &= Qt::AlignHorizontal_Mask;
        const QRect tr = cell.adjusted(3, 1, -3, -1);
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(tr, a | Qt::AlignVCenter, fm.elidedText(text, Qt::ElideRight, tr.width()));
    }
}

// Hints come only from the grid's OnFooterHint handler. It receives the column and the footer text
// as drawn, and hidden or out-of-range sections give no hint.
QString TDBGridEhFooterBar::hintAt(const QPoint &pos) const
{
    if (!grid_->OnFooterHint || !rect().contains(pos))
        return QString();
    const QHeaderView *h = grid_->horizontalHeader();
    const int lg = h->logicalIndexAt(pos.x());
    if (lg < 0 || lg >= grid_->Columns().Count() || h->isSectionHidden(lg))
        return QString();
    const TColumnEh *c = grid_->Columns().ByLogical(lg);
    return grid_->OnFooterHint(*c, grid_->FooterText(*c));
}

bool TDBGridEhFooterBar::event(QEvent *e)
{
    // Every tooltip event is consumed. An empty hint hides any tooltip that is showing.
    if (e->type() == QEvent::ToolTip) {
        auto *he = static_cast<QHelpEvent *>(e);
        const QString hint = hintAt(he->pos());
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            ShowWrappedHint(this, he->globalPos(), hint);
        return true;
    }
    return QWidget::event(e);
}

// ---- delegate ---------------------------------------------------------------

void TDBGridEhDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // All cell painting is done by the grid. The delegate adds no drawing of its own.
    grid_->paintCell(painter, option, index);
}
