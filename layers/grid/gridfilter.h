// Conditions of the grid's filter row.  The text a user types into a
// column's filter cell is read as an optional operator and an operand; the
// operand is converted to the column's type and bound as a parameter, and
// the column enters the SQL only as the identifier (or expression) that the
// program gave it.  Nothing the user typed is ever put into the SQL text.
//
// Filter texts:
//   text            text columns: contains (case-insensitive); other
//                   columns: equals
//   =v  <>v  !=v    equals / differs
//   >v  <v  >=v  <=v
//   ~v              contains (case-insensitive)
//   !~v             does not contain (case-insensitive)
//   ^v              begins with (case-insensitive)
//   null, пусто     the value is missing (=null likewise; <>null: present)
//   =  (alone)      missing or empty;  <> (alone): present and not empty
// An operand in single quotes is taken literally between them ('a b',
// 'null', '>5').  Numbers take "," or "." as the decimal separator; dates
// are dd.mm.yyyy, times hh:mm[:ss]; a date alone on a date-and-time column
// stands for that whole day.
#pragma once

#include "fbdb.h"

#include <QString>
#include <QVariant>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qzgrid {

// A filter text that cannot be applied: the message names the column and
// the text.  Nothing has been run when it is thrown.
class FilterError : public std::runtime_error {
public:
    explicit FilterError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

enum class FilterOp { Default, Eq, Ne, Gt, Lt, Ge, Le, Contains, NotContains, StartsWith };

struct ParsedFilter {
    FilterOp op = FilterOp::Default;
    QString operand;
    bool quoted = false;   // the operand stood in quotes
    bool isNull = false;   // the unquoted keyword null / пусто
    bool empty() const { return op == FilterOp::Default && operand.isEmpty() && !quoted && !isNull; }
};

ParsedFilter parseFilterText(const QString &text);

// One column's filter as the builder sees it.
struct FilterColumn {
    QString caption;                        // for messages
    QString sqlName;                        // identifier or expression chosen by the program
    fb::FieldType type = fb::FieldType::String;
    QString text;                           // what the user typed
    // A lookup list: the operand is matched against the shown texts and the
    // condition is over the keys of the matching items.
    bool lookup = false;
    std::vector<std::pair<QVariant, QString>> lookupItems;  // key, shown text
    fb::FieldType keyType = fb::FieldType::Integer;
};

struct FilterSQL {
    QString condition;  // "" or " and (...) and (...)"
    std::vector<std::pair<QString, QVariant>> params;
};

// Builds the condition of all columns with a non-empty text; parameters are
// named paramPrefix + 1, 2, ...  Throws FilterError.
FilterSQL buildFilterSQL(const std::vector<FilterColumn> &columns, const QString &paramPrefix = QStringLiteral("QZGF"));

// "NAME" with inner quotes doubled.
QString quoteIdentifier(const QString &name);
// The text with \, % and _ escaped by "\" for LIKE ... ESCAPE '\'.
QString escapeLike(const QString &s);

// Conversions shared with in-grid editing; false when the text is not of
// the kind.
bool tryParseInteger(const QString &s, qint64 *out);
bool tryParseNumber(const QString &s, double *out);
bool tryParseDate(const QString &s, QDate *out);
// dd.mm.yyyy with an optional hh:mm[:ss]; dateOnly tells which was given.
bool tryParseDateTime(const QString &s, QDateTime *out, bool *dateOnly);
bool tryParseTime(const QString &s, QTime *out);

}  // namespace qzgrid
