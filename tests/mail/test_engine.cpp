// The campaign engine against the real SMTP test peer and real Firebird:
// whole campaigns with refusals, personal letters, stop and pause, an
// unreachable server and a missing picture; and the merge-token rules.
#include "mailermanager.h"
#include "schema_support.h"
#include "smtppeer.h"

#include "cp1251.h"
#include "dbsession.h"
#include "failedmailfilter.h"
#include "globals.h"
#include "imagescan.h"
#include "inifile.h"
#include "serverfiles.h"
#include "mimecodec.h"
#include "smtpcli.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using qztest::Mode;
using qztest::SmtpPeer;
using schematest::Session;

namespace {

void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Stands in for the main window: counts the engine's messages.
class NotifyWindow : public QObject {
public:
    int started = 0;
    int last = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == wm_start_email)
            ++started;
        else if (e->type() == wm_last_email)
            ++last;
        else
            return QObject::event(e);
        return true;
    }
};

QStringList rows(DbSession &s, const QString &sql, const QVariantList &params = {})
{
    QStringList out;
    auto ds = s.NewDataSetP(sql, params);
    ds->open();
    for (ds->first(); !ds->eof(); ds->next()) {
        QStringList cells;
        for (int i = 0; i < ds->fieldCount(); ++i)
            cells << ds->field(i).asString();
        out << cells.join(u'|');
    }
    ds->close();
    return out;
}

QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The outcome lines of each letter's block in a campaign log, one count a
// block: a letter says once what became of it.
std::vector<int> outcomesPerLetter(const QString &log)
{
    std::vector<int> out;
    const QStringList blocks = log.split(QStringLiteral("***************>"));
    for (qsizetype b = 1; b < blocks.size(); ++b) {
        int n = 0;
        for (const char *cue : {"Сообщение отправлено!", "Сообщение не отправлено!", "Неизвестно, доставлено ли сообщение!",
                                "error message: Письмо не отправлялось"})
            n += blocks[b].count(QString::fromUtf8(cue));
        out.push_back(n);
    }
    return out;
}

// A server of this test's own on a loopback port: takes connections, says
// nothing, and counts them.
class CountingSilentServer {
public:
    CountingSilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!done_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    const int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        held_.push_back(c);
                        ++accepted_;
                    }
                }
            }
        });
    }
    ~CountingSilentServer()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int c : held_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;  // the accepting thread's
    std::thread thread_;
};

class Campaign : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        ensureApp();
        if (GetParam() == Mode::Server && !qztest::serverAvailable())
            GTEST_SKIP() << "Firebird loopback server not started (run ./test.sh)";
        QString why;
        peer = SmtpPeer::Get(&why);
        ASSERT_NE(peer, nullptr) << why.toStdString();
        home = qztest::makeTempDir(QStringLiteral("campaign-home"));
        qputenv("QZ_HOME", QFile::encodeName(home));
        TIniFile ini(home + QStringLiteral("/qz.ini"));
        ini.WriteString(QStringLiteral("SMTP"), QStringLiteral("CAFile"), peer->CaFile);
        ini.WriteString(QStringLiteral("SMTP"), QStringLiteral("TimeoutMs"), QStringLiteral("5000"));
        dbPath = schematest::copyTemplate(QStringLiteral("campaign"));
        s.open(GetParam(), dbPath, true);
        DatabaseAlias = QFileInfo(dbPath).completeBaseName();
        NoThreadsSwitch = false;
        delete MailerManager;
        MailerManager = nullptr;
        EnsureMailerManager();
        tokens.Words[0] = QStringLiteral("[ИО]");
        tokens.Words[1] = QStringLiteral("[NAME]");
    }
    void TearDown() override
    {
        delete MailerManager;
        MailerManager = nullptr;
        NoThreadsSwitch = false;
        if (!dbPath.isEmpty())
            QDir(QFileInfo(dbPath).absolutePath() + u'/' + DatabaseAlias + QStringLiteral("_Files")).removeRecursively();
        if (!home.isEmpty())
            QDir(home).removeRecursively();
        qunsetenv("QZ_HOME");
    }

    // A client (with its own address) and, when contact is set, a contact
    // person of it with the address instead.
    TRcptRec addRecipient(int id, const QString &address, bool contact = false)
    {
        const QString name = QStringLiteral("ООО Клиент %1").arg(id);
        s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME, EMAIL) values (?, ?, ?)"), {id, name, address});
        TRcptRec r;
        r.ID_CLIENT = id;
        r.rcptname = address;
        r.whom = QStringLiteral("основной Email-адрес клиента");
        if (contact) {
            s.ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, EMAIL) values (?, ?, ?, ?)"),
                       {id + 100000, id, QStringLiteral("Иванов"), address});
            r.id_contact = QString::number(id + 100000);
            r.whom = QStringLiteral("контактное лицо");
        }
        r.subj[0] = r.body[0] = QStringLiteral("Иван Петрович %1").arg(id);
        r.subj[1] = name;
        r.body[1] = ConvertFieldToHtml(name);
        return r;
    }

    TMailer *newMailer(int port, bool tls)
    {
        auto *m = new TMailer;
        m->FIsHtml = true;
        m->FUseSsl = tls;
        m->FHost = peer->Host;
        m->FPort = QString::number(port);
        m->FAuthLogin = true;
        m->FUserName = peer->User;
        m->FPassword = peer->Password;
        m->FFromAddress = sender;
        m->FHdrFrom = EncodeHeaderWord(QStringLiteral("Отдел продаж")) + QStringLiteral(" <") + sender + u'>';
        m->FSubject = QStringLiteral("Предложение для [NAME]");
        m->FBody = QStringLiteral("<p>Здравствуйте, [ИО]!</p>\n<p>Ваша компания [NAME].</p>");
        m->FTokens = tokens;
        m->FPersonal = true;
        return m;
    }

    // Starts the campaign and pumps events until its last thread has ended
    // and the main window has its message.
    void run(TMailer *m, int threads, const std::function<void(TMailer *)> &during = {})
    {
        StartCampaign(s, m, std::make_unique<TCustomThreadsInfo>(), threads, &notify);
        QElapsedTimer t;
        t.start();
        while ((MailerManager->GetIsWorking() || notify.last == 0) && t.elapsed() < 120000) {
            QCoreApplication::processEvents();
            if (during)
                during(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QCoreApplication::processEvents();
        ASSERT_FALSE(MailerManager->GetIsWorking());
        ASSERT_EQ(notify.last, 1);
        WriteCampaignTotals(s, m->FMailingID);
    }

    int count(const QString &sql, const QVariantList &params = {})
    {
        return s.SelectRowP(sql, params).toInt();
    }

    // The letters the peer received are exactly the rows with STATUS 1, and
    // none came twice.
    void expectRowsAsThePeerGotThem(const TMailer *m, const QStringList &addresses)
    {
        for (const QString &a : addresses) {
            const int got = peer->Messages(a).size();
            EXPECT_LE(got, 1) << a.toStdString();
            EXPECT_EQ(got, count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and EMAIL = ? and STATUS = 1"),
                                 {m->FMailingID, a}))
                << a.toStdString();
        }
    }

    const SmtpPeer *peer = nullptr;
    Session s;
    QString dbPath, home;
    QString sender = SmtpPeer::UniqueAddress(QStringLiteral("campaign"));
    TMergeTokens tokens;
    NotifyWindow notify;
};

}  // namespace

