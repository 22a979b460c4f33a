// The send window ("Отправка СМС"): prices one work, shows its cost in the
// currency of the settings, asks, sends it on the engine's threads and
// follows the send; and the cost window ("Стоимость смс") with the price of
// every message.
#pragma once

#include "threads.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DbSession;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class TWork;

// The currency table of OPTIONS.SMS_VALUTA.
struct TSmsCurrency {
    double factor = -1;      // -1: not in the table
    QString prefix, suffix;  // around the amount on the cost label
    QString priceHeader = QStringLiteral("Цена");
    bool known() const { return factor >= 0; }
    // A figure in credits as an amount of the currency: false for a
    // currency outside the table (it converts nothing), for a figure that
    // is unknown and for one too large to count (SmsReadAmount).
    bool Amount(const QString &credits, double &amount) const;
    // The figure can be shown: a number within the bound, and in a currency
    // of the table one whose amount is within it.
    bool Shows(const QString &credits) const;
    // The figure reads as a number too large to count, itself or in the
    // currency (SmsAmountTooLarge).
    bool TooLarge(const QString &credits) const;
};
TSmsCurrency SmsCurrency(const QString &valuta);
// The currency of the settings row.
QString SmsValuta(DbSession &session);
// Factor of the settings' currency (-1 when not in the table).
double SmsCurrencyFactor(DbSession &session);
// A number written "0.##"; "?" for one too large to count (an amount
// nobody knows).
QString SmsAmountText(double value);

// Set when the send window starts a send; cleared when one is made.
extern bool SmsSendStarted;
// The converted cost and balance of the last cost display.
extern double SmsLastCost;
extern double SmsLastBalance;

class TWSendOneSMS : public QDialog {
    Q_OBJECT
public:
    TWSendOneSMS(DbSession &session, QWidget *parent = nullptr);
    ~TWSendOneSMS() override;

    // Raises "work is nil!" without a work.
    void SetWork(std::shared_ptr<TWork> work, const QString &balance);
    void RequestPrice();
    void ShowCost();
    void SetBusy(bool busy);
    void SendSMS();
    void BSendClick();
    void BStopClick();
    void ShowCostWindow();
    // True while a price request or a send runs on the work.
    bool Working() const;
    // A price of the whole work, and a balance, came from the gateway.
    bool PriceKnown() const;
    bool BalanceKnown() const;

    QLabel *LSMS = nullptr, *LBalance = nullptr, *LCost = nullptr, *LProgress = nullptr;
    QProgressBar *PB = nullptr;
    QPushButton *BStop = nullptr, *BSend = nullptr, *BCancel = nullptr, *Button1 = nullptr, *Button2 = nullptr,
                *BSaveDebug = nullptr;
    QTimer *Timer1 = nullptr, *Timer2 = nullptr;

    QStringList Names;
    std::shared_ptr<TWork> Work;
    TCustomThreadsInfo Group;
    bool PriceInterrupted = false;
    QString BalanceText;
    // Numbers the preparation left out as undeliverable (shown with the
    // recipients).
    int BadNumbers = 0;
    // "Отмена": the composer may prepare again.
    std::function<void()> onCancel;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void timer1Tick();
    void timer2Tick();
    bool askClose();
    // Asks the gateway for the balance (off the interface thread).
    void askBalance();
    void showBalance();
    // The stop of "Стоп" and of "Да" to the close question.
    void stopWork();
    // After a send: the messages the gateway did not take, and why.
    void reportSendFailures();
    // The gateway's error of the balance answer in words ("" when it gave
    // the balance or said nothing); a balance too large for the currency
    // says so.
    QString balanceFailure() const;
    // Why the price of the whole work cannot be shown ("" when nobody said).
    QString priceFailure() const;
    // The currency of the settings.
    TSmsCurrency currency() const;
    void startPrice();
    // The send's progress: the messages dealt with of those queued.
    void showSendProgress(int done, int total);
    // The cost label after a send: what the send cost.
    void showSentCost();
    // The cost label in the window's own colour, on one line; its caption.
    QString plainCostLabel();
    bool balancePending_ = false;
    // The price request waits for the balance answer.
    bool pricePending_ = false;
    // The gateway's status of the last balance answer (0: none or success).
    int balanceCode_ = 0;
    DbSession &session_;
    bool sending_ = false;
    bool closing_ = false;
    bool stopping_ = false;  // "Стоп" pressed: the calls under way are being cut off
    bool sendEnded_ = false;
    int sentShown_ = 0;        // the highest count of the send shown
    bool writeShown_ = false;  // the send's write is shown: its count no more
};

class TWSMSCost : public QDialog {
    Q_OBJECT
public:
    TWSMSCost(DbSession &session, QWidget *parent = nullptr);
    void SetWork(TWork *work);
    // Rewrites the price and parts cells from the work.
    void Repaint();

    QTableWidget *SG1 = nullptr;
    QPushButton *BClose = nullptr;
    QTimer *Timer1 = nullptr;
    QStringList Names;

private:
    TWork *work_ = nullptr;
    double factor_ = -1;
};
