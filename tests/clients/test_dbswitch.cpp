// Switching the open database from the main window ("Открыть другую базу
// данных", "Расположение базы данных", "Создать базу данных"): the database
// entered runs its own login and rights as a start on it does, in both
// directions; a wrong password and a cancelled login leave the user on the
// database he was on, logged in as before.  The login window is driven by
// keys, as a person uses it.
#include "clients_fixture.h"
#include "fullfolder.h"
#include "modal_driver.h"
#include "windowkeys.h"

#include "activity.h"
#include "blowfish.h"
#include "dbadmin.h"
#include "globals.h"
#include "inifile.h"
#include "loginform.h"
#include "mainform.h"
#include "newdatabaseform.h"
#include "schemaupgrade.h"
#include "serverfiles.h"
#include "serverform.h"
#include "startup.h"
#include "users.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using qztest::Mode;

namespace {

const QString kAdmin = QStringLiteral("Администратор");
const QString kGuest = QStringLiteral("Гость");

class DatabaseSwitch : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        savedIterations = PasswordHashIterations;
        PasswordHashIterations = 1000;
    }
    void TearDown() override
    {
        FileDialogs = {};
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        PasswordHashIterations = savedIterations;
        ProgramFolderTest::TearDown();
    }

    // A copy of the template at path; with logins on the administrator's
    // password is adminPassword and the read-only user "Гость" enters with
    // "guest".
    void makeDatabase(Mode m, const QString &path, bool loginsOn, const QString &adminPassword = QString())
    {
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, path)) << path.toStdString();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        if (!loginsOn)
            return;
        DbSession s;
        qztest::configure(s.FIB_DB, m, path);
        s.FIB_DB.connect();
        s.ExecSQLP("update OPTIONS set USERS_PRM = 1", {});
        s.ExecSQLP("update STAFFS set STAFF_PSWD = ? where ID_STAFF = 1", {HashStaffPassword(adminPassword)});
        const int id = s.SelectString("select coalesce(max(ID_STAFF), 0) + 1 from STAFFS").toInt();
        s.ExecSQLP("insert into STAFFS (ID_STAFF, STAFF, FULL_ALL, OWN_ONLY, READ_ONLY, CAN_DEL, CAN_EXCEL, EMAIL, SMS, "
                   "STAFF_PSWD) values (?, ?, 0, 0, 1, 0, 0, 0, 0, ?)",
                   {id, kGuest, HashStaffPassword(QStringLiteral("guest"))});
    }
    // A copy of the template that cannot be upgraded: brought to version 3,
    // with a view over the column that the step from 3 drops.
    void makeUnupgradableDatabase(Mode m, const QString &path)
    {
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, path)) << path.toStdString();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        DbSession s;
        qztest::configure(s.FIB_DB, m, path);
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.connect();
        ASSERT_TRUE(UpgradeSchemaStep(s, 2));
        s.ExecDDL(QStringLiteral("CREATE VIEW V_BLOCKER AS SELECT TIME_NEED FROM TASKS"));
    }
    static int versionOf(Mode m, const QString &path)
    {
        DbSession s;
        qztest::configure(s.FIB_DB, m, path);
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.connect();
        return s.SelectString(QStringLiteral("select VERSION from BD_VERSION where ID = 1")).toInt();
    }
    // Rows of the work-session log of a database, by type.
    int sessionRows(Mode m, const QString &path, const QString &type)
    {
        DbSession s;
        qztest::configure(s.FIB_DB, m, path);
        s.FIB_DB.connect();
        return s.SelectStringP("select count(*) from USER_SESSIONS where TYPE_VISIT = ?", {type}).toInt();
    }
    void useServer(const QString &path)
    {
        iniWrite("Server", "Mode", "net");
        iniWrite("Server", "IP", qEnvironmentVariable("QZ_TEST_FB_HOST"));
        iniWrite("Server", "Database", path);
        iniWrite("Server", "User", qEnvironmentVariable("QZ_TEST_FB_USER"));
        CreateBlowfish();  // the program folder's key
        iniWrite("Server", "Password", Blowfish->EncryptString(qEnvironmentVariable("QZ_TEST_FB_PASSWORD")));
        FreeBlowfish();
    }
    void start()
    {
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->ConnectMaintenanceCommands();
        responder.clear();
    }
    // What a person does in the login window: picks the user in the list,
    // types the password and presses Enter.
    static void typeLogin(TLoginAppForm *w, const QString &user, const QString &password)
    {
        qztest::chooseByKeys(w->ComboBox1, user);
        w->MaskEdit1->setFocus();
        QTest::keyClick(w->MaskEdit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->MaskEdit1, password);
        QTest::keyClick(w->MaskEdit1, Qt::Key_Return);
    }
    void expectLogin(const QString &user, const QString &password, const QString &database)
    {
        driver.thenAs<TLoginAppForm>([=](TLoginAppForm *w) {
            EXPECT_TRUE(w->windowTitle().contains(database)) << w->windowTitle().toStdString();
            typeLogin(w, user, password);
        });
    }
    // A wrong password (refused, the window stays), then Escape.
    void expectWrongPasswordThenEscape(const QString &user, const QString &wrong)
    {
        driver.thenAs<TLoginAppForm>([=, this](TLoginAppForm *w) {
            typeLogin(w, user, wrong);
            EXPECT_TRUE(w->isVisible());
            EXPECT_TRUE(responder.texts().contains(QStringLiteral("Введённый Вами пароль неверен! Попробуйте ещё раз.")))
                << responder.texts().join("\n").toStdString();
            QTest::keyClick(w->MaskEdit1, Qt::Key_Escape);
        });
    }
    void openOther(const QString &path)
    {
        FileDialogs.openFile = [path](QWidget *, const QString &, const QString &, const QString &) { return path; };
        form->action("N_OpenOtherDB")->trigger();
    }
    // The user, rights and what the window derives from them.
    void expectNoLogins()
    {
        EXPECT_EQ(UsersPrm, 0);
        EXPECT_EQ(CurrentStaffId, 1);
        EXPECT_TRUE(CurrentStaffName.isEmpty());
        EXPECT_FALSE(RightReadOnly);
        EXPECT_TRUE(RightCanDel);
        EXPECT_FALSE(form->action("N_Change_PWD")->isVisible());
        EXPECT_TRUE(form->action("N_Users_PRM")->isVisible());
        EXPECT_TRUE(form->action("BD_template")->isVisible());
        EXPECT_TRUE(form->action("N_lists")->isVisible());
        EXPECT_FALSE(form->control("Button_AddNote")->testAttribute(Qt::WA_ForceDisabled));
        EXPECT_TRUE(form->CheckClientWriteAllowed());
        EXPECT_TRUE(form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabSheetStaffs)));
        EXPECT_FALSE(form->windowTitle().contains("Пользователь")) << form->windowTitle().toStdString();
    }
    void expectGuest()
    {
        EXPECT_EQ(UsersPrm, 1);
        EXPECT_EQ(CurrentStaffName, kGuest);
        EXPECT_NE(CurrentStaffId, 1);
        EXPECT_TRUE(RightReadOnly);
        EXPECT_FALSE(RightCanDel);
        EXPECT_TRUE(form->action("N_Change_PWD")->isVisible());
        for (const char *n : {"N_Users_PRM", "N_DeleteAll", "BD_template", "N_lists", "BD_Open", "BD_SaveAs"})
            EXPECT_FALSE(form->action(n)->isVisible()) << n;
        EXPECT_TRUE(form->control("Button_AddNote")->testAttribute(Qt::WA_ForceDisabled));
        EXPECT_FALSE(form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabSheetStaffs)));
        EXPECT_TRUE(form->windowTitle().endsWith("; Пользователь: Гость)")) << form->windowTitle().toStdString();
        ASSERT_TRUE(ActivityThread);
        EXPECT_EQ(ActivityThread->UserName(), kGuest);
    }
    void expectAdmin()
    {
        EXPECT_EQ(UsersPrm, 1);
        EXPECT_EQ(CurrentStaffId, 1);
        EXPECT_EQ(CurrentStaffName, kAdmin);
        EXPECT_FALSE(RightReadOnly);
        EXPECT_TRUE(form->action("N_Users_PRM")->isVisible());
        EXPECT_TRUE(form->action("N_Change_PWD")->isVisible());
        EXPECT_TRUE(form->windowTitle().endsWith("; Пользователь: Администратор)")) << form->windowTitle().toStdString();
        ASSERT_TRUE(ActivityThread);
        EXPECT_EQ(ActivityThread->UserName(), kAdmin);
    }

    std::unique_ptr<TMainForm> form;
    qztest::ModalDriver driver;
    int savedIterations = 0;
};

}  // namespace

