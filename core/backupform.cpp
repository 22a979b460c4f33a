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
    const QString stem = DatabaseFileStem(DatabaseAlias);

    // 2.-4. Names and the service's target.
    fb::ServiceLogin login;
    QString database, shownPath, serverFolder;
    bool existedBefore = false;
    try {
        if (!net && (!QFileInfo(localFolder).isDir() || !QFileInfo(localFolder).isWritable()))
            throw fb::Error(QStringLiteral("Нет доступа на запись в папку резервных копий ") +
                            QDir::toNativeSeparators(localFolder));
        const QString stamp = ReadServerBackupStamp(session_);
        LogFile = localFolder + QLatin1Char('/') + stem + QLatin1Char('_') + stamp + QStringLiteral(".log");
        login = ServiceLoginFromSettings();
        if (net) {
            serverFolder = ServerBackupFolder(session_.FIB_DB, DatabaseAlias);
            try {
                MakeServerFolder(session_.FIB_DB, serverFolder);
            } catch (const fb::Error &e) {
                QZ_TRACE(e.message());
            }
            database = DatabaseAlias;
            BackupFile = ServerPathJoin(serverFolder, stem + QLatin1Char('_') + stamp + QStringLiteral(".gbk"));
            // The file is on the server, named as the server names it.
            shownPath = BackupFile + QStringLiteral(" (на сервере ") + login.host + QLatin1Char(')');
            existedBefore = ServerFileExists(session_.FIB_DB, BackupFile);
        } else {
            database = session_.FIB_DB.databaseName();
            BackupFile = localFolder + QLatin1Char('/') + stem + QLatin1Char('_') + stamp + QStringLiteral(".gbk");
            shownPath = QDir::toNativeSeparators(BackupFile);
            existedBefore = QFileInfo::exists(BackupFile);
        }
    } catch (const fb::Error &e) {
        dlg::error(QStringLiteral("Ошибка при резервном копировании базы данных:\n") + e.message());
        Button1->setEnabled(true);
        return;
    }

    // 5.-8.  Each run has a log of its own.
    mBackup->clear();
    if (!net && !existedBefore) {
        // The backup is the owner's alone from its first byte on.
        QFile made(BackupFile);
        if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            made.close();
    }
    std::optional<fb::Error> failure;
    addLine(QStringLiteral("**************** Резервное копирование начато ****************"));
    addLine(QStringLiteral(" "));
    {
        WaitCursor wait;
        try {
            fb::backupDatabase(login, database, BackupFile, [this](const QString &line) { addLine(line); });
            if (!net)
                MakeOwnerOnly(BackupFile);
            addLine(QStringLiteral("*************** Резервное копирование закончено ***************"));
            addLine(QString());
            addLine(QStringLiteral("Резервная копия записана в файл: ") + shownPath);
            Succeeded = true;
        } catch (const fb::Error &e) {
            addLine(e.message());
            failure = e;
        }
    }
    if (!Succeeded) {
        // A backup that did not finish cannot be restored: take it away.
        if (!existedBefore) {
            try {
                if (net) {
                    if (ServerFileExists(session_.FIB_DB, BackupFile))
                        ServerDeleteFile(session_.FIB_DB, BackupFile);
                } else {
                    QFile::remove(BackupFile);
                }
            } catch (const fb::Error &e) {
                QZ_TRACE(e.message());
            }
        }
        // One message: the failure and the engine's own text as detail.
        const QString detail = failure ? failure->message() : QString();
        QString text = QStringLiteral("Ошибка при резервном копировании базы данных.");
        if (SaysNoRoomOnDisk(detail))
            text = net ? QStringLiteral("Ошибка при резервном копировании базы данных: на диске сервера %1 нет места "
                                        "для резервной копии (папка %2 на сервере). Резервная копия не сделана. "
                                        "Освободите место на этом диске и повторите резервное копирование.")
                             .arg(login.host.isEmpty() ? QStringLiteral("базы данных") : login.host, serverFolder)
                       : QStringLiteral("Ошибка при резервном копировании базы данных: на диске папки резервных копий "
                                        "%1 нет места. Резервная копия не сделана. Освободите место на этом диске и "
                                        "повторите резервное копирование.")
                             .arg(QDir::toNativeSeparators(localFolder));
        dlg::error(text + EngineMessageDetail(detail));
    }

    // 9.
    if (WriteOwnerOnlyFile(LogFile, mBackup->toPlainText().toUtf8()))
        addLine(QStringLiteral("Журнал операций записан в файл: ") + QDir::toNativeSeparators(LogFile));
    // The result is what the user reads last.
    mBackup->moveCursor(QTextCursor::End);
    mBackup->ensureCursorVisible();
}
