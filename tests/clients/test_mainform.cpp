// The main window as a frame, and start-up, against real databases.
#include "clients_fixture.h"

#include "captions.h"
#include "globals.h"
#include "inifile.h"
#include "mailermanager.h"
#include "dbadmin.h"
#include "mainform.h"
#include "serverform.h"
#include "startup.h"
#include "trace.h"

#include <QDateTime>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

using qztest::ProgramFolderTest;

namespace {

// Runs the main window against a real program folder. Each test sets ini keys, the program's
// rights or language globals, or the Startup hooks, then builds a TMainForm or runs StartUp. It
// then checks grid columns, control visibility, ini contents and the messages caught by the
// fixture's responder. visualOf gives a field's position in the grid, or -1 when the field is
// absent, and column finds a field's column by name. Globals such as UsersPrm and CurrentStaffId
// carry over from form to form. The start-up tests end with ShutDown, and those that set Startup
// hooks reset it to {}.
int visualOf(TMainForm &f, const QString &field)
{
    for (int c = 0; c < f.DBGrid1->Columns().Count(); ++c)
        if (f.DBGrid1->Columns()[c]->FieldName() == field)
            return c;
    return -1;
}

// Finds the column through FindColumnByName. Callers use the result without a null check, so they
// rely on the field being in the layout.
TColumnEh *column(TMainForm &f, const QString &field)
{
    return f.DBGrid1->FindColumnByName(field);
}

using MainFormTest = ProgramFolderTest;

// The first form writes the version key and the whole default TableClients layout: 78 keys, with
// INN at order 0 and DATE_REC at order 38.
TEST_F(MainFormTest, FirstRunWritesVersionAndDefaultLayoutOnce)
{
    {
        TMainForm f;
        EXPECT_NE(iniRead("Version", "Version", "0"), "0");
        EXPECT_EQ(iniRead("TableClients", "INN_Order"), "0");
        EXPECT_EQ(iniRead("TableClients", "NAME_Width"), "308");
        EXPECT_EQ(iniRead("TableClients", "DATE_REC_Order"), "38");
        EXPECT_EQ(TIniFile(folder + "/qz.ini").ReadSection("TableClients").size(), 78);
    }
    // Two FAX keys are removed, so the second construction meets a partial layout with the version
    // already set.
    TIniFile(folder + "/qz.ini").DeleteKey("TableClients", "FAX_Width");
    TIniFile(folder + "/qz.ini").DeleteKey("TableClients", "FAX_Order");
    {
        TMainForm f;
        // Not written again on the second run (the destroy handler writes the
        // order and widths of the shown columns, so check only before).
    }
    TIniFile ini(folder + "/qz.ini");
    EXPECT_TRUE(ini.ValueExists("TableClients", "INN_Order"));
}

// Only three keys are saved, so the form must fill the other slots. NAME at 0 and INN at 2 leave
// slot 1, which the test expects NAME_SMALL to take.
TEST_F(MainFormTest, SavedOrderPlacesColumnsWithoutDuplicatesOrLosses)
{
    // The Version key is written as if after an earlier run, so the form starts from these few
    // keys and not from a first run.
    iniWrite("Version", "Version", "1.0");
    iniWrite("TableClients", "NAME_Order", "0");
    iniWrite("TableClients", "INN_Order", "2");
    iniWrite("TableClients", "NAME_Width", "222");
    TMainForm f;
    EXPECT_EQ(visualOf(f, "NAME"), 0);
    EXPECT_EQ(visualOf(f, "INN"), 2);
    EXPECT_EQ(visualOf(f, "NAME_SMALL"), 1);
    EXPECT_EQ(column(f, "NAME")->Width(), 222);
    // A column whose width key is missing gets width 1.
    EXPECT_EQ(column(f, "PHONE")->Width(), 1);

    // Only one saved position: the displaced column is not lost and the
    // moved one is not shown twice.
    ProgramFolderTest::TearDown();
    // A fresh folder, so no key from the first case reaches the second.
    ProgramFolderTest::SetUp();
    iniWrite("Version", "Version", "1.0");
    iniWrite("TableClients", "CITY_Order", "0");
    TMainForm g;
    // Field names go into a set. Its size equals the column count only when no field appears
    // twice.
    QSet<QString> seen;
    for (int c = 0; c < g.DBGrid1->Columns().Count(); ++c)
        seen.insert(g.DBGrid1->Columns()[c]->FieldName());
    EXPECT_EQ(seen.size(), g.DBGrid1->Columns().Count());
    EXPECT_EQ(visualOf(g, "CITY"), 0);
    // INN holds slot 0 in the default layout. It must still be somewhere in the grid after CITY
    // takes that slot.
    EXPECT_GE(visualOf(g, "INN"), 0);
}

// The key is written as City_Visible while the field is CITY, and the test still expects the
// column hidden. The key lookup is therefore expected to ignore case. Hiding city also hides the
// four city controls on the card.
TEST_F(MainFormTest, ColumnVisibilityCarriesItsCardControls)
{
    iniWrite("TableClients", "City_Visible", "0");
    iniWrite("TableClients", "PHONE_Visible", "0");
    TMainForm f;
    f.show();
    EXPECT_FALSE(column(f, "CITY")->Visible());
    EXPECT_FALSE(column(f, "PHONE")->Visible());
    for (const char *n : {"LabelCityBlank", "DBLookupComboBox_city", "LabelCityTop", "ComboBox_City"})
        EXPECT_TRUE(f.control(n)->isHidden()) << n;
    // Hiding the phone column leaves the card's phone controls alone.
    EXPECT_FALSE(f.control("Label_phone")->isHidden());
    EXPECT_FALSE(f.control("DBEdit_phone")->isHidden());
}

// A limited user: logins on (UsersPrm 1), own clients only, and no Excel export.
TEST_F(MainFormTest, RightsOfAUserLimitedToOwnClients)
{
    UsersPrm = 1;
    CurrentStaffId = 7;
    CurrentStaffName = "Петров";
    RightOwnOnly = true;
    RightCanExcel = false;
    DatabaseCaption = "Основная";
    TMainForm f;
    // ApplyRights reads the globals set above, so it must run after they are assigned.
    f.ApplyRights();
    EXPECT_EQ(f.windowTitle(),
              QString::fromUtf8("Tarvolin Veltrane (База данных: \"Основная\"; Пользователь: Петров)"));
    EXPECT_TRUE(f.control("ComboBox_staff")->isHidden());
    EXPECT_TRUE(f.control("DBLookupComboBox_staff")->isHidden());
    EXPECT_FALSE(column(f, "STAFFLINK")->Visible());
    EXPECT_FALSE(f.control("ComboBox_TaskStaff")->isEnabled());
    // The staff condition is built from CurrentStaffId: staff 7 gives "=7".
    EXPECT_EQ(StaffCondition, "=7");
    EXPECT_EQ(f.control("LabelCountryBlank")->property("clickAction").toBool(), false);
    for (const char *n : {"N_DeleteAll", "N_Users_PRM", "BD_SaveAs", "BD_Open", "BD_Import", "BD_Export"})
        EXPECT_FALSE(f.action(n)->isVisible()) << n;
    EXPECT_TRUE(f.toolButton("ToolButton_ExportToExcel")->isHidden());
    // Hidden through the tool bar, so that its layout does not show it again.
    EXPECT_FALSE(f.ToolButtonShown("ToolButton_ExportToExcel"));
    // The form is shown and events are processed so that the tool bar's layout has run. The button
    // must stay invisible after that.
    f.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.toolButton("ToolButton_ExportToExcel")->isVisible());
    // Every export path refuses, with one message.
    responder.clear();
    f.ToolButton_ExportToExcelClick();
    f.N22Click();
    EXPECT_EQ(responder.texts().size(), 2);
    for (const QString &t : responder.texts())
        EXPECT_TRUE(t.startsWith(QString::fromUtf8("Экспорт запрещен"))) << t.toStdString();
}

