/*
 * Wraps one prepared DSQL statement of a Database, moving values between Qt types and the engine's
 * XSQLDA buffers. setSQL parses the text once (named parameters become positional `?`), prepare
 * allocates the handle and describes the columns and parameters, execute binds the parameter
 * values and runs the statement, and fetch/value read the rows. Each handle remembers the
 * connection generation it was made on, so a statement whose connection was closed and reopened is
 * prepared again instead of using a dead handle. Every call that touches the handle takes the
 * database mutex; execute already holds it when it calls prepare, so the same thread takes it
 * again there.
 */
#include "fbstatement.h"

#include <QTimeZone>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace fb {

namespace {

// Character set ids as they appear in the low byte of a text column's sqlsubtype, and as the
// subtype set on text parameters.
constexpr short kCharsetUtf8 = 4;
constexpr short kCharsetOctets = 1;

// Returns a zeroed descriptor with room for n variables (at least one); the caller frees it with
// free(). sqld stays 0 until the engine describes something into it.
XSQLDA *allocSqlda(int n)
{
    if (n < 1)
        n = 1;
    auto *d = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(n)));
    d->version = SQLDA_VERSION1;
    d->sqln = static_cast<ISC_SHORT>(n);
    return d;
}

// Computes 10 to the power n by repeated multiplication; any n of 0 or less gives 1. Scale -2
// gives pow10i(2) = 100.
int64_t pow10i(int n)
{
    int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// The engine's words for a lost connection, in Russian; a part of the
// status it has no words for here stays as the engine says it.
QString lostConnectionText(const ISC_STATUS *status)
{
    // Each part is one message of the status vector; the parts are joined one per line after
    // duplicates are dropped.
    QStringList parts;
    char buf[1024];
    const ISC_STATUS *p = status;
    for (;;) {
        // fb_interpret moves p past the entry it reads, so `at` keeps the start of that entry to
        // look at its kind and code.
        const ISC_STATUS *at = p;
        if (fb_interpret(buf, sizeof buf, &p) <= 0)
            break;
        const QString engine = QString::fromUtf8(buf);
        QString russian;
        if (at[0] == isc_arg_gds) {
            switch (at[1]) {
            case isc_net_write_err: russian = QStringLiteral("Ошибка записи данных в соединение."); break;
            case isc_net_read_err: russian = QStringLiteral("Ошибка чтения данных из соединения."); break;
            case isc_network_error: {
                // The host name is taken from between the first and last double quote of the
                // engine's text; without a pair of quotes the text names no server.
                const qsizetype q = engine.indexOf(QLatin1Char('"'));
                const qsizetype e = engine.lastIndexOf(QLatin1Char('"'));
                russian = q >= 0 && e > q ? QStringLiteral("Не удалось выполнить сетевой запрос к серверу \"%1\".")
                                                 .arg(engine.mid(q + 1, e - q - 1))
                                           : QStringLiteral("Не удалось выполнить сетевой запрос к серверу.");
                break;
            }
            case isc_net_connect_err: russian = QStringLiteral("Не удалось установить соединение."); break;
            case isc_conn_lost:
            case isc_lost_db_connection: russian = QStringLiteral("Соединение с базой данных потеряно."); break;
            case isc_att_shutdown: russian = QStringLiteral("Соединение закрыто сервером."); break;
            case isc_shutdown: russian = QStringLiteral("База данных закрыта на сервере."); break;
            case isc_random:
                // The engine's internal call that failed ("send_packet/send"):
                // nothing for the user.
                if (engine.contains(QLatin1Char('/')) && !engine.contains(QLatin1Char(' ')))
                    continue;
                break;
            default: break;
            }
        } else if (at[0] == isc_arg_unix) {
            switch (at[1]) {
            case ECONNREFUSED: russian = QStringLiteral("Сервер отказал в соединении."); break;
            case ECONNRESET: russian = QStringLiteral("Соединение сброшено сервером."); break;
            case EPIPE: russian = QStringLiteral("Соединение разорвано."); break;
            case ETIMEDOUT: russian = QStringLiteral("Сервер не ответил вовремя."); break;
            case EHOSTUNREACH:
            case ENETUNREACH: russian = QStringLiteral("Сервер недоступен по сети."); break;
            default: break;
            }
        }
        parts << (russian.isEmpty() ? engine : russian);
    }
    // The same Russian text can come from several codes (for example both lost-connection codes),
    // so repeats are removed.
    parts.removeDuplicates();
    return parts.join(QLatin1Char('\n'));
}

}  // namespace

