// Exporting 100,000 clients x 10 fields to a spreadsheet: the data set
// opened and the sheet written (as the field-chooser export does it),
// against a bare libfbclient fetch of the same select; and the peak memory
// the export adds.
//   bench_export [clients]     (embedded engine; database in the temp folder)
#include "dbsession.h"
#include "export.h"
#include "fbstatement.h"
#include "xlsxbook.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Returns the kB value of the first /proc/self/status line that starts with key. rfind(k, 0) == 0
// is a prefix test, and std::stol skips the spaces after the key and stops at " kB". Returns 0
// when no line matches.
long statusKb(const char *key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0)
            return std::stol(line.substr(k.size()));
    return 0;
}

// Resets the peak resident size to the current one.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

using Clock = std::chrono::steady_clock;
// Seconds elapsed since t0 on the steady clock.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Times prepare, execute and every fetch of sql with the plain client API, as the baseline for the
// export. Dialect 3 is used throughout. The count of fetched rows goes to *rows.
double bareFetch(fb::Database &db, const QString &sql, long *rows)
{
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    tr.start();
    fb::ParsedSQL parsed = fb::parseParams(sql, true);
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    isc_dsql_allocate_statement(st, db.handlePtr(), &h);
    // Room for 40 output columns, enough for the 10-column select.
    XSQLDA *out = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(40)));
    out->version = SQLDA_VERSION1;
    out->sqln = 40;
    const auto t0 = Clock::now();
    fb::check((isc_dsql_prepare(st, tr.handlePtr(), &h, 0, parsed.text.c_str(), 3, out), st));
    std::vector<std::vector<char>> bufs(out->sqld);
    std::vector<short> nulls(out->sqld);
    for (int i = 0; i < out->sqld; ++i) {
        // The 2 extra bytes leave room for the length prefix that VARCHAR values carry in front of
        // their text.
        bufs[i].resize(out->sqlvar[i].sqllen + 2);
        out->sqlvar[i].sqldata = bufs[i].data();
        out->sqlvar[i].sqlind = &nulls[i];
    }
    fb::check((isc_dsql_execute(st, tr.handlePtr(), &h, 3, nullptr), st));
    long n = 0;
    // isc_dsql_fetch returns 0 for each row and 100 at the end of the cursor, so this loop counts
    // rows.
    while (isc_dsql_fetch(st, &h, 3, out) == 0)
        ++n;
    const double t = since(t0);
    isc_dsql_free_statement(st, &h, DSQL_drop);
    free(out);
    tr.commit();
    *rows = n;
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Defaults to 100000 clients when no argument is given.
    const int clients = argc > 1 ? std::atoi(argv[1]) : 100000;
    // One tag names both the database and the .xlsx, so concurrent runs do not share files.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString path = QDir::tempPath() + "/bench-export-" + tag + ".fdb";
    const QString xlsx = QDir::tempPath() + "/bench-export-" + tag + ".xlsx";
    QFile::copy(QZ_TEMPLATE_DB, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    DbSession s;
    s.FIB_DB.setDatabaseName(path);
    s.FIB_DB.connect();
    {
        // All rows are inserted server-side by one execute block in a single write transaction; %1
        // becomes the client count. Parameter parsing is off so the :i references inside the block
        // are sent as written.
        fb::Transaction fill(s.FIB_DB, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
        fb::Query q(s.FIB_DB, fill);
        q.setParseParams(false);
        q.setSQL(QString(R"(
            execute block as
            declare i integer = 0;
            begin
              while (i < %1) do begin
                insert into clients (id_client, inn, name_small, name, phone, email, address, field1, number1,
                  date1, date_rec, id_city, id_region, id_country, id_type, id_list1, id_list2, id_list3, id_level,
                  id_staff)
                values (:i + 1, 7700000000 + :i, 'ООО Ромашка ' || :i,
                  'Общество с ограниченной ответственностью Ромашка ' || :i, '+7 495 123-45-' || mod(:i, 100),
                  'info' || :i || '@example.ru', 'ул. Ленина, д. ' || mod(:i, 300), lpad(mod(:i, 1000), 3, '0'),
                  :i / 7.0, dateadd(mod(:i, 3000) day to date '2020-01-01'), current_date, 1, 1, 1, 1, 1, 1, 1, 1, 1);
                i = i + 1;
              end
            end)").arg(clients));
        q.execQuery();
        fill.commit();
    }
    const QString sql = "select INN, NAME_SMALL, NAME, PHONE, EMAIL, ADDRESS, FIELD1, NUMBER1, DATE1, DATE_REC "
                        "from CLIENTS order by INN";

    long rows = 0;
    // This first fetch only loads the pages; its time is thrown away.
    bareFetch(s.FIB_DB, sql, &rows);  // warm the cache
    double bare = 1e9, plain = 1e9, framed = 1e9, open = 1e9, sheet = 1e9, closing = 1e9;
    long peak = 0;
    qint64 size = 0;
    // Each of the three rounds runs the bare fetch, then the export without and with numbering and
    // borders; each figure keeps its minimum.
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bareFetch(s.FIB_DB, sql, &rows));
        for (bool borders : {false, true}) {
            // The peak is reset first, so VmHWM minus VmRSS before the export is the memory the
            // export adds.
            resetPeak();
            const long before = statusKb("VmRSS:");
            const auto t0 = Clock::now();
            fb::DataSet ds(s.FIB_DB);
            ds.setSelectSQL(sql);
            ds.open();
            const double opened = since(t0);
            {
                XlsxSheetWriter w(xlsx);
                ExportSheetOptions opt;
                opt.numbering = borders;
                opt.borders = borders;
                // Events are processed every 64 records and the callback returns true for every
                // record.
                WriteExportSheet(w, ExportFieldsOf(ds), ds.recordCount(), opt, [](int record) {
                    if (record % 64 == 0)
                        QCoreApplication::processEvents();
                    return true;
                });
                // Only the finish() call is timed here; it is kept for the plain runs.
                const auto tf = Clock::now();
                w.finish();
                if (!borders)
                    closing = std::min(closing, since(tf));
            }
            // Measured after the writer's block ends, so this time also covers the writer's
            // destruction.
            const double t = since(t0);
            (borders ? framed : plain) = std::min(borders ? framed : plain, t);
            if (!borders) {
                open = std::min(open, opened);
                // The sheet time is the total minus the data set open.
                sheet = std::min(sheet, t - opened);
            }
            if (round == 0 && !borders) {
                // Peak memory and file size come from the first plain run only; later runs
                // overwrite the same file.
                peak = statusKb("VmHWM:") - before;
                size = QFileInfo(xlsx).size();
            }
        }
    }
    // Dividing by 1048576 (1024 * 1024) turns bytes into MB.
    std::printf("export of %ld clients x 10 fields to .xlsx (%.1f MB)\n", rows, size / 1048576.0);
    std::printf("  bare libfbclient fetch:                 %.3f s\n", bare);
    std::printf("  the open list to the file:              %.3f s   ratio (<= 3.00): %.2f\n", sheet, sheet / bare);
    std::printf("    of it the zip compression at close:   %.3f s\n", closing);
    std::printf("  the list opened, then the file:         %.3f s   ratio:           %.2f\n", plain, plain / bare);
    std::printf("    (data set open alone:                 %.3f s)\n", open);
    std::printf("  with numbers and borders, opened first: %.3f s   ratio:           %.2f\n", framed, framed / bare);
    std::printf("  peak memory added (< 300 MB):           %.1f MB\n", peak / 1024.0);
    QFile::remove(xlsx);
    s.FIB_DB.dropDatabase();
    return 0;
}
