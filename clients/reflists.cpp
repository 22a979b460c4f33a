// The reference-list windows, the address-list editor and the helpers that
// the reference, catalogue, order and template windows share.
#include "reflists.h"

#include "captions.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "dmref.h"
#include "globals.h"
#include "mainform.h"
#include "termsignals.h"
#include "trace.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------- helpers

std::function<int(QDialog &)> RefModalHook;

// When RefModalHook is set, its result stands in for exec(), so the window is never shown modally.
// Otherwise the dialog runs its own event loop and returns exec()'s result code.
int RunRefModal(QDialog &dialog)
{
    if (RefModalHook)
        return RefModalHook(dialog);
    return dialog.exec();
}

// True only when UsersPrm is exactly 1 and RightReadOnly is set. Any other UsersPrm value leaves
// writing open whatever RightReadOnly says.
bool RefReadOnlyUser()
{
    return UsersPrm == 1 && RightReadOnly;
}

// With a main form, the decision belongs to its CheckClientWriteAllowed. Only when MainForm is
// null does the plain read-only user rule decide.
bool RefWriteAllowed()
{
    if (MainForm)
        return MainForm->CheckClientWriteAllowed();
    return !RefReadOnlyUser();
}

// An AbortError with empty text is a silent refusal: RunRefAction catches it without showing
// anything. Hooks that call this stop the data-set operation that is under way.
void RequireRefWrite()
{
    if (!RefWriteAllowed())
        throw AbortError(QString());
}

// Hooks the start of insert and edit, so a refused user never gets a row into Insert or Edit
// state. Posting and deleting are checked again by each window's own beforePost and beforeDelete
// hooks.
void InstallRefWriteGuard(fb::DataSet &ds)
{
    ds.beforeInsert = [](fb::DataSet &) { RequireRefWrite(); };
    ds.beforeEdit = [](fb::DataSet &) { RequireRefWrite(); };
}

// The codes are tested in a fixed order: transliteration, then not-valid or check, then
// arithmetic, then unique or no-dup. An error carrying several codes gets the first matching text.
// Any other code keeps the server's own message.
QString RefErrorText(const fb::Error &e)
{
    // A check of the table (an empty required column, a value out of its
    // domain) and a doubled unique value are told in the program's words.
    constexpr long kNotValid = 335544347, kCheckConstraint = 335544558, kUniqueKey = 335544665, kNoDup = 335544349,
                   kArithmetic = 335544321, kTransliteration = 335544565;
    // A character the code page lacks: the data layer has named the field
    // and the character already.
    if (e.hasCode(kTransliteration))
        return e.message();
    if (e.hasCode(kNotValid) || e.hasCode(kCheckConstraint))
        return QStringLiteral("Запись не сохранена: не заполнено обязательное поле или значение недопустимо.");
    if (e.hasCode(kArithmetic))
        return QStringLiteral("Запись не сохранена: значение слишком длинное или недопустимо.");
    if (e.hasCode(kUniqueKey) || e.hasCode(kNoDup))
        return QStringLiteral("Запись не сохранена: такое значение уже есть в списке.");
    return e.message();
}

// Returns true only when the action runs to the end. AbortError is a refusal that was already
// explained, so it stays silent. An fb::Error with an empty message is also silent, and any other
// fb::Error is shown through RefErrorText. A std::exception shows its what() text, and other
// exception types pass on to the caller.
bool RunRefAction(const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        if (!e.message().isEmpty())
            dlg::error(RefErrorText(e));
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
    return false;
}

// Reopens the set and puts the cursor back on the row whose keyField value was current. For
// example, with ID_CITY 7 current, the set is reopened and then ID_CITY 7 is located. A set that
// was closed is simply opened, with no positioning.
void RefReopenDataSet(fb::DataSet &ds, const QString &keyField)
{
    const bool wasOpen = ds.active();
    QVariant key;
    // The key is read only when the set is open, a key field is named and there are rows. With an
    // empty set the key stays null and the locate below is skipped.
    if (wasOpen && !keyField.isEmpty() && !ds.isEmpty())
        key = ds.fieldByName(keyField).value();
    if (wasOpen) {
        // Bound controls are frozen while the set closes and reopens, so grids do not redraw at
        // each step. The catch re-enables them before rethrowing, so disable and enable stay
        // balanced even when open fails.
        ds.disableControls();
        try {
            ds.close();
            ds.open();
            if (!key.isNull())
                ds.locate(keyField, {key});
        } catch (...) {
            ds.enableControls();
            throw;
        }
        ds.enableControls();
        return;
    }
    ds.open();
}

// This is the title for information boxes. The fixed name is used only when the application name
// is empty.
QString RefProgramTitle()
{
    const QString t = QCoreApplication::applicationName();
    return t.isEmpty() ? QStringLiteral("Tarvolin") : t;
}

// Compares name case-insensitively with each entry of CustomFieldNames and returns the caption at
// the same index in CustomFieldCaptions. The two arrays must line up by index. Returns an empty
// string when no name matches.
QString UserListCaption(const QString &name)
{
    for (size_t i = 0; i < CustomFieldNames.size(); ++i)
        if (name.compare(QLatin1String(CustomFieldNames[i]), Qt::CaseInsensitive) == 0)
            return CustomFieldCaptions[i];
    return QString();
}

// -------------------------------------------------------------- navigator

