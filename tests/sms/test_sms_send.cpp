// Sending and following works through the loopback gateway into a real
// database: general packets, personal senders, stops, prices, delivery
// states and the balance.
#include "sms_engine_fixture.h"

#include "blowfish.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace {

int numbersIn(const QByteArray &body)
{
    return static_cast<int>(body.count("</number>"));
}

void waitInactive(TWork *w, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (w->Active && t.elapsed() < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(w->Active) << "the send did not end";
}

}  // namespace

TEST_F(SmsEngineDb, GeneralSendOf12000InThreePackets)
{
    account({{"price", "0.5"}, {"refuse_sends", QJsonObject{{"2", -3}}}});
    std::unique_ptr<TWork> w(CreateWork("general", -1, "+Shop", ids(12000), phones(12000), {"Скидки!#до 50%"}));
    ASSERT_TRUE(w->General);
    SendWork1(w.get());
    EXPECT_FALSE(w->Active);

    const auto reqs = smspeer::requests(login);
    ASSERT_EQ(reqs.size(), 3);
    EXPECT_EQ(numbersIn(reqs[0].body), 5000);
    EXPECT_EQ(numbersIn(reqs[1].body), 5000);
    EXPECT_EQ(numbersIn(reqs[2].body), 2000);
    EXPECT_TRUE(reqs[0].body.contains("<text><![CDATA[Скидки\r\nдо 50%]]></text>"));
    EXPECT_TRUE(reqs[0].body.contains("<sender>Shop</sender>"));

    for (int i : {0, 4999, 5000, 9999, 10000, 11999}) {
        const bool refused = i >= 5000 && i < 10000;
        EXPECT_EQ(w->smsstatus.Get(i), refused ? 7 : 2) << i;
        EXPECT_EQ(w->ResultCodes.Get(i), refused ? -3 : (i < 5000 ? 5000 : 2000)) << i;
        EXPECT_TRUE(w->MessageIds.GetStr(i).endsWith("_" + phone(i + 1))) << i;
    }
    EXPECT_EQ(w->fGlobalPrice.get(), "3500");  // the accepted packets only
    EXPECT_EQ(w->Texts.GetCount(), 12000);

    const int id = w->WorkId;
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 12000);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 7 and statusex = -3", {id}), 5000);
    EXPECT_EQ(count("select count(distinct smsid) from sms where work_id = ?", {id}), 12000);
    EXPECT_EQ(count("select count(*) from sms where smstext = ?", {"Скидки!#до 50%"}), 12000);
    EXPECT_DOUBLE_EQ(db->SelectRowP("select price from work where work_id = ?", {id}).toDouble(), 3500.0);
    EXPECT_EQ(count("select sended from work where work_id = ?", {id}), 12000);

    // A send of a work that is already sending is refused at once.
    ASSERT_TRUE(w->TryActivate());
    SendWork1(w.get());
    EXPECT_EQ(smspeer::requests(login).size(), 3);
    w->Deactivate();
}

TEST_F(SmsEngineDb, PersonalSendOf50WithRefusalsAndADroppedConnection)
{
    addClients(50);
    QStringList texts;
    for (int i = 1; i <= 50; ++i)
        texts << QStringLiteral("Здравствуйте, клиент %1!").arg(i);
    // (A refused login, -1, ends the send: RefusedPasswordEndsItsCommand.)
    account({{"refuse", QJsonObject{{phone(3), -4}, {phone(10), -3}, {phone(30), -2}}},
             {"drop", QJsonArray{phone(40)}}});
    std::unique_ptr<TWork> w(CreateWork("personal", -1, "Shop", ids(50), phones(50), texts));
    ASSERT_FALSE(w->General);
    StartSendWork(w.get());
    waitInactive(w.get());

    // The dropped connection came after the gateway had the request: that
    // message may have gone out.
    const std::map<int, std::pair<int, int>> refused = {{3, {12, -4}}, {10, {14, -3}}, {30, {15, -2}},
                                                        {40, {SmsFateUnknown, SmsNoConnection}}};
    for (int i = 1; i <= 50; ++i) {
        const auto it = refused.find(i);
        if (it != refused.end()) {
            EXPECT_EQ(w->smsstatus.Get(i - 1), it->second.first) << i;
            EXPECT_EQ(w->ResultCodes.Get(i - 1), it->second.second) << i;
            EXPECT_EQ(w->Prices.GetStr(i - 1), "") << i;
        } else {
            EXPECT_EQ(w->smsstatus.Get(i - 1), 2) << i;
            EXPECT_EQ(w->ResultCodes.Get(i - 1), 1) << i;
            EXPECT_EQ(w->Prices.GetStr(i - 1), "0.5") << i;
            EXPECT_TRUE(w->MessageIds.GetStr(i - 1).endsWith("_" + phone(i))) << i;
        }
    }
    const int id = w->WorkId;
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 50);
    EXPECT_EQ(db->SelectStringP("select smstext from sms where work_id = ? and tel = ?", {id, phone(7)}),
              "Здравствуйте, клиент 7!");
    EXPECT_DOUBLE_EQ(db->SelectRowP("select price from work where work_id = ?", {id}).toDouble(), 46 * 0.5);
    EXPECT_EQ(count("select count(*) from clients where bad_phone = 1"), 1);
    EXPECT_EQ(count("select bad_phone from clients where id_client = 3"), 1);
    // Each message went out once, on at most three connections at a time.
    EXPECT_EQ(smspeer::requests(login).size(), 50);
}

