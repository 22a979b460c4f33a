// Switching the open database.  Another file, another server or alias and a
// new database are entered the way a start of the program enters its
// database: the login setting is read from the database now open and, with
// logins on, its own login window decides who works and with which rights.
// Nothing of the session that was left (its user, its rights, the absence
// of logins there) carries over.  A switch that does not come about (the
// database cannot be opened, its login is cancelled) opens the database that
// was open again and its user goes on as before.
#include "activity.h"
#include "captions.h"
#include "custtableform.h"
#include "dbcontrols.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "globals.h"
#include "loginform.h"
#include "mainform.h"
#include "schemaupgrade.h"
#include "serverform.h"
#include "startup.h"
#include "trace.h"
#include "users.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace {

struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// What the rights change, besides the client grid's staff column (its
// visibility follows the grid settings, applied again).
const char *const kRightsActions[] = {"N_Change_PWD", "N_DeleteAll",  "N_Users_PRM",    "N_Server",
                                      "N_lists",      "BD_Export",    "Config_CustTable", "Config_SMTP",
                                      "Config_SMS",   "Config_Messages", "Config_sending", "BD_Create",
                                      "BD_Open",      "BD_SaveAs",    "BD_Import",      "BD_template"};
const char *const kRightsHidden[] = {"ComboBox_staff", "LabelStaffTop"};
const char *const kRightsDisabled[] = {"ComboBox_TaskStaff",   "Label_TaskStaff",      "Button_AddNote",
                                       "BitBtn_task_add",      "BitBtn_del_task",      "BitBtn_task_do",
                                       "BitBtn_task_copy",     "Button_AddNote_copy",  "BitBtn_task_add_copy",
                                       "BitBtn_del_task_copy", "BitBtn_task_do_copy",  "BitBtn_task_dublir_copy",
                                       "SpeedButton_FileAdd",  "SpeedButton_FileDelete"};
const char *const kRightsClickLabels[] = {"LabelCountryBlank", "LabelRegionBlank", "LabelCityBlank",
                                          "LabelTypeBlank",    "LabelList1Blank",  "LabelList2Blank",
                                          "LabelList3Blank",   "LabelLevelBlank",  "LabelStaffBlank"};

// Closes the connection; one the server no longer answers is dropped.
void closeConnection(fb::Database &db)
{
    try {
        if (db.connected())
            db.disconnect();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
        db.abandon();
    }
}

}  // namespace

// ------------------------------------------------------------ the login setting

int TMainForm::ReadLoginSetting()
{
    TableOptions.close();
    TableOptions.open();
    fb::Field *f = TableOptions.findField(QStringLiteral("USERS_PRM"));
    const int prm = f && !TableOptions.isEmpty() && !f->isNull() ? f->asInteger() : 0;
    TableOptions.close();
    return prm;
}

// ------------------------------------------------------------ rights, again