TEST(MergeTokens, ReplacementRules)
{
    TMergeTokens t;
    t.Words[1] = QStringLiteral("[NAME]");
    t.Words[3] = QStringLiteral("[CHIEF]");
    t.Words[10] = QStringLiteral("[F6]");
    TMergeValues v;
    v[1] = QStringLiteral("ООО [CHIEF] и сыновья");
    v[3] = QStringLiteral("Петров");
    struct Case {
        QString text;
        bool sendRequired;
        QString result;
    };
    const Case cases[] = {
        {QStringLiteral("без токенов"), true, QStringLiteral("без токенов")},
        {QStringLiteral("[NAME]; [NAME]"), false, QStringLiteral("ООО [CHIEF] и сыновья; ООО [CHIEF] и сыновья")},
        // A value holding a later token's word is replaced only when that
        // token also stands in the text.
        {QStringLiteral("[NAME] / [CHIEF]"), false, QStringLiteral("ООО Петров и сыновья / Петров")},
        {QStringLiteral("[name] [F6]"), false, QStringLiteral("[name] ")},
        {QStringLiteral("[name] [F6]"), true, MergeFailureMarker},
    };
    for (const Case &c : cases) {
        t.SendRequired = c.sendRequired;
        QString merged;
        EXPECT_EQ(PersonReplace(t, c.text, v, &merged), c.result) << c.text.toStdString();
        if (c.result == MergeFailureMarker) {
            EXPECT_EQ(merged, QStringLiteral("[name] "));
        }
    }
    EXPECT_TRUE(CheckPersonaly(t, QStringLiteral("x [F6]"), QStringLiteral("text")));
    EXPECT_FALSE(CheckPersonaly(t, QStringLiteral("x"), QStringLiteral("[f6] [Name]")));
    TMergeTokens none;
    EXPECT_FALSE(CheckPersonaly(none, QStringLiteral("x"), QStringLiteral("")));
    EXPECT_EQ(ConvertFieldToHtml(QStringLiteral("A & B <c>\r\nd")), QStringLiteral("A &amp; B &lt;c&gt;<br>d"));
    EXPECT_EQ(ConvertContactToHtml(QStringLiteral("Иван\r\tПетрович\t")), QStringLiteral("ИванПетрович"));
}

TEST(PictureSources, RewrittenAsContentReferences)
{
    TMailer m;
    m.FIsHtml = true;
    m.FBody = QStringLiteral("<img src=\"a.gif\"><img src=\"a.gif\">\n"
                             "<img src=\"cid:IMAGE9\"><img src=\"b.gif\">\n"
                             "<img src=\"http://x.test/p.png\"><img src=\"data:image/png;base64,AA\"><img src=\"c.jpg\">");
    m.PrepareImages();
    // The same source twice in a line is two pictures; a line whose first
    // picture is already a content reference is left alone.
    EXPECT_EQ(m.FBody, QStringLiteral("<img src=\"cid:IMAGE1\"><img src=\"cid:IMAGE2\">\n"
                                      "<img src=\"cid:IMAGE9\"><img src=\"b.gif\">\n"
                                      "<img src=\"http://x.test/p.png\"><img src=\"data:image/png;base64,AA\"><img src=\"cid:IMAGE3\">"));
    EXPECT_EQ(m.FImages, (QStringList{QStringLiteral("a.gif"), QStringLiteral("a.gif"), QStringLiteral("c.jpg")}));

    // A source as HTML writes it names the file it stands for.
    TMailer e;
    e.FIsHtml = true;
    e.FBody = QStringLiteral("<img src=\"/p/a&amp;b &quot;1&quot;&#39;&#x41;.gif\"><img src=\"/p/x&y;.gif\">");
    e.PrepareImages();
    EXPECT_EQ(e.FBody, QStringLiteral("<img src=\"cid:IMAGE1\"><img src=\"cid:IMAGE2\">"));
    EXPECT_EQ(e.FImages, (QStringList{QStringLiteral("/p/a&b \"1\"'A.gif"), QStringLiteral("/p/x&y;.gif")}));
    EXPECT_EQ(DecodeHtmlEntities(QStringLiteral("&lt;&gt;&apos;&#1046;&#x20BD;&#0;&#xD800;&amp&")),
              QStringLiteral("<>'Ж₽&#0;&#xD800;&amp&"));
}

TEST(SmtpReplies, Parsing)
{
    const struct {
        const char *reply, *code, *status;
    } cases[] = {{"550 5.1.1 User unknown", "550", "5.1.1"},
                 {"550 No such user", "550", ""},
                 {" 421 ", "421", ""},
                 {"Сертификат не прошёл проверку", "", ""},
                 {"", "", ""}};
    for (const auto &c : cases) {
        QString code, status;
        ParseSmtpReply(QString::fromUtf8(c.reply), code, status);
        EXPECT_EQ(code, QString::fromLatin1(c.code)) << c.reply;
        EXPECT_EQ(status, QString::fromLatin1(c.status)) << c.reply;
    }
}

