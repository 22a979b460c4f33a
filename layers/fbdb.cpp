/*
 * Wraps the Firebird client API in error, connection, transaction, field, query and script classes
 * that all lock the Database's mutex. Database attaches, creates, detaches or drops the file, and
 * ends every Transaction registered with it before letting go of the handle. Query owns a
 * Statement, builds Field objects on prepare that read its current row through a callback, and
 * under autoCommit_ starts, commits or rolls back its transaction around execQuery. Engine
 * failures become Error values carrying engine codes; statusText turns lock conflicts and
 * code-page failures into user messages, and a process-wide hook hears about lost connections.
 * Script splits text into statements, honouring SET TERM, and commits after each one.
 */
#include "fbdb.h"

#include <atomic>

#include "cp1251.h"
#include "fbenginefiles.h"
#include "fbstatement.h"
#include "ownwrites.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace fb {

// Text of a failed transliteration into the database's character set.
static constexpr long kTransliterationFailed = 335544565;

// The message is kept twice: as a QString for callers, and as a std::string so what() also works.
Error::Error(const QString &msg, long sqlcode, long gdscode)
    : std::runtime_error(msg.toStdString()), msg_(msg), sqlcode_(sqlcode), gdscode_(gdscode)
{
}

// Looks at the primary engine code first, then at the further codes given through setCodes.
bool Error::hasCode(long code) const
{
    if (gdscode_ == code)
        return true;
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

// True when any of these network or shutdown codes appears, either as the primary code or among
// the further codes.
bool Error::connectionLost() const
{
    for (long c : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost, isc_lost_db_connection,
                   isc_att_shutdown, isc_shutdown})
        if (hasCode(c))
            return true;
    return false;
}

// Same test as hasCode, but against the whole isLockCode family instead of one code.
bool Error::lockConflict() const
{
    if (isLockCode(gdscode_))
        return true;
    return std::any_of(codes_.begin(), codes_.end(), isLockCode);
}

bool Error::openedElsewhere() const
{
    return hasCode(isc_already_opened);
}

namespace {
// Guards lostHook, which any thread may replace or read.
std::mutex lostHookMutex;
std::function<void(const Error &)> lostHook;
}  // namespace

// Passing an empty function turns reporting off, because reportIfConnectionLost calls only a
// non-empty hook.
void setConnectionLostHook(std::function<void(const Error &)> hook)
{
    std::lock_guard lock(lostHookMutex);
    lostHook = std::move(hook);
}

void reportIfConnectionLost(const Error &e)
{
    if (!e.connectionLost())
        return;
    // The hook is copied under the lock and called after releasing it. A hook that itself calls
    // setConnectionLostHook therefore does not deadlock, and a slow hook does not hold up other
    // threads.
    std::function<void(const Error &)> hook;
    {
        std::lock_guard lock(lostHookMutex);
        hook = lostHook;
    }
    if (hook)
        hook(e);
}

// The six codes that statusText and Error::lockConflict both treat as a row held by another
// transaction.
bool isLockCode(long code)
{
    switch (code) {
    case isc_lock_conflict:
    case isc_update_conflict:
    case isc_deadlock:
    case isc_lock_timeout:
    case isc_read_conflict:
    case isc_concurrent_transaction:
        return true;
    default:
        return false;
    }
}

const QString &lockConflictText()
{
    // A function-local static, so it is built once, on first use, even with several threads.
    static const QString text =
        QStringLiteral("Эти данные сейчас изменяются на другом рабочем месте (их держит незавершённая работа другого "
                       "пользователя), поэтому изменить их сейчас нельзя.");
    return text;
}

