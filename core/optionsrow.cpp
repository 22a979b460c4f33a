/*
 * Builds the select and update texts for the OPTIONS row and puts them on a data set. The update
 * finds its row by the record key that the select returns under kKeyField. FillWhenEmpty
 * configures a one-column data set, opens it, and posts a value only into an empty column. When
 * the post throws a conflict, the edit is cancelled.
 */
#include "optionsrow.h"

#include "fbdb.h"

namespace OptionsRow {

QString SelectSQL(const QStringList &columns)
{
    // The alias is kKeyField, the name that UpdateSQL's where clause uses after "OLD_".
    const QString key = QStringLiteral("o.RDB$DB_KEY as %1").arg(QLatin1String(kKeyField));
    if (columns.isEmpty())
        return QStringLiteral("select o.*, %1 from OPTIONS o").arg(key);
    QStringList cols;
    for (const QString &c : columns)
        cols << "o." + c;
    return QStringLiteral("select %1, %2 from OPTIONS o").arg(cols.join(", "), key);
}

QString UpdateSQL(const QStringList &columns)
{
    QStringList sets;
    for (const QString &c : columns)
        sets << QStringLiteral("%1 = :%1").arg(c);
    return QStringLiteral("update OPTIONS set %1 where RDB$DB_KEY = :OLD_%2")
        .arg(sets.join(", "), QLatin1String(kKeyField));
}

void Configure(fb::DataSet &ds, const QStringList &read, const QStringList &written)
{
    ds.setSelectSQL(SelectSQL(read));
    if (!written.isEmpty()) {
        ds.setUpdateSQL(UpdateSQL(written));
        return;
    }
    // With nothing to write, the update text is left empty here and built on open from every field
    // the select returned, except the key field. An update text set before that open is kept.
    ds.setUpdateSQL(QString());
    ds.afterOpen = [](fb::DataSet &d) {
        if (!d.updateSQL().isEmpty())
            return;
        QStringList cols;
        for (int i = 0; i < d.fieldCount(); ++i)
            if (d.field(i).name().compare(QLatin1String(kKeyField), Qt::CaseInsensitive) != 0)
                cols << d.field(i).name();
        d.setUpdateSQL(UpdateSQL(cols));
    };
}

void FillWhenEmpty(fb::Database &db, const QString &column, const QVariant &value)
{
    fb::DataSet row(db);
    row.objectName = QStringLiteral("TableOptions");
    Configure(row, {column}, {column});
    row.setAutoCommit(true);
    row.open();
    // Nothing is written when the table has no row or the column already holds text.
    if (row.isEmpty() || !row.fieldByName(column).asString().isEmpty())
        return;
    row.edit();
    row.fieldByName(column).setValue(value);
    // A conflict means the row changed since it was read, so the edit is cancelled and the stored
    // value stays.
    try {
        row.post();
    } catch (const fb::ConflictError &) {
        // Another workstation filled it first.
        row.cancel();
    }
}

}  // namespace OptionsRow