TEST_F(SmsEngineDb, StopInTheMiddleOfAPersonalSend)
{
    account({{"delay_ms", 30}});
    QStringList texts;
    for (int i = 1; i <= 60; ++i)
        texts << QStringLiteral("t%1").arg(i);
    std::unique_ptr<TWork> w(CreateWork("stopped", -1, "Shop", ids(60), phones(60), texts));
    StartSendWork(w.get());
    QElapsedTimer t;
    t.start();
    auto done = [&w] {
        int n = 0;
        for (int i = 0; i < 60; ++i)
            n += w->smsstatus.Get(i) == 2;
        return n;
    };
    while (done() < 10 && t.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w->Stop();
    waitInactive(w.get());

    // A sender whose call the stop cut off leaves that message of unknown
    // fate (the gateway had it) or not sent (it had not gone out).
    int sent = 0, waiting = 0, unknown = 0;
    for (int i = 0; i < 60; ++i) {
        const int s = w->smsstatus.Get(i);
        EXPECT_TRUE(s == 0 || s == 2 || s == SmsFateUnknown) << i << " has status " << s;  // none left "sending"
        (s == 2 ? sent : s == 0 ? waiting : unknown)++;
    }
    EXPECT_GE(sent, 10);
    EXPECT_LE(sent + unknown, 13);  // no sender takes another message
    EXPECT_GT(waiting, 0);
    EXPECT_GE(w->QueueLength(), waiting - 3);
    EXPECT_GE(static_cast<int>(smspeer::requests(login).size()), sent + unknown);
    // Every message is recorded: those the stop left untried as not sent,
    // with no answer of the gateway, so that the list and its detail agree.
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {w->WorkId.load()}), 60);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0 and statusex = ?",
                    {w->WorkId.load(), SmsNoGatewayAnswer}),
              waiting);
}

TEST_F(SmsEngineDb, DeliveryStatesOfAStoredWork)
{
    account({{"status_word", "DELIVERED"}});
    std::unique_ptr<TWork> sent(CreateWork("followed", -1, "Shop", ids(700), phones(700), {"hi"}));
    SendWork1(sent.get());
    const int id = sent->WorkId;
    ASSERT_GT(id, 0);
    // A message the gateway refused is not asked for.
    db->ExecSQLP("update sms set status = 6 where work_id = ? and tel = ?", {id, phone(1)});

    auto works = db->NewDataSetP("select * from work where work_id = ?", {id});
    auto sms = db->NewDataSetP("select * from sms where work_id = ? order by sms_id", {id});
    works->open();
    sms->open();
    std::unique_ptr<TWork> w(LoadWork(*works, *sms));
    ASSERT_TRUE(w);
    CheckWorkStatus(w.get());

    // Every message not refused is asked for, at most 500 ids a request.
    const auto reqs = smspeer::requests(login);
    ASSERT_EQ(reqs.size(), 3);
    EXPECT_EQ(reqs[1].body.count("<messageid>"), 500);
    EXPECT_EQ(reqs[2].body.count("<messageid>"), 199);
    EXPECT_FALSE(reqs[1].body.contains(w->MessageIds.GetStr(0).toUtf8()));
    EXPECT_FALSE(reqs[2].body.contains(w->MessageIds.GetStr(0).toUtf8()));
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 10 and smsdone <> ''", {id}), 699);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 2", {id}), 0);
    // Delivered is final: a refresh asks no more.
    CheckWorkStatus(w.get());
    EXPECT_EQ(smspeer::requests(login).size(), 3);
    for (const int i : {2, 5, 600})
        w->smsstatus.Put(i, 2);

    // A word in other letter case leaves the status; dates the history
    // cannot keep are not taken; an unknown id stops the check after the
    // work is written.
    const QString id2 = w->MessageIds.GetStr(2);
    const QString sent5 = w->SentDates.GetStr(5), done5 = w->DoneDates.GetStr(5);
    ASSERT_FALSE(sent5.isEmpty());
    account({{"answers", QJsonArray{"<m id=\"" + w->MessageIds.GetStr(600) +
                                    "\" sentdate=\"s\" donedate=\"d\" status=\"delivered\"/>"
                                    "<m id=\"" + id2.toLower() +
                                    "\" sentdate=\"2026-12-14 12:00:00\" donedate=\"2\" status=\"NOT_DELIVERED\"/>"
                                    "<m id=\"" + w->MessageIds.GetStr(5) + "\" sentdate=\"дата\" donedate=\"" +
                                    QString(40, 'x') + "\" status=\"SENT\"/>"
                                    "<m id=\"ZZ_1\" sentdate=\"\" donedate=\"\" status=\"SENT\"/>"}}});
    try {
        CheckWorkStatus(w.get());
        FAIL() << "an unknown id must raise";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Ответ шлюза содержит неизвестный номер сообщения: ZZ_1");
    }
    EXPECT_EQ(w->smsstatus.Get(600), 2);
    EXPECT_EQ(w->SentDates.GetStr(600), "s");
    EXPECT_EQ(w->smsstatus.Get(2), 9);
    EXPECT_EQ(w->smsstatus.Get(5), 8);
    EXPECT_EQ(w->SentDates.GetStr(5), sent5);
    EXPECT_EQ(w->DoneDates.GetStr(5), done5);
    EXPECT_EQ(db->SelectStringP("select status || ';' || smssent || ';' || smsdone from sms "
                                "where work_id = ? and tel = ?",
                                {id, phone(3)}),
              "9;2026-12-14 12:00:00;2");
    EXPECT_EQ(db->SelectStringP("select status || ';' || smsdone from sms where work_id = ? and tel = ?",
                                {id, phone(6)}),
              "8;" + done5);
}