// The first pass walks the status vector without interpreting it. Each entry is an (argument type,
// value) pair, except isc_arg_cstring, which takes three slots (type, length, pointer). The walk
// stops at isc_arg_end or at ISC_STATUS_LENGTH. For example, {isc_arg_gds, isc_deadlock,
// isc_arg_end} sets lock, and the fixed text is returned without calling fb_interpret.
QString statusText(const intptr_t *status)
{
    QStringList parts;
    // fb_interpret fills this buffer with one message per call and moves p forward; 0 means there
    // are no more messages.
    char buf[1024];
    const ISC_STATUS *p = status;
    bool transliteration = false, truncation = false, lock = false;
    for (const ISC_STATUS *q = status; q[0] != isc_arg_end && q < status + ISC_STATUS_LENGTH;) {
        if (q[0] == isc_arg_gds && q[1] == kTransliterationFailed)
            transliteration = true;
        if (q[0] == isc_arg_gds && q[1] == isc_string_truncation)
            truncation = true;
        if (q[0] == isc_arg_gds && isLockCode(static_cast<long>(q[1])))
            lock = true;
        if (q[0] == isc_arg_cstring)
            q += 3;
        else
            q += 2;
    }
    // The engine's words for a row held by another transaction ("deadlock",
    // "update conflicts with concurrent update", "concurrent transaction
    // number is ...") tell the user nothing more than this.
    if (lock)
        return lockConflictText();
    while (fb_interpret(buf, sizeof buf, &p) > 0)
        parts << QString::fromUtf8(buf);
    QString text = parts.join('\n');
    // When both flags are set, only the code-page explanation is added in front.
    if (transliteration)
        text = QStringLiteral("Текст содержит символы, которые нельзя сохранить в базе данных (кодировка Windows-1251).\n") + text;
    else if (truncation)
        text = QStringLiteral("Текст длиннее, чем вмещает поле базы данных: сократите его.\n") + text;
    return text;
}

// ---------------------------------------------------------------- Database

Database::Database() : journal_(std::make_shared<WriteJournal>()) {}

// disconnect can throw through check, and a destructor that throws would end the program, so any
// error is dropped here.
Database::~Database()
{
    try {
        disconnect();
    } catch (...) {
    }
}

// Appends one DPB item: the code, one length byte, then the bytes. Values are cut at 255 bytes, so
// a 300-byte password sends only its first 255 bytes.
static void addDpbString(std::string &dpb, char code, const QByteArray &value)
{
    dpb.push_back(code);
    dpb.push_back(static_cast<char>(std::min<qsizetype>(value.size(), 255)));
    dpb.append(value.constData(), std::min<qsizetype>(value.size(), 255));
}

// The charset argument is used only for CREATE DATABASE. The attach below always sends charset_ as
// lc_ctype. Creating detaches the new database at once and then attaches it the ordinary way, so
// both paths end in the same state.
void Database::attach(bool create, const QString &charset, int pageSize)
{
    std::lock_guard lock(mutex_);
    // A second attach on an open connection is refused rather than leaking the first handle.
    if (handle_)
        throw Error(QStringLiteral("Соединение уже открыто"));
    ISC_STATUS_ARRAY st;
    QByteArray name = name_.toUtf8();
    // A database file of this machine, opened by the embedded engine: a
    // trace storage a killed program left locked goes first, or the open
    // would wait for it for ever (see fbenginefiles.cpp).
    const bool local = name_.startsWith(QLatin1Char('/'));
    if (local) {
        if (const QString problem = clearDeadTraceStorage(); !problem.isEmpty())
            throw Error(problem);
    }
    if (create) {
        // CREATE DATABASE through DSQL: the only form that takes the default
        // character set.  The name and login are quoted literals.
        auto quote = [](const QString &s) { return QString(s).replace('\'', "''"); };
        QString sql = QStringLiteral("CREATE DATABASE '%1'").arg(quote(name_));
        if (!user_.isEmpty())
            sql += QStringLiteral(" USER '%1'").arg(quote(user_));
        if (!password_.isEmpty())
            sql += QStringLiteral(" PASSWORD '%1'").arg(quote(password_));
        sql += QStringLiteral(" PAGE_SIZE %1 DEFAULT CHARACTER SET %2").arg(pageSize).arg(charset);
        QByteArray text = sql.toUtf8();
        isc_db_handle h = 0;
        isc_tr_handle tr = 0;
        // The null database and transaction handles let execute_immediate create the file and hand
        // back an attachment to it in h.
        if (isc_dsql_execute_immediate(st, &h, &tr, 0, text.constData(), static_cast<unsigned short>(dialect_), nullptr)) {
            // The message may quote the statement; never let it carry the password.
            QString msg = statusText(st);
            if (!password_.isEmpty())
                msg.replace(password_, QStringLiteral("****"));
            throw Error(msg, isc_sqlcode(st), static_cast<long>(st[1]));
        }
        // The status of this detach is not checked; a failure shows up in the attach that follows.
        isc_detach_database(st, &h);
    }
    std::string dpb;
    dpb.push_back(isc_dpb_version1);
    // The file name goes as UTF-8 whatever the process locale.
    dpb.push_back(isc_dpb_utf8_filename);
    // isc_dpb_utf8_filename is a flag with a zero-length value.
    dpb.push_back(0);
    if (!user_.isEmpty())
        addDpbString(dpb, isc_dpb_user_name, user_.toUtf8());
    if (!password_.isEmpty())
        addDpbString(dpb, isc_dpb_password, password_.toUtf8());
    addDpbString(dpb, isc_dpb_lc_ctype, charset_.toUtf8());
    dpb.push_back(isc_dpb_sql_dialect);
    dpb.push_back(4);
    int32_t d = dialect_;
    // The 4-byte integer is copied exactly as it lies in memory.
    dpb.append(reinterpret_cast<const char *>(&d), 4);
    // A database file of this machine, opened by the embedded engine: the
    // files a killed engine left for it go first (see fbenginefiles.cpp).
    if (local)
        removeDeadEngineFiles(name_);
    isc_db_handle h = 0;
    if (isc_attach_database(st, static_cast<short>(name.size()), name.constData(), &h,
                            static_cast<short>(dpb.size()), dpb.data())) {
        // A failed attach can still leave a handle; it is detached with its own status array so
        // that st still describes the attach error for check.
        if (h) {
            ISC_STATUS_ARRAY st2;
            isc_detach_database(st2, &h);
        }
        check(st);
    }
    // handle_ is used under the mutex. liveHandle_ is the atomic copy read by cancelOperation.
    // generation_ goes up by one on each successful attach.
    handle_ = h;
    liveHandle_ = h;
    ++generation_;
}

