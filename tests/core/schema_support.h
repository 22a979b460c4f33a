// Databases at a chosen schema version for the schema, settings and file
// tests: copies of the built template "NewBase.arh" (version 2), brought
// forward by the upgrade steps.
#pragma once

#include "dbsession.h"
#include "testdb.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

namespace schematest {

// A session whose after-connect handler (the upgrade) can be switched off.
class Session : public DbSession {
public:
    // Connects to path in the given mode; with upgrade false the handler
    // does not run.
    void open(qztest::Mode mode, const QString &path, bool upgrade);
};

// A fresh copy of the template database in the test folder.
QString copyTemplate(const QString &stem);

// A fresh database at the given version (2 = the template as built),
// brought there by the steps below it; returned connected without the
// after-connect handler.
std::unique_ptr<Session> databaseAt(qztest::Mode mode, int version, const QString &stem, QString *path = nullptr);

// BD_VERSION.VERSION of the connected database.
int schemaVersion(DbSession &s);

// The database's user metadata, one sorted line per object: tables, views,
// columns with types, nullability and defaults, domains, generators,
// procedures with their parameters, triggers, external functions,
// constraints and indexes.
QStringList schemaMetadata(DbSession &s);

// The schema kept in a file (schema_v18.txt): its lines, sorted, less blank
// lines and comments.
QStringList expectedSchema(const QString &file);

// The differences between a schema found and the one expected, one line
// each ("missing:" or "unexpected:"); empty when they are the same.
std::string schemaDiff(const QStringList &found, const QStringList &expected);

}  // namespace schematest
