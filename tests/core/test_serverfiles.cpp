// Files on the database server through the module "blobsaveload": the
// program's three transfer routines and the module's confinement to the
// folders of the database, over the embedded engine and the loopback server.
#include "schema_support.h"

#include "dbadmin.h"
#include "schemaupgrade.h"
#include "serverfiles.h"
#include "tempcopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using qztest::Mode;
using namespace schematest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray someBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>(i < 256 ? i : QRandomGenerator::global()->bounded(256));
    return b;
}

// Another run's hold on a file of its own: another open of the file with
// its lock taken, as a run on another computer (or in another process
// namespace) holds it, whatever process id its name carries.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const QString &path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
    {
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }
    ~HeldElsewhere() { release(); }
    HeldElsewhere(const HeldElsewhere &) = delete;
    HeldElsewhere &operator=(const HeldElsewhere &) = delete;
    bool held() const { return held_; }
    // The run ends.
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool held_ = false;
};

pid_t deadProcessId()
{
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    if (dead > 0)
        waitpid(dead, nullptr, 0);
    return dead;
}

class ServerFiles : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        if (GetParam() == Mode::Server && !qztest::serverAvailable())
            GTEST_SKIP() << "Firebird loopback server not started (run ./test.sh)";
        dbPath = copyTemplate("files");
        s.open(GetParam(), dbPath, true);
        dbFolder = QFileInfo(dbPath).absolutePath();
        // The attachments folder of this database, written the way the
        // callers build it.
        stem = QFileInfo(dbPath).completeBaseName();
        serverFolder = GetServerDatabaseFolder(s.FIB_DB) + stem + QStringLiteral("_Files\\Clients_Files\\");
        diskFolder = dbFolder + QLatin1Char('/') + stem + QStringLiteral("_Files/Clients_Files/");
        local = qztest::makeTempDir(QStringLiteral("local"));
    }
    void TearDown() override
    {
        if (!stem.isEmpty())
            QDir(dbFolder + QLatin1Char('/') + stem + QStringLiteral("_Files")).removeRecursively();
        if (!local.isEmpty())
            QDir(local).removeRecursively();
    }
    Session s;
    QString dbPath, dbFolder, stem, serverFolder, diskFolder, local;
};

}  // namespace

TEST(ServerFolderName, FolderOfTheDatabaseName)
{
    EXPECT_EQ(ServerFolderOfDatabaseName(QStringLiteral("D:\\Data\\base.fdb")), QStringLiteral("D:\\Data\\"));
    EXPECT_EQ(ServerFolderOfDatabaseName(QStringLiteral("/srv/qz/base.fdb")), QStringLiteral("/srv/qz/"));
    EXPECT_EQ(ServerFolderOfDatabaseName(QStringLiteral("D:base.fdb")), QStringLiteral("D:\\"));
    EXPECT_EQ(ServerFolderOfDatabaseName(QStringLiteral("/base.fdb")), QStringLiteral("/"));
}