// Takes no lock, so another thread can call it while a statement holds the mutex. The atomic
// handle is copied into a local because the API needs a pointer, and a zero handle means there is
// nothing to cancel.
void Database::cancelOperation()
{
    cancel_ = true;
    isc_db_handle h = liveHandle_.load();
    if (!h)
        return;
    ISC_STATUS_ARRAY st;
    fb_cancel_operation(st, &h, fb_cancel_raise);
}

// Clears the flag and, when connected, turns engine cancellation off and on again for the
// attachment. The status of both calls is ignored.
void Database::clearCancel()
{
    std::lock_guard lock(mutex_);
    cancel_ = false;
    if (!handle_)
        return;
    ISC_STATUS_ARRAY st;
    fb_cancel_operation(st, &handle_, fb_cancel_disable);
    fb_cancel_operation(st, &handle_, fb_cancel_enable);
}

void Database::connect()
{
    attach(false, QString(), 0);
    // The callback runs after attach has released the mutex.
    if (afterConnect)
        afterConnect(*this);
}

void Database::createDatabase(const QString &defaultCharset, int pageSize)
{
    attach(true, defaultCharset, pageSize);
}

// Every registered transaction is ended first (commit, or rollback if the commit fails), so no
// transaction handle outlives the attachment. liveHandle_ is cleared before the detach so
// cancelOperation stops aiming at it.
void Database::disconnect()
{
    std::lock_guard lock(mutex_);
    if (!handle_)
        return;
    for (Transaction *t : transactions_)
        t->forceEnd();
    liveHandle_ = 0;
    ISC_STATUS_ARRAY st;
    if (isc_detach_database(st, &handle_)) {
        // A detach that fails still leaves nothing usable behind.
        handle_ = 0;
        check(st);
    }
    handle_ = 0;
}

// Like disconnect, but open work is rolled back and every engine error is ignored. It never throws
// from an engine status, and it always ends disconnected.
void Database::abandon()
{
    std::lock_guard lock(mutex_);
    if (!handle_)
        return;
    for (Transaction *t : transactions_)
        t->abandon();
    liveHandle_ = 0;
    ISC_STATUS_ARRAY st;
    isc_detach_database(st, &handle_);
    handle_ = 0;
}

