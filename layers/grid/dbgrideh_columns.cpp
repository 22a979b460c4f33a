// The grid's columns (titles, footers, filter cells), the column list and
// the selected rows.
#include "dbgrideh.h"

#include "dbgrideh_p.h"
#include "gridformat.h"

#include <algorithm>

using Bookmark = fb::DataSet::Bookmark;

// ---- column parts -------------------------------------------------------------

void TColumnTitleEh::SetCaption(const QString &c)
{
    // Returns early on an unchanged caption, so the column notifies the grid only when the caption
    // really changes.
    if (caption_ == c)
        return;
    caption_ = c;
    if (col_)
        col_->changed(true);
}

void TColumnTitleEh::SetSortMarker(TSortMarkerEh m)
{
    if (marker_ == m)
        return;
    marker_ = m;
    // Clearing the marker drops the sort index to 0. A newly marked column with no index gets 1 <<
    // 20, larger than any ordinary index. A column that already has an index keeps it when only
    // the direction changes between ascending and descending.
    if (m == smNoneEh)
        sortIndex_ = 0;
    else if (sortIndex_ == 0)
        sortIndex_ = 1 << 20;  // after the others; renumbered below
    // Renumbering needs a grid, so a title whose column is not attached keeps the placeholder
    // index until it is.
    if (col_ && col_->grid_) {
        col_->grid_->recomputeSortIndexes();
        col_->changed(true);
    }
}

void TColumnTitleEh::SetAlignment(Qt::Alignment a)
{
    alignment_ = a;
    if (col_)
        col_->changed(true);
}

void TColumnFooterEh::SetValueType(TFooterValueTypeEh t)
{
    // Unlike the title setters, the footer setters have no equality check, so each call notifies
    // the grid's footers even when nothing changed.
    type_ = t;
    if (col_ && col_->grid_)
        col_->grid_->footersChanged();
}

void TColumnFooterEh::SetValue(const QString &v)
{
    value_ = v;
    if (col_ && col_->grid_)
        col_->grid_->footersChanged();
}

void TColumnFooterEh::SetDisplayFormat(const QString &f)
{
    format_ = f;
    if (col_ && col_->grid_)
        col_->grid_->footersChanged();
}

void TColumnFooterEh::SetAlignment(Qt::Alignment a)
{
    alignment_ = a;
    if (col_ && col_->grid_)
        col_->grid_->footersChanged();
}

void TSTColumnFilterEh::SetExpressionStr(const QString &s)
{
    if (expr_ == s)
        return;
    expr_ = s;
    if (col_)
        col_->changed(true);
}

void TSTColumnFilterEh::SetVisible(bool v)
{
    visible_ = v;
    if (col_)
        col_->changed(true);
}

// Switches the filter to a list read from listSource. The static items are cleared, so LookupItems
// reads the key and text fields from the source each time it is called.
void TSTColumnFilterEh::SetLookup(const QString &dataField, const QString &keyField, const QString &listField,
                                  fb::DataSet *listSource)
{
    dataField_ = dataField;
    keyField_ = keyField;
    listField_ = listField;
    listSource_ = listSource;
    items_.clear();
    if (col_)
        col_->changed(true);
}

// Switches the filter to a fixed list. A null listSource_ is what makes LookupItems return these
// items as given.
void TSTColumnFilterEh::SetLookupList(const QString &dataField, const std::vector<std::pair<QVariant, QString>> &items)
{
    dataField_ = dataField;
    keyField_.clear();
    listField_.clear();
    listSource_ = nullptr;
    items_ = items;
    if (col_)
        col_->changed(true);
}

void TSTColumnFilterEh::ClearLookup()
{
    dataField_.clear();
    keyField_.clear();
    listField_.clear();
    listSource_ = nullptr;
    items_.clear();
    if (col_)
        col_->changed(true);
}