void check(const ISC_STATUS *status)
{
    // The vector reports an error only when its first entry is an isc_arg_gds marker (1) followed
    // by a non-zero code; anything else is success and returns silently.
    if (status[0] == 1 && status[1] != 0) {
        long sqlcode = isc_sqlcode(status);
        QString text = statusText(status);
        std::vector<long> codes;
        // Walks the vector collecting every gds code, bounded by its fixed length. A cstring
        // argument takes three slots (kind, length, pointer), every other kind takes two.
        for (const ISC_STATUS *q = status; q[0] != isc_arg_end && q < status + ISC_STATUS_LENGTH;) {
            if (q[0] == isc_arg_gds)
                codes.push_back(static_cast<long>(q[1]));
            q += q[0] == isc_arg_cstring ? 3 : 2;
        }
        // A first Error is built only to classify the codes; the thrown one carries the text
        // chosen from that classification.
        Error probe(text, sqlcode, static_cast<long>(status[1]));
        probe.setCodes(codes);
        if (probe.connectionLost())
            text = QStringLiteral("Нет связи с базой данных: сервер остановлен или соединение разорвано.\n") +
                   lostConnectionText(status);
        else if (probe.openedElsewhere())
            // The engine's lock error says nothing more (in English).
            text = QStringLiteral("Файл базы данных открыт другой запущенной копией программы: закройте её и "
                                  "повторите.");
        Error e(text, sqlcode, static_cast<long>(status[1]));
        e.setCodes(std::move(codes));
        // Called with the final error just before it is thrown, so it sees the same text and codes
        // the caller will catch.
        reportIfConnectionLost(e);
        throw e;
    }
}

