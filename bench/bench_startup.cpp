// Start-up of the program on a database of 100,000 clients, every one with
// a note, phones, e-mail and its reference columns: the time from the start
// of the start-up sequence to the main window shown and painted, against
// opening the client list alone (its select through the data set and the
// grid, first paint included), in one run; and the memory the program holds.
//   bench_startup [clients]     (embedded engine; program folder in the temp folder)
#include "clientfill.h"
#include "dbgrideh.h"
#include "dbsession.h"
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

// The list alone: the select through a data set shown in a grid.
double openListAlone(DbSession &s, QApplication &app, long *rows)
{
    fb::DataSet list(s.FIB_DB);
    list.setSelectSQL(TMainForm::ClientsSelectSQL());
    TDBGridEh grid(nullptr, "DBGrid1");
    for (const char *c : {"INN", "NAME_SMALL", "NOTE", "PHONE", "EMAIL", "CITY", "REGION", "ADDRESS"})
        grid.Columns().Add(c, c);
    grid.SetDataSet(&list);
    grid.resize(1200, 800);
    grid.show();
    app.processEvents();
    const auto t0 = Clock::now();
    list.open();
    app.processEvents();
    (void)grid.grab();
    const double t = since(t0);
    *rows = list.recordCount();
    grid.SetDataSet(nullptr);
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home(QDir::tempPath() + "/bench-startup-XXXXXX");
    qputenv("QZ_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString path = home.path() + "/qz-demo.FDB";
    QFile::copy(QZ_TEMPLATE_DB, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    double alone = 1e9;
    long rows = 0;
    {
        DbSession s;
        s.FIB_DB.setDatabaseName(path);
        s.FIB_DB.connect();  // brings the template to the current schema
        benchfill::fillClients(s.FIB_DB, clients);
        long bareRows = 0;
        benchfill::bareFetch(s.FIB_DB, TMainForm::ClientsSelectSQL(), QString(), &bareRows);  // warm the cache
        for (int round = 0; round < 2; ++round)
            alone = std::min(alone, openListAlone(s, app, &rows));
        s.FIB_DB.disconnect();
    }

    const long before = rssKb();
    int code = 0;
    const auto t0 = Clock::now();
    std::unique_ptr<TMainForm> form(StartUp(code));
    if (!form) {
        std::fprintf(stderr, "start-up failed (status %d)\n", code);
        return 1;
    }
    app.processEvents();
    (void)form->grab();
    const double startup = since(t0);
    const long rss = rssKb() - before;
    std::printf("clients:                    %ld (the list shows %d)\n", rows, form->QueryClients.recordCount());
    std::printf("  list alone:               %.3f s\n", alone);
    std::printf("  start-up to shown window: %.3f s\n", startup);
    std::printf("  ratio (<= 1.30):          %.2f\n", startup / alone);
    std::printf("  notes read:               %lld\n", static_cast<long long>(form->QueryClients.blobReads()));
    std::printf("  memory after start-up:    %.1f MB (the list under 250 MB)\n", rss / 1024.0);
    form->hide();
    form.reset();
    ShutDown();
    return 0;
}
