#include "fibinifile.h"

#include "dbsession.h"
#include "fbdb.h"
#include "schemaupgrade.h"
#include "trace.h"

#include <QRegularExpression>

#include <mutex>
#include <stdexcept>

namespace {

fb::Error readError(const QString &table, const QString &what, const fb::Error &e)
{
    return fb::Error(QStringLiteral("Ошибка чтения настроек из таблицы %1 (%2): %3").arg(table, what, e.message()),
                     e.sqlCode(), e.gdsCode());
}

// Sets name=value in a list of "name=value" lines the way a string list's
// named values are set: names compared without regard to case, an empty
// value removes the line.
void setNamedValue(QStringList &list, const QString &name, const QString &value)
{
    int found = -1;
    for (int i = 0; i < list.size(); ++i) {
        const qsizetype eq = list[i].indexOf(QLatin1Char('='));
        const QString lineName = eq < 0 ? list[i] : list[i].left(eq);
        if (lineName.compare(name, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    if (value.isEmpty()) {
        if (found >= 0)
            list.removeAt(found);
    } else if (found >= 0) {
        list[found] = name + QLatin1Char('=') + value;
    } else {
        list << name + QLatin1Char('=') + value;
    }
}

}  // namespace

TFIBIniFile::TFIBIniFile(DbSession &session, const QString &tableName)
    : Database(&session.FIB_DB), TableName(tableName), session_(session)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,30}$"));
    if (!plainName.match(tableName).hasMatch())
        throw std::invalid_argument("TFIBIniFile: not a plain table name");
    // The probe asks for no rows; it only proves that the table is there.
    try {
        auto ds = session_.NewDataSet(QStringLiteral("select * from ") + TableName + QStringLiteral(" where 1 > 2"));
        ds->open();
        ds->close();
        return;
    } catch (const std::exception &) {
    }
    // A table whose creation a killed run cut off (this one above all: the
    // first start makes it before the upgrade, for the stamp of its way
    // back) leaves its pages under the number the engine gives the next new
    // table.  A table made on that number is recorded without a format: its
    // columns are unknown to every statement, and no setting could ever be
    // written.  Those numbers are passed first, as the upgrade does.
    SkipLeftoverRelationNumbers(session_);
    execWrite(QStringLiteral("create table %1 (   section  varchar(200) ,   ident    varchar(200),   avalue    varchar(250))")
                  .arg(TableName),
              {});
}

bool TFIBIniFile::execWrite(const QString &sql, const QVariantList &params)
{
    try {
        std::lock_guard lock(Database->mutex());
        auto q = session_.NewWriteQuery();
        q->setSQL(sql);
        q->setParseParams(false);
        if (!params.isEmpty())
            q->setParams(params);
        q->execQuery();
        return true;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("settings table %1: write failed: %2").arg(TableName, QString::fromUtf8(e.what())));
        return false;
    }
}

QString TFIBIniFile::ReadString(const QString &section, const QString &ident, const QString &def)
{
    QString value;
    try {
        auto ds = session_.NewDataSetP(QStringLiteral("select avalue from ") + TableName +
                                           QStringLiteral(" where UPPER(section) = UPPER(?) and UPPER(IDENT) = UPPER(?)"),
                                       {section, ident});
        ds->open();
        if (!ds->isEmpty())
            value = ds->fieldByName(QStringLiteral("avalue")).asString();
        ds->close();
    } catch (const fb::Error &e) {
        throw readError(TableName, section + QLatin1Char('/') + ident, e);
    }
    return value.isEmpty() ? def : value;
}

bool TFIBIniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    // The old row goes and the new one comes in one statement, so a value
    // the table cannot take (too long, a section or key over 200
    // characters) leaves the old one in place.
    return execWrite(QStringLiteral("execute block (s varchar(200) = ?, i varchar(200) = ?, v varchar(250) = ?) as "
                                    "begin "
                                    "delete from %1 where UPPER(section) = UPPER(:s) and UPPER(IDENT) = UPPER(:i); "
                                    "insert into %1 (section, ident, avalue) values (UPPER(:s), UPPER(:i), :v); "
                                    "end")
                         .arg(TableName),
                     {section, ident, value});
}

int TFIBIniFile::ReadInteger(const QString &section, const QString &ident, int def)
{
    const QString text = ReadString(section, ident, QString());
    if (text.isEmpty())
        return def;
    bool ok = false;
    int v;
    if (text.size() > 2 && (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))) {
        const uint u = text.mid(2).toUInt(&ok, 16);
        v = static_cast<int>(u);
        // "0x" followed by a sign or blanks is no hexadecimal number
        if (ok && !text.at(2).isLetterOrNumber())
            ok = false;
    } else {
        v = text.toInt(&ok, 10);
    }
    return ok ? v : def;
}

bool TFIBIniFile::WriteInteger(const QString &section, const QString &ident, int value)
{
    return WriteString(section, ident, QString::number(value));
}

bool TFIBIniFile::ReadBool(const QString &section, const QString &ident, bool def)
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

bool TFIBIniFile::WriteBool(const QString &section, const QString &ident, bool value)
{
    return WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TFIBIniFile::ReadSection(const QString &section, QStringList &strings)
{
    strings.clear();
    try {
        auto ds = session_.NewDataSetP(QStringLiteral("select * from ") + TableName +
                                           QStringLiteral(" where UPPER(section) = UPPER(?) "),
                                       {section});
        ds->open();
        for (ds->first(); !ds->eof(); ds->next())
            strings << ds->fieldByName(QStringLiteral("ident")).asString();
        ds->close();
    } catch (const fb::Error &e) {
        throw readError(TableName, section, e);
    }
}

void TFIBIniFile::ReadSections(QStringList &strings)
{
    strings.clear();
    try {
        auto ds = session_.NewDataSet(QStringLiteral("select distinct(section) as section from ") + TableName);
        ds->open();
        for (ds->first(); !ds->eof(); ds->next())
            strings << ds->fieldByName(QStringLiteral("section")).asString();
        ds->close();
    } catch (const fb::Error &e) {
        throw readError(TableName, QStringLiteral("*"), e);
    }
}

void TFIBIniFile::ReadSectionValues(const QString &section, QStringList &strings)
{
    strings.clear();
    try {
        auto ds = session_.NewDataSetP(QStringLiteral("select * from ") + TableName +
                                           QStringLiteral(" where UPPER(section) = UPPER(?) "),
                                       {section});
        ds->open();
        for (ds->first(); !ds->eof(); ds->next())
            setNamedValue(strings, ds->fieldByName(QStringLiteral("ident")).asString(),
                          ds->fieldByName(QStringLiteral("avalue")).asString());
        ds->close();
    } catch (const fb::Error &e) {
        throw readError(TableName, section, e);
    }
}

void TFIBIniFile::EraseSection(const QString &section)
{
    execWrite(QStringLiteral("delete from %1 where UPPER(section) = UPPER(?) ").arg(TableName), {section});
}

void TFIBIniFile::DeleteKey(const QString &section, const QString &ident)
{
    execWrite(QStringLiteral("delete from %1 where UPPER(section) = UPPER(?) and UPPER(IDENT) = UPPER(?) ").arg(TableName),
              {section, ident});
}

QStringList TFIBIniFile::ReadSection(const QString &section)
{
    QStringList l;
    ReadSection(section, l);
    return l;
}

QStringList TFIBIniFile::ReadSections()
{
    QStringList l;
    ReadSections(l);
    return l;
}
