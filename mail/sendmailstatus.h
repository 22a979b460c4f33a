// What the main window shows of a running e-mail campaign: the progress bar
// in its status bar with its timer, the campaign status window (pause,
// continue, stop), the end of a campaign (totals, the log offered in the
// log window) — all on the interface thread, reading MailerManager.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

class DbSession;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// "Отправка почты": progress, pause/continue and stop of the running
// campaign.  Closing only hides it.
class TWSendMailStatus : public QDialog {
    Q_OBJECT
public:
    explicit TWSendMailStatus(QWidget *parent = nullptr);

    QLabel *LSendText = nullptr;
    QLabel *LSend = nullptr;
    QProgressBar *PB1 = nullptr;
    QPushButton *BPause = nullptr;
    QPushButton *BStop = nullptr;
    QPushButton *BClose = nullptr;
    QTimer *Timer1 = nullptr;
    // After a stop: what the campaign still waits for, and the end of that
    // wait at the user's word.
    QLabel *LWait = nullptr;
    QPushButton *BAbandon = nullptr;

    void Refresh();
    void BPauseClick();
    void BStopClick();
    void BAbandonClick();
};

// The wait of a stopped campaign for the server's verdict on letters whose
// data went out: "" when there is none, else what it waits for.
QString VerdictWaitText();
// Asks whether to give up that wait (the letters may have been delivered);
// on Yes the letters are recorded with their fate unknown.  extra is added
// to the question.  True on Yes.
bool AskAbandonVerdictWaits(const QString &extra = QString());

// "Журнал рассылки": the campaign log.
class TMemoForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemoForm(QWidget *parent = nullptr);
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button1 = nullptr;
};

// Installed on the main window (a child object named "MailProgress"): runs
// the progress timer, takes the campaign messages and the clicks on the
// progress bar.
class TMailProgress : public QObject {
    Q_OBJECT
public:
    TMailProgress(QWidget *mainWindow, QProgressBar *bar, DbSession *session, std::function<void()> reopenClients);

    QTimer *Timer1 = nullptr;
    void Timer1Timer();
    // wm_last_email: writes the campaign totals, offers the log, reopens the
    // client list.
    void WMLastEmail();
    // Shows the status window modally unless it is showing.
    int ShowSendMailStatus();
    TWSendMailStatus *StatusWindow() const { return status_; }
    TMemoForm *LogWindow();
    // The main window's close query while a campaign runs: false keeps the
    // window open.  A stopped campaign that waits for the server's verdict
    // offers to give up the wait; the window then closes by itself once the
    // campaign's last thread has ended; confirmed (when given) then tells
    // that the user has already answered for this close, so that it is not
    // asked again.
    bool CloseQuery(bool *confirmed = nullptr);
    bool ClosePending() const { return closePending_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *main_;
    QProgressBar *bar_;
    DbSession *session_;
    std::function<void()> reopen_;
    QPointer<TWSendMailStatus> status_;
    QPointer<TMemoForm> memo_;
    bool closePending_ = false;
    bool closeConfirmed_ = false;  // the pending close is under way
};

// The close query of the main window's mail side (true: no campaign keeps
// the window open).  confirmed (when given) is set when the user already
// agreed to this close while the campaign ended.
bool MailCloseQuery(QWidget *mainWindow, bool *confirmed = nullptr);
