// The main window's SMS entries: the composer on the selection or the
// filtered list, and the history of the campaigns.
#include "dbgrideh.h"
#include "dialogs.h"
#include "hostprobe.h"
#include "inifile.h"
#include "mainform.h"
#include "optionssendform.h"
#include "smscomposer.h"
#include "smshistory.h"
#include "smstext.h"
#include "smswork.h"
#include "trace.h"

#include <QToolButton>

// Wires the main window's SMS commands and the client card's SMS grid. ConnectSmsCommands binds
// the SMS toolbar button, the SMS1 menu action and the history button once per window. Each
// handler runs through a wrapper that turns database and standard exceptions into error dialogs.
// The composer gets the client list together with a predicate telling whether that list is
// filtered, plus callbacks that open the send options on their SMS page. SetupCardSms configures
// tblsms and its grid, then chains itself onto onCardRefresh so that each card refresh reloads the
// SMS rows of the client shown.
bool TMainForm::IsHostReachable(const QString &host, int port, int timeoutMs)
{
    return ::IsHostReachable(host, port, timeoutMs);
}

void TMainForm::ToolButton_SMSClick()
{
    // A pending edit or insert on the client list is posted before the composer reads the list.
    if (QueryClients.state() == fb::DataSet::State::Edit || QueryClients.state() == fb::DataSet::State::Insert)
        QueryClients.post();
    if (CardOnView())
        ToggleClientDetail();
    // The filtered test is a lambda, evaluated only when the composer asks: it is true when
    // ClientListFiltered is set or the grid's filter button is checked.
    TSmsClientList list{&QueryClients, DBGrid1, [this] {
                            return ClientListFiltered || toolButton("ToolButton_EhlibFilter")->isChecked();
                        }};
    OpenSmsComposer(*this, list, this, [this](TSendSMSForm *w) {
        // openSettings creates or reuses the options form through EnsureOptionsSendForm, opens it
        // on the SMS page and shows it modally.
        w->openSettings = [this] {
            TOptionsSendForm *o = EnsureOptionsSendForm(*this, this);
            o->ShowPage(TOptionsSendForm::PageSms, TOptionsSendForm::PageSms);
            // From the composer only the SMS page's tab shows.
            for (int i = 1; i < o->PageControl1->count(); ++i)
                o->PageControl1->setTabVisible(i, false);
            o->FormShow();
            o->exec();
        };
        // ensureOptionsRow only runs FormShow on the options form; the form is not shown to the
        // user.
        w->ensureOptionsRow = [this] { EnsureOptionsSendForm(*this, this)->FormShow(); };
    });
}

void TMainForm::ToolButton_sms_historyClick()
{
    // The password is re-read from qz.ini each time the history opens, so a changed setting takes
    // effect without a restart; a missing key gives the default passed here.
    SmsPassword = TIniFile(ProgramFolder() + "qz.ini").ReadString("Options", "SMS_Password", "1");
    // The manager lives on the stack, and exec blocks until it is closed.
    TwSmsManager w(*this, this);
    w.OpenHistory();
    w.exec();
}

void TMainForm::ConnectSmsCommands()
{
    // The dynamic property makes repeated calls harmless; without it each call would add another
    // connection, and one click would run its command once per call.
    if (property("smsCommandsBound").toBool())
        return;
    setProperty("smsCommandsBound", true);
    // run is a generic lambda: fb::Error shows its message, any other std::exception shows what()
    // decoded as UTF-8, and any other exception passes through.
    auto run = [](auto &&f) {
        try {
            f();
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        } catch (const std::exception &e) {
            dlg::error(QString::fromUtf8(e.what()));
        }
    };
    // Each control is looked up by object name, and a control that is absent is skipped, leaving
    // its command unbound.
    if (QToolButton *b = toolButton("ToolButton_SMS"))
        connect(b, &QToolButton::clicked, this, [this, run] { run([this] { ToolButton_SMSClick(); }); });
    if (QAction *menuItem = action("SMS1")) {
        menuItem->setEnabled(true);
        connect(menuItem, &QAction::triggered, this, [this, run] { run([this] { SMS1Click(); }); });
    }
    if (QToolButton *b = toolButton("ToolButton_sms_history"))
        connect(b, &QToolButton::clicked, this, [this, run] { run([this] { ToolButton_sms_historyClick(); }); });
    // The card setup sits behind the same guard, so the grid columns and the refresh hook are
    // added only once.
    SetupCardSms();
}

