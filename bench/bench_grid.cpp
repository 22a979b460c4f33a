// Opening a list of 100,000 rows x 20 columns through fb::DataSet and the
// grid (the model's reset, the view's row count and its first paint) against
// a bare libfbclient fetch loop over the same select, in one run; the memory
// the open list holds.
//   bench_grid [rows]     (embedded engine; database in the temp folder;
//                          offscreen unless QT_QPA_PLATFORM says otherwise)
#include "dbgrideh.h"
#include "fbdb.h"
#include "fbstatement.h"

#include <QApplication>
#include <QDir>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Returns the current resident size in kB; substr(6) skips "VmRSS:". Returns 0 if the line is
// missing.
long rssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Both sides run this select, so both pay for the order by sort. The always-true 1=1 after the
// marker keeps the where clause valid while accepting every row.
const char *kSelect =
    "select id, name, city, street, phone, email, note, n1, n2, n3, d1, d2, created, amount, flag, "
    "code, region, contact, price, qty from bench_t\nwhere\n/*FILTER*/ 1=1\norder by id";

// A read-only, read-committed, no-wait transaction, shared by both sides.
const QStringList kRead = {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"};

// Prepare, execute and fetch of kSelect with the plain client API. The fetched row count goes to
// *rows, and the wall time excludes freeing the statement and the commit.
double bareLoop(fb::Database &db, long *rows)
{
    fb::Transaction tr(db, kRead);
    tr.start();
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    isc_dsql_allocate_statement(st, db.handlePtr(), &h);
    XSQLDA *out = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(20)));
    out->version = SQLDA_VERSION1;
    out->sqln = 20;
    auto t0 = std::chrono::steady_clock::now();
    fb::check((isc_dsql_prepare(st, tr.handlePtr(), &h, 0, kSelect, 3, out), st));
    std::vector<std::vector<char>> bufs(out->sqld);
    std::vector<short> nulls(out->sqld);
    for (int i = 0; i < out->sqld; ++i) {
        XSQLVAR &v = out->sqlvar[i];
        bufs[i].resize(v.sqllen + 2);
        v.sqldata = bufs[i].data();
        v.sqlind = &nulls[i];
    }
    fb::check((isc_dsql_execute(st, tr.handlePtr(), &h, 3, nullptr), st));
    *rows = 0;
    while (isc_dsql_fetch(st, &h, 3, out) == 0)
        ++*rows;
    auto t1 = std::chrono::steady_clock::now();
    isc_dsql_free_statement(st, &h, DSQL_drop);
    free(out);
    tr.commit();
    return std::chrono::duration<double>(t1 - t0).count();
}

// open covers the data set open plus reading the model's row count; paint covers the repaint and
// the events that follow it; rssDelta is in kB.
struct GridRun {
    double open = 0, paint = 0;
    long rssDelta = 0;
    int rows = 0;
};

GridRun gridOpen(fb::Database &db)
{
    fb::Transaction tr(db, kRead);
    fb::DataSet ds(db);
    ds.setTransaction(&tr);
    ds.setSelectSQL(kSelect);
    // A fixed 1200 x 800 size so every run paints the same area.
    TDBGridEh grid(nullptr, "BenchGrid");
    grid.resize(1200, 800);
    // Columns as a window lays them out before its list opens.
    for (const char *f : {"ID", "NAME", "CITY", "STREET", "PHONE", "EMAIL", "NOTE", "N1", "N2", "N3", "D1", "D2",
                          "CREATED", "AMOUNT", "FLAG", "CODE", "REGION", "CONTACT", "PRICE", "QTY"})
        grid.Columns().Add(f);
    // Columns are added and the grid is shown and settled before t0, so layout and the first show
    // are not timed.
    grid.SetDataSet(&ds);
    grid.show();
    QApplication::processEvents();
    GridRun r;
    const long before = rssKb();
    auto t0 = std::chrono::steady_clock::now();
    ds.open();
    // Asking the model for its row count is part of the timed open.
    r.rows = grid.model()->rowCount();
    auto t1 = std::chrono::steady_clock::now();
    grid.viewport()->repaint();
    QApplication::processEvents();
    auto t2 = std::chrono::steady_clock::now();
    // Measured after the paint, so the growth includes what the grid allocates for its first
    // paint.
    r.rssDelta = rssKb() - before;
    r.open = std::chrono::duration<double>(t1 - t0).count();
    r.paint = std::chrono::duration<double>(t2 - t1).count();
    // The grid is detached before the data set is closed.
    grid.SetDataSet(nullptr);
    ds.close();
    tr.commit();
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    // Offscreen is set only when no platform is given, before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QString path = QDir::tempPath() + "/bench-grid-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    fb::Database db;
    db.setDatabaseName(path);
    db.createDatabase("WIN1251");
    fb::Script::run(db, R"(
        create table bench_t (id integer not null primary key, name varchar(100), city varchar(50),
          street varchar(100), phone varchar(30), email varchar(60), note varchar(200), n1 integer, n2 integer,
          n3 bigint, d1 date, d2 date, created timestamp, amount numeric(15,2), flag smallint, code varchar(20),
          region varchar(50), contact varchar(80), price double precision, qty integer);
    )");
    fb::Transaction fill(db, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
    fb::Query q(db, fill);
    q.setSQL(QString(R"(
        execute block as
        declare i integer = 0;
        begin
          while (i < %1) do begin
            insert into bench_t values (:i, 'ООО Ромашка ' || :i, 'Москва', 'ул. Ленина, д. ' || mod(:i, 300),
              '+7 495 123-45-67', 'info' || :i || '@example.ru', 'Клиент с длинным примечанием номер ' || :i,
              :i, mod(:i, 17), :i * 1000, dateadd(mod(:i, 3000) day to date '2010-01-01'), current_date,
              current_timestamp, :i * 1.25, mod(:i, 2), 'C' || :i, 'Московская обл.', 'Иванов Иван Иванович',
              :i / 3.0, mod(:i, 100));
            i = i + 1;
          end
        end
    )").arg(rows));
    q.setParseParams(false);
    q.execQuery();
    fill.commit();

    // Warm the page cache, then alternate the two in one run.
    long fetched = 0;
    bareLoop(db, &fetched);
    double bare = 1e9;
    GridRun best;
    best.open = 1e9;
    long rss = 0;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bareLoop(db, &fetched));
        GridRun r = gridOpen(db);
        // The best round is the one with the smallest open plus paint, and its parts are kept
        // together.
        if (r.open + r.paint < best.open + best.paint)
            best = r;
        // Memory keeps the largest growth over the rounds.
        rss = std::max(rss, r.rssDelta);
    }
    const double ours = best.open + best.paint;
    std::printf("rows:                          %d x 20 columns (bare loop fetched %ld)\n", best.rows, fetched);
    std::printf("bare libfbclient loop:         %.3f s\n", bare);
    std::printf("data set + grid open:          %.3f s (open and model reset %.3f s, first paint %.3f s)\n", ours,
                best.open, best.paint);
    // The best combined open and paint divided by the best bare loop.
    std::printf("ratio (target <= 1.50):        %.2f\n", ours / bare);
    std::printf("open list memory (RSS growth): %.1f MB (target < 250 MB)\n", rss / 1024.0);
    db.dropDatabase();
    return 0;
}
