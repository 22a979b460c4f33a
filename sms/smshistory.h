// The SMS history window ("История СМС-рассылок"): the stored campaigns
// (WORK) in a period, the messages of the current one (SMS) with their
// delivery states, the refresh of those states from the gateway, the
// balance line, the engine log, and with the switch "debug" the engine's
// work list.
#pragma once

#include <QDate>
#include <QDialog>
#include <QFont>
#include <QString>

#include <memory>

class DbSession;
class QListWidget;
class QAction;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class TDBGridEh;
class TDateEdit;
class TWork;
namespace fb {
class DataSet;
}

// Shown texts of the SMS columns STATUS, STATUSEX and SMSTEXT (empty for an
// empty field), as the history and the client card show them.
// A width in which every message state shows whole in the font.
int SmsStateColumnWidth(const QFont &font);
QString SmsStatusDisplay(const QVariant &status);
QString SmsResultDisplay(const QVariant &statusEx);
QString SmsTextDisplay(const QVariant &stored);

// A width in which every answer of the gateway (STATUSEX) shows whole.
int SmsResultColumnWidth(const QFont &font);
// The hint of a message's state: the state, and on a line of its own the
// gateway's answer when there is one.
QString SmsStateHint(const QString &state, const QVariant &statusEx);
// The hint of a campaign's count of messages of unknown fate.
QString SmsUnknownFateHint(int count);
// The hint of a campaign's cost that is a part only: costUnknownCount
// messages went out (or may have) without the gateway saying what they cost.
QString SmsPartialCostHint(const QString &cost, int costUnknownCount);

// Texts of the history's calculated fields.
QString SmsSuccessPercent(int sended, int delivered);
QString SmsConfirmText(const QVariant &statusEx, const QVariant &doneDate);

class TwSmsManager : public QDialog {
    Q_OBJECT
public:
    TwSmsManager(DbSession &session, QWidget *parent = nullptr);
    ~TwSmsManager() override;

    void OpenHistory();
    void PeriodChange();
    void SpeedButton1Click();
    void FormActivate();
    void BalanceMessage(int statusCode);
    // The timer's work: the engine log list follows SmsEngineLog.
    void TimerTick();
    double Factor() const { return factor_; }
    // Diagnostic pages (switch "debug"): a click on a line of the work list
    // sizes the message views; the timer fills them from that work.
    void LBWorksClick();
    void RepaintWorkViews();
    void StopCurrentClick();
    void CheckCurrentClick();

    std::unique_ptr<fb::DataSet> tblwork, tblsms;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet6 = nullptr, *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet5 = nullptr, *tsLog = nullptr;
    TDateEdit *DBDateTimeEditEh_from = nullptr, *DBDateTimeEditEh_to = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    TDBGridEh *dbg_works = nullptr, *DBGrid2 = nullptr;
    QListWidget *LBLog = nullptr, *LBWorks = nullptr, *LBSMSList = nullptr;
    QTableWidget *SMSGrid = nullptr;
    QProgressBar *PBWork = nullptr;
    // The tool bar of "Текущие задачи" and the buttons of TabSheet2.
    QAction *aStart = nullptr, *aStopCurrent = nullptr, *aCheck = nullptr, *aBalance = nullptr;
    QPushButton *BRing = nullptr, *BStopRing = nullptr;
    QTimer *Timer1 = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;
    bool event(QEvent *e) override;

private:
    bool formCloseQuery();
    void openMessages();
    void unregister();
    // The work of the current line of LBWorks, when it is still listed;
    // the list stays locked until unlockWork.
    TWork *lockSelectedWork();
    void unlockWork();
    DbSession &session_;
    double factor_ = 0;
    bool opened_ = false;
    // A status refresh is waiting for the gateway.
    bool refreshing_ = false;
    // A balance request is on its way; a refresh asked meanwhile follows
    // its answer.
    void askBalance();
    bool balancePending_ = false;
    bool refreshAfterBalance_ = false;
};
