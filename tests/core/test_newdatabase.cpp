// The new-database window: a copy of the template opened in place of the
// database that was open, and every refusal leaving things as they were.
#include "programfolder_fixture.h"
#include "schema_support.h"

#include "dbadmin.h"
#include "fullfolder.h"
#include "newdatabaseform.h"
#include "schemaupgrade.h"

#include <QLineEdit>
#include <QTest>

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qztest::Mode;
using namespace maintest;

namespace {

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

}  // namespace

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

namespace {

// The umask of the process set for a while (0: every right a file is made
// with stays).
struct Umask {
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
    mode_t saved;
};

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// A copy is its owner's alone from its first moment, whatever the umask:
// seen at its name half-way (its source a pipe the test fills, which holds
// far less than a block, so a block written is a block mostly read and the
// copy is there), and at its end.
TEST(OwnerOnlyCopy, TheCopyIsTheOwnersAloneFromItsFirstMoment)
{
    const QString dir = qztest::makeTempDir("copy");
    const QString source = dir + "/source", copy = dir + "/copy";
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0666), 0);
    Umask open(0);
    const auto savedPipe = std::signal(SIGPIPE, SIG_IGN);
    bool copied = false;
    QString why;
    std::thread copier([&] { copied = CopyOwnerOnlyFile(source, copy, why); });
    const int fd = ::open(QFile::encodeName(source).constData(), O_WRONLY);
    const QByteArray block(1 << 20, 'q');
    const bool first = fd >= 0 && ::write(fd, block.constData(), block.size()) == block.size();
    const mode_t halfWay = modeOf(copy);
    const bool second = fd >= 0 && ::write(fd, block.constData(), block.size()) == block.size();
    if (fd >= 0)
        ::close(fd);
    copier.join();
    std::signal(SIGPIPE, savedPipe);
    ASSERT_TRUE(first && second) << why.toStdString();
    EXPECT_TRUE(S_ISREG(halfWay));
    EXPECT_EQ(halfWay & 07777, 0600u);
    EXPECT_TRUE(copied) << why.toStdString();
    EXPECT_EQ(QFileInfo(copy).size(), 2 * block.size());
    EXPECT_EQ(modeOf(copy) & 07777, 0600u);
}

// A name that something bears is neither written nor followed, and a copy
// that cannot be finished leaves nothing.
TEST(OwnerOnlyCopy, TakenNamesAndFailuresLeaveWhatIsThere)
{
    const QString dir = qztest::makeTempDir("copy");
    const QString source = dir + "/source", target = dir + "/target", linked = dir + "/linked";
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200000, 's'));
        QFile g(linked);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("keep");
    }
    const struct {
        const char *what;
        std::function<bool()> take;
    } takers[] = {
        {"a file", [&] {
             QFile f(target);
             return f.open(QIODevice::WriteOnly) && f.write("mine") == 4;
         }},
        {"a link to a file", [&] { return QFile::link(linked, target); }},
        {"a dangling link", [&] { return QFile::link(dir + "/nowhere", target); }},
    };
    for (const auto &taker : takers) {
        SCOPED_TRACE(taker.what);
        ASSERT_TRUE(taker.take());
        const mode_t before = modeOf(target);
        QString why;
        bool taken = false;
        EXPECT_FALSE(CopyOwnerOnlyFile(source, target, why, &taken));
        EXPECT_TRUE(taken);
        EXPECT_EQ(why, "файл с таким именем уже есть");
        EXPECT_EQ(modeOf(target), before);
        if (!QFileInfo(target).isSymLink()) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "mine");
        }
        ASSERT_TRUE(QFile::remove(target));
    }
    QFile g(linked);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), "keep");
    EXPECT_FALSE(QFileInfo::exists(dir + "/nowhere"));

    qztest::FullFolder full(dir + "/full");
    if (!full.ok())
        GTEST_SKIP() << "no small disk can be mounted here";
    QString why;
    bool taken = true;
    EXPECT_FALSE(CopyOwnerOnlyFile(source, dir + "/full/target", why, &taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ(why, "на диске нет места");
    EXPECT_EQ(full.entries(), QStringList());
}

// The new database is its owner's alone whatever the umask and the
// template's rights.
TEST_F(NewDatabase, TheNewFileIsTheOwnersAloneWhateverTheUmask)
{
    ASSERT_TRUE(QFile::setPermissions(home + "/NewBase.arh", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                                 QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    Umask open(0);
    TNewDatabaseForm f(s);
    f.show();
    f.Edit1->setFocus();
    QTest::keyClicks(f.Edit1, "open");
    QTest::keyClick(f.Edit1, Qt::Key_Return);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(f.CreatedFile, home + "/open.FDB");
    EXPECT_EQ(modeOf(home + "/open.FDB") & 07777, 0600u);
}

// One that cannot be made whole is said in Russian and leaves nothing, the
// settings and the open database as they were.
TEST_F(NewDatabase, ACopyThatCannotBeFinishedLeavesNothing)
{
    TIniFile(home + "/qz.ini").WriteString("Server", "Database", "old");
    // A base folder whose disk holds the template and hardly more.
    const QString base = home + "/base";
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    qztest::FullFolder full(base, QFileInfo(home + "/NewBase.arh").size() + page);
    if (!full.ok())
        GTEST_SKIP() << "no small disk can be mounted here";
    ASSERT_TRUE(QFile::copy(home + "/NewBase.arh", base + "/NewBase.arh"));
    const QString savedBase = BasePath;
    BasePath = base + "/";
    TNewDatabaseForm f(s);
    f.show();
    f.Edit1->setFocus();
    QTest::keyClicks(f.Edit1, "full");
    QTest::keyClick(f.Edit1, Qt::Key_Return);
    BasePath = savedBase;
    EXPECT_EQ(responder.texts(), QStringList{"Не удалось создать файл базы данных " + base +
                                             "/full.FDB: на диске нет места. База данных не создана."});
    EXPECT_TRUE(f.CreatedFile.isEmpty());
    EXPECT_EQ(full.entries(), QStringList{"NewBase.arh"});
    EXPECT_EQ(TIniFile(home + "/qz.ini").ReadString("Server", "Database"), "old");
    EXPECT_EQ(DatabaseAlias, "old");
    EXPECT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
}

// The copy made before an upgrade takes the same road: its owner's alone
// whatever the umask and the database's rights, and no part of it left.
TEST_F(NewDatabase, CopyBeforeTheUpgradeIsTheOwnersAlone)
{
    const QString db = schematest::copyTemplate("upgraded");
    ASSERT_TRUE(QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                              QFile::ReadOther | QFile::WriteOther));
    Umask open(0);
    const QString copy = CopyDatabaseBeforeUpgrade(db, LocalBackupFolder(), "SYSDBA");
    EXPECT_EQ(copy, LocalBackupFolder() + "/" + QFileInfo(db).completeBaseName() + "-before-upgrade.FDB");
    EXPECT_EQ(modeOf(copy) & 07777, 0600u);
    EXPECT_EQ(fileHash(copy), fileHash(db));
    EXPECT_FALSE(QFileInfo::exists(copy + ".part"));
}