// A file stored under the database's files folder is looked for under that
// folder where the database lies now; nothing leads out of the folder.
TEST(ServerFolderName, StoredPathUnderTheFilesFolderOfAMovedDatabase)
{
    const struct {
        const char *stored, *folder, *expected;
    } cases[] = {
        {"/old/base_Files\\Clients_Files\\000001\\a.txt", "/new/", "/new/base_Files\\Clients_Files\\000001\\a.txt"},
        {"D:\\Data\\BASE_FILES\\MassMailings\\7\\p.png", "/srv/qz/",
         "/srv/qz/base_Files\\MassMailings\\7\\p.png"},
        // The last folder of the name: an old folder that bore it is no part.
        {"/base_Files/x/base_Files/Signatures/1/s.png", "/n/", "/n/base_Files\\Signatures\\1\\s.png"},
        // The file's own name is never the folder.
        {"/old/base_Files", "/new/", ""},
        {"/old/other_Files/Clients_Files/000001/a.txt", "/new/", ""},
        {"/old/base_Files/../../etc/passwd", "/new/", ""},
        {"/old/base_Files\\..\\x.txt", "/new/", ""},
        {"/old/base_Files/./a.txt", "/new/", ""},
        {"/old/base_Files//a.txt", "/new/", ""},
        {"a.txt", "/new/", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ServerPathInMovedFilesFolder(QString::fromUtf8(c.stored), QString::fromUtf8(c.folder),
                                               QStringLiteral("base_Files")),
                  QString::fromUtf8(c.expected))
            << c.stored;
    EXPECT_EQ(ServerPathInMovedFilesFolder(QStringLiteral("/old/_Files/a.txt"), QStringLiteral("/n/"), QString()),
              QString());
}

TEST_P(ServerFiles, DatabaseFolderIsWhereTheFileLies)
{
    EXPECT_EQ(GetServerDatabaseFolder(s.FIB_DB), dbFolder + QLatin1Char('/'));
}

TEST_P(ServerFiles, FileTravelsToTheServerAndBack)
{
    const QByteArray data = someBytes(300000);
    const QString src = local + QStringLiteral("/исходный.bin");
    writeFile(src, data);
    const QString server = serverFolder + QStringLiteral("000001.\\Договор №1.bin");

    EXPECT_EQ(SaveFileToServer(s.FIB_DB, src, server), data.size());
    // Stored under its UTF-8 name, in the folders the module made.
    EXPECT_EQ(readAll(diskFolder + QStringLiteral("000001./Договор №1.bin")), data);
    EXPECT_TRUE(ServerFileExists(s.FIB_DB, server));
    EXPECT_EQ(ServerFileList(s.FIB_DB, serverFolder + QStringLiteral("000001."), QStringLiteral("*.*")),
              QStringList{serverFolder + QStringLiteral("000001.\\Договор №1.bin")});

    // Local folders that do not exist yet are made; a local file is replaced.
    const QString dst = local + QStringLiteral("/Temp/a/b/копия.bin");
    LoadFileFromServer(s.FIB_DB, server, dst);
    EXPECT_EQ(readAll(dst), data);
    const QByteArray other = someBytes(1000);
    writeFile(src, other);
    EXPECT_EQ(SaveFileToServer(s.FIB_DB, src, server), other.size());
    LoadFileFromServer(s.FIB_DB, server, dst);
    EXPECT_EQ(readAll(dst), other);

    EXPECT_TRUE(ServerDeleteFile(s.FIB_DB, server));
    EXPECT_FALSE(ServerFileExists(s.FIB_DB, server));
    EXPECT_FALSE(ServerDeleteFile(s.FIB_DB, server));
}

// Copies fetched into the program folder's "Temp" are their owner's alone
// and go at the end of the run (one deleted in the program at once); what a
// killed run listed goes at the next start, and nothing else there.
TEST_P(ServerFiles, CopiesInTheProgramsTempGoAtTheEnd)
{
    const QString home = local + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("QZ_HOME", home.toLocal8Bit());
    struct Unset {
        ~Unset() { qunsetenv("QZ_HOME"); }
    } unset;
    const QString src = local + QStringLiteral("/a.bin");
    writeFile(src, "abc");
    const QString server = serverFolder + QStringLiteral("000001.\a.bin");
    ASSERT_EQ(SaveFileToServer(s.FIB_DB, src, server), 3);
    const QString temp = home + QStringLiteral("/Temp");
    const QString copy = temp + QStringLiteral("/a.bin"), letter = temp + QStringLiteral("/Letters/demo/Договор.bin"),
                  deleted = temp + QStringLiteral("/b.bin"), outside = home + QStringLiteral("/kept.bin");
    for (const QString &path : {copy, letter, deleted, outside})
        LoadFileFromServer(s.FIB_DB, server, path);
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                        QFile::ExeOther;
    for (const QString &path : {copy, letter, temp, temp + QStringLiteral("/Letters")}) {
        EXPECT_EQ(QFileInfo(path).permissions() & others, 0) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).permissions() & QFile::ReadOwner) << path.toStdString();
    }
    RemoveTempCopy(deleted);
    EXPECT_FALSE(QFileInfo::exists(deleted));
    EXPECT_TRUE(QFileInfo::exists(copy));
    RemoveTempCopies();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(letter));
    EXPECT_FALSE(QFileInfo::exists(TempCopiesListPath()));
    EXPECT_TRUE(QFileInfo::exists(outside));  // not a copy of the program's "Temp"

    // A run that was killed left its list and its copies; another run that
    // still works keeps its own.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    auto list = [&](qint64 pid, const QStringList &paths) {
        writeFile(temp + QStringLiteral("/.qz-copies-") + QString::number(pid), paths.join('\n').toUtf8() + '\n');
    };
    // A list removes files of its own run's folder only (one in "Temp"
    // itself stays).
    const QString deadRun = temp + QStringLiteral("/run-") + QString::number(dead);
    const QString left = deadRun + QStringLiteral("/left.bin"), mine = temp + QStringLiteral("/user's own.txt"),
                  running = temp + QStringLiteral("/running.bin"), link = deadRun + QStringLiteral("/link.bin"),
                  inTemp = temp + QStringLiteral("/left.bin");
    for (const QString &path : {left, mine, running, inTemp, outside + QStringLiteral(".2")})
        writeFile(path, "x");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral(".2"), link));
    list(dead, {left, link, inTemp, outside, temp + QStringLiteral("/../kept.bin"),
                deadRun + QStringLiteral("/../left.bin")});
    list(getppid(), {running});
    RemoveLeftTempCopies();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/.qz-copies-") + QString::number(dead)));
    for (const QString &path : {mine, running, inTemp, outside, outside + QStringLiteral(".2"), link})
        EXPECT_TRUE(QFileInfo(path).exists() || QFileInfo(path).isSymLink()) << path.toStdString();
}

