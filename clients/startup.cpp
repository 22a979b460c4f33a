#include "startup.h"

#include "export.h"

#include "russianui.h"

#include "aboutbox.h"
#include "defaultform.h"
#include "products.h"
#include "activity.h"
#include "loginform.h"
#include "sessionsform.h"
#include "blowfish.h"
#include "captions.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "globals.h"
#include "inifile.h"
#include "mailermanager.h"
#include "mainform.h"
#include "serverform.h"
#include "smsengine.h"
#include "trace.h"
#include "termsignals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QDialog>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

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
    const QString stored = ini.ReadString("Server", "Password", QString());
    if (!stored.isEmpty() && Blowfish && !Blowfish->TryDecryptString(stored, password)) {
        QZ_TRACE("qz.ini [Server] Password cannot be deciphered");
        password.clear();
    }
    form.setLogin(user, password);
}

bool tryConnect(TMainForm &form)
{
    try {
        form.FIB_DB.connect();
        return true;
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
        return false;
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

}  // namespace

QString LocalDatabaseFile(const QString &folder, const QString &alias, QString &problem)
{
    problem.clear();
    QString path = folder + alias + ".FDB";
    const QFileInfo exact(path);
    if (!exact.exists() && !exact.isSymLink()) {
        // The name in another case ("base.fdb", as a restore or another
        // system wrote it).
        const QString wanted = QFileInfo(alias + ".FDB").fileName();
        const QFileInfo in(path);
        const QStringList names = in.dir().entryList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &n : names)
            if (n.compare(wanted, Qt::CaseInsensitive) == 0) {
                path = in.dir().filePath(n);
                break;
            }
    }
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ELOOP)
            problem = QStringLiteral("Путь к базе данных %1 ведёт по кольцу символических ссылок.").arg(path);
        return path;  // a missing file: the connect says so
    }
    if (!S_ISREG(st.st_mode))
        problem = QStringLiteral("%1 не является файлом базы данных.").arg(path);
    return path;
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
    // 2.  A settings file that cannot serve ends the run before anything
    // relies on it.
    {
        const QString problem = TIniFile::CheckFile(ProgramFolder() + "qz.ini");
        if (!problem.isEmpty()) {
            dlg::error(problem);
            exitCode = 1;
            return nullptr;
        }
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
        DefaultStaffName = ini.ReadString("Staff", "Staff", QString());
        iniIp = ini.ReadString("Server", "IP", QString());
        DatabaseCaption = ini.ReadString("Server", "Database", "qz");
        CurrentStaffId = 1;
        if (DatabaseCaption == "qz" || DatabaseCaption == "qz-demo")
            DatabaseCaption = QStringLiteral("Основная");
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
        // 8.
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
            else
                ServerForm->exec();
            if (ServerFormCancelled) {
                delete splash;
                delete form;
                exitCode = 0;
                return nullptr;
            }
            form->FIB_DB.setDatabaseName(ServerHost + ":" + DatabaseAlias);
            if (!tryConnect(*form)) {
                // A failed after-connect leaves the connection open: close it
                // so that the loop asks again.
                if (form->FIB_DB.connected())
                    form->FIB_DB.disconnect();
                dlg::error(QStringLiteral("Не удалось подключиться к серверу!"));
            }
        }
        IniTable = new TFIBIniFile(*form, "initable");
        fillFilters(*form);
    } else {
        // 9.
        BasePath = ProgramFolder();
        QString problem;
        form->FIB_DB.setDatabaseName(LocalDatabaseFile(BasePath, DatabaseAlias, problem));
        if (!problem.isEmpty()) {
            delete splash;
            dlg::error(problem);
            delete form;
            exitCode = 1;
            return nullptr;
        }
        try {
            if (!form->FIB_DB.connected())
                form->FIB_DB.connect();
        } catch (const fb::Error &e) {
            delete splash;
            dlg::error(QStringLiteral("Не удалось открыть базу данных %1:\n%2")
                           .arg(form->FIB_DB.databaseName(), e.message()));
            delete form;
            exitCode = 1;
            return nullptr;
        }
        IniTable = new TFIBIniFile(*form, "initable");
        fillFilters(*form);
        form->OpenClientListAtStartup();
        fb::Field *small = form->QueryClients.active() ? form->QueryClients.findField("NAME_SMALL") : nullptr;
        form->StatusBar->setPanelText(0, small ? small->asString() : QString());
        form->SetClientCountText(form->QueryClients.active() ? form->QueryClients.recordCount() : 0);
    }
    // 10.
    CreateDefaultForm(*form);
    // 11.
    delete splash;
    // 12.
    UsersPrm = -1;
    try {
        form->TableOptions.open();
        fb::Field *f = form->TableOptions.findField("USERS_PRM");
        UsersPrm = f && !form->TableOptions.isEmpty() && !f->isNull() ? f->asInteger() : 0;
        form->TableOptions.close();
    } catch (const fb::Error &e) {
        // Without its settings row the database would open without the
        // login it may ask for.
        dlg::error(QStringLiteral("Не удалось прочитать настройки базы данных %1:\n%2")
                       .arg(form->FIB_DB.databaseName(), e.message()));
        delete form;
        exitCode = 1;
        return nullptr;
    }
    // 13.
    const std::function<bool()> showLogin =
        Startup.showLogin ? Startup.showLogin : [] { return LoginAppForm->ExecuteLogin() == QDialog::Accepted; };
    if (UsersPrm == 1 && !showLogin()) {
        delete form;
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
    form->show();
    return form;
}

void ShutDown()
{
    // Exported client data does not outlive the run.
    RemovePrivateFolders();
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

// A termination signal on the interface thread: whatever window is open, the
// run ends within a few seconds, the work stopped and the connection closed.
void EndOnSignal(int sig)
{
    QZ_TRACE(QStringLiteral("signal %1: the program ends").arg(sig));
    ArmTerminationDeadline(5000);
    StopRequested = true;
    if (!mainLoopRunning) {
        // Still starting (a server or login window may be open): nothing to
        // save yet.
        try {
            if (MainForm)
                MainForm->FIB_DB.disconnect();
        } catch (...) {
        }
        _exit(128 + sig);
    }
    // Modal windows and message boxes let go; their loops end with the main
    // one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            d->reject();
    QCoreApplication::exit(128 + sig);
}

}  // namespace

int RunProgram(int argc, char **argv)
{
    // Before any thread exists, so that every thread inherits it.
    InstallTerminationSignals();
    DiagnosticsStart(argc, argv);
    ActivityModuleStart();
    QApplication app(argc, argv);
    // Qt's own dialogs and buttons ("Да", "Нет", the file dialog) and the
    // calendars in Russian.
    InstallRussianUi(app);
    SetTerminationHandler(EndOnSignal);
    InstallInputActivityTracker();
    int exitCode = 0;
    TMainForm *form = StartUp(exitCode);
    int rc = exitCode;
    if (form) {
        mainLoopRunning = true;
        rc = app.exec();
        mainLoopRunning = false;
        if (const int sig = TerminationSignal()) {
            // The close work of the window without its question: layouts,
            // the exit session row and the logout.
            try {
                form->FormClose();
            } catch (...) {
            }
            rc = 128 + sig;
        }
        ShutDown();
        delete form;
    } else {
        ShutDown();
    }
    if (const int sig = TerminationSignal())
        rc = 128 + sig;
    return rc;
}
