// What the main window shows of the current client follows what is stored:
// the card's heading, its update date and the status bar after a save by
// the keys, "Обновить" or a move to another client and back, the status bar after the universal filter is
// cleared.  The program's own write of the settings row (the message folder
// filled by the campaign window) is no other user's change.  The client list
// keeps its current client in view; the contact clicked on the card or in
// the contact window is the contact edited.  Both modes: the embedded engine
// and the server.
#include "blowfish.h"
#include "clients_fixture.h"
#include "modal_driver.h"

#include "conditiondlg.h"
#include "contactsform.h"
#include "custtableform.h"
#include "dbgrideh.h"
#include "elidedlabel.h"
#include "filterdesc.h"
#include "filterdlg.h"
#include "globals.h"
#include "mainform.h"
#include "russianui.h"
#include "sendmailform.h"
#include "startup.h"
#include "testdb.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using qztest::Mode;

namespace {

const QString kConflict = QStringLiteral("Запись изменил другой пользователь");

}  // namespace

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class CardViews : public qztest::ProgramFolderTest, public ::testing::WithParamInterface<Mode> {
public:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        ProgramFolderTest::SetUp();
        path = useTemplateDatabase(GetParam(), "cardviews", QZ_TEMPLATE_DB);
        ASSERT_FALSE(path.isEmpty());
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
        responder.clear();
    }
    void TearDown() override
    {
        FreeSendMailForm();
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        if (GetParam() == Mode::Server && !path.isEmpty())
            QFile::remove(path);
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
        return form->SelectStringP("select " + column + " from CLIENTS where ID_CLIENT = ?", {id});
    }
    static void typeKeys(QWidget *w, const QString &text)
    {
        w->setFocus();
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    template <class T> T *ctl(const char *name) { return form->controlAs<T>(QString::fromLatin1(name)); }
    QString panel() const { return form->StatusBar->panelText(0); }
    // The list's current row as the grid shows it (a column the default
    // layout lacks is added, as a user does).
    QString gridText(const char *field)
    {
        TColumnEh *col = form->DBGrid1->FindColumnByName(field);
        if (!col)
            col = form->DBGrid1->Columns().Add(field, QString::fromLatin1(field));
        return form->DBGrid1->model()->index(form->QueryClients.recNo() - 1, col->Index()).data().toString();
    }

    QString path;
    std::unique_ptr<TMainForm> form;
};

TEST_P(CardViews, ARenameSavedByTheKeysOrByRefreshShowsEverywhere)
{
    const int id = addClient("Alpha", 500);
    addClient("Beta", 600);
    form->ComboBox_CityChange();
    form->SetToolButtonShown("ToolButton_refresh", true);
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    const std::pair<const char *, std::function<void(QWidget *)>> saves[] = {
        {"Ctrl+S", [](QWidget *w) { QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier); }},
        {"Обновить", [this](QWidget *) { QTest::mouseClick(form->toolButton("ToolButton_refresh"), Qt::LeftButton); }},
        // To a neighbour (the other one from the end of the list) and back.
        {"a move", [this, id](QWidget *) {
             auto click = [this](const char *b) { QTest::mouseClick(form->toolButton(b), Qt::LeftButton); };
             auto current = [this] { return form->QueryClients.fieldByName("ID_CLIENT").value().toInt(); };
             click("ToolButton_next");
             const bool forward = current() != id;
             if (!forward)
                 click("ToolButton_prev");
             ASSERT_NE(current(), id);
             EXPECT_EQ(ctl<ElidedLabel>("Label_NameClient")->text(), stored(current(), "NAME_SMALL"));
             EXPECT_EQ(panel(), stored(current(), "NAME_SMALL"));
             click(forward ? "ToolButton_prev" : "ToolButton_next");
             ASSERT_EQ(current(), id);
         }},
    };
    int round = 0;
    for (const auto &[what, save] : saves) {
        SCOPED_TRACE(what);
        form->ExecSQLP("update CLIENTS set DATE_REC = null where ID_CLIENT = ?", {id});
        form->ToolButton_refreshClick();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        auto *head = ctl<ElidedLabel>("Label_NameClient");
        auto *date = ctl<QLineEdit>("DBEdit_date");
        ASSERT_TRUE(head && date);
        const QString before = stored(id, "NAME_SMALL");
        EXPECT_EQ(head->text(), before);
        EXPECT_EQ(date->text(), "");

        const QString name = QStringLiteral("Гамма %1").arg(++round);
        auto *edit = ctl<QLineEdit>("DBEdit_Short");
        edit->selectAll();
        typeKeys(edit, name);
        // Typing is no name yet.
        EXPECT_EQ(head->text(), before);
        responder.clear();
        save(edit);
        EXPECT_FALSE(responder.texts().join("|").contains(kConflict));
        EXPECT_EQ(stored(id, "NAME_SMALL"), name);
        EXPECT_EQ(head->text(), name);
        EXPECT_EQ(date->text(), today);
        EXPECT_EQ(panel(), name);
        form->ToggleClientDetail();
        ASSERT_FALSE(form->CardOnView());
        EXPECT_EQ(panel(), name);
        // The list's row: its name and its update date.
        EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").value().toInt(), id);
        EXPECT_EQ(gridText("NAME_SMALL"), name);
        EXPECT_EQ(gridText("DATE_REC"), today);
    }
}