TEST_F(SmsEngineDb, PricesAndBalance)
{
    account({{"price", "0.5"}, {"balance", "42.5"}});
    // Personal: one price per message on the group's threads.
    QStringList texts = {"a", QString(71, QChar(0x0416)), "c", "d", "e"};
    std::unique_ptr<TWork> w(CreateWork("p", -1, "Shop", ids(5), phones(5), texts));
    TCustomThreadsInfo group;
    group.SetMaxThreads(3);
    group.Start();
    StartCustomThread(w.get(), &PriceRequest, &group);
    QElapsedTimer t;
    t.start();
    while ((group.GetIsWorking() || w->Active) && t.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(group.GetIsWorking());
    EXPECT_FALSE(group.FActive);
    EXPECT_EQ(w->Prices.GetStr(1), "1");  // two parts
    EXPECT_EQ(w->fGlobalPrice.get(), "3");
    EXPECT_EQ(smspeer::requests(login).size(), 5);

    // General: one request for every number.
    std::unique_ptr<TWork> g(CreateWork("g", -1, "Shop", ids(40), phones(40), {"x"}));
    group.Start();
    StartCustomThread(g.get(), &PriceRequest, &group);
    t.restart();
    while ((group.GetIsWorking() || g->Active) && t.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g->fGlobalPrice.get(), "20");
    EXPECT_EQ(smspeer::requests(login).size(), 6);

    int code = 1;
    EXPECT_EQ(CheckBalance(&code), "42.5");
    EXPECT_EQ(code, 0);
    SmsPassword = Blowfish->EncryptString("wrong");
    EXPECT_EQ(CheckBalance(), "auth failed");
    SmsPassword = Blowfish->EncryptString("secret");

    // The balance thread stores the text and delivers message 1034 on the
    // receiver's thread.
    QObject receiver;
    int received = -99;
    Qt::HANDLE on = nullptr;
    SmsWorkList.SetBalanceReceiver(&receiver, [&](int c) {
        received = c;
        on = QThread::currentThreadId();
    });
    StartBalanceThread(SmsWorkList);
    t.restart();
    while (received == -99 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(on, QThread::currentThreadId());
    EXPECT_EQ(SmsWorkList.BalanceText.get(), "42.5");
    SmsWorkList.SetBalanceReceiver(nullptr, nullptr);
}

TEST_F(SmsEngineDb, NoThreadsSwitchRunsEverythingInline)
{
    account();
    NoThreadsSwitch = true;
    SmsEngineStart();
    std::unique_ptr<TWork> w(CreateWork("nt", -1, "Shop", ids(4), phones(4), {"a", "b", "c", "d"}));
    StartSendWork(w.get());  // returns when the send has ended
    NoThreadsSwitch = false;
    SmsEngineStart();
    EXPECT_FALSE(w->Active);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w->smsstatus.Get(i), 2) << i;
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {w->WorkId.load()}), 4);
}

TEST_F(SmsEngineDb, WorkRingStartsAndStops)
{
    StartWorkRing();
    QElapsedTimer t;
    t.start();
    while (SmsWorkList.RingState.load() != 2 && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(SmsWorkList.RingState.load(), 2);
    SmsWorkList.RequestStop();
    t.restart();
    while (SmsWorkList.RingState.load() != 0 && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(SmsWorkList.RingState.load(), 0);
    SmsEngineFinish();
    EXPECT_TRUE(h_termninate_application.IsSet());
    // The next start (the next test of this process) meets none of it.
    SmsEngineStart();
    EXPECT_FALSE(h_termninate_application.IsSet());
    EXPECT_FALSE(h_stop_send.IsSet());
    EXPECT_FALSE(SmsWorkList.StopRequested());
    account();
    std::unique_ptr<TWork> w(CreateWork("after", -1, "Shop", ids(4), phones(4), {"a", "b", "c", "d"}));
    SendWork1(w.get());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w->smsstatus.Get(i), 2) << i;
}

TEST_F(SmsEngineDb, EndOfTheRunWaitsForARunningSend)
{
    account({{"delay_ms", 30}});
    QStringList texts;
    for (int i = 1; i <= 30; ++i)
        texts << QStringLiteral("t%1").arg(i);
    std::unique_ptr<TWork> w(CreateWork("ending", -1, "Shop", ids(30), phones(30), texts));
    StartSendWork(w.get());
    QElapsedTimer t;
    t.start();
    while (w->QueueLength() == 0 && t.elapsed() < 10000)  // until the senders have their queue
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SmsEngineFinish();
    EXPECT_FALSE(w->Active);  // written and done when the end of the run returns
    int sent = 0;
    for (int i = 0; i < 30; ++i)
        sent += w->smsstatus.Get(i) == 2;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 30);
    // Every message is written; the untried ones as not sent.
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {w->WorkId.load()}), 30);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 2", {w->WorkId.load()}), sent);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0 and statusex = ?",
                    {w->WorkId.load(), SmsNoGatewayAnswer}),
              30 - sent);
}

// The end of the run while the gateway keeps every call waiting (its own
// time-out a minute away): the calls are cut off at once, the end returns
// within seconds, and nothing cut off counts as sent.
TEST_F(SmsEngineDb, EndOfTheRunCutsOffWaitingGatewayCalls)
{
    account({{"hang_ms", 30000}});
    gw.timeoutMs = 60000;
    SetSmsGatewaySettingsOverride(&gw);
    std::unique_ptr<TWork> g(CreateWork("g", -1, "Shop", ids(3), phones(3), {"x"}));
    std::unique_ptr<TWork> p(CreateWork("p", -1, "Shop", ids(2), phones(2), {"a", "b"}));
    StartSendWork(g.get());
    StartSendWork(p.get());
    std::atomic<bool> balanceDone{false};
    QString balance;
    RunSmsGatewayJob(nullptr, [&] {
        balance = CheckBalance();
        balanceDone = true;
        return QVariant();
    }, {});
    // Until the gateway holds all three calls (the personal send's first
    // message goes alone until the gateway has taken the login).
    QElapsedTimer wait;
    wait.start();
    while (smspeer::requests(login).size() < 3 && wait.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(smspeer::requests(login).size(), 3);

    QElapsedTimer t;
    t.start();
    SmsEngineFinish();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(g->Active);
    EXPECT_FALSE(p->Active);
    EXPECT_TRUE(balanceDone);
    EXPECT_EQ(balance, "error " + SendResultText(SmsCancelled));
    // The gateway had every request: their fate is unknown, not failed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g->smsstatus.Get(i), SmsFateUnknown) << i;
        EXPECT_EQ(g->ResultCodes.Get(i), SmsCancelled) << i;
    }
    EXPECT_EQ(p->smsstatus.Get(0), SmsFateUnknown);
    EXPECT_EQ(p->smsstatus.Get(1), 0);  // never went out
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 3", {g->WorkId.load()}), 3);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 3", {p->WorkId.load()}), 1);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0 and statusex = ?",
                    {p->WorkId.load(), SmsNoGatewayAnswer}),
              1);
    EXPECT_EQ(count("select delivered from work where work_id = ?", {g->WorkId.load()}), 0);

    // The next run talks to the gateway again.
    SmsEngineStart();
    account();
    EXPECT_EQ(CheckBalance(), "100");
}

