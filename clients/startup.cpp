#include "startup.h"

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

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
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

TMainForm *StartUp(int &exitCode)
{
    exitCode = 0;
    // 1.
    QCoreApplication::setApplicationName("Tarvolin");
    EnsureLangStrings();
    LoadCustomerEdition();
    EnsureMailerManager();
    CreateBlowfish();
    // 2.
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
        form->FIB_DB.setDatabaseName(BasePath + DatabaseAlias + ".FDB");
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
        if (!form->QueryClients.selectSQL().isEmpty()) {
            auto before = form->QueryClients.beforeScroll;
            auto after = form->QueryClients.afterScroll;
            form->QueryClients.beforeScroll = nullptr;
            form->QueryClients.afterScroll = nullptr;
            try {
                form->QueryClients.open();
                form->QueryClients.beforeScroll = before;
                form->QueryClients.afterScroll = after;
            } catch (const fb::Error &e) {
                QZ_TRACE(e.message());
            }
        }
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
        QZ_TRACE(e.message());
        UsersPrm = 0;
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
    SmsEngineFinish();
    FreeActivityThread();
    FreeBlowfish();
    delete MailerManager;
    MailerManager = nullptr;
    delete LangStrings;
    LangStrings = nullptr;
}

int RunProgram(int argc, char **argv)
{
    DiagnosticsStart(argc, argv);
    QApplication app(argc, argv);
    // Qt's own dialogs and buttons ("Да", "Нет", the file dialog) and the
    // calendars in Russian.
    InstallRussianUi(app);
    InstallInputActivityTracker();
    int exitCode = 0;
    TMainForm *form = StartUp(exitCode);
    int rc = exitCode;
    if (form) {
        rc = app.exec();
        ShutDown();
        delete form;
    } else {
        ShutDown();
    }
    return rc;
}