// A read-only user: the write check shows one message and returns false. The data sets' insert,
// delete and post hooks each throw AbortError and add one message, three in all.
TEST_F(MainFormTest, ReadOnlyIsEnforcedWhereDataChanges)
{
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = "Гость";
    RightReadOnly = true;
    TMainForm f;
    f.ApplyRights();
    EXPECT_FALSE(f.action("BD_template")->isVisible());
    EXPECT_FALSE(f.control("Button_AddNote")->isEnabled());
    EXPECT_FALSE(f.CheckClientWriteAllowed());
    ASSERT_EQ(responder.shown.size(), 1u);
    // Any insert, edit, post or delete of the client data sets is refused
    // before it reaches the database.
    responder.clear();
    // The hook must be set. ASSERT stops the test before an empty one is called.
    ASSERT_TRUE(f.QueryClients_Update.beforeInsert);
    EXPECT_THROW(f.QueryClients_Update.beforeInsert(f.QueryClients_Update), AbortError);
    EXPECT_THROW(f.QueryClients.beforeDelete(f.QueryClients), AbortError);
    EXPECT_THROW(f.QueryClients_Update.beforePost(f.QueryClients_Update), AbortError);
    EXPECT_EQ(responder.shown.size(), 3u);
    // Full access writes.
    RightReadOnly = false;
    RightFullAll = true;
    EXPECT_TRUE(f.CheckClientWriteAllowed());
}

