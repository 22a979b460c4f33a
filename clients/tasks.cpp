// Tasks: the rules shared by the task lists and the card, the task lists of
// the main window (the tasks page and the client card's task panel and
// history), their filter boxes, colours and buttons.
#include "tasks.h"

#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "mainform.h"
#include "taskform.h"
#include "trace.h"
#include "users.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

// Each opener sets this just before it calls OpenTaskQuery, so it describes the card about to
// open. The openers below use three texts: "Добавить" for both adding and editing, "Выполнить" for
// execution, and "Просмотреть" for the read-only view of a history row.
QString TaskCardMode;
// After a card closes, BitBtn_task_addClick reads this id, but only when the card reports
// OkCompleted. It uses the id to find the saved row in Query_Task_cur and rewrite its registration
// time.
int LastSavedTaskId = 0;
// Read by the execution follow-up to choose the parent's new status: StatusChecking when this is
// true, StatusDone when it is false.
bool LastSavedTaskHasController = false;
// The value -1 means no parent step to update. Both the execution follow-up and the history
// follow-up run their parent update only when this differs from -1.
int CompletedStepParentId = -1;
int TaskCheckDecision = -1;
QString StatPeriodStart;
QString StatPeriodEnd;
QString StatToday;

namespace qztasks {

// Returns a fixed text; it does not read the result list, so it matches only a result whose name
// is exactly this string.
QString DoneResultName()
{
    return QStringLiteral("задача выполнена");
}

// A step of a chain shows its parent's number, and a root shows its own id. The root test accepts
// both a null parent and any parent below 1, such as the -1 that the tasks page selects. Example:
// id 57 with parent 12 gives 12; id 12 with parent -1 gives 12.
QVariant TaskNumber(const QVariant &idTask, const QVariant &idParent)
{
    if (idParent.isNull() || idParent.toLongLong() < 1)
        return idTask;
    return idParent;
}

// Both checks must hold. A staff member with id 1 but another name is not taken as the
// administrator, and neither is a differently numbered staff member with this name.
bool IsAdministratorUser()
{
    return CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
}

// A date counts as recent in two cases. The first is a date in the current month and year that is
// at most one day before today; any later day of the month also passes, because the difference is
// then negative. The second is the 30th or 31st of the previous month, and only when today is the
// 1st. The year must match, so on 1 January the 31 December before is not recent. Likewise, 28
// February is not recent on 1 March.
bool IsRecentDate(const QDate &d, const QDate &today)
{
    if (!d.isValid() || d.year() != today.year())
        return false;
    if (d.month() == today.month())
        return today.day() - d.day() <= 1;
    return d.month() == today.month() - 1 && today.day() == 1 && (d.day() == 30 || d.day() == 31);
}

// A null or invalid date gives an invalid QDateTime, which TaskRowColour reads as having no due
// moment. A missing or invalid time gives midnight. Milliseconds are dropped.
QDateTime TaskDue(const QVariant &dateNeed, const QVariant &timeNeed)
{
    if (dateNeed.isNull())
        return QDateTime();
    const QDate d = dateNeed.toDate();
    if (!d.isValid())
        return QDateTime();
    const QTime t = timeNeed.isNull() ? QTime() : timeNeed.toTime();
    return QDateTime(d, t.isValid() ? QTime(t.hour(), t.minute(), t.second()) : QTime(0, 0));
}

// The overdue test comes first. A task whose due moment has passed is fuchsia, or yellow when its
// status is StatusProlonged. The exceptions are statuses done, checking, prolong requested and
// cancelled, which fall through to the later tests. A null status counts as 0, so such a task can
// be overdue but never sky blue. Because a missing time means midnight, a task dated today with no
// time is already overdue. Example: due today at 09:00, status 2, now 10:00 gives fuchsia. With a
// due time of 18:00 the task is not yet overdue and gets sky blue.
RowColour TaskRowColour(const QVariant &dateNeed, const QVariant &timeNeed, const QVariant &status,
                        const QDateTime &now)
{
    const QDateTime due = TaskDue(dateNeed, timeNeed);
    const bool hasStatus = !status.isNull();
    const int s = hasStatus ? status.toInt() : 0;
    if (due.isValid() && now > due &&
        !(hasStatus && (s == StatusDone || s == StatusChecking || s == StatusProlongRequested || s == StatusCancelled)))
        return hasStatus && s == StatusProlonged ? RowColour::Yellow : RowColour::Fuchsia;
    if (!dateNeed.isNull()) {
        const QDate d = dateNeed.toDate();
        if (d == now.date() && hasStatus && s > 1 && s < 100)
            return RowColour::SkyBlue;
        if (d > now.date() && hasStatus && s == StatusProlonged)
            return RowColour::Yellow;
    }
    return RowColour::Window;
}

// Window maps to an invalid colour. The grid's cell handler checks isValid and falls back to the
// palette's Base colour, so the row keeps its normal background.
QColor ColourOf(RowColour c)
{
    switch (c) {
    case RowColour::Yellow:
        return QColor(255, 255, 0);
    case RowColour::Fuchsia:
        return QColor(255, 0, 255);
    case RowColour::SkyBlue:
        return QColor(166, 202, 240);
    case RowColour::Window:
        break;
    }
    return QColor();
}

// Builds the update that marks a task read when it is opened for execution; the single ? takes the
// task id. It always sets the READED, REFUSE_READED and REFUSE_PROLONGER_READED flags. Which other
// flags it sets depends on the due moment (seconds set to 0) and the reminder. A missing or
// invalid date or time gives only the base flags. A past due moment also sets REMINDER_READED and
// OVERDUE_STAFF_READED.
QString ReadFlagsStatement(const QVariant &dateNeed, const QVariant &timeNeed, const QVariant &reminder,
                           const QDateTime &now)
{
    const QString tail = QStringLiteral(" where id_task=?");
    if (timeNeed.isNull() || !timeNeed.toTime().isValid() || dateNeed.isNull() || !dateNeed.toDate().isValid())
        return "update tasks set READED = 1, REFUSE_READED=1, REFUSE_PROLONGER_READED=1" + tail;
    const QTime t = timeNeed.toTime();
    const QDateTime due(dateNeed.toDate(), QTime(t.hour(), t.minute(), 0));
    if (now > due)
        return "update tasks set READED = 1, REMINDER_READED=1, REFUSE_READED=1, OVERDUE_STAFF_READED=1, "
               "REFUSE_PROLONGER_READED=1" +
               tail;
    // An empty reminder counts as the earliest moment.
    const bool reminderPassed = reminder.isNull() || now > reminder.toDateTime();
    // Being before the due moment with a passed reminder adds only REMINDER_READED. When now
    // equals the due moment exactly, neither comparison holds and only the base flags are set.
    if (now < due && reminderPassed)
        return "update tasks set READED = 1, REMINDER_READED=1, REFUSE_READED=1, REFUSE_PROLONGER_READED=1" + tail;
    return "update tasks set READED = 1, REFUSE_READED=1, REFUSE_PROLONGER_READED=1" + tail;
}

// Start texts of the month and year periods use unpadded numbers, so the 5th of April reads "5.4."
// followed by the year. The end texts, and both texts of the other periods, use zero-padded
// dd.MM.yyyy.
PeriodBounds StatPeriodFor(StatPeriod p, const QDate &today, const QDate &from, const QDate &to)
{
    auto shortText = [](const QDate &d) { return d.toString(QStringLiteral("dd.MM.yyyy")); };
    auto plainText = [](int d, int m, int y) { return QStringLiteral("%1.%2.%3").arg(d).arg(m).arg(y); };
    PeriodBounds b;
    const int d = today.day(), m = today.month(), y = today.year();
    switch (p) {
    case StatPeriod::Today:
        b.start = b.end = today;
        b.startText = b.endText = shortText(today);
        break;
    case StatPeriod::Yesterday:
        b.start = b.end = today.addDays(-1);
        b.startText = b.endText = shortText(b.start);
        break;
    case StatPeriod::Month:
        // Worked cases for the month period. On 15 May the start is 16 April. On 30 or 31 May it
        // is 1 May. On 10 January it is 10 December of the year before, without the extra day.
        // From the 28th of March onward it is 28 February.
        if (m == 3 && d >= 28)
            b.start = QDate(y, 2, 28);
        else if (m == 1)
            b.start = QDate(y - 1, 12, d);
        else if (d >= 30)
            b.start = QDate(y, m, 1);
        else
            b.start = QDate(y, m - 1, d + 1);
        b.startText = plainText(b.start.day(), b.start.month(), b.start.year());
        b.end = today;
        b.endText = shortText(today);
        break;
    case StatPeriod::Year:
        // The start is the same day one year back. On 29 February it moves to 28 February, because
        // the previous year has no 29th.
        b.start = m == 2 && d == 29 ? QDate(y - 1, 2, 28) : QDate(y - 1, m, d);
        b.startText = plainText(b.start.day(), b.start.month(), b.start.year());
        b.end = today;
        b.endText = shortText(today);
        break;
    case StatPeriod::Custom: {
        // A missing bound is replaced by a fixed far date: the lowest date for the start, the year
        // 3100 for the end. With both missing, the span runs from the lowest date to ten years
        // after it.
        const QDate lowest(1000, 1, 1);
        if (!from.isValid() && !to.isValid()) {
            b.start = lowest;
            b.end = QDate(1010, 1, 1);
        } else if (!from.isValid()) {
            b.start = lowest;
            b.end = to;
        } else if (!to.isValid()) {
            b.start = from;
            b.end = QDate(3100, 1, 1);
        } else {
            b.start = from;
            b.end = to;
        }
        b.startText = shortText(b.start);
        b.endText = shortText(b.end);
        break;
    }
    }
    return b;
}

QString TimeText(const QVariant &time)
{
    if (time.isNull())
        return QString();
    // Accepts either a time or a date-time variant and keeps only the time part. A null value
    // gives an empty string, and so does an invalid time, since QTime::toString returns empty for
    // it.
    const QTime t = time.typeId() == QMetaType::QDateTime ? time.toDateTime().time() : time.toTime();
    return t.toString(QStringLiteral("hh:mm:ss"));
}

bool TaskWriteAllowed()
{
    return CheckWriteAllowed();
}

// The write check always runs first. The row check applies only with logins on (UsersPrm 1) and
// the own-records right set. It then passes when the current staff id matches the assignee, the
// author or the controller; null ids never match. A refusal shows a warning and returns false, so
// callers just return.
bool TaskChangeAllowed(const QVariant &idStaff, const QVariant &idAuthor, const QVariant &idController)
{
    if (!TaskWriteAllowed())
        return false;
    if (UsersPrm != 1 || !RightOwnOnly)
        return true;
    for (const QVariant &v : {idStaff, idAuthor, idController})
        if (!v.isNull() && v.toInt() == CurrentStaffId)
            return true;
    dlg::warning(QStringLiteral("Изменять можно только свои задачи!"), QStringLiteral("Внимание!"));
    return false;
}

}  // namespace qztasks

