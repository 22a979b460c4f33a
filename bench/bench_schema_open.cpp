// What the schema check adds to opening a database that is up to date: the
// after-connect handler reads BD_VERSION and finds no step to run.  Measured
// against a bare connect of the same database, alternating, in one run.
//   bench_schema_open [rounds]     (embedded engine; database in the temp
//                                   folder, made from the built template)
// Prints the medians, the time added and the ratio; exits 1 when the check
// adds 20 ms or more.
#include "dbsession.h"
#include "schemaupgrade.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    const QString path = QDir::tempPath() + "/bench-schema-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), path)) {
        std::fprintf(stderr, "cannot copy %s\n", QZ_TEMPLATE_DB);
        return 2;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    try {
        {
            // First open: the steps bring the template to the current version.
            DbSession s;
            s.FIB_DB.setDatabaseName(path);
            s.FIB_DB.connect();
            if (s.SelectString("select VERSION from BD_VERSION where ID = 1").toInt() != kCurrentSchemaVersion) {
                std::fprintf(stderr, "the template did not reach version %d\n", kCurrentSchemaVersion);
                return 2;
            }
        }
        std::vector<double> bare, checked;
        for (int i = 0; i < rounds; ++i) {
            {
                fb::Database db;
                db.setDatabaseName(path);
                auto t0 = Clock::now();
                db.connect();
                auto t1 = Clock::now();
                db.disconnect();
                bare.push_back(ms(t0, t1));
            }
            {
                DbSession s;
                s.FIB_DB.setDatabaseName(path);
                auto t0 = Clock::now();
                s.FIB_DB.connect();  // runs FIB_DBAfterConnect
                auto t1 = Clock::now();
                checked.push_back(ms(t0, t1));
            }
        }
        const double b = median(bare), c = median(checked), added = c - b;
        std::printf("rounds                          %d\n", rounds);
        std::printf("bare connect (median)           %.2f ms\n", b);
        std::printf("connect with version check      %.2f ms\n", c);
        std::printf("added by the check              %.2f ms (ratio %.2f)\n", added, b > 0 ? c / b : 0.0);
        std::printf("under 20 ms                     %s\n", added < 20.0 ? "yes" : "NO");
        QFile::remove(path);
        return added < 20.0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_schema_open: %s\n", e.what());
        QFile::remove(path);
        return 2;
    }
}
