/*
 * Builds the users window: a grid over the STAFFS rows whose check-box columns are the users'
 * rights, a record navigator, buttons for a user's password and session log, and a choice of login
 * mode saved to OPTIONS. It also holds the generic grid pieces behind that window: a table model
 * over an fb::DataSet, a binder that keeps the view's current row and the data set's record in
 * step, a navigator bar, and a header that wraps long titles. Data-set changes reach the view
 * through the model's observer; user edits go back through setData or toggleCheck into the data
 * set's edit buffer. The QueryStaff hooks check a row before it is saved or deleted. On closing, a
 * pending edit is posted, and a refused post keeps the window open.
 */
#include "staffform.h"

#include "cp1251.h"
#include "dbcontrols.h"
#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"
#include "loginform.h"
#include "sessionsform.h"
#include "optionsrow.h"
#include "trace.h"
#include "textlimit.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

// Set by ShowStaffForm for as long as the window is open, and cleared again by the destructor.
TStaffForm *StaffForm = nullptr;

namespace {

// Column titles broken at blanks into lines, so that a long right's title
// is shown whole in a narrow column; the header is as tall as the tallest
// title.
class WrappedTitleHeader : public QHeaderView {
public:
    // Padding in pixels on each side of a title; measuring and painting both use it, so a measured
    // width or height is always the painted one.
    static constexpr int kMargin = 4;
    explicit WrappedTitleHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setDefaultAlignment(Qt::AlignCenter);
    }
    // The narrowest section that shows the title in at most `lines` lines.
    static int WidthFor(const QFontMetrics &fm, const QString &title, int lines)
    {
        // Starts from the widest single word, since no wrap can split a word. For example, with a
        // widest word of 60 px whose title already fits three lines at that width, the loop does
        // not run and the result is 60 + 8 + 2 = 70.
        int w = 0;
        for (const QString &word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            w = std::max(w, fm.horizontalAdvance(word));
        // Widens in 4 px steps until the wrapped title is no taller than the allowed number of
        // lines.
        while (wrapped(fm, title, w).height() > lines * fm.lineSpacing())
            w += 4;
        // Adds the left and right padding plus 2 px of slack, so the section is wider than the
        // area the title is painted in.
        return w + 2 * kMargin + 2;
    }
    QSize sizeHint() const override
    {
        QSize s = QHeaderView::sizeHint();
        // Only visible sections count, so a hidden column with a long title does not make the
        // header taller.
        for (int i = 0; i < count(); ++i)
            if (!isSectionHidden(i))
                s.setHeight(std::max(s.height(), titleHeight(i)));
        return s;
    }

protected:
    QSize sectionSizeFromContents(int logical) const override
    {
        QSize s = QHeaderView::sectionSizeFromContents(logical);
        // Each section asks for at least the height of its own wrapped title, at the section's
        // current width.
        s.setHeight(std::max(s.height(), titleHeight(logical)));
        return s;
    }
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override
    {
        if (!rect.isValid())
            return;
        // The style draws only the section frame here. The title is drawn afterwards with word
        // wrap, which the style's own header text drawing does not do.
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logical;
        // Every section is drawn as a middle one, so the first and last get no special end look.
        opt.position = QStyleOptionHeader::Middle;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
        painter->save();
        painter->setPen(palette().color(QPalette::ButtonText));
        painter->drawText(rect.adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap,
                          title(logical));
        painter->restore();
    }

private:
    static QRect wrapped(const QFontMetrics &fm, const QString &title, int width)
    {
        // The 100000 px tall box keeps the measured text from being clipped, and the width is kept
        // at least 1 px so a collapsed section still measures.
        return fm.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::AlignCenter | Qt::TextWordWrap, title);
    }
    QString title(int logical) const
    {
        // Without a model there is no title, and an empty string wraps to the height of one line.
        return model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString() : QString();
    }
    int titleHeight(int logical) const
    {
        // Wraps the title to the section width minus the padding, so a column narrowed by the user
        // gets a taller header.
        return wrapped(fontMetrics(), title(logical), sectionSize(logical) - 2 * kMargin).height() + 2 * kMargin;
    }
};

}  // namespace

bool RunGuarded(const std::function<void()> &action)
{
    // Runs an action and returns whether it finished. EAbortOperation is a silent refusal: the
    // code that throws it has already shown its message. Any other exception is shown as an error
    // dialog. In both cases the caller gets false.
    try {
        action();
        return true;
    } catch (const EAbortOperation &) {
        return false;
    } catch (...) {
        dlg::error(CurrentExceptionMessage());
        return false;
    }
}

// ---- Grid over a data set ----------------------------------------------------