TRefNavigator::TRefNavigator(fb::DataSet &ds, int buttons, QWidget *parent) : QWidget(parent), ds_(ds)
{
    // The object name is fixed, so every navigator is called DBNavigator1. This is the name the
    // windows' own navigator field uses.
    setObjectName(QStringLiteral("DBNavigator1"));
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    struct B {
        Button b;
        const char *name;
        const char *text;
        const char *hint;
    };
    static const B all[] = {
        {First, "nbFirst", "|<", "Первая запись"},       {Prior, "nbPrior", "<", "Предыдущая запись"},
        {Next, "nbNext", ">", "Следующая запись"},       {Last, "nbLast", ">|", "Последняя запись"},
        {Insert, "nbInsert", "+", "Вставить запись"},    {Delete, "nbDelete", "-", "Удалить запись"},
        {Post, "nbPost", "\u2713", "Сохранить изменения"}, {Cancel, "nbCancel", "x", "Отменить изменения"},
        {Refresh, "nbRefresh", "\u21bb", "Обновить данные"},
    };
    // Buttons are made only for the flags set in buttons, in this table's order whatever order the
    // flags came in. For example, First|Post gives two buttons, |< and then ✓.
    for (const B &b : all) {
        if (!(buttons & b.b))
            continue;
        auto *tb = new QToolButton(this);
        tb->setObjectName(QString::fromLatin1(b.name));
        tb->setText(QString::fromUtf8(b.text));
        tb->setToolTip(QString::fromUtf8(b.hint));
        // The navButton property records which action a button stands for. button() finds buttons
        // by it, so updateButtons can work without keeping separate pointers.
        tb->setProperty("navButton", static_cast<int>(b.b));
        lay->addWidget(tb);
        const Button which = b.b;
        connect(tb, &QToolButton::clicked, this, [this, which] { click(which); });
    }
    lay->addStretch();
    // Only changes that can alter which buttons apply rerun updateButtons: reset, state, current
    // row, insert and remove. Field-value changes are ignored.
    observer_ = ds_.addObserver([this](fb::DataSet::Change c, int) {
        if (c == fb::DataSet::Change::Reset || c == fb::DataSet::Change::State || c == fb::DataSet::Change::Current ||
            c == fb::DataSet::Change::Inserted || c == fb::DataSet::Change::Removed)
            updateButtons();
    });
    // Sets the first enable state, since no change has been reported yet.
    updateButtons();
}

TRefNavigator::~TRefNavigator()
{
    // Unhooks from the data set so it never calls back into a destroyed navigator. The data set
    // must still exist at this point.
    ds_.removeObserver(observer_);
}

// Linear search over the child tool buttons. Returns nullptr for an action whose button was not
// created, and updateButtons then skips it.
QToolButton *TRefNavigator::button(Button b) const
{
    for (QToolButton *tb : findChildren<QToolButton *>())
        if (tb->property("navButton").toInt() == static_cast<int>(b))
            return tb;
    return nullptr;
}

void TRefNavigator::setReadOnly(bool on)
{
    readOnly_ = on;
    updateButtons();
}

// Enable rules, traced for an open but empty set that is not read-only. First, Prior, Next, Last
// and Delete are off because there are no rows. Insert and Refresh are on. Post and Cancel are off
// until an edit or insert starts. Read-only turns off Insert, Delete and Post but leaves Cancel.
void TRefNavigator::updateButtons()
{
    const bool open = ds_.active();
    const bool editing = ds_.state() == fb::DataSet::State::Edit || ds_.state() == fb::DataSet::State::Insert;
    const bool rows = open && !ds_.isEmpty();
    auto set = [&](Button b, bool on) {
        if (QToolButton *tb = button(b))
            tb->setEnabled(on);
    };
    set(First, rows);
    set(Prior, rows);
    set(Next, rows);
    set(Last, rows);
    set(Insert, open && !readOnly_);
    set(Delete, rows && !readOnly_);
    set(Post, editing && !readOnly_);
    set(Cancel, editing);
    set(Refresh, open);
}

// Opens the cell editor of the freshly inserted row in the first column that is visible and
// writable, so typing goes straight into the new row. It quietly does nothing without a grid or
// model, without such a column, or when the grid is read-only.
void TRefNavigator::editNewRow()
{
    if (!grid || !grid->model())
        return;
    TColumnEh *target = nullptr;
    for (int c = 0; c < grid->Columns().Count() && !target; ++c) {
        TColumnEh *col = grid->Columns()[c];
        if (col->Visible() && !col->ReadOnly())
            target = col;
    }
    if (!target || grid->ReadOnly())
        return;
    // The new row is the data set's current one (it stands after the row
    // the grid still shows as current); the model counts columns by their
    // place in the list, not on the screen.
    const int row = ds_.recNo() - 1;
    if (row < 0)
        return;
    const QModelIndex at = grid->model()->index(row, target->LogicalIndex());
    if (!at.isValid())
        return;
    grid->setFocus();
    grid->setCurrentIndex(at);
    grid->edit(at);
}

// Every action except Cancel first pushes the text still in a cell editor into the row, so Post
// saves it and a move does not lose it. Cancel skips this because it discards the row anyway.
void TRefNavigator::click(Button b)
{
    // A name still being typed in a cell belongs to the row first.
    if (b != Cancel)
        TDBGridEh::CommitEdits(window(), &ds_);
    // Each action runs under RunRefAction, so data-layer errors appear as messages and hook
    // refusals appear as nothing. The buttons are refreshed afterwards whether or not the action
    // succeeded.
    RunRefAction([&] {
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
            // A read-only navigator refuses Insert silently, even if a disabled button is
            // triggered some other way.
            if (readOnly_)
                throw AbortError(QString());
            ds_.insert();
            editNewRow();
            break;
        case Delete:
            // Delete returns without a message when the navigator is read-only, the set is closed
            // or there are no rows. It then asks confirmDelete, if one is set, and stops on a No.
            if (readOnly_ || !ds_.active() || ds_.isEmpty())
                return;
            if (confirmDelete && !confirmDelete())
                return;
            ds_.remove();
            break;
        case Post:
            ds_.post();
            break;
        case Cancel:
            ds_.cancel();
            break;
        case Refresh:
            // A window can replace the plain full refresh with its own reload through onRefresh.
            if (onRefresh)
                onRefresh();
            else
                ds_.fullRefresh();
            break;
        }
    });
    updateButtons();
}