// From a database without logins into one with logins and back: the login
// of the protected database is asked for (a wrong password refused), its
// read-only user works with his rights there, and the database without
// logins gives every right again.
TEST_F(DatabaseSwitch, LocalBothDirectionsRunTheLoginOfTheDatabaseEntered)
{
    const QString open = folder + "/qz-demo.FDB", secure = folder + "/secure.fdb";
    makeDatabase(Mode::Embedded, open, false);
    makeDatabase(Mode::Embedded, secure, true, QStringLiteral("b-secret"));
    ASSERT_NO_FATAL_FAILURE(start());
    expectNoLogins();

    // A wrong password, then Escape: still on the open database, as before.
    expectWrongPasswordThenEscape(kAdmin, QStringLiteral("nothing"));
    openOther(secure);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(form->FIB_DB.databaseName(), open);
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(DatabaseAlias, "qz-demo");
    EXPECT_EQ(iniRead("Server", "Database", "<none>"), "<none>");
    EXPECT_TRUE(form->QueryClients.active());
    expectNoLogins();
    EXPECT_EQ(sessionRows(Mode::Embedded, secure, "Вход"), 0);
    responder.clear();

    // The read-only user with his password.
    expectLogin(kGuest, QStringLiteral("guest"), "secure");
    openOther(secure);
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), secure);
    EXPECT_EQ(DatabaseAlias, "secure");
    EXPECT_EQ(iniRead("Server", "Database"), "secure");
    EXPECT_TRUE(form->QueryClients.active());
    expectGuest();
    EXPECT_EQ(sessionRows(Mode::Embedded, secure, "Вход"), 1);

    // Back into the database without logins: no login window, every right.
    openOther(open);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), open);
    expectNoLogins();
    EXPECT_EQ(form->windowTitle(), "Tarvolin Veltrane (База данных: \"Основная\")");
    // The protected database recorded the exit as the close of the program
    // does.
    EXPECT_EQ(sessionRows(Mode::Embedded, secure, "Выход"), 1);
}

