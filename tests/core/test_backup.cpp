// The backup, restore and new-database windows against real services: the
// embedded engine (mode "loc") and the loopback server (mode "net").
#include "maintenance_support.h"

#include "backupform.h"
#include "blowfish.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"
#include "inifile.h"
#include "newdatabaseform.h"
#include "restoreform.h"
#include "serverfiles.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using qztest::Mode;
using namespace maintest;

namespace {

// The program makes its QApplication (which sets the locale the database
// client takes file names in) before anything touches a database.
class AppFirst : public ::testing::Environment {
public:
    void SetUp() override { ensureApp(); }
};
[[maybe_unused]] ::testing::Environment *const appFirst = ::testing::AddGlobalTestEnvironment(new AppFirst);

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result();
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Nobody but the owner may read, write or enter it.
void expectOwnerOnly(const QString &path)
{
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions{});
}

// A program folder of its own, the globals of the mode, and the server
// login in qz.ini the way the program keeps it.
class ProgramFolder : public ::testing::Test {
protected:
    void prepare(Mode m)
    {
        ensureApp();
        home = qztest::makeTempDir("home");
        qputenv("QZ_HOME", home.toLocal8Bit());
        FreeBlowfish();
        DatabaseMode = m == Mode::Server ? "net" : "loc";
        BasePath = ::ProgramFolder();
        CurrentLang = "rus";
        if (m == Mode::Server) {
            CreateBlowfish();
            TIniFile ini(home + "/qz.ini");
            ini.WriteString("Server", "IP", env("QZ_TEST_FB_HOST"));
            ini.WriteString("Server", "User", env("QZ_TEST_FB_USER"));
            ini.WriteString("Server", "Password", Blowfish->EncryptString(env("QZ_TEST_FB_PASSWORD")));
        }
    }
    void TearDown() override
    {
        // The cipher object holds this folder's key; the next case makes its
        // own, in its own folder (never beside the test program).
        FreeBlowfish();
        qunsetenv("QZ_HOME");
        if (!home.isEmpty())
            QDir(home).removeRecursively();
    }
    QString home;
    dlg::ScriptedResponder responder;
};

class BackupRestore : public ProgramFolder, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        prepare(GetParam());
        dbPath = schematest::copyTemplate("bk");
        s.open(GetParam(), dbPath, true);
        fillWorkingData(s);
        stem = QFileInfo(dbPath).completeBaseName();
        // The server knows the database by its path; locally the alias is
        // the file's stem.
        DatabaseAlias = GetParam() == Mode::Server ? dbPath : stem;
        serverBackupFolder = QFileInfo(dbPath).absolutePath() + "/" + stem + "_BackUp";
    }
    void TearDown() override
    {
        if (!serverBackupFolder.isEmpty())
            QDir(serverBackupFolder).removeRecursively();
        ProgramFolder::TearDown();
    }

    QStringList snapshot(DbSession &d)
    {
        QStringList out;
        for (const char *sql : {"select * from CLIENTS order by ID_CLIENT", "select * from CONTACTS order by ID_CONTACT",
                                "select * from TASKS order by ID_TASK", "select * from CLIENT_FILES order by ID_FILE",
                                "select * from STAFFS order by ID_STAFF", "select * from BD_VERSION"})
            out << rows(d, sql);
        return out;
    }

    // The backup of the open database through the window.
    void backup(TBackupForm &b)
    {
        b.FormShow();
        ASSERT_TRUE(b.Button1->isEnabled());
        b.Button1Click();
        ASSERT_TRUE(b.Succeeded) << b.mBackup->toPlainText().toStdString();
        EXPECT_FALSE(b.Button1->isEnabled());
    }

    schematest::Session s;
    QString dbPath, stem, serverBackupFolder;
};

}  // namespace