TEST_P(CardViews, ClearingTheUniversalFilterLeavesTheStatusBarOnTheCurrentRow)
{
    addClient("Alpha", 500);
    addClient("Beta", 600);
    addClient("Gamma", 700);
    form->ComboBox_CityChange();
    qztest::ModalDriver driver;
    const QString label = ClientFilterDesc->FindField("NAME_SMALL")->DisplayLabel;
    driver.thenAs<TFilterDlg>([label](TFilterDlg *d) {
        d->SrcList->findItems(label, Qt::MatchExactly).value(0)->setSelected(true);
        QTest::mouseClick(d->IncludeBtn, Qt::LeftButton);
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        ed->CondCombo1->setEditText(QStringLiteral("Gamma"));
        ed->OKBtnClick();
    });
    QTest::mouseClick(form->toolButton("ToolButton_filter"), Qt::LeftButton);
    ASSERT_TRUE(driver.done());
    ASSERT_EQ(form->QueryClients.recordCount(), 1);
    EXPECT_EQ(panel(), "Gamma");

    driver.thenAs<TFilterDlg>([](TFilterDlg *d) {
        QTest::mouseClick(d->ExAllBtn, Qt::LeftButton);
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    QTest::mouseClick(form->toolButton("ToolButton_filter"), Qt::LeftButton);
    ASSERT_TRUE(driver.done());
    QApplication::processEvents();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    const QString current = form->QueryClients.fieldByName("NAME_SMALL").asString();
    EXPECT_EQ(panel(), current);
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), form->QueryClients.recNo() - 1);
}

