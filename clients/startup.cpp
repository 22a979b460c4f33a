#include "startup.h"

#include "export.h"

#include "filedialogguard.h"
#include "russianui.h"

#include "aboutbox.h"
#include "dbadmin.h"
#include "defaultform.h"
#include "products.h"
#include "activity.h"
#include "loginform.h"
#include "sessionsform.h"
#include "blowfish.h"
#include "captions.h"
#include "consoledetach.h"
#include "dialogs.h"
#include "fbdb.h"
#include "fibinifile.h"
#include "globals.h"
#include "gridformat.h"
#include "guardedapp.h"
#include "inifile.h"
#include "mailermanager.h"
#include "mainform.h"
#include "serverform.h"
#include "tempcopies.h"
#include "smsengine.h"
#include "trace.h"
#include "termsignals.h"
#include "schemaupgrade.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QDialog>
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

StartupHooks Startup;

namespace {

QSize screenSize()
{
    if (Startup.screenSize)
        return Startup.screenSize();
    if (QScreen *s = QGuiApplication::primaryScreen())
        return s->size();
    return QSize(0, 0);
}

// The server login of mode "net" and the services: qz.ini [Server] User
// (default SYSDBA) and Password (enciphered).
void applyServerLogin(TMainForm &form, TIniFile &ini)
{
    const QString user = ini.ReadString("Server", "User", "SYSDBA");
    QString password;
    // A value in the old cipher form is written again in the new one.
    if (!ReadEncipheredSetting(ini, "Server", "Password", password) &&
        !ini.ReadString("Server", "Password", QString()).isEmpty())
        QZ_TRACE("qz.ini [Server] Password cannot be deciphered");
    form.setLogin(user, password);
}

// Mode "net": one connection attempt.  A login the server refuses is said
// and the password asked for (kept as the settings keep it); a cancelled
// password leaves the server window to the caller, without a second word.
enum class NetConnect { Connected, Failed, LoginCancelled };
NetConnect tryConnect(TMainForm &form)
{
    try {
        return ConnectAskingServerPassword(form.FIB_DB) ? NetConnect::Connected : NetConnect::LoginCancelled;
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
        return NetConnect::Failed;
    }
}

// The reference lists and the filter boxes; a database without them (an
// error here) leaves the boxes empty.
void fillFilters(TMainForm &form)
{
    try {
        form.OpenLookups();
        form.Fill_ComboBox_Filter();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
}

// The form of a start-up that ends early: the termination signal no longer
// reaches its connection.
void dropForm(TMainForm *form)
{
    SetTerminationInterrupt(nullptr);
    delete form;
}

// A termination signal that came during start-up: the start-up ends at the
// next step, with nothing written, and the run with 128 + the signal.
bool terminating(int &exitCode)
{
    if (const int sig = TerminationSignal()) {
        exitCode = 128 + sig;
        return true;
    }
    return false;
}

// A failed upgrade step has said so (with the way back) in its message:
// the main window never opens over a database below the current version.
bool upgradeFailed(TMainForm &form, int &exitCode)
{
    if (!form.schemaUpgradeFailed)
        return false;
    exitCode = 1;
    return true;
}

// What a failed upgrade step's message says the start-up does next.
const QString kUpgradeFailedAtStart = QStringLiteral("Работать с этой базой данных нельзя, программа будет закрыта.");

}  // namespace

bool ShowLoginWindow(TMainForm &form)
{
    if (Startup.showLogin)
        return Startup.showLogin();
    if (!LoginAppForm)
        LoginAppForm = new TLoginAppForm(form, &form);
    return LoginAppForm->ExecuteLogin() == QDialog::Accepted;
}

TMainForm *StartUp(int &exitCode)
{
    exitCode = 0;
    // 1.
    QCoreApplication::setApplicationName("Tarvolin");
    EnsureLangStrings();
    LoadCustomerEdition();
    EnsureMailerManager();
    CreateBlowfish();
    SmsEngineStart();
    // Copies a killed run left in "Temp".
    RemoveLeftTempCopies();
    // 2.  A settings file that cannot serve ends the run before anything
    // relies on it.
    {
        bool readOnly = false;
        const QString problem = TIniFile::CheckFile(ProgramFolder() + "qz.ini", &readOnly);
        if (!problem.isEmpty()) {
            dlg::error(problem);
            exitCode = 1;
            return nullptr;
        }
        // A settings file the installation keeps read-only: the program runs
        // on what it holds and writes nothing to it.
        if (readOnly)
            dlg::warning(QStringLiteral("Файл настроек %1 доступен только для чтения: изменения настроек не будут "
                                        "сохранены.")
                             .arg(ProgramFolder() + "qz.ini"));
        // Secrets can be saved, but the key they are enciphered with ends
        // with this run.
        else if (CipherKeyForThisRunOnly())
            dlg::warning(RunOnlyKeyStartMessage());
        // A write that cannot be made later (a full disk, a folder in which
        // no new file can be made) leaves the file whole and is said once,
        // as for a read-only file: no later write of the run is tried.
        if (!readOnly)
            TIniFile::SetWriteFailureNotice(ProgramFolder() + "qz.ini", [](const QString &message) {
                QZ_TRACE(message);
                if (QThread::currentThread() == qApp->thread())
                    dlg::warning(message);
                else
                    QMetaObject::invokeMethod(qApp, [message] { dlg::warning(message); }, Qt::QueuedConnection);
            });
        // Secrets remembered in a run whose key could not be kept: gone.
        const QStringList lost = UnreadableRememberedSecrets(TIniFile(ProgramFolder() + "qz.ini"));
        if (!lost.isEmpty())
            dlg::warning(UnreadableSecretsMessage(lost));
    }
    QString iniIp;
    bool firstLaunch;
    {
        TIniFile ini(ProgramFolder() + "qz.ini");
        firstLaunch = ini.ReadBool("Options", "FirstLaunch", true);
        // Stored enciphered by the settings window.
        SmsSender = ini.ReadString("Names", "SMS_Sender", QString());
        if (QString plain; !SmsSender.isEmpty() && Blowfish && Blowfish->TryDecryptString(SmsSender, plain))
            SmsSender = plain;
        else if (!SmsSender.isEmpty() && !TBlowfish::IsOldCipherForm(SmsSender))
            SmsSender.clear();  // enciphered with a key this run does not have: no sender, not its cipher text
        DefaultStaffName = ini.ReadString("Staff", "Staff", QString());
        iniIp = ini.ReadString("Server", "IP", QString());
        DatabaseCaption = DatabaseCaptionOf(ini.ReadString("Server", "Database", "qz"));
        CurrentStaffId = 1;
        DatabaseAlias = ini.ReadString("Server", "Database", "qz-demo");
        // 3.
        if (firstLaunch) {
            const QSize s = screenSize();
            ini.WriteBool("Options", "OneDetailPage", s.height() > 899 && s.width() > 1270);
            ini.WriteBool("Options", "FirstLaunch", false);
        }
    }
    // 4.
    TAboutBox *splash = TAboutBox::CreateSplash();
    QCoreApplication::processEvents();
    // 5.
    auto *form = new TMainForm;
    // A termination signal cuts a long statement of the start-up (the list's
    // fetch, the upgrade) so that the run ends at once.
    SetTerminationInterrupt([db = &form->FIB_DB] { db->cancelOperation(); });
    SessionsForm = new TSessionsForm(*form, form);
    LoginAppForm = new TLoginAppForm(*form, form);
    ServerForm = new TServerForm(form);
    // The exit session row and the logout when the window closes.
    form->onClose = [form] { LogoutAtShutdown(form->FIB_DB); };
    if (Startup.mainFormCreated)
        Startup.mainFormCreated(*form);
    // 7.
    {
        TIniFile ini(ProgramFolder() + "qz.ini");
        DatabaseMode = ini.ReadString("Server", "Mode", "loc").trimmed().toLower() == "net" ? "net" : "loc";
        applyServerLogin(*form, ini);
        form->SetLockTimeout(ini.ReadInteger("Server", "LockTimeout", DbSession::kDefaultLockTimeout));
    }
    RightCanDel = true;
    if (DatabaseMode == "net") {
        // 8.  The way back should the upgrade not finish: a backup on the
        // server made before its first step.
        UpgradeWayBack wayBack;
        wayBack.prepare(*form, true, kUpgradeFailedAtStart);
        if (!iniIp.isEmpty()) {
            form->FIB_DB.setDatabaseName(iniIp + ":" + DatabaseAlias);
            tryConnect(*form);
        }
        ServerFormFromMenu = false;
        ServerFormCancelled = false;
        while (!form->FIB_DB.connected()) {
            ServerForm->PrepareForStartup();
            if (Startup.showServerForm)
                Startup.showServerForm();
            else {
                QZ_TRACE("the server window opens");
                ServerForm->exec();
            }
            if (ServerFormCancelled) {
                delete splash;
                dropForm(form);
                exitCode = 0;
                return nullptr;
            }
            form->FIB_DB.setDatabaseName(ServerHost + ":" + DatabaseAlias);
            const NetConnect result = tryConnect(*form);
            if (result != NetConnect::Connected) {
                // A failed after-connect leaves the connection open: close it
                // so that the loop asks again.
                if (form->FIB_DB.connected())
                    form->FIB_DB.disconnect();
                if (result == NetConnect::Failed)
                    dlg::error(QStringLiteral("Не удалось подключиться к серверу!"));
            }
        }
        wayBack.finish(*form);
        if (upgradeFailed(*form, exitCode)) {
            delete splash;
            dropForm(form);
            return nullptr;
        }
        IniTable = new TFIBIniFile(*form, "initable");
        fillFilters(*form);
    } else {
        // 9.
        BasePath = ProgramFolder();
        // A database opened from another folder is kept by its path; its
        // alias is still its name.
        const QString setting = DatabaseAlias;
        DatabaseAlias = LocalDatabaseAlias(setting);
        if (DatabaseAlias != setting)
            DatabaseCaption = DatabaseCaptionOf(DatabaseAlias);
        QString problem;
        form->FIB_DB.setDatabaseName(LocalDatabaseFile(BasePath, setting, problem));
        if (!problem.isEmpty()) {
            delete splash;
            dlg::error(problem);
            dropForm(form);
            exitCode = 1;
            return nullptr;
        }
        // The way back should the upgrade not finish: a copy of the file
        // made before its first step.
        UpgradeWayBack wayBack;
        wayBack.prepare(*form, false, kUpgradeFailedAtStart);
        try {
            if (!form->FIB_DB.connected())
                form->FIB_DB.connect();
        } catch (const fb::Error &e) {
            delete splash;
            if (terminating(exitCode)) {
                dropForm(form);
                return nullptr;
            }
            // A file the engine refuses as such is said in Russian, with the
            // key that names it; the engine's words follow as detail.
            if (const QString refusal = LocalDatabaseRefusal(e); !refusal.isEmpty())
                dlg::error(QStringLiteral("Не удалось открыть базу данных %1: %2\n%3")
                               .arg(form->FIB_DB.databaseName(), refusal, LocalDatabaseKeyHint()) +
                           EngineMessageDetail(e.message()));
            else
                dlg::error(QStringLiteral("Не удалось открыть базу данных %1:\n%2")
                               .arg(form->FIB_DB.databaseName(), e.message()));
            dropForm(form);
            exitCode = 1;
            return nullptr;
        }
        wayBack.finish(*form);
        if (upgradeFailed(*form, exitCode)) {
            delete splash;
            dropForm(form);
            return nullptr;
        }
        IniTable = new TFIBIniFile(*form, "initable");
        fillFilters(*form);
        if (!terminating(exitCode))
            form->OpenClientListAtStartup();
        if (terminating(exitCode)) {
            delete splash;
            dropForm(form);
            return nullptr;
        }
        fb::Field *small = form->QueryClients.active() ? form->QueryClients.findField("NAME_SMALL") : nullptr;
        form->StatusBar->setPanelText(0, small ? small->asString() : QString());
        form->SetClientCountText(form->QueryClients.active() ? form->QueryClients.recordCount() : 0);
    }
    if (terminating(exitCode)) {
        delete splash;
        dropForm(form);
        return nullptr;
    }
    // 10.
    CreateDefaultForm(*form);
    // 11.
    delete splash;
    // 12.  A signal that came meanwhile ends the start-up here: the
    // connection no longer serves it.
    if (terminating(exitCode)) {
        dropForm(form);
        return nullptr;
    }
    UsersPrm = -1;
    try {
        UsersPrm = form->ReadLoginSetting();
    } catch (const fb::Error &e) {
        // Without its settings row the database would open without the
        // login it may ask for.
        dlg::error(QStringLiteral("Не удалось прочитать настройки базы данных %1:\n%2")
                       .arg(form->FIB_DB.databaseName(), e.message()));
        dropForm(form);
        exitCode = 1;
        return nullptr;
    }
    // 13.
    if (UsersPrm == 1 && !ShowLoginWindow(*form)) {
        dropForm(form);
        exitCode = 0;
        return nullptr;
    }
    // 14.
    try {
        LoadUserFieldCaptions(form->TableOptions);
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
    form->LangMainMenu();
    form->ApplyMainFormCaptions();
    // 15.
    form->aFiltCreate();
    // 16.
    if (terminating(exitCode)) {
        dropForm(form);
        return nullptr;
    }
    // Files beside the database that cannot work there are said once, as it
    // opens.
    if (const QString problem = ServerFilesProblem(form->FIB_DB, DatabaseAlias); !problem.isEmpty())
        dlg::warning(problem);
    form->show();
    return form;
}

void ShutDown()
{
    SetTerminationInterrupt(nullptr);
    // Exported client data does not outlive the run.
    RemovePrivateFolders();
    RemoveTempCopies();
    SmsEngineFinish();
    FreeActivityThread();
    FreeBlowfish();
    delete MailerManager;
    MailerManager = nullptr;
    delete LangStrings;
    LangStrings = nullptr;
}

namespace {

bool mainLoopRunning = false;

// What the end by a signal keeps of its time (the process is ended by force
// 4.5 s after the signal) for the work after the wait for a running e-mail
// campaign's threads: its counts, the units' ends and the window's own.
constexpr int kAfterMailEndMs = 600;

// A termination signal on the interface thread: whatever window is open, the
// run ends within a few seconds, the work stopped and the connection closed.
void EndOnSignal(int sig)
{
    QZ_TRACE(QStringLiteral("signal %1: the program ends").arg(sig));
    StopRequested = true;
    if (!mainLoopRunning) {
        // Still starting (a server or login window may be open): nothing to
        // save yet, and nothing left open is committed.
        try {
            if (MainForm)
                MainForm->FIB_DB.abandon();
        } catch (...) {
        }
        _exit(128 + sig);
    }
    // The letters of a running e-mail campaign stop waiting for the server
    // now; they are recorded once the message loop has ended.
    if (MailerManager)
        MailerManager->Terminate();
    // Modal windows and message boxes let go; their loops end with the main
    // one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            d->reject();
    QCoreApplication::exit(128 + sig);
}

// The close work of a run ended by a signal, once its message loop has
// ended (or will run no more).
void closeEndedRun(TMainForm &form)
{
    // The close work of the window without its question: layouts, the exit
    // session row and the logout.  A statement cut by the signal is over;
    // the connection works again for these.
    try {
        form.FIB_DB.clearCancel();
    } catch (...) {
    }
    // The threads of a running e-mail campaign were told to end with the
    // signal and record their letters meanwhile, on a connection of their
    // own: the close work goes first (it takes a moment), then the campaign
    // has the rest of the time for its letters, and its counts are written.
    try {
        form.FormClose();
    } catch (...) {
    }
    try {
        FinishCampaignsAtTermination(form, std::max(TerminationMsLeft() - kAfterMailEndMs, 0));
    } catch (...) {
    }
}

// The display gone under the program (the X server ended: a logout whose
// display goes before the signals, a killed Xvfb): Qt's platform plugin
// says so ("The X11 connection broke ...") and ends the process at once
// with status 1, from inside the message loop, which never runs again.
// The message is caught on its way and the run ends there as on a
// hang-up (SIGHUP): the campaign's letters and counts recorded, the
// layouts kept, the exit session row, with the signal's status.  Nothing
// in that work waits for the message loop or puts up a window (from the
// signal on no box is shown), and the deadline of the signal holds.
QtMessageHandler previousMessageHandler = nullptr;

bool isDisplayLoss(QtMsgType type, const QString &message)
{
    return type != QtDebugMsg && type != QtInfoMsg &&
           (message.startsWith(QLatin1String("The X11 connection broke")) ||
            message.startsWith(QLatin1String("The Wayland connection broke")));
}

[[noreturn]] void endOnDisplayLoss()
{
    TakeTermination(SIGHUP);
    const int sig = TerminationSignal();
    static std::atomic<bool> ending{false};
    auto *app = QCoreApplication::instance();
    if (ending.exchange(true) || !app || QThread::currentThread() != app->thread()) {
        // Another thread (Xlib's, which would end the process too): the
        // interface thread meets the same loss and does the work; the
        // deadline ends the run whatever happens.
        for (;;)
            ::pause();
    }
    QZ_TRACE(QStringLiteral("the display is gone: the program ends as on signal %1").arg(sig));
    StopRequested = true;
    if (MailerManager)
        MailerManager->Terminate();
    if (mainLoopRunning && MainForm)
        closeEndedRun(*MainForm);
    try {
        ShutDown();
    } catch (...) {
    }
    // The work the loss cut (the letters of a campaign being recorded, or
    // any other write that handles events with its transaction open) never
    // resumes: what it left open is rolled back, not committed.  Work the
    // program finished was committed as it finished.
    try {
        if (MainForm)
            MainForm->FIB_DB.abandon();
    } catch (...) {
    }
    _exit(128 + sig);
}

void watchForDisplayLoss(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    if (isDisplayLoss(type, message))
        endOnDisplayLoss();
}

}  // namespace

int RunProgram(int argc, char **argv)
{
    // Standard descriptors open, none of them on the terminal but the error
    // output, and no controlling terminal: the engine's restore and backup
    // would ask the terminal for a next volume and wait there.
    DetachFromTerminal();
    // Before any thread exists, so that every thread inherits it.
    InstallTerminationSignals();
    // Before the display is opened: its loss ends the run as a signal does.
    previousMessageHandler = qInstallMessageHandler(watchForDisplayLoss);
    DiagnosticsStart(argc, argv);
    ActivityModuleStart();
    // Faults the grid absorbs (a column without its field) go to the trace.
    qzgrid::setFaultHook([](const QString &text) { QZ_TRACE(text); });
    TGuardedApplication app(argc, argv);
    // Qt's own dialogs and buttons ("Да", "Нет", the file dialog) and the
    // calendars in Russian.
    InstallRussianUi(app);
    InstallFileDialogGuard(app);
    SetTerminationHandler(EndOnSignal);
    // From a termination signal on no box is put up: the end must not wait
    // for a click that may never come (the session is going); what the box
    // would have said goes to the trace.
    dlg::SetUnanswered([](const dlg::Shown &box) {
        if (!TerminationSignal())
            return false;
        QZ_TRACE(QStringLiteral("box not shown, the program ends: ") + box.title + QStringLiteral(": ") + box.text);
        return true;
    });
    InstallInputActivityTracker();
    int exitCode = 0;
    TMainForm *form = nullptr;
    try {
        form = StartUp(exitCode);
    } catch (const std::exception &e) {
        // A fault of the start-up that nothing below caught (a settings file
        // that cannot be written, a folder the program cannot use): said,
        // and the run ends with status 1 rather than an abort.
        QString text = QString::fromUtf8(e.what());
        if (const auto *fe = dynamic_cast<const fb::Error *>(&e))
            text = fe->message();
        QZ_TRACE(QStringLiteral("start-up failed: %1").arg(text));
        dlg::error(text);
        form = nullptr;
        exitCode = 1;
    }
    int rc = exitCode;
    if (form) {
        mainLoopRunning = true;
        QTimer::singleShot(0, &app, [] { QZ_TRACE("the message loop runs"); });
        rc = app.exec();
        mainLoopRunning = false;
        if (const int sig = TerminationSignal()) {
            closeEndedRun(*form);
            rc = 128 + sig;
        }
        ShutDown();
        SetTerminationInterrupt(nullptr);
        delete form;
    } else {
        ShutDown();
    }
    if (const int sig = TerminationSignal())
        rc = 128 + sig;
    return rc;
}