TEST_P(BackupRestore, BackupThenRestoreGivesTheSameRows)
{
    const bool net = GetParam() == Mode::Server;
    TBackupForm b(s);
    backup(b);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();

    // Named by the alias and the server's date and time, in the local
    // backup folder or in the alias's folder beside the database.
    const QRegularExpression name("^" + QRegularExpression::escape(stem) +
                                  R"(_\d\d\.\d\d\.\d{4} \(\d\d-\d\d-\d\d\)\.gbk$)");
    const QString gbkName = QFileInfo(b.BackupFile).fileName();
    EXPECT_TRUE(name.match(gbkName).hasMatch()) << gbkName.toStdString();
    EXPECT_EQ(QFileInfo(b.BackupFile).absolutePath(), net ? serverBackupFolder : home + "/BackUp");
    EXPECT_TRUE(QFileInfo(b.BackupFile).size() > 0);

    // The service's lines, in the window and in the log beside the backups.
    const QString memo = b.mBackup->toPlainText();
    EXPECT_EQ(b.LogFile, home + "/BackUp/" + gbkName.chopped(4) + ".log");
    const QString log = readText(b.LogFile);
    for (const QString &part : {QString("**************** Резервное копирование начато ****************"),
                                QString("*************** Резервное копирование закончено ***************"),
                                QString("gbak:"), QString("Резервная копия записана в файл: ")})
        EXPECT_TRUE(log.contains(part)) << part.toStdString();
    EXPECT_TRUE(memo.endsWith("Журнал операций записан в файл: " + QDir::toNativeSeparators(b.LogFile)));
    if (net) {
        EXPECT_TRUE(memo.contains("Резервная копия записана в файл: " + b.BackupFile + " (на сервере " +
                                  env("QZ_TEST_FB_HOST") + ")"))
            << memo.toStdString();
        EXPECT_FALSE(memo.contains("\\")) << memo.toStdString();
        // Nothing of this workstation's settings went to the server.
        EXPECT_EQ(QDir(serverBackupFolder).entryList(QDir::Files), QStringList{gbkName});
        const QString password = env("QZ_TEST_FB_PASSWORD");
        EXPECT_FALSE(log.contains(password));
        EXPECT_FALSE(log.contains(TIniFile(home + "/qz.ini").ReadString("Server", "Password")));
    }

    // The restore makes a new file of the backup's name.
    TRestoreDBForm r(s);
    r.FormShow();
    EXPECT_EQ(r.ComboBox1->isVisibleTo(&r), net);
    EXPECT_EQ(r.Edit_BackUpFileName->isVisibleTo(&r), !net);
    if (net) {
        ASSERT_EQ(r.ComboBox1->findText(gbkName), 0);
        r.ComboBox1->setCurrentIndex(0);
    } else {
        r.Edit_BackUpFileName->setText(b.BackupFile);
    }
    r.Button1Click();
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    const QString restored = (net ? serverBackupFolder : home + "/BackUp") + "/" + gbkName.chopped(4) + ".fdb";
    EXPECT_EQ(r.RestoredFile, restored);
    EXPECT_EQ(r.LogFile, home + "/BackUp/restore_" + gbkName.chopped(4) + ".log");
    EXPECT_TRUE(readText(r.LogFile).contains("**************** Восстановление закончено ****************"));
    // Backups, logs and restored files hold every client and the staff's
    // password hashes: the owner's alone, in a folder that is his alone.
    for (const QString &path : {home + "/BackUp", b.LogFile, r.LogFile})
        expectOwnerOnly(path);
    if (!net) {
        expectOwnerOnly(b.BackupFile);
        expectOwnerOnly(restored);
    }
    EXPECT_TRUE(r.mRestore->toPlainText().contains(
        net ? QString("4) В файл databases.conf сервера Firebird (в Debian - /etc/firebird/3.0/databases.conf) "
                      "добавить строку: ")
            : QString("пунктом меню \"База данных - Открыть другую базу данных\"")));
    if (net) {
        // Steps for this server, numbered as they stand.
        const QString memo = r.mRestore->toPlainText();
        const QString n = gbkName.chopped(4);
        EXPECT_TRUE(memo.contains("2) Остановить сервер Firebird")) << memo.toStdString();
        EXPECT_TRUE(memo.contains("systemctl stop firebird3.0")) << memo.toStdString();
        EXPECT_TRUE(memo.contains("добавить строку: " + n + " = " + GetServerDatabaseFolder(s.FIB_DB) + n + ".fdb"))
            << memo.toStdString();
        EXPECT_TRUE(memo.contains("как описано в пункте 2")) << memo.toStdString();
        for (const char *other : {"Панель управления", "Firebird Server Manager", "aliases.conf", "пункте 3", "Остановть"})
            EXPECT_FALSE(memo.contains(QString::fromUtf8(other))) << other;
    }

    const QStringList original = snapshot(s);
    {
        schematest::Session copy;
        copy.open(GetParam(), restored, false);
        EXPECT_EQ(snapshot(copy), original);
    }

    // A second restore of the same backup finds its file there and leaves it.
    TRestoreDBForm again(s);
    again.FormShow();
    if (net)
        again.ComboBox1->setCurrentIndex(again.ComboBox1->findText(gbkName));
    else
        again.Edit_BackUpFileName->setText(b.BackupFile);
    again.Button1Click();
    EXPECT_FALSE(again.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].text, "База данных с именем \"" +
                                           (net ? restored : QDir::toNativeSeparators(restored)) + "\" уже существует!");
    schematest::Session copy;
    copy.open(GetParam(), restored, false);
    EXPECT_EQ(snapshot(copy), original);
}

