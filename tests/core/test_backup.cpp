// The backup, restore and new-database windows against real services: the
// embedded engine (mode "loc") and the loopback server (mode "net").
#include "maintenance_support.h"
#include "programfolder_fixture.h"

#include "backupcheck.h"
#include "backupform.h"
#include "blowfish.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"
#include "inifile.h"
#include "newdatabaseform.h"
#include "privateserver.h"
#include "restoreform.h"
#include "serverfiles.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Whether anyone but the owner could read the file: it lets the group or
// the others read it, and every folder on its way lets them pass.
bool othersCanRead(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    bool group = st.st_mode & S_IRGRP, others = st.st_mode & S_IROTH;
    for (QString dir = QFileInfo(path).absolutePath();; dir = QFileInfo(dir).absolutePath()) {
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return false;
        group = group && (st.st_mode & S_IXGRP);
        others = others && (st.st_mode & S_IXOTH);
        if (dir == QLatin1String("/"))
            break;
    }
    return group || others;
}

// Real backups made by the engine here, once per run: the template, the
// working data of a few clients, and two thousand clients with notes (text
// blobs, a few of 30,000 letters) in Russian.
struct SampleBackup {
    QString name, file;
    QByteArray bytes;
    qint64 end = 0;              // just past the end record
    std::vector<qint64> starts;  // where each record begins
};

