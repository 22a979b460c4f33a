// The main window's database commands: clearing the database, opening
// another local database, changing the server location, and the backup,
// restore and new-database windows; the general progress window.
#include "backupform.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "newdatabaseform.h"
#include "progressgeneral.h"
#include "restoreform.h"
#include "serverform.h"
#include "trace.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <cmath>

namespace {

// Restores the cursor however a command ends.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Runs a command handler; what it raises goes to the error box (the
// application's standard error box of the original).
template <class F> void runCommand(F &&f)
{
    try {
        f();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

}  // namespace

// ------------------------------------------------------------ progress

void TMainForm::ShowGeneralProgress(const QString &caption, int total)
{
    TProgressGeneralFrm *p = EnsureProgressGeneralFrm(this);
    p->setWindowTitle(caption);
    p->TotalSteps = total;
    p->StepsDone = 0;
    p->MainProgress->setRange(0, 100);
    p->MainProgress->setValue(0);
    p->show();
    QCoreApplication::processEvents();
}

void TMainForm::StepGeneralProgress()
{
    TProgressGeneralFrm *p = EnsureProgressGeneralFrm(this);
    ++p->StepsDone;
    const int pos =
        p->TotalSteps > 0 ? static_cast<int>(std::lround(100.0 * p->StepsDone / p->TotalSteps)) : 0;
    p->MainProgress->setValue(std::clamp(pos, 0, 100));
    QCoreApplication::processEvents();
}

// ------------------------------------------------------------ clearing

void TMainForm::ResetGenerator(const QString &table, const QString &key, const QString &generator)
{
    ResetGeneratorToMax(*this, table, key, generator);
}

void TMainForm::ClearDatabase()
{
    ShowGeneralProgress(QStringLiteral("Удаление данных"), 29);
    struct Hide {
        ~Hide()
        {
            if (ProgressGeneralFrm)
                ProgressGeneralFrm->hide();
        }
    } hide;
    ClearDatabaseTables(*this, [this] { StepGeneralProgress(); });
}

void TMainForm::N_DeleteAllClick()
{
    // 1.-2.
    if (!dlg::yesNo(QStringLiteral("Вы уверены, что хотите удалить все данные из базы данных?")))
        return;
    if (dlg::show(dlg::Kind::YesNo, QStringLiteral("Подтверждение"),
                  QStringLiteral("Если продолжить, то вся база данных будет полностью удалена!\n"
                                 "Отменить процесс удаления?")) != dlg::Answer::No)
        return;
    // 3.
    if (DatabaseMode == QLatin1String("net"))
        dlg::information(
            QStringLiteral("Перед началом операции убедитесь, что все компьютеры отключены от базы данных!"));
    // 4.-7.  The cursor and the list's controls come back in every case.
    QString failure;
    bool cleared = false;
    {
        WaitCursor wait;
        QueryClients.disableControls();
        struct Enable {
            fb::DataSet &ds;
            ~Enable() { ds.enableControls(); }
        } enable{QueryClients};
        try {
            ClearDatabase();
            // Every statement of the clearing is committed by now.
            cleared = true;
            DetachClientScrollHandlers();
            struct Attach {
                TMainForm *f;
                ~Attach() { f->AttachClientScrollHandlers(); }
            } attach{this};
            for (fb::DataSet *ds : {&QueryClients, &Query_tasks}) {
                if (ds->selectSQL().isEmpty())
                    continue;
                ds->close();
                ds->open();
            }
            if (onReopenStaffStatistics)
                onReopenStaffStatistics();
            Fill_ComboBox_Filter();
        } catch (const fb::Error &e) {
            failure = e.message();
        }
    }
    if (!failure.isEmpty())
        dlg::error(failure);
    if (!cleared)
        return;
    // The status bar names the client the list now stands on: none.
    ShowCurrentClientName();
    ShowClientCount();
    dlg::information(QStringLiteral("Очистка базы данных закончена!"));
}

// ------------------------------------------------------------ reconnects

void TMainForm::RefreshAfterReconnect(const QString &countPrefix)
{
    // 1.
    try {
        Fill_ComboBox_Filter();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
    // 2.  The scroll handlers come back also when an opening fails.
    DetachClientScrollHandlers();
    try {
        if (!QueryClients.selectSQL().isEmpty())
            QueryClients.open();
        if (!VisitsQuery.selectSQL().isEmpty())
            VisitsQuery.open();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
    AttachClientScrollHandlers();
    // 3.
    fb::Field *small =
        QueryClients.active() && !QueryClients.isEmpty() ? QueryClients.findField(QStringLiteral("NAME_SMALL")) : nullptr;
    StatusBar->setPanelText(0, small ? small->asString() : QString());
    if (!countPrefix.isEmpty())
        StatusBar->setPanelText(1, countPrefix + QString::number(QueryClients.active() ? QueryClients.recordCount() : 0) +
                                       QStringLiteral("   "));
}

void TMainForm::SetDatabaseWindowCaption()
{
    // The title names the database now open.
    if (!DatabaseAlias.isEmpty())
        DatabaseCaption = DatabaseCaptionOf(DatabaseAlias);
    // The user is named when there is one (logins on); no empty name.
    const QString user = CurrentStaffName.trimmed();
    setWindowTitle(QStringLiteral("Tarvolin Veltrane (База данных: \"") + DatabaseCaption +
                   (user.isEmpty() ? QStringLiteral("\")") : QStringLiteral("\"; Пользователь: ") + user + QStringLiteral(")")));
}

void TMainForm::N_OpenOtherDBClick()
{
    // 1.
    const QString file = OpenDialog1->ExecuteOpen(this, BasePath);
    if (file.isEmpty())
        return;
    // 2.-4.  The database is entered as a start enters it: its own login
    // and rights.  A file that cannot be opened, or a cancelled login,
    // leaves the database that was open in use, with its user.
    // The next start opens the same file: a file of the program folder by
    // its name, any other by its path.
    const QString path = QFileInfo(file).absoluteFilePath();
    // A file the engine cannot open as a database is said before the open
    // database is left.
    if (const QString problem = LocalDatabaseFileProblem(path); !problem.isEmpty()) {
        dlg::error(problem);
        return;
    }
    const QString setting = LocalDatabaseSetting(BasePath, path);
    if (!LocalDatabaseSettingStorable(setting)) {
        dlg::error(QStringLiteral("Базу данных %1 нельзя открыть: в имени её файла есть перевод строки, пробел в "
                                  "конце или кавычки по краям, и программа не найдёт её при следующем запуске. "
                                  "Переименуйте файл и откройте его снова.")
                       .arg(path));
        return;
    }
    const QString alias = LocalDatabaseAlias(setting);
    QString failure;
    const TSwitchOutcome outcome = SwitchDatabase(path, alias, &failure);
    if (outcome == TSwitchOutcome::NotOpened) {
        dlg::error(QStringLiteral("Не удалось открыть базу данных %1:\n%2").arg(path, failure));
        return;
    }
    if (outcome != TSwitchOutcome::Switched)
        return;
    // 5.
    TIniFile(ProgramFolder() + QStringLiteral("qz.ini"))
        .WriteString(QStringLiteral("Server"), QStringLiteral("Database"), setting);
    // 6.
    SetDatabaseWindowCaption();
}

void TMainForm::N_ServerClick()
{
    if (!ServerForm)
        ServerForm = new TServerForm(this);
    // What the window's OK changes: taken back when no database is entered.
    const QString oldHost = ServerHost, oldAlias = DatabaseAlias;
    const QString ini = ProgramFolder() + QStringLiteral("qz.ini");
    const bool hadIp = TIniFile(ini).ValueExists(QStringLiteral("Server"), QStringLiteral("IP"));
    const bool hadDatabase = TIniFile(ini).ValueExists(QStringLiteral("Server"), QStringLiteral("Database"));
    const QString oldIniIp = TIniFile(ini).ReadString(QStringLiteral("Server"), QStringLiteral("IP"), QString());
    const QString oldIniDatabase = TIniFile(ini).ReadString(QStringLiteral("Server"), QStringLiteral("Database"), QString());
    auto takeBack = [&] {
        ServerHost = oldHost;
        DatabaseAlias = oldAlias;
        TIniFile f(ini);
        if (hadIp)
            f.WriteString(QStringLiteral("Server"), QStringLiteral("IP"), oldIniIp);
        else
            f.DeleteKey(QStringLiteral("Server"), QStringLiteral("IP"));
        if (hadDatabase)
            f.WriteString(QStringLiteral("Server"), QStringLiteral("Database"), oldIniDatabase);
        else
            f.DeleteKey(QStringLiteral("Server"), QStringLiteral("Database"));
    };
    // 1.
    ServerForm->PrepareForMenu();
    ServerFormFromMenu = true;
    ServerForm->exec();
    // 2.
    if (!ServerFormAccepted)
        return;
    // 3.-5.  The database is entered as a start enters it: its own login
    // and rights.  After a failure the window comes back; its Cancel, or a
    // cancelled login, leaves the database that was open in use, with its
    // user and its settings.
    for (;;) {
        const QString host = ServerHost, alias = DatabaseAlias;
        DatabaseAlias = oldAlias;
        const TSwitchOutcome outcome = SwitchDatabase(host + QStringLiteral(":") + alias, alias);
        if (outcome == TSwitchOutcome::Switched) {
            ServerHost = host;
            break;
        }
        ServerHost = oldHost;
        if (outcome == TSwitchOutcome::Cancelled || outcome == TSwitchOutcome::UpgradeFailed) {
            takeBack();
            return;
        }
        dlg::error(QStringLiteral("Не удалось подключиться к серверу!"));
        ServerForm->PrepareForMenu();
        ServerForm->exec();
        if (!ServerFormAccepted) {
            takeBack();
            return;
        }
    }
    SetDatabaseWindowCaption();
    ShowClientCount();
}

// ------------------------------------------------------------ windows

void TMainForm::BD_SaveAsClick()
{
    auto *f = new TBackupForm(*this, this);
    f->setAttribute(Qt::WA_DeleteOnClose);
    f->exec();
}

void TMainForm::BD_OpenClick()
{
    auto *f = new TRestoreDBForm(*this, this);
    f->setAttribute(Qt::WA_DeleteOnClose);
    // A server lost during the restore took the connection with it: the
    // window has the program connect again to the same database, and says
    // in its own one message whether that worked.
    f->reconnect = [this] { return ReconnectDatabase(true, true); };
    f->exec();
}

void TMainForm::BD_CreateClick()
{
    if (!NewDatabaseForm) {
        NewDatabaseForm = new TNewDatabaseForm(*this, this);
        QObject::connect(NewDatabaseForm, &QObject::destroyed, [] { NewDatabaseForm = nullptr; });
    }
    // The new database is entered as a start enters it (its login setting
    // comes from the template).
    NewDatabaseForm->openDatabase = [this](const QString &file, const QString &alias, QString &failure) {
        return SwitchDatabase(file, alias, &failure, true) == TSwitchOutcome::Switched;
    };
    NewDatabaseForm->onReconnected = [this] { SetDatabaseWindowCaption(); };
    NewDatabaseForm->exec();
}

// ------------------------------------------------------------ wiring

void TMainForm::ConnectMaintenanceCommands()
{
    // Once per window, whoever calls it first.
    if (property("maintenanceCommandsBound").toBool())
        return;
    setProperty("maintenanceCommandsBound", true);
    // The file dialogs as designed; the caption switcher retitles them.
    OpenDialog1 = new TFileDialog(this, QStringLiteral("OpenDialog1"),
                                  QStringLiteral("Восстановление базы данных из архива"),
                                  QStringLiteral("База данных  (*.fdb)|*.fdb"));
    SaveDialog1 = new TFileDialog(this, QStringLiteral("SaveDialog1"), QStringLiteral("Архивирование базы данных"),
                                  QStringLiteral("архивные файлы (*.zip)|*.zip"), QStringLiteral("arj"));
    SaveDialog2 = new TFileDialog(this, QStringLiteral("SaveDialog2"),
                                  QStringLiteral("Формирование списка для факс-рассылки"),
                                  QStringLiteral("текстовые файлы (*.txt)|*.txt"));
    auto bind = [this](const char *name, std::function<void()> fn) {
        QAction *a = action(QString::fromLatin1(name));
        if (!a)
            return;
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [fn] { runCommand(fn); });
    };
    bind("N_DeleteAll", [this] { N_DeleteAllClick(); });
    bind("N_OpenOtherDB", [this] { N_OpenOtherDBClick(); });
    bind("N_Server", [this] { N_ServerClick(); });
    bind("BD_SaveAs", [this] { BD_SaveAsClick(); });
    bind("BD_Open", [this] { BD_OpenClick(); });
    bind("BD_Create", [this] { BD_CreateClick(); });
    EnsureProgressGeneralFrm(this);
    ConnectAttachmentCommands();
    ConnectMailErrorCommands();
}
