// A campaign of 200 letters to the SMTP test peer over implicit TLS, the
// peer answering every command after a delay as over a network (its slow
// TLS port, 10 ms a reply by default), with 1, 2, 4 and 8 threads; and the
// memory of a finished 100,000-recipient campaign.
//   bench_campaign [letters]           (default 200)
// Needs the rig's private Firebird root in FIREBIRD (source scripts/fbrig.sh
// and run fbrig_setup first); uses the SMTP peer of test.sh when
// QZ_TEST_SMTP_* are set, else starts one.  Build without sanitizers for
// figures that mean something (-DQZ_SANITIZE=OFF, Release).  Exits 1 when 8
// threads do not reach 6 times the letters per second of one thread, or the
// finished campaign keeps its rows.
#include "dbsession.h"
#include "globals.h"
#include "inifile.h"
#include "mailermanager.h"
#include "smtppeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace {

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// CPU seconds used so far by the processes whose command line names the
// folder (the SMTP peer and its workers).
double peerCpuSeconds(const QString &folder)
{
    const QByteArray needle = QFile::encodeName(folder);
    double sum = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains(needle))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            sum += (f[11].toDouble() + f[12].toDouble()) / sysconf(_SC_CLK_TCK);
    }
    return sum;
}

double ownCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double loadAverage()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : 0;
}

TRcptRec row(int id, const QString &address)
{
    TRcptRec r;
    r.ID_CLIENT = id;
    r.rcptname = address;
    r.whom = QStringLiteral("основной Email-адрес клиента");
    r.subj[1] = r.body[1] = QStringLiteral("ООО Клиент %1").arg(id);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int letters = argc > 1 ? atoi(argv[1]) : 200;
    QString why;
    const qztest::SmtpPeer *peer = qztest::SmtpPeer::Get(&why);
    if (!peer) {
        fprintf(stderr, "no SMTP peer: %s\n", qPrintable(why));
        return 2;
    }
    const QString home = QDir::tempPath() + QStringLiteral("/qz-bench-campaign-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(home);
    qputenv("QZ_HOME", QFile::encodeName(home));
    TIniFile(home + QStringLiteral("/qz.ini")).WriteString(QStringLiteral("SMTP"), QStringLiteral("CAFile"), peer->CaFile);
    const QString db = home + QStringLiteral("/bench.fdb");
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), db)) {
        fprintf(stderr, "cannot copy the template database\n");
        return 2;
    }
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    DbSession s;
    s.FIB_DB.setDatabaseName(db);
    s.FIB_DB.connect();
    DatabaseAlias = QStringLiteral("bench");
    for (int i = 1; i <= letters; ++i)
        s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME) values (?, ?)"), {i, QStringLiteral("ООО Клиент %1").arg(i)});
    EnsureMailerManager();

    printf("%d letters, implicit TLS, peer reply delay %d ms\n", letters, peer->ReplyDelayMs);
    double first = 0, eight = 0;
    for (int threads : {1, 2, 4, 8}) {
        auto *m = new TMailer;
        m->FIsHtml = true;
        m->FUseSsl = true;
        m->FHost = peer->Host;
        m->FPort = QString::number(peer->SlowTlsPort);
        m->FAuthLogin = true;
        m->FUserName = peer->User;
        m->FPassword = peer->Password;
        m->FFromAddress = QStringLiteral("sales@qz.test");
        m->FHdrFrom = QStringLiteral("Sales <sales@qz.test>");
        m->FSubject = QStringLiteral("Предложение для [NAME]");
        m->FBody = QStringLiteral("<p>Уважаемые [NAME]!</p>\n<p>Предлагаем сотрудничество.</p>");
        m->FTokens.Words[1] = QStringLiteral("[NAME]");
        m->FPersonal = true;
        for (int i = 1; i <= letters; ++i)
            m->AppendRecipient(row(i, QStringLiteral("client%1-t%2@qz.test").arg(i).arg(threads)));
        const double peerCpu0 = peerCpuSeconds(peer->Dir), ownCpu0 = ownCpuSeconds();
        const qint64 busy0 = MailerManager->FResultBusyNs.load();
        QElapsedTimer t;
        t.start();
        StartCampaign(s, m, std::make_unique<TCustomThreadsInfo>(), threads, nullptr);
        while (MailerManager->GetIsWorking())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double secs = t.elapsed() / 1000.0;
        const int sent = s.SelectRowP(QStringLiteral("select count(*) from EMAILS where ID_MAILING = ? and STATUS = 1"),
                                      {m->FMailingID}).toInt();
        const double rate = sent / secs;
        const double busy = (MailerManager->FResultBusyNs.load() - busy0) / 1e9;
        const double peerCpu = peerCpuSeconds(peer->Dir) - peerCpu0, ownCpu = ownCpuSeconds() - ownCpu0;
        printf("threads %d: %.2f s, %d sent, %.1f letters/s; result writes %.0f %% of the time (%.2f ms a letter); "
               "cpu: peer %.2f ms, bench %.2f ms a letter; load %.1f\n",
               threads, secs, sent, rate, 100 * busy / secs, 1000 * busy / letters, 1000 * peerCpu / letters,
               1000 * ownCpu / letters, loadAverage());
        if (threads == 1)
            first = rate;
        if (threads == 8)
            eight = rate;
    }
    const double ratio = first > 0 ? eight / first : 0;
    printf("8 threads / 1 thread: %.2f (target >= 6)\n", ratio);

    // Memory of a finished 100,000-recipient campaign.
    malloc_trim(0);
    const long before = rssKb();
    auto *big = new TMailer;
    for (int i = 0; i < 100000; ++i)
        big->AppendRecipient(row(i, QStringLiteral("client%1@qz.test").arg(i)));
    const long filled = rssKb();
    TCustomThreadsInfo group;
    big->SetThreadsInfo(&group);
    MailerManager->Add(big);
    group.ThreadStarted();
    group.ThreadFinished();  // the last thread: the campaign ends
    malloc_trim(0);
    const long finished = rssKb();
    printf("100,000 recipients: RSS %ld kB before, %ld kB filled, %ld kB after the end (counts kept: %d)\n", before,
           filled, finished, big->GetRecipientCount());
    const bool freed = finished - before < (filled - before) / 10;
    delete MailerManager;
    MailerManager = nullptr;
    s.FIB_DB.disconnect();
    QDir(home).removeRecursively();
    return ratio >= 6 && freed ? 0 : 1;
}