// The administrator of one protected database does not enter another with
// his own password: it is refused there, and a cancelled login leaves him on
// his database, logged in as before.  With the other database's password he
// enters it as its administrator.
TEST_F(DatabaseSwitch, LocalAdministratorNeedsThePasswordOfTheOtherDatabase)
{
    const QString first = folder + "/qz-demo.FDB", second = folder + "/second.fdb";
    makeDatabase(Mode::Embedded, first, true, QStringLiteral("a-secret"));
    makeDatabase(Mode::Embedded, second, true, QStringLiteral("b-secret"));
    expectLogin(kAdmin, QStringLiteral("a-secret"), "Основная");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(driver.done());
    expectAdmin();
    const int firstEntries = sessionRows(Mode::Embedded, first, "Вход");

    expectWrongPasswordThenEscape(kAdmin, QStringLiteral("a-secret"));
    openOther(second);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(form->FIB_DB.databaseName(), first);
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(DatabaseAlias, "qz-demo");
    EXPECT_TRUE(form->QueryClients.active());
    expectAdmin();
    EXPECT_EQ(form->windowTitle(), "Tarvolin Veltrane (База данных: \"Основная\"; Пользователь: Администратор)");
    EXPECT_EQ(sessionRows(Mode::Embedded, second, "Вход"), 0);
    // Nothing was written to the settings.
    EXPECT_EQ(iniRead("Server", "Database", "<none>"), "<none>");
    responder.clear();

    expectLogin(kGuest, QStringLiteral("guest"), "second");
    openOther(second);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(form->FIB_DB.databaseName(), second);
    expectGuest();
    // The first database saw its user leave.
    EXPECT_EQ(sessionRows(Mode::Embedded, first, "Выход"), 2);  // the cancelled switch and this one
    EXPECT_EQ(sessionRows(Mode::Embedded, first, "Вход"), firstEntries + 1);

    // From the read-only user back to the first database: its own login,
    // its administrator with his password.
    expectLogin(kAdmin, QStringLiteral("a-secret"), "Основная");
    openOther(first);
    EXPECT_TRUE(driver.done());
    expectAdmin();
    EXPECT_TRUE(form->action("BD_template")->isVisible());
    EXPECT_FALSE(form->control("Button_AddNote")->testAttribute(Qt::WA_ForceDisabled));
}

// A new database from the template is entered as a start enters it: from a
// logged-in session it opens without logins and with every right.
TEST_F(DatabaseSwitch, NewDatabaseIsEnteredWithItsOwnLoginSetting)
{
    const QString first = folder + "/qz-demo.FDB";
    makeDatabase(Mode::Embedded, first, true, QStringLiteral("a-secret"));
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/NewBase.arh"));
    expectLogin(kGuest, QStringLiteral("guest"), "Основная");
    ASSERT_NO_FATAL_FAILURE(start());
    expectGuest();
    driver.thenAs<TNewDatabaseForm>([](TNewDatabaseForm *w) {
        QTest::keyClicks(w->Edit1, "fresh");
        QTest::keyClick(w->Edit1, Qt::Key_Return);
    });
    form->BD_CreateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(QFileInfo(form->FIB_DB.databaseName()).fileName(), "fresh.FDB");
    EXPECT_EQ(DatabaseAlias, "fresh");
    expectNoLogins();
}

// A database opened from the restore's BackUp folder or from a folder
// outside the program's is the one the next start opens, with its clients,
// whatever its name; the title keeps showing its name, not its path.  A
// file of the program folder stays named by its bare name.
TEST_F(DatabaseSwitch, NextStartOpensTheDatabaseThatWasOpened)
{
    makeDatabase(Mode::Embedded, folder + "/qz-demo.FDB", false);
    const QString outside = qztest::makeTempDir("outside");
    struct Case {
        QString path, alias, setting;
    };
    const std::vector<Case> cases{
        {folder + "/BackUp/crm_17.12.2026 (10-29-46).fdb", "crm_17.12.2026 (10-29-46)", ""},
        {outside + "/Архив клиентов (старый)/Клиенты Москвы.FDB", "Клиенты Москвы", ""},
        {outside + "/base.Fdb", "base", ""},
        {folder + "/local.fdb", "local", "local"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.path).absolutePath()));
        makeDatabase(Mode::Embedded, c.path, false);
        {
            DbSession s;
            qztest::configure(s.FIB_DB, Mode::Embedded, c.path);
            s.FIB_DB.connect();
            s.ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (gen_id(SEQ_CLIENTS, 1), "
                       "?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {c.alias, c.alias});
        }
        iniWrite("Server", "Database", "qz-demo");
        ASSERT_NO_FATAL_FAILURE(start());
        openOther(c.path);
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(iniRead("Server", "Database"), c.setting.isEmpty() ? c.path : c.setting);
        const QString title = "Tarvolin Veltrane (База данных: \"" + c.alias + "\")";
        EXPECT_EQ(form->windowTitle(), title);

        // The next start, with the settings as the command left them.
        form->hide();
        form.reset();
        ShutDown();
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(form->FIB_DB.databaseName(), c.path);
        EXPECT_EQ(DatabaseAlias, c.alias);
        EXPECT_EQ(DatabaseCaption, c.alias);  // the title's name, when logins are on
        ASSERT_EQ(form->QueryClients.recordCount(), 1);
        EXPECT_EQ(form->QueryClients.fieldByName("NAME_SMALL").asString(), c.alias);
        form->hide();
        form.reset();
        ShutDown();
    }
}