TDataSetGridModel::TDataSetGridModel(fb::DataSet &ds, QList<TGridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), ds_(ds), columns_(std::move(columns))
{
    // Setting up errors are shown in a dialog by default. A caller may replace or clear this, and
    // setData then reports through whatever is set.
    reportError = [](const QString &msg) { dlg::error(msg); };
    // Translates data-set notifications into Qt model signals. The model stores no rows; every
    // read goes back to the data set.
    observer_ = ds_.addObserver([this](fb::DataSet::Change c, int row) {
        switch (c) {
        case fb::DataSet::Change::Reset:
        case fb::DataSet::Change::Inserted:
        case fb::DataSet::Change::Removed:
            // Inserts and deletes shift every later row, so the whole model is reset instead of
            // working out the moved range.
            beginResetModel();
            endResetModel();
            // Records are numbered from 1 in the data set and rows from 0 in the model. A closed
            // data set reports -1.
            emit currentMoved(ds_.active() ? ds_.recNo() - 1 : -1);
            break;
        case fb::DataSet::Change::Row:
            // A row number outside the model means the change may touch any row, so every cell is
            // repainted.
            if (row >= 0 && row < rowCount())
                emit dataChanged(index(row, 0), index(row, columnCount() - 1));
            else if (rowCount() > 0)
                emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
            break;
        case fb::DataSet::Change::State: {
            // A change of edit state repaints the current row, because cell shows the edit buffer
            // only while the data set is editing.
            const int cur = ds_.recNo() - 1;
            if (cur >= 0 && cur < rowCount())
                emit dataChanged(index(cur, 0), index(cur, columnCount() - 1));
            break;
        }
        case fb::DataSet::Change::Current:
            emit currentMoved(row);
            break;
        }
    });
    // A field is named to the user by its column's title here.
    captionSource_ = ds_.addCaptionSource([this](const QString &field) {
        // Field names match without regard to case. A field with no column gets an empty caption.
        for (const TGridColumn &c : columns_)
            if (c.field.compare(field, Qt::CaseInsensitive) == 0)
                return c.title;
        return QString();
    });
}

TDataSetGridModel::~TDataSetGridModel()
{
    // Unhooks both callbacks, so the data set never calls into a destroyed model. The data set
    // must therefore outlive the model.
    ds_.removeCaptionSource(captionSource_);
    ds_.removeObserver(observer_);
}

int TDataSetGridModel::rowCount(const QModelIndex &parent) const
{
    // A closed data set has no rows, and child indexes have none either, which keeps the table
    // flat.
    return parent.isValid() || !ds_.active() ? 0 : ds_.recordCount();
}

int TDataSetGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetGridModel::cell(int row, int col) const
{
    if (!ds_.active())
        return {};
    // A column whose field is missing from the data set shows as empty instead of failing.
    const int fi = ds_.fieldIndex(columns_[col].field);
    if (fi < 0)
        return {};
    // While a record is being edited or inserted, its row shows the unsaved values in the edit
    // buffer. Every other row shows the values as fetched.
    const bool editing = ds_.state() == fb::DataSet::State::Edit || ds_.state() == fb::DataSet::State::Insert;
    if (editing && row == ds_.recNo() - 1)
        return const_cast<fb::DataSet &>(ds_).field(fi).value();
    return ds_.value(row, fi);
}

QVariant TDataSetGridModel::data(const QModelIndex &index, int role) const
{
    // The index is checked against the live row count, because the data set may have shrunk since
    // the view last asked.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const TGridColumn &c = columns_[index.column()];
    const QVariant v = cell(index.row(), index.column());
    switch (c.kind) {
    case TGridColumn::Check:
        if (role == Qt::CheckStateRole) {
            // A check cell reads its value as text: "1" is checked, "0" is unchecked, and null or
            // any other value, such as 3, shows as partly checked.
            if (v.isNull() || !v.isValid())
                return Qt::PartiallyChecked;
            const QString s = v.toString().trimmed();
            return s == QLatin1String("1") ? Qt::Checked : s == QLatin1String("0") ? Qt::Unchecked : Qt::PartiallyChecked;
        }
        return {};
    case TGridColumn::Date:
        // Dates are shown in the same form, dd.MM.yyyy, for both display and editing, and a null
        // date shows as blank.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return v.isNull() ? QString() : v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
        return {};
    // For text columns, textlimit::Role carries the field's size limit to the delegate, so the
    // editor cannot take more characters than the column holds.
    case TGridColumn::Text:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return v.isNull() ? QString() : v.toString();
        if (role == textlimit::Role)
            return textlimit::ofField(const_cast<fb::DataSet &>(ds_).findField(c.field));
        return {};
    }
    return {};
}

bool TDataSetGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Check cells never take typed values; they change only through toggleCheck.
    if (role != Qt::EditRole || !index.isValid())
        return false;
    const TGridColumn &c = columns_[index.column()];
    if (c.kind == TGridColumn::Check)
        return false;
    try {
        // Makes the edited row the current record first, because edit and setValue act on the
        // current record only.
        if (ds_.recNo() - 1 != index.row())
            ds_.setRecNo(index.row() + 1);
        QVariant v;
        if (c.kind == TGridColumn::Date) {
            const QString text = value.toString().trimmed();
            // Blank text leaves v as a null QVariant, so clearing a date cell stores null.
            if (!text.isEmpty()) {
                // Read as every date box reads a typed date.
                QDate d;
                // A date that cannot be parsed is turned into an error whose message shows the
                // typed text. It ends up in reportError, and setData returns false.
                if (!TDateEdit::ParseTypedDate(text, QDate::currentDate(), d))
                    throw fb::Error(
                        QStringLiteral("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.").arg(text));
                v = d;
            }
        } else {
            v = value.toString();
        }
        // Puts the record into edit state if it is not already. The value stays in the edit buffer
        // until a post.
        ds_.edit();
        ds_.fieldByName(c.field).setValue(v);
        return true;
    } catch (const EAbortOperation &) {
        return false;
    } catch (...) {
        // Other failures, such as a refused move or edit, are reported through the replaceable
        // callback instead of escaping into Qt's item machinery.
        if (reportError)
            reportError(CurrentExceptionMessage());
        return false;
    }
}

QVariant TDataSetGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return columns_[section].title;
    // GridFieldNameRole gives the data-set field name behind a column, for code that needs the
    // field and not the title.
    if (role == GridFieldNameRole)
        return columns_[section].field;
    // Titles are centred only when centred_ is set. Otherwise the header's own alignment applies.
    if (role == Qt::TextAlignmentRole && centred_)
        return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags TDataSetGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Check cells are left out of editing, so no delegate editor opens on them and a click can
    // toggle them instead.
    if (columns_[index.column()].kind != TGridColumn::Check)
        f |= Qt::ItemIsEditable;
    return f;
}