ParsedSQL parseParams(const QString &sqlText, bool parseNames)
{
    ParsedSQL out;
    const QString s = sqlText;
    QString result;
    result.reserve(s.size());
    const int n = s.size();
    // Copies the text character by character, replacing `:name` with `?`. Quoted strings and
    // comments are copied unchanged, so a `?` or `:x` inside them is not a parameter.
    for (int i = 0; i < n;) {
        QChar c = s[i];
        if (c == '\'' || c == '"') {
            int j = i + 1;
            while (j < n) {
                if (s[j] == c) {
                    // A doubled quote inside a quoted string is an escaped quote, not its end. An
                    // unterminated string runs to the end of the text.
                    if (j + 1 < n && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            result += s.mid(i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            int j = s.indexOf('\n', i);
            if (j < 0)
                j = n;
            result += s.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int j = s.indexOf("*/", i + 2);
            j = j < 0 ? n : j + 2;
            result += s.mid(i, j - i);
            i = j;
            continue;
        }
        // A bare `?` is a positional parameter; its empty name keeps paramNames in step with the
        // `?` marks in the output.
        if (c == '?') {
            out.paramNames.push_back(QString());
            result += c;
            ++i;
            continue;
        }
        if (parseNames && c == ':' && i + 1 < n && (s[i + 1].isLetter() || s[i + 1] == '_')) {
            // A colon directly after an identifier character or another colon is not a parameter,
            // so the `b` in `a:b` and the second colon of `::x` are left as they are.
            bool prevIdent = i > 0 && (s[i - 1].isLetterOrNumber() || s[i - 1] == '_' || s[i - 1] == ':');
            if (!prevIdent) {
                int j = i + 1;
                while (j < n && (s[j].isLetterOrNumber() || s[j] == '_' || s[j] == '$'))
                    ++j;
                // Names are stored upper-cased. For example, `where id = :id and s = ':x'` becomes
                // `where id = ? and s = ':x'` with names ["ID"].
                out.paramNames.push_back(s.mid(i + 1, j - i - 1).toUpper());
                result += '?';
                i = j;
                continue;
            }
        }
        result += c;
        ++i;
    }
    out.text = result.toUtf8().toStdString();
    return out;
}

FieldType fieldTypeOf(short sqltype, short subtype, short scale)
{
    switch (sqltype) {
    case SQL_TEXT:
    case SQL_VARYING:
        return FieldType::String;
    case SQL_SHORT:
    case SQL_LONG:
        // A negative scale marks a NUMERIC/DECIMAL stored as a scaled integer; scale 0 is a plain
        // integer type.
        return scale < 0 ? FieldType::Numeric : FieldType::Integer;
    case SQL_INT64:
        return scale < 0 ? FieldType::Numeric : FieldType::BigInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FieldType::Float;
    case SQL_TIMESTAMP:
        return FieldType::DateTime;
    case SQL_TYPE_DATE:
        return FieldType::Date;
    case SQL_TYPE_TIME:
        return FieldType::Time;
    case SQL_BLOB:
        // Blob subtype 1 is text; every other subtype is treated as binary.
        return subtype == 1 ? FieldType::TextBlob : FieldType::Blob;
    case SQL_BOOLEAN:
        return FieldType::Boolean;
    default:
        return FieldType::Null;
    }
}

QDateTime decodeTimestamp(const ISC_TIMESTAMP &ts)
{
    // Takes the date and time as stored, with no time zone applied.
    QDate d = decodeDate(ts.timestamp_date);
    QTime t = decodeTime(ts.timestamp_time);
    return QDateTime(d, t);
}

// Firebird dates count days from 17 November 1858 (MJD).
QDate decodeDate(ISC_DATE d)
{
    // Day 0 gives Julian day 2400001; encodeDate is the exact inverse, so 18 November 1858 encodes
    // to 1.
    return QDate::fromJulianDay(static_cast<qint64>(d) + 2400001);
}

QTime decodeTime(ISC_TIME t)
{
    // ISC_TIME counts 1/10000 s since midnight.
    int ms = static_cast<int>(t / 10);
    return QTime::fromMSecsSinceStartOfDay(ms);
}

ISC_DATE encodeDate(const QDate &d)
{
    return static_cast<ISC_DATE>(d.toJulianDay() - 2400001);
}

ISC_TIME encodeTime(const QTime &t)
{
    return static_cast<ISC_TIME>(t.msecsSinceStartOfDay()) * 10;
}

ISC_TIMESTAMP encodeTimestamp(const QDateTime &dt)
{
    ISC_TIMESTAMP ts;
    ts.timestamp_date = encodeDate(dt.date());
    ts.timestamp_time = encodeTime(dt.time());
    return ts;
}

Statement::Statement(Database &db) : db_(&db) {}

Statement::~Statement()
{
    // The destructor swallows errors because unprepare can call into a connection that has already
    // failed.
    try {
        unprepare();
    } catch (...) {
    }
}

void Statement::setSQL(const QString &sql, bool parseNames)
{
    // Skips the work when the same text is set again in the same mode and it is already parsed or
    // prepared, keeping the handle and bound values. An empty text is parsed again each time.
    if (sql == sql_ && parseNames == parseNames_ && (handle_ || parsed_.text.size()))
        return;
    unprepare();
    sql_ = sql;
    parseNames_ = parseNames;
    parsed_ = parseParams(sql, parseNames);
    // Every parameter value is reset to empty; only the names from the new text are kept.
    params_.assign(parsed_.paramNames.size(), Param());
    for (size_t i = 0; i < params_.size(); ++i)
        params_[i].name_ = parsed_.paramNames[i];
}

void Statement::unprepare()
{
    std::lock_guard lock(db_->mutex());
    if (handle_) {
        ISC_STATUS_ARRAY st;
        // The handle is freed on the engine only if it belongs to the live connection. A handle
        // from a closed connection is simply forgotten, since that connection no longer knows it.
        if (db_->connected() && gen_ == db_->generation())
            isc_dsql_free_statement(st, &handle_, DSQL_drop);
        handle_ = 0;
    }
    cursorOpen_ = false;
    if (in_) {
        free(in_);
        in_ = nullptr;
    }
    if (out_) {
        free(out_);
        out_ = nullptr;
    }
    columns_.clear();
}

void Statement::prepare(Transaction &tr)
{
    std::lock_guard lock(db_->mutex());
    if (handle_ && gen_ != db_->generation())
        unprepare();  // prepared on a connection since closed
    if (handle_)
        return;
    if (!db_->connected())
        throw Error(QStringLiteral("Нет соединения с базой данных"));
    if (parsed_.text.empty())
        throw Error(QStringLiteral("Пустой текст запроса"));
    // Prepare needs a started transaction; the 3 passed next is the SQL dialect.
    tr.startIfNeeded();
    ISC_STATUS_ARRAY st;
    check((isc_dsql_allocate_statement(st, db_->handlePtr(), &handle_), st));
    // Recorded right after allocation, so unprepare and closeCursor can tell whether this handle
    // still belongs to the live connection.
    gen_ = db_->generation();
    out_ = allocSqlda(20);
    if (isc_dsql_prepare(st, tr.handlePtr(), &handle_, 0, parsed_.text.c_str(), 3, out_)) {
        ISC_STATUS_ARRAY st2;
        // On a failed prepare the handle and descriptor are released before check throws, leaving
        // the statement unprepared.
        isc_dsql_free_statement(st2, &handle_, DSQL_drop);
        handle_ = 0;
        free(out_);
        out_ = nullptr;
        check(st);
    }
    // The first guess has room for 20 columns. A wider result reports its real count in sqld, so
    // the descriptor is reallocated and described again.
    if (out_->sqld > out_->sqln) {
        int n = out_->sqld;
        free(out_);
        out_ = allocSqlda(n);
        check((isc_dsql_describe(st, &handle_, 1, out_), st));
    }
    // The input descriptor is first sized by the parameters the parser found, then enlarged the
    // same way if the engine describes more.
    in_ = allocSqlda(std::max<int>(1, static_cast<int>(parsed_.paramNames.size())));
    check((isc_dsql_describe_bind(st, &handle_, 1, in_), st));
    if (in_->sqld > in_->sqln) {
        int n = in_->sqld;
        free(in_);
        in_ = allocSqlda(n);
        check((isc_dsql_describe_bind(st, &handle_, 1, in_), st));
    }
    // After this, params_ has exactly one entry per engine parameter. Extra entries have no name,
    // and surplus entries are cut off.
    if (static_cast<size_t>(in_->sqld) != params_.size()) {
        // Statements whose parameters the parser could not see (for example
        // inside an EXECUTE BLOCK header) are still bound by position.
        params_.resize(in_->sqld);
    }
    // Statement type.
    char item = isc_info_sql_stmt_type;
    char buf[16] = {};
    check((isc_dsql_sql_info(st, &handle_, 1, &item, sizeof buf, buf), st));
    // The reply is the item code, a 2-byte length, then the statement type in that many bytes.
    if (buf[0] == isc_info_sql_stmt_type) {
        short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
        type_ = static_cast<int>(isc_vax_integer(buf + 3, len));
    }
    // Buffers for the described columns are set up now, so the first fetch or an executed
    // procedure has somewhere to write.
    allocOut();
}

void Statement::allocOut()
{
    columns_.clear();
    int n = out_->sqld;
    size_t offset = 0;
    std::vector<size_t> offs(n);
    for (int i = 0; i < n; ++i) {
        XSQLVAR &v = out_->sqlvar[i];
        // The low bit of sqltype only marks a nullable column, so it is cleared to get the type
        // itself.
        short t = v.sqltype & ~1;
        size_t len = v.sqllen;
        // A VARCHAR value is a 2-byte length followed by up to sqllen bytes.
        if (t == SQL_VARYING)
            len += 2;
        // Each column starts on an 8-byte boundary. For an INTEGER (4 bytes) and a UTF8
        // VARCHAR(10) (40 + 2 bytes), the offsets are 0 and 8, the end is 50, and the buffer gets
        // 58 bytes.
        offset = (offset + 7) & ~size_t(7);
        offs[i] = offset;
        offset += len;
        ColumnInfo ci;
        ci.name = QString::fromUtf8(v.aliasname, v.aliasname_length);
        ci.relName = QString::fromUtf8(v.relname, v.relname_length);
        ci.fieldName = QString::fromUtf8(v.sqlname, v.sqlname_length);
        ci.sqltype = t;
        ci.subtype = v.sqlsubtype;
        ci.scale = v.sqlscale;
        ci.len = v.sqllen;
        // UTF8 text takes up to 4 bytes per character, so a UTF8 sqllen of 40 gives 10 characters;
        // other charsets are counted one byte per character.
        ci.charLen = (t == SQL_TEXT || t == SQL_VARYING) ? v.sqllen / ((v.sqlsubtype & 0xff) == kCharsetUtf8 ? 4 : 1) : v.sqllen;
        columns_.push_back(ci);
    }
    // sqldata and sqlind point into outBuf_ and outNull_, so these vectors must not be resized
    // again until the next allocOut.
    outBuf_.assign(offset + 8, 0);
    outNull_.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        out_->sqlvar[i].sqldata = outBuf_.data() + offs[i];
        out_->sqlvar[i].sqlind = &outNull_[i];
    }
}

void Statement::bindParams(Transaction &tr)
{
    int n = in_->sqld;
    // inData_ owns the bytes every sqlvar points into, so it must stay untouched until the engine
    // has read the parameters in execute.
    inData_.assign(n, std::string());
    inNull_.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        XSQLVAR &v = in_->sqlvar[i];
        const QVariant val = i < static_cast<int>(params_.size()) ? params_[i].value_ : QVariant();
        short described = v.sqltype & ~1;
        v.sqlind = &inNull_[i];
        // A null keeps the described type but marks it nullable with indicator -1, and still gets
        // a zeroed buffer of the described size.
        if (val.isNull() || !val.isValid()) {
            inNull_[i] = -1;
            v.sqltype = static_cast<short>(described | 1);
            std::string &d = inData_[i];
            d.assign(described == SQL_VARYING ? v.sqllen + 2 : std::max<int>(v.sqllen, 8), '\0');
            v.sqldata = d.data();
            continue;
        }
        std::string &d = inData_[i];
        // Text is sent as CHAR with an explicit charset and the real byte length. An empty value
        // still gets one byte so sqldata is never left dangling, while sqllen stays 0.
        auto setText = [&](const QByteArray &bytes, short charset) {
            d.assign(bytes.constData(), bytes.size());
            if (d.empty())
                d.push_back('\0');
            v.sqltype = SQL_TEXT | 1;
            v.sqlsubtype = charset;
            v.sqlscale = 0;
            v.sqllen = static_cast<ISC_SHORT>(bytes.size());
            v.sqldata = d.data();
        };
        // A blob parameter is written first as a new blob in the same transaction, and its id is
        // what gets bound. That needs a started transaction, which execute guarantees before
        // calling this.
        if (described == SQL_BLOB) {
            QByteArray bytes = val.typeId() == QMetaType::QByteArray ? val.toByteArray() : val.toString().toUtf8();
            ISC_QUAD id{};
            isc_blob_handle bh = 0;
            ISC_STATUS_ARRAY st;
            check((isc_create_blob2(st, db_->handlePtr(), tr.handlePtr(), &bh, &id, 0, nullptr), st));
            // Segment lengths are unsigned short, so the data goes in 32000-byte pieces; 70000
            // bytes go as 32000, 32000 and 6000.
            const int chunk = 32000;
            for (qsizetype off = 0; off < bytes.size(); off += chunk) {
                int len = static_cast<int>(std::min<qsizetype>(chunk, bytes.size() - off));
                if (isc_put_segment(st, &bh, static_cast<unsigned short>(len), bytes.constData() + off)) {
                    ISC_STATUS_ARRAY st2;
                    isc_cancel_blob(st2, &bh);
                    check(st);
                }
            }
            check((isc_close_blob(st, &bh), st));
            d.assign(reinterpret_cast<const char *>(&id), sizeof id);
            v.sqltype = SQL_BLOB | 1;
            v.sqllen = sizeof(ISC_QUAD);
            v.sqldata = d.data();
            continue;
        }
        switch (val.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::UChar: {
            int64_t x = val.toLongLong();
            // Integer values are sent as INT64 with scale 0, and the engine converts them to the
            // described type; only a described BOOLEAN gets a single 0/1 byte.
            if (described == SQL_BOOLEAN) {
                d.assign(1, x ? 1 : 0);
                v.sqltype = SQL_BOOLEAN | 1;
                v.sqllen = 1;
            } else {
                d.assign(reinterpret_cast<const char *>(&x), 8);
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = 8;
                v.sqlscale = 0;
            }
            v.sqldata = d.data();
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            double x = val.toDouble();
            d.assign(reinterpret_cast<const char *>(&x), 8);
            v.sqltype = SQL_DOUBLE | 1;
            v.sqllen = 8;
            v.sqlscale = 0;
            v.sqldata = d.data();
            break;
        }
        case QMetaType::QDateTime: {
            ISC_TIMESTAMP ts = encodeTimestamp(val.toDateTime());
            d.assign(reinterpret_cast<const char *>(&ts), sizeof ts);
            v.sqltype = SQL_TIMESTAMP | 1;
            v.sqllen = sizeof ts;
            v.sqldata = d.data();
            break;
        }
        case QMetaType::QDate: {
            ISC_DATE x = encodeDate(val.toDate());
            d.assign(reinterpret_cast<const char *>(&x), sizeof x);
            v.sqltype = SQL_TYPE_DATE | 1;
            v.sqllen = sizeof x;
            v.sqldata = d.data();
            break;
        }
        case QMetaType::QTime: {
            ISC_TIME x = encodeTime(val.toTime());
            d.assign(reinterpret_cast<const char *>(&x), sizeof x);
            v.sqltype = SQL_TYPE_TIME | 1;
            v.sqllen = sizeof x;
            v.sqldata = d.data();
            break;
        }
        case QMetaType::QByteArray:
            setText(val.toByteArray(), kCharsetOctets);
            break;
        default: {
            QByteArray b = val.toString().toUtf8();
            // Only this branch limits the length; the limit keeps the byte count within the signed
            // short sqllen.
            if (b.size() > 32765)
                throw Error(QStringLiteral("Значение параметра слишком длинное (%1 байт)").arg(b.size()));
            setText(b, kCharsetUtf8);
            break;
        }
        }
    }
}

void Statement::execute(Transaction &tr)
{
    std::lock_guard lock(db_->mutex());
    // The handles of a statement and a transaction must come from the same connection.
    if (&tr.database() != db_)
        throw Error(QStringLiteral("Транзакция относится к другому соединению"));
    prepare(tr);
    // Any open cursor from a previous run is closed before the statement runs again.
    closeCursor();
    tr.startIfNeeded();
    bindParams(tr);
    ISC_STATUS_ARRAY st;
    singletonRow_ = false;
    // Remembered so that value() reads blob columns in the transaction the row came from.
    cursorTr_ = &tr;
    XSQLDA *in = in_->sqld > 0 ? in_ : nullptr;
    // An EXECUTE PROCEDURE with outputs returns its single row straight into out_; no cursor is
    // opened, and singletonRow_ marks the row as already present.
    if (type_ == isc_info_sql_stmt_exec_procedure && out_->sqld > 0) {
        check((isc_dsql_execute2(st, tr.handlePtr(), &handle_, 3, in, out_), st));
        singletonRow_ = true;
    } else {
        check((isc_dsql_execute(st, tr.handlePtr(), &handle_, 3, in), st));
        if (isSelect())
            cursorOpen_ = true;
    }
}

bool Statement::fetch()
{
    if (!cursorOpen_)
        return false;
    ISC_STATUS_ARRAY st;
    ISC_STATUS rc = isc_dsql_fetch(st, &handle_, 3, out_);
    // 100 is the engine's end-of-cursor code; the cursor is closed so later fetches return false
    // without calling the engine.
    if (rc == 100) {
        closeCursor();
        return false;
    }
    if (rc) {
        closeCursor();
        check(st);
    }
    return true;
}

void Statement::closeCursor()
{
    if (cursorOpen_) {
        std::lock_guard lock(db_->mutex());
        ISC_STATUS_ARRAY st;
        if (db_->connected() && gen_ == db_->generation())
            isc_dsql_free_statement(st, &handle_, DSQL_close);
        cursorOpen_ = false;
    }
}

int Statement::rowsAffected()
{
    std::lock_guard lock(db_->mutex());
    if (!handle_)
        return 0;
    char item = isc_info_sql_records;
    char buf[128] = {};
    ISC_STATUS_ARRAY st;
    check((isc_dsql_sql_info(st, &handle_, 1, &item, sizeof buf, buf), st));
    if (buf[0] != isc_info_sql_records)
        return 0;
    int total = 0;
    // The reply starts with the item code and a 2-byte length. Inside it, each entry is a code, a
    // 2-byte length and a count, and the list ends with isc_info_end.
    const char *p = buf + 3;
    const char *end = buf + sizeof buf;
    while (p < end && *p != isc_info_end) {
        char code = *p++;
        short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        int count = static_cast<int>(isc_vax_integer(p, len));
        p += len;
        // Only inserts, updates and deletes are summed; the count of selected rows is ignored.
        if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
            code == isc_info_req_delete_count)
            total += count;
    }
    return total;
}

bool Statement::isNull(int col) const
{
    const XSQLVAR &v = out_->sqlvar[col];
    // A value is null only if its column is nullable and the engine set a negative indicator for
    // this row.
    return (v.sqltype & 1) && *v.sqlind < 0;
}

QByteArray Statement::readBlob(const ISC_QUAD &id, Transaction &tr) const
{
    return fb::readBlob(*db_, id, tr);
}

QByteArray readBlob(Database &db, const ISC_QUAD &id, Transaction &tr)
{
    std::lock_guard lock(db.mutex());
    if (!db.connected())
        throw Error(QStringLiteral("Нет соединения с базой данных"));
    tr.startIfNeeded();
    QByteArray out;
    isc_blob_handle bh = 0;
    ISC_STATUS_ARRAY st;
    ISC_QUAD bid = id;
    check((isc_open_blob2(st, db.handlePtr(), tr.handlePtr(), &bh, &bid, 0, nullptr), st));
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        ISC_STATUS rc = isc_get_segment(st, &bh, &got, sizeof buf, buf);
        if (rc == isc_segstr_eof)
            break;
        // isc_segment means the segment was longer than the buffer and only part of it was
        // returned; the rest arrives on the next call, so the loop keeps appending.
        if (rc && rc != isc_segment) {
            ISC_STATUS_ARRAY st2;
            isc_close_blob(st2, &bh);
            check(st);
        }
        out.append(buf, got);
    }
    check((isc_close_blob(st, &bh), st));
    return out;
}

