/*
 * Finds how many characters a text column holds and makes editors keep within that number.
 * ofColumn prepares a select that fetches no rows and reads the size of its first field through
 * ofField. It caches the answer per database name, generation, table and column. cut, apply and
 * the delegate turn that number into a shortened text or an editor limit.
 */
#include "textlimit.h"

#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <mutex>

namespace textlimit {

int ofField(const fb::Field *f)
{
    // A null field, a non-string field, or a string with no positive size gives 0, which every
    // caller treats as no limit.
    return f && f->type() == fb::FieldType::String && f->size() > 0 ? f->size() : 0;
}

int ofColumn(fb::Database &db, const QString &table, const QString &column)
{
    static std::mutex m;
    static QHash<QString, int> known;
    // The key upper-cases table and column, so different spellings share one entry, and it
    // includes the database's name and generation.
    const QString key = QStringLiteral("%1|%2|%3.%4")
                            .arg(db.databaseName())
                            .arg(db.generation())
                            .arg(table.toUpper(), column.toUpper());
    {
        std::lock_guard lock(m);
        if (auto it = known.constFind(key); it != known.constEnd())
            return *it;
    }
    // Neither this early 0 nor the 0 after an error is cached, so a later call asks the database
    // again.
    if (!db.connected())
        return 0;
    int n = 0;
    try {
        // The cache lock is not held during the query, so two threads may both ask for the same
        // column. Both store the same number.
        std::lock_guard dbLock(db.mutex());
        fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
        tr.start();
        fb::Query q(db, tr);
        // Names chosen by the program, never by a user.
        q.setSQL(QStringLiteral("select first 0 %1 from %2").arg(column, table));
        q.prepare();
        n = q.fieldCount() > 0 ? ofField(&q.field(0)) : 0;
        tr.commit();
    } catch (const fb::Error &) {
        return 0;
    }
    std::lock_guard lock(m);
    known.insert(key, n);
    return n;
}

QString cut(const QString &text, int max)
{
    // Sizes count UTF-16 units. Example: with max 5, if the fifth unit is the high half of a pair,
    // only 4 are kept, so the result may be one shorter than max.
    if (max <= 0 || text.size() <= max)
        return text;
    int n = max;
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

QString cutToColumn(fb::Database &db, const QString &table, const QString &column, const QString &text)
{
    return cut(text, ofColumn(db, table, column));
}

void limitPlainText(QPlainTextEdit *memo, int max)
{
    if (!memo)
        return;
    // The limit lives in a property that the lambda reads on each change, so a second call only
    // updates the number. The watched flag keeps a second connection from being made.
    memo->setProperty("qzTextLimit", max);
    if (memo->property("qzTextLimitWatched").toBool())
        return;
    memo->setProperty("qzTextLimitWatched", true);
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo] {
        const int limit = memo->property("qzTextLimit").toInt();
        if (limit <= 0)
            return;
        // characterCount includes the document's closing paragraph mark, hence the −1. Example:
        // limit 10 and 13 characters give an excess of 3; with the cursor at 12, positions 9 to 12
        // are removed.
        const int excess = memo->document()->characterCount() - 1 - limit;
        if (excess <= 0)
            return;
        // What came in last ends at the cursor: its tail goes.  A text put
        // in whole (the cursor at its start) loses its end.
        QTextCursor c = memo->textCursor();
        const int pos = c.position();
        if (pos >= excess) {
            c.setPosition(pos - excess);
            c.setPosition(pos, QTextCursor::KeepAnchor);
        } else {
            // When the cursor sits closer to the start than the excess, the cut is taken from the
            // end of the text instead.
            c.movePosition(QTextCursor::End);
            c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, excess);
        }
        c.removeSelectedText();
        QApplication::beep();
    });
}

void apply(QWidget *editor, int max)
{
    if (auto *e = qobject_cast<QLineEdit *>(editor))
        e->setMaxLength(max > 0 ? max : 32767);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(editor))
        limitPlainText(m, max);
}

void limitToColumn(QLineEdit *edit, fb::Database &db, const QString &table, const QString &column)
{
    // A column whose size cannot be read leaves the editor's maximum length as it was.
    if (const int n = ofColumn(db, table, column); edit && n > 0)
        edit->setMaxLength(n);
}

}  // namespace textlimit

QWidget *TTextLimitDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The base class builds the editor; a missing or non-positive role value leaves it unlimited.
    if (const int n = index.data(textlimit::Role).toInt(); n > 0)
        textlimit::apply(editor, n);
    return editor;
}