void Database::dropDatabase()
{
    std::lock_guard lock(mutex_);
    if (!handle_)
        throw Error(QStringLiteral("Нет соединения с базой данных"));
    for (Transaction *t : transactions_)
        t->forceEnd();
    liveHandle_ = 0;
    ISC_STATUS_ARRAY st;
    // The comma expression runs isc_drop_database first and then hands st to check.
    check((isc_drop_database(st, &handle_), st));
    handle_ = 0;
}

QString Database::serverVersion()
{
    // A short read-only, read-committed, nowait transaction, committed as soon as the single value
    // is read.
    Transaction tr(*this, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    Query q(*this, tr);
    q.setSQL("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database");
    q.execQuery();
    QString v = q.field(0).asString();
    tr.commit();
    return v;
}

// Holds raw pointers. Each Transaction registers in its constructor and unregisters in its
// destructor, so the Database must outlive every Transaction made on it.
void Database::registerTransaction(Transaction *t)
{
    std::lock_guard lock(mutex_);
    transactions_.push_back(t);
}

void Database::unregisterTransaction(Transaction *t)
{
    std::lock_guard lock(mutex_);
    transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), t), transactions_.end());
}

// ------------------------------------------------------------- Transaction

static const std::map<QString, char> &tpbCodes()
{
    // Maps parameter names, without the isc_tpb_ prefix, to TPB bytes; setParams looks them up
    // after lowering case.
    static const std::map<QString, char> codes = {
        {"consistency", isc_tpb_consistency},       {"concurrency", isc_tpb_concurrency},
        {"shared", isc_tpb_shared},                 {"protected", isc_tpb_protected},
        {"exclusive", isc_tpb_exclusive},           {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},                 {"read", isc_tpb_read},
        {"write", isc_tpb_write},                   {"ignore_limbo", isc_tpb_ignore_limbo},
        {"read_committed", isc_tpb_read_committed}, {"autocommit", isc_tpb_autocommit},
        {"rec_version", isc_tpb_rec_version},       {"no_rec_version", isc_tpb_no_rec_version},
        {"restart_requests", isc_tpb_restart_requests}, {"no_auto_undo", isc_tpb_no_auto_undo},
    };
    return codes;
}

// setParams runs before registration, so a constructor that throws on a bad parameter leaves no
// pointer behind in the Database.
Transaction::Transaction(Database &db, const QStringList &params) : db_(&db)
{
    setParams(params);
    db_->registerTransaction(this);
}

Transaction::~Transaction()
{
    try {
        if (active())
            rollback();
    } catch (...) {
    }
    db_->unregisterTransaction(this);
}

// An empty list means write, concurrency, wait. Otherwise each entry is trimmed, lowered and
// stripped of its prefix. lock_timeout takes a value: "isc_tpb_lock_timeout=5" becomes
// "lock_timeout=5" and adds the code, a length byte of 4, and 5 as a 4-byte integer. A value that
// is not a number gives 0. Any other unknown name throws.
void Transaction::setParams(const QStringList &params)
{
    params_ = params;
    tpb_.clear();
    tpb_.push_back(isc_tpb_version3);
    if (params.isEmpty()) {
        tpb_.push_back(isc_tpb_write);
        tpb_.push_back(isc_tpb_concurrency);
        tpb_.push_back(isc_tpb_wait);
        return;
    }
    for (QString p : params) {
        p = p.trimmed().toLower();
        if (p.isEmpty())
            continue;
        // "isc_tpb_" is 8 characters long.
        if (p.startsWith("isc_tpb_"))
            p = p.mid(8);
        if (p.startsWith("lock_timeout")) {
            int secs = p.section('=', 1).trimmed().toInt();
            tpb_.push_back(isc_tpb_lock_timeout);
            tpb_.push_back(4);
            int32_t v = secs;
            tpb_.append(reinterpret_cast<const char *>(&v), 4);
            continue;
        }
        auto it = tpbCodes().find(p);
        if (it == tpbCodes().end())
            throw Error(QStringLiteral("Неизвестный параметр транзакции: %1").arg(p));
        tpb_.push_back(it->second);
    }
}

