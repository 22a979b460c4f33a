/*
 * Builds per-test Firebird database paths and connection settings from the QZ_TEST_FB_*
 * environment variables. Paths are unique names under $QZ_TEST_FB_DIR or the system temp folder.
 * In server mode the connect string gets the host as a prefix. createDb applies the login to a new
 * fb::Database and then creates the file.
 */
#include "testdb.h"

#include <QDir>
#include <QUuid>
#include <cstdlib>

namespace qztest {

// An unset variable gives an empty string, so every caller treats unset and empty alike.
static QString env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

bool serverAvailable()
{
    return !env("QZ_TEST_FB_HOST").isEmpty() && !env("QZ_TEST_FB_PASSWORD").isEmpty();
}

QString makeTempDir(const QString &stem)
{
    QString base = env("QZ_TEST_FB_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    QString path = base + "/" + stem + "-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(path);
    return path;
}

QString uniqueDbPath(const QString &stem)
{
    QString base = env("QZ_TEST_FB_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    QDir().mkpath(base);
    return base + "/" + stem + "-" + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".fdb";
}

QString connectName(Mode m, const QString &path)
{
    if (m == Mode::Embedded)
        return path;
    return env("QZ_TEST_FB_HOST") + ":" + path;
}

void configure(fb::Database &db, Mode m, const QString &path)
{
    db.setDatabaseName(connectName(m, path));
    QString user = env("QZ_TEST_FB_USER");
    db.setUser(user.isEmpty() ? QStringLiteral("SYSDBA") : user);
    // Embedded mode always gets an empty password; only server mode sends $QZ_TEST_FB_PASSWORD.
    db.setPassword(m == Mode::Server ? env("QZ_TEST_FB_PASSWORD") : QString());
}

std::unique_ptr<fb::Database> createDb(Mode m, const QString &stem)
{
    auto db = std::make_unique<fb::Database>();
    configure(*db, m, uniqueDbPath(stem));
    db->createDatabase("WIN1251");
    return db;
}

}  // namespace qztest
