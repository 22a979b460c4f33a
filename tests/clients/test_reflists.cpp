// Reference lists, the address editor, products and orders, the new-record
// template and the column editor, driven offscreen against a database made
// from the template.
#include "clients_fixture.h"

#include "captions.h"
#include "columneditor.h"
#include "dbgrideh.h"
#include "defaultform.h"
#include "dmref.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "orders.h"
#include "products.h"
#include "progressgeneral.h"
#include "reflists.h"
#include "startup.h"

#include <QApplication>
#include <QTest>
#include <QTableView>
#include <QTimer>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>

#include <deque>

namespace {

using Step = std::function<int(QDialog &)>;

// Fixture for every test in this file. Each test starts from a fresh copy of the template database
// and a started main form. Modal windows are answered from `steps` in the order they open. `then`
// queues typed steps. The other helpers put rows straight into the database, so a test sets up its
// data without going through the windows.
class RefTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        // The base fixture prepares `folder` as the program folder. The database copy and the ini
        // file the tests read back both live there.
        ProgramFolderTest::SetUp();
        // The copy is named as the program expects and placed in the program folder, so `StartUp`
        // opens it. Any test may change it freely, because the template file itself is never
        // opened.
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        // Owner read and write are set explicitly, so the engine can open the copy for writing
        // whatever permissions the copy took from its source.
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        // Globals that other tests change are reset here before the form starts. Automatic INN
        // stays on, which the template test relies on when it finds the INN box checked. The
        // ordinary edition is selected rather than the purchase-order one.
        AutoInn = true;
        CustomerEdition = 0;
        // `startForm` is split out of `SetUp` so the fatal assertion on the form inside it only
        // stops that helper.
        startForm();
    }
    void startForm()
    {
        // `StartUp` reports a result code through this out parameter. The tests only check the
        // returned form.
        int code = -1;
        form.reset(StartUp(code));
        // If start-up fails, the messages the responder caught (for example a database error) are
        // printed with the failure.
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->SetupReferenceCommands();
        // Every modal window the program opens goes through this hook instead of a real modal
        // loop. Steps are taken first in, first out. A step may queue further steps for windows
        // opened from inside its own window, because the outer step has already been popped. A
        // window with no step left is counted, reported and rejected, so the program goes on as if
        // the user had closed it.
        RefModalHook = [this](QDialog &d) {
            ++windows;
            if (steps.empty()) {
                ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                d.reject();
                return static_cast<int>(QDialog::Rejected);
            }
            Step s = std::move(steps.front());
            steps.pop_front();
            return s(d);
        };
        // Messages shown during start-up are dropped, so each test's `responder.texts()` holds
        // only what the test itself caused.
        responder.clear();
    }
    void TearDown() override
    {
        // A step still queued means a window the test expected never opened.
        EXPECT_TRUE(steps.empty()) << steps.size() << " windows were not shown";
        // The hooks are cleared before the form is destroyed, so no step or input answer can fire
        // while the form and its windows shut down.
        RefModalHook = nullptr;
        RefInputHook = nullptr;
        CustomerEdition = 0;
        // `SetUp` may have stopped before the form was created, hence the null check.
        if (form) {
            form->hide();
            form.reset();
        }
        // `Startup` is reset and `ShutDown` is called after the form is gone, then the base
        // fixture removes the program folder.
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // The next modal window, as a T; fn returns the window's result.
    template <class T> void then(std::function<int(T &)> fn)
    {
        // The step casts the window to the expected class. A window of another class fails the
        // test and is rejected, so the queue does not go on answering the wrong windows.
        steps.push_back([fn](QDialog &d) {
            T *t = dynamic_cast<T *>(&d);
            if (!t) {
                ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                d.reject();
                return static_cast<int>(QDialog::Rejected);
            }
            return fn(*t);
        });
    }
    // This returns the first column of the first row as an integer. Besides counts, it fetches
    // single keys such as a client's `ID_CITY`.
    int count(const QString &sql, const QVariantList &params = {}) { return form->SelectStringP(sql, params).toInt(); }
    // The key is taken from the sequence first, so it can be returned and used in later
    // statements. Every reference column is set to 1, the row the list tests treat as the default
    // one. `NAME` gets the short name plus " full".
    int addClient(const QString &small, double inn)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, small, small + " full", inn});
        return id;
    }
    // The sequence name is built as SEQ_ plus the table name, so this helper serves only tables
    // whose sequence follows that pattern. It fills just the key and the name column.
    int insertRow(const QString &table, const QString &key, const QString &name, const QString &value)
    {
        const int id = form->SelectString(QStringLiteral("select gen_id(SEQ_%1, 1) from rdb$database").arg(table)).toInt();
        form->ExecSQLP(QStringLiteral("insert into %1 (%2, %3) values (?, ?)").arg(table, key, name), {id, value});
        return id;
    }
    // The card on the client.
    void openCard(int idClient)
    {
        // Reapplying the filters reopens `QueryClients`, so a client inserted directly into the
        // database is present before it is located.
        form->ComboBox_CityChange();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {idClient}));
        // `AllRefresh` loads the card and the client's orders for the located client. The order
        // and card tests rely on this.
        form->AllRefresh(form->QueryClients);
    }
    // `PRODUCT` is the short name plus " full". The order editor test expects that text in its
    // product box. `po` defaults to 0, the ordinary product.
    int addProduct(int category, const QString &shortName, double price, int po = 0)
    {
        const int id = form->SelectString("select gen_id(SEQ_PRODUCTS, 1) from rdb$database").toInt();
        form->ExecSQLP("insert into PRODUCTS (ID_PRODUCT, ID_CATEGORY, PRODUCT_SHORT, PRODUCT, PRICE, PO) "
                       "values (?, ?, ?, ?, ?, ?)",
                       {id, category, shortName, shortName + " full", price, po});
        return id;
    }
    int addCategory(const QString &name)
    {
        const int id = form->SelectString("select gen_id(SEQ_CATEGOR_PRODUCT, 1) from rdb$database").toInt();
        form->ExecSQLP("insert into CATEGOR_PRODUCT (ID_CATEGORY, CATEGORY) values (?, ?)", {id, name});
        return id;
    }
    // Status 4 is the done status in these tests. Such an order is written with `IS_HISTORY` 1 so
    // it lands in the history grid. Every other status gets 0.
    int addOrder(int client, int product, int status)
    {
        const int id = form->SelectString("select gen_id(SEQ_ORDERS, 1) from rdb$database").toInt();
        form->ExecSQLP("insert into ORDERS (ID_ORDER, ID_AUTHOR, ID_STAFF, ID_CLIENT, ID_PRODUCT, ID_STATUS, "
                       "QUANTITY, PRICE, IS_HISTORY) values (?, 1, 1, ?, ?, ?, 1, 10, ?)",
                       {id, client, product, status, status == 4 ? 1 : 0});
        return id;
    }
    void selectClientColumn(const QString &field)
    {
        // The column is looked up by field name and made visible first, because some client
        // columns are hidden by default and cannot be selected otherwise.
        TColumnEh *c = form->DBGrid1->FindColumnByName(field);
        ASSERT_TRUE(c);
        c->SetVisible(true);
        form->DBGrid1->SetSelectedIndex(c->Index());
        // This checks that the selection really took. After that, the action's update handler
        // decides from the selected column whether the column editor is allowed.
        ASSERT_EQ(form->DBGrid1->SelectedColumn(), c);
        form->AClientColumnEditorUpdate();
    }
    // The column editor on a client column, through the pop-up's action.
    void runColumnEditor(const QString &field)
    {
        // The caller must have queued a `TWColumnEditor` step already, because triggering the
        // action opens the editor modally.
        selectClientColumn(field);
        ASSERT_TRUE(form->AClientColumnEditor->isEnabled()) << field.toStdString();
        form->AClientColumnEditor->trigger();
    }
    // This turns logins on and makes the current user a non-administrator with view rights only.
    // The rights tests and `ReadOnlyUsersChangeNothingByAnyPath` use it. Elsewhere staff 1, named
    // "Администратор", acts as the administrator.
    void setReadOnlyUser()
    {
        UsersPrm = 1;
        CurrentStaffId = 2;
        CurrentStaffName = "Reader";
        RightReadOnly = true;
        RightFullAll = false;
    }

    // The form is owned here and destroyed in `TearDown`, after the hooks that refer to this
    // fixture are cleared.
    std::unique_ptr<TMainForm> form;
    // These are answers for the coming modal windows, consumed front first by the hook installed
    // in `startForm`.
    std::deque<Step> steps;
    // This counts every modal window the hook saw, unexpected ones included. Tests compare it to
    // prove a window did or did not open.
    int windows = 0;
};

QString u(const char *s)
{
    // The source holds its Russian texts as UTF-8 literals, and this turns them into `QString`s
    // for comparison.
    return QString::fromUtf8(s);
}

