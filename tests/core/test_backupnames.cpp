// What a backup's name and the way back of an upgrade may meet: a link or a
// file placed at the backup's name after the window looked at it, a failed
// job beside a file of the user's, a file of the user's or another
// database's copy at the name of the copy made before an upgrade.  Against
// real services: the embedded engine (mode "loc") and the loopback server
// (mode "net").
#include "maintenance_support.h"
#include "programfolder_fixture.h"

#include "backupform.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "globals.h"
#include "inifile.h"
#include "schemaupgrade.h"
#include "serverfiles.h"
#include "trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using qztest::Mode;
using namespace maintest;

namespace {

void write(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text), text.size());
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

class BackupNames : public ProgramFolder, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        prepare(GetParam());
        dbPath = schematest::copyTemplate("bn");
        s.open(GetParam(), dbPath, true);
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

    schematest::Session s;
    QString dbPath, serverBackupFolder;
};

}  // namespace

// Something placed at the backup's name as the job starts, after the window
// saw it free (a link to a file elsewhere, a dangling link, a file of the
// user's): the backup is not written through it nor over it, the window
// says in Russian that the name was taken and reports no backup; what took
// the name stays as it was and nothing of the run is left.  A job that
// fails (mode "net": a service login the server refuses) removes nothing
// but what it made itself.
TEST_P(BackupNames, NamePlacedAsTheJobStartsIsNeitherWrittenNorReplaced)
{
    const bool net = GetParam() == Mode::Server;
    const QString folder = net ? serverBackupFolder : home + "/BackUp";
    const QString outside = qztest::makeTempDir("outside") + "/secret.txt";
    ASSERT_NO_FATAL_FAILURE(write(outside, "keep"));
    const struct {
        const char *what;
        std::function<bool(const QString &)> place;
        bool failingJob;
    } placers[] = {
        {"a link to a file elsewhere", [&](const QString &at) { return QFile::link(outside, at); }, false},
        {"a dangling link", [&](const QString &at) { return QFile::link(folder + "/nowhere/x", at); }, false},
        {"a file of the user's", [&](const QString &at) {
             QFile f(at);
             return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write("mine") == 4;
         }, false},
        {"a file of the user's, the job failing", [&](const QString &at) {
             QFile f(at);
             return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write("mine") == 4;
         }, true},
    };
    for (const auto &placer : placers) {
        if (placer.failingJob && !net)
            continue;  // the embedded engine asks for no login
        SCOPED_TRACE(placer.what);
        responder.clear();
        const QString password = TIniFile(home + "/qz.ini").ReadString("Server", "Password", "");
        if (placer.failingJob)
            TIniFile(home + "/qz.ini").WriteString("Server", "Password", Blowfish->EncryptString("wrong-password"));
        TBackupForm b(s);
        b.show();
        bool placed = false;
        b.jobStarting = [&] { placed = placer.place(b.BackupFile); };
        QTest::mouseClick(b.Button1, Qt::LeftButton);
        if (placer.failingJob)
            TIniFile(home + "/qz.ini").WriteString("Server", "Password", password);
        ASSERT_TRUE(placed);
        EXPECT_FALSE(b.Succeeded);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        const dlg::Shown &box = responder.shown[0];
        EXPECT_EQ(box.kind, dlg::Kind::Error);
        if (placer.failingJob) {
            EXPECT_TRUE(box.text.startsWith("Ошибка при резервном копировании базы данных.")) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains("\n\nСообщение сервера: ")) << box.text.toStdString();
        } else {
            EXPECT_TRUE(box.text.startsWith(
                QStringLiteral("Ошибка при резервном копировании базы данных: пока шло резервное копирование, имя "
                               "\"%1\" заняли")
                    .arg(net ? b.BackupFile : QDir::toNativeSeparators(b.BackupFile))))
                << box.text.toStdString();
            EXPECT_TRUE(box.text.contains("Появившийся файл программа не удаляла и не изменяла"));
        }
        EXPECT_FALSE(b.mBackup->toPlainText().contains("Резервная копия записана в файл"))
            << b.mBackup->toPlainText().toStdString();
        // What took the name is as it was; the file elsewhere got nothing.
        EXPECT_EQ(read(outside), "keep");
        if (QFileInfo(b.BackupFile).isSymLink())
            EXPECT_FALSE(QFileInfo::exists(folder + "/nowhere"));
        else
            EXPECT_EQ(read(b.BackupFile), "mine");
        ASSERT_TRUE(QFile::remove(b.BackupFile));
        // Nothing of the run is left but its log beside the local backups.
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeIf([](const QString &name) { return name.endsWith(".log"); });
        EXPECT_EQ(left, QStringList());
    }
    // The name free, the backup is made and said.
    responder.clear();
    TBackupForm b(s);
    b.show();
    QTest::mouseClick(b.Button1, Qt::LeftButton);
    EXPECT_TRUE(b.Succeeded) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown.empty());
    EXPECT_TRUE(QFileInfo(b.BackupFile).isFile());
    EXPECT_FALSE(QFileInfo(b.BackupFile).isSymLink());
    EXPECT_TRUE(b.mBackup->toPlainText().contains("Резервная копия записана в файл"));
    EXPECT_EQ(QDir(folder).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Mode "net": a run killed during its backup leaves the server's whole
// backup under the run's work name (a hidden ".qz-….part"), which nothing
// restores from.  The next backup removes what such runs left: the work
// file of a run no longer connected goes; the one of a run still connected
// (another workstation's backup the server is writing) stays, and so does
// every file of the user's, whatever its name is like.
TEST_P(BackupNames, WorkFilesOfRunsCutShortGoWithTheNextBackup)
{
    if (GetParam() != Mode::Server)
        GTEST_SKIP() << "mode loc works in folders of its own (WorkFoldersOfRestoresCutShortAreRemoved)";
    ASSERT_TRUE(MakeServerFolder(s.FIB_DB, serverBackupFolder));
    const QString local = qztest::makeTempDir("part") + "/backup";
    ASSERT_NO_FATAL_FAILURE(write(local, "a whole backup"));
    // Other workstations' runs, each on a connection of its own, name their
    // work files as a backup does and the server writes them there.
    auto run = [&](schematest::Session &other) {
        other.open(Mode::Server, dbPath, false);
        const QString path = NewServerWorkFile(other.FIB_DB, serverBackupFolder, "bn_01.01.2027 (10-00-00).gbk");
        EXPECT_GT(SaveFileToServer(other.FIB_DB, local, path), 0);
        return FileNameOfAnyPath(path);
    };
    schematest::Session killed, running;
    const QString killedName = run(killed), runningName = run(running);
    EXPECT_TRUE(killedName.startsWith(".qz-") && killedName.endsWith(".part")) << killedName.toStdString();
    EXPECT_NE(killedName, runningName);
    // The killed run's connection is gone from the server.
    killed.FIB_DB.abandon();
    const QStringList users{
        // files of the user's of names like the work files'
        ".qz-backup.part", killedName + ".bak", killedName.mid(1), killedName.toUpper(),
        QString(killedName).replace(".part", ".gbk"),
        // an older program's work file, whose run cannot be told
        ".qz-0123456789abcdef0123456789abcdef.part"};
    for (const QString &name : users)
        ASSERT_NO_FATAL_FAILURE(write(serverBackupFolder + "/" + name, "mine"));

    TBackupForm b(s);
    b.show();
    QTest::mouseClick(b.Button1, Qt::LeftButton);
    ASSERT_TRUE(b.Succeeded) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(serverBackupFolder + "/" + killedName));
    EXPECT_EQ(read(serverBackupFolder + "/" + runningName), "a whole backup");
    for (const QString &name : users)
        EXPECT_EQ(read(serverBackupFolder + "/" + name), "mine") << name.toStdString();
    // (The listing's pattern takes any letter case.)
    QStringList left = QDir(serverBackupFolder).entryList({".qz-*"}, QDir::AllEntries | QDir::Hidden);
    left.sort();
    QStringList expected =
        users.filter(QRegularExpression("^\\.qz-", QRegularExpression::CaseInsensitiveOption)) << runningName;
    expected.sort();
    EXPECT_EQ(left.join('\n').toStdString(), expected.join('\n').toStdString());

    // Once that run has ended too, its file goes with the next backup (the
    // first one's name, which the next may take within the same second,
    // made free).
    running.FIB_DB.abandon();
    ASSERT_TRUE(QFile::remove(b.BackupFile));
    TBackupForm again(s);
    again.show();
    QTest::mouseClick(again.Button1, Qt::LeftButton);
    ASSERT_TRUE(again.Succeeded) << responder.texts().join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(serverBackupFolder + "/" + runningName));
    for (const QString &name : users)
        EXPECT_EQ(read(serverBackupFolder + "/" + name), "mine") << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, BackupNames, QZ_BOTH_MODES, qztest::ModeParamName());