// A damaged backup, one cut short (its first half) and a file that is no
// backup at all: one Russian message naming the file as no usable backup
// (the server's text after it), no database left of the attempt, the open
// one untouched, and the window ready for another run.  The cut backup makes
// the embedded engine ask for a next volume on standard input: it must not
// wait there.
TEST_P(BackupRestore, DamagedBackupLeavesNoDatabase)
{
    const bool net = GetParam() == Mode::Server;
    TBackupForm b(s);
    backup(b);
    const QStringList original = snapshot(s);
    // A damaged copy beside the good one, and a file of other bytes.
    const QString folder = QFileInfo(b.BackupFile).absolutePath();
    const QString broken = folder + "/broken.gbk", other = folder + "/notabackup.gbk", cut = folder + "/cut.gbk";
    ASSERT_TRUE(QFile::copy(b.BackupFile, broken));
    {
        QFile whole(b.BackupFile), half(cut);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        ASSERT_TRUE(half.open(QIODevice::WriteOnly));
        half.write(whole.read(whole.size() / 2));
    }
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 3);
        f.write(QByteArray(8000, 'x'));
    }
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(70000, 'z'));
    }
    // Standard input as a terminal nobody types into: a pipe whose writing
    // end stays open, so that a read of it would wait for ever.  The program
    // detaches its input at start; after that, a read ends at once.
    struct ConsoleInput {
        int saved = ::dup(STDIN_FILENO), pipeFds[2] = {-1, -1};
        ~ConsoleInput()
        {
            ::dup2(saved, STDIN_FILENO);
            ::close(saved);
            for (int fd : pipeFds)
                if (fd >= 0)
                    ::close(fd);
        }
    } console;
    ASSERT_EQ(::pipe(console.pipeFds), 0);
    ASSERT_EQ(::dup2(console.pipeFds[0], STDIN_FILENO), STDIN_FILENO);
    fb::detachConsoleInput();
    pollfd in{STDIN_FILENO, POLLIN, 0};
    ASSERT_EQ(::poll(&in, 1, 0), 1) << "standard input still waits for a writer";
    char c;
    ASSERT_EQ(::read(STDIN_FILENO, &c, 1), 0);
    TRestoreDBForm r(s);
    r.FormShow();
    // (A cut backup restored by a server makes the server drop the
    // connections of all its clients, the rig's other tests among them: it
    // is restored here by the embedded engine only.)
    const QStringList files = net ? QStringList{broken, other} : QStringList{broken, other, cut};
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString name = QFileInfo(file).fileName();
        if (net)
            r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(name));
        else
            r.Edit_BackUpFileName->setText(file);
        r.Button1->click();
        EXPECT_FALSE(r.Succeeded);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        const dlg::Shown &box = responder.shown[0];
        EXPECT_EQ(box.kind, dlg::Kind::Error);
        EXPECT_NE(box.title, "Error");
        const QString shown = net ? name : QDir::toNativeSeparators(file);
        EXPECT_TRUE(box.text.startsWith("Файл " + shown + " не является пригодной резервной копией базы данных"))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("Открытая база данных не изменялась.\n\nСообщение сервера: "))
            << box.text.toStdString();
        EXPECT_FALSE(box.text.contains("IBErrorCode"));
        EXPECT_FALSE(box.text.contains("восстановление"));
        responder.clear();
        const QString target = (net ? serverBackupFolder : home + "/BackUp") + "/" + name.chopped(4) + ".fdb";
        EXPECT_EQ(r.RestoredFile, target);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(QFileInfo::exists(r.LogFile));
        // The window is usable again.
        EXPECT_TRUE(r.Button1->isEnabled());
    }
    // The good backup is untouched and the open database as it was.
    EXPECT_TRUE(QFileInfo::exists(b.BackupFile));
    EXPECT_EQ(snapshot(s), original);
}