// Two runs on one program folder: each fetches into a folder of its own, so
// the same attachment gets two paths, and a run removes only what it made.
// The clean-up of a dead run's list removes a listed file only where its
// real location is inside "Temp": never through a folder link.
TEST_P(ServerFiles, RunsKeepToTheirOwnCopiesInTemp)
{
    const QString home = local + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("QZ_HOME", home.toLocal8Bit());
    struct Unset {
        ~Unset()
        {
            RemoveTempCopies();
            qunsetenv("QZ_HOME");
        }
    } unset;
    const QString src = local + QStringLiteral("/a.bin");
    writeFile(src, "ours");
    const QString server = serverFolder + QStringLiteral("000002.\\договор.bin");
    ASSERT_EQ(SaveFileToServer(s.FIB_DB, src, server), 4);
    const QString temp = home + QStringLiteral("/Temp");
    auto list = [&](qint64 pid, const QStringList &paths) {
        writeFile(temp + QStringLiteral("/.qz-copies-") + QString::number(pid), paths.join('\n').toUtf8() + '\n');
    };
    // Another run that still works (the test's parent) with its copy of the
    // same attachment, a file the program did not make, and what a killed
    // run listed: a copy of its own and a file reached through a link to a
    // folder outside.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const QString living = temp + QStringLiteral("/run-") + QString::number(getppid()),
                  theirs = living + QStringLiteral("/договор.bin"), foreign = temp + QStringLiteral("/чужой.txt"),
                  deadRun = temp + QStringLiteral("/run-") + QString::number(dead),
                  left = deadRun + QStringLiteral("/Letters/demo/left.bin"), outside = local + QStringLiteral("/outside"),
                  victim = outside + QStringLiteral("/victim4");
    writeFile(theirs, "theirs");
    writeFile(foreign, "foreign");
    writeFile(left, "left");
    writeFile(victim, "keep");
    ASSERT_TRUE(QFile::link(outside, temp + QStringLiteral("/dirlink")));
    ASSERT_TRUE(QFile::link(outside, deadRun + QStringLiteral("/Letters/dirlink")));
    list(getppid(), {theirs});
    HeldElsewhere alive(temp + QStringLiteral("/.qz-copies-") + QString::number(getppid()));
    ASSERT_TRUE(alive.held());
    // The dead run's list names, besides its own copy, files it never made:
    // one through links, and the living run's copy in that run's folder.
    list(dead, {left, temp + QStringLiteral("/dirlink/victim4"), deadRun + QStringLiteral("/Letters/dirlink/victim4"),
                theirs, deadRun + QStringLiteral("/../run-") + QString::number(getppid()) + QStringLiteral("/договор.bin")});

    // This run's copy: its own path, the owner's alone.
    const QString ours = RunTempFolder() + QStringLiteral("/договор.bin");
    EXPECT_EQ(RunTempFolder(), temp + QStringLiteral("/run-") + QString::number(getpid()));
    EXPECT_NE(ours, theirs);
    LoadFileFromServer(s.FIB_DB, server, ours);
    EXPECT_EQ(readAll(ours), "ours");
    EXPECT_EQ(readAll(theirs), "theirs");
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                        QFile::ExeOther;
    for (const QString &path : {ours, RunTempFolder()})
        EXPECT_EQ(QFileInfo(path).permissions() & others, 0) << path.toStdString();
    // A file someone put into this run's folder is not this run's copy.
    const QString planted = RunTempFolder() + QStringLiteral("/planted.txt");
    writeFile(planted, "x");

    // The start's clean-up of dead runs, the emptying before a signature's
    // pictures are fetched, and the end of this run.
    RemoveLeftTempCopies();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(QFileInfo::exists(deadRun + QStringLiteral("/Letters/demo")));
    EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/.qz-copies-") + QString::number(dead)));
    EXPECT_EQ(readAll(victim), "keep");
    EXPECT_EQ(readAll(theirs), "theirs");
    RemoveTempCopiesIn(RunTempFolder());
    EXPECT_FALSE(QFileInfo::exists(ours));
    RemoveTempCopy(planted);
    RemoveTempCopies();
    EXPECT_TRUE(QFileInfo::exists(planted));
    EXPECT_FALSE(QFileInfo::exists(TempCopiesListPath()));
    for (const QString &path : {theirs, foreign, victim, temp + QStringLiteral("/.qz-copies-") + QString::number(getppid())})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(readAll(theirs), "theirs");
}