// A general work stopped between packets keeps its unsent rows, and a
// status refresh from the history reads it back as general and writes every
// row again.
TEST_F(SmsEngineDb, StoppedGeneralWorkKeepsEveryRowThroughARefresh)
{
    account();
    std::unique_ptr<TWork> sent(CreateWork("stopped", -1, "Shop", ids(5003), phones(5003), {"Акция"}));
    sent->Stop();  // met before the second packet
    SendWork1(sent.get());
    const int id = sent->WorkId;
    ASSERT_GT(id, 0);
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 5003);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0", {id}), 3);
    // Never sent: no answer of the gateway stands beside them (the first
    // result code of a message read "wrong login or password").
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0 and statusex = ?",
                    {id, SmsNoGatewayAnswer}),
              3);
    EXPECT_EQ(SendResultText(SmsNoGatewayAnswer), "");
    EXPECT_EQ(count("select delivered from work where work_id = ?", {id}), 5000);

    auto works = db->NewDataSetP("select * from work where work_id = ?", {id});
    auto sms = db->NewDataSetP("select * from sms where work_id = ? order by sms_id", {id});
    works->open();
    sms->open();
    std::unique_ptr<TWork> w(LoadWork(*works, *sms));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->General);
    EXPECT_EQ(w->Texts.GetCount(), 1);
    CheckWorkStatus(w.get());
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 5003);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0", {id}), 3);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 10", {id}), 5000);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and smstext = ?", {id, "Акция"}), 5003);

    // A personal work read back writes back every row it read, whatever
    // their status.
    std::unique_ptr<TWork> p(CreateWork("personal", -1, "Shop", ids(3), phones(3), {"a", "b", "c"}));
    WriteWork(p.get());  // nothing sent: no row
    db->ExecSQLP("insert into sms (sms_id, work_id, tel, smstext, status, statusex) "
                 "values (next value for seq_sms, ?, '71', 'x', 0, -1)",
                 {p->WorkId.load()});
    db->ExecSQLP("insert into sms (sms_id, work_id, tel, smstext, status, statusex) "
                 "values (next value for seq_sms, ?, '72', 'y', 6, -3)",
                 {p->WorkId.load()});
    auto pw = db->NewDataSetP("select * from work where work_id = ?", {p->WorkId.load()});
    auto ps = db->NewDataSetP("select * from sms where work_id = ? order by sms_id", {p->WorkId.load()});
    pw->open();
    ps->open();
    std::unique_ptr<TWork> back(LoadWork(*pw, *ps));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->General);
    WriteWork(back.get());
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {p->WorkId.load()}), 2);
}

// A personal campaign of which the gateway accepted nothing costs nothing;
// refused and failed messages are not counted as sent.
TEST_F(SmsEngineDb, RefusedPersonalCampaignStoresNoCost)
{
    account({{"refuse", QJsonObject{{phone(1), -3}, {phone(2), -3}}}});
    std::unique_ptr<TWork> w(CreateWork("refused", -1, "Shop", ids(2), phones(2), {"a", "b"}));
    w->fGlobalPrice = "1";  // the estimate of the price request
    w->Prices.PutStr(0, "0.5");
    w->Prices.PutStr(1, "0.5");
    SendWork1(w.get());
    const int id = w->WorkId;
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 14", {id}), 2);
    EXPECT_EQ(count("select count(*) from work where work_id = ? and price is null", {id}), 1);
    EXPECT_EQ(count("select delivered from work where work_id = ?", {id}), 0);
}

// A general campaign whose every packet the gateway refused costs nothing,
// whatever the price request estimated: no cost is stored, not 0.
TEST_F(SmsEngineDb, RefusedGeneralCampaignStoresNoCost)
{
    account({{"refuse", QJsonObject{{phone(1), -3}, {phone(2), -3}, {phone(3), -3}}}});
    std::unique_ptr<TWork> w(CreateWork("refused", -1, "Shop", ids(3), phones(3), {"a"}));
    ASSERT_TRUE(w->General);
    w->fGlobalPrice = "2.25";  // the estimate of the price request
    SendWork1(w.get());
    const int id = w->WorkId;
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 7 and smsprice is null", {id}), 3);
    EXPECT_EQ(count("select count(*) from work where work_id = ? and price is null", {id}), 1);
    EXPECT_EQ(w->fGlobalPrice.get(), "");
}

// The price asked before a send is an estimate: a message the gateway never
// took (left untried by a refused password or a stop) stores no price, and
// the campaign's cost is what the accepted messages cost.
TEST_F(SmsEngineDb, UntriedMessagesCostNothing)
{
    const struct {
        const char *what;
        bool wrongPassword;
        int stopAfter;  // accepted messages before the stop (0: no stop)
    } cases[] = {{"every SEND refused", true, 0}, {"stopped after 3 accepted", false, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Slow answers: the stop comes while most messages are still queued.
        account({{"delay_ms", 300}});
        SmsPassword = Blowfish->EncryptString(c.wrongPassword ? "wrong" : "secret");
        std::shared_ptr<TWork> w(CreateWork(c.what, -1, "Shop", ids(10), phones(10), QStringList(10, "a")));
        w->fGlobalPrice = "7.5";  // the estimate of the price request
        for (int i = 0; i < 10; ++i)
            w->Prices.PutStr(i, "0.75");
        StartSendWork(w);
        if (c.stopAfter > 0) {
            auto accepted = [&w] {
                int n = 0;
                for (int i = 0; i < 10; ++i)
                    n += w->smsstatus.Get(i) == 2;
                return n;
            };
            QElapsedTimer t;
            t.start();
            while (accepted() < c.stopAfter && t.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            w->Stop();
        }
        waitInactive(w.get());
        const int id = w->WorkId;
        const int sent = count("select count(*) from sms where work_id = ? and status = 2", {id});
        EXPECT_GT(count("select count(*) from sms where work_id = ? and status = 0", {id}), 0);
        // Only an accepted message has a price, the gateway's (0.5 a message).
        EXPECT_EQ(count("select count(*) from sms where work_id = ? and smsprice is not null", {id}), sent);
        EXPECT_EQ(count("select count(*) from sms where work_id = ? and smsprice = 0.5", {id}), sent);
        if (sent == 0) {
            EXPECT_EQ(count("select count(*) from work where work_id = ? and price is null", {id}), 1);
            EXPECT_EQ(w->fGlobalPrice.get(), "");
        } else {
            EXPECT_EQ(count("select count(*) from work where work_id = ? and price = ?", {id, 0.5 * sent}), 1);
            EXPECT_EQ(w->fGlobalPrice.get().toDouble(), 0.5 * sent);
        }
        if (c.stopAfter > 0) {
            EXPECT_GE(sent, c.stopAfter);
        }
    }
}

// A message that never went out stores no price, whatever the work held for
// it: a refresh of a stored campaign writes its rows back without one.
TEST_F(SmsEngineDb, AMessageNeverSentIsWrittenWithoutAPrice)
{
    std::unique_ptr<TWork> w(CreateWork("stored", -1, "Shop", ids(3), phones(3), {"a", "b", "c"}));
    const int states[3] = {2, 0, 6};
    for (int i = 0; i < 3; ++i) {
        w->smsstatus.Put(i, states[i]);
        w->Prices.PutStr(i, i == 2 ? QString() : QStringLiteral("0.75"));
    }
    w->ResultCodes.Put(1, SmsNoGatewayAnswer);
    w->Stored = true;
    WriteWork(w.get());
    const int id = w->WorkId;
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and smsprice is not null", {id}), 1);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 2 and smsprice = 0.75", {id}), 1);
    EXPECT_EQ(count("select count(*) from work where work_id = ? and price = 0.75", {id}), 1);
}

