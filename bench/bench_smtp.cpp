// Letters per second to the SMTP test peer on loopback, one connection per
// letter (open, mail, drop) as the campaign threads send them: an HTML
// letter with a 20 KB picture, over implicit TLS with the campaign's one
// shared TLS context (sessions resumed), over implicit TLS with a new
// context per letter, and over a plain connection.
//   bench_smtp [--benchmark_min_time=2]
// Uses the peer of test.sh when QZ_TEST_SMTP_* are set, else starts one
// (/usr/bin/python3 with python3-aiosmtpd).  The peer is a Python server:
// its own speed bounds the figures.  Build without sanitizers for figures
// that mean something (-DQZ_SANITIZE=OFF, Release).
#include "smtppeer.h"
#include "sslhtmlsmtp.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

const qztest::SmtpPeer *peer()
{
    QString why;
    const qztest::SmtpPeer *p = qztest::SmtpPeer::Get(&why);
    if (!p)
        fprintf(stderr, "no SMTP peer: %s\n", qPrintable(why));
    return p;
}

void sendLetters(benchmark::State &state, bool tls, bool sharedContext)
{
    const qztest::SmtpPeer *p = peer();
    if (!p) {
        state.SkipWithError("no SMTP peer");
        return;
    }
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("logo.jpg"));
    QFile f(picture);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(20 * 1024, '\x5a'));
    f.close();
    const QString rcpt = qztest::SmtpPeer::UniqueAddress(QStringLiteral("bench"));
    TSslContext shared;
    shared.CaFile = p->CaFile;
    QStringList html;
    for (int i = 0; i < 40; ++i)
        html << QStringLiteral("<p>Уважаемый клиент! Строка письма номер %1 с <b>разметкой</b>.</p>").arg(i);
    html << QStringLiteral("<img src=\"cid:IMAGE1\">");
    int failed = 0;
    for (auto _ : state) {
        std::unique_ptr<TSslContext> own;
        TASSLHtmlSmtpCli c;
        c.Host = p->Host;
        c.Port = QString::number(tls ? p->TlsPort : p->Port);
        c.SslType = tls ? TSmtpSslType::Implicit : TSmtpSslType::None;
        if (sharedContext) {
            c.SslContext = &shared;
        } else {
            own = std::make_unique<TSslContext>();
            own->CaFile = p->CaFile;
            c.SslContext = own.get();
        }
        c.AuthType = TSmtpAuthType::Login;
        c.Username = p->User;
        c.Password = p->Password;
        c.FromName = QStringLiteral("sales@qz.test");
        c.RcptName = {rcpt};
        c.HdrFrom = EncodeHeaderWord(QStringLiteral("Отдел продаж")) + QStringLiteral(" <sales@qz.test>");
        c.HdrTo = rcpt;
        c.HdrSubject = EncodeHeaderWord(QStringLiteral("Предложение"));
        c.XMailer = QStringLiteral("Tarvolin");
        c.HtmlText = html;
        c.SetEmailImages({picture});
        c.OpenSync();
        if (!c.MailSync())
            ++failed;
        c.Abort();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["letters/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (failed)
        state.SkipWithError("letters refused");
}

void BM_ImplicitTlsSharedContext(benchmark::State &s) { sendLetters(s, true, true); }
void BM_ImplicitTlsContextPerLetter(benchmark::State &s) { sendLetters(s, true, false); }
void BM_Plain(benchmark::State &s) { sendLetters(s, false, true); }

}  // namespace

BENCHMARK(BM_ImplicitTlsSharedContext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImplicitTlsContextPerLetter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
