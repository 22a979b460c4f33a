// Fetching 100,000 rows of a 20-column select: our buffered data set against
// a bare libfbclient fetch loop over the same select, in one run.  The two
// take turns, three rounds each; the best time of each side counts.  The
// first open of the data set (its rows in memory fresh from the system) is
// shown apart, with the memory it took.
//   bench_fetch [rows]     (embedded engine; database in the temp folder)
#include "fbdb.h"
#include "fbstatement.h"

#include <QDir>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <ctime>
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

// Wall time and the calling thread's processor time of one run; the latter
// leaves out the waits for a processor on a busy machine.
struct Times {
    // Both fields start at 1e9, so the first keepBest call always takes that run's times.
    double wall = 1e9, cpu = 1e9;
    void keepBest(const Times &t)
    {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

// Processor time of the calling thread, in seconds.
double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 20 columns, matching the 20 XSQLDA slots bareLoop allocates.
const char *kSelect =
    "select id, name, city, street, phone, email, note, n1, n2, n3, d1, d2, created, amount, flag, "
    "code, region, contact, price, qty from bench_t";

// The timed span runs from before the prepare to after the last fetch; freeing the statement and
// the commit are outside it.
Times bareLoop(fb::Database &db)
{
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    tr.start();
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    isc_dsql_allocate_statement(st, db.handlePtr(), &h);
    XSQLDA *out = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(20)));
    out->version = SQLDA_VERSION1;
    out->sqln = 20;
    const double c0 = threadCpu();
    auto t0 = std::chrono::steady_clock::now();
    // Prepares in dialect 3, which fills out->sqld and each column's type and length.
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
    long rows = 0;
    while (isc_dsql_fetch(st, &h, 3, out) == 0)
        ++rows;
    auto t1 = std::chrono::steady_clock::now();
    const double c1 = threadCpu();
    isc_dsql_free_statement(st, &h, DSQL_drop);
    free(out);
    tr.commit();
    return {std::chrono::duration<double>(t1 - t0).count(), c1 - c0};
}

// Only open() is timed; the resident-size growth is read right after it, before close() frees the
// rows.
Times dataSet(fb::Database &db, long *rssDelta, int *count)
{
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    fb::DataSet ds(db);
    ds.setTransaction(&tr);
    ds.setSelectSQL(kSelect);
    long before = rssKb();
    const double c0 = threadCpu();
    auto t0 = std::chrono::steady_clock::now();
    ds.open();
    auto t1 = std::chrono::steady_clock::now();
    const double c1 = threadCpu();
    *rssDelta = rssKb() - before;
    *count = ds.recordCount();
    ds.close();
    tr.commit();
    return {std::chrono::duration<double>(t1 - t0).count(), c1 - c0};
}

}  // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QString path = QDir::tempPath() + "/bench-fetch-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    fb::Database db;
    db.setDatabaseName(path);
    // Creates an empty database with the WIN1251 character set for the test table.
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
    // Parameter parsing is turned off before execution, so the block's :i references reach the
    // engine as written.
    q.setParseParams(false);
    q.execQuery();
    fill.commit();

    // Warm the page cache, then alternate the two in one run.
    bareLoop(db);
    constexpr int kRounds = 3;
    Times bare, ours, first;
    long rss = 0;
    int count = 0;
    for (int round = 0; round < kRounds; ++round) {
        bare.keepBest(bareLoop(db));
        long delta = 0;
        const Times t = dataSet(db, &delta, &count);
        // Round 0 is kept apart as the first open, along with its memory growth.
        if (round == 0) {
            first = t;
            rss = delta;
        }
        ours.keepBest(t);
    }
    std::printf("rows fetched:            %d x 20 columns\n", count);
    std::printf("bare libfbclient loop:   %.3f s (best of %d; processor %.3f s)\n", bare.wall, kRounds, bare.cpu);
    std::printf("fb::DataSet open:        %.3f s (best of %d; processor %.3f s)\n", ours.wall, kRounds, ours.cpu);
    // Ratios of the best data set time to the best bare time, for wall time and processor time.
    std::printf("ratio (target <= 1.30):  %.2f (processor time %.2f)\n", ours.wall / bare.wall, ours.cpu / bare.cpu);
    std::printf("first open:              %.3f s, %.2f of the bare loop (rows in fresh memory; processor %.2f)\n",
                first.wall, first.wall / bare.wall, first.cpu / bare.cpu);
    std::printf("data set memory (RSS):   %.1f MB at the first open (target < 120 MB)\n", rss / 1024.0);
    db.dropDatabase();
    return 0;
}