// --------------------------------------------------------- list windows

TCityForm *CityForm = nullptr;
// Each pointer holds the one open window of its kind. CreateRefListForm sets it, FreeRefListForm
// deletes and clears it, and setListCaptions ignores a null one.
TCountryForm *CountryForm = nullptr;
TRegionsForm *RegionsForm = nullptr;
TTypeForm *TypeForm = nullptr;
TLevelForm *LevelForm = nullptr;
TList1Form *List1Form = nullptr;
TList2Form *List2Form = nullptr;
TList3Form *List3Form = nullptr;

namespace {

// It follows the kind's in-use message and is completed with the column name in quotes and an
// exclamation mark.
const char *const kInUseSuffix = "\r\nУдалите их, или измените у них значение в колонке ";

// Each entry gives, for one kind, the window and data-set names, the table with its key, name and
// sort columns, the generator, and the CLIENTS and OPTIONS columns that refer to the list. It also
// holds the status prefixes, messages and captions. RefListDescription looks entries up by kind.
const RefListDesc kLists[] = {
    {RefListKind::City, "CityForm", "QueryCity", "CITIES", "ID_CITY", "CITY", "CITY", "SEQ_CITIES", "ID_CITY",
     "DEF_CITY", "Городов: ", "\u0421ities: ",
     "Город удалить невозможно, т.к. на него имеют ссылки некоторые организации!", "Название не может быть пустым!",
     "Города", "\u0421ities", "Название города", "Name"},
    {RefListKind::Country, "CountryForm", "QueryCountry", "COUNTRY", "ID_COUNTRY", "COUNTRY", "COUNTRY", "SEQ_COUNTRY",
     "ID_COUNTRY", "DEF_COUNTR", "Стран: ", "\u0421ountries: ",
     "Страну удалить невозможно, т.к. на неё имеют ссылки некоторые организации!", "Название не может быть пустым!",
     "Страны", "Страны", "Название", "Название"},
    {RefListKind::Regions, "RegionsForm", "QueryRegions", "REGIONS", "ID_REGION", "REGION", "REGION", "SEQ_REGIONS",
     "ID_REGION", "DEF_REGION", "Областей: ", "Regions: ",
     "Область удалить невозможно, т.к. на неё имеют ссылки некоторые организации!", "Название не может быть пустым!",
     "Области", "Области", "Название", "Название"},
    {RefListKind::Type, "TypeForm", "QueryType", "TYPES", "ID_TYPE", "TYPE2", "TYPE", "SEQ_TYPES", "ID_TYPE", "DEF_TYPE",
     "Видов деятельности: ", "Lines: ",
     "Вид деятельности  удалить невозможно, т.к. на него имеют ссылки некоторые организации!",
     "Наименование не может быть пустым!", "Список видов деятельности", "Organization Type", "Вид деятельности", "Name"},
    {RefListKind::Level, "LevelForm", "QueryLevel", "LEVELS", "ID_LEVEL", "NAME", "NAME", "SEQ_LEVELS", "ID_LEVEL",
     "DEF_LEVEL", "Строк: ", "Lines: ",
     "Уровень сотрудничества удалить невозможно, т.к. на него имеют ссылки некоторые организации!",
     "Наименование не может быть пустым!", "Уровень сотрудничества", "Additional list 4", "Название", "Name"},
    {RefListKind::List1, "List1Form", "QueryList1", "LIST1", "ID_NAME", "NAME", "NAME", "SEQ_LIST1", "ID_LIST1",
     "DEF_LIST1", "Строк: ", "Rows: ", "Строку удалить невозможно, т.к. на неё имеют ссылки некоторые организации!",
     "Название не может быть пустым!", "Дополнительный список 1", "Additional list 1", "Название", "Name"},
    {RefListKind::List2, "List2Form", "QueryList2", "LIST2", "ID_NAME", "NAME", "NAME", "SEQ_LIST2", "ID_LIST2",
     "DEF_LIST2", "Строк: ", "Rows: ", "Строку удалить невозможно, т.к. на неё имеют ссылки некоторые организации!",
     "Название не может быть пустым!", "Дополнительный список 2", "Additional list 2", "Название", "Name"},
    {RefListKind::List3, "List3Form", "QueryList3", "LIST3", "ID_NAME", "NAME", "NAME", "SEQ_LIST3", "ID_LIST3",
     "DEF_LIST3", "Строк: ", "Rows: ", "Строку удалить невозможно, т.к. на неё имеют ссылки некоторые организации!",
     "Название не может быть пустым!", "Дополнительный список 3", "Additional list 3", "Название", "Name"},
};

// The column name of a window's in-use message, when it names one.
const char *inUseColumn(RefListKind k)
{
    // Only the first five kinds name a column. List1, List2 and List3 get nullptr, so their in-use
    // message carries no suffix.
    switch (k) {
    case RefListKind::City:
        return "Город";
    case RefListKind::Country:
        return "Страна";
    case RefListKind::Regions:
        return "Область";
    case RefListKind::Type:
        return "Вид деятельности";
    case RefListKind::Level:
        return "Уровень сотрудничества";
    default:
        return nullptr;
    }
}

// The descriptor tables hold UTF-8 byte literals, and every one is read through this conversion.
QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// The rows that stand for "not known" carry one of these names.
const char *const kNoInfoRus = "нет информации";
// The list windows' select filters out rows whose sort column holds either name. A row with a null
// sort column is still shown, through the explicit "is null" branch.
const char *const kNoInfoEng = "no information";

}  // namespace