// The road of a user: the message folder of the settings row is empty, the
// campaign window fills it when it opens; the grid settings' OK then saves
// a caption at once.  Another connection's change of the row is still
// said, and the second OK saves.
TEST_P(CardViews, TheProgramsOwnFillOfTheSettingsRowIsNoOtherUsersChange)
{
    addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->ExecSQLP("update OPTIONS set COPY_PATH = null", {});
    form->TableOptions.close();
    form->TableOptions.open();
    qztest::ModalDriver driver;
    driver.thenAs<TSendMailForm>([this](TSendMailForm *w) {
        responder.queue(dlg::Answer::Yes);
        w->reject();
    });
    QTest::mouseClick(form->toolButton("ToolButton_SendPost"), Qt::LeftButton);
    ASSERT_TRUE(driver.done());
    const QString folderPath = form->SelectString("select COPY_PATH from OPTIONS");
    ASSERT_FALSE(folderPath.isEmpty());

    const QString column = QString::fromLatin1(CustomFieldNames[0]);
    auto setCaption = [&](const QString &caption) {
        // The window is made once and shown again: a driver of its own each time.
        qztest::ModalDriver driver;
        driver.thenAs<TCustTableForm>([&](TCustTableForm *w) {
            w->CaptionEdits[0]->selectAll();
            typeKeys(w->CaptionEdits[0], caption);
            QTest::mouseClick(w->BitBtn_Ok, Qt::LeftButton);
            if (w->isVisible())
                w->reject();
        });
        responder.clear();
        form->action("Config_CustTable")->trigger();
        EXPECT_TRUE(driver.done());
    };
    setCaption(QStringLiteral("Бонус"));
    EXPECT_FALSE(responder.texts().join("|").contains(kConflict)) << responder.texts().join("|").toStdString();
    EXPECT_EQ(form->SelectString("select " + column + " from OPTIONS"), QStringLiteral("Бонус"));
    EXPECT_EQ(form->SelectString("select COPY_PATH from OPTIONS"), folderPath);

    // Another workstation saves the row meanwhile.
    {
        fb::Database other;
        qztest::configure(other, GetParam(), path);
        other.connect();
        fb::Transaction tr(other, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_wait"});
        fb::Query q(other, tr);
        q.setSQL("update OPTIONS set SERVER = ?");
        q.setAutoCommit(true);
        q.setParams({QStringLiteral("smtp.example")});
        q.execQuery();
        q.close();
        other.disconnect();
    }
    setCaption(QStringLiteral("Скидка"));
    EXPECT_TRUE(responder.texts().join("|").contains(kConflict)) << responder.texts().join("|").toStdString();
    EXPECT_EQ(form->SelectString("select " + column + " from OPTIONS"), QStringLiteral("Бонус"));
    setCaption(QStringLiteral("Скидка"));
    EXPECT_FALSE(responder.texts().join("|").contains(kConflict)) << responder.texts().join("|").toStdString();
    EXPECT_EQ(form->SelectString("select " + column + " from OPTIONS"), QStringLiteral("Скидка"));
    EXPECT_EQ(form->SelectString("select SERVER from OPTIONS"), QStringLiteral("smtp.example"));
}

// A text of n letters (no blanks, so nothing is trimmed anywhere).
QString letters(int n, ushort first)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(first + i % 32);
    return s;
}

// The users window and the metro list take longer names than the client
// row's copies of them: the copies are cut to their columns and the save
// goes through on every road, the user having typed nothing too long.
TEST_P(CardViews, ClientWithLongStaffAndMetroNamesIsSavedWithTheCopiesCut)
{
    const QString staff = letters(100, 0x0410), metro = letters(200, 0x0430);
    const int idStaff = form->SelectString("select next value for SEQ_STAFFS from rdb$database").toInt();
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (?, ?)", {idStaff, staff});
    const int idMetro = form->SelectString("select next value for SEQ_METRO from rdb$database").toInt();
    form->ExecSQLP("insert into METRO (ID_METRO, METRO) values (?, ?)", {idMetro, metro});
    const int id = addClient("Alpha", 500);
    addClient("Beta", 600);
    form->ExecSQLP("update CLIENTS set ID_STAFF = ?, ID_METRO = ? where ID_CLIENT = ?", {idStaff, idMetro, id});
    form->OpenLookups();
    form->ComboBox_CityChange();
    form->SetToolButtonShown("ToolButton_refresh", true);
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    const std::pair<const char *, std::function<void(QWidget *)>> saves[] = {
        {"Ctrl+S", [](QWidget *w) { QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier); }},
        {"Обновить", [this](QWidget *) { QTest::mouseClick(form->toolButton("ToolButton_refresh"), Qt::LeftButton); }},
        {"a move and back", [this](QWidget *) {
             const bool last = form->QueryClients.recNo() == form->QueryClients.recordCount();
             QTest::mouseClick(form->toolButton(last ? "ToolButton_prev" : "ToolButton_next"), Qt::LeftButton);
             QTest::mouseClick(form->toolButton(last ? "ToolButton_next" : "ToolButton_prev"), Qt::LeftButton);
         }},
    };
    int round = 0;
    for (const auto &[what, save] : saves) {
        SCOPED_TRACE(what);
        form->ExecSQLP("update CLIENTS set DATE_REC = null, STAFF = null, METRO = null where ID_CLIENT = ?", {id});
        form->ToolButton_refreshClick();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        const QString phone = QStringLiteral("+7 495 000-00-0%1").arg(++round);
        auto *edit = ctl<QLineEdit>("DBEdit_phone");
        edit->selectAll();
        typeKeys(edit, phone);
        responder.clear();
        save(edit);
        for (const QString &t : responder.texts())
            EXPECT_TRUE(t.isEmpty() || t == QStringLiteral("Данные сохранены!")) << t.toStdString();
        EXPECT_FALSE(form->CardEditing());
        EXPECT_EQ(stored(id, "PHONE"), phone);
        EXPECT_EQ(stored(id, "STAFF"), staff.left(60));
        EXPECT_EQ(stored(id, "METRO"), metro.left(80));
        EXPECT_EQ(stored(id, "DATE_REC"), today);
        EXPECT_EQ(ctl<QLineEdit>("DBEdit_date")->text(), today);
        form->ToggleClientDetail();
    }
    // The names themselves stay whole in their lists.
    EXPECT_EQ(form->SelectStringP("select STAFF from STAFFS where ID_STAFF = ?", {idStaff}), staff);
    EXPECT_EQ(form->SelectStringP("select METRO from METRO where ID_METRO = ?", {idMetro}), metro);
}