using namespace qztasks;

namespace {

// Runs a command; database errors are shown and end it, refusals of the
// hooks end it silently.
template <class F> void guarded(F &&f)
{
    // AbortError is ignored and fb::Error is shown as a message. Any other exception leaves this
    // function and goes on to the caller.
    try {
        f();
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

// Draws a 10-pixel circle at offset 1 on a transparent 12-by-12 pixmap, with a darker outline. It
// is used for the marker images of the tasks grid.
QIcon dotIcon(const QColor &c)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(c.darker());
    p.drawEllipse(1, 1, 10, 10);
    return QIcon(pm);
}

// A field missing from the data set gives a null value instead of an error. This lets the shared
// calc fields and the colour handler run on lists whose queries select different columns.
QVariant cell(const fb::DataSet &ds, int row, const char *field)
{
    const int c = ds.fieldIndex(QString::fromLatin1(field));
    return c >= 0 ? ds.value(row, c) : QVariant();
}

// The columns every task list shows through its joins.
const char *const kTaskListColumns =
    "tasks.id_task, tasks.id_parent, tasks.id_staff, tasks.id_client, tasks.id_contact, tasks.id_type, "
    "tasks.id_status, tasks.id_goal, tasks.id_result, %AUTHOR%tasks.task, tasks.date_reg, tasks.time_reg, "
    "tasks.date_need, tasks.time_need, tasks.date_do, tasks.time_do, tasks.result, tasks.note, tasks.readed, "
    "tasks.is_history, tasks.result_num, task_goals.goal, tasks.id_controller, task_results.result as TypeResult, "
    "task_status.status, task_types.type_task, clients.name_small, table_staffs.staff, "
    "table_controllers.staff as %CONTROLLER%, contacts.fio\n"
    "from tasks\n"
    " left outer join task_goals on tasks.id_goal = task_goals.id_goal\n"
    " left outer join task_results on tasks.id_result = task_results.id_result\n"
    " left outer join task_status on tasks.id_status = task_status.id_status\n"
    " left outer join task_types on tasks.id_type = task_types.id_type\n"
    " inner join clients on tasks.id_client = clients.id_client\n"
    " left outer join contacts on tasks.id_contact = contacts.id_contact\n"
    " inner join staffs table_staffs on tasks.id_staff = table_staffs.id_staff\n"
    " left outer join staffs table_controllers on tasks.id_controller = table_controllers.id_staff\n";

// Columns of the filter row name their table: several joined tables share
// column names.
void qualifyFilterColumns(TDBGridEh *grid)
{
    // Maps grid field names to table-qualified SQL expressions, so a filter typed in the grid's
    // filter row lands on the right joined table. Names are compared without regard to case.
    static const std::pair<const char *, const char *> exprs[] = {
        {"calc_num_task", "tasks.id_task"},
        {"DATE_REG", "tasks.date_reg"},
        {"TIME_REG", "tasks.time_reg"},
        {"NAME_SMALL", "clients.name_small"},
        {"DATE_NEED", "tasks.date_need"},
        {"TIME_NEED", "tasks.time_need"},
        {"TYPE_TASK", "task_types.type_task"},
        {"GOAL", "task_goals.goal"},
        {"TASK", "tasks.task"},
        {"STAFF", "table_staffs.staff"},
        {"CONTROLLER", "table_controllers.staff"},
        {"STATUS", "task_status.status"},
        {"FIO", "contacts.fio"},
        {"RESULT", "tasks.result"},
    };
    // A column whose name is not in the table loses its filter cell. On the tasks page these are
    // the READED marker and the two calc_ columns other than the number.
    for (int i = 0; i < grid->Columns().Count(); ++i) {
        TColumnEh *c = grid->Columns()[i];
        bool found = false;
        for (const auto &[f, e] : exprs)
            if (c->FieldName().compare(QString::fromLatin1(f), Qt::CaseInsensitive) == 0) {
                c->STFilter().SetSQLExpression(QString::fromLatin1(e));
                found = true;
            }
        if (!found)
            c->STFilter().SetVisible(false);
        else if (c->FieldName().compare("calc_num_task", Qt::CaseInsensitive) == 0)
            c->STFilter().SetDataField("ID_TASK");  // the list holds roots: the number is the key
    }
}

}  // namespace

// ------------------------------------------------------------------ set-up

void TMainForm::SetupTasks()
{
    // Setup adds columns, menus and connections. A second call would duplicate all of them, so the
    // flag makes it run once.
    if (tasksSetUp_)
        return;
    tasksSetUp_ = true;

    // ---- the tasks page list
    {
        QString cols = QString::fromLatin1(kTaskListColumns);
        // On the tasks page the author column is added and the controller name is selected as
        // CONTROLLER, the name that column 12 of the grid binds to.
        cols.replace("%AUTHOR%", "tasks.id_author, ").replace("%CONTROLLER%", "CONTROLLER");
        // A user limited to own records sees only the tasks he is assignee
        // of, whatever the filter boxes say.
        Query_tasks.setSelectSQL("select " + cols +
                                 "Where\n"
                                 "/*FILTER*/ 1=1\n"
                                 "and TASKS.ID_Parent=-1\n"
                                 "and (cast(:QZ_OWN_STAFF as integer) is null or TASKS.ID_STAFF = :QZ_OWN_STAFF)\n"
                                 "/*MyFilter*/\n"
                                 "/*MyOrderBy*/\n"
                                 "Order By tasks.id_task desc");
        // This runs before every open, so a change of the current user or rights takes effect on
        // the next open or refresh. A null parameter makes the own-staff condition true for every
        // row.
        Query_tasks.beforeOpen = [](fb::DataSet &ds) {
            ds.setParam("QZ_OWN_STAFF", UsersPrm == 1 && RightOwnOnly ? QVariant(CurrentStaffId) : QVariant());
        };
        // These are defaults only; ComboBox_Tasks sets both parameters from the date boxes before
        // each open.
        Query_tasks.setParam("QZ_TASK_FROM", QDate(2000, 1, 1));
        Query_tasks.setParam("QZ_TASK_TO", QDate(2100, 1, 1));

        QString ctl = QString::fromLatin1(kTaskListColumns);
        // The control list selects no author column. The CONTROLLER placeholder is still replaced,
        // here with the alias Controller.
        ctl.replace("%AUTHOR%", QString()).replace("%CONTROLLER%", "Controller");
        // Everybody but the administrator sees the chains he controls.
        Query_tasks_OnControl.setSelectSQL(
            "select " + ctl +
            "Where\n"
            "  ((Tasks.ID_STATUS=4)or(Tasks.ID_STATUS=5)) and\n"
            "/*FILTER*/ 1=1\n"
            "and TASKS.ID_Parent=-1\n"
            "and (cast(:QZ_CONTROLLER as integer) is null or TASKS.ID_CONTROLLER = :QZ_CONTROLLER)\n"
            "/*MyFilter*/\n"
            "/*MyOrderBy*/\n"
            "Order By tasks.id_task desc");
        // For the administrator the parameter is null, so the condition passes and every
        // controlled chain shows. Everybody else sees only the rows whose controller is the
        // current staff member.
        Query_tasks_OnControl.beforeOpen = [](fb::DataSet &ds) {
            ds.setParam("QZ_CONTROLLER", IsAdministratorUser() ? QVariant() : QVariant(CurrentStaffId));
        };

        // The card's open tasks and the history: the names come from a
        // derived table, so that the marker conditions name columns plainly.
        Query_Task_cur.setSelectSQL(
            "select * from (select tasks.*, table_staffs.staff, task_types.type_task, task_goals.goal\n"
            " from tasks\n"
            " left outer join staffs table_staffs on tasks.id_staff = table_staffs.id_staff\n"
            " left outer join task_types on tasks.id_type = task_types.id_type\n"
            " left outer join task_goals on tasks.id_goal = task_goals.id_goal)\n"
            "WHERE ((IS_HISTORY is null)or(IS_HISTORY=0)) and\n"
            "ID_STATUS<4 and\n"
            "ID_CLIENT=:ID_CLIENT\n"
            "/*StaffFilter*/\n"
            "ORDER BY DATE_NEED");
        // The object name is set on this list and the lookup lists below.
        Query_task_history.objectName = "Query_task_history";
        // TTT pads a time stored as 4 or 7 characters with a leading zero. This makes the text
        // ordering of the descending sort match the clock order.
        Query_task_history.setSelectSQL(
            "select * from (select tasks.*, table_staffs.staff, task_types.type_task, task_goals.goal, contacts.fio,\n"
            " task_results.result as TypeResult,\n"
            " case when char_length(tasks.TIME_DO) in (4, 7) then '0' || tasks.TIME_DO else tasks.TIME_DO end as TTT\n"
            " from tasks\n"
            " left outer join staffs table_staffs on tasks.id_staff = table_staffs.id_staff\n"
            " left outer join task_types on tasks.id_type = task_types.id_type\n"
            " left outer join task_goals on tasks.id_goal = task_goals.id_goal\n"
            " left outer join contacts on tasks.id_contact = contacts.id_contact\n"
            " left outer join task_results on tasks.id_result = task_results.id_result)\n"
            "where IS_HISTORY=1 and ID_CLIENT=:ID_CLIENT\n"
            "ORDER BY DATE_DO DESC, TTT DESC");
        // Both hooks refresh the enabled state of the history delete item. An empty list after a
        // reopen therefore disables it even though no scroll happened.
        Query_task_history.afterScroll = [this](fb::DataSet &) { Query_task_historyAfterScroll(); };
        Query_task_history.afterOpen = [this](fb::DataSet &) { Query_task_historyAfterScroll(); };

        Query_type_task.objectName = "Query_type_task";
        Query_type_task.setSelectSQL("select ID_TYPE, TYPE_TASK from TASK_TYPES order by TYPE_TASK");
        Query_goal.objectName = "Query_goal";
        Query_goal.setSelectSQL("select ID_GOAL, GOAL from TASK_GOALS order by GOAL");
        Query_status.objectName = "Query_status";
        // The status lookup holds only statuses below 4. FillTaskFilterBoxes sets the same select
        // again before it fills the status box.
        Query_status.setSelectSQL("SELECT ID_STATUS, STATUS FROM TASK_STATUS Where ID_STATUS<4");
    }

    // ---- grids
    auto numberField = [](TDBGridEh *grid) {
        // The data set is read for every row, not captured once, so the number keeps working if
        // the grid is given another data set.
        grid->DefineCalcField("calc_num_task", [grid](int row) -> QVariant {
            fb::DataSet *ds = grid->DataSet();
            return ds ? TaskNumber(cell(*ds, row, "ID_TASK"), cell(*ds, row, "ID_PARENT")) : QVariant();
        });
    };
    {
        TDBGridEh *g = DBGridEh_tasks;
        g->SetDataSet(&Query_tasks);
        g->SetReadOnly(true);
        g->SetColumnsMovable(true);
        g->SetColumnsResizable(true);
        numberField(g);
        // Returns 1 when the row has a controller id above 0, and 0 for a null, zero or negative
        // id.
        g->DefineCalcField("calc_onControl", [g](int row) -> QVariant {
            fb::DataSet *ds = g->DataSet();
            const QVariant c = ds ? cell(*ds, row, "ID_CONTROLLER") : QVariant();
            return !c.isNull() && c.toLongLong() > 0 ? 1 : 0;
        });
        // Never computed.
        g->DefineCalcField("calc_RESULT", [](int) { return QVariant(); });
        // The read marker column gets a red and a green dot as its two images.
        g->Columns()
            .Add("READED", QString())
            ->SetImageList({dotIcon(QColor(200, 60, 60)), dotIcon(QColor(60, 160, 60))});
        g->Columns().Add("calc_onControl", QString())->SetImageList({QIcon(), dotIcon(QColor(60, 90, 200))});
        g->Columns().Add("calc_num_task", QStringLiteral("Номер задачи"));
        g->Columns().Add("DATE_REG", QStringLiteral("Постановка задачи|Дата"));
        g->Columns().Add("TIME_REG", QStringLiteral("Постановка задачи|Время"))->SetDisplayFormat("hh:mm");
        g->Columns().Add("NAME_SMALL", QStringLiteral("Наименование организации"));
        g->Columns().Add("DATE_NEED", QStringLiteral("Выполнить|Дата"));
        g->Columns().Add("TIME_NEED", QStringLiteral("Выполнить|Время"))->SetDisplayFormat("hh:mm");
        g->Columns().Add("TYPE_TASK", QStringLiteral("Тип задачи"));
        g->Columns().Add("GOAL", QStringLiteral("Цель"));
        g->Columns().Add("TASK", QStringLiteral("Описание задачи"));
        g->Columns().Add("STAFF", QStringLiteral("Ответственный менеджер"));
        g->Columns().Add("CONTROLLER", QStringLiteral("ФИО проверяющего"));
        g->Columns().Add("STATUS", QStringLiteral("Статус"));
        g->Columns().Add("FIO", QStringLiteral("Контактное лицо"))->SetVisible(false);
        g->Columns().Add("calc_RESULT", QStringLiteral("Результат"))->SetVisible(false);
        g->Columns().Add("RESULT", QStringLiteral("Описание результата"));
        // This must come after all the Add calls, because it walks the columns that already exist.
        qualifyFilterColumns(g);
        // A selected, focused cell keeps the grid's selection colours. Every other cell is
        // coloured by TaskRowColour, taken at the moment of painting, so rows change colour as
        // their due time passes.
        g->OnGetCellParams = [this, g](TColumnEh &, int row, TCellParamsEh &p) {
            if (p.Selected && p.Focused)
                return;
            fb::DataSet *ds = g->DataSet();
            if (!ds)
                return;
            const QColor c = ColourOf(TaskRowColour(cell(*ds, row, "DATE_NEED"), cell(*ds, row, "TIME_NEED"),
                                                    cell(*ds, row, "ID_STATUS"), QDateTime::currentDateTime()));
            p.Background = c.isValid() ? c : g->palette().color(QPalette::Base);
        };
        g->OnApplyFilter = [this] { DBGridEh_tasksApplyFilter(); };
        // Double-click handlers go through guarded, so a database error shows as a message and
        // does not end the event.
        g->OnDblClick = [this] { guarded([this] { DBGridEh_tasksDblClick(); }); };
    }
    {
        TDBGridEh *g = DBGridEh_tasks_for_curator;
        g->SetDataSet(&Query_tasks_OnControl);
        g->SetReadOnly(true);
        g->SetColumnsMovable(true);
        g->SetColumnsResizable(true);
        numberField(g);
        g->Columns().Add("calc_num_task", QStringLiteral("Номер задачи"));
        g->Columns().Add("DATE_REG", QStringLiteral("Постановка задачи|Дата"));
        g->Columns().Add("TIME_REG", QStringLiteral("Постановка задачи|Время"))->SetDisplayFormat("hh:mm");
        g->Columns().Add("NAME_SMALL", QStringLiteral("Наименование организации"));
        g->Columns().Add("DATE_NEED", QStringLiteral("Выполнить|Дата"));
        g->Columns().Add("TIME_NEED", QStringLiteral("Выполнить|Время"))->SetDisplayFormat("hh:mm");
        g->Columns().Add("TYPE_TASK", QStringLiteral("Тип задачи"));
        g->Columns().Add("GOAL", QStringLiteral("Цель задачи"));
        g->Columns().Add("TASK", QStringLiteral("Описание задачи"));
        g->Columns().Add("STAFF", QStringLiteral("Ответственный"));
        g->Columns().Add("CONTROLLER", QStringLiteral("ФИО проверяющего"));
        g->Columns().Add("STATUS", QStringLiteral("Статус"));
        g->OnDblClick = [this] { guarded([this] { DBGridEh_tasks_for_curatorDblClick(); }); };
    }
    {
        TDBGridEh *g = DBGridEh_tasks_in_detail;
        g->SetDataSet(&Query_Task_cur);
        g->SetReadOnly(true);
        numberField(g);
        g->Columns().Add("calc_num_task", QStringLiteral("Номер задачи"));
        g->Columns().Add("DATE_REG", QStringLiteral("Дата постановки"));
        g->Columns().Add("DATE_NEED", QStringLiteral("Выполнить на дату"));
        g->Columns().Add("STAFF", QStringLiteral("Ответственный менеджер"));
        g->Columns().Add("TYPE_TASK", QStringLiteral("Тип задачи"));
        g->Columns().Add("GOAL", QStringLiteral("Цель"));
        g->Columns().Add("TASK", QStringLiteral("Описание задачи"));
        g->OnDblClick = [this] { guarded([this] { DBGridEh_tasks_in_detailDblClick(); }); };
    }
    {
        TDBGridEh *g = DBGridEh_history;
        g->SetDataSet(&Query_task_history);
        g->SetReadOnly(true);
        numberField(g);
        g->Columns().Add("DATE_DO", QStringLiteral("Дата"));
        g->Columns().Add("TTT", QStringLiteral("Время"));
        g->Columns().Add("STAFF", QStringLiteral("Ответственный менеджер"));
        g->Columns().Add("calc_num_task", QStringLiteral("Номер задачи"));
        g->Columns().Add("TYPE_TASK", QStringLiteral("Тип задачи"));
        g->Columns().Add("GOAL", QStringLiteral("Цель"));
        g->Columns().Add("TASK", QStringLiteral("Описание задачи"));
        g->Columns().Add("FIO", QStringLiteral("Контактное лицо"));
        g->Columns().Add("TYPERESULT", QStringLiteral("Тип результата"));
        g->Columns().Add("RESULT", QStringLiteral("Описание результата"));
        g->OnDblClick = [this] { guarded([this] { DBGridEh_historyDblClick(); }); };
        // The delete action is stored in actions_ under its object name.
        // Query_task_historyAfterScroll looks it up there to enable or disable it.
        auto *menu = new QMenu(g);
        menu->setObjectName("PopupMenu_history");
        QAction *del = menu->addAction(QStringLiteral("Удалить из истории событий"));
        del->setObjectName("Item_menu_Del_task_history");
        actions_.insert(del->objectName(), del);
        connect(del, &QAction::triggered, this, [this] { guarded([this] { Item_menu_Del_task_historyClick(); }); });
        g->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g, &QWidget::customContextMenuRequested, this,
                [g, menu](const QPoint &pos) { menu->popup(g->viewport()->mapToGlobal(pos)); });
        // The action stays disabled until the history list is first opened or scrolled.
        del->setEnabled(false);
    }