// Returns the first entry with the given kind. A kind missing from the table gets the first entry.
const RefListDesc &RefListDescription(RefListKind kind)
{
    for (const RefListDesc &d : kLists)
        if (d.kind == kind)
            return d;
    return kLists[0];
}

TRefListForm::TRefListForm(RefListKind kind, TMainForm &main, QWidget *parent)
    : QDialog(parent), Desc(RefListDescription(kind)), Query(main.FIB_DB), main_(main)
{
    setObjectName(u(Desc.windowName));
    setWindowTitle(u(Desc.captionRus));
    resize(360, 420);
    Query.objectName = u(Desc.dataSetName);
    const QString table = u(Desc.table), key = u(Desc.key), name = u(Desc.nameField), order = u(Desc.orderField);
    // The Type list reads and writes ID_TYPE, TYPE and TYPE2. Every other list uses just its key
    // and name columns.
    const bool types = kind == RefListKind::Type;
    const QString cols = types ? QStringLiteral("ID_TYPE, TYPE, TYPE2") : key + ", " + name;
    // Traced for City, this gives "select ID_CITY, CITY from CITIES where CITY is null or CITY not
    // in (…) order by CITY". The filter and the sort both use the descriptor's order column, not
    // necessarily the shown name column.
    Query.setSelectSQL(QStringLiteral("select %1 from %2\nwhere %3 is null or %3 not in ('%4', '%5')\norder by %3")
                           .arg(cols, table, order, u(kNoInfoRus), u(kNoInfoEng)));
    // Refresh, update and delete all address the row by the key value it had when loaded (the OLD_
    // parameter).
    Query.setRefreshSQL(QStringLiteral("select %1 from %2 where %3 = :OLD_%3").arg(cols, table, key));
    if (types) {
        Query.setInsertSQL("insert into TYPES (ID_TYPE, TYPE, TYPE2) values (:ID_TYPE, :TYPE, :TYPE2)");
        Query.setUpdateSQL("update TYPES set TYPE = :TYPE, TYPE2 = :TYPE2 where ID_TYPE = :OLD_ID_TYPE");
    } else {
        Query.setInsertSQL(QStringLiteral("insert into %1 (%2, %3) values (:%2, :%3)").arg(table, key, name));
        Query.setUpdateSQL(QStringLiteral("update %1 set %3 = :%3 where %2 = :OLD_%2").arg(table, key, name));
    }
    Query.setDeleteSQL(QStringLiteral("delete from %1 where %2 = :OLD_%2").arg(table, key));
    // The descriptor's generator is tied to the key field for inserted rows.
    Query.setGenerator(key, u(Desc.generator));
    // Autocommit makes each post and delete permanent at once, with no separate commit step in
    // these windows.
    Query.setAutoCommit(true);
    InstallRefWriteGuard(Query);
    // Hook order on a post: the write guard and the name check run before, and the row count is
    // updated after. A delete is checked for use, then the list is reloaded.
    Query.beforePost = [this](fb::DataSet &) { QueryBeforePost(); };
    Query.beforeDelete = [this](fb::DataSet &) { QueryBeforeDelete(); };
    Query.afterDelete = [this](fb::DataSet &) { QueryAfterDelete(); };
    Query.afterPost = [this](fb::DataSet &) { ShowCount(); };
    Query.afterScroll = [this](fb::DataSet &) { ShowCount(); };

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    auto *barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(2, 2, 2, 2);
    DBNavigator1 = new TRefNavigator(Query,
                                     TRefNavigator::First | TRefNavigator::Prior | TRefNavigator::Next |
                                         TRefNavigator::Last | TRefNavigator::Insert | TRefNavigator::Delete |
                                         TRefNavigator::Post | TRefNavigator::Cancel,
                                     bar);
    DBNavigator1->confirmDelete = [] { return dlg::okCancel(QStringLiteral("Удалить запись??")); };
    barLay->addWidget(DBNavigator1);
    lay->addWidget(bar);
    DBGrid1 = new TDBGridEh(this, QStringLiteral("DBGrid1"));
    DBGrid1->SetDataSet(&Query);
    DBNavigator1->grid = DBGrid1;
    // The grid shows only the name column, 300 wide. The key is loaded but not shown.
    DBGrid1->Columns().Add(name, u(Desc.titleRus))->SetWidth(300);
    // Escape in the cell editor closes the window as its close box does:
    // with the typed name.
    DBGrid1->OnEditorEscape = [this] { QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection); };
    lay->addWidget(DBGrid1, 1);
    StatusBar1 = new TStatusBar(2, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->panel(1)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusBar1->setPanelWidth(1, 170);
    lay->addWidget(StatusBar1);
    // A read-only user gets both the navigator and the grid locked, so a row can be neither
    // started nor typed into.
    const bool ro = RefReadOnlyUser();
    DBNavigator1->setReadOnly(ro);
    DBGrid1->SetReadOnly(ro);
}