// A save that does not go through, refused by the save's own checks or by
// the database, leaves the card with what the user typed and, for the rest,
// what is stored: the update date is not today, the copies are the stored
// ones.  Corrected, the same card saves.
TEST_P(CardViews, RefusedSaveLeavesTheCardWithWhatIsStored)
{
    const QString staff = letters(100, 0x0410);
    const int idStaff = form->SelectString("select next value for SEQ_STAFFS from rdb$database").toInt();
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (?, ?)", {idStaff, staff});
    ASSERT_EQ(form->ExecDDL("create exception E_CARD_REFUSED 'phone 000 refused'"), 0);
    ASSERT_EQ(form->ExecDDL("create trigger T_CARD_REFUSED for CLIENTS before update as begin "
                            "if (new.PHONE = '000') then exception E_CARD_REFUSED; end"),
              0);
    const int id = addClient("Alpha", 500);
    form->OpenLookups();
    form->ComboBox_CityChange();
    const QDate old(2020, 2, 1);
    struct Refusal {
        const char *what;
        const char *editor;
        QString typed, corrected, message;
    };
    const Refusal refusals[] = {
        {"the unique number left empty", "DBEdit_INN", QString(), QStringLiteral("500"),
         QStringLiteral("Необходимо указать уникальный номер!")},
        {"the database", "DBEdit_phone", QStringLiteral("000"), QStringLiteral("001"),
         QStringLiteral("phone 000 refused")},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        form->ExecSQLP("update CLIENTS set DATE_REC = ?, ID_STAFF = ?, STAFF = 'Прежний', METRO = 'Прежняя' "
                       "where ID_CLIENT = ?",
                       {old, idStaff, id});
        form->ToolButton_refreshClick();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        auto *date = ctl<QLineEdit>("DBEdit_date");
        auto *metro = ctl<QLineEdit>("DBEdit_Metro");
        auto *edit = ctl<QLineEdit>(r.editor);
        ASSERT_TRUE(date && metro && edit);
        EXPECT_EQ(date->text(), QStringLiteral("01.02.2020"));
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        typeKeys(edit, r.typed);
        responder.clear();
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(responder.texts().join("|").contains(r.message)) << responder.texts().join("|").toStdString();
        EXPECT_FALSE(responder.texts().contains(QStringLiteral("Данные сохранены!")));
        EXPECT_TRUE(form->CardEditing());
        EXPECT_EQ(edit->text(), r.typed);
        EXPECT_EQ(date->text(), QStringLiteral("01.02.2020"));
        EXPECT_EQ(metro->text(), QStringLiteral("Прежняя"));
        EXPECT_EQ(form->QueryClients_Update.fieldByName("STAFF").asString(), QStringLiteral("Прежний"));
        EXPECT_EQ(stored(id, "STAFF"), QStringLiteral("Прежний"));
        EXPECT_EQ(stored(id, "DATE_REC"), QStringLiteral("01.02.2020"));

        edit->selectAll();
        typeKeys(edit, r.corrected);
        responder.clear();
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
        EXPECT_EQ(date->text(), QDate::currentDate().toString("dd.MM.yyyy"));
        EXPECT_EQ(stored(id, "STAFF"), staff.left(60));
        form->ToggleClientDetail();
    }
}

