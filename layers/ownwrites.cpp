/*
 * Parses the text of an SQL update into its table, its key columns and the columns it sets, and
 * keeps one journal, shared across threads, of what such updates wrote into each row.
 * parseUpdateTarget matches the statement's three parts with one expression. markPositions and
 * marksBefore then turn each "?" outside quotes into its zero-based parameter index, so that every
 * key and every set refers to a bound value. WriteJournal::note stores the written columns under
 * each key term's row and stamps them with a rising serial. lastWritten answers only for a column
 * whose serial is past a mark the caller took earlier. One mutex guards the serial, the rows and
 * their order.
 */
#include "ownwrites.h"

#include <QRegularExpression>

namespace fb {

namespace {

// The rows kept: the program's recent writes, not a whole import.
constexpr size_t kRowsKept = 2048;

// An unquoted name is trimmed and upper-cased, and a quoted one keeps its case with only the
// quotes dropped: "Name" gives Name, and name gives NAME. Parsing and lookups both pass names
// through here, so an unquoted name matches whatever case the statement used.
QString bareName(QString name)
{
    name = name.trimmed();
    // The size test stops a lone `"` from counting as both the opening and the closing quote.
    if (name.startsWith('"') && name.endsWith('"') && name.size() >= 2)
        return name.mid(1, name.size() - 2);
    return name.toUpper();
}

// Positions of the "?" marks outside quotes.
std::vector<int> markPositions(const QString &s)
{
    // A quote opens on ' or " and closes only on the same character, so a "?" inside a string
    // literal or a quoted name is not counted. A doubled '' closes and reopens at once, which
    // leaves the result unchanged. Example: in "set A = '?', B = ?" only the second "?" is
    // recorded.
    std::vector<int> out;
    QChar quote;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            out.push_back(i);
        }
    }
    return out;
}

int marksBefore(const std::vector<int> &marks, int pos)
{
    // The positions are ascending, so lower_bound gives the count of marks that start before pos,
    // which is also the zero-based index of a mark that sits exactly at pos: with marks {10, 30,
    // 52}, pos 30 gives 1.
    return static_cast<int>(std::lower_bound(marks.begin(), marks.end(), pos) - marks.begin());
}

// A literal the program writes as it stands: a number, a quoted text, null.
bool literalValue(const QString &expr, QVariant &out)
{
    // Only these forms are accepted: null (any case, giving an invalid QVariant), an integer
    // (qlonglong), a decimal with digits on both sides of the point (double), or one single-quoted
    // text. Forms such as 1e5, .5 or a call return false, and the caller then leaves that column
    // out.
    static const QRegularExpression integer(QStringLiteral(R"(^-?\d+$)"));
    static const QRegularExpression decimal(QStringLiteral(R"(^-?\d+\.\d+$)"));
    if (expr.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
        out = QVariant();
        return true;
    }
    if (integer.match(expr).hasMatch()) {
        out = expr.toLongLong();
        return true;
    }
    if (decimal.match(expr).hasMatch()) {
        out = expr.toDouble();
        return true;
    }
    if (expr.size() >= 2 && expr.startsWith('\'') && expr.endsWith('\'')) {
        const QString inner = expr.mid(1, expr.size() - 2);
        // Once every doubled quote is removed, any quote still left is a lone one, so the text is
        // more than one literal. Example: 'it''s' gives it's, while 'a' || 'b' is refused.
        if (QString(inner).remove(QLatin1String("''")).contains('\''))
            return false;
        out = QString(inner).replace(QLatin1String("''"), QLatin1String("'"));
        return true;
    }
    return false;
}

}  // namespace