TEST_P(Campaign, FiftyRecipientsWithRefusals)
{
    TMailer *m = newMailer(peer->TlsPort, true);
    QStringList refused550, refused554, busy450, accepted;
    for (int i = 1; i <= 50; ++i) {
        const QString address = SmtpPeer::UniqueAddress(QStringLiteral("r%1").arg(i));
        TRcptRec r = addRecipient(i, address, i % 10 == 0);
        if (i % 9 == 0) {
            peer->SetRules(address, QStringLiteral("RCPT 550 5.1.1 No such user 'x'"));
            refused550 << address;
        } else if (i == 25) {
            peer->SetRules(address, QStringLiteral("END 554 5.6.0 Message rejected"));
            refused554 << address;
        } else if (i == 26) {
            peer->SetRules(address, QStringLiteral("RCPT 450 4.2.1 Mailbox busy"));
            busy450 << address;
        } else {
            accepted << address;
        }
        m->AppendRecipient(r);
    }
    // Replies stored before: the 450 address keeps its own, an accepted one
    // loses it.
    s.ExecSQLP(QStringLiteral("update CLIENTS set SMTPREPLYCODE = '550', SMTPREPLYMESSAGE = 'old' where ID_CLIENT in (1, 26)"), {});
    run(m, 4);

    EXPECT_EQ(notify.started, 1);
    EXPECT_GE(m->FProcessed.load(), 50);
    for (int i = 0; i < accepted.size(); ++i) {
        const QList<QByteArray> got = peer->Messages(accepted[i]);
        ASSERT_EQ(got.size(), 1) << accepted[i].toStdString();
    }
    // Merged values of one recipient, in the subject and in the body.
    const QList<QByteArray> first = peer->Messages(accepted[0]);
    EXPECT_TRUE(first[0].contains("Subject: =?windows-1251?B?" +
                                  EncodeBase64(toCp1251(QStringLiteral("Предложение для ООО Клиент 1"))) + "?="));
    EXPECT_TRUE(first[0].contains(EncodeQuotedPrintable({toCp1251(QStringLiteral("<p>Здравствуйте, Иван Петрович 1!</p>"))})[0]));
    for (const QString &a : refused550 + refused554 + busy450)
        EXPECT_TRUE(peer->Messages(a).isEmpty()) << a.toStdString();
    // Every letter has a Date and a Message-ID of its own, on the sender's
    // domain.
    QSet<QByteArray> ids;
    for (const QString &a : accepted) {
        const QByteArray msg = peer->Messages(a).value(0);
        const QByteArray header = msg.left(msg.indexOf("\r\n\r\n") + 2);
        EXPECT_TRUE(header.contains("\r\nDate: ")) << a.toStdString();
        const qsizetype at = header.indexOf("\r\nMessage-ID: <");
        ASSERT_GE(at, 0) << a.toStdString();
        const QByteArray id = header.mid(at + 15, header.indexOf("\r\n", at + 2) - at - 15);
        EXPECT_TRUE(id.endsWith("@qz.test>")) << id.toStdString();
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), accepted.size());

    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ?"), {m->FMailingID}), 50);
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 1"), {m->FMailingID}), accepted.size());
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAIL_WORDS_REPLACE")), 50);
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("50|%1").arg(accepted.size())});
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and ID_CONTACT is not null"), {m->FMailingID}), 5);

    // The reply columns of exactly the refused addresses (550 and 554).
    QStringList marked = rows(s, QStringLiteral("select EMAIL, SMTPREPLYCODE, SMTPREPLYSTATUS, SMTPREPLYMESSAGE from CLIENTS "
                                                "where SMTPREPLYCODE is not null and ID_CLIENT <> 26 "
                                                "union all select EMAIL, SMTPREPLYCODE, SMTPREPLYSTATUS, SMTPREPLYMESSAGE "
                                                "from CONTACTS where SMTPREPLYCODE is not null"));
    QStringList expected;
    for (const QString &a : refused550)
        expected << a + QStringLiteral("|550|5.1.1|550 5.1.1 No such user 'x'");
    for (const QString &a : refused554)
        expected << a + QStringLiteral("|554|5.6.0|554 5.6.0 Message rejected");
    marked.sort();
    expected.sort();
    EXPECT_EQ(marked, expected);
    EXPECT_EQ(rows(s, QStringLiteral("select SMTPREPLYCODE, SMTPREPLYMESSAGE from CLIENTS where ID_CLIENT = 26")),
              QStringList{QStringLiteral("550|old")});

    // Both log files: one block per letter.
    for (const QString &log : {fileText(SendLogFileName()), fileText(SendLog2FileName())}) {
        EXPECT_EQ(log.count(QStringLiteral("***************>")), 50);
        EXPECT_EQ(log.count(QStringLiteral("Сообщение отправлено!")), accepted.size());
        EXPECT_EQ(log.count(QStringLiteral("Сообщение не отправлено!")), 50 - accepted.size());
        EXPECT_EQ(log.count(QStringLiteral(" - НЕ ОТПРАВЛЕНО!!! (550 5.1.1 No such user 'x')")), refused550.size());
        EXPECT_TRUE(log.contains(QStringLiteral("RequestDone Rq=9 Error=554 5.6.0 Message rejected")));
        EXPECT_FALSE(log.contains(peer->Password));
    }
    // The finished campaign keeps its counts, not its rows.
    EXPECT_EQ(m->GetRecipientCount(), 50);
    EXPECT_EQ(MailerManager->Finished(), QList<TMailer *>{m});
}

TEST_P(Campaign, PersonalisationFailureAndTheSwitchNt)
{
    tokens.SendRequired = true;
    tokens.Words[3] = QStringLiteral("[CHIEF]");
    TMailer *m = newMailer(peer->Port, false);
    m->FSubject = QStringLiteral("Для [CHIEF]");
    QStringList addresses;
    for (int i = 1; i <= 30; ++i) {
        addresses << SmtpPeer::UniqueAddress(QStringLiteral("nt%1").arg(i));
        TRcptRec r = addRecipient(i, addresses.last());
        r.subj[3] = i == 7 ? QString() : QStringLiteral("Шеф %1").arg(i);
        m->AppendRecipient(r);
    }
    s.ExecSQLP(QStringLiteral("update CLIENTS set SMTPREPLYCODE = '550', SMTPREPLYMESSAGE = 'kept' where ID_CLIENT = 7"), {});
    NoThreadsSwitch = true;
    run(m, 3);
    NoThreadsSwitch = false;
    EXPECT_TRUE(peer->Messages(addresses[6]).isEmpty());
    for (int i = 0; i < 30; ++i) {
        if (i != 6) {
            EXPECT_EQ(peer->Messages(addresses[i]).size(), 1) << i;
        }
    }
    EXPECT_EQ(rows(s, QStringLiteral("select THEME, STATUS from EMAILS where ID_CLIENT = 7")),
              QStringList{MergeFailureMarker + QStringLiteral("|0")});
    EXPECT_EQ(rows(s, QStringLiteral("select SMTPREPLYMESSAGE from CLIENTS where ID_CLIENT = 7")), QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(fileText(SendLogFileName()).contains(QStringLiteral("Ошибка: Плохая тема \"%@&&&@%\"")));
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("30|29")});
}

