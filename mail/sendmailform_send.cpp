// The campaign window's recipient list, send command and preview: thin
// handlers over the recipient list (mailrecipients), the send command and
// campaign start (mailstart) and the preview (mailpreview).
#include "sendmailform.h"

#include "globals.h"
#include "htmledit.h"
#include "letterfile.h"
#include "mailpreview.h"
#include "mailrecipients.h"
#include "mailstart.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

// Always true: the recipient list is built in this file, so the window leaves the recipient check
// boxes and the count enabled.
bool TSendMailForm::HasRecipientSelection() const
{
    return true;
}

// Always true: the send command is handled in this file, so the window enables the send button.
bool TSendMailForm::HasSendCommand() const
{
    return true;
}

// Always true: the preview runs from this file, so the window enables the preview button.
bool TSendMailForm::HasPreview() const
{
    return true;
}

namespace {

// Takes the letter from the controls as they are now: both the HTML and the plain texts are read
// whatever the mode, and Html records which mode the window is in.
TLetter letterOf(const TSendMailForm &f)
{
    TLetter l;
    l.Subject = f.EditSubject->text();
    l.Html = f.IsHtmlMode();
    l.HtmlText = LetterHtml(*f.psHTMLEdit1->document());
    l.HtmlPlainText = f.psHTMLEdit1->toPlainText();
    l.PlainText = f.Memo1->toPlainText();
    l.Attachments = f.AttachmentPaths();
    return l;
}

// Send and preview stay disabled while a start runs (it lets events run).
struct RunningGuard {
    TSendMailForm &f;
    explicit RunningGuard(TSendMailForm &form) : f(form)
    {
        f.SendRunning = true;
        f.UpdateCommands();
    }
    ~RunningGuard()
    {
        f.SendRunning = false;
        f.UpdateCommands();
    }
};

}  // namespace

void TSendMailForm::CheckBox_general_EmailClick()
{
    TRecipientOptions o;
    o.General = CheckBox_general_Email->isChecked();
    o.Contacts = CheckBox_contacts_email->isChecked();
    o.ExcludeBad = CheckBox_Exclude_Bad_Email->isChecked();
    o.EmailToField = EmailToField;
    TClientSet clients;
    // With a client list, the selected rows are taken when SelectedClients says so, else the whole
    // list.
    if (ClientList()) {
        clients = ClientSetFromList(*ClientList(), SelectedClients);
    } else {
        clients.ByIds = true;  // no client list: no clients
    }
    QString label;
    RebuildRecipients(Session(), IniTable, o, clients, &label);
    LabelNumber->setText(label);
}

void TSendMailForm::SpeedButton_SendClick()
{
    // A start lets events run, so a second click could arrive while one is still going; it is
    // ignored then.
    if (SendRunning || TMailSendCommand::Busy())
        return;
    RunningGuard running(*this);
    TMailSendCommand command(Session(), this);
    command.Rebuild = [this] { CheckBox_general_EmailClick(); };
    command.ExcludeBadAddresses = [this] { CheckBox_Exclude_Bad_Email->setChecked(true); };
    command.Letter = [this] { return letterOf(*this); };
    // The top-level window of the parent, or null when the form has no parent.
    command.NotifyWindow = parentWidget() ? static_cast<QObject *>(parentWidget()->window()) : nullptr;
    // Any outcome but Stayed ends the dialog with accept.
    if (command.Run() != TSendOutcome::Stayed)
        accept();
}

void TSendMailForm::SpeedButton_PreviewClick()
{
    if (SendRunning || TMailSendCommand::Busy())
        return;
    RunPreview(
        Session(), [this] { CheckBox_general_EmailClick(); }, letterOf(*this), this);
}

bool TSendMailForm::CurrentRecipientValues(std::array<QString, 11> &values) const
{
    // Fails when the list has not been built, is null or has no rows; otherwise the first row's
    // values are copied.
    if (!MailRecipientsCreated || !MailRecipientList || MailRecipientList->Count() == 0)
        return false;
    values = MailRecipientList->Rows.front().Values;
    return true;
}
