/*
 * Implements the database session: FormatSQL turns a printf-like template and a QVariantList into
 * statement text, and DbSession wraps one fb::Database with a read transaction and a write
 * transaction. Its helpers build a data set or write query, run it under the connection's mutex,
 * and return the first row or the rows affected. Write helpers go through NewWriteQuery, which
 * starts WriteTransaction when it is idle. Read helpers use data sets whose default transaction is
 * ReadTransaction. The afterConnect handler reads the stored schema version, may ask
 * beforeUpgrade, runs UpgradeSchema step by step, and calls createTaskWindow unless a step failed
 * or was refused.
 */
#include "dbsession.h"

#if __has_include("schemaupgrade.h")
#include "schemaupgrade.h"
// Defined only when the header is found, and every upgrade call below is guarded by it; without it
// UpgradeSchema reports each step as done.
#define QZ_HAVE_SCHEMA_UPGRADE 1
#endif

#include "termsignals.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// Never returns: every rejection in FormatSQL goes through here, so the message names the whole
// template rather than the offending directive.
[[noreturn]] void formatError(const QString &tmpl)
{
    throw fb::Error(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(tmpl));
}

// Bool counts as an integer, so %d accepts true or false and prints 1 or 0 through toLongLong.
bool isIntegerVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isFloatVariant(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float || isIntegerVariant(v);
}

}  // namespace

