// Parts of the grid that its users do not touch: the model over the data
// set, the title header with its filter row, the footer bar and the cell
// delegate.
#pragma once

#include "dbgrideh.h"
#include "textlimit.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QWidget>

// Rows are the data set's rows, columns the grid's columns in model order.
// Nothing is kept per row: data() reads the data set.
class TDBGridEhModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDBGridEhModel(TDBGridEh *grid);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Called by the grid as the data set and the columns change.
    void resetRows(int rows);
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void columnChanged(int logical);
    void indicatorMoved(int oldRow, int newRow);
    void beginColumnInsert(int logical) { beginInsertColumns(QModelIndex(), logical, logical); }
    void endColumnInsert() { endInsertColumns(); }
    void beginColumnRemove(int logical) { beginRemoveColumns(QModelIndex(), logical, logical); }
    void endColumnRemove() { endRemoveColumns(); }
    void detach() { grid_ = nullptr; }

private:
    // One trace line for a fault the model absorbed.
    void traceCell(const char *where, const TColumnEh *c, const char *what) const;
    TDBGridEh *grid_;
    int rows_ = 0;
    int indicatorRow_ = -1;
};

// Titles in levels ("A|B"), sort markers and the filter row.  Sections are
// not "clickable" in the QHeaderView sense (that would move the current
// cell); a click is recognised here and passed to the grid.
class TDBGridEhHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TDBGridEhHeader(TDBGridEh *grid);

    QSize sizeHint() const override;
    int levels() const;
    int lineHeight() const;
    int titleHeight() const;
    int filterHeight() const;
    void relayout();

    // Opens the filter cell editor of the column.
    void editFilter(int logical);
    void closeEditor(bool commit);
    QWidget *editor() const { return editor_; }
    // The whole title under a point of the header when it is shown cut
    // (cut at its end with "…"), else empty.
    QString titleHint(const QPoint &pos) const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    bool viewportEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    bool samePrefix(int logical, const QStringList &parts, int level) const;
    // The title of one level of a section: its band in `rect` (the
    // section's rectangle) and the style option of its span.
    QStyleOptionHeader titleOption(int logical, int level, const QRect &rect, QRect *band) const;
    QString shownTitle(const QStyleOptionHeader &opt) const;
    bool nearHandle(int x) const;
    void finishEdit(bool apply);

    TDBGridEh *grid_;
    QPointer<QWidget> editor_;
    int editLogical_ = -1;
    int pressLogical_ = -1;
    int pressVisual_ = -1;
    QPoint pressPos_;
    bool pressMoved_ = false;
    bool swallow_ = false;
    Qt::KeyboardModifiers pressMods_;
};

// The footer row, drawn over the bottom of the cell area and aligned with
// the title sections.
class TDBGridEhFooterBar : public QWidget {
    Q_OBJECT
public:
    explicit TDBGridEhFooterBar(TDBGridEh *grid);
    // The hint of the footer at the point: the grid's OnFooterHint for the
    // column there; empty for none.
    QString hintAt(const QPoint &pos) const;

protected:
    void paintEvent(QPaintEvent *e) override;
    bool event(QEvent *e) override;

private:
    TDBGridEh *grid_;
};

class TDBGridEhDelegate : public TTextLimitDelegate {
    Q_OBJECT
public:
    explicit TDBGridEhDelegate(TDBGridEh *grid) : TTextLimitDelegate(grid), grid_(grid) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TDBGridEh *grid_;
};
