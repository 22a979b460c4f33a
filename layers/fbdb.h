// Data layer over libfbclient: connection, transactions, statements, data
// sets, script runner and the backup/restore services.
//
// Texts travel as QString; the connection uses lc_ctype UTF8 and the server
// converts to the database character set.  Values go to the server as bound
// parameters ("?" or ":NAME" in the SQL text).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace fb {

// Every failure of the layer: the full text of the server's status vector.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &msg, long sqlcode = 0, long gdscode = 0);
    QString message() const { return msg_; }
    long sqlCode() const { return sqlcode_; }
    long gdsCode() const { return gdscode_; }
    // Every error code of the status vector (gdsCode() first).
    const std::vector<long> &codes() const { return codes_; }
    void setCodes(std::vector<long> c) { codes_ = std::move(c); }
    bool hasCode(long code) const;
    // The connection is gone: the server stopped, the network dropped or the
    // attachment was shut down.
    bool connectionLost() const;
    // Another transaction holds the row (lock conflict or time-out,
    // deadlock, update or read conflict).
    bool lockConflict() const;
    // The database file is held by the engine of another process (the
    // embedded engine of another running program).
    bool openedElsewhere() const;

private:
    QString msg_;
    long sqlcode_;
    long gdscode_;
    std::vector<long> codes_;
};

// A save refused because the row is no longer what this copy was read as.
class ConflictError : public Error {
public:
    enum Kind {
        Changed,  // another user committed a change since the row was read
        Deleted,  // another user deleted the row
        Locked,   // another user's open transaction holds the row
    };
    ConflictError(Kind kind, const QString &msg, long gdscode = 0) : Error(msg, 0, gdscode), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Called (on the thread of the failing call) whenever a call of the layer
// fails because its connection is gone; the error still propagates.
void setConnectionLostHook(std::function<void(const Error &)> hook);

class Transaction;
class Query;
class DataSet;
class WriteJournal;
struct UpdateTarget;

// One database connection (TpFIBDatabase).
class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // "path/to/file.fdb" (embedded engine) or "host/port:path" / "host:alias".
    void setDatabaseName(const QString &name) { name_ = name; }
    QString databaseName() const { return name_; }
    void setUser(const QString &u) { user_ = u; }
    QString user() const { return user_; }
    void setPassword(const QString &p) { password_ = p; }
    QString password() const { return password_; }
    void setCharset(const QString &cs) { charset_ = cs; }  // default UTF8
    QString charset() const { return charset_; }
    void setSqlDialect(int d) { dialect_ = d; }

    // Run inside every successful connect(); an exception from it leaves the
    // connection open and propagates out of connect().
    std::function<void(Database &)> afterConnect;

    void connect();
    void disconnect();
    bool connected() const { return handle_ != 0; }
    // Forgets a connection that the server has dropped: the open
    // transactions and statements are abandoned, nothing is committed, and
    // no error is raised.  connect() may follow.
    void abandon();
    // Counts the attaches; statements prepared under an earlier one are
    // prepared again.
    quint64 generation() const { return generation_; }

    // Creates the database named by databaseName() with the given page size
    // and default character set, and leaves it connected (no afterConnect).
    void createDatabase(const QString &defaultCharset = "WIN1251", int pageSize = 8192);
    // Drops the connected database.
    void dropDatabase();

    Transaction *defaultTransaction() const { return defaultTr_; }
    Transaction *defaultUpdateTransaction() const { return defaultUpdateTr_; }
    void setDefaultTransaction(Transaction *t) { defaultTr_ = t; }
    void setDefaultUpdateTransaction(Transaction *t) { defaultUpdateTr_ = t; }

    // Serialises use of the connection between threads.  Every operation of
    // the layer on this connection takes it; callers may hold it across a
    // sequence of calls.
    std::recursive_mutex &mutex() const { return mutex_; }

    // The server's version text and the database's ODS, for diagnostics.
    QString serverVersion();

    unsigned int *handlePtr() { return &handle_; }
    unsigned int handle() const { return handle_; }