// A server that gives up restoring a backup cut short may drop every
// connection to it, the program's own among them: the file is said to be no
// usable backup and the drop is said, the program connects again, the
// unfinished database is gone, the log is written and the window serves the
// next run.  (The drop is made here by ending the program's attachment while
// the restore runs.  Named to run alone: a real drop reaches every client
// of the server.)
TEST_P(BackupRestore, DamagedBackupCutShortOnTheServerDropsTheConnections)
{
    if (GetParam() != Mode::Server)
        GTEST_SKIP() << "the embedded engine's cut-backup restore is in DamagedBackupLeavesNoDatabase";
    TBackupForm b(s);
    backup(b);
    const QStringList original = snapshot(s);
    const QString cut = serverBackupFolder + "/cut.gbk";
    {
        QFile whole(b.BackupFile), half(cut);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        ASSERT_TRUE(half.open(QIODevice::WriteOnly));
        half.write(whole.read(whole.size() / 2));
    }
    TRestoreDBForm r(s);
    r.show();
    // The server drops the program's connection once the restore has begun.
    const QString attachment = s.SelectString("select current_connection from rdb$database");
    schematest::Session server;
    server.open(GetParam(), dbPath, false);
    bool droppedByServer = false;
    QObject::connect(r.mRestore, &QPlainTextEdit::textChanged, [&] {
        if (droppedByServer || !r.mRestore->toPlainText().contains("gbak:created database"))
            return;
        droppedByServer = true;
        server.ExecSQLP("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?", {attachment});
    });
    ASSERT_GE(r.ComboBox1->findText("cut.gbk"), 0);
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("cut.gbk"));
    r.Button1->click();
    EXPECT_TRUE(droppedByServer);
    EXPECT_FALSE(r.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.shown[0].text;
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(text.startsWith("Файл cut.gbk не является пригодной резервной копией базы данных")) << text.toStdString();
    EXPECT_TRUE(text.contains("разорвал все подключения к нему, в том числе других пользователей. Открытая база данных "
                              "не изменялась."))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Программа подключилась к базе данных заново.")) << text.toStdString();
    EXPECT_FALSE(text.contains("Незавершённый")) << text.toStdString();
    responder.clear();
    // Nothing of the attempt is left; the log says what happened.
    EXPECT_EQ(QDir(serverBackupFolder).entryList(QDir::Files), QStringList({QFileInfo(b.BackupFile).fileName(), "cut.gbk"}));
    const QString log = readText(r.LogFile);
    EXPECT_TRUE(log.contains("**************** Начат процесс восстановления: cut.gbk")) << log.toStdString();
    EXPECT_TRUE(log.contains("Сервер базы данных разорвал все подключения к нему.")) << log.toStdString();
    expectOwnerOnly(r.LogFile);
    // Connected again, to the database as it was.
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(snapshot(s), original);
    // The window serves the next run, with a log of its own.
    ASSERT_TRUE(r.Button1->isEnabled());
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(QFileInfo(b.BackupFile).fileName()));
    r.Button1->click();
    EXPECT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_FALSE(r.mRestore->toPlainText().contains("cut.gbk"));
    EXPECT_FALSE(readText(r.LogFile).contains("cut.gbk"));
}