TEST_P(Campaign, StopAndPauseInTheMiddle)
{
    // The slow port answers every command after a delay, as over a network.
    TMailer *m = newMailer(peer->SlowPort, false);
    QStringList addresses;
    for (int i = 1; i <= 40; ++i) {
        addresses << SmtpPeer::UniqueAddress(QStringLiteral("stop%1").arg(i));
        m->AppendRecipient(addRecipient(i, addresses.last()));
    }
    bool paused = false, resumed = false, stopped = false;
    int heldAt = -1;
    QElapsedTimer held;
    run(m, 2, [&](TMailer *c) {
        const int done = c->FProcessed.load();
        if (!paused && done >= 4) {
            MailerManager->Pause();
            paused = true;
            // Every recipient's letter was recorded at the start; those not
            // come to yet have no outcome.
            EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ?"), {c->FMailingID}), 40);
            EXPECT_GE(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = ? and "
                                           "DATE_DO is null"),
                            {c->FMailingID, EmailPending}),
                      30);
        } else if (paused && heldAt < 0) {
            // The letters in flight finish, however slowly; no run begins
            // another one.  Then nothing moves.
            if (c->InFlight() == 0) {
                heldAt = c->FProcessed.load();
                held.start();
            }
        } else if (heldAt >= 0 && !resumed && held.elapsed() > 600) {
            EXPECT_EQ(c->FProcessed.load(), heldAt);  // nothing moved while paused
            EXPECT_EQ(c->InFlight(), 0);
            MailerManager->SetPaused(false);
            resumed = true;
        } else if (resumed && !stopped && done >= heldAt + 4) {
            MailerManager->Stop();
            stopped = true;
        }
    });
    ASSERT_TRUE(stopped);
    // Every recipient has its row: the letters tried, and those the stop
    // left untried (status 3), which the history counts and the
    // failed-letter filter finds with the failed ones.
    const int letters =
        count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS <> 3"), {m->FMailingID});
    EXPECT_LT(letters, 40);
    EXPECT_GE(letters, heldAt + 4);
    const int sent = count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 1"), {m->FMailingID});
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("40|%1").arg(sent)});
    EXPECT_GE(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 3"), {m->FMailingID}),
              40 - letters);
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS not in (0, 1, 3)"),
                    {m->FMailingID}),
              0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where 1=1") + FailedMailingCondition(QString::number(m->FMailingID))),
              40 - sent);
    EXPECT_TRUE(fileText(SendLogFileName()).contains(QStringLiteral("Не отправлялось писем: ")));
    // The campaign's counts: the letters tried, and those the stop left
    // (not shown as done).
    EXPECT_EQ(m->FUntried.load(),
              count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 3"), {m->FMailingID}));
    EXPECT_EQ(m->FProcessed.load() + m->FUntried.load(), 40);
    // A stop may cut a letter before its data went out (not sent, and the
    // server has nothing); a letter whose data went out is recorded as the
    // server answered.
    expectRowsAsThePeerGotThem(m, addresses);
    EXPECT_TRUE(fileText(SendLogFileName()).contains(QStringLiteral("Остановка по требованию")));
    // A letter the stop cut in its exchange says so once, as a letter not
    // tried, never with a code as if the server had said it.
    const QString log = fileText(SendLogFileName());
    const std::vector<int> outcomes = outcomesPerLetter(log);
    EXPECT_EQ(outcomes, std::vector<int>(outcomes.size(), 1));
    EXPECT_FALSE(log.contains(QStringLiteral("прервано остановкой"))) << log.toStdString();
    // The next campaign starts without the stop of this one.
    TMailer *next = newMailer(peer->Port, false);
    next->AppendRecipient(addRecipient(100, SmtpPeer::UniqueAddress(QStringLiteral("next"))));
    notify.last = 0;
    run(next, 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 1"), {next->FMailingID}), 1);
}

TEST_P(Campaign, UnreachableServerAndMissingPicture)
{
    // Nothing listens on the port: every letter fails, the campaign ends.
    TMailer *m = newMailer(peer->Port, false);
    m->FPort = QStringLiteral("1");
    for (int i = 1; i <= 5; ++i)
        m->AppendRecipient(addRecipient(i, SmtpPeer::UniqueAddress(QStringLiteral("down%1").arg(i))));
    run(m, 2);
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("5|0")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where SMTPREPLYCODE is not null")), 0);
    EXPECT_TRUE(fileText(SendLogFileName()).contains(QStringLiteral("RequestDone Rq=8 Error=10061")));

    // A picture that is not there fails each letter; the campaign goes on.
    TMailer *p = newMailer(peer->Port, false);
    p->FBody = QStringLiteral("<p>x</p><img src=\"") + home + QStringLiteral("/missing.gif\">");
    const QString address = SmtpPeer::UniqueAddress(QStringLiteral("pic"));
    for (int i = 11; i <= 13; ++i)
        p->AppendRecipient(addRecipient(i, SmtpPeer::UniqueAddress(QStringLiteral("pic%1").arg(i))));
    notify.last = 0;
    run(p, 1);
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {p->FMailingID}),
              QStringList{QStringLiteral("3|0")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from MASSMAILING_FILES where ID_MAILING = ?"), {p->FMailingID}), 0);
    EXPECT_EQ(fileText(SendLogFileName()).count(QStringLiteral("error message: File not found")), 3);
}

TEST_P(Campaign, AttachmentsAndPicturesAreStoredWithTheCampaign)
{
    TMailer *m = newMailer(peer->Port, false);
    const QString pic = home + QStringLiteral("/logo.gif");
    const QString doc = home + QStringLiteral("/Прайс.pdf");
    for (const QString &f : {pic, doc}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
    }
    m->FBody = QStringLiteral("<p>[NAME]</p><img src=\"") + pic + QStringLiteral("\">");
    m->FAttachments = doc;
    const QString address = SmtpPeer::UniqueAddress(QStringLiteral("files"));
    m->AppendRecipient(addRecipient(1, address));
    run(m, 1);
    EXPECT_EQ(rows(s, QStringLiteral("select FILENAME, SIZE, IMAGE_EMBEDED from MASSMAILING_FILES where ID_MAILING = ? "
                                     "order by IMAGE_EMBEDED"),
                   {m->FMailingID}),
              (QStringList{QStringLiteral("Прайс.pdf|1000|0"), QStringLiteral("cid1_logo.gif|1000|1")}));
    EXPECT_TRUE(rows(s, QStringLiteral("select MESSAGE_TEXT from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID})
                    .value(0)
                    .contains(QStringLiteral("cid:IMAGE1")));
    const QList<QByteArray> got = peer->Messages(address);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].contains("Content-ID: <IMAGE1>"));
    EXPECT_TRUE(got[0].contains("X-File-ID: <FILE1>"));
}

TEST_P(Campaign, AStopWaitsForTheVerdictOnLettersWhoseDataWentOut)
{
    // The server takes its time with the reply after the data (300 ms, then
    // 1,500 ms); the stop comes while letters wait for it.
    for (const int delay : {300, 1500}) {
        SCOPED_TRACE(delay);
        TMailer *m = newMailer(peer->Port, false);
        QStringList addresses;
        for (int i = 1; i <= 24; ++i) {
            addresses << SmtpPeer::UniqueAddress(QStringLiteral("verdict%1").arg(i));
            peer->SetRules(addresses.last(), QStringLiteral("END delay %1").arg(delay));
            m->AppendRecipient(addRecipient(delay + i, addresses.last()));
        }
        bool stopped = false;
        notify.last = 0;
        run(m, 8, [&](TMailer *) {
            // Some letter's data went out and waits for the verdict (read
            // from the engine: a scan of the peer's transcripts grows slow
            // as they pile up, and the stop then came after every letter).
            if (!stopped && MailerManager->VerdictWaits() > 0) {
                MailerManager->Stop();
                stopped = true;
            }
        });
        ASSERT_TRUE(stopped);
        const int letters =
            count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS <> 3"), {m->FMailingID});
        const int sent = count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 1"), {m->FMailingID});
        EXPECT_LT(letters, 24);
        EXPECT_GE(sent, 1);
        expectRowsAsThePeerGotThem(m, addresses);
        sender = SmtpPeer::UniqueAddress(QStringLiteral("campaign"));
    }
}

TEST_P(Campaign, ALoginRefusalEndsTheCampaignAfterOneAttempt)
{
    // A login of its own, which the peer refuses (535); the transcripts
    // name the login of every attempt.
    const QString login = SmtpPeer::UniqueAddress(QStringLiteral("nobody")).section(u'@', 0, 0);
    TMailer *m = newMailer(peer->TlsPort, true);
    m->FUserName = login;
    QStringList addresses;
    for (int i = 1; i <= 50; ++i) {
        addresses << SmtpPeer::UniqueAddress(QStringLiteral("auth%1").arg(i));
        m->AppendRecipient(addRecipient(i, addresses.last()));
    }
    run(m, 4);
    EXPECT_EQ(peer->Transcripts(QStringLiteral("# login ") + login + u'\n').size(), 1);
    for (const QString &a : addresses)
        EXPECT_TRUE(peer->Messages(a).isEmpty());
    // Every letter is recorded as not sent, so the failed-letter filter
    // finds them all; the addresses keep their stored replies.
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("50|0")});
    EXPECT_EQ(count(QStringLiteral("select count(distinct ID_CLIENT) from EMAILS where ID_MAILING = ? and STATUS = 0"),
                    {m->FMailingID}),
              50);
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and THEME = ?"),
                    {m->FMailingID, QStringLiteral("Предложение для ООО Клиент 17")}),
              1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where SMTPREPLYCODE is not null")), 0);
    // One letter met the refusal; the others stay to be sent.
    EXPECT_EQ(m->FProcessed.load(), 1);
    EXPECT_EQ(m->FUntried.load(), 49);
    EXPECT_TRUE(m->Aborted());
    EXPECT_TRUE(m->AbortMessage().contains(QStringLiteral("отказал во входе (535 "))) << m->AbortMessage().toStdString();
    const QString log = fileText(SendLogFileName());
    EXPECT_EQ(log.count(QStringLiteral("Рассылка прервана: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("RequestDone Rq=8 Error=535")), 1);
    EXPECT_FALSE(log.contains(peer->Password));
}

TEST_P(Campaign, ACertificateThatFailsItsCheckEndsTheCampaign)
{
    TMailer *m = newMailer(peer->WrongNamePort, true);
    QStringList addresses;
    for (int i = 1; i <= 12; ++i) {
        addresses << SmtpPeer::UniqueAddress(QStringLiteral("cert%1").arg(i));
        m->AppendRecipient(addRecipient(i, addresses.last()));
    }
    run(m, 3);
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("12|0")});
    EXPECT_TRUE(m->Aborted());
    EXPECT_TRUE(m->AbortMessage().contains(QStringLiteral("CAFile"))) << m->AbortMessage().toStdString();
    // One letter met the certificate; no other opened a connection.
    const QString log = fileText(SendLogFileName());
    EXPECT_EQ(log.count(QStringLiteral("RequestDone Rq=8 Error=10102")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Рассылка прервана: ")), 1);
}

TEST_P(Campaign, GivingUpTheWaitForTheVerdictLeavesTheLettersUnknown)
{
    // Two letters whose data went out wait for a verdict that never comes
    // (the server stalls after the data); the campaign is stopped, the
    // wait shows, and the user gives it up.
    TMailer *m = newMailer(peer->Port, false);
    QStringList addresses;
    for (int i = 1; i <= 10; ++i) {
        addresses << SmtpPeer::UniqueAddress(QStringLiteral("unknown%1").arg(i));
        if (i <= 2)
            peer->SetRules(addresses.last(), QStringLiteral("END stall"));
        m->AppendRecipient(addRecipient(i, addresses.last()));
    }
    bool stopped = false, abandoned = false;
    QDateTime until;
    int waiting = 0;
    QStringList marked;
    run(m, 2, [&](TMailer *) {
        if (!stopped && MailerManager->VerdictWaits() == 2) {
            // Their rows say that their data went out before the server
            // could take them (committed: another connection sees them).
            marked = rows(s, QStringLiteral("select EMAIL, STATUS from EMAILS where ID_MAILING = ? and STATUS = ? "
                                            "and DATE_DO is not null order by EMAIL"),
                          {m->FMailingID, EmailUnknown});
            MailerManager->Stop();
            stopped = true;
            waiting = MailerManager->VerdictWaits(&until);
        } else if (stopped && !abandoned) {
            MailerManager->AbandonVerdictWaits();
            abandoned = true;
        }
    });
    ASSERT_TRUE(abandoned);
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(marked, (QStringList{addresses[0] + QStringLiteral("|2"), addresses[1] + QStringLiteral("|2")}));
    // The wait ends at the ten-minute limit of the reply after the data.
    EXPECT_GT(until, QDateTime::currentDateTime().addSecs(500));
    EXPECT_EQ(MailerManager->VerdictWaits(), 0);
    EXPECT_EQ(rows(s, QStringLiteral("select EMAIL, STATUS from EMAILS where ID_MAILING = ? and STATUS <> 3 order by EMAIL"),
                   {m->FMailingID}),
              (QStringList{addresses[0] + QStringLiteral("|2"), addresses[1] + QStringLiteral("|2")}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 3"), {m->FMailingID}), 8);
    // The log says of them what is known: not that they were not sent.
    const QString log = fileText(SendLogFileName());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(log.count(addresses[i] + QStringLiteral(" - НЕИЗВЕСТНО, ДОСТАВЛЕНО ЛИ (426 Timeout")), 1);
        EXPECT_FALSE(log.contains(addresses[i] + QStringLiteral(" - НЕ ОТПРАВЛЕНО"))) << log.toStdString();
    }
    // Neither sent nor failed: the totals and the failed-letter filter
    // leave them out.
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("10|0")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where 1=1") + FailedMailingCondition(QString::number(m->FMailingID))),
              8);
    EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where SMTPREPLYCODE is not null")), 0);
    EXPECT_EQ(fileText(SendLogFileName()).count(QStringLiteral("Ответ сервера не получен: письмо могло быть доставлено")), 2);
}

TEST_P(Campaign, ASilentServerEndsTheCampaignAtItsFirstTimeOut)
{
    // The server takes the connection and never greets.  With a login the
    // letters wait for the first session: one time-out ends the campaign.
    // Without one they start side by side: at most one time-out per thread.
    TIniFile(home + QStringLiteral("/qz.ini")).WriteString(QStringLiteral("SMTP"), QStringLiteral("TimeoutMs"), QStringLiteral("1500"));
    for (const bool login : {true, false}) {
        SCOPED_TRACE(login);
        TMailer *m = newMailer(peer->SilentPort, false);
        m->FAuthLogin = login;
        for (int i = 1; i <= 12; ++i)
            m->AppendRecipient(addRecipient((login ? 0 : 100) + i, SmtpPeer::UniqueAddress(QStringLiteral("silent%1").arg(i))));
        notify.last = 0;
        run(m, 4);
        EXPECT_TRUE(m->Aborted());
        EXPECT_TRUE(m->AbortMessage().contains(QStringLiteral("не начал сеанс"))) << m->AbortMessage().toStdString();
        EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
                  QStringList{QStringLiteral("12|0")});
        EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 0"), {m->FMailingID}), 12);
        // The time-out that ended the campaign is written once, also where
        // the other threads met it too: their letters say only that they
        // were left unsent, each letter one outcome.
        const QString log = fileText(SendLogFileName());
        EXPECT_EQ(log.count(QStringLiteral("RequestDone Rq=8 Error=426")), 1) << log.left(6000).toStdString();
        EXPECT_EQ(log.count(QStringLiteral(" - НЕ ОТПРАВЛЕНО!!! (426")), 1);
        EXPECT_EQ(log.count(QStringLiteral("Сообщение не отправлено!")), 1);
        const std::vector<int> outcomes = outcomesPerLetter(log);
        EXPECT_GE(outcomes.size(), 1u);
        EXPECT_LE(outcomes.size(), 4u);
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 1), static_cast<long>(outcomes.size())) << log.left(6000).toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Рассылка прервана: ")), 1);
    }
}

