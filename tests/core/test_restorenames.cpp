// What a restore's target name may meet while the restore window works:
// another session, another computer or another program taking the name,
// and files of the user's in the server folder the window proves writable;
// and the window's own close asked for meanwhile.
// Against real services: the embedded engine (mode "loc") and the loopback
// server (mode "net").
#include "maintenance_support.h"
#include "programfolder_fixture.h"

#include "backupform.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "globals.h"
#include "restoreform.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>

using qztest::Mode;
using namespace maintest;

namespace {

class RestoreTarget : public ProgramFolder, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        prepare(GetParam());
        const QString dbPath = schematest::copyTemplate("rt");
        s.open(GetParam(), dbPath, true);
        fillWorkingData(s);
        const QString stem = QFileInfo(dbPath).completeBaseName();
        DatabaseAlias = GetParam() == Mode::Server ? dbPath : stem;
        serverBackupFolder = QFileInfo(dbPath).absolutePath() + "/" + stem + "_BackUp";
    }
    void TearDown() override
    {
        if (!serverBackupFolder.isEmpty())
            QDir(serverBackupFolder).removeRecursively();
        ProgramFolder::TearDown();
    }

    // The backup of the open database through the window.
    void backup(TBackupForm &b)
    {
        b.FormShow();
        b.Button1Click();
        ASSERT_TRUE(b.Succeeded) << b.mBackup->toPlainText().toStdString();
    }

    schematest::Session s;
    QString serverBackupFolder;
};

}  // namespace

// A name taken while the backup is checked (another computer's restore of
// the same backup, a database another program made, a link put there): the
// name is looked at again as the job starts, and no job starts.  What took
// the name stays as it was; the file a link names is never written.
TEST_P(RestoreTarget, NameTakenWhileTheBackupIsCheckedStartsNoJob)
{
    const bool net = GetParam() == Mode::Server;
    const QString folder = net ? serverBackupFolder : home + "/BackUp";
    TBackupForm b(s);
    backup(b);
    responder.clear();
    const QString gbkName = QFileInfo(b.BackupFile).fileName();
    const QString restored = folder + "/" + gbkName.chopped(4) + ".fdb", linked = folder + "/linked.txt";
    {
        QFile f(linked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QString another = schematest::copyTemplate("another");
    const QByteArray anotherHash = fileHash(another);
    const struct {
        const char *what;
        std::function<bool()> take;
    } takers[] = {
        {"a database", [&] { return QFile::copy(another, restored); }},
        {"a dangling link", [&] { return QFile::link(folder + "/nowhere/x", restored); }},
        {"a link to a file", [&] { return QFile::link(linked, restored); }},
    };
    for (const auto &taker : takers) {
        SCOPED_TRACE(taker.what);
        responder.clear();
        TRestoreDBForm r(s);
        r.FormShow();
        if (net)
            r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbkName));
        else
            r.Edit_BackUpFileName->setText(b.BackupFile);
        bool taken = false;
        QObject::connect(r.mRestore, &QPlainTextEdit::textChanged, [&] {
            if (!taken && r.mRestore->toPlainText().contains("Файл резервной копии проверен: копия целая."))
                taken = taker.take();
        });
        r.show();
        QTest::mouseClick(r.Button1, Qt::LeftButton);
        ASSERT_TRUE(taken);
        EXPECT_FALSE(r.Succeeded);
        EXPECT_EQ(responder.texts(),
                  QStringList{RestoreNameTakenText(net ? gbkName : QDir::toNativeSeparators(b.BackupFile),
                                                   net ? restored : QDir::toNativeSeparators(restored), false)});
        EXPECT_TRUE(responder.texts().value(0).contains("Восстановление не начиналось"));
        // No job: the engine wrote no line.
        EXPECT_FALSE(r.mRestore->toPlainText().contains("gbak:")) << r.mRestore->toPlainText().toStdString();
        EXPECT_TRUE(r.Button1->isEnabled());
        if (QFileInfo(restored).isSymLink()) {
            EXPECT_FALSE(QFileInfo::exists(folder + "/nowhere"));
        } else {
            EXPECT_EQ(fileHash(restored), anotherHash);
        }
        ASSERT_TRUE(QFile::remove(restored));
    }
    QFile f(linked);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep");
}

