// The program itself, stopped by a termination signal while its first start
// upgrades an older database: the step under way runs to its end, the run
// ends with its status and no message, and the next start finishes the
// upgrade to the same schema as a run that was not stopped.
#include "schema_support.h"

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

// Starts qz on the program folder and sends the signal `delayMs` after it
// opened the database.
QzRun runQz(const QString &home, const QString &db, int sig, int delayMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZ_HOME", home);
    env.insert("QT_QPA_PLATFORM", "minimal");  // boxes go to the error output
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(QZ_PROGRAM));
    p.start();
    QzRun r;
    if (!p.waitForStarted(10000))
        return r;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 120000 && p.state() == QProcess::Running && !hasOpen(p.processId(), db))
        QThread::msleep(5);
    if (p.state() == QProcess::Running) {
        QThread::msleep(static_cast<unsigned long>(delayMs));
        r.signalled = p.state() == QProcess::Running;
        ::kill(static_cast<pid_t>(p.processId()), sig);
    }
    QElapsedTimer ended;
    ended.start();
    if (!p.waitForFinished(60000)) {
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

TEST(SchemaUpgradeSignal, StoppedFirstStartLeavesADatabaseTheNextStartFinishes)
{
    // The schema a start that is not stopped reaches.
    QStringList want;
    {
        Session s;
        s.open(Mode::Embedded, copyTemplate("signalref"), true);
        want = schemaMetadata(s);
    }
    // Signals early and late in the upgrade, and a few in between.
    const struct {
        int sig;
        int delayMs;
    } cases[] = {{SIGTERM, 0},    {SIGINT, 50},    {SIGTERM, 150},  {SIGTERM, 400},
                 {SIGINT, 800},   {SIGTERM, 1500}, {SIGINT, 2500},  {SIGTERM, 4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("signal %1 after %2 ms").arg(c.sig).arg(c.delayMs).toStdString());
        const QString home = qztest::makeTempDir("qzsignal");
        QFile ini(home + "/qz.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Options]\nFirstLaunch=0\n[Server]\nMode=loc\nDatabase=qz-demo\n");
        ini.close();
        const QString db = home + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(copyTemplate("signal"), db));
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);

        const QzRun r = runQz(home, db, c.sig, c.delayMs);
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
        const QStringList found = schemaMetadata(s);
        EXPECT_EQ(found, want);
        s.FIB_DB.disconnect();
        QDir(home).removeRecursively();
    }
}

// The program killed outright (no chance to end the step under way) at
// several points of its first start's upgrade: a cut inside a table's commit
// leaves pages under a relation number the engine hands out again.  The next
// start still finishes the upgrade to the same schema with no message, and a
// new table with a primary key can be made afterwards.  The kills are dense
// over the first steps, which create most of the tables: a kill lands inside
// a table's commit only now and then.
TEST(SchemaUpgradeSignal, KilledFirstStartLeavesADatabaseTheNextStartFinishes)
{
    QStringList want;
    {
        Session s;
        s.open(Mode::Embedded, copyTemplate("killref"), true);
        want = schemaMetadata(s);
    }
    for (const int delayMs : {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 330, 360,
                              390, 420, 450, 480, 510, 540, 570, 600, 800, 1300, 2500}) {
        SCOPED_TRACE(QStringLiteral("killed after %1 ms").arg(delayMs).toStdString());
        const QString home = qztest::makeTempDir("qzkill");
        QFile ini(home + "/qz.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Options]\nFirstLaunch=0\n[Server]\nMode=loc\nDatabase=qz-demo\n");
        ini.close();
        const QString db = home + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(copyTemplate("kill"), db));
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);

        const QzRun r = runQz(home, db, SIGKILL, delayMs);
        {
            Session raw;
            raw.open(Mode::Embedded, db, false);
            std::fprintf(stderr, "killed after %d ms: stopped at version %d (status %d)\n", delayMs,
                         schemaVersion(raw), r.status);
        }
        dlg::ScriptedResponder responder;
        Session s;
        s.open(Mode::Embedded, db, true);
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
        EXPECT_EQ(schemaMetadata(s), want);
        // The engine hands out table numbers as it should again.
        EXPECT_NO_THROW({
            s.ExecSQLP(QStringLiteral("create table QZ_KILL_CHECK (ID integer not null primary key)"), {});
            s.ExecSQLP(QStringLiteral("drop table QZ_KILL_CHECK"), {});
        });
        s.FIB_DB.disconnect();
        QDir(home).removeRecursively();
    }
}