TEST_P(Campaign, AServerThatWantsStartTlsEndsTheCampaignSayingSo)
{
    // The port wants STARTTLS: with a login the refusal (530) comes at
    // AUTH, without one at MAIL FROM.  Either way the campaign ends once,
    // naming STARTTLS and the implicit-TLS port, not the password.
    for (const bool login : {true, false}) {
        SCOPED_TRACE(login);
        TMailer *m = newMailer(peer->StartTlsPort, false);
        m->FAuthLogin = login;
        QStringList addresses;
        for (int i = 1; i <= 10; ++i) {
            addresses << SmtpPeer::UniqueAddress(QStringLiteral("starttls%1").arg(i));
            m->AppendRecipient(addRecipient((login ? 0 : 100) + i, addresses.last()));
        }
        notify.last = 0;
        run(m, 3);
        EXPECT_TRUE(m->Aborted());
        const QString why = m->AbortMessage();
        EXPECT_TRUE(why.contains(QStringLiteral("STARTTLS")) && why.contains(QStringLiteral("465"))) << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("пароль"))) << why.toStdString();
        EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
                  QStringList{QStringLiteral("10|0")});
        const QString log = fileText(SendLogFileName());
        // One refusal ended the campaign: written once, each letter one
        // outcome.
        EXPECT_EQ(log.count(QStringLiteral("error message: 530")), 1) << log.left(6000).toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Сообщение не отправлено!")), 1);
        for (const int n : outcomesPerLetter(log))
            EXPECT_EQ(n, 1);
        EXPECT_EQ(log.count(QStringLiteral("Рассылка прервана: ")), 1);
        EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where SMTPREPLYCODE is not null")), 0);
    }
}