void Transaction::start()
{
    // The lock is taken again by callers such as Query::execQuery and Script::run that already
    // hold it, so db_->mutex() must be re-entrant.
    std::lock_guard lock(db_->mutex());
    if (handle_)
        return;
    if (!db_->connected())
        throw Error(QStringLiteral("Нет соединения с базой данных"));
    ISC_STATUS_ARRAY st;
    check((isc_start_transaction(st, &handle_, 1, db_->handlePtr(), static_cast<unsigned short>(tpb_.size()),
                                 tpb_.data()),
           st));
    // Each start, and each commitRetaining, gets a fresh process-wide number that tells apart
    // successive transaction contexts on this object.
    serial_ = nextSerial();
}

quint64 Transaction::nextSerial()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// Does nothing when not active. handle_ is cleared only after check returns, so after a failed
// commit the transaction still reads as active and can still be rolled back; execQuery relies on
// this.
void Transaction::commit()
{
    std::lock_guard lock(db_->mutex());
    if (!handle_)
        return;
    ISC_STATUS_ARRAY st;
    check((isc_commit_transaction(st, &handle_), st));
    handle_ = 0;
}

void Transaction::commitRetaining()
{
    std::lock_guard lock(db_->mutex());
    if (!handle_)
        return;
    ISC_STATUS_ARRAY st;
    check((isc_commit_retaining(st, &handle_), st));
    serial_ = nextSerial();
}

// handle_ is cleared before check can throw, so even a failed rollback leaves the object inactive.
void Transaction::rollback()
{
    std::lock_guard lock(db_->mutex());
    if (!handle_)
        return;
    ISC_STATUS_ARRAY st;
    if (isc_rollback_transaction(st, &handle_)) {
        handle_ = 0;
        check(st);
    }
    handle_ = 0;
}

// Takes no lock of its own; disconnect and dropDatabase call it while holding the Database mutex.
void Transaction::forceEnd()
{
    if (!handle_)
        return;
    ISC_STATUS_ARRAY st;
    // Work still open at disconnect is committed, as the connection
    // component does when it closes.
    if (isc_commit_transaction(st, &handle_))
        isc_rollback_transaction(st, &handle_);
    handle_ = 0;
}

void Transaction::abandon()
{
    if (!handle_)
        return;
    ISC_STATUS_ARRAY st;
    isc_rollback_transaction(st, &handle_);
    handle_ = 0;
}

// ------------------------------------------------------------------- Field

QVariant Field::value() const
{
    // get_ is set by Query::prepare; a field that was never bound reads as null.
    return get_ ? get_(index_) : QVariant();
}

// Doubles use 15 significant digits and a decimal comma, so 1234.5 becomes "1234,5". A date-time
// at exactly midnight shows the date only. Booleans become "True" or "False", and byte arrays are
// read as Latin-1.
QString Field::asString() const
{
    QVariant v = value();
    if (v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Double: {
        double d = v.toDouble();
        QString s = QString::number(d, 'g', 15);
        return s.replace('.', ',');
    }
    case QMetaType::QDateTime: {
        QDateTime dt = v.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.toString(QStringLiteral("dd.MM.yyyy"));
        return dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray:
        return QString::fromLatin1(v.toByteArray());
    default:
        return v.toString();
    }
}

// Null gives 0. Doubles are rounded half away from zero (2.5 gives 3, -2.5 gives -3). Strings are
// trimmed and must parse completely, or an Error is thrown.
qint64 Field::asInt64() const
{
    QVariant v = value();
    if (v.isNull())
        return 0;
    if (v.typeId() == QMetaType::Double)
        return static_cast<qint64>(std::llround(v.toDouble()));
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        qint64 x = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("\"%1\" is not a valid integer value").arg(v.toString()));
        return x;
    }
    return v.toLongLong();
}

// Strings may use a decimal comma: " 3,25 " is trimmed, the comma becomes a point, and the result
// is 3.25.
double Field::asFloat() const
{
    QVariant v = value();
    if (v.isNull())
        return 0.0;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        double x = v.toString().trimmed().replace(',', '.').toDouble(&ok);
        if (!ok)
            throw Error(QStringLiteral("\"%1\" is not a valid floating point value").arg(v.toString()));
        return x;
    }
    return v.toDouble();
}

