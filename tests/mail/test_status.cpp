// The main window's view of a campaign: progress bar, status window with
// pause and stop, and the end of a campaign (totals, the log offered).
#include "dialogs.h"
#include "mailermanager.h"
#include "schema_support.h"
#include "sendmailstatus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using qztest::Mode;

namespace {

void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// A campaign that looks running: rows, a live thread, some processed.
struct RunningCampaign {
    TCustomThreadsInfo threads;
    TMailer *mailer = new TMailer;
    RunningCampaign(int rows, int processed)
    {
        for (int i = 0; i < rows; ++i)
            mailer->AppendRecipient(TRcptRec{});
        mailer->SetThreadsInfo(&threads);
        EnsureMailerManager()->Add(mailer);
        threads.ThreadStarted();
        mailer->FProcessed = processed;
    }
    void end() { threads.ThreadFinished(); }
};

struct AppFirst {
    AppFirst() { ensureApp(); }
};

class MailStatus : public AppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        delete MailerManager;
        MailerManager = nullptr;
        EnsureMailerManager();
        bar = new QProgressBar(&main);
    }
    void TearDown() override
    {
        delete MailerManager;
        MailerManager = nullptr;
    }
    QWidget main;
    QProgressBar *bar = nullptr;
    dlg::ScriptedResponder responder;
};

}  // namespace

TEST_F(MailStatus, ProgressBarFollowsTheRunningCampaign)
{
    TMailProgress progress(&main, bar, nullptr, {});
    progress.Timer1Timer();
    EXPECT_TRUE(bar->isHidden());
    RunningCampaign c(10, 3);
    progress.Timer1Timer();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(bar->toolTip(), QStringLiteral("Отправка 3 из 10  "));
    EXPECT_EQ(progress.Timer1->interval(), 500);
    MailerManager->Stop();
    c.mailer->FProcessed = 12;  // never shown above the maximum
    progress.Timer1Timer();
    EXPECT_EQ(bar->toolTip(), QStringLiteral("Отправка 10 из 10  (остановлено)"));
    c.end();
    progress.Timer1Timer();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(progress.Timer1->interval(), 1000);
}

TEST_F(MailStatus, PauseContinueAndStopButtons)
{
    RunningCampaign c(5, 1);
    TWSendMailStatus w;
    w.show();
    EXPECT_TRUE(w.BPause->isEnabled());
    EXPECT_EQ(w.LSend->text(), QStringLiteral("1/5"));
    QTest::mouseClick(w.BPause, Qt::LeftButton);
    EXPECT_TRUE(MailerManager->FPaused.load());
    EXPECT_EQ(w.BPause->text(), QStringLiteral("Продолжить"));
    // The window says the campaign is paused, not only the button.
    EXPECT_EQ(w.LSend->text(), QStringLiteral("1/5  (пауза)"));
    EXPECT_EQ(w.PB1->toolTip(), QStringLiteral("Отправка 1 из 5  (пауза)"));
    QTest::mouseClick(w.BPause, Qt::LeftButton);
    EXPECT_FALSE(MailerManager->FPaused.load());
    EXPECT_EQ(w.BPause->text(), QStringLiteral("Пауза"));
    EXPECT_EQ(w.LSend->text(), QStringLiteral("1/5"));
    EXPECT_EQ(w.PB1->toolTip(), QStringLiteral("Отправка 1 из 5  "));
    // Paused, then stopped: the stop is what it says.
    QTest::mouseClick(w.BPause, Qt::LeftButton);

    responder.queue(dlg::Answer::No);
    QTest::mouseClick(w.BStop, Qt::LeftButton);
    EXPECT_FALSE(MailerManager->FStopped.load());
    responder.queue(dlg::Answer::Yes);
    QTest::mouseClick(w.BStop, Qt::LeftButton);
    EXPECT_TRUE(MailerManager->FStopped.load());
    EXPECT_EQ(responder.texts(), (QStringList{QStringLiteral("Остановить рассылку?"), QStringLiteral("Остановить рассылку?")}));
    EXPECT_FALSE(w.BStop->isEnabled());
    EXPECT_FALSE(w.BPause->isEnabled());
    EXPECT_EQ(w.PB1->toolTip(), QStringLiteral("Отправка 1 из 5  (остановлено)"));
    c.end();
    w.Refresh();
    EXPECT_FALSE(w.BStop->isEnabled());
    // Ended: the window keeps the ended campaign's counts in sight.
    EXPECT_EQ(w.LSend->text(), QStringLiteral("1/5  (рассылка остановлена, принято сервером: 0)"));
    EXPECT_EQ(w.PB1->maximum(), 5);
    EXPECT_EQ(w.PB1->value(), 1);
    // Nothing ever ran: the bar is empty, not the busy animation of a
    // range 0 to 0.
    delete MailerManager;
    MailerManager = nullptr;
    w.Refresh();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("0/0"));
    EXPECT_LT(w.PB1->minimum(), w.PB1->maximum());
    EXPECT_EQ(w.PB1->value(), 0);
}