QVariant Statement::value(int col) const
{
    if (isNull(col))
        return QVariant();
    const XSQLVAR &v = out_->sqlvar[col];
    short t = v.sqltype & ~1;
    const char *p = v.sqldata;
    switch (t) {
    case SQL_TEXT: {
        if ((v.sqlsubtype & 0xff) == kCharsetOctets)
            return QByteArray(p, v.sqllen);
        int len = v.sqllen;
        // CHAR values arrive padded with spaces to the full length, and those spaces are trimmed;
        // OCTETS are returned byte for byte.
        while (len > 0 && p[len - 1] == ' ')
            --len;
        return QString::fromUtf8(p, len);
    }
    case SQL_VARYING: {
        short len;
        memcpy(&len, p, 2);
        if ((v.sqlsubtype & 0xff) == kCharsetOctets)
            return QByteArray(p + 2, len);
        return QString::fromUtf8(p + 2, len);
    }
    case SQL_SHORT: {
        int16_t x;
        memcpy(&x, p, 2);
        // A scaled integer becomes a double. A NUMERIC(9,2) stored as 12345 with scale -2 gives
        // 12345 / 100 = 123.45.
        if (v.sqlscale < 0)
            return static_cast<double>(x) / static_cast<double>(pow10i(-v.sqlscale));
        return static_cast<int>(x);
    }
    case SQL_LONG: {
        int32_t x;
        memcpy(&x, p, 4);
        if (v.sqlscale < 0)
            return static_cast<double>(x) / static_cast<double>(pow10i(-v.sqlscale));
        return static_cast<int>(x);
    }
    case SQL_INT64: {
        int64_t x;
        memcpy(&x, p, 8);
        if (v.sqlscale < 0)
            return static_cast<double>(x) / static_cast<double>(pow10i(-v.sqlscale));
        return static_cast<qlonglong>(x);
    }
    case SQL_FLOAT: {
        float x;
        memcpy(&x, p, 4);
        return static_cast<double>(x);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double x;
        memcpy(&x, p, 8);
        return x;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        memcpy(&ts, p, sizeof ts);
        return decodeTimestamp(ts);
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        memcpy(&d, p, sizeof d);
        return decodeDate(d);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME x;
        memcpy(&x, p, sizeof x);
        return decodeTime(x);
    }
    case SQL_BOOLEAN:
        return *p != 0;
    case SQL_BLOB: {
        ISC_QUAD id;
        memcpy(&id, p, sizeof id);
        // Without a cursor transaction, the blob is read in the database's default transaction;
        // having neither is an error.
        Transaction *tr = cursorTr_ ? cursorTr_ : db_->defaultTransaction();
        if (!tr)
            throw Error(QStringLiteral("Нет транзакции для чтения BLOB"));
        QByteArray b = readBlob(id, *tr);
        // Only subtype 1 blobs are decoded as UTF-8 text; any other subtype comes back as raw
        // bytes.
        if (v.sqlsubtype == 1)
            return QString::fromUtf8(b);
        return b;
    }
    default:
        return QVariant();
    }
}

}  // namespace fb