// A time alone is put on 30.12.1899. Strings try the four formats in order and the first valid one
// wins. Anything else gives an invalid QDateTime.
QDateTime Field::asDateTime() const
{
    QVariant v = value();
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(QDate(1899, 12, 30), v.toTime());
    case QMetaType::QString: {
        QString s = v.toString().trimmed();
        for (const char *f : {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy", "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd"}) {
            QDateTime dt = QDateTime::fromString(s, QString::fromLatin1(f));
            if (dt.isValid())
                return dt;
        }
        return QDateTime();
    }
    default:
        return QDateTime();
    }
}

// Gives an invalid date whenever asDateTime gives an invalid date-time.
QDate Field::asDate() const
{
    return asDateTime().date();
}

// Anything that is not already bytes goes through its string form as UTF-8.
QByteArray Field::asBytes() const
{
    QVariant v = value();
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toUtf8();
}

void Field::setValue(const QVariant &v)
{
    if (!set_)
        throw Error(QStringLiteral("Поле %1 доступно только для чтения").arg(name_));
    set_(index_, v);
}

// ------------------------------------------------------------------- Query

Query::Query(Database &db, Transaction &tr) : db_(&db), tr_(&tr), st_(std::make_unique<Statement>(db)) {}

Query::~Query()
{
    try {
        close();
    } catch (...) {
    }
}

// Resets the cached fields and the cached UPDATE target, since both depend on the SQL text.
void Query::setSQL(const QString &sql)
{
    close();
    st_->setSQL(sql, parseParams_);
    fields_.clear();
    target_.reset();
    targetRead_ = false;
}

// The UPDATE target is parsed once per SQL text, only for statements starting with "update", and
// kept only when valid. Each later write records the target in the shared journal, with a callback
// that reads the current parameter values.
void Query::noteOwnWrite()
{
    if (!targetRead_) {
        targetRead_ = true;
        const QString text = sql();
        if (text.trimmed().startsWith(QLatin1String("update"), Qt::CaseInsensitive)) {
            auto t = std::make_shared<UpdateTarget>(
                parseUpdateTarget(QString::fromStdString(parseParams(text, parseParams_).text)));
            if (t->valid())
                target_ = std::move(t);
        }
    }
    if (!target_)
        return;
    db_->writeJournal().note(*target_, [this](int i) { return param(i).value(); });
}

QString Query::sql() const
{
    return st_->sql();
}

// The Statement is rebuilt because its parsing mode is fixed when it receives its text; the cached
// fields and target go with it.
void Query::setParseParams(bool on)
{
    parseParams_ = on;
    target_.reset();
    targetRead_ = false;
    QString s = st_->sql();
    st_ = std::make_unique<Statement>(*db_);
    st_->setSQL(s, on);
    fields_.clear();
}

// The open cursor belongs to the old transaction, so it is closed first.
void Query::setTransaction(Transaction &tr)
{
    close();
    tr_ = &tr;
}

int Query::paramCount()
{
    return static_cast<int>(st_->params().size());
}

// An index outside the parameters found in the text triggers a prepare, which can add parameters
// known only to the server; the index is then checked once more. ps refers to the same Statement's
// vector, so it sees what prepare added.
Param &Query::param(int i)
{
    auto &ps = st_->params();
    if (i < 0 || i >= static_cast<int>(ps.size())) {
        // Parameters that only the server sees (no markers in the text).
        std::lock_guard lock(db_->mutex());
        prepare();
        if (i < 0 || i >= static_cast<int>(ps.size()))
            throw Error(QStringLiteral("Параметр %1 не найден").arg(i));
    }
    return ps[i];
}

Param &Query::paramByName(const QString &name)
{
    QString n = name.toUpper();
    for (auto &p : st_->params())
        if (p.name() == n)
            return p;
    throw Error(QStringLiteral("Параметр %1 не найден").arg(name));
}

