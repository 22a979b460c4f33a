// The main window's side of the e-mail campaigns: the progress bar in the
// status bar, the campaign messages and the end of a campaign.
#include "mainform.h"
#include "sendmailstatus.h"

void InstallMailProgress(TMainForm *form)
{
    new TMailProgress(form, form->ProgressBar1, form, [form] {
        if (form->QueryClients.active()) {
            form->QueryClients.close();
            form->QueryClients.open();
        }
    });
}
