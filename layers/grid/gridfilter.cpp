/*
 * Turns the text typed into each column's filter cell into one SQL condition with bound
 * parameters. parseFilterText splits the text into an optional leading operator and an operand,
 * and marks quoted and null operands. buildFilterSQL runs a ColumnBuilder per column, which picks
 * the test from the column's field kind and hands every value to a single shared Builder, so
 * parameter names run in one sequence over the whole condition and FilterSQL::params keeps the
 * order of binding. Input that cannot become a test throws FilterError naming the column's
 * caption.
 */
#include "gridfilter.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <set>

namespace qzgrid {

namespace {

enum class Kind { Text, BlobText, Int, Num, Date, DateTime, Time, Bool, Unsupported };

// Field types not listed here become Unsupported, which build() rejects only when the column's
// filter text is not empty.
Kind kindOf(fb::FieldType t)
{
    switch (t) {
    case fb::FieldType::String:
        return Kind::Text;
    case fb::FieldType::TextBlob:
        return Kind::BlobText;
    case fb::FieldType::Integer:
    case fb::FieldType::BigInt:
        return Kind::Int;
    case fb::FieldType::Float:
    case fb::FieldType::Numeric:
        return Kind::Num;
    case fb::FieldType::Date:
        return Kind::Date;
    case fb::FieldType::DateTime:
        return Kind::DateTime;
    case fb::FieldType::Time:
        return Kind::Time;
    case fb::FieldType::Boolean:
        return Kind::Bool;
    default:
        return Kind::Unsupported;
    }
}

bool isTextKind(Kind k) { return k == Kind::Text || k == Kind::BlobText; }

// The longest text a filter operand may have (characters); within the
// VARCHAR limit of every character set.
constexpr int kMaxOperand = 8000;

// Gives the operator's symbol both for error messages and, in compare, for the SQL itself; Default
// gives an empty text.
QString opText(FilterOp op)
{
    switch (op) {
    case FilterOp::Eq: return QStringLiteral("=");
    case FilterOp::Ne: return QStringLiteral("<>");
    case FilterOp::Gt: return QStringLiteral(">");
    case FilterOp::Lt: return QStringLiteral("<");
    case FilterOp::Ge: return QStringLiteral(">=");
    case FilterOp::Le: return QStringLiteral("<=");
    case FilterOp::Contains: return QStringLiteral("~");
    case FilterOp::NotContains: return QStringLiteral("!~");
    case FilterOp::StartsWith: return QStringLiteral("^");
    default: return QString();
    }
}

bool isLikeOp(FilterOp op)
{
    return op == FilterOp::Contains || op == FilterOp::NotContains || op == FilterOp::StartsWith;
}

// Parameter names are the prefix plus a counter from 1: with prefix "F" they are F1, F2 and so on.
// One Builder serves all columns of a buildFilterSQL call, so names never repeat within it.
class Builder {
public:
    Builder(const QString &prefix, FilterSQL &out) : prefix_(prefix), out_(out) {}

    // ":NAME" bound to the value, wrapped in a cast to the given type so the
    // comparison never depends on how the server describes the parameter.
    QString bind(const QVariant &v, const QString &castType)
    {
        QString name = prefix_ + QString::number(++n_);
        out_.params.emplace_back(name, v);
        return QStringLiteral("CAST(:%1 AS %2)").arg(name, castType);
    }

private:
    QString prefix_;
    FilterSQL &out_;
    int n_ = 0;
};

// Sized to the text's length in QString units, at least 1 so an empty quoted operand still gets a
// valid type: "abc" gives VARCHAR(3), "" gives VARCHAR(1).
QString varcharOf(const QString &s) { return QStringLiteral("VARCHAR(%1)").arg(std::max<qsizetype>(1, s.size())); }

class ColumnBuilder {
public:
    ColumnBuilder(const FilterColumn &c, Builder &b) : col_(c), b_(b), name_(c.sqlName) {}

    // Always throws, which is why the switch cases in build() that end in fail need no return or
    // break.
    [[noreturn]] void fail(const QString &what) const
    {
        throw FilterError(QStringLiteral("Фильтр столбца \"%1\": %2").arg(col_.caption, what));
    }

