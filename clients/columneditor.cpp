// The column editor of the client grid and its action in the grid's pop-up
// menu.
#include "columneditor.h"

#include "cp1251.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "longdbwork.h"
#include "mainform.h"
#include "reflists.h"
#include "textlimit.h"
#include "trace.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The grid column names the editor knows; the position tells the kind and,
// for reference columns, the stored column and the picker.
const char *const kColumns[37] = {
    "PHONE",   "FAX",     "EMAIL",   "STAFFLINK", "POSTINDEX", "COUNTRY",    "REGION",  "CITY",
    "ADDRESS", "METRO",   "TYPELINK", "LEVELLINK", "LIST1",    "LIST2",      "LIST3",   "CHIEF",
    "CONTACTER", "IO_CONTACT", "SITE", "FIELD1",  "FIELD2",    "FIELD3",     "FIELD4",  "FIELD5",
    "FIELD6",  "NUMBER1", "NUMBER2", "NUMBER3",   "NUMBER4",   "NUMBER5",    "NUMBER6", "DATE1",
    "DATE2",   "DATE3",   "DATE4",   "DATE5",     "DATE6"};

// A date in the date edit equal to this one counts as no value: Value gives a null for it, so the
// column is cleared.
const QDate kNullDate(1899, 12, 30);

}  // namespace

// A linear search of the 37 names with an exact, case-sensitive comparison. The position is what
// ColumnEditorParams switches on, and AClientColumnEditorUpdate uses -1 to disable the action for
// a column outside the list.
int ColumnEditorFieldIndex(const QString &name)
{
    for (int i = 0; i < 37; ++i)
        if (name == QLatin1String(kColumns[i]))
            return i;
    return -1;
}

QString ReferencePickerSql(const QString &table, const QString &key, const QString &name)
{
    // Q is 0 for the row whose key is 1 and 1 for every other row, so ordering by Q and then
    // upper(name) puts key 1 first. For example, keys 3 'b', 1 'z', 2 'a' come out as 1, 2, 3. The
    // names are pasted in as text; ColumnEditorParams passes only literals.
    return QStringLiteral("select %1, %2 from (select (case %1 when 1 then 0 else 1 end) Q, %1, %2 from %3) order by Q,  "
                          "upper(%2)")
        .arg(key, name, table);
}

TColumnEditorParamsAl ColumnEditorParams(const QString &fieldName, const QString &caption)
{
    TColumnEditorParamsAl p;
    p.caption = caption;
    p.table = QStringLiteral("clients");
    p.field = fieldName;
    // Defaults are a free-text column stored under its own grid name, with no picker. Only the
    // cases below replace the field and add a picker, and the kind is raised to number or date
    // after the switch.
    p.kind = 1;
    p.flag = false;
    const int pos = ColumnEditorFieldIndex(fieldName);
    // An unknown name gives -1 and is refused here with an exception, before any window is built.
    if (pos < 0 || pos > 36)
        throw fb::Error(QStringLiteral("field not defined!"));
    switch (pos) {
    case 3:
        p.field = QStringLiteral("ID_STAFF");
        p.picker = QStringLiteral("select id_staff, staff from staffs order by upper(staff)");
        break;
    case 5:
        p.field = QStringLiteral("ID_COUNTRY");
        p.picker = ReferencePickerSql("country", "id_country", "country");
        break;
    case 6:
        p.field = QStringLiteral("id_region");
        p.picker = ReferencePickerSql("regions", "id_region", "region");
        break;
    case 7:
        p.field = QStringLiteral("id_city");
        p.picker = ReferencePickerSql("cities", "id_city", "city");
        break;
    case 10:
        // The types show their name (TYPE2); TYPE holds the key's text for
        // every type stored from the types window.
        p.field = QStringLiteral("id_type");
        p.picker = ReferencePickerSql("types", "id_type", "type2");
        break;
    case 11:
        p.field = QStringLiteral("id_level");
        p.picker = ReferencePickerSql("levels", "id_level", "name");
        break;
    case 12:
    case 13:
    case 14: {
        // LIST1..LIST3 sit at positions 12..14, so n runs 1..3: LIST2 (13) gives the column
        // id_list2 and a picker over the table list2.
        const int n = pos - 11;
        p.field = QStringLiteral("id_list%1").arg(n);
        p.picker = ReferencePickerSql(QStringLiteral("list%1").arg(n), "id_name", "name");
        break;
    }
    default:
        break;
    }
    // NUMBER1..NUMBER6 are positions 25..30 and DATE1..DATE6 are 31..36; every other position
    // stays kind 1.
    if (pos >= 25 && pos <= 30)
        p.kind = 2;
    if (pos >= 31 && pos <= 36)
        p.kind = 3;
    return p;
}