// The client list as a person leaves it: Ctrl+End, then "Карточка" twice,
// and a client added that sorts to the end (the list is ordered by INN).  The
// current client is in view above the list's bottom edge, and the status
// bar names it.
TEST_P(CardViews, ClientListKeepsTheCurrentClientInView)
{
    AutoInn = true;
    for (int i = 1; i <= 60; ++i)
        addClient(QStringLiteral("Клиент %1").arg(i, 2, 10, QLatin1Char('0')), i);
    form->ComboBox_CityChange();
    TDBGridEh *grid = form->DBGrid1;
    auto currentInView = [&] {
        QApplication::processEvents();  // the window's layout after the bars came back
        const int row = form->QueryClients.recNo() - 1;
        const QRect r = grid->visualRect(grid->model()->index(row, grid->Columns()[0]->LogicalIndex()));
        EXPECT_GE(r.top(), 0);
        EXPECT_LE(r.bottom(), grid->viewport()->height() - grid->footerHeight());
        EXPECT_EQ(panel(), form->QueryClients.fieldByName("NAME_SMALL").asString());
    };
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(form->QueryClients.recNo(), 60);
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
        QApplication::processEvents();
    }
    ASSERT_FALSE(form->CardOnView());
    {
        SCOPED_TRACE("Карточка twice");
        currentInView();
        EXPECT_EQ(panel(), QStringLiteral("Клиент 60"));
    }

    QTest::mouseClick(form->toolButton("ToolButton_add"), Qt::LeftButton);
    ASSERT_TRUE(form->CardOnView());
    auto *small = ctl<QLineEdit>("DBEdit_Short");
    typeKeys(small, QStringLiteral("Последний"));
    QTest::keyClick(small, Qt::Key_S, Qt::ControlModifier);
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    ASSERT_FALSE(form->CardOnView());
    ASSERT_EQ(form->QueryClients.recNo(), 61);
    {
        SCOPED_TRACE("a client added at the end");
        currentInView();
        EXPECT_EQ(panel(), QStringLiteral("Последний"));
    }
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
}

