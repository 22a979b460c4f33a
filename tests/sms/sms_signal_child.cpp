// The program as the user runs it (start-up, message loop, the end by a
// signal), which starts an SMS campaign in the send window as soon as its
// main window is up: the process that test_sms_signal ends by a signal
// while the gateway holds the SEND.
//
// Environment: QZ_HOME (the program folder, with qz.ini naming the gateway),
// QZ_SMS_LOGIN (the gateway account), QZ_SMS_MODE ("general": one text for
// three numbers; "personal": a text each for seven).  The work holds the
// estimate of a price request, 0.75 a message.
#include "blowfish.h"
#include "globals.h"
#include "mainform.h"
#include "smssendform.h"
#include "smswork.h"
#include "startup.h"

#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void startCampaign(TMainForm &form)
{
    SmsLogin = Blowfish->EncryptString(QString::fromUtf8(qgetenv("QZ_SMS_LOGIN")));
    SmsPassword = Blowfish->EncryptString(QStringLiteral("secret"));
    SmsSender = QStringLiteral("Shop");
    const bool personal = qgetenv("QZ_SMS_MODE") == "personal";
    QStringList phones, texts;
    for (int i = 1; i <= (personal ? 7 : 3); ++i) {
        phones << QStringLiteral("7900000000%1").arg(i);
        texts << QStringLiteral("Текст %1").arg(i);
    }
    if (!personal)
        texts = QStringList{QStringLiteral("Текст")};
    std::shared_ptr<TWork> work(CreateWork(QStringLiteral("Сигнал"), -1, SmsSender, {}, phones, texts));
    // The price request's estimate: a total, and for a personal work a
    // price a message.
    if (personal)
        for (int i = 0; i < phones.size(); ++i)
            work->Prices.PutStr(i, QStringLiteral("0.75"));
    work->fGlobalPrice = QString::number(0.75 * phones.size());
    TWSendOneSMS send(form, &form);
    send.SetWork(work, QStringLiteral("100"));
    send.SendSMS();
    std::fprintf(stderr, "campaign started\n");
    send.exec();
}

}  // namespace

int main(int argc, char **argv)
{
    Startup.mainFormCreated = [](TMainForm &form) {
        // Once the main window is up and its message loop runs.
        auto *wait = new QTimer(&form);
        wait->setInterval(50);
        QObject::connect(wait, &QTimer::timeout, &form, [wait, &form] {
            // The start-up pumps events too: only the message loop counts.
            if (!form.isVisible() || !form.FIB_DB.connected() || QThread::currentThread()->loopLevel() < 1)
                return;
            wait->stop();
            startCampaign(form);
        });
        wait->start();
    };
    return RunProgram(argc, argv);
}