// A SEND the gateway accepts without naming its cost (no <credits>, an
// empty one, or no number): those messages are sent, of unknown price.  A
// general campaign then has no cost (not 0); a personal one keeps the
// prices the gateway named, and none when it named none.
TEST_F(SmsEngineDb, AcceptedWithoutACostHasNoKnownCost)
{
    const QJsonValue none = QJsonValue::Null;
    const struct {
        const char *what;
        int n;
        bool general;
        QJsonObject creditsFor;  // the gateway's <credits> instead of the price
        int unpriced;            // accepted messages stored without a price
        const char *cost;        // WORK.PRICE and the work's total, "" for null
    } cases[] = {
        {"general, no <credits>", 3, true, {{"*", none}}, 3, ""},
        {"general, empty <credits>", 3, true, {{"*", ""}}, 3, ""},
        // The second packet: which messages went out unpriced cannot be
        // told from a general campaign's rows, so its cost is unknown.
        {"general, second packet without", SmsPacketSize + 1, true, {{phone(SmsPacketSize + 1), none}},
         SmsPacketSize + 1, ""},
        {"general with <credits>, as before", 3, true, {}, 3, "1.5"},
        {"personal, one without", 3, false, {{phone(2), none}}, 1, "1"},
        {"personal, none named", 3, false, {{"*", "n/a"}}, 3, ""},
        {"personal with <credits>, as before", 3, false, {}, 0, "1.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        account({{"price", "0.5"}, {"credits_for", c.creditsFor}});
        const QStringList texts = c.general ? QStringList{"a"} : QStringList(c.n, "a");
        std::shared_ptr<TWork> w(CreateWork(c.what, -1, "Shop", ids(c.n), phones(c.n), texts));
        ASSERT_EQ(w->General, c.general);
        w->fGlobalPrice = "7";  // the estimate of the price request
        StartSendWork(w);
        waitInactive(w.get());
        const int id = w->WorkId;
        EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 2", {id}), c.n);
        EXPECT_EQ(count("select delivered from work where work_id = ?", {id}), c.n);
        EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 2 and smsprice is null", {id}),
                  c.unpriced);
        EXPECT_EQ(w->fGlobalPrice.get(), c.cost);
        if (QString(c.cost).isEmpty())
            EXPECT_EQ(count("select count(*) from work where work_id = ? and price is null", {id}), 1);
        else
            EXPECT_EQ(
                count("select count(*) from work where work_id = ? and price = ?", {id, QString(c.cost).toDouble()}), 1);
    }
}