TEST(StoredFileNames, FitTheCodePageAndStayApart)
{
    const struct {
        const char *name;
        QStringList taken;
        const char *stored;
    } cases[] = {
        {"Прайс.pdf", {}, "Прайс.pdf"},
        {"знак ₽.png", {}, "знак _.png"},
        {"Счёт ₽ 2026.pdf", {QStringLiteral("счёт _ 2026.pdf")}, "Счёт _ 2026 (2).pdf"},
        {"a😀b", {QStringLiteral("a_b"), QStringLiteral("a_b (2)")}, "a_b (3)"},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString stored = StoredFileName(name, c.taken);
        EXPECT_EQ(stored, QString::fromUtf8(c.stored)) << c.name;
        // The row keeps the carried name in a form the code page holds.
        const QString row = CampaignFileRowName(name, stored);
        EXPECT_TRUE(cp1251CanEncode(row)) << c.name;
        EXPECT_LE(row.size(), 250);
        EXPECT_EQ(CampaignFileShownName(row), name) << c.name;
    }
    // A name whose encoded form would not fit the column keeps the stored
    // name; rows written before keep showing what they hold.
    const QString longName = QString(200, QChar(0x2713)) + QStringLiteral(".pdf");
    EXPECT_EQ(CampaignFileRowName(longName, QStringLiteral("x.pdf")), QStringLiteral("x.pdf"));
    for (const char *old : {"a_.pdf", "=?UTF-8?B?not base64!?=", "=?windows-1251?B?4OHi?="})
        EXPECT_EQ(CampaignFileShownName(QString::fromUtf8(old)), QString::fromUtf8(old));
}