TRefListForm::~TRefListForm()
{
    // The grid is detached first so it stops reading Query while the window is torn down. The
    // navigator is deleted here so its observer leaves Query before the member itself is
    // destroyed.
    DBGrid1->SetDataSet(nullptr);
    delete DBNavigator1;
    DBNavigator1 = nullptr;
    Query.beforeDelete = nullptr;
    Query.afterScroll = nullptr;
    Query.afterDelete = nullptr;
}

QString TRefListForm::StatusText() const
{
    // The Russian prefix is used only when CurrentLang is exactly "rus". Any other language gets
    // the English one.
    return CurrentLang == QLatin1String("rus") ? u(Desc.statusRus) : u(Desc.statusEng);
}

void TRefListForm::ShowCount()
{
    // A closed set counts as 0. For example, 12 cities in Russian give "Городов: 12" followed by
    // three spaces.
    const int n = Query.active() ? Query.recordCount() : 0;
    StatusBar1->setPanelText(1, StatusText() + QString::number(n) + "   ");
}

void TRefListForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // The count is refreshed on every show, because rows may have changed while the window was
    // hidden.
    ShowCount();
}

void TRefListForm::done(int r)
{
    // A pending row is posted when the window closes (the name still in the
    // cell editor first goes into it); a refusal keeps it open with the
    // user's input.
    TDBGridEh::CommitEdits(this, &Query);
    if (Query.state() == fb::DataSet::State::Edit || Query.state() == fb::DataSet::State::Insert) {
        if (!RunRefAction([this] { Query.post(); }))
            return;
    }
    // Query is closed on every close that gets this far. The next showing needs an open again,
    // which CreateRefListForm does.
    Query.close();
    QDialog::done(r);
}

void TRefListForm::QueryBeforePost()
{
    RequireRefWrite();
    if (Desc.kind == RefListKind::Type)
        Query.fieldByName("TYPE").setValue(Query.fieldByName("ID_TYPE").asString());
    // An empty name is refused with a message. AbortError leaves the row in Insert or Edit state
    // so the user can keep typing.
    if (Query.fieldByName(u(Desc.nameField)).asString().isEmpty()) {
        dlg::information(u(Desc.emptyMessage), RefProgramTitle());
        throw AbortError(QString());
    }
}

// The delete is refused while any client still refers to the key: "first 1 1" returns "1" when one
// does and nothing otherwise. Both refusals show their own box and then throw AbortError, which
// stays silent.
void TRefListForm::QueryBeforeDelete()
{
    RequireRefWrite();
    const QVariant key = Query.fieldByName(u(Desc.key)).value();
    const QString used = main_.SelectStringP(
        QStringLiteral("select first 1 1 from CLIENTS where %1 = ?").arg(u(Desc.clientColumn)), {key});
    if (!used.isEmpty()) {
        QString text = u(Desc.inUseMessage);
        if (const char *col = inUseColumn(Desc.kind))
            text += u(kInUseSuffix) + "\"" + u(col) + "\"!";
        dlg::information(text, RefProgramTitle());
        throw AbortError(QString());
    }
    // It is also refused when the OPTIONS template column holds this key. For example, with
    // DEF_CITY 5 and the current city ID_CITY 5, the delete is refused. A null template value
    // skips this check.
    const QVariant def =
        main_.SelectRowP(QStringLiteral("select first 1 %1 from OPTIONS").arg(u(Desc.templateColumn)), {});
    if (!def.isNull() && def.toLongLong() == key.toLongLong()) {
        const QString text = Desc.kind == RefListKind::Country
                                 ? QStringLiteral("Перед удалением этой страны необходимо указать\r\nдругую страну в "
                                                  "Шаблоне новой записи!\r\n(меню \"База данных - Шаблон новой записи\")")
                                 : QStringLiteral("Перед удалением этой строки необходимо указать\r\nдругое значение "
                                                  "этого списка в Шаблоне новой записи!\r\n(меню \"База данных - "
                                                  "Шаблон новой записи\")");
        dlg::information(text, RefProgramTitle());
        throw AbortError(QString());
    }
}

void TRefListForm::QueryAfterDelete()
{
    // The whole list is reloaded after a delete, and then the count is updated.
    Query.fullRefresh();
    ShowCount();
}

TCityForm::TCityForm(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::City, m, p) {}
TCountryForm::TCountryForm(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::Country, m, p) {}
TRegionsForm::TRegionsForm(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::Regions, m, p) {}
TTypeForm::TTypeForm(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::Type, m, p) {}
TLevelForm::TLevelForm(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::Level, m, p) {}
TList1Form::TList1Form(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::List1, m, p) {}
TList2Form::TList2Form(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::List2, m, p) {}
TList3Form::TList3Form(TMainForm &m, QWidget *p) : TRefListForm(RefListKind::List3, m, p) {}

TRefListForm *CreateRefListForm(RefListKind kind, TMainForm &main)
{
    // Any existing window of this kind is deleted first, so at most one exists per kind, and each
    // is parented to the main form.
    FreeRefListForm(kind);
    TRefListForm *f = nullptr;
    // Kinds with a Lang function get their captions from it. Country and Regions keep the
    // descriptor's Russian title.
    switch (kind) {
    case RefListKind::City:
        f = CityForm = new TCityForm(main, &main);
        LangCityForm();
        break;
    case RefListKind::Country:
        f = CountryForm = new TCountryForm(main, &main);
        break;
    case RefListKind::Regions:
        f = RegionsForm = new TRegionsForm(main, &main);
        break;
    case RefListKind::Type:
        f = TypeForm = new TTypeForm(main, &main);
        LangTypeForm();
        break;
    case RefListKind::Level:
        f = LevelForm = new TLevelForm(main, &main);
        LangLevelForm();
        break;
    case RefListKind::List1:
        f = List1Form = new TList1Form(main, &main);
        LangList1Form();
        break;
    case RefListKind::List2:
        f = List2Form = new TList2Form(main, &main);
        LangList2Form();
        break;
    case RefListKind::List3:
        f = List3Form = new TList3Form(main, &main);
        LangList3Form();
        break;
    }
    // A failing open shows its message, but the window is still returned, with Query closed.
    RunRefAction([f] { f->Query.open(); });
    return f;
}

