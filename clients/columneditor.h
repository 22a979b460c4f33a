// The column editor of the client grid: one column set to one value for
// every client of the current list.
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <QString>
#include <QVariant>
#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class TColumnEh;

struct TColumnEditorParamsAl {
    QString caption;     // the grid column's title
    bool flag = false;   // the "all" switch of the list filler
    QString picker;      // select of (key, name); empty for free input
    QString table;       // "clients"
    QString field;       // the column set
    int kind = 1;        // 1 text or reference, 2 number, 3 date
};

// Position of a grid column name in the editor's table (exact comparison),
// -1 when absent.
int ColumnEditorFieldIndex(const QString &name);
// The reference picker: the row with key 1 first, then the others by their
// upper-case name.
QString ReferencePickerSql(const QString &table, const QString &key, const QString &name);
// The parameters for a grid column; throws "field not defined!" for a name
// outside the table.
TColumnEditorParamsAl ColumnEditorParams(const QString &fieldName, const QString &caption);
void ShowColumnEditorForColumn(TColumnEh &column);
// Sets the column (of the editor's table) to value for the clients ids
// within tr, 250 keys a statement, the keys and the value bound; step runs
// after each statement.  The rows the database changed.
qint64 SetColumnForClients(fb::Database &db, fb::Transaction &tr, const QString &table, const QString &field,
                           const QVariant &value, const QVariantList &ids, const std::function<void()> &step);
void ShowColumnEditor(const QString &fieldName, const QString &caption);
void RunColumnEditor(const TColumnEditorParamsAl &params);

class TWColumnEditor : public QDialog {
    Q_OBJECT
public:
    explicit TWColumnEditor(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QComboBox *CBE = nullptr;
    QLineEdit *ENumber = nullptr;
    QDateEdit *EDateTime = nullptr;
    QPushButton *BOK = nullptr, *BCancel = nullptr;
    TColumnEditorParamsAl Params;

    void Setup(const TColumnEditorParamsAl &params);
    // Asks and writes; the number of clients changed (0 when nothing was).
    int Apply();
    // Enter in the number or date edit closes the window with OK.
    void ENumberKeyDown(int key);
    void BOKMouseDown() {}
    // The value for the column; null for an empty input.  False when the
    // number edit holds no number.
    bool Value(QVariant &value) const;
    // The value, or false when the column cannot take it (no number, a
    // character outside Windows-1251): said naming the column, the input
    // focused.
    bool CheckValue(QVariant &value);
    // OK with a typed text that is no date, or a value CheckValue refuses,
    // says so and stays open.
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
