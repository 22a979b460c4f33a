// The task card.
#include "taskform.h"

#include "contactsform.h"
#include "dbcontrols.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "windowplace.h"
#include "mainform.h"
#include "tasks.h"
#include "trace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace qztasks;

// Global pointer to the open card; the destructor resets it to null only when it still points at
// the card being destroyed.
TTaskForm *TaskForm = nullptr;

// When set, ShowModal hands the card to this runner instead of calling exec(), and the card must
// then be closed through done().
std::function<int(TTaskForm &)> TTaskForm::ModalRunner;
// Default picker: stores the client id in ContactPickerClientId, runs a TContactsForm modally over
// MainForm and returns PickedContactId; chooseContact treats -1 as "nothing picked".
std::function<int(int)> TTaskForm::ContactPicker = [](int idClient) {
    ContactPickerClientId = idClient;
    TContactsForm form(MainForm);
    form.exec();
    return PickedContactId;
};

namespace {

// Every column of TASKS: the card writes the whole row.
const char *const kTaskColumns[] = {"ID_TASK",
                                    "ID_PARENT",
                                    "ID_STAFF",
                                    "ID_CLIENT",
                                    "ID_CONTACT",
                                    "ID_TYPE",
                                    "ID_STATUS",
                                    "ID_GOAL",
                                    "ID_RESULT",
                                    "TASK",
                                    "RESULT",
                                    "NOTE",
                                    "DATE_REG",
                                    "DATE_NEED",
                                    "DATE_DO",
                                    "TIME_DO",
                                    "IS_HISTORY",
                                    "RESULT_NUM",
                                    "TIME_NEED",
                                    "TIME_REG",
                                    "CONTROLLER_READED",
                                    "ID_AUTHOR",
                                    "ID_CONTROLLER",
                                    "ID_CONTACT_NEED",
                                    "ID_PREV_TASK",
                                    "REMINDER",
                                    "READED",
                                    "REMINDER_READED",
                                    "OVERDUE_STAFF_READED",
                                    "REFUSE_READED",
                                    "REFUSE_PROLONGER_READED",
                                    "CONTROL_PROLONGER_READED",
                                    "CONTROL_VIEW_READED",
                                    "OVERDUE_CONTROLLER_READED",
                                    "CAUSE_REFUSE"};

// Lowest date of the repeat picker. With the special value text " ", the picker shows a blank at
// this date, and repeatDate and RepeatDateText read it as "no date".
const QDate kEmptyDate(1899, 12, 30);

// Puts each column name of kTaskColumns in place of every "%1" in pattern and joins the results
// with ", ". For example, "%1 = :%1" yields "ID_TASK = :ID_TASK, ID_PARENT = :ID_PARENT, …", one
// pair per column.
QString joinColumns(const QString &pattern)
{
    QStringList parts;
    for (const char *c : kTaskColumns)
        parts << QString(pattern).replace("%1", QString::fromLatin1(c));
    return parts.join(", ");
}

// The input mask "99:99;_" lets only digits into the four places and shows an untyped place as
// '_'.
QLineEdit *timeEditor(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setInputMask(QStringLiteral("99:99;_"));
    e->setMaximumWidth(60);
    return e;
}

// "HH:NN" with blanks for the places not typed ("  :  " when empty).
QString maskText(const QLineEdit *e)
{
    // displayText keeps the mask's '_' blanks. Turning them into spaces lets parseTime spot a
    // part-typed time: "1_:3_" becomes "1 :3 ".
    return e->displayText().replace('_', ' ');
}

// True while the dataset holds unposted changes, whether to an existing row (Edit) or a new one
// (Insert).
bool editing(const fb::DataSet &ds)
{
    return ds.state() == fb::DataSet::State::Edit || ds.state() == fb::DataSet::State::Insert;
}

// A space means some digit was not typed, so the result is an invalid QTime. Otherwise "hh:mm"
// parsing still rejects impossible times such as "25:00" or "12:61".
QTime parseTime(const QString &text)
{
    if (text.contains(' '))
        return QTime();
    return QTime::fromString(text, QStringLiteral("hh:mm"));
}

}  // namespace