// Unlike paramByName, this sets every parameter with that name, so ":ID" used twice gets both
// values.
void Query::setParam(const QString &name, const QVariant &v)
{
    QString n = name.toUpper();
    bool found = false;
    for (auto &p : st_->params())
        if (p.name() == n) {
            p.setValue(v);
            found = true;
        }
    if (!found)
        throw Error(QStringLiteral("Параметр %1 не найден").arg(name));
}

// Binds by position, so a list longer than the parameter count throws in param.
void Query::setParams(const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        param(i).setValue(values[i]);
}

// Fields are built only while fields_ is empty, which is the case after setSQL or setParseParams.
// Each Field reads this Query's row_ through the captured pointer, so its value follows every
// next() and is valid only while this Query lives.
void Query::prepare()
{
    std::lock_guard lock(db_->mutex());
    st_->prepare(*tr_);
    if (fields_.empty() && st_->columnCount() > 0) {
        const auto &cols = st_->columns();
        fields_.resize(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            Field &f = fields_[i];
            f.name_ = cols[i].name;
            f.type_ = fieldTypeOf(cols[i].sqltype, cols[i].subtype, cols[i].scale);
            f.size_ = cols[i].charLen;
            f.scale_ = cols[i].scale;
            f.sqltype_ = cols[i].sqltype;
            f.subtype_ = cols[i].subtype;
            f.index_ = static_cast<int>(i);
            // After end of data row_ is empty, so every field reads as null.
            f.get_ = [this](int idx) { return idx < row_.size() ? row_[idx] : QVariant(); };
        }
    }
}

void Query::execQuery()
{
    std::lock_guard lock(db_->mutex());
    close();
    // Only a transaction this call started is rolled back on failure under autoCommit_; a caller's
    // open transaction is left alone.
    bool startedHere = false;
    if (!tr_->active()) {
        tr_->start();
        startedHere = true;
    }
    try {
        prepare();
        st_->execute(*tr_);
        // Own writes are journalled only when rows actually changed.
        rowsAffected_ = st_->isSelect() ? 0 : st_->rowsAffected();
        if (rowsAffected_ > 0)
            noteOwnWrite();
        if (st_->isSelect()) {
            eof_ = false;
            next();
        } else if (st_->hasSingletonRow()) {
            row_.clear();
            for (int i = 0; i < st_->columnCount(); ++i)
                row_ << st_->value(i);
            eof_ = false;
        } else {
            eof_ = true;
        }
    } catch (const Error &e) {
        if (autoCommit_ && startedHere)
            tr_->rollback();
        // The engine does not say which character failed. So the first string parameter holding a
        // character outside Windows-1251 gets a message naming it, and the original codes are kept
        // on the new error.
        if (!e.hasCode(isc_transliteration_failed))
            throw;
        // The server names no character: the first bound text that the
        // code page cannot hold has it.
        for (int i = 0; i < paramCount(); ++i) {
            const QVariant v = param(i).value();
            if (v.typeId() != QMetaType::QString)
                continue;
            const int bad = cp1251FirstUnencodable(v.toString());
            if (bad < 0)
                continue;
            Error named(QStringLiteral("Текст содержит знак %1, которого нет в кодировке Windows-1251: база данных не "
                                       "может его сохранить. Замените или удалите этот знак.")
                            .arg(describeCharacter(v.toString(), bad)),
                        e.sqlCode(), e.gdsCode());
            named.setCodes(e.codes());
            throw named;
        }
        throw;
    } catch (...) {
        if (autoCommit_ && startedHere)
            tr_->rollback();
        throw;
    }
    // Selects are never committed here, because their cursor must stay open for next().
    if (autoCommit_ && !st_->isSelect()) {
        try {
            tr_->commit();
        } catch (...) {
            // A failed commit (deferred work refused) must not leave the
            // transaction half-open for the next statement.
            try {
                tr_->rollback();
            } catch (...) {
            }
            throw;
        }
    }
}

// At the end of data it sets eof_ and clears row_, so later calls return false without fetching.
bool Query::next()
{
    std::lock_guard lock(db_->mutex());
    if (eof_)
        return false;
    if (!st_->fetch()) {
        eof_ = true;
        row_.clear();
        return false;
    }
    row_.clear();
    for (int i = 0; i < st_->columnCount(); ++i)
        row_ << st_->value(i);
    return true;
}

