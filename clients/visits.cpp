// The visit log: one CLIENTS_VISITS row each time a client card is created,
// opened or left.  The log only grows; its data set reads no rows back.
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "tasks.h"
#include "trace.h"

#include <QDateTime>
#include <QToolButton>

// Writes one CLIENTS_VISITS row for each client-card event through VisitsQuery, which serves only
// for inserting. SetupVisits gives it its statements, the SEQ_VISITS key and an after-insert
// handler, so each insert() first runs VisitsQueryAfterInsert. That handler picks the visit type
// and the data set that holds the client, and VisitsInsert fills the row before post.
// NewClientPending is shared with code elsewhere; it turns the next row into a "Создание" row and
// is cleared once it has been used. TasksFormClose fills its "Выход" row itself, with the handler
// detached.
extern bool NewClientPending;

void SetupVisits(TMainForm &f)
{
    fb::DataSet &v = f.VisitsQuery;
    // Nobody reads the log through this data set: it opens without rows.
    v.setSelectSQL("select ID_VISIT, ID_CLIENT, ID_STAFF, VISIT_DATE, VISIT_TIME, TYPE_VISIT from CLIENTS_VISITS "
                   "where 1=0");
    v.setInsertSQL("insert into CLIENTS_VISITS (ID_VISIT, ID_CLIENT, ID_STAFF, VISIT_DATE, VISIT_TIME, TYPE_VISIT) "
                   "values (:ID_VISIT, :ID_CLIENT, :ID_STAFF, :VISIT_DATE, :VISIT_TIME, :TYPE_VISIT)");
    v.setUpdateSQL("update CLIENTS_VISITS set ID_CLIENT = :ID_CLIENT, ID_STAFF = :ID_STAFF, VISIT_DATE = :VISIT_DATE, "
                   "VISIT_TIME = :VISIT_TIME, TYPE_VISIT = :TYPE_VISIT where ID_VISIT = :OLD_ID_VISIT");
    v.setDeleteSQL("delete from CLIENTS_VISITS where ID_VISIT = :OLD_ID_VISIT");
    v.setGenerator("ID_VISIT", "SEQ_VISITS");
    v.setAutoCommit(true);
    v.afterInsert = [&f](fb::DataSet &) { f.VisitsQueryAfterInsert(); };
    f.onVisit = [&f](const QString &) { f.WriteCreationVisit(); };
}

void TMainForm::VisitsInsert(fb::DataSet &ds, const QString &type)
{
    fb::DataSet &v = VisitsQuery;
    QString t = type;
    // An empty type comes from the view button: checked gives "Вход", unchecked gives "Выход".
    if (t.isEmpty())
        t = toolButton("ToolButton_view")->isChecked() ? QStringLiteral("Вход") : QStringLiteral("Выход");
    v.fieldByName("TYPE_VISIT").setValue(t);
    v.fieldByName("ID_CLIENT").setValue(ds.fieldByName("ID_Client").value());
    // A staff id of 0 is written as staff 1.
    v.fieldByName("ID_STAFF").setValue(CurrentStaffId != 0 ? CurrentStaffId : 1);
    const QDateTime now = QDateTime::currentDateTime();
    v.fieldByName("VISIT_DATE").setValue(now.date());
    // The time is written as text, e.g. 14:05:09.
    v.fieldByName("VISIT_TIME").setValue(now.time().toString(QStringLiteral("hh:mm:ss")));
}

void TMainForm::VisitsQueryAfterInsert()
{
    // A pending new client takes precedence over the detail source. The flag is cleared, so one
    // creation gives one "Создание" row.
    if (NewClientPending) {
        VisitsInsert(QueryClients_Update, QStringLiteral("Создание"));
        NewClientPending = false;
        return;
    }
    // Otherwise DetailSource picks where the client id comes from: the task list, the firms list,
    // or the client card.
    if (DetailSource == QLatin1String("tasks"))
        VisitsInsert(Query_tasks, QString());
    else if (DetailSource == QLatin1String("firms"))
        VisitsInsert(QueryClients, QString());
    else
        VisitsInsert(QueryClients_Update, QString());
}

void TMainForm::RecordCardView()
{
    if (!tasksSetUp_)
        return;
    if (!VisitsQuery.active())
        VisitsQuery.open();
    // insert() runs the after-insert handler that fills the row. On failure the insert is
    // cancelled, so the data set is not left in insert state, and the error propagates.
    try {
        VisitsQuery.insert();
        VisitsQuery.post();
    } catch (...) {
        VisitsQuery.cancel();
        throw;
    }
}

void TMainForm::WriteCreationVisit()
{
    if (!VisitsQuery.active())
        VisitsQuery.open();
    try {
        VisitsQuery.insert();
        VisitsQuery.post();
    } catch (...) {
        VisitsQuery.cancel();
        VisitsQuery.afterInsert = [this](fb::DataSet &) { VisitsQueryAfterInsert(); };
        NewClientPending = false;
        throw;
    }
    // On both paths the usual handler is assigned again and the flag cleared. Reopening leaves the
    // data set open and empty for the next visit.
    VisitsQuery.afterInsert = [this](fb::DataSet &) { VisitsQueryAfterInsert(); };
    NewClientPending = false;
    VisitsQuery.close();
    VisitsQuery.open();
}

void TMainForm::TasksFormClose()
{
    if (!tasksSetUp_ || !CardOnView() || qztasks::IsAdministratorUser())
        return;
    // The handler is detached before insert, so the row is filled here as an exit from the client
    // card. It is put back before post, and also when a std::exception is caught; such an error is
    // only traced.
    auto handler = VisitsQuery.afterInsert;
    try {
        if (!VisitsQuery.active())
            VisitsQuery.open();
        VisitsQuery.afterInsert = nullptr;
        VisitsQuery.insert();
        VisitsInsert(QueryClients_Update, QStringLiteral("Выход"));
        VisitsQuery.afterInsert = handler;
        VisitsQuery.post();
    } catch (const std::exception &e) {
        VisitsQuery.afterInsert = handler;
        try {
            VisitsQuery.cancel();
        } catch (...) {
        }
        QZ_TRACE(QString::fromUtf8(e.what()));
    }
}