void TDataSetGridModel::toggleCheck(int row, int col)
{
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount() || columns_[col].kind != TGridColumn::Check)
        return;
    // Makes the row current first, since edit acts only on the current record.
    if (ds_.recNo() - 1 != row)
        ds_.setRecNo(row + 1);
    const QVariant v = cell(row, col);
    // Null or anything but "1" counts as unchecked, so a click on it stores 1, and a click on "1"
    // stores 0.
    const bool checked = !v.isNull() && v.toString().trimmed() == QLatin1String("1");
    // The record is left in edit state; the change is saved by a later post, for example from the
    // navigator or when the window closes.
    ds_.edit();
    ds_.fieldByName(columns_[col].field).setInteger(checked ? 0 : 1);
}

TDataSetGrid::TDataSetGrid(QTableView *view, TDataSetGridModel *model, fb::DataSet &ds)
    : view_(view), model_(model), ds_(ds)
{
    // The view gets the model and the text-limit delegate before the selection model is used
    // below, since setModel replaces the selection model.
    view_->setModel(model_);
    // A text cell takes no more than its column holds.
    view_->setItemDelegate(new TTextLimitDelegate(view_));
    // Selecting a row in the view moves the data set to that record. syncing_ suppresses this
    // while the view is being moved from the data set, which would otherwise start a loop.
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, view_,
                     [this](const QModelIndex &current, const QModelIndex &) {
                         if (syncing_ || !current.isValid() || !ds_.active())
                             return;
                         if (current.row() == ds_.recNo() - 1)
                             return;
                         const int row = current.row();
                         // If the move is refused, for instance because posting a pending edit
                         // failed, the view's selection snaps back to the record that stays
                         // current.
                         if (!RunGuarded([&] { ds_.setRecNo(row + 1); }))
                             syncFromDataSet();
                     });
    // Any move of the data set's current record is reflected as the view's current row.
    QObject::connect(model_, &TDataSetGridModel::currentMoved, view_, [this](int) { syncFromDataSet(); });
}

void TDataSetGrid::syncFromDataSet()
{
    if (syncing_)
        return;
    // Setting the current index below fires currentRowChanged; the flag makes the handler
    // connected in the constructor ignore it.
    syncing_ = true;
    const int row = ds_.active() ? ds_.recNo() - 1 : -1;
    if (row >= 0 && row < model_->rowCount()) {
        // Keeps the column the user is in and selects the whole row. A view with no current cell
        // starts at column 0.
        const int col = std::max(0, view_->currentIndex().column());
        view_->selectionModel()->setCurrentIndex(model_->index(row, col), QItemSelectionModel::ClearAndSelect |
                                                                              QItemSelectionModel::Rows);
    }
    syncing_ = false;
}

TDBNavigator::TDBNavigator(fb::DataSet &ds, int buttons, QWidget *parent) : QWidget(parent), ds_(ds)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    struct Def {
        Button b;
        const char *name;
        const char *text;
        const char *hint;
    };
    // Each entry pairs a button bit with its object name, glyph and Russian hint. Only the bits
    // set in buttons are created, and in this order.
    static const Def defs[] = {
        {First, "nbFirst", "|◀", "Первая запись"},  {Prior, "nbPrior", "◀", "Предыдущая запись"},
        {Next, "nbNext", "▶", "Следующая запись"},  {Last, "nbLast", "▶|", "Последняя запись"},
        {Insert, "nbInsert", "+", "Вставить запись"}, {Delete, "nbDelete", "−", "Удалить запись"},
        {Post, "nbPost", "✓", "Сохранить изменения"}, {Cancel, "nbCancel", "✗", "Отменить изменения"},
    };
    for (const Def &d : defs) {
        if (!(buttons & d.b))
            continue;
        auto *tb = new QToolButton(this);
        tb->setObjectName(QString::fromLatin1(d.name));
        tb->setText(QString::fromUtf8(d.text));
        tb->setToolTip(QString::fromUtf8(d.hint));
        lay->addWidget(tb);
        const Button b = d.b;
        // The button is captured by value, so each tool button calls click with its own action.
        connect(tb, &QToolButton::clicked, this, [this, b] { click(b); });
    }
    // Deleting asks for confirmation by default. A caller may replace or clear this check.
    confirmDelete = [] { return dlg::okCancel(QStringLiteral("Удалить запись??")); };
}

QToolButton *TDBNavigator::button(Button b) const
{
    // The names follow bit order, so the i-th name belongs to the button whose value is 1 << i. A
    // button that was not created is not found, and the result is null.
    static const char *names[] = {"nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete", "nbPost", "nbCancel"};
    for (int i = 0; i < 8; ++i)
        if (b == (1 << i))
            return findChild<QToolButton *>(QString::fromLatin1(names[i]));
    return nullptr;
}

// Pushes what is typed in an open cell editor into the model before another action runs. Without
// this, a navigator click or a close would lose the typed value.
void CommitGridEditor(QAbstractItemView *view)
{
    if (!view)
        return;
    const QModelIndex at = view->currentIndex();
    // QPointer notices whether commitData has destroyed the editor, for example through a model
    // reset set off by the write. closeEditor is skipped if it has.
    QPointer<QWidget> editor = at.isValid() ? view->indexWidget(at) : nullptr;
    if (!editor)
        return;
    // commitData and closeEditor are protected slots of the view, so they are reached through the
    // meta-object system with a direct call.
    QMetaObject::invokeMethod(view, "commitData", Qt::DirectConnection, Q_ARG(QWidget *, editor.data()));
    if (editor)
        QMetaObject::invokeMethod(view, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget *, editor.data()),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
}