// A name qz.ini cannot give back as it was (a blank at its end) is not
// opened: the next start could not find it.  Nothing changes.
TEST_F(DatabaseSwitch, DatabaseWhoseNameCannotBeKeptIsNotOpened)
{
    const QString open = folder + "/qz-demo.FDB", odd = qztest::makeTempDir("odd") + "/base.fdb ";
    makeDatabase(Mode::Embedded, open, false);
    makeDatabase(Mode::Embedded, odd, false);
    ASSERT_NO_FATAL_FAILURE(start());
    openOther(odd);
    ASSERT_EQ(responder.texts().size(), 1);
    EXPECT_TRUE(responder.texts().front().startsWith("Базу данных " + odd + " нельзя открыть"))
        << responder.texts().front().toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), open);
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(iniRead("Server", "Database", "<none>"), "<none>");
}

// Mode "net": "Расположение базы данных" enters the other database with
// its login; a cancelled login keeps the server, the alias and the settings
// of the database that was open.
TEST_F(DatabaseSwitch, ServerLocationRunsTheLoginOfTheDatabaseEntered)
{
    QZ_REQUIRE_MODE(Mode::Server);
    const QString open = qztest::uniqueDbPath("open"), secure = qztest::uniqueDbPath("secure");
    makeDatabase(Mode::Server, open, false);
    makeDatabase(Mode::Server, secure, true, QStringLiteral("b-secret"));
    useServer(open);
    ASSERT_NO_FATAL_FAILURE(start());
    expectNoLogins();
    const QString host = qEnvironmentVariable("QZ_TEST_FB_HOST");
    const QString first = form->FIB_DB.databaseName();
    auto serverWindow = [&](const QString &alias) {
        driver.thenAs<TServerForm>([alias](TServerForm *w) {
            w->Edit2->setFocus();
            QTest::keyClick(w->Edit2, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(w->Edit2, alias);
            QTest::keyClick(w->Edit2, Qt::Key_Return);
        });
    };

    serverWindow(secure);
    expectWrongPasswordThenEscape(kAdmin, QStringLiteral("wrong"));
    form->N_ServerClick();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->FIB_DB.databaseName(), first);
    EXPECT_EQ(DatabaseAlias, open);
    EXPECT_EQ(iniRead("Server", "Database"), open);
    expectNoLogins();
    responder.clear();

    serverWindow(secure);
    expectLogin(kGuest, QStringLiteral("guest"), "secure");
    form->N_ServerClick();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), host + ":" + secure);
    EXPECT_EQ(iniRead("Server", "Database"), secure);
    expectGuest();
    // In mode "net" the read-only user has no server command; the
    // administrator's window would.  Back without logins, directly.
    serverWindow(open);
    form->N_ServerClick();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(form->FIB_DB.databaseName(), host + ":" + open);
    expectNoLogins();
    EXPECT_EQ(sessionRows(Mode::Server, secure, "Выход"), 1);
}

