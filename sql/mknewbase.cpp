// Build tool: makes the template database "NewBase.arh" from
// schema/template.sql with the embedded engine.
//   mknewbase OUTPUT
// The database is built under a temporary name and moved into place only
// when the whole script ran, so a failed build leaves no half template.
#include "fbdb.h"
#include "schemascripts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mknewbase OUTPUT\n");
        return 2;
    }
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString tmp = out + QStringLiteral(".building");
    const char *script = SchemaScriptText("template.sql");
    if (!script) {
        std::fprintf(stderr, "mknewbase: template.sql is not built in\n");
        return 1;
    }
    QDir().mkpath(QFileInfo(out).absolutePath());
    QFile::remove(tmp);
    try {
        fb::Database db;
        db.setDatabaseName(tmp);
        db.setUser(QStringLiteral("SYSDBA"));
        db.createDatabase(QStringLiteral("WIN1251"), 8192);
        fb::Script::run(db, QString::fromUtf8(script));
        db.disconnect();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mknewbase: %s\n", e.what());
        QFile::remove(tmp);
        return 1;
    }
    QFile::remove(out);
    if (!QFile::rename(tmp, out)) {
        std::fprintf(stderr, "mknewbase: cannot move the database to %s\n", qPrintable(out));
        QFile::remove(tmp);
        return 1;
    }
    return 0;
}