    // Cuts the statement that runs on this connection; callable from any
    // thread while another one waits in the call (the ending of the run on
    // a termination signal).  The cut statement fails with an error, and so
    // does every later fetch of a data set on the connection until
    // clearCancel().
    void cancelOperation();
    // Lets the connection work again after cancelOperation(): a cut that
    // no statement received yet is dropped.
    void clearCancel();
    bool cancelRequested() const { return cancel_.load(std::memory_order_relaxed); }

    void registerTransaction(Transaction *t);
    void unregisterTransaction(Transaction *t);

    // The rows the program wrote through this connection (see ownwrites.h).
    WriteJournal &writeJournal() const { return *journal_; }
    // A connection of the same program (a worker's) shares the journal of
    // the one it was made from: its writes are the program's own.
    void shareWriteJournal(const Database &other) { journal_ = other.journal_; }

private:
    void attach(bool create, const QString &charset, int pageSize);

    QString name_, user_ = "SYSDBA", password_, charset_ = "UTF8";
    int dialect_ = 3;
    unsigned int handle_ = 0;
    std::atomic<unsigned int> liveHandle_{0};  // handle_ for other threads
    std::atomic<bool> cancel_{false};
    quint64 generation_ = 0;
    Transaction *defaultTr_ = nullptr;
    Transaction *defaultUpdateTr_ = nullptr;
    std::vector<Transaction *> transactions_;
    std::shared_ptr<WriteJournal> journal_;
    mutable std::recursive_mutex mutex_;
};

// One transaction (TpFIBTransaction) with its parameter lines
// ("isc_tpb_read", "isc_tpb_read_committed", ...).
class Transaction {
public:
    explicit Transaction(Database &db, const QStringList &params = {});
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void setParams(const QStringList &params);
    QStringList params() const { return params_; }
    Database &database() const { return *db_; }

    void start();
    void commit();
    void commitRetaining();
    void rollback();
    bool active() const { return handle_ != 0; }
    void startIfNeeded() { if (!active()) start(); }

    unsigned int *handlePtr() { return &handle_; }
    // Different for every start (and commit retaining) of any transaction
    // of the process; 0 before the first start.  What was fetched under
    // one serial (blob ids) is valid only while the serial lasts.
    quint64 serial() const { return handle_ ? serial_ : 0; }

    // Called by the database before it detaches.
    void forceEnd();
    // Drops the handle of a transaction whose connection is gone.
    void abandon();

private:
    Database *db_;
    QStringList params_;
    std::string tpb_;
    unsigned int handle_ = 0;
    quint64 serial_ = 0;
    static quint64 nextSerial();
};

enum class FieldType { Null, Integer, BigInt, Float, Numeric, String, Date, Time, DateTime, Blob, TextBlob, Boolean };

// A column of a statement or data set: metadata plus the value of the
// current row.
class Field {
public:
    QString name() const { return name_; }
    FieldType type() const { return type_; }
    int size() const { return size_; }  // characters for text columns
    int scale() const { return scale_; }

    bool isNull() const { return value().isNull(); }
    QVariant value() const;
    QString asString() const;
    qint64 asInt64() const;
    int asInteger() const { return static_cast<int>(asInt64()); }
    double asFloat() const;
    QDateTime asDateTime() const;
    QDate asDate() const;
    bool asBoolean() const { return asInt64() != 0; }
    QByteArray asBytes() const;

    // Only in edit or insert state of a data set.
    void setValue(const QVariant &v);
    void setNull() { setValue(QVariant()); }
    void setString(const QString &s) { setValue(s); }
    void setInteger(qint64 v) { setValue(v); }
    void setFloat(double v) { setValue(v); }
    void setDateTime(const QDateTime &v) { setValue(v); }

private:
    friend class Query;
    friend class DataSet;
    friend class Statement;
    QString name_;
    FieldType type_ = FieldType::Null;
    int size_ = 0, scale_ = 0;
    short sqltype_ = 0, subtype_ = 0;
    int index_ = 0;
    std::function<QVariant(int)> get_;
    std::function<void(int, const QVariant &)> set_;
};

