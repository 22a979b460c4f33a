// The main window's spreadsheet exports: the export tool button by page,
// its drop-down menu on the client page and the "Экспорт" items of the
// database menu.  The work itself is in documents/export*.
#include "companycard.h"
#include "dialogs.h"
#include "export.h"
#include "exportreports.h"
#include "globals.h"
#include "mainform.h"

#include <QFileDialog>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Posts an unsaved edit or insert before an export. It returns false only when the post throws,
// after showing the error, so the caller skips the export; in any other state it returns true
// without touching the data set.
bool postPending(fb::DataSet &ds)
{
    try {
        if (ds.state() == fb::DataSet::State::Edit || ds.state() == fb::DataSet::State::Insert)
            ds.post();
        return true;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    }
}

}  // namespace

void TMainForm::SetupExportCommands()
{
    // The menu pointer marks a finished setup, so the actions get one connection each.
    if (PopupMenu_Export_To_Excel)
        return;
    SaveDialog_ToExcel = MakeSaveDialogToExcel(this);
    PopupMenu_Export_To_Excel = new QMenu(this);
    PopupMenu_Export_To_Excel->setObjectName("PopupMenu_Export_To_Excel");
    // Reuses an action already known by this name, or creates one in the given menu and registers
    // it. Entries with a null menu only bind an action found by name.
    auto item = [this](QMenu *menu, const char *name, const QString &caption, void (TMainForm::*fn)()) {
        QAction *a = action(QString::fromLatin1(name));
        if (!a) {
            a = menu->addAction(caption);
            a->setObjectName(QString::fromLatin1(name));
            actions_.insert(a->objectName(), a);
        }
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, fn] { (this->*fn)(); });
    };
    item(PopupMenu_Export_To_Excel, "N22", QStringLiteral("Экспорт основных данных"), &TMainForm::N22Click);
    item(PopupMenu_Export_To_Excel, "N_ExcelExport_contacts", QStringLiteral("Экспорт таблицы контактных лиц клиентов"),
         &TMainForm::N_ExcelExport_contactsClick);
    item(PopupMenu_Export_To_Excel, "N_ExcelExport_history", QStringLiteral("Экспорт истории взаимотношений с клиентами"),
         &TMainForm::N_ExcelExport_historyClick);
    item(PopupMenu_Export_To_Excel, "NExportKP", QStringLiteral("Карточка предприятия"), &TMainForm::NExportKPClick);
    item(nullptr, "NExportKPMainMenu", QString(), &TMainForm::NExportKPMainMenuClick);
    // The database menu's export items run the same handlers as the pop-up items.
    item(nullptr, "N26", QString(), &TMainForm::N22Click);
    item(nullptr, "N28", QString(), &TMainForm::N_ExcelExport_contactsClick);
    item(nullptr, "N30", QString(), &TMainForm::N_ExcelExport_historyClick);

    QToolButton *tb = toolButton("ToolButton_ExportToExcel");
    connect(tb, &QToolButton::clicked, this, [this] { ToolButton_ExportToExcelClick(); });
    // The drop-down belongs to the client page.
    auto attach = [this, tb] {
        tb->setMenu(PageControl1->currentWidget() == FirmsSheet ? PopupMenu_Export_To_Excel : nullptr);
    };
    connect(PageControl1, &QTabWidget::currentChanged, this, attach);
    attach();
}

// Chooses the export by the current page; any page not listed does nothing.
void TMainForm::ToolButton_ExportToExcelClick()
{
    if (!CheckExcelAllowed())
        return;
    SaveDialog_ToExcel->setDirectory(ProgramFolder());
    QWidget *page = PageControl1->currentWidget();
    if (page == FirmsSheet) {
        // Scroll events stay off during the export. QueryClientsAfterScroll is then run once by
        // hand, whether or not the export ran.
        ClientScrollEventsOn = false;
        if (postPending(QueryClients))
            ExportDataSetToExcel(QueryClients, DBGrid1, QStringLiteral("Клиенты"));
        ClientScrollEventsOn = true;
        QueryClientsAfterScroll();
    } else if (page == TabSheet_Task) {
        if (postPending(Query_tasks))
            ExportGridToXlsAndOpen(*DBGridEh_tasks, *SaveDialog_ToExcel);
    } else if (page == TabSheet_Order) {
        // Orders and users are exported without a pending post.
        ExportGridToXlsAndOpen(*dbgOrders, *SaveDialog_ToExcel);
    } else if (page == TabSheetStaffs) {
        ExportDataSetToExcel(TableStaffs_analytic, DBGridEh_staffs, QStringLiteral("Пользователи"));
    }
}

// The three exports differ only in the report kind, and each first checks CheckExcelAllowed.
void TMainForm::ExportMainDataToExcel()
{
    if (!CheckExcelAllowed())
        return;
    RunExportReport(ExportReport::MainData, *this, QueryClients, *DBGrid1);
}

void TMainForm::ExportContactsToExcel()
{
    if (!CheckExcelAllowed())
        return;
    RunExportReport(ExportReport::Contacts, *this, QueryClients, *DBGrid1);
}

void TMainForm::ExportHistoryToExcel()
{
    if (!CheckExcelAllowed())
        return;
    RunExportReport(ExportReport::History, *this, QueryClients, *DBGrid1);
}

void TMainForm::N22Click()
{
    ExportMainDataToExcel();
}

void TMainForm::N_ExcelExport_contactsClick()
{
    ExportContactsToExcel();
}

void TMainForm::N_ExcelExport_historyClick()
{
    ExportHistoryToExcel();
}

void TMainForm::ExportCompanyCard()
{
    if (!CheckExcelAllowed())
        return;
    // The card page shows one client: its card alone (the client the card
    // shows).
    QString clientId;
    // A client id is set only on the client page when the table sheet is not current and the list
    // has a row. It comes from QueryClients_Update when the card is on view with a row, otherwise
    // from the list's current row. When it stays empty, BuildCompanyCards gets only the grid's
    // selected rows.
    if (PageControl1->currentWidget() == FirmsSheet && PageControl3->currentWidget() != TableSheet &&
        QueryClients.active() && !QueryClients.isEmpty())
        clientId = CardOnView() && QueryClients_Update.active() && !QueryClients_Update.isEmpty()
                       ? DataSourceFieldAsString(&QueryClients_Update, "ID_CLIENT")
                       : DataSourceFieldAsString(&QueryClients, "ID_CLIENT");
    BuildCompanyCards(*this, QueryClients, DBGrid1->SelectedRows().List(), clientId);
}

void TMainForm::NExportKPMainMenuClick()
{
    ExportCompanyCard();
}

void TMainForm::NExportKPClick()
{
    ExportCompanyCard();
}