void FreeRefListForm(RefListKind kind)
{
    // Deletes the window and nulls the global. A kind with no window deletes nullptr, which does
    // nothing.
    auto take = [](auto *&var) {
        delete var;
        var = nullptr;
    };
    switch (kind) {
    case RefListKind::City:
        take(CityForm);
        break;
    case RefListKind::Country:
        take(CountryForm);
        break;
    case RefListKind::Regions:
        take(RegionsForm);
        break;
    case RefListKind::Type:
        take(TypeForm);
        break;
    case RefListKind::Level:
        take(LevelForm);
        break;
    case RefListKind::List1:
        take(List1Form);
        break;
    case RefListKind::List2:
        take(List2Form);
        break;
    case RefListKind::List3:
        take(List3Form);
        break;
    }
}

// ------------------------------------------------------ caption switchers

namespace {

// Does nothing when the window is not open, so the language switchers can be called at any time.
// Column 0 is the name column the window's constructor adds.
void setListCaptions(TRefListForm *f, const QString &rusTitle, const QString &rusColumn, const QString &engTitle,
                     const QString &engColumn)
{
    if (!f)
        return;
    const bool rus = CurrentLang == QLatin1String("rus");
    f->setWindowTitle(rus ? rusTitle : engTitle);
    if (f->DBGrid1->Columns().Count() > 0)
        f->DBGrid1->Columns()[0]->Title().SetCaption(rus ? rusColumn : engColumn);
}

}  // namespace

void LangCityForm()
{
    setListCaptions(CityForm, QStringLiteral("Города"), QStringLiteral("Название города"), u("\u0421ities"),
                    QStringLiteral("Name"));
}

// The Russian title is the user's caption for LIST1, and it is empty when CustomFieldNames has no
// such entry.
void LangList1Form()
{
    setListCaptions(List1Form, UserListCaption("LIST1"), QStringLiteral("Название"),
                    QStringLiteral("Additional list 1"), QStringLiteral("Name"));
}

void LangList2Form()
{
    setListCaptions(List2Form, UserListCaption("LIST2"), QStringLiteral("Название"),
                    QStringLiteral("Additional list 2"), QStringLiteral("Name"));
}

void LangList3Form()
{
    setListCaptions(List3Form, UserListCaption("LIST3"), QStringLiteral("Название"),
                    QStringLiteral("Additional list 3"), QStringLiteral("Name"));
}

// The Level window takes its Russian title from the LIST4 caption.
void LangLevelForm()
{
    setListCaptions(LevelForm, UserListCaption("LIST4"), QStringLiteral("Название"),
                    QStringLiteral("Additional list 4"), QStringLiteral("Name"));
}

void LangTypeForm()
{
    setListCaptions(TypeForm, QStringLiteral("Список видов деятельности"), QStringLiteral("Вид деятельности"),
                    QStringLiteral("Organization Type"), QStringLiteral("Name"));
}

// ------------------------------------------------------ address editor

namespace {

// name is matched by Init, key and nameField become grid columns, and usage is the query that
// counts clients referring to a value.
struct AddressList {
    const char *name;
    const char *caption;
    const char *key;
    const char *nameField;
    const char *usage;
};
// The entry order must match the order of the data-set array in Init (okrug, district, metro),
// because Init picks the data set by the entry's index.
const AddressList kAddressLists[] = {
    {"okrug", "Округ", "id_okrug", "okrug", "select count(*) from clients where id_okrug = %d"},
    {"district", "Район", "id_district", "district", "select count(*) from clients where id_district = %d"},
    {"metro", "Метро", "id_metro", "metro", "select count(*) from clients where id_metro = %d"},
};

// SQL is built as the list windows build it, except that refresh reads every column.
void setUpAddressSet(fb::DataSet &ds, const char *objectName, const QString &select, const QString &table,
                     const QString &key, const QString &name, const QString &generator)
{
    ds.objectName = QString::fromLatin1(objectName);
    ds.setSelectSQL(select);
    ds.setInsertSQL(QStringLiteral("insert into %1 (%2, %3) values (:%2, :%3)").arg(table, key, name));
    ds.setUpdateSQL(QStringLiteral("update %1 set %3 = :%3 where %2 = :OLD_%2").arg(table, key, name));
    ds.setDeleteSQL(QStringLiteral("delete from %1 where %2 = :OLD_%2").arg(table, key));
    ds.setRefreshSQL(QStringLiteral("select * from %1 where %2 = :OLD_%2").arg(table, key));
    ds.setGenerator(key, generator);
    ds.setAutoCommit(true);
}

}  // namespace