// Every query runs on MainForm->FIB_DB, so MainForm must exist before a card is built.
TTaskForm::TTaskForm(QWidget *parent)
    : QDialog(parent), TaskQuery(MainForm->FIB_DB), QueryTaskTypes(MainForm->FIB_DB), QueryTaskGoals(MainForm->FIB_DB),
      QueryStaffs(MainForm->FIB_DB), QueryTaskStatus(MainForm->FIB_DB), QueryTaskResults(MainForm->FIB_DB),
      QueryContactList(MainForm->FIB_DB)
{
    setObjectName("TaskForm");
    setWindowTitle(QStringLiteral("Задача"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    TaskQuery.objectName = "TaskQuery";
    // Insert and update write every column of kTaskColumns. The update and delete find the row by
    // its old ID_TASK value.
    TaskQuery.setInsertSQL("insert into TASKS (" + joinColumns("%1") + ") values (" + joinColumns(":%1") + ")");
    TaskQuery.setUpdateSQL("update TASKS set " + joinColumns("%1 = :%1") + " where ID_TASK = :OLD_ID_TASK");
    TaskQuery.setDeleteSQL("delete from TASKS where ID_TASK = :OLD_ID_TASK");
    // Refreshing a row joins Clients so that NAME_SMALL, shown in DBEdit_name_small, stays filled
    // after a post.
    TaskQuery.setRefreshSQL("SELECT TASKS.*, Clients.NAME_SMALL FROM TASKS,Clients where "
                            "TASKS.ID_CLIENT=CLIENTS.ID_CLIENT and TASKS.ID_TASK = :OLD_ID_TASK");
    // A new row takes its ID_TASK from the SEQ_TASKS generator.
    TaskQuery.setGenerator("ID_TASK", "SEQ_TASKS");
    TaskQuery.setAutoCommit(true);
    // Each insert, including the one CopyTask makes, is filled with defaults by
    // TaskQueryAfterInsert.
    TaskQuery.afterInsert = [this](fb::DataSet &) { TaskQueryAfterInsert(); };
    // The rights hold wherever the card writes: a changed row must be one
    // the user may change (as it was, and as it will be stored).
    TaskQuery.beforePost = [](fb::DataSet &ds) {
        // Gives the column index of a field name in the row being posted.
        auto col = [&ds](const char *f) { return ds.fieldIndex(QString::fromLatin1(f)); };
        // A new row has no old values, so an insert is checked against the values about to be
        // stored. An edit is checked against the values the row was loaded with.
        const bool inserting = ds.state() == fb::DataSet::State::Insert;
        const QVariant staff = inserting ? ds.value(col("ID_STAFF")) : ds.oldValue(col("ID_STAFF"));
        const QVariant author = inserting ? ds.value(col("ID_AUTHOR")) : ds.oldValue(col("ID_AUTHOR"));
        const QVariant controller = inserting ? ds.value(col("ID_CONTROLLER")) : ds.oldValue(col("ID_CONTROLLER"));
        // A refusal throws an AbortError with an empty message. BitBtn1Click and chooseContact
        // swallow it silently, and the binder's onError ignores empty messages.
        if (!TaskChangeAllowed(staff, author, controller))
            throw AbortError(QString());
    };

    QueryTaskTypes.objectName = "QueryTaskTypes";
    QueryTaskTypes.setSelectSQL("select ID_TYPE, TYPE_TASK from TASK_TYPES order by TYPE_TASK");
    QueryTaskGoals.objectName = "QueryTaskGoals";
    QueryTaskGoals.setSelectSQL("select ID_GOAL, GOAL from TASK_GOALS order by GOAL");
    QueryStaffs.objectName = "QueryStaffs";
    QueryStaffs.setSelectSQL("select ID_STAFF, STAFF from STAFFS order by STAFF");
    QueryTaskStatus.objectName = "QueryTaskStatus";
    // Statuses and results are listed by ID, not by name.
    QueryTaskStatus.setSelectSQL("select ID_STATUS, STATUS from TASK_STATUS order by ID_STATUS");
    QueryTaskResults.objectName = "QueryTaskResults";
    QueryTaskResults.setSelectSQL("select ID_RESULT, RESULT from TASK_RESULTS order by ID_RESULT");
    QueryContactList.objectName = "QueryContactList";
    // The contacts are those of one client; :ID_CLIENT is set in OpenContactList.
    QueryContactList.setSelectSQL("select ID_CONTACT, FIO, POST, PHONE_WORK, PHONE_MOB1, EMAIL from CONTACTS "
                                  "where ID_Client = :ID_CLIENT order by FIO");

    // The widgets must exist before the binder is given their pointers below.
    buildLayout();

    // The binder ties each editor to a column of TaskQuery; it is owned here and released first in
    // the destructor.
    Binder = std::make_unique<TDBBinder>(TaskQuery);
    TDBBinder &b = *Binder;
    // Only messages with text are shown, so a silent AbortError raised in beforePost produces no
    // dialog.
    b.onError = [](const QString &message) {
        if (!message.isEmpty())
            dlg::error(message);
    };
    b.bindDate(DBDateTimeEditEh_date_reg, "DATE_REG");
    b.bindLookup(DBLookupComboBox_author, "ID_AUTHOR", &QueryStaffs, "ID_STAFF", "STAFF");
    b.bindEdit(DBEdit_name_small, "NAME_SMALL");
    b.bindDate(DBDateTimeEditEh_date_need, "DATE_NEED");
    b.bindLookup(DBLookupComboBox_staff, "ID_STAFF", &QueryStaffs, "ID_STAFF", "STAFF");
    b.bindLookup(DBLookupComboBox_type, "ID_TYPE", &QueryTaskTypes, "ID_TYPE", "TYPE_TASK");
    b.bindLookup(DBLookupComboBox_goal, "ID_GOAL", &QueryTaskGoals, "ID_GOAL", "GOAL");
    b.bindMemo(DBMemo_task, "TASK");
    // Both contact combos draw on QueryContactList, so each reload of that list reloads the two of
    // them together.
    b.bindLookup(DBLookupComboBox_contact_need, "ID_CONTACT_NEED", &QueryContactList, "ID_CONTACT", "FIO");
    b.bindDate(DBDateTimeEditEh_date_do, "DATE_DO");
    b.bindLookup(DBLookupComboBox_Type_result, "ID_RESULT", &QueryTaskResults, "ID_RESULT", "RESULT");
    b.bindLookup(DBLookupComboBox_contact, "ID_CONTACT", &QueryContactList, "ID_CONTACT", "FIO");
    b.bindMemo(DBMemo_result, "RESULT");

    // The fields without a bound editor follow the row.
    timeObserver_ = TaskQuery.addObserver([this](fb::DataSet::Change c, int) {
        if (!inHandler_)
            ShowUnboundFields(c == fb::DataSet::Change::Reset || c == fb::DataSet::Change::Current);
    });
    // textEdited fires only on typing, never on setText, so ShowUnboundFields filling the editor
    // does not loop back here.
    connect(DBEdit_time_need, &QLineEdit::textEdited, this, [this] {
        const QString text = maskText(DBEdit_time_need);
        const QTime t = parseTime(text);
        // An untouched mask reads "  :  ", which trims to ":". That blank is stored as a null
        // TIME_NEED.
        const bool blank = text.trimmed() == QLatin1String(":");
        // A part-typed time is ignored, and TIME_NEED keeps its previous value until all four
        // digits make a valid time.
        if (!t.isValid() && !blank)
            return;
        // Without a current row there is nothing to write the time into.
        if (!TaskQuery.active() || TaskQuery.isEmpty())
            return;
        inHandler_ = true;
        // Recording the value first means later row changes carrying the same time leave the
        // editor alone. For example, typing "09:30" stores 09:30 and sets shownDue_ to "09:30".
        shownDue_ = blank ? QString() : t.toString(QStringLiteral("hh:mm"));
        // A failure to edit or set the field is only traced; the editor keeps the typed text.
        try {
            TaskQuery.edit();
            TaskQuery.fieldByName("TIME_NEED").setValue(blank ? QVariant() : QVariant(t));
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
        inHandler_ = false;
    });

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    // activated fires only when the user picks a result, not when the binder sets the combo from
    // the row.
    connect(DBLookupComboBox_Type_result, qOverload<int>(&QComboBox::activated), this,
            [this] { DBLookupComboBox_Type_resultClick(); });
    connect(CheckBox_longer, &QCheckBox::clicked, this, [this] { CheckBox_longerClick(); });
    connect(SpeedButton_contact1, &QToolButton::clicked, this, [this] { SpeedButton_contact1Click(); });
    connect(SpeedButton_ContactAdd, &QToolButton::clicked, this, [this] { SpeedButton_ContactAddClick(); });
}

// The observer is removed first so the dataset can no longer call into a card being torn down. The
// binder is then released while TaskQuery and the widgets it refers to still exist.
TTaskForm::~TTaskForm()
{
    TaskQuery.removeObserver(timeObserver_);
    Binder.reset();
    if (TaskForm == this)
        TaskForm = nullptr;
}

// Stacks four frames (task, result, repeat, buttons) in one vertical layout. Every widget is
// parented to its frame, so Qt deletes it with the card.
void TTaskForm::buildLayout()
{
    auto *lay = new QVBoxLayout(this);
    // Plain label helper; labels that code refers to later also get an object name.
    auto label = [](const QString &text, QWidget *parent) { return new QLabel(text, parent); };
    auto dateEditor = [](QWidget *parent, const QString &name) {
        auto *d = new TDateEdit(parent);
        d->setObjectName(name);
        return d;
    };
    // Staff names, contacts and the items of the lists are data: a long one
    // is cut and never widens the card.
    auto combo = [](QWidget *parent, const QString &name) {
        auto *c = new ElidedComboBox(parent);
        c->setObjectName(name);
        return c;
    };
    // Both contact panels use this button to open the contact list and pick from it.
    auto listButton = [](QWidget *parent, const QString &name) {
        auto *b = new QToolButton(parent);
        b->setObjectName(name);
        b->setText(QStringLiteral("Изменить список"));
        return b;
    };

    // ---- the task
    Panel_task = new QFrame(this);
    Panel_task->setObjectName("Panel_task");
    {
        auto *g = new QGridLayout(Panel_task);
        int r = 0;
        Label_num_task = label(QStringLiteral("Номер задачи"), Panel_task);
        Label_num_task->setObjectName("Label_num_task");
        DBEdit_num_task = new QLineEdit(Panel_task);
        DBEdit_num_task->setObjectName("DBEdit_num_task");
        g->addWidget(Label_num_task, r, 0);
        g->addWidget(DBEdit_num_task, r, 1);
        g->addWidget(label(QStringLiteral("Автор задачи"), Panel_task), r, 2);
        DBLookupComboBox_author = combo(Panel_task, "DBLookupComboBox_author");
        g->addWidget(DBLookupComboBox_author, r++, 3);
        g->addWidget(label(QStringLiteral("Дата"), Panel_task), r, 0);
        DBDateTimeEditEh_date_reg = dateEditor(Panel_task, "DBDateTimeEditEh_date_reg");
        g->addWidget(DBDateTimeEditEh_date_reg, r, 1);
        g->addWidget(label(QStringLiteral("Время"), Panel_task), r, 2);
        DBEdit_time_reg = new QLineEdit(Panel_task);
        DBEdit_time_reg->setObjectName("DBEdit_time_reg");
        g->addWidget(DBEdit_time_reg, r++, 3);
        // The number, author, registration date and time are shown but never typed in. The number
        // and times are filled by ShowUnboundFields, the rest by the binder.
        for (QWidget *w : std::initializer_list<QWidget *>{DBEdit_num_task, DBLookupComboBox_author,
                                                           DBDateTimeEditEh_date_reg, DBEdit_time_reg})
            w->setEnabled(false);
        Label_name_small = label(QStringLiteral("Наименование организации"), Panel_task);
        Label_name_small->setObjectName("Label_name_small");
        DBEdit_name_small = new QLineEdit(Panel_task);
        DBEdit_name_small->setObjectName("DBEdit_name_small");
        // The client name comes from the Clients join and is display only.
        DBEdit_name_small->setEnabled(false);
        g->addWidget(Label_name_small, r, 0);
        // The client name spans the three columns to the right of its label.
        g->addWidget(DBEdit_name_small, r++, 1, 1, 3);
        g->addWidget(label(QStringLiteral("Выполнить на дату"), Panel_task), r, 0);
        DBDateTimeEditEh_date_need = dateEditor(Panel_task, "DBDateTimeEditEh_date_need");
        g->addWidget(DBDateTimeEditEh_date_need, r, 1);
        g->addWidget(label(QStringLiteral("Время"), Panel_task), r, 2);
        DBEdit_time_need = timeEditor(Panel_task, "DBEdit_time_need");
        g->addWidget(DBEdit_time_need, r++, 3);
        g->addWidget(label(QStringLiteral("Ответственный менеджер"), Panel_task), r, 0);
        DBLookupComboBox_staff = combo(Panel_task, "DBLookupComboBox_staff");
        g->addWidget(DBLookupComboBox_staff, r++, 1, 1, 3);
        g->addWidget(label(QStringLiteral("Тип задачи"), Panel_task), r, 0);
        DBLookupComboBox_type = combo(Panel_task, "DBLookupComboBox_type");
        g->addWidget(DBLookupComboBox_type, r++, 1, 1, 3);
        g->addWidget(label(QStringLiteral("Цель"), Panel_task), r, 0);
        DBLookupComboBox_goal = combo(Panel_task, "DBLookupComboBox_goal");
        g->addWidget(DBLookupComboBox_goal, r++, 1, 1, 3);
        g->addWidget(label(QStringLiteral("Описание задачи"), Panel_task), r, 0);
        DBMemo_task = new QPlainTextEdit(Panel_task);
        DBMemo_task->setObjectName("DBMemo_task");
        g->addWidget(DBMemo_task, r++, 1, 1, 3);
        g->addWidget(label(QStringLiteral("ФИО контактного лица"), Panel_task), r, 0);
        DBLookupComboBox_contact_need = combo(Panel_task, "DBLookupComboBox_contact_need");
        g->addWidget(DBLookupComboBox_contact_need, r, 1, 1, 2);
        SpeedButton_contact1 = listButton(Panel_task, "SpeedButton_contact1");
        // The contact row gives two columns to the combo and the last to its list button.
        g->addWidget(SpeedButton_contact1, r++, 3);
    }
    lay->addWidget(Panel_task);

    // ---- the result
    Panel_result = new QFrame(this);
    Panel_result->setObjectName("Panel_result");
    {
        auto *g = new QGridLayout(Panel_result);
        int r = 0;
        g->addWidget(label(QStringLiteral("Дата выполнения"), Panel_result), r, 0);
        DBDateTimeEditEh_date_do = dateEditor(Panel_result, "DBDateTimeEditEh_date_do");
        // The completion date is never typed; in "Выполнить" mode okProcessing fills DATE_DO from
        // the server's date.
        DBDateTimeEditEh_date_do->setEnabled(false);
        g->addWidget(DBDateTimeEditEh_date_do, r++, 1);
        g->addWidget(label(QStringLiteral("Тип результата"), Panel_result), r, 0);
        DBLookupComboBox_Type_result = combo(Panel_result, "DBLookupComboBox_Type_result");
        g->addWidget(DBLookupComboBox_Type_result, r++, 1, 1, 2);
        g->addWidget(label(QStringLiteral("ФИО контактного лица"), Panel_result), r, 0);
        DBLookupComboBox_contact = combo(Panel_result, "DBLookupComboBox_contact");
        g->addWidget(DBLookupComboBox_contact, r, 1);
        SpeedButton_ContactAdd = listButton(Panel_result, "SpeedButton_ContactAdd");
        g->addWidget(SpeedButton_ContactAdd, r++, 2);
        g->addWidget(label(QStringLiteral("Описание результата"), Panel_result), r, 0);
        DBMemo_result = new QPlainTextEdit(Panel_result);
        DBMemo_result->setObjectName("DBMemo_result");
        g->addWidget(DBMemo_result, r++, 1, 1, 2);
    }
    lay->addWidget(Panel_result);

    // ---- the repeat
    Panel_longer = new QFrame(this);
    Panel_longer->setObjectName("Panel_longer");
    {
        auto *g = new QGridLayout(Panel_longer);
        CheckBox_longer = new QCheckBox(QStringLiteral("Продлить / повторить задачу"), Panel_longer);
        CheckBox_longer->setObjectName("CheckBox_longer");
        g->addWidget(CheckBox_longer, 0, 0, 1, 4);
        Label_longer_date = label(QStringLiteral("Выполнить на дату"), Panel_longer);
        Label_longer_date->setObjectName("Label_longer_date");
        g->addWidget(Label_longer_date, 1, 0);
        DateTimePicker_longer = dateEditor(Panel_longer, "DateTimePicker_longer");
        // The picker starts at kEmptyDate and shows a blank until a repeat date is chosen.
        DateTimePicker_longer->setMinimumDate(kEmptyDate);
        DateTimePicker_longer->setSpecialValueText(QStringLiteral(" "));
        DateTimePicker_longer->setDate(kEmptyDate);
        g->addWidget(DateTimePicker_longer, 1, 1);
        Label_longer_time = label(QStringLiteral("Время"), Panel_longer);
        Label_longer_time->setObjectName("Label_longer_time");
        g->addWidget(Label_longer_time, 1, 2);
        MaskEdit_longer_time = timeEditor(Panel_longer, "MaskEdit_longer_time");
        g->addWidget(MaskEdit_longer_time, 1, 3);
        // The repeat editors stay hidden until the checkbox or a result that is not the done one
        // shows them.
        ShowRepeatEditors(false);
    }
    lay->addWidget(Panel_longer);

    // ---- the buttons
    Panel_buttons = new QFrame(this);
    Panel_buttons->setObjectName("Panel_buttons");
    {
        auto *h = new QHBoxLayout(Panel_buttons);
        h->addStretch();
        BitBtn1 = new QPushButton(QStringLiteral("ОК"), Panel_buttons);
        BitBtn1->setObjectName("BitBtn1");
        // As the default button, OK also answers the Enter key.
        BitBtn1->setDefault(true);
        BitBtn2 = new QPushButton(QStringLiteral("Отмена"), Panel_buttons);
        BitBtn2->setObjectName("BitBtn2");
        BitBtn3 = new QPushButton(QStringLiteral("Закрыть окно"), Panel_buttons);
        BitBtn3->setObjectName("BitBtn3");
        // "Закрыть окно" is never shown, but Esc and the window's close still reach its handler
        // through reject().
        BitBtn3->hide();
        h->addWidget(BitBtn1);
        h->addWidget(BitBtn2);
        h->addWidget(BitBtn3);
        h->addStretch();
    }
    lay->addWidget(Panel_buttons);
}

// ------------------------------------------------------------------ opening

void TTaskForm::OpenTaskQuery(const QVariant &idClient, const QVariant &idTask)
{
    // The lookup lists are opened and their combos reloaded before the task row opens, so the
    // bound combos can map IDs to names.
    for (fb::DataSet *ds : {&QueryTaskTypes, &QueryTaskGoals, &QueryStaffs, &QueryTaskStatus, &QueryTaskResults})
        ds->open();
    for (QComboBox *c : {DBLookupComboBox_author, DBLookupComboBox_staff, DBLookupComboBox_type, DBLookupComboBox_goal,
                         DBLookupComboBox_Type_result})
        Binder->reloadLookup(c);
    // Base query: each task joined to its client. Each non-null argument adds a filter; with both
    // null, every task of every client is selected.
    QString sql = "SELECT TASKS.*, Clients.NAME_SMALL FROM TASKS,Clients where TASKS.ID_CLIENT=CLIENTS.ID_CLIENT";
    // The query is closed before its parameters and SQL are changed.
    TaskQuery.close();
    if (!idClient.isNull()) {
        sql += " and TASKS.id_client=:QZ_CLIENT";
        TaskQuery.setParam("QZ_CLIENT", idClient);
    }
    if (!idTask.isNull()) {
        sql += " and TASKS.id_task=:QZ_TASK";
        TaskQuery.setParam("QZ_TASK", idTask);
    }
    TaskQuery.setSelectSQL(sql);
    TaskQuery.open();
}

// Reopens the contacts for the given client and reloads both contact combos from them.
void TTaskForm::OpenContactList(const QVariant &idClient)
{
    QueryContactList.close();
    QueryContactList.setParam("ID_CLIENT", idClient);
    QueryContactList.open();
    Binder->reloadLookup(DBLookupComboBox_contact_need);
    Binder->reloadLookup(DBLookupComboBox_contact);
}

// Shows or hides the date and time of the repeat; the checkbox itself stays visible.
void TTaskForm::ShowRepeatEditors(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{Label_longer_date, DateTimePicker_longer, Label_longer_time,
                                                       MaskEdit_longer_time})
        w->setVisible(on);
}

// Prepares the fields, sizes and places the window, then runs it. The result is exec()'s, or the
// runner's when one is set.
int TTaskForm::ShowModal()
{
    FormShow();
    // Sized to what it shows, then centred over the main window and kept
    // wholly on the screen (placed by its unsized rectangle, its buttons
    // fell below the screen's edge).
    RecentreGrownWindow(this);
    if (ModalRunner) {
        int r = ModalRunner(*this);
        // closed_ is set only by done(). If the runner returned without closing the card, it is
        // closed as by "Закрыть окно", so FormClose runs and TaskCheckDecision becomes -1.
        if (!closed_) {
            BitBtn3Click();
            r = QDialog::Rejected;
        }
        return r;
    }
    return exec();
}

// Clears CompletedStepParentId for this showing, so only an OK in this session sets it. The
// unbound fields are then filled unconditionally.
void TTaskForm::FormShow()
{
    CompletedStepParentId = -1;
    ShowUnboundFields(true);
}

// -------------------------------------------------------------- row values

void TTaskForm::TaskQueryAfterInsert()
{
    // Defaults of a new row: ID_STATUS is StatusToDo and ID_PARENT is -1, which CopyTask and
    // okProcessing read as "no parent".
    fb::DataSet &q = TaskQuery;
    q.fieldByName("ID_STATUS").setValue(StatusToDo);
    q.fieldByName("ID_PARENT").setValue(-1);
    fb::DataSet &card = MainForm->QueryClients_Update;
    // The client and the responsible staff come from the main form's client card, but only when
    // that card has a row; otherwise they stay unset.
    if (card.active() && !card.isEmpty()) {
        q.fieldByName("ID_CLIENT").setValue(card.fieldByName("ID_CLIENT").value());
        q.fieldByName("ID_STAFF").setValue(card.fieldByName("ID_STAFF").value());
    }
    q.fieldByName("ID_AUTHOR").setValue(CurrentStaffId);
    // The registration date and time come from the database server, not the local clock. If the
    // select does not return two values, both stay unset.
    const QVariantList now =
        MainForm->SelectRowP("Select CURRENT_DATE as curDate, CURRENT_TIME as curTime FROM RDB$DATABASE", {}).toList();
    if (now.size() == 2) {
        q.fieldByName("DATE_REG").setValue(now[0]);
        q.fieldByName("TIME_REG").setValue(now[1]);
    }
    // A new task is due at 09:00 unless the time is changed.
    q.fieldByName("TIME_NEED").setValue(QTime(9, 0));
    for (const char *f : {"CONTROLLER_READED", "REFUSE_READED", "CONTROL_PROLONGER_READED", "REFUSE_PROLONGER_READED"})
        q.fieldByName(QString::fromLatin1(f)).setValue(1);
}

// Null when there is no row; otherwise derived by qztasks::TaskNumber from ID_TASK and ID_PARENT.
QVariant TTaskForm::TaskNumber()
{
    if (!TaskQuery.active() || TaskQuery.isEmpty())
        return QVariant();
    return qztasks::TaskNumber(TaskQuery.fieldByName("ID_TASK").value(), TaskQuery.fieldByName("ID_PARENT").value());
}

void TTaskForm::ShowUnboundFields(bool force)
{
    // Without a row, the number and both times are cleared.
    const bool has = TaskQuery.active() && !TaskQuery.isEmpty();
    const QVariant n = TaskNumber();
    DBEdit_num_task->setText(n.isNull() ? QString() : n.toString());
    auto hhmm = [&](const char *field) {
        if (!has)
            return QString();
        const QVariant v = TaskQuery.fieldByName(QString::fromLatin1(field)).value();
        return v.isNull() ? QString() : v.toTime().toString(QStringLiteral("hh:mm"));
    };
    DBEdit_time_reg->setText(hhmm("TIME_REG"));
    const QString due = hhmm("TIME_NEED");
    // Unless forced, the due time is rewritten only when the stored value changed, so a half-typed
    // time survives unrelated row changes.
    if (force || due != shownDue_) {
        DBEdit_time_need->setText(due);
        shownDue_ = due;
    }
}

// True only when a row is loaded and its ID_CONTROLLER is set.
bool TTaskForm::HasController()
{
    return TaskQuery.active() && !TaskQuery.isEmpty() && !TaskQuery.fieldByName("ID_CONTROLLER").isNull();
}

// Returns the name of the current row's result. It reads ID_RESULT at recNo() - 1, since recNo
// counts from 1, then scans QueryTaskResults for the same ID compared as integers. Empty when
// there is no row, no result, a closed list or no match. Comparing this name with DoneResultName
// decides between finishing and continuing a task.
QString TTaskForm::ShownResultName() const
{
    if (!TaskQuery.active() || TaskQuery.isEmpty())
        return QString();
    const int c = TaskQuery.fieldIndex("ID_RESULT");
    const QVariant id = c >= 0 ? TaskQuery.value(TaskQuery.recNo() - 1, c) : QVariant();
    if (id.isNull() || !QueryTaskResults.active())
        return QString();
    const int k = QueryTaskResults.fieldIndex("ID_RESULT"), t = QueryTaskResults.fieldIndex("RESULT");
    for (int r = 0; r < QueryTaskResults.recordCount(); ++r)
        if (QueryTaskResults.value(r, k).toLongLong() == id.toLongLong())
            return QueryTaskResults.value(r, t).toString();
    return QString();
}

QString TTaskForm::RepeatDateText() const
{
    // An unset picker gives the blank pattern "  .  .    "; otherwise the date reads as
    // dd.MM.yyyy, for example "05.03.2024".
    return DateTimePicker_longer->date() == DateTimePicker_longer->minimumDate()
               ? QStringLiteral("  .  .    ")
               : DateTimePicker_longer->date().toString(QStringLiteral("dd.MM.yyyy"));
}

QString TTaskForm::RepeatTimeText() const
{
    return maskText(MaskEdit_longer_time);
}

QString TTaskForm::DueTimeText() const
{
    return maskText(DBEdit_time_need);
}

// The due date counts as empty when its editor sits at its lowest date.
bool TTaskForm::DueDateEmpty() const
{
    return DBDateTimeEditEh_date_need->date() == DBDateTimeEditEh_date_need->minimumDate();
}

// Invalid QDate while the picker is at kEmptyDate, which the repeat checks in okProcessing refuse.
QDate TTaskForm::repeatDate() const
{
    return DateTimePicker_longer->date() == DateTimePicker_longer->minimumDate() ? QDate()
                                                                                 : DateTimePicker_longer->date();
}

// Invalid when the time is blank, part-typed or impossible.
QTime TTaskForm::repeatTime() const
{
    return parseTime(RepeatTimeText());
}

// ------------------------------------------------------------------ buttons

void TTaskForm::BitBtn1Click()
{
    // inHandler_ blocks a second OK while one is running and keeps the row observer quiet while
    // okProcessing writes.
    if (inHandler_)
        return;
    inHandler_ = true;
    try {
        // An AbortError ends the processing silently, since each check has already shown its own
        // message; database errors are shown.
        okProcessing();
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
    inHandler_ = false;
    // After a successful OK the card has closed through accept(), so the fields are refreshed only
    // after a stop or an error.
    if (!closed_)
        ShowUnboundFields();
}

// Writes the repeat date and time into the parent task's row directly. ID_STATUS becomes 3 and
// IS_HISTORY 1; a null parent changes nothing.
void TTaskForm::executeParentStatement(const QVariant &idParent)
{
    if (idParent.isNull())
        return;
    MainForm->ExecSQLP("Update TASKS set ID_STATUS=3, IS_HISTORY=1, DATE_NEED = ?, TIME_NEED = ? Where ID_TASK=?",
                       {repeatDate(), repeatTime(), idParent});
}

void TTaskForm::okProcessing()
{
    fb::DataSet &q = TaskQuery;
    TMainForm &m = *MainForm;
    // Nothing is saved without a current row.
    if (!q.active() || q.isEmpty())
        return;
    // A typed date that is no date is said before anything is checked.
    if (!TDateEdit::CheckTypedDates(this))
        return;
    // Gives the TaskQuery field with the given name, letting the steps below read and write by
    // name.
    auto field = [&q](const char *f) -> fb::Field & { return q.fieldByName(QString::fromLatin1(f)); };
    // 1.
    if (TaskCardMode != QStringLiteral("Добавить"))
        DBLookupComboBox_Type_resultClick();
    // 2.
    if (DueDateEmpty()) {
        // The checks stop at the first missing value, each with its own message, before anything
        // is written.
        dlg::information(QStringLiteral("Необходимо указать дату выполнения задачи!"));
        return;
    }
    // The due time is required only while its editor is enabled, and it must be a whole valid
    // time.
    if (DBEdit_time_need->isEnabled()) {
        const QString t = DueTimeText();
        if (t.trimmed().isEmpty() || !parseTime(t).isValid()) {
            dlg::information(QStringLiteral("Необходимо указать время выполнения задачи!"));
            return;
        }
    }
    if (field("ID_TYPE").isNull()) {
        dlg::information(QStringLiteral("Необходимо указать тип задачи!"));
        return;
    }
    if (field("ID_GOAL").isNull()) {
        dlg::information(QStringLiteral("Необходимо указать цель!"));
        return;
    }
    // 3.
    if (TaskCardMode == QStringLiteral("Выполнить")) {
        // Completing a task requires a result. The completion time and date then come from the
        // server; this select returns the time first, so now[0] is the time and now[1] the date.
        if (field("ID_RESULT").isNull()) {
            dlg::information(QStringLiteral("Необходимо указать тип результата!"));
            return;
        }
        const QVariantList now =
            m.SelectRowP("Select CURRENT_TIME as curTime, CURRENT_DATE as curDate FROM RDB$DATABASE", {}).toList();
        q.edit();
        field("IS_HISTORY").setValue(1);
        if (now.size() == 2) {
            field("TIME_DO").setValue(TimeText(now[0]));
            field("DATE_DO").setValue(now[1]);
        }
    } else if (TaskCardMode == QStringLiteral("Проверить")) {
        // TaskCheckDecision records how a check ended: 1 after OK, 0 after Cancel in this mode, -1
        // after "Закрыть окно".
        TaskCheckDecision = 1;
    }
    // 4.
    QVariant repeated;
    // The status is read before CopyTask moves TaskQuery to a new row.
    const QVariant status0 = field("ID_STATUS").value();
    // A repeat is made only when the box is ticked and the status is set and is not
    // StatusProlongRequested.
    if (CheckBox_longer->isChecked() && !status0.isNull() && status0.toInt() != StatusProlongRequested) {
        if (!repeatDate().isValid()) {
            dlg::information(QStringLiteral("Необходимо указать дату повторного выполнения задачи!"));
            return;
        }
        // A time that is not whole ("1_:3_") would reach the statements.
        if (!repeatTime().isValid()) {
            dlg::information(QStringLiteral("Необходимо указать время повторного выполнения задачи!"));
            return;
        }
        // The ID of the task being repeated, kept before CopyTask inserts the new row.
        repeated = field("ID_TASK").value();
        CopyTask();
    }
    // 5.
    if (editing(m.QueryClients))
        m.QueryClients.post();
    q.post();
    // 6.
    for (fb::DataSet *ds : {&m.Query_Task_cur, &m.Query_tasks})
        if (ds->active()) {
            ds->close();
            ds->open();
        }
    // 7.
    if (!repeated.isNull())
        m.ExecSQLP("update tasks set reminder=null, controller_readed = 1, reminder_readed = 1 where id_task=?",
                   {repeated});
    // 8.
    const QVariant id = field("ID_TASK").value();
    LastSavedTaskId = id.toInt();
    LastSavedTaskHasController = !field("ID_CONTROLLER").isNull();
    // 9.
    {
        const QVariant s = field("ID_STATUS").value();
        if (!s.isNull() && (s.toInt() == StatusDone || s.toInt() == StatusChecking)) {
            // After a post, a done or checking status clears the row's reminder in the database.
            m.ExecSQLP("update tasks set reminder=null, reminder_readed = 1 where id_task=?", {id});
            // The row is written whole below: take the cleared reminder in.
            q.refresh();
        }
    }
    // 10.
    const QString r = ShownResultName();
    const QVariant sv = field("ID_STATUS").value();
    const int s = sv.isNull() ? 0 : sv.toInt();
    const bool controlled = HasController();
    const bool done = r == DoneResultName();
    if (!done && s != StatusProlongRequested) {
        CheckBox_longer->setChecked(true);
        ShowRepeatEditors(true);
        // The status changes only while the result panel is shown. With a controller, a prolong is
        // requested. Without one, only a StatusToDo task moves to the repeat date, becomes
        // StatusProlonged and updates its parent.
        if (!Panel_result->isHidden()) {
            q.edit();
            if (controlled) {
                field("ID_STATUS").setValue(StatusProlongRequested);
            } else if (s == StatusToDo) {
                field("DATE_NEED").setValue(repeatDate());
                field("TIME_NEED").setValue(repeatTime());
                field("ID_STATUS").setValue(StatusProlonged);
                executeParentStatement(field("ID_PARENT").value());
            }
            // Marks the prolong request as unread on the controller's side.
            if (controlled)
                field("CONTROL_PROLONGER_READED").setValue(0);
        }
    } else if (controlled && s != StatusProlongRequested) {
        q.edit();
        // A done task with a controller waits for the check, marked unread for the controller; its
        // parent, if any, is recorded in CompletedStepParentId.
        field("ID_STATUS").setValue(StatusChecking);
        field("CONTROLLER_READED").setValue(0);
        if (!field("ID_PARENT").isNull())
            CompletedStepParentId = field("ID_PARENT").asInteger();
    } else if (done) {
        q.edit();
        field("ID_STATUS").setValue(StatusDone);
        if (!field("ID_PARENT").isNull())
            CompletedStepParentId = field("ID_PARENT").asInteger();
    } else {
        q.edit();
        // Not done while a prolong is requested: the task moves to the repeat date and time,
        // becomes StatusProlonged and updates its parent row.
        field("DATE_NEED").setValue(repeatDate());
        field("TIME_NEED").setValue(repeatTime());
        field("ID_STATUS").setValue(StatusProlonged);
        executeParentStatement(field("ID_PARENT").value());
    }
    // 11.
    q.post();
    for (fb::DataSet *ds : {&m.Query_tasks, &m.Query_tasks_OnControl})
        if (ds->active())
            ds->fullRefresh();
    okCompleted_ = true;
    // accept() goes through the overridden done(), so FormClose closes TaskQuery and the lookups.
    QDialog::accept();
}

void TTaskForm::CopyTask()
{
    fb::DataSet &q = TaskQuery;
    auto value = [&q](const char *f) { return q.fieldByName(QString::fromLatin1(f)).value(); };
    // 1.
    static const char *const ids[] = {"ID_CLIENT",  "ID_STAFF",        "ID_RESULT", "ID_TYPE",      "ID_GOAL",
                                      "ID_CONTACT", "ID_CONTACT_NEED", "ID_AUTHOR", "ID_CONTROLLER"};
    // Values of the source row are kept before insert() moves TaskQuery to a blank new row.
    QVariantList copied;
    for (const char *f : ids)
        copied << value(f);
    const QVariant task = value("TASK");
    const QVariant result = value("RESULT");
    const QVariant resultId = value("ID_RESULT");
    const QVariant controller = value("ID_CONTROLLER");
    // 2. A step of the chain, or a new root after a done task.
    QVariant parent, prev;
    // When the result is not the done one, the copy joins a chain. Its parent is the source's
    // parent when that is at least 1, else the source itself, and its previous task is the source.
    // For example, task 40 with parent -1 gives a copy with parent 40 and previous 40; task 41
    // with parent 40 gives parent 40 and previous 41. After a done task both stay null and the
    // copy keeps the default parent -1, making it a new root.
    if (ShownResultName() != DoneResultName()) {
        const QVariant p = value("ID_PARENT");
        parent = !p.isNull() && p.toLongLong() >= 1 ? p : value("ID_TASK");
        prev = value("ID_TASK");
    }
    // 3.
    q.insert();
    // 4.
    if (!parent.isNull())
        q.fieldByName("ID_PARENT").setValue(parent);
    // insert() has already run TaskQueryAfterInsert, so copied IDs override its defaults. The
    // result is skipped and null values leave the defaults in place.
    q.fieldByName("TASK").setValue(task);
    for (int i = 0; i < copied.size(); ++i) {
        if (QLatin1String(ids[i]) == QLatin1String("ID_RESULT"))
            continue;
        if (!copied[i].isNull())
            q.fieldByName(QString::fromLatin1(ids[i])).setValue(copied[i]);
    }
    if (!prev.isNull())
        q.fieldByName("ID_PREV_TASK").setValue(prev);
    // The copy is marked as read; its post passes through beforePost's rights check on the new
    // values.
    q.fieldByName("READED").setValue(1);
    q.post();
    // The parent as stored in the new row decides whether the copy is a step of a chain; the -1
    // default of a new root is not.
    const QVariant newParent = q.fieldByName("ID_PARENT").value();
    const bool newIsStep = !newParent.isNull() && newParent.toLongLong() >= 1;
    // Without a controller, the chain's parent takes the repeat date and time in the database. The
    // new row is left in Edit with the same values, to be written by okProcessing's later posts.
    if (controller.isNull()) {
        // 5.
        if (newIsStep)
            MainForm->ExecSQLP("Update TASKS set DATE_NEED = ?, TIME_NEED = ? Where ID_TASK=?",
                               {repeatDate(), repeatTime(), newParent});
        q.edit();
        q.fieldByName("DATE_NEED").setValue(repeatDate());
        q.fieldByName("TIME_NEED").setValue(repeatTime());
    } else {
        // 6.
        q.edit();
        // With a controller, the copy has no status and carries the source's result. It is posted
        // at once, and then the previous task and the chain's parent are set to ID_STATUS 5 and
        // IS_HISTORY 1.
        q.fieldByName("ID_STATUS").setNull();
        q.fieldByName("DATE_NEED").setValue(repeatDate());
        q.fieldByName("TIME_NEED").setValue(repeatTime());
        q.fieldByName("RESULT").setValue(result);
        q.fieldByName("ID_RESULT").setValue(resultId);
        for (const char *f :
             {"READED", "REMINDER_READED", "REFUSE_READED", "OVERDUE_STAFF_READED", "REFUSE_PROLONGER_READED"})
            q.fieldByName(QString::fromLatin1(f)).setValue(1);
        q.post();
        if (!prev.isNull())
            MainForm->ExecSQLP("Update TASKS set ID_STATUS=5, IS_HISTORY=1 Where ID_TASK=?", {prev});
        if (newIsStep)
            MainForm->ExecSQLP("Update TASKS set ID_STATUS=5, IS_HISTORY=1 Where ID_TASK=?", {newParent});
    }
}

void TTaskForm::BitBtn2Click()
{
    // Unposted changes to the row are discarded before the card closes.
    TaskQuery.cancel();
    if (TaskCardMode == QStringLiteral("Проверить"))
        TaskCheckDecision = 0;
    done(QDialog::Rejected);
}

void TTaskForm::BitBtn3Click()
{
    // Closing without a decision: TaskCheckDecision becomes -1 whatever the mode.
    TaskCheckDecision = -1;
    done(QDialog::Rejected);
}

void TTaskForm::reject()
{
    // Esc and the window's close: "Закрыть окно".
    BitBtn3Click();
}

// closed_ makes FormClose run once, however many times done is reached: by OK's accept(), Cancel,
// close, or ShowModal's fallback.
void TTaskForm::done(int r)
{
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    QDialog::done(r);
}

void TTaskForm::FormClose()
{
    // inHandler_ keeps the row observer from rewriting fields while the datasets close.
    inHandler_ = true;
    for (fb::DataSet *ds : {&TaskQuery, &QueryContactList, &QueryTaskTypes, &QueryTaskGoals, &QueryStaffs,
                            &QueryTaskStatus, &QueryTaskResults})
        ds->close();
    inHandler_ = false;
    // After the datasets close, the main form reapplies its task button rule.
    if (MainForm)
        MainForm->ApplyTaskButtonRule('B');
}

// ------------------------------------------------------- result and repeat

void TTaskForm::DBLookupComboBox_Type_resultClick()
{
    // A result that is not the done one forces the repeat on and names OK after a prolong request
    // or completion. A done result renames OK, unless it already reads "Принять" or "Разрешить";
    // the repeat editors are left as they are.
    const bool controlled = HasController();
    if (ShownResultName() != DoneResultName()) {
        CheckBox_longer->setChecked(true);
        ShowRepeatEditors(true);
        BitBtn1->setText(controlled ? QStringLiteral("Запрос на продление") : QStringLiteral("Выполнить"));
    } else if (BitBtn1->text() != QStringLiteral("Принять") && BitBtn1->text() != QStringLiteral("Разрешить")) {
        BitBtn1->setText(controlled ? QStringLiteral("Отправить на проверку") : QStringLiteral("Выполнить"));
    }
}

void TTaskForm::CheckBox_longerClick()
{
    // In "Добавить" mode the checkbox changes neither the button nor the editors.
    if (TaskCardMode == QStringLiteral("Добавить"))
        return;
    const bool controlled = HasController();
    if (CheckBox_longer->isChecked()) {
        ShowRepeatEditors(true);
        BitBtn1->setText(controlled ? QStringLiteral("Запрос на продление") : QStringLiteral("Продлить выполнение"));
        return;
    }
    BitBtn1->setText(controlled ? QStringLiteral("Отправить на проверку") : QStringLiteral("Выполнить"));
    const QVariant result =
        TaskQuery.active() && !TaskQuery.isEmpty() ? TaskQuery.fieldByName("ID_RESULT").value() : QVariant();
    // The repeat can be switched off only when ID_RESULT equals DoneResultId. Otherwise the box is
    // ticked again with a message, and the editors stay visible.
    if (result.isNull() || result.toInt() != DoneResultId) {
        dlg::information(QStringLiteral("Данный результат предполагает продолжение выполнения задачи!"));
        CheckBox_longer->setChecked(true);
    } else {
        ShowRepeatEditors(false);
    }
}

// ------------------------------------------------------------------ contacts

void TTaskForm::chooseContact(const QString &field)
{
    try {
        fb::DataSet &card = MainForm->QueryClients_Update;
        // Pending edits of the main form's client card are posted before the contact list opens.
        if (card.active() && editing(card))
            card.post();
        if (!TaskQuery.active() || TaskQuery.isEmpty())
            return;
        const int client = TaskQuery.fieldByName("ID_CLIENT").asInteger();
        const int picked = ContactPicker ? ContactPicker(client) : -1;
        // The contact list is reread even when nothing was picked, so contacts added in the picker
        // appear in both combos.
        QueryContactList.fullRefresh();
        Binder->reloadLookup(DBLookupComboBox_contact_need);
        Binder->reloadLookup(DBLookupComboBox_contact);
        // Only a real pick, anything but -1, puts the row into Edit and sets the contact field.
        if (picked != -1) {
            TaskQuery.edit();
            TaskQuery.fieldByName(field).setValue(picked);
        }
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

void TTaskForm::SpeedButton_contact1Click()
{
    // Picks the contact the task is to be done with.
    chooseContact(QStringLiteral("ID_CONTACT_NEED"));
}

void TTaskForm::SpeedButton_ContactAddClick()
{
    // Picks the contact of the result.
    chooseContact(QStringLiteral("ID_CONTACT"));
}