// A second run in the same window: its log on the screen and in its file
// begins with its own first line; nothing of the run before it.
TEST_P(BackupRestore, EachRunInTheWindowHasItsOwnLog)
{
    const bool net = GetParam() == Mode::Server;
    TBackupForm b(s);
    backup(b);
    const QString gbkName = QFileInfo(b.BackupFile).fileName();
    const QString notABackup = home + "/notabackup.gbk";
    {
        QFile f(notABackup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(70000, 'z'));
    }
    TRestoreDBForm r(s);
    r.show();
    // First a run that fails (a file the server has not got, a file that is
    // no backup), then one that succeeds.
    if (net) {
        r.ComboBox1->addItem("nosuchbackup.gbk");
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("nosuchbackup.gbk"));
    } else {
        r.Edit_BackUpFileName->setText(notABackup);
    }
    r.Button1->click();
    ASSERT_FALSE(r.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u);
    responder.clear();
    const QString first = net ? QString("nosuchbackup") : QString("notabackup");
    ASSERT_TRUE(readText(r.LogFile).contains(first));
    if (net)
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbkName));
    else
        r.Edit_BackUpFileName->setText(b.BackupFile);
    r.Button1->click();
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    const QString start = "**************** Начат процесс восстановления: " +
                          (net ? gbkName : QDir::toNativeSeparators(b.BackupFile));
    for (const QString &text : {r.mRestore->toPlainText(), readText(r.LogFile)}) {
        EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
        EXPECT_FALSE(text.contains(first)) << text.toStdString();
        EXPECT_EQ(text.count("Начат процесс восстановления"), 1) << text.toStdString();
    }
}

TEST_P(BackupRestore, NothingChosenAsksForABackup)
{
    TRestoreDBForm r(s);
    r.FormShow();
    if (GetParam() == Mode::Server) {
        EXPECT_EQ(r.ComboBox1->count(), 0);  // an empty server folder
    }
    r.Edit_BackUpFileName->clear();
    r.Button1Click();
    EXPECT_EQ(responder.texts(), QStringList{"Укажите файл резервной копии базы данных!"});
    EXPECT_TRUE(r.Button1->isEnabled());
}

