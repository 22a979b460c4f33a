// The gateway client: request documents byte for byte, answer parsing, and
// the HTTP exchange against the loopback gateway peer.
#include "hostprobe.h"
#include "sms_peer.h"
#include "smsgateway.h"

#include <QElapsedTimer>
#include <QSet>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

TPCharList listOf(const QStringList &items)
{
    return TPCharList(items);
}

const char *kHead =
    "XML=<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SMS>\r\n<operations>\r\n<operation>%1</operation>\r\n"
    "</operations>\r\n<authentification>\r\n<username>user1</username>\r\n<password>pw</password>\r\n"
    "</authentification>\r\n";

QString head(const QString &op)
{
    return QString::fromLatin1(kHead).arg(op);
}

// Element texts of a document (without its "XML=" prefix), by element name.
QMultiMap<QString, QString> elements(const QString &document)
{
    QMultiMap<QString, QString> out;
    QXmlStreamReader r(document.mid(4));
    QString text;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement())
            text.clear();
        else if (r.isCharacters())
            text += r.text();
        else if (r.isEndElement())
            out.insert(r.name().toString(), text);
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return out;
}

class SmsGatewayPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!smspeer::available())
            GTEST_SKIP() << "SMS gateway peer not started (run ./test.sh)";
        login = smspeer::uniqueLogin("gw");
        s = smspeer::settings(3000);
        SetSmsGatewaySettingsOverride(&s);
    }
    void TearDown() override { SetSmsGatewaySettingsOverride(nullptr); }
    void account(QJsonObject o = {}) { smspeer::configure(login, o); }

    QString login;
    TSmsGatewaySettings s;
};

}  // namespace

TEST(SmsGateway, RequestDocumentsByteForByte)
{
    const TPCharList numbers = listOf({"+79161234567", "79031112233"});
    TPCharList ids;
    const QString send = BuildSendRequest("user1", "pw", numbers, true, "Привет\r\nмир", "+Shop+", &ids);
    ASSERT_EQ(ids.GetCount(), 2);
    const QRegularExpression idForm("^[0-9A-F]{6,}_(\\d+)$");
    EXPECT_EQ(idForm.match(ids.GetStr(0)).captured(1), "79161234567");
    EXPECT_EQ(idForm.match(ids.GetStr(1)).captured(1), "79031112233");
    const QString body = "<message>\r\n<sender>Shop</sender>\r\n<text><![CDATA[Привет\r\nмир]]></text>\r\n"
                         "</message>\r\n<numbers>\r\n";
    EXPECT_EQ(send, head("SEND") + body + "<number messageID=\"" + ids.GetStr(0) + "\">+79161234567</number>\r\n" +
                        "<number messageID=\"" + ids.GetStr(1) + "\">79031112233</number>\r\n</numbers>\r\n</SMS>\r\n");

    const QString price = BuildPriceRequest("user1", "pw", numbers, "Привет\r\nмир", "+Shop+");
    EXPECT_EQ(price, head("GETPRICE") + body + "<number>+79161234567</number>\r\n<number>79031112233</number>\r\n" +
                         "</numbers>\r\n</SMS>\r\n");
    QString priceAsSend = price;
    priceAsSend.replace("<operation>GETPRICE</operation>", "<operation>SEND</operation>");
    EXPECT_EQ(priceAsSend, BuildSendRequest("user1", "pw", numbers, false, "Привет\r\nмир", "+Shop+", nullptr));

    EXPECT_EQ(BuildStatusRequest("user1", "pw", listOf({"A1_7", "B2_8"})),
              head("GETSTATUS") + "<statistics>\r\n<messageid>A1_7</messageid>\r\n<messageid>B2_8</messageid>\r\n" +
                  "</statistics>\r\n</SMS>\r\n");
    QString balance = head("BALANCE") + "</SMS>\r\n";
    balance.replace("?>\r\n", "?> <!--аб-->\r\n");
    EXPECT_EQ(BuildBalanceRequest("user1", "pw"), balance);
}

