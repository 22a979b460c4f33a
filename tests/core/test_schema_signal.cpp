// The program itself, stopped by a termination signal while its first start
// upgrades an older database: the step under way runs to its end, the run
// ends with its status and no message, and the next start finishes the
// upgrade to the same schema as a run that was not stopped.
#include "schema_support.h"

#include "blowfish.h"
#include "dialogs.h"
#include "schemaupgrade.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using qztest::Mode;
using namespace schematest;

namespace {

bool hasOpen(qint64 pid, const QString &file)
{
    const QByteArray want = QFile::encodeName(QFileInfo(file).canonicalFilePath());
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(dir + "/" + fd).constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, static_cast<int>(n)) == want)
            return true;
    }
    return false;
}

struct QzRun {
    bool signalled = false;  // the signal reached a running program
    int status = -1;
    QString errors;
    qint64 endedAfter = -1;  // ms from the signal to the end
};

QString lastTraceLine(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(no trace)");
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last());
}

// The error output less Qt's own notes about the platform: the boxes shown.
QString saidToTheUser(const QString &errors)
{
    QStringList said;
    for (const QString &line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("QStandardPaths:")) && !line.startsWith(QLatin1String("This plugin does not")))
            said << line;
    return said.join(QLatin1Char('\n'));
}

// A failed case's trace files, whole, to its output: the case's folder goes.
void showTracesOnFailure(const QString &home, std::initializer_list<const char *> names)
{
    if (!::testing::Test::HasFailure())
        return;
    for (const char *name : names) {
        QFile f(home + "/" + name);
        const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArrayLiteral("(none)\n");
        std::fprintf(stderr, "--- %s:\n%s", name, text.constData());
    }
}

bool traced(const QString &file, const char *what)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(what);
}

// Starts qz on the program folder and sends the signal `delayMs` after it
// opened the database; with a negative delay, once its message loop runs
// (its main window is up).  `trace` receives its trace lines.
QzRun runQz(const QString &home, const QString &db, int sig, int delayMs, const QString &trace = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZ_HOME", home);
    env.insert("QT_QPA_PLATFORM", "minimal");  // boxes go to the error output
    // The embedded engine's lock folder of the case's own, for the killed
    // start and the next: what a kill leaves there (the trace storage's
    // mutex held above all) never reaches the programs of the other tests
    // that run meanwhile, nor theirs this case.
    QDir(home).mkpath(QStringLiteral("lock"));
    env.insert("FIREBIRD_LOCK", home + "/lock");
    if (!trace.isEmpty())
        env.insert("QZ_TRACE_FILE", trace);
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(QZ_PROGRAM));
    p.start();
    QzRun r;
    if (!p.waitForStarted(10000))
        return r;
    QElapsedTimer wait;
    wait.start();
    auto ready = [&] {
        return delayMs < 0 ? traced(trace, "the message loop runs") : hasOpen(p.processId(), db);
    };
    // The wait for the point is the wait for the program's end, a few
    // milliseconds at a time: QProcess learns of the end only in a wait (or
    // an event loop), and a program that ends on its own before the point
    // (a start-up that says it cannot go on) is reported at once.
    bool there = false;  // seen once: the database is closed again between the start's steps
    bool endedFirst = false;
    while (wait.elapsed() < 120000 && !(there = ready()) && !(endedFirst = p.waitForFinished(5)))
        ;
    if (!there && !endedFirst) {
        // Never got there: said by the caller, the program ended here.
        p.kill();
        p.waitForFinished(5000);
        r.errors = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    if (there) {
        if (delayMs > 0)
            QThread::msleep(static_cast<unsigned long>(delayMs));
        r.signalled = !p.waitForFinished(0);
        if (r.signalled)
            ::kill(static_cast<pid_t>(p.processId()), sig);
    }
    QElapsedTimer ended;
    ended.start();
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.endedAfter = ended.elapsed();
    r.errors = QString::fromUtf8(p.readAllStandardError());
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    return r;
}

}  // namespace

