// Speed of the Halvex string and bit functions against the matching
// functions of Firebird's own ib_udf module, each called once per row by
// one select over a generated table of 1,000,000 rows.
//
// Run by hand on the test rig (embedded engine by default):
//   source scripts/fbrig.sh; fbrig_setup DIR <build>/bin
//   <build>/bin/halvex_bench [--server] [--rows N] [--runs N]
// --server uses the loopback server of the rig (fbrig_start_server first).
// Prints each select's best time and the ratio Halvex / ib_udf; exits with
// 1 when a ratio is above 1.2.
#include "fbdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QStringList kTpb = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"};

QString env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

// ib_udf's lower, strlen and bin_and as its own script declares them, under
// names that do not clash with the built-in functions; texts in the same
// character set as the Halvex declarations.
const char *kIbUdf = R"(
DECLARE EXTERNAL FUNCTION IB_LOWER
  CSTRING(255) CHARACTER SET WIN1251
  RETURNS CSTRING(255) CHARACTER SET WIN1251 FREE_IT
  ENTRY_POINT 'IB_UDF_lower' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION IB_STRLEN
  CSTRING(32767) CHARACTER SET WIN1251
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION IB_BIN_AND
  INTEGER, INTEGER
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'IB_UDF_bin_and' MODULE_NAME 'ib_udf';
)";

struct Pair {
    const char *what;
    const char *ours;
    const char *theirs;
};

// Each select makes the function run once per row and returns one value.
const Pair kPairs[] = {
    {"lower case", "select count(*) from bench_rows where g_s_ansilowercase(s) = 'x'",
     "select count(*) from bench_rows where ib_lower(s) = 'x'"},
    {"length", "select sum(g_s_length(s)) from bench_rows", "select sum(ib_strlen(s)) from bench_rows"},
    {"bit and", "select sum(g_b_and(a, b)) from bench_rows", "select sum(ib_bin_and(a, b)) from bench_rows"},
};

double runOnce(fb::Database &db, const char *sql)
{
    fb::Transaction tr(db, kTpb);
    fb::Query q(db, tr);
    q.setSQL(QString::fromUtf8(sql));
    q.prepare();
    QElapsedTimer t;
    t.start();
    q.execQuery();
    (void)q.field(0).value();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    tr.commit();
    return ms;
}

}  // namespace

int main(int argc, char **argv)
{
    bool server = false;
    int rows = 1000000, runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--server"))
            server = true;
        else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--server] [--rows N] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    if (server && (env("QZ_TEST_FB_HOST").isEmpty() || env("QZ_TEST_FB_PASSWORD").isEmpty())) {
        std::fprintf(stderr, "--server needs the rig's QZ_TEST_FB_HOST and QZ_TEST_FB_PASSWORD\n");
        return 2;
    }

    QFile declarations(QStringLiteral(HALVEX_SQL));
    if (!declarations.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", HALVEX_SQL);
        return 2;
    }

    QString dir = env("QZ_TEST_FB_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath();
    const QString path = dir + "/halvex-bench-" + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".fdb";
    fb::Database db;
    db.setDatabaseName(server ? env("QZ_TEST_FB_HOST") + ":" + path : path);
    db.setUser(env("QZ_TEST_FB_USER").isEmpty() ? QStringLiteral("SYSDBA") : env("QZ_TEST_FB_USER"));
    db.setPassword(server ? env("QZ_TEST_FB_PASSWORD") : QString());

    int rc = 0;
    try {
        db.createDatabase(QStringLiteral("WIN1251"));
        fb::Script::run(db, QString::fromUtf8(declarations.readAll()));
        fb::Script::run(db, QString::fromUtf8(kIbUdf));
        fb::Script::run(db, QStringLiteral("create table bench_rows (id integer, s varchar(40), a integer, b integer)"));

        std::printf("Generating %d rows (%s)...\n", rows, server ? "loopback server" : "embedded engine");
        std::fflush(stdout);
        {
            fb::Transaction tr(db, kTpb);
            fb::Query q(db, tr);
            q.setSQL(QStringLiteral(
                         "execute block as declare i integer = 0; begin "
                         "while (i < %1) do begin "
                         "insert into bench_rows (id, s, a, b) values (:i, "
                         "'ООО \"Ромашка-' || :i || '\" Сервис', mod(:i * 7919, 2147483647), bin_xor(:i, 65535)); "
                         "i = i + 1; end end")
                         .arg(rows));
            q.setParseParams(false);  // after setSQL, which turns it back on
            q.execQuery();
            tr.commit();
        }

        // The same scan without a function call, for scale.
        runOnce(db, "select count(*) from bench_rows where s = 'x'");
        double scan = 1e300;
        for (int r = 0; r < runs; ++r)
            scan = std::min(scan, runOnce(db, "select count(*) from bench_rows where s = 'x'"));
        std::printf("scan alone: %.1f ms\n", scan);
        std::printf("%-12s %12s %12s %8s\n", "function", "Halvex ms", "ib_udf ms", "ratio");
        for (const Pair &p : kPairs) {
            runOnce(db, p.ours);  // warm the page cache and both modules
            runOnce(db, p.theirs);
            double ours = 1e300, theirs = 1e300;
            for (int r = 0; r < runs; ++r) {  // alternate, keep the best of each
                ours = std::min(ours, runOnce(db, p.ours));
                theirs = std::min(theirs, runOnce(db, p.theirs));
            }
            const double ratio = ours / theirs;
            std::printf("%-12s %12.1f %12.1f %8.3f %s\n", p.what, ours, theirs, ratio,
                        ratio <= 1.2 ? "ok" : "ABOVE 1.2");
            if (ratio > 1.2)
                rc = 1;
        }
        db.dropDatabase();
    } catch (const fb::Error &e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        if (db.connected())
            db.dropDatabase();
        return 2;
    }
    return rc;
}