qint64 SetColumnForClients(fb::Database &db, fb::Transaction &tr, const QString &table, const QString &field,
                           const QVariant &value, const QVariantList &ids, const std::function<void()> &step)
{
    qint64 rows = 0;
    // The keys are split into groups of InFilterGroupSize, one update per group. With 600 keys and
    // groups of 250 the statements carry 250, 250 and 100 keys. No keys means no statement and a
    // result of 0.
    for (int start = 0; start < ids.size(); start += InFilterGroupSize) {
        const QVariantList batch = ids.mid(start, InFilterGroupSize);
        QStringList marks;
        for (int i = 0; i < batch.size(); ++i)
            marks << "?";
        fb::Query q(db, tr);
        q.setSQL("update " + table + " set " + field + " = ? where id_client in (" + marks.join(", ") + ")");
        // The value binds to the first mark (the set clause) and the batch keys bind to the marks
        // of the in list, in that order.
        q.setParams(QVariantList{value} + batch);
        q.execQuery();
        rows += q.rowsAffected();
        // step is called once per statement, which matches the batch count Apply gives
        // RunLongDbWork.
        if (step)
            step();
    }
    return rows;
}

void ShowColumnEditor(const QString &fieldName, const QString &caption)
{
    RunColumnEditor(ColumnEditorParams(fieldName, caption));
}

void ShowColumnEditorForColumn(TColumnEh &column)
{
    ShowColumnEditor(column.FieldName(), column.Title().Caption());
}

void RunColumnEditor(const TColumnEditorParamsAl &params)
{
    // The editor lives on this stack frame. Apply runs only when the modal run returns Accepted,
    // and by then accept has already checked the value.
    TWColumnEditor editor(MainForm);
    editor.Setup(params);
    if (RunRefModal(editor) == QDialog::Accepted)
        editor.Apply();
}

// ------------------------------------------------------------------ window

