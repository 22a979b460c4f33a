// The switch between a list (clients or tasks) and the client card.
#include "dbgrideh.h"
#include "dialogs.h"
#include "failedmailfilter.h"
#include "globals.h"
#include "mainform.h"
#include "tasks.h"
#include "trace.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

// The client list's toolbar commands. Entering the card from the client list disables all but
// ToolButton_ExportToExcel; entering from the task list disables all twelve; leaving for the
// client list enables them again through SetCommandEnabled.
const char *const kClientButtons[] = {"ToolButton_ExportToExcel", "ToolButton_sms_history", "ToolButton_Email_history",
                                      "ToolButton_find",          "ToolButton_EhlibFilter", "ToolButton_filter",
                                      "ToolButton_SendPost",      "ToolButton_SMS",         "ToolButton_Letter",
                                      "ToolButton_PostAddress",   "ToolButton_Envelop",     "ToolButton_BadPhone"};

// Sets the view button's checked state, image index and tooltip together so the button matches
// what is on view: down means the card is showing.
void viewButtonLook(QToolButton *b, bool down)
{
    b->setChecked(down);
    b->setProperty("ImageIndex", down ? 25 : 20);
    b->setToolTip(down ? QStringLiteral("Вернуться в таблицу") : QStringLiteral("Показать детальную информацию"));
}

// The short name of the client in QueryClients_Update for the card's title label; empty when that
// set is closed, empty or has no NAME_SMALL field.
QString cardName(TMainForm &f)
{
    fb::DataSet &c = f.QueryClients_Update;
    if (c.active() && !c.isEmpty())
        if (fb::Field *n = c.findField("NAME_SMALL"))
            return n->asString();
    return QString();
}

}  // namespace

// The page tabs: hidden while the card is on view.  The tab bar itself is
// hidden (hiding the current page's tab would move Qt to another page).
static void showPageTabs(TMainForm &f, bool show)
{
    // On hiding, only the task, order and staff tabs are made invisible before the bar goes;
    // FirmsSheet's tab stays visible, as it becomes the current page.
    QTabWidget *pc = f.PageControl1;
    if (!show) {
        for (QWidget *p : {f.TabSheet_Task, f.TabSheet_Order, f.TabSheetStaffs})
            pc->setTabVisible(pc->indexOf(p), false);
        pc->tabBar()->hide();
        return;
    }
    // Showing sets a fixed state rather than restoring the previous one: clients and tasks
    // visible, orders hidden, staff by the rule below.
    pc->setTabVisible(pc->indexOf(f.FirmsSheet), true);
    pc->setTabVisible(pc->indexOf(f.TabSheet_Task), true);
    pc->setTabVisible(pc->indexOf(f.TabSheet_Order), false);
    // The users page: with logins on for the administrator only.
    pc->setTabVisible(pc->indexOf(f.TabSheetStaffs), UsersPrm != 1 || qztasks::IsAdministratorUser());
    pc->tabBar()->show();
}