// Text from users cannot change the structure of a document.
TEST(SmsGateway, HostileTextsStayTexts)
{
    const QString text = "a]]><number>1</number><![CDATA[b & <c>";
    const QString doc = BuildSendRequest("user1", "p&<w>", listOf({"7<number>99</number>", "79"}), true, text, "S",
                                         nullptr);
    const auto e = elements(doc);
    EXPECT_EQ(e.value("text"), text);
    EXPECT_EQ(e.value("password"), "p&<w>");
    EXPECT_EQ(e.values("number").size(), 2);
    EXPECT_TRUE(e.values("number").contains("7<number>99</number>"));
    EXPECT_FALSE(SmsXmlFieldAllowed("a<b"));
    EXPECT_FALSE(SmsXmlFieldAllowed("a&b"));
    EXPECT_TRUE(SmsXmlFieldAllowed("Shop-1 \"x\""));
}

TEST(SmsGateway, StatusLinesAndResultTexts)
{
    TPCharList lines;
    ParseStatusLines(lines,
                     "<r><message id=\"A_1\" sentdate=\"2026-12-01 10:00:00\" donedate=\"2026-12-01 10:01:00\" "
                     "status=\"DELIVERED\"/><message id=\"B_2\" sentdate=\"0000-00-00 00:00:00\" "
                     "donedate=\"2026-12-02 11:00:00\" status=\"\"/><message id=\"\" sentdate=\"x\" donedate=\"y\" "
                     "status=\"SENT\"/><message id=\"C_3\" sentdate=\"cut",
                     ";");
    EXPECT_EQ(lines.ToStringList(),
              QStringList({"A_1;DELIVERED;2026-12-01 10:00:00;2026-12-01 10:01:00", "B_2;SENDING;;2026-12-02 11:00:00"}));

    TPCharList ids;
    ExtractMessageIds(listOf({"A_1;x;y", "B_2", ";lost", ""}), ids);
    EXPECT_EQ(ids.ToStringList(), QStringList({"A_1", "B_2"}));

    const std::pair<int, QString> texts[] = {
        {1, "Отправлено"},       {65535, "Отправлено"},
        {65536, "Оправлено 65536"}, {0, "Отправленных - 0!"},
        {-1, "Неправильный логин и/или пароль"}, {-2, "Неправильный формат XML"},
        {-3, "Недостаточно средств"}, {-4, "Неверный номер"},
        {-100, "Ошибка выполнения функции отправки"}, {-200, ""}, {-7, ""},
    };
    for (const auto &[code, text] : texts)
        EXPECT_EQ(SendResultText(code), text) << code;
}

TEST_F(SmsGatewayPeer, PostIsTheDocumentAsUtf8WithTheGatewayHeaders)
{
    account();
    QString statusText, credits;
    int code = 0;
    TPCharList ids;
    SendSMS(login, "secret", listOf({"+79161234567", "79031112233"}), "Привет!#мир", "+Shop", statusText, code,
            credits, &ids);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(statusText, "2");
    EXPECT_EQ(credits, "1");  // 2 numbers x 1 part x 0.5
    const auto reqs = smspeer::requests(login);
    ASSERT_EQ(reqs.size(), 1);
    const smspeer::Request &r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/xml.php");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.header("User-Agent"), "Quillorn");
    EXPECT_EQ(r.header("Content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Accept"), "");
    // The stored line break goes out as CR LF, the body is not URL-encoded.
    const QString expected = BuildSendRequest(login, "secret", listOf({"+79161234567", "79031112233"}), false,
                                              "Привет\r\nмир", "+Shop", nullptr);
    QString sent = QString::fromUtf8(r.body);
    sent.replace(QRegularExpression(" messageID=\"[^\"]*\""), "");
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(r.body.startsWith("XML=<?xml"));

    // One number: accepted exactly when the status text is "1".
    QString id;
    SendSMSOne(login, "secret", "+79990001122", "x", "Shop", statusText, code, credits, id);
    EXPECT_EQ(statusText, "1");
    EXPECT_TRUE(id.endsWith("_79990001122")) << id.toStdString();
}