TWColumnEditor::TWColumnEditor(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WColumnEditor"));
    setWindowTitle(QStringLiteral("Редактор"));
    resize(460, 153);
    auto *lay = new QVBoxLayout(this);
    // The column's caption is the user's: a long one is cut.
    Label1 = new ElidedLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    lay->addWidget(Label1);
    // The column's values are data: a long one is cut.
    CBE = new ElidedComboBox(this);
    CBE->setObjectName(QStringLiteral("CBE"));
    CBE->setMaxVisibleItems(16);
    lay->addWidget(CBE);
    ENumber = new QLineEdit(this);
    ENumber->setObjectName(QStringLiteral("ENumber"));
    lay->addWidget(ENumber);
    EDateTime = new TDateEdit(this);
    EDateTime->setObjectName(QStringLiteral("EDateTime"));
    EDateTime->setDate(QDate::currentDate());
    lay->addWidget(EDateTime);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BOK = new QPushButton(QStringLiteral("ОК"), this);
    BOK->setObjectName(QStringLiteral("BOK"));
    BOK->setDefault(true);
    BCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    buttons->addWidget(BOK);
    buttons->addWidget(BCancel);
    lay->addLayout(buttons);
    // pressed reaches BOKMouseDown before clicked reaches accept. accept is the override, so OK
    // closes the window only once the input passes its checks.
    connect(BOK, &QPushButton::pressed, this, [this] { BOKMouseDown(); });
    connect(BOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(BCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Both edits are filtered so that Return or Enter in them goes through eventFilter to
    // ENumberKeyDown.
    ENumber->installEventFilter(this);
    EDateTime->installEventFilter(this);
}

void TWColumnEditor::Setup(const TColumnEditorParamsAl &params)
{
    Params = params;
    // kind picks the one visible input: the combo for kind 1, the number edit for 2, the date edit
    // for 3. Any other kind throws before the window is shown.
    switch (params.kind) {
    case 1:
        ENumber->hide();
        EDateTime->hide();
        break;
    case 2:
        resize(250, height());
        CBE->hide();
        EDateTime->hide();
        break;
    case 3:
        resize(250, height());
        CBE->hide();
        ENumber->hide();
        break;
    default:
        throw fb::Error(QStringLiteral("error windowsMode!"));
    }
    // The height is set after the kind-specific width, so every kind ends at the same height.
    resize(width(), 145);
    CBE->clear();
    Label1->setText(params.caption);
    // A picker makes the combo a fixed list filled from its select. Without a picker the combo is
    // editable; setEditable must come first because lineEdit() is null for a non-editable combo.
    if (!params.picker.isEmpty()) {
        CBE->setEditable(false);
        MainForm->FillComboFromSQL(CBE, params.picker, QString(), QString(), params.flag, false);
    } else {
        CBE->setEditable(true);
        // A typed text takes no more than the column holds.
        textlimit::limitToColumn(CBE->lineEdit(), MainForm->FIB_DB, params.table, params.field);
    }
}

bool TWColumnEditor::Value(QVariant &value) const
{
    // The value starts null, so any branch that finds no input leaves the column to be cleared.
    value = QVariant();
    switch (Params.kind) {
    case 1:
        // With a picker the stored value is the chosen item's data, not its shown text; no chosen
        // item gives null.
        if (!Params.picker.isEmpty()) {
            if (CBE->currentIndex() >= 0)
                value = CBE->currentData();
        } else if (!CBE->currentText().isEmpty()) {
            value = CBE->currentText();
        }
        return true;
    case 2: {
        // A blank or whitespace-only number is a null, not an error; only text that parseNumber
        // rejects returns false.
        if (ENumber->text().trimmed().isEmpty())
            return true;
        double d = 0;
        if (!TDBBinder::parseNumber(ENumber->text(), d))
            return false;
        value = d;
        return true;
    }
    case 3:
        if (EDateTime->date() != kNullDate)
            value = EDateTime->date();
        return true;
    }
    return true;
}

bool TWColumnEditor::CheckValue(QVariant &value)
{
    // This is the input to focus on refusal: the number edit for numbers, the combo otherwise.
    QWidget *input = Params.kind == 2 ? static_cast<QWidget *>(ENumber) : static_cast<QWidget *>(CBE);
    QString refused;
    // A failing Value means the number edit holds no number. A text value is instead tested for
    // characters Windows-1251 cannot hold, and the message names the caption or, when that is
    // empty, the field.
    if (!Value(value)) {
        refused = QStringLiteral("\"%1\" не является числом").arg(ENumber->text());
    } else if (value.typeId() == QMetaType::QString) {
        // The clients' texts are kept in Windows-1251.
        refused = cp1251RefusalText(Params.caption.isEmpty() ? Params.field : Params.caption, value.toString());
        if (!refused.isEmpty())
            refused += QStringLiteral("\nНичего не изменено.");
    }
    if (refused.isEmpty())
        return true;
    dlg::error(refused);
    // Apply calls this after the window has closed, so focus moves only while the window still
    // shows.
    if (isVisible())
        input->setFocus();
    return false;
}

int TWColumnEditor::Apply()
{
    TMainForm &m = *MainForm;
    // The clients listed now, the universal filter applied.
    QVariantList ids;
    // Only rows that pass clientRowFilter are taken; with no filter set, every row of the open
    // query is. A query without an ID_CLIENT field gives no keys.
    fb::DataSet &list = m.QueryClients;
    if (list.active()) {
        const int col = list.fieldIndex("ID_CLIENT");
        for (int r = 0; col >= 0 && r < list.recordCount(); ++r)
            if (!m.clientRowFilter || m.clientRowFilter(r))
                ids << list.value(r, col);
    }
    const int n = static_cast<int>(ids.size());
    // Any answer but Yes stops with nothing written. The count is shown even when it is 0, and the
    // zero case returns only after the question.
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Предупреждение"),
                  QStringLiteral("Внимание! Установить значение для %1  записей?").arg(n)) != dlg::Answer::Yes)
        return 0;
    if (n == 0)
        return 0;
    if (!RefWriteAllowed())
        return 0;
    QVariant value;
    // The value is read and checked again here, after the window has closed, so a refusal only
    // shows the message.
    if (!CheckValue(value))
        return 0;
    // Every listed client or none: the statements share one transaction,
    // on a connection of the work's own while the window shows how far it
    // has come.  The column comes from the editor's own table, the value
    // and the keys are bound.
    const QString table = Params.table, field = Params.field;
    // The rounded-up number of statements SetColumnForClients will run, used as the step total:
    // 600 keys in groups of 250 give (600 + 249) / 250 = 3.
    const int batches = (n + InFilterGroupSize - 1) / InFilterGroupSize;
    qint64 changed = 0;
    try {
        // The lambda captures ids, value, table and field by value, so the work holds its own
        // copies of them.
        changed = RunLongDbWork(&m, m.FIB_DB, m.WriteTransaction.params(), QStringLiteral("Групповые изменения"), batches,
                                [ids, value, table, field](fb::Database &db, fb::Transaction &tr, const LongDbWorkStep &step) {
                                    return SetColumnForClients(db, tr, table, field, value, ids, step);
                                });
    } catch (const fb::Error &e) {
        // The change is one transaction: whatever stopped it, nothing of it
        // stays.
        dlg::error(e.lockConflict()
                       ? QStringLiteral("Один из клиентов списка сейчас изменяется на другом рабочем месте. Ничего не "
                                        "изменено: повторите групповое изменение чуть позже.")
                       : e.message());
        // A failed work returns 0, the same as a declined one.
        return 0;
    }
    // Said once the database holds it: the clients it has changed.
    dlg::information(QStringLiteral("Групповое изменение выполнено. Изменено клиентов: %1.").arg(changed));
    // The result is the row count the updates reported, the same number the message shows.
    return static_cast<int>(changed);
}