    // ---- the tasks page's filter boxes, around the staff box; the status
    // box and the dates take a second row, so that every box shows its text
    // whole at 1280 pixels
    {
        // This assumes the tab's layout is a box layout whose first item is the row holding the
        // staff box. Inserting at 0 and then at 2 puts the type pair first and the goal pair after
        // it, both before the existing items.
        auto *page = qobject_cast<QBoxLayout *>(TabSheet_Task->layout());
        auto *row = qobject_cast<QBoxLayout *>(page->itemAt(0)->layout());
        auto *row2 = new QHBoxLayout;
        page->insertLayout(1, row2);
        auto addBox = [&](QBoxLayout *in, int at, const char *label, const QString &caption, const char *box) {
            auto *l = new QLabel(caption, TabSheet_Task);
            named(l, QString::fromLatin1(label));
            // The items of the lists are data: a long one is cut.
            auto *c = new ElidedComboBox(TabSheet_Task);
            named(c, QString::fromLatin1(box));
            in->insertWidget(at, l);
            in->insertWidget(at + 1, c);
            connect(c, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { ComboBox_Tasks(); }); });
            return c;
        };
        addBox(row, 0, "Label_TaskType", QStringLiteral("Тип задачи"), "ComboBox_TaskType");
        addBox(row, 2, "Label_TaskGoal", QStringLiteral("Цель"), "ComboBox_TaskGoal");
        // The staff box already exists in the form. It only gets the same reload as the new boxes.
        connect(controlAs<QComboBox>("ComboBox_TaskStaff"), &QComboBox::currentIndexChanged, this,
                [this] { guarded([this] { ComboBox_Tasks(); }); });
        // The at counter threads insert positions through the second row. The status pair takes 0
        // and 1, the "Выполнить" label 2, the "с" label and its date 3 and 4, and the "по" label
        // and its date 5 and 6.
        int at = 0;
        addBox(row2, at, "Label_TaskStatus", QStringLiteral("Статус задачи"), "ComboBox_TaskStatus");
        at += 2;
        auto dateBox = [&](const char *label, const QString &caption, const char *name) {
            if (label) {
                auto *l = new QLabel(caption, TabSheet_Task);
                named(l, QString::fromLatin1(label));
                row2->insertWidget(at++, l);
            }
            auto *d = new TDateEdit(TabSheet_Task);
            named(d, QString::fromLatin1(name));
            row2->insertWidget(at++, d);
            // Every date change reloads the list at once. ComboBox_Tasks returns early when the
            // period cannot be read.
            connect(d, &QDateEdit::dateChanged, this, [this] { guarded([this] { ComboBox_Tasks(); }); });
        };
        auto *lDo = new QLabel(QStringLiteral("Выполнить"), TabSheet_Task);
        named(lDo, "Label_TaskDates");
        row2->insertWidget(at++, lDo);
        dateBox("Label_TaskFrom", QStringLiteral("с"), "DBDateTimeEditEh_from");
        dateBox("Label_TaskTo", QStringLiteral("по"), "DBDateTimeEditEh_to");
        row2->addStretch();
    }

    // ---- the card's task buttons (each with its copy on the tab layout)
    {
        // Each button and its copy on the tab layout get the same text; names with no control are
        // skipped.
        const std::pair<const char *, QString> texts[] = {
            {"BitBtn_task_add", QStringLiteral("Новая задача")},
            {"BitBtn_task_add_copy", QStringLiteral("Новая задача")},
            {"BitBtn_task_do", QStringLiteral("Выполнить задачу")},
            {"BitBtn_task_do_copy", QStringLiteral("Выполнить задачу")},
            {"BitBtn_del_task", QStringLiteral("Отменить задачу")},
            {"BitBtn_del_task_copy", QStringLiteral("Отменить задачу")},
            {"BitBtn_task_copy", QStringLiteral("Дублировать")},
            {"BitBtn_task_dublir_copy", QStringLiteral("Дублировать")},
        };
        for (const auto &[n, t] : texts)
            if (auto *b = controlAs<QPushButton>(QString::fromLatin1(n)))
                b->setText(t);
        // Connects every named button to the same member function through guarded; a name with no
        // control is skipped.
        auto bind = [this](std::initializer_list<const char *> names, void (TMainForm::*fn)()) {
            for (const char *n : names)
                if (auto *b = controlAs<QPushButton>(QString::fromLatin1(n)))
                    connect(b, &QPushButton::clicked, this, [this, fn] { guarded([this, fn] { (this->*fn)(); }); });
        };
        bind({"BitBtn_task_add", "BitBtn_task_add_copy"}, &TMainForm::BitBtn_task_addClick);
        bind({"BitBtn_task_do", "BitBtn_task_do_copy"}, &TMainForm::BitBtn_task_doClick);
        bind({"BitBtn_del_task", "BitBtn_del_task_copy"}, &TMainForm::BitBtn_del_taskClick);
        bind({"BitBtn_task_copy", "BitBtn_task_dublir_copy"}, &TMainForm::BitBtn_task_copyClickClick);
    }

    // ---- the card caption label
    if (!control("Label_NameClient")) {
        auto *l = new ElidedLabel(ScrollBoxClientDetail->widget());
        named(l, "Label_NameClient");
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        if (auto *lay = qobject_cast<QBoxLayout *>(ScrollBoxClientDetail->widget()->layout()))
            lay->insertWidget(0, l);
    }

    // ---- hooks of the client work
    {
        // The hook already installed is kept and called first, so other client work still runs
        // before the task lists refresh.
        auto previous = onCardRefresh;
        onCardRefresh = [this, previous](int id) {
            if (previous)
                previous(id);
            RefreshCardTasks(id);
        };
    }
    onFillTaskBoxes = [this] { FillTaskFilterBoxes(); };
    onOwnOnlyTaskFilter = [this] {
        // When the own-records right changes, an open tasks list refreshes so its beforeOpen hook
        // applies the new staff parameter.
        if (Query_tasks.active())
            Query_tasks.fullRefresh();
    };
    // A new task window on every connect.
    createTaskWindow = [this] { TaskForm = new TTaskForm(this); };

    SetupTaskControl(*this);
    SetupVisits(*this);
}