TEST_P(BackupRestore, ServerErrorsAreOneRussianMessage)
{
    // A service login the server refuses (mode "net"), or a file that is no
    // backup (restore, mode "loc"): one message saying what failed, the
    // server's own text after it as detail.
    const bool net = GetParam() == Mode::Server;
    auto checkBox = [&](const QString &lead) {
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        const dlg::Shown &box = responder.shown[0];
        EXPECT_EQ(box.kind, dlg::Kind::Error);
        EXPECT_NE(box.title, "Error");
        EXPECT_TRUE(box.text.startsWith(lead)) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("\n\nСообщение сервера: ")) << box.text.toStdString();
        EXPECT_FALSE(box.text.contains("IBErrorCode"));
        responder.clear();
    };
    if (net) {
        TIniFile(home + "/qz.ini").WriteString("Server", "Password", Blowfish->EncryptString("wrong-password"));
        TBackupForm b(s);
        b.FormShow();
        b.Button1Click();
        EXPECT_FALSE(b.Succeeded);
        checkBox("Ошибка при резервном копировании базы данных.");
        EXPECT_TRUE(QFileInfo::exists(b.LogFile));
        TRestoreDBForm r(s);
        r.FormShow();
        r.ComboBox1->addItem("any.gbk");
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("any.gbk"));
        r.Button1Click();
        EXPECT_FALSE(r.Succeeded);
        checkBox("Ошибка при восстановлении базы данных из файла any.gbk. Открытая база данных не изменялась.");
        EXPECT_TRUE(r.Button1->isEnabled());
        return;
    }
    const QString notABackup = home + "/notabackup.gbk";
    {
        QFile f(notABackup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(70000, 'z'));
    }
    TRestoreDBForm r(s);
    r.FormShow();
    r.Edit_BackUpFileName->setText(notABackup);
    r.Button1Click();
    EXPECT_FALSE(r.Succeeded);
    checkBox("Файл " + QDir::toNativeSeparators(notABackup) + " не является пригодной резервной копией базы данных");
    EXPECT_FALSE(QFileInfo::exists(home + "/BackUp/notabackup.fdb"));
    EXPECT_TRUE(r.Button1->isEnabled());
}

TEST_P(BackupRestore, RestoredDatabaseHasPagesOf16K)
{
    TBackupForm b(s);
    backup(b);
    TRestoreDBForm r(s);
    r.FormShow();
    if (GetParam() == Mode::Server)
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(QFileInfo(b.BackupFile).fileName()));
    else
        r.Edit_BackUpFileName->setText(b.BackupFile);
    r.Button1Click();
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    schematest::Session copy;
    copy.open(GetParam(), r.RestoredFile, false);
    EXPECT_EQ(copy.SelectString("select MON$PAGE_SIZE from MON$DATABASE"), "16384");
    // The result closes the log and is in view, path and all.
    const QString memo = r.mRestore->toPlainText();
    EXPECT_TRUE(memo.contains(GetParam() == Mode::Server ? r.RestoredFile : QDir::toNativeSeparators(r.RestoredFile)));
    EXPECT_EQ(r.mRestore->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(r.mRestore->textCursor().atEnd());
}

INSTANTIATE_TEST_SUITE_P(Modes, BackupRestore, QZ_BOTH_MODES, qztest::ModeParamName());

// A backup folder that cannot be written: a clear message, nothing made,
// nothing replaced.
TEST_F(ProgramFolder, UnwritableBackupFolderIsReported)
{
    prepare(Mode::Embedded);
    schematest::Session s;
    const QString dbPath = schematest::copyTemplate("nowrite");
    s.open(Mode::Embedded, dbPath, true);
    DatabaseAlias = QFileInfo(dbPath).completeBaseName();
    {
        QFile f(home + "/BackUp");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a folder");
    }
    TBackupForm b(s);
    b.FormShow();
    b.Button1Click();
    EXPECT_FALSE(b.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_EQ(responder.shown[0].text, "Ошибка при резервном копировании базы данных:\n"
                                       "Нет доступа на запись в папку резервных копий " + home + "/BackUp");
    EXPECT_EQ(readText(home + "/BackUp"), "not a folder");
    EXPECT_TRUE(b.mBackup->toPlainText().isEmpty());
}

// ------------------------------------------------------------ new database

class NewDatabase : public ProgramFolder {
protected:
    void SetUp() override
    {
        prepare(Mode::Embedded);
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, home + "/NewBase.arh"));
        oldPath = home + "/old.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, oldPath));
        QFile::setPermissions(oldPath, QFile::ReadOwner | QFile::WriteOwner);
        s.open(Mode::Embedded, oldPath, true);
        DatabaseAlias = "old";
    }
    schematest::Session s;
    QString oldPath;
};