void TWColumnEditor::accept()
{
    // The typed-date check applies only when the date edit is the visible input, that is, for kind
    // 3.
    if (!EDateTime->isHidden() && !TDateEdit::CheckTypedDates(this))
        return;
    // A value the column cannot take is said while the window still holds
    // it, to be mended.
    QVariant value;
    if (!CheckValue(value))
        return;
    // This is reached only when both checks pass; otherwise the window stays open with the input
    // as typed.
    QDialog::accept();
}

void TWColumnEditor::ENumberKeyDown(int key)
{
    // It serves the date edit as well, since eventFilter sends Return and Enter from both edits
    // here.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        accept();
}

bool TWColumnEditor::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == ENumber || watched == EDateTime) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ENumberKeyDown(key);
            // The key is consumed here, so accept handles it once and no other handler sees it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ------------------------------------------------------------ main window

void TMainForm::AClientColumnEditorUpdate()
{
    if (!AClientColumnEditor)
        return;
    TColumnEh *col = DBGrid1->SelectedColumn();
    // The action is enabled only for a selected column the editor knows and for a user who is not
    // read-only.
    AClientColumnEditor->setEnabled(col && ColumnEditorFieldIndex(col->FieldName()) >= 0 && !RefReadOnlyUser());
}

void TMainForm::AClientColumnEditorExecute()
{
    // The state is recomputed when the action runs, so the check matches the column selected now
    // rather than at the last update.
    AClientColumnEditorUpdate();
    if (!AClientColumnEditor->isEnabled())
        return;
    if (!RefWriteAllowed())
        return;
    TColumnEh *col = DBGrid1->SelectedColumn();
    // Refresh reloads the client list in its destructor. The reload therefore happens however this
    // function leaves, including Cancel and an exception thrown from the editor.
    struct Refresh {
        TMainForm *f;
        ~Refresh()
        {
            // A long list is read again under the wait cursor.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            RunRefAction([this] { f->ToolButton_refreshClick(); });
            QApplication::restoreOverrideCursor();
        }
    } refresh{this};
    ShowColumnEditorForColumn(*col);
}