// A run may get the process id of a run that was killed: that run's list
// is not taken for this run's own.  What it names goes before this run
// lists its first copy (or at the start's clean-up, whichever comes
// first), and the list then holds this run's copies alone.
TEST_P(ServerFiles, ARunWithAKilledRunsProcessIdRemovesThatRunsCopies)
{
    const QString src = local + QStringLiteral("/a.bin");
    writeFile(src, "new");
    const QString server = serverFolder + QStringLiteral("000003.\\a.bin");
    ASSERT_EQ(SaveFileToServer(s.FIB_DB, src, server), 3);
    struct Unset {
        ~Unset()
        {
            RemoveTempCopies();
            qunsetenv("QZ_HOME");
        }
    } unset;
    for (const bool startFirst : {true, false}) {
        SCOPED_TRACE(startFirst ? "start's clean-up" : "first copy");
        const QString home = local + (startFirst ? QStringLiteral("/start") : QStringLiteral("/copy"));
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("QZ_HOME", home.toLocal8Bit());
        const QString temp = home + QStringLiteral("/Temp"), own = temp + QStringLiteral("/run-") + QString::number(getpid());
        const QString old = own + QStringLiteral("/старый.bin"), deeper = own + QStringLiteral("/Letters/demo/письмо.bin"),
                      planted = own + QStringLiteral("/planted.txt"), other = temp + QStringLiteral("/run-1/чужой.bin");
        for (const QString &path : {old, deeper, planted, other})
            writeFile(path, "old");
        writeFile(TempCopiesListPath(), (QStringList{old, deeper, other}.join('\n') + '\n').toUtf8());
        if (startFirst) {
            RemoveLeftTempCopies();
            EXPECT_FALSE(QFileInfo::exists(TempCopiesListPath()));
        }
        const QString copy = RunTempFolder() + QStringLiteral("/a.bin");
        LoadFileFromServer(s.FIB_DB, server, copy);
        EXPECT_FALSE(QFileInfo::exists(old));
        EXPECT_FALSE(QFileInfo::exists(deeper));
        EXPECT_EQ(readAll(planted), "old");
        EXPECT_EQ(readAll(other), "old");
        EXPECT_EQ(readAll(copy), "new");
        EXPECT_EQ(readAll(TempCopiesListPath()), copy.toUtf8() + '\n');
        // Later clean-ups leave this run's own list and copy alone.
        RemoveLeftTempCopies();
        EXPECT_EQ(readAll(copy), "new");
        EXPECT_EQ(readAll(TempCopiesListPath()), copy.toUtf8() + '\n');
        RemoveTempCopies();
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
}

// A run is told alive by the lock it holds on its list, not by its process
// id: another computer's run (or one in another process namespace) may
// have an id this computer gives to nobody, to another program or to this
// run itself.  Its list, its copies and its folders stay while it holds its
// list, and go at the next start once it no longer does; a folder without
// a list stays, for nothing proves its run ended.
TEST(TempRuns, ARunHoldingItsListKeepsItsCopiesWhateverItsProcessId)
{
    const QString home = qztest::makeTempDir(QStringLiteral("runs"));
    qputenv("QZ_HOME", home.toLocal8Bit());
    struct Unset {
        ~Unset()
        {
            RemoveTempCopies();
            qunsetenv("QZ_HOME");
        }
    } unset;
    const QString temp = home + QStringLiteral("/Temp");
    const pid_t dead = deadProcessId();
    ASSERT_GT(dead, 0);
    struct Run {
        const char *what;
        QString name;
        bool listed;
    };
    const Run runs[] = {
        {"a process id nobody has here", QString::number(dead), true},
        {"the process id of another program here", QString::number(getppid()), true},
        {"this run's own process id", QString::number(getpid()), true},
        {"no list", QString::number(dead) + QStringLiteral("-7"), false},
    };
    std::vector<std::unique_ptr<HeldElsewhere>> holds;
    auto copyOf = [&](const Run &r) { return temp + QStringLiteral("/run-") + r.name + QStringLiteral("/копия.bin"); };
    auto emptyOf = [&](const Run &r) { return temp + QStringLiteral("/run-") + r.name + QStringLiteral("/Letters/demo"); };
    auto listOf = [&](const Run &r) { return temp + QStringLiteral("/.qz-copies-") + r.name; };
    for (const Run &r : runs) {
        writeFile(copyOf(r), "theirs");
        ASSERT_TRUE(QDir().mkpath(emptyOf(r)));
        if (r.listed) {
            writeFile(listOf(r), copyOf(r).toUtf8() + '\n');
            holds.push_back(std::make_unique<HeldElsewhere>(listOf(r)));
            ASSERT_TRUE(holds.back()->held()) << r.what;
        }
    }
    // This run starts: the clean-up, then a copy of its own, in a folder of
    // its own (the one of its process id is another run's).
    RemoveLeftTempCopies();
    const QString ours = RunTempFolder() + QStringLiteral("/копия.bin");
    QString error;
    ASSERT_TRUE(WriteTempCopy(ours, "ours", error)) << error.toStdString();
    EXPECT_EQ(RunTempFolder(), temp + QStringLiteral("/run-") + QString::number(getpid()) + QStringLiteral("-1"));
    EXPECT_EQ(TempCopiesListPath(), temp + QStringLiteral("/.qz-copies-") + QString::number(getpid()) + QStringLiteral("-1"));
    RemoveLeftTempCopies();
    for (const Run &r : runs) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(readAll(copyOf(r)), "theirs");
        EXPECT_TRUE(QFileInfo(emptyOf(r)).isDir());
        if (r.listed) {
            EXPECT_EQ(readAll(listOf(r)), copyOf(r).toUtf8() + '\n');
        }
    }
    EXPECT_EQ(readAll(ours), "ours");

    // The other runs end (the computer switched off): their lists are free.
    holds.clear();
    RemoveLeftTempCopies();
    for (const Run &r : runs) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(QFileInfo::exists(copyOf(r)), !r.listed);
        EXPECT_EQ(QFileInfo::exists(emptyOf(r)), !r.listed);
        EXPECT_FALSE(QFileInfo::exists(listOf(r)));
    }
    EXPECT_EQ(readAll(ours), "ours");
    EXPECT_EQ(readAll(TempCopiesListPath()), ours.toUtf8() + '\n');
    RemoveTempCopies();
    EXPECT_FALSE(QFileInfo::exists(ours));
    EXPECT_FALSE(QFileInfo::exists(TempCopiesListPath()));
}