TEST_F(NewDatabase, CopiesTheTemplateAndOpensTheSameFile)
{
    TNewDatabaseForm f(s);
    int refreshed = 0;
    f.onReconnected = [&] { ++refreshed; };
    f.FormShow();
    f.Edit1->setText("Новая база");
    f.BitBtn1Click();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    const QString file = home + "/Новая база.FDB";
    EXPECT_EQ(f.CreatedFile, file);
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.FIB_DB.databaseName(), file);
    EXPECT_EQ(QFileInfo(s.SelectString("select rdb$get_context('SYSTEM', 'DB_NAME') from rdb$database")).canonicalFilePath(),
              QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(schematest::schemaVersion(s), 18);  // upgraded on connect
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(DatabaseAlias, "Новая база");
    EXPECT_EQ(TIniFile(home + "/qz.ini").ReadString("Server", "Database"), "Новая база");
    EXPECT_TRUE(QFileInfo(home + "/Новая база_Attachmets").isDir());
    expectOwnerOnly(home + "/Новая база_Attachmets");
    // Start-up opens alias + ".FDB": the same file.
    EXPECT_TRUE(QFileInfo::exists(::ProgramFolder() + DatabaseAlias + kLocalDatabaseExtension));
    EXPECT_FALSE(QFileInfo::exists(home + "/Новая база.fdb"));
    expectOwnerOnly(file);
}

TEST_F(NewDatabase, BadNamesChangeNothing)
{
    QFile(home + "/Taken.fdb").open(QIODevice::WriteOnly);
    const std::pair<const char *, const char *> cases[] = {
        {"", "Наименование не может быть пустым!"},
        {"taken", "База данных с таким именем уже существует!"},
        {"old", "База данных с таким именем уже существует!"},
        {"../outside", "Наименование базы данных не может содержать символы / \\ : * ? \" < > |"},
        {"sub/inner", "Наименование базы данных не может содержать символы / \\ : * ? \" < > |"},
    };
    const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QByteArray oldHash = fileHash(home + "/Taken.fdb");
    TNewDatabaseForm f(s);
    for (const auto &[name, message] : cases) {
        responder.clear();
        f.Edit1->setText(QString::fromUtf8(name));
        f.BitBtn1Click();
        EXPECT_EQ(responder.texts(), QStringList{QString::fromUtf8(message)}) << name;
        EXPECT_TRUE(f.CreatedFile.isEmpty());
    }
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(home).absolutePath() + "/outside.FDB"));
    EXPECT_EQ(fileHash(home + "/Taken.fdb"), oldHash);
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
    EXPECT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(DatabaseAlias, "old");
}

// A copy that cannot be opened: the window goes back to the database that
// was open and takes the copy and the settings back.
TEST_F(NewDatabase, FailedOpenReturnsToThePreviousDatabase)
{
    TIniFile(home + "/qz.ini").WriteString("Server", "Database", "old");
    {
        QFile junk(home + "/NewBase.arh");
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray(20000, 'j'));
    }
    TNewDatabaseForm f(s);
    f.Edit1->setText("broken");
    f.BitBtn1Click();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith("Не удалось открыть новую базу данных " + home + "/broken.FDB"))
        << responder.shown[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + "/broken.FDB"));
    EXPECT_FALSE(QFileInfo::exists(home + "/broken_Attachmets"));
    EXPECT_EQ(DatabaseAlias, "old");
    EXPECT_EQ(TIniFile(home + "/qz.ini").ReadString("Server", "Database"), "old");
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
    EXPECT_EQ(schematest::schemaVersion(s), 18);
}

TEST_F(NewDatabase, MissingTemplateIsReported)
{
    QFile::remove(home + "/NewBase.arh");
    TNewDatabaseForm f(s);
    f.Edit1->setText("fresh");
    f.BitBtn1Click();
    EXPECT_EQ(responder.texts(), QStringList{"Файл NewBase.arh не найден!!!"});
    EXPECT_FALSE(QFileInfo::exists(home + "/fresh.FDB"));
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
}