// A database whose upgrade fails is never entered, on any road into it
// ("Открыть другую базу данных", "Создать базу данных"): the step's message
// says so once, with the copy made before the upgrade as the way back, and
// the user stays on the database he was on, as after a failed login.
TEST_F(DatabaseSwitch, LocalDatabaseWhoseUpgradeFailsIsNotEntered)
{
    const QString open = folder + "/qz-demo.FDB", broken = folder + "/broken.fdb";
    makeDatabase(Mode::Embedded, open, false);
    makeUnupgradableDatabase(Mode::Embedded, broken);
    ASSERT_NO_FATAL_FAILURE(start());
    const QString copy = LocalBackupFolder() + "/broken-before-upgrade.FDB";
    const QString lead = QStringLiteral("Возникла ошибка при изменении структуры базы данных (до версии 4)\n\n"
                                        "Работать с этой базой данных нельзя, программа вернётся к базе данных, "
                                        "открытой до этого.");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        openOther(broken);
        EXPECT_EQ(responder.texts(),
                  QStringList{lead + QStringLiteral(" Копия базы данных, сделанная перед изменением структуры: %1. "
                                                    "Чтобы вернуться к ней, замените ею файл %2.")
                                         .arg(copy, broken)});
        EXPECT_EQ(form->FIB_DB.databaseName(), open);
        EXPECT_TRUE(form->FIB_DB.connected());
        EXPECT_EQ(DatabaseAlias, "qz-demo");
        EXPECT_EQ(iniRead("Server", "Database", "<none>"), "<none>");
        EXPECT_TRUE(form->QueryClients.active());
        EXPECT_EQ(form->windowTitle(), "Tarvolin Veltrane (База данных: \"Основная\")");
        expectNoLogins();
        // The copy is the database as it was before the first step (a
        // second attempt keeps it).
        ASSERT_TRUE(QFileInfo::exists(copy));
        EXPECT_EQ(versionOf(Mode::Embedded, copy), 3);
        // Its owner's alone (the database was readable by its group), in a
        // folder that is his alone.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        EXPECT_EQ(QFile::permissions(copy) & others, QFile::Permissions{});
        EXPECT_EQ(QFile::permissions(LocalBackupFolder()) & others, QFile::Permissions{});
        responder.clear();
    }

    // A new database from a template that cannot be upgraded: the same,
    // and the new file is taken away (no copy is made of it).  The window
    // stays open, as after a cancelled login.
    ASSERT_TRUE(QFile::copy(broken, folder + "/NewBase.arh"));
    driver.thenAs<TNewDatabaseForm>([this, lead](TNewDatabaseForm *w) {
        QTest::keyClicks(w->Edit1, "fresh");
        QTest::keyClick(w->Edit1, Qt::Key_Return);
        EXPECT_EQ(responder.texts(), QStringList{lead}) << responder.texts().join("\n").toStdString();
        EXPECT_TRUE(w->isVisible());
        QTest::keyClick(w->Edit1, Qt::Key_Escape);
    });
    form->BD_CreateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_FALSE(QFileInfo::exists(folder + "/fresh.FDB"));
    EXPECT_FALSE(QFileInfo::exists(LocalBackupFolder() + "/fresh-before-upgrade.FDB"));
    EXPECT_EQ(form->FIB_DB.databaseName(), open);
    EXPECT_EQ(DatabaseAlias, "qz-demo");
    EXPECT_EQ(iniRead("Server", "Database", "<none>"), "<none>");
    expectNoLogins();
    responder.clear();

    // Mended, the database is entered and the copy is gone.
    {
        DbSession s;
        qztest::configure(s.FIB_DB, Mode::Embedded, broken);
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.connect();
        s.ExecDDL(QStringLiteral("DROP VIEW V_BLOCKER"));
    }
    openOther(broken);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), broken);
    EXPECT_EQ(DatabaseAlias, "broken");
    EXPECT_FALSE(QFileInfo::exists(copy));
}