void TMainForm::TasksFormShow()
{
    // Designed hidden columns: the two indicators and the controller of the
    // tasks page; the status and the away time of the users page.
    for (int i : {0, 1, 12})
        if (i < DBGridEh_tasks->Columns().Count())
            DBGridEh_tasks->Columns()[i]->SetVisible(false);
    for (int i : {1, 13, 14})
        if (i < DBGridEh_staffs->Columns().Count())
            DBGridEh_staffs->Columns()[i]->SetVisible(false);
    // Without a connection the columns are still hidden, but no list is opened.
    if (!FIB_DB.connected())
        return;
    // Errors are shown here and not passed on, so a failed open does not stop the form from
    // showing.
    try {
        if (!VisitsQuery.active())
            VisitsQuery.open();
        OpenControllerList();
        ComboBox_Tasks();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

// ------------------------------------------------------------- filter boxes

void TMainForm::FillTaskFilterBoxes()
{
    // Before setup the boxes do not exist yet.
    if (!tasksSetUp_)
        return;
    FillComboFromDataSet(controlAs<QComboBox>("ComboBox_TaskType"), Query_type_task, "ID_Type", "Type_Task");
    FillComboFromDataSet(controlAs<QComboBox>("ComboBox_TaskGoal"), Query_goal, "ID_Goal", "Goal");
    // The status list is closed and given its select again before the box is filled from it.
    Query_status.close();
    Query_status.setSelectSQL("SELECT ID_STATUS, STATUS FROM TASK_STATUS Where ID_STATUS<4");
    auto *status = controlAs<QComboBox>("ComboBox_TaskStatus");
    FillComboFromDataSet(status, Query_status, "ID_Status", "Status");
    // The blocker keeps ComboBox_Tasks from running while the extra item is added and the current
    // index is chosen; it stays in force until the function ends.
    const QSignalBlocker block(status);
    // The extra item carries -1. ComboBox_Tasks turns that value into the status set 2 to 6.
    status->addItem(QStringLiteral("Задачи, требующие выполнения"), -1);
    // With Russian as the language the "needs execution" item becomes current. Otherwise the box
    // looks for an item with this exact text.
    const QString wanted = CurrentLang == QLatin1String("rus")
                               ? QStringLiteral("Задачи, требующие выполнения")
                               : QStringLiteral("-------------------  ( all )  -------------------");
    // When several items match, the last one becomes current.
    for (int i = 0; i < status->count(); ++i)
        if (status->itemText(i) == wanted)
            status->setCurrentIndex(i);
    // The boxes show the "all" item whole (the status box and the dates have
    // a row of their own); a longer item of a user's list shows in the list
    // below the box, as wide as the window allows, and whole in its hint.
    for (const char *n : {"ComboBox_TaskType", "ComboBox_TaskGoal", "ComboBox_TaskStaff", "ComboBox_TaskStatus"}) {
        auto *box = controlAs<QComboBox>(QString::fromLatin1(n));
        if (!box)
            continue;
        const QFontMetrics fm(box->font());
        const int x = std::max(1, fm.horizontalAdvance(QLatin1Char('x')));
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // The width is counted in widths of the letter x, rounded up, plus one. Example: a
        // 300-pixel text with a 7-pixel x gives (300 + 6) / 7 = 43, plus 1, so 44.
        box->setMinimumContentsLength((fm.horizontalAdvance(AllItemText()) + x - 1) / x + 1);
    }
}

void TMainForm::ComboBox_Tasks()
{
    // Runs from every filter box change, so it must do nothing before setup or without a
    // connection.
    if (!tasksSetUp_ || !FIB_DB.connected())
        return;
    // The period as the boxes show it; a text that is no date is said and
    // leaves the list as it was.
    QDate from(2000, 1, 1), to(2100, 1, 1);
    auto *fromBox = controlAs<TDateEdit>(QStringLiteral("DBDateTimeEditEh_from"));
    auto *toBox = controlAs<TDateEdit>(QStringLiteral("DBDateTimeEditEh_to"));
    if (fromBox && toBox && !ReadPeriod(fromBox, toBox, from, to))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every exit, including an exception thrown by open that
    // guarded later catches.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // The parts come from the boxes' own numbers, never from typed text.
    auto part = [this](const char *name) -> QString {
        auto *box = controlAs<QComboBox>(QString::fromLatin1(name));
        if (!box || box->currentIndex() < 0 || box->currentText() == AllItemText() || !box->currentData().isValid())
            return QStringLiteral(" is not null");
        return QStringLiteral("=%1").arg(box->currentData().toLongLong());
    };
    const QString type = part("ComboBox_TaskType");
    const QString goal = part("ComboBox_TaskGoal");
    // For an own-records user, StaffCondition is left as it was set elsewhere and the staff box is
    // ignored.
    if (!RightOwnOnly)
        StaffCondition = part("ComboBox_TaskStaff");
    QString status = part("ComboBox_TaskStatus");
    if (status == QLatin1String("=-1"))
        status = QStringLiteral(" in (2,3,4,5,6) ");
    Query_tasks.setParam("QZ_TASK_FROM", from);
    Query_tasks.setParam("QZ_TASK_TO", to);
    // An empty staff condition is replaced so that the condition built below never ends with a
    // bare column name.
    const QString staff = StaffCondition.trimmed().isEmpty() ? QStringLiteral(" is not null") : StaffCondition;
    const QString condition = " and TASKS.ID_TYPE" + type + " and TASKS.ID_GOAL" + goal + " and TASKS.ID_STATUS" +
                              status + " and TASKS.DATE_NEED>=:QZ_TASK_FROM and TASKS.DATE_NEED<=:QZ_TASK_TO" +
                              " and TASKS.ID_STAFF" + staff;
    // The list is closed first because MyFilter changes its select. It is then opened with the new
    // text.
    Query_tasks.close();
    MyFilter(Query_tasks, "/*MyFilter*/", condition);
    Query_tasks.open();
    // With the grid's filter row on, or for an own-records user, the count comes from
    // CountFilteredRecords. Otherwise the record count of the open list goes to panel 1.
    if (toolButton("ToolButton_EhlibFilter")->isChecked() || (UsersPrm == 1 && RightOwnOnly))
        CountFilteredRecords(Query_tasks);
    else
        StatusBar_tasks->setPanelText(1, QStringLiteral("Задач: %1   ").arg(Query_tasks.recordCount()));
}

void TMainForm::DBGridEh_tasksApplyFilter()
{
    // The cursor is restored before any message appears, so the user does not see a wait cursor
    // over the dialog. The count is updated only when the filter was applied without error.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        DBGridEh_tasks->DefaultApplyFilter();
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        // A database error shows its own message; any other standard exception shows its what()
        // text.
        const auto *fe = dynamic_cast<const fb::Error *>(&e);
        dlg::error(fe ? fe->message() : QString::fromUtf8(e.what()));
        return;
    }
    QApplication::restoreOverrideCursor();
    CountFilteredRecords(Query_tasks);
}

// ------------------------------------------------------- the card's tasks

void TMainForm::RefreshCardTasks(int idClient)
{
    // ApplyTaskButtonRule reads Query_Task_cur, so it must run after that list has been reopened
    // for the new client.
    Query_Task_cur.close();
    Query_Task_cur.setParam("ID_CLIENT", idClient);
    Query_Task_cur.open();
    ApplyTaskButtonRule('R');
    Query_task_history.close();
    Query_task_history.setParam("ID_CLIENT", idClient);
    Query_task_history.open();
}

// An empty or closed list disables all three button pairs. Without logins, delete and duplicate
// are enabled; for the administrator, delete is enabled and duplicate too for variant 'B'. Other
// users get delete disabled. Then, unless the user is read-only, execute is enabled and duplicate
// too for variant 'R'. A button that no branch sets keeps its last state. Example: a non-admin,
// non-read-only user with variant 'B' leaves duplicate as it was.
void TMainForm::ApplyTaskButtonRule(char variant)
{
    auto set = [this](std::initializer_list<const char *> names, bool on) {
        for (const char *n : names)
            if (QWidget *w = control(QString::fromLatin1(n)))
                w->setEnabled(on);
    };
    const auto del = {"BitBtn_del_task", "BitBtn_del_task_copy"};
    const auto doIt = {"BitBtn_task_do", "BitBtn_task_do_copy"};
    const auto dup = {"BitBtn_task_copy", "BitBtn_task_dublir_copy"};
    if (!Query_Task_cur.active() || Query_Task_cur.isEmpty()) {
        set(del, false);
        set(doIt, false);
        set(dup, false);
        return;
    }
    const bool readOnly = UsersPrm == 1 && RightReadOnly;
    if (UsersPrm != 1) {
        set(del, true);
        set(dup, true);
    } else if (IsAdministratorUser()) {
        set(del, true);
        if (variant == 'B')
            set(dup, true);
    } else {
        set(del, false);
    }
    if (!readOnly) {
        set(doIt, true);
        if (variant == 'R')
            set(dup, true);
    }
}

namespace {

// A task card for one opening; the newest card is TaskForm.
std::unique_ptr<TTaskForm> newCard(QWidget *owner)
{
    // The caller owns the card through the returned pointer, and TaskForm points to it for as long
    // as it lives. A new card replaces the previous one in TaskForm.
    auto card = std::make_unique<TTaskForm>(owner);
    TaskForm = card.get();
    return card;
}

QVariant cardClientId(TMainForm &f)
{
    // The client comes from the client card's row. With no row the result is null, and the openers
    // then do nothing.
    if (f.QueryClients_Update.active() && !f.QueryClients_Update.isEmpty())
        return f.QueryClients_Update.fieldByName("ID_CLIENT").value();
    return QVariant();
}

}  // namespace

void TMainForm::BitBtn_task_addClick()
{
    if (!TaskWriteAllowed())
        return;
    // The card opens only for a client shown in the client card. The order is: open the lists,
    // insert the row, then open the contacts and hide the parts an add does not use.
    const QVariant client = cardClientId(*this);
    if (client.isNull())
        return;
    auto card = newCard(this);
    TaskCardMode = QStringLiteral("Добавить");
    card->OpenTaskQuery(client, QVariant());
    card->TaskQuery.insert();
    card->OpenContactList(client);
    card->Panel_result->hide();
    card->Panel_longer->hide();
    card->Label_num_task->hide();
    card->DBEdit_num_task->hide();
    card->Label_name_small->hide();
    card->DBEdit_name_small->hide();
    card->BitBtn1->setEnabled(true);
    card->ShowModal();
    // Follow-up.
    Query_Task_cur.close();
    Query_Task_cur.open();
    // The registration time of the task this opening saved is taken again
    // from the server once the card has closed.
    if (card->OkCompleted() && Query_Task_cur.locate("ID_TASK", {LastSavedTaskId})) {
        const QVariant now = SelectRowP("Select CURRENT_TIME as curTime FROM RDB$DATABASE", {});
        ExecSQLP("update TASKS set TIME_REG = ? where ID_TASK = ?", {now, LastSavedTaskId});
        Query_Task_cur.fullRefresh();
    }
    // The card is destroyed before the button rule runs, so TaskForm no longer names a live card
    // afterwards.
    card.reset();
    ApplyTaskButtonRule('B');
}

void TMainForm::BitBtn_task_copyClickClick()
{
    if (!TaskWriteAllowed())
        return;
    const QVariant client = cardClientId(*this);
    if (client.isNull())
        return;
    auto card = newCard(this);
    TaskCardMode = QStringLiteral("Добавить");
    card->OpenTaskQuery(client, QVariant());
    // The row to duplicate, read before the insert moves the card's list.
    QVariantList copied;
    const bool haveSource = Query_Task_cur.active() && !Query_Task_cur.isEmpty();
    if (haveSource)
        for (const char *f : {"ID_TYPE", "ID_GOAL", "TASK", "DATE_NEED"})
            copied << Query_Task_cur.fieldByName(QString::fromLatin1(f)).value();
    card->TaskQuery.insert();
    // Only type, goal, text and due date are copied. Everything else starts with the values a new
    // row gets.
    if (haveSource) {
        int i = 0;
        for (const char *f : {"ID_TYPE", "ID_GOAL", "TASK", "DATE_NEED"})
            card->TaskQuery.fieldByName(QString::fromLatin1(f)).setValue(copied[i++]);
    }
    card->OpenContactList(client);
    card->Panel_result->hide();
    card->Panel_longer->hide();
    card->Label_num_task->hide();
    card->DBEdit_num_task->hide();
    card->Label_name_small->hide();
    card->DBEdit_name_small->hide();
    // The assignee box comes first.
    QWidget::setTabOrder(card->DBLookupComboBox_staff, card->DBDateTimeEditEh_date_need);
    card->DBLookupComboBox_staff->setFocus();
    card->BitBtn1->setEnabled(true);
    card->ShowModal();
    Query_Task_cur.close();
    Query_Task_cur.open();
    card.reset();
    ApplyTaskButtonRule('B');
}

void TMainForm::BitBtn_task_doClick()
{
    if (!Query_Task_cur.active() || Query_Task_cur.isEmpty())
        return;
    const QVariant id = Query_Task_cur.fieldByName("ID_TASK").value();
    // The row is read again from the server, so the rights check and the read flags use stored
    // values, not the list's copy.
    auto row = NewDataSetP("Select * From Tasks Where id_task=?", {id});
    row->open();
    if (row->isEmpty())
        return;
    if (!TaskChangeAllowed(row->fieldByName("ID_STAFF").value(), row->fieldByName("ID_AUTHOR").value(),
                           row->fieldByName("ID_CONTROLLER").value()))
        return;
    const QString sql = ReadFlagsStatement(row->fieldByName("DATE_NEED").value(), row->fieldByName("TIME_NEED").value(),
                                           row->fieldByName("REMINDER").value(), QDateTime::currentDateTime());
    // The row's data set is released before the update runs, and then the card opens on the
    // updated row.
    row.reset();
    ExecSQLP(sql, {id});
    OpenTaskForExecution(id.toString(), QStringLiteral("STAFF"));
}

void TMainForm::OpenTaskForExecution(const QString &idTask, const QString &role)
{
    Q_UNUSED(role);
    auto card = newCard(this);
    TaskCardMode = QStringLiteral("Выполнить");
    // The card is opened by task id alone, with a null client, so the task's own client is used
    // for the contact list.
    card->OpenTaskQuery(QVariant(), idTask.toInt());
    // When the task is gone, the function returns before any follow-up and the card is destroyed
    // unopened.
    if (card->TaskQuery.isEmpty())
        return;
    // The completion date is preset to today on the edited row. The task's own fields are then
    // disabled, so only the result part stays editable.
    card->TaskQuery.edit();
    card->TaskQuery.fieldByName("DATE_DO").setValue(QDate::currentDate());
    card->OpenContactList(card->TaskQuery.fieldByName("ID_CLIENT").value());
    for (QWidget *w : std::initializer_list<QWidget *>{card->DBDateTimeEditEh_date_need, card->DBEdit_time_need,
                                                       card->DBLookupComboBox_staff, card->DBLookupComboBox_type,
                                                       card->DBLookupComboBox_goal, card->DBMemo_task,
                                                       card->DBLookupComboBox_contact_need, card->SpeedButton_contact1})
        w->setEnabled(false);
    const bool controlled = card->HasController();
    // A task with a controller goes to checking rather than being done, and the OK button text
    // says so.
    card->BitBtn1->setText(controlled ? QStringLiteral("Отправить на проверку") : QStringLiteral("Выполнить"));
    card->BitBtn2->setText(QStringLiteral("Ознакомлен"));
    card->BitBtn1->setEnabled(true);
    card->ShowModal();
    // Follow-up.
    Query_Task_cur.close();
    Query_Task_cur.open();
    if (Query_task_history.active()) {
        Query_task_history.close();
        Query_task_history.open();
    }
    // When the card completed a step of a chain, the parent gets checking or done depending on
    // whether the saved task has a controller. A failure is only traced, because the card's own
    // save has already happened.
    if (CompletedStepParentId != -1) {
        try {
            ExecSQLP("update tasks set ID_STATUS=? where ID_TASK=?",
                     {LastSavedTaskHasController ? StatusChecking : StatusDone, CompletedStepParentId});
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    }
    card.reset();
}

void TMainForm::DBGridEh_tasks_in_detailDblClick()
{
    // Double-click editing works only with logins on; without them nothing happens.
    if (!Query_Task_cur.active() || Query_Task_cur.isEmpty() || UsersPrm != 1)
        return;
    const QVariant idTask = Query_Task_cur.fieldByName("ID_TASK").value();
    const QVariant idClient = Query_Task_cur.fieldByName("ID_CLIENT").value();
    // A user other than the administrator may edit only a task registered recently (see
    // IsRecentDate) of which he is the author or controller, and only when writing is allowed.
    if (!IsAdministratorUser()) {
        const bool recent = IsRecentDate(Query_Task_cur.fieldByName("DATE_REG").asDate(), QDate::currentDate());
        const QVariant author = Query_Task_cur.fieldByName("ID_AUTHOR").value();
        const QVariant controller = Query_Task_cur.fieldByName("ID_CONTROLLER").value();
        const bool mine = (!author.isNull() && author.toInt() == CurrentStaffId) ||
                          (!controller.isNull() && controller.toInt() == CurrentStaffId);
        if (!recent || !mine)
            return;
        if (!TaskWriteAllowed())
            return;
    }
    OpenTaskForEditing(idTask.toString(), idClient.toString(), QStringLiteral("Detail"));
}

void TMainForm::OpenTaskForEditing(const QString &idTask, const QString &idClient, const QString &role)
{
    Q_UNUSED(role);
    // The read mark goes in before the row is read: the card writes the
    // whole row back.
    ExecSQLP("update tasks set readed = 1 where id_task=?", {idTask.toInt()});
    auto card = newCard(this);
    // Editing uses the same mode text as adding; the card differs only in its hidden panels and
    // button texts.
    TaskCardMode = QStringLiteral("Добавить");
    card->OpenTaskQuery(idClient.toInt(), idTask.toInt());
    // When the row is gone, the function returns without reopening the list, and the card is
    // destroyed unopened.
    if (card->TaskQuery.isEmpty())
        return;
    card->TaskQuery.edit();
    card->OpenContactList(idClient.toInt());
    card->Panel_result->hide();
    card->Panel_longer->hide();
    card->BitBtn1->setText(QStringLiteral("Сохранить"));
    card->BitBtn2->setText(QStringLiteral("Закрыть"));
    card->BitBtn1->setEnabled(true);
    card->ShowModal();
    Query_Task_cur.close();
    Query_Task_cur.open();
    card.reset();
    ApplyTaskButtonRule('B');
}

void TMainForm::BitBtn_del_taskClick()
{
    if (!Query_Task_cur.active() || Query_Task_cur.isEmpty())
        return;
    fb::DataSet &q = Query_Task_cur;
    // The own-tasks check comes first. With logins on, a user who passes it is still refused below
    // unless he is the administrator.
    if (!TaskChangeAllowed(q.fieldByName("ID_STAFF").value(), q.fieldByName("ID_AUTHOR").value(),
                           q.fieldByName("ID_CONTROLLER").value()))
        return;
    // With logins on only the administrator cancels tasks.
    if (UsersPrm == 1 && !IsAdministratorUser()) {
        dlg::warning(QStringLiteral("Отменять задачи может только Администратор!"), QStringLiteral("Внимание!"));
        return;
    }
    const QDate reg = q.fieldByName("DATE_REG").asDate();
    if (!dlg::yesNo(QStringLiteral("Вы уверены, что хотите удалить задачу от ") + reg.toString("dd.MM.yyyy")))
        return;
    const QVariant id = q.fieldByName("ID_TASK").value();
    const QVariant parent = q.fieldByName("ID_PARENT").value();
    // The status is compared as text. Any row whose status is not "3" is deleted outright.
    if (q.fieldByName("ID_STATUS").asString() != QLatin1String("3")) {
        ExecSQLP("delete from TASKS where ID_TASK = ?", {id});
        q.fullRefresh();
    } else {
        // The chain's root becomes cancelled; a root that is its own chain
        // is cancelled itself.
        const QVariant root = parent.isNull() || parent.toLongLong() < 1 ? id : parent;
        ExecSQLP("update tasks set id_status = 100 where ID_TASK=?", {root});
        ExecSQLP("update tasks set IS_HISTORY = 1 where ID_TASK=?", {id});
        q.close();
        q.open();
    }
    // Variant 'A' is neither 'B' nor 'R', so duplicate changes only without logins or when the
    // list is empty.
    ApplyTaskButtonRule('A');
}

// --------------------------------------------------------------- history

void TMainForm::DBGridEh_historyDblClick()
{
    fb::DataSet &h = Query_task_history;
    if (!h.active() || h.isEmpty())
        return;
    const QVariant id = h.fieldByName("ID_TASK").value();
    const QVariant client = h.fieldByName("ID_CLIENT").value();
    const bool recent = IsRecentDate(h.fieldByName("DATE_DO").asDate(), QDate::currentDate());
    const bool uncontrolled = h.fieldByName("ID_CONTROLLER").isNull();
    // A user who may not change the row gets it to view.
    bool correct = recent && uncontrolled;
    if (correct && UsersPrm == 1) {
        const QVariant me = CurrentStaffId;
        // With logins on, a read-only user always gets view mode. An own-records user gets
        // execution mode only for a row where he is the assignee or the author.
        correct = !RightReadOnly && (!RightOwnOnly || h.fieldByName("ID_STAFF").value() == me ||
                                     h.fieldByName("ID_AUTHOR").value() == me);
    }
    auto card = newCard(this);
    TaskCardMode = correct ? QStringLiteral("Выполнить") : QStringLiteral("Просмотреть");
    card->OpenTaskQuery(client, id);
    if (card->TaskQuery.isEmpty())
        return;
    card->TaskQuery.edit();
    // The completion date is set to today in view mode too. That mode hides OK, and BitBtn3 is
    // shown in its place.
    card->TaskQuery.fieldByName("DATE_DO").setValue(QDate::currentDate());
    card->OpenContactList(client);
    for (QWidget *w : std::initializer_list<QWidget *>{card->DBDateTimeEditEh_date_need, card->DBEdit_time_need,
                                                       card->DBLookupComboBox_staff, card->DBLookupComboBox_type,
                                                       card->DBLookupComboBox_goal, card->DBMemo_task,
                                                       card->DBLookupComboBox_contact_need, card->SpeedButton_contact1})
        w->setEnabled(false);
    if (correct) {
        card->BitBtn1->setEnabled(true);
    } else {
        card->Panel_longer->hide();
        for (QWidget *w :
             std::initializer_list<QWidget *>{card->DBLookupComboBox_Type_result, card->DBMemo_result,
                                              card->DBLookupComboBox_contact, card->SpeedButton_ContactAdd})
            w->setEnabled(false);
        card->BitBtn1->hide();
        card->BitBtn2->hide();
        card->BitBtn3->show();
    }
    card->ShowModal();
    Query_Task_cur.close();
    Query_Task_cur.open();
    h.close();
    h.open();
    // The parent's status is reset only when the card opened for execution and a step was
    // completed.
    if (correct && CompletedStepParentId != -1) {
        try {
            ExecSQLP("update tasks set ID_STATUS=1 where ID_TASK=?", {CompletedStepParentId});
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    }
    card.reset();
}

void TMainForm::Item_menu_Del_task_historyClick()
{
    fb::DataSet &h = Query_task_history;
    if (!h.active() || h.isEmpty())
        return;
    // With logins on only the administrator may delete history rows; Query_task_historyAfterScroll
    // enables the menu item by the same rule.
    if (UsersPrm == 1 && !IsAdministratorUser()) {
        dlg::warning(QStringLiteral("Удалять события из истории может только Администратор!"),
                     QStringLiteral("Внимание!"));
        return;
    }
    const QString when =
        h.fieldByName("DATE_DO").asDate().toString("dd.MM.yyyy") + " " + h.fieldByName("TIME_DO").asString();
    if (!dlg::yesNo(QStringLiteral("Вы уверены, что хотите удалить событие от ") + when))
        return;
    // The IS_HISTORY condition keeps the delete from removing an open task that has the same id.
    ExecSQLP("delete from TASKS where ID_TASK = ? and IS_HISTORY = 1", {h.fieldByName("ID_TASK").value()});
    h.fullRefresh();
}

void TMainForm::Query_task_historyAfterScroll()
{
    QAction *a = actions_.value("Item_menu_Del_task_history");
    if (!a)
        return;
    // An empty or closed list disables the item; otherwise it follows the same administrator rule
    // as the delete itself.
    if (!Query_task_history.active() || Query_task_history.isEmpty())
        a->setEnabled(false);
    else
        a->setEnabled(UsersPrm != 1 || IsAdministratorUser());
}
