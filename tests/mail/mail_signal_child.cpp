// The program as the user runs it (start-up, message loop, the end by a
// signal), which starts an e-mail campaign through the engine as soon as its
// main window is up: the process that test_mail_signal ends by a signal (or
// kills) while letters go out or wait for the server.
//
// Environment: QZ_HOME (the program folder), QZ_MAIL_PORT (the SMTP port on
// 127.0.0.1), QZ_MAIL_TO (the addresses, separated by commas; one client
// each), QZ_MAIL_THREADS (the parallel letters), QZ_MAIL_FIRST_CLIENT (the
// first client id; the clients are made here), QZ_MAIL_QUIT ("1": the run
// ends by itself once the campaign has ended and its end was handled).
// A large campaign: QZ_MAIL_COUNT recipients "<QZ_MAIL_STEM><n>@qz.test"
// (n from 1) in place of QZ_MAIL_TO, their clients made by one statement.
// While the letters are recorded at the start, "saving <done>/<total>" goes
// to the error output; with QZ_MAIL_SAVE_HOLD ("1") the recording holds
// (the window's events running) once half of them are written, after
// "saving held" — the moment test_mail_signal kills it; with "events" it
// holds there handling the window's events as they come (the display's
// end, say) for as long as the run lasts.
// QZ_MAIL_WINDOW: the campaign window opened over the running campaign
// ("during") or once it has ended ("after"), as the tool button "Email"
// opens it, holding a letter, after a column of the client grid was made
// 217 wide; "campaign window open" goes to the error output once it shows.
#include "dbgrideh.h"
#include "globals.h"
#include "mailermanager.h"
#include "mainform.h"
#include "sendmailform.h"
#include "startup.h"
#include "threads.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// As the user does: a column widened, then "Email"; the window gets a
// subject typed once it shows.
void openCampaignWindow(TMainForm &form)
{
    form.DBGrid1->FindColumnByName(QStringLiteral("NAME_SMALL"))->SetWidth(217);
    auto *shown = new QTimer(&form);
    shown->setInterval(20);
    QObject::connect(shown, &QTimer::timeout, &form, [shown] {
        if (!SendMailForm || !SendMailForm->isVisible())
            return;
        shown->stop();
        SendMailForm->EditSubject->setText(QStringLiteral("Предложение"));
        std::fprintf(stderr, "campaign window open\n");
        std::fflush(stderr);
    });
    shown->start();
    form.ToolButton_SendPostClick();
}

void startCampaign(TMainForm &form)
{
    QStringList to = QString::fromUtf8(qgetenv("QZ_MAIL_TO")).split(u',', Qt::SkipEmptyParts);
    const int firstClient = qEnvironmentVariableIntValue("QZ_MAIL_FIRST_CLIENT");
    const int count = qEnvironmentVariableIntValue("QZ_MAIL_COUNT");
    if (count > 0) {
        const QString stem = QString::fromUtf8(qgetenv("QZ_MAIL_STEM"));
        auto q = form.NewWriteQuery();
        q->setParseParams(false);  // the block's own variables
        q->setSQL(QStringLiteral("execute block (n integer = ?, first integer = ?, stem varchar(100) = ?) as\n"
                                     "declare i integer = 0;\n"
                                     "begin\n"
                                     "  while (i < n) do begin\n"
                                     "    insert into CLIENTS (ID_CLIENT, NAME, EMAIL) values (:first + :i, "
                                     "'ООО Клиент ' || (:first + :i), :stem || (:i + 1) || '@qz.test');\n"
                                     "    i = i + 1;\n"
                                     "  end\n"
                                     "end"));
        q->setParams({count, firstClient, stem});
        q->execQuery();
        for (int i = 1; i <= count; ++i)
            to << stem + QString::number(i) + QStringLiteral("@qz.test");
    }
    auto *m = new TMailer;
    m->FIsHtml = true;
    m->FHost = QStringLiteral("127.0.0.1");
    m->FPort = QString::fromUtf8(qgetenv("QZ_MAIL_PORT"));
    m->FFromAddress = QStringLiteral("shop@qz.test");
    m->FHdrFrom = QStringLiteral("Shop <shop@qz.test>");
    m->FSender = m->FHdrFrom;
    m->FSubject = QStringLiteral("Предложение");
    m->FBody = QStringLiteral("<p>Здравствуйте!</p>");
    m->FStaffId = CurrentStaffId;
    for (int i = 0; i < to.size(); ++i) {
        const int id = firstClient + i;
        if (count == 0)
            form.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME, EMAIL) values (?, ?, ?)"),
                      {id, QStringLiteral("ООО Клиент %1").arg(id), to[i]});
        TRcptRec r;
        r.ID_CLIENT = id;
        r.rcptname = to[i];
        r.whom = QStringLiteral("основной Email-адрес клиента");
        m->AppendRecipient(r);
    }
    m->FSaveProgress = [](int done, int total) {
        std::fprintf(stderr, "saving %d/%d\n", done, total);
        std::fflush(stderr);
        QCoreApplication::processEvents();
        const QByteArray hold = qgetenv("QZ_MAIL_SAVE_HOLD");
        if ((hold == "1" || hold == "events") && done * 2 >= total && done < total) {
            std::fprintf(stderr, "saving held\n");
            std::fflush(stderr);
            for (;;) {
                if (hold == "events")
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                else
                    QThread::msleep(50);
            }
        }
    };
    StartCampaign(form, m, std::make_unique<TCustomThreadsInfo>(), qEnvironmentVariableIntValue("QZ_MAIL_THREADS"),
                  &form);
    std::fprintf(stderr, "campaign %d started\n", m->FMailingID);
    const QByteArray window = qgetenv("QZ_MAIL_WINDOW");
    if (window == "during") {
        QTimer::singleShot(0, &form, [&form] { openCampaignWindow(form); });
        return;
    }
    if (window == "after") {
        // Once the end of the campaign has been handled on the message loop.
        auto *ended = new QTimer(&form);
        ended->setInterval(50);
        QObject::connect(ended, &QTimer::timeout, &form, [ended, &form] {
            if (MailerManager->GetIsWorking() || MailerManager->Finished().isEmpty())
                return;
            ended->stop();
            QTimer::singleShot(0, &form, [&form] { openCampaignWindow(form); });
        });
        ended->start();
        return;
    }
    if (qgetenv("QZ_MAIL_QUIT") != "1")
        return;
    // The end of the campaign is handled on the message loop (its totals
    // written); then the run ends as a closed window does.
    auto *done = new QTimer(&form);
    done->setInterval(100);
    QObject::connect(done, &QTimer::timeout, &form, [done] {
        if (MailerManager->GetIsWorking() || MailerManager->Finished().isEmpty())
            return;
        done->stop();
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(0); });
    });
    done->start();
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
