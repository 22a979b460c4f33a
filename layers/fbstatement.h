// Low-level prepared statement over the ISC API (XSQLDA), used by Query and
// DataSet.  Callers hold the connection's mutex.
#pragma once

#include "fbdb.h"

#include <ibase.h>

namespace fb {

// Throws Error built from the status vector when it holds an error.
void check(const ISC_STATUS *status);
// Calls the connection-lost hook when the error says the connection is gone.
void reportIfConnectionLost(const Error &e);

// "?" and ":NAME" placeholders; names are upper-cased ("" for "?").
struct ParsedSQL {
    std::string text;                 // UTF-8 text with "?" only
    std::vector<QString> paramNames;  // one per "?" in order
};
ParsedSQL parseParams(const QString &sql, bool parseNames);

// Output column metadata.
struct ColumnInfo {
    QString name;    // alias name, upper-case as the server gives it
    QString relName; // table of the column ("" for expressions)
    QString fieldName;
    short sqltype = 0;  // without the nullable bit
    short subtype = 0;
    short scale = 0;
    short len = 0;
    int charLen = 0;
};

FieldType fieldTypeOf(short sqltype, short subtype, short scale);

class Statement {
public:
    explicit Statement(Database &db);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void setSQL(const QString &sql, bool parseNames);
    QString sql() const { return sql_; }
    bool prepared() const { return handle_ != 0; }
    void prepare(Transaction &tr);
    void unprepare();

    int paramCount() const { return in_ ? in_->sqld : static_cast<int>(parsed_.paramNames.size()); }
    const std::vector<QString> &paramNames() const { return parsed_.paramNames; }
    std::vector<Param> &params() { return params_; }

    int stmtType() const { return type_; }
    bool isSelect() const { return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd; }

    // Executes with the parameter values; for a select the cursor is open
    // afterwards.  For EXECUTE PROCEDURE the outputs are the single row.
    void execute(Transaction &tr);
    bool fetch();  // next row into the output buffer; false at the end
    void closeCursor();
    int rowsAffected();
    bool hasSingletonRow() const { return singletonRow_; }

    int columnCount() const { return out_ ? out_->sqld : 0; }
    const std::vector<ColumnInfo> &columns() const { return columns_; }
    bool isNull(int col) const;
    QVariant value(int col) const;  // decoded from the output buffer

    // Raw access for the data set's row store.
    const XSQLVAR &outVar(int col) const { return out_->sqlvar[col]; }
    // Reads a blob's content in the given transaction.
    QByteArray readBlob(const ISC_QUAD &id, Transaction &tr) const;
    Transaction *cursorTransaction() const { return cursorTr_; }

private:
    void allocOut();
    void bindParams(Transaction &tr);

    Database *db_;
    QString sql_;
    ParsedSQL parsed_;
    bool parseNames_ = true;
    isc_stmt_handle handle_ = 0;
    quint64 gen_ = 0;  // the connection's generation at prepare
    XSQLDA *in_ = nullptr, *out_ = nullptr;
    std::vector<char> outBuf_;
    std::vector<short> outNull_;
    std::vector<std::string> inData_;
    std::vector<short> inNull_;
    std::vector<Param> params_;
    std::vector<ColumnInfo> columns_;
    int type_ = 0;
    bool cursorOpen_ = false;
    bool singletonRow_ = false;
    Transaction *cursorTr_ = nullptr;
};

// Reads a blob's content by its id in the given transaction.
QByteArray readBlob(Database &db, const ISC_QUAD &id, Transaction &tr);

// Conversions shared with the data set.
QDateTime decodeTimestamp(const ISC_TIMESTAMP &ts);
QDate decodeDate(ISC_DATE d);
QTime decodeTime(ISC_TIME t);
ISC_TIMESTAMP encodeTimestamp(const QDateTime &dt);
ISC_DATE encodeDate(const QDate &d);
ISC_TIME encodeTime(const QTime &t);

}  // namespace fb
