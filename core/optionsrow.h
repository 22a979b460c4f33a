// The settings row OPTIONS, read and written by its record key: an update
// touches that one row, and the data set's changed-row check compares what
// the update writes with what another workstation saved meanwhile.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace fb {
class Database;
class DataSet;
}

namespace OptionsRow {

// The record key's field in the data sets of the row.
inline constexpr const char *kKeyField = "DB_KEY";

// "select <columns>, the key from OPTIONS"; every column when columns is
// empty.
QString SelectSQL(const QStringList &columns = {});

// "update OPTIONS set C = :C, ... where <key> = :OLD_DB_KEY".
QString UpdateSQL(const QStringList &columns);

// Sets the select and update texts of a data set over the row; written
// empty: every column of the row, taken when the data set first opens.
void Configure(fb::DataSet &ds, const QStringList &read, const QStringList &written);

// Gives an empty column of the row a value, through the same checked update:
// a value that another workstation stored meanwhile stays.  Nothing happens
// when the table has no row.
void FillWhenEmpty(fb::Database &db, const QString &column, const QVariant &value);

}  // namespace OptionsRow