namespace {

class WayBackNames : public ProgramFolder {
protected:
    void SetUp() override { prepare(Mode::Embedded); }
};

}  // namespace

// Mode "loc": the copy made before an upgrade is the way back only when it
// is this database's.  A file of the user's at the copy's name, and the
// copy another database of the same name (in another folder) left after its
// failed upgrade, are neither taken, offered nor removed: this database's
// copy takes the next free name, is kept for its next start, and only it
// goes once the upgrade has finished.
TEST_F(WayBackNames, OnlyThisDatabasesCopyIsTakenOfferedAndRemoved)
{
    const QString backups = LocalBackupFolder();
    ASSERT_TRUE(MakeOwnerOnlyFolder(backups));
    const QString alpha = qztest::makeTempDir("alpha") + "/crm.FDB", beta = qztest::makeTempDir("beta") + "/crm.FDB";
    ASSERT_TRUE(QFile::copy(schematest::copyTemplate("a"), alpha));
    ASSERT_TRUE(QFile::copy(schematest::copyTemplate("b"), beta));
    const QString first = backups + "/crm-before-upgrade.FDB", second = backups + "/crm-before-upgrade-2.FDB",
                  third = backups + "/crm-before-upgrade-3.FDB";
    const QByteArray notes = "my notes, nothing to do with any database\n";
    ASSERT_NO_FATAL_FAILURE(write(first, notes));
    // Alpha's failed upgrade left its copy beside the user's file.
    ASSERT_EQ(CopyDatabaseBeforeUpgrade(alpha, backups, "SYSDBA"), second);
    const QByteArray alphaCopy = fileHash(second);
    const QString copy = CopyDatabaseBeforeUpgrade(beta, backups, "SYSDBA");
    EXPECT_EQ(copy, third);
    EXPECT_EQ(fileHash(copy), fileHash(beta));
    EXPECT_TRUE(IsWayBackCopyOf(copy, beta));
    // Kept for Beta's next start, which takes nothing else.
    EXPECT_EQ(CopyDatabaseBeforeUpgrade(beta, backups, "SYSDBA"), copy);
    EXPECT_EQ(CopyDatabaseBeforeUpgrade(alpha, backups, "SYSDBA"), second);
    for (const QString &other : {first, second}) {
        EXPECT_FALSE(IsWayBackCopyOf(other, beta)) << other.toStdString();
        EXPECT_FALSE(RemoveWayBackCopy(other, beta)) << other.toStdString();
    }
    EXPECT_FALSE(IsWayBackCopyOf(first, alpha));
    EXPECT_EQ(read(first), notes);
    EXPECT_EQ(fileHash(second), alphaCopy);
    // A copy replaced by another file at its name is no longer the copy.
    const QString aside = copy + ".aside";
    ASSERT_TRUE(QFile::rename(copy, aside));
    ASSERT_NO_FATAL_FAILURE(write(copy, "another file"));
    EXPECT_FALSE(IsWayBackCopyOf(copy, beta));
    EXPECT_FALSE(RemoveWayBackCopy(copy, beta));
    EXPECT_EQ(read(copy), "another file");
    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_TRUE(QFile::rename(aside, copy));

    // Beta's upgrade through the connect, its failed-step note naming Beta's
    // own copy; once finished, that copy alone goes.
    schematest::Session s;
    qztest::configure(s.FIB_DB, Mode::Embedded, beta);
    UpgradeWayBack wayBack;
    wayBack.prepare(s, false, QStringLiteral("Дальше."));
    EXPECT_EQ(wayBack.file(), third);
    EXPECT_TRUE(s.upgradeFailureNote.contains(QDir::toNativeSeparators(third))) << s.upgradeFailureNote.toStdString();
    EXPECT_FALSE(s.upgradeFailureNote.contains(QDir::toNativeSeparators(second)));
    ASSERT_NO_THROW(s.FIB_DB.connect());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schematest::schemaVersion(s), kCurrentSchemaVersion);
    wayBack.finish(s);
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_FALSE(QFileInfo::exists(third + ".source"));
    EXPECT_TRUE(IsWayBackCopyOf(second, alpha));
    EXPECT_EQ(read(first), notes);
}

