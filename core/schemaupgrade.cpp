#include "schemaupgrade.h"

#include "backupcheck.h"
#include "dbadmin.h"
#include "dbsession.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "fbdb.h"
#include "globals.h"
#include "schemascripts.h"
#include "serverfiles.h"
#include "trace.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

#include <sys/stat.h>

#include <cerrno>

#include <mutex>
#include <vector>

namespace {

// One entry of a step script.  Besides plain statements a step script
// carries directive lines ("-- @word argument"):
//   @script NAME           the statements of the named script, executed
//                          like the step's own (SET TERM honoured)
//   @purchase-order NAME   in the purchase-order edition only: the same
//   @ignore-errors         the next statement may fail; the step goes on
//   @unless-column T.C     the next statement is skipped when table T
//                          already has column C
//   @if-column T.C         the next statement is skipped when table T has
//                          no column C
//   @unless-constraint N   the next statement is skipped when constraint N
//                          exists
//   @unless-not-null T.C   the next statement is skipped when column C of
//                          table T is already NOT NULL (a second SET NOT
//                          NULL would add a second constraint)
// Several conditions may stand before one statement; all must hold.  With
// them every step can run again after it stopped half-way (a signal, a
// power cut, an error): what the first run made is passed over.
struct StepItem {
    enum class Kind { Statement, Script, EditionScript };
    Kind kind = Kind::Statement;
    QString text;  // the statement, or the script's name
    bool ignoreErrors = false;
    QString unlessTable, unlessColumn;
    QString ifTable, ifColumn;
    QString unlessConstraint;
    QString notNullTable, notNullColumn;
};

// Cuts a step after a given number of statements (see RunUpgradeStepPart).
struct StepCut {};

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
        } else if (word == QLatin1String("if-column")) {
            pending.ifTable = arg.section(QLatin1Char('.'), 0, 0).toUpper();
            pending.ifColumn = arg.section(QLatin1Char('.'), 1).toUpper();
            havePending = true;
        } else if (word == QLatin1String("unless-not-null")) {
            pending.notNullTable = arg.section(QLatin1Char('.'), 0, 0).toUpper();
            pending.notNullColumn = arg.section(QLatin1Char('.'), 1).toUpper();
            havePending = true;
        } else if (word == QLatin1String("unless-constraint")) {
            pending.unlessConstraint = arg.toUpper();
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

bool constraintExists(DbSession &s, const QString &name)
{
    return !s.SelectStringP(QStringLiteral("select 1 from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_NAME = ?"),
                            {name})
                .isEmpty();
}

bool columnNotNull(DbSession &s, const QString &table, const QString &column)
{
    return !s.SelectStringP(QStringLiteral("select 1 from RDB$RELATION_FIELDS rf "
                                           "where rf.RDB$RELATION_NAME = ? and rf.RDB$FIELD_NAME = ? "
                                           "and (rf.RDB$NULL_FLAG = 1 or exists (select 1 from "
                                           "RDB$RELATION_CONSTRAINTS c join RDB$CHECK_CONSTRAINTS cc "
                                           "on cc.RDB$CONSTRAINT_NAME = c.RDB$CONSTRAINT_NAME "
                                           "where c.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
                                           "and c.RDB$CONSTRAINT_TYPE = 'NOT NULL' "
                                           "and cc.RDB$TRIGGER_NAME = rf.RDB$FIELD_NAME))"),
                            {table, column})
                .isEmpty();
}

bool skipped(DbSession &s, const StepItem &it)
{
    if (!it.notNullColumn.isEmpty() && columnNotNull(s, it.notNullTable, it.notNullColumn))
        return true;
    if (!it.unlessColumn.isEmpty() && columnExists(s, it.unlessTable, it.unlessColumn))
        return true;
    if (!it.ifColumn.isEmpty() && !columnExists(s, it.ifTable, it.ifColumn))
        return true;
    if (!it.unlessConstraint.isEmpty() && constraintExists(s, it.unlessConstraint))
        return true;
    return false;
}

// Each statement is committed on its own and passes over an object that
// already exists (a table, generator, function made by an earlier run of
// the step that stopped half-way).  `budget` counts down the statements a
// cut step may still run; negative means no cut.
void runItems(DbSession &s, int step, const std::vector<StepItem> &items, int &budget)
{
    for (const StepItem &it : items) {
        switch (it.kind) {
        case StepItem::Kind::Script:
            runItems(s, step, parseStepScript(it.text), budget);
            break;
        case StepItem::Kind::EditionScript:
            if (CustomerEdition == 2)
                runItems(s, step, parseStepScript(it.text), budget);
            break;
        case StepItem::Kind::Statement:
            if (budget == 0)
                throw StepCut();
            if (budget > 0)
                --budget;
            if (skipped(s, it))
                break;
            if (it.ignoreErrors) {
                try {
                    s.ExecDDL(it.text);
                } catch (const std::exception &e) {
                    QZ_TRACE(QStringLiteral("schema step %1: passed over: %2").arg(step).arg(QString::fromUtf8(e.what())));
                }
            } else {
                s.ExecDDL(it.text);
            }
            break;
        }
    }
}

int countStatements(const std::vector<StepItem> &items)
{
    int n = 0;
    for (const StepItem &it : items) {
        if (it.kind == StepItem::Kind::Statement)
            ++n;
        else if (it.kind == StepItem::Kind::Script || CustomerEdition == 2)
            n += countStatements(parseStepScript(it.text));
    }
    return n;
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

QString UpgradeConnectionLostText(int version, bool net)
{
    return net ? QStringLiteral("Связь с сервером базы данных потеряна во время изменения структуры базы данных "
                                "(до версии %1): сервер остановлен или сеть недоступна. Восстанавливать базу данных "
                                "не нужно: когда сервер снова будет доступен, при следующем запуске программы "
                                "(или подключении к этой базе данных) изменение структуры будет продолжено.")
                     .arg(version)
               : QStringLiteral("Связь с базой данных потеряна во время изменения структуры базы данных (до версии "
                                "%1). Восстанавливать базу данных не нужно: при следующем запуске программы (или "
                                "открытии этой базы данных) изменение структуры будет продолжено.")
                     .arg(version);
}

bool UpgradeSchemaStep(DbSession &s, int step)
{
    const char *script = stepScriptName(step);
    if (!script)
        return true;
    const int target = step + 1;
    QString failure;
    bool lost = false;
    try {
        int budget = -1;
        runItems(s, step, parseStepScript(QString::fromLatin1(script)), budget);
        writeVersion(s, target);
        return true;
    } catch (const fb::Error &e) {
        failure = e.message();
        lost = e.connectionLost();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    QZ_TRACE(QStringLiteral("schema step %1 failed: %2").arg(step).arg(failure));
    if (lost) {
        // Each statement of a step is committed on its own and passes over
        // what an earlier run made: the next connect goes on from here, and
        // the database needs no restore.
        QString text = UpgradeConnectionLostText(target, s.FIB_DB.databaseName().contains(QLatin1Char(':')));
        if (!s.upgradeNextNote.isEmpty())
            text += QStringLiteral("\n\n") + s.upgradeNextNote;
        dlg::error(text);
        return false;
    }
    QString text = UpgradeErrorText(target);
    if (!s.upgradeFailureNote.isEmpty())
        text += QStringLiteral("\n\n") + s.upgradeFailureNote;
    dlg::error(text);
    return false;
}

namespace {

// Pages of relation numbers that no relation has, at or past the number the
// engine gives the next new table.
int leftoverRelationPages(DbSession &s)
{
    return s.SelectString(QStringLiteral("select count(*) from RDB$PAGES p "
                                         "where p.RDB$RELATION_ID >= (select RDB$RELATION_ID from RDB$DATABASE) "
                                         "and not exists (select 1 from RDB$RELATIONS r "
                                         "where r.RDB$RELATION_ID = p.RDB$RELATION_ID)"))
        .toInt();
}

}  // namespace

bool SkipLeftoverRelationNumbers(DbSession &s)
{
    static const QString probe = QStringLiteral("QZ_RELATION_PROBE");
    // Each round takes at least one number: a refused probe keeps its own,
    // a created one moves the engine's number past it.
    for (int round = 0; round < 64; ++round) {
        try {
            if (!s.SelectStringP(QStringLiteral("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = ?"), {probe})
                     .isEmpty())
                s.ExecDDL(QStringLiteral("DROP TABLE ") + probe);
            if (leftoverRelationPages(s) == 0)
                return true;
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("leftover relation numbers: %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
        try {
            s.ExecDDL(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL, CONSTRAINT %1 PRIMARY KEY (ID))").arg(probe));
            QZ_TRACE(QStringLiteral("leftover relation number passed"));
        } catch (const std::exception &e) {
            // The refusal that the leftover causes: the number stays taken
            // for this attachment.
            QZ_TRACE(QStringLiteral("leftover relation number: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    QZ_TRACE(QStringLiteral("leftover relation numbers not passed"));
    return false;
}

namespace {

// Where a database keeps what its upgrade's way back is, in the shared
// settings table:
//   STAMP   an identity new for each copy or backup, written before it is
//           made: the copy's record (mode "loc") and the backup's own
//           data (mode "net") carry it, and only one that carries the
//           database's own is taken for its way back;
//   COPY    mode "loc": the copy, written before the first step (from
//           then on the database may be changed half-way: no copy made
//           later holds it as it was);
//   BACKUP  mode "net": the backup, written before the first step;
//   BEGUN   written instead of COPY or BACKUP when the path is longer
//           than the table holds: the upgrade began.
const QString kWayBackSection = QStringLiteral("UPGRADE");
const QString kWayBackKey = QStringLiteral("BACKUP");
const QString kStampKey = QStringLiteral("STAMP");
const QString kCopyKey = QStringLiteral("COPY");
const QString kBegunKey = QStringLiteral("BEGUN");

QString newStamp()
{
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    return QStringLiteral("%1%2").arg(random[0], 16, 16, QLatin1Char('0')).arg(random[1], 16, 16, QLatin1Char('0'));
}

// A key of the way back, "" when the settings table or the key is not
// there (never made here: the database stays as it is until its copy or
// backup is made).
bool settingsTableThere(DbSession &s)
{
    return !s.SelectStringP(QStringLiteral("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = ?"),
                            {QStringLiteral("INITABLE")})
                .isEmpty();
}

QString wayBackKey(DbSession &s, const QString &key)
{
    if (!settingsTableThere(s))
        return QString();
    return s.SelectStringP(QStringLiteral("select AVALUE from INITABLE where UPPER(SECTION) = ? and UPPER(IDENT) = ?"),
                           {kWayBackSection, key});
}

// Whether the database keeps any key of its way back (one look, on every
// connection: almost always none).
bool wayBackKept(DbSession &s)
{
    if (!settingsTableThere(s))
        return false;
    return !s.SelectStringP(QStringLiteral("select first 1 1 from INITABLE where UPPER(SECTION) = ? and "
                                           "UPPER(IDENT) in (?, ?, ?, ?)"),
                            {kWayBackSection, kWayBackKey, kCopyKey, kBegunKey, kStampKey})
                .isEmpty();
}

// Records the way back (key COPY or BACKUP) before the first step; a value
// longer than the settings table holds leaves BEGUN instead.  False when
// neither can be written.
bool recordWayBack(DbSession &s, const QString &key, const QString &value)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    if (ini.WriteString(kWayBackSection, key, value))
        return true;
    QZ_TRACE(QStringLiteral("the way back made before the upgrade is not recorded in the database: %1").arg(value));
    return ini.WriteString(kWayBackSection, kBegunKey, QStringLiteral("1"));
}

// Mode "loc": the copy before an upgrade and its record.  The record, a
// small file beside the copy ("<copy>.source", the owner's alone), says
// which database the copy is of (its full path and file), which file is
// the copy, and the stamp the database was given before it was copied: a
// copy is taken for this database's way back, offered and removed only
// when its record says so and the database bears that stamp.
const QString kCopyWorkPrefix = QStringLiteral(".copy-");
constexpr int kMaxWayBackNames = 100;

QString wayBackCopyName(const QString &folder, const QString &stem, int n)
{
    return QDir(folder).filePath(n > 1 ? QStringLiteral("%1-before-upgrade-%2.FDB").arg(stem).arg(n)
                                       : QStringLiteral("%1-before-upgrade.FDB").arg(stem));
}

QString wayBackRecordName(const QString &copy)
{
    return copy + QStringLiteral(".source");
}

bool nameBorne(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// The database file a local path names: the file a link leads to (the
// engine opens that one), else the path as it is.
QString databaseFileOf(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The identity of a file (never of what a link names), "" when it is none;
// with isDatabase, "" as well for a file that does not start as a database
// does (its header page).  A copy opened to look at it stays the copy: the
// engine writes in its header and its time.  A database is looked at as
// the file its path leads to (databaseFileOf).
QString fileIdentity(const QString &path, bool isDatabase)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    if (isDatabase) {
        QFile f(path);
        char pageType = 0;
        if (!f.open(QIODevice::ReadOnly) || !f.getChar(&pageType) || pageType != 1)
            return QString();
    }
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

// The record of a copy; without a stamp the one the program wrote before
// copies were stamped.
QByteArray wayBackRecord(const QString &copy, const QString &database, const QString &stamp)
{
    const QString file = databaseFileOf(database);
    const QString copyId = fileIdentity(copy, true), databaseId = fileIdentity(file, false);
    if (copyId.isEmpty() || databaseId.isEmpty())
        return QByteArray();
    QString text = QStringLiteral("database=%1\ndatabase-file=%2\ncopy-file=%3\n").arg(file, databaseId, copyId);
    if (!stamp.isEmpty())
        text += QStringLiteral("stamp=%1\n").arg(stamp);
    return text.toUtf8();
}

QByteArray readWayBackRecord(const QString &copy)
{
    const QString record = wayBackRecordName(copy);
    if (fileIdentity(record, false).isEmpty())
        return QByteArray();  // none, or a link
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(65536);
}

// Whether the copy is the one made of the database before its upgrade:
// its record names the database (the file, as it is now) and the copy, and
// the stamp the database bears.
bool isWayBackCopyOf(const QString &copy, const QString &database, const QString &stamp)
{
    if (stamp.isEmpty())
        return false;
    const QByteArray expected = wayBackRecord(copy, database, stamp);
    return !expected.isEmpty() && readWayBackRecord(copy) == expected;
}

// A record the program wrote before copies were stamped, naming this
// database: its upgrade began then, and the database may be changed
// half-way.
bool unstampedRecordOf(const QString &copy, const QString &database)
{
    const QByteArray expected = wayBackRecord(copy, database, QString());
    return !expected.isEmpty() && readWayBackRecord(copy) == expected;
}

bool writeWayBackRecord(const QString &record, const QString &part, const QString &copy, const QString &database,
                        const QString &stamp, QString &why, bool &taken)
{
    if (fileIdentity(databaseFileOf(database), false).isEmpty()) {
        why = QStringLiteral("не удалось прочитать сведения о файле базы данных %1")
                  .arg(QDir::toNativeSeparators(databaseFileOf(database)));
        return false;
    }
    const QByteArray text = wayBackRecord(part, database, stamp);
    if (text.isEmpty()) {
        why = QStringLiteral("копия %1 не читается как файл базы данных").arg(QDir::toNativeSeparators(copy));
        return false;
    }
    QFile f(record);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        taken = nameBorne(record);
        why = f.errorString();
        return false;
    }
    if (f.write(text) != text.size() || !f.flush()) {
        why = f.errorString();
        f.close();
        QFile::remove(record);
        return false;
    }
    return true;
}

// The database's stamp, read through a connection of its own ("" when it
// has none or cannot be read).
QString localDatabaseStamp(const QString &database, const QString &user)
{
    try {
        DbSession s;
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.setDatabaseName(database);
        s.FIB_DB.setUser(user);
        s.FIB_DB.connect();
        const QString stamp = wayBackKey(s, kStampKey);
        s.FIB_DB.disconnect();
        return stamp;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("stamp of %1 not read: %2").arg(database, QString::fromUtf8(e.what())));
        return QString();
    }
}

bool removeWayBackCopy(const QString &copy, const QString &database, const QString &stamp)
{
    if (!isWayBackCopyOf(copy, database, stamp))
        return false;
    const bool removed = QFile::remove(copy);
    if (removed)
        QFile::remove(wayBackRecordName(copy));
    return removed;
}

}  // namespace

QString CopyDatabaseBeforeUpgrade(const QString &path, const QString &folder, const QString &user)
{
    // The database is the file the path leads to (through a link too): the
    // one copied, named and looked at.
    const QString database = databaseFileOf(path);
    const QFileInfo source(path);
    const QString shownFolder = QDir::toNativeSeparators(folder);
    QString copy, stamp;
    {
        DbSession s;
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.setDatabaseName(path);
        s.FIB_DB.setUser(user);
        s.FIB_DB.connect();
        const QString read = s.SelectString(QStringLiteral("SELECT VERSION FROM BD_VERSION Where ID=1"));
        const int version = read.isEmpty() ? kCurrentSchemaVersion : read.toInt();
        if (version >= kCurrentSchemaVersion)
            return QString();
        // The copy made of this database before its upgrade began, under
        // any of the names (a user may have moved it with its record): it
        // holds the database as it was before the first step.  Anything
        // else at a copy's name (a file of the user's, another database's
        // copy, one whose record or database says otherwise) is neither
        // taken nor touched.
        const QString stamped = wayBackKey(s, kStampKey);
        bool begun = !wayBackKey(s, kCopyKey).isEmpty() || !wayBackKey(s, kBegunKey).isEmpty();
        for (int n = 1; n <= kMaxWayBackNames; ++n) {
            const QString candidate = wayBackCopyName(folder, source.completeBaseName(), n);
            if (isWayBackCopyOf(candidate, database, stamped)) {
                QZ_TRACE(QStringLiteral("copy made before an earlier upgrade kept: %1").arg(candidate));
                return candidate;
            }
            if (unstampedRecordOf(candidate, database))
                begun = true;
            if (copy.isEmpty() && !nameBorne(candidate) && !nameBorne(wayBackRecordName(candidate)))
                copy = candidate;
        }
        // The upgrade began and no copy proves to be the database as it was
        // before it: a copy made now would hold it changed half-way.
        if (begun) {
            QZ_TRACE(QStringLiteral("the upgrade of %1 began before and no copy made before it is found").arg(database));
            return QString();
        }
        if (copy.isEmpty())
            throw EWayBackNotMade(QStringLiteral("в папке %1 заняты все имена для копии").arg(shownFolder));
        if (!MakeOwnerOnlyFolder(folder))
            throw EWayBackNotMade(QStringLiteral("не удалось создать папку %1").arg(shownFolder));
        // The stamp that the copy's record and the database will share.
        stamp = newStamp();
        if (!TFIBIniFile(s, QStringLiteral("INITABLE")).WriteString(kWayBackSection, kStampKey, stamp))
            throw EWayBackNotMade(QStringLiteral("не удалось записать отметку копии в базу данных %1")
                                      .arg(QDir::toNativeSeparators(database)));
        s.FIB_DB.disconnect();
    }
    const qint64 size = QFileInfo(database).size();
    auto noRoom = [&](qint64 available) {
        return EWayBackNotMade(QStringLiteral("на диске папки %1 недостаточно места: для копии нужно %2, свободно %3")
                                   .arg(shownFolder, MegabytesText(size), MegabytesDownText(std::max<qint64>(available, 0))),
                               true);
    };
    // The room is looked at first: a copy that fills the disk would leave
    // nothing for the work after it either.
    QStorageInfo disk(folder);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < size)
        throw noRoom(disk.bytesAvailable());
    // Written in a folder of the run's own first: a copy cut half-way is
    // never taken for a whole one, and goes with the folder (at the next
    // copy once its run has ended).
    RemoveAbandonedWorkFolders(folder, kCopyWorkPrefix);
    PrivateWorkFolder work;
    if (!MakePrivateWorkFolder(folder, kCopyWorkPrefix, work))
        throw EWayBackNotMade(QStringLiteral("не удалось создать рабочую папку в %1").arg(shownFolder));
    const QString part = work.path + QLatin1Char('/') + QFileInfo(copy).fileName();
    // As private as the database from its first moment: it holds every
    // client and the staff's password hashes.
    QString why;
    bool copied = CopyOwnerOnlyFile(database, part, why);
    // Its record first, then the copy takes its name: never over anything
    // that bears one of them.
    bool taken = false;
    if (copied && !writeWayBackRecord(wayBackRecordName(copy), part, copy, database, stamp, why, taken))
        copied = false;
    if (copied && !MoveIntoPlace(part, copy, why, taken)) {
        copied = false;
        QFile::remove(wayBackRecordName(copy));  // made just now, for this copy
    }
    QDir(work.path).removeRecursively();
    work.release();
    if (!copied && taken)
        throw EWayBackNotMade(QStringLiteral("пока копия делалась, имя %1 заняли").arg(QDir::toNativeSeparators(copy)));
    if (!copied) {
        disk.refresh();
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < size)
            throw noRoom(disk.bytesAvailable());
        throw EWayBackNotMade(QStringLiteral("не удалось скопировать файл %1 в %2: %3")
                                  .arg(QDir::toNativeSeparators(database), QDir::toNativeSeparators(copy), why));
    }
    QZ_TRACE(QStringLiteral("database copied before the upgrade: %1").arg(copy));
    return copy;
}

bool IsWayBackCopyOf(const QString &copy, const QString &database, const QString &user)
{
    return isWayBackCopyOf(copy, database, localDatabaseStamp(database, user));
}

bool RemoveWayBackCopy(const QString &copy, const QString &database, const QString &user)
{
    return removeWayBackCopy(copy, database, localDatabaseStamp(database, user));
}

QString MegabytesText(qint64 bytes)
{
    return QStringLiteral("%1 МБ").arg((bytes + 1048575) / 1048576);
}

QString MegabytesDownText(qint64 bytes)
{
    return QStringLiteral("%1 МБ").arg(bytes / 1048576);
}

QString UpgradeRefusedText(const QString &why, bool noRoom, const QString &next, const QString &detail)
{
    QString text = QStringLiteral("Структуру базы данных нужно изменить (до версии %1), но прежде программа делает "
                                  "её копию, чтобы к ней можно было вернуться, если изменение не завершится. "
                                  "Сделать копию не удалось: %2. Структура базы данных не изменялась, база данных "
                                  "осталась как была.")
                       .arg(kCurrentSchemaVersion)
                       .arg(why);
    if (noRoom)
        text += QStringLiteral(" Освободите место на диске и откройте базу данных снова.");
    if (!next.isEmpty())
        text += QStringLiteral("\n\n") + next;
    if (!detail.trimmed().isEmpty())
        text += QStringLiteral("\n\nСообщение сервера: ") + detail.trimmed();
    return text;
}

struct UpgradeWayBack::State {
    bool net = false;
    QString next;     // what the program does after a failed step
    QString file;     // the copy or backup made
    QString database; // the database copied (mode "loc"): the file its path leads to
    QString host;     // the server holding the backup (mode "net")
    QString unproven; // the backup recorded before, not proven this database's (mode "net")
    QString refusal;  // why the upgrade does not start (no copy could be made)
};

namespace {

QString wayBackNote(const QString &next, const QString &file, const QString &host, const QString &database)
{
    QString note = next;
    if (file.isEmpty())
        return note + QStringLiteral(" Восстановите базу данных из резервной копии.");
    if (host.isEmpty())
        return note + QStringLiteral(" Копия базы данных, сделанная перед изменением структуры: %1. "
                                     "Чтобы вернуться к ней, замените ею файл %2.")
                          .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(database));
    note += QStringLiteral(" Резервная копия базы данных, сделанная перед изменением структуры: %1 (на сервере %2). "
                           "Восстановите из неё базу данных на сервере (программой gbak с ключом -c).")
                .arg(file, host);
    return note;
}

// The host and the database of a "host:database" name.
void splitServerName(const QString &name, QString &host, QString &database)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    host = colon > 0 ? name.left(colon) : QString();
    database = colon > 0 ? name.mid(colon + 1) : name;
}

bool serverFunctionsDeclared(DbSession &s)
{
    return !s.SelectStringP(QStringLiteral("select 1 from RDB$FUNCTIONS where RDB$FUNCTION_NAME = ?"),
                            {QStringLiteral("SERVERFILEEXISTS")})
                .isEmpty();
}

// Whether the server file is a whole backup of the connected database (the
// file the server opened it as) made for its upgrade: its data carries the
// database's stamp.  Read through the server file functions; false when
// they are not there or cannot read it.
bool isBackupOfDatabase(DbSession &s, const QString &file, const QString &stamp)
{
    if (stamp.isEmpty() || file.isEmpty())
        return false;
    try {
        const QString onServer = GetServerDatabaseName(s.FIB_DB);
        ServerFileReader reader(s.FIB_DB, file);
        BackupFacts facts;
        facts.needle = stamp.toLatin1();
        const BackupCheckResult result =
            CheckBackupSource([&reader](char *buffer, qint64 max) { return reader.read(buffer, max); }, nullptr, &facts);
        const bool ours = result.whole() && facts.needleFound &&
                          (facts.databaseFile == onServer.toUtf8() || facts.databaseFile == onServer.toLocal8Bit());
        if (!ours)
            QZ_TRACE(QStringLiteral("%1 is not the backup made before the upgrade (%2, of %3, stamp %4)")
                         .arg(file, result.whole() ? QStringLiteral("whole") : result.reason,
                              QString::fromUtf8(facts.databaseFile),
                              facts.needleFound ? QStringLiteral("found") : QStringLiteral("not found")));
        return ours;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("backup %1 not read: %2").arg(file, QString::fromUtf8(e.what())));
        return false;
    }
}

// The room a backup of the connected database needs at most (its size).
qint64 databaseSize(DbSession &s)
{
    try {
        return s.SelectString(QStringLiteral("select MON$PAGES * MON$PAGE_SIZE from MON$DATABASE")).toLongLong();
    } catch (const fb::Error &) {
        return 0;
    }
}

// Mode "net", at the connect: the backup of the database as it is before
// its first step.  The backup an earlier start made and recorded, whose
// upgrade did not finish, is kept when what it holds shows it is this
// database's (isBackupOfDatabase); else it is neither taken nor touched
// (`unproven` names it), and since the upgrade began, no backup is made
// now (it would hold the database changed half-way): "" is returned.
// Returns the backup's path.
QString backUpOnServer(DbSession &s, QString &unproven)
{
    QString host, database;
    splitServerName(s.FIB_DB.databaseName(), host, database);
    fb::ServiceLogin login;
    login.host = host;
    login.user = s.FIB_DB.user();
    login.password = s.FIB_DB.password();
    const QString stem = DatabaseFileStem(database);
    QString name = stem + QStringLiteral("-before-upgrade.gbk");
    const QString onServer = GetServerDatabaseName(s.FIB_DB);
    const QString backupFolder = ServerBackupFolder(s.FIB_DB, database);
    // The file module comes with the first step: before it the folder
    // cannot be made nor a file looked for or read.
    const bool functions = serverFunctionsDeclared(s);
    const QString recorded = wayBackKey(s, kWayBackKey);
    if (!recorded.isEmpty() || !wayBackKey(s, kBegunKey).isEmpty()) {
        if (functions && isBackupOfDatabase(s, recorded, wayBackKey(s, kStampKey))) {
            QZ_TRACE(QStringLiteral("backup made before an earlier upgrade kept: %1").arg(recorded));
            return recorded;
        }
        QZ_TRACE(QStringLiteral("the upgrade began before; %1 is not proven its backup").arg(recorded));
        unproven = recorded;
        return QString();
    }
    const QString besideDatabase = ServerFolderOfDatabaseName(onServer);
    const QString shownHost = host.isEmpty() ? QStringLiteral("базы данных") : host;
    auto lostConnection = [&shownHost] {
        return EWayBackNotMade(QStringLiteral("связь с сервером %1 потеряна во время резервного копирования (сервер "
                                              "остановлен или сеть недоступна). Когда сервер снова будет доступен, "
                                              "откройте базу данных снова")
                                   .arg(shownHost));
    };
    // Where the backup goes.  Before the file module is declared nothing
    // can be looked at on the server, no folder made and no file moved:
    // beside the database, which the server writes in, at a name new for
    // the run (random) that nobody can have chosen beforehand, so that the
    // server, which writes over or through whatever bears the name, finds
    // nothing there; that name stays the backup's.  With the module, in the
    // backup folder, made first and proven writable; the server is never
    // handed a backup that cannot be written (a service job that fails may
    // take the server down with it).
    // A file at the backup's name that this database did not record is not
    // its way back (a file of the user's, another database's backup): it is
    // neither taken nor touched, and the upgrade does not start.  The server
    // writes under a new name of the run's own, and the finished backup
    // takes its name only while nothing bears it: nothing placed at the
    // name meanwhile is written through or replaced.
    QString where = besideDatabase, workFile;
    if (functions) {
        try {
            if (!MakeServerFolder(s.FIB_DB, backupFolder))
                throw EWayBackNotMade(QStringLiteral("сервер не может создать папку %1 или записать в неё файл (у "
                                                     "него нет права на запись туда, на месте папки уже есть файл, "
                                                     "или файловым функциям сервера эта папка не разрешена)")
                                          .arg(backupFolder));
            if (ServerNameTaken(s.FIB_DB, backupFolder, name))
                throw EWayBackNotMade(QStringLiteral("на месте файла резервной копии %1 в папке %2 на сервере уже "
                                                     "есть папка или файл, который нельзя заменить")
                                          .arg(name, backupFolder));
            workFile = NewServerWorkFile(s.FIB_DB, backupFolder, name);
        } catch (const EWayBackNotMade &) {
            throw;
        } catch (const fb::Error &e) {
            QZ_TRACE(QStringLiteral("no backup before the upgrade: %1").arg(e.message()));
            if (e.connectionLost())
                throw lostConnection();
            throw EWayBackNotMade(QStringLiteral("сервер не смог проверить папку %1 для резервной копии").arg(backupFolder),
                                  false, e.message());
        }
        where = backupFolder;
    } else {
        name = stem + QStringLiteral("-before-upgrade-") + newStamp() + QStringLiteral(".gbk");
    }
    const QString file = ServerPathJoin(where, name);
    // The stamp the backup's data will carry.
    if (!TFIBIniFile(s, QStringLiteral("INITABLE")).WriteString(kWayBackSection, kStampKey, newStamp()))
        throw EWayBackNotMade(QStringLiteral("не удалось записать отметку резервной копии в базу данных"));
    QString failure;
    try {
        fb::backupDatabase(login, onServer, workFile.isEmpty() ? file : workFile);
        if (!workFile.isEmpty() && !ServerMoveFileToNewName(s.FIB_DB, workFile, name)) {
            const bool taken = ServerNameTaken(s.FIB_DB, where, name);
            ServerDeleteFile(s.FIB_DB, workFile);  // this run's own
            throw EWayBackNotMade(taken ? QStringLiteral("пока делалась резервная копия, имя %1 в папке %2 на сервере "
                                                         "заняли (там появился файл, папка или ссылка)")
                                              .arg(name, where)
                                        : QStringLiteral("сервер не смог дать резервной копии имя %1 в папке %2 "
                                                         "(модуль файловых функций сервера старее программы?)")
                                              .arg(name, where));
        }
        QZ_TRACE(QStringLiteral("database backed up before the upgrade: %1").arg(file));
        // Recorded before the first step changes anything: a later start
        // then makes no backup of its own.
        if (!recordWayBack(s, kWayBackKey, file))
            throw EWayBackNotMade(QStringLiteral("не удалось записать в базу данных, что её резервная копия сделана"));
        return file;
    } catch (const EWayBackNotMade &) {
        throw;
    } catch (const fb::Error &e) {
        QZ_TRACE(QStringLiteral("no backup before the upgrade in %1: %2").arg(where, e.message()));
        if (e.connectionLost())
            throw lostConnection();
        failure = e.message();
        // What the failed job wrote under the run's own name goes.
        if (!workFile.isEmpty()) {
            try {
                if (ServerFileExists(s.FIB_DB, workFile))
                    ServerDeleteFile(s.FIB_DB, workFile);
            } catch (const fb::Error &again) {
                QZ_TRACE(again.message());
            }
        }
    }
    if (SaysNoRoomOnDisk(failure)) {
        const qint64 size = databaseSize(s);
        throw EWayBackNotMade(QStringLiteral("на диске сервера %1 недостаточно места для резервной копии%2")
                                  .arg(shownHost,
                                       size > 0 ? QStringLiteral(" (нужно до %1)").arg(MegabytesText(size)) : QString()),
                              true);
    }
    // The server's own lines, without the place tried (said in the text).
    QStringList lines;
    for (QString line : failure.split(QLatin1Char('\n'))) {
        line = line.replace(file, QString());
        if (!workFile.isEmpty())
            line = line.replace(workFile, QString());
        line = line.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    const QString detail = lines.join(QLatin1Char('\n'));
    if (failure.contains(QLatin1String("cannot open backup file"), Qt::CaseInsensitive))
        throw EWayBackNotMade(QStringLiteral("сервер не может записать файл резервной копии %1 в папку %2: у него нет "
                                             "права на запись в эту папку (или на месте этого файла уже есть папка или "
                                             "файл, который нельзя заменить)")
                                  .arg(name, where),
                              false, detail);
    throw EWayBackNotMade(QStringLiteral("сервер не смог сделать резервную копию базы данных в папке %1").arg(where), false,
                          detail);
}

}  // namespace

UpgradeWayBack::UpgradeWayBack() : state_(std::make_shared<State>()) {}

UpgradeWayBack::~UpgradeWayBack() = default;

QString UpgradeWayBack::file() const
{
    return state_->file;
}

void UpgradeWayBack::prepare(DbSession &s, bool net, const QString &next)
{
    *state_ = State{};
    state_->net = net;
    state_->next = next;
    s.upgradeNextNote = next;
    s.upgradeFailureNote = wayBackNote(next, QString(), QString(), QString());
    s.beforeUpgrade = nullptr;
    if (net) {
        s.beforeUpgrade = [state = state_, &s](int) {
            if (!state->file.isEmpty())
                return true;  // made at an earlier connect of this road
            QString why, detail;
            bool noRoom = false;
            try {
                state->unproven.clear();
                state->file = backUpOnServer(s, state->unproven);
                if (state->file.isEmpty())
                    return true;  // the upgrade began before, without a way back proven its own
                QString database;
                splitServerName(s.FIB_DB.databaseName(), state->host, database);
                s.upgradeFailureNote = wayBackNote(state->next, state->file, state->host, QString());
                return true;
            } catch (const EWayBackNotMade &e) {
                why = e.message();
                noRoom = e.noRoom();
                detail = e.detail();
            } catch (const fb::Error &e) {
                // Before the backup (its folder, the server's file name).
                why = e.connectionLost() ? QStringLiteral("связь с сервером базы данных потеряна (сервер остановлен "
                                                          "или сеть недоступна). Когда сервер снова будет доступен, "
                                                          "откройте базу данных снова")
                                         : QStringLiteral("сервер не смог сделать резервную копию базы данных");
                detail = e.connectionLost() ? QString() : e.message();
            } catch (const std::exception &e) {
                why = QString::fromUtf8(e.what());
            }
            // Without its way back the upgrade does not start.
            QZ_TRACE(QStringLiteral("no backup before the upgrade: the upgrade does not start"));
            dlg::error(UpgradeRefusedText(why, noRoom, state->next, detail));
            return false;
        };
        return;
    }
    if (s.FIB_DB.connected())
        return;
    try {
        state_->database = databaseFileOf(s.FIB_DB.databaseName());
        state_->file = CopyDatabaseBeforeUpgrade(s.FIB_DB.databaseName(), LocalBackupFolder(), s.FIB_DB.user());
        if (!state_->file.isEmpty()) {
            s.upgradeFailureNote = wayBackNote(next, state_->file, QString(), state_->database);
            // Before the first step the database names its copy: from then
            // on it may be changed half-way, and no later copy is made.
            s.beforeUpgrade = [state = state_, &s](int) {
                if (recordWayBack(s, kCopyKey, state->file))
                    return true;
                dlg::error(UpgradeRefusedText(QStringLiteral("не удалось записать в базу данных, что её копия %1 "
                                                             "сделана")
                                                  .arg(QDir::toNativeSeparators(state->file)),
                                              false, state->next));
                return false;
            };
        }
    } catch (const EWayBackNotMade &e) {
        // Without its way back the upgrade does not start: the connect that
        // would run it says so and leaves the database as it is.
        QZ_TRACE(QStringLiteral("no copy before the upgrade: %1").arg(e.message()));
        state_->refusal = UpgradeRefusedText(e.message(), e.noRoom(), next);
        s.beforeUpgrade = [state = state_](int) {
            dlg::error(state->refusal);
            return false;
        };
    } catch (const fb::Error &e) {
        // The connect says why the file cannot be opened.
        QZ_TRACE(QStringLiteral("no copy before the upgrade: %1").arg(e.message()));
    }
}

void UpgradeWayBack::finish(DbSession &s)
{
    s.beforeUpgrade = nullptr;
    if (!s.FIB_DB.connected())
        return;
    try {
        const int version =
            s.SelectString(QStringLiteral("select VERSION from BD_VERSION where ID = 1")).toInt();
        if (version < kCurrentSchemaVersion)
            return;  // still the way back
        const bool kept = wayBackKept(s);
        const QString stamp = kept ? wayBackKey(s, kStampKey) : QString();
        // Only the copy or backup this upgrade made or proved its own; a
        // backup recorded before that could not be read then (the file
        // functions came with the first step) only when it proves so now.
        QString file = state_->file;
        if (file.isEmpty() && state_->net && !state_->unproven.isEmpty() &&
            isBackupOfDatabase(s, state_->unproven, stamp))
            file = state_->unproven;
        if (!file.isEmpty()) {
            bool removed = false;
            try {
                removed = state_->net ? ServerDeleteFile(s.FIB_DB, file)
                                      : removeWayBackCopy(file, state_->database, stamp);
            } catch (const fb::Error &e) {
                QZ_TRACE(e.message());
            }
            QZ_TRACE(QStringLiteral("%1 made before the upgrade %2: %3")
                         .arg(state_->net ? QStringLiteral("backup") : QStringLiteral("copy"),
                              removed ? QStringLiteral("removed") : QStringLiteral("not removed"), file));
        }
        // The upgrade is over: what the database kept of its way back goes.
        if (kept) {
            TFIBIniFile ini(s, QStringLiteral("INITABLE"));
            for (const QString &key : {kWayBackKey, kCopyKey, kBegunKey, kStampKey})
                ini.DeleteKey(kWayBackSection, key);
        }
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("copy made before the upgrade: %1").arg(QString::fromUtf8(e.what())));
    }
    state_->file.clear();
    state_->unproven.clear();
}

int UpgradeStepStatementCount(int step)
{
    const char *script = stepScriptName(step);
    return script ? countStatements(parseStepScript(QString::fromLatin1(script))) : 0;
}

void RunUpgradeStepPart(DbSession &s, int step, int statements)
{
    const char *script = stepScriptName(step);
    if (!script)
        return;
    int budget = statements;
    try {
        runItems(s, step, parseStepScript(QString::fromLatin1(script)), budget);
    } catch (const StepCut &) {
    }
}

namespace {

// The procedures whose bodies were mended after databases had already
// reached the current version with the earlier ones.
const char *const kMendedProcedures[] = {"GET_MY_TIME", "GET_MY_TIME_INTERVAL"};

QString squeezed(const QString &text)
{
    return text.simplified();
}

// The last statement of the activity script that creates or alters the
// named procedure: its real body (the first one is the empty one).
QString currentProcedureStatement(const QString &name)
{
    const QRegularExpression head(QStringLiteral("^CREATE\\s+OR\\s+ALTER\\s+PROCEDURE\\s+%1\\s*\\(").arg(name),
                                  QRegularExpression::CaseInsensitiveOption);
    QString found;
    for (const QString &sql : fb::Script::split(scriptText(QStringLiteral("activity.sql"))))
        if (head.match(sql).hasMatch())
            found = sql;
    return found;
}

// The body as the engine keeps it: the text after the AS that ends the
// header.
QString statementBody(const QString &sql)
{
    // The first ") AS" closes the parameter lists.
    static const QRegularExpression as(QStringLiteral("\\)\\s*AS\\s"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = as.match(sql);
    return m.hasMatch() ? sql.mid(m.capturedEnd()) : QString();
}

}  // namespace

void MendStoredProcedures(DbSession &s)
{
    for (const char *p : kMendedProcedures) {
        const QString name = QString::fromLatin1(p);
        try {
            const QVariant stored = s.SelectRowP(QStringLiteral("select RDB$PROCEDURE_SOURCE from RDB$PROCEDURES "
                                                                "where RDB$PROCEDURE_NAME = ?"),
                                                 {name});
            if (stored.isNull())
                continue;  // not this database's procedure
            const QString statement = currentProcedureStatement(name);
            if (statement.isEmpty() || squeezed(stored.toString()) == squeezed(statementBody(statement)))
                continue;
            s.ExecDDL(statement);
            QZ_TRACE(QStringLiteral("procedure %1 brought up to date").arg(name));
        } catch (const std::exception &e) {
            // Another workstation may be running it: the next connect tries
            // again.
            QZ_TRACE(QStringLiteral("procedure %1 not brought up to date: %2").arg(name, QString::fromUtf8(e.what())));
        }
    }
}