TEST_F(SmsGatewayPeer, BalancePriceAndRefusals)
{
    account({{"balance", "12.5"}, {"price", "0.25"}, {"refuse", QJsonObject{{"79000000004", -4}}}});
    int code = 1;
    QString credits;
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(credits, "12.5");
    GetBalance(login, "wrong", code, credits);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(credits, "");
    // A Cyrillic text of 71 characters is two parts.
    GetPrice(login, "secret", listOf({"1", "2", "3"}), QString(71, QChar(0x0416)), "Shop", code, credits);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(credits, "1.5");

    QString statusText, id;
    SendSMSOne(login, "secret", "79000000004", "x", "Shop", statusText, code, credits, id);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(statusText, "");
    // A login the document cannot carry is not sent at all.
    const int before = smspeer::requests(login).size();
    SendSMSOne(login + "<x>", "secret", "79000000001", "x", "Shop", statusText, code, credits, id);
    EXPECT_EQ(code, -2);
    TPCharList nums = listOf({"1"});
    GetPrice(login, "secret", nums, "x", "A&B", code, credits);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(smspeer::requests(login).size(), before);
}

TEST_F(SmsGatewayPeer, OddAnswers)
{
    const QString longTail(30000, QChar('x'));
    account({{"answers",
              QJsonArray{
                  "<response><status>0</status></response>",                        // balance without credits
                  "<RESPONSE><status>-1</status></RESPONSE>",                       // status: error answer
                  "<r>" + longTail + "<message id=\"Z_1\" sentdate=\"a\" donedate=\"b\" status=\"SENT\"/></r>",
                  "<status>1'; delete from sms; --</status>",                       // not a number
                  "<RESPONSE><status>3</status><credits>1.5</credits></RESPONSE>",  // many accepted
              }}});
    int code = 0;
    QString credits;
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, SmsBadAnswer);

    TPCharList list = listOf({"Z_1;old", "Y_2"});
    EXPECT_EQ(GetSmsStatus(login, "secret", list), -1);
    EXPECT_EQ(list.GetCount(), 2);  // left as it was
    // An answer longer than one read chunk is read whole.
    EXPECT_EQ(GetSmsStatus(login, "secret", list), 1);
    EXPECT_EQ(list.ToStringList(), QStringList({"Z_1;SENT;a;b"}));

    QString statusText;
    TPCharList ids;
    SendSMS(login, "secret", listOf({"1"}), "x", "S", statusText, code, credits, &ids);
    EXPECT_EQ(code, SmsBadAnswer);
    EXPECT_EQ(statusText, "");
    SendSMS(login, "secret", listOf({"1"}), "x", "S", statusText, code, credits, &ids);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(credits, "1.5");
}

TEST_F(SmsGatewayPeer, TimeOutCapRedirectAndNoPeer)
{
    int code = 0;
    QString credits;
    // An answer that never comes ends by the time-out.
    s.timeoutMs = 400;
    SetSmsGatewaySettingsOverride(&s);
    account({{"hang_ms", 3000}});
    QElapsedTimer t;
    t.start();
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, SmsTimedOut);
    EXPECT_LT(t.elapsed(), 2500);

    // An answer beyond the cap is dropped.
    s.timeoutMs = 3000;
    s.maxAnswerBytes = 1000;
    SetSmsGatewaySettingsOverride(&s);
    account({{"answers", QJsonArray{"<RESPONSE><status>0</status><credits>7</credits>" + QString(2000, 'x') +
                                    "</RESPONSE>"}}});
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, SmsBadAnswer);

    // Redirects are not followed.
    s.maxAnswerBytes = 1 << 20;
    SetSmsGatewaySettingsOverride(&s);
    account({{"redirect", QStringLiteral("http://127.0.0.1:%1/xml.php?login=%2").arg(smspeer::port()).arg(login)}});
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, SmsHttpFailed);
    EXPECT_EQ(smspeer::requests(login).size(), 1);

    // Nobody listening; no gateway set.
    s.port = 1;
    SetSmsGatewaySettingsOverride(&s);
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, SmsRefused);
    s.host.clear();
    SetSmsGatewaySettingsOverride(&s);
    int failure = 0;
    EXPECT_EQ(HttpPostXml("XML=x", &failure), "");
    EXPECT_EQ(failure, SmsNoGateway);
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, SmsNoGateway);
}