namespace {

// The schema a start that is not stopped reaches (the upgrade's own test
// holds the template's upgrade to this list).
QStringList currentSchema()
{
    return expectedSchema(QStringLiteral(QZ_SCHEMA_EXPECTED));
}

#define EXPECT_CURRENT_SCHEMA(session)                                                           \
    do {                                                                                         \
        const std::string diff = schemaDiff(schemaMetadata(session), currentSchema());           \
        EXPECT_TRUE(diff.empty()) << "the schema differs from a finished upgrade's:\n" << diff; \
    } while (0)

// A home folder with a program settings file for the demo database in mode
// "loc", and a copy of the version 2 template as that database.
QString homeWithOldDatabase(const char *prefix, const QString &stem, QString *db)
{
    const QString home = qztest::makeTempDir(prefix);
    QFile ini(home + "/qz.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return QString();
    ini.write("[Options]\nFirstLaunch=0\n[Server]\nMode=loc\nDatabase=qz-demo\n");
    ini.close();
    *db = home + "/qz-demo.FDB";
    if (!QFile::copy(copyTemplate(stem), *db))
        return QString();
    QFile::setPermissions(*db, QFile::ReadOwner | QFile::WriteOwner);
    return home;
}

struct StopCase {
    int sig;
    int delayMs;
};

std::string stopCaseName(const ::testing::TestParamInfo<StopCase> &info)
{
    return std::string(info.param.sig == SIGINT ? "SIGINT" : "SIGTERM") + "_after_" +
           std::to_string(info.param.delayMs) + "ms";
}

std::string delayName(const ::testing::TestParamInfo<int> &info)
{
    return "after_" + std::to_string(info.param) + "ms";
}

}  // namespace

// Each case is a test of its own, so that they run side by side and none
// comes near the test time-out on a loaded machine.
class StoppedFirstStart : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedFirstStart, LeavesADatabaseTheNextStartFinishes)
{
    const StopCase c = GetParam();
    QString db;
    const QString home = homeWithOldDatabase("qzsignal", QStringLiteral("signal"), &db);
    ASSERT_FALSE(home.isEmpty());

    const QzRun r = runQz(home, db, c.sig, c.delayMs, home + "/stopped.log");
    EXPECT_TRUE(r.signalled) << r.status << " " << r.errors.toStdString();
    EXPECT_EQ(r.status, 128 + c.sig) << r.errors.toStdString();
    EXPECT_FALSE(r.errors.contains(QStringLiteral("Возникла ошибка"))) << r.errors.toStdString();

    {
        // How far the stopped start got (shown, not checked: it depends
        // on the machine's speed).
        Session raw;
        raw.open(Mode::Embedded, db, false);
        std::fprintf(stderr, "signal %d after %d ms: stopped at version %d, %lld ms after the signal\n", c.sig,
                     c.delayMs, schemaVersion(raw), static_cast<long long>(r.endedAfter));
    }
    // The next start: no message, the current version and schema.
    dlg::ScriptedResponder responder;
    Session s;
    s.open(Mode::Embedded, db, true);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
    EXPECT_CURRENT_SCHEMA(s);
    s.FIB_DB.disconnect();
    showTracesOnFailure(home, {"stopped.log"});
    QDir(home).removeRecursively();
}

// Signals early and late in the upgrade, and a few in between.
INSTANTIATE_TEST_SUITE_P(SchemaUpgradeSignal, StoppedFirstStart,
                         ::testing::Values(StopCase{SIGTERM, 0}, StopCase{SIGINT, 50}, StopCase{SIGTERM, 150},
                                           StopCase{SIGTERM, 400}, StopCase{SIGINT, 800}, StopCase{SIGTERM, 1500},
                                           StopCase{SIGINT, 2500}, StopCase{SIGTERM, 4000}),
                         stopCaseName);

