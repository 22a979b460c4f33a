// Sends through the real SMTP test peer on loopback: plain and implicit TLS,
// login, refusals, silent servers, stops and the client's own checks.
#include "smtppeer.h"
#include "smtpcheck.h"
#include "sslhtmlsmtp.h"
#include "cp1251.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using qztest::SmtpPeer;

namespace {

// Collects what the client reports through its callbacks, in the order they arrive, so a test can
// compare whole sequences afterwards.
struct Events {
    // One entry per OnRequestDone call: the request that finished and its error code, where 0
    // means success.
    QList<std::pair<int, int>> done;  // request, error
    QStringList responses;
    QStringList display;
};

class SmtpSend : public ::testing::Test {
protected:
    // Each test takes the shared peer and fresh sender and recipient addresses. Messages and
    // transcripts looked up by these addresses then hold only this test's traffic.
    void SetUp() override
    {
        QString why;
        peer = SmtpPeer::Get(&why);
        ASSERT_NE(peer, nullptr) << why.toStdString();
        sender = SmtpPeer::UniqueAddress(QStringLiteral("sender"));
        rcpt = SmtpPeer::UniqueAddress(QStringLiteral("rcpt"));
        // The peer's certificates are issued by its own CA. Giving that CA file to the shared
        // context lets verification succeed. Tests that expect a refusal swap in a context without
        // it.
        trusted.CaFile = peer->CaFile;
    }

    // Fills in every setting a letter needs, so each test changes only what it exercises.
    // Callbacks are attached only when ev is given. They keep the raw pointer, so the Events
    // object must outlive the client's calls.
    void prepare(TSslSmtpCli &c, int port, bool tls, Events *ev = nullptr)
    {
        c.Host = peer->Host;
        c.Port = QString::number(port);
        c.SslType = tls ? TSmtpSslType::Implicit : TSmtpSslType::None;
        c.SslContext = &trusted;
        c.ConnectTimeoutMs = 5000;
        c.TimeoutMs = 5000;
        c.FromName = sender;
        c.RcptName = {rcpt};
        // Display names and the subject pass through EncodeHeaderWord because they are Cyrillic.
        // The first test checks the encoded subject byte for byte.
        c.HdrFrom = EncodeHeaderWord(QStringLiteral("Отдел продаж")) + QStringLiteral(" <") + sender + u'>';
        c.HdrTo = rcpt;
        c.HdrSubject = EncodeHeaderWord(QStringLiteral("Коммерческое предложение"));
        c.XMailer = QStringLiteral("Tarvolin");
        if (ev) {
            c.OnRequestDone = [ev](TSslSmtpCli *, TSmtpRequest rq, int err) { ev->done.append({rq, err}); };
            c.OnResponse = [ev](TSslSmtpCli *, const QString &l) { ev->responses << l; };
            c.OnDisplay = [ev](TSslSmtpCli *, const QString &l) { ev->display << l; };
        }
    }

    // The sending threads' sequence: open, mail, then drop the connection.
    static bool send(TSslSmtpCli &c)
    {
        // The result of OpenSync is not looked at. When the open fails, MailSync also fails and
        // keeps the open's error code, as RefusedConnectionIsASocketError checks.
        c.OpenSync();
        const bool ok = c.MailSync();
        // Abort rather than QuitSync, so the transcript never shows QUIT.
        // HtmlLetterWithLoginOverPlainConnection asserts this.
        c.Abort();
        return ok;
    }