// The price asked before a send is no price when the gateway names none
// for a message, or none for all: never a total that leaves them out.
TEST_F(SmsEngineDb, PriceAnswerWithoutCreditsIsNoPrice)
{
    const struct {
        const char *what;
        bool general;
        QJsonObject creditsFor;
    } cases[] = {
        {"general, empty <credits>", true, {{"*", ""}}},
        {"personal, one empty", false, {{phone(2), ""}}},
        {"personal, one not a number", false, {{phone(3), "много"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        account({{"price", "0.5"}, {"credits_for", c.creditsFor}});
        const QStringList texts = c.general ? QStringList{"a"} : QStringList{"a", "b", "c"};
        std::unique_ptr<TWork> w(CreateWork(c.what, -1, "Shop", ids(3), phones(3), texts));
        TCustomThreadsInfo group;
        group.SetMaxThreads(3);
        group.Start();
        StartCustomThread(w.get(), &PriceRequest, &group);
        QElapsedTimer t;
        t.start();
        while ((group.GetIsWorking() || w->Active) && t.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(w->Active);
        EXPECT_EQ(w->fGlobalPrice.get(), "");
        EXPECT_EQ(w->PriceFailure.get(), SendResultText(SmsBadAnswer) + SmsGatewayAddressNote(SmsBadAnswer));
    }
}

// A gateway that answers HTTP 500 with a success body, garbage or nothing in
// time: nothing counts as sent, each failure says which.
TEST_F(SmsEngineDb, GatewayFailuresAreNotSuccesses)
{
    struct Case {
        const char *name;
        QJsonObject account;
        int code;
        bool taken;  // the gateway had the request and did not answer
    };
    const Case cases[] = {
        {"http 500", {{"http_status", 500}}, SmsHttpFailed, false},
        {"garbage", {{"answers", QJsonArray{"oops", "oops", "oops", "oops", "oops", "oops", "oops", "oops"}}}, SmsBadAnswer, false},
        {"time-out", {{"hang_ms", 1500}}, SmsTimedOut, true},
    };
    gw.timeoutMs = 400;
    SetSmsGatewaySettingsOverride(&gw);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        account(c.account);
        // General and personal sends.
        std::unique_ptr<TWork> g(CreateWork("g", -1, "Shop", ids(3), phones(3), {"x"}));
        SendWork1(g.get());
        std::unique_ptr<TWork> p(CreateWork("p", -1, "Shop", ids(2), phones(2), {"a", "b"}));
        SendWork1(p.get());
        // A SEND that timed out after the gateway took it may have gone
        // out: neither sent nor failed.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g->smsstatus.Get(i), c.taken ? SmsFateUnknown : 7);
            EXPECT_EQ(g->ResultCodes.Get(i), c.code);
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(p->smsstatus.Get(i), c.taken ? SmsFateUnknown : 6);
            EXPECT_EQ(p->ResultCodes.Get(i), c.code);
            EXPECT_EQ(p->MessageIds.GetStr(i).isEmpty(), !c.taken);
        }
        EXPECT_EQ(count("select delivered from work where work_id = ?", {g->WorkId.load()}), 0);
        EXPECT_EQ(count("select delivered from work where work_id = ?", {p->WorkId.load()}), 0);
        EXPECT_EQ(count("select count(*) from work where work_id = ? and price is null", {p->WorkId.load()}), 1);
        // A general campaign the gateway took nothing of has no cost (not
        // 0), as a personal one: whether it may have gone out or was
        // refused outright.
        EXPECT_EQ(count("select count(*) from work where work_id = ? and price is null", {g->WorkId.load()}), 1);

        // The balance names the failure and the gateway's address.
        const QString at = QStringLiteral(" (адрес %1:%2)").arg(gw.host).arg(gw.port);
        EXPECT_EQ(CheckBalance(), "error " + SendResultText(c.code) + at);

        // A price request without an answer leaves no price and says why.
        std::unique_ptr<TWork> q(CreateWork("q", -1, "Shop", ids(2), phones(2), {"a", "b"}));
        TCustomThreadsInfo group;
        group.SetMaxThreads(3);
        group.Start();
        StartCustomThread(q.get(), &PriceRequest, &group);
        QElapsedTimer t;
        t.start();
        while ((group.GetIsWorking() || q->Active) && t.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(q->fGlobalPrice.get(), "");
        EXPECT_EQ(q->PriceFailure.get(), SendResultText(c.code) + at);

        // A status check without an answer says why, after the work is
        // written; a gateway that did not answer is named by its address.
        g->MessageIds.PutStr(0, "AB_1");
        g->smsstatus.Put(0, 2);
        try {
            CheckWorkStatus(g.get());
            ADD_FAILURE() << "a failed status check must raise";
        } catch (const std::exception &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "Статусы сообщений не получены: " + SendResultText(c.code) + at);
        }
        EXPECT_EQ(SmsEngineLog.GetStr(SmsEngineLog.GetCount() - 1),
                  "Статусы сообщений не получены: " + SendResultText(c.code) + at);
    }
}

// "Стоп" while the gateway holds the calls: a send's calls and a price
// request's are cut off (the gateway would have answered each with success
// a few seconds later), the messages it had are of unknown fate, written
// with their ids, and a later status check finds out what became of them.
TEST_F(SmsEngineDb, StopCutsOffWaitingCallsAndTheirFateIsFoundOutLater)
{
    account({{"delay_ms", 4000}, {"delay_ops", QJsonArray{"SEND", "GETPRICE"}}});
    gw.timeoutMs = 60000;
    SetSmsGatewaySettingsOverride(&gw);
    std::unique_ptr<TWork> g(CreateWork("g", -1, "Shop", ids(3), phones(3), {"x"}));
    std::unique_ptr<TWork> p(CreateWork("p", -1, "Shop", ids(2), phones(2), {"a", "b"}));
    StartSendWork(g.get());
    StartSendWork(p.get());
    QElapsedTimer wait;
    wait.start();
    // The general SEND and the personal send's first one (the second waits
    // until the gateway has taken the login).
    while (smspeer::requests(login).size() < 2 && wait.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(smspeer::requests(login).size(), 2);
    g->Stop();
    p->Stop();
    waitInactive(g.get());
    waitInactive(p.get());
    for (TWork *w : {g.get(), p.get()}) {
        const int tried = w == p.get() ? 1 : w->Count();
        for (int i = 0; i < tried; ++i) {
            EXPECT_EQ(w->smsstatus.Get(i), SmsFateUnknown) << i;
            EXPECT_EQ(w->ResultCodes.Get(i), SmsStopped) << i;
            EXPECT_FALSE(w->MessageIds.GetStr(i).isEmpty()) << i;
        }
        EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 3 and statusex = ?",
                        {w->WorkId.load(), SmsStopped}),
                  tried);
        EXPECT_EQ(count("select delivered from work where work_id = ?", {w->WorkId.load()}), 0);
    }
    EXPECT_EQ(p->smsstatus.Get(1), 0);
    EXPECT_EQ(p->ResultCodes.Get(1), SmsNoGatewayAnswer);

    // A price request stopped while the gateway holds it: cut off, no
    // price, and no failure (the window says the price is partial).
    std::unique_ptr<TWork> q(CreateWork("q", -1, "Shop", ids(2), phones(2), {"a", "b"}));
    TCustomThreadsInfo group;
    group.SetMaxThreads(3);
    group.Start();
    StartCustomThread(q.get(), &PriceRequest, &group);
    wait.restart();
    // One price goes out; the other waits for its answer.
    while (smspeer::requests(login).size() < 3 && wait.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(smspeer::requests(login).size(), 3);
    group.Stop();
    wait.restart();
    while ((group.GetIsWorking() || q->Active) && wait.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(q->Prices.GetStr(0), "");
    EXPECT_EQ(q->Prices.GetStr(1), "");
    EXPECT_EQ(q->PriceFailure.get(), "");

    // The gateway did send them: a status check says so.
    wait.restart();
    while (g->smsstatus.Get(0) != 10 && wait.elapsed() < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CheckWorkStatus(g.get());
    }
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 10", {g->WorkId.load()}), 3);
    // The fate is learned: why the SEND got no answer no longer stands
    // beside the state.
    for (int i = 0; i < g->Count(); ++i)
        EXPECT_EQ(g->ResultCodes.Get(i), SmsNoGatewayAnswer) << i;
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 10 and statusex = ?",
                    {g->WorkId.load(), SmsNoGatewayAnswer}),
              3);
    // A message whose fate stays unknown (the gateway does not know it)
    // keeps its state and its reason.
    db->ExecSQLP("update sms set status = 3, statusex = ?, smsid = 'ZZ_1' where work_id = ? and tel = ?",
                 {SmsStopped, g->WorkId.load(), phone(1)});
    auto works = db->NewDataSetP("select * from work where work_id = ?", {g->WorkId.load()});
    auto sms = db->NewDataSetP("select * from sms where work_id = ? order by sms_id", {g->WorkId.load()});
    works->open();
    sms->open();
    std::unique_ptr<TWork> back(LoadWork(*works, *sms));
    ASSERT_TRUE(back);
    CheckWorkStatus(back.get());
    EXPECT_EQ(db->SelectStringP("select status || ';' || statusex from sms where work_id = ? and tel = ?",
                                {g->WorkId.load(), phone(1)}),
              QStringLiteral("3;%1").arg(SmsStopped));
}

// A password typed for the run (the settings keep none) that the gateway
// refuses is forgotten by whatever call met the refusal, so that the next
// command asks for it again instead of sending it once more; a password of
// the settings stays, and so does a run password the gateway took.
TEST_F(SmsEngineDb, RefusedRunPasswordIsForgotten)
{
    account();
    SmsPassword = NotRememberedPassword;
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    auto priced = [](TWork *w) {
        TCustomThreadsInfo group;
        group.SetMaxThreads(3);
        group.Start();
        StartCustomThread(w, &PriceRequest, &group);
        QElapsedTimer t;
        t.start();
        while ((group.GetIsWorking() || w->Active) && t.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::unique_ptr<TWork> stored(CreateWork("s", -1, "Shop", ids(2), phones(2), {"x"}));
    SmsRunPassword = Blowfish->EncryptString("secret");
    SendWork1(stored.get());
    ASSERT_EQ(stored->smsstatus.Get(0), 2);
    const Case cases[] = {
        {"balance", [] { EXPECT_EQ(CheckBalance(), "auth failed"); }},
        {"status check",
         [&] { EXPECT_THROW(CheckWorkStatus(stored.get()), std::runtime_error); }},
        {"general price",
         [&] {
             std::unique_ptr<TWork> w(CreateWork("g", -1, "Shop", ids(2), phones(2), {"x"}));
             priced(w.get());
             EXPECT_FALSE(w->PriceFailure.get().isEmpty());
         }},
        {"personal price",
         [&] {
             std::unique_ptr<TWork> w(CreateWork("p", -1, "Shop", ids(2), phones(2), {"a", "b"}));
             priced(w.get());
             EXPECT_FALSE(w->PriceFailure.get().isEmpty());
         }},
        {"general send",
         [] {
             std::unique_ptr<TWork> w(CreateWork("g", -1, "Shop", ids(2), phones(2), {"x"}));
             SendWork1(w.get());
             EXPECT_EQ(w->smsstatus.Get(0), 7);
         }},
        {"personal send",
         [] {
             std::unique_ptr<TWork> w(CreateWork("p", -1, "Shop", ids(2), phones(2), {"a", "b"}));
             SendWork1(w.get());
             EXPECT_EQ(w->smsstatus.Get(0), 16);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmsRunPassword = Blowfish->EncryptString("wrong");
        c.call();
        EXPECT_TRUE(SmsRunPassword.get().isEmpty());
        EXPECT_EQ(SmsPasswordInEffect(), "");
    }
    // Taken: kept.  The settings' password: kept, wrong or not.
    SmsRunPassword = Blowfish->EncryptString("secret");
    EXPECT_EQ(CheckBalance(), "100");
    EXPECT_EQ(SmsPasswordInEffect(), "secret");
    SmsPassword = Blowfish->EncryptString("wrong");
    EXPECT_EQ(CheckBalance(), "auth failed");
    EXPECT_EQ(SmsPasswordInEffect(), "wrong");
    SmsRunPassword = QString();
    SmsPassword = Blowfish->EncryptString("secret");
}

namespace {

QList<smspeer::Request> requestsOf(const QString &login, const char *operation)
{
    QList<smspeer::Request> out;
    const QByteArray tag = QByteArray("<operation>") + operation + "</operation>";
    for (const auto &r : smspeer::requests(login))
        if (r.body.contains(tag))
            out << r;
    return out;
}

// The ids a GETSTATUS request asked for, in order.
QStringList askedIds(const smspeer::Request &r)
{
    QStringList out;
    static const QRegularExpression id(QStringLiteral("<messageid>([^<]*)</messageid>"));
    for (auto m = id.globalMatch(QString::fromUtf8(r.body)); m.hasNext();)
        out << m.next().captured(1);
    return out;
}

}  // namespace

// A campaign of 6,100 numbers: a refresh learns the state of every message
// whose state may still change, those of unknown fate first, in requests
// of at most 500 ids; a refusal or an unreadable answer ends it with what
// it learned stored, and the next refresh goes on from there.
TEST_F(SmsEngineDb, RefreshLearnsEveryMessageInRequestsOf500)
{
    account();
    constexpr int n = 6100;
    std::unique_ptr<TWork> sent(CreateWork("big", -1, "Shop", ids(n), phones(n), {"Акция"}));
    SendWork1(sent.get());
    const int id = sent->WorkId;
    ASSERT_EQ(count("select count(*) from sms where work_id = ? and status = 2", {id}), n);
    // 1,100 of unknown fate past the first 500, 300 delivered and 20
    // refused at the start; 6 of the unknown ones were sent, 4 not.
    db->ExecSQLP("update sms set status = 3, statusex = ? where work_id = ? and tel > ?",
                 {SmsTimedOut, id, phone(n - 1100)});
    db->ExecSQLP("update sms set status = 10 where work_id = ? and tel <= ?", {id, phone(300)});
    db->ExecSQLP("update sms set status = 7 where work_id = ? and tel > ? and tel <= ?", {id, phone(300), phone(320)});
    QJsonObject words;
    for (int i = n - 10; i < n; ++i)
        words[sent->MessageIds.GetStr(i)] = i < n - 4 ? "DELIVERED" : "NOT_DELIVERED";
    account({{"keep_ids", true}, {"status_word", "SENT"}, {"status_words", words},
             {"refuse_status", QJsonObject{{"3", -2}}}});

    auto load = [&] {
        auto works = db->NewDataSetP("select * from work where work_id = ?", {id});
        auto sms = db->NewDataSetP("select * from sms where work_id = ? order by sms_id", {id});
        works->open();
        sms->open();
        return std::unique_ptr<TWork>(LoadWork(*works, *sms));
    };
    std::unique_ptr<TWork> w = load();
    ASSERT_TRUE(w);
    EXPECT_THROW(CheckWorkStatus(w.get()), std::runtime_error);  // the third request is refused
    auto reqs = requestsOf(login, "GETSTATUS");
    ASSERT_EQ(reqs.size(), 3);
    // The unknown ones first, each id once, none final.
    QStringList first = askedIds(reqs[0]) + askedIds(reqs[1]);
    ASSERT_EQ(first.size(), 1000);
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(first[k], sent->MessageIds.GetStr(n - 1100 + k)) << k;
    EXPECT_EQ(askedIds(reqs[2]).size(), 500);
    // What the first two requests learned is stored.
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 3", {id}), 100);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 8", {id}), 1000);

    // The next refresh goes on: every message is asked for, none twice.
    w = load();
    ASSERT_TRUE(w);
    CheckWorkStatus(w.get());
    reqs = requestsOf(login, "GETSTATUS");
    const int pending = n - 300 - 20;
    ASSERT_EQ(reqs.size(), 3 + (pending + 499) / 500);
    QStringList asked;
    for (int k = 3; k < reqs.size(); ++k) {
        const QStringList batch = askedIds(reqs[k]);
        EXPECT_LE(batch.size(), 500);
        asked += batch;
    }
    EXPECT_EQ(asked.size(), pending);
    EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()).size(), pending);
    // Unknown fate first: the 100 left, then the rest in order.
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(asked[k], sent->MessageIds.GetStr(n - 100 + k)) << k;
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 3", {id}), 0);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 10", {id}), 300 + 6);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 9 and statusex = ?",
                    {id, SmsNoGatewayAnswer}),
              4);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 8", {id}), pending - 10);
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), n);
}