// Types text as keys, letters outside ASCII included.
void typeText(QWidget *w, const QString &text)
{
    // Each character is sent as a key click with the character as its text and no key code. The
    // editor therefore inserts it by text, which also works for Cyrillic letters that have no key
    // of their own.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}


// ---------------------------------------------------------------- list windows

struct ListCase {
    // This is the name of the main form's action that opens the window.
    const char *menuItem;
    // These name the reference table and its key and name columns. `clientColumn` is the `CLIENTS`
    // column that points at the table. `templateColumn` is the `OPTIONS` column of the new-record
    // template. For `LIST1` to `LIST3` the key is `ID_NAME` while the client column differs from
    // it.
    RefListKind kind;
    const char *table, *key, *nameColumn, *clientColumn, *templateColumn;
    // `status` is the prefix of the status bar's count panel. `inUse` is the exact refusal shown
    // when a client still uses the row.
    const char *status;
    const char *inUse;
    // This is the main form's filter combo box for this list. It is reset after the window closes.
    const char *box;
};

// There is one entry per reference list window, eight in all. Each list test loops over them.
const ListCase kListCases[] = {
    {"N_ListCities", RefListKind::City, "CITIES", "ID_CITY", "CITY", "ID_CITY", "DEF_CITY", "Городов: ",
     "Город удалить невозможно, т.к. на него имеют ссылки некоторые организации!\r\nУдалите их, или измените у них "
     "значение в колонке \"Город\"!",
     "ComboBox_City"},
    {"N_ListCountry", RefListKind::Country, "COUNTRY", "ID_COUNTRY", "COUNTRY", "ID_COUNTRY", "DEF_COUNTR", "Стран: ",
     "Страну удалить невозможно, т.к. на неё имеют ссылки некоторые организации!\r\nУдалите их, или измените у них "
     "значение в колонке \"Страна\"!",
     "ComboBox_country"},
    {"N_ListRegions", RefListKind::Regions, "REGIONS", "ID_REGION", "REGION", "ID_REGION", "DEF_REGION", "Областей: ",
     "Область удалить невозможно, т.к. на неё имеют ссылки некоторые организации!\r\nУдалите их, или измените у них "
     "значение в колонке \"Область\"!",
     "ComboBox_region"},
    {"N_ListTypes", RefListKind::Type, "TYPES", "ID_TYPE", "TYPE2", "ID_TYPE", "DEF_TYPE", "Видов деятельности: ",
     "Вид деятельности  удалить невозможно, т.к. на него имеют ссылки некоторые организации!\r\nУдалите их, или "
     "измените у них значение в колонке \"Вид деятельности\"!",
     "ComboBox_Type"},
    {"N_List4", RefListKind::Level, "LEVELS", "ID_LEVEL", "NAME", "ID_LEVEL", "DEF_LEVEL", "Строк: ",
     "Уровень сотрудничества удалить невозможно, т.к. на него имеют ссылки некоторые организации!\r\nУдалите их, или "
     "измените у них значение в колонке \"Уровень сотрудничества\"!",
     "ComboBox_Level"},
    {"N_List1", RefListKind::List1, "LIST1", "ID_NAME", "NAME", "ID_LIST1", "DEF_LIST1", "Строк: ",
     "Строку удалить невозможно, т.к. на неё имеют ссылки некоторые организации!", "ComboBox_list1"},
    {"N_List2", RefListKind::List2, "LIST2", "ID_NAME", "NAME", "ID_LIST2", "DEF_LIST2", "Строк: ",
     "Строку удалить невозможно, т.к. на неё имеют ссылки некоторые организации!", "ComboBox_list2"},
    {"N_List3", RefListKind::List3, "LIST3", "ID_NAME", "NAME", "ID_LIST3", "DEF_LIST3", "Строк: ",
     "Строку удалить невозможно, т.к. на неё имеют ссылки некоторые организации!", "ComboBox_list3"},
};

// This refusal is shown when the template still names the row. Every list except the country list
// uses it.
const char *const kTemplateRow =
    "Перед удалением этой строки необходимо указать\r\nдругое значение этого списка в Шаблоне новой записи!\r\n(меню "
    "\"База данных - Шаблон новой записи\")";
// The country list has its own wording of the template refusal.
const char *const kTemplateCountry =
    "Перед удалением этой страны необходимо указать\r\nдругую страну в Шаблоне новой записи!\r\n(меню \"База данных - "
    "Шаблон новой записи\")";

// Each window: count in the status bar, a new row, then a delete refused
// while a client uses the row, refused while the template names it, and
// done once neither holds.
TEST_F(RefTest, EveryListWindowGuardsItsRowsAndCountsThem)
{
    // One client is used to hold each list's new row in turn. Its reference column is put back to
    // 1 before the next check.
    const int client = addClient("Guarded", 100);
    for (const ListCase &c : kListCases) {
        SCOPED_TRACE(c.menuItem);
        const QString table = u(c.table), key = u(c.key), name = u(c.nameColumn);
        // Key 1 is excluded because the window's count leaves that row out. The first expectation
        // in the step checks exactly this.
        const int before = count(QStringLiteral("select count(*) from %1 where %2 <> 1").arg(table, key));
        responder.clear();
        int newId = 0;
        then<TRefListForm>([&](TRefListForm &w) {
            // The panel shows the prefix, the count and three trailing spaces.
            EXPECT_EQ(w.StatusBar1->panelText(1), u(c.status) + QString::number(before) + "   ");
            w.DBNavigator1->click(TRefNavigator::Insert);
            // The apostrophe in the name checks that the value reaches the database quoted as
            // data.
            w.Query.fieldByName(name).setValue(u("Новая 'строка'"));
            w.DBNavigator1->click(TRefNavigator::Post);
            EXPECT_EQ(w.Query.state(), fb::DataSet::State::Browse);
            // The new key is read back from the posted row and used for every following check.
            newId = w.Query.fieldByName(key).asInteger();
            EXPECT_EQ(w.StatusBar1->panelText(1), u(c.status) + QString::number(before + 1) + "   ");
            // A client outside any filter uses the row.
            form->ExecSQLP(QStringLiteral("update CLIENTS set %1 = ? where ID_CLIENT = ?").arg(u(c.clientColumn)),
                           {newId, client});
            // The row is made current again, since `Delete` acts on the current row.
            EXPECT_TRUE(w.Query.locate(key, {newId}));
            responder.clear();
            w.DBNavigator1->click(TRefNavigator::Delete);
            // With nothing queued, the responder lets the navigator's question pass. The delete
            // then stops at the in-use refusal, and the row stays.
            EXPECT_EQ(responder.texts(), QStringList({u("Удалить запись??"), u(c.inUse)}));
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(table, key), {newId}), 1);
            // The template names it.
            form->ExecSQLP(QStringLiteral("update CLIENTS set %1 = 1 where ID_CLIENT = ?").arg(u(c.clientColumn)),
                           {client});
            form->ExecSQLP(QStringLiteral("update OPTIONS set %1 = ?").arg(u(c.templateColumn)), {newId});
            responder.clear();
            w.DBNavigator1->click(TRefNavigator::Delete);
            // Index 1 is the refusal that follows the navigator's question.
            EXPECT_EQ(responder.texts().value(1),
                      u(c.kind == RefListKind::Country ? kTemplateCountry : kTemplateRow));
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(table, key), {newId}), 1);
            // Cancel at the navigator's question keeps it.
            form->ExecSQLP(QStringLiteral("update OPTIONS set %1 = 1").arg(u(c.templateColumn)), {});
            // `Cancel` answers that question, so the row must survive this press.
            responder.queue(dlg::Answer::Cancel);
            w.DBNavigator1->click(TRefNavigator::Delete);
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(table, key), {newId}), 1);
            // Nothing is queued now, so the question passes and the row is removed. The count then
            // returns to its starting value.
            w.DBNavigator1->click(TRefNavigator::Delete);
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(table, key), {newId}), 0);
            EXPECT_EQ(w.StatusBar1->panelText(1), u(c.status) + QString::number(before) + "   ");
            // The step returns the window's result, just as the modal loop would have.
            w.reject();
            return w.result();
        });
        // Triggering the action opens the window modally, and the hook runs the step queued above.
        form->action(u(c.menuItem))->trigger();
        EXPECT_TRUE(steps.empty());
        // Closing a list window sets its filter box on the main form to the "all" item.
        EXPECT_EQ(form->controlAs<QComboBox>(u(c.box))->currentText(), TMainForm::AllItemText());
    }
}

// Every list window in its running modal loop: opened from the menu, the
// grid focused by a click and walked by keys, a new row posted, another
// dropped by Esc, and the window closed by its close box (and once by Esc).
// Nothing may escape into the event loop: no error box, the row stored.
TEST_F(RefTest, EveryListWindowTakesKeysAndMouseAndClosesCleanly)
{
    // The whole set of windows is run twice: once closed by the close box and once with Esc first.
    for (const bool closeByEsc : {false, true}) {
        for (const ListCase &c : kListCases) {
            SCOPED_TRACE(std::string(c.menuItem) + (closeByEsc ? " Esc" : " close box"));
            const QString table = u(c.table), key = u(c.key), name = u(c.nameColumn);
            // The name carries the menu item and the pass, so each row is unique. The final count
            // then sees exactly one row per window and pass.
            const QString renamed = QStringLiteral("Row %1 %2").arg(QString::fromLatin1(c.menuItem)).arg(closeByEsc);
            responder.clear();
            bool driven = false;
            // This is a raw step rather than `then`, because it runs the window's real `exec`
            // instead of answering it.
            steps.push_back([&](QDialog &d) {
                auto *w = dynamic_cast<TRefListForm *>(&d);
                if (!w) {
                    ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                    return static_cast<int>(QDialog::Rejected);
                }
                // A zero timer queues the body, so it runs inside `d.exec()`'s event loop once the
                // window is up. Capturing the locals by reference is possible because `trigger`
                // does not return until `exec` has finished.
                QTimer::singleShot(0, &d, [&, w] {
                    TDBGridEh *g = w->DBGrid1;
                    // The window is activated explicitly, because on the offscreen platform focus
                    // and key delivery depend on the active window.
                    d.activateWindow();
                    QApplication::setActiveWindow(&d);
                    // A click into the grid gives it the focus.
                    const QModelIndex first = g->model()->index(0, 0);
                    // The click goes to the centre of the first cell, the way a user would select
                    // it, so the grid gets the focus by mouse.
                    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(first).center());
                    QCoreApplication::processEvents();
                    // Focus may land on the grid itself or on a child of it, such as an editor.
                    EXPECT_TRUE(g->hasFocus() || g->isAncestorOf(QApplication::focusWidget()));
                    // Keys through the rows, a new row by "+" given a name
                    // and posted, a second one dropped by Esc.
                    for (Qt::Key k : {Qt::Key_Down, Qt::Key_End, Qt::Key_Home, Qt::Key_Up})
                        QTest::keyClick(g, k);
                    w->DBNavigator1->click(TRefNavigator::Insert);
                    // After `Insert`, focus is in the new row's cell editor, so the keys go into
                    // the name column.
                    QTest::keyClicks(QApplication::focusWidget(), renamed);  // into the new row's editor
                    w->DBNavigator1->click(TRefNavigator::Post);
                    // A second row is started, the focus is put back on the grid, and Esc must
                    // cancel this unposted insert.
                    w->DBNavigator1->click(TRefNavigator::Insert);
                    g->setFocus();
                    QTest::keyClick(g, Qt::Key_Escape);
                    QCoreApplication::processEvents();
                    EXPECT_EQ(w->Query.state(), fb::DataSet::State::Browse);
                    // Esc in the grid outside an edit changes nothing.
                    QTest::keyClick(g, Qt::Key_Escape);
                    QCoreApplication::processEvents();
                    driven = true;
                    // If the first Esc left the window open, a second Esc is sent to the window
                    // itself. `close` then ends it, unless Esc has already done so.
                    if (closeByEsc && d.isVisible())
                        QTest::keyClick(&d, Qt::Key_Escape);
                    if (d.isVisible())
                        d.close();  // the window's close box
                });
                // The step returns the real modal result, so the hook passes it on as the window's
                // answer.
                return d.exec();
            });
            form->action(u(c.menuItem))->trigger();
            // `driven` proves the timer body ran inside the loop, rather than the window closing
            // before it could.
            EXPECT_TRUE(driven);
            EXPECT_TRUE(steps.empty());
            // Any message box here would mean an error escaped from the events.
            EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
            // The posted row was stored once. No row with a null key means the insert dropped by
            // Esc left nothing behind.
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(table, name), {renamed}), 1);
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 is null").arg(table, key)), 0);
        }
    }
}

