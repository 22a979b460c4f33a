// The main window's view of a campaign: progress bar, status window with
// pause and stop, and the end of a campaign (totals, the log offered).
#include "dialogs.h"
#include "mailermanager.h"
#include "schema_support.h"
#include "sendmailstatus.h"

#include <gtest/gtest.h>

#include <QApplication>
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
    QTest::mouseClick(w.BPause, Qt::LeftButton);
    EXPECT_FALSE(MailerManager->FPaused.load());
    EXPECT_EQ(w.BPause->text(), QStringLiteral("Пауза"));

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
    qunsetenv("QZ_HOME");
    QDir(home).removeRecursively();
}
