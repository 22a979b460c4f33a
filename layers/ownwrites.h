// The rows this program itself wrote, and what it wrote into them.  A data
// set that read a row before such a write finds the new value at its save;
// the changed-row check takes it as the program's own and not as another
// user's change (the copy then takes the value, and the save keeps it).
// The connections of one program share one journal: a worker's connection
// takes the journal of the connection it was made from.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace fb {

// "update T set C = ?, D = 1, E = f(?) where K = ? and L = ?" read once:
// the table, the key columns with their parameters, and each written column
// with its parameter or literal (a column written by an expression is left
// out).  Parameters count from 0 in the order of their "?" marks.
struct UpdateTarget {
    QString table;
    std::vector<std::pair<QString, int>> keys;  // column, parameter
    struct Set {
        QString column;
        int param = -1;  // -1: the literal
        QVariant literal;
    };
    std::vector<Set> sets;
    bool valid() const { return !table.isEmpty() && !keys.empty() && !sets.empty(); }
};

// The text with "?" marks only (as the statement layer makes it).
UpdateTarget parseUpdateTarget(const QString &text);

// The key terms "K = ?" of a condition joined by "and", with the index of
// each one's mark among the condition's marks; empty when the condition is
// anything else.
std::vector<std::pair<QString, int>> parseKeyTerms(const QString &condition);

class WriteJournal {
public:
    // Notes an update that changed rows; param gives the bound values.
    void note(const UpdateTarget &t, const std::function<QVariant(int)> &param);
    // The count of writes noted so far: a data set takes it before it reads
    // its rows.
    quint64 mark() const;
    // The value this program last wrote into the column of the row that the
    // key column's value names, when it wrote it after the mark (a write
    // before the rows were read explains nothing in them); false otherwise.
    bool lastWritten(const QString &table, const QString &keyColumn, const QVariant &key, const QString &column,
                     quint64 since, QVariant &value) const;

private:
    static QString rowKey(const QString &table, const QString &keyColumn, const QVariant &key);
    struct Written {
        QVariant value;
        quint64 serial = 0;
    };
    mutable std::mutex mutex_;
    quint64 serial_ = 0;
    QHash<QString, QHash<QString, Written>> rows_;  // row -> column -> value
    std::deque<QString> order_;                      // rows, oldest first
};

}  // namespace fb