// "+" as a user presses it: the new row opens for editing where the user
// types, even with another row current in the grid; the typed name is the
// new row's, stored when the user commits (Enter and the tick, or the tick
// alone), and the row that was current keeps its name.
TEST_F(RefTest, PlusPutsTheNewRowIntoEditingForTheKeys)
{
    // Two rows are added per list so that "+" is pressed while a row other than the new one is
    // current.
    for (const ListCase &c : kListCases) {
        SCOPED_TRACE(c.menuItem);
        const QString table = u(c.table), key = u(c.key), name = u(c.nameColumn);
        // Rows around the one that is current when "+" is pressed.
        for (const char *n : {"Aaa", "Bbb"}) {
            const QString value = QStringLiteral("%1 %2").arg(QString::fromLatin1(n), QString::fromLatin1(c.menuItem));
            // A `TYPES` row also needs its `TYPE` column, which holds the key as text, as
            // `TypesKeepTheirNameAndStoreTheirKeyAsText` checks.
            if (c.kind == RefListKind::Type) {  // the key's text beside the name
                const int id = form->SelectString("select gen_id(SEQ_TYPES, 1) from rdb$database").toInt();
                form->ExecSQLP("insert into TYPES (ID_TYPE, TYPE, TYPE2) values (?, ?, ?)", {id, QString::number(id), value});
            } else {
                insertRow(table, key, name, value);
            }
        }
        // Firebird's `list()` joins the names in key order into one string. This string is the
        // fingerprint of the existing rows, compared again after the edits.
        const QString before = form->SelectStringP(
            QStringLiteral("select list(%2, '|') from (select %2 from %1 order by %3)").arg(table, name, key), {});
        const QString typed = QStringLiteral("Typed %1").arg(QString::fromLatin1(c.menuItem));
        const QString second = QStringLiteral("Second %1").arg(QString::fromLatin1(c.menuItem));
        responder.clear();
        bool driven = false;
        steps.push_back([&](QDialog &d) {
            auto *w = dynamic_cast<TRefListForm *>(&d);
            if (!w) {
                ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                return static_cast<int>(QDialog::Rejected);
            }
            QTimer::singleShot(0, &d, [&, w] {
                TDBGridEh *g = w->DBGrid1;
                d.activateWindow();
                QApplication::setActiveWindow(&d);
                // The real toolbar buttons are clicked by mouse, not through the navigator's
                // `click`, to follow the user's path.
                QToolButton *plus = w->DBNavigator1->button(TRefNavigator::Insert);
                QToolButton *tick = w->DBNavigator1->button(TRefNavigator::Post);
                ASSERT_TRUE(plus && tick);
                // The first row current, chosen by a click.
                QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(0, 0)).center());
                QCoreApplication::processEvents();
                ASSERT_GE(g->currentIndex().row(), 0);
                // The first row's key is remembered, so the posted row can be shown to be a new
                // one and not an overwrite of it.
                const QVariant firstKey = w->Query.fieldByName(key).value();
                QTest::mouseClick(plus, Qt::LeftButton);
                QCoreApplication::processEvents();
                ASSERT_EQ(w->Query.state(), fb::DataSet::State::Insert);
                QWidget *editor = QApplication::focusWidget();
                // The focused widget must be a cell editor inside the grid's viewport. The failure
                // message names the class that actually has the focus.
                ASSERT_TRUE(editor && g->viewport()->isAncestorOf(editor))
                    << (editor ? editor->metaObject()->className() : "no focus");
                // The grid's current row must be the dataset's new record. `recNo` counts from 1
                // while grid rows count from 0.
                EXPECT_EQ(g->currentIndex().row(), w->Query.recNo() - 1);
                QTest::keyClicks(editor, typed);
                // Return ends the cell edit but not the insert. The row stays in `Insert` until
                // the tick.
                QTest::keyClick(editor, Qt::Key_Return);
                QCoreApplication::processEvents();
                EXPECT_EQ(w->Query.state(), fb::DataSet::State::Insert);
                EXPECT_EQ(w->Query.fieldByName(name).asString(), typed);
                QTest::mouseClick(tick, Qt::LeftButton);
                QCoreApplication::processEvents();
                EXPECT_EQ(w->Query.state(), fb::DataSet::State::Browse);
                // A different key than the first row's shows that the typed name went into a new
                // record.
                EXPECT_NE(w->Query.fieldByName(key).value(), firstKey);
                // A second one typed and stored by the tick alone.
                QTest::mouseClick(plus, Qt::LeftButton);
                QCoreApplication::processEvents();
                editor = QApplication::focusWidget();
                ASSERT_TRUE(editor && g->viewport()->isAncestorOf(editor));
                QTest::keyClicks(editor, second);
                QTest::mouseClick(tick, Qt::LeftButton);
                QCoreApplication::processEvents();
                EXPECT_EQ(w->Query.state(), fb::DataSet::State::Browse);
                driven = true;
                d.close();
            });
            return d.exec();
        });
        form->action(u(c.menuItem))->trigger();
        EXPECT_TRUE(driven);
        EXPECT_TRUE(steps.empty());
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
        // Each typed name must be stored exactly once.
        for (const QString &n : {typed, second})
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(table, name), {n}), 1)
                << n.toStdString();
        // The rows that were there keep their names.
        EXPECT_EQ(form->SelectStringP(QStringLiteral("select list(%2, '|') from (select %2 from %1 where %2 not in "
                                                     "(?, ?) order by %3)")
                                          .arg(table, name, key),
                                      {typed, second}),
                  before);
    }
}

// A name typed after "+" and still in the cell editor belongs to the row
// when the window closes, by whatever way it is closed: the close box,
// Escape in the editor or (the address lists) "Закрыть"; no message.
TEST_F(RefTest, ClosingKeepsTheNameStillInTheCellEditor)
{
    // These are the three ways a window is closed. `CloseButton` applies only to the address
    // editors, which have a "Закрыть" button.
    enum Way { CloseBox, Escape, CloseButton };
    // This drive is shared by the list windows and the address editors. `closeButton` may be null
    // when `way` is not `CloseButton`.
    auto drive = [&](QDialog &d, TDBGridEh *g, QToolButton *plus, const QString &typed, Way way,
                     QPushButton *closeButton, bool &driven) {
        // `d` and `driven` are captured by reference. This works because the step's `exec` does
        // not return before this body has run.
        QTimer::singleShot(0, &d, [&, g, plus, typed, way, closeButton] {
            // Waiting for the exposure spins events until the window is really on screen, before
            // any click.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
            d.activateWindow();
            QApplication::setActiveWindow(&d);
            QTest::mouseClick(plus, Qt::LeftButton);
            QCoreApplication::processEvents();
            QWidget *editor = QApplication::focusWidget();
            // The first window of a run may not have the focus yet on the
            // offscreen screen: the editor on view then.
            if (!editor || !g->viewport()->isAncestorOf(editor))
                for (QWidget *w : g->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                    if (w->isVisible())
                        editor = w;
            if (!editor || !g->viewport()->isAncestorOf(editor)) {
                ADD_FAILURE() << "no cell editor: " << (editor ? editor->metaObject()->className() : "no focus");
                // `QDialog::done` is called by its qualified name, so any subclass override that
                // might refuse closing is skipped and `exec` returns.
                d.QDialog::done(QDialog::Rejected);
                return;
            }
            // `typeText` is used because the names contain Cyrillic letters.
            typeText(editor, typed);
            driven = true;
            if (way == Escape)
                QTest::keyClick(editor, Qt::Key_Escape);
            else if (way == CloseButton)
                QTest::mouseClick(closeButton, Qt::LeftButton);
            else
                d.close();
            QCoreApplication::processEvents();
            // A window still open means the program refused to close. It is forced shut so the
            // test can go on and report the failure.
            if (d.isVisible()) {
                ADD_FAILURE() << "the window stayed open: " << responder.texts().join("|").toStdString();
                d.QDialog::done(QDialog::Rejected);
            }
        });
    };
    // List windows are closed only by the close box or Escape. They have no close button in this
    // test.
    for (const Way way : {CloseBox, Escape}) {
        for (const ListCase &c : kListCases) {
            SCOPED_TRACE(std::string(c.menuItem) + (way == Escape ? " Escape" : " close box"));
            // The name carries the window and the way it was closed, so each expected row is
            // unique within the test's database.
            const QString typed = QStringLiteral("Вильнюс %1 %2").arg(QString::fromLatin1(c.menuItem)).arg(int(way));
            responder.clear();
            bool driven = false;
            steps.push_back([&](QDialog &d) {
                auto *w = dynamic_cast<TRefListForm *>(&d);
                if (!w) {
                    ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                    return static_cast<int>(QDialog::Rejected);
                }
                drive(d, w->DBGrid1, w->DBNavigator1->button(TRefNavigator::Insert), typed, way, nullptr, driven);
                return d.exec();
            });
            form->action(u(c.menuItem))->trigger();
            EXPECT_TRUE(driven);
            EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 = ?").arg(u(c.table), u(c.nameColumn)),
                            {typed}),
                      1);
        }
    }
    // The three address lists are tried with all three ways of closing.
    for (const char *list : {"okrug", "district", "metro"}) {
        for (const Way way : {CloseBox, Escape, CloseButton}) {
            SCOPED_TRACE(std::string(list) + " " + std::to_string(int(way)));
            const QString typed = QStringLiteral("Вильнюс %1 %2").arg(QString::fromLatin1(list)).arg(int(way));
            responder.clear();
            bool driven = false;
            then<TWRefEditor>([&](TWRefEditor &w) {
                // The editor's own grid, plus button and "Закрыть" button are passed to the shared
                // drive.
                drive(w, w.dbgRef, w.DBNavigator1->button(TRefNavigator::Insert), typed, way, w.bClose, driven);
                return w.exec();
            });
            // Opened without a field to fill, the editor returns -1 whatever way it was closed.
            EXPECT_EQ(ExecuteRefEditor(*form, QString::fromLatin1(list)), -1);
            EXPECT_TRUE(driven);
            EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
            // In these tables the name column has the table's own name, so one word serves for
            // both.
            const QString table = QString::fromLatin1(list).toUpper();
            EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %1 = ?").arg(table), {typed}), 1);
        }
    }
}

TEST_F(RefTest, ListWindowsHideTheNoInformationRowsAndRefuseEmptyNames)
{
    // Two rows are added. The one named "no information" must be hidden just like the built-in
    // row, so the window shows one row.
    insertRow("CITIES", "ID_CITY", "CITY", "Омск");
    insertRow("CITIES", "ID_CITY", "CITY", "no information");
    then<TRefListForm>([&](TRefListForm &w) {
        EXPECT_EQ(w.Query.recordCount(), 1);
        EXPECT_EQ(w.Query.fieldByName("CITY").asString(), u("Омск"));
        EXPECT_EQ(w.StatusBar1->panelText(1), u("Городов: 1   "));
        EXPECT_EQ(w.windowTitle(), u("Города"));
        EXPECT_EQ(w.DBGrid1->Columns()[0]->Title().Caption(), u("Название города"));
        w.DBNavigator1->click(TRefNavigator::Insert);
        // Posting an empty name is refused, and the record stays in `Insert`.
        w.DBNavigator1->click(TRefNavigator::Post);
        EXPECT_EQ(responder.texts(), QStringList{u("Название не может быть пустым!")});
        EXPECT_EQ(w.Query.state(), fb::DataSet::State::Insert);
        // Closing posts the pending row: refused, the window stays.
        responder.clear();
        // Closing tries to post the pending row. The empty name is refused again, so the window
        // stays and its query stays open.
        w.reject();
        EXPECT_EQ(w.Query.state(), fb::DataSet::State::Insert);
        EXPECT_TRUE(w.Query.active());
        w.Query.fieldByName("CITY").setValue(u("Тверь"));
        responder.clear();
        // With a name set, closing posts the row and closes the query.
        w.reject();
        EXPECT_FALSE(w.Query.active()) << responder.texts().join("|").toStdString();
        return w.result();
    });
    form->N_ListCitiesClick();
    EXPECT_EQ(count("select count(*) from CITIES where CITY = ?", {u("Тверь")}), 1);
    // A user's row named "нет информации" vanishes from the window.
    form->ExecSQLP("update CITIES set CITY = ? where CITY = ?", {u("нет информации"), u("Омск")});
    then<TRefListForm>([&](TRefListForm &w) {
        EXPECT_EQ(w.StatusBar1->panelText(1), u("Городов: 1   "));
        w.reject();
        return w.result();
    });
    form->N_ListCitiesClick();
}

TEST_F(RefTest, TypesKeepTheirNameAndStoreTheirKeyAsText)
{
    then<TRefListForm>([&](TRefListForm &w) {
        // The type window has its own object name and title, and its grid shows `TYPE2` as the
        // name.
        EXPECT_EQ(w.objectName(), "TypeForm");
        EXPECT_EQ(w.windowTitle(), u("Список видов деятельности"));
        EXPECT_EQ(w.DBGrid1->Columns()[0]->FieldName(), "TYPE2");
        w.DBNavigator1->click(TRefNavigator::Insert);
        w.Query.fieldByName("TYPE2").setValue(u("Розница"));
        w.DBNavigator1->click(TRefNavigator::Post);
        const int id = w.Query.fieldByName("ID_TYPE").asInteger();
        // On insert, `TYPE` receives the new key as text.
        EXPECT_EQ(form->SelectStringP("select TYPE from TYPES where ID_TYPE = ?", {id}), QString::number(id));
        EXPECT_EQ(form->SelectStringP("select TYPE2 from TYPES where ID_TYPE = ?", {id}), u("Розница"));
        // `TYPE` is changed behind the window, and the row is edited again. Posting must rewrite
        // `TYPE` to the key text.
        form->ExecSQLP("update TYPES set TYPE = 'old name' where ID_TYPE = ?", {id});
        w.Query.fullRefresh();
        w.Query.locate("ID_TYPE", {id});
        w.Query.edit();
        w.Query.fieldByName("TYPE2").setValue(u("Опт"));
        w.DBNavigator1->click(TRefNavigator::Post);
        EXPECT_EQ(form->SelectStringP("select TYPE from TYPES where ID_TYPE = ?", {id}), QString::number(id));
        // A second type of the same name: the server's error, the row kept.
        responder.clear();
        w.DBNavigator1->click(TRefNavigator::Insert);
        w.Query.fieldByName("TYPE2").setValue(u("Опт"));
        // This post fails on the server. One message is shown, and the row stays in `Insert` with
        // its input.
        w.DBNavigator1->click(TRefNavigator::Post);
        EXPECT_EQ(responder.shown.size(), 1u);
        EXPECT_EQ(w.Query.state(), fb::DataSet::State::Insert);
        w.Query.cancel();
        w.reject();
        return w.result();
    });
    form->N_ListTypesClick();
}