// A name taken as the job starts, after the window last saw it free: the
// job finds it taken (the server does not make its database over another
// one or a file; the embedded engine's file, made in the run's own folder,
// cannot take the name), and a failed job removes only what it made
// itself.  What took the name stays whole, and the message says the name
// was taken meanwhile.
TEST_P(RestoreTarget, NameTakenAsTheJobStartsIsNeverRemoved)
{
    const bool net = GetParam() == Mode::Server;
    const QString folder = net ? serverBackupFolder : home + "/BackUp";
    TBackupForm b(s);
    backup(b);
    responder.clear();
    const QString gbkName = QFileInfo(b.BackupFile).fileName();
    const QString restored = folder + "/" + gbkName.chopped(4) + ".fdb";
    const QString another = schematest::copyTemplate("another");
    const struct {
        const char *what;
        std::function<bool()> take;
    } takers[] = {
        // Another computer's restore of the same backup, finished first.
        {"a database", [&] { return QFile::copy(another, restored); }},
        {"a file", [&] {
             QFile f(restored);
             return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write("mine") == 4;
         }},
    };
    for (const auto &taker : takers) {
        SCOPED_TRACE(taker.what);
        responder.clear();
        TRestoreDBForm r(s);
        r.FormShow();
        if (net)
            r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbkName));
        else
            r.Edit_BackUpFileName->setText(b.BackupFile);
        bool taken = false;
        r.jobStarting = [&] { taken = taker.take(); };
        r.show();
        QTest::mouseClick(r.Button1, Qt::LeftButton);
        ASSERT_TRUE(taken);
        EXPECT_FALSE(r.Succeeded);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        EXPECT_TRUE(responder.shown[0].text.startsWith(
            RestoreNameTakenText(net ? gbkName : QDir::toNativeSeparators(b.BackupFile),
                                 net ? restored : QDir::toNativeSeparators(restored), true)))
            << responder.shown[0].text.toStdString();
        EXPECT_TRUE(r.Button1->isEnabled());
        if (net)  // the server made nothing of its own
            EXPECT_FALSE(r.mRestore->toPlainText().contains("gbak:created database"));
        else  // the run's own work folder goes
            EXPECT_EQ(QDir(folder).entryList({".restore-*"}, QDir::Dirs | QDir::Hidden), QStringList());
        ASSERT_TRUE(QFileInfo(restored).isFile());
        if (QFileInfo(restored).size() == 4) {
            QFile f(restored);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "mine");
        } else {
            EXPECT_EQ(QFileInfo(restored).size(), QFileInfo(another).size());
            schematest::Session copy;
            copy.open(GetParam(), restored, false);
            EXPECT_EQ(schematest::schemaVersion(copy), 2);
        }
        ASSERT_TRUE(QFile::remove(restored));
    }
    // The name free again, the same backup restores.
    responder.clear();
    TRestoreDBForm r(s);
    r.FormShow();
    if (net)
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbkName));
    else
        r.Edit_BackUpFileName->setText(b.BackupFile);
    r.Button1Click();
    EXPECT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