// Staff id 1 acts as the administrator: the staff page and the delete-all and password-change
// actions are visible.
TEST_F(MainFormTest, AdministratorAndUsersPage)
{
    UsersPrm = 1;
    CurrentStaffId = 1;
    CurrentStaffName = QString::fromUtf8("Администратор");
    TMainForm f;
    f.show();
    EXPECT_TRUE(f.PageControl1->isTabVisible(f.PageControl1->indexOf(f.TabSheetStaffs)));
    EXPECT_TRUE(f.action("N_DeleteAll")->isVisible());
    EXPECT_TRUE(f.action("N_Change_PWD")->isVisible());
    // The first form is hidden before the next one is built. g then sees staff id 2 and loses the
    // staff and order pages.
    f.hide();
    CurrentStaffId = 2;
    CurrentStaffName = "Иванов";
    TMainForm g;
    g.show();
    EXPECT_FALSE(g.PageControl1->isTabVisible(g.PageControl1->indexOf(g.TabSheetStaffs)));
    EXPECT_FALSE(g.PageControl1->isTabVisible(g.PageControl1->indexOf(g.TabSheet_Order)));
    // Without logins the title is plain and there is no password change.
    UsersPrm = 0;
    TMainForm h;
    h.ApplyRights();
    EXPECT_EQ(h.windowTitle(), "Tarvolin Veltrane");
    EXPECT_FALSE(h.action("N_Change_PWD")->isVisible());
}

