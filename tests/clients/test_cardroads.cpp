// Every road from a client's card to another client keeps what the card
// holds: it is saved first, as the move to the next client saves it, or,
// when the save is refused, the card stays with the text for mending and
// the same message.  A reader's typing goes with his one message.  Driven
// by keys and clicks; both modes: the embedded engine and the server.
#include "clients_fixture.h"
#include "modal_driver.h"
#include "newdatabaseform.h"

#include "dbadmin.h"
#include "dbcontrols.h"
#include "dbsession.h"
#include "dbgrideh.h"
#include "filterdlg.h"
#include "finddlg.h"
#include "globals.h"
#include "mainform.h"
#include "russianui.h"
#include "serverform.h"
#include "startup.h"
#include "tasks.h"
#include "testdb.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using qztest::Mode;

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kReadOnly = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
const QString kNoDate = QStringLiteral("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
const QString kTakenNumber = QStringLiteral("В базе уже имеется организация с таким уникальным номером!");

class CardRoads : public qztest::ProgramFolderTest, public ::testing::WithParamInterface<Mode> {
public:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        ProgramFolderTest::SetUp();
        path = useTemplateDatabase(GetParam(), "cardroads", QZ_TEMPLATE_DB);
        ASSERT_FALSE(path.isEmpty());
        AutoInn = true;
        // The fields typed into are on the card, as "Отображение данных"
        // puts them there.
        iniWrite("TableClients", "FIELD1_Visible", "1");
        iniWrite("TableClients", "DATE4_Visible", "1");
        InstallRussianUi(*QCoreApplication::instance());
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        if (GetParam() == Mode::Server)
            ASSERT_EQ(form->FIB_DB.databaseName(), qEnvironmentVariable("QZ_TEST_FB_HOST") + ":" + path);
        form->resize(1280, 800);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        alpha = addClient("Alpha", 500);
        beta = addClient("Beta", 600);
        gamma = addClient("Gamma", 700);
        form->ComboBox_CityChange();
        responder.clear();
    }
    void TearDown() override
    {
        if (DBGridEhFindDlg)
            DBGridEhFindDlg->close();
        if (form) {
            form->hide();
            form.reset();
        }
        DBGridEhFindDlg = nullptr;
        Startup = {};
        ShutDown();
        FileDialogs = {};
        if (GetParam() == Mode::Server)
            for (const QString &p : {path, otherPath})
                if (!p.isEmpty())
                    QFile::remove(p);
        ProgramFolderTest::TearDown();
    }
    int addClient(const QString &small, double inn)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, small, small + " full", inn});
        return id;
    }
    QString stored(int id, const QString &column)
    {
        return form->SelectStringP("select coalesce(cast(" + column + " as varchar(40)), '-') from CLIENTS where "
                                   "ID_CLIENT = ?",
                                   {id});
    }
    template <class T> T *ctl(const char *name) { return form->controlAs<T>(QString::fromLatin1(name)); }
    // Brings the card's page holding the control to the front.
    static void reveal(QWidget *w)
    {
        for (QWidget *p = w; p->parentWidget(); p = p->parentWidget())
            if (auto *stack = qobject_cast<QStackedWidget *>(p->parentWidget()))
                stack->setCurrentWidget(p);
        QApplication::processEvents();
    }
    // Types into an editor of the card as the keyboard does (a text over
    // the whole of what it shows).
    void type(const char *name, const QString &text)
    {
        auto *w = ctl<QWidget>(name);
        reveal(w);
        // Back from the search window or a dialog: the main window first.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
        w->setFocus();
        ASSERT_TRUE(w->hasFocus()) << name;
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    void click(const char *button) { QTest::mouseClick(form->toolButton(QString::fromLatin1(button)), Qt::LeftButton); }
    int listClient() { return form->QueryClients.fieldByName("ID_CLIENT").asInteger(); }
    int cardClient() { return form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(); }
    // Chooses an item of a filter box as the keyboard does in its open list
    // (one choice, whatever lies between).
    static void choose(QComboBox *box, const QString &text)
    {
        const int target = box->findText(text);
        ASSERT_GE(target, 0) << text.toStdString();
        box->setFocus();
        box->showPopup();
        QAbstractItemView *view = box->view();
        ASSERT_TRUE(view->isVisible());
        const int from = view->currentIndex().row();
        for (int i = from; i != target; i += target > from ? 1 : -1)
            QTest::keyClick(view, target > from ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(view, Qt::Key_Return);
    }
    // The card of the client, entered from the list by the tool bar.
    void enterCard(int id)
    {
        if (form->CardOnView())
            click("ToolButton_view");
        ASSERT_FALSE(form->CardOnView());
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        click("ToolButton_view");
        ASSERT_TRUE(form->CardOnView());
        ASSERT_EQ(cardClient(), id);
    }
    // "Найти далее" of the search window (left open over the card) for the
    // text, by the keys and the mouse.
    void findNext(const QString &text, bool up = false)
    {
        TDBGridEhFindDlg *d = DBGridEhFindDlg;
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([d] { return QApplication::activeWindow() == d; }));
        // "Просмотр": "Вниз" or "Вверх".
        d->cbDirection->setFocus();
        QTest::keyClick(d->cbDirection, up ? Qt::Key_End : Qt::Key_Home);
        ASSERT_EQ(d->cbDirection->currentIndex(), up ? 1 : 0);
        d->cbText->setFocus();
        QTest::keyClick(d->cbText, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(d->cbText, text);
        QTest::mouseClick(d->bFind, Qt::LeftButton);
    }

    // Selects the day of the date box by a double click, as a person does.
    void selectDay(const char *name)
    {
        auto *box = ctl<QDateEdit>(name);
        reveal(box);
        form->activateWindow();
        QLineEdit *text = box->findChild<QLineEdit *>();
        text->setCursorPosition(1);
        const QPoint day(text->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() + 1, text->height() / 2);
        QTest::mouseClick(text, Qt::LeftButton, {}, day);
        QTest::mouseDClick(text, Qt::LeftButton, {}, day);
    }
    // Another database made from the template, with a client of Alpha's
    // number ("Omega"); in the mode of the test.
    void makeOtherDatabase()
    {
        otherPath = GetParam() == Mode::Embedded ? folder + "/other.fdb" : qztest::uniqueDbPath("cardroads-other");
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, otherPath));
        QFile::setPermissions(otherPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        other("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
              "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, 'Omega', 'Omega full', 900, 1, 1, 1, 1, 1, "
              "1, 1, 1, 1)",
              {alpha});
    }
    // A statement on a database of the test's, apart from the window's
    // connection: the first value of its first row.
    QString onDatabase(const QString &db, const QString &sql, const QVariantList &params = {})
    {
        DbSession s;
        qztest::configure(s.FIB_DB, GetParam(), db);
        s.FIB_DB.connect();
        if (!sql.startsWith("select"))
            return QString::number(s.ExecSQLP(sql, params));
        return s.SelectStringP(sql, params);
    }
    QString other(const QString &sql, const QVariantList &params = {}) { return onDatabase(otherPath, sql, params); }
    // The road that changes the database: "Открыть другую базу данных" in
    // mode "loc", "Расположение базы данных" in mode "net".
    void switchTo(const QString &db, qztest::ModalDriver &driver)
    {
        form->ConnectMaintenanceCommands();
        if (GetParam() == Mode::Embedded) {
            FileDialogs.openFile = [db](QWidget *, const QString &, const QString &, const QString &) { return db; };
            form->N_OpenOtherDBClick();
            return;
        }
        driver.thenAs<TServerForm>([db](TServerForm *w) {
            w->Edit2->setFocus();
            QTest::keyClick(w->Edit2, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(w->Edit2, db);
            QTest::keyClick(w->Edit2, Qt::Key_Return);
        });
        form->N_ServerClick();
        EXPECT_TRUE(driver.done());
    }
    bool onDatabaseNamed(const QString &db) const
    {
        return form->FIB_DB.connected() && form->FIB_DB.databaseName().endsWith(db);
    }

    QString path, otherPath;
    std::unique_ptr<TMainForm> form;
    int alpha = 0, beta = 0, gamma = 0;
};

// "Поиск" over the card: the menu item is as the tool bar's button (off on
// the card); the search window opened over the list and left open finds
// the next client from the card, the card's typing saved first.  A refused
// save keeps the card, its text and the list where they are; a reader's
// typing goes with his message.
TEST_P(CardRoads, SearchFromTheCardSavesOrKeepsTheTyping)
{
    // The search window opened over the list.
    ASSERT_TRUE(form->action("BD_Find")->isEnabled());
    click("ToolButton_find");
    ASSERT_TRUE(DBGridEhFindDlg && DBGridEhFindDlg->isVisible());
    enterCard(alpha);
    EXPECT_FALSE(form->toolButton("ToolButton_find")->isEnabled());
    EXPECT_FALSE(form->action("BD_Find")->isEnabled());

    // Saved: a text and a date typed, then the search moves on.
    type("DBEdit_dop1", "KEEPME");
    type("DBDateTimeEditEh4", "20.12.2026");
    findNext("Beta");
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_EQ(stored(alpha, "FIELD1"), "KEEPME");
    EXPECT_EQ(stored(alpha, "DATE4"), "2026-12-20");
    EXPECT_EQ(listClient(), beta);
    EXPECT_EQ(cardClient(), beta);
    EXPECT_FALSE(form->CardEditing());

    // Kept: a unique number that another client has is refused, as by ▶;
    // the card, its text and the list stay, and the mended card goes on.
    type("DBEdit_dop1", "SECOND");
    type("DBEdit_INN", "700");
    findNext("Gamma");
    EXPECT_EQ(responder.texts(), QStringList{kTakenNumber});
    EXPECT_EQ(stored(beta, "FIELD1"), "-");
    EXPECT_EQ(cardClient(), beta);
    EXPECT_EQ(listClient(), beta);
    EXPECT_EQ(ctl<QLineEdit>("DBEdit_dop1")->text(), "SECOND");
    EXPECT_TRUE(form->CardEditing());
    // ▶ says the same.
    responder.clear();
    click("ToolButton_next");
    EXPECT_EQ(responder.texts(), QStringList{kTakenNumber});
    EXPECT_EQ(cardClient(), beta);
    responder.clear();
    type("DBEdit_INN", "650");
    findNext("Gamma");
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_EQ(stored(beta, "FIELD1"), "SECOND");
    EXPECT_EQ(stored(beta, "cast(INN as bigint)"), "650");
    EXPECT_EQ(cardClient(), gamma);

    // A reader: his typing goes with his one message, and the search moves on.
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = QStringLiteral("Гость");
    RightReadOnly = true;
    RightFullAll = false;
    form->ApplyRights();
    QApplication::processEvents();
    type("DBEdit_dop1", "READER");
    findNext("Alpha", true);
    EXPECT_EQ(responder.texts(), QStringList{kReadOnly});
    EXPECT_EQ(stored(gamma, "FIELD1"), "-");
    EXPECT_EQ(cardClient(), alpha);
    EXPECT_EQ(ctl<QLineEdit>("DBEdit_dop1")->text(), "KEEPME");
}

// The other roads from the card.  Each starts on Alpha's card with a text
// typed into "Доп.символьное поле 1"; the road either saves it first (the
// card may then show the client the list is on) or leaves the card as it
// is with the text, the list on the card's client.
TEST_P(CardRoads, EveryOtherRoadFromTheCardKeepsTheTyping)
{
    qztest::ModalDriver driver;
    // Kept: the card stays; KeptListBack: the list too goes back to the
    // card's client.
    enum Outcome { Saved, Kept, KeptListBack };
    struct Road {
        const char *name;
        Outcome outcome;
        std::function<void()> take;
    } roads[] = {
        {"the note filter typed, Enter", Saved,
         [&] {
             auto *note = ctl<QLineEdit>("Filter_Note");
             note->setFocus();
             QTest::keyClicks(note, "x");
             QTest::keyClick(note, Qt::Key_Backspace);
             QTest::keyClick(note, Qt::Key_Return);
         }},
        {"a box of the filter panel", Kept,
         [&] {
             auto *box = ctl<QComboBox>("ComboBox_Type");
             box->setFocus();
             const int was = box->currentIndex();
             QTest::keyClick(box, was > 0 ? Qt::Key_Up : Qt::Key_Down);
             ASSERT_NE(box->currentIndex(), was);
             // Back to "по всем", the list as it was.
             QTest::keyClick(box, was > 0 ? Qt::Key_Down : Qt::Key_Up);
         }},
        {"\"Фильтрация\": \"Очистить фильтр\", OK", Saved,
         [&] {
             driver.thenAs<TFilterDlg>([](TFilterDlg *d) {
                 d->ExAllBtnClick();
                 QTest::mouseClick(d->OKBtn, Qt::LeftButton);
             });
             form->action("BD_Filter")->trigger();
             EXPECT_TRUE(driver.done());
         }},
        {"\"Фильтрация\" cancelled", Saved,
         [&] {
             driver.thenAs<TFilterDlg>([](TFilterDlg *d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
             form->action("BD_Filter")->trigger();
             EXPECT_TRUE(driver.done());
         }},
        // Whatever else moves the list (a window's work reading it again):
        // the card does not follow it while it holds typing.
        {"the list moved by the program", KeptListBack, [&] { form->QueryClients.next(); }},
    };
    for (const Road &r : roads) {
        SCOPED_TRACE(r.name);
        form->ExecSQLP("update CLIENTS set FIELD1 = null", {});
        responder.clear();
        enterCard(alpha);
        type("DBEdit_dop1", QStringLiteral("typed %1").arg(int(&r - roads)));
        ASSERT_EQ(QApplication::focusWidget(), ctl<QWidget>("DBEdit_dop1"));
        r.take();
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
        const QString typed = QStringLiteral("typed %1").arg(int(&r - roads));
        if (r.outcome == Saved) {
            EXPECT_EQ(stored(alpha, "FIELD1"), typed);
            EXPECT_FALSE(form->CardEditing());
        } else {
            EXPECT_EQ(stored(alpha, "FIELD1"), "-");
            EXPECT_EQ(cardClient(), alpha);
            if (r.outcome == KeptListBack)
                EXPECT_EQ(listClient(), alpha);
            EXPECT_EQ(ctl<QLineEdit>("DBEdit_dop1")->text(), typed);
            // The card saves what it kept.
            QTest::keyClick(ctl<QWidget>("DBEdit_dop1"), Qt::Key_S, Qt::ControlModifier);
            EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
            EXPECT_EQ(stored(alpha, "FIELD1"), typed);
        }
        EXPECT_EQ(ctl<QLineEdit>("DBEdit_dop1")->text(), stored(cardClient(), "FIELD1").replace("-", ""));
    }
    // "Удалить" on the card: what was typed goes with the client, and the
    // card shows the client the list is on.
    enterCard(alpha);
    type("DBEdit_dop1", "GOING");
    responder.clear();
    form->onDeleteClientFiles = nullptr;  // the client has no files
    responder.queue(dlg::Answer::Yes);  // "Удалить клиента?"
    responder.queue(dlg::Answer::No);   // "Отменить процесс удаления?"
    click("ToolButton_del");
    ASSERT_EQ(responder.shown.size(), 2u) << responder.texts().join("|").toStdString();
    EXPECT_EQ(form->SelectStringP("select count(*) from CLIENTS where ID_CLIENT = ?", {alpha}), "0");
    EXPECT_FALSE(form->CardEditing());
    EXPECT_EQ(cardClient(), listClient());
    EXPECT_NE(ctl<QLineEdit>("DBEdit_dop1")->text(), "GOING");
    // "Добавить" on the card, the question "Сохранить изменения" answered
    // "Нет": the typing goes by the user's choice, and the card shows the
    // new client.
    enterCard(beta);
    type("DBEdit_dop1", "NOT WANTED");
    responder.clear();
    responder.queue(dlg::Answer::No);
    click("ToolButton_add");
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Сохранить изменения")});
    EXPECT_EQ(stored(beta, "FIELD1"), "-");
    EXPECT_TRUE(form->CardOnView());
    EXPECT_NE(cardClient(), beta);
    EXPECT_EQ(cardClient(), listClient());
    EXPECT_EQ(ctl<QLineEdit>("DBEdit_dop1")->text(), "");
    // The roads of the list itself are not on the card: the list is hidden
    // (its keys, its titles' sort clicks, its filter row) and the tool bar's
    // search and filters are off.
    EXPECT_FALSE(form->DBGrid1->isVisible());
    for (const char *b : {"ToolButton_find", "ToolButton_EhlibFilter", "ToolButton_filter", "ToolButton_BadPhone"})
        EXPECT_FALSE(form->toolButton(QString::fromLatin1(b))->isEnabled()) << b;
}

// A box of the filter panel chosen on Gamma's card: the list stays on
// Gamma while it lists her, her typing kept; else the card goes to the
// list's client with the typing saved first, and a refused save puts the
// box back with the list on Gamma.  "Удалить" then deletes the client the
// card shows and names her; ▶ steps from the card's client.
TEST_P(CardRoads, TheCardAndTheListStayOnOneClient)
{
    form->ExecSQLP("insert into CITIES (ID_CITY, CITY) values (1001, ?)", {QStringLiteral("Москва")});
    form->ExecSQLP("update CLIENTS set ID_CITY = 1001 where ID_CLIENT = ?", {alpha});
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (next value for SEQ_CONTACTS, ?, 'A')",
                   {alpha});
    struct Case {
        const char *name;
        bool gammaInMoscow;
        const char *field;
        const char *text;
        int card;  // 0 Alpha, 2 Gamma
        bool saved;
        QStringList messages;
    } cases[] = {
        {"Gamma listed", true, "DBEdit_dop1", "kept", 2, false, {}},
        {"Gamma not listed", false, "DBEdit_dop1", "saved", 0, true, {}},
        {"Gamma not listed, the save refused", false, "DBEdit_INN", "500", 2, false, {kTakenNumber}},
    };
    auto *box = ctl<QComboBox>("ComboBox_City");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->ExecSQLP("update CLIENTS set ID_CITY = ?, FIELD1 = null where ID_CLIENT = ?",
                       {c.gammaInMoscow ? 1001 : 1, gamma});
        form->Fill_ComboBox_Filter();
        form->ComboBox_CityChange();
        enterCard(gamma);
        type(c.field, QString::fromLatin1(c.text));
        responder.clear();
        choose(box, QStringLiteral("Москва"));
        const int want = c.card == 0 ? alpha : gamma;
        EXPECT_EQ(responder.texts(), c.messages);
        EXPECT_EQ(cardClient(), want);
        EXPECT_EQ(listClient(), want);
        EXPECT_EQ(box->currentText() == QStringLiteral("Москва"), c.messages.isEmpty());
        EXPECT_EQ(stored(gamma, "FIELD1"), c.saved ? c.text : "-");
        if (!c.saved)
            EXPECT_EQ(ctl<QLineEdit>(c.field)->text(), c.text);
        if (form->CardEditing())
            form->DropCardEdits();
    }
    // The card and the list on Gamma in Moscow's list, the list moved
    // quietly to Alpha (as a road that reads it without the card could):
    // ▶ steps from Gamma, off the end of the list, and stays on her.
    form->ExecSQLP("update CLIENTS set ID_CITY = 1001 where ID_CLIENT = ?", {gamma});
    form->Fill_ComboBox_Filter();
    form->ComboBox_CityChange();
    enterCard(gamma);
    choose(box, QStringLiteral("Москва"));
    ASSERT_EQ(form->QueryClients.recordCount(), 2);
    form->QueryClients.disableControls();
    form->QueryClients.locate("ID_CLIENT", {alpha});
    form->QueryClients.enableControls();
    click("ToolButton_next");
    EXPECT_EQ(cardClient(), gamma);
    EXPECT_EQ(listClient(), gamma);
    // "Удалить" deletes the client the card shows, named in the question.
    form->QueryClients.disableControls();
    form->QueryClients.locate("ID_CLIENT", {alpha});
    form->QueryClients.enableControls();
    form->onDeleteClientFiles = nullptr;
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    click("ToolButton_del");
    ASSERT_EQ(responder.shown.size(), 2u) << responder.texts().join("|").toStdString();
    EXPECT_EQ(responder.texts().first(), QStringLiteral("Удалить клиента «Gamma»?"));
    EXPECT_EQ(form->SelectStringP("select count(*) from CLIENTS where ID_CLIENT = ?", {gamma}), "0");
    EXPECT_EQ(form->SelectStringP("select count(*) from CLIENTS where ID_CLIENT = ?", {alpha}), "1");
    EXPECT_EQ(form->SelectStringP("select count(*) from CONTACTS where ID_CLIENT = ?", {alpha}), "1");
    EXPECT_EQ(cardClient(), alpha);
    EXPECT_EQ(listClient(), alpha);
}

// A reader types into the card and goes to a menu of the menu bar: the
// menu opens, with no message on the way; "Найти далее" then gives his one
// message and the search runs.
TEST_P(CardRoads, AReaderGetsOneMessageAndTheCommandHeChose)
{
    click("ToolButton_find");
    ASSERT_TRUE(DBGridEhFindDlg && DBGridEhFindDlg->isVisible());
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = QStringLiteral("Гость");
    RightReadOnly = true;
    RightFullAll = false;
    form->ApplyRights();
    enterCard(alpha);
    for (const char *menu : {"База данных", "Справка"}) {
        SCOPED_TRACE(menu);
        type("DBEdit_fax", "555");
        responder.clear();
        QMenuBar *bar = form->menuBar();
        QAction *item = nullptr;
        for (QAction *a : bar->actions())
            if (a->text().remove('&') == QString::fromUtf8(menu))
                item = a;
        ASSERT_TRUE(item);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
        QWidget *popup = QApplication::activePopupWidget();
        EXPECT_TRUE(popup && popup == item->menu()) << responder.texts().join("|").toStdString();
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
        if (popup)
            QTest::keyClick(popup, Qt::Key_Escape);
        while (QWidget *p = QApplication::activePopupWidget())
            p->close();
    }
    responder.clear();
    findNext("Beta");
    EXPECT_EQ(responder.texts(), QStringList{kReadOnly});
    EXPECT_EQ(cardClient(), beta);
    EXPECT_EQ(listClient(), beta);
    EXPECT_EQ(stored(alpha, "FAX"), "-");
}

// A switch of the database from a card with typing: the card is saved in
// the database it was typed for, as ▶ saves it, before the switch; a save
// refused (a date that is no date) stops the switch with its message and
// keeps the card and its text.  Nothing typed for the first database is
// shown or saved in the other, whose client has the same number.
TEST_P(CardRoads, DatabaseSwitchSavesTheCardFirstAndCarriesNothingOver)
{
    qztest::ModalDriver driver;
    ASSERT_NO_FATAL_FAILURE(makeOtherDatabase());
    enterCard(alpha);
    type("DBEdit_dop1", "OPENDB");
    type("DBDateTimeEditEh4", "31.02.2027");

    // Refused: the message, the same database, the card with its text.
    switchTo(otherPath, driver);
    EXPECT_EQ(responder.texts(), QStringList{kNoDate.arg("31.02.2027")});
    EXPECT_TRUE(onDatabaseNamed(path));
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(cardClient(), alpha);
    EXPECT_EQ(ctl<QLineEdit>("DBEdit_dop1")->text(), "OPENDB");
    EXPECT_EQ(ctl<QDateEdit>("DBDateTimeEditEh4")->findChild<QLineEdit *>()->text(), "31.02.2027");
    EXPECT_EQ(stored(alpha, "FIELD1"), "-");
    if (GetParam() == Mode::Server) {
        EXPECT_EQ(iniRead("Server", "Database"), path);
    }

    // Mended: saved in the first database, then the other is entered.
    responder.clear();
    type("DBDateTimeEditEh4", "20.12.2026");
    switchTo(otherPath, driver);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    ASSERT_TRUE(onDatabaseNamed(otherPath));
    EXPECT_EQ(onDatabase(path, "select FIELD1 || ' ' || DATE4 from CLIENTS where ID_CLIENT = ?", {alpha}),
              "OPENDB 2026-12-20");
    EXPECT_FALSE(form->CardEditing());
    EXPECT_NE(ctl<QLineEdit>("DBEdit_dop1")->text(), "OPENDB");
    // Ctrl+S and ▶ there write nothing of it (the card has nothing to save).
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    if (form->CardOnView())
        click("ToolButton_next");
    EXPECT_EQ(other("select count(*) from CLIENTS where FIELD1 = 'OPENDB' or DATE4 = '2026-12-20' or NAME_SMALL <> "
                    "'Omega'"),
              "0");

    // Typing on the other database's card and back to the first: the same.
    responder.clear();
    enterCard(alpha);
    ASSERT_EQ(form->QueryClients_Update.fieldByName("NAME_SMALL").asString(), "Omega");
    type("DBEdit_dop1", "BACK");
    switchTo(path, driver);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    ASSERT_TRUE(onDatabaseNamed(path));
    EXPECT_EQ(other("select FIELD1 from CLIENTS where ID_CLIENT = ?", {alpha}), "BACK");
    EXPECT_EQ(stored(alpha, "FIELD1"), "OPENDB");
    EXPECT_FALSE(form->CardEditing());
}

// "31" typed over the day of a stored February date, then a label of the
// card that opens a list ("Вид деятельности", "Ответственный", the metro
// station's address list): the date
// as the box shows it is no date, said before any window opens; nothing is
// stored, and the card keeps the text for mending.
TEST_P(CardRoads, LabelRoadsTakeTheDateAsShown)
{
    form->ExecSQLP("update CLIENTS set DATE4 = '2027-02-28' where ID_CLIENT = ?", {alpha});
    for (const char *label : {"LabelTypeBlank", "LabelStaffBlank", "LMETRO"}) {
        SCOPED_TRACE(label);
        responder.clear();
        enterCard(alpha);
        selectDay("DBDateTimeEditEh4");
        auto *box = ctl<QDateEdit>("DBDateTimeEditEh4");
        ASSERT_EQ(box->findChild<QLineEdit *>()->selectedText(), "28");
        QTest::keyClicks(QApplication::focusWidget(), "31");
        ASSERT_EQ(box->findChild<QLineEdit *>()->text(), "31.02.2027");
        // The label is clicked; a list window that opened would be named by
        // the window watch.
        auto *l = ctl<QLabel>(label);
        reveal(l);
        QTest::mouseClick(l, Qt::LeftButton);
        EXPECT_EQ(responder.texts(), QStringList{kNoDate.arg("31.02.2027")});
        EXPECT_EQ(stored(alpha, "DATE4"), "2027-02-28");
        EXPECT_EQ(box->findChild<QLineEdit *>()->text(), "31.02.2027");
        EXPECT_EQ(cardClient(), alpha);
        form->DropCardEdits();
    }
}

// Beta and Delta chosen in the list by Ctrl+click, then "Карточка" and ◀:
// the card shows Gamma, and "Удалить" deletes Gamma alone, named in the
// question; the selection, out of sight behind the card, is not touched.
// On the list again, the selection is what "Удалить" deletes.
TEST_P(CardRoads, TheCardsDeleteActsOnTheCardsClientAlone)
{
    const int delta = addClient("Delta", 800);
    form->ComboBox_CityChange();
    form->onDeleteClientFiles = nullptr;  // the clients have no files
    auto ctrlClick = [this](int id) {
        const int idCol = form->QueryClients.fieldIndex("ID_CLIENT");
        for (int r = 0; r < form->QueryClients.recordCount(); ++r)
            if (form->QueryClients.value(r, idCol).toInt() == id) {
                const QRect cell = form->DBGrid1->visualRect(form->DBGrid1->model()->index(r, 1));
                QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
                return;
            }
        ADD_FAILURE() << "not listed: " << id;
    };
    auto count = [this](int id) {
        return form->SelectStringP("select count(*) from CLIENTS where ID_CLIENT = ?", {id});
    };
    ctrlClick(beta);
    ctrlClick(delta);
    ASSERT_EQ(form->DBGrid1->SelectedRows().Count(), 2);
    click("ToolButton_view");
    ASSERT_TRUE(form->CardOnView());
    ASSERT_EQ(cardClient(), delta);
    click("ToolButton_prev");
    ASSERT_EQ(cardClient(), gamma);
    responder.queue(dlg::Answer::Yes);  // "Удалить клиента «Gamma»?"
    responder.queue(dlg::Answer::No);   // "Отменить процесс удаления?"
    click("ToolButton_del");
    ASSERT_EQ(responder.shown.size(), 2u) << responder.texts().join("|").toStdString();
    EXPECT_EQ(responder.texts().first(), QStringLiteral("Удалить клиента «Gamma»?"));
    EXPECT_EQ(count(gamma), "0");
    for (int kept : {alpha, beta, delta})
        EXPECT_EQ(count(kept), "1") << kept;
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(cardClient(), listClient());

    // The list in view: the selection made there is what goes, as counted.
    click("ToolButton_view");
    ASSERT_FALSE(form->CardOnView());
    ctrlClick(beta);
    ctrlClick(delta);
    ASSERT_EQ(form->DBGrid1->SelectedRows().Count(), 2);
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    click("ToolButton_del");
    ASSERT_GE(responder.shown.size(), 2u) << responder.texts().join("|").toStdString();
    EXPECT_EQ(responder.texts().first(), QStringLiteral("Будет удалено клиентов: 2. Продолжить?"));
    EXPECT_EQ(count(beta), "0");
    EXPECT_EQ(count(delta), "0");
    EXPECT_EQ(count(alpha), "1");
}

// A switch of the database from a card.  To a database with no client
// (a new one, "Создать базу данных", in mode "loc"): the card gives way to
// the list, as a card never opens on an empty list; nothing on the window
// takes typing for no client, and Ctrl+S says nothing is saved.  From the
// card of a task's client (opened on the task page) the card comes up in
// that mode on the task of the database entered, ◀, ▶ and "Удалить" off;
// to a database with no task it gives way to the task list.
TEST_P(CardRoads, ASwitchFromTheCardKeepsItsModeAndNeverLeavesAnEmptyCard)
{
    qztest::ModalDriver driver;
    ASSERT_NO_FATAL_FAILURE(makeOtherDatabase());
    other("insert into TASKS (ID_TASK, ID_PARENT, ID_CLIENT, ID_STAFF, ID_AUTHOR, ID_STATUS, ID_TYPE, ID_GOAL, TASK, "
          "DATE_REG, TIME_REG, DATE_NEED, TIME_NEED) values (next value for SEQ_TASKS, -1, ?, 1, 1, ?, 1, 1, 'T', "
          "CURRENT_DATE, CURRENT_TIME, CURRENT_DATE, '09:00')",
          {alpha, qztasks::StatusToDo});
    // The list there stands first on a client without the task.
    other("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, "
          "ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, 'Psi', 'Psi full', 100, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
          {gamma});
    const QString empty =
        GetParam() == Mode::Embedded ? folder + "/fresh.FDB" : qztest::uniqueDbPath("cardroads-empty");
    auto toEmpty = [&] {
        if (GetParam() == Mode::Embedded) {
            ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/NewBase.arh"));
            driver.thenAs<TNewDatabaseForm>([](TNewDatabaseForm *w) {
                QTest::keyClicks(w->Edit1, "fresh");
                QTest::keyClick(w->Edit1, Qt::Key_Return);
            });
            form->ConnectMaintenanceCommands();
            form->BD_CreateClick();
            EXPECT_TRUE(driver.done());
        } else {
            ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, empty));
            QFile::setPermissions(empty, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
            switchTo(empty, driver);
        }
        ASSERT_TRUE(onDatabaseNamed(empty));
    };
    struct Remove {
        QString p;
        ~Remove() { QFile::remove(p); }
    } removeEmpty{empty};
    auto buttonOn = [this](const char *b) { return form->toolButton(QString::fromLatin1(b))->isEnabled(); };

    // The card of a list client, to a database with no client.
    enterCard(alpha);
    ASSERT_NO_FATAL_FAILURE(toEmpty());
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_FALSE(form->CardOnView());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->FirmsSheet);
    EXPECT_FALSE(form->toolButton("ToolButton_view")->isChecked());
    EXPECT_FALSE(ctl<QWidget>("DBEdit_fax")->isVisible());
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    // "Карточка" there says there is none, as on any empty list.
    click("ToolButton_view");
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Детальная информация отсутствует!")});
    EXPECT_FALSE(form->CardOnView());
    EXPECT_EQ(onDatabase(empty, "select count(*) from CLIENTS"), "0");

    // The card of a task's client, to a database with a task: the same mode.
    responder.clear();
    switchTo(path, driver);
    ASSERT_TRUE(onDatabaseNamed(path));
    form->ExecSQLP("insert into TASKS (ID_TASK, ID_PARENT, ID_CLIENT, ID_STAFF, ID_AUTHOR, ID_STATUS, ID_TYPE, ID_GOAL, "
                   "TASK, DATE_REG, TIME_REG, DATE_NEED, TIME_NEED) values (next value for SEQ_TASKS, -1, ?, 1, 1, ?, 1, "
                   "1, 'T', CURRENT_DATE, CURRENT_TIME, CURRENT_DATE, '09:00')",
                   {beta, qztasks::StatusToDo});
    form->TasksFormShow();
    auto enterTaskCard = [&](int client) {
        form->PageControl1->setCurrentWidget(form->TabSheet_Task);
        ASSERT_TRUE(form->Query_tasks.active() && !form->Query_tasks.isEmpty());
        click("ToolButton_view");
        ASSERT_TRUE(form->CardOnView());
        ASSERT_EQ(cardClient(), client);
    };
    ASSERT_NO_FATAL_FAILURE(enterTaskCard(beta));
    for (const char *b : {"ToolButton_prev", "ToolButton_next", "ToolButton_del"})
        ASSERT_FALSE(buttonOn(b)) << b;
    responder.clear();
    switchTo(otherPath, driver);
    ASSERT_TRUE(onDatabaseNamed(otherPath));
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(DetailSource, "tasks");
    EXPECT_EQ(cardClient(), alpha);
    EXPECT_EQ(ctl<ElidedLabel>("Label_NameClient")->text(), "Omega");
    for (const char *b : {"ToolButton_prev", "ToolButton_next", "ToolButton_del"})
        EXPECT_FALSE(buttonOn(b)) << b;
    // "Карточка" takes it back to the task list.
    click("ToolButton_view");
    EXPECT_FALSE(form->CardOnView());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet_Task);

    // ... and to a database with no task: the task list.
    ASSERT_NO_FATAL_FAILURE(enterTaskCard(alpha));
    responder.clear();
    switchTo(empty, driver);
    ASSERT_TRUE(onDatabaseNamed(empty));
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_FALSE(form->CardOnView());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet_Task);
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, CardRoads, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