TEST_F(RefTest, ClosingAListRefillsItsBoxAndFiltersAgain)
{
    // Client A gets the new region and city. Client B keeps row 1 in both, so only A passes the
    // city and region filter.
    const int region = insertRow("REGIONS", "ID_REGION", "REGION", "Север");
    const int city = insertRow("CITIES", "ID_CITY", "CITY", "Омск");
    const int a = addClient("A", 1);
    form->ExecSQLP("update CLIENTS set ID_REGION = ?, ID_CITY = ? where ID_CLIENT = ?", {region, city, a});
    addClient("B", 2);
    // The lookups are opened and the filter boxes refilled, so the new city and region can be
    // chosen in them.
    form->OpenLookups();
    form->Fill_ComboBox_Filter();
    auto *cityBox = form->controlAs<QComboBox>("ComboBox_City");
    auto *regionBox = form->controlAs<QComboBox>("ComboBox_region");
    cityBox->setCurrentIndex(cityBox->findText(u("Омск")));
    regionBox->setCurrentIndex(regionBox->findText(u("Север")));
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 1);
    then<TRefListForm>([&](TRefListForm &w) {
        // A row is left unposted. Closing the window posts it, so the refilled box must offer
        // "Пермь".
        w.DBNavigator1->click(TRefNavigator::Insert);
        w.Query.fieldByName("CITY").setValue(u("Пермь"));
        w.reject();
        return w.result();
    });
    form->N_ListCitiesClick();
    // The city box falls back to "all", while the region filter stays. The client query's city
    // condition becomes "not null".
    EXPECT_EQ(cityBox->currentText(), TMainForm::AllItemText());
    EXPECT_NE(cityBox->findText(u("Пермь")), -1);
    EXPECT_EQ(regionBox->currentText(), u("Север"));
    EXPECT_TRUE(form->QueryClients.selectSQL().contains("ID_CITY is not null"));
    EXPECT_EQ(form->QueryClients.recordCount(), 1);  // still the region's one client

    // While the list inserts a new client the list is not reopened.
    regionBox->setCurrentIndex(regionBox->findText(TMainForm::AllItemText()));
    form->ComboBox_CityChange();
    // The insert handlers are cleared, so `insert` only puts the client query into `Insert`
    // without its usual side effects.
    form->QueryClients.afterInsert = nullptr;
    form->QueryClients.beforeInsert = nullptr;
    form->QueryClients.insert();
    then<TRefListForm>([&](TRefListForm &w) {
        w.reject();
        return w.result();
    });
    form->N_ListCitiesClick();
    // With a client being inserted, closing the list must not reopen the client query, so the
    // insert survives.
    EXPECT_EQ(form->QueryClients.state(), fb::DataSet::State::Insert);
    form->QueryClients.cancel();
}

TEST_F(RefTest, CardLabelsPostTheCardFirstAndHonourTheirClickRight)
{
    // The card is opened on a fresh client, and its edit dataset is used directly.
    const int id = addClient("Card", 10);
    openCard(id);
    fb::DataSet &card = form->QueryClients_Update;
    // A card that cannot be saved keeps the window closed.
    card.edit();
    // Clearing both the INN and the short name makes the card impossible to save. The label must
    // then show the INN message and open nothing.
    card.fieldByName("INN").setNull();
    card.fieldByName("NAME_SMALL").setNull();
    auto *label = form->control("LabelCityBlank");
    ASSERT_TRUE(label);
    // The label acts on a button release, so a release event is what is sent.
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(label, &press);
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(responder.texts().value(0), u("Необходимо указать уникальный номер!"));
    card.cancel();
    // Saved card: the window opens, the card follows the same client after.
    then<TRefListForm>([&](TRefListForm &w) {
        // While the list window is open, the client list does not follow scrolling. Scrolling is
        // switched back on once it closes.
        EXPECT_FALSE(ClientScrollEventsOn);
        w.reject();
        return w.result();
    });
    QCoreApplication::sendEvent(label, &press);
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(ClientScrollEventsOn);
    // After the window, the client list is still on the same client.
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), id);
    // Without the click right nothing opens.
    label->setProperty("clickAction", false);
    QCoreApplication::sendEvent(label, &press);
    EXPECT_EQ(windows, 1);
}

TEST_F(RefTest, StaffLabelOpensTheUsersOnlyForTheAdministrator)
{
    int opened = 0;
    // The staff window is replaced by a counter. Its first run adds a staff row, to show that the
    // staff box is refilled after it.
    form->runStaffWindow = [&] {
        if (++opened == 1)
            form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (8, 'Zed')", {});
    };
    form->LabelStaffBlankClick();
    EXPECT_EQ(opened, 1);
    auto *box = form->controlAs<QComboBox>("ComboBox_staff");
    EXPECT_NE(box->findText("Zed"), -1);
    // The refilled staff box is set back to "all".
    EXPECT_EQ(box->currentText(), TMainForm::AllItemText());
    EXPECT_TRUE(ClientScrollEventsOn);
    // Logins on and a user other than the administrator: the label opens nothing.
    UsersPrm = 1;
    CurrentStaffId = 2;
    CurrentStaffName = "User";
    form->LabelStaffBlankClick();
    EXPECT_EQ(opened, 1);
    // As the administrator, with logins on, the label opens the staff window again.
    CurrentStaffId = 1;
    CurrentStaffName = u("Администратор");
    form->LabelStaffBlankClick();
    EXPECT_EQ(opened, 2);
}

TEST_F(RefTest, ListCaptionsFollowTheLanguageAndTheUserCaptions)
{
    // This builds the form for `kind`, checks its title and first column caption, and frees it
    // again. No modal window is involved.
    auto check = [&](RefListKind kind, const QString &title, const QString &column) {
        TRefListForm *f = CreateRefListForm(kind, *form);
        EXPECT_EQ(f->windowTitle(), title);
        EXPECT_EQ(f->DBGrid1->Columns()[0]->Title().Caption(), column);
        FreeRefListForm(kind);
    };
    // The captions read at start: list 1 has its default.
    check(RefListKind::List1, u("Статус клиента"), u("Название"));
    // The level list's title comes from the user's caption for list 4, whatever that caption is.
    check(RefListKind::Level, UserListCaption("LIST4"), u("Название"));
    check(RefListKind::Country, u("Страны"), u("Название"));
    // After the language is switched, captions are read anew each time a form is built.
    CurrentLang = "eng";
    // The expected title is written with an escape, so it holds exactly the first character the
    // program uses.
    check(RefListKind::City, u("\u0421ities"), "Name");
    check(RefListKind::Level, "Additional list 4", "Name");
    check(RefListKind::List3, "Additional list 3", "Name");
    check(RefListKind::Type, "Organization Type", "Name");
    // The region list keeps its Russian captions in English.
    check(RefListKind::Regions, u("Области"), u("Название"));
    TRefListForm *f = CreateRefListForm(RefListKind::City, *form);
    EXPECT_EQ(f->StatusText(), u("\u0421ities: "));
    FreeRefListForm(RefListKind::City);
    // Freeing the form also clears the global pointer kept for the city list.
    EXPECT_EQ(CityForm, nullptr);
}

// --------------------------------------------------------------- address editor

TEST_F(RefTest, AddressEditorPicksIntoTheCardAndGuardsUsedRows)
{
    // The "used" district is referenced by another client, and the "free" one by no one.
    const int used = insertRow("DISTRICT", "ID_DISTRICT", "DISTRICT", "Центральный");
    const int free = insertRow("DISTRICT", "ID_DISTRICT", "DISTRICT", "Северный");
    const int id = addClient("Addr", 20);
    const int other = addClient("Other", 21);
    form->ExecSQLP("update CLIENTS set ID_DISTRICT = ? where ID_CLIENT = ?", {used, other});
    // The card is opened on the client, so the second call can pick into it.
    openCard(id);
    // From the menu: no choice.
    then<TWRefEditor>([&](TWRefEditor &w) {
        // Opened without a field, the editor offers no "choose" button. The key column stays
        // hidden outside debug mode.
        EXPECT_TRUE(w.bSelect->isHidden());
        EXPECT_EQ(w.windowTitle(), u("Район"));
        EXPECT_FALSE(w.dbgRef->Columns()[0]->Visible());  // the key without "debug"
        fb::DataSet &l = *w.List();
        // No row with key 1 is shown in the editor.
        for (int r = 0; r < l.recordCount(); ++r)
            EXPECT_NE(l.value(r, 0).toInt(), 1);
        EXPECT_TRUE(l.locate("ID_DISTRICT", {used}));
        w.DBNavigator1->click(TRefNavigator::Delete);
        // A used row is refused at once, without the delete question.
        EXPECT_EQ(responder.texts(), QStringList{u("Значение используется!")});
        responder.clear();
        EXPECT_TRUE(l.locate("ID_DISTRICT", {free}));
        // `No` to the question keeps the free row in the table.
        responder.queue(dlg::Answer::No);
        w.DBNavigator1->click(TRefNavigator::Delete);
        EXPECT_EQ(responder.texts(), QStringList{u("Удалить запись?")});
        EXPECT_EQ(count("select count(*) from DISTRICT where ID_DISTRICT = ?", {free}), 1);
        w.bClose->click();
        return w.result();
    });
    EXPECT_EQ(ExecuteRefEditor(*form, "DISTRICT"), -1);
    // From the card: the chosen row goes into the card, which is posted.
    then<TWRefEditor>([&](TWRefEditor &w) {
        EXPECT_FALSE(w.bSelect->isHidden());
        EXPECT_TRUE(w.List()->locate("ID_DISTRICT", {free}));
        w.bSelect->click();
        return w.result();
    });
    // Given the card's field, the editor returns the chosen key. The key is written into the card
    // and posted. The name is accepted in lower case here as well as in upper case.
    EXPECT_EQ(ExecuteRefEditor(*form, "district", "ID_DISTRICT"), free);
    EXPECT_EQ(count("select ID_DISTRICT from CLIENTS where ID_CLIENT = ?", {id}), free);
    EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_DISTRICT").asInteger(), free);
    EXPECT_TRUE(DMref->qDistrict.active());
    // The data module's district query is left unfiltered and still holds row 1.
    EXPECT_TRUE(DMref->qDistrict.locate("ID_DISTRICT", {1}));  // the module keeps the whole table
}

TEST_F(RefTest, AddressEditorAsksBeforeClosingOverARowItCannotStore)
{
    then<TWRefEditor>([&](TWRefEditor &w) {
        // `Insert` starts a row with no name. Each later attempt to post it is refused.
        w.DBNavigator1->click(TRefNavigator::Insert);  // no name: refused in the program's words
        // Enter in the question keeps the window and the row.
        responder.pressEnter = true;
        w.bClose->click();
        responder.pressEnter = false;
        EXPECT_EQ(responder.shown.size(), 2u);
        if (responder.shown.size() < 2)
            return w.result();
        EXPECT_EQ(responder.shown[0].text, u("Название не может быть пустым!"));
        EXPECT_EQ(responder.shown[1].text, u("Закрыть принудительно?"));
        EXPECT_EQ(responder.shown[1].defaultButton, dlg::Answer::No);
        EXPECT_EQ(w.List()->state(), fb::DataSet::State::Insert);
        // The tick on the empty row: the same message, no engine text.
        responder.clear();
        w.DBNavigator1->click(TRefNavigator::Post);
        EXPECT_EQ(responder.texts(), QStringList{u("Название не может быть пустым!")});

        responder.clear();
        // `Ok` answers the empty-name message and `Yes` the force-close question. The pending row
        // is dropped back to `Browse`.
        responder.queue(dlg::Answer::Ok);
        responder.queue(dlg::Answer::Yes);
        w.bClose->click();
        EXPECT_EQ(w.List()->state(), fb::DataSet::State::Browse);
        // The no-information row is refused by key.
        w.List()->close();
        // The list is reopened with row 1 included and ordered first, so `Delete` is aimed at the
        // no-information row.
        w.List()->setSelectSQL("select * from metro order by id_metro");
        w.List()->open();
        responder.clear();
        w.DBNavigator1->click(TRefNavigator::Delete);
        EXPECT_EQ(responder.texts(), QStringList{u("Нельзя удалить запись \"нет информации\"!")});
        return w.result();
    });
    EXPECT_EQ(ExecuteRefEditor(*form, "metro"), -1);
    // Row 1 of `METRO` is still there after the refused delete.
    EXPECT_EQ(count("select count(*) from METRO where ID_METRO = 1"), 1);
}