TEST_P(Campaign, FileNamesOutsideTheCodePageAreStoredAndSentWhole)
{
    TMailer *m = newMailer(peer->Port, false);
    const QString pic = home + QStringLiteral("/знак ₽.png");
    const QString doc = home + QStringLiteral("/Счёт ₽ 2026.pdf");
    QDir().mkpath(home + QStringLiteral("/other"));
    const QString doc2 = home + QStringLiteral("/other/Счёт ✓ 2026.pdf");
    for (const QString &f : {pic, doc, doc2}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(700, 'y'));
    }
    m->FBody = QStringLiteral("<p>[NAME]</p><img src=\"") + QString(pic).replace(QStringLiteral("₽"), QStringLiteral("&#8381;")) +
               QStringLiteral("\">");
    m->FAttachments = doc + u'\n' + doc2;
    const QString address = SmtpPeer::UniqueAddress(QStringLiteral("rouble"));
    m->AppendRecipient(addRecipient(1, address));
    run(m, 1);
    // Stored under names the database takes, each file's row keeps the
    // name the letter carries it under.
    QStringList stored;
    for (const QString &row : rows(s, QStringLiteral("select PATH, FILENAME, SIZE, IMAGE_EMBEDED from MASSMAILING_FILES "
                                                     "where ID_MAILING = ? order by IMAGE_EMBEDED, ID_FILE"),
                                   {m->FMailingID})) {
        const QStringList cells = row.split(u'|');
        ASSERT_EQ(cells.size(), 4);
        stored << QFileInfo(QString(cells[0]).replace(u'\\', u'/')).fileName() + u'|' + CampaignFileShownName(cells[1]) +
                      u'|' + cells[2] + u'|' + cells[3];
    }
    EXPECT_EQ(stored, (QStringList{QStringLiteral("Счёт _ 2026.pdf|Счёт ₽ 2026.pdf|700|0"),
                                   QStringLiteral("Счёт _ 2026 (2).pdf|Счёт ✓ 2026.pdf|700|0"),
                                   QStringLiteral("cid1_знак _.png|cid1_знак ₽.png|700|1")}));
    EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
              QStringList{QStringLiteral("1|1")});
    const QList<QByteArray> got = peer->Messages(address);
    ASSERT_EQ(got.size(), 1);
    // The letter names its files as they are called.
    for (const QString &name : {QStringLiteral("знак ₽.png"), QStringLiteral("Счёт ₽ 2026.pdf"), QStringLiteral("Счёт ✓ 2026.pdf")})
        EXPECT_TRUE(got[0].contains(name.toUtf8().toBase64())) << name.toStdString();
}

TEST_P(Campaign, ACampaignThatCannotBeStoredLeavesNothingBehind)
{
    // The second attachment is over the limit of the server's file store:
    // the store fails after the campaign row and the first file were made.
    TMailer *m = newMailer(peer->Port, false);
    const QString small = home + QStringLiteral("/small.pdf");
    const QString huge = home + QStringLiteral("/huge.bin");
    {
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'z'));
        QFile h(huge);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        ASSERT_TRUE(h.resize(kMaxServerFileSize + 1));  // sparse: no disk taken
    }
    m->FAttachments = small + u'\n' + huge;
    m->AppendRecipient(addRecipient(1, SmtpPeer::UniqueAddress(QStringLiteral("nothing"))));
    const int before = count(QStringLiteral("select count(*) from MASSMAILINGS"));
    const int last = LastMailingID.load();
    EXPECT_ANY_THROW(StartCampaign(s, m, std::make_unique<TCustomThreadsInfo>(), 1, &notify));
    EXPECT_FALSE(MailerManager->Owns(m));
    EXPECT_EQ(m->FMailingID, -1);
    delete m;
    EXPECT_EQ(count(QStringLiteral("select count(*) from MASSMAILINGS")), before);
    EXPECT_EQ(count(QStringLiteral("select count(*) from MASSMAILING_FILES")), 0);
    EXPECT_EQ(LastMailingID.load(), last);
    // The first file's copy on the server is gone too.
    const QString folder = QFileInfo(dbPath).absolutePath() + u'/' + DatabaseAlias + QStringLiteral("_Files/MassMailings");
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort).isEmpty() ||
                !QDir(folder).exists());
    QStringList left;
    for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        left += QDir(fi.absoluteFilePath()).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(u',').toStdString();
}