void TDBNavigator::click(Button b)
{
    // Cancel deliberately skips the commit, so the typed text is dropped along with the record's
    // changes.
    if (b != Cancel)
        CommitGridEditor(grid);
    RunGuarded([&] {
        if (!ds_.active())
            return;
        switch (b) {
        case First:
            ds_.first();
            break;
        case Prior:
            ds_.prior();
            break;
        case Next:
            ds_.next();
            break;
        case Last:
            ds_.last();
            break;
        case Insert:
            ds_.insert();
            // After an insert, the new row's cell in editColumn gets focus and an open editor, so
            // typing starts at once.
            if (grid && grid->model()) {
                const QModelIndex at = grid->model()->index(ds_.recNo() - 1, editColumn);
                if (at.isValid()) {
                    grid->setFocus();
                    grid->setCurrentIndex(at);
                    grid->edit(at);
                }
            }
            break;
        case Delete:
            // The delete check, the confirmation and the deletion itself are all skipped on an
            // empty data set.
            if (ds_.isEmpty())
                return;
            if (confirmDelete && !confirmDelete())
                return;
            // doDelete, when set, replaces the plain remove. The users window uses it to delete
            // inside its own transaction.
            if (doDelete)
                doDelete();
            else
                ds_.remove();
            break;
        case Post:
            ds_.post();
            break;
        case Cancel:
            ds_.cancel();
            break;
        }
    });
}

// ---- Users window ------------------------------------------------------------

namespace {

// One column list serves both the select and the refresh, so a refreshed row has the same fields
// as a fetched one.
const QString kStaffColumns =
    QStringLiteral("ID_STAFF, STAFF, FULL_ALL, OWN_ONLY, CAN_DEL, READ_ONLY, CAN_EXCEL, EMAIL, SMS");

// Null reads as 0, so a count or key that is null is treated like none.
int intOf(const QVariant &v)
{
    return v.isNull() ? 0 : v.toInt();
}

}  // namespace

// Kept as the language hook called from FormCreate; it does nothing.
void LangStaffForm()
{
    // The users window keeps its Russian texts in every language.
}