TEST_F(RefTest, DataModuleOpensTheAddressListsAndServesTheGridFilter)
{
    ASSERT_TRUE(DMref);
    // `OpenAll` opens the three address lists together.
    DMref->OpenAll();
    EXPECT_TRUE(DMref->qOkrug.active() && DMref->qDistrict.active() && DMref->qMetro.active());
    EXPECT_TRUE(DMref->qOkrug.locate("ID_OKRUG", {1}));
    // `ByName` maps a data source name to its query. An unknown name yields null.
    EXPECT_EQ(DMref->ByName("dsMetro"), &DMref->qMetro);
    EXPECT_EQ(DMref->ByName("dsCity"), nullptr);
}

// --------------------------------------------------------------- catalogue

TEST_F(RefTest, CatalogueKeepsCategoriesAndProductsWithTheirGuards)
{
    // The category is made "used" by a product, and the product by an order that is already done.
    const int client = addClient("Buyer", 30);
    const int used = addCategory(u("Курсы"));
    const int product = addProduct(used, "C-1", 100);
    addOrder(client, product, 4);  // a done order counts as well
    then<TWProduct>([&](TWProduct &w) {
        EXPECT_EQ(w.windowTitle(), u("Справочник"));
        EXPECT_EQ(w.PageControlCategory->tabText(0), u("Категория"));
        EXPECT_EQ(w.PageControlProduct->tabText(0), u("Продукт"));
        // In the ordinary edition the `PO` column is hidden.
        EXPECT_FALSE(w.dbgProduct->FindColumnByName("PO")->Visible());
        // A new category asks for its name; the name is trimmed.
        RefInputHook = [](QWidget *, const QString &title, const QString &prompt, QString &v) {
            EXPECT_EQ(title, u("Наименование категории"));
            EXPECT_EQ(prompt, u("Введите наименование"));
            v = u("  Книги  ");
            return true;
        };
        w.TBAddCategory->click();
        EXPECT_EQ(w.qCATEGOR_PRODUCT.fieldByName("CATEGORY").asString(), u("Книги"));
        EXPECT_EQ(count("select count(*) from CATEGOR_PRODUCT where CATEGORY = ?", {u("Книги")}), 1);
        // A name of spaces alone is refused with "Пустая строка!". The category list keeps its
        // size and returns to `Browse`.
        RefInputHook = [](QWidget *, const QString &, const QString &, QString &v) {
            v = "   ";
            return true;
        };
        const int rows = w.qCATEGOR_PRODUCT.recordCount();
        w.TBAddCategory->click();
        EXPECT_EQ(responder.texts().value(0), u("Пустая строка!"));
        EXPECT_EQ(w.qCATEGOR_PRODUCT.recordCount(), rows);
        EXPECT_EQ(w.qCATEGOR_PRODUCT.state(), fb::DataSet::State::Browse);
        // A name the database cannot hold is said naming the field, and
        // asked for again with the name typed.
        responder.clear();
        QStringList asked;
        // The first prompt starts empty and is answered with an arrow character that Windows-1251
        // lacks. The second prompt arrives pre-filled with that text, which the hook then
        // corrects.
        RefInputHook = [&](QWidget *, const QString &, const QString &, QString &v) {
            asked << v;
            v = asked.size() == 1 ? u("Книги → 2") : QString(v).replace(u("→"), u("и"));
            return true;
        };
        w.TBAddCategory->click();
        EXPECT_EQ(asked, QStringList({QString(), u("Книги → 2")}));
        // The message names the field and the character with its code point, so the user knows
        // what to replace.
        EXPECT_EQ(responder.texts(),
                  QStringList{u("Поле «Категория» содержит знак «→» (U+2192), которого нет в кодировке Windows-1251: "
                                "база данных не может его сохранить. Замените или удалите этот знак.")});
        EXPECT_EQ(count("select count(*) from CATEGOR_PRODUCT where CATEGORY = ?", {u("Книги и 2")}), 1);
        // A category with products, a product with orders: asked, then refused.
        responder.clear();
        // Both deletes ask first. With nothing queued the question passes, and then they are
        // refused because of the product and the order below.
        EXPECT_TRUE(w.qCATEGOR_PRODUCT.locate("ID_CATEGORY", {used}));
        w.TBDelCategory->click();
        EXPECT_EQ(responder.texts(), QStringList({u("Удалить категорию?"), u("В данной категории существуют продукты!")}));
        responder.clear();
        EXPECT_TRUE(w.qPRODUCT.locate("ID_PRODUCT", {product}));
        w.TBDelProduct->click();
        EXPECT_EQ(responder.texts(), QStringList({u("Удалить продукт?"), u("Данный продукт используется в заказе!")}));
        EXPECT_EQ(count("select count(*) from PRODUCTS where ID_PRODUCT = ?", {product}), 1);
        // The empty category goes.
        responder.clear();
        // The category added earlier has no products, so it goes.
        EXPECT_TRUE(w.qCATEGOR_PRODUCT.locate("CATEGORY", {u("Книги")}));
        w.TBDelCategory->click();
        EXPECT_EQ(count("select count(*) from CATEGOR_PRODUCT where CATEGORY = ?", {u("Книги")}), 0);
        w.bCancel->click();
        return w.result();
    });
    int key = 0;
    // Mode 2 is the catalogue itself. Closing it by cancel returns -1.
    EXPECT_EQ(ExecuteProductCatalogue(form.get(), 2, key), -1);
    // Mode 1 opens no window, which is why no step is queued for it.
    EXPECT_EQ(ExecuteProductCatalogue(form.get(), 1, key), -1);  // no window
}

TEST_F(RefTest, ProductEditorStaysOpenWithTheInputWhenThePostFails)
{
    const int category = addCategory(u("Курсы"));
    then<TWProduct>([&](TWProduct &w) {
        // The category made current here is the one the product editor starts with.
        EXPECT_TRUE(w.qCATEGOR_PRODUCT.locate("ID_CATEGORY", {category}));
        // The nested step is queued while the catalogue's step runs. It answers the product editor
        // that `TBAddProduct` opens next.
        then<TWProductEdit>([&](TWProductEdit &e) {
            EXPECT_EQ(e.windowTitle(), u("Продукт"));
            EXPECT_TRUE(e.PO->isHidden());
            EXPECT_EQ(e.ID_CATEGORY->currentText(), u("Курсы"));
            e.PRODUCT_SHORT->setText("K-1");
            // These characters do not fit the database's code page, so the post fails.
            e.PRODUCT->setText(u("漢字"));  // nothing the database's code page holds
            // The price is typed with a decimal comma and must be stored as 1500.5.
            e.PRICE->setText("1500,5");
            e.bOK->click();
            // One message is shown. The editor stays in `Insert` and keeps every field as typed.
            EXPECT_EQ(responder.shown.size(), 1u);
            EXPECT_EQ(e.Products.state(), fb::DataSet::State::Insert);
            EXPECT_EQ(e.PRODUCT_SHORT->text(), "K-1");
            e.PRODUCT->setText(u("Курс один"));
            e.bOK->click();
            return e.result();
        });
        w.TBAddProduct->click();
        EXPECT_TRUE(w.qPRODUCT.locate("PRODUCT_SHORT", {"K-1"}));
        EXPECT_DOUBLE_EQ(w.qPRODUCT.fieldByName("PRICE").asFloat(), 1500.5);
        EXPECT_EQ(w.qPRODUCT.fieldByName("ID_CATEGORY").asInteger(), category);
        EXPECT_EQ(w.qPRODUCT.fieldByName("PO").asInteger(), 0);
        // Cancel drops a change.
        then<TWProductEdit>([&](TWProductEdit &e) {
            e.PRODUCT_SHORT->setText("K-2");
            // `editingFinished` is emitted so the new text reaches the record. `Cancel` must then
            // drop it from the database as well.
            emit e.PRODUCT_SHORT->editingFinished();
            e.bCancel->click();
            return e.result();
        });
        w.dbgProductDblClick();
        EXPECT_EQ(count("select count(*) from PRODUCTS where PRODUCT_SHORT = 'K-1'"), 1);
        // `OK` closes the catalogue with 0. On closing, the product grid's layout is saved to the
        // ini file in its own section.
        w.bOK->click();
        return w.result();
    });
    int key = 0;
    EXPECT_EQ(ExecuteProductCatalogue(form.get(), 2, key), 0);
    EXPECT_TRUE(TIniFile(folder + "/qz.ini").ReadSections().contains("dbgPRODUCT"));
}

TEST_F(RefTest, CatalogueInPickModeStartsOnTheProductAndReturnsTheChoice)
{
    const int c1 = addCategory("A");
    const int c2 = addCategory("B");
    addProduct(c1, "A-1", 1);
    const int p2 = addProduct(c2, "B-1", 2);
    const int p3 = addProduct(c2, "B-2", 3);
    then<TWProduct>([&](TWProduct &w) {
        EXPECT_EQ(w.qCATEGOR_PRODUCT.fieldByName("ID_CATEGORY").asInteger(), c2);
        // Mode 3 starts on the category and product of the key passed in, here the second category
        // and its first product.
        EXPECT_EQ(w.qPRODUCT.fieldByName("ID_PRODUCT").asInteger(), p2);
        w.qPRODUCT.locate("ID_PRODUCT", {p3});
        // `OK` returns 0 and writes the current product's key back into `key`.
        w.bOK->click();
        return w.result();
    });
    int key = p2;
    EXPECT_EQ(ExecuteProductCatalogue(form.get(), 3, key), 0);
    EXPECT_EQ(key, p3);
    // An unknown product positions nothing.
    then<TWProduct>([&](TWProduct &w) {
        // An unknown key positions nothing, so the first category stays current.
        EXPECT_EQ(w.qCATEGOR_PRODUCT.fieldByName("ID_CATEGORY").asInteger(), c1);
        w.bCancel->click();
        return w.result();
    });
    key = 9999;
    // `Cancel` returns -1 and leaves `key` unchanged, without any message.
    EXPECT_EQ(ExecuteProductCatalogue(form.get(), 3, key), -1);
    EXPECT_EQ(key, 9999);
    EXPECT_TRUE(responder.shown.empty());
}

// ------------------------------------------------------------------ orders