// Copies plain text through and parses each directive left to right. argIndex advances after each
// use, and an explicit zero-based index N: resets it, so later plain directives continue from N+1.
// For example, "%1:d %s" with args {"a",5,"b"} gives "5 b".
QString FormatSQL(const QString &tmpl, const QVariantList &args)
{
    QString out;
    out.reserve(tmpl.size() + 32);
    int argIndex = 0;
    const int n = tmpl.size();
    for (int i = 0; i < n; ++i) {
        QChar c = tmpl[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone % at the end of the template is an error, not literal text.
        if (++i >= n)
            formatError(tmpl);
        if (tmpl[i] == '%') {
            out += '%';
            continue;
        }
        // %[index:][-][width][.precision]type
        int j = i;
        int explicitIndex = -1;
        {
            int k = j;
            while (k < n && tmpl[k].isDigit())
                ++k;
            // Digits count as an index only when followed by ':'; otherwise j stays put and the
            // same digits are read again below as the width.
            if (k < n && k > j && tmpl[k] == ':') {
                explicitIndex = tmpl.mid(j, k - j).toInt();
                j = k + 1;
            }
        }
        bool left = false;
        if (j < n && tmpl[j] == '-') {
            left = true;
            ++j;
        }
        int width = -1, prec = -1;
        int k = j;
        while (k < n && tmpl[k].isDigit())
            ++k;
        if (k > j)
            width = tmpl.mid(j, k - j).toInt();
        j = k;
        if (j < n && tmpl[j] == '.') {
            ++j;
            k = j;
            while (k < n && tmpl[k].isDigit())
                ++k;
            // A bare '.' means precision 0: %.s yields empty text and %.f prints no decimals.
            prec = k > j ? tmpl.mid(j, k - j).toInt() : 0;
            j = k;
        }
        if (j >= n)
            formatError(tmpl);
        // Type letters are case-insensitive; %x and %X both print upper-case hex through %llX.
        const QChar type = tmpl[j].toLower();
        i = j;
        if (explicitIndex >= 0)
            argIndex = explicitIndex;
        // Running out of arguments is an error; extra unused arguments are not checked.
        if (argIndex >= args.size())
            formatError(tmpl);
        const QVariant &v = args[argIndex++];
        QString piece;
        char buf[128];
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            if (!isIntegerVariant(v))
                formatError(tmpl);
            long long x = v.toLongLong();
            // With a precision, digits are zero-padded to that count; for example %.4d of 42 gives
            // 0042.
            if (prec >= 0)
                std::snprintf(buf, sizeof buf, "%.*lld", prec, x);
            else
                std::snprintf(buf, sizeof buf, "%lld", x);
            piece = QString::fromLatin1(buf);
            break;
        }
        case 'x': {
            if (!isIntegerVariant(v))
                formatError(tmpl);
            // A negative value prints as its 64-bit two's-complement pattern; for example -1 gives
            // FFFFFFFFFFFFFFFF.
            unsigned long long x = static_cast<unsigned long long>(v.toLongLong());
            if (prec >= 0)
                std::snprintf(buf, sizeof buf, "%.*llX", prec, x);
            else
                std::snprintf(buf, sizeof buf, "%llX", x);
            piece = QString::fromLatin1(buf);
            break;
        }
        case 'f':
        case 'n':
        case 'g':
        case 'e': {
            if (!isFloatVariant(v))
                formatError(tmpl);
            double x = v.toDouble();
            // Default precision is 15 significant digits for %g and 2 decimals otherwise. %n is
            // formatted exactly like %f, so 1234.5 gives 1234.50 with no grouping.
            int p = prec >= 0 ? prec : (type == 'g' ? 15 : 2);
            const char *f = type == 'e' ? "%.*E" : type == 'g' ? "%.*G" : "%.*f";
            std::snprintf(buf, sizeof buf, f, p, x);
            piece = QString::fromLatin1(buf);
            break;
        }
        case 's': {
            // A list argument is rejected and a null value becomes empty text; a precision then
            // cuts the text to that many characters.
            if (v.typeId() == QMetaType::QVariantList)
                formatError(tmpl);
            piece = v.isNull() ? QString() : v.toString();
            if (prec >= 0)
                piece = piece.left(prec);
            break;
        }
        default:
            formatError(tmpl);
        }
        // Width pads with spaces only when the text is shorter, and longer text is never cut. For
        // example, %5d of 42 gives "   42" and %-5d gives "42   ".
        if (width > piece.size())
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

// Values are clamped to 1..600 seconds. The parameter list is rebuilt whole and repeats the
// constructor's options, so a change to those options must be made in both places.
void DbSession::SetLockTimeout(int seconds)
{
    seconds = std::clamp(seconds, 1, 600);
    WriteTransaction.setParams({"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version",
                                QStringLiteral("isc_tpb_lock_timeout=%1").arg(seconds)});
}

// ReadTransaction never waits for locks, while WriteTransaction waits up to the lock timeout.
// Query_tmp reads on the first and updates on the second. The afterConnect hook captures this,
// which is sound because FIB_DB is a member and cannot outlive the session.
DbSession::DbSession()
    : ReadTransaction(FIB_DB, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"}),
      WriteTransaction(FIB_DB, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version",
                                QStringLiteral("isc_tpb_lock_timeout=%1").arg(kDefaultLockTimeout)}),
      Query_tmp(FIB_DB),
      Query_tmp_update(FIB_DB, WriteTransaction)
{
    FIB_DB.setSqlDialect(3);
    FIB_DB.setCharset(QStringLiteral("UTF8"));
    FIB_DB.setDefaultTransaction(&ReadTransaction);
    FIB_DB.setDefaultUpdateTransaction(&WriteTransaction);
    Query_tmp.objectName = QStringLiteral("Query_tmp");
    Query_tmp.setTransaction(&ReadTransaction);
    Query_tmp.setUpdateTransaction(&WriteTransaction);
    Query_tmp.setAutoCommit(true);
    Query_tmp_update.setAutoCommit(true);
    FIB_DB.afterConnect = [this](fb::Database &) { FIB_DBAfterConnect(); };
}

DbSession::~DbSession()
{
    // Errors while closing are swallowed so that the destructor never throws.
    try {
        Query_tmp.close();
        Query_tmp_update.close();
        FIB_DB.disconnect();
    } catch (...) {
    }
}

void DbSession::setLogin(const QString &user, const QString &password)
{
    FIB_DB.setUser(user);
    FIB_DB.setPassword(password);
}

// Without args the template is used as is, so a '%' stays literal; with args, every '%' must be a
// directive or '%%'.
std::unique_ptr<fb::DataSet> DbSession::NewDataSet(const QString &tmpl, const QVariantList &args)
{
    auto ds = std::make_unique<fb::DataSet>(FIB_DB);
    ds->setSelectSQL(args.isEmpty() ? tmpl : FormatSQL(tmpl, args));
    return ds;
}

std::unique_ptr<fb::DataSet> DbSession::NewDataSetP(const QString &sql, const QVariantList &params)
{
    auto ds = std::make_unique<fb::DataSet>(FIB_DB);
    ds->setSelectSQL(sql);
    ds->setParamValues(params);
    return ds;
}

std::unique_ptr<fb::Query> DbSession::NewWriteQuery()
{
    // The callers ExecSQLFmt and ExecSQLP already hold this lock, so the connection's mutex must
    // allow re-entry by the same thread.
    std::lock_guard lock(FIB_DB.mutex());
    auto q = std::make_unique<fb::Query>(FIB_DB, WriteTransaction);
    q->setAutoCommit(true);
    if (!WriteTransaction.active())
        WriteTransaction.start();
    return q;
}

int DbSession::ExecSQLFmt(const QString &tmpl, const QVariantList &args)
{
    // Formatting happens before locking, so a bad template throws without touching the connection.
    const QString sql = FormatSQL(tmpl, args);
    std::lock_guard lock(FIB_DB.mutex());
    auto q = NewWriteQuery();
    q->setSQL(sql);
    q->execQuery();
    return q->rowsAffected();
}

int DbSession::ExecSQLP(const QString &sql, const QVariantList &params)
{
    std::lock_guard lock(FIB_DB.mutex());
    auto q = NewWriteQuery();
    q->setSQL(sql);
    q->setParams(params);
    q->execQuery();
    return q->rowsAffected();
}

QString DbSession::SelectString(const QString &tmpl, const QVariantList &args)
{
    std::lock_guard lock(FIB_DB.mutex());
    auto ds = NewDataSet(tmpl, args);
    ds->open();
    // No row or no columns gives a null QString; otherwise the text comes from the field's
    // asString.
    QString r = ds->isEmpty() || ds->fieldCount() == 0 ? QString() : ds->field(0).asString();
    ds->close();
    return r;
}

QString DbSession::SelectStringP(const QString &sql, const QVariantList &params)
{
    std::lock_guard lock(FIB_DB.mutex());
    auto ds = NewDataSetP(sql, params);
    ds->open();
    QString r = ds->isEmpty() || ds->fieldCount() == 0 ? QString() : ds->field(0).asString();
    ds->close();
    return r;
}

// Opens, reads only the first row, and closes. One column returns its value directly. Several
// columns return a list, and when there is no row it holds one null per column: SELECT A,B on an
// empty table gives {null,null}.
QVariant DbSession::selectRowImpl(fb::DataSet &ds)
{
    ds.open();
    const int n = ds.fieldCount();
    QVariant result;
    if (n == 1) {
        result = ds.isEmpty() ? QVariant() : ds.field(0).value();
    } else {
        QVariantList list;
        for (int i = 0; i < n; ++i)
            list << (ds.isEmpty() ? QVariant() : ds.field(i).value());
        result = list;
    }
    ds.close();
    return result;
}

QVariant DbSession::SelectRow(const QString &tmpl, const QVariantList &args)
{
    std::lock_guard lock(FIB_DB.mutex());
    auto ds = NewDataSet(tmpl, args);
    return selectRowImpl(*ds);
}

QVariant DbSession::SelectRowP(const QString &sql, const QVariantList &params)
{
    std::lock_guard lock(FIB_DB.mutex());
    auto ds = NewDataSetP(sql, params);
    return selectRowImpl(*ds);
}

int DbSession::ExecDDL(const QString &sql)
{
    std::lock_guard lock(FIB_DB.mutex());
    // Closing first lets the shared statement be reused even if an earlier call left it open.
    Query_tmp_update.close();
    Query_tmp_update.setSQL(sql);
    Query_tmp_update.setParseParams(false);
    try {
        Query_tmp_update.execQuery();
    } catch (const fb::Error &e) {
        // Any failure rolls back the whole write transaction, including other uncommitted work on
        // it. Only then is the "already exist" case mapped to -1; every other error is rethrown.
        if (WriteTransaction.active()) {
            try {
                WriteTransaction.rollback();
            } catch (...) {
            }
        }
        if (e.message().contains(QStringLiteral("already exist"), Qt::CaseInsensitive))
            return -1;
        throw;
    }
    return 0;
}

void DbSession::FIB_DBAfterConnect()
{
    // The version stays 0 when BD_VERSION has no row with ID 1, so every step from 0 runs.
    int version = 0;
    {
        std::lock_guard lock(FIB_DB.mutex());
        Query_tmp.close();
        Query_tmp.setSelectSQL(QStringLiteral("SELECT VERSION as nVers FROM BD_VERSION Where ID=1"));
        Query_tmp.open();
        if (!Query_tmp.isEmpty())
            version = Query_tmp.fieldByName(QStringLiteral("nVers")).asInteger();
        Query_tmp.close();
        // The read transaction must see the schema the steps are about to
        // change.
        ReadTransaction.commit();
    }
    bool refused = false;
#ifdef QZ_HAVE_SCHEMA_UPGRADE
    // The hook runs outside the mutex. Any read transaction left active afterwards is committed,
    // and a commit error is swallowed only when the hook refused and the connection was lost.
    if (beforeUpgrade && version < kCurrentSchemaVersion) {
        refused = !beforeUpgrade(version);
        std::lock_guard lock(FIB_DB.mutex());
        try {
            if (ReadTransaction.active())
                ReadTransaction.commit();
        } catch (const fb::Error &e) {
            // A connection lost meanwhile has been said by the refusal.
            if (!refused || !e.connectionLost())
                throw;
        }
    }
#endif
    if (refused) {
        // Without its way back the upgrade does not start: the database is
        // left as it is (the refusal has been said).
        schemaUpgradeFailed = true;
    } else {
        // While hold lives, the loop polls TerminationSignal before each step, and a step already
        // begun runs to its end.
        TerminationInterruptHold hold;
        bool complete = true;
        schemaUpgradeFailed = false;
#ifdef QZ_HAVE_SCHEMA_UPGRADE
        // A table whose creation was cut off at an earlier start would keep
        // the step that creates tables from ever finishing.
        if (version < kCurrentSchemaVersion)
            SkipLeftoverRelationNumbers(*this);
#endif
        // Steps run from the stored version through 20 inclusive, so version 18 runs steps 18, 19
        // and 20. A false result stops the loop and marks the upgrade failed.
        for (int step = version; step <= 20 && complete; ++step) {
            if (TerminationSignal()) {
                complete = false;
                break;
            }
            complete = UpgradeSchema(step);
            if (!complete)
                schemaUpgradeFailed = true;
        }
#ifdef QZ_HAVE_SCHEMA_UPGRADE
        // Stored procedures are mended only after every step succeeded and no termination arrived.
        if (complete && !TerminationSignal() && version <= kCurrentSchemaVersion)
            MendStoredProcedures(*this);
#endif
    }
    // Never over a database below the current version (the connect's
    // caller leaves it; its connection may be gone).
    if (createTaskWindow && !schemaUpgradeFailed)
        createTaskWindow();
}

// Without the upgrade header every step reports success, so the loop runs through to 20 with no
// effect.
bool DbSession::UpgradeSchema(int step)
{
#ifdef QZ_HAVE_SCHEMA_UPGRADE
    return UpgradeSchemaStep(*this, step);
#else
    (void)step;
    return true;
#endif
}
