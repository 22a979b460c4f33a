// The start of an e-mail campaign to the filtered client list: the recipient
// list built from the list's select (a filter with a bound parameter leaving
// 100,000 of 120,000 clients) and copied into a personal HTML campaign under
// the preparation window, as the send command does before the engine takes
// over; against a bare libfbclient fetch of the same recipient select (the
// same statement, rows fetched and discarded).  Rounds are interleaved and
// the best of each is taken, so that a burst of load on a shared machine
// touches both alike.
//   bench_mailstart [clients] [rounds]      (default 100000 5)
// Embedded engine (source scripts/fbrig.sh and run fbrig_setup first);
// database in TMPDIR, made from the template database.  Build without
// sanitizers for figures that mean something (-DQZ_SANITIZE=OFF, Release).
// Exits 1 when the start takes more than 3 times the bare fetch.
#include "clientfill.h"
#include "dbsession.h"
#include "mailermanager.h"
#include "mailrecipients.h"
#include "mailstart.h"
#include "mainform.h"
#include "preparemailform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double loadAverage()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : 0;
}

// The client list's select with a filter on the city, as the main window
// narrows it ("/*MyFilter*/ and ..."), its value a named parameter.
QString filteredClientSelect()
{
    QStringList lines = TMainForm::ClientsSelectSQL().split(u'\n');
    for (QString &line : lines)
        if (line.startsWith(QLatin1String("/*MyFilter*/")))
            line = QStringLiteral("/*MyFilter*/ and ID_CITY <= :CITY");
    return lines.join(u'\n');
}

struct Start {
    double build = 0, copy = 0;
    int rows = 0, copied = 0;
};

// Build and copy as the send command runs them; the preparation window is
// made and shown beforehand (not timed), as the command shows it before the
// copy.
Start runStart(DbSession &session, const TRecipientOptions &options, const TClientSet &clients)
{
    TWSendMailPrepare prepare(nullptr);
    bool stop = false;
    prepare.FStopFlag = &stop;
    prepare.show();
    prepare.Pump();
    TMailer mailer;
    mailer.FIsHtml = true;
    mailer.FPersonal = true;
    Start s;
    const auto t0 = Clock::now();
    std::unique_ptr<TRecipientList> list = BuildRecipientList(session, options, clients);
    s.build = since(t0);
    const auto t1 = Clock::now();
    CopyRecipients(*list, mailer, &prepare, &stop);
    s.copy = since(t1);
    s.rows = list->Count();
    s.copied = mailer.GetRecipientCount();
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int clients = argc > 1 ? std::max(6, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int total = clients / 5 * 6;  // cities 1..300 evenly; the filter keeps 250 of them

    const QString path =
        QDir::tempPath() + "/bench-mailstart-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), path)) {
        std::fprintf(stderr, "cannot copy the template database %s\n", QZ_TEMPLATE_DB);
        return 2;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    DbSession session;
    session.FIB_DB.setDatabaseName(path);
    session.FIB_DB.connect();
    benchfill::fillClients(session.FIB_DB, total);

    TClientSet set;
    set.Statement = filteredClientSelect();
    set.ParamValue = [](const QString &name) { return name == QLatin1String("CITY") ? QVariant(250) : QVariant(); };
    TRecipientOptions options;  // the clients' own addresses, bad ones left out
    const QString recipientSql = RecipientStatement(options, SafeEmailToColumn(options.EmailToField), set.Statement);

    std::printf("%d clients, %d after the filter; personal HTML letter; load %.1f\n", total, clients, loadAverage());
    std::vector<double> bares, starts, builds, copies;
    long fetched = 0;
    Start last;
    for (int round = 1; round <= rounds; ++round) {
        bares.push_back(benchfill::bareFetch(session.FIB_DB, recipientSql, QStringLiteral("250"), &fetched));
        last = runStart(session, options, set);
        builds.push_back(last.build);
        copies.push_back(last.copy);
        starts.push_back(last.build + last.copy);
        std::printf("round %d: bare fetch %.3f s (%ld rows); start %.3f s (list %.3f s, copy %.3f s, %d copied); "
                    "ratio %.2f; load %.1f\n",
                    round, bares.back(), fetched, starts.back(), last.build, last.copy, last.copied,
                    starts.back() / bares.back(), loadAverage());
        std::fflush(stdout);
    }
    const double bare = *std::min_element(bares.begin(), bares.end());
    const double start = *std::min_element(starts.begin(), starts.end());
    const double ratio = start / bare;
    std::printf("best of %d rounds:\n", rounds);
    std::printf("  bare fetch of the recipient select:  %ld rows  %.3f s\n", fetched, bare);
    std::printf("  campaign start (list + copy):        %d rows  %.3f s  (list %.3f s, copy %.3f s)\n", last.copied,
                start, *std::min_element(builds.begin(), builds.end()),
                *std::min_element(copies.begin(), copies.end()));
    std::printf("  start / bare fetch (<= 3.00):        %.2f\n", ratio);
    session.FIB_DB.dropDatabase();
    const bool right = fetched == clients && last.rows == clients && last.copied == clients;
    if (!right)
        std::printf("  row counts differ from %d\n", clients);
    return ratio <= 3.0 && right ? 0 : 1;
}