// Errors are shown by the default error handling and end the switch where
// they happen.
template <class F> static void switchGuard(F &&f)
{
    // AbortError ends the switch silently and fb::Error shows its message; any other exception
    // reaches the caller. Steps done before the throw are not undone.
    try {
        f();
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

void TMainForm::ToggleClientDetail()
{
    switchGuard([this] {
        // 1.
        DetailSource = QStringLiteral("firms");
        QToolButton *view = toolButton("ToolButton_view");
        // 2.
        if (!QueryClients.active() || QueryClients.isEmpty()) {
            // With no client to show, the view button is put back to its up look and nothing else
            // changes.
            dlg::information(QStringLiteral("Детальная информация отсутствует!"));
            viewButtonLook(view, false);
            return;
        }
        // 3.
        toolButton("ToolButton_EhlibFilter")->setChecked(ClientFilterRowShown);
        // 4. The failed addresses of the campaign filter in force.
        if (!MailErrorFilterMailing.isEmpty()) {
            try {
                // A campaign id that is not a number leaves QZ_MAILING null and skips the open, so
                // qErrorEmailsContact stays closed; database errors here are only traced, and the
                // switch goes on.
                bool ok = false;
                const qlonglong mailing = MailErrorFilterMailing.toLongLong(&ok);
                qErrorEmailsContact.close();
                // The rows of the current client in this campaign whose status is 0.
                qErrorEmailsContact.setSelectSQL("select id_contact, id_client, email from EMAILS where (id_mailing = "
                                                 ":QZ_MAILING) and (id_client = :QZ_CLIENT) and (status = 0)");
                qErrorEmailsContact.setParam("QZ_MAILING", ok ? QVariant(mailing) : QVariant());
                qErrorEmailsContact.setParam("QZ_CLIENT", QueryClients.fieldByName("ID_CLIENT").value());
                if (ok)
                    qErrorEmailsContact.open();
            } catch (const fb::Error &e) {
                QZ_TRACE(e.message());
            }
        }
        // 5.
        AllRefresh(QueryClients);
        if (auto *l = controlAs<ElidedLabel>("Label_NameClient"))
            l->setText(cardName(*this));
        MarkFailedEmailEdits();
        {
            // Pages change here by program: the page-change handler is for the
            // user's clicks.
            const QSignalBlocker block(PageControl1);
            // PageControl3's page decides the direction: TableSheet means the list is showing and
            // the card is entered, BlankSheet means the card is showing and the list returns; any
            // other page changes nothing here, though the view is still recorded below.
            if (PageControl3->currentWidget() == TableSheet) {
                // 6. Enter the card.
                viewButtonLook(view, true);
                for (const char *n : kClientButtons)
                    if (QString::fromLatin1(n) != QLatin1String("ToolButton_ExportToExcel"))
                        toolButton(QString::fromLatin1(n))->setEnabled(false);
                showPageTabs(*this, false);
                StatusBar->hide();
                // PageControl1 on FirmsSheet together with PageControl3 on BlankSheet is the card;
                // LeaveCardForList undoes both.
                PageControl1->setCurrentWidget(FirmsSheet);
                PageControl3->setCurrentWidget(BlankSheet);
            } else if (PageControl3->currentWidget() == BlankSheet) {
                // 7. Back to the list.
                LeaveCardForList();
            }
        }
        // 8. In both directions.
        RecordCardView();
    });
}

void TMainForm::LeaveCardForList()
{
    // DetailSource decides where the card returns. "tasks" enables only export, find and the
    // filter row, keeps BadPhone disabled and shows the task page; any other value enables all
    // client commands, focuses DBGrid1 and shows the clients page.
    const bool tasks = DetailSource == QLatin1String("tasks");
    // Pages change here by program: the page-change handler is for the
    // user's clicks.
    const QSignalBlocker block(PageControl1);
    viewButtonLook(toolButton("ToolButton_view"), false);
    if (tasks) {
        for (const char *n : {"ToolButton_ExportToExcel", "ToolButton_find", "ToolButton_EhlibFilter"})
            SetCommandEnabled(QString::fromLatin1(n), true);
        toolButton("ToolButton_BadPhone")->setEnabled(false);
    } else {
        for (const char *n : kClientButtons)
            SetCommandEnabled(QString::fromLatin1(n), true);
    }
    // TableSheet goes back on PageControl3, which is what ToggleClientDetail tests to know the
    // list is showing.
    PageControl3->setCurrentWidget(TableSheet);
    TableSheet->show();
    if (!tasks)
        DBGrid1->setFocus();
    showPageTabs(*this, true);
    StatusBar->show();
    PageControl1->setCurrentWidget(tasks ? TabSheet_Task : FirmsSheet);
}

void TMainForm::ToggleListDetail()
{
    switchGuard([this] {
        QToolButton *view = toolButton("ToolButton_view");
        // 1.
        if (!Query_tasks.active() || Query_tasks.isEmpty()) {
            dlg::information(QStringLiteral("Детальная информация отсутствует!"));
            viewButtonLook(view, false);
            return;
        }
        // 2.
        AllRefresh(Query_tasks);
        if (auto *l = controlAs<ElidedLabel>("Label_NameClient"))
            l->setText(cardName(*this));
        {
            const QSignalBlocker block(PageControl1);
            // PageControl1's page decides the direction: FirmsSheet returns to the task list,
            // TabSheet_Task enters the card; any other page only refreshes.
            if (PageControl1->currentWidget() == FirmsSheet) {
                // 3. Back to the task list, on the same task.
                Query_tasks.fullRefresh();
                LeaveCardForList();
            } else if (PageControl1->currentWidget() == TabSheet_Task) {
                // 4. Enter the card of the task's client.
                viewButtonLook(view, true);
                for (const char *n : kClientButtons)
                    toolButton(QString::fromLatin1(n))->setEnabled(false);
                PageControl3->setCurrentWidget(BlankSheet);
                BlankSheet->show();
                showPageTabs(*this, false);
                StatusBar->hide();
                PageControl1->setCurrentWidget(FirmsSheet);
                // With the card split into pages, a task whose ID_STATUS equals StatusToDo opens
                // on TabSheet_tasks, any other or null status on TabSheet_history; with
                // OneDetailPageOn the page is left alone, and a page that cannot be found leaves
                // the current one.
                if (!OneDetailPageOn) {
                    const QVariant status = Query_tasks.fieldByName("ID_STATUS").value();
                    QWidget *page = control(!status.isNull() && status.toInt() == qztasks::StatusToDo
                                                ? QStringLiteral("TabSheet_tasks")
                                                : QStringLiteral("TabSheet_history"));
                    if (page)
                        PageControl_detail_all->setCurrentWidget(page);
                }
            }
        }
        // 5.
        if (!qztasks::IsAdministratorUser())
            RecordCardView();
    });
}

void TMainForm::DBGridEh_tasksDblClick()
{
    if (!Query_tasks.active() || Query_tasks.isEmpty())
        return;
    // The task number is read before the switch, since ToggleListDetail refreshes Query_tasks.
    // Afterwards the current-task set is put on it by ID_TASK, or by ID_Parent when no row has
    // that id.
    const QVariant number =
        qztasks::TaskNumber(Query_tasks.fieldByName("ID_TASK").value(), Query_tasks.fieldByName("ID_PARENT").value());
    // Set before the switch so that leaving the card later returns to the task page.
    DetailSource = QStringLiteral("tasks");
    ToggleListDetail();
    if (Query_Task_cur.active() && !Query_Task_cur.isEmpty())
        if (!Query_Task_cur.locate("ID_TASK", {number}))
            Query_Task_cur.locate("ID_Parent", {number});
}