TEST_F(RefTest, NewOrderTakesItsDefaultsAndFollowsTheProduct)
{
    const int client = addClient("Buyer", 40);
    // The client's manager, staff 7, must become the order's `ID_STAFF`. The author is the current
    // user, the administrator.
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (7, 'Manager')", {});
    form->ExecSQLP("update CLIENTS set ID_STAFF = 7 where ID_CLIENT = ?", {client});
    const int c1 = addCategory("A");
    const int c2 = addCategory("B");
    const int p1 = addProduct(c1, "A-1", 100, 1);
    const int p2 = addProduct(c1, "A-2", 200, 0);
    addProduct(c2, "B-1", 300);
    // The editor shows this name as the author. The stored `ID_AUTHOR` is checked to be 1.
    CurrentStaffName = u("Администратор");
    openCard(client);
    ASSERT_TRUE(form->qOrdersClient.active());
    then<TwOrdersEdit>([&](TwOrdersEdit &w) {
        EXPECT_EQ(w.EAuthor->text(), u("Администратор"));
        EXPECT_FALSE(w.DATE_NEED->isHidden());
        EXPECT_EQ(w.DATE_REG->text(), QDate::currentDate().toString("dd.MM.yyyy"));
        // A new order is dated today and its need time defaults to 9:00.
        EXPECT_EQ(w.qOrders.fieldByName("TIME_NEED").value().toTime(), QTime(9, 0));
        // Product and `OK` stay disabled until a category, a product and a status are chosen.
        EXPECT_FALSE(w.ID_PRODUCT->isEnabled());
        EXPECT_FALSE(w.bOK->isEnabled());
        EXPECT_EQ(w.ID_STATUS->count(), 3);  // "Выполнено" is not offered
        w.ChooseCategory(c1);
        EXPECT_TRUE(w.ID_PRODUCT->isEnabled());
        EXPECT_EQ(w.ID_PRODUCT->count(), 2);
        w.ChooseProduct(p1);
        // The product box shows the short and the full name joined by " --- ".
        EXPECT_EQ(w.ID_PRODUCT->currentText(), "A-1 --- A-1 full");
        EXPECT_DOUBLE_EQ(w.qOrders.fieldByName("PRICE").asFloat(), 100);
        EXPECT_EQ(w.qOrders.fieldByName("PO").asInteger(), 1);
        // After a second product is chosen, the price already taken from the first stays. `PO`
        // follows the new product.
        w.ChooseProduct(p2);
        EXPECT_DOUBLE_EQ(w.qOrders.fieldByName("PRICE").asFloat(), 100);  // kept
        EXPECT_EQ(w.qOrders.fieldByName("PO").asInteger(), 0);
        EXPECT_FALSE(w.bOK->isEnabled());  // no status yet
        // A change of category clears the chosen product.
        w.ChooseCategory(c2);
        EXPECT_TRUE(w.qOrders.fieldByName("ID_PRODUCT").isNull());
        EXPECT_EQ(w.ID_PRODUCT->currentIndex(), -1);
        w.ChooseCategory(c1);
        w.ChooseProduct(p2);
        w.ChooseStatus(2);
        w.SetQuantity(3);
        EXPECT_TRUE(w.bOK->isEnabled());
        w.bOK->click();
        return w.result();
    });
    form->AOrderAddExecute();
    // Only this order exists, so the row is the new one. The columns are checked by position.
    const QVariantList row = form->SelectRowP("select ID_AUTHOR, ID_STAFF, ID_CLIENT, ID_PRODUCT, ID_STATUS, QUANTITY, "
                                              "PRICE, PO, DATE_REG, TIME_NEED, IS_HISTORY from ORDERS", {})
                                 .toList();
    ASSERT_EQ(row.size(), 11);
    EXPECT_EQ(row[0].toInt(), 1);
    EXPECT_EQ(row[1].toInt(), 7);
    EXPECT_EQ(row[2].toInt(), client);
    EXPECT_EQ(row[3].toInt(), p2);
    EXPECT_EQ(row[4].toInt(), 2);
    EXPECT_EQ(row[5].toInt(), 3);
    EXPECT_DOUBLE_EQ(row[6].toDouble(), 100);
    EXPECT_EQ(row[7].toInt(), 0);
    // The registration date must equal the server's current date.
    EXPECT_EQ(row[8].toDate(), form->SelectRow("select current_date from rdb$database").toDate());
    EXPECT_EQ(row[9].toTime(), QTime(9, 0));
    // `IS_HISTORY` stays null for an order made in the editor.
    EXPECT_TRUE(row[10].isNull());
    // After posting, the client's order grid shows the new order with the author's name.
    EXPECT_EQ(form->qOrdersClient.recordCount(), 1);
    EXPECT_EQ(form->qOrdersClient.fieldByName("AUTHOR").asString(), u("Администратор"));
}

TEST_F(RefTest, OrderEditorStaysOpenWhenTheOrderCannotBeStored)
{
    const int client = addClient("Buyer", 41);
    const int c = addCategory("A");
    const int p = addProduct(c, "A-1", 10);
    const int order = addOrder(client, p, 1);
    openCard(client);
    then<TwOrdersEdit>([&](TwOrdersEdit &w) {
        // An existing order opens for editing with its category set, so the product box is
        // enabled.
        EXPECT_EQ(w.qOrders.state(), fb::DataSet::State::Edit);
        EXPECT_TRUE(w.ID_PRODUCT->isEnabled());
        EXPECT_EQ(w.ID_CATEGORY->currentData().toInt(), c);
        // 2001 characters do not fit the note column. The post fails with one message, and the
        // editor stays open in `Edit`.
        w.qOrders.fieldByName("ORDER_NOTE").setValue(QString(2001, 'n'));  // too long
        w.bOK->click();
        EXPECT_EQ(responder.shown.size(), 1u);
        EXPECT_EQ(w.qOrders.state(), fb::DataSet::State::Edit);
        w.qOrders.fieldByName("ORDER_NOTE").setValue(u("звонить"));
        w.bOK->click();
        return w.result();
    });
    form->dbgOrdersClientDblClick();
    EXPECT_EQ(form->SelectStringP("select ORDER_NOTE from ORDERS where ID_ORDER = ?", {order}), u("звонить"));
    // After the editor closes, the client's order grid stays on the edited order.
    EXPECT_EQ(form->qOrdersClient.fieldByName("ID_ORDER").asInteger(), order);
}

TEST_F(RefTest, DoneOrdersMoveToTheHistoryAndFailuresAreReported)
{
    const int client = addClient("Buyer", 42);
    const int c = addCategory("A");
    const int p = addProduct(c, "A-1", 10);
    const int o1 = addOrder(client, p, 1);
    const int o2 = addOrder(client, p, 2);
    openCard(client);
    ASSERT_EQ(form->qOrdersClient.recordCount(), 2);
    // With no history yet, deleting from the history is disabled.
    EXPECT_FALSE(form->action("Item_menu_Del_order_history")->isEnabled());
    ASSERT_TRUE(form->qOrdersClient.locate("ID_ORDER", {o1}));
    // `No` to the question leaves both orders open.
    responder.queue(dlg::Answer::No);
    form->ADoOrder->trigger();
    EXPECT_EQ(responder.texts(), QStringList{u("Вы уверены, что заказ выполнен?")});
    EXPECT_EQ(form->qOrdersClient.recordCount(), 2);
    form->qOrdersClient.locate("ID_ORDER", {o1});
    // Confirmed: the order moves to the history as done, without a done date, and with
    // `IS_HISTORY` set to 1.
    form->ADoOrder->trigger();
    EXPECT_EQ(form->qOrdersClient.recordCount(), 1);
    ASSERT_EQ(form->qOrdersClient_history.recordCount(), 1);
    EXPECT_EQ(form->qOrdersClient_history.fieldByName("STATUS").asString(), u("Выполнено"));
    EXPECT_TRUE(form->qOrdersClient_history.fieldByName("DATE_DO").isNull());
    EXPECT_EQ(count("select IS_HISTORY from ORDERS where ID_ORDER = ?", {o1}), 1);
    EXPECT_TRUE(form->action("Item_menu_Del_order_history")->isEnabled());
    // A refused update is reported, the order stays open.
    fb::Script::run(form->FIB_DB, "create exception E_NOT_NOW 'orders are closed today';\n"
                                  "set term ^ ;\n"
                                  "create trigger T_NOT_NOW for ORDERS before update as begin\n"
                                  "  if (new.ID_STATUS = 4) then exception E_NOT_NOW;\n"
                                  "end^\n"
                                  "set term ; ^\n");
    responder.clear();
    // The remaining open order is now current. The question passes, and the update is refused by
    // the trigger.
    form->ADoOrder->trigger();
    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[1].kind, dlg::Kind::Error);
    EXPECT_TRUE(responder.shown[1].text.contains("orders are closed today"));
    // The refused order keeps status 2 and stays in the open list.
    EXPECT_EQ(count("select ID_STATUS from ORDERS where ID_ORDER = ?", {o2}), 2);
    EXPECT_EQ(form->qOrdersClient.recordCount(), 1);
}

TEST_F(RefTest, HistoryDoubleClickOpensTheClickedOrderOnly)
{
    const int client = addClient("Buyer", 43);
    const int c = addCategory("A");
    const int p = addProduct(c, "A-1", 10);
    addOrder(client, p, 1);
    addOrder(client, p, 4);
    const int done2 = addOrder(client, p, 4);
    openCard(client);
    ASSERT_EQ(form->qOrdersClient_history.recordCount(), 2);
    // The second done order is made current, so a wrong pick of the first row would show up.
    ASSERT_TRUE(form->qOrdersClient_history.locate("ID_ORDER", {done2}));
    then<TwOrdersEdit>([&](TwOrdersEdit &w) {
        EXPECT_EQ(w.qOrders.fieldByName("ID_ORDER").asInteger(), done2);
        // A history order opens in `Browse`, read only, with the product box disabled.
        EXPECT_EQ(w.qOrders.state(), fb::DataSet::State::Browse);
        EXPECT_EQ(w.ID_STATUS->currentText(), u("Выполнено"));
        EXPECT_FALSE(w.ID_PRODUCT->isEnabled());
        w.bOK->click();
        return w.result();
    });
    form->dbgOrdersClient_history->OnDblClick();
    // Closing by `OK` leaves the done status unchanged.
    EXPECT_EQ(count("select ID_STATUS from ORDERS where ID_ORDER = ?", {done2}), 4);
}

TEST_F(RefTest, OpenAndDoneOrdersAreDeletedAfterTheirQuestions)
{
    const int client = addClient("Buyer", 44);
    const int c = addCategory("A");
    const int p = addProduct(c, "A-1", 10);
    const int open = addOrder(client, p, 3);
    const int done = addOrder(client, p, 4);
    openCard(client);
    // `No` keeps the open order. The next call, with nothing queued, deletes it.
    responder.queue(dlg::Answer::No);
    form->AOrderDelete->trigger();
    EXPECT_EQ(responder.texts(), QStringList{u("Удалить заказ?")});
    EXPECT_EQ(count("select count(*) from ORDERS where ID_ORDER = ?", {open}), 1);
    form->AOrderDelete->trigger();
    EXPECT_EQ(count("select count(*) from ORDERS where ID_ORDER = ?", {open}), 0);
    responder.clear();
    // Deleting from the history asks its own question. Once the history is empty the action is
    // disabled.
    form->action("Item_menu_Del_order_history")->trigger();
    EXPECT_EQ(responder.texts(), QStringList{u("Вы уверены, что хотите удалить событие?")});
    EXPECT_EQ(count("select count(*) from ORDERS where ID_ORDER = ?", {done}), 0);
    EXPECT_FALSE(form->action("Item_menu_Del_order_history")->isEnabled());
    // With logins on, only the administrator may delete from the history.
    addOrder(client, p, 4);
    UsersPrm = 1;
    CurrentStaffId = 2;
    CurrentStaffName = "User";
    form->ReopenClientOrders(client);
    EXPECT_FALSE(form->action("Item_menu_Del_order_history")->isEnabled());
    CurrentStaffId = 1;
    CurrentStaffName = u("Администратор");
    form->ReopenClientOrders(client);
    EXPECT_TRUE(form->action("Item_menu_Del_order_history")->isEnabled());
}

