// A campaign of 200 letters to the SMTP test peer over implicit TLS, the
// peer answering every command after a delay as over a network (its slow
// TLS port, 10 ms a reply by default), with 1, 2, 4 and 8 threads; the
// memory of a finished 100,000-recipient campaign; and the rows a
// 100,000-recipient campaign records at its start (every letter, no outcome
// yet), against a bare libfbclient loop inserting the same rows (one
// prepared insert run per row, one transaction), rounds interleaved, the
// best of each taken.
//   bench_campaign [letters] [start rows]     (default 200 100000)
// Needs the rig's private Firebird root in FIREBIRD (source scripts/fbrig.sh
// and run fbrig_setup first); the start's rows are measured through the
// rig's server too when QZ_TEST_FB_HOST and its password are set.  Uses the
// SMTP peer of test.sh when QZ_TEST_SMTP_* are set, else starts one.  Build without sanitizers for
// figures that mean something (-DQZ_SANITIZE=OFF, Release).  Exits 1 when 8
// threads do not reach 6 times the letters per second of one thread, the
// finished campaign keeps its rows, or the start's rows take more than 1.5
// times the bare loop.
#include "dbsession.h"
#include "fbstatement.h"
#include "globals.h"
#include "inifile.h"
#include "mailermanager.h"
#include "smtppeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The bare loop a client program runs to record a campaign's letters: one
// prepared insert, run once per row with its values bound in an XSQLDA, in
// one transaction.  Returns the seconds from the prepare to the commit.
double bareInsert(fb::Database &db, int mailing, qint64 firstId, const std::vector<TRcptRec> &rows)
{
    using Clock = std::chrono::steady_clock;
    fb::Transaction tr(db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_wait"});
    const auto t0 = Clock::now();
    tr.start();
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    fb::check((isc_dsql_allocate_statement(st, db.handlePtr(), &h), st));
    const char *sql = "insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, ID_STAFF, ID_CONTACT, EMAIL, THEME, STATUS, "
                      "WHOM) values (?, ?, ?, ?, ?, ?, ?, 4, ?)";
    fb::check((isc_dsql_prepare(st, tr.handlePtr(), &h, 0, sql, 3, nullptr), st));
    XSQLDA *in = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(8)));
    in->version = SQLDA_VERSION1;
    in->sqln = 8;
    fb::check((isc_dsql_describe_bind(st, &h, 1, in), st));
    ISC_INT64 id = 0;
    ISC_LONG mailingId = mailing, client = 0, staff = 1, contact = 0;
    short notNull = 0, isNull = -1;
    QByteArray email, theme, whom;
    auto setInt = [&](int i, short type, void *data, short *ind) {
        in->sqlvar[i].sqltype = type | 1;
        in->sqlvar[i].sqlscale = 0;
        in->sqlvar[i].sqllen = type == SQL_INT64 ? 8 : 4;
        in->sqlvar[i].sqldata = static_cast<char *>(data);
        in->sqlvar[i].sqlind = ind;
    };
    auto setText = [&](int i, QByteArray &bytes) {
        in->sqlvar[i].sqltype = SQL_TEXT | 1;
        in->sqlvar[i].sqlsubtype = 4;  // UTF8
        in->sqlvar[i].sqllen = static_cast<short>(bytes.size());
        in->sqlvar[i].sqldata = bytes.data();
        in->sqlvar[i].sqlind = &notNull;
    };
    setInt(0, SQL_INT64, &id, &notNull);
    setInt(1, SQL_LONG, &mailingId, &notNull);
    setInt(2, SQL_LONG, &client, &notNull);
    setInt(3, SQL_LONG, &staff, &notNull);
    setInt(4, SQL_LONG, &contact, &isNull);
    for (size_t i = 0; i < rows.size(); ++i) {
        id = firstId + static_cast<qint64>(i);
        client = rows[i].ID_CLIENT;
        email = rows[i].rcptname.toUtf8();
        theme = rows[i].subject.toUtf8();
        whom = rows[i].whom.toUtf8();
        setText(5, email);
        setText(6, theme);
        setText(7, whom);
        fb::check((isc_dsql_execute(st, tr.handlePtr(), &h, 3, in), st));
    }
    isc_dsql_free_statement(st, &h, DSQL_drop);
    free(in);
    tr.commit();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