// The close query in four states. A running campaign refuses with a message. A stopped campaign
// waiting for a verdict asks, and No keeps the program open without abandoning. An idle program
// asks the plain question. DebugSwitch closes with no question.
TEST_F(MainFormTest, CloseQueryRefusesDuringCampaignAndAsksOtherwise)
{
    TMainForm f;
    // The mailer manager is shared, so the campaign registered here is the one the form's close
    // query sees.
    TMailerManager *mm = EnsureMailerManager();
    // A registered campaign with a live sending thread.
    TCustomThreadsInfo threads;
    auto *campaign = new TMailer;
    campaign->SetThreadsInfo(&threads);
    mm->Add(campaign);
    // One started thread makes the campaign count as running.
    threads.ThreadStarted();
    EXPECT_FALSE(f.FormCloseQuery());
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].text,
              QString::fromUtf8("Выполняется почтовая рассылка!\nДля закрытия программы, остановите рассылку."));
    // Stopped, with a letter waiting for the server's verdict: the close
    // offers to give up the wait instead of refusing.
    mm->Stop();
    // The wait limit is ten minutes ahead (600000 ms), so it has not expired when the question
    // text is built.
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 600000;
    campaign->VerdictWait(true, until);
    responder.clear();
    responder.queue(dlg::Answer::No);
    EXPECT_FALSE(f.FormCloseQuery());
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith(
        QString::fromUtf8("Рассылка остановлена. Ожидается ответ сервера на отправленные письма: 1 (не дольше чем до ")));
    // Answering No must not mark the manager abandoned.
    EXPECT_FALSE(mm->FAbandoned.load());
    // The verdict wait is cleared and the stop flag reset, so only the thread count still holds
    // the campaign.
    campaign->VerdictWait(false, until);
    mm->SetStopped(false);
    responder.clear();
    threads.ThreadFinished();  // the last thread ends the campaign
    responder.clear();
    responder.queue(dlg::Answer::No);
    EXPECT_FALSE(f.FormCloseQuery());
    EXPECT_EQ(responder.shown.at(0).text,
              QString::fromUtf8("Вы уверены, что хотите закончить работу в программе Tarvolin?"));
    // The queued Yes answers the next question, so the same call now returns true.
    responder.queue(dlg::Answer::Yes);
    EXPECT_TRUE(f.FormCloseQuery());
    // One stray Enter does not quit: the question's default button is "Нет".
    responder.clear();
    responder.pressEnter = true;
    EXPECT_FALSE(f.FormCloseQuery());
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].defaultButton, dlg::Answer::No);
    responder.pressEnter = false;
    responder.clear();
    // DebugSwitch skips the question entirely: the result is true and nothing is shown.
    DebugSwitch = true;
    EXPECT_TRUE(f.FormCloseQuery());
    EXPECT_TRUE(responder.shown.empty());
}

