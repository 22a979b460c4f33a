#include "smssendform.h"

#include "dbsession.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "progressgeneral.h"
#include "smsengine.h"
#include "smspassword.h"
#include "smstext.h"
#include "smswork.h"
#include "termsignals.h"
#include "trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

bool SmsSendStarted = false;
double SmsLastCost = 0;
double SmsLastBalance = 0;

TSmsCurrency SmsCurrency(const QString &valuta)
{
    TSmsCurrency c;
    if (valuta == QStringLiteral("в рублях")) {
        c.factor = 1.5;
        c.suffix = QStringLiteral(" руб.");
        c.priceHeader = QStringLiteral("Цена, руб.");
    } else if (valuta == QStringLiteral("в евро")) {
        c.factor = 0.036;
        c.suffix = QStringLiteral(" евро");
        c.priceHeader = QStringLiteral("Цена, евро");
    } else if (valuta == QStringLiteral("в долларах")) {
        c.factor = 0.05;
        c.prefix = QStringLiteral("$ ");
        c.priceHeader = QStringLiteral("Цена, $");
    } else if (valuta == QStringLiteral("в украинской гривне")) {
        c.factor = 0.41;
        c.suffix = QStringLiteral(" грн.");
        c.priceHeader = QStringLiteral("Цена, грн.");
    } else if (valuta == QStringLiteral("в кредитах")) {
        c.factor = 1;
        c.suffix = QStringLiteral(" кредитов");
        c.priceHeader = QStringLiteral("Цена, кредиты");
    }
    return c;
}

bool TSmsCurrency::Amount(const QString &credits, double &amount) const
{
    return known() && SmsReadAmount(credits, factor, amount);
}

bool TSmsCurrency::Shows(const QString &credits) const
{
    double v = 0;
    return SmsReadAmount(credits, known() ? factor : 1, v);
}

bool TSmsCurrency::TooLarge(const QString &credits) const
{
    return SmsAmountTooLarge(credits, known() ? factor : 1);
}

QString SmsValuta(DbSession &session)
{
    return session.SelectStringP(QStringLiteral("select first 1 SMS_VALUTA from OPTIONS"), {});
}

double SmsCurrencyFactor(DbSession &session)
{
    return SmsCurrency(SmsValuta(session)).factor;
}

QString SmsAmountText(double value)
{
    if (!SmsCountable(value))
        return QStringLiteral("?");
    // "0.##": at most two decimals, no trailing zeros.
    QString s = QString::number(value, 'f', 2);
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    if (s == QStringLiteral("-0"))
        s = QStringLiteral("0");
    return s;
}

// ---------------------------------------------------------------- send window

