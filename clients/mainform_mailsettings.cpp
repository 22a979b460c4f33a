// The main window's entries of the mail and SMS settings window and of the
// SMTP reply-code picker.
#include "dialogs.h"
#include "emailhistory.h"
#include "failedmailfilter.h"
#include "mainform.h"
#include "optionssendform.h"
#include "selectemailerror.h"

#include <QAction>
#include <QToolButton>

namespace {

// Runs a command handler and shows any fb::Error or std::exception it raises in the error box, so
// a failing command does not carry an exception out of the triggered slot.
template <class F> void runCommand(F &&f)
{
    try {
        f();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

// The settings window comes from EnsureOptionsSendForm; the pages are set with ShowPage before
// FormShow, and exec blocks until the window closes.
void showSettings(TMainForm *form, TOptionsSendForm::Page first, TOptionsSendForm::Page active)
{
    TOptionsSendForm *w = EnsureOptionsSendForm(*form, form);
    w->ShowPage(first, active);
    w->FormShow();
    w->exec();
}

}  // namespace

void TMainForm::Config_SMTPClick()
{
    showSettings(this, TOptionsSendForm::PageSmtp, TOptionsSendForm::PageSmtp);
}

void TMainForm::Config_SMSClick()
{
    showSettings(this, TOptionsSendForm::PageSms, TOptionsSendForm::PageSms);
}

void TMainForm::Config_MessagesClick()
{
    // The first page and the open page differ here: the window starts from the SMTP page but opens
    // on the messages page.
    showSettings(this, TOptionsSendForm::PageSmtp, TOptionsSendForm::PageMessage);
}

void TMainForm::Config_sendingClick()
{
    showSettings(this, TOptionsSendForm::PageSmtp, TOptionsSendForm::PageSending);
}

void TMainForm::ConnectMailSettingsCommands()
{
    // A property on the window makes a second call bind nothing, so no action gets its handler
    // twice.
    if (property("mailSettingsCommandsBound").toBool())
        return;
    setProperty("mailSettingsCommandsBound", true);
    auto bind = [this](const char *name, void (TMainForm::*fn)()) {
        QAction *a = action(QString::fromLatin1(name));
        // An action the window lacks is skipped and stays as it was.
        if (!a)
            return;
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, fn] { runCommand([this, fn] { (this->*fn)(); }); });
    };
    bind("Config_SMTP", &TMainForm::Config_SMTPClick);
    bind("Config_SMS", &TMainForm::Config_SMSClick);
    bind("Config_Messages", &TMainForm::Config_MessagesClick);
    bind("Config_sending", &TMainForm::Config_sendingClick);
    if (QToolButton *b = toolButton(QStringLiteral("ToolButton_Email_history")))
        connect(b, &QToolButton::clicked, this, [this] {
            runCommand([this] {
                auto *w = new TEmailHistoryForm(*this, this);
                // The history window narrows the main list by a mail error id through this
                // window's SetMailErrorFilter.
                w->setMailErrorFilter = [this](const QString &id) { SetMailErrorFilter(id); };
                w->exec();
            });
        });
    DbSession *session = this;
    // The picker keeps this window as its database session, so the error picker runs on the
    // window's own connection.
    SelectEmailErrorPicker = [session](QWidget *owner, QString &condition) {
        return ExecuteSelectEmailError(*session, owner, condition);
    };
}