TEST_P(Campaign, AConnectionThatCannotBeMadeEndsTheCampaignOnceSayingWhy)
{
    // Failures met before any letter's session opened: every letter would
    // meet them.  The log and the message are Russian, the host and port
    // named.
    const struct {
        const char *what;
        QString host;
        int port;
        bool tls;
        bool login;
        const char *cause;  // in the campaign's message
        const char *cue;    // in the log
    } cases[] = {
        {"refused, with a login", peer->Host, 1, false, true, "не принимает соединения", "соединение отвергнуто"},
        {"refused, without one", peer->Host, 1, false, false, "не принимает соединения", "соединение отвергнуто"},
        {"TLS on a plain port", peer->Host, peer->Port, true, true, "флажок безопасного соединения",
         "сервер ответил без шифрования TLS"},
        {"TLS on a STARTTLS port", peer->Host, peer->StartTlsPort, true, false, "флажок безопасного соединения",
         "сервер ответил без шифрования TLS"},
        {"no server name", QString(), peer->Port, false, false, "не указан сервер SMTP", "Не указан сервер SMTP"},
    };
    int base = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TMailer *m = newMailer(c.port, c.tls);
        m->FHost = c.host;
        m->FAuthLogin = c.login;
        for (int i = 1; i <= 20; ++i)
            m->AppendRecipient(addRecipient(base + i, SmtpPeer::UniqueAddress(QStringLiteral("noconn%1").arg(i))));
        base += 100;
        notify.last = 0;
        run(m, 4);
        EXPECT_TRUE(m->Aborted());
        const QString why = m->AbortMessage();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.cause))) << why.toStdString();
        if (!c.host.isEmpty())  // named once
            EXPECT_EQ(why.count(QStringLiteral("%1:%2").arg(c.host).arg(c.port)), 1) << why.toStdString();
        EXPECT_EQ(rows(s, QStringLiteral("select TOTAL, SENDED from MASSMAILINGS where ID_MAILING = ?"), {m->FMailingID}),
                  QStringList{QStringLiteral("20|0")});
        EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 0"), {m->FMailingID}),
                  20);
        const QString log = fileText(SendLogFileName());
        EXPECT_EQ(log.count(QStringLiteral("Рассылка прервана: ")), 1);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.cue))) << log.left(3000).toStdString();
        // The failure is written once, also where several threads met it
        // side by side (no login or TLS to wait for); no letter is tried on
        // a session that did not open.
        EXPECT_EQ(log.count(QStringLiteral("RequestDone Rq=8 Error=")), 1) << log.left(6000).toStdString();
        EXPECT_EQ(log.count(QStringLiteral("RequestDone Rq=9 ")), 0);
        EXPECT_EQ(log.count(QStringLiteral(" - НЕ ОТПРАВЛЕНО!!! (")), 1);
        for (const int n : outcomesPerLetter(log))
            EXPECT_EQ(n, 1);
        // The one failure is the campaign's: one letter is said not sent,
        // the others (also those whose threads met it too) as not tried.
        EXPECT_EQ(log.count(QStringLiteral("Сообщение не отправлено!")), 1) << log.left(6000).toStdString();
        for (const char *english : {"Connection refused", "wrong version number", "routines", "Name or service"})
            EXPECT_FALSE(log.contains(QString::fromLatin1(english))) << english;
        EXPECT_EQ(count(QStringLiteral("select count(*) from CLIENTS where SMTPREPLYCODE is not null")), 0);
    }
}

TEST_P(Campaign, AStopOpensNoNewConnection)
{
    // The server takes each connection and never greets.  With a login the
    // other letters wait for the first session; without one each thread
    // has its own.  A stop while they wait opens nothing more.
    TIniFile(home + QStringLiteral("/qz.ini")).WriteString(QStringLiteral("SMTP"), QStringLiteral("TimeoutMs"), QStringLiteral("30000"));
    for (const bool login : {true, false}) {
        SCOPED_TRACE(login);
        CountingSilentServer server;
        ASSERT_GT(server.Port(), 0);
        TMailer *m = newMailer(server.Port(), false);
        m->FHost = QStringLiteral("127.0.0.1");
        m->FAuthLogin = login;
        for (int i = 1; i <= 12; ++i)
            m->AppendRecipient(addRecipient((login ? 0 : 100) + i, SmtpPeer::UniqueAddress(QStringLiteral("hush%1").arg(i))));
        const int threads = 4;
        const int expected = login ? 1 : threads;
        int atStop = -1;
        notify.last = 0;
        run(m, threads, [&](TMailer *) {
            if (atStop < 0 && server.Accepted() >= expected) {
                atStop = server.Accepted();
                MailerManager->Stop();
            }
        });
        ASSERT_EQ(atStop, expected);
        // Let a late connection arrive, were there one.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server.Accepted(), expected);
        EXPECT_EQ(count(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 3"), {m->FMailingID}),
                  12);
        // The letters whose session the stop cut while it opened are
        // logged as the letters the stop found waiting: not tried because
        // of the stop, once each, with no code as if from the server.
        const QString log = fileText(SendLogFileName());
        const std::vector<int> outcomes = outcomesPerLetter(log);
        EXPECT_GE(outcomes.size(), size_t(expected));
        EXPECT_EQ(outcomes, std::vector<int>(outcomes.size(), 1));
        EXPECT_EQ(log.count(QStringLiteral("error message: Письмо не отправлялось: отправка остановлена")),
                  qsizetype(outcomes.size()));
        for (const char *wrong : {"426", "НЕ ОТПРАВЛЕНО", "Сообщение не отправлено!", "RequestDone"})
            EXPECT_FALSE(log.contains(QString::fromUtf8(wrong))) << wrong << "\n" << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Остановка по требованию")));
        MailerManager->SetStopped(false);
    }
}

TEST_P(Campaign, FilesTheServerCannotStoreStopTheCampaignBeforeItStarts)
{
    // The campaigns' folder on the server cannot be made: a file stands
    // where it would go.
    const QString files = QFileInfo(dbPath).absolutePath() + u'/' + DatabaseAlias + QStringLiteral("_Files");
    ASSERT_TRUE(QDir().mkpath(files));
    {
        QFile blocker(files + QStringLiteral("/MassMailings"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    for (const bool picture : {true, false}) {
        SCOPED_TRACE(picture);
        ASSERT_TRUE(QFileInfo(files + QStringLiteral("/MassMailings")).isFile());
        TMailer *m = newMailer(peer->Port, false);
        const QString file = home + (picture ? QStringLiteral("/логотип.png") : QStringLiteral("/прайс.pdf"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(300, 'p'));
        }
        if (picture)
            m->FBody = QStringLiteral("<p>x</p><img src=\"") + file + QStringLiteral("\">");
        else
            m->FAttachments = file;
        const QString address = SmtpPeer::UniqueAddress(QStringLiteral("nostore"));
        m->AppendRecipient(addRecipient(picture ? 2 : 1, address));
        const int before = count(QStringLiteral("select count(*) from MASSMAILINGS"));
        QString message;
        try {
            StartCampaign(s, m, std::make_unique<TCustomThreadsInfo>(), 1, &notify);
        } catch (const fb::Error &e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains(QFileInfo(file).fileName()) && message.contains(QStringLiteral("не начата")))
            << message.toStdString();
        ASSERT_FALSE(MailerManager->Owns(m)) << m->FImages.join(u',').toStdString();
        delete m;
        EXPECT_EQ(count(QStringLiteral("select count(*) from MASSMAILINGS")), before);
        EXPECT_EQ(count(QStringLiteral("select count(*) from MASSMAILING_FILES")), 0);
        EXPECT_TRUE(peer->Transcripts(address).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Campaign, QZ_BOTH_MODES, qztest::ModeParamName());