// A parameter of a statement, by position; named parameters share a slot.
class Param {
public:
    QString name() const { return name_; }
    void setValue(const QVariant &v) { value_ = v; }
    void setNull() { value_ = QVariant(); }
    void setString(const QString &s) { value_ = s; }
    void setInteger(qint64 v) { value_ = QVariant::fromValue(v); }
    void setFloat(double v) { value_ = v; }
    void setDateTime(const QDateTime &v) { value_ = v; }
    void setDate(const QDate &v) { value_ = v; }
    void setBytes(const QByteArray &v) { value_ = v; }
    QVariant value() const { return value_; }

private:
    friend class Statement;
    QString name_;
    QVariant value_;
};

class Statement;

// An executable statement (TpFIBQuery).  For a select, execQuery() opens the
// cursor and fetches the first row; next() moves on.
class Query {
public:
    Query(Database &db, Transaction &tr);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    void setSQL(const QString &sql);
    QString sql() const;
    // Whether ":NAME" in the text marks parameters (off for schema scripts
    // whose bodies use ":variable").
    void setParseParams(bool on);
    // Commit after each execution; start the transaction when needed.
    void setAutoCommit(bool on) { autoCommit_ = on; }
    bool autoCommit() const { return autoCommit_; }
    Transaction &transaction() const { return *tr_; }
    void setTransaction(Transaction &tr);
    Database &database() const { return *db_; }

    int paramCount();
    Param &param(int i);
    Param &paramByName(const QString &name);  // the first one of that name
    // Sets every parameter of that name (case-insensitive).
    void setParam(const QString &name, const QVariant &v);
    void setParams(const QVariantList &values);

    void prepare();
    void execQuery();
    void close();

    bool isSelect();
    bool eof() const { return eof_; }
    bool next();  // fetches the next row; false at the end
    int fieldCount();
    Field &field(int i);
    Field &fieldByName(const QString &name);
    Field *findField(const QString &name);
    QVariantList rowValues();

    // Rows inserted, updated or deleted by the last execution.
    int rowsAffected() const { return rowsAffected_; }

private:
    Database *db_;
    Transaction *tr_;
    std::unique_ptr<Statement> st_;
    bool parseParams_ = true;
    bool autoCommit_ = false;
    bool eof_ = true;
    int rowsAffected_ = 0;
    std::vector<Field> fields_;
    QVariantList row_;
    // The update's rows and columns, read from the text at its first run.
    std::shared_ptr<const UpdateTarget> target_;
    bool targetRead_ = false;
    void noteOwnWrite();
};

// A buffered data set (TpFIBDataSet): all rows of the select are fetched
// into memory when it opens.  Blob columns come as blob ids; a blob's
// content is read through the data set's transaction when its value is first
// asked for and kept from then on.  A failed read throws Error.
class DataSet {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit DataSet(Database &db);
    ~DataSet();
    DataSet(const DataSet &) = delete;
    DataSet &operator=(const DataSet &) = delete;

    QString objectName;

    // Texts.  Parameters of the modifying texts are the field names (new
    // values) and OLD_ plus the field name (values as fetched).
    void setSelectSQL(const QString &s);
    QString selectSQL() const { return selectSQL_; }
    void setInsertSQL(const QString &s) { insertSQL_ = s; }
    void setUpdateSQL(const QString &s) { updateSQL_ = s; }
    void setDeleteSQL(const QString &s) { deleteSQL_ = s; }
    void setRefreshSQL(const QString &s) { refreshSQL_ = s; }
    QString insertSQL() const { return insertSQL_; }
    QString updateSQL() const { return updateSQL_; }
    QString deleteSQL() const { return deleteSQL_; }
    QString refreshSQL() const { return refreshSQL_; }

    // Replaces the select line that begins with the marker by the marker
    // followed by the condition (which begins with " and ").  Returns false
    // when no line carries the marker.
    bool setFilterMarker(const QString &marker, const QString &condition);