TEST_F(MailStatus, TheWindowCountsTheLettersUnderWayAndTheEndedCampaign)
{
    // Forty letters, four taken by their threads and none done yet.
    RunningCampaign c(40, 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(c.mailer->NextRecipient(), nullptr);
        c.mailer->Unlock();
    }
    TWSendMailStatus w;
    w.show();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("0/40  (отправляются: 4)"));
    // Two of them done (one accepted by the server), two more taken.
    c.mailer->FProcessed = 2;
    c.mailer->FSent = 1;
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(c.mailer->NextRecipient(), nullptr);
        c.mailer->Unlock();
    }
    w.Refresh();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("2/40  (отправляются: 4)"));
    c.mailer->FProcessed = 40;
    c.mailer->FSent = 37;
    c.end();
    w.Refresh();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("40/40  (рассылка завершена, принято сервером: 37)"));
    EXPECT_EQ(w.PB1->value(), w.PB1->maximum());
    EXPECT_EQ(w.PB1->toolTip(), QStringLiteral("Отправка 40 из 40  (рассылка завершена)"));
    // The label holds its text whole.
    QApplication::processEvents();
    EXPECT_GE(w.LSend->width(), w.LSend->sizeHint().width());
}

TEST_F(MailStatus, AfterAStopTheWindowShowsTheLettersDoneAndThoseLeft)
{
    // Forty letters: 29 went through (27 accepted by the server) before the
    // stop, 11 were left untried.  The bar is not full: they were not sent.
    RunningCampaign c(40, 29);
    c.mailer->FSent = 27;
    // Thirty handed out; the thirtieth still waits for the server's answer
    // when the stop comes: the ten never handed out are said at once.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(c.mailer->NextRecipient());
        c.mailer->Unlock();
    }
    MailerManager->Stop();
    TWSendMailStatus w;
    w.show();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("29/40  (отправляются: 1, не отправлялось: 10)"));
    EXPECT_EQ(w.PB1->value(), 29);
    // The stop records them, and the letter that waited stays untried too.
    c.mailer->FUntried = 11;
    while (c.mailer->NextRecipient())
        c.mailer->Unlock();
    c.mailer->Unlock();
    w.Refresh();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("29/40  (не отправлялось: 11)"));
    EXPECT_EQ(w.PB1->value(), 29);
    TMailProgress progress(&main, bar, nullptr, {});
    progress.Timer1Timer();
    EXPECT_EQ(bar->toolTip(), QStringLiteral("Отправка 29 из 40  (остановлено)"));
    c.end();
    w.Refresh();
    EXPECT_EQ(w.LSend->text(), QStringLiteral("29/40  (рассылка остановлена, принято сервером: 27, не отправлялось: 11)"));
    EXPECT_EQ(w.PB1->maximum(), 40);
    EXPECT_EQ(w.PB1->value(), 29);
    EXPECT_EQ(w.PB1->toolTip(), QStringLiteral("Отправка 29 из 40  (рассылка остановлена)"));
    QApplication::processEvents();
    EXPECT_GE(w.LSend->width(), w.LSend->sizeHint().width());
}

TEST_F(MailStatus, LettersTakenAsUntriedCountAsUntriedFromThatMoment)
{
    // Forty letters, 29 done and one still with the server.  A stop or a
    // refusal of the whole server takes the ten never handed out; while
    // their rows are still being written they are untried, not under way.
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        delete MailerManager;
        MailerManager = nullptr;
        EnsureMailerManager();
        RunningCampaign c(40, 29);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(c.mailer->NextRecipient());
            c.mailer->Unlock();
        }
        if (stop)
            MailerManager->Stop();
        else
            ASSERT_TRUE(c.mailer->ServerRefused(QStringLiteral("сервер SMTP отказал во входе")));
        std::vector<qint64> keys;
        std::vector<TRcptRec> unrecorded;
        EXPECT_EQ(c.mailer->TakeUntried(keys, unrecorded), 10);
        EXPECT_EQ(c.mailer->InFlight(), 1);
        TWSendMailStatus w;
        w.show();
        EXPECT_EQ(w.LSend->text(), QStringLiteral("29/40  (отправляются: 1, не отправлялось: 10)"));
        // Nothing is left to take a second time.
        EXPECT_EQ(c.mailer->TakeUntried(keys, unrecorded), 0);
        EXPECT_EQ(c.mailer->FUntried.load(), 10);
        c.mailer->IncProcessed();
        c.end();
        w.Refresh();
        EXPECT_TRUE(w.LSend->text().endsWith(QStringLiteral("не отправлялось: 10)"))) << w.LSend->text().toStdString();
    }
}

