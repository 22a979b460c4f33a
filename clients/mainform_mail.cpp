// The main window's side of the e-mail campaigns: the campaign window, the
// progress bar in the status bar, the campaign messages and the end of a
// campaign.
#include "dbgrideh.h"
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "sendmailform.h"
#include "sendmailstatus.h"

void InstallMailProgress(TMainForm *form)
{
    new TMailProgress(form, form->ProgressBar1, form, [form] {
        if (form->QueryClients.active())
            form->RereadClientList([form] {
                form->QueryClients.close();
                form->QueryClients.open();
            });
    });
    QObject::connect(form->toolButton(QStringLiteral("ToolButton_SendPost")), &QToolButton::clicked, form,
                     [form] { form->ToolButton_SendPostClick(); });
}

// The campaign window on the selected rows of the client grid, or on every
// row of the filtered list when none is selected.
void TMainForm::ToolButton_SendPostClick()
{
    try {
        if (QueryClients.state() == fb::DataSet::State::Edit || QueryClients.state() == fb::DataSet::State::Insert)
            QueryClients.post();
        if (PageControl3->currentWidget() != TableSheet)
            ToggleClientDetail();
        SelectedClients = &DBGrid1->SelectedRows().List();
        QueryClients.disableControls();
        struct Reattach {
            fb::DataSet &ds;
            ~Reattach() { ds.enableControls(); }
        } reattach{QueryClients};
        EnsureSendMailForm(*this, this)->Execute(QueryClients);
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}