    // sender and rcpt are reassigned inside some loops, so each case gets its own mailbox and its
    // own peer rules.
    const SmtpPeer *peer = nullptr;
    QString sender, rcpt;
    TSslContext trusted;
};

// Binds a socket to port 0 on loopback, so the kernel picks a free port, then reads that port back
// and closes the socket. Nothing listens there, and a connect to it is expected to be refused.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST_F(SmtpSend, HtmlLetterWithLoginOverPlainConnection)
{
    // The temporary directory removes the picture when the test ends.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("logo.gif"));
    QFile f(picture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the attachment's Content-ID is checked, not the image bytes, so any 500 bytes will do.
    f.write(QByteArray(500, '\x47'));
    f.close();

    TASSLHtmlSmtpCli c;
    Events ev;
    prepare(c, peer->Port, false, &ev);
    c.AuthType = TSmtpAuthType::Login;
    c.Username = peer->User;
    c.Password = peer->Password;
    // The second HTML line begins with a dot. On the wire it must be dot-stuffed, and the peer
    // must store it unchanged.
    c.HtmlText = {QStringLiteral("<p>Здравствуйте!</p>"), QStringLiteral(".<img src=\"cid:IMAGE1\">")};
    c.SetEmailImages({picture});
    ASSERT_TRUE(send(c)) << c.ErrorMessage.toStdString();
    EXPECT_EQ(c.ErrorCode, 0);
    EXPECT_TRUE(c.ErrorMessage.isEmpty());
    EXPECT_TRUE(c.AuthDone);
    // Exactly two completions, open then mail, both with error 0. An extra or failed step changes
    // the list.
    EXPECT_EQ(ev.done, (QList<std::pair<int, int>>{{smtpOpen, 0}, {smtpMail, 0}}));

    const QList<QByteArray> got = peer->Messages(rcpt);
    ASSERT_EQ(got.size(), 1);
    const QByteArray &m = got[0];
    // The expected subject is built with the same cp1251 and Base64 helpers as an encoded word, so
    // the check does not depend on a literal.
    EXPECT_TRUE(m.contains("\r\nSubject: =?windows-1251?B?" + EncodeBase64(toCp1251(QStringLiteral("Коммерческое предложение"))) + "?=\r\n"));
    EXPECT_TRUE(m.contains("\r\nX-Mailer: Tarvolin\r\n"));
    // The first HTML line must arrive quoted-printable encoded, including the tags.
    EXPECT_TRUE(m.contains("\r\n<p>=C7=E4=F0=E0=E2=F1=F2=E2=F3=E9=F2=E5!</p>\r\n"));
    // The line that starts with a dot arrives as written (dot-stuffing undone).
    EXPECT_TRUE(m.contains("\r\n.<img src=3D\"cid:IMAGE1\">\r\n"));
    EXPECT_TRUE(m.contains("Content-ID: <IMAGE1>"));

    // The transcript is read after the client's Abort, so every command the client sent is in it.
    const QString t = peer->WaitClosedTranscript(rcpt);
    ASSERT_FALSE(t.isEmpty());
    EXPECT_TRUE(t.contains(QStringLiteral("C: AUTH LOGIN\n")));
    EXPECT_TRUE(t.contains(QStringLiteral("S: 235 ")));
    EXPECT_TRUE(t.contains(QStringLiteral("C: MAIL FROM:<") + sender + QStringLiteral(">\n")));
    EXPECT_TRUE(t.contains(QStringLiteral("C: RCPT TO:<") + rcpt + QStringLiteral(">\n")));
    EXPECT_FALSE(t.contains(QStringLiteral("C: QUIT")));  // dropped, not quit

    // The login never reaches an event.
    const QString user64 = QString::fromLatin1(peer->User.toUtf8().toBase64());
    const QString pass64 = QString::fromLatin1(peer->Password.toUtf8().toBase64());
    for (const QString &l : ev.display)
        EXPECT_FALSE(l.contains(QStringLiteral("AUTH"))) << l.toStdString();
    for (const QString &l : ev.display + ev.responses) {
        EXPECT_FALSE(l.contains(pass64) || l.contains(peer->Password) || l.contains(user64)) << l.toStdString();
    }
    EXPECT_TRUE(ev.display.contains(QStringLiteral("> MAIL FROM:<") + sender + u'>'));
    EXPECT_TRUE(ev.responses.contains(QStringLiteral("250 2.0.0 OK queued")));
}

TEST_F(SmtpSend, ImplicitTlsVerifiedByAddressAndByName)
{
    // One IP literal and one host name: the certificate must match in both forms for the letter to
    // go.
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        TSslSmtpCli c;
        prepare(c, peer->TlsPort, true);
        c.Host = host;
        c.MailMessage = {QStringLiteral("Текст письма")};
        EXPECT_TRUE(send(c)) << host.toStdString() << ": " << c.ErrorMessage.toStdString();
    }
    // Both loop iterations deliver to the same rcpt, so the peer holds two letters.
    EXPECT_EQ(peer->Messages(rcpt).size(), 2);
    // A second letter through the same context resumes the session.
    TSslSmtpCli c;
    prepare(c, peer->TlsPort, true);
    c.MailMessage = {QStringLiteral("again")};
    EXPECT_TRUE(send(c)) << c.ErrorMessage.toStdString();
    EXPECT_TRUE(c.SessionReused);
}

TEST_F(SmtpSend, CertificatesThatDoNotVerifyAreRefused)
{
    // With no CA file the context falls back to the system store alone, so the peer's certificate
    // has no known issuer.
    TSslContext systemOnly;  // the system store does not know the test CA
    systemOnly.CaFile.clear();
    const struct {
        const char *name;
        int port;
        TSslContext *context;
        const char *reason;
    } cases[] = {
        {"untrusted", peer->TlsPort, &systemOnly, "unable to get local issuer certificate"},
        {"wrong name", peer->WrongNamePort, &trusted, "mismatch"},
    };
    // Each case must fail at the TLS step. Both the open and the mail report smtpErrCertificate.
    // The message carries the Russian prefix and the verification reason text from the table.
    for (const auto &cs : cases) {
        TSslSmtpCli c;
        Events ev;
        prepare(c, cs.port, true, &ev);
        c.SslContext = cs.context;
        c.MailMessage = {QStringLiteral("x")};
        EXPECT_FALSE(send(c)) << cs.name;
        EXPECT_EQ(c.ErrorCode, smtpErrCertificate) << cs.name;
        EXPECT_TRUE(c.ErrorMessage.contains(QStringLiteral("не прошёл проверку"))) << c.ErrorMessage.toStdString();
        EXPECT_TRUE(c.ErrorMessage.contains(QLatin1String(cs.reason))) << c.ErrorMessage.toStdString();
        EXPECT_EQ(ev.done, (QList<std::pair<int, int>>{{smtpOpen, smtpErrCertificate}, {smtpMail, smtpErrCertificate}}));
        EXPECT_TRUE(ev.responses.isEmpty()) << cs.name;  // not a word read from an unverified peer
    }
    EXPECT_TRUE(peer->Messages(rcpt).isEmpty());
}

// The TLS port is used, so the wrong password is sent encrypted. The server's 535 reply becomes
// the error code and the error message verbatim, and the failing step is recorded as smtpAuth.
TEST_F(SmtpSend, WrongPasswordGivesThe535Reply)
{
    TSslSmtpCli c;
    Events ev;
    prepare(c, peer->TlsPort, true, &ev);
    c.AuthType = TSmtpAuthType::Login;
    c.Username = peer->User;
    c.Password = QStringLiteral("not the password");
    c.MailMessage = {QStringLiteral("x")};
    EXPECT_FALSE(send(c));
    EXPECT_EQ(c.ErrorCode, 535);
    EXPECT_EQ(c.ErrorMessage, QStringLiteral("535 5.7.8 Authentication credentials invalid"));
    EXPECT_EQ(c.ErrorRequest, smtpAuth);
    EXPECT_EQ(ev.done, (QList<std::pair<int, int>>{{smtpOpen, 535}, {smtpMail, 535}}));
    EXPECT_TRUE(peer->Messages(rcpt).isEmpty());
}

TEST_F(SmtpSend, ScriptedRefusalsGiveTheServersText)
{
    // Each rule is a script line for the peer: a command, then the reply it should give. bySender
    // chooses whether the rule is keyed to the sender or to the recipient address.
    const struct {
        const char *rule;
        bool bySender;
        int code;
        const char *text;
        TSmtpRequest request;
    } cases[] = {
        {"RCPT 550 5.1.1 No such user here", false, 550, "550 5.1.1 No such user here", smtpRcptTo},
        {"RCPT 450 4.2.1 Mailbox busy", false, 450, "450 4.2.1 Mailbox busy", smtpRcptTo},
        {"END 554 5.6.0 Message rejected", false, 554, "554 5.6.0 Message rejected", smtpDataEnd},
        {"MAIL 553 5.7.1 Sender 'x' refused", true, 553, "553 5.7.1 Sender 'x' refused", smtpMailFrom},
    };
    for (const auto &cs : cases) {
        // Fresh addresses per case, so a rule set for an earlier case cannot affect this one.
        rcpt = SmtpPeer::UniqueAddress(QStringLiteral("refused"));
        sender = SmtpPeer::UniqueAddress(QStringLiteral("sender"));
        // MAIL rules are keyed to the sender because the peer sees MAIL FROM before any recipient.
        peer->SetRules(cs.bySender ? sender : rcpt, QString::fromLatin1(cs.rule));
        TSslSmtpCli c;
        prepare(c, peer->Port, false);
        c.MailMessage = {QStringLiteral("x")};
        EXPECT_FALSE(send(c)) << cs.rule;
        // The server's reply code becomes ErrorCode, its whole line becomes ErrorMessage, and
        // ErrorRequest names the command that drew it. For example, the END rule fails at
        // smtpDataEnd with 554.
        EXPECT_EQ(c.ErrorCode, cs.code) << cs.rule;
        EXPECT_EQ(c.ErrorMessage, QString::fromLatin1(cs.text)) << cs.rule;
        EXPECT_EQ(c.ErrorRequest, cs.request) << cs.rule;
        EXPECT_TRUE(peer->Messages(rcpt).isEmpty()) << cs.rule;
    }
}

TEST_F(SmtpSend, SilentServersEndByTimeOut)
{
    // No greeting at all, and a server that stops answering at RCPT.
    peer->SetRules(rcpt, QStringLiteral("RCPT stall"));
    // The no-greeting case uses SilentPort, so the rcpt rule matters only for the RCPT case. Both
    // must end at the step that was waiting, with smtpErrTimeout.
    const struct {
        const char *name;
        int port;
        TSmtpRequest request;
    } cases[] = {{"no greeting", peer->SilentPort, smtpConnect}, {"stall at RCPT", peer->Port, smtpRcptTo}};
    for (const auto &cs : cases) {
        TSslSmtpCli c;
        Events ev;
        prepare(c, cs.port, false, &ev);
        // At 300 ms each case should end well under the 10 s bound checked below.
        c.TimeoutMs = 300;
        c.MailMessage = {QStringLiteral("x")};
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(send(c)) << cs.name;
        EXPECT_LT(t.elapsed(), 10000) << cs.name;
        EXPECT_EQ(c.ErrorCode, smtpErrTimeout) << cs.name;
        EXPECT_TRUE(c.ErrorMessage.startsWith(QStringLiteral("426 Timeout"))) << c.ErrorMessage.toStdString();
        EXPECT_EQ(c.ErrorRequest, cs.request) << cs.name;
        // Whatever step timed out, the last completion reported is the mail request carrying
        // smtpErrTimeout.
        EXPECT_EQ(ev.done.last(), std::make_pair(int(smtpMail), int(smtpErrTimeout))) << cs.name;
    }
}

TEST_F(SmtpSend, EveryReplyHasAWholeReplyDeadline)
{
    // A server that sends a byte every 100 ms never finishes its reply: the
    // limit counts from the reply's start, not from its last byte.  The
    // reply after the message data has a limit of its own.
    const struct {
        const char *name;
        const char *rule;
        int timeoutMs, dataEndTimeoutMs;
        bool sent;
        TSmtpRequest request;
    } cases[] = {
        {"drip at RCPT", "RCPT drip 100", 800, 600000, false, smtpRcptTo},
        {"drip after the data", "END drip 100", 5000, 800, false, smtpDataEnd},
        {"slow verdict within its own limit", "END delay 1200", 300, 5000, true, smtpConnect},
        {"verdict beyond its limit", "END delay 3000", 5000, 400, false, smtpDataEnd},
    };
    for (const auto &cs : cases) {
        rcpt = SmtpPeer::UniqueAddress(QStringLiteral("drip"));
        peer->SetRules(rcpt, QString::fromLatin1(cs.rule));
        TSslSmtpCli c;
        prepare(c, peer->Port, false);
        c.TimeoutMs = cs.timeoutMs;
        c.DataEndTimeoutMs = cs.dataEndTimeoutMs;
        c.MailMessage = {QStringLiteral("x")};
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(send(c), cs.sent) << cs.name << ": " << c.ErrorMessage.toStdString();
        EXPECT_LT(t.elapsed(), 8000) << cs.name;
        if (!cs.sent) {
            EXPECT_EQ(c.ErrorCode, smtpErrTimeout) << cs.name;
            EXPECT_EQ(c.ErrorRequest, cs.request) << cs.name;
        }
        // Without a verdict on data that went out the letter's fate is
        // unknown; a time-out before the data leaves it not sent.
        EXPECT_EQ(c.VerdictAbandoned, !cs.sent && cs.request == smtpDataEnd) << cs.name;
    }
}

TEST_F(SmtpSend, AStopWaitsForTheVerdictOnSentData)
{
    // The stop comes while the server holds its reply to the data: the
    // client waits for it and reports the letter as the server answered.
    for (const char *verdict : {"", "554 5.6.0 Rejected"}) {
        rcpt = SmtpPeer::UniqueAddress(QStringLiteral("verdict"));
        // An empty verdict adds no second rule, so only the delay applies and the letter is
        // accepted. Otherwise the delayed reply is the 554 refusal.
        peer->SetRules(rcpt, QStringLiteral("END delay 700") + (*verdict ? QStringLiteral("\nEND ") + QLatin1String(verdict) : QString()));
        std::atomic<bool> stop{false};
        std::thread stopper;
        TSslSmtpCli c;
        prepare(c, peer->Port, false);
        c.StopCheck = [&stop] { return stop.load(); };
        // The stop is armed only once "> DATA" is displayed and fires 200 ms later, inside the
        // peer's 700 ms delay on the verdict. stopper is captured by reference so it can be joined
        // below.
        c.OnDisplay = [&stop, &stopper](TSslSmtpCli *, const QString &l) {
            if (l == QStringLiteral("> DATA"))
                stopper = std::thread([&stop] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    stop = true;
                });
        };
        c.MailMessage = {QStringLiteral("x")};
        const bool ok = send(c);
        // A thread that cannot be joined means "> DATA" was never displayed, so the stop never
        // fired.
        ASSERT_TRUE(stopper.joinable());
        stopper.join();
        EXPECT_TRUE(stop.load());
        // The client waited out the delay despite the stop. The outcome follows the server's
        // verdict: refused with its text, or delivered once.
        if (*verdict) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(c.ErrorMessage, QLatin1String(verdict));
            EXPECT_TRUE(peer->Messages(rcpt).isEmpty());
        } else {
            EXPECT_TRUE(ok) << c.ErrorMessage.toStdString();
            EXPECT_EQ(peer->Messages(rcpt).size(), 1);
        }
    }
    // Before the data the stop still cuts the wait (nothing was sent).
    rcpt = SmtpPeer::UniqueAddress(QStringLiteral("verdict"));
    // The RCPT reply is held for 3000 ms and the stop fires at 300 ms. Finishing under 2500 ms
    // shows the stop cut the wait before any data was sent.
    peer->SetRules(rcpt, QStringLiteral("RCPT delay 3000"));
    TSslSmtpCli c;
    prepare(c, peer->Port, false);
    std::atomic<bool> stop{false};
    c.StopCheck = [&stop] { return stop.load(); };
    c.MailMessage = {QStringLiteral("x")};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(send(c));
    stopper.join();
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(c.ErrorRequest, smtpRcptTo);
    EXPECT_TRUE(peer->Messages(rcpt).isEmpty());
}