// Mode "loc": no room for the copy before the upgrade (the backup folder on
// a small disk of its own).  The upgrade does not start: the start says why,
// with the room the copy needs, and ends; the database file is untouched.
TEST_F(DatabaseSwitch, LocalStartWithoutRoomForTheCopyLeavesTheDatabaseUntouched)
{
    const QString db = folder + "/qz-demo.FDB";
    makeDatabase(Mode::Embedded, db, false);
    const QString backupFolder = LocalBackupFolder();
    ASSERT_TRUE(QDir().mkpath(backupFolder));
    const QByteArray mountPoint = QFile::encodeName(backupFolder);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small disk can be mounted here: " << strerror(errno);
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    const qint64 size = QFileInfo(db).size();
    int code = -1;
    form.reset(StartUp(code));
    EXPECT_FALSE(form);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(responder.texts().size(), 1) << responder.texts().join("\n").toStdString();
    const QString text = responder.texts()[0];
    EXPECT_TRUE(text.contains(QStringLiteral("Сделать копию не удалось: на диске папки %1 недостаточно места: для "
                                             "копии нужно %2, свободно ")
                                  .arg(backupFolder, MegabytesText(size))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Структура базы данных не изменялась, база данных осталась как была. "
                                             "Освободите место на диске и откройте базу данных снова.\n\nРаботать "
                                             "с этой базой данных нельзя, программа будет закрыта.")))
        << text.toStdString();
    EXPECT_EQ(QDir(backupFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Not a statement of the first step ran.
    EXPECT_EQ(versionOf(Mode::Embedded, db), 2);
    DbSession d;
    qztest::configure(d.FIB_DB, Mode::Embedded, db);
    d.FIB_DB.afterConnect = nullptr;
    d.FIB_DB.connect();
    EXPECT_TRUE(d.SelectString("select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'TASKS' "
                               "and RDB$FIELD_NAME = 'TIME_REG'")
                    .isEmpty());
}

// Mode "net", a server password that must be typed again (qz.ini holds none
// it can read): the start and "Расположение базы данных" say that the server
// refused the login and ask for the password, instead of the server window
// in a loop.  Cancel goes back to the server window; a wrong password is
// asked again; the right one connects and is kept enciphered in qz.ini.
TEST_F(DatabaseSwitch, ServerLoginRefusedAsksForThePasswordOnEveryRoad)
{
    QZ_REQUIRE_MODE(Mode::Server);
    const QString db = qztest::uniqueDbPath("login");
    makeDatabase(Mode::Server, db, false);
    useServer(db);
    iniWrite("Server", "Password", QString());
    const QString user = qEnvironmentVariable("QZ_TEST_FB_USER");
    const QString right = qEnvironmentVariable("QZ_TEST_FB_PASSWORD");
    const QString failed = QStringLiteral("Не удалось подключиться к серверу!");
    int serverWindows = 0;
    Startup.showServerForm = [&] {
        ++serverWindows;
        ServerForm->BitBtn2Click();
    };
    // The end of the run that Cancel asks for is the start's return here
    // (a real one would end this test's later windows at once).
    const auto terminate = TServerForm::TerminateApplication;
    TServerForm::TerminateApplication = nullptr;
    struct Restore {
        std::function<void()> f;
        ~Restore() { TServerForm::TerminateApplication = f; }
    } restore{terminate};
    int asked = 0;
    // The window after a typed password the server refused says so.
    bool afterTyped = false;
    auto password = [&](const QString &typed) {
        driver.thenAs<TServerPasswordForm>([&, typed](TServerPasswordForm *w) {
            ++asked;
            EXPECT_TRUE(w->Label_text->text().contains(
                (afterTyped ? QStringLiteral("не принял введённый пароль пользователя %1")
                            : QStringLiteral("отказал во входе пользователю %1"))
                    .arg(user)))
                << w->Label_text->text().toStdString();
            afterTyped = !typed.isEmpty();
            EXPECT_FALSE(responder.texts().contains(failed));
            w->Edit_password->setFocus();
            if (typed.isEmpty()) {
                QTest::keyClick(w->Edit_password, Qt::Key_Escape);
                return;
            }
            QTest::keyClicks(w->Edit_password, typed);
            QTest::keyClick(w->Edit_password, Qt::Key_Return);
        });
    };

    // The start: Cancel in the password window leaves the server window,
    // whose Cancel ends the run; no word of a server that cannot be reached.
    password(QString());
    int code = -1;
    form.reset(StartUp(code));
    EXPECT_FALSE(form);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(serverWindows, 1);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Не указан сервер базы данных!")});
    EXPECT_EQ(iniRead("Server", "Password"), QString());
    ShutDown();
    responder.clear();

    // A wrong password is asked again; the right one starts the program.
    // A qz.ini that cannot keep it: the run still has it, the backup and
    // restore services too.
    asked = serverWindows = 0;
    password(QStringLiteral("wrong-password"));
    password(right);
    TIniFile::SetWriteProtected(folder + "/qz.ini", true);
    ASSERT_NO_FATAL_FAILURE(start());
    TIniFile::SetWriteProtected(folder + "/qz.ini", false);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(serverWindows, 0);
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(iniRead("Server", "Password"), QString());
    EXPECT_EQ(ServiceLoginFromSettings().password, right);

    // "Расположение базы данных" with a password the server refuses.
    form->FIB_DB.setPassword(QStringLiteral("stale"));
    asked = 0;
    afterTyped = false;
    driver.thenAs<TServerForm>([](TServerForm *w) { QTest::mouseClick(w->BitBtn1, Qt::LeftButton); });
    password(right);
    form->N_ServerClick();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->FIB_DB.databaseName(), qEnvironmentVariable("QZ_TEST_FB_HOST") + ":" + db);
    // Kept as the settings keep the other secrets: enciphered.
    const QString stored = iniRead("Server", "Password");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(right));
    EXPECT_EQ(StoredPasswordText(stored), right);
    Startup = {};
}

// A stored server password the server refused is not sent again in this
// run: after Cancel in the password window and OK in the server window the
// password window comes back at once.  A password the user typed and the
// server refused is said as such, not as a missing stored one.
TEST_F(DatabaseSwitch, RefusedServerPasswordIsNotSentAgain)
{
    QZ_REQUIRE_MODE(Mode::Server);
    const QString db = qztest::uniqueDbPath("refused");
    makeDatabase(Mode::Server, db, false);
    useServer(db);
    // The run remembers every login the server refused: a stored password
    // of its own for each run of this test (repeated in one process).
    static int runs = 0;
    CreateBlowfish();
    iniWrite("Server", "Password",
             Blowfish->EncryptString(QStringLiteral("stale-stored-password-%1").arg(++runs)));
    FreeBlowfish();
    const QString user = qEnvironmentVariable("QZ_TEST_FB_USER");
    const QString right = qEnvironmentVariable("QZ_TEST_FB_PASSWORD");
    int serverWindows = 0;
    Startup.showServerForm = [&] {
        ++serverWindows;
        ServerForm->FormShow();
        ServerForm->BitBtn1Click();
    };
    const int before = ServerLoginAttempts;
    QStringList texts;
    QList<int> attemptsSeen;
    auto password = [&](const QString &typed) {
        driver.thenAs<TServerPasswordForm>([&, typed](TServerPasswordForm *w) {
            texts << w->Label_text->text();
            attemptsSeen << ServerLoginAttempts - before;
            w->Edit_password->setFocus();
            if (typed.isEmpty()) {
                QTest::keyClick(w->Edit_password, Qt::Key_Escape);
                return;
            }
            QTest::keyClicks(w->Edit_password, typed);
            QTest::keyClick(w->Edit_password, Qt::Key_Return);
        });
    };
    password(QString());
    password(QStringLiteral("wrong-typed-password"));
    password(right);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(serverWindows, 1);
    // The stored password went out once; then only what was typed.
    EXPECT_EQ(attemptsSeen, QList<int>({1, 1, 2}));
    EXPECT_EQ(ServerLoginAttempts - before, 3);
    ASSERT_EQ(texts.size(), 3);
    const QString stored = QStringLiteral("отказал во входе пользователю %1: неверное имя пользователя или пароль (или "
                                          "пароль не сохранён в настройках)")
                               .arg(user);
    EXPECT_TRUE(texts[0].contains(stored)) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].contains(stored)) << texts[1].toStdString();
    EXPECT_TRUE(texts[2].contains(QStringLiteral("не принял введённый пароль пользователя %1").arg(user)))
        << texts[2].toStdString();
    EXPECT_FALSE(texts[2].contains(QStringLiteral("не сохранён"))) << texts[2].toStdString();
    Startup = {};
}

