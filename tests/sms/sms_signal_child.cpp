// The program as the user runs it (start-up, message loop, the end by a
// signal), which starts an SMS campaign in the send window as soon as its
// main window is up: the process that test_sms_signal ends by a signal
// while the gateway holds the SEND.
//
// Environment: QZ_HOME (the program folder, with qz.ini naming the gateway),
// QZ_SMS_LOGIN (the gateway account), QZ_SMS_MODE ("general": one text for
// three numbers; "personal": a text each).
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
    const QStringList phones = {"79000000001", "79000000002", "79000000003"};
    const QStringList texts = personal ? QStringList{"Текст 1", "Текст 2", "Текст 3"} : QStringList{"Текст"};
    std::shared_ptr<TWork> work(CreateWork(QStringLiteral("Сигнал"), -1, SmsSender, {}, phones, texts));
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