TStaffForm::TStaffForm(DbSession &session, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), Session(session)
{
    setObjectName(QStringLiteral("StaffForm"));
    setWindowTitle(QStringLiteral("Пользователи и их уровни доступа"));

    QueryStaff = std::make_unique<fb::DataSet>(Session.FIB_DB);
    QueryStaff->objectName = QStringLiteral("QueryStaff");
    // The password column stays out of this window: it is written only by
    // the login window, and a stale copy here could never overwrite it.
    QueryStaff->setSelectSQL(QStringLiteral("select ") + kStaffColumns + QStringLiteral(" from STAFFS"));
    QueryStaff->setInsertSQL(QStringLiteral(
        "insert into STAFFS (ID_STAFF, STAFF, FULL_ALL, OWN_ONLY, CAN_DEL, READ_ONLY, CAN_EXCEL, EMAIL, SMS) "
        "values (:ID_STAFF, :STAFF, :FULL_ALL, :OWN_ONLY, :CAN_DEL, :READ_ONLY, :CAN_EXCEL, :EMAIL, :SMS)"));
    // Updates and deletes find the row by OLD_ID_STAFF, the key as it was fetched, so the
    // statement still finds its row while the row is being edited.
    QueryStaff->setUpdateSQL(QStringLiteral(
        "update STAFFS set STAFF = :STAFF, FULL_ALL = :FULL_ALL, OWN_ONLY = :OWN_ONLY, CAN_DEL = :CAN_DEL, "
        "READ_ONLY = :READ_ONLY, CAN_EXCEL = :CAN_EXCEL, EMAIL = :EMAIL, SMS = :SMS where ID_STAFF = :OLD_ID_STAFF"));
    QueryStaff->setDeleteSQL(QStringLiteral("delete from STAFFS where ID_STAFF = :OLD_ID_STAFF"));
    QueryStaff->setRefreshSQL(QStringLiteral("select ") + kStaffColumns +
                              QStringLiteral(" from STAFFS where ID_STAFF = :OLD_ID_STAFF"));
    // New rows get ID_STAFF from the sequence SEQ_STAFFS.
    QueryStaff->setGenerator(QStringLiteral("ID_STAFF"), QStringLiteral("SEQ_STAFFS"));
    // Each post and delete is committed at once. DeleteCurrentStaff turns this off for the time of
    // its own transaction.
    QueryStaff->setAutoCommit(true);
    // The data-set events are routed to the form's handlers. The before-hooks refuse a post or
    // delete by throwing EAbortOperation.
    QueryStaff->afterScroll = [this](fb::DataSet &) { QueryStaffAfterScroll(); };
    QueryStaff->afterPost = [this](fb::DataSet &) { QueryStaffAfterPost(); };
    QueryStaff->afterInsert = [this](fb::DataSet &) { QueryStaffAfterInsert(); };
    QueryStaff->beforePost = [this](fb::DataSet &) { QueryStaffBeforePost(); };
    QueryStaff->beforeDelete = [this](fb::DataSet &) { QueryStaffBeforeDelete(); };
    QueryStaff->afterDelete = [this](fb::DataSet &) { QueryStaffAfterDelete(); };

    TableOptions = std::make_unique<fb::DataSet>(Session.FIB_DB);
    TableOptions->objectName = QStringLiteral("TableOptions");
    // TableOptions reads and writes only the USERS_PRM setting of OPTIONS. The insert statement
    // covers the case where no row is there yet.
    OptionsRow::Configure(*TableOptions, {QStringLiteral("USERS_PRM")}, {QStringLiteral("USERS_PRM")});
    TableOptions->setInsertSQL(QStringLiteral("insert into OPTIONS (USERS_PRM) values (:USERS_PRM)"));
    TableOptions->setAutoCommit(true);

    // Tool bar.
    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    auto *tbLay = new QHBoxLayout(ToolBar1);
    tbLay->setContentsMargins(0, 0, 0, 0);
    DBNavigator = new TDBNavigator(*QueryStaff,
                                   TDBNavigator::First | TDBNavigator::Prior | TDBNavigator::Next | TDBNavigator::Last |
                                       TDBNavigator::Insert | TDBNavigator::Delete | TDBNavigator::Post |
                                       TDBNavigator::Cancel,
                                   ToolBar1);
    DBNavigator->setObjectName(QStringLiteral("DBNavigator"));
    // Deletions from the navigator go through DeleteCurrentStaff, so the row and the rows that
    // BeforeDelete removes are committed or rolled back together.
    DBNavigator->doDelete = [this] { DeleteCurrentStaff(); };
    ToolButton3 = new QToolButton(ToolBar1);
    ToolButton3->setObjectName(QStringLiteral("ToolButton3"));
    ToolButton3->setText(QStringLiteral("Пароль..."));
    ToolButton3->setToolTip(QStringLiteral("Сменить пароль пользователю"));
    SpeedButton_visits = new QToolButton(ToolBar1);
    SpeedButton_visits->setObjectName(QStringLiteral("SpeedButton_visits"));
    SpeedButton_visits->setText(QStringLiteral("Сеансы..."));
    SpeedButton_visits->setToolTip(QStringLiteral("Сеансы работы с программой"));
    tbLay->addWidget(DBNavigator);
    tbLay->addSpacing(8);
    tbLay->addWidget(ToolButton3);
    tbLay->addWidget(SpeedButton_visits);
    tbLay->addStretch();

    // Grid.
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    // The wrapping header is installed before the model is set, so the first layout already
    // measures the titles wrapped.
    DBGrid1->setHorizontalHeader(new WrappedTitleHeader(DBGrid1));
    // Column order matters: GridCellClicked and DBGrid1CellClick pick the rights by column number
    // (0 name, 1 FULL_ALL, 2 OWN_ONLY, 3 CAN_DEL, 4 READ_ONLY, 5 CAN_EXCEL, 6 EMAIL, 7 SMS).
    GridModel = new TDataSetGridModel(*QueryStaff,
                                      {{"STAFF", QStringLiteral("ФИО"), TGridColumn::Text},
                                       {"FULL_ALL", QStringLiteral("Полнный доступ ко всем данным"), TGridColumn::Check},
                                       {"OWN_ONLY", QStringLiteral("Работа только со своими данными"), TGridColumn::Check},
                                       {"CAN_DEL", QStringLiteral("Разрешить удалять организации"), TGridColumn::Check},
                                       {"READ_ONLY", QStringLiteral("Доступ ко всем данным в режиме чтения"), TGridColumn::Check},
                                       {"CAN_EXCEL", QStringLiteral("Разрешить вывод в Excel"), TGridColumn::Check},
                                       {"EMAIL", QStringLiteral("Разрешить Email-рассылку"), TGridColumn::Check},
                                       {"SMS", QStringLiteral("Разрешить СМС-рассылку"), TGridColumn::Check}},
                                      this);
    // The binder holds the view and the model by pointer, so both must outlive it. The destructor
    // frees it first.
    grid_ = std::make_unique<TDataSetGrid>(DBGrid1, GridModel, *QueryStaff);
    // The navigator commits this grid's open editor before each action, and opens an editor in it
    // after an insert.
    DBNavigator->grid = DBGrid1;
    // Single cells are selected, so a click picks one right. The binder still sets the current row
    // as a whole row.
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Each right's column is wide enough for its title on three lines (also
    // after the model is reset, which gives the sections their default).
    auto fitColumns = [this] {
        // The name column has a fixed width of 220 px.
        DBGrid1->setColumnWidth(0, 220);
        for (int i = 1; i < GridModel->columnCount(); ++i)
            DBGrid1->setColumnWidth(
                i, WrappedTitleHeader::WidthFor(DBGrid1->horizontalHeader()->fontMetrics(),
                                                GridModel->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), 3));
        // The grid shows every column without scrolling.
        DBGrid1->setMinimumWidth(std::max(900, DBGrid1->horizontalHeader()->length() +
                                                   DBGrid1->verticalHeader()->sizeHint().width() +
                                                   2 * DBGrid1->frameWidth() +
                                                   DBGrid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4));
    };
    fitColumns();
    // A model reset gives the sections default widths again, so the widths are recomputed after
    // each one.
    connect(GridModel, &QAbstractItemModel::modelReset, this, fitColumns);
    // A plain click, not only a change of row, runs the rights logic, so clicking the current
    // row's check box also toggles it.
    connect(DBGrid1, &QTableView::clicked, this,
            [this](const QModelIndex &index) { GridCellClicked(index.row(), index.column()); });

    // Login mode.
    RadioGroup1 = new QGroupBox(QStringLiteral("Вход в систему"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    // The bold, underlined font applies to the group's title. The radio buttons are given the
    // plain form font back so they do not inherit it.
    QFont f = RadioGroup1->font();
    f.setBold(true);
    f.setUnderline(true);
    RadioGroup1->setFont(f);
    RadioButton1 = new QRadioButton(QStringLiteral("Простой без пароля (всем пользователям - полный доступ)"), RadioGroup1);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 =
        new QRadioButton(QStringLiteral("Авторизация на входе (каждый пользователь имеет свой уровень доступа)"), RadioGroup1);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    QFont plain = font();
    RadioButton1->setFont(plain);
    RadioButton2->setFont(plain);
    auto *rgLay = new QVBoxLayout(RadioGroup1);
    rgLay->addWidget(RadioButton1);
    rgLay->addWidget(RadioButton2);

    BitBtn1 = new QPushButton(QStringLiteral("ОК"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // OK is the default button, so Enter saves the login mode and closes the window.
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(ToolButton3, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
    connect(SpeedButton_visits, &QToolButton::clicked, this, [this] { SpeedButton_visitsClick(); });

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    // The left panel keeps a fixed width, and the right panel shows the row count from
    // RowCountText.
    StatusPanel0->setFixedWidth(230);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(50);
    StatusPanel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(RadioGroup1, 1);
    auto *btns = new QVBoxLayout;
    btns->addStretch();
    btns->addWidget(BitBtn1);
    btns->addWidget(BitBtn2);
    bottom->addLayout(btns);

    auto *main = new QVBoxLayout(this);
    main->addWidget(ToolBar1);
    main->addWidget(DBGrid1, 1);
    main->addLayout(bottom);
    main->addWidget(StatusBar1);

    // Opens QueryStaff only after every widget exists, because its scroll and post handlers write
    // to the status bar.
    FormCreate();
}

TStaffForm::~TStaffForm()
{
    if (StaffForm == this)
        StaffForm = nullptr;
    // The grid model observes QueryStaff: it goes first.
    grid_.reset();
    // Qt would delete this parented model only after the members are destroyed, QueryStaff among
    // them. Deleting it here keeps its unhooking on a live data set.
    delete GridModel;
    GridModel = nullptr;
}

void TStaffForm::FormCreate()
{
    LangStaffForm();
    // A failure to open is shown, and the window still opens with an empty grid.
    RunGuarded([this] { QueryStaff->open(); });
}

QString TStaffForm::RowCountText() const
{
    const int n = QueryStaff->active() ? QueryStaff->recordCount() : 0;
    // The Russian label is used only when the current language is "rus". Trailing blanks keep the
    // number clear of the status bar's edge.
    return (CurrentLang == QLatin1String("rus") ? QStringLiteral("Строк: ") : QStringLiteral("Lines: ")) +
           QString::number(n) + QStringLiteral("   ");
}

void TStaffForm::FormShow()
{
    StatusPanel1->setText(RowCountText());
    // Any nonzero UsersPrm selects the authorization mode, and only 0 selects the plain one.
    if (UsersPrm != 0)
        RadioButton2->setChecked(true);
    else
        RadioButton1->setChecked(true);
}

void TStaffForm::showEvent(QShowEvent *e)
{
    // Fills the status bar and the login mode, then places the grid's current row on the data
    // set's record before the window appears.
    FormShow();
    grid_->syncFromDataSet();
    QDialog::showEvent(e);
}

void TStaffForm::QueryStaffAfterScroll()
{
    // The panel is checked before use because scrolling may happen whenever the data set moves.
    if (StatusPanel1)
        StatusPanel1->setText(RowCountText());
}

void TStaffForm::QueryStaffAfterPost()
{
    StatusPanel1->setText(RowCountText());
}

void TStaffForm::QueryStaffAfterInsert()
{
    fb::DataSet &d = *QueryStaff;
    // A new user starts with full access and may delete organizations; every other right is off.
    d.fieldByName(QStringLiteral("FULL_ALL")).setInteger(1);
    d.fieldByName(QStringLiteral("OWN_ONLY")).setInteger(0);
    d.fieldByName(QStringLiteral("READ_ONLY")).setInteger(0);
    d.fieldByName(QStringLiteral("CAN_DEL")).setInteger(1);
    d.fieldByName(QStringLiteral("CAN_EXCEL")).setInteger(0);
    d.fieldByName(QStringLiteral("EMAIL")).setInteger(0);
    d.fieldByName(QStringLiteral("SMS")).setInteger(0);
}

void TStaffForm::QueryStaffBeforePost()
{
    fb::DataSet &d = *QueryStaff;
    // Refusals show a message and throw EAbortOperation, which stops the post and leaves the
    // record in edit state for the user to correct.
    const QString name = d.fieldByName(QStringLiteral("STAFF")).asString();
    const int id = intOf(d.fieldByName(QStringLiteral("ID_STAFF")).value());
    if (name.isEmpty()) {
        dlg::information(QStringLiteral("ФИО не может быть пустым!"));
        throw EAbortOperation();
    }
    // The row with ID_STAFF 1 must keep exactly this name. Every other row may be renamed freely.
    if (id == 1 && name != QStringLiteral("Администратор")) {
        dlg::information(QStringLiteral("Администратор не может быть переименован!"));
        throw EAbortOperation();
    }
    // The name is the login name: two users of one name could not be told
    // apart at the login.  (A name that Windows-1251 cannot hold is nobody's:
    // the save refuses it, naming the field and the character.)
    const bool inserting = d.state() == fb::DataSet::State::Insert;
    // The old name comes from the fetched row, not the edit buffer, so the duplicate check runs
    // only when the name really changed.
    const QString oldName = inserting ? QString() : d.value(d.recNo() - 1, d.fieldIndex(QStringLiteral("STAFF"))).toString();
    if ((inserting || name != oldName) && cp1251CanEncode(name)) {
        // The row itself is excluded by its ID_STAFF. For example, renaming user 5 to a name
        // already held by user 7 gives a count of 1 and is refused.
        const QVariant n = Session.SelectRowP(
            QStringLiteral("select count(*) from STAFFS where STAFF = ? and ID_STAFF <> ?"), {name, id});
        if (intOf(n) > 0) {
            dlg::information(QStringLiteral("Пользователь с таким ФИО уже есть!"));
            throw EAbortOperation();
        }
    }
}

void TStaffForm::QueryStaffBeforeDelete()
{
    // The row with ID_STAFF 1 is never deleted.
    const int id = intOf(QueryStaff->fieldByName(QStringLiteral("ID_STAFF")).value());
    const QString crlf = QStringLiteral("\r\n");
    if (id == 1) {
        dlg::information(QStringLiteral("Администратора удалить невозможно!"));
        throw EAbortOperation();
    }
    // Each check counts the rows that point at the user; any count above zero refuses the deletion
    // with its own message.
    auto used = [this, id](const QString &sql) {
        return intOf(Session.SelectRowP(sql, {id})) > 0;
    };
    // The checks run in order: organizations, the new-record template, then history. Only the
    // first one that finds references shows its message.
    if (used(QStringLiteral("select count(*) from CLIENTS where ID_STAFF = ?"))) {
        dlg::information(QStringLiteral("Ответственного удалить невозможно, т.к. на него имеют ссылки некоторые организации!") +
                         crlf + QStringLiteral("Удалите их, или измените у них значение в колонке \"Ответственный\"!"));
        throw EAbortOperation();
    }
    if (used(QStringLiteral("select count(*) from OPTIONS where DEF_STAFF = ?"))) {
        dlg::information(QStringLiteral("Перед удалением этого ответственного необходимо указать") + crlf +
                         QStringLiteral("другого ответственного в Шаблоне новой записи!") + crlf +
                         QStringLiteral("(меню \"База данных - Шаблон новой записи\")"));
        throw EAbortOperation();
    }
    if (used(QStringLiteral("select count(*) from TASKS where ID_STAFF = ?"))) {
        dlg::information(QStringLiteral(
            "Ответственного удалить невозможно, т.к. на него имеется информация в \"Истории взаимоотношениями с клиентами\"!"));
        throw EAbortOperation();
    }
    // His session log and visits go in the transaction of the row's own
    // deletion (DeleteCurrentStaff), so a refusal keeps them.
    fb::Transaction &tr = *QueryStaff->updateTransaction();
    // The transaction is started here if it is not running yet, so the two deletes below run in
    // the same transaction that later removes the STAFFS row.
    tr.startIfNeeded();
    // These rows are removed without asking, because only the three checks above can refuse a
    // deletion.
    for (const QString &sql : {QStringLiteral("Delete From USER_SESSIONS Where ID_STAFF = ?"),
                               QStringLiteral("Delete From CLIENTS_VISITS Where ID_STAFF = ?")}) {
        fb::Query q(Session.FIB_DB, tr);
        q.setSQL(sql);
        q.setParams({id});
        q.execQuery();
        q.close();
    }
}

void TStaffForm::QueryStaffAfterDelete()
{
    StatusPanel1->setText(RowCountText());
}

void TStaffForm::DeleteCurrentStaff()
{
    fb::DataSet &d = *QueryStaff;
    // A closed or empty data set has nothing to delete.
    if (!d.active() || d.isEmpty())
        return;
    // An inserted row that was never posted exists only in the buffer, so cancelling it is the
    // whole deletion.
    if (d.state() == fb::DataSet::State::Insert) {
        d.cancel();
        return;
    }
    // A transaction of its own: the checks may show messages while it is
    // open, and nobody else's commit must end it half-way.
    fb::Transaction tr(Session.FIB_DB, {QStringLiteral("isc_tpb_write"), QStringLiteral("isc_tpb_read_committed"),
                                        QStringLiteral("isc_tpb_wait"), QStringLiteral("isc_tpb_no_rec_version")});
    // QueryStaff's deletion and its BeforeDelete cleanup both run in this transaction for the
    // duration of the call.
    d.setUpdateTransaction(&tr);
    // Autocommit is off, so the remove does not commit by itself; the explicit commit below covers
    // the row and its log together.
    d.setAutoCommit(false);
    // Restores the shared update transaction and autocommit. It must run before the local tr is
    // destroyed, so the data set never keeps a pointer to it.
    auto restore = [&d] {
        d.setUpdateTransaction(nullptr);
        d.setAutoCommit(true);
    };
    try {
        // remove runs QueryStaffBeforeDelete first. A refusal throws EAbortOperation, which takes
        // the rollback path.
        d.remove();
        if (tr.active())
            tr.commit();
    } catch (...) {
        // A failed rollback is swallowed so that the original exception, not the rollback's,
        // reaches the caller.
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
        }
        restore();
        throw;
    }
    restore();
    // Reloads all rows after a committed deletion, so the grid matches the table.
    d.fullRefresh();
    StatusPanel1->setText(RowCountText());
}

int TStaffForm::currentStaffId() const
{
    // 0 stands for no current user.
    if (!QueryStaff->active() || QueryStaff->isEmpty())
        return 0;
    return intOf(QueryStaff->fieldByName(QStringLiteral("ID_STAFF")).value());
}

void TStaffForm::DBGrid1CellClick(int column)
{
    fb::DataSet &d = *QueryStaff;
    if (!d.active() || d.isEmpty())
        return;
    auto set = [&d](const char *field, int v) { d.fieldByName(QLatin1String(field)).setInteger(v); };
    switch (column) {
    // Choosing full access turns off own-only and read-only and allows deletion. FULL_ALL gets 3,
    // which toggleCheck then reads as unchecked and turns into 1, so after a click the column
    // holds 1.
    case 1:
        d.edit();
        set("FULL_ALL", 3);
        set("OWN_ONLY", 0);
        set("READ_ONLY", 0);
        set("CAN_DEL", 1);
        d.post();
        break;
    // Choosing own-only work turns off full access and read-only. OWN_ONLY goes through 3 to 1 in
    // the same way, and CAN_DEL keeps its value.
    case 2:
        d.edit();
        set("FULL_ALL", 0);
        set("OWN_ONLY", 3);
        set("READ_ONLY", 0);
        d.post();
        break;
    // Choosing read-only access turns off the other two modes and forbids deletion. READ_ONLY goes
    // through 3 to 1 in the same way.
    case 4:
        d.edit();
        set("FULL_ALL", 0);
        set("OWN_ONLY", 0);
        set("READ_ONLY", 3);
        set("CAN_DEL", 0);
        d.post();
        break;
    default:
        break;
    }
}

void TStaffForm::GridCellClicked(int row, int column)
{
    fb::DataSet &d = *QueryStaff;
    // A click outside the fetched rows does nothing.
    if (!d.active() || row < 0 || row >= d.recordCount())
        return;
    // The click has made the row current (unless its move was refused).
    if (d.recNo() - 1 != row && !RunGuarded([&] { d.setRecNo(row + 1); }))
        return;
    // The mode columns 1, 2 and 4 are set and posted first. If that post is refused, the check box
    // is left alone.
    if (!RunGuarded([&] { DBGrid1CellClick(column); }))
        return;
    // The clicked column is then flipped. For example, a click on column 3 changes only CAN_DEL,
    // and a click on column 0 changes nothing, because it is a text column.
    RunGuarded([&] { GridModel->toggleCheck(row, column); });
}

TLoginAppForm *TStaffForm::loginForm()
{
    // The program-wide login window is used if it exists. Otherwise a private one is created once
    // and lives as long as this window.
    if (LoginAppForm)
        return LoginAppForm;
    if (!ownLogin_)
        ownLogin_ = std::make_unique<TLoginAppForm>(Session);
    return ownLogin_.get();
}

TSessionsForm *TStaffForm::sessionsForm()
{
    // The sessions window is found the same way: the program-wide one first, then a private one
    // created once.
    if (SessionsForm)
        return SessionsForm;
    if (!ownSessions_)
        ownSessions_ = std::make_unique<TSessionsForm>(Session);
    return ownSessions_.get();
}

void TStaffForm::ToolButton3Click()
{
    fb::DataSet &d = *QueryStaff;
    QString name;
    // A pending edit is posted first, and a new row is stored with its key, before the password
    // window sees its name. A refused post shows nothing further.
    if (!RunGuarded([&] {
            if (!d.active() || d.isEmpty())
                return;
            // A new row gets its key in the table before its password.
            d.post();
            name = d.fieldByName(QStringLiteral("STAFF")).asString();
        }))
        return;
    // An empty name, or no row at all, opens no password window.
    if (name.isEmpty())
        return;
    loginForm()->ExecuteSetPassword(name);
}

void TStaffForm::SpeedButton_visitsClick()
{
    int id = 0;
    // A refused post stops here. With no rows the id stays 0, and the sessions window is opened
    // for id 0.
    if (!RunGuarded([&] {
            QueryStaff->post();
            id = currentStaffId();
        }))
        return;
    sessionsForm()->ExecuteForStaff(id);
}

void TStaffForm::BitBtn1Click()
{
    // The chosen login mode is written to OPTIONS and to the program's UsersPrm. A failure leaves
    // the dialog open.
    if (!RunGuarded([this] {
            fb::DataSet &o = *TableOptions;
            o.open();
            o.edit();
            if (RadioButton1->isChecked()) {
                o.fieldByName(QStringLiteral("USERS_PRM")).setInteger(0);
                UsersPrm = 0;
            } else {
                o.fieldByName(QStringLiteral("USERS_PRM")).setInteger(1);
                UsersPrm = 1;
                // Switching to authorization also makes the user with ID_STAFF 1 the current one.
                CurrentStaffId = 1;
            }
            o.post();
            o.close();
        })) {
        // Pending option changes are discarded after a failure; errors during this cleanup are
        // ignored.
        try {
            TableOptions->cancel();
            TableOptions->close();
        } catch (...) {
        }
        return;
    }
    // accept goes through done, so a pending user edit must still post before the window closes.
    accept();
}

void TStaffForm::BitBtn2Click()
{
    // The login-mode choice is not saved, but a pending user edit is still posted through done.
    reject();
}

bool TStaffForm::FormClose()
{
    // The typed cell value is pushed into the model first, so it is part of the post.
    CommitGridEditor(DBGrid1);
    // A refused or failed post returns false, and done then keeps the window open so the user can
    // correct the row.
    if (!RunGuarded([this] { QueryStaff->post(); }))
        return false;
    // Errors while closing the data set are ignored; the window closes anyway.
    try {
        QueryStaff->close();
    } catch (...) {
    }
    return true;
}

void TStaffForm::done(int r)
{
    // accept, reject and the window's close button all end here, so every way out of the window
    // passes FormClose.
    if (!FormClose())
        return;
    QDialog::done(r);
}

void ShowStaffForm(DbSession &session, QWidget *parent)
{
    auto *form = new TStaffForm(session, parent);
    // The window is reachable through StaffForm while exec runs. Deleting it afterwards also
    // clears the pointer in the destructor.
    StaffForm = form;
    form->exec();
    delete form;
}