TEST_F(SmtpSend, StopAndTerminationEndAWaitPromptly)
{
    for (const bool termination : {false, true}) {
        std::atomic<bool> stop{false};
        TSslSmtpCli c;
        prepare(c, peer->SilentPort, false);
        // SilentPort never greets, so without the stop or the termination flag this open would
        // wait ten minutes.
        c.TimeoutMs = 600000;  // only the stop can end this wait
        c.StopCheck = [&stop] { return stop.load(); };
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (termination)
                TSslSmtpCli::ApplicationTerminated = true;
            else
                stop = true;
        });
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c.OpenSync());
        stopper.join();
        TSslSmtpCli::ApplicationTerminated = false;
        EXPECT_LT(t.elapsed(), 10000);
        // A stop or a termination is reported the same way as a time-out: smtpErrTimeout with a
        // "426 Timeout" message.
        EXPECT_EQ(c.ErrorCode, smtpErrTimeout);
        EXPECT_TRUE(c.ErrorMessage.startsWith(QStringLiteral("426 Timeout"))) << c.ErrorMessage.toStdString();
        EXPECT_FALSE(c.Connected());
    }
}

TEST_F(SmtpSend, BadAddressesAreRefusedBeforeAnyCommand)
{
    const QString token = SmtpPeer::UniqueAddress(QStringLiteral("evil"));
    // The first address carries CR LF and a second RCPT command naming token. The others use a
    // space, a comma list, a double @ and angle brackets. Each must be rejected before it reaches
    // the wire.
    const QString bad[] = {QStringLiteral("a@qz.test\r\nRCPT TO:<") + token + u'>', QStringLiteral("a b@qz.test"),
                           QStringLiteral("a@qz.test,") + token, QStringLiteral("a@@qz.test"), QStringLiteral("<a@qz.test>")};
    for (const QString &address : bad) {
        // Set before the open: nothing connects at all.
        TSslSmtpCli c;
        prepare(c, peer->Port, false);
        c.RcptName = {address};
        c.HdrTo = address;
        c.MailMessage = {QStringLiteral("x")};
        // Printable is used for the failure output because the address may hold CR LF.
        EXPECT_FALSE(send(c)) << Printable(address).toStdString();
        EXPECT_EQ(c.ErrorCode, smtpErrBadAddress);
        EXPECT_TRUE(c.ErrorMessage.startsWith(QStringLiteral("501 5.1.3 Недопустимый адрес получателя"))) << c.ErrorMessage.toStdString();
        // Even when the address held a line break, the error message stays on one line.
        EXPECT_FALSE(c.ErrorMessage.contains(u'\n'));
        // Set after the open: no MAIL FROM follows.
        TSslSmtpCli d;
        prepare(d, peer->Port, false);
        d.MailMessage = {QStringLiteral("x")};
        ASSERT_TRUE(d.OpenSync()) << d.ErrorMessage.toStdString();
        d.FromName = address;
        EXPECT_FALSE(d.MailSync());
        EXPECT_EQ(d.ErrorCode, smtpErrBadAddress);
        EXPECT_EQ(d.ErrorRequest, smtpMailFrom);
        EXPECT_TRUE(d.QuitSync());
    }
    // The peer never saw the token in any session, so the injected RCPT was never sent.
    EXPECT_TRUE(peer->Transcripts(token).isEmpty());
}