    void setTransaction(Transaction *t) { tr_ = t; }
    void setUpdateTransaction(Transaction *t) { utr_ = t; }
    Transaction *transaction() const;
    Transaction *updateTransaction() const;
    void setAutoCommit(bool on) { autoCommit_ = on; }
    // The key field filled from the generator on insert.
    void setGenerator(const QString &field, const QString &generator, int step = 1);

    // Parameters of the select.
    void setParam(const QString &name, const QVariant &v);
    QVariant paramValue(const QString &name) const;
    // Values for "?" placeholders, by position.
    void setParamValues(const QVariantList &values) { positional_ = values; }

    void open();
    void close();
    bool active() const { return state_ != State::Inactive; }
    // Open and browsing with the select text and parameters it was opened
    // with and no row inserted, posted or deleted since, so that opening it
    // again would run the same select.
    bool sameAsOpened() const;
    State state() const { return state_; }
    // Reopens with the same texts and keeps the current row when its key is
    // still there.
    void fullRefresh();
    // Re-reads the current row through the refresh text.
    void refresh();

    // Blob contents read from the server since the data set opened.
    qint64 blobReads() const { return blobReads_; }

    // Text columns of tables stored in Windows-1251 are fetched as their
    // stored bytes: text blobs as binary blobs (the server then makes no
    // converted copy of every row's blob during the fetch, and converts a
    // blob only when it is read), CHAR and VARCHAR columns as octets of the
    // same length, decoded by the data set (a quarter of the room in every
    // fetched row, and no conversion on the server).  The select is wrapped
    // as a derived table for it (its trailing ORDER BY of plain column names
    // moves outside); a select that cannot be wrapped runs as it is.  The
    // columns stay text to every user of the data set.
    void setCp1251TextBlobs(bool on) { cp1251TextBlobs_ = on; }
    bool cp1251TextBlobs() const { return cp1251TextBlobs_; }

    int recordCount() const { return static_cast<int>(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }
    int recNo() const { return cur_ + 1; }  // 1-based, 0 when empty
    void setRecNo(int n);
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }

    int fieldCount() const { return static_cast<int>(fields_.size()); }
    Field &field(int i);
    Field &fieldByName(const QString &name);
    Field *findField(const QString &name);
    int fieldIndex(const QString &name) const;  // -1 when absent
    // The text under which a field is shown to the user (labels, filter
    // lists); kept by field name (any letter case) across reopening.  The
    // field's name when none is set.
    void setDisplayLabel(const QString &field, const QString &label) { displayLabels_[field.toUpper()] = label; }
    QString displayLabel(const QString &field) const { return displayLabels_.value(field.toUpper(), field); }
    // Where windows show a field to the user (the label beside its editor,
    // a grid's column title).  A message that names a field asks them, the
    // latest first; the first caption given wins, else displayLabel().
    using CaptionSource = std::function<QString(const QString &field)>;
    int addCaptionSource(CaptionSource source);
    void removeCaptionSource(int id);
    QString fieldCaption(const QString &field) const;
    QVariant value(int row, int col) const;  // direct read without scrolling
    QVariant value(int col) const { return value(cur_, col); }
    // The current row's value as fetched or last posted (the edit buffer
    // aside).
    QVariant oldValue(int col) const;

    // Bookmarks stay valid across inserts and deletes of other rows.
    using Bookmark = quint64;
    Bookmark bookmark() const;
    bool bookmarkValid(Bookmark b) const;
    void gotoBookmark(Bookmark b);
    int rowOfBookmark(Bookmark b) const;  // -1 when gone
    Bookmark bookmarkOfRow(int row) const;

    // Case-insensitive by default; fields separated by ";".
    bool locate(const QString &fields, const QVariantList &values, bool caseInsensitive = true, bool partial = false);

    void edit();
    // The new row stands after the current one (first in an empty set).
    void insert();
    void append() { insert(); }
    void post();
    // A new row goes, and the row it was put under is current again.
    void cancel();
    void remove();  // Delete
    // Run a statement through the update transaction with this row's values.