// Mode "net": a file at the name of the backup before an upgrade that this
// database did not record (a file of the user's, another database's
// backup) is not its way back: it is neither taken, offered nor removed,
// and the upgrade does not start; the database's own recorded backup is
// kept for its next start and removed once the upgrade has finished.
TEST(WayBackServerNames, OnlyTheRecordedBackupIsTakenOfferedAndRemoved)
{
    QZ_REQUIRE_MODE(Mode::Server);
    maintest::ensureApp();
    QString path;
    schematest::databaseAt(Mode::Server, 3, "waybacknames", &path).reset();
    const QString stem = QFileInfo(path).completeBaseName();
    const QString backupFolder = QFileInfo(path).absolutePath() + "/" + stem + "_BackUp";
    const QString file = backupFolder + "/" + stem + "-before-upgrade.gbk";
    ASSERT_TRUE(QDir().mkpath(backupFolder));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("my notes, nothing to do with any database\n");
    }
    const QString next = QStringLiteral("Работать с этой базой данных нельзя, программа будет закрыта.");
    {
        schematest::Session s;
        qztest::configure(s.FIB_DB, Mode::Server, path);
        UpgradeWayBack wayBack;
        wayBack.prepare(s, true, next);
        dlg::ScriptedResponder responder;
        EXPECT_NO_THROW(s.FIB_DB.connect());
        EXPECT_TRUE(s.schemaUpgradeFailed);
        ASSERT_EQ(responder.texts().size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_TRUE(responder.texts()[0].contains(
            QStringLiteral("на месте файла резервной копии %1-before-upgrade.gbk в папке %2 на сервере уже есть")
                .arg(stem, backupFolder)))
            << responder.texts()[0].toStdString();
        EXPECT_TRUE(wayBack.file().isEmpty());
        s.FIB_DB.abandon();
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "my notes, nothing to do with any database\n");
    f.close();
    ASSERT_TRUE(QFile::remove(file));

    // Its own backup, recorded, is the way back, and goes after the upgrade.
    schematest::Session s;
    qztest::configure(s.FIB_DB, Mode::Server, path);
    UpgradeWayBack wayBack;
    wayBack.prepare(s, true, next);
    dlg::ScriptedResponder responder;
    EXPECT_NO_THROW(s.FIB_DB.connect());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(wayBack.file(), file);
    EXPECT_EQ(schematest::schemaVersion(s), kCurrentSchemaVersion);
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QDir(backupFolder).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    wayBack.finish(s);
    EXPECT_FALSE(QFileInfo::exists(file));
    QDir(backupFolder).removeRecursively();
}