TWRefEditor::TWRefEditor(TMainForm &main, QWidget *parent)
    : QDialog(parent), qOkrug(main.FIB_DB), qDistrict(main.FIB_DB), qMetro(main.FIB_DB), main_(main)
{
    setObjectName(QStringLiteral("WRefEditor"));
    resize(420, 480);
    // Each select leaves out key 1, the row ListBeforeDelete refuses to remove. Rows are sorted by
    // the upper-cased name.
    setUpAddressSet(qOkrug, "qOkrug", "select * from okrug\nwhere id_okrug <> 1\norder by upper(okrug)", "OKRUG",
                    "ID_OKRUG", "OKRUG", "SEQ_OKRUG");
    setUpAddressSet(qDistrict, "qDistrict", "select * from district where id_district <> 1\norder by upper(district)",
                    "DISTRICT", "ID_DISTRICT", "DISTRICT", "SEQ_DISTRICT");
    setUpAddressSet(qMetro, "qMetro", "select * from metro where id_metro <> 1\norder by upper(metro)", "METRO",
                    "ID_METRO", "METRO", "SEQ_METRO");
    const std::pair<fb::DataSet *, QString> named[] = {
        {&qOkrug, QStringLiteral("OKRUG")}, {&qDistrict, QStringLiteral("DISTRICT")}, {&qMetro, QStringLiteral("METRO")}};
    // Each data set's hook captures its own name column by value, so one shared check serves all
    // three.
    for (const auto &[ds, nameField] : named)
        ds->beforePost = [nameField](fb::DataSet &d) { ListBeforePost(d, nameField); };
    for (fb::DataSet *ds : {&qOkrug, &qDistrict, &qMetro}) {
        InstallRefWriteGuard(*ds);
        ds->beforeDelete = [this](fb::DataSet &) { ListBeforeDelete(); };
    }

    auto *lay = new QVBoxLayout(this);
    dbgRef = new TDBGridEh(this, QStringLiteral("dbgRef"));
    dbgRef->horizontalHeader()->setStretchLastSection(true);
    dbgRef->SetReadOnly(RefReadOnlyUser());
    // The queued reject lets the cell editor finish the Escape first, and done() then posts or
    // asks about the typed row.
    dbgRef->OnEditorEscape = [this] { QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection); };
    lay->addWidget(dbgRef, 1);

    aSelect = new QAction(QStringLiteral("Выбрать"), this);
    aSelect->setObjectName(QStringLiteral("aSelect"));
    connect(aSelect, &QAction::triggered, this, [this] { aSelectExecute(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    bSelect = new QPushButton(QStringLiteral("Выбрать"), this);
    bSelect->setObjectName(QStringLiteral("bSelect"));
    connect(bSelect, &QPushButton::clicked, aSelect, &QAction::trigger);
    // bSelect follows aSelect's enabled state, whether it is changed here or in aSelectUpdate.
    connect(aSelect, &QAction::changed, bSelect, [this] { bSelect->setEnabled(aSelect->isEnabled()); });
    buttons->addWidget(bSelect);
    bClose = new QPushButton(QStringLiteral("Закрыть"), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    connect(bClose, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(bClose);
    buttons->addStretch();
    // The navigator sits above the buttons; it is made for the chosen list.
    lay->addLayout(buttons);
}

TWRefEditor::~TWRefEditor()
{
    dbgRef->SetDataSet(nullptr);
    // The observer exists only after a successful Init. Without one, list_ is null and there is
    // nothing to remove.
    if (list_)
        list_->removeObserver(listObserver_);
    delete DBNavigator1;
    DBNavigator1 = nullptr;
    for (fb::DataSet *ds : {&qOkrug, &qDistrict, &qMetro}) {
        ds->beforeDelete = nullptr;
        ds->afterScroll = nullptr;
    }
}

bool TWRefEditor::Init(const QString &listName)
{
    const AddressList *found = nullptr;
    // Matches the list name case-insensitively. An unknown name returns false with no data set
    // bound and no navigator created.
    for (const AddressList &l : kAddressLists)
        if (listName.compare(QLatin1String(l.name), Qt::CaseInsensitive) == 0)
            found = &l;
    if (!found)
        return false;
    fb::DataSet *sets[] = {&qOkrug, &qDistrict, &qMetro};
    // The pointer difference is the entry's index. For example, "District" is entry 1, so it gets
    // qDistrict with key field ID_DISTRICT.
    list_ = sets[found - kAddressLists];
    keyField_ = QString::fromLatin1(found->key).toUpper();
    usage_ = QString::fromLatin1(found->usage);
    const QString caption = u(found->caption);
    setWindowTitle(caption);
    dbgRef->SetDataSet(list_);
    dbgRef->Columns().Clear();
    TColumnEh *keyCol = dbgRef->Columns().Add(QString::fromLatin1(found->key).toUpper(), QStringLiteral("ID"));
    // The key column is shown only with DebugSwitch on, and it is never editable.
    keyCol->SetVisible(DebugSwitch);
    keyCol->SetReadOnly(true);
    dbgRef->Columns().Add(QString::fromLatin1(found->nameField).toUpper(), caption);
    DBNavigator1 = new TRefNavigator(*list_,
                                     TRefNavigator::Insert | TRefNavigator::Delete | TRefNavigator::Post |
                                         TRefNavigator::Cancel | TRefNavigator::Refresh,
                                     this);
    DBNavigator1->setReadOnly(RefReadOnlyUser());
    DBNavigator1->grid = dbgRef;
    qobject_cast<QVBoxLayout *>(layout())->insertWidget(1, DBNavigator1);
    // Every change in the chosen list re-evaluates whether Select is possible.
    listObserver_ = list_->addObserver([this](fb::DataSet::Change, int) { aSelectUpdate(); });
    aSelectUpdate();
    return true;
}

void TWRefEditor::aSelectUpdate()
{
    // Select is possible only with an open list that has rows. The button mirrors the action.
    aSelect->setEnabled(list_ && list_->active() && !list_->isEmpty());
    bSelect->setEnabled(aSelect->isEnabled());
}

void TWRefEditor::aSelectExecute()
{
    // The state is checked again before accepting, because the list may have changed since the
    // button was enabled. chosen_ tells ExecuteRefEditor to read the current row.
    aSelectUpdate();
    if (!aSelect->isEnabled())
        return;
    chosen_ = true;
    accept();
}

void TWRefEditor::ListBeforePost(fb::DataSet &ds, const QString &nameField)
{
    RequireRefWrite();
    // The name is trimmed first, so a name of only spaces is refused.
    if (ds.fieldByName(nameField).asString().trimmed().isEmpty()) {
        dlg::information(QStringLiteral("Название не может быть пустым!"), RefProgramTitle());
        throw AbortError(QString());
    }
}

// A pending row is posted before closing. If posting fails, the error is shown and the user is
// asked whether to close anyway. Any answer but Yes keeps the window open and clears chosen_, so a
// later plain close is not read as a selection.
void TWRefEditor::done(int r)
{
    // The name still in the cell editor goes into the row first.
    if (list_)
        TDBGridEh::CommitEdits(this, list_);
    if (list_ && (list_->state() == fb::DataSet::State::Edit || list_->state() == fb::DataSet::State::Insert)) {
        QString error;
        bool failed = false;
        try {
            list_->post();
        } catch (const fb::Error &e) {
            failed = true;
            error = RefErrorText(e);
        } catch (const std::exception &e) {
            failed = true;
            error = QString::fromUtf8(e.what());
        }
        if (failed) {
            if (!error.isEmpty())
                dlg::error(error, QStringLiteral("Ошибка"));
            // Closing throws the typed row away: Enter keeps the window.  The
            // run ending by a signal closes it without the question.
            if (!TerminationSignal() &&
                dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"),
                          QStringLiteral("Закрыть принудительно?"), dlg::Answer::No) != dlg::Answer::Yes) {
                chosen_ = false;
                return;
            }
            // After a forced close, the typed row is cancelled. A failure there is ignored so that
            // closing still goes ahead.
            try {
                list_->cancel();
            } catch (...) {
            }
        }
    }
    QDialog::done(r);
}

// Checks run in order, and each refusal throws AbortError after its own message. Key 1 is never
// deleted. A failing usage query refuses the delete. Any count but "0" refuses it, for example a
// metro station with key 9 used by 3 clients gives "3". Only a Yes to the final question lets the
// delete through.
void TWRefEditor::ListBeforeDelete()
{
    RequireRefWrite();
    const QVariant key = list_->fieldByName(keyField_).value();
    if (key.toLongLong() == 1) {
        dlg::error(QStringLiteral("Нельзя удалить запись \"нет информации\"!"), QStringLiteral("Ошибка"));
        throw AbortError(QString());
    }
    QString count;
    try {
        count = main_.SelectString(usage_, {key.toInt()});
    } catch (const fb::Error &e) {
        dlg::error(e.message(), QStringLiteral("Ошибка"));
        throw AbortError(QString());
    }
    if (count != QLatin1String("0")) {
        dlg::error(QStringLiteral("Значение используется!"), QStringLiteral("Ошибка"));
        throw AbortError(QString());
    }
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?")) !=
        dlg::Answer::Yes)
        throw AbortError(QString());
}

// Reopens the three lookup sets of DMref so that edits made here appear elsewhere. A failing set
// is only traced, and the others are still reopened. Nothing happens without DMref.
void TWRefEditor::ReopenLookupLists()
{
    if (!DMref)
        return;
    for (fb::DataSet *ds : {&DMref->qMetro, &DMref->qDistrict, &DMref->qOkrug}) {
        try {
            ds->close();
            ds->open();
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    }
}

// Returns the chosen key, or -1 when there is no choice, the list name is unknown, the list fails
// to open or saving the card is refused. When targetField is given, the key is also written into
// the current card.
int ExecuteRefEditor(TMainForm &owner, const QString &listName, const QString &targetField)
{
    // A choice for the card is saved with the card: what it holds goes
    // first, as a move to another client saves it (a date typed that is no
    // date is said); a refusal ends the click.
    if (!targetField.isEmpty() && !owner.SaveCardBeforeLeaving())
        return -1;
    auto editor = std::make_unique<TWRefEditor>(owner, &owner);
    if (!editor->Init(listName))
        return -1;
    try {
        editor->List()->open();
    } catch (const fb::Error &e) {
        dlg::error(e.message(), QStringLiteral("Ошибка"));
        return -1;
    }
    // Select is offered only when there is a field to fill. Without one, the window only edits the
    // list.
    editor->bSelect->setVisible(!targetField.isEmpty());
    RunRefModal(*editor);
    int result = -1;
    // The chosen row is read only if the list still has one after closing.
    if (editor->Chosen() && editor->List()->active() && !editor->List()->isEmpty())
        result = editor->List()->fieldByName(editor->KeyField()).asInteger();
    // The lookups are reloaded even without a choice, because the list may have been edited.
    TWRefEditor::ReopenLookupLists();
    owner.ReloadAddressLookups();
    // The editor is destroyed before the card is touched.
    editor.reset();
    if (!targetField.isEmpty() && result != -1) {
        fb::DataSet &card = owner.QueryClients_Update;
        // Writes the key into the card, posts it and refreshes it. This is skipped for a closed or
        // empty card, and errors are shown. The key is returned even if this step fails.
        RunRefAction([&] {
            if (!card.active() || card.isEmpty())
                return;
            card.edit();
            card.fieldByName(targetField).setValue(result);
            card.post();
            card.refresh();
        });
    }
    return result;
}
