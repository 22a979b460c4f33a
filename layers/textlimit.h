// How many characters a text column holds, and editors that take no more:
// a line editor gets it as its maximum length, a multi-line editor cuts what
// is typed or pasted beyond it, a grid's cell editor gets the limit its
// model gives for the cell.
#pragma once

#include "fbdb.h"

#include <QStyledItemDelegate>

class QLineEdit;
class QPlainTextEdit;

namespace textlimit {

// Cell role under which a grid model gives the characters that the cell's
// column holds (nothing or 0: no limit).
constexpr int Role = Qt::UserRole + 0x1F2;

// Characters a CHAR or VARCHAR field holds; 0 for every other field (text
// blobs hold any length).
int ofField(const fb::Field *f);

// Characters the column of the table holds, read from the description of a
// select of it; 0 when it is no CHAR or VARCHAR column or cannot be read.
// Kept per connection.
int ofColumn(fb::Database &db, const QString &table, const QString &column);

// The text cut to max characters (0: as it is), never between the two
// halves of a character outside the basic plane.  A copy of a text kept
// beside its id in a narrower column than its source's is cut so: the copy
// never stops the row from being written.
QString cut(const QString &text, int max);

// The text cut to what the column of the table holds (as it is when that
// cannot be read).
QString cutToColumn(fb::Database &db, const QString &table, const QString &column, const QString &text);

// The multi-line editor takes no more than max characters (0: any): what is
// typed or pasted beyond it is cut where it came in, with a beep.
void limitPlainText(QPlainTextEdit *memo, int max);

// Limits a line editor (its maximum length) or a multi-line editor to max
// characters; 0 lifts the limit.  Other widgets stay as they are.
void apply(QWidget *editor, int max);

// The line editor takes no more than the column of the table holds.
void limitToColumn(QLineEdit *edit, fb::Database &db, const QString &table, const QString &column);

}  // namespace textlimit

// Cell editors that take no more than the model's textlimit::Role says.
class TTextLimitDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