// The program killed outright (no chance to end the step under way) at
// several points of its first start's upgrade, then started again as a user
// does: a new process.  A cut inside a table's commit leaves pages under a
// relation number the engine hands out again, and the killed engine leaves
// its lock table behind; the next start still reaches its main window with
// no message and the upgrade finished to the same schema, and a new table
// with a primary key can be made afterwards.  The kills are dense over the
// first steps, which create most of the tables: a kill lands inside a
// table's commit only now and then.
class KilledFirstStart : public ::testing::TestWithParam<int> {};

TEST_P(KilledFirstStart, LeavesADatabaseTheNextStartFinishes)
{
    const int delayMs = GetParam();
    QString db;
    const QString home = homeWithOldDatabase("qzkill", QStringLiteral("kill"), &db);
    ASSERT_FALSE(home.isEmpty());

    const QzRun killed = runQz(home, db, SIGKILL, delayMs, home + "/killed.log");
    EXPECT_TRUE(killed.signalled) << killed.status << " " << killed.errors.toStdString();
    // How far the killed start got (shown, not checked: it depends on the
    // machine's speed).
    std::fprintf(stderr, "killed after %d ms: %s\n", delayMs, qPrintable(lastTraceLine(home + "/killed.log")));

    // The next start, at once: its main window, with no message.
    const QzRun next = runQz(home, db, SIGTERM, -1, home + "/next.log");
    EXPECT_TRUE(next.signalled) << "the next start did not reach its main window: status " << next.status << " "
                                << next.errors.toStdString() << " " << qPrintable(lastTraceLine(home + "/next.log"));
    EXPECT_EQ(next.status, 128 + SIGTERM) << next.errors.toStdString();
    EXPECT_EQ(saidToTheUser(next.errors).toStdString(), "");

    // What it left: the current version and schema.
    Session s;
    s.open(Mode::Embedded, db, false);
    EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
    EXPECT_CURRENT_SCHEMA(s);
    // The engine hands out table numbers as it should again.
    EXPECT_NO_THROW({
        s.ExecSQLP(QStringLiteral("create table QZ_KILL_CHECK (ID integer not null primary key)"), {});
        s.ExecSQLP(QStringLiteral("drop table QZ_KILL_CHECK"), {});
    });
    s.FIB_DB.disconnect();
    showTracesOnFailure(home, {"killed.log", "next.log"});
    QDir(home).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(SchemaUpgradeSignal, KilledFirstStart,
                         ::testing::Values(0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300,
                                           330, 360, 390, 420, 450, 480, 510, 540, 570, 600, 800, 1300, 2500),
                         delayName);

namespace {

// A Firebird server of the test's own (its own port, lock and temporary
// folders, security database), beside the rig's shared one, so that it can
// be killed.  It is set up from the rig's root ($FIREBIRD): the same
// modules, character sets and the folders the external functions may use.
class PrivateServer {
public:
    explicit PrivateServer(const QString &password) : password_(password)
    {
        const QString rig = qEnvironmentVariable("FIREBIRD");
        root_ = qztest::makeTempDir("qzfbprivate");
        QDir(root_).mkpath("lock");
        QDir(root_).mkpath("intl");
        for (const char *name : {"plugins", "firebird.msg"})
            QFile::link(QFileInfo(rig + "/" + name).symLinkTarget(), root_ + "/" + name);
        for (const QString &f : QDir(rig + "/intl").entryList(QDir::Files))
            QFile::copy(rig + "/intl/" + f, root_ + "/intl/" + f);
        QFile::copy(rig + "/plugins.conf", root_ + "/plugins.conf");
        QFile::copy(QStringLiteral("/var/lib/firebird/3.0/system/security3.fdb"), root_ + "/security3.fdb");
        QFile::setPermissions(root_ + "/security3.fdb", QFile::ReadOwner | QFile::WriteOwner);
        port_ = freePort();
        // The rig's settings (the external functions' folders above all),
        // with this server's port, channel name and security database.
        QFile rigConf(rig + "/firebird.conf");
        QStringList conf;
        if (rigConf.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(rigConf.readAll()).split('\n'))
                if (!line.startsWith("RemoteServicePort") && !line.startsWith("IpcName") &&
                    !line.startsWith("SecurityDatabase") && !line.trimmed().isEmpty())
                    conf << line;
        conf << QStringLiteral("RemoteServicePort = %1").arg(port_) << QStringLiteral("IpcName = qzpriv_%1").arg(port_)
             << QStringLiteral("SecurityDatabase = %1/security3.fdb").arg(root_);
        writeFile(root_ + "/firebird.conf", conf.join('\n') + '\n');
        writeFile(root_ + "/databases.conf", QStringLiteral("security.db = %1/security3.fdb\n").arg(root_));
        // The administrator's password, set through the embedded engine
        // before the server runs (as the rig does).
        QProcess isql;
        isql.setProcessEnvironment(environment());
        isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
        isql.waitForStarted();
        isql.write(QStringLiteral("connect '%1/security3.fdb' user SYSDBA;\ncreate or alter user SYSDBA password '%2';\n"
                                  "commit;\n")
                       .arg(root_, password_)
                       .toUtf8());
        isql.closeWriteChannel();
        isql.waitForFinished(60000);
    }
    ~PrivateServer()
    {
        stop();
        QDir(root_).removeRecursively();
    }
    // Starts the server; true once it takes connections.
    bool start()
    {
        server_.setProcessEnvironment(environment());
        server_.setProgram(QStringLiteral("/usr/sbin/firebird"));
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start();
        if (!server_.waitForStarted(10000))
            return false;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 30000 && server_.state() == QProcess::Running) {
            if (accepts())
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    void kill()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(server_.processId()), SIGKILL);
        server_.waitForFinished(30000);
        // The lock tables and the trace storage it leaves go before it
        // starts again, as the embedded engine's attach does with those of a
        // killed program: the dead server's memory (and with it its lock on
        // them) can outlive its end a moment, and a server started in that
        // moment would take them for live ones (and wait for ever on a
        // mutex the dead server held).  No one else uses this server's lock
        // folder.
        QDir lock(root_ + "/lock");
        for (const QString &f :
             lock.entryList({"fb_lock_*", "fb_event_*", "fb12_monitor_*", "fb12_trace", "fb_trace_*"}, QDir::Files))
            lock.remove(f);
    }
    void stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(15000))
            kill();
    }
    qint64 pid() const { return server_.processId(); }
    QString host() const { return QStringLiteral("127.0.0.1/%1").arg(port_); }
    QString root() const { return root_; }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FIREBIRD", root_);
        env.insert("FIREBIRD_LOCK", root_ + "/lock");
        env.insert("FIREBIRD_TMP", root_ + "/lock");
        return env;
    }
    static void writeFile(const QString &path, const QString &text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text.toUtf8());
    }
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }
    bool accepts() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    QString root_, password_;
    int port_ = 0;
    QProcess server_;
};

