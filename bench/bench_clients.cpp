// Opening the client list of 100,000 clients (the list's own select with its
// sixteen joins) through the data set and the grid model, and re-opening it
// with a note filter, each against a bare libfbclient fetch of the same
// select, in one run; and the memory the open list holds.
//   bench_clients [clients]     (embedded engine; database in the temp folder)
#include "dbgrideh.h"
#include "dbsession.h"
#include "fbstatement.h"
#include "mainform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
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

// The bare loop: prepare, execute, fetch every row into one XSQLDA.
double bareFetch(fb::Database &db, const QString &sql, const QString &noteParam, long *rows)
{
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    tr.start();
    fb::ParsedSQL parsed = fb::parseParams(sql, true);
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    isc_dsql_allocate_statement(st, db.handlePtr(), &h);
    XSQLDA *out = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(200)));
    out->version = SQLDA_VERSION1;
    out->sqln = 200;
    const auto t0 = Clock::now();
    fb::check((isc_dsql_prepare(st, tr.handlePtr(), &h, 0, parsed.text.c_str(), 3, out), st));
    std::vector<std::vector<char>> bufs(out->sqld);
    std::vector<short> nulls(out->sqld);
    for (int i = 0; i < out->sqld; ++i) {
        bufs[i].resize(out->sqlvar[i].sqllen + 2);
        out->sqlvar[i].sqldata = bufs[i].data();
        out->sqlvar[i].sqlind = &nulls[i];
    }
    XSQLDA *in = nullptr;
    QByteArray note = noteParam.toUtf8();
    short noteNull = 0;
    if (!parsed.paramNames.empty()) {
        in = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(1)));
        in->version = SQLDA_VERSION1;
        in->sqln = 1;
        isc_dsql_describe_bind(st, &h, 1, in);
        in->sqlvar[0].sqltype = SQL_TEXT | 1;
        in->sqlvar[0].sqlsubtype = 4;
        in->sqlvar[0].sqllen = static_cast<short>(note.size());
        in->sqlvar[0].sqldata = note.data();
        in->sqlvar[0].sqlind = &noteNull;
    }
    fb::check((isc_dsql_execute(st, tr.handlePtr(), &h, 3, in), st));
    long n = 0;
    while (isc_dsql_fetch(st, &h, 3, out) == 0) {
        // Text blobs (the note) are read with the row, as the data set does.
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR &v = out->sqlvar[i];
            if ((v.sqltype & ~1) == SQL_BLOB && nulls[i] >= 0) {
                isc_blob_handle bh = 0;
                ISC_QUAD id;
                memcpy(&id, v.sqldata, sizeof id);
                isc_open_blob2(st, db.handlePtr(), tr.handlePtr(), &bh, &id, 0, nullptr);
                char buf[4096];
                unsigned short got;
                while (isc_get_segment(st, &bh, &got, sizeof buf, buf) != isc_segstr_eof && st[1] != isc_segstr_eof &&
                       st[1] == 0) {
                }
                isc_close_blob(st, &bh);
            }
        }
        ++n;
    }
    const double t = since(t0);
    isc_dsql_free_statement(st, &h, DSQL_drop);
    free(out);
    free(in);
    tr.commit();
    *rows = n;
    return t;
}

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
    {
        fb::Transaction fill(s.FIB_DB, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
        fb::Query q(s.FIB_DB, fill);
        q.setParseParams(false);
        q.setSQL(QString(R"(
            execute block as
            declare i integer = 0;
            begin
              while (i < %1) do begin
                insert into clients (id_client, inn, name_small, name, phone, email, address, id_city, id_region,
                  id_country, id_type, id_list1, id_list2, id_list3, id_level, id_staff, note, date_rec)
                values (:i + 1, :i + 1, 'ООО Ромашка ' || :i, 'Общество с ограниченной ответственностью Ромашка ' || :i,
                  '+7 495 123-45-' || mod(:i, 100), 'info' || :i || '@example.ru', 'ул. Ленина, д. ' || mod(:i, 300),
                  1, 1, 1, 1, 1, 1, 1, 1, 1, iif(mod(:i, 50) = 0, 'звонить в понедельник', null), current_date);
                i = i + 1;
              end
            end)").arg(clients));
        q.execQuery();
        fill.commit();
    }

    fb::DataSet list(s.FIB_DB);
    list.setSelectSQL(TMainForm::ClientsSelectSQL());
    TDBGridEh grid(nullptr, "DBGrid1");
    grid.SetDataSet(&list);
    grid.resize(1200, 800);
    grid.show();

    long rows = 0, filteredRows = 0;
    bareFetch(s.FIB_DB, list.selectSQL(), QString(), &rows);  // warm the cache
    double bare = 1e9, ours = 1e9, bareNote = 1e9, oursNote = 1e9;
    long rss = 0;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bareFetch(s.FIB_DB, TMainForm::ClientsSelectSQL(), QString(), &rows));
        list.close();
        list.setSelectSQL(TMainForm::ClientsSelectSQL());
        const long before = rssKb();
        auto t0 = Clock::now();
        list.open();
        grid.model()->rowCount();
        app.processEvents();
        ours = std::min(ours, since(t0));
        if (round == 0)
            rss = rssKb() - before;  // later rounds reuse the freed memory

        // The note filter: the marker line rewritten, the value bound.
        QString noteSql = TMainForm::ClientsSelectSQL();
        noteSql.replace("/*NoteFilter*/", "/*NoteFilter*/  and NOTE Like :QZ_NOTE ESCAPE '\\'");
        bareNote = std::min(bareNote, bareFetch(s.FIB_DB, noteSql, "%понедельник%", &filteredRows));
        t0 = Clock::now();
        list.close();
        list.setSelectSQL(noteSql);
        list.setParam("QZ_NOTE", "%понедельник%");
        list.open();
        grid.model()->rowCount();
        app.processEvents();
        oursNote = std::min(oursNote, since(t0));
    }
    std::printf("client list:           %ld rows (%d columns)\n", rows, list.fieldCount());
    std::printf("  bare libfbclient:    %.3f s\n", bare);
    std::printf("  data set + grid:     %.3f s\n", ours);
    std::printf("  ratio (<= 1.50):     %.2f\n", ours / bare);
    std::printf("  memory (< 250 MB):   %.1f MB\n", rss / 1024.0);
    std::printf("note filter:           %ld rows\n", filteredRows);
    std::printf("  bare libfbclient:    %.3f s\n", bareNote);
    std::printf("  data set + grid:     %.3f s\n", oursNote);
    std::printf("  ratio (<= 1.50):     %.2f\n", oursNote / bareNote);
    grid.SetDataSet(nullptr);
    list.close();
    s.FIB_DB.dropDatabase();
    return 0;
}