// After "+" the first click elsewhere drops the untouched new contact in
// the middle of the grid's move.  On the card and in the task card's
// contact window, with the mouse and keys as a person uses them: a double
// click opens the contact clicked, a click makes it current, what is typed
// and ticked is stored there and nowhere else; "+" then "Выбрать" picks the
// contact the user stood on.
TEST_P(CardViews, TheContactClickedIsTheContactEdited)
{
    const int a = addClient("Alpha", 500);
    const QStringList names = {"EscMan", "PhoneMan", "Pickme", "Titov", QStringLiteral("Петров Пётр")};
    for (const QString &n : names)
        form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, POST, DO_EMAIL, DO_SMS) values "
                       "(gen_id(SEQ_CONTACTS, 1), ?, ?, ?, 1, 1)",
                       {a, n, n == "Titov" ? QVariant(QStringLiteral("Dir")) : QVariant()});
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    ASSERT_TRUE(form->CardOnView());
    ContactPickerClientId = a;
    std::unique_ptr<TContactsForm> w;
    auto stored = [&](const QString &name) {
        return form->SelectStringP("select coalesce(POST, '') || '/' || coalesce(PHONE_WORK, '') from CONTACTS "
                                   "where ID_CLIENT = ? and FIO = ?",
                                   {a, name});
    };
    auto typeIntoFocus = [](const QString &text) {
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    };
    struct Place {
        const char *name;
        std::function<TDBGridEh *()> grid;
        std::function<QToolButton *()> plus, tick;
    };
    const std::vector<Place> places = {
        {"the card", [&] { return form->DBGrid_contacts; },
         [&] { return qobject_cast<QToolButton *>(form->control("DBNavigator_contacts_insert")); },
         [&] { return qobject_cast<QToolButton *>(form->control("DBNavigator2")); }},
        {"the contact window", [&] { return w->DBGrid_contacts; },
         [&] { return w->DBNavigator->findChild<QToolButton *>("NavInsert"); },
         [&] { return w->DBNavigator->findChild<QToolButton *>("NavPost"); }},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        form->ExecSQLP("update CONTACTS set POST = iif(FIO = 'Titov', 'Dir', null), PHONE_WORK = null "
                       "where ID_CLIENT = ?",
                       {a});
        if (QString(p.name) == "the contact window") {
            w = std::make_unique<TContactsForm>(form.get());
            w->show();
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }));
        } else {
            form->QueryContacts.fullRefresh();
        }
        TDBGridEh *grid = p.grid();
        fb::DataSet &ds = *grid->DataSet();
        QWidget *vp = grid->viewport();
        // The cell of a contact where the list shows it now.
        auto cell = [&](const QString &name, const char *field) {
            for (int r = 0; r < ds.recordCount(); ++r)
                if (ds.value(r, ds.fieldIndex("FIO")).toString() == name)
                    return grid->visualRect(grid->model()->index(r, grid->FindColumnByName(field)->LogicalIndex()));
            return QRect();
        };
        auto current = [&] { return ds.fieldByName("FIO").asString(); };
        responder.clear();

        // PhoneMan, "+", a double click on Pickme's position.
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell("PhoneMan", "FIO").center());
        QTest::mouseClick(p.plus(), Qt::LeftButton);
        const QPoint pickme = cell("Pickme", "POST").center();
        QTest::mouseClick(vp, Qt::LeftButton, {}, pickme);
        QTest::mousePress(vp, Qt::LeftButton, {}, pickme);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, pickme);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, pickme);
        EXPECT_EQ(current(), "Pickme");
        QWidget *editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && vp->isAncestorOf(editor));
        typeIntoFocus("NetX");
        QTest::mouseClick(p.tick(), Qt::LeftButton);
        EXPECT_EQ(stored("Pickme"), "NetX/");
        EXPECT_EQ(stored("Titov"), "Dir/");

        // EscMan, "+", one click on Петров Пётр's phone; typed there.
        const QString petrov = QStringLiteral("Петров Пётр");
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell("EscMan", "FIO").center());
        QTest::mouseClick(p.plus(), Qt::LeftButton);
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell(petrov, "PHONE_WORK").center());
        EXPECT_EQ(current(), petrov);
        typeIntoFocus("777");
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell(petrov, "POST").center());
        EXPECT_EQ(current(), petrov);
        typeIntoFocus("Chief");
        QTest::mouseClick(p.tick(), Qt::LeftButton);
        EXPECT_EQ(stored(petrov), "Chief/777");
        EXPECT_EQ(stored("PhoneMan"), "/");
        EXPECT_EQ(form->SelectStringP("select count(*) from CONTACTS where ID_CLIENT = ?", {a}), "5");
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    }

    // "+" then "Выбрать": the blank row goes and the contact stood on is picked.
    QTest::mouseClick(w->DBGrid_contacts->viewport(), Qt::LeftButton, {},
                      w->DBGrid_contacts->visualRect(w->DBGrid_contacts->model()->index(
                          2, w->DBGrid_contacts->FindColumnByName("FIO")->LogicalIndex())).center());
    ASSERT_EQ(w->QueryContacts.fieldByName("FIO").asString(), "Pickme");
    QTest::mouseClick(w->DBNavigator->findChild<QToolButton *>("NavInsert"), Qt::LeftButton);
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(PickedContactId,
              form->SelectStringP("select ID_CONTACT from CONTACTS where FIO = 'Pickme'", {}).toInt());
    EXPECT_EQ(form->SelectStringP("select count(*) from CONTACTS where ID_CLIENT = ?", {a}), "5");
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, CardViews, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