TEST_F(SmsGatewayPeer, HttpsPeerIsVerified)
{
    const int tlsPort = qEnvironmentVariableIntValue("QZ_TEST_SMS_TLS_PORT");
    const QString ca = qEnvironmentVariable("QZ_TEST_SMS_CA");
    if (!tlsPort || ca.isEmpty())
        GTEST_SKIP() << "the gateway peer runs without https";
    account({{"balance", "3"}});
    s.https = true;
    s.port = tlsPort;
    s.caFile = ca;
    // A handshake on a loaded machine can take a while; the refusals below
    // come at once whatever the limit.
    s.timeoutMs = 15000;
    s.connectTimeoutMs = 15000;
    SetSmsGatewaySettingsOverride(&s);
    int code = 1;
    QString credits;
    GetBalance(login, "secret", code, credits);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(credits, "3");
    // A name the certificate does not carry, and a peer no known CA vouches
    // for, are refused before anything is sent.
    for (int round = 0; round < 2; ++round) {
        s.host = round == 0 ? "localhost" : "127.0.0.1";
        s.caFile = round == 0 ? ca : QString();
        SetSmsGatewaySettingsOverride(&s);
        GetBalance(login, "secret", code, credits);
        EXPECT_EQ(code, SmsNoConnection) << round;
    }
    EXPECT_EQ(smspeer::requests(login).size(), 1);
}

// Every operation names why the gateway gave no answer: an HTTP status other
// than 200 (whatever its body says), an answer that is not the protocol's,
// no answer in time, a refused connection.  Nothing of these counts as a
// success.
TEST_F(SmsGatewayPeer, FailuresAreNamedForEveryOperation)
{
    struct Failure {
        const char *name;
        QJsonObject account;
        int port;  // 0: the peer's
        int code;
    };
    const Failure failures[] = {
        {"http 500, success body", {{"http_status", 500}}, 0, SmsHttpFailed},
        {"garbage", {{"answers", QJsonArray{"Internal error, try later"}}}, 0, SmsBadAnswer},
        {"slow", {{"hang_ms", 1500}}, 0, SmsTimedOut},
        {"refused", {}, -1, SmsRefused},
    };
    enum Op { Balance, Price, Send, Status };
    for (const Failure &f : failures) {
        for (Op op : {Balance, Price, Send, Status}) {
            SCOPED_TRACE(std::string(f.name) + " op " + std::to_string(op));
            account(f.account);
            s.timeoutMs = 400;
            s.port = f.port < 0 ? smspeer::closedPort() : smspeer::port();
            SetSmsGatewaySettingsOverride(&s);
            int code = 0;
            QString credits, statusText;
            switch (op) {
            case Balance: GetBalance(login, "secret", code, credits); break;
            case Price: GetPrice(login, "secret", listOf({"79000000001"}), "x", "Shop", code, credits); break;
            case Send: {
                TPCharList ids;
                SendSMS(login, "secret", listOf({"79000000001"}), "x", "Shop", statusText, code, credits, &ids);
                EXPECT_EQ(statusText, "");  // never "1"
                break;
            }
            case Status: {
                TPCharList list = listOf({"A_1"});
                code = GetSmsStatus(login, "secret", list);
                EXPECT_EQ(list.ToStringList(), QStringList({"A_1"}));
                break;
            }
            }
            EXPECT_EQ(code, f.code);
            EXPECT_TRUE(credits.isEmpty());
            EXPECT_FALSE(SendResultText(code).isEmpty());
        }
    }
    // Each failure has a text of its own.
    QSet<QString> texts;
    for (int code : {SmsNoGateway, SmsRefused, SmsTimedOut, SmsHttpFailed, SmsBadAnswer, SmsNoConnection, SmsCancelled,
                     SmsStopped})
        texts.insert(SendResultText(code));
    EXPECT_EQ(texts.size(), 8);
    EXPECT_EQ(SendResultText(SmsTimedOut), "СМС-шлюз не ответил за отведённое время");
}