// The gateway refuses the password: the first refusal ends the command,
// no request after it carries that password (or an empty one), the
// messages not sent are recorded as not sent, and a password of this run
// is asked again; one of the settings stays.
TEST_F(SmsEngineDb, RefusedPasswordEndsItsCommand)
{
    // Slow answers: the senders and price workers would all be under way
    // before the first refusal came back.
    account({{"delay_ms", 200}});
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "remembered" : "of this run");
        auto wrongPassword = [&] {
            if (remembered) {
                SmsPassword = Blowfish->EncryptString("wrong");
            } else {
                SmsPassword = NotRememberedPassword;
                SmsRunPassword = Blowfish->EncryptString("wrong");
            }
        };
        auto onlyRefusedPassword = [&](const char *what) {
            for (const auto &r : smspeer::requests(login))
                EXPECT_TRUE(r.body.contains("<password>wrong</password>")) << what;
            if (!remembered)
                EXPECT_EQ(SmsPasswordInEffect(), "") << what;
            else
                EXPECT_EQ(SmsPasswordInEffect(), "wrong") << what;
        };

        // The personal price: one request.
        account({{"delay_ms", 200}});
        wrongPassword();
        {
            std::unique_ptr<TWork> w(CreateWork("p", -1, "Shop", ids(10), phones(10), QStringList(10, "a")));
            TCustomThreadsInfo group;
            group.SetMaxThreads(3);
            group.Start();
            StartCustomThread(w.get(), &PriceRequest, &group);
            QElapsedTimer t;
            t.start();
            while ((group.GetIsWorking() || w->Active) && t.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(smspeer::requests(login).size(), 1);
            EXPECT_FALSE(w->PriceFailure.get().isEmpty());
            EXPECT_EQ(w->fGlobalPrice.get(), "");
            onlyRefusedPassword("personal price");
        }

        // The general send of 6,100 numbers: the second packet is not sent;
        // its numbers are recorded as not sent.
        account({{"delay_ms", 200}});
        wrongPassword();
        {
            std::unique_ptr<TWork> w(CreateWork("g", -1, "Shop", ids(6100), phones(6100), {"x"}));
            SendWork1(w.get());
            EXPECT_EQ(smspeer::requests(login).size(), 1);
            const int id = w->WorkId;
            EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 7 and statusex = -1", {id}), 5000);
            EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0 and statusex = ?",
                            {id, SmsNoGatewayAnswer}),
                      1100);
            EXPECT_EQ(count("select delivered from work where work_id = ?", {id}), 0);
            onlyRefusedPassword("general send");
        }

        // The personal send: one SEND, the rest recorded as not sent.
        account({{"delay_ms", 200}});
        wrongPassword();
        {
            std::unique_ptr<TWork> w(CreateWork("p", -1, "Shop", ids(10), phones(10), QStringList(10, "a")));
            SendWork1(w.get());
            EXPECT_EQ(smspeer::requests(login).size(), 1);
            const int id = w->WorkId;
            EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 10);
            EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 16", {id}), 1);
            EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 0 and statusex = ?",
                            {id, SmsNoGatewayAnswer}),
                      9);
            onlyRefusedPassword("personal send");
        }
    }
    // A password the gateway takes lets the senders go on at once, three
    // at a time.
    SmsRunPassword = QString();
    SmsPassword = Blowfish->EncryptString("secret");
    account({{"delay_ms", 100}});
    std::unique_ptr<TWork> w(CreateWork("ok", -1, "Shop", ids(10), phones(10), QStringList(10, "a")));
    SendWork1(w.get());
    EXPECT_EQ(smspeer::requests(login).size(), 10);
    EXPECT_EQ(count("select count(*) from sms where work_id = ? and status = 2", {w->WorkId.load()}), 10);
}
