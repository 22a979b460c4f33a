// Task control (the controller's list, the check card and the decisions)
// and the users page with each user's figures for a period.
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "taskform.h"
#include "tasks.h"
#include "trace.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

using namespace qztasks;

namespace {


// Draws a filled, antialiased circle of colour c with a darker outline, inset one pixel on a
// transparent 12×12 pixmap. The users grid takes four of these as the images of its status column.
QIcon statusIcon(const QColor &c)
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

// One statistics data set: the sum of a view's count per staff member.
struct StatSet {
    // The TMainForm data set that this entry configures. SetupTaskControl and LoadStaffStatistics
    // both reach it through this member pointer, as f.*ds and this->*ds.
    fb::DataSet TMainForm::*ds;
    // The object name given to the data set. LoadStaffStatistics also compares it to decide which
    // parameters to bind.
    const char *name;
    const char *view;
    // The summed column of the view. Its sum is aliased as result, which is the column
    // LoadStaffStatistics reads back.
    const char *column;
    const char *result;
    const char *dateColumn;
    const char *condition;  // the date condition
    // Used both as the key of the set's figures in staffFigures_ and as the grid's calculated
    // field name, so it must match a name in the calc-field list of SetupTaskControl.
    const char *lookup;     // the lookup field of the users' list
};

// Example: the first entry builds "select STAFFS.ID_STAFF, sum(V.CREATED_TOTAL) as CLIENTS_CREATED
// from CREATED_CLIENTS_STAFF V … where V.VISIT_DATE between :aDate1 and :aDate2 group by
// STAFFS.ID_STAFF". The parameter names in each condition must match what LoadStaffStatistics
// binds for that set.
const StatSet kStatSets[] = {
    {&TMainForm::Qu_Clients_Created, "Qu_Clients_Created", "CREATED_CLIENTS_STAFF", "CREATED_TOTAL", "CLIENTS_CREATED",
     "VISIT_DATE", "between :aDate1 and :aDate2", "Clients_Created"},
    {&TMainForm::Qu_Tasks_Total, "Qu_Tasks_Total", "TASK_TOTAL_STAFF", "TASKS_TOTAL", "TASKS_TOTAL", "DATE_NEED",
     "between :aDate1 and :aDate2", "Tasks_Total"},
    {&TMainForm::Qu_Tasks_plan, "Qu_Tasks_plan", "TASKS_PLAN_STAFF", "TASKS_PLAN", "TASKS_PLAN", "DATE_NEED",
     "between :aDate1 and :aDate2 and V.DATE_NEED >= :aDate_now", "Tasks_Plan"},
    {&TMainForm::Qu_tasks_exec, "Qu_tasks_exec", "TASKS_EXEC_STAFF", "TASKS_EXEC", "TASKS_EXEC", "DATE_NEED",
     "between :aDate1 and :aDate2", "Tasks_exec"},
    {&TMainForm::Qu_Tasks_Prolong, "Qu_Tasks_Prolong", "TASKS_PROLONG_STAFF", "TASKS_PROLONG", "TASKS_PROLONG",
     "DATE_NEED", "between :aDate1 and :aDate2", "Tasks_Prolong"},
    {&TMainForm::Qu_tasks_dolg, "Qu_tasks_dolg", "TASKS_DOLG_STAFF", "TASKS_NOEXEC", "TASKS_NOEXEC", "DATE_NEED",
     "< :aDate1", "Tasks_dolg"},
    {&TMainForm::Qu_tasks_noexec, "Qu_tasks_noexec", "TASKS_NOEXEC_STAFF", "TASKS_NOEXEC", "TASKS_NOEXEC", "DATE_NEED",
     "between :aDate1 and :aDate2 and V.DATE_NEED < :aDate_now", "Tasks_noexec"},
    {&TMainForm::Qu_views_total, "Qu_views_total", "TOTAL_VIEWS_STAFF", "VIEWS_TOTAL", "VIEWS_TOTAL", "VISIT_DATE",
     "between :aDate1 and :aDate2", "Views_Total"},
    {&TMainForm::Qu_sessions_total, "Qu_sessions_total", "TOTAL_SESSIONS_STAFF", "SESSIONS_TOTAL", "SESSIONS_TOTAL",
     "VISIT_DATE", "between :aDate1 and :aDate2", "Sessions_Total"},
};

// Reads back the texts that statPeriodChosen stores. The zero-padded form is tried first, then the
// unpadded one, so a one-digit day or month also parses. It returns an invalid QDate when neither
// form matches.
QDate parseStatDate(const QString &text)
{
    QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        d = QDate::fromString(text, QStringLiteral("d.M.yyyy"));
    return d;
}

// Finds period editor 1 or 2 by the object name SetupTaskControl gives it. The editors exist only
// when the period row was a box layout, so callers check for null.
QDateEdit *periodEditor(TMainForm &f, int n)
{
    return f.controlAs<QDateEdit>(QStringLiteral("DBDateTimeEditEh_taskanalytic%1").arg(n));
}

// Runs f inside a Qt slot: AbortError is dropped silently and fb::Error is shown in an error
// dialog. Any other exception passes through.
template <class F> void guarded(F &&f)
{
    try {
        f();
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

}  // namespace

// Configures the statistics data sets, the users grid, the period editors and the signal
// connections of the users and control pages. The lambdas capture f by reference, so the form must
// outlive its widgets' connections.
void SetupTaskControl(TMainForm &f)
{
    // ---- the statistics data sets
    for (const StatSet &s : kStatSets) {
        fb::DataSet &ds = f.*s.ds;
        ds.objectName = QString::fromLatin1(s.name);
        // %1…%5 are column, result alias, view, date column and condition. The condition follows
        // "V.<dateColumn>" directly, so each condition must begin with an operator such as
        // "between" or "<".
        ds.setSelectSQL(QStringLiteral("select STAFFS.ID_STAFF, sum(V.%1) as %2 from %3 V\n"
                                       " inner join STAFFS on V.ID_STAFF = STAFFS.ID_STAFF\n"
                                       "where V.%4 %5\n"
                                       "group by STAFFS.ID_STAFF")
                            .arg(QString::fromLatin1(s.column), QString::fromLatin1(s.result),
                                 QString::fromLatin1(s.view), QString::fromLatin1(s.dateColumn),
                                 QString::fromLatin1(s.condition)));
    }
    // Time online (1) and away (2): a log row counts whole when it starts or
    // ends in the period.
    f.Qu_Active_Status.objectName = "Qu_Active_Status";
    // The inner select sums DIF per staff member and status over log rows that start or end in the
    // period. GET_MY_TIME_INTERVAL turns each sum into RTIME, and the two max(case) columns pivot
    // statuses 1 and 2 into one row per staff member.
    f.Qu_Active_Status.setSelectSQL(
        "select S.ID_STAFF,\n"
        " max(case when S.ACTIVITY_STATUS = 1 then T.RTIME end) as ONLINE,\n"
        " max(case when S.ACTIVITY_STATUS = 2 then T.RTIME end) as AWAY\n"
        "from (select ID_STAFF, ACTIVITY_STATUS, sum(DIF) as DIF1 from V_USER_ACTIVITY_LOG\n"
        "      where cast(START_TIME as date) between :aDate1 and :aDate2\n"
        "         or cast(FINISH_TIME as date) between :aDate1 and :aDate2\n"
        "      group by ID_STAFF, ACTIVITY_STATUS) S\n"
        " left join GET_MY_TIME_INTERVAL(S.DIF1) T on 1 = 1\n"
        "group by S.ID_STAFF");
    f.TableStaffs_analytic.objectName = "TableStaffs_analytic";
    // Lists every staff member with their total clients (null when they have none) and current
    // activity status, with staff id 1 first and the rest by id. It has no period parameters; the
    // period figures come from the calculated fields.
    f.TableStaffs_analytic.setSelectSQL(
        "select S.STAFF, CC.CLIENTS_TOTAL, S.ID_STAFF, UA.ACTIVITY_STATUS\n"
        "from STAFFS S\n"
        " left outer join (select ID_STAFF, count(*) as CLIENTS_TOTAL from CLIENTS group by ID_STAFF) CC\n"
        "   on CC.ID_STAFF = S.ID_STAFF\n"
        " left outer join USER_ACTIVITY UA on UA.ID_STAFF = S.ID_STAFF\n"
        "order by case when S.ID_STAFF = 1 then 0 else 1 end, S.ID_STAFF");

    // ---- the users grid
    TDBGridEh *g = f.DBGridEh_staffs;
    g->SetDataSet(&f.TableStaffs_analytic);
    g->SetReadOnly(true);
    g->SetRowHeight(18);
    g->SetAutoSortMarking(true);
    // Each name becomes a calculated column whose value is looked up per row in staffFigures_.
    // "Online" and "Away" are filled from Qu_Active_Status and the rest from the kStatSets
    // lookups; a name with no figures shows empty.
    for (const char *lookup : {"Clients_Created", "Tasks_Total", "Tasks_Plan", "Tasks_exec", "Tasks_Prolong",
                               "Tasks_noexec", "Tasks_dolg", "Views_Total", "Sessions_Total", "Online", "Away"}) {
        const QString name = QString::fromLatin1(lookup);
        // name is captured by copy because the loop variable ends with each pass.
        g->DefineCalcField(name, [&f, name](int row) -> QVariant {
            // The column index is looked up on every call. A missing ID_STAFF column or a null id
            // yields an empty value rather than a figure.
            const int c = f.TableStaffs_analytic.fieldIndex("ID_STAFF");
            if (c < 0)
                return QVariant();
            const QVariant id = f.TableStaffs_analytic.value(row, c);
            return id.isNull() ? QVariant() : f.StaffStatistic(id.toInt(), name);
        });
    }
    const std::pair<const char *, QString> cols[] = {
        {"STAFF", QStringLiteral("ФИО сотрудника")},
        {"ACTIVITY_STATUS", QStringLiteral("Состояние")},
        {"CLIENTS_TOTAL", QStringLiteral("Количество закрепленных клиентов| всего")},
        {"Clients_Created", QStringLiteral("Количество закрепленных клиентов|из них добавлено за период")},
        {"Tasks_Total", QStringLiteral("Количество задач за период|поставлено к выполнению, всего")},
        {"Tasks_Plan", QStringLiteral("Количество задач за период|из них|в планах")},
        {"Tasks_exec", QStringLiteral("Количество задач за период|из них|выполнено")},
        {"Tasks_Prolong", QStringLiteral("Количество задач за период|из них|в работе")},
        {"Tasks_noexec", QStringLiteral("Количество задач за период|из них|не выполнено")},
        {"Tasks_dolg", QStringLiteral("Долг по выполнению задач за предшествующие периоды")},
        {"Views_Total", QStringLiteral("Работа в программе за период|просмотров детальной информации")},
        {"Sessions_Total", QStringLiteral("Работа в программе за период|сессий")},
        {"Online", QStringLiteral("Общее время в состоянии|В работе")},
        {"Away", QStringLiteral("Общее время в состоянии|Отошел")},
    };
    // Columns are added in array order, so ACTIVITY_STATUS is column 1, the one that receives the
    // status images indexed by activity code.
    for (const auto &[field, caption] : cols)
        g->Columns().Add(QString::fromLatin1(field), caption);
    // The activity codes: 0 connected, 1 active, 2 away, 3 disconnected.
    g->Columns()[1]->SetImageList({statusIcon(QColor(150, 150, 150)), statusIcon(QColor(40, 170, 40)),
                                   statusIcon(QColor(230, 180, 20)), statusIcon(QColor(200, 40, 40))});

    // ---- the period group: the designed names, the two editors
    for (auto [from, to] :
         {std::pair{"RadioButton_Month", "RadioButton_month"}, {"RadioButton_Period", "RadioButton_CustomPeriod"}})
        if (QWidget *w = f.control(QString::fromLatin1(from)))
            w->setObjectName(QString::fromLatin1(to));
    // The first item of the staffs page layout is taken as the period row. If it is not a box
    // layout, no editors are created and periodEditor later returns null.
    if (auto *period = qobject_cast<QBoxLayout *>(f.TabSheetStaffs->layout()->itemAt(0)->layout())) {
        // The editors go right after the custom-period button. If that button is not in this
        // layout, indexOf gives -1 and insertion starts at position 0.
        int at = period->indexOf(f.control("RadioButton_CustomPeriod")) + 1;
        auto editor = [&](int n) {
            auto *d = new TDateEdit(f.TabSheetStaffs);
            d->setObjectName(QStringLiteral("DBDateTimeEditEh_taskanalytic%1").arg(n));
            // Any date change in either editor runs the custom-period handler. statPeriodChosen
            // blocks these signals while it resets the editors for the other buttons, so that
            // reset does not switch back to the custom period.
            QObject::connect(d, &QDateEdit::dateChanged, &f, [&f] { f.DBDateTimeEditEh_taskanalytic1Change(); });
            return d;
        };
        // The row then reads: custom button, editor 1, the label, editor 2.
        period->insertWidget(at++, editor(1));
        auto *l = new QLabel(QStringLiteral("по"), f.TabSheetStaffs);
        l->setObjectName("Label_taskanalytic_to");
        period->insertWidget(at++, l);
        period->insertWidget(at++, editor(2));
    }
    const std::pair<const char *, void (TMainForm::*)()> radios[] = {
        {"RadioButton_ToDay", &TMainForm::RadioButton_ToDayClick},
        {"RadioButton_yesterday", &TMainForm::RadioButton_yesterdayClick},
        {"RadioButton_month", &TMainForm::RadioButton_monthClick},
        {"RadioButton_Year", &TMainForm::RadioButton_YearClick},
        {"RadioButton_CustomPeriod", &TMainForm::RadioButton_CustomPeriodClick},
    };
    // This relies on the renaming loop above having given the buttons these names. The member
    // pointer is copied into the lambda.
    for (const auto &[name, fn] : radios)
        if (auto *rb = f.controlAs<QRadioButton>(QString::fromLatin1(name)))
            QObject::connect(rb, &QRadioButton::clicked, &f, [&f, fn = fn] { (f.*fn)(); });

    // ---- page changes
    QObject::connect(f.PageControl1, &QTabWidget::currentChanged, &f, [&f] {
        // Entering the users page recomputes the statistics for whichever period button is
        // checked.
        if (f.PageControl1->currentWidget() == f.TabSheetStaffs)
            f.RunCheckedStatPeriod();
    });
    // A page change on either tab control reopens the controller's list; database errors are shown
    // by guarded.
    for (QTabWidget *pc : {f.PageControl2, f.PageControl_detail_all})
        QObject::connect(pc, &QTabWidget::currentChanged, &f, [&f] { guarded([&f] { f.OpenControllerList(); }); });
    // The users list is reopened only if it is already open, so the grid re-reads its rows and
    // calculated fields; a closed list stays closed.
    f.onReopenStaffStatistics = [&f] {
        if (f.TableStaffs_analytic.active()) {
            f.TableStaffs_analytic.close();
            f.TableStaffs_analytic.open();
        }
    };
}

// ------------------------------------------------------- the controller's list

void TMainForm::OpenControllerList()
{
    // Does nothing before the tasks are set up or without a connection. Otherwise close and open
    // re-run the select, so the list reflects current statuses.
    if (!tasksSetUp_ || !FIB_DB.connected())
        return;
    // The list's select text limits it to the chains the user controls
    // unless he is the administrator (its before-open handler).
    Query_tasks_OnControl.close();
    Query_tasks_OnControl.open();
}

// A double-click acts only on a row waiting for a check or for a prolongation decision, and only
// when TaskWriteAllowed permits it.
void TMainForm::DBGridEh_tasks_for_curatorDblClick()
{
    fb::DataSet &q = Query_tasks_OnControl;
    if (!q.active() || q.isEmpty())
        return;
    const QVariant root = q.fieldByName("ID_TASK").value();
    const QVariant status = q.fieldByName("ID_STATUS").value();
    // A null status returns like any other status.
    if (status.isNull() || (status.toInt() != StatusChecking && status.toInt() != StatusProlongRequested))
        return;
    if (!TaskWriteAllowed())
        return;
    // Both decisions work on the chain's latest step: the executed step, or
    // the step the prolongation request made; the root when it has none.
    auto latest =
        NewDataSetP("Select count(ID_Task) as n_cnt, MAX(ID_TASK) as max_ID From Tasks Where ID_PARENT=?", {root});
    latest->open();
    // Example: root 10 with children 11 and 12 gives n_cnt 2 and target 12; a root with no
    // children gives n_cnt 0, so the target is the root itself.
    const QVariant target = latest->fieldByName("n_cnt").asInteger() < 1 ? root : latest->fieldByName("max_ID").value();
    // The count query is released before the modal card opens.
    latest.reset();
    if (status.toInt() == StatusChecking) {
        try {
            // A failed read-mark is only traced; the card still opens.
            ExecSQLP("update tasks set CONTROLLER_READED = 1 where id_task=?", {target});
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
        OpenTaskForCheck(target.toString(), false);
    } else {
        try {
            // Both the root and the target are marked. With no children both placeholders name the
            // same row.
            ExecSQLP("update tasks set CONTROL_PROLONGER_READED = 1 where id_task=? or id_task=?", {root, target});
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
        OpenTaskForCheck(target.toString(), true);
    }
}

// Shows the check card modally for one task step, then applies the decision left in
// TaskCheckDecision. A non-numeric id returns at once.
void TMainForm::OpenTaskForCheck(const QString &idTask, bool prolongation)
{
    bool ok = false;
    const int id = idTask.toInt(&ok);
    if (!ok)
        return;
    // The decision belongs to the chain's controller (or the administrator)
    // and only while the row still waits for it.
    const QVariantList now =
        SelectRowP("select t.ID_STATUS, t.ID_PARENT, coalesce(r.ID_CONTROLLER, t.ID_CONTROLLER) from TASKS t "
                   "left join TASKS r on r.ID_TASK = t.ID_PARENT where t.ID_TASK = ?",
                   {id})
            .toList();
    // A missing row or a null status ends the call without a message.
    if (now.size() < 3 || now[0].isNull())
        return;
    // The controller is read from the parent row when there is one (coalesce), otherwise from the
    // task itself.
    if (!IsAdministratorUser() && (now[2].isNull() || now[2].toInt() != CurrentStaffId)) {
        dlg::warning(QStringLiteral("Решение по задаче принимает её проверяющий!"), QStringLiteral("Внимание!"));
        return;
    }
    // The status is read again here, so a row decided since the list was loaded only refreshes the
    // list.
    if (now[0].toInt() != (prolongation ? StatusProlongRequested : StatusChecking)) {
        // Decided meanwhile (by another controller or the administrator).
        OpenControllerList();
        return;
    }
    // The card lives only for this call; card.reset() below destroys it after the decision has
    // been read.
    auto card = std::make_unique<TTaskForm>(this);
    TaskForm = card.get();
    // 1.
    card->Panel_result->show();
    // 2.
    card->OpenTaskQuery(QVariant(), id);
    // With no task row the card is never shown, and unique_ptr frees it.
    if (card->TaskQuery.isEmpty())
        return;
    const QVariant parent = card->TaskQuery.fieldByName("ID_PARENT").value();
    // 3.
    for (QWidget *w : std::initializer_list<QWidget *>{
             card->DBDateTimeEditEh_date_need, card->DBEdit_time_need, card->DBLookupComboBox_type,
             card->DBLookupComboBox_goal, card->DBLookupComboBox_staff, card->DBMemo_task,
             card->DBLookupComboBox_contact_need, card->SpeedButton_contact1, card->DBLookupComboBox_Type_result,
             card->DBMemo_result, card->DBLookupComboBox_contact, card->SpeedButton_ContactAdd})
        w->setEnabled(false);
    card->BitBtn3->show();
    // 4.
    TaskCardMode = QStringLiteral("Проверить");
    // Only 1 and 0 lead to updates below. Any other value after the card closes, including this
    // -1, leaves the task unchanged.
    TaskCheckDecision = -1;
    card->TaskQuery.edit();
    // The card's task row is put in edit mode with DATE_DO set to today.
    card->TaskQuery.fieldByName("DATE_DO").setValue(QDate::currentDate());
    card->OpenContactList(card->TaskQuery.fieldByName("ID_CLIENT").value());
    card->BitBtn1->setEnabled(true);
    // The chain's current due date, for a refused prolongation.
    QVariant currentDate, currentTime;
    if (!prolongation) {
        // 5.
        card->setWindowTitle(QStringLiteral("Запрос на подтверждение выполнения задачи"));
        card->BitBtn1->setText(QStringLiteral("Принять"));
        card->BitBtn2->setText(QStringLiteral("Отклонить"));
        card->Panel_longer->hide();
    } else {
        // 6.
        card->setWindowTitle(QStringLiteral("Запрос на продление сроков выполнения задачи"));
        QCheckBox *box = card->CheckBox_longer;
        box->setChecked(true);
        // The box stays checked and takes no mouse or keyboard input, so the prolongation cannot
        // be switched off on the card.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
        box->setText(QStringLiteral("Изменить срок выполнения"));
        QFont bold = box->font();
        bold.setBold(true);
        box->setFont(bold);
        card->Label_longer_date->setText(QStringLiteral("Дата"));
        card->Label_longer_time->setText(QStringLiteral("Время"));
        for (QLabel *l : {card->Label_longer_date, card->Label_longer_time}) {
            l->setFont(bold);
            l->setEnabled(true);
        }
        card->ShowRepeatEditors(true);
        // The requested date and time are shown but cannot be edited.
        card->DateTimePicker_longer->setEnabled(false);
        card->MaskEdit_longer_time->setEnabled(false);
        const QVariant reqDate = card->TaskQuery.fieldByName("DATE_NEED").value();
        const QVariant reqTime = card->TaskQuery.fieldByName("TIME_NEED").value();
        // A null requested date shows the editor's minimum date, and a null time shows empty text.
        card->DateTimePicker_longer->setDate(reqDate.isNull() ? card->DateTimePicker_longer->minimumDate()
                                                              : reqDate.toDate());
        card->MaskEdit_longer_time->setText(reqTime.isNull() ? QString() : reqTime.toTime().toString("hh:mm"));
        // For a child step, the card shows the parent's current due date, which is also kept for a
        // refused prolongation. A root task keeps its own values and currentDate stays null.
        if (!parent.isNull() && parent.toLongLong() > 0) {
            const QVariantList due =
                SelectRowP("Select Date_NEED, TIME_NEED From Tasks Where ID_TASK=?", {parent}).toList();
            if (due.size() == 2 && !due[0].isNull()) {
                currentDate = due[0];
                currentTime = due[1];
                card->TaskQuery.fieldByName("DATE_NEED").setValue(due[0]);
                card->TaskQuery.fieldByName("TIME_NEED").setValue(due[1]);
            }
        }
        card->BitBtn1->setText(QStringLiteral("Разрешить"));
        card->BitBtn2->setText(QStringLiteral("Отклонить"));
    }
    // 7.
    card->BitBtn1->setFixedWidth(93);
    card->BitBtn2->setFixedWidth(93);
    card->ShowModal();
    // The decision is copied before the card, which sets it, is destroyed.
    const int decision = TaskCheckDecision;
    card.reset();

    // The decision, each statement on its own; errors are passed over.
    auto exec = [this](const QString &sql, const QVariantList &params) {
        try {
            ExecSQLP(sql, params);
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    };
    // A parent id that is null or not positive counts as no parent.
    const bool hasParent = !parent.isNull() && parent.toLongLong() > 0;
    // Accepted execution: the step and its parent are both set to status 1 with IS_HISTORY 1.
    if (!prolongation && decision == 1) {
        exec("update tasks set IS_HISTORY=1, ID_STATUS=1 where ID_TASK=?", {id});
        if (hasParent)
            exec("update tasks set IS_HISTORY=1, ID_STATUS=1 where ID_TASK=?", {parent});
    } else if (!prolongation && decision == 0) {
        // Refused execution: the step returns to status 2 with REFUSE_READED cleared, and the
        // parent also goes to status 2.
        exec("update tasks set IS_HISTORY=0, ID_STATUS=2, REFUSE_READED=0 where ID_TASK=?", {id});
        if (hasParent)
            exec("update tasks set ID_STATUS=2 where ID_TASK=?", {parent});
    } else if (prolongation && decision == 1) {
        // Allowed prolongation: only the step changes, to status 3; the parent is left alone.
        exec("update tasks set IS_HISTORY=0, ID_STATUS=3 where ID_TASK=?", {id});
    } else if (prolongation && decision == 0) {
        // The refused step goes back to work on the chain's current due
        // date, and the chain leaves the controller's list.
        if (hasParent && !currentDate.isNull())
            exec("update tasks set IS_HISTORY=0, ID_STATUS=2, REFUSE_PROLONGER_READED=0, DATE_NEED=?, TIME_NEED=? "
                 "where ID_TASK=?",
                 {currentDate, currentTime, id});
        else
            exec("update tasks set IS_HISTORY=0, ID_STATUS=2, REFUSE_PROLONGER_READED=0 where ID_TASK=?", {id});
        // A refused prolongation also sets the parent back to status 2.
        if (hasParent)
            exec("update tasks set ID_STATUS=2 where ID_TASK=?", {parent});
    }
    // Each list is refreshed only if it is open.
    if (Query_tasks_OnControl.active())
        Query_tasks_OnControl.fullRefresh();
    if (Query_tasks.active())
        Query_tasks.fullRefresh();
}

// ----------------------------------------------------------- the users page

void TMainForm::statPeriodChosen(int choice)
{
    // choice indexes the radios table below in the same order that RunCheckedStatPeriod uses when
    // it passes a button's position.
    const auto p = static_cast<StatPeriod>(choice);
    const QDate today = QDate::currentDate();
    // This text is parsed back by LoadStaffStatistics as the value of :aDate_now.
    StatToday = today.toString(QStringLiteral("dd.MM.yyyy"));
    QDateEdit *e1 = periodEditor(*this, 1), *e2 = periodEditor(*this, 2);
    QDate from, to;
    if (p == StatPeriod::Custom) {
        // The period as the boxes show it; a text that is no date is said
        // and leaves the statistics as they were.
        auto *d1 = qobject_cast<TDateEdit *>(e1), *d2 = qobject_cast<TDateEdit *>(e2);
        // When ReadPeriod rejects the typed text, the call returns and nothing is reloaded. If
        // either editor is missing, from and to stay invalid when passed to StatPeriodFor.
        if (d1 && d2 && !ReadPeriod(d1, d2, from, to))
            return;
    } else {
        // The button's period takes the place of the boxes' dates and of
        // what was typed into them: a text that was no date goes unsaid.
        for (QDateEdit *e : {e1, e2})
            if (e) {
                // Signals are blocked so that setting the date does not fire dateChanged and
                // re-enter as the custom period.
                const QSignalBlocker block(e);
                if (auto *d = qobject_cast<TDateEdit *>(e))
                    d->DropTyping();
                e->setDate(e->minimumDate());
            }
    }
    static const char *const radios[] = {"RadioButton_ToDay", "RadioButton_yesterday", "RadioButton_month",
                                         "RadioButton_Year", "RadioButton_CustomPeriod"};
    // Checks the matching button, so a date change in an editor also switches the selection to the
    // custom period.
    if (auto *rb = controlAs<QRadioButton>(QString::fromLatin1(radios[choice])))
        rb->setChecked(true);
    // The bounds are stored as text and parsed again by LoadStaffStatistics.
    const PeriodBounds b = StatPeriodFor(p, today, from, to);
    StatPeriodStart = b.startText;
    StatPeriodEnd = b.endText;
    // The wait cursor is used for every period except Yesterday. On an fb::Error it is restored
    // before the dialog appears.
    const bool wait = p != StatPeriod::Yesterday;
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        LoadStaffStatistics();
    } catch (const fb::Error &e) {
        if (wait)
            QApplication::restoreOverrideCursor();
        dlg::error(e.message());
        return;
    }
    if (wait)
        QApplication::restoreOverrideCursor();
}

void TMainForm::RadioButton_ToDayClick()
{
    statPeriodChosen(static_cast<int>(StatPeriod::Today));
}

void TMainForm::RadioButton_yesterdayClick()
{
    statPeriodChosen(static_cast<int>(StatPeriod::Yesterday));
}

void TMainForm::RadioButton_monthClick()
{
    statPeriodChosen(static_cast<int>(StatPeriod::Month));
}

void TMainForm::RadioButton_YearClick()
{
    statPeriodChosen(static_cast<int>(StatPeriod::Year));
}

void TMainForm::RadioButton_CustomPeriodClick()
{
    statPeriodChosen(static_cast<int>(StatPeriod::Custom));
}

// The handler that both editors' dateChanged signals call; any edited date means the custom
// period.
void TMainForm::DBDateTimeEditEh_taskanalytic1Change()
{
    statPeriodChosen(static_cast<int>(StatPeriod::Custom));
}

// Reruns the period of the first checked button. If no button is checked, nothing is loaded.
void TMainForm::RunCheckedStatPeriod()
{
    static const char *const radios[] = {"RadioButton_ToDay", "RadioButton_yesterday", "RadioButton_month",
                                         "RadioButton_Year", "RadioButton_CustomPeriod"};
    for (int i = 0; i < 5; ++i)
        if (auto *rb = controlAs<QRadioButton>(QString::fromLatin1(radios[i])); rb && rb->isChecked()) {
            statPeriodChosen(i);
            return;
        }
}

void TMainForm::LoadStaffStatistics()
{
    // Without a connection the figures and the list stay as they were.
    if (!FIB_DB.connected())
        return;
    const QDate start = parseStatDate(StatPeriodStart);
    const QDate end = parseStatDate(StatPeriodEnd);
    const QDate today = parseStatDate(StatToday);
    // The users list stays closed while the figures are replaced, and is reopened after every set
    // has loaded.
    TableStaffs_analytic.close();
    // Binds the dates, reopens ds and rebuilds each lookup's map from ID_STAFF to value. A missing
    // column leaves that map empty, and a repeated staff id keeps its last row.
    auto load = [&](fb::DataSet &ds, const std::vector<std::pair<QString, QString>> &lookups, bool onlyStart,
                    bool withToday) {
        ds.close();
        ds.setParam("aDate1", start);
        if (!onlyStart)
            ds.setParam("aDate2", end);
        if (withToday)
            ds.setParam("aDate_now", today);
        ds.open();
        const int id = ds.fieldIndex("ID_STAFF");
        for (const auto &[lookup, field] : lookups) {
            QHash<int, QVariant> &m = staffFigures_[lookup];
            m.clear();
            const int c = ds.fieldIndex(field);
            for (int r = 0; id >= 0 && c >= 0 && r < ds.recordCount(); ++r)
                m.insert(ds.value(r, id).toInt(), ds.value(r, c));
        }
    };
    // Online and away times use both period dates and no :aDate_now.
    load(Qu_Active_Status, {{"Online", "ONLINE"}, {"Away", "AWAY"}}, false, false);
    for (const StatSet &s : kStatSets) {
        const QString name = QString::fromLatin1(s.name);
        // Qu_tasks_dolg binds only :aDate1, since it counts tasks due before the period starts.
        // The plan and not-executed sets also bind :aDate_now to split the period at today.
        load(this->*s.ds, {{QString::fromLatin1(s.lookup), QString::fromLatin1(s.result)}},
             name == QLatin1String("Qu_tasks_dolg"),
             name == QLatin1String("Qu_Tasks_plan") || name == QLatin1String("Qu_tasks_noexec"));
    }
    TableStaffs_analytic.open();
    // Repainting makes the calculated fields read the new figures.
    DBGridEh_staffs->viewport()->update();
}

// An unknown field, or a staff member with no row in that set, yields a null QVariant, which the
// grid shows as empty.
QVariant TMainForm::StaffStatistic(int idStaff, const QString &field) const
{
    const auto it = staffFigures_.constFind(field);
    return it == staffFigures_.constEnd() ? QVariant() : it->value(idStaff);
}