const std::vector<SampleBackup> &sampleBackups()
{
    static struct Samples {
        QString folder;
        std::vector<SampleBackup> list;
        Samples()
        {
            folder = qztest::makeTempDir("samples");
            auto make = [&](const QString &name, const std::function<void(DbSession &)> &fill) {
                const QString db = folder + "/" + name + ".fdb";
                QFile::copy(QZ_TEMPLATE_DB, db);
                QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
                {
                    schematest::Session s;
                    s.open(Mode::Embedded, db, true);
                    if (fill)
                        fill(s);
                }
                SampleBackup b;
                b.name = name;
                b.file = folder + "/" + name + ".gbk";
                fb::backupDatabase(fb::ServiceLogin{}, db, b.file);
                QFile f(b.file);
                f.open(QIODevice::ReadOnly);
                b.bytes = f.readAll();
                const BackupCheckResult r = CheckBackupBytes(b.bytes, &b.starts);
                b.end = r.whole() ? r.offset : -1;
                list.push_back(std::move(b));
            };
            make("template", {});
            make("few", [](DbSession &s) { fillWorkingData(s, 5); });
            make("many", [](DbSession &s) {
                fillWorkingData(s, 5);
                fb::Script::run(s.FIB_DB, QStringLiteral(R"(
                    set term ^;
                    execute block as
                      declare i integer = 6;
                      declare j integer = 0;
                      declare long_note blob sub_type text = '';
                    begin
                      while (j < 30) do begin
                        long_note = long_note || lpad('', 1000, 'Длинная заметка о клиенте. ');
                        j = j + 1;
                      end
                      while (i <= 2005) do begin
                        insert into CLIENTS (ID_CLIENT, INN, NAME, NAME_SMALL, ADDRESS, NOTE, ID_STAFF, ID_CITY, ID_COUNTRY)
                        values (:i, :i, 'ООО "Клиент ' || :i || '"', 'Клиент ' || :i,
                                'г. Тверь, ул. Советская, д. ' || mod(:i, 90),
                                case when mod(:i, 5) = 0 then null
                                     when mod(:i, 500) = 1 then :long_note
                                     else lpad('', mod(:i, 23) * 60, 'Заметка о клиенте; ') end, 2, 7, 3);
                        i = i + 1;
                      end
                    end^
                    set term ;^
                    set generator SEQ_CLIENTS to 2005;
                )"));
            });
        }
        ~Samples() { QDir(folder).removeRecursively(); }
    } samples;
    return samples.list;
}

// Where to cut a backup: every 5% of it, and record starts (all of them,
// or an even spread of `records` of them), the end record's own among them.
std::vector<qint64> cutPoints(const SampleBackup &b, size_t records)
{
    std::vector<qint64> cuts;
    for (int k = 0; k < 20; ++k)
        cuts.push_back(b.end * k / 20);
    const size_t n = b.starts.size();
    const size_t step = records >= n ? 1 : n / records;
    for (size_t i = 0; i < n; i += step)
        cuts.push_back(b.starts[i]);
    cuts.push_back(b.starts.back());
    cuts.push_back(b.end - 1);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The attributes of a record: code, a length byte and the value, up to a
// zero (the header's from 1, another record's after its type).  Where the
// attribute's code lies, -1 when the record has none.
qsizetype recordAttributeAt(const QByteArray &bytes, qsizetype from, char att)
{
    for (qsizetype i = from; i + 2 < bytes.size() && bytes[i] != 0; i += 2 + static_cast<quint8>(bytes[i + 1]))
        if (bytes[i] == att)
            return i;
    return -1;
}

// The attribute in the first of the database's own records (its physical
// description, its description) that holds it, -1 when none does.
qsizetype databaseAttributeAt(const QByteArray &bytes, const std::vector<qint64> &starts, char att)
{
    for (size_t k = 1; k < starts.size() && k < 4; ++k) {
        const qsizetype at = starts[k];
        if (bytes[at] != 1 && bytes[at] != 14)
            continue;
        const qsizetype i = recordAttributeAt(bytes, at + 1, att);
        if (i >= 0)
            return i;
    }
    return -1;
}

// A backup damaged in two bytes: the SQL dialect's code becomes the page
// buffers' and its value 3 becomes 0x10000003 (a page cache of terabytes).
// Empty when the backup has no dialect of four bytes.
QByteArray withHugePageCache(QByteArray bytes)
{
    std::vector<qint64> starts;
    CheckBackupBytes(bytes, &starts);
    const qsizetype dialect = databaseAttributeAt(bytes, starts, 14);
    if (dialect < 0 || bytes[dialect + 1] != 4)
        return {};
    bytes[dialect] = 13;
    bytes[dialect + 5] = 0x10;
    return bytes;
}

// A backup damaged in one byte as one met in use was: the code of the name
// attribute (1) of a column record (4) that follows another column's record
// of the same table set to 0x3C.  The walk takes 0x3C for another attribute
// and reads the backup as whole; the engine gives the column the name of the
// one before it and refuses the pair on the unique key of
// RDB$RELATION_FIELDS.  Empty when the backup has no such record.
QByteArray withColumnNamedTwice(QByteArray bytes)
{
    std::vector<qint64> starts;
    CheckBackupBytes(bytes, &starts);
    for (size_t k = 1; k < starts.size(); ++k)
        if (bytes[starts[k]] == 4 && bytes[starts[k - 1]] == 4 && bytes[starts[k] + 1] == 1) {
            bytes[starts[k] + 1] = 0x3C;
            return bytes;
        }
    return {};
}

// Nobody but the owner may read, write or enter it.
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
    // The log is named by the restored database and the run's start.
    EXPECT_EQ(QFileInfo(r.LogFile).absolutePath(), home + "/BackUp");
    EXPECT_TRUE(QRegularExpression("^restore_" + QRegularExpression::escape(gbkName.chopped(4)) + "_\\d{8}-\\d{6}\\.log$")
                    .match(QFileInfo(r.LogFile).fileName())
                    .hasMatch())
        << r.LogFile.toStdString();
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

// A damaged backup, one cut short (its first half), one whose columns the
// engine refuses as a key given twice in its own tables, and a file that is
// no backup at all: one Russian message naming the file as no usable backup
// (what the check before the restore found after it, or the engine's
// words), no database left of the attempt, here or on the server, the open
// one untouched, and the window ready for another run.  A cut backup would
// make the engine ask for a next volume on standard input: it never gets
// one, and the program's input is detached anyway.
TEST_P(BackupRestore, DamagedBackupLeavesNoDatabase)
{
    const bool net = GetParam() == Mode::Server;
    TBackupForm b(s);
    backup(b);
    const QStringList original = snapshot(s);
    // A damaged copy beside the good one, and a file of other bytes.
    const QString folder = QFileInfo(b.BackupFile).absolutePath();
    const QString broken = folder + "/broken.gbk", other = folder + "/notabackup.gbk", cut = folder + "/cut.gbk",
                  hugeCache = folder + "/hugecache.gbk", namedTwice = folder + "/namedtwice.gbk";
    ASSERT_TRUE(QFile::copy(b.BackupFile, broken));
    {
        QFile whole(b.BackupFile), damaged(namedTwice);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = withColumnNamedTwice(whole.readAll());
        ASSERT_FALSE(bytes.isEmpty());
        // The case is the engine's refusal of a backup the check lets through.
        ASSERT_TRUE(CheckBackupBytes(bytes).whole());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
    }
    {
        QFile whole(b.BackupFile), damaged(hugeCache);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = withHugePageCache(whole.readAll());
        ASSERT_FALSE(bytes.isEmpty());
        // The engine would take all memory for it (inside this process in
        // mode "loc"): never let it reach a restore here if the check lets
        // it through.
        ASSERT_FALSE(CheckBackupBytes(bytes).whole());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
    }
    {
        QFile whole(b.BackupFile), half(cut);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        ASSERT_TRUE(half.open(QIODevice::WriteOnly));
        half.write(whole.read(whole.size() / 2));
    }
    {
        // Bytes of no record written over the records from the first one a
        // third into the file: the same damage in every backup, whatever the
        // lengths of the paths and names it holds before that point (bytes
        // at a fixed offset land in a record's values or in its structure
        // as those lengths vary, and the engine then says different things).
        QFile whole(b.BackupFile), damaged(broken);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QByteArray bytes = whole.readAll();
        std::vector<qint64> starts;
        ASSERT_TRUE(CheckBackupBytes(bytes, &starts).whole());
        const auto at = std::lower_bound(starts.begin(), starts.end(), bytes.size() / 3);
        ASSERT_NE(at, starts.end());
        bytes.replace(*at, qMin<qint64>(8000, bytes.size() - *at), QByteArray(8000, 'x'));
        ASSERT_EQ(CheckBackupBytes(bytes).verdict, BackupCheckResult::Damaged);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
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
    // (The check refuses the cut backup before the server gets it, so it is
    // tried in both modes.)
    const QStringList files{broken, other, cut, hugeCache, namedTwice};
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
        // A damaged record, a file cut short or of other bytes never
        // reaches the restore service; a key given twice reads as whole
        // records, and the engine itself refuses it.
        const bool checkPassed = readText(r.LogFile).contains("копия целая");
        EXPECT_EQ(checkPassed, file == namedTwice) << readText(r.LogFile).toStdString();
        if (file == hugeCache) {
            EXPECT_TRUE(box.text.contains("число страничных буферов базы данных в копии (268435459)"))
                << box.text.toStdString();
        }
        if (file == namedTwice) {
            // Said in Russian alone: the engine's lines are in the log.
            EXPECT_TRUE(box.text.contains("Ядро базы данных нашло в ней повреждение: в копии дважды описан один и "
                                          "тот же объект базы данных."))
                << box.text.toStdString();
            EXPECT_FALSE(QString(box.text).remove(shown).contains(QRegularExpression("[A-Za-z]")))
                << box.text.toStdString();
            EXPECT_TRUE(readText(r.LogFile).contains("on table \"RDB$RELATION_FIELDS\""))
                << readText(r.LogFile).toStdString();
        }
        if (checkPassed) {
            EXPECT_TRUE(box.text.endsWith("Открытая база данных не изменялась.")) << box.text.toStdString();
        } else {
            EXPECT_TRUE(box.text.contains("Открытая база данных не изменялась.\n\nПроверка файла: "))
                << box.text.toStdString();
            EXPECT_FALSE(readText(r.LogFile).contains("gbak:")) << readText(r.LogFile).toStdString();
        }
        EXPECT_FALSE(box.text.contains("IBErrorCode"));
        EXPECT_FALSE(box.text.contains("восстановление"));
        responder.clear();
        const QString target = (net ? serverBackupFolder : home + "/BackUp") + "/" + name.chopped(4) + ".fdb";
        EXPECT_EQ(r.RestoredFile, target);
        EXPECT_FALSE(QFileInfo::exists(target));
        // Nor anything else of the attempt: no database in the server's
        // folder, no work folder here.
        EXPECT_EQ(QDir(serverBackupFolder).entryList({"*.fdb"}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(home + "/BackUp").entryList({"*.fdb", ".restore-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        EXPECT_TRUE(QFileInfo::exists(r.LogFile));
        // The window is usable again.
        EXPECT_TRUE(r.Button1->isEnabled());
    }
    // The good backup is untouched and the open database as it was.
    EXPECT_TRUE(QFileInfo::exists(b.BackupFile));
    EXPECT_EQ(snapshot(s), original);
}

// A backup cut short on the server: refused by the check before the
// restore service gets it (a server that met the end of a cut backup asked
// its console for a next volume, wrote into other open files and dropped
// every connection), so the program's connection stays as it was, nothing
// is made on the server, the log says what the check found and the window
// serves the next run.  (Named to run alone, as when the server did get
// such files.)
TEST_P(BackupRestore, DamagedBackupCutShortOnTheServerIsRefusedBeforeTheRestore)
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
    const QString attachment = s.SelectString("select current_connection from rdb$database");
    ASSERT_GE(r.ComboBox1->findText("cut.gbk"), 0);
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("cut.gbk"));
    r.Button1->click();
    EXPECT_FALSE(r.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.shown[0].text;
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(text.startsWith("Файл cut.gbk не является пригодной резервной копией базы данных")) << text.toStdString();
    EXPECT_TRUE(text.contains("Открытая база данных не изменялась.\n\nПроверка файла: Файл обрывается")) << text.toStdString();
    for (const char *other : {"разорвал", "подключилась", "Незавершённый", "Сообщение сервера"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(other))) << text.toStdString();
    responder.clear();
    // Nothing of the attempt is made; the log says what the check found.
    EXPECT_EQ(QDir(serverBackupFolder).entryList(QDir::Files), QStringList({QFileInfo(b.BackupFile).fileName(), "cut.gbk"}));
    const QString log = readText(r.LogFile);
    EXPECT_TRUE(log.contains("**************** Начат процесс восстановления: cut.gbk")) << log.toStdString();
    EXPECT_TRUE(log.contains("Проверка файла резервной копии...\nФайл обрывается")) << log.toStdString();
    EXPECT_FALSE(log.contains("gbak:")) << log.toStdString();
    expectOwnerOnly(r.LogFile);
    // The same attachment, to the database as it was.
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.SelectString("select current_connection from rdb$database"), attachment);
    EXPECT_EQ(snapshot(s), original);
    // The window serves the next run, with a log of its own.
    ASSERT_TRUE(r.Button1->isEnabled());
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(QFileInfo(b.BackupFile).fileName()));
    r.Button1->click();
    EXPECT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(r.mRestore->toPlainText().contains("Файл резервной копии проверен: копия целая."));
    EXPECT_FALSE(r.mRestore->toPlainText().contains("cut.gbk"));
    EXPECT_FALSE(readText(r.LogFile).contains("cut.gbk"));
}

// A backup on the server larger than the server's file functions give
// through the connection cannot be checked, so it is not restored: one
// message says so, with the limit, the file on the server and what the
// administrator can do instead; the server never gets the file, nothing is
// made, the connection is the one it was, and the window serves the next
// run.  (A sparse file: a real backup's start, no disk taken for the rest.)
TEST_P(BackupRestore, BackupOverTheTransferLimitIsRefusedWithWhatToDo)
{
    if (GetParam() != Mode::Server)
        GTEST_SKIP() << "a backup on this computer is read from its disk, whatever its size";
    TBackupForm b(s);
    backup(b);
    const QString bigName = "big.gbk", big = serverBackupFolder + "/" + bigName;
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sampleBackups().front().bytes);
        ASSERT_TRUE(f.resize(kMaxServerFileSize + 1));
    }
    const QStringList before = QDir(serverBackupFolder).entryList(QDir::Files);
    TRestoreDBForm r(s);
    r.show();
    const QString attachment = s.SelectString("select current_connection from rdb$database");
    ASSERT_GE(r.ComboBox1->findText(bigName), 0);
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(bigName));
    QTest::mouseClick(r.Button1, Qt::LeftButton);
    EXPECT_FALSE(r.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    const QString text = responder.shown[0].text;
    const QString limit = "200 Мб (" + QLocale(QLocale::Russian).toString(kMaxServerFileSize) + " байт)";
    for (const QString &part :
         {"Файл " + bigName + " больше, чем программа может проверить через соединение с сервером",
          "передаёт файлы не больше " + limit, "Этот файл больше " + limit,
          QString("Восстановление из него не начиналось, открытая база данных не изменялась."),
          "программой gbak сервера Firebird (ключ -c) из файла " + big, QString("в режиме \"loc\"")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    for (const char *other : {"не является пригодной", "Ошибка получения файла", "Сообщение сервера"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(other))) << text.toStdString();
    responder.clear();
    // Nothing made; the log says why the check did not run.
    EXPECT_EQ(QDir(serverBackupFolder).entryList(QDir::Files), before);
    const QString log = readText(r.LogFile);
    EXPECT_TRUE(log.contains("Проверка файла резервной копии...\nФайл резервной копии не удалось прочитать для "
                             "проверки: Файл " + big + " больше 200 Мб"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("gbak:")) << log.toStdString();
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.SelectString("select current_connection from rdb$database"), attachment);
    // The next run, of a backup within the limit, restores.
    ASSERT_TRUE(r.Button1->isEnabled());
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(QFileInfo(b.BackupFile).fileName()));
    QTest::mouseClick(r.Button1, Qt::LeftButton);
    EXPECT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

// Real backups cut at many places (every 5%, record starts, just before
// the end record) are each refused by the window before the restore service
// starts: the usual message, what the check found, nothing made, no line of
// the service in the log.  On the server, a database that another client
// holds open meanwhile is not touched by a byte (the server once wrote its
// next-volume question into the open files).  Whole backups still restore.
TEST_P(BackupRestore, CutBackupsAreRefusedBeforeTheRestoreStarts)
{
    const bool net = GetParam() == Mode::Server;
    const QString folder = net ? serverBackupFolder : home + "/BackUp";
    ASSERT_TRUE(QDir().mkpath(folder));
    std::optional<schematest::Session> sentinel;
    QString sentinelPath;
    QByteArray sentinelHash;
    if (net) {
        sentinelPath = schematest::copyTemplate("sentinel");
        sentinel.emplace();
        sentinel->open(Mode::Server, sentinelPath, false);
        ASSERT_EQ(sentinel->SelectString("select count(*) from CLIENTS"), "0");
        sentinelHash = fileHash(sentinelPath);
    }
    TRestoreDBForm r(s);
    r.show();
    int runs = 0;
    for (const SampleBackup &b : sampleBackups()) {
        if (b.name == "template")
            continue;  // the walk's own test cuts that one everywhere
        ASSERT_GT(b.end, 0) << b.name.toStdString();
        for (qint64 at : cutPoints(b, 4)) {
            const QString name = QStringLiteral("%1_%2.gbk").arg(b.name).arg(at);
            SCOPED_TRACE(name.toStdString());
            const QString file = folder + "/" + name;
            {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(b.bytes.left(at));
            }
            if (net) {
                r.FormShow();
                ASSERT_GE(r.ComboBox1->findText(name), 0);
                r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(name));
            } else {
                r.Edit_BackUpFileName->setText(file);
            }
            r.Button1->click();
            ++runs;
            EXPECT_FALSE(r.Succeeded);
            ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
            const QString shown = net ? name : QDir::toNativeSeparators(file);
            EXPECT_TRUE(responder.shown[0].text.startsWith("Файл " + shown +
                                                           " не является пригодной резервной копией базы данных"))
                << responder.shown[0].text.toStdString();
            EXPECT_TRUE(responder.shown[0].text.contains("\n\nПроверка файла: Файл "))
                << responder.shown[0].text.toStdString();
            responder.clear();
            const QString log = readText(r.LogFile);
            EXPECT_FALSE(log.contains("gbak:")) << log.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + name.chopped(4) + ".fdb"));
            QFile::remove(file);
            QFile::remove(r.LogFile);
        }
    }
    EXPECT_GT(runs, 40);
    if (net) {
        EXPECT_EQ(fileHash(sentinelPath), sentinelHash);
        EXPECT_EQ(sentinel->SelectString("select count(*) from CLIENTS"), "0");
        sentinel.reset();
        QFile::remove(sentinelPath);
    }
    // The whole backup of thousands of clients restores, row for row.
    const SampleBackup &many = sampleBackups().back();
    const QString whole = folder + "/many.gbk";
    ASSERT_TRUE(QFile::copy(many.file, whole));
    // Mode "loc": while the engine writes the new database, it lies in a
    // folder only the owner may enter, so that no one else can read it
    // whatever mode the engine gives it.
    int seenWhileWritten = 0;
    QMetaObject::Connection watch;
    if (net) {
        r.FormShow();
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("many.gbk"));
    } else {
        r.Edit_BackUpFileName->setText(whole);
        watch = QObject::connect(r.mRestore, &QPlainTextEdit::textChanged, [&] {
            if (!r.mRestore->toPlainText().contains("gbak:created database"))
                return;
            for (const QFileInfo &dir : QDir(folder).entryInfoList({".restore-*"}, QDir::Dirs | QDir::Hidden)) {
                EXPECT_EQ(dir.permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                // The run holds the lock of its folder while it restores:
                // a window opened elsewhere meanwhile is refused it.
                const int other = ::open(QFile::encodeName(dir.filePath() + "/.lock").constData(), O_RDWR | O_CLOEXEC);
                struct flock fl = {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                EXPECT_TRUE(other >= 0 && ::fcntl(other, F_OFD_SETLK, &fl) == -1 && errno == EAGAIN);
                if (other >= 0)
                    ::close(other);
                for (const QFileInfo &f : QDir(dir.filePath()).entryInfoList(QDir::Files)) {
                    ++seenWhileWritten;
                    EXPECT_FALSE(othersCanRead(f.filePath())) << f.filePath().toStdString();
                }
            }
        });
    }
    r.Button1->click();
    QObject::disconnect(watch);
    EXPECT_EQ(seenWhileWritten > 0, !net);
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    if (!net) {
        expectOwnerOnly(r.RestoredFile);
        EXPECT_TRUE(QDir(folder).entryList({".restore-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
    }
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(r.mRestore->toPlainText().contains("Проверка файла резервной копии...\nФайл резервной копии проверен: "
                                                   "копия целая."));
    schematest::Session copy;
    copy.open(GetParam(), r.RestoredFile, false);
    EXPECT_EQ(copy.SelectString("select count(*) from CLIENTS"), "2005");
    EXPECT_EQ(copy.SelectString("select char_length(NOTE) from CLIENTS where ID_CLIENT = 1001"), "30000");
}

// Mode "loc": whatever mode the engine gives the database it restores, and
// whenever (here everyone's reading and writing at each of its lines), no
// one but the owner can read it at any moment: it is made and written in a
// folder only the owner may enter, and is the owner's alone when it leaves
// that folder for its place.
TEST_P(BackupRestore, RestoredDatabaseIsNeverReadableByOthers)
{
    if (GetParam() != Mode::Embedded)
        GTEST_SKIP() << "the server writes the restored database with its own rights";
    const QString folder = home + "/BackUp";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/few.gbk";
    ASSERT_TRUE(QFile::copy(sampleBackups()[1].file, file));
    TRestoreDBForm r(s);
    r.show();
    r.Edit_BackUpFileName->setText(file);
    const QString restored = folder + "/few.fdb";
    int seenInWork = 0, seenInPlace = 0;
    const QMetaObject::Connection watch = QObject::connect(r.mRestore, &QPlainTextEdit::textChanged, [&] {
        for (const QFileInfo &dir : QDir(folder).entryInfoList({".restore-*"}, QDir::Dirs | QDir::Hidden)) {
            EXPECT_EQ(dir.permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            for (const QFileInfo &f : QDir(dir.filePath()).entryInfoList(QDir::Files)) {
                if (f.fileName() != QLatin1String("few.fdb"))
                    continue;
                ++seenInWork;
                ::chmod(QFile::encodeName(f.filePath()).constData(), 0666);
                EXPECT_FALSE(othersCanRead(f.filePath()));
            }
        }
        if (QFileInfo::exists(restored)) {
            ++seenInPlace;
            expectOwnerOnly(restored);
        }
    });
    r.Button1->click();
    QObject::disconnect(watch);
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_GT(seenInWork, 0);
    EXPECT_GT(seenInPlace, 0);
    EXPECT_EQ(r.RestoredFile, restored);
    expectOwnerOnly(restored);
    EXPECT_TRUE(QDir(folder).entryList({".restore-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
    schematest::Session copy;
    copy.open(Mode::Embedded, restored, false);
    EXPECT_EQ(copy.SelectString("select count(*) from CLIENTS"), rows(s, "select count(*) from CLIENTS").value(0));
}

// A second run in the same window: its log on the screen and in its file
// begins with its own first line; nothing of the run before it.  A run of
// the same file again (in the same second, too) writes a log of its own and
// leaves the earlier run's as it was.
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
    // First runs that fail (a file the server has not got, a file that is
    // no backup), twice, then one that succeeds.
    if (net) {
        r.ComboBox1->addItem("nosuchbackup.gbk");
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("nosuchbackup.gbk"));
    } else {
        r.Edit_BackUpFileName->setText(notABackup);
    }
    const QString first = net ? QString("nosuchbackup") : QString("notabackup");
    QStringList failedLogs;
    for (int run = 0; run < 2; ++run) {
        r.Button1->click();
        ASSERT_FALSE(r.Succeeded);
        ASSERT_EQ(responder.shown.size(), 1u);
        responder.clear();
        ASSERT_TRUE(readText(r.LogFile).contains(first));
        EXPECT_TRUE(QFileInfo(r.LogFile).fileName().startsWith("restore_" + first + "_")) << r.LogFile.toStdString();
        expectOwnerOnly(r.LogFile);
        failedLogs << r.LogFile;
    }
    EXPECT_NE(failedLogs[0], failedLogs[1]);
    for (const QString &log : failedLogs)
        EXPECT_EQ(readText(log).count("Начат процесс восстановления"), 1) << log.toStdString();
    if (net)
        r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbkName));
    else
        r.Edit_BackUpFileName->setText(b.BackupFile);
    r.Button1->click();
    ASSERT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_FALSE(failedLogs.contains(r.LogFile));
    const QString start = "**************** Начат процесс восстановления: " +
                          (net ? gbkName : QDir::toNativeSeparators(b.BackupFile));
    for (const QString &text : {r.mRestore->toPlainText(), readText(r.LogFile)}) {
        EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
        EXPECT_FALSE(text.contains(first)) << text.toStdString();
        EXPECT_EQ(text.count("Начат процесс восстановления"), 1) << text.toStdString();
    }
    // The earlier runs' logs are still there, each with its own run.
    for (const QString &log : failedLogs)
        EXPECT_TRUE(readText(log).startsWith("**************** Начат процесс восстановления: ")) << log.toStdString();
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

// A restore cut short (the program killed) leaves its work folder with an
// unfinished database in the backup folder, and the lock file in it free;
// the window removes it the next time it opens.  The folder of a run still
// restoring stays: its lock is held (here by another open of the file, as
// a run on another computer that shares the program folder holds it),
// whatever process id its name carries; so does a folder without a lock
// file, for nothing proves its run ended.
TEST_P(BackupRestore, WorkFoldersOfRestoresCutShortAreRemoved)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString folder = LocalBackupFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString dead = folder + QString("/.restore-%1-abcdef").arg(child);
    const QString living = folder + QString("/.restore-%1-ghijkl").arg(child);
    const QString unproven = folder + QString("/.restore-%1-mnopqr").arg(child);
    const QString outside = home + "/outside";
    for (const QString &d : {dead, living, unproven, outside}) {
        ASSERT_TRUE(QDir().mkpath(d));
        QFile f(d + "/half.fdb");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("unfinished");
    }
    for (const QString &d : {dead, living, outside}) {
        QFile f(d + "/.lock");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const int held = ::open(QFile::encodeName(living + "/.lock").constData(), O_RDWR | O_CLOEXEC);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);
    // A link by that name is never followed.
    const QString link = folder + QString("/.restore-%1-linked").arg(child);
    ASSERT_TRUE(QFile::link(outside, link));
    {
        TRestoreDBForm r(s);
        r.FormShow();
    }
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_TRUE(QFileInfo::exists(living + "/half.fdb"));
    EXPECT_TRUE(QFileInfo::exists(unproven + "/half.fdb"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/half.fdb"));
    // That run ends: its folder goes at the next opening.
    ::close(held);
    {
        TRestoreDBForm r(s);
        r.FormShow();
    }
    EXPECT_FALSE(QFileInfo::exists(living));
    EXPECT_TRUE(QFileInfo::exists(unproven + "/half.fdb"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/half.fdb"));
    QDir(unproven).removeRecursively();
    QFile::remove(link);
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
    // (A file that is no backup never reaches the server: what the check
    // found stands where the server's text would.)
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
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(responder.shown[0].text.startsWith("Файл " + QDir::toNativeSeparators(notABackup) +
                                                   " не является пригодной резервной копией базы данных"))
        << responder.shown[0].text.toStdString();
    EXPECT_TRUE(responder.shown[0].text.contains("\n\nПроверка файла: Файл не является резервной копией"))
        << responder.shown[0].text.toStdString();
    responder.clear();
    EXPECT_FALSE(QFileInfo::exists(home + "/BackUp/notabackup.fdb"));
    EXPECT_TRUE(r.Button1->isEnabled());
}

// Mode "net": the server is handed no backup or restore it cannot write (a
// failing service job may take the server down).  A backup folder the
// server cannot make (a file in its place), or one it cannot write in (the
// marker's name taken by a folder): the window says so in Russian, naming
// the folder, and starts no job; its log stays empty, and the window serves
// another run.
TEST_P(BackupRestore, ServerFolderThatCannotBeWrittenStartsNoJob)
{
    if (GetParam() != Mode::Server)
        GTEST_SKIP() << "a local folder is looked at directly (UnwritableBackupFolderIsReported)";
    const QString host = env("QZ_TEST_FB_HOST");
    {
        QFile inTheWay(serverBackupFolder);
        ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    }
    TBackupForm b(s);
    b.FormShow();
    b.Button1Click();
    EXPECT_FALSE(b.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_EQ(responder.shown[0].text,
              QStringLiteral("Ошибка при резервном копировании базы данных:\nсервер %1 не может создать папку "
                             "резервных копий %2 или записать в неё файл (у него нет права на запись туда, или "
                             "файловым функциям сервера эта папка не разрешена). Резервная копия не сделана.")
                  .arg(host, serverBackupFolder));
    EXPECT_TRUE(b.mBackup->toPlainText().isEmpty()) << b.mBackup->toPlainText().toStdString();
    EXPECT_TRUE(b.Button1->isEnabled());
    EXPECT_TRUE(QFileInfo(serverBackupFolder).isFile());
    responder.clear();

    // With the folder there, a backup; then the folder refuses the server's
    // writing (its files on a read-only disk), and the restore from that
    // backup starts no job either.
    ASSERT_TRUE(QFile::remove(serverBackupFolder));
    backup(b);
    responder.clear();
    const QString gbkName = QFileInfo(b.BackupFile).fileName();
    const QString aside = home + "/" + gbkName;
    ASSERT_TRUE(QFile::rename(b.BackupFile, aside));
    struct ReadOnlyDisk {
        QByteArray path;
        bool mounted = false;
        ~ReadOnlyDisk()
        {
            if (mounted)
                ::umount2(path.constData(), MNT_DETACH);
        }
    } disk{QFile::encodeName(serverBackupFolder)};
    disk.mounted = ::mount("tmpfs", disk.path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") == 0;
    if (!disk.mounted)
        GTEST_SKIP() << "no disk can be mounted here";
    ASSERT_TRUE(QFile::copy(aside, b.BackupFile));
    ASSERT_EQ(::mount(nullptr, disk.path.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
    TRestoreDBForm r(s);
    r.FormShow();
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbkName));
    ASSERT_EQ(r.ComboBox1->currentText(), gbkName);
    r.Button1Click();
    EXPECT_FALSE(r.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].text,
              QStringLiteral("Восстановить базу данных из файла %1 нельзя: сервер %2 не может записать файл в папку %3 "
                             "(у него нет права на запись туда, или файловым функциям сервера эта папка не "
                             "разрешена). Восстановление не начиналось, открытая база данных не изменялась.")
                  .arg(gbkName, host, serverBackupFolder));
    EXPECT_TRUE(r.mRestore->toPlainText().isEmpty()) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(r.Button1->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(serverBackupFolder + "/" + gbkName.chopped(4) + ".fdb"));
    // The backup is there as it was made.
    EXPECT_TRUE(QFileInfo(b.BackupFile).isFile());
}

// A link at the name a restore or a backup would write, dangling or to a
// file, takes the name as a file does: the window says so and starts no job
// (on the server, a job that fails may take the server down with it), and
// the file a link names is never written through.
TEST_P(BackupRestore, LinkAtTheNameStartsNoJob)
{
    const bool net = GetParam() == Mode::Server;
    const QString folder = net ? serverBackupFolder : home + "/BackUp";
    // A backup to restore from, out of the way of the names of backups.
    TBackupForm made(s);
    backup(made);
    const QString gbk = folder + "/made.gbk", restored = folder + "/made.fdb";
    ASSERT_TRUE(QFile::rename(made.BackupFile, gbk));
    const QString linked = folder + "/linked.txt";
    {
        QFile f(linked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // The backup's names: those of the server's every second for the next
    // ten minutes, by the server's clock.
    const QDateTime now = s.SelectRow("select CURRENT_TIMESTAMP from RDB$DATABASE").toDateTime();
    ASSERT_TRUE(now.isValid());
    QStringList backupNames;
    for (int second = 0; second <= 600; ++second) {
        const QDateTime at = now.addSecs(second);
        backupNames << folder + "/" + DatabaseFileStem(DatabaseAlias) + "_" + BackupStamp(at.date(), at.time()) + ".gbk";
    }
    const QString host = env("QZ_TEST_FB_HOST");
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
        const QString to = dangling ? folder + "/nowhere/x" : linked;
        // The restore's target.
        ASSERT_TRUE(QFile::link(to, restored));
        responder.clear();
        TRestoreDBForm r(s);
        r.FormShow();
        if (net)
            r.ComboBox1->setCurrentIndex(r.ComboBox1->findText("made.gbk"));
        else
            r.Edit_BackUpFileName->setText(gbk);
        r.Button1Click();
        EXPECT_FALSE(r.Succeeded);
        EXPECT_EQ(responder.texts(), QStringList{"База данных с именем \"" +
                                                 (net ? restored : QDir::toNativeSeparators(restored)) +
                                                 "\" уже существует!"});
        EXPECT_TRUE(r.mRestore->toPlainText().isEmpty()) << r.mRestore->toPlainText().toStdString();
        EXPECT_TRUE(r.Button1->isEnabled());
        EXPECT_TRUE(QFileInfo(restored).isSymLink());
        ASSERT_TRUE(QFile::remove(restored));
        // The backup's.
        for (const QString &name : backupNames)
            ASSERT_TRUE(QFile::link(to, name));
        responder.clear();
        TBackupForm b(s);
        b.FormShow();
        b.Button1Click();
        EXPECT_FALSE(b.Succeeded);
        ASSERT_TRUE(backupNames.contains(b.BackupFile)) << b.BackupFile.toStdString();
        EXPECT_EQ(responder.texts(),
                  QStringList{net ? QStringLiteral("Ошибка при резервном копировании базы данных:\nфайл резервной копии "
                                                   "%1 уже есть на сервере %2. Резервная копия не сделана: повторите "
                                                   "резервное копирование.")
                                        .arg(b.BackupFile, host)
                                  : QStringLiteral("Ошибка при резервном копировании базы данных:\nфайл резервной копии "
                                                   "%1 уже есть. Резервная копия не сделана: повторите резервное "
                                                   "копирование.")
                                        .arg(QDir::toNativeSeparators(b.BackupFile))});
        EXPECT_TRUE(b.mBackup->toPlainText().isEmpty()) << b.mBackup->toPlainText().toStdString();
        EXPECT_TRUE(b.Button1->isEnabled());
        for (const QString &name : backupNames) {
            EXPECT_TRUE(QFileInfo(name).isSymLink()) << name.toStdString();
            QFile::remove(name);
        }
        QFile f(linked);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "keep");
    }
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

// What a restore that failed on the server left in the server backup folder
// goes, whatever it is: a file of no bytes or of other bytes (the engine
// gave up creating the database: out of memory), or a database begun.
TEST_P(BackupRestore, WhatAFailedRestoreLeftOnTheServerIsRemoved)
{
    if (GetParam() != Mode::Server)
        GTEST_SKIP() << "the embedded engine restores into a work folder of the run's own";
    ASSERT_TRUE(QDir().mkpath(serverBackupFolder));
    const fb::ServiceLogin login = ServiceLoginFromSettings();
    const QString empty = serverBackupFolder + "/empty.fdb", other = serverBackupFolder + "/other.fdb",
                  begun = serverBackupFolder + "/begun.fdb";
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QFile g(other);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(QByteArray(5000, '\x07'));
    }
    ASSERT_TRUE(QFile::rename(schematest::copyTemplate("begun"), begun));
    for (const QString &path : {empty, other, begun}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(RemoveUnfinishedServerRestore(s.FIB_DB, login, serverBackupFolder, path));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // The program's own connection is as it was.
    EXPECT_FALSE(rows(s, "select * from CLIENTS").isEmpty());
}

// The messages of a restore the engine refused: a backup whose metadata the
// engine cannot take is said to be no usable backup, in Russian alone (the
// engine's lines are in the restore's log), a full disk where the database
// was being written names its folder, and the engine's words on any other
// failure come last, as the server's in mode "net" and the embedded
// engine's in "loc".
TEST(RestoreMessages, EngineRefusalsAreSaidInRussian)
{
    const QString savedMode = DatabaseMode;
    const struct {
        const char *engine;
        const char *lead;
    } cases[] = {
        {"internal Firebird consistency check (Illegal user_type. (292), file: grant.cpp line: 1956)",
         "Файл f.gbk не является пригодной резервной копией базы данных"},
        {"gbak: ERROR:Invalid metadata detected. Use -FIX_FSS_METADATA option.",
         "Файл f.gbk не является пригодной резервной копией базы данных"},
        {"I/O error during \"write\" operation for file \"x.fdb\"\nError while trying to write to file\nNo space left on "
         "device",
         "Восстановить базу данных из файла f.gbk не удалось: на диске "},
        // No database the engine kept violates a foreign key: a backup of it
        // that does is damaged.
        {"violation of FOREIGN KEY constraint", "Файл f.gbk не является пригодной резервной копией базы данных"},
        // A key given twice in the engine's own tables: no backup the engine
        // wrote holds that.  In a user's table (whatever its name) it may be
        // the rows of the database backed up: said as a failed restore.
        {"gbak: ERROR:violation of PRIMARY or UNIQUE KEY constraint \"RDB$INDEX_15\" on table \"RDB$RELATION_FIELDS\"\n"
         "gbak: ERROR:    Problematic key value is (\"RDB$FIELD_NAME\" = 'TEL', \"RDB$RELATION_NAME\" = 'SMS')",
         "Файл f.gbk не является пригодной резервной копией базы данных"},
        {"violation of PRIMARY or UNIQUE KEY constraint \"INTEG_12\" on table \"CLIENTS\"",
         "Ошибка при восстановлении базы данных из файла f.gbk."},
        {"violation of PRIMARY or UNIQUE KEY constraint \"RDB$PRIMARY7\" on table \"RDB$MINE\"",
         "Ошибка при восстановлении базы данных из файла f.gbk."},
        {"violation of PRIMARY or UNIQUE KEY constraint \"INTEG_3\" on table \"rdb$relation_fields\"",
         "Ошибка при восстановлении базы данных из файла f.gbk."},
    };
    for (const char *mode : {"loc", "net"}) {
        DatabaseMode = mode;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.engine);
            const QString text = RestoreFailureText("f.gbk", fb::Error(QString::fromUtf8(c.engine)), false, QString(),
                                                    "/srv/backups");
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.lead))) << text.toStdString();
            EXPECT_TRUE(text.contains(" Открытая база данных не изменялась.")) << text.toStdString();
            if (QString::fromUtf8(c.lead).contains("не является пригодной резервной копией")) {
                EXPECT_TRUE(text.endsWith(" Открытая база данных не изменялась.")) << text.toStdString();
                EXPECT_FALSE(text.contains("Сообщение")) << text.toStdString();
            } else {
                EXPECT_TRUE(text.endsWith((DatabaseMode == "net" ? "\n\nСообщение сервера: "
                                                                 : "\n\nСообщение ядра базы данных: ") +
                                          QString::fromUtf8(c.engine)))
                    << text.toStdString();
            }
            if (QString::fromUtf8(c.lead).contains("на диске")) {
                EXPECT_TRUE(text.contains("/srv/backups")) << text.toStdString();
            }
        }
    }
    DatabaseMode = savedMode;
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

// ------------------------------------------------------------ the check

// The walk over real backups: each whole one reaches its end record (what
// follows it is the rest of the last block), and each one cut before that
// record (every 5%, at an even spread of record starts, just before the end
// record) is said to be cut, never whole.
TEST(BackupCheckWalk, RealBackupsAreWholeAndEveryCutIsRefused)
{
    QZ_REQUIRE_MODE(Mode::Embedded);
    for (const SampleBackup &b : sampleBackups()) {
        SCOPED_TRACE(b.name.toStdString());
        ASSERT_GT(b.end, 0) << CheckBackupBytes(b.bytes).reason.toStdString();
        EXPECT_LE(b.end, b.bytes.size());
        EXPECT_EQ(b.starts.back(), b.end - 1);
        EXPECT_EQ(static_cast<quint8>(b.bytes[b.end - 1]), 10);  // the end record
        EXPECT_TRUE(CheckBackupBytes(b.bytes.left(b.end)).whole());
        EXPECT_TRUE(CheckBackupFile(b.file).whole());
        const std::vector<qint64> cuts = cutPoints(b, b.name == "many" ? 20 : 200);
        EXPECT_GT(cuts.size(), 30u);
        for (qint64 at : cuts) {
            const BackupCheckResult r = CheckBackupBytes(b.bytes.left(at));
            EXPECT_EQ(r.verdict, BackupCheckResult::Cut) << "cut at " << at << ": " << r.reason.toStdString();
            EXPECT_FALSE(r.reason.isEmpty());
        }
    }
}

// The walk over a source that gives a backup in pieces of any size (as the
// server sends a file through the connection) finds what the walk over the
// whole bytes finds, asks for nothing after the piece that holds the end
// record, and ends with the source's own exception.
TEST(BackupCheckWalk, PiecesGiveTheSameVerdictAndNothingPastTheEndIsRead)
{
    QZ_REQUIRE_MODE(Mode::Embedded);
    const SampleBackup &b = sampleBackups().back();
    ASSERT_GT(b.end, 0);
    // Pieces of 1 to 4096 bytes, in a fixed pattern.
    auto checkInPieces = [](const QByteArray &bytes, qint64 *handed) {
        qint64 at = 0;
        int k = 0;
        const BackupCheckResult r = CheckBackupSource([&](char *buffer, qint64 max) {
            const qint64 n = std::min({max, bytes.size() - at, qint64(1 + (k++ * 977) % 4096)});
            std::memcpy(buffer, bytes.constData() + at, n);
            at += n;
            return n;
        });
        if (handed)
            *handed = at;
        return r;
    };
    // A whole backup with a megabyte of anything after it.
    qint64 handed = 0;
    const BackupCheckResult whole = checkInPieces(b.bytes.left(b.end) + QByteArray(1 << 20, 'x'), &handed);
    EXPECT_TRUE(whole.whole()) << whole.reason.toStdString();
    EXPECT_EQ(whole.offset, b.end);
    EXPECT_LT(handed, b.end + 4096);
    for (qint64 at : cutPoints(b, 20)) {
        const BackupCheckResult inPieces = checkInPieces(b.bytes.left(at), nullptr), inOne = CheckBackupBytes(b.bytes.left(at));
        EXPECT_EQ(inPieces.verdict, BackupCheckResult::Cut) << "cut at " << at;
        EXPECT_EQ(inPieces.offset, inOne.offset) << "cut at " << at;
        EXPECT_EQ(inPieces.reason, inOne.reason) << "cut at " << at;
    }
    qint64 given = 0;
    EXPECT_THROW(CheckBackupSource([&](char *buffer, qint64 max) -> qint64 {
                     if (given > b.end / 2)
                         throw fb::Error("connection lost");
                     const qint64 n = std::min<qint64>(max, 65535);
                     std::memcpy(buffer, b.bytes.constData() + given, n);
                     given += n;
                     return n;
                 }),
                 fb::Error);
}

// Files that are no whole backup for another reason: not a backup, a later
// volume of a multi-volume backup, a newer format, a record the format does
// not have, an unreadable file.
TEST(BackupCheckWalk, OtherFilesAreNotWholeBackups)
{
    QZ_REQUIRE_MODE(Mode::Embedded);
    const SampleBackup &b = sampleBackups().front();
    ASSERT_GT(b.end, 0);
    // A header attribute (volume 8, format 2) set to another value: the
    // header is the record type, then code, length and value of each
    // attribute up to a zero.
    auto withHeaderValue = [&](char att, char value) {
        QByteArray copy = b.bytes;
        for (qsizetype i = 1; i + 2 < copy.size() && copy[i] != 0; i += 2 + static_cast<quint8>(copy[i + 1]))
            if (copy[i] == att)
                copy[i + 2] = value;
        return copy;
    };
    QByteArray unknownRecord = b.bytes;
    unknownRecord[b.starts[b.starts.size() / 2]] = 99;
    const std::pair<QByteArray, BackupCheckResult::Verdict> cases[] = {
        {QByteArray(70000, 'z'), BackupCheckResult::NotABackup},
        {withHeaderValue(8, 2), BackupCheckResult::Unsupported},
        {withHeaderValue(2, 11), BackupCheckResult::Unsupported},
        {unknownRecord, BackupCheckResult::Damaged},
    };
    for (const auto &[bytes, verdict] : cases) {
        const BackupCheckResult r = CheckBackupBytes(bytes);
        EXPECT_EQ(r.verdict, verdict) << r.reason.toStdString();
        EXPECT_FALSE(r.reason.isEmpty());
    }
    EXPECT_EQ(CheckBackupFile(QDir::tempPath() + "/no-such-backup.gbk").verdict, BackupCheckResult::ReadError);
}

// The values of the database's own records that the restore creates the
// database with: a damaged one is refused by the check (the engine would act
// on it: a page cache of 0x10000003 pages grew the embedded engine to
// 17 GB), and so is a damaged version or volume number in the header.
TEST(BackupCheckWalk, DamagedValuesTheRestoreWouldActOnAreRefused)
{
    QZ_REQUIRE_MODE(Mode::Embedded);
    const SampleBackup &b = sampleBackups().front();
    ASSERT_GT(b.end, 0);
    auto attributeAt = [&](const QByteArray &bytes, qsizetype from, char att) {
        return recordAttributeAt(bytes, from, att);
    };
    auto databaseAttribute = [&](const QByteArray &bytes, char att) { return databaseAttributeAt(bytes, b.starts, att); };
    auto withValue = [&](qsizetype at, qint32 value) {
        QByteArray copy = b.bytes;
        const int n = static_cast<quint8>(copy[at + 1]);
        for (int k = 0; k < n; ++k)
            copy[at + 2 + k] = static_cast<char>(k < 4 ? (quint32(value) >> (8 * k)) & 0xff : 0);
        return copy;
    };
    const qsizetype dialect = databaseAttribute(b.bytes, 14);
    ASSERT_GT(dialect, 0) << "no SQL dialect in the database records";
    ASSERT_EQ(b.bytes[dialect + 1], 4);
    ASSERT_EQ(b.bytes[attributeAt(b.bytes, 1, 8) + 1], 4);
    ASSERT_EQ(b.bytes[attributeAt(b.bytes, 1, 2) + 1], 4);
    const QByteArray buffers = withHugePageCache(b.bytes);
    QByteArray legitBuffers = b.bytes;
    legitBuffers[dialect] = 13;
    legitBuffers[dialect + 2] = 0;
    legitBuffers[dialect + 3] = 0x08;  // 2048 pages
    const struct {
        const char *name;
        QByteArray bytes;
        BackupCheckResult::Verdict verdict;
        const char *said;
    } cases[] = {
        {"page buffers 0x10000003", buffers, BackupCheckResult::Damaged, "число страничных буферов"},
        {"page buffers 2048", legitBuffers, BackupCheckResult::Whole, ""},
        {"SQL dialect 7", withValue(dialect, 7), BackupCheckResult::Damaged, "диалект SQL"},
        {"SQL dialect 1", withValue(dialect, 1), BackupCheckResult::Whole, ""},
        {"volume -1828716543", withValue(attributeAt(b.bytes, 1, 8), -1828716543), BackupCheckResult::Damaged,
         "номер тома копии (-1828716543)"},
        {"format 0", withValue(attributeAt(b.bytes, 1, 2), 0), BackupCheckResult::Damaged, "версии формата"},
        {"format 1000", withValue(attributeAt(b.bytes, 1, 2), 1000), BackupCheckResult::Damaged, "версии формата"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BackupCheckResult r = CheckBackupBytes(c.bytes);
        EXPECT_EQ(r.verdict, c.verdict) << r.reason.toStdString();
        EXPECT_TRUE(r.reason.contains(QString::fromUtf8(c.said))) << r.reason.toStdString();
        if (c.verdict == BackupCheckResult::Damaged) {
            EXPECT_TRUE(r.reason.startsWith("Файл резервной копии повреждён: ")) << r.reason.toStdString();
        }
    }
    // Every other value of the database records found in this backup (page
    // size, sweep interval, forced writes...) set to nonsense is refused too.
    for (char att : {5, 8, 9, 12, 15, 16}) {
        const qsizetype at = databaseAttribute(b.bytes, att);
        if (at < 0)
            continue;
        SCOPED_TRACE("attribute " + std::to_string(att));
        EXPECT_EQ(CheckBackupBytes(withValue(at, -5)).verdict, BackupCheckResult::Damaged);
    }
}

// A server lost while it restores a good backup (killed, on a server of the
// test's own): one message that says the connection was lost and that
// connecting again failed, nothing against the file, the log kept, and the
// same file restores once the server is back.
TEST_F(ProgramFolder, ServerLostDuringTheRestoreBlamesNoFile)
{
    QZ_REQUIRE_MODE(Mode::Server);
    PrivateServer server;
    ASSERT_TRUE(server.setUp());
    ASSERT_TRUE(server.start());
    prepare(Mode::Server);
    TIniFile(home + "/qz.ini").WriteString("Server", "IP", server.host());
    const QString dbPath = schematest::copyTemplate("lost");
    const QString stem = QFileInfo(dbPath).completeBaseName();
    const QString backupFolder = QFileInfo(dbPath).absolutePath() + "/" + stem + "_BackUp";
    struct Cleanup {
        QString folder;
        ~Cleanup() { QDir(folder).removeRecursively(); }
    } cleanup{backupFolder};
    schematest::Session s;
    qztest::configure(s.FIB_DB, Mode::Server, dbPath);
    s.FIB_DB.setDatabaseName(server.host() + ":" + dbPath);
    s.FIB_DB.connect();
    fillWorkingData(s);
    DatabaseAlias = dbPath;
    TBackupForm b(s);
    b.FormShow();
    b.Button1Click();
    ASSERT_TRUE(b.Succeeded) << b.mBackup->toPlainText().toStdString();
    const QString gbk = QFileInfo(b.BackupFile).fileName();
    const QByteArray backupHash = fileHash(b.BackupFile);

    TRestoreDBForm r(s);
    r.show();
    ASSERT_GE(r.ComboBox1->findText(gbk), 0);
    r.ComboBox1->setCurrentIndex(r.ComboBox1->findText(gbk));
    bool killed = false;
    QObject::connect(r.mRestore, &QPlainTextEdit::textChanged, [&] {
        if (killed || !r.mRestore->toPlainText().contains("gbak:created database"))
            return;
        killed = true;
        server.proc.kill();
        server.proc.waitForFinished(10000);
    });
    r.Button1->click();
    ASSERT_TRUE(killed);
    EXPECT_FALSE(r.Succeeded);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.shown[0].text;
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(text.startsWith("Связь с сервером базы данных потеряна во время восстановления базы данных из файла " +
                                gbk + ": восстановление не завершено. Файл резервной копии не изменялся, "
                                      "восстановление из него можно повторить. Открытая база данных не изменялась."))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Подключиться к базе данных заново не удалось")) << text.toStdString();
    for (const char *other : {"не является пригодной", "повреждена", "обрезана", "Не удалось открыть базу данных"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(other))) << text.toStdString();
    responder.clear();
    const QString log = readText(r.LogFile);
    EXPECT_TRUE(log.contains("Файл резервной копии проверен: копия целая.")) << log.toStdString();
    EXPECT_TRUE(log.contains("gbak:created database")) << log.toStdString();
    EXPECT_TRUE(log.contains("Связь с сервером базы данных потеряна.")) << log.toStdString();
    EXPECT_EQ(fileHash(b.BackupFile), backupHash);

    // The server back, the unfinished file removed as the message asks: the
    // same backup restores.
    ASSERT_TRUE(server.start());
    QFile::remove(r.RestoredFile);
    s.FIB_DB.connect();
    ASSERT_TRUE(r.Button1->isEnabled());
    r.Button1->click();
    EXPECT_TRUE(r.Succeeded) << r.mRestore->toPlainText().toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}
