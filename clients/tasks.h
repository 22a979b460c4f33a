// Tasks: the program-wide state of the task card and the statistics period,
// and the rules the task lists, the card and the controller share.
//
// A task chain is a root task (ID_PARENT -1) and the steps made from it by
// prolongation (ID_PARENT = the root's ID_TASK).  The root carries the state
// of the whole chain; the number shown for every row of a chain is the
// root's ID_TASK.
#pragma once

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

class TMainForm;

// ---- the task card ----------------------------------------------------------
// "Добавить" (add, duplicate, edit), "Выполнить" (execute), "Проверить"
// (the controller's check), "Просмотреть" (view).
extern QString TaskCardMode;
// ID_TASK of the card's current row at the end of the last OK.
extern int LastSavedTaskId;
// That row has a controller.
extern bool LastSavedTaskHasController;
// ID_PARENT of a row completed on the card (status 1 or 4 set); -1 when
// none.  Reset whenever a card is shown.
extern int CompletedStepParentId;
// The controller's decision: 1 OK, 0 the cancel button, -1 "Закрыть окно".
extern int TaskCheckDecision;

// ---- the statistics period ------------------------------------------------------
extern QString StatPeriodStart;
extern QString StatPeriodEnd;
extern QString StatToday;

namespace qztasks {

enum Status {
    StatusDone = 1,
    StatusToDo = 2,
    StatusProlonged = 3,
    StatusChecking = 4,
    StatusProlongRequested = 5,
    StatusCancelled = 100,
};
// TASK_RESULTS: the done result, by name and by id.
constexpr int DoneResultId = 1;
QString DoneResultName();  // "задача выполнена"

// The number shown for a row: ID_TASK for a root (ID_PARENT < 1, null
// included), else ID_PARENT.
QVariant TaskNumber(const QVariant &idTask, const QVariant &idParent);

// The administrator: staff 1 with the name "Администратор".
bool IsAdministratorUser();

// A date is recent when it lies in the current year and either in the
// current month no more than one day before today (later days count too), or
// on the 30th or 31st of the previous month while today is the 1st.
bool IsRecentDate(const QDate &d, const QDate &today);

// The due moment: DATE_NEED with TIME_NEED, or DATE_NEED at 00:00 when the
// time is not set; invalid without a date.
QDateTime TaskDue(const QVariant &dateNeed, const QVariant &timeNeed);

// Row colours of the task list.
enum class RowColour { Window, Yellow, Fuchsia, SkyBlue };
RowColour TaskRowColour(const QVariant &dateNeed, const QVariant &timeNeed, const QVariant &status,
                        const QDateTime &now);
QColor ColourOf(RowColour c);  // Window gives an invalid colour

// The read-flag statement "Выполнить задачу" writes, by the row's due time
// and reminder; ends in "where id_task=" (the id follows as a parameter).
QString ReadFlagsStatement(const QVariant &dateNeed, const QVariant &timeNeed, const QVariant &reminder,
                           const QDateTime &now);

// Statistics periods.
enum class StatPeriod { Today, Yesterday, Month, Year, Custom };
struct PeriodBounds {
    QString startText, endText;  // as the period texts hold them
    QDate start, end;            // the same as dates
};
// from and to are the custom period's editors; a null date is an empty
// editor.
PeriodBounds StatPeriodFor(StatPeriod p, const QDate &today, const QDate &from = QDate(), const QDate &to = QDate());

// "hh:mm:ss" of a server time value, the form TIME_DO is written in.
QString TimeText(const QVariant &time);

// The user may change the task row with these assignee, author and
// controller: read-only users may not, users limited to their own records
// only rows they are assignee, author or controller of.  With logins off
// every user may.  Shows why not when it refuses.
bool TaskChangeAllowed(const QVariant &idStaff, const QVariant &idAuthor, const QVariant &idController);
// Only the read-only test (new tasks, raw statements on a chosen row).
bool TaskWriteAllowed();

}  // namespace qztasks

// Parts of the main window's task set-up kept with their handlers
// (clients/taskcontrol.cpp, clients/visits.cpp); called by SetupTasks.
void SetupTaskControl(TMainForm &form);
void SetupVisits(TMainForm &form);