// The server window and the password window are wide enough for their
// titles: the width comes from the windows' own minimum width, which their
// layouts set.
class ServerWindows : public qztest::ProgramFolderTest {};

TEST_F(ServerWindows, WideEnoughForTheirTitles)
{
    TServerForm server;
    server.PrepareForStartup();
    server.show();
    TServerPasswordForm password(QStringLiteral("127.0.0.1"), QStringLiteral("SYSDBA"));
    password.show();
    for (QDialog *w : std::initializer_list<QDialog *>{&server, &password}) {
        SCOPED_TRACE(w->objectName().toStdString());
        QCoreApplication::processEvents();
        EXPECT_GE(w->minimumWidth(), TitleWidthNeeded(w->windowTitle()));
        EXPECT_GE(w->width(), TitleWidthNeeded(w->windowTitle()));
    }
    EXPECT_GE(password.minimumWidth(), 460);
    // Shown again from the menu, still whole.
    server.hide();
    server.PrepareForMenu();
    server.show();
    EXPECT_GE(server.width(), TitleWidthNeeded(server.windowTitle()));
}

// Room for the copy one page short: the room there is never reads as much as
// the room needed (the needed size is rounded up, the free room down).
TEST_F(DatabaseSwitch, LocalStartOnePageShortOfRoomSaysLessRoomThanNeeded)
{
    const QString db = folder + "/qz-demo.FDB";
    makeDatabase(Mode::Embedded, db, false);
    const qint64 size = QFileInfo(db).size();
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    qztest::FullFolder full(LocalBackupFolder(), size - page);
    if (!full.ok())
        GTEST_SKIP() << "no small disk can be mounted here";
    int code = -1;
    form.reset(StartUp(code));
    EXPECT_FALSE(form);
    ASSERT_EQ(responder.texts().size(), 1) << responder.texts().join("\n").toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("для копии нужно (\\d+) МБ, свободно (\\d+) МБ")).match(responder.texts()[0]);
    ASSERT_TRUE(m.hasMatch()) << responder.texts()[0].toStdString();
    EXPECT_EQ(m.captured(1) + " МБ", MegabytesText(size));
    EXPECT_LT(m.captured(2).toLongLong(), m.captured(1).toLongLong()) << responder.texts()[0].toStdString();
    EXPECT_EQ(full.entries(), QStringList());
    EXPECT_EQ(versionOf(Mode::Embedded, db), 2);
}