// A session on the private server.
void openOn(Session &s, const PrivateServer &server, const QString &password, const QString &db, bool upgrade)
{
    qztest::configure(s.FIB_DB, Mode::Embedded, db);
    s.FIB_DB.setDatabaseName(server.host() + ":" + db);
    s.FIB_DB.setPassword(password);
    if (!upgrade) {
        auto saved = s.FIB_DB.afterConnect;
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.connect();
        s.FIB_DB.afterConnect = saved;
    } else {
        s.FIB_DB.connect();
    }
}

}  // namespace

// Mode "net": the database server killed outright at several points of the
// first start's upgrade, over the first step above all (it creates most of
// the tables: a kill inside a table's commit leaves pages under a relation
// number the server hands out again).  The server is one of the test's own;
// started again, the next start finishes the upgrade to the same schema with
// no message, and a new table with a primary key can be made afterwards.
class ServerKilledDuringTheFirstStart : public ::testing::TestWithParam<int> {};

TEST_P(ServerKilledDuringTheFirstStart, LeavesADatabaseTheNextStartFinishes)
{
    // The rig's root is what the private server is made from.
    QZ_REQUIRE_MODE(Mode::Server);
    if (!QFileInfo(QStringLiteral("/usr/sbin/firebird")).isExecutable())
        GTEST_SKIP() << "no Firebird server program to start";
    const int delayMs = GetParam();
    const QString password = QStringLiteral("Pw%1").arg(::getpid());
    PrivateServer server(password);
    ASSERT_TRUE(server.start());
    const QString home = qztest::makeTempDir("qzserverkill");
    const QString db = home + "/base.fdb";
    ASSERT_TRUE(QFile::copy(copyTemplate("serverkill"), db));
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    {
        // The server login as the settings window stores it.
        qputenv("QZ_HOME", home.toUtf8());
        CreateBlowfish();
        QFile ini(home + "/qz.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Options]\nFirstLaunch=0\n[Server]\nMode=net\nIP=%1\nDatabase=%2\nUser=SYSDBA\n"
                                 "Password=%3\n")
                      .arg(server.host(), db, Blowfish->EncryptString(password))
                      .toUtf8());
        FreeBlowfish();
        qunsetenv("QZ_HOME");
    }

    // The program runs its upgrade on the server; the server dies.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZ_HOME", home);
    env.insert("QT_QPA_PLATFORM", "minimal");
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(QZ_PROGRAM));
    p.start();
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer wait;
    wait.start();
    // (Waits on the program's end between the looks: see runQz.)
    while (wait.elapsed() < 60000 && !hasOpen(server.pid(), db) && !p.waitForFinished(5))
        ;
    // The kills count from the end of the backup made before the first
    // step (its file written and closed by the server), so that they
    // fall over that step.
    // (A database at version 2 has it beside itself, at a name of the run's.)
    auto backup = [&home] {
        const QStringList found = QDir(home).entryList({"base-before-upgrade-*.gbk"}, QDir::Files);
        return found.isEmpty() ? QString() : home + "/" + found.first();
    };
    while (wait.elapsed() < 60000 && (backup().isEmpty() || hasOpen(server.pid(), backup())) &&
           !p.waitForFinished(2))
        ;
    QThread::msleep(static_cast<unsigned long>(delayMs));
    server.kill();
    // The program ends on its failed step (or, when the connect itself
    // was cut, waits in the server window: it is ended then).
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(2000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    // A step cut by the lost server is said as a lost connection, never
    // with the advice to restore the backup (the next start goes on).
    const QString said = QString::fromUtf8(p.readAllStandardError());
    EXPECT_FALSE(said.contains(QStringLiteral("gbak"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Возникла ошибка при изменении структуры"))) << said.toStdString();

    ASSERT_TRUE(server.start());
    {
        Session raw;
        openOn(raw, server, password, db, false);
        // How far it got (shown, not checked: it depends on the
        // machine's speed): the version, the tables made and the pages
        // left under numbers no table has.
        std::fprintf(stderr, "server killed after %d ms: stopped at version %d, %s tables, %s pages left over\n",
                     delayMs, schemaVersion(raw),
                     qPrintable(raw.SelectString(QStringLiteral(
                         "select count(*) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0"))),
                     qPrintable(raw.SelectString(QStringLiteral(
                         "select count(*) from RDB$PAGES p where not exists (select 1 from RDB$RELATIONS r "
                         "where r.RDB$RELATION_ID = p.RDB$RELATION_ID)"))));
    }
    dlg::ScriptedResponder responder;
    Session s;
    openOn(s, server, password, db, true);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
    EXPECT_CURRENT_SCHEMA(s);
    EXPECT_NO_THROW({
        s.ExecSQLP(QStringLiteral("create table QZ_KILL_CHECK (ID integer not null primary key)"), {});
        s.ExecSQLP(QStringLiteral("drop table QZ_KILL_CHECK"), {});
    });
    s.FIB_DB.disconnect();
    server.stop();
    QDir(home).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(SchemaUpgradeSignal, ServerKilledDuringTheFirstStart,
                         ::testing::Values(0, 25, 50, 75, 100, 140, 200, 300, 500), delayName);