    // Hooks.  A "before" hook that throws aborts the operation.
    std::function<void(DataSet &)> beforeScroll, afterScroll, beforeOpen, afterOpen, beforeClose, afterClose,
        beforePost, afterPost, beforeInsert, afterInsert, beforeEdit, afterEdit, beforeDelete, afterDelete,
        onNewRecord, beforeCancel, afterCancel;
    // Detaches the scroll hooks while code walks the rows.
    void disableControls() { ++controlsDisabled_; }
    void enableControls() { if (controlsDisabled_ > 0) --controlsDisabled_; }
    bool controlsDisabled() const { return controlsDisabled_ > 0; }

    // Views over the data set (the grid model) observe its changes; row is
    // the affected row (-1 for Reset and State).
    enum class Change { Reset, Row, Inserted, Removed, Current, State };
    using Observer = std::function<void(Change, int row)>;
    int addObserver(Observer o);
    void removeObserver(int id);

    // A row filter: only rows the function accepts (by row index over all
    // fetched rows) stay visible; the others are kept aside and come back
    // when the filter is cleared.  Applied at once and after every open.
    void setRowFilter(std::function<bool(int row)> accept);
    bool rowFiltered() const { return static_cast<bool>(rowFilter_); }

    // Reorders the rows in memory by the given columns (index, ascending);
    // stable, bookmarks stay valid.  Once: the next reading of the rows
    // comes in the select's order again.
    void sortRows(const std::vector<std::pair<int, bool>> &keys);

    // The order the rows are kept in: columns by name (a name the select
    // does not give is passed over), ascending or not, texts without regard
    // to case, nulls first.  Every reading of the rows follows it: open,
    // fullRefresh, a row filter set or cleared.  sortNow sorts the open rows
    // at once as well (as sortRows); without it they follow from the next
    // reading.  Empty: the select's own order.
    struct SortKey {
        QString field;
        bool ascending = true;
        bool operator==(const SortKey &) const = default;
    };
    void setSortOrder(std::vector<SortKey> keys, bool sortNow = true);
    const std::vector<SortKey> &sortOrder() const { return sortOrder_; }

    Database &database() const { return *db_; }

private:
    struct Row;
    struct Layout;
    // Fetched rows live in blocks of the data set's own (RowArena); a row
    // made or grown later holds a heap block of its own.
    struct RowArena;
    struct RowRelease {
        void operator()(Row *r) const;
    };
    using RowPtr = std::unique_ptr<Row, RowRelease>;
    QVariant cellValue(const Row &r, int col) const;
    // Reads the content of a blob column fetched as its id into the row.
    void loadBlob(const Row &r, int col) const;
    void putBlob(Row &r, int col, const QVariant &v) const;
    // Reads every unread blob of the column (before a walk that must not
    // fail half-way, such as a sort).
    void loadBlobs(int col) const;
    void buildFields();
    void fetchAll(Query &q);
    // Rewrites the statement's text to fetch the Windows-1251 text columns
    // as bytes; the result gives those columns the subtype they show to the
    // program (0 for the others; empty when unchanged).
    std::vector<short> wrapCp1251TextBlobs(Statement &st, Transaction &tr);
    // The text of such a blob as read.
    static QString cp1251BlobText(const QByteArray &bytes);
    // Reads one row by the refresh text, its parameters taken from the
    // values (OLD_X and X from the field X), into the values of the fields
    // it names; the Windows-1251 texts read as the list reads them.  False
    // when no row came.
    bool readRowByRefresh(Transaction &tr, const QVariantList &keys, QVariantList &vals) const;
    void scrollTo(int row);
    void execModify(const QString &sql, const QVariantList &newVals, Row *old);
    void bindModify(Query &q, const QVariantList &newVals, const QVariantList &oldVals);
    // True when the copy took values the program itself wrote meanwhile (the
    // update's values are bound again).
    bool guardRowVersion(Query &check, const QVariantList &newVals, const QVariantList &oldVals, Row &old);
    void storeRow(Row &r, const QVariantList &vals);
    QVariantList rowToList(int row) const;
    void notify(Change c, int row = -1);
    // Sorts rows_ stably by the columns; no hooks, no notice.
    void orderRows(const std::vector<std::pair<int, bool>> &keys);
    // sortOrder_ as column indexes of the open data set.
    std::vector<std::pair<int, bool>> sortOrderColumns() const;
    // orderRows on the open data set, keeping the current row, views told.
    void resort(const std::vector<std::pair<int, bool>> &keys);
    std::vector<SortKey> sortOrder_;