TEST_F(SmtpSend, UnreadableFileFailsTheLetterBeforeMailFrom)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.pdf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file exists when it is added to EmailFiles and is removed before sending, so only the
    // read during the send can fail.
    f.close();
    TASSLHtmlSmtpCli c;
    prepare(c, peer->Port, false);
    c.HtmlText = {QStringLiteral("<p>x</p>")};
    c.EmailFiles = {path};
    QFile::remove(path);
    EXPECT_FALSE(send(c));
    // A local read failure gives smtpErrLocal with the file name in the message. The transcript
    // check shows it happens before MAIL FROM.
    EXPECT_EQ(c.ErrorCode, smtpErrLocal);
    EXPECT_TRUE(c.ErrorMessage.contains(QStringLiteral("gone.pdf")));
    for (const QString &t : peer->Transcripts(sender))
        EXPECT_FALSE(t.contains(QStringLiteral("MAIL FROM"))) << t.toStdString();
    EXPECT_TRUE(peer->Messages(rcpt).isEmpty());
}

TEST_F(SmtpSend, RefusedConnectionIsASocketError)
{
    TSslSmtpCli c;
    Events ev;
    prepare(c, closedPort(), false, &ev);
    EXPECT_FALSE(c.OpenSync());
    EXPECT_EQ(c.ErrorCode, smtpErrRefused);
    // Socket errors sit at 10000 and above, apart from the three-digit SMTP reply codes.
    EXPECT_GE(c.ErrorCode, 10000);
    EXPECT_FALSE(c.MailSync());
    EXPECT_EQ(c.ErrorCode, smtpErrRefused);  // the open's reason stays
    EXPECT_EQ(ev.done, (QList<std::pair<int, int>>{{smtpOpen, smtpErrRefused}, {smtpMail, smtpErrRefused}}));
}

