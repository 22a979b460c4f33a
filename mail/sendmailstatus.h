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

    void Refresh();
    void BPauseClick();
    void BStopClick();
};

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *main_;
    QProgressBar *bar_;
    DbSession *session_;
    std::function<void()> reopen_;
    QPointer<TWSendMailStatus> status_;
    QPointer<TMemoForm> memo_;
};