    Database *db_;
    Transaction *tr_ = nullptr, *utr_ = nullptr;
    bool autoCommit_ = true;
    QString selectSQL_, insertSQL_, updateSQL_, deleteSQL_, refreshSQL_;
    QString genField_, genName_;
    int genStep_ = 1;
    std::vector<std::pair<QString, QVariant>> params_;
    QVariantList positional_;
    State state_ = State::Inactive;
    std::vector<Field> fields_;
    std::vector<short> colTypes_;
    // CHAR and VARCHAR columns fetched as their Windows-1251 bytes.
    std::vector<char> rawText_;
    std::unique_ptr<RowArena> arena_;  // before the rows: they may live in it
    std::vector<RowPtr> rows_;
    std::vector<RowPtr> hidden_;  // rows the row filter refused
    void clearRows();
    std::function<bool(int)> rowFilter_;
    void applyRowFilter();
    void restoreHiddenRows();
    int cur_ = -1;
    bool eof_ = true, bof_ = true;
    QHash<QString, QString> displayLabels_;
    std::vector<std::pair<int, CaptionSource>> captionSources_;
    int nextCaptionSource_ = 1;
    // The error of a refused write, a text Windows-1251 cannot hold named
    // by its field and character; e itself otherwise.
    Error namedCharsetError(const Error &e, const QVariantList &newVals, const QVariantList &oldVals, bool inserting) const;
    QVariantList editBuf_;
    bool insertingNew_ = false;
    int controlsDisabled_ = 0;
    quint64 nextBookmark_ = 1;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
    mutable std::unordered_map<quint64, int> bmIndex_;
    mutable bool bmDirty_ = true;
    mutable qint64 blobReads_ = 0;
    bool cp1251TextBlobs_ = false;
    quint64 fetchSerial_ = 0;  // the transaction the blob ids came from
    // The select text and parameters of the last open.
    QString openedSQL_;
    bool changedSinceOpen_ = false;  // rows inserted, posted or deleted
    std::vector<std::pair<QString, QVariant>> openedParams_;
    QVariantList openedPositional_;
};

// Runs a script of statements separated by ";" (or the terminator set by
// "SET TERM"), committing after each.  Comments are skipped.
class Script {
public:
    static QStringList split(const QString &script);
    static void run(Database &db, const QString &script);
};

// Backup and restore through the services manager.
struct ServiceLogin {
    QString host;  // "" for the embedded engine, else "host" or "host/port"
    QString user = "SYSDBA";
    QString password;
};
void backupDatabase(const ServiceLogin &login, const QString &dbPath, const QString &backupFile,
                    const std::function<void(const QString &line)> &verbose = {});
// pageSize 0 keeps the page size of the backup.
void restoreDatabase(const ServiceLogin &login, const QString &backupFile, const QString &dbPath, bool replace,
                     const std::function<void(const QString &line)> &verbose = {}, int pageSize = 0);

// Gives the process /dev/null as its standard input.  The embedded engine's
// gbak asks for "the next volume" on standard input when a backup file ends
// early (a cut backup restored) or cannot be written on (a full disk); a
// program started from a terminal would wait there, unseen, for ever.  With
// no input the question meets the end of input and the service stops with an
// error.  Called at the start of the program, before any other thread.
void detachConsoleInput();

// Helpers shared by the layer and its users.
// The text of a failure's status vector: the engine's own lines, in Russian
// where the program has words for them.  A row held by another connection
// is said as lockConflictText() alone.
QString statusText(const intptr_t *status);
// A code the engine gives for a row another transaction holds or changed
// meanwhile (lock conflict or time-out, deadlock, update or read conflict,
// the concurrent transaction's number).
bool isLockCode(long code);
// What is said of a row held by another connection, whatever the road.
// Writes of many rows at once add what was kept.
const QString &lockConflictText();

}  // namespace fb