TEST_F(RefTest, PurchaseOrderVariantShowsPOAndHidesTheNeedDate)
{
    // Edition 2 is written to the ini file and loaded. It switches some texts and shows the `PO`
    // columns.
    iniWrite("Options", "CustomerEdition", "2");
    LoadCustomerEdition();
    EXPECT_EQ(CustomerEdition, 2);
    EXPECT_EQ(LangStrings->value("order-category"), u("Вендор"));
    EXPECT_EQ(LangStrings->value("client--address"), u("Деятельность"));
    // The order grids have to be told to apply the edition. Loading it alone does not change them.
    form->ApplyOrderGridsEdition();
    EXPECT_TRUE(form->dbgOrdersClient->FindColumnByName("PO")->Visible());
    EXPECT_TRUE(form->dbgOrdersClient_history->FindColumnByName("PO")->Visible());
    const int client = addClient("Buyer", 45);
    const int c = addCategory("A");
    addProduct(c, "A-1", 10, 1);
    openCard(client);
    then<TwOrdersEdit>([&](TwOrdersEdit &w) {
        EXPECT_TRUE(w.DATE_NEED->isHidden());
        EXPECT_TRUE(w.TIME_NEED->isHidden());
        EXPECT_TRUE(w.LabelDateNeed->isHidden());
        EXPECT_EQ(w.findChild<QLabel *>("LOrder_category")->text(), u("Вендор"));
        // The catalogue opened from the order editor is answered by a nested step. `OK` picks its
        // current product.
        then<TWProduct>([&](TWProduct &p) {
            EXPECT_TRUE(p.dbgProduct->FindColumnByName("PO")->Visible());
            EXPECT_EQ(p.dbgProduct->FindColumnByName("PRODUCT_SHORT")->Title().Caption(), u("Код курса"));
            // The `PO` column shows "ПО" for a product with `PO` 1.
            EXPECT_EQ(p.dbgProduct->FindColumnByName("PO")->DisplayText(0), u("ПО"));
            p.bOK->click();
            return p.result();
        });
        w.BCategoryCatalogue->click();
        // The catalogue's choice fills category, product, price and PO.
        EXPECT_EQ(w.qOrders.fieldByName("ID_CATEGORY").asInteger(), c);
        EXPECT_EQ(w.qOrders.fieldByName("PO").asInteger(), 1);
        EXPECT_DOUBLE_EQ(w.qOrders.fieldByName("PRICE").asFloat(), 10);
        // Cancelling the order editor stores no order.
        w.bCancel->click();
        return w.result();
    });
    form->AOrderAddExecute();
    EXPECT_EQ(count("select count(*) from ORDERS"), 0);
    // Any other value is the ordinary program.
    iniWrite("Options", "CustomerEdition", "1");
    LoadCustomerEdition();
    EXPECT_EQ(CustomerEdition, 1);
    form->ApplyOrderGridsEdition();
    EXPECT_FALSE(form->dbgOrdersClient->FindColumnByName("PO")->Visible());
}

// -------------------------------------------------------- new-record template

TEST_F(RefTest, TemplateSavesTheDefaultsAndTheUniqueNumberSwitch)
{
    const int city = insertRow("CITIES", "ID_CITY", "CITY", "Омск");
    // The lookups are opened, so the template's boxes offer the newly added city.
    form->OpenLookups();
    then<TDefaultForm>([&](TDefaultForm &w) {
        EXPECT_EQ(w.windowTitle(), u("Шаблон новой записи"));
        // The INN switch starts checked because `SetUp` turned automatic INN on.
        EXPECT_TRUE(w.CheckBox_inn->isChecked());
        EXPECT_TRUE(w.DBLookupComboBox[3]->isHidden());
        EXPECT_EQ(w.Label_list1->text(), u("Статус клиента"));
        QComboBox *box = w.DBLookupComboBox[0];
        const int i = box->findText(u("Омск"));
        EXPECT_GE(i, 0);
        box->setCurrentIndex(i);
        // `setCurrentIndex` alone does not emit `activated`, which comes only from user choices,
        // so it is emitted by hand.
        emit box->activated(i);
        w.CheckBox_inn->setChecked(false);
        // The save writes the city into `OPTIONS`, the INN switch into the ini file and the
        // global, and closes the template's table.
        w.Button1->click();
        return w.result();
    });
    form->action("BD_template")->trigger();
    EXPECT_EQ(count("select DEF_CITY from OPTIONS"), city);
    EXPECT_EQ(iniRead("Options", "AutoINN"), "0");
    EXPECT_FALSE(AutoInn);
    EXPECT_FALSE(DefaultForm->TableOptions.active());
    // A new client takes the template's city in both city columns. Its INN is null because
    // automatic INN is off.
    form->ToolButton_addClick();
    const QVariantList row = form->SelectRowP("select ID_CITY, U_ID_CITY, INN from CLIENTS", {}).toList();
    EXPECT_EQ(row.value(0).toInt(), city);
    EXPECT_EQ(row.value(1).toInt(), city);
    EXPECT_TRUE(row.value(2).isNull());
    // Cancel drops a choice.
    then<TDefaultForm>([&](TDefaultForm &w) {
        QComboBox *box = w.DBLookupComboBox[0];
        const int i = box->findText(u("нет информации"));
        box->setCurrentIndex(i);
        emit box->activated(i);
        // `Cancel` must leave the stored city as it was.
        w.Button_cancel->click();
        return w.result();
    });
    form->BD_templateClick();
    EXPECT_EQ(count("select DEF_CITY from OPTIONS"), city);
}

TEST_F(RefTest, TemplateMakesTheSettingsRowAndSwitchesLanguage)
{
    // With `OPTIONS` emptied, opening the template must create its single row.
    form->ExecSQLP("delete from OPTIONS", {});
    CurrentLang = "eng";
    then<TDefaultForm>([&](TDefaultForm &w) {
        EXPECT_EQ(w.windowTitle(), "New record template");
        EXPECT_EQ(w.Label_list4->text(), "Additional list4");
        // List 1 keeps its Russian caption even in English.
        EXPECT_EQ(w.Label_list1->text(), u("Дополнительный лист 1"));
        EXPECT_EQ(w.Button_cancel->text(), "Cancel");
        EXPECT_TRUE(w.TableOptions.active());
        EXPECT_FALSE(w.TableOptions.isEmpty());
        w.Button_cancel->click();
        return w.result();
    });
    form->BD_templateClick();
    // The created row defaults its city to row 1.
    EXPECT_EQ(count("select count(*) from OPTIONS"), 1);
    EXPECT_EQ(count("select DEF_CITY from OPTIONS"), 1);
}

// --------------------------------------------------------------- column editor

TEST_F(RefTest, ColumnEditorSetsAReferenceForEveryListedClient)
{
    const int city = insertRow("CITIES", "ID_CITY", "CITY", "Абакан");
    // The city names start with different letters, so their order in the editor's box can be
    // checked.
    insertRow("CITIES", "ID_CITY", "CITY", "яблоново");
    const int region = insertRow("REGIONS", "ID_REGION", "REGION", "Юг");
    QList<int> listed;
    for (int i = 0; i < 3; ++i)
        listed << addClient(QStringLiteral("L%1").arg(i), 500 + i);
    const int outside = addClient("Out", 600);
    // Every client except `outside` gets the region. Filtering by it leaves the three listed
    // clients.
    form->ExecSQLP("update CLIENTS set ID_REGION = ? where ID_CLIENT <> ?", {region, outside});
    form->Fill_ComboBox_Filter();
    auto *regionBox = form->controlAs<QComboBox>("ComboBox_region");
    regionBox->setCurrentIndex(regionBox->findText(u("Юг")));
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        EXPECT_EQ(w.windowTitle(), u("Редактор"));
        EXPECT_FALSE(w.CBE->isHidden());
        EXPECT_TRUE(w.ENumber->isHidden());
        EXPECT_TRUE(w.EDateTime->isHidden());
        // The editor works on the client table's `id_city` field even though the grid column shown
        // is `CITY`.
        EXPECT_EQ(w.Params.field, "id_city");
        EXPECT_EQ(w.CBE->count(), 3);
        // The box starts with the no-information row, then the cities.
        EXPECT_EQ(w.CBE->itemText(0), u("нет информации"));
        EXPECT_EQ(w.CBE->itemText(1), u("Абакан"));
        EXPECT_EQ(w.CBE->itemText(2), u("яблоново"));
        w.CBE->setCurrentIndex(1);
        w.BOK->click();
        return w.result();
    });
    runColumnEditor("CITY");
    // There are two messages: the count question before the change, and the number changed after
    // it.
    EXPECT_EQ(responder.texts(), (QStringList{u("Внимание! Установить значение для 3  записей?"),
                                              u("Групповое изменение выполнено. Изменено клиентов: 3.")}));
    EXPECT_EQ(responder.shown[0].title, u("Предупреждение"));
    for (int id : listed)
        EXPECT_EQ(count("select ID_CITY from CLIENTS where ID_CLIENT = ?", {id}), city);
    // The client outside the filter keeps row 1.
    EXPECT_EQ(count("select ID_CITY from CLIENTS where ID_CLIENT = ?", {outside}), 1);
    // The client grid is refreshed and shows the new city.
    EXPECT_EQ(form->QueryClients.fieldByName("CITY").asString(), u("Абакан"));
    // "No" changes nothing.
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        w.CBE->setCurrentIndex(0);
        w.BOK->click();
        return w.result();
    });
    // `No` to the question leaves all three clients on the city.
    responder.queue(dlg::Answer::No);
    runColumnEditor("CITY");
    EXPECT_EQ(count("select count(*) from CLIENTS where ID_CITY = ?", {city}), 3);
    // The universal filter narrows the list further.
    form->clientRowFilter = [&](int row) {
        return form->QueryClients.value(row, form->QueryClients.fieldIndex("ID_CLIENT")).toInt() == listed[0];
    };
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        w.CBE->setCurrentIndex(0);
        w.BOK->click();
        return w.result();
    });
    responder.clear();
    runColumnEditor("CITY");
    EXPECT_EQ(responder.texts().value(0), u("Внимание! Установить значение для 1  записей?"));
    // Only the accepted client went back to row 1. The others keep the city.
    EXPECT_EQ(count("select ID_CITY from CLIENTS where ID_CLIENT = ?", {listed[0]}), 1);
    EXPECT_EQ(count("select ID_CITY from CLIENTS where ID_CLIENT = ?", {listed[1]}), city);
    form->clientRowFilter = nullptr;
}

TEST_F(RefTest, ColumnEditorLaysOutNumbersDatesAndUsers)
{
    const int a = addClient("A", 1);
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (5, 'bob')", {});
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (6, 'Alice')", {});
    form->ComboBox_CityChange();
    // A number: the narrow window, Enter acts as OK.
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        EXPECT_TRUE(w.CBE->isHidden());
        EXPECT_FALSE(w.ENumber->isHidden());
        EXPECT_TRUE(w.EDateTime->isHidden());
        // The number layout uses the narrow window, 250 pixels wide.
        EXPECT_EQ(w.width(), 250);
        // No number: said at once, the window keeps the text to mend.
        w.ENumber->setText("12,5x");
        // Enter on the number field acts as `OK`.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(w.ENumber, &enter);
        // Text that is not a number is refused at once. The window stays open with the text left
        // for correction.
        EXPECT_EQ(responder.texts(), QStringList{u("\"12,5x\" не является числом")});
        EXPECT_NE(w.result(), int(QDialog::Accepted));
        EXPECT_EQ(w.ENumber->text(), "12,5x");
        responder.clear();
        // A decimal comma is accepted and stored as 12.5.
        w.ENumber->setText("12,5");
        QCoreApplication::sendEvent(w.ENumber, &enter);
        return w.result();
    });
    runColumnEditor("NUMBER2");
    EXPECT_DOUBLE_EQ(form->SelectRowP("select NUMBER2 from CLIENTS where ID_CLIENT = ?", {a}).toDouble(), 12.5);
    // A date.
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        EXPECT_TRUE(w.CBE->isHidden());
        EXPECT_TRUE(w.ENumber->isHidden());
        EXPECT_FALSE(w.EDateTime->isHidden());
        w.EDateTime->setDate(QDate(2024, 2, 29));
        w.BOK->click();
        return w.result();
    });
    runColumnEditor("DATE1");
    EXPECT_EQ(form->SelectRowP("select DATE1 from CLIENTS where ID_CLIENT = ?", {a}).toDate(), QDate(2024, 2, 29));
    // The users by upper-case name, none put first.
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        // The staff column edits `ID_STAFF`.
        EXPECT_EQ(w.Params.field, "ID_STAFF");
        QStringList items;
        for (int i = 0; i < w.CBE->count(); ++i)
            items << w.CBE->itemText(i);
        // Staff are sorted by their upper-case names, with no "none" entry first. Index 1 is
        // therefore "bob", key 5.
        EXPECT_EQ(items, QStringList({"Alice", "bob", u("Администратор")}));
        w.CBE->setCurrentIndex(1);
        w.BOK->click();
        return w.result();
    });
    runColumnEditor("STAFFLINK");
    EXPECT_EQ(count("select ID_STAFF from CLIENTS where ID_CLIENT = ?", {a}), 5);
    // Free text, emptied: null.
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        // Free text columns use an editable box. An empty text stores null.
        EXPECT_TRUE(w.CBE->isEditable());
        w.CBE->setEditText(QString());
        w.BOK->click();
        return w.result();
    });
    runColumnEditor("PHONE");
    EXPECT_TRUE(form->SelectRowP("select PHONE from CLIENTS where ID_CLIENT = ?", {a}).isNull());
    // Columns outside the table: the action is disabled, a direct call refused.
    for (const char *f : {"INN", "NAME"}) {
        selectClientColumn(f);
        form->AClientColumnEditorUpdate();
        EXPECT_FALSE(form->AClientColumnEditor->isEnabled()) << f;
    }
    // `ColumnEditorFieldIndex` gives -1 for a column the editor does not handle.
    EXPECT_EQ(ColumnEditorFieldIndex("NOTE"), -1);
    EXPECT_EQ(ColumnEditorFieldIndex("DATE6"), 36);
    // Calling the editor directly on such a column throws an `fb::Error`.
    EXPECT_THROW(ShowColumnEditor("NOTE", "x"), fb::Error);
}