TWSendOneSMS::TWSendOneSMS(DbSession &session, QWidget *parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("WSendOneSMS"));
    setWindowTitle(QStringLiteral("Отправка СМС"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SmsSendStarted = false;
    Group.SetMaxThreads(3);

    auto *root = new QVBoxLayout(this);
    auto named = [](QLabel *l, const char *name) {
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    LSMS = named(new QLabel(QStringLiteral("Получателей: ")), "LSMS");
    // The balance shows the gateway's answer, which may be long: it is
    // cut, whole in the hint.
    LBalance = named(new ElidedLabel(QStringLiteral("Баланс: ")), "LBalance");
    // So is the cost, which may carry the reason it is unknown.
    LCost = named(new ElidedLabel(QStringLiteral("Общая стоимость рассылки: ")), "LCost");
    LCost->setCursor(Qt::PointingHandCursor);
    LCost->installEventFilter(this);
    LProgress = named(new QLabel, "LProgress");
    for (QLabel *l : {LSMS, LBalance, LCost, LProgress})
        root->addWidget(l);
    PB = new QProgressBar;
    PB->setObjectName(QStringLiteral("PB"));
    PB->setTextVisible(false);
    PB->hide();
    root->addWidget(PB);
    auto button = [this](const QString &text, const char *name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    BStop = button(QStringLiteral("Стоп"), "BStop");
    BStop->setEnabled(false);
    BStop->hide();
    BSend = button(QStringLiteral("Разослать"), "BSend");
    BSend->setDefault(true);
    BCancel = button(QStringLiteral("Отмена"), "BCancel");
    Button1 = button(QStringLiteral("Посмотреть цены"), "Button1");
    Button2 = button(QStringLiteral("Запрос цены"), "Button2");
    Button2->hide();
    BSaveDebug = button(QStringLiteral("save"), "BSaveDebug");
    BSaveDebug->setVisible(SmsDebugSwitch.load());
    auto *row = new QHBoxLayout;
    row->addWidget(BStop);
    row->addStretch();
    row->addWidget(Button1);
    row->addWidget(BSaveDebug);
    row->addWidget(BSend);
    row->addWidget(BCancel);
    root->addLayout(row);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    for (QTimer *t : {Timer1, Timer2})
        t->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { timer1Tick(); });
    connect(Timer2, &QTimer::timeout, this, [this] { timer2Tick(); });
    connect(BSend, &QPushButton::clicked, this, [this] { BSendClick(); });
    connect(BStop, &QPushButton::clicked, this, [this] { BStopClick(); });
    connect(BCancel, &QPushButton::clicked, this, [this] {
        close();
        if (onCancel)
            onCancel();
    });
    connect(Button1, &QPushButton::clicked, this, [this] { ShowCostWindow(); });
    connect(BSaveDebug, &QPushButton::clicked, this, [this] {
        if (Work && !Working())
            WriteWork(Work.get());
    });
    resize(420, 200);
}

TWSendOneSMS::~TWSendOneSMS()
{
    // The group's workers use the group and the work: they are stopped and
    // waited for before either goes.  A send still running says no more to
    // this window.
    if (Work) {
        Work->SetProgressReceiver(nullptr, {});
        Work->Stop();
    }
    Group.Stop();
    while (Group.GetIsWorking()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Group.FStopEvent.WaitFor(20);
    }
}

bool TWSendOneSMS::Working() const
{
    return (Work && Work->Active.load()) || Group.GetIsWorking();
}

void TWSendOneSMS::SetWork(std::shared_ptr<TWork> work, const QString &balance)
{
    if (!work)
        throw std::runtime_error("work is nil!");
    Work = std::move(work);
    QString recipients = LSMS->text() + QString::number(Work->Count());
    if (BadNumbers > 0)
        recipients += QStringLiteral(" (неверных номеров: %1)").arg(BadNumbers);
    LSMS->setText(recipients);
    BalanceText = balance;
    balanceCode_ = 0;
    if (BalanceText.isEmpty() || BalanceText == QStringLiteral("(ошибка)")) {
        askBalance();
        return;
    }
    showBalance();
}

void TWSendOneSMS::askBalance()
{
    // The gateway is asked off the interface thread; the label says so.
    BalanceText.clear();
    balanceCode_ = 0;
    balancePending_ = true;
    LBalance->setText(QStringLiteral("Баланс: запрашивается..."));
    RunSmsGatewayJob(
        this,
        [] {
            int code = -100;
            const QString text = CheckBalance(&code);
            return QVariant(QVariantList{text, code});
        },
        [this](const QVariant &r) {
            balancePending_ = false;
            const QVariantList answer = r.toList();
            BalanceText = answer.value(0).toString();
            balanceCode_ = answer.value(1, 0).toInt();
            showBalance();
            if (pricePending_) {
                // The price waited for the balance: after a refused login
                // it is not asked (the password would go out once more).
                pricePending_ = false;
                if (BalanceText == QStringLiteral("auth failed")) {
                    if (Work)
                        Work->PriceFailure = SendResultText(-1);
                } else if (!closing_ && !PriceInterrupted) {
                    startPrice();
                    return;
                }
            }
            if (!Working())
                ShowCost();
        });
}

TSmsCurrency TWSendOneSMS::currency() const
{
    return SmsCurrency(SmsValuta(session_));
}

QString TWSendOneSMS::balanceFailure() const
{
    const QString why = SmsBalanceFailureText(BalanceText, balanceCode_);
    if (!why.isEmpty() || currency().Shows(BalanceText))
        return why;
    return SmsAmountTooLargeText();
}

void TWSendOneSMS::showBalance()
{
    const TSmsCurrency c = currency();
    double amount = 0;
    if (c.Amount(BalanceText, amount))
        LBalance->setText(QStringLiteral("Баланс: ") + c.prefix + SmsAmountText(amount) + c.suffix);
    else if (const QString why = balanceFailure(); !why.isEmpty())
        LBalance->setText(QStringLiteral("Баланс: неизвестен — ") + why);
    else
        LBalance->setText(QStringLiteral("Баланс: ") + BalanceText);
}

bool TWSendOneSMS::BalanceKnown() const
{
    return !balancePending_ && currency().Shows(BalanceText);
}

bool TWSendOneSMS::PriceKnown() const
{
    return Work && currency().Shows(Work->fGlobalPrice.get());
}

QString TWSendOneSMS::priceFailure() const
{
    // A price, or a sum of prices, too large to count is said as such.
    if (Work && currency().TooLarge(Work->fGlobalPrice.get()))
        return SmsAmountTooLargeText();
    return Work ? Work->PriceFailure.get() : QString();
}

void TWSendOneSMS::SetBusy(bool busy)
{
    BStop->setEnabled(busy);
    BStop->setVisible(busy);
    PB->setVisible(busy);
    BSend->setEnabled(!busy);
    BCancel->setEnabled(!busy);
    if (!busy) {
        LProgress->clear();
        BStop->setToolTip(QString());
        PB->setValue(PB->minimum());
    }
}

void TWSendOneSMS::RequestPrice()
{
    LProgress->setText(QStringLiteral("Получение цены"));
    BStop->setToolTip(QStringLiteral("Остановить получение цены"));
    SetBusy(true);
    // The balance and the price are asked one after the other: a wrong
    // password reaches the gateway once.
    if (balancePending_)
        pricePending_ = true;
    else
        startPrice();
    Timer2->start();
}

void TWSendOneSMS::startPrice()
{
    Group.Start();
    StartCustomThread(Work.get(), &PriceRequest, &Group);
}

void TWSendOneSMS::timer2Tick()
{
    if (Working() || pricePending_) {
        PB->setMaximum(std::max(1, Work->QueueSize.load()));
        PB->setValue(PB->maximum() - Work->QueueLength());
        Timer2->start();
        return;
    }
    QCoreApplication::processEvents();
    SetBusy(false);
    ShowCost();
    if (closing_)
        close();
}

void TWSendOneSMS::ShowCost()
{
    // After a send the label says what it cost, no longer the estimate.
    if (sendEnded_) {
        showSentCost();
        if (ProgressGeneralFrm && ProgressGeneralFrm->isVisible())
            ProgressGeneralFrm->hide();
        return;
    }
    // 1.
    const TSmsCurrency c = currency();
    QString text = plainCostLabel();
    QPalette p = LCost->palette();
    // 2.  A figure whose amount is not finite is unknown: it leaves the
    // last converted values as they were.
    double price = 0, balance = 0;
    if (Work && c.Amount(Work->fGlobalPrice.get(), price)) {
        SmsLastCost = price;
        text += c.prefix + SmsAmountText(SmsLastCost) + c.suffix;
        if (c.Amount(BalanceText, balance))
            SmsLastBalance = balance;
    } else if (Work && !PriceKnown()) {
        // No price to show: say so, and why.
        const QString why = priceFailure();
        text += QStringLiteral("неизвестна") + (why.isEmpty() ? QString() : QStringLiteral(" — ") + why);
        p.setColor(QPalette::WindowText, Qt::red);
        LCost->setPalette(p);
        LCost->setWordWrap(true);
    }
    // 3.
    if (PriceInterrupted) {
        p.setColor(QPalette::WindowText, Qt::red);
        LCost->setPalette(p);
        LCost->setWordWrap(true);
        text += QStringLiteral("\n(расчет выполнен частично)");
    }
    LCost->setText(text);
    // 4.
    if (ProgressGeneralFrm && ProgressGeneralFrm->isVisible())
        ProgressGeneralFrm->hide();
}

QString TWSendOneSMS::plainCostLabel()
{
    LCost->setWordWrap(false);
    QPalette p = LCost->palette();
    p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    LCost->setPalette(p);
    return QStringLiteral("Общая стоимость рассылки: ");
}

void TWSendOneSMS::showSentCost()
{
    // What the gateway took, at the prices it named (the engine has put
    // that in place of the estimate): "не менее" that while some of what it
    // took, or may have sent, has no price of its own; unknown when it named
    // the price of none of that; nothing charged when it took nothing.
    const TSmsCurrency c = currency();
    QString text = plainCostLabel();
    int taken = 0, unpriced = 0;
    const bool general = Work->General;
    const int n = std::min(Work->Count(), Work->smsstatus.GetCount());
    for (int i = 0; i < n; ++i) {
        const int status = Work->smsstatus.Get(i);
        double price = 0;
        if (status == SmsFateUnknown) {
            ++unpriced;
        } else if (SmsStatusSent(status)) {
            ++taken;
            // The messages of a general work have no price of their own:
            // the work's cost is known for all of them or for none.
            if (!general && !SmsReadNumber(Work->Prices.GetStr(i), price))
                ++unpriced;
        }
    }
    double spent = 0;
    const bool costKnown = c.Amount(Work->fGlobalPrice.get(), spent);
    if (c.known()) {
        if (taken == 0 && unpriced == 0) {
            SmsLastCost = 0;
            text += c.prefix + SmsAmountText(0) + c.suffix;
        } else if (!costKnown) {
            text += QStringLiteral("неизвестна");
            if (c.TooLarge(Work->fGlobalPrice.get()))
                text += QStringLiteral(" — ") + SmsAmountTooLargeText();
        } else {
            SmsLastCost = spent;
            text += (unpriced > 0 ? QStringLiteral("не менее ") : QString()) + c.prefix +
                    SmsAmountText(SmsLastCost) + c.suffix;
        }
    }
    LCost->setText(text);
}

void TWSendOneSMS::BSendClick()
{
    if (!Work || Working())
        return;
    // The gateway refused the password of this run (the balance or the
    // price): it is asked again, and the balance and the price with it;
    // "Разослать" then sends with it.
    if (SmsPasswordInEffect().isEmpty()) {
        if (!AskSmsPasswordForRun(this))
            return;
        PriceInterrupted = false;
        askBalance();
        RequestPrice();
        return;
    }
    // 1.
    const QString again = QStringLiteral("\nВсё равно сделать попытку выполнить рассылку?");
    if (PriceInterrupted) {
        if (!dlg::yesNo(QStringLiteral("Расчет общей стоимости был прерван, и возможно у Вас недостаточно средств для "
                                       "выполнения рассылки.") +
                        again))
            return;
    } else if (!PriceKnown()) {
        // A price, or a sum of prices, too large to count is said as such.
        const bool named = currency().TooLarge(Work->fGlobalPrice.get());
        if (!dlg::yesNo((named ? QStringLiteral("Стоимость рассылки неизвестна — ") + SmsAmountTooLargeText() +
                                     QLatin1Char('.')
                               : QStringLiteral("Стоимость рассылки неизвестна: СМС-шлюз не сообщил цену.")) +
                        again))
            return;
    } else if (!BalanceKnown()) {
        // A gateway that answered with an error is said as such.
        const QString why = balanceFailure();
        if (!dlg::yesNo((why.isEmpty() ? QStringLiteral("Баланс неизвестен: СМС-шлюз не сообщил баланс.")
                                        : QStringLiteral("Баланс неизвестен — ") + why + QLatin1Char('.')) +
                        again))
            return;
    } else if (SmsLastBalance < SmsLastCost) {
        if (!dlg::yesNo(QStringLiteral("У Вас недостаточно средств на балансе для рассылки.") + again))
            return;
    }
    // 2.
    SendSMS();
}

void TWSendOneSMS::SendSMS()
{
    LProgress->setText(QStringLiteral("Отправка СМС"));
    BStop->setToolTip(QStringLiteral("Остановить отправку СМС"));
    Work->StopEvent.ResetEvent();
    SmsSendStarted = true;
    sending_ = true;
    sentShown_ = 0;
    writeShown_ = false;
    // A send of a few packets may be over before the timer's first look:
    // it says how far it is as it goes.
    Work->SetProgressReceiver(this, [this](int done, int total) {
        if (sending_ && !writeShown_)
            showSendProgress(done, total);
    });
    SetBusy(true);
    StartSendWork(Work);
    Timer1->start();
}

void TWSendOneSMS::showSendProgress(int done, int total)
{
    // The count never goes back: the senders' word and the timer's look
    // may come in any order.
    done = std::max(done, sentShown_);
    sentShown_ = done;
    BStop->setToolTip(QStringLiteral("Остановить отправку СМС"));
    LProgress->setText(stopping_ ? QStringLiteral("Остановка отправки СМС...")
                                 : QStringLiteral("Отправка СМС %1 из %2").arg(done).arg(total));
    PB->setMaximum(std::max(1, total));
    PB->setValue(std::min(PB->maximum(), done));
}

void TWSendOneSMS::timer1Tick()
{
    if (Work && Work->Active.load()) {
        switch (Work->Phase.load()) {
        case phWrite:
            writeShown_ = true;
            LProgress->setText(QStringLiteral("Сохранение"));
            BStop->setEnabled(false);
            Button1->setEnabled(false);
            PB->setMaximum(std::max(1, Work->Count() - 1));
            PB->setValue(std::min(PB->maximum(), Work->RowsWritten.load()));
            break;
        case phGeneralSend:
        case phPersonalSend: {
            const int total = Work->QueueSize.load();
            showSendProgress(std::max(0, total - Work->QueueLength()), total);
            break;
        }
        default:
            break;
        }
        Timer1->start();
        return;
    }
    SetBusy(false);
    BSend->setEnabled(false);
    BCancel->setEnabled(false);
    sending_ = false;
    if (Work) {
        Work->SetProgressReceiver(nullptr, {});
        sendEnded_ = true;
        ShowCost();
    }
    QCoreApplication::processEvents();
    reportSendFailures();
    QTimer::singleShot(1000, this, [this] {
        closing_ = true;
        close();
    });
}

void TWSendOneSMS::reportSendFailures()
{
    if (!Work)
        return;
    int failed = 0, lastCode = 0, unknown = 0, unknownCode = 0, untried = 0;
    const int n = std::min(Work->Count(), Work->smsstatus.GetCount());
    for (int i = 0; i < n; ++i) {
        const int status = Work->smsstatus.Get(i);
        if (status == 0) {
            ++untried;
        } else if (status == SmsFateUnknown) {
            ++unknown;
            unknownCode = Work->ResultCodes.Get(i);
        } else if (status != 0 && status != 1 && !SmsStatusSent(status)) {
            ++failed;
            lastCode = Work->ResultCodes.Get(i);
        }
    }
    if (failed == 0 && unknown == 0 && untried == 0)
        return;
    QString text;
    if (failed > 0) {
        text = QStringLiteral("Не отправлено сообщений: %1 из %2").arg(failed).arg(n);
        // A gateway that could not be reached is named with the address tried.
        const QString why = SendResultText(lastCode) + SmsGatewayAddressNote(lastCode);
        if (!why.isEmpty())
            text += QStringLiteral("\r") + why;
    }
    if (untried > 0) {
        // A stop (or a refused login) came before them: they did not go out.
        if (!text.isEmpty())
            text += QStringLiteral("\r\r");
        text += QStringLiteral("Не отправлялись (отправка прекращена): %1 из %2").arg(untried).arg(n);
    }
    if (unknown > 0) {
        // Taken by the gateway without an answer: they may have gone out,
        // and a second send could reach the same people twice.
        if (!text.isEmpty())
            text += QStringLiteral("\r\r");
        text += QStringLiteral("Неизвестно, отправлены ли сообщения: %1 из %2\r"
                               "Запрос передан СМС-шлюзу, но ответа нет (%3%4).\r"
                               "Прежде чем отправлять их снова, обновите данные о доставке в истории рассылок.")
                    .arg(unknown)
                    .arg(n)
                    .arg(SendResultText(unknownCode), SmsGatewayAddressNote(unknownCode));
    }
    dlg::error(text, QStringLiteral("Ошибка"));
}

void TWSendOneSMS::BStopClick()
{
    stopWork();
    QCoreApplication::processEvents();
}

void TWSendOneSMS::stopWork()
{
    if (Work)
        Work->Stop();
    Group.Stop();
    PriceInterrupted = true;
    pricePending_ = false;
    BStop->setEnabled(false);
    stopping_ = sending_;
    LProgress->setText(stopping_ ? QStringLiteral("Остановка отправки СМС...") : QString());
}

bool TWSendOneSMS::askClose()
{
    if (!Working())
        return true;
    if (TerminationSignal()) {
        // The run ends (a logout, a shutdown): no question; the calls are
        // cut off as the end of the program cuts them (so the messages say
        // that the program ended, not that the user stopped them), and the
        // engine writes the work before the program ends.
        SetSmsGatewayCancel(true);
        stopWork();
        return true;
    }
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Отмена"), QStringLiteral("Остановить отправку?")) ==
        dlg::Answer::Yes) {
        // As "Стоп": the window says it is stopping until the send has
        // ended, then closes.
        stopWork();
        closing_ = true;
    }
    return false;
}

void TWSendOneSMS::closeEvent(QCloseEvent *e)
{
    if (!askClose()) {
        e->ignore();
        return;
    }
    e->accept();
    QDialog::closeEvent(e);
}

void TWSendOneSMS::reject()
{
    // Escape and the window manager's close take the same road as the close
    // of a busy window: they ask first.
    if (!askClose())
        return;
    QDialog::reject();
}

bool TWSendOneSMS::eventFilter(QObject *o, QEvent *e)
{
    if (o == LCost && e->type() == QEvent::MouseButtonRelease) {
        ShowCostWindow();
        return true;
    }
    return QDialog::eventFilter(o, e);
}

void TWSendOneSMS::ShowCostWindow()
{
    if (!Work)
        return;
    TWSMSCost cost(session_, this);
    cost.Names = Names;
    cost.SetWork(Work.get());
    cost.exec();
}

// ---------------------------------------------------------------- cost window

namespace {

// The cells of the cost window keep their columns' widths (a long figure
// never widens the window): a text cut to its column gives itself whole as
// its hint; a cell's own hint (why its price is unknown) stays.
class WholeTextHints : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *e, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (e && view && e->type() == QEvent::ToolTip && index.isValid() &&
            index.data(Qt::ToolTipRole).toString().isEmpty()) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            const QStyle *style = view->style();
            // The room the view gives the text, as its style draws it.
            const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            if (opt.fontMetrics.horizontalAdvance(opt.text) > r.width() - 2 * margin) {
                ShowWrappedHint(view->viewport(), e->globalPos(), opt.text);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(e, view, option, index);
    }
};

}  // namespace