    // Returns the condition, or an empty text when the column adds none.
    QString build()
    {
        // The checks run in a fixed order: empty text, unsupported kind, operand length, null
        // operand, operator alone, lookup, then the kind's own test.
        const ParsedFilter p = parseFilterText(col_.text);
        if (p.empty())
            return QString();
        const Kind kind = kindOf(col_.type);
        if (kind == Kind::Unsupported)
            fail(QStringLiteral("по этому столбцу фильтр не задаётся"));
        if (p.operand.size() > kMaxOperand)
            fail(QStringLiteral("слишком длинный текст (больше %1 знаков)").arg(kMaxOperand));

        // A null word allows only the default operator, "=" or "<>"; any other operator fails.
        if (p.isNull) {
            if (p.op == FilterOp::Default || p.op == FilterOp::Eq)
                return name_ + QStringLiteral(" IS NULL");
            if (p.op == FilterOp::Ne)
                return name_ + QStringLiteral(" IS NOT NULL");
            fail(QStringLiteral("условие \"%1\" неприменимо к пустому значению").arg(opText(p.op)));
        }
        // An operator with nothing after it tests for emptiness. A quoted '' has an empty operand
        // but is quoted, so it falls through and compares with the empty string. "~", "!~" or "^"
        // alone add no condition.
        if (p.operand.isEmpty() && !p.quoted) {
            // An operator alone.
            if (p.op == FilterOp::Eq)
                return emptyTest(kind, true);
            if (p.op == FilterOp::Ne)
                return emptyTest(kind, false);
            if (isLikeOp(p.op))
                return QString();
            fail(QStringLiteral("после \"%1\" нет значения").arg(opText(p.op)));
        }
        // Lookup columns match the typed text against the list's display texts, whatever the
        // column's own kind.
        if (col_.lookup)
            return lookup(p);

        FilterOp op = p.op;
        // The bare text "abc" on a text column becomes a case-insensitive contains test; on any
        // other kind it becomes equality.
        if (op == FilterOp::Default)
            op = isTextKind(kind) ? FilterOp::Contains : FilterOp::Eq;
        if (isLikeOp(op)) {
            if (!isTextKind(kind))
                fail(QStringLiteral("условие \"%1\" применимо только к тексту").arg(opText(op)));
            return like(op, p.operand);
        }
        switch (kind) {
        case Kind::Text:
            return compare(op, b_.bind(p.operand, varcharOf(p.operand)));
        case Kind::BlobText:
            fail(QStringLiteral("для длинного текста задаётся только поиск части текста (~, !~, ^)"));
        case Kind::Int: {
            qint64 v;
            if (!tryParseInteger(p.operand, &v))
                fail(QStringLiteral("\"%1\" не является целым числом").arg(p.operand));
            return compare(op, b_.bind(QVariant::fromValue<qlonglong>(v), QStringLiteral("BIGINT")));
        }
        case Kind::Num: {
            double v;
            if (!tryParseNumber(p.operand, &v))
                fail(QStringLiteral("\"%1\" не является числом").arg(p.operand));
            return compare(op, b_.bind(v, QStringLiteral("DOUBLE PRECISION")));
        }
        case Kind::Date: {
            QDate d;
            if (!tryParseDate(p.operand, &d))
                fail(QStringLiteral("\"%1\" не является датой (дд.мм.гггг)").arg(p.operand));
            return compare(op, b_.bind(d, QStringLiteral("DATE")));
        }
        case Kind::DateTime: {
            QDateTime dt;
            bool dateOnly = false;
            if (!tryParseDateTime(p.operand, &dt, &dateOnly))
                fail(QStringLiteral("\"%1\" не является датой (дд.мм.гггг [чч:мм[:сс]])").arg(p.operand));
            // A DATETIME compared with a date alone is tested against the whole day rather than
            // its midnight.
            if (dateOnly)
                return wholeDay(op, dt);
            return compare(op, b_.bind(dt, QStringLiteral("TIMESTAMP")));
        }
        case Kind::Time: {
            QTime t;
            if (!tryParseTime(p.operand, &t))
                fail(QStringLiteral("\"%1\" не является временем (чч:мм[:сс])").arg(p.operand));
            return compare(op, b_.bind(t, QStringLiteral("TIME")));
        }
        case Kind::Bool: {
            const QString s = p.operand.trimmed().toLower();
            bool v;
            // Besides 1 and 0, "true"/"false" and the Russian yes/no words are accepted,
            // case-insensitively after trimming.
            if (s == "1" || s == "true" || s == QStringLiteral("да"))
                v = true;
            else if (s == "0" || s == "false" || s == QStringLiteral("нет"))
                v = false;
            else
                fail(QStringLiteral("\"%1\" не является логическим значением (1 или 0)").arg(p.operand));
            if (op != FilterOp::Eq && op != FilterOp::Ne)
                fail(QStringLiteral("условие \"%1\" неприменимо к логическому значению").arg(opText(op)));
            return compare(op, b_.bind(v, QStringLiteral("BOOLEAN")));
        }
        default:
            fail(QStringLiteral("по этому столбцу фильтр не задаётся"));
        }
    }

private:
    // For "<>" rows holding NULL are added explicitly: in SQL NULL <> x is not true, so without it
    // those rows would be dropped.
    QString compare(FilterOp op, const QString &value)
    {
        if (op == FilterOp::Ne)  // rows without a value differ too
            return QStringLiteral("(%1 IS NULL OR %1 <> %2)").arg(name_, value);
        return QStringLiteral("%1 %2 %3").arg(name_, opText(op), value);
    }

