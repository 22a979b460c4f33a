/*
 * Creates the one TDMref holding the okrug, district and metro data sets and publishes it to the
 * client grid through ReferenceListSource. Each set gets its full SQL from setUp over a key and a
 * text column. CreateDMref frees any earlier module first, and FreeDMref clears the hook before
 * deleting, so no lookup reaches a freed module.
 */
#include "dmref.h"

#include "custtableform.h"

TDMref *DMref = nullptr;

namespace {

// The select sorts by upper(text), so case does not change the order; update, delete and refresh
// match :OLD_key, the key as read. For OKRUG the select is "select * from okrug order by
// upper(okrug)", and setGenerator ties ID_OKRUG to SEQ_OKRUG.
void setUp(fb::DataSet &ds, const char *name, const QString &table, const QString &key, const QString &text,
           const QString &generator)
{
    ds.objectName = QString::fromLatin1(name);
    ds.setSelectSQL(QStringLiteral("select * from %1 order by upper(%2)").arg(table.toLower(), text.toLower()));
    ds.setInsertSQL(QStringLiteral("insert into %1 (%2, %3) values (:%2, :%3)").arg(table, key, text));
    ds.setUpdateSQL(QStringLiteral("update %1 set %3 = :%3 where %2 = :OLD_%2").arg(table, key, text));
    ds.setDeleteSQL(QStringLiteral("delete from %1 where %2 = :OLD_%2").arg(table, key));
    ds.setRefreshSQL(QStringLiteral("select * from %1 where %2 = :OLD_%2").arg(table, key));
    ds.setGenerator(key, generator);
    ds.setAutoCommit(true);
}

}  // namespace

TDMref::TDMref(fb::Database &db) : qOkrug(db), qDistrict(db), qMetro(db)
{
    setUp(qOkrug, "qOkrug", "OKRUG", "ID_OKRUG", "OKRUG", "SEQ_OKRUG");
    setUp(qDistrict, "qDistrict", "DISTRICT", "ID_DISTRICT", "DISTRICT", "SEQ_DISTRICT");
    setUp(qMetro, "qMetro", "METRO", "ID_METRO", "METRO", "SEQ_METRO");
}

TDMref::~TDMref() = default;

void TDMref::OpenAll()
{
    for (fb::DataSet *ds : {&qOkrug, &qDistrict, &qMetro})
        ds->open();
}

fb::DataSet *TDMref::ByName(const QString &name)
{
    // Case is ignored, and either the data-source name or the data set's own name is accepted.
    if (name.compare("dsOkrug", Qt::CaseInsensitive) == 0 || name.compare("qOkrug", Qt::CaseInsensitive) == 0)
        return &qOkrug;
    if (name.compare("dsDistrict", Qt::CaseInsensitive) == 0 || name.compare("qDistrict", Qt::CaseInsensitive) == 0)
        return &qDistrict;
    if (name.compare("dsMetro", Qt::CaseInsensitive) == 0 || name.compare("qMetro", Qt::CaseInsensitive) == 0)
        return &qMetro;
    return nullptr;
}

TDMref *CreateDMref(fb::Database &db)
{
    FreeDMref();
    DMref = new TDMref(db);
    // The hook checks DMref on each call and gives null without a module.
    ReferenceListSource = [](const QString &name) { return DMref ? DMref->ByName(name) : nullptr; };
    return DMref;
}

void FreeDMref()
{
    if (!DMref)
        return;
    ReferenceListSource = nullptr;
    delete DMref;
    DMref = nullptr;
}
