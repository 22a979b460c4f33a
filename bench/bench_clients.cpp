// Opening the client list of 100,000 clients (the list's own select with its
// sixteen joins; every client with a note, phones, e-mail and its reference
// columns) through the data set and the grid, and re-opening it with a note
// filter, each against a bare libfbclient fetch of the same select (blob ids
// only, as a client program fetches), in one run; and the memory the open
// list holds; the list sorted by a title and refreshed; a group change of
// every client and the longest pause of the interface meanwhile.
//   bench_clients [clients]     (embedded engine; database in the temp folder)
#include "clientfill.h"
#include "columneditor.h"
#include "dbgrideh.h"
#include "dbsession.h"
#include "fbstatement.h"
#include "globals.h"
#include "longdbwork.h"
#include "mainform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUuid>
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

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString path = QDir::tempPath() + "/bench-clients-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    QFile::copy(QZ_TEMPLATE_DB, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    DbSession s;
    s.FIB_DB.setDatabaseName(path);
    s.FIB_DB.connect();  // brings the template to the current schema
    benchfill::fillClients(s.FIB_DB, clients);

    fb::DataSet list(s.FIB_DB);
    list.setSelectSQL(TMainForm::ClientsSelectSQL());
    TDBGridEh grid(nullptr, "DBGrid1");
    grid.SetDataSet(&list);
    // The columns a user keeps in view, the note among them.
    for (const char *c : {"INN", "NAME_SMALL", "NOTE", "PHONE", "EMAIL", "CITY", "REGION", "ADDRESS", "TYPELINK",
                          "LEVELLINK", "STAFFLINK", "DATE_REC"})
        grid.Columns().Add(c, c);
    grid.resize(1200, 800);
    grid.show();
    qint64 notesRead = 0;

    long rows = 0, filteredRows = 0;
    benchfill::bareFetch(s.FIB_DB, list.selectSQL(), QString(), &rows);  // warm the cache
    double bare = 1e9, ours = 1e9, bareNote = 1e9, oursNote = 1e9;
    long rss = 0;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, benchfill::bareFetch(s.FIB_DB, TMainForm::ClientsSelectSQL(), QString(), &rows));
        list.close();
        list.setSelectSQL(TMainForm::ClientsSelectSQL());
        const long before = rssKb();
        auto t0 = Clock::now();
        list.open();
        grid.model()->rowCount();
        app.processEvents();
        (void)grid.grab();  // the first paint
        ours = std::min(ours, since(t0));
        notesRead = list.blobReads();
        if (round == 0)
            rss = rssKb() - before;  // later rounds reuse the freed memory

        // The note filter: the marker line rewritten, the value bound.
        QString noteSql = TMainForm::ClientsSelectSQL();
        noteSql.replace("/*NoteFilter*/", "/*NoteFilter*/  and NOTE Like :QZ_NOTE ESCAPE '\\'");
        bareNote = std::min(bareNote, benchfill::bareFetch(s.FIB_DB, noteSql, "%понедельник%", &filteredRows));
        t0 = Clock::now();
        list.close();
        list.setSelectSQL(noteSql);
        list.setParam("QZ_NOTE", "%понедельник%");
        list.open();
        grid.model()->rowCount();
        app.processEvents();
        (void)grid.grab();  // the first paint
        oursNote = std::min(oursNote, since(t0));
    }
    // Sorted by a title click, then read again as after a card's save: the
    // rows come back in the markers' order.
    list.close();
    list.setSelectSQL(TMainForm::ClientsSelectSQL());
    list.open();
    grid.FindColumnByName("NAME_SMALL")->Title().SetSortMarker(smAscEh);
    auto t0 = Clock::now();
    grid.ApplySorting();
    const double sortOnly = since(t0);
    double sortedRefresh = 1e9;
    for (int round = 0; round < 3; ++round) {
        t0 = Clock::now();
        list.fullRefresh();
        app.processEvents();
        (void)grid.grab();
        sortedRefresh = std::min(sortedRefresh, since(t0));
    }
    grid.ClearSortMarks();
    std::printf("client list:           %ld rows (%d columns)\n", rows, list.fieldCount());
    std::printf("  bare libfbclient:    %.3f s\n", bare);
    std::printf("  data set + grid:     %.3f s\n", ours);
    std::printf("  ratio (<= 1.30):     %.2f\n", ours / bare);
    std::printf("  notes read:          %lld (the rows drawn)\n", static_cast<long long>(notesRead));
    std::printf("  memory (< 250 MB):   %.1f MB\n", rss / 1024.0);
    std::printf("note filter:           %ld rows\n", filteredRows);
    std::printf("  bare libfbclient:    %.3f s\n", bareNote);
    std::printf("  data set + grid:     %.3f s\n", oursNote);
    std::printf("  ratio (<= 1.30):     %.2f\n", oursNote / bareNote);
    std::printf("sorted by short name:\n");
    std::printf("  the sort:            %.3f s\n", sortOnly);
    std::printf("  refresh, sorted:     %.3f s\n", sortedRefresh);
    std::printf("  ratio to bare:       %.2f\n", sortedRefresh / bare);
    // "Групповые изменения..." over every listed client: the change runs on
    // a connection of its own while a timer of the interface thread ticks;
    // the longest gap between two ticks is the pause a user would see.
    QVariantList ids;
    const int idCol = list.fieldIndex("ID_CLIENT");
    for (int r = 0; r < list.recordCount(); ++r)
        ids << list.value(r, idCol);
    double worstGap = 0;
    int ticks = 0;
    auto lastTick = Clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, since(lastTick));
        lastTick = Clock::now();
        ++ticks;
    });
    tick.start(20);
    t0 = Clock::now();
    lastTick = t0;
    const qint64 changed = RunLongDbWork(
        nullptr, s.FIB_DB, s.WriteTransaction.params(), QStringLiteral("Групповые изменения"),
        static_cast<int>((ids.size() + InFilterGroupSize - 1) / InFilterGroupSize),
        [&ids](fb::Database &db, fb::Transaction &tr, const LongDbWorkStep &step) {
            return SetColumnForClients(db, tr, "clients", "FIELD1", QStringLiteral("изменено"), ids, step);
        });
    const double groupChange = since(t0);
    tick.stop();
    std::printf("group change of every client: %lld rows\n", static_cast<long long>(changed));
    std::printf("  the change:          %.3f s\n", groupChange);
    std::printf("  longest pause:       %.3f s (%d ticks of 20 ms)\n", worstGap, ticks);
    grid.SetDataSet(nullptr);
    list.close();
    s.FIB_DB.dropDatabase();
    return 0;
}