// The server's folder is proven writable by a marker of a name made new:
// a file of the user's there, whatever its name, is never written or
// removed by a backup or a restore, and no marker stays.
TEST_P(RestoreTarget, UsersFilesInTheServerFolderSurviveItsCheck)
{
    if (GetParam() != Mode::Server)
        GTEST_SKIP() << "a local folder is looked at directly";
    ASSERT_TRUE(QDir().mkpath(serverBackupFolder));
    for (const char *name : {"temp.txt", "TEMP.TXT"}) {
        QFile f(serverBackupFolder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("mine: ") + name);
    }
    TBackupForm b(s);
    backup(b);
    TRestoreDBForm r(s);
    r.FormShow();
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(QFileInfo(b.BackupFile).fileName()));
    r.Button1Click();
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    for (const char *name : {"temp.txt", "TEMP.TXT"}) {
        QFile f(serverBackupFolder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), QByteArray("mine: ") + name);
    }
    QStringList expected{"TEMP.TXT", "temp.txt", QFileInfo(b.BackupFile).fileName(), QFileInfo(r.RestoredFile).fileName()};
    expected.sort();
    QStringList there = QDir(serverBackupFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    there.sort();
    EXPECT_EQ(there, expected);
}

// The window closed by the window system (Alt+F4) while the backup is
// checked: the restore goes on to its end in the window, which closes
// once the restore is over.
TEST_P(RestoreTarget, WindowClosedDuringTheRestoreClosesOnceItIsOver)
{
    const bool net = GetParam() == Mode::Server;
    TBackupForm b(s);
    backup(b);
    responder.clear();
    TRestoreDBForm r(s);
    r.show();
    if (net)
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(QFileInfo(b.BackupFile).fileName()));
    else
        r.Edit_BackUpFileName->setText(b.BackupFile);
    bool asked = false;
    // Queued as the button goes down: run by the first event loop after the
    // click, the wait for the backup's check.
    QObject::connect(
        r.Button1, &QPushButton::pressed, &r,
        [&] {
            const QString memo = r.mRestore->toPlainText();
            ASSERT_TRUE(memo.contains("Проверка файла резервной копии...")) << memo.toStdString();
            ASSERT_FALSE(memo.contains("Файл резервной копии проверен")) << memo.toStdString();
            QCloseEvent close;
            QCoreApplication::sendEvent(r.windowHandle(), &close);
            asked = true;
            EXPECT_TRUE(r.isVisible());
        },
        Qt::QueuedConnection);
    QTest::mouseClick(r.Button1, Qt::LeftButton);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    // Closed from the event loop once the restore's click is done.
    QCoreApplication::processEvents();
    EXPECT_FALSE(r.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Modes, RestoreTarget, QZ_BOTH_MODES, qztest::ModeParamName());

// A backup whose name holds a ":" (a time written into it by hand): the
// engine reads a database name with ":" as a computer's name and a path on
// it, so the database restored from it is named with "-" in its place, and
// the restore works in either mode.
TEST_P(RestoreTarget, BackupWithAColonInItsNameIsRestored)
{
    const bool net = GetParam() == Mode::Server;
    const QString folder = net ? serverBackupFolder : home + "/BackUp";
    TBackupForm b(s);
    backup(b);
    responder.clear();
    // On the server the backup lies in its backup folder; here anywhere.
    const QString named = (net ? folder : home) + "/crm 12:30.gbk";
    ASSERT_TRUE(QFile::copy(b.BackupFile, named));
    TRestoreDBForm r(s);
    r.FormShow();
    if (net)
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("crm 12:30.gbk"));
    else
        r.Edit_BackUpFileName->setText(named);
    r.show();
    QTest::mouseClick(r.Button1, Qt::LeftButton);
    EXPECT_TRUE(r.Succeeded) << responder.texts().join("\n").toStdString() << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(r.RestoredFile, folder + "/crm 12-30.fdb");
    EXPECT_TRUE(QFileInfo(folder + "/crm 12-30.fdb").isFile());
    EXPECT_TRUE(r.mRestore->toPlainText().contains("crm 12-30.fdb"));
    // The database restored opens.
    fb::Database restored;
    qztest::configure(restored, GetParam(), folder + "/crm 12-30.fdb");
    ASSERT_NO_THROW(restored.connect());
    restored.disconnect();
}