TEST_F(RefTest, ColumnEditorReportsAFailedUpdateAndChangesNothing)
{
    // 300 clients are more than one group of keys, so the change covers several statements.
    for (int i = 0; i < 300; ++i)  // more than one group of keys
        addClient(QStringLiteral("C%1").arg(i), 1000 + i);
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 300);
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        // The box takes no more than the column holds: the failure comes
        // from letters that Windows-1251 cannot hold.
        EXPECT_EQ(w.CBE->lineEdit()->maxLength(), 100);
        w.CBE->setEditText(QString::fromUtf8("日本"));
        w.BOK->click();
        // Refused at "ОК", before the question: the window is not done.
        EXPECT_NE(w.result(), int(QDialog::Accepted));
        return w.result();
    });
    runColumnEditor("FIELD1");
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 is not null"), 0);
    // A fitting value reaches all 300.
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        w.CBE->setEditText(u("Да"));
        w.BOK->click();
        return w.result();
    });
    runColumnEditor("FIELD1");
    // A value that fits reaches every one of the 300 clients across the groups.
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 = ?", {u("Да")}), 300);
    // An empty list: the question says 0 and nothing changes.
    auto *box = form->controlAs<QComboBox>("ComboBox_staff");
    // A staff member with no clients is chosen as the filter, which leaves the list empty.
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (9, 'Nobody')", {});
    form->Fill_ComboBox_Filter();
    box->setCurrentIndex(box->findText("Nobody"));
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 0);
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        w.CBE->setEditText("x");
        w.BOK->click();
        return w.result();
    });
    responder.clear();
    // A direct call still asks, with 0 as the count.
    ShowColumnEditor("FIELD1", "F");
    EXPECT_EQ(responder.texts(), QStringList{u("Внимание! Установить значение для 0  записей?")});
}

// Thousands of clients at once: the change runs on a connection of its own
// while the program's windows keep handling events (here another
// workstation holds one of the clients meanwhile), under the progress
// window, all in one transaction; the number said at the end is what the
// database changed, and only the listed clients change.
TEST_F(RefTest, ColumnEditorChangesThousandsWhileTheWindowsLive)
{
    const int region = insertRow("REGIONS", "ID_REGION", "REGION", "Юг");
    // The block adds 3500 clients. The first 3000 get the region and the other 500 keep row 1.
    fb::Script::run(form->FIB_DB, QStringLiteral(R"(
        SET TERM ^ ;
        execute block as
          declare i integer = 0;
        begin
          while (i < 3500) do
          begin
            insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE,
                                 ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL)
            values (next value for SEQ_CLIENTS, 'C' || :i, 'C' || :i, 100000 + :i, 1, 1,
                    iif(:i < 3000, %1, 1), 1, 1, 1, 1, 1, 1);
            i = i + 1;
          end
        end^
        SET TERM ; ^
    )").arg(region));
    form->Fill_ComboBox_Filter();
    auto *regionBox = form->controlAs<QComboBox>("ComboBox_region");
    regionBox->setCurrentIndex(regionBox->findText(u("Юг")));
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 3000);
    auto idOf = [&](int inn) { return count("select ID_CLIENT from CLIENTS where INN = ?", {inn}); };
    // `held` is the first client of the region and `gone` the last.
    const int held = idOf(100000), gone = idOf(102999);

    // Another workstation: it deletes one listed client, and holds the
    // first one in a transaction of its own while the change starts.
    fb::Database other;
    // This is a second connection, playing the other workstation.
    other.setDatabaseName(form->FIB_DB.databaseName());
    other.setUser(form->FIB_DB.user());
    other.setPassword(form->FIB_DB.password());
    other.connect();
    // The transaction waits on locks and reads committed data without record versions. That lets
    // it hold a row lock for as long as the test wants.
    fb::Transaction hold(other, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
    hold.start();
    {
        fb::Query q(other, hold);
        q.setSQL("delete from CLIENTS where ID_CLIENT = ?");
        q.setParams({gone});
        q.execQuery();
        // `commitRetaining` makes the delete visible to others while the same transaction
        // continues.
        hold.commitRetaining();
        // An update that changes nothing still takes a write lock on the held client.
        q.setSQL("update CLIENTS set PHONE = PHONE where ID_CLIENT = ?");
        q.setParams({held});
        q.execQuery();
    }
    // A lock timeout of 600 makes the change wait on the held client instead of failing at once.
    form->SetLockTimeout(600);  // the change waits for the held client

    // While the change waits for it, the window's events run: the progress
    // window shows, modal, and the held client is let go from here.
    fb::Transaction look(other, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    auto changeWaits = [&] {
        look.start();
        fb::Query q(other, look);
        // The query looks for an active statement (`MON$STATE` 1) of another attachment, carrying
        // the column editor's grouped update.
        q.setSQL("select count(*) from MON$STATEMENTS where MON$ATTACHMENT_ID <> current_connection and "
                 "MON$STATE = 1 and MON$SQL_TEXT containing 'set FIELD1 = ? where id_client in'");
        q.execQuery();
        const bool waits = q.field(0).asInteger() > 0;
        look.commit();
        return waits;
    };
    int ticks = 0;
    bool released = false, progressShown = false;
    QTimer timer;
    // The timer fires only while events are handled. Its ticks therefore prove the windows stay
    // live during the change.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // Nothing is done until the progress window is visible, and nothing more once the lock has
        // been let go.
        if (released || !ProgressGeneralFrm || !ProgressGeneralFrm->isVisible())
            return;
        // The progress window must carry the group-change title and block the whole program.
        progressShown = ProgressGeneralFrm->windowTitle() == u("Групповые изменения") &&
                        ProgressGeneralFrm->windowModality() == Qt::ApplicationModal;
        if (changeWaits()) {
            // Rolling back ends the hold on the first client, so the waiting change can finish.
            hold.rollback();
            released = true;
        }
    });
    timer.start(10);
    then<TWColumnEditor>([&](TWColumnEditor &w) {
        w.CBE->setEditText(u("Да"));
        w.BOK->click();
        return w.result();
    });
    runColumnEditor("FIELD1");
    timer.stop();
    // The change waited, and the progress window showed and closed again.
    EXPECT_TRUE(released);
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(ProgressGeneralFrm && ProgressGeneralFrm->isVisible());
    // The question counts the 3000 listed clients. The result counts what the database changed:
    // 2999, because one was deleted.
    EXPECT_EQ(responder.texts(), (QStringList{u("Внимание! Установить значение для 3000  записей?"),
                                              u("Групповое изменение выполнено. Изменено клиентов: 2999.")}));
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 = ?", {u("Да")}), 2999);
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 = ? and ID_REGION = ?", {u("Да"), region}), 2999);
    // Of the 3499 remaining clients, the 500 outside the region stay untouched.
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 is null"), 500);
    // If the change was never seen waiting, the hold is still open. It is rolled back here before
    // disconnecting.
    if (hold.active())
        hold.rollback();
    other.disconnect();
}

// ------------------------------------------------------------------- rights

TEST_F(RefTest, ReadOnlyUsersChangeNothingByAnyPath)
{
    const int client = addClient("Buyer", 50);
    const int c = addCategory("A");
    const int p = addProduct(c, "A-1", 10);
    const int order = addOrder(client, p, 1);
    const QString refusal = u("У вас есть права только на просмотр данных. Изменения не сохранены.");
    openCard(client);
    // The card is opened before the user turns read-only, so the orders are loaded for the later
    // checks.
    setReadOnlyUser();
    // A list window: no insert, no delete.
    then<TRefListForm>([&](TRefListForm &w) {
        EXPECT_FALSE(w.DBNavigator1->button(TRefNavigator::Insert)->isEnabled());
        EXPECT_TRUE(w.DBGrid1->ReadOnly());
        // An insert on the list's query is aborted and the refusal message is shown.
        EXPECT_THROW(w.Query.insert(), AbortError);
        EXPECT_EQ(responder.texts().value(0), refusal);
        w.reject();
        return w.result();
    });
    form->N_ListCountryClick();
    // The country table keeps its rows.
    EXPECT_EQ(count("select count(*) from COUNTRY"), 2);
    // Orders.
    responder.clear();
    // Adding an order is refused with the same message, and no window opens.
    form->AOrderAdd->trigger();
    EXPECT_EQ(responder.texts(), QStringList{refusal});
    form->ADoOrderUpdate();
    // The "done" action is disabled. Triggering a disabled action does nothing.
    EXPECT_FALSE(form->ADoOrder->isEnabled());
    form->ADoOrder->trigger();
    responder.clear();
    form->AOrderDelete->trigger();
    EXPECT_EQ(responder.texts(), QStringList{refusal});
    EXPECT_EQ(count("select ID_STATUS from ORDERS where ID_ORDER = ?", {order}), 1);
    // The order editor opens for reading only.
    then<TwOrdersEdit>([&](TwOrdersEdit &w) {
        // The order editor opens with its category and catalogue controls disabled.
        EXPECT_FALSE(w.ID_CATEGORY->isEnabled());
        EXPECT_FALSE(w.BCategoryCatalogue->isEnabled());
        w.bOK->click();
        return w.result();
    });
    responder.clear();
    form->dbgOrdersClientDblClick();
    EXPECT_EQ(count("select count(*) from ORDERS where ID_ORDER = ?", {order}), 1);
    // Catalogue.
    then<TWProduct>([&](TWProduct &w) {
        EXPECT_FALSE(w.TBAddCategory->isEnabled());
        // Both inserting a category and removing a product are aborted.
        EXPECT_THROW(w.qCATEGOR_PRODUCT.insert(), AbortError);
        EXPECT_THROW(w.qPRODUCT.remove(), AbortError);
        w.bCancel->click();
        return w.result();
    });
    int key = 0;
    ExecuteProductCatalogue(form.get(), 2, key);
    EXPECT_EQ(count("select count(*) from PRODUCTS"), 1);
    // Column editor and template.
    form->ComboBox_CityChange();
    selectClientColumn("PHONE");
    form->AClientColumnEditorUpdate();
    EXPECT_FALSE(form->AClientColumnEditor->isEnabled());
    responder.clear();
    // The template is refused with the message and no window opens.
    form->BD_templateClick();
    EXPECT_EQ(responder.texts(), QStringList{refusal});
    // Exactly three windows opened: the country list, the order editor and the catalogue.
    EXPECT_EQ(windows, 3);
}

}  // namespace
