#include "backupform.h"

#include "dbadmin.h"
#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"
#include "inifile.h"
#include "serverfiles.h"
#include "trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <optional>

namespace {

// The work folders of backups in the local backup folder.
const QString kBackupWorkPrefix = QStringLiteral(".backup-");

// Restores the cursor however the work ends.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TBackupForm::TBackupForm(DbSession &session, QWidget *parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("BackupForm"));
    setWindowTitle(QStringLiteral("Создание резервной копии базы данных"));
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Журнал операций создания резервной копии базы данных:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    mBackup = new QPlainTextEdit(this);
    mBackup->setObjectName(QStringLiteral("mBackup"));
    mBackup->setReadOnly(true);
    // Long lines (the paths of the result) wrap, so they are read whole.
    mBackup->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mBackup->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mBackup->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button1 = new QPushButton(QStringLiteral("Начать резервное копирование базы данных"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    QFont bold = Button1->font();
    bold.setBold(true);
    Button1->setFont(bold);
    lay->addWidget(Label1);
    lay->addWidget(mBackup, 1);
    lay->addWidget(Button1);
    resize(640, 420);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TBackupForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TBackupForm::FormShow()
{
    Button1->setEnabled(true);
}

void TBackupForm::addLine(const QString &line)
{
    mBackup->appendPlainText(line);
}

void TBackupForm::Button1Click()
{
    // 1.
    Button1->setEnabled(false);
    Succeeded = false;
    const bool net = DatabaseMode == QLatin1String("net");
    const QString localFolder = LocalBackupFolder();
    MakeOwnerOnlyFolder(localFolder);
    const QString stem = DatabaseAliasStem(DatabaseAlias);

    // 2.-4. Names and the service's target.  The service is handed only a
    // backup it can write: a folder there and writable, a name no file or
    // folder holds (a service job that fails may take the server down).
    // The engine writes whatever lies at the name it is given, through a
    // link too, and replaces a file: so it writes under a name of the run's
    // own (mode "loc": in a folder of the run's own; mode "net": a new random
    // name in the backup folder), and the finished backup takes its name
    // only while nothing bears it.
    fb::ServiceLogin login;
    QString database, shownPath, serverFolder, name, workFile;
    PrivateWorkFolder work;
    auto refuse = [this](const QString &why) {
        dlg::error(QStringLiteral("Ошибка при резервном копировании базы данных:\n") + why);
        Button1->setEnabled(true);
    };
    const QString takenText = QStringLiteral("файл резервной копии %1 уже есть. Резервная копия не сделана: повторите "
                                             "резервное копирование.");
    try {
        if (!net && (!QFileInfo(localFolder).isDir() || !QFileInfo(localFolder).isWritable()))
            throw fb::Error(QStringLiteral("Нет доступа на запись в папку резервных копий ") +
                            QDir::toNativeSeparators(localFolder));
        const QString stamp = ReadServerBackupStamp(session_);
        LogFile = localFolder + QLatin1Char('/') + stem + QLatin1Char('_') + stamp + QStringLiteral(".log");
        login = ServiceLoginFromSettings();
        name = stem + QLatin1Char('_') + stamp + QStringLiteral(".gbk");
        if (net) {
            serverFolder = ServerBackupFolder(session_.FIB_DB, DatabaseAlias);
            database = DatabaseAlias;
            BackupFile = ServerPathJoin(serverFolder, name);
            // The file is on the server, named as the server names it.
            shownPath = BackupFile + QStringLiteral(" (на сервере ") + login.host + QLatin1Char(')');
            if (!MakeServerFolder(session_.FIB_DB, serverFolder)) {
                refuse(QStringLiteral("сервер %1 не может создать папку резервных копий %2 или записать в неё файл (у "
                                      "него нет права на запись туда, или файловым функциям сервера эта папка не "
                                      "разрешена). Резервная копия не сделана.")
                           .arg(login.host, serverFolder));
                return;
            }
            if (ServerNameTaken(session_.FIB_DB, serverFolder, name)) {
                refuse(QStringLiteral("файл резервной копии %1 уже есть на сервере %2. Резервная копия не сделана: "
                                      "повторите резервное копирование.")
                           .arg(BackupFile, login.host));
                return;
            }
            // What runs cut short left there goes first (their files are
            // whole backups under names nobody restores from).
            RemoveAbandonedServerWorkFiles(session_.FIB_DB, serverFolder);
            workFile = NewServerWorkFile(session_.FIB_DB, serverFolder, name);
        } else {
            database = session_.FIB_DB.databaseName();
            BackupFile = localFolder + QLatin1Char('/') + name;
            shownPath = QDir::toNativeSeparators(BackupFile);
            if (QFileInfo::exists(BackupFile) || QFileInfo(BackupFile).isSymLink()) {
                refuse(takenText.arg(shownPath));
                return;
            }
            RemoveAbandonedWorkFolders(localFolder, kBackupWorkPrefix);
            if (!MakePrivateWorkFolder(localFolder, kBackupWorkPrefix, work)) {
                refuse(QStringLiteral("не удалось создать рабочую папку в %1. Резервная копия не сделана.")
                           .arg(QDir::toNativeSeparators(localFolder)));
                return;
            }
            workFile = work.path + QLatin1Char('/') + name;
        }
    } catch (const fb::Error &e) {
        if (!work.path.isEmpty())
            QDir(work.path).removeRecursively();
        refuse(e.connectionLost() ? QStringLiteral("связь с сервером базы данных потеряна (сервер остановлен или сеть "
                                                   "недоступна). Резервная копия не сделана.") +
                                        EngineMessageDetail(e.message())
                                  : e.message());
        return;
    }

    // 5.-8.  Each run has a log of its own.
    mBackup->clear();
    std::optional<fb::Error> failure;
    bool takenMeanwhile = false;
    addLine(QStringLiteral("**************** Резервное копирование начато ****************"));
    addLine(QStringLiteral(" "));
    {
        WaitCursor wait;
        if (jobStarting)
            jobStarting();
        try {
            fb::backupDatabase(login, database, workFile, [this](const QString &line) { addLine(line); });
            // The backup takes its name only while nothing bears it: what
            // another computer or program put there meanwhile stays as it is.
            if (net) {
                if (!ServerMoveFileToNewName(session_.FIB_DB, workFile, name)) {
                    takenMeanwhile = ServerNameTaken(session_.FIB_DB, serverFolder, name);
                    throw fb::Error(takenMeanwhile ? QString()
                                                   : QStringLiteral("сервер не смог дать резервной копии имя %1 (модуль "
                                                                    "файловых функций сервера старее программы?)")
                                                         .arg(BackupFile));
                }
            } else {
                QString why;
                if (!MakeOwnerOnly(workFile))
                    throw fb::Error(QStringLiteral("файл резервной копии не удалось сделать доступным только "
                                                   "владельцу: ") +
                                    QDir::toNativeSeparators(workFile));
                if (!MoveIntoPlace(workFile, BackupFile, why, takenMeanwhile))
                    throw fb::Error(takenMeanwhile ? QString()
                                                   : QStringLiteral("резервную копию не удалось поместить в %1: %2")
                                                         .arg(shownPath, why));
            }
            addLine(QStringLiteral("*************** Резервное копирование закончено ***************"));
            addLine(QString());
            addLine(QStringLiteral("Резервная копия записана в файл: ") + shownPath);
            Succeeded = true;
        } catch (const fb::Error &e) {
            if (!e.message().isEmpty())
                addLine(e.message());
            failure = e;
        }
    }
    if (!Succeeded) {
        // What the run made under its own name goes (a backup that did not
        // finish cannot be restored; one whose name was taken has no
        // place): nothing else is touched.
        try {
            if (net) {
                if (ServerFileExists(session_.FIB_DB, workFile))
                    ServerDeleteFile(session_.FIB_DB, workFile);
            }
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
        if (!work.path.isEmpty())
            QDir(work.path).removeRecursively();
        // One message: the failure and the engine's own text as detail.
        const QString detail = failure ? failure->message() : QString();
        QString text = QStringLiteral("Ошибка при резервном копировании базы данных.");
        if (takenMeanwhile) {
            text = QStringLiteral("Ошибка при резервном копировании базы данных: пока шло резервное копирование, имя "
                                  "\"%1\" заняли (там появился файл, папка или ссылка: их создали на другом компьютере "
                                  "или другой программой). Появившийся файл программа не удаляла и не изменяла, "
                                  "сделанная копия удалена. Резервная копия не сделана: повторите резервное "
                                  "копирование.")
                       .arg(net ? BackupFile : shownPath);
            addLine(text);
        } else if (SaysNoRoomOnDisk(detail)) {
            text = net ? QStringLiteral("Ошибка при резервном копировании базы данных: на диске сервера %1 нет места "
                                        "для резервной копии (папка %2 на сервере). Резервная копия не сделана. "
                                        "Освободите место на этом диске и повторите резервное копирование.")
                             .arg(login.host.isEmpty() ? QStringLiteral("базы данных") : login.host, serverFolder)
                       : QStringLiteral("Ошибка при резервном копировании базы данных: на диске папки резервных копий "
                                        "%1 нет места. Резервная копия не сделана. Освободите место на этом диске и "
                                        "повторите резервное копирование.")
                             .arg(QDir::toNativeSeparators(localFolder));
        } else if (detail.contains(QLatin1String("cannot open backup file"), Qt::CaseInsensitive)) {
            text = QStringLiteral("Ошибка при резервном копировании базы данных: %1 не может записать файл резервной "
                                  "копии в папку %2. Резервная копия не сделана.")
                       .arg(net ? QStringLiteral("сервер ") + login.host : QStringLiteral("программа"),
                            net ? serverFolder : QDir::toNativeSeparators(localFolder));
        }
        dlg::error(text + (takenMeanwhile ? QString() : EngineMessageDetail(detail)));
    } else if (!work.path.isEmpty()) {
        QDir(work.path).removeRecursively();
    }
    work.release();

    // 9.
    if (WriteOwnerOnlyFile(LogFile, mBackup->toPlainText().toUtf8()))
        addLine(QStringLiteral("Журнал операций записан в файл: ") + QDir::toNativeSeparators(LogFile));
    // The result is what the user reads last.
    mBackup->moveCursor(QTextCursor::End);
    mBackup->ensureCursorVisible();
}