void TMainForm::SetupCardSms()
{
    tblsms.objectName = "tblsms";
    // A left join keeps SMS rows that have no WORK row; their date and theme stay empty. Rows come
    // newest campaign first, then in SMS id order.
    tblsms.setSelectSQL("select SMS.SMS_ID, SMS.WORK_ID, SMS.TEL, SMS.SMSTEXT, SMS.STATUS, SMS.STATUSEX, SMS.SMSSENT, "
                        "SMS.SMSDONE, WORK.DATE_DO, WORK.WORKNAME from SMS left join WORK on WORK.WORK_ID = SMS.WORK_ID "
                        "where SMS.ID_CLIENT = :ID_CLIENT order by SMS.WORK_ID desc, SMS.SMS_ID");
    TDBGridEh *g = DBGridEh_sms;
    // Stored codes and texts are shown through the shared display helpers rather than as raw
    // values.
    g->SetFieldGetText("STATUS", [](const QVariant &v, int) { return SmsStatusDisplay(v); });
    g->SetFieldGetText("STATUSEX", [](const QVariant &v, int) { return SmsResultDisplay(v); });
    g->SetFieldGetText("SMSTEXT", [](const QVariant &v, int) { return SmsTextDisplay(v); });
    g->SetDataSet(&tblsms);
    g->Columns().Add("DATE_DO", QStringLiteral("Дата рассылки"))->SetDisplayFormat("dd.MM.yyyy");
    // Widths as in the SMS history, so that the gateway's answer comes
    // into view.
    g->Columns().Add("WORKNAME", QStringLiteral("Тема рассылки"))->SetWidth(190);
    g->Columns().Add("TEL", QStringLiteral("Телефон"))->SetWidth(110);
    g->Columns().Add("SMSTEXT", QStringLiteral("Текст СМС-сообщения"))->SetWidth(240);
    // The state and the gateway's answer are texts: whole, as in the SMS
    // history (the state centred there), not aligned as the numbers they
    // are stored as.
    TColumnEh *state = g->Columns().Add("STATUS", QStringLiteral("Состояние"));
    state->SetWidth(SmsStateColumnWidth(g->font()));
    state->SetAlignment(Qt::AlignCenter);
    TColumnEh *answer = g->Columns().Add("STATUSEX", QStringLiteral("Ответ шлюза"));
    answer->SetWidth(SmsResultColumnWidth(g->font()));
    answer->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    g->SetReadOnly(true);
    // As in the SMS history: a cell shows its text whole as a hint, the
    // state with the gateway's answer.
    g->OnDataHint = [this](const TColumnEh &column, int row) -> QString {
        const QString text = column.DisplayText(row);
        if (column.FieldName().compare(QStringLiteral("STATUS"), Qt::CaseInsensitive) != 0)
            return text;
        const int c = tblsms.fieldIndex(QStringLiteral("STATUSEX"));
        // When the dataset has no STATUSEX field, an empty QVariant is passed in place of the
        // gateway's answer.
        return SmsStateHint(text, c < 0 ? QVariant() : tblsms.value(row, c));
    };
    // The previous handler, if there is one, runs first, so earlier card hooks still fire. A
    // failing SMS query is only traced, so it never interrupts the card refresh.
    auto previous = onCardRefresh;
    onCardRefresh = [this, previous](int idClient) {
        if (previous)
            previous(idClient);
        try {
            tblsms.close();
            tblsms.setParam("ID_CLIENT", idClient);
            tblsms.open();
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    };
}

void TMainForm::SMS1Click()
{
    // The menu item does exactly what the toolbar button does.
    ToolButton_SMSClick();
}
