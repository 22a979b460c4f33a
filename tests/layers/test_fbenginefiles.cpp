// The lock table a killed embedded engine leaves behind: the next attach
// makes its own instead of joining the dead one, and the files of a database
// a live engine has open are never touched.
#include "fbenginefiles.h"
#include "testdb.h"

#include <QFile>
#include <QFileInfo>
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