// A null source returns the fixed items. An inactive source gives an empty list. Otherwise there
// is one (key, text) pair per record, in record order.
std::vector<std::pair<QVariant, QString>> TSTColumnFilterEh::LookupItems() const
{
    if (!listSource_)
        return items_;
    std::vector<std::pair<QVariant, QString>> out;
    if (!listSource_->active())
        return out;
    const int k = listSource_->fieldIndex(keyField_);
    const int t = listSource_->fieldIndex(listField_);
    // The error names the key field when it is missing, and the list field only when the key field
    // is present.
    if (k < 0 || t < 0)
        throw qzgrid::FilterError(QStringLiteral("Список фильтра: в наборе данных %1 нет поля \"%2\"")
                                      .arg(listSource_->objectName, k < 0 ? keyField_ : listField_));
    out.reserve(listSource_->recordCount());
    for (int r = 0; r < listSource_->recordCount(); ++r)
        out.emplace_back(listSource_->value(r, k), listSource_->value(r, t).toString());
    return out;
}

// A std::exception while reading the list yields the texts gathered so far. For the missing-field
// error that is none, because it is thrown before the loop.
QStringList TSTColumnFilterEh::LookupTexts() const
{
    QStringList out;
    try {
        for (const auto &item : LookupItems())
            out << item.second;
    } catch (const std::exception &) {
    }
    return out;
}

// ---- column ---------------------------------------------------------------------

TColumnEh::TColumnEh(TDBGridEh *grid) : grid_(grid)
{
    // Each part keeps a back-pointer to its column, so that its setters can tell the grid about
    // changes.
    title_.col_ = this;
    footer_.col_ = this;
    filter_.col_ = this;
}

void TColumnEh::changed(bool header)
{
    if (grid_)
        grid_->columnChanged(this, header);
}

void TColumnEh::SetFieldName(const QString &name)
{
    if (fieldName_ == name)
        return;
    fieldName_ = name;
    // -2 means "not yet looked up". It forces FieldIndex to search the data set again for the new
    // name.
    fieldIdx_ = -2;
    changed(true);
    if (grid_)
        grid_->footersChanged();
}

// -2 means look up again and -1 means no field. For example, after the data set reopens with the
// field moved from place 3 to place 5, the name check at place 3 fails, the cache resets to -2,
// and the lookup returns 5.
int TColumnEh::FieldIndex() const
{
    fb::DataSet *ds = grid_ ? grid_->DataSet() : nullptr;
    if (!ds || !ds->active())
        return -1;  // not cached: the data set may open later
    // A cached place is trusted only while it still names this field: the
    // data set may have been reopened with other fields without the grid
    // hearing of it.
    if (fieldIdx_ >= 0 && (fieldIdx_ >= ds->fieldCount() ||
                           ds->field(fieldIdx_).name().compare(fieldName_, Qt::CaseInsensitive) != 0))
        fieldIdx_ = -2;
    // A search that finds nothing stores -1. That result is cached until SetFieldName or a failed
    // name check resets it to -2.
    if (fieldIdx_ == -2) {
        fieldIdx_ = fieldName_.isEmpty() ? -1 : ds->fieldIndex(fieldName_);
        // A column whose field the data set lacks shows empty cells; said
        // once for the column (calculated columns have no field by design).
        if (fieldIdx_ < 0 && !fieldName_.isEmpty() && !missingReported_ &&
            !grid_->calc_.contains(fieldName_.toUpper())) {
            missingReported_ = true;
            qzgrid::reportFault(QStringLiteral("%1: column '%2' has no field in data set '%3'")
                                    .arg(grid_->objectName(), fieldName_, ds->objectName));
        }
    }
    return fieldIdx_;
}

fb::Field *TColumnEh::Field() const
{
    const int i = FieldIndex();
    return i >= 0 ? &grid_->DataSet()->field(i) : nullptr;
}

fb::FieldType TColumnEh::FieldType() const
{
    const int i = FieldIndex();
    return i >= 0 ? grid_->DataSet()->field(i).type() : fb::FieldType::Null;
}

// A hidden section's header size is not its width when shown, so the stored width_ is returned for
// hidden columns.
int TColumnEh::Width() const
{
    const QHeaderView *h = grid_->horizontalHeader();
    if (!h->isSectionHidden(logical_))
        return h->sectionSize(logical_);
    return width_;
}

void TColumnEh::SetWidth(int w)
{
    // Negative widths become 0. widthSet_ records that the width was set explicitly.
    w = std::max(0, w);
    width_ = w;
    widthSet_ = true;
    grid_->horizontalHeader()->resizeSection(logical_, w);
}

bool TColumnEh::Visible() const { return !grid_->horizontalHeader()->isSectionHidden(logical_); }