namespace {

// A database that began its upgrade and stopped (its way back made before
// the first step, no step run): the start that copied or backed it up,
// refused by the step that would have followed.
void beginUpgradeAndStop(Mode mode, const QString &path)
{
    schematest::Session s;
    qztest::configure(s.FIB_DB, mode, path);
    UpgradeWayBack wayBack;
    wayBack.prepare(s, mode == Mode::Server, QStringLiteral("Дальше."));
    auto makeWayBack = s.beforeUpgrade;
    s.beforeUpgrade = [&](int version) {
        if (makeWayBack)
            EXPECT_TRUE(makeWayBack(version));
        return false;  // as a step that fails: the database stays as it was
    };
    ASSERT_NO_THROW(s.FIB_DB.connect());
    ASSERT_FALSE(wayBack.file().isEmpty());
    wayBack.finish(s);
    s.FIB_DB.disconnect();
}

// Connects through the way back of the road into a database; the upgrade
// runs.  Returns the way back taken.
QString upgradeThrough(Mode mode, const QString &path, QString *note = nullptr)
{
    schematest::Session s;
    qztest::configure(s.FIB_DB, mode, path);
    UpgradeWayBack wayBack;
    wayBack.prepare(s, mode == Mode::Server, QStringLiteral("Дальше."));
    dlg::ScriptedResponder responder;
    EXPECT_NO_THROW(s.FIB_DB.connect());
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schematest::schemaVersion(s), kCurrentSchemaVersion);
    if (note)
        *note = s.upgradeFailureNote;
    const QString taken = wayBack.file();
    wayBack.finish(s);
    s.FIB_DB.disconnect();
    return taken;
}