void TMainForm::restoreRightsBaseline()
{
    QHash<QString, QVariant> &b = rightsBaseline_;
    if (!rightsBaselineTaken_) {
        rightsBaselineTaken_ = true;
        for (const char *n : kRightsActions)
            if (QAction *a = action(QString::fromLatin1(n)))
                b.insert(QStringLiteral("a:") + n, a->isVisible());
        b.insert(QStringLiteral("t:ToolButton_ExportToExcel"), ToolButtonShown(QStringLiteral("ToolButton_ExportToExcel")));
        for (const char *n : kRightsHidden)
            if (QWidget *w = control(QString::fromLatin1(n)))
                b.insert(QStringLiteral("h:") + n, w->isHidden());
        for (const char *n : kRightsDisabled)
            if (QWidget *w = control(QString::fromLatin1(n)))
                b.insert(QStringLiteral("e:") + n, !w->testAttribute(Qt::WA_ForceDisabled));
        for (const char *n : kRightsClickLabels)
            if (QWidget *w = control(QString::fromLatin1(n)))
                b.insert(QStringLiteral("c:") + n, w->property("clickAction"));
        if (QWidget *w = control(QStringLiteral("LabelStaffBlank")))
            b.insert(QStringLiteral("s:LabelStaffBlank"), w->styleSheet());
        if (QWidget *w = control(QStringLiteral("DBNavigator_contacts")))
            b.insert(QStringLiteral("w:DBNavigator_contacts"), QSize(w->minimumWidth(), w->maximumWidth()));
        return;
    }
    for (const char *n : kRightsActions)
        if (QAction *a = action(QString::fromLatin1(n)); a && b.contains(QStringLiteral("a:") + n))
            a->setVisible(b.value(QStringLiteral("a:") + n).toBool());
    SetToolButtonShown(QStringLiteral("ToolButton_ExportToExcel"), b.value(QStringLiteral("t:ToolButton_ExportToExcel")).toBool());
    for (const char *n : kRightsHidden)
        if (QWidget *w = control(QString::fromLatin1(n)); w && b.contains(QStringLiteral("h:") + n))
            w->setHidden(b.value(QStringLiteral("h:") + n).toBool());
    for (const char *n : kRightsDisabled)
        if (QWidget *w = control(QString::fromLatin1(n)); w && b.contains(QStringLiteral("e:") + n))
            w->setEnabled(b.value(QStringLiteral("e:") + n).toBool());
    for (const char *n : kRightsClickLabels)
        if (QWidget *w = control(QString::fromLatin1(n)); w && b.contains(QStringLiteral("c:") + n))
            w->setProperty("clickAction", b.value(QStringLiteral("c:") + n));
    if (QWidget *w = control(QStringLiteral("LabelStaffBlank")))
        w->setStyleSheet(b.value(QStringLiteral("s:LabelStaffBlank")).toString());
    if (QWidget *w = control(QStringLiteral("DBNavigator_contacts")); w && b.contains(QStringLiteral("w:DBNavigator_contacts"))) {
        const QSize widths = b.value(QStringLiteral("w:DBNavigator_contacts")).toSize();
        w->setMinimumWidth(widths.width());
        w->setMaximumWidth(widths.height());
    }
    // The card's posts commit themselves, as the window sets them up.
    QueryClients_Update.setAutoCommit(true);
    // The staff column and its card controls as the grid settings have them;
    // the staff condition and the card's task filter of an own-only user go.
    ApplyClientColumnVisibility();
    StaffCondition.clear();
    Query_Task_cur.setFilterMarker(QStringLiteral("/*StaffFilter*/"), QString());
}