void TColumnEh::SetVisible(bool v)
{
    if (Visible() == v)
        return;
    // Showing a column restores its stored width when the header's size differs, provided a
    // positive width was ever stored.
    grid_->setColumnHidden(logical_, !v);
    if (v && grid_->horizontalHeader()->sectionSize(logical_) != width_ && width_ > 0)
        grid_->horizontalHeader()->resizeSection(logical_, width_);
    grid_->refreshLayout();
}

int TColumnEh::Index() const { return grid_->horizontalHeader()->visualIndex(logical_); }

// The target is a visual position, clamped to the header's range. For example, 10 with 5 columns
// moves the column to position 4. A section with no visual position is left alone.
void TColumnEh::SetIndex(int i)
{
    QHeaderView *h = grid_->horizontalHeader();
    i = std::clamp(i, 0, h->count() - 1);
    const int from = h->visualIndex(logical_);
    if (from != i && from >= 0)
        h->moveSection(from, i);
}

void TColumnEh::SetAlignment(Qt::Alignment a)
{
    alignment_ = a;
    changed();
}

// Only the horizontal bits of alignment_ count. A column set to AlignVCenter alone falls through
// to the checkbox, image and field-type rules. Numeric types align right and all other types align
// left.
Qt::Alignment TColumnEh::EffectiveAlignment() const
{
    if (alignment_ & Qt::AlignHorizontal_Mask)
        return alignment_ & Qt::AlignHorizontal_Mask;
    if (checkboxes_ || !images_.isEmpty())
        return Qt::AlignHCenter;
    switch (FieldType()) {
    case fb::FieldType::Integer:
    case fb::FieldType::BigInt:
    case fb::FieldType::Float:
    case fb::FieldType::Numeric:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

void TColumnEh::SetDisplayFormat(const QString &f)
{
    displayFormat_ = f;
    changed();
    grid_->footersChanged();
}

void TColumnEh::SetCheckboxes(bool on)
{
    checkboxes_ = on;
    changed();
}

void TColumnEh::SetImageList(const QList<QIcon> &images)
{
    images_ = images;
    changed();
}

void TColumnEh::SetKeyList(const QStringList &keys)
{
    keyList_ = keys;
    changed();
}

// With a key list, the value's text is looked up in it. Without one, the value is read as an
// integer. For example, keys {"N","Y"} and value "Y" give 1, but only if at least 2 images exist.
// Value 5 with 3 images gives -1.
int TColumnEh::ImageIndexOf(const QVariant &value) const
{
    int i = -1;
    if (!keyList_.isEmpty()) {
        if (!value.isNull())
            i = static_cast<int>(keyList_.indexOf(value.toString()));
    } else {
        bool ok = false;
        i = value.toInt(&ok);
        if (!ok)
            i = -1;
    }
    return i >= 0 && i < images_.size() ? i : -1;
}

void TColumnTitleEh::SetImageIndex(int i)
{
    imageIndex_ = i;
    if (col_)
        col_->changed(true);
}

// A column with no field in the data set gets its value from the grid's calculated values for the
// field name.
QVariant TColumnEh::Value(int row) const
{
    fb::DataSet *ds = grid_->DataSet();
    if (!ds)
        return QVariant();
    const int i = FieldIndex();
    if (i >= 0)
        return ds->value(row, i);
    bool found = false;
    QVariant v = grid_->calcValue(fieldName_, row, &found);
    return v;
}

// The grid's own field text wins when it reports found. Otherwise the value is formatted by field
// type and the column's display format.
QString TColumnEh::DisplayText(int row) const
{
    const QVariant v = Value(row);
    bool found = false;
    QString t = grid_->fieldText(fieldName_, v, row, &found);
    if (found)
        return t;
    return qzgrid::formatValue(v, FieldType(), displayFormat_);
}

// Only the last '|' level is used. For example, "Sales | Q1" gives "Q1". An empty last level falls
// back to the field name.
QString TColumnEh::ShortCaption() const
{
    QString c = title_.caption_.section('|', -1).trimmed();
    return c.isEmpty() ? fieldName_ : c;
}

// ---- columns ----------------------------------------------------------------------

TColumnEh *TDBGridColumnsEh::Items(int index) const
{
    // index is a visual position. cols_ is kept in logical order, so the header maps the position
    // to the logical slot. Out-of-range positions throw std::out_of_range.
    if (index < 0 || index >= Count())
        throw std::out_of_range("TDBGridColumnsEh::Items: index out of range");
    return cols_[grid_->horizontalHeader()->logicalIndex(index)].get();
}

TColumnEh *TDBGridColumnsEh::Add(const QString &fieldName, const QString &caption)
{
    auto col = std::unique_ptr<TColumnEh>(new TColumnEh(grid_));
    TColumnEh *c = col.get();
    c->fieldName_ = fieldName;
    c->title_.caption_ = caption.isNull() ? fieldName : caption;
    // A new column always takes the next logical slot, at the end of cols_. The push is bracketed
    // by the model's insert calls so views learn of the new column.
    c->logical_ = Count();
    grid_->model_->beginColumnInsert(c->logical_);
    cols_.push_back(std::move(col));
    grid_->model_->endColumnInsert();
    QHeaderView *h = grid_->horizontalHeader();
    if (fb::DataSet *ds = grid_->DataSet(); ds && ds->active() && c->FieldIndex() >= 0) {
        // Width from the field's size, as if the data set had just opened.
        const fb::Field &f = ds->field(c->FieldIndex());
        // The width is in average characters by field type. For example, a String of size 60 is
        // clamped to 40 characters. The width is the larger of that and the caption's width, plus
        // 10, capped at 400. Without an active data set, width_ keeps its prior value.
        int chars;
        switch (f.type()) {
        case fb::FieldType::Date: chars = 10; break;
        case fb::FieldType::DateTime: chars = 19; break;
        case fb::FieldType::Time: chars = 8; break;
        case fb::FieldType::String: chars = std::clamp(f.size(), 4, 40); break;
        case fb::FieldType::TextBlob: chars = 40; break;
        default: chars = 10; break;
        }
        const QFontMetrics fm(grid_->font());
        const int w = std::max(fm.averageCharWidth() * chars, QFontMetrics(grid_->TitleFont()).horizontalAdvance(c->ShortCaption())) + 10;
        c->width_ = std::min(w, 400);
    }
    h->resizeSection(c->logical_, c->width_);
    grid_->footersChanged();
    grid_->refreshLayout();
    return c;
}

void TDBGridColumnsEh::Delete(int index)
{
    // index is visual, and the erase uses the logical slot. Any open filter editor is closed
    // without committing first.
    TColumnEh *c = Items(index);
    const int logical = c->logical_;
    grid_->header_->closeEditor(false);
    grid_->model_->beginColumnRemove(logical);
    cols_.erase(cols_.begin() + logical);
    // Erasing shifts the later columns down one slot, so their logical_ values are renumbered to
    // match their new places in cols_.
    for (int i = logical; i < Count(); ++i)
        cols_[i]->logical_ = i;
    grid_->model_->endColumnRemove();
    // Sort indexes are renumbered because the deleted column may have held a sort marker.
    grid_->recomputeSortIndexes();
    grid_->footersChanged();
    grid_->refreshLayout();
}

void TDBGridColumnsEh::Clear()
{
    // Deletes from the last visual position until none remain.
    while (Count() > 0)
        Delete(Count() - 1);
}

// Adds one column per data-set field, in field order. With no active data set it adds nothing, but
// a requested Clear still happens.
void TDBGridColumnsEh::AddAllColumns(bool deleteExisting)
{
    if (deleteExisting)
        Clear();
    fb::DataSet *ds = grid_->DataSet();
    if (!ds || !ds->active())
        return;
    for (int i = 0; i < ds->fieldCount(); ++i)
        Add(ds->field(i).name());
}

// ---- selected rows ---------------------------------------------------------------------

void TBMListEh::compact() const
{
    // order_ keeps selection order, with 0 marking a removed slot. pos_ maps each live bookmark to
    // its slot, and removed_ counts the zeros. compact drops the zeros and rebuilds pos_ with the
    // new slot numbers.
    if (removed_ == 0)
        return;
    std::vector<quint64> keep;
    keep.reserve(order_.size() - removed_);
    for (quint64 b : order_)
        if (b)
            keep.push_back(b);
    order_.swap(keep);
    pos_.clear();
    pos_.reserve(order_.size());
    for (size_t i = 0; i < order_.size(); ++i)
        pos_.emplace(order_[i], i);
    removed_ = 0;
}

// pos_ holds only live bookmarks, so Count needs no compaction.
int TBMListEh::Count() const { return static_cast<int>(pos_.size()); }

Bookmark TBMListEh::Items(int i) const
{
    // Compacting first makes i index live entries only. An out-of-range i throws from at().
    compact();
    return order_.at(static_cast<size_t>(i));
}

const QList<quint64> &TBMListEh::List() const
{
    // The QList copy is rebuilt only after a change has set dirty_.
    if (dirty_) {
        compact();
        list_ = QList<quint64>(order_.begin(), order_.end());
        dirty_ = false;
    }
    return list_;
}

int TBMListEh::IndexOf(Bookmark b) const
{
    compact();
    auto it = pos_.find(b);
    return it == pos_.end() ? -1 : static_cast<int>(it->second);
}

void TBMListEh::changed()
{
    dirty_ = true;
    grid_->viewport()->update();
}

void TBMListEh::Select(Bookmark b, bool on)
{
    // Bookmark 0 is ignored, because 0 marks removed slots in order_.
    if (b == 0)
        return;
    // Selecting a bookmark that is already selected changes nothing and does not repaint.
    if (on) {
        if (pos_.count(b))
            return;
        pos_.emplace(b, order_.size());
        order_.push_back(b);
    } else {
        auto it = pos_.find(b);
        if (it == pos_.end())
            return;
        // Deselecting leaves a 0 in its slot instead of erasing. Compaction runs only past 64
        // removed slots and more than half of order_. For example, 200 slots with 101 removed
        // triggers it, but 100 slots with 60 removed does not.
        order_[it->second] = 0;
        pos_.erase(it);
        ++removed_;
        if (removed_ > 64 && removed_ * 2 > order_.size())
            compact();
    }
    changed();
}

bool TBMListEh::CurrentRowSelected() const
{
    fb::DataSet *ds = grid_->DataSet();
    return ds && ds->active() && Find(ds->bookmark());
}

void TBMListEh::SetCurrentRowSelected(bool on)
{
    fb::DataSet *ds = grid_->DataSet();
    if (ds && ds->active())
        Select(ds->bookmark(), on);
}

void TBMListEh::SelectAll()
{
    fb::DataSet *ds = grid_->DataSet();
    if (!ds || !ds->active())
        return;
    // The selection is rebuilt in data-set row order, replacing any previous order.
    order_.clear();
    pos_.clear();
    removed_ = 0;
    const int n = ds->recordCount();
    order_.reserve(n);
    pos_.reserve(n);
    for (int r = 0; r < n; ++r) {
        const Bookmark b = ds->bookmarkOfRow(r);
        pos_.emplace(b, order_.size());
        order_.push_back(b);
    }
    changed();
}

void TBMListEh::Clear()
{
    if (pos_.empty() && order_.empty())
        return;
    order_.clear();
    pos_.clear();
    removed_ = 0;
    changed();
}

void TBMListEh::Invert()
{
    fb::DataSet *ds = grid_->DataSet();
    if (!ds || !ds->active()) {
        Clear();
        return;
    }
    // The new selection holds each row's bookmark that was not selected, in row order. Previously
    // selected bookmarks that no longer match a row drop out.
    std::vector<quint64> next;
    std::unordered_map<quint64, size_t> nextPos;
    const int n = ds->recordCount();
    for (int r = 0; r < n; ++r) {
        const Bookmark b = ds->bookmarkOfRow(r);
        if (!pos_.count(b)) {
            nextPos.emplace(b, next.size());
            next.push_back(b);
        }
    }
    order_.swap(next);
    pos_.swap(nextPos);
    removed_ = 0;
    changed();
}

// Drops bookmarks whose row is gone from the data set. The list is compacted and repainted only
// when something was dropped.
void TBMListEh::Refresh()
{
    fb::DataSet *ds = grid_->DataSet();
    if (!ds || !ds->active()) {
        Clear();
        return;
    }
    bool any = false;
    for (size_t i = 0; i < order_.size(); ++i) {
        const quint64 b = order_[i];
        if (b && ds->rowOfBookmark(b) < 0) {
            order_[i] = 0;
            pos_.erase(b);
            ++removed_;
            any = true;
        }
    }
    if (any) {
        compact();
        changed();
    }
}
