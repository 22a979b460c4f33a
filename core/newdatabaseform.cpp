#include "newdatabaseform.h"

#include "dbadmin.h"
#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"
#include "inifile.h"
#include "trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TNewDatabaseForm *NewDatabaseForm = nullptr;

namespace {

struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TNewDatabaseForm::TNewDatabaseForm(DbSession &session, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), session_(session)
{
    setObjectName(QStringLiteral("NewDatabaseForm"));
    setWindowTitle(QStringLiteral("Новая база данных"));
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Наименование базы данных"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMinimumWidth(260);
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    lay->addWidget(Label1);
    lay->addWidget(Edit1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    lay->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

void TNewDatabaseForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TNewDatabaseForm::FormShow()
{
    Edit1->clear();
}

void TNewDatabaseForm::BitBtn2Click()
{
    reject();
}

void TNewDatabaseForm::BitBtn1Click()
{
    CreatedFile.clear();
    const QString base = BasePath.isEmpty() ? ProgramFolder() : BasePath;
    const QString name = Edit1->text().trimmed();
    // 1.-2.  The name becomes a file name in the base folder: no folders in
    // it, and no file of that name in any letter case.
    const QString refusal = CheckNewDatabaseName(base, name);
    if (!refusal.isEmpty()) {
        dlg::warning(refusal);
        return;
    }
    WaitCursor wait;
    // 3.
    const QString templ = QDir(base).filePath(QStringLiteral("NewBase.arh"));
    if (!QFileInfo(templ).isFile()) {
        dlg::error(QStringLiteral("Файл NewBase.arh не найден!!!"));
        return;
    }
    // 4.  The database is made and opened under one name: the one start-up
    // opens for this alias.
    const QString file = QDir(base).filePath(name + QString::fromLatin1(kLocalDatabaseExtension));
    // As private as the other databases and their backups from its first
    // moment: no one else ever opens it.
    QString why;
    bool taken = false;
    if (!CopyOwnerOnlyFile(templ, file, why, &taken)) {
        if (taken)
            dlg::warning(QStringLiteral("База данных с таким именем уже существует!"));
        else
            dlg::error(QStringLiteral("Не удалось создать файл базы данных %1: %2. База данных не создана.")
                           .arg(QDir::toNativeSeparators(file), why));
        return;
    }
    // 5.
    TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    const QString previousAlias = DatabaseAlias;
    const bool hadIniName = ini.ValueExists(QStringLiteral("Server"), QStringLiteral("Database"));
    const QString previousIniName = ini.ReadString(QStringLiteral("Server"), QStringLiteral("Database"), QString());
    const QString previousDatabase = session_.FIB_DB.databaseName();
    DatabaseAlias = name;
    const QString attachments = QDir(base).filePath(name + QStringLiteral("_Attachmets"));
    // The attachments folder is the owner's alone, as the database is.
    const bool madeAttachments = !QFileInfo::exists(attachments) && MakeOwnerOnlyFolder(attachments);
    // The name, as the start finds it in the program folder (a path if the
    // base folder were another).
    ini.WriteString(QStringLiteral("Server"), QStringLiteral("Database"), LocalDatabaseSetting(ProgramFolder(), file));
    // 6.
    // Not entered (it cannot be opened, or its login was cancelled): the
    // new file and the settings are taken back.
    auto takeBack = [&] {
        QFile::remove(file);
        if (madeAttachments)
            QDir().rmdir(attachments);
        DatabaseAlias = previousAlias;
        if (hadIniName)
            ini.WriteString(QStringLiteral("Server"), QStringLiteral("Database"), previousIniName);
        else
            ini.DeleteKey(QStringLiteral("Server"), QStringLiteral("Database"));
    };
    if (openDatabase) {
        // The main window leaves the open database, and comes back to it
        // when the new one is not entered.
        DatabaseAlias = previousAlias;
        QString failure;
        if (!openDatabase(file, name, failure)) {
            takeBack();
            if (!failure.isEmpty())
                dlg::error(QStringLiteral("Не удалось открыть новую базу данных ") + QDir::toNativeSeparators(file) +
                           QStringLiteral(":\n") + failure);
            return;
        }
    } else {
        try {
            session_.FIB_DB.disconnect();
            session_.FIB_DB.setDatabaseName(file);
            session_.FIB_DB.connect();
        } catch (const fb::Error &e) {
            // Back to the database that was open.
            try {
                if (session_.FIB_DB.connected())
                    session_.FIB_DB.disconnect();
            } catch (const fb::Error &) {
            }
            takeBack();
            session_.FIB_DB.setDatabaseName(previousDatabase);
            try {
                if (!previousDatabase.isEmpty())
                    session_.FIB_DB.connect();
            } catch (const fb::Error &again) {
                QZ_TRACE(again.message());
            }
            dlg::error(QStringLiteral("Не удалось открыть новую базу данных ") + QDir::toNativeSeparators(file) +
                       QStringLiteral(":\n") + e.message());
            return;
        }
    }
    CreatedFile = file;
    // 7.
    if (onReconnected)
        onReconnected();
    // 8.
    accept();
}
