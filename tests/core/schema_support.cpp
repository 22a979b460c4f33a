/*
 * Builds test databases at a chosen schema version and turns a database's user metadata into
 * sorted text lines that can be compared with a schema kept in a file. databaseAt copies the
 * template through copyTemplate, opens it through Session::open without the after-connect handler,
 * then applies UpgradeSchemaStep for each step below the wanted version. schemaMetadata reads the
 * Firebird system tables through rows, which flattens each result row into one '|'-joined string,
 * and typeText turns the stored type codes into SQL type names. expectedSchema reads the file
 * form, and schemaDiff compares the two lists as sets and also flags repeated lines in the found
 * list.
 */
#include "schema_support.h"

#include "schemaupgrade.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

namespace schematest {

void Session::open(qztest::Mode mode, const QString &path, bool upgrade)
{
    qztest::configure(FIB_DB, mode, path);
    if (!upgrade) {
        // The handler is parked in a local and cleared only around this one connect.
        auto saved = FIB_DB.afterConnect;
        FIB_DB.afterConnect = nullptr;
        FIB_DB.connect();
        // Put back afterwards, so a later connect through the same FIB_DB runs the handler again.
        FIB_DB.afterConnect = saved;
    } else {
        FIB_DB.connect();
    }
}

// QFile::copy does not overwrite an existing file, so the copy succeeds only when uniqueDbPath
// names a path that is not there yet; otherwise this throws.
QString copyTemplate(const QString &stem)
{
    const QString path = qztest::uniqueDbPath(stem);
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), path))
        throw std::runtime_error("cannot copy the template database " QZ_TEMPLATE_DB);
    // Owner and group get read and write, others get nothing, whatever permissions the template
    // file had.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    return path;
}

// pathOut may be null. The copy is opened with the handler off, so the version stays exactly where
// the steps leave it.
std::unique_ptr<Session> databaseAt(qztest::Mode mode, int version, const QString &stem, QString *pathOut)
{
    const QString path = copyTemplate(stem);
    if (pathOut)
        *pathOut = path;
    auto s = std::make_unique<Session>();
    s->open(mode, path, false);
    // Step n is applied for every n from 2 up to version - 1: version 2 applies none, and version
    // 5 applies steps 2, 3 and 4, in that order.
    for (int step = 2; step < version; ++step)
        UpgradeSchemaStep(*s, step);
    return s;
}

int schemaVersion(DbSession &s)
{
    // QString::toInt gives 0 when the select returns an empty or non-numeric string.
    return s.SelectString(QStringLiteral("select VERSION from BD_VERSION where ID = 1")).toInt();
}

namespace {

// Maps the Firebird field type code with its sub-type, lengths, precision and scale to the SQL
// spelling used in the schema lines. Any code not listed comes out as "TYPE" followed by the
// number.
QString typeText(int type, int subType, int length, int charLength, int precision, int scale)
{
    switch (type) {
    case 7:
        // A negative scale marks a scaled integer. For example, type 8 with precision 0 and scale
        // -2 gives "NUMERIC(9,2)": the zero precision falls back to the default for that storage
        // size.
        return scale < 0 ? QStringLiteral("NUMERIC(%1,%2)").arg(precision ? precision : 4).arg(-scale) : "SMALLINT";
    case 8:
        return scale < 0 ? QStringLiteral("NUMERIC(%1,%2)").arg(precision ? precision : 9).arg(-scale) : "INTEGER";
    case 16:
        return scale < 0 ? QStringLiteral("NUMERIC(%1,%2)").arg(precision ? precision : 18).arg(-scale) : "BIGINT";
    case 10:
        return "FLOAT";
    case 27:
        return "DOUBLE PRECISION";
    case 12:
        return "DATE";
    case 13:
        return "TIME";
    case 35:
        return "TIMESTAMP";
    case 23:
        return "BOOLEAN";
    case 14:
        // The character length is preferred and the byte length is the fallback: type 37 with
        // charLength 0 and length 40 gives "VARCHAR(40)".
        return QStringLiteral("CHAR(%1)").arg(charLength ? charLength : length);
    case 37:
        return QStringLiteral("VARCHAR(%1)").arg(charLength ? charLength : length);
    case 40:
        return QStringLiteral("CSTRING(%1)").arg(charLength ? charLength : length);
    case 261:
        // Sub-type 1 is written as TEXT; any other sub-type keeps its number, for example "BLOB
        // SUB_TYPE 0".
        return subType == 1 ? QStringLiteral("BLOB SUB_TYPE TEXT") : QStringLiteral("BLOB SUB_TYPE %1").arg(subType);
    default:
        return QStringLiteral("TYPE%1").arg(type);
    }
}

// Returns one string per result row, with each field trimmed and the fields joined by '|'. Callers
// split on '|' and index by position, so the column order of each select is what those indexes
// rely on.
QStringList rows(DbSession &s, const QString &sql)
{
    QStringList out;
    auto ds = s.NewDataSet(sql);
    ds->open();
    // An empty result gives an empty list.
    for (ds->first(); !ds->eof(); ds->next()) {
        QStringList cells;
        for (int i = 0; i < ds->fieldCount(); ++i)
            cells << ds->field(i).asString().trimmed();
        out << cells.join(QLatin1Char('|'));
    }
    ds->close();
    return out;
}

}  // namespace

