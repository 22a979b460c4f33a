// The program's start-up on a database of 100,000 clients, with notes and
// without: the time from the start of the start-up sequence to the main
// window shown and painted (the real start-up: settings, connection, filter
// boxes, the client list, captions), against the engine's own time for the
// list's select on the same database: a count over the select with its
// joins and order (what isql shows for it) and a bare libfbclient loop that
// fetches every row of it.  Best of five runs each (two of the bare loop).
//   bench_startup [clients] [notes|plain|both] [loc|net|both]   (both by default)
// Mode "loc" (embedded engine, program folder in the temp folder) always;
// mode "net" too when a server is named the way the tests name it
// (QZ_TEST_FB_HOST, QZ_TEST_FB_USER, QZ_TEST_FB_PASSWORD; the database then
// lives in QZ_TEST_FB_DIR, which the server must reach).
#include "blowfish.h"
#include "clientfill.h"
#include "dbsession.h"
#include "inifile.h"
#include "mainform.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long rssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The machine may be shared: the best of several rounds counts.
constexpr int kRounds = 5;

QString env(const char *name) { return QString::fromLocal8Bit(qgetenv(name)); }

struct Figures {
    double count = 1e9, bare = 1e9, startup = 1e9;
    long rows = 0, listed = 0, rss = 0;
    qint64 notesRead = 0;
};

// The engine on its own: the count over the list's select, and every row of
// it fetched by a bare loop.
void engineTimes(fb::Database &db, Figures &f)
{
    const QString select = TMainForm::ClientsSelectSQL();
    for (int round = 0; round < kRounds; ++round) {
        fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
        fb::Query q(db, tr);
        q.setParseParams(false);
        const auto t0 = Clock::now();
        q.setSQL("select count(*) from (" + select + ")");
        q.execQuery();
        f.rows = q.field(0).asInteger();
        q.close();
        f.count = std::min(f.count, since(t0));
        tr.commit();
        if (round >= 2)
            continue;  // the bare loop is slow with notes: two rounds
        long rows = 0;
        f.bare = std::min(f.bare, benchfill::bareFetch(db, select, QString(), &rows));
    }
}

// The real start-up in this process, twice; the main window shown and
// painted ends each.
bool startupTimes(QApplication &app, Figures &f)
{
    for (int round = 0; round < kRounds; ++round) {
        const long before = rssKb();
        int code = 0;
        const auto t0 = Clock::now();
        std::unique_ptr<TMainForm> form(StartUp(code));
        if (!form) {
            std::fprintf(stderr, "start-up failed (status %d)\n", code);
            return false;
        }
        app.processEvents();
        (void)form->grab();
        f.startup = std::min(f.startup, since(t0));
        f.rss = rssKb() - before;
        f.listed = form->QueryClients.active() ? form->QueryClients.recordCount() : 0;
        f.notesRead = form->QueryClients.blobReads();
        form->hide();
        form.reset();
        ShutDown();
    }
    return true;
}

void report(const char *mode, const Figures &notes, const Figures &plain)
{
    for (const auto *f : {&notes, &plain}) {
        if (f->rows == 0)
            continue;  // not measured
        std::printf("mode %s, %s: %ld clients (the list shows %ld)\n", mode, f == &notes ? "with notes" : "without notes",
                    f->rows, f->listed);
        std::printf("  engine, count over the select: %.3f s\n", f->count);
        std::printf("  engine, bare fetch loop:       %.3f s\n", f->bare);
        std::printf("  start-up to shown window:      %.3f s\n", f->startup);
        std::printf("  start-up / engine count:       %.2f (target <= 3)\n", f->startup / f->count);
        std::printf("  start-up / bare fetch loop:    %.2f\n", f->startup / f->bare);
        std::printf("  notes read at start-up:        %lld\n", static_cast<long long>(f->notesRead));
        std::printf("  memory after start-up:         %.1f MB\n", f->rss / 1024.0);
    }
    if (notes.rows > 0 && plain.rows > 0)
        std::printf("mode %s: notes cost the start-up %.2f times (target <= 1.3)\n", mode, notes.startup / plain.startup);
    std::printf("\n");
}

// One database of the given clients in the program folder (mode "loc") or
// at path (mode "net"), filled and measured.
bool measure(QApplication &app, const QString &home, bool net, int clients, bool withNotes, Figures &f)
{
    const QString path = net ? env("QZ_TEST_FB_DIR") + QStringLiteral("/bench-startup-%1.FDB").arg(withNotes)
                             : home + "/qz-demo.FDB";
    QFile::remove(path);
    QFile::copy(QZ_TEMPLATE_DB, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    {
        TIniFile ini(home + "/qz.ini");
        ini.WriteBool("Options", "FirstLaunch", false);
        ini.WriteBool("Options", "OneDetailPage", true);
        ini.WriteString("Server", "Mode", net ? "net" : "loc");
        if (net) {
            CreateBlowfish();
            ini.WriteString("Server", "IP", env("QZ_TEST_FB_HOST"));
            ini.WriteString("Server", "Database", path);
            ini.WriteString("Server", "User", env("QZ_TEST_FB_USER").isEmpty() ? "SYSDBA" : env("QZ_TEST_FB_USER"));
            ini.WriteString("Server", "Password", Blowfish->EncryptString(env("QZ_TEST_FB_PASSWORD")));
        } else {
            ini.WriteString("Server", "Database", "qz-demo");
        }
    }
    {
        DbSession s;
        if (net) {
            s.FIB_DB.setDatabaseName(env("QZ_TEST_FB_HOST") + ":" + path);
            s.FIB_DB.setUser(env("QZ_TEST_FB_USER").isEmpty() ? "SYSDBA" : env("QZ_TEST_FB_USER"));
            s.FIB_DB.setPassword(env("QZ_TEST_FB_PASSWORD"));
        } else {
            s.FIB_DB.setDatabaseName(path);
        }
        s.FIB_DB.connect();  // brings the template to the current schema
        benchfill::fillClients(s.FIB_DB, clients, withNotes);
        engineTimes(s.FIB_DB, f);
        s.FIB_DB.disconnect();
    }
    const bool ok = startupTimes(app, f);
    if (net)
        QFile::remove(path);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home(QDir::tempPath() + "/bench-startup-XXXXXX");
    qputenv("QZ_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString modes = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const bool withServer = !env("QZ_TEST_FB_HOST").isEmpty() && !env("QZ_TEST_FB_DIR").isEmpty();
    for (const bool net : {false, true}) {
        if (modes == (net ? "loc" : "net"))
            continue;
        if (net && !withServer) {
            std::printf("mode net: no server named (QZ_TEST_FB_HOST, QZ_TEST_FB_DIR), not measured\n");
            continue;
        }
        Figures notes, plain;
        try {
            if ((only != "plain" && !measure(app, home.path(), net, clients, true, notes)) ||
                (only != "notes" && !measure(app, home.path(), net, clients, false, plain)))
                return 1;
        } catch (const std::exception &e) {
            // A named server that does not run, a database it cannot reach.
            if (net)
                std::fprintf(stderr, "mode net: the server %s (database in %s) fails: %s\n",
                             qPrintable(env("QZ_TEST_FB_HOST")), qPrintable(env("QZ_TEST_FB_DIR")), e.what());
            else
                std::fprintf(stderr, "mode loc fails: %s\n", e.what());
            return 1;
        }
        report(net ? "net" : "loc", notes, plain);
    }
    return 0;
}