void TMainForm::ApplyUserState()
{
    // The user's mailing keys.
    if (IniTable) {
        try {
            MaxEmailThreads = IniTable->ReadInteger("EMAIL", "Max_Email_Threads", 1);
            IsPorcionKey = QStringLiteral("Is_Porcion_Staff_%1").arg(CurrentStaffId);
            AddSignatureKey = QStringLiteral("Add_Signature_Email_Staff_%1").arg(CurrentStaffId);
            AddSignature = IniTable->ReadBool("EMAIL", AddSignatureKey, false);
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    }
    // The users page: with logins on for the administrator only (the tabs
    // are not shown while the detail view holds the window).
    const bool admin = IsAdministrator(CurrentStaffId, CurrentStaffName);
    const int staffsTab = PageControl1->indexOf(TabSheetStaffs);
    if (!PageControl1->tabBar()->isHidden())
        PageControl1->setTabVisible(staffsTab, UsersPrm != 1 || admin);
    if (UsersPrm == 1 && !admin && PageControl1->currentIndex() == staffsTab)
        PageControl1->setCurrentWidget(FirmsSheet);
    ApplyRights();
    if (DatabaseMode == QLatin1String("loc"))
        action("N_Server")->setVisible(false);
    DisableUnbuiltCommands();
    if (!FIB_DB.connected())
        return;
    // The lists with the user's filter: the client list (its staff
    // condition), the task lists and the controller's list.
    TasksFormShow();
    try {
        ComboBox_CityChange();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
}

// ------------------------------------------------------------ sessions

TMainForm::SessionState TMainForm::captureSession() const
{
    SessionState s;
    s.databaseName = FIB_DB.databaseName();
    s.alias = DatabaseAlias;
    s.caption = DatabaseCaption;
    s.usersPrm = UsersPrm;
    s.staffId = CurrentStaffId;
    s.staffName = CurrentStaffName;
    s.ownOnly = RightOwnOnly;
    s.readOnly = RightReadOnly;
    s.fullAll = RightFullAll;
    s.email = RightEmail;
    s.sms = RightSms;
    s.canDel = RightCanDel;
    s.canExcel = RightCanExcel;
    s.loggedIn = ActivityThread && !ActivityThread->UserName().isEmpty();
    return s;
}

void TMainForm::restoreSessionGlobals(const SessionState &s)
{
    DatabaseAlias = s.alias;
    DatabaseCaption = s.caption;
    UsersPrm = s.usersPrm;
    CurrentStaffId = s.staffId;
    CurrentStaffName = s.staffName;
    RightOwnOnly = s.ownOnly;
    RightReadOnly = s.readOnly;
    RightFullAll = s.fullAll;
    RightEmail = s.email;
    RightSms = s.sms;
    RightCanDel = s.canDel;
    RightCanExcel = s.canExcel;
}

void TMainForm::resumeLogin(const SessionState &s, bool entryRow)
{
    if (s.usersPrm != 1)
        return;
    // The user logged in on this database earlier in the run; its new
    // attachment learns who works on it, without a second password.
    if (s.loggedIn && ActivityThread) {
        try {
            ActivityThread->ForgetUser();
            const QString stored =
                SelectStringP(QStringLiteral("select STAFF_PSWD from STAFFS where ID_STAFF = ?"), {s.staffId});
            if (ActivityThread->DoLogin(s.staffName, stored) != 1)
                QZ_TRACE(QStringLiteral("DO_LOGIN refused the user of the database opened again"));
        } catch (const std::exception &e) {
            QZ_TRACE(QString::fromUtf8(e.what()));
        }
    }
    if (entryRow && !WriteSessionRow(FIB_DB, SessionTypeLogin()))
        QZ_TRACE(QStringLiteral("USER_SESSIONS: entry row not written"));
}

void TMainForm::showOpenDatabase()
{
    // What start-up takes from its database: the settings table, the
    // reference lists, the captions of the user-defined fields.
    try {
        delete IniTable;
        IniTable = nullptr;
        IniTable = new TFIBIniFile(*this, QStringLiteral("initable"));
    } catch (const std::exception &e) {
        QZ_TRACE(QString::fromUtf8(e.what()));
    }
    try {
        for (fb::DataSet *ds : {&QueryCity, &QueryRegions, &QueryCountry, &QueryType, &QueryList1, &QueryList2,
                                &QueryList3, &QueryLevel, &QueryStaff, &QueryMetro})
            ds->close();
        OpenLookups();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
    try {
        TableOptions.close();
        LoadUserFieldCaptions(TableOptions);
        ApplyMainFormCaptions();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
    RefreshAfterReconnect(QString());
    ApplyUserState();
    // The card shown before stays in its mode: it shows the client the list
    // stands on, or, opened from the task page, the client of the current
    // task.  A database with no client there gives the card up for that
    // list, as a card never opens on an empty list: no box takes typing
    // that has no client to be kept for.
    if (PageControl3->currentWidget() == BlankSheet) {
        fb::DataSet &source = DetailSource == QLatin1String("tasks") ? Query_tasks : QueryClients;
        bool shown = false;
        try {
            if (source.active() && !source.isEmpty()) {
                AllRefresh(source);
                shown = QueryClients_Update.active() && !QueryClients_Update.isEmpty();
            }
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
        if (shown)
            ShowCardHeading();
        else
            LeaveCardForList();
    }
    SetDatabaseWindowCaption();
}

TMainForm::TSwitchOutcome TMainForm::SwitchDatabase(const QString &databaseName, const QString &alias,
                                                    QString *failure, bool fromTemplate)
{
    if (failure)
        failure->clear();
    // What the card holds was typed for the database left: it is saved there
    // first, as a move to another client saves it, and a refused save (said)
    // keeps the card, its text and the database.  A connection already lost
    // saves nothing: the typing goes, as the loss said.  Nothing typed for
    // one database is shown or saved in another.
    if (FIB_DB.connected() && !SaveCardBeforeLeaving())
        return TSwitchOutcome::Cancelled;
    DropCardEdits();
    // The card is read again from the database entered (or the one that
    // stays open) once its list is open.
    QueryContacts.close();
    QueryClients_Update.close();
    if (DS_ClientsUpdate)
        DS_ClientsUpdate->refresh();
    const SessionState old = captureSession();
    // Leaving: as the close of the program leaves a database.
    if (FIB_DB.connected())
        LogoutAtShutdown(FIB_DB);
    else if (ActivityThread)
        ActivityThread->ForgetUser();  // the lost attachment took it along
    int prm = 0;
    QString error;
    bool upgradeFailed = false;
    bool loginCancelled = false;
    // The password that served the database left (one asked for another
    // server and refused there does not).
    const QString oldPassword = FIB_DB.password();
    {
        WaitCursor wait;
        closeConnection(FIB_DB);
        // The way back should its upgrade not finish, made before the
        // first step as at a start.
        UpgradeWayBack wayBack;
        try {
            FIB_DB.setDatabaseName(databaseName);
            const QString back = QStringLiteral("Работать с этой базой данных нельзя, программа вернётся к базе "
                                                "данных, открытой до этого.");
            if (fromTemplate) {
                upgradeFailureNote = back;
                upgradeNextNote = back;
            }
            else
                wayBack.prepare(*this, DatabaseMode == QLatin1String("net"), back);
            // A server that refuses the login asks for the password; the
            // user's Cancel there cancels the switch.
            if (DatabaseMode == QLatin1String("net")) {
                if (!ConnectAskingServerPassword(FIB_DB, this))
                    loginCancelled = true;
            } else {
                FIB_DB.connect();
            }
            wayBack.finish(*this);
            // Never entered below the current version.
            upgradeFailed = !loginCancelled && schemaUpgradeFailed;
            if (!upgradeFailed && !loginCancelled)
                prm = ReadLoginSetting();
        } catch (const fb::Error &e) {
            wayBack.finish(*this);
            error = e.message();
            // A local file the engine refuses as such: why, in Russian, with
            // the engine's words as detail.
            if (DatabaseMode != QLatin1String("net"))
                if (const QString refusal = LocalDatabaseRefusal(e); !refusal.isEmpty())
                    error = refusal + EngineMessageDetail(e.message());
        }
    }
    TSwitchOutcome outcome = upgradeFailed    ? TSwitchOutcome::UpgradeFailed
                             : loginCancelled  ? TSwitchOutcome::Cancelled
                             : error.isEmpty() ? TSwitchOutcome::Switched
                                               : TSwitchOutcome::NotOpened;
    if (outcome == TSwitchOutcome::Switched) {
        DatabaseAlias = alias;
        DatabaseCaption = DatabaseCaptionOf(alias);
        if (prm == 1) {
            // The login window of this database, as at a start on it: the
            // user and his rights are set only by a successful login.
            const bool entered = ShowLoginWindow(*this);
            if (LoginAppForm)
                LoginAppForm->TerminateRequested = false;
            if (!entered)
                outcome = TSwitchOutcome::Cancelled;
        } else {
            // Without logins, as a start: user 1, no name, every right.
            CurrentStaffId = 1;
            CurrentStaffName.clear();
            ApplyStaffRights(TStaffRights{});
            RightCanDel = true;
        }
    }
    if (outcome == TSwitchOutcome::Switched) {
        UsersPrm = prm;
        showOpenDatabase();
        // Files beside the database that cannot work there are said once, as
        // it opens.
        if (const QString problem = ServerFilesProblem(FIB_DB, DatabaseAlias); !problem.isEmpty())
            dlg::warning(problem);
        return outcome;
    }

    // Back to the database that was open, with its user.
    if (failure)
        *failure = error;
    closeConnection(FIB_DB);
    restoreSessionGlobals(old);
    FIB_DB.setDatabaseName(old.databaseName);
    FIB_DB.setPassword(oldPassword);
    QString lost;
    if (!old.databaseName.isEmpty()) {
        WaitCursor wait;
        try {
            FIB_DB.connect();
        } catch (const fb::Error &e) {
            lost = e.message();
        }
    }
    if (FIB_DB.connected()) {
        resumeLogin(old, true);
        showOpenDatabase();
        return outcome;
    }
    QZ_TRACE(QStringLiteral("the database that was open cannot be opened again: ") + lost);
    if (ActivityThread)
        ActivityThread->ForgetUser();
    ApplyUserState();
    dlg::error(QStringLiteral("Базу данных %1, открытую до этого, не удалось открыть снова:\n%2\n\n"
                              "Программа не подключена ни к одной базе данных. Откройте базу данных снова "
                              "или закройте программу.")
                   .arg(old.databaseName, lost));
    return outcome;
}
