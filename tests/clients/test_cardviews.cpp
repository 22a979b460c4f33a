// What the main window shows of the current client follows what is stored:
// the card's heading, its update date and the status bar after a save by
// the keys, "Обновить" or a move to another client and back, the status bar after the universal filter is
// cleared.  The program's own write of the settings row (the message folder
// filled by the campaign window) is no other user's change.  Both modes: the
// embedded engine and the server.
#include "blowfish.h"
#include "clients_fixture.h"
#include "modal_driver.h"

#include "conditiondlg.h"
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
#include <QTest>
#include <QToolButton>

using qztest::Mode;

namespace {

const QString kConflict = QStringLiteral("Запись изменил другой пользователь");

class CardViews : public qztest::ProgramFolderTest, public ::testing::WithParamInterface<Mode> {
public:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        ProgramFolderTest::SetUp();
        if (GetParam() == Mode::Embedded) {
            path = folder + "/qz-demo.FDB";
        } else {
            path = qztest::uniqueDbPath("cardviews");
            iniWrite("Server", "Mode", "net");
            iniWrite("Server", "IP", qEnvironmentVariable("QZ_TEST_FB_HOST"));
            iniWrite("Server", "Database", path);
            iniWrite("Server", "User", qEnvironmentVariable("QZ_TEST_FB_USER"));
            CreateBlowfish();
            iniWrite("Server", "Password", Blowfish->EncryptString(qEnvironmentVariable("QZ_TEST_FB_PASSWORD")));
            FreeBlowfish();
        }
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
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

INSTANTIATE_TEST_SUITE_P(Modes, CardViews, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