TEST_F(MailStatus, AStoppedCampaignShowsItsWaitAndTheUserMayEndIt)
{
    RunningCampaign c(5, 2);
    const QDateTime until = QDateTime::currentDateTime().addSecs(600);
    c.mailer->VerdictWait(true, until.toMSecsSinceEpoch() - 1000);
    c.mailer->VerdictWait(true, until.toMSecsSinceEpoch());
    TWSendMailStatus w;
    w.show();
    // Running: no wait to show, and the close is refused as before.
    EXPECT_TRUE(w.BAbandon->isHidden());
    TMailProgress progress(&main, bar, nullptr, {});
    main.show();
    EXPECT_FALSE(MailCloseQuery(&main));
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith(QStringLiteral("Выполняется почтовая рассылка!")));

    // Stopped: the window says how many letters wait and until when.
    MailerManager->Stop();
    w.Refresh();
    ASSERT_FALSE(w.BAbandon->isHidden());
    const QString wait = QStringLiteral("Рассылка остановлена. Ожидается ответ сервера на отправленные письма: 2 "
                                        "(не дольше чем до %1).")
                             .arg(until.toString(until.date() == QDate::currentDate() ? QStringLiteral("hh:mm:ss")
                                                                                      : QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    EXPECT_EQ(w.LWait->text(), wait);
    // The wrapped line shows whole: the window grew to hold it, above the
    // buttons.
    QApplication::processEvents();
    EXPECT_GE(w.LWait->height(), w.LWait->heightForWidth(w.LWait->width()));
    EXPECT_LT(w.LWait->geometry().bottom(), w.BAbandon->geometry().top());
    EXPECT_LE(w.BAbandon->geometry().bottom(), w.height());

    // The close asks whether to give up the wait; No keeps everything.
    responder.clear();
    responder.queue(dlg::Answer::No);
    EXPECT_FALSE(MailCloseQuery(&main));
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith(wait));
    EXPECT_TRUE(responder.shown[0].text.contains(QStringLiteral("могли быть уже доставлены")));
    EXPECT_TRUE(responder.shown[0].text.endsWith(QStringLiteral("Не ждать ответа сервера и закрыть программу?")));
    EXPECT_FALSE(MailerManager->FAbandoned.load());
    EXPECT_FALSE(progress.ClosePending());

    // The window's button asks the same; Yes gives up the wait.
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    QTest::mouseClick(w.BAbandon, Qt::LeftButton);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.endsWith(QStringLiteral("Не ждать ответа сервера?")));
    EXPECT_TRUE(MailerManager->FAbandoned.load());
    EXPECT_TRUE(w.BAbandon->isHidden());

    // Closing now waits for the last letters and then closes by itself.
    int closes = 0;
    struct CloseCounter : QObject {
        int &n;
        explicit CloseCounter(int &count) : n(count) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Close)
                ++n;
            return false;
        }
    } counter(closes);
    main.installEventFilter(&counter);
    responder.clear();
    EXPECT_FALSE(MailCloseQuery(&main));
    EXPECT_TRUE(progress.ClosePending());
    progress.Timer1Timer();
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 0);  // the campaign still runs
    c.mailer->VerdictWait(false, until.toMSecsSinceEpoch() - 1000);
    c.mailer->VerdictWait(false, until.toMSecsSinceEpoch());
    c.end();
    progress.Timer1Timer();
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(progress.ClosePending());
    // The close that follows was answered already: the main window asks
    // nothing more; a later close is an ordinary one.
    bool answered = false;
    EXPECT_TRUE(MailCloseQuery(&main, &answered));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(MailCloseQuery(&main, &answered));
    EXPECT_FALSE(answered);
    main.removeEventFilter(&counter);
}