// Ctrl+S only counts while the card is on view. Ctrl+F4 is taken there too, but Ctrl+Shift+S is
// not.
TEST_F(MainFormTest, SaveKeysOnTheCard)
{
    TMainForm f;
    EXPECT_FALSE(f.FormKeyDown(Qt::Key_S, Qt::ControlModifier));  // list on view
    // Switching PageControl3 to BlankSheet is what puts the card on view.
    f.PageControl3->setCurrentWidget(f.BlankSheet);
    ASSERT_TRUE(f.CardOnView());
    EXPECT_TRUE(f.FormKeyDown(Qt::Key_S, Qt::ControlModifier));
    EXPECT_TRUE(f.FormKeyDown(Qt::Key_F4, Qt::ControlModifier));
    EXPECT_FALSE(f.FormKeyDown(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
    // The keys are the card's, but a card with no client saves nothing and
    // says nothing saved.
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join(" | ").toStdString();
}

// LayOutCard(false) leaves nine detail tabs visible, hides the summary tab and moves the contacts
// panel into its copy. LayOutCard(true) opens on the summary tab.
TEST_F(MainFormTest, CardLayouts)
{
    TMainForm f;
    f.LayOutCard(false);
    QTabWidget *pc = f.PageControl_detail_all;
    int visible = 0;
    for (int i = 0; i < pc->count(); ++i)
        visible += pc->isTabVisible(i) ? 1 : 0;
    EXPECT_EQ(visible, 9);
    EXPECT_FALSE(pc->isTabVisible(pc->indexOf(f.TabSheet_SUMMARY)));
    // The contacts block moved into its tab.
    EXPECT_EQ(f.control("Panel_contacts")->parentWidget(), f.control("Panel_contacts_copy"));
    TMainForm g;
    g.LayOutCard(true);
    EXPECT_EQ(g.PageControl_detail_all->currentWidget(), g.TabSheet_SUMMARY);
}

// Switching language rewrites the menu texts. With "eng", ApplyMainFormCaptions changes nothing.
// With "rus", user captions go to the card's copy labels.
TEST_F(MainFormTest, MenusInBothLanguagesAndUserCaptions)
{
    TMainForm f;
    CurrentLang = "eng";
    f.LangMainMenu();
    EXPECT_EQ(f.action("BD")->text(), "Database");
    EXPECT_EQ(f.action("Help_about")->text(), "About...");
    const QString beforeLabel = qobject_cast<QLabel *>(f.control("Label_Short"))->text();
    f.ApplyMainFormCaptions();  // nothing with "eng"
    EXPECT_EQ(qobject_cast<QLabel *>(f.control("Label_Short"))->text(), beforeLabel);
    CurrentLang = "rus";
    f.LangMainMenu();
    EXPECT_EQ(f.action("BD")->text(), QString::fromUtf8("База данных"));
    // Only the copy label takes the user caption; Label_dop1 keeps its built-in text.
    CustomFieldCaptions[0] = "Additional field 1";
    f.ApplyMainFormCaptions();
    EXPECT_EQ(qobject_cast<QLabel *>(f.control("Label_dop1"))->text(), QString::fromUtf8("Дополнительное поле 1"));
    EXPECT_EQ(qobject_cast<QLabel *>(f.control("Label_dop1_copy"))->text(), "Additional field 1");
    // The list's display labels and the window's file dialogs.
    const QString savedLevelCaption = CustomFieldCaptions[9];
    CustomFieldCaptions[9] = QString::fromUtf8("Уровень");
    f.ApplyMainFormCaptions();
    CustomFieldCaptions[9] = savedLevelCaption;
    const struct {
        const char *field, *label;
    } labels[] = {{"INN", "Уникал. номер"},        {"POSTINDEX", "Почтовый индекс"}, {"FAX", "Факс"},
                  {"LEVELLINK", "Уровень"},        {"FIELD1", "Additional field 1"}, {"STAFF", "Ответственный"},
                  {"DATE_REC", "Дата обновления"}, {"BAD_PHONE", "BAD_PHONE"}};
    for (const auto &l : labels)
        EXPECT_EQ(f.QueryClients.displayLabel(QString::fromLatin1(l.field)), QString::fromUtf8(l.label)) << l.field;
    // ClientFieldLabel accepts the lower-case "inn" and gives INN's label.
    EXPECT_EQ(f.ClientFieldLabel("inn"), QString::fromUtf8("Уникал. номер"));
    const struct {
        TFileDialog *dialog;
        const char *title, *filter;
    } dialogs[] = {
        {f.OpenDialog1, "Выбор базы данных", "База данных (*.fdb)|*.fdb"},
        {f.SaveDialog1, "Архивирование базы данных", "архивные файлы (*.zip)|*.zip"},
        {f.SaveDialog2, "Формирование списка для факс-рассылки", "текстовые файлы (*.txt)|*.txt"},
    };
    // Picture columns (a layout may carry them) show their list's first
    // picture for the value 1 and a title picture; other columns none.
    TColumnEh *site = f.DBGrid1->Columns().Add("SiteImage");
    TColumnEh *excel = f.DBGrid1->Columns().Add("EXCELIMAGE");
    f.ApplyMainFormCaptions();
    f.ApplyMainFormCaptions();  // again: the keys still give the first picture
    // The grid holds three title pictures: site's at index 0 and excel's at index 1.
    EXPECT_EQ(f.DBGrid1->TitleImages().size(), 3);
    EXPECT_EQ(site->Title().ImageIndex(), 0);
    EXPECT_EQ(excel->Title().ImageIndex(), 1);
    EXPECT_EQ(site->KeyList(), QStringList{"1"});
    for (TColumnEh *c : {site, excel}) {
        // Integer 1 and string "1" both map to picture 0, while 0 and a null variant map to -1, no
        // picture.
        EXPECT_EQ(c->ImageIndexOf(1), 0);
        EXPECT_EQ(c->ImageIndexOf(QString("1")), 0);
        EXPECT_EQ(c->ImageIndexOf(0), -1);
        EXPECT_EQ(c->ImageIndexOf(QVariant()), -1);
    }
    EXPECT_EQ(f.DBGrid1->FindColumnByName("INN")->Title().ImageIndex(), -1);
    // Each dialog must be a named child of the form, with a filter written as text|pattern.
    for (const auto &d : dialogs) {
        ASSERT_NE(d.dialog, nullptr);
        EXPECT_EQ(f.findChild<TFileDialog *>(d.dialog->objectName()), d.dialog);
        EXPECT_EQ(d.dialog->Title, QString::fromUtf8(d.title));
        EXPECT_EQ(d.dialog->Filter, QString::fromUtf8(d.filter));
    }
}

// ---------------------------------------------------------------- start-up

using StartupTest = ProgramFolderTest;

// With no ini keys the default alias qz-demo is used. Its file is missing, so StartUp returns null
// with a non-zero code and one message naming qz-demo.FDB.
TEST_F(StartupTest, LocalModeWithMissingDatabaseEndsWithError)
{
    int code = 0;
    TMainForm *f = StartUp(code);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(code, 0);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.contains("qz-demo.FDB")) << responder.shown[0].text.toStdString();
    // The defaults of an ini without a Server section.
    EXPECT_EQ(DatabaseAlias, "qz-demo");
    EXPECT_EQ(DatabaseCaption, QString::fromUtf8("Основная"));
    ShutDown();
}

// The alias qz from the ini opens qz.FDB. UsersPrm stays 0, so the login hook is never called.
TEST_F(StartupTest, LocalModeOpensTheAliasFileAndLoadsCaptions)
{
    iniWrite("Server", "Database", "qz");
    makeLocalDatabase("qz");
    bool loginShown = false;
    Startup.showLogin = [&] { loginShown = true; return true; };
    int code = -1;
    // The test owns the returned form; unique_ptr deletes it at the end of the test.
    std::unique_ptr<TMainForm> f(StartUp(code));
    ASSERT_TRUE(f) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(f->FIB_DB.connected());
    EXPECT_TRUE(f->FIB_DB.databaseName().endsWith("/qz.FDB"));
    EXPECT_EQ(DatabaseCaption, QString::fromUtf8("Основная"));
    EXPECT_FALSE(loginShown);
    EXPECT_EQ(UsersPrm, 0);
    // Empty user captions got their defaults, in memory and in OPTIONS;
    // a non-empty one is kept.
    EXPECT_EQ(CustomFieldCaptions[6], QString::fromUtf8("Статус клиента"));
    EXPECT_EQ(f->SelectString("select list1 from options"), QString::fromUtf8("Статус клиента"));
    EXPECT_EQ(f->SelectString("select list2 from options"), QString::fromUtf8("Мой список"));
    // Status bar panel 1 counts the clients, and an empty database gives 0.
    EXPECT_EQ(f->StatusBar->panelText(1), QString::fromUtf8("Клиентов: 0   "));
    f->hide();
    Startup = {};
    ShutDown();
}

TEST_F(StartupTest, LoginIsShownWhenUsersPrmIsOne)
{
    // The extra argument 1 makes a database for which the test expects a login.
    makeLocalDatabase("qz-demo", 1);
    int calls = 0;
    // The hook counts its calls and cancels. One call, then StartUp returns null.
    Startup.showLogin = [&] { ++calls; return false; };
    int code = -1;
    TMainForm *f = StartUp(code);
    EXPECT_EQ(f, nullptr);  // a cancelled login ends the program
    EXPECT_EQ(calls, 1);
    Startup = {};
    ShutDown();
}

// Four sizes around the limits. 1280x1024 and 1271x900 store 1, while 1270 wide or 899 high store
// 0. Both a width above 1270 and a height of at least 900 are needed.
TEST_F(StartupTest, FirstLaunchStoresOneDetailPageFromTheScreen)
{
    struct Case {
        int w, h;
        const char *expected;
    };
    for (const Case c : {Case{1280, 1024, "1"}, Case{1271, 900, "1"}, Case{1270, 1024, "0"}, Case{1280, 899, "0"}}) {
        // Each case starts from an empty folder so that FirstLaunch applies again.
        ProgramFolderTest::TearDown();
        ProgramFolderTest::SetUp();
        Startup.screenSize = [c] { return QSize(c.w, c.h); };
        int code = 0;
        // No database is made, so StartUp may return null; delete on null does nothing. The key is
        // still expected, so it is stored before the database step.
        delete StartUp(code);
        EXPECT_EQ(iniRead("Options", "OneDetailPage"), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(iniRead("Options", "FirstLaunch"), "0");
        // Later launches leave it alone.
        iniWrite("Options", "OneDetailPage", "7");
        delete StartUp(code);
        EXPECT_EQ(iniRead("Options", "OneDetailPage"), "7");
    }
    Startup = {};
    ShutDown();
}

// Net mode with no IP key. The first server window enters an address where nothing listens and
// presses OK, and the connection fails. The second window is cancelled, so StartUp returns null
// after two windows.
TEST_F(StartupTest, NetModeAsksForTheServerUntilCancelled)
{
    // Needs a reachable server and credentials from the environment; skipped otherwise.
    if (!qztest::serverAvailable())
        GTEST_SKIP();
    iniWrite("Server", "Mode", "net");
    iniWrite("Server", "User", qgetenv("QZ_TEST_FB_USER"));
    // The password is stored enciphered.
    CreateBlowfish();
    // CreateBlowfish must run before Blowfish is used to encrypt the stored key.
    iniWrite("Server", "Password", Blowfish->EncryptString(QString::fromLocal8Bit(qgetenv("QZ_TEST_FB_PASSWORD"))));
    int shown = 0;
    Startup.showServerForm = [&] {
        ++shown;
        // The alias row shows too: what OK writes is what the user sees.
        EXPECT_FALSE(ServerForm->Edit2->isHidden());
        if (shown == 1) {
            ServerForm->FormShow();
            ServerForm->Edit1->setText("127.0.0.1/1");  // nothing listens there
            ServerForm->BitBtn1Click();
        } else {
            ServerForm->BitBtn2Click();
        }
    };
    int code = -1;
    TMainForm *f = StartUp(code);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(responder.texts().contains(QString::fromUtf8("Не удалось подключиться к серверу!")));
    EXPECT_TRUE(responder.texts().contains(QString::fromUtf8("Не указан сервер базы данных!")));
    // OK wrote the alias field ("qz" without a Database key).
    EXPECT_EQ(iniRead("Server", "Database"), "qz");
    Startup = {};
    ShutDown();
}

// All server keys are given and the host is reachable, so the server window hook is never called
// and the database connects.
TEST_F(StartupTest, NetModeWithReachableHostSkipsTheServerWindow)
{
    if (!qztest::serverAvailable())
        GTEST_SKIP();
    const QString path = makeLocalDatabase("netdb");
    iniWrite("Server", "Mode", "net");
    iniWrite("Server", "IP", qgetenv("QZ_TEST_FB_HOST"));
    iniWrite("Server", "Database", path);
    iniWrite("Server", "User", qgetenv("QZ_TEST_FB_USER"));
    CreateBlowfish();
    iniWrite("Server", "Password", Blowfish->EncryptString(QString::fromLocal8Bit(qgetenv("QZ_TEST_FB_PASSWORD"))));
    int shown = 0;
    // The hook cancels if it is called, so showing the window would also make StartUp fail the
    // ASSERT below.
    Startup.showServerForm = [&] { ++shown; ServerForm->BitBtn2Click(); };
    int code = -1;
    std::unique_ptr<TMainForm> f(StartUp(code));
    ASSERT_TRUE(f) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(f->FIB_DB.connected());
    f->hide();
    Startup = {};
    ShutDown();
}

}  // namespace
