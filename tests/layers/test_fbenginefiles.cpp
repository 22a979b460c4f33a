// The lock table a killed embedded engine leaves behind: the next attach
// makes its own instead of joining the dead one, and the files of a database
// a live engine has open are never touched.
#include "fbenginefiles.h"
#include "testdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using qztest::Mode;

namespace {

QString scalar(fb::Database &db, const QString &sql)
{
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"});
    tr.start();
    fb::Query q(db, tr);
    q.setSQL(sql);
    q.execQuery();
    const QString v = q.field(0).asString();
    q.close();
    tr.commit();
    return v;
}

}  // namespace

// A process killed while it made its lock table leaves the file without its
// header; when something still holds the dead process's reference to it (its
// memory kept a moment past its end by whoever reads its /proc entries), the
// engine took the file for a live table and stopped on "inconsistent lock
// table type/version".  The attach now starts with a table of its own.
TEST(EngineFiles, LockTableAKilledEngineLeftIsMadeAnew)
{
    QString path;
    {
        auto made = qztest::createDb(Mode::Embedded, "enginefiles");
        path = made->databaseName();
        fb::Script::run(*made, QStringLiteral("create table t (id integer); insert into t values (7);"));
        made->disconnect();
    }
    const QStringList files = fb::engineFilesOf(path);
    ASSERT_EQ(files.size(), 3);
    for (const QString &f : files)
        EXPECT_FALSE(QFileInfo::exists(f)) << "left after a clean detach: " << f.toStdString();

    // The dead engine's lock table: its size, no header yet.
    const QByteArray lockFile = QFile::encodeName(files.first());
    const int relic = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    ASSERT_GE(relic, 0) << lockFile.constData();
    ASSERT_EQ(::ftruncate(relic, 1 << 20), 0);
    // The dead process's reference that outlives it.
    ASSERT_EQ(::flock(relic, LOCK_SH | LOCK_NB), 0);

    fb::Database db;
    qztest::configure(db, Mode::Embedded, path);
    ASSERT_NO_THROW(db.connect());
    EXPECT_EQ(scalar(db, QStringLiteral("select id from t")), QStringLiteral("7"));
    struct stat st;
    ASSERT_EQ(::fstat(relic, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "the dead table was not replaced";
    EXPECT_TRUE(QFileInfo::exists(files.first())) << "the engine's own table";

    // While an engine has the database open, its files are its own.
    EXPECT_TRUE(fb::removeDeadEngineFiles(path).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(files.first()));
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from t")), QStringLiteral("1"));
    ::close(relic);
    db.dropDatabase();
}

namespace {

// Programs of the engine on a lock folder of the test's own: a storage left
// locked there never reaches the other tests' programs.
class TraceStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        lock_ = qztest::makeTempDir("enginetrace");
        for (const char *stem : {"tracekeep", "tracestart"}) {
            auto made = qztest::createDb(Mode::Embedded, stem);
            dbs_ << made->databaseName();
            made->disconnect();
        }
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("FIREBIRD_LOCK", lock_);
    }
    void TearDown() override
    {
        // Programs that kept a dead storage wait for it as they end.
        for (QProcess *p : {&keeper, &holder, &start}) {
            p->kill();
            p->waitForFinished(10000);
        }
        for (const QString &db : dbs_)
            QFile::remove(db);
        QDir(lock_).removeRecursively();
    }
    bool run(QProcess &p, const QStringList &args)
    {
        p.setProcessEnvironment(env_);
        p.setProgram(QStringLiteral(ENGINE_ATTACH_CHILD));
        p.setArguments(args);
        p.start();
        return p.waitForStarted(10000);
    }
    // The first line the program writes (it says what it has done).
    static QByteArray said(QProcess &p)
    {
        while (!p.canReadLine() && p.waitForReadyRead(60000)) {
        }
        return p.readLine().trimmed();
    }
    // A program that keeps the storage open all along, and one that holds
    // its mutex.
    void keepAndHold()
    {
        ASSERT_TRUE(run(keeper, {"keep", dbs_[0]}));
        ASSERT_EQ(said(keeper), "attached");
        ASSERT_TRUE(run(holder, {"hold", storage()}));
        ASSERT_EQ(said(holder), "locked");
        storageFd_ = ::open(QFile::encodeName(storage()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(storageFd_, 0);
    }
    // The next program's attach, given the time a start may take.
    QByteArray attach()
    {
        if (!start.waitForFinished(60000)) {
            start.kill();
            start.waitForFinished(10000);
            return "waited for ever";
        }
        return start.readAllStandardOutput().trimmed();
    }
    bool storageKept()
    {
        struct stat st;
        const bool kept = ::fstat(storageFd_, &st) == 0 && st.st_nlink > 0;
        ::close(storageFd_);
        return kept;
    }
    QString storage() const { return lock_ + "/fb12_trace"; }

    QProcess keeper, holder, start;
    QStringList dbs_;

private:
    QString lock_;
    QProcessEnvironment env_;
    int storageFd_ = -1;
};

}  // namespace

// A program killed while it held the mutex of the engine's trace storage (one
// file of the lock folder that every user of the engine there maps) leaves it
// locked for good.  While another program kept the file open, the engine
// joined the dead storage and the next program's attach waited on that mutex
// for ever.  It now makes a new storage and goes on.
TEST_F(TraceStorage, ADeadProgramHeldIsMadeAnew)
{
    keepAndHold();
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));

    ASSERT_TRUE(run(start, {"attach", dbs_[1]}));
    EXPECT_EQ(attach(), "attached");
    EXPECT_FALSE(storageKept()) << "the dead storage is still the one the engine joins";
}

// A live holder's storage is the engine's own: the attach waits its turn.
TEST_F(TraceStorage, ALiveProgramHeldIsKept)
{
    keepAndHold();
    ASSERT_TRUE(run(start, {"attach", dbs_[1]}));
    holder.closeWriteChannel();
    EXPECT_EQ(attach(), "attached");
    EXPECT_TRUE(holder.waitForFinished(30000));
    EXPECT_TRUE(storageKept());
}