// The settings tables are made on demand (the template carries ENVLP with
// its envelopes, older databases get it at first use), so the comparison
// leaves them out.
const QString kSettingsTablesLeftOut = QStringLiteral("and rdb$relation_name not in ('INITABLE', 'ENVLP')");
// The same filter qualified with r., because the column query joins rdb$relation_fields (rf) and
// rdb$relations (r), and both carry rdb$relation_name.
const QString kSettingsColumnsLeftOut = QStringLiteral("and r.rdb$relation_name not in ('INITABLE', 'ENVLP')");

// Every kind of object below is read with a system-flag filter and written as a line that starts
// with its kind. All lines are sorted only at the end, so the order of the queries does not
// matter.
QStringList schemaMetadata(DbSession &s)
{
    QStringList out;

    // Tables and views.
    for (const QString &r : rows(s, "select trim(rdb$relation_name), iif(rdb$view_blr is null, 'TABLE', 'VIEW') "
                                    "from rdb$relations where coalesce(rdb$system_flag, 0) = 0 " + kSettingsTablesLeftOut))
        out << r.section('|', 1, 1) + " " + r.section('|', 0, 0);

    // Columns of tables and views.
    const QString fieldCols =
        "f.rdb$field_type, coalesce(f.rdb$field_sub_type, 0), coalesce(f.rdb$field_length, 0), "
        "coalesce(f.rdb$character_length, 0), coalesce(f.rdb$field_precision, 0), coalesce(f.rdb$field_scale, 0)";
    // Nullability comes from the column first and from its domain otherwise; the default works the
    // same way, cast to text.
    for (const QString &r :
         rows(s, "select trim(rf.rdb$relation_name), trim(rf.rdb$field_name), " + fieldCols +
                     ", iif(f.rdb$field_name starting with 'RDB$', '', trim(f.rdb$field_name)), "
                     "iif(coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0) = 1, 'NOT NULL', ''), "
                     "coalesce(cast(rf.rdb$default_source as varchar(200)), cast(f.rdb$default_source as varchar(200)), '') "
                     "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                     "join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name "
                     "where coalesce(r.rdb$system_flag, 0) = 0 " + kSettingsColumnsLeftOut)) {
        // c[0] and c[1] are relation and column, c[2]..c[7] are the six type inputs of typeText,
        // c[8] is the domain, c[9] the NOT NULL mark and c[10] the default.
        const QStringList c = r.split('|');
        QString line = "COLUMN " + c[0] + "." + c[1] + " " +
                       typeText(c[2].toInt(), c[3].toInt(), c[4].toInt(), c[5].toInt(), c[6].toInt(), c[7].toInt());
        // Domains made by the server for a column start with RDB$ and come back empty from the
        // query, so only named domains are shown.
        if (!c[8].isEmpty())
            line += " DOMAIN " + c[8];
        if (!c[9].isEmpty())
            line += " " + c[9];
        // Spacing and case of the default are normalised, so "default  'a'" and "DEFAULT 'a'" give
        // the same line.
        if (!c[10].isEmpty())
            line += " " + c[10].simplified().toUpper();
        out << line;
    }

    // Domains of our own.
    for (const QString &r : rows(s, "select trim(f.rdb$field_name), " + fieldCols +
                                        ", iif(coalesce(f.rdb$null_flag, 0) = 1, 'NOT NULL', '') from rdb$fields f "
                                        "where coalesce(f.rdb$system_flag, 0) = 0 and f.rdb$field_name not starting with 'RDB$'")) {
        // c[0] is the domain name, c[1]..c[6] the type inputs, and c[7] the NOT NULL mark.
        const QStringList c = r.split('|');
        out << "DOMAIN " + c[0] + " " +
                   typeText(c[1].toInt(), c[2].toInt(), c[3].toInt(), c[4].toInt(), c[5].toInt(), c[6].toInt()) +
                   (c[7].isEmpty() ? "" : " " + c[7]);
    }

    // Generators are listed by name only, without their current value.
    for (const QString &r : rows(s, "select trim(rdb$generator_name) from rdb$generators where coalesce(rdb$system_flag, 0) = 0"))
        out << "GENERATOR " + r;

    // Procedures with their parameters in order.
    QMap<QString, QStringList> inParams, outParams;
    // Touching both maps gives every procedure an entry, so one without parameters still yields
    // "PROCEDURE P() RETURNS ()".
    for (const QString &r : rows(s, "select trim(rdb$procedure_name) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0")) {
        inParams[r];
        outParams[r];
    }
    // Ordered by procedure, parameter type and parameter number, so each list is appended in
    // declaration order.
    for (const QString &r :
         rows(s, "select trim(p.rdb$procedure_name), p.rdb$parameter_type, trim(p.rdb$parameter_name), " + fieldCols +
                     ", iif(coalesce(p.rdb$null_flag, 0) = 1, 'NOT NULL', '') from rdb$procedure_parameters p "
                     "join rdb$fields f on f.rdb$field_name = p.rdb$field_source "
                     "where coalesce(p.rdb$system_flag, 0) = 0 order by 1, 2, p.rdb$parameter_number")) {
        // c[1] is the parameter type: "0" goes to the inputs, and any other value goes to the
        // outputs.
        const QStringList c = r.split('|');
        const QString param = c[2] + " " +
                              typeText(c[3].toInt(), c[4].toInt(), c[5].toInt(), c[6].toInt(), c[7].toInt(), c[8].toInt()) +
                              (c[9].isEmpty() ? "" : " " + c[9]);
        (c[1] == "0" ? inParams : outParams)[c[0]] << param;
    }
    // QMap iterates in key order; outParams has an entry for every key of inParams because of the
    // loop above.
    for (auto it = inParams.begin(); it != inParams.end(); ++it)
        out << "PROCEDURE " + it.key() + "(" + it.value().join(", ") + ") RETURNS (" + outParams[it.key()].join(", ") + ")";

    // Trigger type and position are written as the raw numbers from the table; an inactive flag of
    // 1 adds INACTIVE.
    for (const QString &r : rows(s, "select trim(rdb$trigger_name), trim(rdb$relation_name), rdb$trigger_type, "
                                    "rdb$trigger_sequence, coalesce(rdb$trigger_inactive, 0) from rdb$triggers "
                                    "where coalesce(rdb$system_flag, 0) = 0")) {
        const QStringList c = r.split('|');
        out << "TRIGGER " + c[0] + " ON " + c[1] + " TYPE " + c[2] + " POSITION " + c[3] + (c[4] == "1" ? " INACTIVE" : "");
    }

    // One line gives each external function's module and entry point; its arguments get a second
    // line below.
    for (const QString &r : rows(s, "select trim(rdb$function_name), trim(rdb$module_name), trim(rdb$entrypoint) "
                                    "from rdb$functions where coalesce(rdb$system_flag, 0) = 0")) {
        const QStringList c = r.split('|');
        out << "FUNCTION " + c[0] + " MODULE " + c[1] + " ENTRY " + c[2];
    }
    QMap<QString, QStringList> fnArgs;
    // Ordered by function and argument position. The argument type gets no precision or scale, and
    // a character set id of 52 is labelled WIN1251.
    for (const QString &r :
         rows(s, "select trim(a.rdb$function_name), a.rdb$argument_position, a.rdb$mechanism, a.rdb$field_type, "
                 "coalesce(a.rdb$field_sub_type, 0), coalesce(a.rdb$field_length, 0), coalesce(a.rdb$character_length, 0), "
                 "coalesce(a.rdb$character_set_id, -1) from rdb$function_arguments a join rdb$functions fn "
                 "on fn.rdb$function_name = a.rdb$function_name where coalesce(fn.rdb$system_flag, 0) = 0 "
                 "order by 1, 2")) {
        const QStringList c = r.split('|');
        fnArgs[c[0]] << c[1] + ":" + typeText(c[3].toInt(), c[4].toInt(), c[5].toInt(), c[6].toInt(), 0, 0) +
                            (c[7] == "52" ? " WIN1251" : "") + " MECH " + c[2];
    }
    // Functions without arguments get no ARGS line.
    for (auto it = fnArgs.begin(); it != fnArgs.end(); ++it)
        out << "FUNCTION " + it.key() + " ARGS " + it.value().join(", ");

    // Constraints with their columns.
    const QString segs = "(select list(trim(s.rdb$field_name), ',') from "
                         "(select rdb$field_name from rdb$index_segments where rdb$index_name = %1 "
                         "order by rdb$field_position) s)";
    // The segs template is filled twice: with the constraint's own index, and for a foreign key
    // with the index of the unique or primary constraint it references. list() joins the index
    // columns in field-position order.
    for (const QString &r :
         rows(s, "select trim(c.rdb$relation_name), trim(c.rdb$constraint_name), trim(c.rdb$constraint_type), " +
                     segs.arg("c.rdb$index_name") + ", coalesce(trim(ri.rdb$relation_name), ''), " +
                     "coalesce(" + segs.arg("ri.rdb$index_name") + ", ''), "
                     "coalesce(trim(rc.rdb$update_rule), ''), coalesce(trim(rc.rdb$delete_rule), '') "
                     "from rdb$relation_constraints c "
                     "left join rdb$ref_constraints rc on rc.rdb$constraint_name = c.rdb$constraint_name "
                     "left join rdb$relation_constraints uc on uc.rdb$constraint_name = rc.rdb$const_name_uq "
                     "left join rdb$indices ri on ri.rdb$index_name = uc.rdb$index_name "
                     "join rdb$relations r on r.rdb$relation_name = c.rdb$relation_name "
                     "where coalesce(r.rdb$system_flag, 0) = 0 and c.rdb$constraint_type in "
                     "('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')")) {
        // For primary keys and unique constraints, c[4]..c[7] come back empty from the coalesces
        // and are not used.
        const QStringList c = r.split('|');
        QString line = "CONSTRAINT " + c[0] + "." + c[1] + " " + c[2] + " (" + c[3] + ")";
        // Only a foreign key shows its target table, target columns and update and delete rules.
        if (c[2] == "FOREIGN KEY")
            line += " REFERENCES " + c[4] + " (" + c[5] + ") ON UPDATE " + c[6] + " ON DELETE " + c[7];
        out << line;
    }
    // A column made NOT NULL more than once (a statement run again) carries
    // a constraint for each time.
    for (const QString &r : rows(s, "select trim(c.rdb$relation_name), trim(cc.rdb$trigger_name), count(*) "
                                    "from rdb$relation_constraints c join rdb$check_constraints cc "
                                    "on cc.rdb$constraint_name = c.rdb$constraint_name "
                                    "where c.rdb$constraint_type = 'NOT NULL' group by 1, 2 having count(*) > 1")) {
        // c[2] is how many NOT NULL constraints the pair carries; the query only returns pairs
        // with more than one.
        const QStringList c = r.split('|');
        out << "REPEATED NOT NULL " + c[0] + "." + c[1] + " x" + c[2];
    }

    // Indexes that no constraint made.
    for (const QString &r :
         rows(s, "select trim(i.rdb$relation_name), trim(i.rdb$index_name), coalesce(i.rdb$unique_flag, 0), " +
                     segs.arg("i.rdb$index_name") +
                     " from rdb$indices i where coalesce(i.rdb$system_flag, 0) = 0 and not exists "
                     "(select 1 from rdb$relation_constraints c where c.rdb$index_name = i.rdb$index_name)")) {
        // The not-exists filter keeps out indexes that back a constraint, because those already
        // appear in the constraint lines.
        const QStringList c = r.split('|');
        out << "INDEX " + c[0] + "." + c[1] + (c[2] == "1" ? " UNIQUE" : "") + " (" + c[3] + ")";
    }

    // Duplicates are kept on purpose, so that schemaDiff can report them.
    out.sort();
    return out;
}

// Throws if the file cannot be opened. Trimming also removes the carriage return of CRLF line
// ends, and lines that start with '#' are comments.
QStringList expectedSchema(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.toStdString());
    QStringList lines;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines << line;
    }
    // Sorted like schemaMetadata's output, so both lists follow the same order.
    lines.sort();
    return lines;
}

// The comparison is by set. A line that appears twice in expected but once in found is not
// reported as missing.
std::string schemaDiff(const QStringList &found, const QStringList &expected)
{
    const QSet<QString> f(found.begin(), found.end()), e(expected.begin(), expected.end());
    std::string out;
    // Expected lines are checked first, so every "missing" line comes before any "unexpected" one.
    for (const QString &line : expected)
        if (!f.contains(line))
            out += "  missing:    " + line.toStdString() + "\n";
    for (const QString &line : found)
        if (!e.contains(line))
            out += "  unexpected: " + line.toStdString() + "\n";
    // Repeats in found show as a set smaller than the list: for found = [A, A, B], the set has 2
    // elements against a list of 3.
    if (found.size() != QSet<QString>(found.begin(), found.end()).size())
        out += "  duplicate lines in the schema found\n";
    return out;
}

}  // namespace schematest