// A run of the program in another process holds its list while it lives
// (its copies stay at another run's start) and leaves it free when it is
// killed outright: the next start removes its copies and folders.
TEST(TempRuns, ARunKilledOutrightIsCleanedAndALivingOneIsNot)
{
    const QString home = qztest::makeTempDir(QStringLiteral("killed"));
    qputenv("QZ_HOME", home.toLocal8Bit());
    struct Unset {
        ~Unset() { qunsetenv("QZ_HOME"); }
    } unset;
    int ready[2], wait[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(wait), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other run: a copy of its own, then it works until killed.
        ::close(ready[0]);
        ::close(wait[1]);
        QString error;
        const QString copy = RunTempFolder() + QStringLiteral("/Letters/demo/письмо.bin");
        const QByteArray said = MakeFolders(QFileInfo(copy).absolutePath(), error) && WriteTempCopy(copy, "theirs", error)
                                    ? copy.toUtf8()
                                    : error.toUtf8();
        if (::write(ready[1], said.constData(), size_t(said.size())) < 0 || ::close(ready[1]) != 0)
            _exit(1);
        char c;
        while (::read(wait[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(wait[0]);
    QByteArray said;
    char buf[512];
    for (ssize_t n; (n = ::read(ready[0], buf, sizeof buf)) > 0;)
        said.append(buf, n);
    ::close(ready[0]);
    const QString copy = QString::fromUtf8(said);
    const QString run = home + QStringLiteral("/Temp/run-") + QString::number(child);
    const QString list = home + QStringLiteral("/Temp/.qz-copies-") + QString::number(child);
    EXPECT_EQ(copy, run + QStringLiteral("/Letters/demo/письмо.bin"));

    RemoveLeftTempCopies();
    EXPECT_EQ(readAll(copy), "theirs");
    EXPECT_EQ(readAll(list), copy.toUtf8() + '\n');

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ::close(wait[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    RemoveLeftTempCopies();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(run));
    EXPECT_FALSE(QFileInfo::exists(list));
}

TEST_P(ServerFiles, EmptyFileIsStored)
{
    const QString src = local + QStringLiteral("/empty.txt");
    writeFile(src, QByteArray());
    const QString server = serverFolder + QStringLiteral("empty.txt");
    EXPECT_NE(SaveFileToServer(s.FIB_DB, src, server), 0);
    EXPECT_EQ(readAll(diskFolder + QStringLiteral("empty.txt")), QByteArray());
    LoadFileFromServer(s.FIB_DB, server, local + QStringLiteral("/back.txt"));
    EXPECT_EQ(readAll(local + QStringLiteral("/back.txt")), QByteArray());
}

TEST_P(ServerFiles, MissingServerFileIsAFailure)
{
    const QString dst = local + QStringLiteral("/x/missing.txt");
    try {
        LoadFileFromServer(s.FIB_DB, serverFolder + QStringLiteral("missing.txt"), dst);
        FAIL() << "no error";
    } catch (const fb::Error &e) {
        // The file and why it cannot be had.
        EXPECT_EQ(e.message().toStdString(),
                  // (the path shown with one kind of separator)
                  (QStringLiteral("Ошибка получения файла ") + QString(serverFolder).replace('\\', '/') +
                   QStringLiteral("missing.txt: этого файла нет на сервере (его удалили или переместили вместе с "
                                  "папкой базы данных)."))
                      .toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST_P(ServerFiles, LocalFailuresAreReported)
{
    // No local file: nothing is sent.
    EXPECT_THROW(SaveFileToServer(s.FIB_DB, local + QStringLiteral("/none.txt"), serverFolder + QStringLiteral("none.txt")),
                 fb::Error);
    EXPECT_FALSE(ServerFileExists(s.FIB_DB, serverFolder + QStringLiteral("none.txt")));

    // A local folder that cannot be made.
    const QString src = local + QStringLiteral("/f.txt");
    writeFile(src, "abc");
    ASSERT_NE(SaveFileToServer(s.FIB_DB, src, serverFolder + QStringLiteral("f.txt")), 0);
    try {
        LoadFileFromServer(s.FIB_DB, serverFolder + QStringLiteral("f.txt"), src + QStringLiteral("/sub/g.txt"));
        FAIL() << "no error";
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка создании директории ") + src +
                                   QStringLiteral("/sub: на пути к ней лежит файл, а не папка"));
    }

    // A server path longer than the 255 characters the functions take.
    const QString longPath = serverFolder + QString(260, QLatin1Char('n'));
    EXPECT_THROW(SaveFileToServer(s.FIB_DB, src, longPath), fb::Error);
}

TEST_P(ServerFiles, ListingMatchesTheMaskWithoutRegardToCase)
{
    const QString src = local + QStringLiteral("/f");
    writeFile(src, "x");
    for (const char *name : {"b.gbk", "A.GBK", "c.txt"})
        ASSERT_NE(SaveFileToServer(s.FIB_DB, src, serverFolder + QString::fromLatin1(name)), 0);
    QDir().mkpath(diskFolder + QStringLiteral("sub.gbk"));  // folders are not listed
    EXPECT_EQ(ServerFileList(s.FIB_DB, serverFolder, QStringLiteral("*.gbk")),
              (QStringList{serverFolder + "A.GBK", serverFolder + "b.gbk"}));
    EXPECT_EQ(ServerFileList(s.FIB_DB, serverFolder, QStringLiteral("*.*")).size(), 3);
    EXPECT_TRUE(ServerFileList(s.FIB_DB, serverFolder, QStringLiteral("*.doc")).isEmpty());
    EXPECT_TRUE(ServerFileList(s.FIB_DB, serverFolder + QStringLiteral("nothing"), QStringLiteral("*.*")).isEmpty());
}

// What the backup and restore look at before the server is handed a job:
// whether a name of the folder is taken (by a file, a database, a folder, a
// link, dangling or not, or anything else, in any letter case), and whether
// the server makes and writes in a folder.  The listings shown to users
// still show the files alone.
TEST_P(ServerFiles, TakenNamesAndWritableFoldersAreToldBeforehand)
{
    const QString src = local + QStringLiteral("/f");
    writeFile(src, "x");
    ASSERT_NE(SaveFileToServer(s.FIB_DB, src, serverFolder + QStringLiteral("Copy.gbk")), 0);
    QDir().mkpath(diskFolder + QStringLiteral("folder.gbk"));
    ASSERT_TRUE(QFile::copy(dbPath, diskFolder + QStringLiteral("base.fdb")));
    ASSERT_TRUE(QFile::link(diskFolder + QStringLiteral("nowhere/x.fdb"), diskFolder + QStringLiteral("a4.fdb")));
    ASSERT_TRUE(QFile::link(diskFolder + QStringLiteral("Copy.gbk"), diskFolder + QStringLiteral("linked.gbk")));
    ASSERT_TRUE(QFile::link(diskFolder + QStringLiteral("folder.gbk"), diskFolder + QStringLiteral("to-folder.gbk")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(diskFolder + QStringLiteral("pipe.gbk")).constData(), 0600), 0);
    const struct {
        const char *name;
        bool taken;
    } names[] = {{"Copy.gbk", true},       {"COPY.GBK", true},       {"folder.gbk", true}, {"Base.FDB", true},
                 {"a4.fdb", true},         {"A4.FDB", true},         {"linked.gbk", true}, {"to-folder.gbk", true},
                 {"pipe.gbk", true},       {"other.gbk", false},     {"Copy", false},      {"nowhere", false}};
    for (const auto &n : names)
        EXPECT_EQ(ServerNameTaken(s.FIB_DB, serverFolder, QString::fromLatin1(n.name)), n.taken) << n.name;
    EXPECT_EQ(ServerFileList(s.FIB_DB, serverFolder, QStringLiteral("*.gbk")), QStringList{serverFolder + "Copy.gbk"});
    EXPECT_EQ(ServerFileList(s.FIB_DB, serverFolder, QStringLiteral("*.fdb")), QStringList{serverFolder + "base.fdb"});
    EXPECT_FALSE(ServerFileListed(s.FIB_DB, serverFolder, QStringLiteral("a4.fdb")));
    EXPECT_EQ(ServerFolderList(s.FIB_DB, serverFolder, QStringLiteral("*")), QStringList{serverFolder + "folder.gbk"});

    // A folder made on the way, one there already, a file in a folder's
    // place, and a folder the marker file cannot be written in.
    EXPECT_TRUE(MakeServerFolder(s.FIB_DB, serverFolder + QStringLiteral("new\\deeper")));
    EXPECT_TRUE(QFileInfo(diskFolder + QStringLiteral("new/deeper")).isDir());
    EXPECT_TRUE(QDir(diskFolder + QStringLiteral("new/deeper")).isEmpty());
    EXPECT_TRUE(MakeServerFolder(s.FIB_DB, serverFolder));
    EXPECT_FALSE(MakeServerFolder(s.FIB_DB, serverFolder + QStringLiteral("Copy.gbk")));
    // Nothing outside the database's folders.
    EXPECT_FALSE(MakeServerFolder(s.FIB_DB, QStringLiteral("/nonexistent-qz-folder")));
    // A folder no marker can be written in (a read-only disk: the tests run
    // as root, whom no mode keeps out).
    const QByteArray blocked = QFile::encodeName(diskFolder + QStringLiteral("blocked"));
    QDir().mkpath(QFile::decodeName(blocked));
    if (::mount("tmpfs", blocked.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
        GTEST_SKIP() << "no disk can be mounted here";
    const bool readOnly =
        ::mount(nullptr, blocked.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    EXPECT_TRUE(readOnly);
    if (readOnly)
        EXPECT_FALSE(MakeServerFolder(s.FIB_DB, serverFolder + QStringLiteral("blocked")));
    ::umount2(blocked.constData(), MNT_DETACH);
}

// The module touches nothing outside the folders of the database.
TEST_P(ServerFiles, PathsOutsideTheDatabaseFoldersAreRefused)
{
    // (Not in the test folder: the databases lie there.)
    QTemporaryDir outsideDir(QDir::tempPath() + QStringLiteral("/qz-outside-XXXXXX"));
    ASSERT_TRUE(outsideDir.isValid());
    const QString outside = outsideDir.path();
    writeFile(outside + QStringLiteral("/secret.txt"), "secret");
    const QString src = local + QStringLiteral("/f.txt");
    writeFile(src, "payload");
    // A link inside the attachments folder that leads out of it.
    QDir().mkpath(diskFolder);
    ASSERT_TRUE(QFile::link(outside, diskFolder + QStringLiteral("out")));
    const QString rigRoot = QString::fromLocal8Bit(std::getenv("FIREBIRD"));

    const QStringList refused{
        outside + QStringLiteral("/secret.txt"),                                   // absolute, elsewhere
        serverFolder + QStringLiteral("..\\").repeated(12) + outside.mid(1) + QStringLiteral("/secret.txt"),
        serverFolder + QStringLiteral("out\\secret.txt"),                          // through the link
        QStringLiteral("secret.txt"),                                              // relative
        dbPath,                                                                    // the database itself
        rigRoot + QStringLiteral("/firebird.conf"),                                // beside the security database
        QStringLiteral("/etc/hostname"),
    };
    for (const QString &p : refused) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_FALSE(ServerFileExists(s.FIB_DB, p));
        EXPECT_THROW(LoadFileFromServer(s.FIB_DB, p, local + QStringLiteral("/got.txt")), fb::Error);
        EXPECT_EQ(SaveFileToServer(s.FIB_DB, src, p), 0);
        EXPECT_FALSE(ServerDeleteFile(s.FIB_DB, p));
    }
    EXPECT_EQ(readAll(outside + QStringLiteral("/secret.txt")), "secret");
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/f.txt")));
    EXPECT_FALSE(QFileInfo::exists(rigRoot + QStringLiteral("/f.txt")));
    EXPECT_TRUE(ServerFileList(s.FIB_DB, outside, QStringLiteral("*.*")).isEmpty());
    EXPECT_TRUE(ServerFileList(s.FIB_DB, serverFolder + QStringLiteral("out"), QStringLiteral("*.*")).isEmpty());
    // The database is whole and still answers.
    EXPECT_EQ(schemaVersion(s), 18);
}

// A caller who makes a database of its own somewhere else, or who logs in
// as a plain user, gets no further than the configured folders.
TEST_P(ServerFiles, DatabaseElsewhereAndPlainUserStayConfined)
{
    QTemporaryDir elsewhere(QDir::tempPath() + QStringLiteral("/qz-elsewhere-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    writeFile(elsewhere.path() + QStringLiteral("/secret.txt"), "secret");
    const QString otherDb = elsewhere.path() + QStringLiteral("/mine.fdb");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), otherDb));
    QFile::setPermissions(otherDb, QFile::ReadOwner | QFile::WriteOwner);
    {
        Session other;
        other.open(GetParam(), otherDb, false);
        UpgradeSchemaStep(other, 2);  // declares the file functions
        const QString src = local + QStringLiteral("/f.txt");
        writeFile(src, "payload");
        EXPECT_FALSE(ServerFileExists(other.FIB_DB, elsewhere.path() + QStringLiteral("/secret.txt")));
        EXPECT_THROW(LoadFileFromServer(other.FIB_DB, elsewhere.path() + QStringLiteral("/secret.txt"),
                                        local + QStringLiteral("/got.txt")),
                     fb::Error);
        EXPECT_EQ(SaveFileToServer(other.FIB_DB, src, elsewhere.path() + QStringLiteral("/dropped.txt")), 0);
        EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/dropped.txt")));
        other.FIB_DB.disconnect();
    }
    if (GetParam() != Mode::Server)
        return;
    // A plain user of the server: the same confinement, and the files inside
    // the configured folders as for anyone.
    const QString user = QStringLiteral("QZPLAIN");
    const QString password = QStringLiteral("pl41n-pw");
    s.ExecSQLFmt(QStringLiteral("create or alter user %s password '%s'"), {user, password});
    // Allowed to call the functions (the server asks for that right first).
    for (const char *fn : {"SaveBLOBToFile", "ServerFileExists", "LoadBLOBFromFile"})
        s.ExecSQLFmt(QStringLiteral("grant execute on function %s to %s"), {QString::fromLatin1(fn), user});
    {
        Session plain;
        qztest::configure(plain.FIB_DB, GetParam(), dbPath);
        plain.FIB_DB.setUser(user);
        plain.FIB_DB.setPassword(password);
        plain.FIB_DB.afterConnect = nullptr;
        plain.FIB_DB.connect();
        const QString src = local + QStringLiteral("/p.txt");
        writeFile(src, "plain");
        for (const QString &p : {QStringLiteral("/etc/hostname"), elsewhere.path() + QStringLiteral("/secret.txt")}) {
            SCOPED_TRACE(p.toStdString());
            EXPECT_FALSE(ServerFileExists(plain.FIB_DB, p));
            EXPECT_EQ(SaveFileToServer(plain.FIB_DB, src, p), 0);
        }
        EXPECT_EQ(SaveFileToServer(plain.FIB_DB, src, serverFolder + QStringLiteral("p.txt")), 5);
        EXPECT_EQ(readAll(diskFolder + QStringLiteral("p.txt")), "plain");
        plain.FIB_DB.disconnect();
    }
    s.ExecSQLFmt(QStringLiteral("drop user %s"), {user});
}

// A server file read piece by piece: the pieces, in order, make the file,
// none larger than the buffer or 64 KB; a reader given up early leaves the
// connection to the next statement and no transaction of its own behind. A
// file the server cannot give fails as LoadFileFromServer does, one over the
// limit as such (a sparse file: no disk taken).
TEST_P(ServerFiles, ReaderGivesTheFileInPieces)
{
    const QByteArray data = someBytes(3 * 1048576 + 12345);
    const QString src = local + QStringLiteral("/piece.bin"), server = serverFolder + QStringLiteral("piece.bin");
    writeFile(src, data);
    ASSERT_EQ(SaveFileToServer(s.FIB_DB, src, server), data.size());
    // The connection's transactions, counted afresh (the server's
    // monitoring tables hold still for the length of a transaction).
    auto transactions = [&] {
        fb::Transaction tr(s.FIB_DB, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
        fb::Query q(s.FIB_DB, tr);
        q.setSQL(QStringLiteral("select count(*) from mon$transactions where mon$attachment_id = current_connection"));
        q.execQuery();
        const qint64 n = q.field(0).asInt64();
        q.close();
        tr.commit();
        return n;
    };
    const qint64 before = transactions();
    for (const qint64 max : {qint64(1) << 20, qint64(1000)}) {
        SCOPED_TRACE(max);
        ServerFileReader reader(s.FIB_DB, server);
        QByteArray got, buffer(max, '\0');
        for (qint64 n; (n = reader.read(buffer.data(), max)) > 0;) {
            ASSERT_LE(n, std::min<qint64>(max, 65535));
            got.append(buffer.constData(), n);
        }
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(reader.read(buffer.data(), max), 0);
    }
    {
        ServerFileReader reader(s.FIB_DB, server);
        char piece[100];
        ASSERT_EQ(reader.read(piece, sizeof piece), qint64(sizeof piece));
    }
    EXPECT_EQ(transactions(), before);

    const QString missing = serverFolder + QStringLiteral("nosuch.bin");
    try {
        ServerFileReader reader(s.FIB_DB, missing);
        ADD_FAILURE() << "no error";
    } catch (const ServerFileTooLarge &) {
        ADD_FAILURE() << "a missing file taken for a large one";
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message().toStdString(),
                  (QStringLiteral("Ошибка получения файла ") + QString(missing).replace('\\', '/') +
                   QStringLiteral(": этого файла нет на сервере (его удалили или переместили вместе с папкой "
                                  "базы данных)."))
                      .toStdString());
    }
    {
        QFile f(diskFolder + QStringLiteral("big.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kMaxServerFileSize + 1));
    }
    const QString big = serverFolder + QStringLiteral("big.bin");
    try {
        ServerFileReader reader(s.FIB_DB, big);
        ADD_FAILURE() << "no error";
    } catch (const ServerFileTooLarge &e) {
        EXPECT_EQ(e.serverPath(), big);
        EXPECT_EQ(e.message(), QStringLiteral("Файл ") + big +
                                   QStringLiteral(" больше 200 Мб: через соединение с базой данных передаются файлы не "
                                                  "больше 200 Мб."));
    }
    EXPECT_EQ(transactions(), before);
}

TEST_P(ServerFiles, SizeLimitIs200MB)
{
    const QString big = local + QStringLiteral("/big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kMaxServerFileSize + 1));
    }
    try {
        SaveFileToServer(s.FIB_DB, big, serverFolder + QStringLiteral("big.bin"));
        FAIL() << "no error";
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл больше 200 Мб!"));
    }
    EXPECT_FALSE(QFileInfo::exists(diskFolder + QStringLiteral("big.bin")));

    // Exactly 200 MB is sent.
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(kMaxServerFileSize));
        f.seek(kMaxServerFileSize - 4);
        f.write("tail");
    }
    EXPECT_EQ(SaveFileToServer(s.FIB_DB, big, serverFolder + QStringLiteral("big.bin")), kMaxServerFileSize);
    EXPECT_EQ(QFileInfo(diskFolder + QStringLiteral("big.bin")).size(), kMaxServerFileSize);
    QFile stored(diskFolder + QStringLiteral("big.bin"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    stored.seek(kMaxServerFileSize - 4);
    EXPECT_EQ(stored.read(4), "tail");
    stored.close();

    // A server file grown past the limit is not read.
    ASSERT_TRUE(QFile(diskFolder + QStringLiteral("big.bin")).resize(kMaxServerFileSize + 1));
    EXPECT_THROW(LoadFileFromServer(s.FIB_DB, serverFolder + QStringLiteral("big.bin"), local + QStringLiteral("/b.bin")),
                 fb::Error);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerFiles, QZ_BOTH_MODES, qztest::ModeParamName());