namespace {

// The probe before a send command names a gateway that does not answer by
// its address and port; "no Internet" is for the network being out of
// reach, which a probe host of its own tells.  Every address is loopback:
// the peer listens on 127.0.0.1 only, so 127.0.0.2 refuses.
TEST_F(SmsGatewayPeer, ProbeNamesTheGatewayAndKeepsNoInternetForTheNetwork)
{
    const int up = s.port, closed = smspeer::closedPort();
    auto unreachable = [](const QString &at) {
        return "СМС-шлюз недоступен по адресу " + at +
               ": соединение отклонено.\r\nПроверьте адрес и порт СМС-шлюза в настройках СМС-рассылки.";
    };
    struct Case {
        const char *name;
        QString host, probeHost;
        int port;
        QString message;
    };
    const Case cases[] = {
        {"answers", "127.0.0.1", "", up, ""},
        {"answers, probe host unasked", "127.0.0.1", "127.0.0.2", up, ""},
        {"refused", "127.0.0.1", "", closed, unreachable("127.0.0.1:" + QString::number(closed))},
        {"refused, same probe host", "127.0.0.1", "127.0.0.1", closed,
         unreachable("127.0.0.1:" + QString::number(closed))},
        {"refused, probe host answers", "127.0.0.2", "127.0.0.1", up, unreachable("127.0.0.2:" + QString::number(up))},
        // A refusal is an answer: the gateway is named, whatever the probe
        // host says.
        {"refused, probe host silent too", "127.0.0.2", "127.0.0.1", closed,
         unreachable("127.0.0.2:" + QString::number(closed))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSmsGatewaySettings g = s;
        g.host = c.host;
        g.probeHost = c.probeHost;
        g.port = c.port;
        SetSmsGatewaySettingsOverride(&g);
        EXPECT_EQ(SmsGatewayProbe(), c.message);
        EXPECT_EQ(SmsGatewayReachable(), c.message.isEmpty());
    }
    EXPECT_EQ(ProbeHost("127.0.0.1", up, 5000), THostProbe::Reachable);
    EXPECT_EQ(ProbeHost("127.0.0.1", closed, 5000), THostProbe::Refused);
    EXPECT_EQ(ProbeHost("", up, 5000), THostProbe::UnknownHost);
}

// The verdict by what the probes met, for gateways away from this machine
// (nothing is connected here): "no Internet" only for a silent or unrouted
// gateway whose probe host does not answer either, or, without a probe host
// of its own, for a machine without a route; never for a refusal or a
// gateway on this machine.
TEST(SmsGatewayProbeVerdict, NoInternetOnlyWhenTheNetworkIsOutOfReach)
{
    using P = THostProbe;
    const QString none = kNoInternetMessage;
    auto named = [](const QString &at, const char *why) {
        return "СМС-шлюз недоступен по адресу " + at + ": " + QString::fromUtf8(why) +
               ".\r\nПроверьте адрес и порт СМС-шлюза в настройках СМС-рассылки.";
    };
    struct Case {
        const char *name;
        QString host;
        P gateway;
        QString probeHost;
        P probe;
        QString message;
        bool probeAsked;
    };
    const Case cases[] = {
        {"silent, probe answers", "sms.example.org", P::TimedOut, "www.example.org", P::Reachable,
         named("sms.example.org:80", "узел не отвечает"), true},
        {"silent, probe silent", "sms.example.org", P::TimedOut, "www.example.org", P::TimedOut, none, true},
        {"no route, probe silent", "sms.example.org", P::NoNetwork, "www.example.org", P::NoNetwork, none, true},
        {"refused, probe silent", "sms.example.org", P::Refused, "www.example.org", P::TimedOut,
         named("sms.example.org:80", "соединение отклонено"), false},
        {"loopback silent, probe silent", "127.0.0.1", P::TimedOut, "www.example.org", P::TimedOut,
         named("127.0.0.1:80", "узел не отвечает"), false},
        {"localhost, no route", "localhost", P::NoNetwork, "", P::NoNetwork, named("localhost:80", "узел не отвечает"),
         false},
        {"no route, no probe host", "sms.example.org", P::NoNetwork, "", P::NoNetwork, none, false},
        {"name unknown, no probe host", "sms.example.org", P::UnknownHost, "sms.example.org", P::UnknownHost,
         named("sms.example.org:80", "адрес не найден"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        const QString verdict = SmsProbeVerdict(c.host, 80, c.gateway, c.probeHost, [&] {
            asked = true;
            return c.probe;
        });
        EXPECT_EQ(verdict, c.message);
        EXPECT_EQ(asked, c.probeAsked);
    }
}

}  // namespace
