/*
 * Shows the progress of a mail campaign and guards closing the program while one runs.
 * TMailProgress sits on the main window as a child named "MailProgress" and filters its events; a
 * one-second timer shows, updates or hides the main window's progress bar from the global
 * MailerManager. A click on that bar opens TWSendMailStatus, which refreshes its counts each
 * second and offers pause, stop and giving up the wait for server verdicts. The wm_last_email
 * event writes the campaign totals, reports how the campaign ended, offers the log in TMemoForm
 * and reopens the client list. CloseQuery and Timer1Timer share closePending_ and closeConfirmed_:
 * a close refused while a stopped campaign ends is queued again once the work is over, and the
 * next CloseQuery then reports it as confirmed.
 */
#include "sendmailstatus.h"

#include "dbsession.h"
#include "dialogs.h"
#include "mailermanager.h"
#include "termsignals.h"
#include "trace.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A stop outweighs a pause: the paused letters are not taken up again.
QString stateText()
{
    // With no manager there is no state, so the text is empty.
    if (!MailerManager)
        return QString();
    if (MailerManager->FStopped.load())
        return QStringLiteral("(остановлено)");
    return MailerManager->FPaused.load() ? QStringLiteral("(пауза)") : QString();
}

}  // namespace

QString VerdictWaitText()
{
    // Only a stopped campaign that still works can be waiting for verdicts; in every other case
    // the text is empty.
    if (!MailerManager || !MailerManager->FStopped.load() || !MailerManager->GetIsWorking())
        return QString();
    QDateTime until;
    // n is the number of letters waiting, and until is the latest time the wait can last; the date
    // is left out of that time when it is today.
    const int n = MailerManager->VerdictWaits(&until);
    if (n <= 0)
        return QString();
    return QStringLiteral("Рассылка остановлена. Ожидается ответ сервера на отправленные письма: %1 "
                          "(не дольше чем до %2).")
        .arg(n)
        .arg(until.toString(until.date() == QDate::currentDate() ? QStringLiteral("hh:mm:ss")
                                                                  : QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

// Returns true only when the user answered Yes and the waits were abandoned. An empty wait text
// returns false without asking. A non-empty extra replaces the closing question.
bool AskAbandonVerdictWaits(const QString &extra)
{
    const QString wait = VerdictWaitText();
    if (wait.isEmpty())
        return false;
    const QString question =
        wait + QStringLiteral("\nЭти письма могли быть уже доставлены. Если не ждать ответа, они будут отмечены "
                              "как письма без ответа сервера: ни отправленными, ни неотправленными.\n\n") +
        (extra.isEmpty() ? QStringLiteral("Не ждать ответа сервера?") : extra);
    // The default answer is No, so pressing Enter keeps waiting.
    if (dlg::show(dlg::Kind::YesNo, QStringLiteral("Подтверждение"), question, dlg::Answer::No) != dlg::Answer::Yes)
        return false;
    if (MailerManager)
        MailerManager->AbandonVerdictWaits();
    return true;
}

// ---- TWSendMailStatus -----------------------------------------------------------

TWSendMailStatus::TWSendMailStatus(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WSendMailStatus"));
    setWindowTitle(QStringLiteral("Отправка почты"));
    setToolTip(QStringLiteral("Закрыть окно"));
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    LSendText = new QLabel(QStringLiteral("Отправлено"), this);
    LSendText->setObjectName(QStringLiteral("LSendText"));
    LSend = new QLabel(QStringLiteral("0/0"), this);
    LSend->setObjectName(QStringLiteral("LSend"));
    top->addWidget(LSendText);
    top->addWidget(LSend);
    top->addStretch();
    v->addLayout(top);
    PB1 = new QProgressBar(this);
    PB1->setObjectName(QStringLiteral("PB1"));
    PB1->setMinimumWidth(320);
    v->addWidget(PB1);
    auto *buttons = new QHBoxLayout;
    BPause = new QPushButton(QStringLiteral("Пауза"), this);
    BPause->setObjectName(QStringLiteral("BPause"));
    BPause->setToolTip(QStringLiteral("Пауза"));
    // Pause and Stop start disabled; Refresh enables them once it sees a running campaign.
    BPause->setEnabled(false);
    BStop = new QPushButton(QStringLiteral("Остановить"), this);
    BStop->setObjectName(QStringLiteral("BStop"));
    BStop->setToolTip(QStringLiteral("Остановить рассылку"));
    BStop->setEnabled(false);
    BClose = new QPushButton(QStringLiteral("Закрыть"), this);
    BClose->setObjectName(QStringLiteral("BClose"));
    LWait = new QLabel(this);
    LWait->setObjectName(QStringLiteral("LWait"));
    LWait->setWordWrap(true);
    // The wait line and its button stay hidden until Refresh finds verdicts to wait for.
    LWait->hide();
    v->addWidget(LWait);
    BAbandon = new QPushButton(QStringLiteral("Не ждать ответа"), this);
    BAbandon->setObjectName(QStringLiteral("BAbandon"));
    BAbandon->setToolTip(QStringLiteral("Не ждать ответа сервера на уже отправленные письма"));
    BAbandon->hide();
    buttons->addWidget(BPause);
    buttons->addWidget(BStop);
    buttons->addWidget(BAbandon);
    buttons->addStretch();
    buttons->addWidget(BClose);
    v->addLayout(buttons);
    connect(BPause, &QPushButton::clicked, this, &TWSendMailStatus::BPauseClick);
    connect(BStop, &QPushButton::clicked, this, &TWSendMailStatus::BStopClick);
    connect(BAbandon, &QPushButton::clicked, this, &TWSendMailStatus::BAbandonClick);
    connect(BClose, &QPushButton::clicked, this, &QDialog::reject);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    // The timer is stopped during Refresh and started again afterwards, so the next second counts
    // from the end of a refresh and ticks cannot pile up.
    connect(Timer1, &QTimer::timeout, this, [this] {
        Timer1->stop();
        Refresh();
        Timer1->start();
    });
    Timer1->start();
    // Fills in the counts at once, so the first showing does not display 0/0 for a second.
    Refresh();
}

void TWSendMailStatus::Refresh()
{
    // Creates the manager when it is missing, so m is never null below.
    TMailerManager *m = EnsureMailerManager();
    // With nothing to send the bar stays empty: a range of 0 to 0 would
    // show the busy animation, as if a campaign still ran.
    const bool working = m->GetIsWorking();
    int count = std::max(m->GetWorkCount(), 0);
    // A negative count becomes 0 and the index is held within 0..count, which keeps the bar value
    // inside its range.
    int index = std::clamp(m->GetWorkIndex(), 0, count);
    QString state, detail;
    if (working) {
        state = stateText();
        BStop->setEnabled(!m->FStopped.load());
        // Pause follows Stop: once the campaign is stopped, neither can be used.
        BPause->setEnabled(BStop->isEnabled());
        // Letters whose sessions are open or whose data waits for the
        // server's verdict are not done yet, but under way.
        QStringList parts;
        if (!m->FStopped.load() && m->FPaused.load())
            parts << QStringLiteral("пауза");
        const int inFlight = m->GetWorkInFlight();
        if (inFlight > 0)
            parts << QStringLiteral("отправляются: %1").arg(inFlight);
        // The letters a stop left stay to be sent: not counted as done.
        // While the last letters still wait for the server, those never
        // handed out are already known to stay unsent.
        int untried = m->GetWorkUntried();
        // Example: count 100, index 40, inFlight 5 and 10 untried gives 100-40-5-10 = 45 never
        // handed out, so 55 are shown as not sent.
        if (m->FStopped.load())
            untried += std::max(count - index - inFlight - untried, 0);
        if (untried > 0)
            parts << QStringLiteral("не отправлялось: %1").arg(untried);
        if (!parts.isEmpty())
            detail = QStringLiteral("  (") + parts.join(QStringLiteral(", ")) + u')';
    } else {
        BStop->setEnabled(false);
        BPause->setEnabled(false);
        // The campaign that ended last keeps its counts in sight.
        const QList<TMailer *> done = m->Finished();
        if (!done.isEmpty()) {
            const TMailer *last = done.last();
            count = std::max(last->GetRecipientCount(), 0);
            index = std::clamp(last->FProcessed.load(), 0, count);
            // A stop outranks an abort when both apply.
            state = m->FStopped.load() ? QStringLiteral("(рассылка остановлена)")
                    : last->Aborted()  ? QStringLiteral("(рассылка прервана)")
                                       : QStringLiteral("(рассылка завершена)");
            // mid strips the parentheses from the state, so "(x)" becomes "x" inside the detail.
            detail = QStringLiteral("  (%1, принято сервером: %2").arg(state.mid(1, state.size() - 2)).arg(last->FSent.load());
            // The letters the stop (or a refusal of the whole server) left:
            // the bar shows the letters done, not the whole campaign.
            if (const int untried = last->FUntried.load(); untried > 0)
                detail += QStringLiteral(", не отправлялось: %1").arg(untried);
            detail += u')';
        }
    }
    PB1->setRange(0, std::max(count, 1));
    PB1->setValue(index);
    PB1->setToolTip(QStringLiteral("Отправка %1 из %2  %3").arg(index).arg(count).arg(state));
    LSend->setText(QStringLiteral("%1/%2").arg(index).arg(count) + detail);
    const QString wait = VerdictWaitText();
    // Once the waits have been abandoned, the line and the button stay hidden even while the text
    // is still there.
    const bool waiting = !wait.isEmpty() && !m->FAbandoned.load();
    // isHidden() == waiting means the visibility is about to flip; a changed text also counts as a
    // change, because wrapping can alter the height.
    const bool changed = LWait->isHidden() == waiting || LWait->text() != wait;
    LWait->setText(wait);
    LWait->setVisible(waiting);
    BAbandon->setVisible(waiting);
    BAbandon->setEnabled(waiting);
    // The wrapped wait line takes more height than the window had: the
    // window fits its height to what it shows when the line comes or goes.
    if (changed && isVisible()) {
        layout()->activate();
        const int w = std::max(width(), minimumSizeHint().width());
        resize(w, std::max(heightForWidth(w), minimumSizeHint().height()));
    }
}

void TWSendMailStatus::BAbandonClick()
{
    // A No answer changes nothing; the refresh runs either way.
    AskAbandonVerdictWaits();
    Refresh();
}

void TWSendMailStatus::BPauseClick()
{
    TMailerManager *m = EnsureMailerManager();
    // The choice is made from the caption, not from FPaused. The caption is set only here, from
    // the FPaused value read after the call.
    if (BPause->text() != QStringLiteral("Продолжить"))
        m->Pause();
    else
        m->SetPaused(false);
    BPause->setText(m->FPaused.load() ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    Refresh();
}

void TWSendMailStatus::BStopClick()
{
    // Only Yes stops the campaign; No and Cancel only refresh.
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), QStringLiteral("Остановить рассылку?")) ==
        dlg::Answer::Yes)
        EnsureMailerManager()->Stop();
    Refresh();
}

// ---- TMemoForm ----------------------------------------------------------------------

TMemoForm::TMemoForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MemoForm"));
    setWindowTitle(QStringLiteral("Журнал рассылки"));
    resize(640, 480);
    auto *v = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // Read-only and unwrapped, so the log lines stay as written; the close button accepts the
    // dialog.
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    v->addWidget(Memo1);
    auto *h = new QHBoxLayout;
    h->addStretch();
    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    h->addWidget(Button1);
    v->addLayout(h);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- TMailProgress --------------------------------------------------------------------

TMailProgress::TMailProgress(QWidget *mainWindow, QProgressBar *bar, DbSession *session,
                             std::function<void()> reopenClients)
    : QObject(mainWindow), main_(mainWindow), bar_(bar), session_(session), reopen_(std::move(reopenClients))
{
    // The object is a child of the main window with this name, which is how MailCloseQuery finds
    // it among the direct children.
    setObjectName(QStringLiteral("MailProgress"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TMailProgress::Timer1Timer);
    Timer1->start();
    main_->installEventFilter(this);
    if (bar_) {
        bar_->installEventFilter(this);
        // The bar stays hidden until the timer sees a campaign running.
        bar_->hide();
    }
}

void TMailProgress::Timer1Timer()
{
    // Stopped here and started again at the end, even after an exception, which the catch-all
    // swallows.
    Timer1->stop();
    try {
        TMailerManager *m = EnsureMailerManager();
        if (bar_ && m->GetIsWorking()) {
            bar_->show();
            // While a campaign works the bar updates every half second; otherwise the timer slows
            // back to one second.
            Timer1->setInterval(500);
            bar_->setMaximum(std::max(m->GetWorkCount(), 0));
            // The value is capped at the maximum, so a lagging count cannot overflow the bar.
            bar_->setValue(std::min(m->GetWorkIndex(), bar_->maximum()));
            bar_->setToolTip(QStringLiteral("Отправка %1 из %2  %3").arg(bar_->value()).arg(bar_->maximum()).arg(stateText()));
        } else if (bar_) {
            Timer1->setInterval(1000);
            bar_->setMaximum(100);
            bar_->setValue(0);
            bar_->setToolTip(QString());
            bar_->hide();
        }
        // A close that was refused while a stopped campaign ended is retried once the work is
        // over. closeConfirmed_ tells the next CloseQuery that this close was already answered.
        // The queued call runs close after this slot returns.
        if (closePending_ && !m->GetIsWorking()) {
            closePending_ = false;
            closeConfirmed_ = true;
            QMetaObject::invokeMethod(main_, "close", Qt::QueuedConnection);
        }
    } catch (...) {
    }
    Timer1->start();
}

TMemoForm *TMailProgress::LogWindow()
{
    // Made on first use as a child of the main window and reused afterwards.
    if (!memo_)
        memo_ = new TMemoForm(main_);
    return memo_;
}

void TMailProgress::WMLastEmail()
{
    QZ_TRACE(QStringLiteral("wm_last_email"));
    // The run ends by a signal: the connection's reads are cut until the
    // message loop has ended, and the end of the run writes the counts of
    // every campaign then (nothing is said, nothing is reopened).
    if (TerminationSignal())
        return;
    // The totals go first: whatever happens to the log, they are written.
    const int id = LastMailingID.load();
    // A failure to write the totals is shown, and the report still goes on.
    try {
        if (session_ && id >= 0)
            WriteCampaignTotals(*session_, id);
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
    // A campaign that a refusal of the whole server ended says so, once.
    QString aborted;
    // Every finished mailer with this campaign's ID is checked, and the last aborted one gives the
    // message.
    if (MailerManager)
        for (TMailer *m : MailerManager->Finished())
            if (m->FMailingID == id && m->Aborted())
                aborted = m->AbortMessage();
    // A stopped campaign says what the stop left.
    int notTried = 0, unknown = 0;
    // Counted only for a stopped campaign that was not aborted: rows with STATUS 3 give notTried
    // and rows with STATUS 2 give unknown. A failed query is only traced, and the plain completion
    // message is then used.
    if (aborted.isEmpty() && session_ && id >= 0 && MailerManager && MailerManager->FStopped.load()) {
        try {
            const QVariantList r = session_
                                       ->SelectRowP(QStringLiteral("select count(case when STATUS = 3 then 1 end), "
                                                                   "count(case when STATUS = 2 then 1 end) "
                                                                   "from EMAILS where ID_MAILING = ?"),
                                                    {id})
                                       .toList();
            notTried = r.value(0).toInt();
            unknown = r.value(1).toInt();
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("stopped campaign not counted: ") + QString::fromUtf8(e.what()));
        }
    }
    QString question;
    if (!aborted.isEmpty()) {
        question = QStringLiteral("Рассылка прервана: %1.\nОстальные письма не отправлялись: они отмечены как "
                                  "неотправленные.\n\nПоказать журнал?")
                       .arg(aborted);
    } else if (notTried > 0 || unknown > 0) {
        question = QStringLiteral("Рассылка остановлена.");
        if (notTried > 0)
            question += QStringLiteral("\nНе отправлялось писем: %1; фильтр «Неотправленные» истории рассылок "
                                       "найдёт их получателей.")
                            .arg(notTried);
        if (unknown > 0)
            question += QStringLiteral("\nПисем без ответа сервера (могли быть доставлены): %1.").arg(unknown);
        question += QStringLiteral("\n\nПоказать журнал?");
    } else {
        question = QStringLiteral("Отправка завершена, показать журнал?");
    }
    // The user is closing the program: the totals are written, nothing is
    // asked.
    if (closePending_) {
        // The client list is still reopened, but its errors are swallowed so that no dialog
        // appears during the close.
        try {
            if (reopen_)
                reopen_();
        } catch (const std::exception &) {
        }
        return;
    }
    // Only Yes shows the log. The file is read as UTF-8; when it cannot be opened, its name and
    // the reason are shown instead.
    if (dlg::show(dlg::Kind::YesNoCancel, aborted.isEmpty() ? QStringLiteral("Информация") : QStringLiteral("Рассылка прервана"),
                  question) == dlg::Answer::Yes) {
        QFile f(SendLog2FileName());
        if (f.open(QIODevice::ReadOnly)) {
            TMemoForm *memo = LogWindow();
            memo->Memo1->setPlainText(QString::fromUtf8(f.readAll()));
            memo->exec();
        } else {
            dlg::error(QStringLiteral("Не удалось прочитать журнал рассылки \"%1\": %2").arg(f.fileName(), f.errorString()));
        }
    }
    // Runs whatever the answer, so the client list shows the new campaign state.
    try {
        if (reopen_)
            reopen_();
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

// Returns whether the program may close now. *confirmed is true only for the close that
// Timer1Timer queued itself. std::exchange clears closeConfirmed_ on every call, so that flag
// counts once.
bool TMailProgress::CloseQuery(bool *confirmed)
{
    if (confirmed)
        *confirmed = false;
    const bool answered = std::exchange(closeConfirmed_, false);
    TMailerManager *m = MailerManager;
    // Nothing running: the close goes on.
    if (!m || !m->GetIsWorking()) {
        if (confirmed)
            *confirmed = answered;
        return true;
    }
    // A campaign that is still running must be stopped first; closing is refused.
    if (!m->FStopped.load()) {
        dlg::warning(QStringLiteral("Выполняется почтовая рассылка!\nДля закрытия программы, остановите рассылку."),
                     QStringLiteral("Внимание!"));
        return false;
    }
    // A stopped campaign still waiting for verdicts: a Yes abandons the waits and queues the close
    // for when the work ends, and this close is refused either way.
    if (!m->FAbandoned.load() && !VerdictWaitText().isEmpty()) {
        if (AskAbandonVerdictWaits(QStringLiteral("Не ждать ответа сервера и закрыть программу?")))
            closePending_ = true;
        return false;
    }
    // The stopped campaign's last letters are ending: the window closes
    // once they have.
    closePending_ = true;
    dlg::information(QStringLiteral("Рассылка остановлена, письма, которые уже отправлялись, завершаются. "
                                    "Программа закроется, как только рассылка закончится."));
    return false;
}

// Hands over to the progress object when the main window has one; without it, closing is only
// refused while a campaign works.
bool MailCloseQuery(QWidget *mainWindow, bool *confirmed)
{
    if (confirmed)
        *confirmed = false;
    auto *progress = mainWindow ? mainWindow->findChild<TMailProgress *>(QStringLiteral("MailProgress"), Qt::FindDirectChildrenOnly)
                                : nullptr;
    if (progress)
        return progress->CloseQuery(confirmed);
    if (MailerManager && MailerManager->GetIsWorking()) {
        dlg::warning(QStringLiteral("Выполняется почтовая рассылка!\nДля закрытия программы, остановите рассылку."),
                     QStringLiteral("Внимание!"));
        return false;
    }
    return true;
}

int TMailProgress::ShowSendMailStatus()
{
    // Made once and kept; exec runs only when the dialog is not already showing, so a second click
    // while it shows does not open it again.
    if (!status_)
        status_ = new TWSendMailStatus(main_);
    if (!status_->isVisible()) {
        status_->Refresh();
        status_->exec();
    }
    // Always returns -1.
    return -1;
}

bool TMailProgress::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == main_) {
        // The start event is only traced and consumed.
        if (event->type() == wm_start_email) {
            QZ_TRACE(QStringLiteral("wm_start_email"));
            return true;
        }
        if (event->type() == wm_last_email) {
            WMLastEmail();
            return true;
        }
    } else if (watched == bar_ && event->type() == QEvent::MouseButtonRelease) {
        ShowSendMailStatus();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