// Mode "net": "Расположение базы данных" on a database whose upgrade fails.
// A backup is made through the server's services before the first step; the
// step's message names it (on the server, for the restore command) and the
// user stays on the database he was on.  Once the upgrade finishes, the
// backup is removed.
TEST_F(DatabaseSwitch, ServerDatabaseWhoseUpgradeFailsIsNotEntered)
{
    QZ_REQUIRE_MODE(Mode::Server);
    const QString open = qztest::uniqueDbPath("open"), broken = qztest::uniqueDbPath("broken");
    makeDatabase(Mode::Server, open, false);
    makeUnupgradableDatabase(Mode::Server, broken);
    useServer(open);
    ASSERT_NO_FATAL_FAILURE(start());
    const QString host = qEnvironmentVariable("QZ_TEST_FB_HOST");
    const QString first = form->FIB_DB.databaseName();
    const QString stem = QFileInfo(broken).completeBaseName();
    const QString backup = QFileInfo(broken).absolutePath() + "/" + stem + "_BackUp/" + stem + "-before-upgrade.gbk";
    // The start upgraded the database it opened; the backup made before
    // (beside it, at a name of its own: the file module that makes folders
    // comes with the first step) is gone.
    EXPECT_EQ(QDir(QFileInfo(open).absolutePath())
                  .entryList({QFileInfo(open).completeBaseName() + "-before-upgrade*.gbk"}, QDir::AllEntries),
              QStringList());
    auto serverWindow = [&](const QString &alias) {
        driver.thenAs<TServerForm>([alias](TServerForm *w) {
            w->Edit2->setFocus();
            QTest::keyClick(w->Edit2, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(w->Edit2, alias);
            QTest::keyClick(w->Edit2, Qt::Key_Return);
        });
    };

    serverWindow(broken);
    form->N_ServerClick();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(responder.texts(),
              QStringList{QStringLiteral("Возникла ошибка при изменении структуры базы данных (до версии 4)\n\n"
                                         "Работать с этой базой данных нельзя, программа вернётся к базе данных, "
                                         "открытой до этого. Резервная копия базы данных, сделанная перед изменением "
                                         "структуры: %1 (на сервере %2). Восстановите из неё базу данных "
                                         "на сервере (программой gbak с ключом -c).")
                              .arg(backup, host)});
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->FIB_DB.databaseName(), first);
    EXPECT_EQ(DatabaseAlias, open);
    EXPECT_EQ(iniRead("Server", "Database"), open);
    expectNoLogins();
    EXPECT_TRUE(QFileInfo::exists(backup));
    // The backup restores to the database as it was before the first step.
    const QString restored = qztest::uniqueDbPath("restored");
    fb::ServiceLogin login{host, qEnvironmentVariable("QZ_TEST_FB_USER"), qEnvironmentVariable("QZ_TEST_FB_PASSWORD")};
    fb::restoreDatabase(login, backup, restored, false);
    EXPECT_EQ(versionOf(Mode::Server, restored), 3);
    responder.clear();

    // Mended, the database is entered and the backup is gone.
    {
        DbSession s;
        qztest::configure(s.FIB_DB, Mode::Server, broken);
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.connect();
        s.ExecDDL(QStringLiteral("DROP VIEW V_BLOCKER"));
    }
    serverWindow(broken);
    form->N_ServerClick();
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), host + ":" + broken);
    EXPECT_FALSE(QFileInfo::exists(backup));
}

// Mode "net": a start on a database whose upgrade fails ends with status 1
// and the step's message, naming the backup made before the first step;
// when no backup can be made the upgrade does not start: the message says
// why and that the database is as it was, and no step runs.
TEST_F(DatabaseSwitch, ServerStartOnADatabaseWhoseUpgradeFailsNamesTheBackup)
{
    QZ_REQUIRE_MODE(Mode::Server);
    const QString host = qEnvironmentVariable("QZ_TEST_FB_HOST");
    const QString lead = QStringLiteral("Возникла ошибка при изменении структуры базы данных (до версии 4)\n\n"
                                        "Работать с этой базой данных нельзя, программа будет закрыта. ");
    for (const bool backupPossible : {true, false}) {
        SCOPED_TRACE(backupPossible);
        const QString broken = qztest::uniqueDbPath("broken");
        makeUnupgradableDatabase(Mode::Server, broken);
        const QString stem = QFileInfo(broken).completeBaseName();
        const QString folder = QFileInfo(broken).absolutePath() + "/" + stem + "_BackUp";
        const QString backup = folder + "/" + stem + "-before-upgrade.gbk";
        if (!backupPossible) {
            // A folder where the backup would be written: the server is not
            // handed a backup it cannot write.
            ASSERT_TRUE(QDir().mkpath(backup));
        }
        useServer(broken);
        int code = -1;
        form.reset(StartUp(code));
        EXPECT_FALSE(form);
        EXPECT_EQ(code, 1);
        if (backupPossible) {
            EXPECT_EQ(responder.texts(),
                      QStringList{lead + QStringLiteral("Резервная копия базы данных, сделанная перед изменением "
                                                        "структуры: %1 (на сервере %2). Восстановите из неё базу "
                                                        "данных на сервере (программой gbak с ключом -c).")
                                             .arg(backup, host)});
            EXPECT_TRUE(QFileInfo(backup).isFile());
        } else {
            ASSERT_EQ(responder.texts().size(), 1) << responder.texts().join("\n").toStdString();
            const QString text = responder.texts()[0];
            EXPECT_TRUE(text.startsWith(QStringLiteral("Структуру базы данных нужно изменить (до версии 18), но прежде "
                                                       "программа делает её копию")))
                << text.toStdString();
            // The cause in Russian, naming the place; no job went to the
            // server, so there is no server text.
            EXPECT_TRUE(text.contains(QStringLiteral("Сделать копию не удалось: на месте файла резервной копии "
                                                     "%1-before-upgrade.gbk в папке %2 на сервере уже есть папка или "
                                                     "файл, который нельзя заменить. Структура базы данных не "
                                                     "изменялась, база данных осталась как была.\n\nРаботать с этой "
                                                     "базой данных нельзя, программа будет закрыта.")
                                          .arg(stem, folder)))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Сообщение сервера"))) << text.toStdString();
            // Not a statement of the next step ran (the view that blocks
            // it would have made the step fail with its own message).
            DbSession d;
            qztest::configure(d.FIB_DB, Mode::Server, broken);
            d.FIB_DB.afterConnect = nullptr;
            d.FIB_DB.connect();
            EXPECT_TRUE(d.SelectString("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'INITABLE'").isEmpty());
        }
        EXPECT_EQ(versionOf(Mode::Server, broken), 3);
        ShutDown();
        responder.clear();
    }
}