TEST_F(MailStatus, CampaignEndWritesTotalsAndOffersTheLog)
{
    const QString home = qztest::makeTempDir(QStringLiteral("status-home"));
    qputenv("QZ_HOME", QFile::encodeName(home));
    schematest::Session s;
    s.open(Mode::Embedded, schematest::copyTemplate(QStringLiteral("status")), true);
    const int id = 77;
    s.ExecSQLP(QStringLiteral("insert into MASSMAILINGS (ID_MAILING, THEME) values (?, 'x')"), {id});
    for (int i = 1; i <= 3; ++i)
        s.ExecSQLP(QStringLiteral("insert into EMAILS (ID_EMAIL, ID_MAILING, STATUS) values (?, ?, ?)"), {i, id, i == 2 ? 0 : 1});
    LastMailingID = id;
    int reopened = 0;
    TMailProgress progress(&main, bar, &s, [&] { ++reopened; });

    // Yes with no log to read: the error is shown, the totals are written.
    responder.queue(dlg::Answer::Yes);
    QCoreApplication::postEvent(&main, new QEvent(static_cast<QEvent::Type>(wm_last_email)));
    QCoreApplication::processEvents();
    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[0].text, QStringLiteral("Отправка завершена, показать журнал?"));
    EXPECT_EQ(responder.shown[0].title, QStringLiteral("Информация"));
    EXPECT_EQ(responder.shown[1].kind, dlg::Kind::Error);
    EXPECT_EQ(s.SelectRowP(QStringLiteral("select TOTAL || '/' || SENDED from MASSMAILINGS where ID_MAILING = ?"), {id}).toString(),
              QStringLiteral("3/2"));
    EXPECT_EQ(reopened, 1);

    // Yes with a log: the log window shows it.
    QFile log(SendLog2FileName());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(QStringLiteral("***************>\r\nСообщение отправлено!\r\n").toUtf8());
    log.close();
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    QString shown;
    QTimer::singleShot(0, [&] {
        if (auto *w = qobject_cast<TMemoForm *>(QApplication::activeModalWidget())) {
            shown = w->Memo1->toPlainText();
            QTest::mouseClick(w->Button1, Qt::LeftButton);
        }
    });
    progress.WMLastEmail();
    EXPECT_TRUE(shown.contains(QStringLiteral("Сообщение отправлено!")));
    EXPECT_EQ(reopened, 2);

    // A campaign that a refusal of the whole server ended says why, in the
    // one question of its end.
    RunningCampaign refused(3, 0);
    refused.mailer->FMailingID = id;
    EXPECT_TRUE(refused.mailer->ServerAnswered(false, QStringLiteral("сервер SMTP отказал во входе (535 5.7.8 No)")));
    EXPECT_FALSE(refused.mailer->ServerAnswered(false, QStringLiteral("второй отказ")));
    refused.end();
    QCoreApplication::processEvents();
    responder.clear();
    responder.queue(dlg::Answer::No);
    progress.WMLastEmail();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].title, QStringLiteral("Рассылка прервана"));
    EXPECT_EQ(responder.shown[0].text,
              QStringLiteral("Рассылка прервана: сервер SMTP отказал во входе (535 5.7.8 No).\nОстальные письма не "
                             "отправлялись: они отмечены как неотправленные.\n\nПоказать журнал?"));

    // A stopped campaign: the end names what the stop left, and the totals
    // count only the letters the server took.
    const int stoppedId = 78;
    s.ExecSQLP(QStringLiteral("insert into MASSMAILINGS (ID_MAILING, THEME) values (?, 'y')"), {stoppedId});
    const int statuses[] = {1, 2, 3, 3, 0};
    for (int i = 0; i < 5; ++i)
        s.ExecSQLP(QStringLiteral("insert into EMAILS (ID_EMAIL, ID_MAILING, STATUS) values (?, ?, ?)"),
                   {10 + i, stoppedId, statuses[i]});
    LastMailingID = stoppedId;
    MailerManager->Stop();
    responder.clear();
    responder.queue(dlg::Answer::No);
    progress.WMLastEmail();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].text,
              QStringLiteral("Рассылка остановлена.\nНе отправлялось писем: 2; фильтр «Неотправленные» истории рассылок "
                             "найдёт их получателей.\nПисем без ответа сервера (могли быть доставлены): 1.\n\nПоказать журнал?"));
    EXPECT_EQ(s.SelectRowP(QStringLiteral("select TOTAL || '/' || SENDED from MASSMAILINGS where ID_MAILING = ?"), {stoppedId})
                  .toString(),
              QStringLiteral("5/1"));
    qunsetenv("QZ_HOME");
    QDir(home).removeRecursively();
}