    // Text counts as empty when NULL or blank after TRIM; blob text when NULL or zero characters
    // long; other kinds only when NULL.
    QString emptyTest(Kind kind, bool isEmpty)
    {
        if (kind == Kind::Text)
            return isEmpty ? QStringLiteral("(%1 IS NULL OR TRIM(%1) = '')").arg(name_)
                           : QStringLiteral("(%1 IS NOT NULL AND TRIM(%1) <> '')").arg(name_);
        if (kind == Kind::BlobText)
            return isEmpty ? QStringLiteral("(%1 IS NULL OR CHAR_LENGTH(%1) = 0)").arg(name_)
                           : QStringLiteral("(%1 IS NOT NULL AND CHAR_LENGTH(%1) > 0)").arg(name_);
        return name_ + (isEmpty ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
    }

    // Both sides are upper-cased so the match ignores case, and the ESCAPE character is the
    // backslash that escapeLike inserts. Operand "50%" gives the pattern "%50\%%" for contains and
    // "50\%%" for starts-with.
    QString like(FilterOp op, const QString &operand)
    {
        const QString esc = escapeLike(operand);
        const QString pattern = op == FilterOp::StartsWith ? esc + '%' : '%' + esc + '%';
        const QString test = QStringLiteral("UPPER(%1) LIKE UPPER(%2) ESCAPE '\\'")
                                 .arg(name_, b_.bind(pattern, varcharOf(pattern)));
        if (op == FilterOp::NotContains)
            return QStringLiteral("(%1 IS NULL OR NOT (%2))").arg(name_, test);
        return test;
    }

    // The day runs from its midnight (from) up to the next midnight (to), excluded. "> D" thus
    // means from the next midnight on, and "<= D" means before the next midnight.
    QString wholeDay(FilterOp op, const QDateTime &day)
    {
        const QDateTime from(day.date(), QTime(0, 0));
        const QDateTime to = from.addDays(1);
        const QString ts = QStringLiteral("TIMESTAMP");
        // Parameters are numbered in the order of the text: bind one at a time.
        switch (op) {
        case FilterOp::Eq: {
            const QString a = b_.bind(from, ts);
            const QString b = b_.bind(to, ts);
            return QStringLiteral("(%1 >= %2 AND %1 < %3)").arg(name_, a, b);
        }
        case FilterOp::Ne: {
            const QString a = b_.bind(from, ts);
            const QString b = b_.bind(to, ts);
            return QStringLiteral("(%1 IS NULL OR %1 < %2 OR %1 >= %3)").arg(name_, a, b);
        }
        case FilterOp::Gt:
            return QStringLiteral("%1 >= %2").arg(name_, b_.bind(to, ts));
        case FilterOp::Ge:
            return QStringLiteral("%1 >= %2").arg(name_, b_.bind(from, ts));
        case FilterOp::Lt:
            return QStringLiteral("%1 < %2").arg(name_, b_.bind(from, ts));
        case FilterOp::Le:
            return QStringLiteral("%1 < %2").arg(name_, b_.bind(to, ts));
        default:
            fail(QStringLiteral("условие \"%1\" неприменимо к дате").arg(opText(op)));
        }
    }

    // Binds a lookup key with the cast of the column's key type; kinds not listed here are bound
    // as text sized to the key's string form.
    QString keyCast(const QVariant &key)
    {
        switch (kindOf(col_.keyType)) {
        case Kind::Int:
            return b_.bind(QVariant::fromValue<qlonglong>(key.toLongLong()), QStringLiteral("BIGINT"));
        case Kind::Num:
            return b_.bind(key.toDouble(), QStringLiteral("DOUBLE PRECISION"));
        case Kind::Date:
            return b_.bind(key.toDate(), QStringLiteral("DATE"));
        case Kind::DateTime:
            return b_.bind(key.toDateTime(), QStringLiteral("TIMESTAMP"));
        default: {
            const QString s = key.toString();
            return b_.bind(s, varcharOf(s));
        }
        }
    }

    // Collects the keys of every list item whose text matches the operand, skipping null keys and
    // keys whose string form was already seen, and turns them into IN lists.
    QString lookup(const ParsedFilter &p)
    {
        FilterOp op = p.op == FilterOp::Default ? FilterOp::Contains : p.op;
        if (!(op == FilterOp::Eq || op == FilterOp::Ne || isLikeOp(op)))
            fail(QStringLiteral("условие \"%1\" неприменимо к значению из списка").arg(opText(op)));
        const bool negative = op == FilterOp::Ne || op == FilterOp::NotContains;
        std::vector<QVariant> keys;
        std::set<QString> seen;
        for (const auto &[key, text] : col_.lookupItems) {
            bool match;
            if (op == FilterOp::Eq || op == FilterOp::Ne)
                match = text.compare(p.operand, Qt::CaseInsensitive) == 0;
            else if (op == FilterOp::StartsWith)
                match = text.startsWith(p.operand, Qt::CaseInsensitive);
            else
                match = text.contains(p.operand, Qt::CaseInsensitive);
            if (match && !key.isNull() && seen.insert(key.toString()).second)
                keys.push_back(key);
        }
        // With no matching key a positive test matches no row ("1=0"), while a negative test adds
        // no condition, so every row passes.
        if (keys.empty())
            return negative ? QString() : QStringLiteral("1=0");
        QStringList groups;
        // Keys go into IN lists of at most 250 joined by OR: 600 keys give lists of 250, 250 and
        // 100.
        constexpr size_t kGroup = 250;
        for (size_t i = 0; i < keys.size(); i += kGroup) {
            QStringList values;
            for (size_t j = i; j < std::min(keys.size(), i + kGroup); ++j)
                values << keyCast(keys[j]);
            groups << QStringLiteral("%1 IN (%2)").arg(name_, values.join(QStringLiteral(", ")));
        }
        const QString in = groups.join(QStringLiteral(" OR "));
        // The negative form also keeps rows whose key is NULL, as compare does for "<>".
        if (negative)
            return QStringLiteral("(%1 IS NULL OR NOT (%2))").arg(name_, in);
        return QStringLiteral("(%1)").arg(in);
    }

    const FilterColumn &col_;
    Builder &b_;
    QString name_;
};

// Removes all whitespace, inner too, so "1 000" reads as "1000" in the number parsers.
QString stripBlanks(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!c.isSpace())
            out += c;
    return out;
}

}  // namespace

// Returns a default ParsedFilter (empty) for blank text; otherwise the operator, if any, comes off
// the front and the rest, trimmed, is the operand.
ParsedFilter parseFilterText(const QString &text)
{
    ParsedFilter p;
    QString t = text.trimmed();
    if (t.isEmpty())
        return p;
    // Two-character operators come first so that "<>", ">=" and "<=" are not read as "<" or ">"
    // followed by text starting with "=" or ">".
    static const std::pair<const char *, FilterOp> ops[] = {
        {"<>", FilterOp::Ne}, {"!=", FilterOp::Ne}, {">=", FilterOp::Ge}, {"<=", FilterOp::Le},
        {"!~", FilterOp::NotContains}, {"=", FilterOp::Eq}, {">", FilterOp::Gt}, {"<", FilterOp::Lt},
        {"~", FilterOp::Contains}, {"^", FilterOp::StartsWith},
    };
    for (const auto &[sym, op] : ops) {
        const QString s = QString::fromLatin1(sym);
        if (t.startsWith(s)) {
            p.op = op;
            t = t.mid(s.size()).trimmed();
            break;
        }
    }
    // Only a text at least two characters long and quoted at both ends counts as quoted; the
    // quotes are dropped and, unlike bare text, it is never taken as a null word.
    if (t.size() >= 2 && t.startsWith('\'') && t.endsWith('\'')) {
        p.quoted = true;
        p.operand = t.mid(1, t.size() - 2);
    } else {
        p.operand = t;
        // "null" or the Russian word for empty, in any case, stand for NULL.
        p.isNull = t.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0 ||
                   t.compare(QStringLiteral("пусто"), Qt::CaseInsensitive) == 0;
    }
    return p;
}

// Each non-empty condition is added as " and (…)", so the result appends to an existing condition;
// it stays empty when no column adds one.
FilterSQL buildFilterSQL(const std::vector<FilterColumn> &columns, const QString &paramPrefix)
{
    FilterSQL out;
    Builder b(paramPrefix, out);
    for (const FilterColumn &c : columns) {
        const QString cond = ColumnBuilder(c, b).build();
        if (!cond.isEmpty())
            out.condition += QStringLiteral(" and (%1)").arg(cond);
    }
    return out;
}

// Wraps the name in double quotes and doubles any quote inside it: a"b becomes "a""b".
QString quoteIdentifier(const QString &name)
{
    QString n = name;
    n.replace('"', QStringLiteral("\"\""));
    return '"' + n + '"';
}

// Puts a backslash before each backslash, % and _, so they match literally with ESCAPE '\'.
QString escapeLike(const QString &s)
{
    QString out;
    out.reserve(s.size() + 4);
    for (QChar c : s) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

// Fails on empty input and on any text toLongLong rejects, including values beyond the 64-bit
// range; *out is left untouched on failure.
bool tryParseInteger(const QString &s, qint64 *out)
{
    const QString t = stripBlanks(s);
    if (t.isEmpty())
        return false;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    if (ok && out)
        *out = v;
    return ok;
}

// A comma is read as the decimal point, so "1,5" gives 1.5; "1.000,5" has two points and fails.
// Only digits, the point, signs and the exponent letter pass, parsing uses the C locale, and
// infinite or NaN results are refused.
bool tryParseNumber(const QString &s, double *out)
{
    QString t = stripBlanks(s);
    t.replace(',', '.');
    if (t.isEmpty() || t.count('.') > 1)
        return false;
    for (QChar c : t)
        if (!(c.isDigit() || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    if (out)
        *out = v;
    return true;
}

// Tries the zero-padded form, then the unpadded one; a date that does not exist on the calendar is
// invalid in both and fails.
bool tryParseDate(const QString &s, QDate *out)
{
    const QString t = s.trimmed();
    for (const char *f : {"dd.MM.yyyy", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(t, QString::fromLatin1(f));
        if (d.isValid()) {
            if (out)
                *out = d;
            return true;
        }
    }
    return false;
}

bool tryParseTime(const QString &s, QTime *out)
{
    const QString t = s.trimmed();
    // Formats are tried in order, with seconds first; a time past 23:59:59 is invalid and fails.
    for (const char *f : {"hh:mm:ss", "h:m:s", "hh:mm", "h:m"}) {
        const QTime v = QTime::fromString(t, QString::fromLatin1(f));
        if (v.isValid()) {
            if (out)
                *out = v;
            return true;
        }
    }
    return false;
}

// Splits at the first space: text without one must be a date alone (midnight, dateOnly set), text
// with one must be a date, a space and a time.
bool tryParseDateTime(const QString &s, QDateTime *out, bool *dateOnly)
{
    const QString t = s.trimmed();
    const qsizetype sp = t.indexOf(' ');
    QDate d;
    if (sp < 0) {
        if (!tryParseDate(t, &d))
            return false;
        if (out)
            *out = QDateTime(d, QTime(0, 0));
        if (dateOnly)
            *dateOnly = true;
        return true;
    }
    QTime tm;
    if (!tryParseDate(t.left(sp), &d) || !tryParseTime(t.mid(sp + 1), &tm))
        return false;
    if (out)
        *out = QDateTime(d, tm);
    if (dateOnly)
        *dateOnly = false;
    return true;
}

}  // namespace qzgrid