TWSMSCost::TWSMSCost(DbSession &session, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WSMSCost"));
    setWindowTitle(QStringLiteral("Стоимость смс"));
    auto *root = new QVBoxLayout(this);
    SG1 = new QTableWidget(0, 4, this);
    SG1->setObjectName(QStringLiteral("SG1"));
    const TSmsCurrency c = SmsCurrency(SmsValuta(session));
    factor_ = c.factor;
    SG1->setHorizontalHeaderLabels({QStringLiteral("Название"), QStringLiteral("Телефон"), c.priceHeader,
                                    QStringLiteral("Кол-во")});
    const int widths[4] = {211, 144, 70, 49};
    for (int i = 0; i < 4; ++i)
        SG1->setColumnWidth(i, widths[i]);
    SG1->verticalHeader()->hide();
    SG1->verticalHeader()->setDefaultSectionSize(18);
    SG1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SG1->setItemDelegate(new WholeTextHints(SG1));
    root->addWidget(SG1, 1);
    auto *row = new QHBoxLayout;
    BClose = new QPushButton(QStringLiteral("Закрыть"), this);
    BClose->setObjectName(QStringLiteral("BClose"));
    BClose->setDefault(true);
    row->addStretch();
    row->addWidget(BClose);
    root->addLayout(row);
    connect(BClose, &QPushButton::clicked, this, &QDialog::reject);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Repaint(); });
    Timer1->start();
    resize(520, 400);
}