// The condition is split at "and" with blanks around it, and each piece must be exactly one
// column, "=" and "?", with optional brackets. Any other piece empties the whole result. Each
// accepted term holds one mark, so the i-th term gets parameter i within the condition.
std::vector<std::pair<QString, int>> parseKeyTerms(const QString &condition)
{
    static const QRegularExpression andRe(QStringLiteral(R"(\s+and\s+)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression term(QStringLiteral(R"(^\(?\s*("?[\w$]+"?)\s*=\s*\?\s*\)?$)"));
    std::vector<std::pair<QString, int>> out;
    const QStringList terms = condition.trimmed().split(andRe);
    int mark = 0;
    for (const QString &t : terms) {
        const QRegularExpressionMatch m = term.match(t.trimmed());
        if (!m.hasMatch())
            return {};
        out.emplace_back(bareName(m.captured(1)), mark++);
    }
    // The term count must equal the count of "?" marks outside quotes in the whole condition, so
    // that every mark in the condition is a key parameter and no index points at the wrong value.
    if (mark != static_cast<int>(markPositions(condition).size()))
        return {};
    return out;
}

// A text that is not an update, or whose condition is not made only of key terms, returns with an
// empty table, and valid() is then false.
UpdateTarget parseUpdateTarget(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*update\s+("?[\w$]+"?)\s+set\s+(.+?)\s+where\s+(.+?)\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression assign(QStringLiteral(R"(^\s*("?[\w$]+"?)\s*=\s*(.+?)\s*$)"),
                                           QRegularExpression::DotMatchesEverythingOption);
    UpdateTarget t;
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return t;
    const std::vector<int> marks = markPositions(text);
    // Offsets the key marks by the marks that come before the condition. Example: in "update T set
    // A = ?, B = ? where K = ?" two marks precede the condition, so K's local index 0 becomes
    // parameter 2.
    const int whereFirst = marksBefore(marks, m.capturedStart(3));
    for (auto [column, mark] : parseKeyTerms(m.captured(3)))
        t.keys.emplace_back(column, whereFirst + mark);
    if (t.keys.empty())
        return t;
    // The assignments, split at the commas outside brackets and quotes.
    const QString list = m.captured(2);
    const int listStart = m.capturedStart(2);
    int depth = 0, start = 0;
    QChar quote;
    // The loop runs one step past the end with a made-up comma, so the last assignment goes
    // through the same branch as the others.
    for (int i = 0; i <= list.size(); ++i) {
        const QChar c = i < list.size() ? list[i] : QChar(',');
        // Inside quotes nothing counts, so a comma in 'a,b' or in a quoted name does not split an
        // assignment.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (c == ',' && depth == 0) {
            // At a comma outside brackets, the text from start up to here is one assignment; start
            // then moves past the comma.
            const QString part = list.mid(start, i - start);
            const QRegularExpressionMatch a = assign.match(part);
            if (a.hasMatch()) {
                UpdateTarget::Set s;
                s.column = bareName(a.captured(1));
                const QString expr = a.captured(2);
                // listStart + start + capturedStart(2) is the mark's position in the whole text,
                // so marksBefore gives its statement-wide index. In the example above, B's "?" has
                // one mark before it and so gets parameter 1.
                if (expr == QLatin1String("?")) {
                    s.param = marksBefore(marks, listStart + start + a.capturedStart(2));
                    t.sets.push_back(s);
                } else if (literalValue(expr, s.literal)) {
                    t.sets.push_back(s);
                }
            }
            start = i + 1;
        }
    }
    // The table is set only once keys exist. A statement whose sets were all dropped keeps sets
    // empty and so stays invalid.
    t.table = bareName(m.captured(1));
    return t;
}

// Joins table, key column and value with a separator character. A byte-array key is written as hex
// after "x" and any other key as its text after "v", so bytes never collide with text of the same
// characters. Both note and lastWritten pass bare names, so they build the same key.
QString WriteJournal::rowKey(const QString &table, const QString &keyColumn, const QVariant &key)
{
    const QString value = key.typeId() == QMetaType::QByteArray ? "x" + QString::fromLatin1(key.toByteArray().toHex())
                                                                : "v" + key.toString();
    return table + QChar(0x1f) + keyColumn + QChar(0x1f) + value;
}

void WriteJournal::note(const UpdateTarget &t, const std::function<QVariant(int)> &param)
{
    // An invalid target is dropped before the serial moves, so mark() counts only updates that
    // named a table, keys and sets.
    if (!t.valid())
        return;
    std::lock_guard lock(mutex_);
    // The serial is raised before use, so the first write is 1, above the starting mark of 0. That
    // write is then reported to a reader whose mark was 0.
    const quint64 serial = ++serial_;
    QHash<QString, Written> values;
    for (const UpdateTarget::Set &s : t.sets)
        values.insert(s.column, Written{s.param >= 0 ? param(s.param) : s.literal, serial});
    // Each key term names the row (a contact by its client and its own id is
    // found by its own id).
    for (const auto &[column, mark] : t.keys) {
        const QVariant key = param(mark);
        // A null or invalid key value names no row and is skipped, while the other key terms still
        // record the values.
        if (key.isNull() || !key.isValid())
            continue;
        const QString row = rowKey(t.table, column, key);
        auto it = rows_.find(row);
        if (it == rows_.end()) {
            rows_.insert(row, values);
            order_.push_back(row);
            // A new row beyond kRowsKept drops the oldest rows from both rows_ and order_: the
            // 2049th new row drops the first. A row written again keeps its old place in the
            // order.
            while (order_.size() > kRowsKept) {
                rows_.remove(order_.front());
                order_.pop_front();
            }
        } else {
            // Columns written again take the new value and serial, and columns not in this update
            // keep their earlier entries.
            it->insert(values);
        }
    }
}

quint64 WriteJournal::mark() const
{
    // Read under the same lock as note, so a mark never falls between a serial's increment and its
    // values being stored.
    std::lock_guard lock(mutex_);
    return serial_;
}

bool WriteJournal::lastWritten(const QString &table, const QString &keyColumn, const QVariant &key,
                               const QString &column, quint64 since, QVariant &value) const
{
    std::lock_guard lock(mutex_);
    // Names go through bareName here, so a caller may pass them in any case. The key must have the
    // same type class (bytes or text) as the noted parameter.
    auto row = rows_.constFind(rowKey(bareName(table), bareName(keyColumn), key));
    if (row == rows_.constEnd())
        return false;
    auto it = row->constFind(bareName(column));
    // A serial at or below since belongs to a write from before the caller read its rows, so it
    // returns false and leaves value untouched.
    if (it == row->constEnd() || it->serial <= since)
        return false;
    value = it->value;
    return true;
}

}  // namespace fb