TEST_F(SmtpSend, AccountChecksOfTheSettingsWindow)
{
    // The aggregate holds host, port text, implicit-TLS flag, user and password.
    TSmtpAccount good{peer->Host, QString::number(peer->TlsPort), true, peer->User, peer->Password};
    QString error;
    EXPECT_TRUE(SmtpConnectionTest(good, &error, 5000, &trusted)) << error.toStdString();
    EXPECT_TRUE(SmtpLoginTest(good, &error, 5000, &trusted)) << error.toStdString();

    TSmtpAccount wrongPassword = good;
    wrongPassword.Password = QStringLiteral("wrong");
    // The connection check never logs in, so a wrong password passes it. Only the login check
    // surfaces the server's 535.
    EXPECT_TRUE(SmtpConnectionTest(wrongPassword, &error, 5000, &trusted));
    EXPECT_FALSE(SmtpLoginTest(wrongPassword, &error, 5000, &trusted));
    EXPECT_TRUE(error.startsWith(QStringLiteral("535 "))) << error.toStdString();

    TSmtpAccount silent = good;
    silent.Port = QString::number(peer->SilentPort);
    silent.Ssl = false;
    // Silent port without TLS and a 300 ms limit: the connection check fails with the same "426
    // Timeout" text the client uses for sends.
    EXPECT_FALSE(SmtpConnectionTest(silent, &error, 300, &trusted));
    EXPECT_TRUE(error.startsWith(QStringLiteral("426 Timeout"))) << error.toStdString();
}