QStringList traced;

void keepTrace(const QString &text, const char *, int, const void *)
{
    traced << text;
}

QString onlyEntry(const QString &folder, const QString &mask)
{
    const QStringList found = QDir(folder).entryList({mask}, QDir::AllEntries | QDir::System | QDir::Hidden);
    return found.size() == 1 ? folder + "/" + found.first() : QString();
}

}  // namespace

// Mode "loc": a copy is the way back of the database it was made of only
// while the record and the database itself both name it.  Another database
// copied over one whose upgrade stopped (its file kept) is not offered the
// first one's copy: its own copy is made, and the first copy stays.  A copy
// moved with its record to another of the copy names is still found; with
// its record edited, nothing is taken and no copy is made of the database
// changed half-way.
TEST_F(WayBackNames, ACopyIsTakenOnlyWhileTheRecordAndTheDatabaseNameIt)
{
    const QString backups = LocalBackupFolder();
    const QString crm = qztest::makeTempDir("crm") + "/crm.FDB", other = qztest::makeTempDir("other") + "/beta.FDB";
    ASSERT_TRUE(QFile::copy(schematest::copyTemplate("alpha"), crm));
    ASSERT_TRUE(QFile::copy(schematest::copyTemplate("beta"), other));
    const QString first = backups + "/crm-before-upgrade.FDB", moved = backups + "/crm-before-upgrade-5.FDB";
    ASSERT_NO_FATAL_FAILURE(beginUpgradeAndStop(Mode::Embedded, crm));
    ASSERT_TRUE(QFileInfo(first).isFile());
    // Moved with its record: still this database's.
    ASSERT_TRUE(QFile::rename(first, moved));
    ASSERT_TRUE(QFile::rename(first + ".source", moved + ".source"));
    EXPECT_EQ(CopyDatabaseBeforeUpgrade(crm, backups, "SYSDBA"), moved);
    EXPECT_TRUE(IsWayBackCopyOf(moved, crm));
    // Its record edited: nothing taken, and no copy of the database as the
    // upgrade left it.
    const QByteArray record = read(moved + ".source");
    ASSERT_NO_FATAL_FAILURE(write(moved + ".source", QByteArray(record).replace("stamp=", "stamp=0")));
    EXPECT_EQ(CopyDatabaseBeforeUpgrade(crm, backups, "SYSDBA"), QString());
    EXPECT_FALSE(QFileInfo::exists(first));
    ASSERT_NO_FATAL_FAILURE(write(moved + ".source", record));
    const QByteArray crmCopy = fileHash(moved);

    // Another database copied over it: the file (its inode) stays.
    {
        QFile f(crm);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = read(other);
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    EXPECT_FALSE(IsWayBackCopyOf(moved, crm));
    QString note;
    const QString copy = upgradeThrough(Mode::Embedded, crm, &note);
    EXPECT_EQ(copy, first);
    EXPECT_FALSE(note.contains(QDir::toNativeSeparators(moved))) << note.toStdString();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(fileHash(moved), crmCopy);
    EXPECT_TRUE(QFileInfo(moved + ".source").isFile());
}

// Mode "loc": a database reached through a link (the program folder's file
// a link to a database on another disk) is copied, upgraded and named as
// the file the link leads to; the link stays.
TEST_F(WayBackNames, ADatabaseReachedThroughALinkUpgrades)
{
    const QString real = qztest::makeTempDir("datadisk") + "/crm.FDB", link = home + "/crm.FDB";
    ASSERT_TRUE(QFile::copy(schematest::copyTemplate("linked"), real));
    ASSERT_TRUE(QFile::link(real, link));
    QString note;
    const QString copy = upgradeThrough(Mode::Embedded, link, &note);
    EXPECT_EQ(copy, LocalBackupFolder() + "/crm-before-upgrade.FDB");
    EXPECT_TRUE(note.contains(QStringLiteral("замените ею файл %1.").arg(QDir::toNativeSeparators(real))))
        << note.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
    schematest::Session s;
    s.open(Mode::Embedded, real, false);
    EXPECT_EQ(schematest::schemaVersion(s), kCurrentSchemaVersion);
}

// Mode "net": before a database declares the server file functions
// (version 2) its backup goes beside it at a name of the run's own: a link
// placed beforehand at "<stem>-before-upgrade.gbk" to a file elsewhere is
// not written through, and a file of the user's there is neither replaced
// nor removed; the backup made is removed after the upgrade.
TEST(WayBackServerNames, AVersion2BackupNeverGoesThroughOrOverWhatBearsTheName)
{
    QZ_REQUIRE_MODE(Mode::Server);
    maintest::ensureApp();
    const QByteArray notes = "my notes, nothing to do with any database\n";
    for (const bool throughALink : {true, false}) {
        SCOPED_TRACE(throughALink ? "a link" : "a file");
        const QString path = schematest::copyTemplate("waybackv2");
        const QString folder = QFileInfo(path).absolutePath(), stem = QFileInfo(path).completeBaseName();
        const QString name = folder + "/" + stem + "-before-upgrade.gbk";
        const QString elsewhere = qztest::makeTempDir("elsewhere") + "/notes.txt";
        ASSERT_NO_FATAL_FAILURE(write(throughALink ? elsewhere : name, notes));
        if (throughALink)
            ASSERT_TRUE(QFile::link(elsewhere, name));
        traced.clear();
        const TAssertHook saved = SetAssertHook(&keepTrace);
        const QString backup = upgradeThrough(Mode::Server, path);
        SetAssertHook(saved);
        EXPECT_TRUE(backup.startsWith(folder + "/" + stem + "-before-upgrade-")) << backup.toStdString();
        EXPECT_TRUE(traced.contains("database backed up before the upgrade: " + backup))
            << traced.join("\n").toStdString();
        EXPECT_FALSE(QFileInfo::exists(backup));
        EXPECT_EQ(QFileInfo(name).isSymLink(), throughALink);
        EXPECT_EQ(read(throughALink ? elsewhere : name), notes);
        QFile::remove(name);
    }
}

// Mode "net": the backup recorded by a database whose upgrade stopped is
// taken only when it reads as a whole backup of that very database with
// its stamp.  A copy of that database (made on the server after the stop)
// does not take it nor remove it after its own upgrade; a file of the
// user's put at the recorded name is neither taken, offered nor removed.
TEST(WayBackServerNames, ARecordedBackupIsTakenOnlyWhenItIsThisDatabases)
{
    QZ_REQUIRE_MODE(Mode::Server);
    maintest::ensureApp();
    QString crm5;
    schematest::databaseAt(Mode::Server, 3, "crm5", &crm5).reset();
    ASSERT_NO_FATAL_FAILURE(beginUpgradeAndStop(Mode::Server, crm5));
    const QString backup = onlyEntry(QFileInfo(crm5).absolutePath() + "/" + QFileInfo(crm5).completeBaseName() +
                                         "_BackUp",
                                     "*-before-upgrade.gbk");
    ASSERT_FALSE(backup.isEmpty());
    const QByteArray made = fileHash(backup);
    // Its next start takes it.
    {
        schematest::Session s;
        s.open(Mode::Server, crm5, false);
        UpgradeWayBack wayBack;
        wayBack.prepare(s, true, QStringLiteral("Дальше."));
        ASSERT_TRUE(s.beforeUpgrade);
        EXPECT_TRUE(s.beforeUpgrade(3));
        EXPECT_EQ(wayBack.file(), backup);
        EXPECT_TRUE(s.upgradeFailureNote.contains(backup)) << s.upgradeFailureNote.toStdString();
        wayBack.finish(s);
    }
    EXPECT_EQ(fileHash(backup), made);

    // A copy of it, stuck at version 3 too.
    const QString twin = qztest::uniqueDbPath("twin");
    ASSERT_TRUE(QFile::copy(crm5, twin));
    QString note;
    EXPECT_EQ(upgradeThrough(Mode::Server, twin, &note), QString());
    EXPECT_FALSE(note.contains(backup)) << note.toStdString();
    EXPECT_EQ(fileHash(backup), made);

    // A file of the user's at the recorded name.
    ASSERT_TRUE(QFile::remove(backup));
    const QByteArray notes = "my notes, nothing to do with any database\n";
    ASSERT_NO_FATAL_FAILURE(write(backup, notes));
    EXPECT_EQ(upgradeThrough(Mode::Server, crm5, &note), QString());
    EXPECT_FALSE(note.contains(backup)) << note.toStdString();
    EXPECT_EQ(read(backup), notes);
    QFile::remove(backup);
}