// Takes no lock and skips the cursor when there is no Statement.
void Query::close()
{
    if (st_)
        st_->closeCursor();
    eof_ = true;
    row_.clear();
}

// These metadata calls prepare lazily, so they work before any execQuery.
bool Query::isSelect()
{
    prepare();
    return st_->isSelect();
}

int Query::fieldCount()
{
    prepare();
    return static_cast<int>(fields_.size());
}

Field &Query::field(int i)
{
    prepare();
    if (i < 0 || i >= static_cast<int>(fields_.size()))
        throw Error(QStringLiteral("Поле %1 не найдено").arg(i));
    return fields_[i];
}

// Names match without regard to case and the first match wins; nullptr means no such field, while
// fieldByName throws instead.
Field *Query::findField(const QString &name)
{
    prepare();
    for (auto &f : fields_)
        if (f.name().compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

Field &Query::fieldByName(const QString &name)
{
    Field *f = findField(name);
    if (!f)
        throw Error(QStringLiteral("Поле %1 не найдено").arg(name));
    return *f;
}

QVariantList Query::rowValues()
{
    return row_;
}

// ------------------------------------------------------------------ Script

QStringList Script::split(const QString &script)
{
    // A literal is copied up to the same quote character; an unterminated one runs to the end. A
    // doubled quote such as 'a''b' is read as two adjacent literals and comes out unchanged. --
    // comments are dropped up to the newline, which is kept. The terminator is checked only after
    // quotes and comments, so a ';' inside them never splits. For example, "SET TERM ^ ;" and then
    // "CREATE PROCEDURE P AS BEGIN x; END^" give one statement.
    QStringList out;
    QString term = ";";
    QString cur;
    const int n = script.size();
    int i = 0;
    auto flush = [&]() {
        QString s = cur.trimmed();
        if (!s.isEmpty())
            out << s;
        cur.clear();
    };
    static const QRegularExpression setTerm(QStringLiteral("^\\s*SET\\s+TERM\\s+(\\S+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    while (i < n) {
        QChar c = script[i];
        if (c == '\'' || c == '"') {
            int j = i + 1;
            while (j < n && script[j] != c)
                ++j;
            cur += script.mid(i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            int j = script.indexOf('\n', i);
            if (j < 0)
                j = n;
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            int j = script.indexOf("*/", i + 2);
            j = j < 0 ? n : j + 2;
            // Comments inside a statement body are kept; between statements
            // they are dropped.
            if (!cur.trimmed().isEmpty())
                cur += script.mid(i, j - i);
            i = j;
            continue;
        }
        if (script.mid(i, term.size()) == term) {
            const int oldLen = static_cast<int>(term.size());
            // "SET TERM ^ ;" ends with the terminator in force before it.
            auto m = setTerm.match(cur);
            // The SET TERM line itself is not output, and the new terminator applies from the next
            // character on.
            if (m.hasMatch()) {
                term = m.captured(1);
                cur.clear();
            } else {
                flush();
            }
            i += oldLen;
            continue;
        }
        cur += c;
        ++i;
    }
    flush();
    return out;
}

// One transaction is reused for every statement, and each execQuery starts it again when needed. A
// COMMIT line only commits. On an error the work is rolled back and the error is rethrown with the
// first 200 characters of the statement. Every other statement is committed once it has run.
void Script::run(Database &db, const QString &script)
{
    std::lock_guard lock(db.mutex());
    Transaction tr(db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
    for (const QString &stmt : split(script)) {
        QString upper = stmt.left(16).toUpper();
        if (upper.startsWith("COMMIT")) {
            tr.commit();
            continue;
        }
        Query q(db, tr);
        q.setSQL(stmt);
        // Comes after setSQL, so the statement is rebuilt and sent without parameter parsing.
        q.setParseParams(false);
        try {
            q.execQuery();
        } catch (const Error &e) {
            tr.rollback();
            throw Error(e.message() + QStringLiteral("\nStatement: ") + stmt.left(200), e.sqlCode(), e.gdsCode());
        }
        q.close();
        tr.commit();
    }
    // A no-op when the loop already committed, because commit does nothing on an inactive
    // transaction.
    tr.commit();
}

}  // namespace fb