QVariant selectOne(fb::Database &db, const QString &sql)
{
    fb::Transaction tr(db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_wait"});
    fb::Query q(db, tr);
    q.setSQL(sql);
    q.execQuery();
    const QVariant v = q.eof() ? QVariant() : q.field(0).value();
    q.close();
    tr.commit();
    return v;
}

void execute(fb::Database &db, const QString &sql, const QVariantList &params = {})
{
    fb::Transaction tr(db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_wait"});
    fb::Query q(db, tr);
    q.setParseParams(false);
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
    tr.commit();
}

// The rows of a campaign of that many recipients recorded at its start,
// against the bare loop (three rounds, interleaved, the best of each);
// returns the ratio.
double measureStartRows(fb::Database &db, int count, bool addClients, const char *where)
{
    if (addClients)
        execute(db, QStringLiteral("execute block as declare i integer = 1000001; begin while (i < %1) do begin "
                                   "insert into CLIENTS (ID_CLIENT, NAME) values (:i, 'ООО Клиент ' || :i); i = i + 1; "
                                   "end end")
                        .arg(1000001 + count));
    std::vector<TRcptRec> set;
    set.reserve(count);
    for (int i = 0; i < count; ++i) {
        TRcptRec r = row(1000001 + i, QStringLiteral("client%1@romashka%2.ru").arg(i).arg(i % 50));
        r.subject = QStringLiteral("Предложение для ООО Клиент %1").arg(1000001 + i);
        set.push_back(r);
    }
    auto campaign = [&db] {
        const int id = selectOne(db, QStringLiteral("select gen_id(SEQ_MASSMAILINGS, 1) from RDB$DATABASE")).toInt();
        execute(db, QStringLiteral("insert into MASSMAILINGS (ID_MAILING, ID_STAFF, THEME) values (?, 1, ?)"),
                {id, QStringLiteral("Предложение для [NAME]")});
        return id;
    };
    std::vector<double> bares, starts;
    for (int round = 1; round <= 3; ++round) {
        const int bareId = campaign();
        const qint64 firstId =
            selectOne(db, QStringLiteral("select gen_id(SEQ_EMAILS, %1) from RDB$DATABASE").arg(count)).toLongLong() -
            count + 1;
        bares.push_back(bareInsert(db, bareId, firstId, set));
        TMailer m;
        m.FSubject = QStringLiteral("Предложение для [NAME]");
        m.FTokens.Words[1] = QStringLiteral("[NAME]");
        m.FPersonal = true;
        for (const TRcptRec &r : set)
            m.AppendRecipient(r);
        m.FMailingID = campaign();
        QElapsedTimer t;
        t.start();
        m.SaveRecipients(db);
        starts.push_back(t.nsecsElapsed() / 1e9);
        const int stored =
            selectOne(db, QStringLiteral("select count(*) from EMAILS where ID_MAILING = %1 and STATUS = 4").arg(m.FMailingID))
                .toInt();
        printf("start rows (%s), round %d: bare inserts %.3f s; campaign start %.3f s (%d rows); ratio %.2f; load %.1f\n",
               where, round, bares.back(), starts.back(), stored, starts.back() / bares.back(), loadAverage());
        fflush(stdout);
    }
    const double bare = *std::min_element(bares.begin(), bares.end());
    const double start = *std::min_element(starts.begin(), starts.end());
    printf("%d recipients recorded at the start (%s): %.3f s against %.3f s of bare inserts (%.2f, target <= 1.50)\n",
           count, where, start, bare, start / bare);
    return start / bare;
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
    // In the rig's database folder when there is one (its server reaches it).
    const QString tmp = qEnvironmentVariable("QZ_TEST_FB_DIR", QDir::tempPath());
    const QString home = tmp + QStringLiteral("/qz-bench-campaign-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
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

    // The rows a campaign records at its start: every recipient's letter;
    // on the embedded engine, then through the rig's server when it runs.
    const int startRows = argc > 2 ? std::max(1, atoi(argv[2])) : 100000;
    delete MailerManager;
    MailerManager = nullptr;
    double startRatio = measureStartRows(s.FIB_DB, startRows, true, "embedded");
    s.FIB_DB.disconnect();
    const QString fbHost = qEnvironmentVariable("QZ_TEST_FB_HOST");
    if (!fbHost.isEmpty() && !qEnvironmentVariable("QZ_TEST_FB_PASSWORD").isEmpty()) {
        fb::Database net;
        net.setDatabaseName(fbHost + u':' + db);
        net.setUser(qEnvironmentVariable("QZ_TEST_FB_USER", QStringLiteral("SYSDBA")));
        net.setPassword(qEnvironmentVariable("QZ_TEST_FB_PASSWORD"));
        try {
            net.connect();
        } catch (const fb::Error &e) {
            // The rig set up without its server: the embedded figure stands.
            printf("start rows (server): not measured, the rig's server does not answer: %s\n",
                   e.what());
        }
        if (net.connected()) {
            startRatio = std::max(startRatio, measureStartRows(net, startRows, false, "server on loopback"));
            net.disconnect();
        }
    }
    QDir(home).removeRecursively();
    return ratio >= 6 && freed && startRatio <= 1.5 ? 0 : 1;
}
