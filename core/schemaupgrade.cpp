#include "schemaupgrade.h"

#include "dbsession.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"
#include "schemascripts.h"
#include "trace.h"

#include <QDate>

#include <mutex>
#include <vector>

namespace {

// One entry of a step script.  Besides plain statements a step script
// carries directive lines ("-- @word argument"):
//   @script NAME          run the named script through the script runner
//   @purchase-order NAME  in the purchase-order edition only: each statement
//                         of the named script, executed like the step's own
//   @ignore-errors        the next statement may fail; the step goes on
//   @unless-column T.C    the next statement is skipped when table T already
//                         has column C (a step that stopped half-way can run
//                         again)
struct StepItem {
    enum class Kind { Statement, Script, EditionScript };
    Kind kind = Kind::Statement;
    QString text;  // the statement, or the script's name
    bool ignoreErrors = false;
    QString unlessTable, unlessColumn;
};

QString scriptText(const QString &name)
{
    const char *text = SchemaScriptText(name.toUtf8().constData());
    if (!text)
        throw fb::Error(QStringLiteral("Сценарий %1 не найден в программе").arg(name));
    return QString::fromUtf8(text);
}

std::vector<StepItem> parseStepScript(const QString &name)
{
    const QString text = scriptText(name);
    std::vector<StepItem> items;
    QString chunk;
    StepItem pending;
    bool havePending = false;

    auto flushChunk = [&]() {
        const QStringList statements = fb::Script::split(chunk);
        chunk.clear();
        for (const QString &sql : statements) {
            StepItem it;
            if (havePending) {
                it = pending;
                pending = StepItem();
                havePending = false;
            }
            it.kind = StepItem::Kind::Statement;
            it.text = sql;
            items.push_back(it);
        }
    };

    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.startsWith(QLatin1String("-- @"))) {
            chunk += line;
            chunk += QLatin1Char('\n');
            continue;
        }
        flushChunk();
        const QString directive = t.mid(4).trimmed();
        const QString word = directive.section(QLatin1Char(' '), 0, 0);
        const QString arg = directive.section(QLatin1Char(' '), 1).trimmed();
        if (word == QLatin1String("script") || word == QLatin1String("purchase-order")) {
            StepItem it;
            it.kind = word == QLatin1String("script") ? StepItem::Kind::Script : StepItem::Kind::EditionScript;
            it.text = arg;
            items.push_back(it);
        } else if (word == QLatin1String("ignore-errors")) {
            pending.ignoreErrors = true;
            havePending = true;
        } else if (word == QLatin1String("unless-column")) {
            pending.unlessTable = arg.section(QLatin1Char('.'), 0, 0).toUpper();
            pending.unlessColumn = arg.section(QLatin1Char('.'), 1).toUpper();
            havePending = true;
        } else {
            throw fb::Error(QStringLiteral("Сценарий %1: неизвестная директива \"%2\"").arg(name, t));
        }
    }
    flushChunk();
    if (havePending)
        throw fb::Error(QStringLiteral("Сценарий %1: директива без оператора в конце").arg(name));
    return items;
}

bool columnExists(DbSession &s, const QString &table, const QString &column)
{
    return !s.SelectStringP(QStringLiteral("select 1 from RDB$RELATION_FIELDS "
                                           "where RDB$RELATION_NAME = ? and RDB$FIELD_NAME = ?"),
                            {table, column})
                .isEmpty();
}

// Steps 2 to 10 run their statements through the shared auto-committing
// statement and tolerate nothing; steps 11 to 17 through ExecDDL, which
// passes over an object that already exists.
void execStatement(DbSession &s, int step, const QString &sql)
{
    if (step >= 11) {
        s.ExecDDL(sql);
        return;
    }
    std::lock_guard lock(s.FIB_DB.mutex());
    s.Query_tmp_update.close();
    s.Query_tmp_update.setSQL(sql);
    s.Query_tmp_update.setParseParams(false);
    try {
        s.Query_tmp_update.execQuery();
    } catch (...) {
        if (s.WriteTransaction.active()) {
            try {
                s.WriteTransaction.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

void runItems(DbSession &s, int step, const std::vector<StepItem> &items)
{
    for (const StepItem &it : items) {
        switch (it.kind) {
        case StepItem::Kind::Script:
            fb::Script::run(s.FIB_DB, scriptText(it.text));
            break;
        case StepItem::Kind::EditionScript:
            if (CustomerEdition == 2)
                runItems(s, step, parseStepScript(it.text));
            break;
        case StepItem::Kind::Statement:
            if (!it.unlessColumn.isEmpty() && columnExists(s, it.unlessTable, it.unlessColumn))
                break;
            if (it.ignoreErrors) {
                try {
                    execStatement(s, step, it.text);
                } catch (const std::exception &e) {
                    QZ_TRACE(QStringLiteral("schema step %1: passed over: %2").arg(step).arg(QString::fromUtf8(e.what())));
                }
            } else {
                execStatement(s, step, it.text);
            }
            break;
        }
    }
}

// The version row; the date goes in as a bound DATE.
void writeVersion(DbSession &s, int version)
{
    s.ExecSQLP(QStringLiteral("update BD_VERSION set VERSION=?, DATE_VERSION=? Where ID=1"),
               {version, QDate::currentDate()});
}

const char *stepScriptName(int step)
{
    switch (step) {
    case 2: return "step02.sql";
    case 3: return "step03.sql";
    case 4: return "step04.sql";
    case 6: return "step06.sql";
    case 7: return "step07.sql";
    case 8: return "step08.sql";
    case 9: return "step09.sql";
    case 10: return "step10.sql";
    case 11: return "step11.sql";
    case 12: return "step12.sql";
    case 13: return "step13.sql";
    case 14: return "step14.sql";
    case 15: return "step15.sql";
    case 16: return "step16.sql";
    case 17: return "step17.sql";
    default: return nullptr;
    }
}

}  // namespace

QString UpgradeErrorText(int version)
{
    return QStringLiteral("Возникла ошибка при изменении структуры базы данных (до версии %1)").arg(version);
}

void UpgradeSchemaStep(DbSession &s, int step)
{
    const char *script = stepScriptName(step);
    if (!script)
        return;
    const int target = step + 1;
    QString failure;
    try {
        runItems(s, step, parseStepScript(QString::fromLatin1(script)));
        writeVersion(s, target);
        return;
    } catch (const fb::Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    QZ_TRACE(QStringLiteral("schema step %1 failed: %2").arg(step).arg(failure));
    dlg::error(UpgradeErrorText(target));
}