void TWSMSCost::SetWork(TWork *work)
{
    work_ = work;
    const int n = work ? work->Count() : 0;
    // The shared progress window follows the fill: its main bar from 1 to
    // the message count, its second bar hidden (and shown again after).
    // The fill takes no input: the progress window stays on top, and the
    // send window under it must not be worked (or ask) unseen.
    TProgressGeneralFrm *progress = EnsureProgressGeneralFrm(parentWidget());
    progress->MainProgress->setRange(1, std::max(1, n));
    progress->MainProgress->setValue(1);
    progress->ProgressBar1->setVisible(false);
    progress->show();
    SG1->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        progress->MainProgress->setValue(std::min(progress->MainProgress->maximum(), i + 2));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        SG1->setItem(i, 0, new QTableWidgetItem(Names.value(i)));
        SG1->setItem(i, 1, new QTableWidgetItem(work->Phones.GetStr(i)));
        SG1->setItem(i, 2, new QTableWidgetItem);
        SG1->setItem(i, 3, new QTableWidgetItem);
    }
    progress->hide();
    progress->ProgressBar1->setVisible(true);
    Repaint();
}

void TWSMSCost::Repaint()
{
    if (!work_)
        return;
    const int n = std::min(SG1->rowCount(), work_->Count());
    for (int i = 0; i < n; ++i) {
        QString price, hint;
        if (i >= work_->Prices.GetCount()) {
            price = QStringLiteral("?");
        } else {
            const QString raw = work_->Prices.GetStr(i);
            const double factor = factor_ >= 0 ? factor_ : 1;
            double v = 0;
            // A currency outside the table shows the gateway's credits.  A
            // price that cannot be read leaves the cell empty, as a message
            // without a price; one too large to count is unknown and says
            // why.
            if (!raw.isEmpty() && SmsReadAmount(raw, factor, v)) {
                price = SmsAmountText(v);
            } else if (SmsAmountTooLarge(raw, factor)) {
                price = QStringLiteral("?");
                hint = QStringLiteral("Цена неизвестна: ") + SmsAmountTooLargeText();
            }
        }
        SG1->item(i, 2)->setText(price);
        SG1->item(i, 2)->setToolTip(hint);
        SG1->item(i, 3)->setText(QString::number(SmsPartCount(work_->TextOf(work_->General ? 0 : i))));
    }
}
