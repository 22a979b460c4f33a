// The program's backup (the backup window: server time, the backup service
// with its verbose lines shown and logged) against "gbak -b" of the same
// database, both on the embedded engine, alternating, in one run.  Then the
// restore window's check of that backup (read and walked to its end record)
// against the engine's restore of it: read from the disk (mode "loc") and,
// when the test rig's server is there, through the connection (mode "net"),
// the latter against a bare libfbclient read of the same file through the
// same server function (what the connection allows).
//   bench_backup [clients] [rounds]      (default 100000 clients, 5 rounds)
// Needs the rig's private Firebird root in FIREBIRD (source scripts/fbrig.sh
// and run fbrig_setup first; for the "net" figure, fbrig_start_server and
// fbrig_allow_folders for $QZ_TEST_FB_DIR too); gbak is /usr/bin/gbak.
// Build without sanitizers for figures that mean something
// (-DQZ_SANITIZE=OFF, Release).
// Prints the medians and the ratios; exits 1 when the program's backup takes
// more than 1.2 times as long as gbak's, the check of a file on this
// computer more than a fifth of the restore, or the check through the
// connection more than 1.5 times as long as the bare read or more than half
// as long as the restore.
#include "backupcheck.h"
#include "backupform.h"
#include "dbsession.h"
#include "fbstatement.h"
#include "globals.h"
#include "restoreform.h"
#include "serverfiles.h"

#include <ibase.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Clients with the columns a real list fills.
void fill(const QString &path, int clients)
{
    DbSession s;
    s.FIB_DB.setDatabaseName(path);
    s.FIB_DB.connect();  // brings the template to the current version
    fb::Script::run(s.FIB_DB, QStringLiteral(R"(
        set term ^;
        execute block as declare i integer = 1; begin
          while (i <= %1) do begin
            insert into CLIENTS (ID_CLIENT, INN, NAME, NAME_SMALL, ADDRESS, PHONE, FAX, EMAIL, SITE, CHIEF, CONTACTER,
                                 NOTE, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3,
                                 ID_LEVEL, DATE_REC)
            values (:i, :i, 'Общество с ограниченной ответственностью "Клиент ' || :i || '"', 'Клиент ' || :i,
                    'г. Москва, ул. Тверская, д. ' || mod(:i, 200) || ', офис ' || mod(:i, 50),
                    '+7 495 ' || lpad(:i, 7, '0'), '+7 495 ' || lpad(:i + 1, 7, '0'), 'client' || :i || '@example.ru',
                    'www.client' || :i || '.ru', 'Иванов Иван Иванович', 'Петров Пётр Петрович',
                    'Заметка о клиенте номер ' || :i, 1, 1, 1, 1, 1, 1, 1, 1, 1, current_date);
            i = i + 1;
          end
        end^
        set term ;^
        set generator SEQ_CLIENTS to %1;
    )").arg(clients));
}

// The file through the server function with nothing of the program's own:
// one select, the blob read with the largest buffer the client takes.
qint64 bareServerRead(fb::Database &db, const QString &serverPath)
{
    std::lock_guard lock(db.mutex());
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    tr.start();
    fb::Statement st(db);
    st.setSQL(QStringLiteral("select LoadBlobFromFile(cast(? as varchar(255))) from RDB$DATABASE"), false);
    st.prepare(tr);
    st.params().at(0).setValue(serverPath);
    st.execute(tr);
    if (!st.fetch() || st.isNull(0))
        throw fb::Error(QStringLiteral("the server gave nothing of ") + serverPath);
    ISC_QUAD id;
    std::memcpy(&id, st.outVar(0).sqldata, sizeof id);
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    fb::check((isc_open_blob2(status, db.handlePtr(), tr.handlePtr(), &blob, &id, 0, nullptr), status));
    static char buffer[65535];
    qint64 total = 0;
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
        if (rc == isc_segstr_eof)
            break;
        if (rc && rc != isc_segment)
            fb::check(status);
        total += got;
    }
    isc_close_blob(status, &blob);
    st.closeCursor();
    tr.commit();
    return total;
}

}  // namespace

int main(int argc, char **argv)
{
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (qEnvironmentVariableIsEmpty("FIREBIRD")) {
        std::fprintf(stderr, "FIREBIRD is not set: source scripts/fbrig.sh and run fbrig_setup first\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // In the rig's database folder when there is one: the server's file
    // module reads files there only.
    const QString base = qEnvironmentVariableIsEmpty("QZ_TEST_FB_DIR") ? QDir::tempPath()
                                                                      : qEnvironmentVariable("QZ_TEST_FB_DIR");
    const QString work = base + "/bench-backup-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(work);
    qputenv("QZ_HOME", work.toLocal8Bit());
    const QString db = work + "/base.FDB";
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), db)) {
        std::fprintf(stderr, "cannot copy %s\n", QZ_TEMPLATE_DB);
        return 2;
    }
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    DatabaseMode = "loc";
    DatabaseAlias = "base";
    int status = 0;
    try {
        QElapsedTimer t;
        t.start();
        fill(db, clients);
        std::printf("database                        %d clients, %.1f MB (made in %.1f s)\n", clients,
                    QFileInfo(db).size() / 1048576.0, t.elapsed() / 1000.0);

        std::vector<double> gbakMs, oursMs;
        for (int r = 0; r < rounds; ++r) {
            // gbak in a process of its own; this process holds no attachment
            // meanwhile (the embedded engine locks the file).
            const QString gbk = work + "/gbak.gbk";
            QFile::remove(gbk);
            QProcess gbak;
            t.restart();
            gbak.start("/usr/bin/gbak", {"-b", db, gbk});
            if (!gbak.waitForFinished(-1) || gbak.exitCode() != 0) {
                std::fprintf(stderr, "gbak failed: %s\n", gbak.readAllStandardError().constData());
                return 2;
            }
            gbakMs.push_back(t.nsecsElapsed() / 1e6);
            QFile::remove(gbk);

            // The program's backup, as the window makes it.
            {
                DbSession s;
                s.FIB_DB.setDatabaseName(db);
                s.FIB_DB.connect();
                TBackupForm form(s);
                t.restart();
                form.Button1Click();
                oursMs.push_back(t.nsecsElapsed() / 1e6);
                if (!form.Succeeded) {
                    std::fprintf(stderr, "the program's backup failed\n");
                    return 2;
                }
                QFile::remove(form.BackupFile);
                QFile::remove(form.LogFile);
            }
            std::printf("round %d                         gbak %.0f ms, program %.0f ms\n", r + 1, gbakMs.back(),
                        oursMs.back());
        }
        const double g = median(gbakMs), o = median(oursMs), ratio = g > 0 ? o / g : 0;
        std::printf("gbak -b (median)                %.0f ms\n", g);
        std::printf("program backup (median)         %.0f ms\n", o);
        std::printf("ratio                           %.3f (limit 1.2)\n", ratio);
        status = ratio <= 1.2 ? 0 : 1;

        // The restore window's check against the restore itself.
        const QString gbk = work + "/check.gbk";
        fb::backupDatabase(fb::ServiceLogin{}, db, gbk);
        std::printf("backup for the restore           %.1f MB\n", QFileInfo(gbk).size() / 1048576.0);
        std::vector<double> checkMs, restoreMs;
        for (int r = 0; r < std::min(rounds, 3); ++r) {
            t.restart();
            const BackupCheckResult check = CheckBackupFile(gbk);
            checkMs.push_back(t.nsecsElapsed() / 1e6);
            if (!check.whole()) {
                std::fprintf(stderr, "the check refused a whole backup: %s\n", qPrintable(check.reason));
                return 2;
            }
            const QString target = work + "/restored.fdb";
            QFile::remove(target);
            t.restart();
            fb::restoreDatabase(fb::ServiceLogin{}, gbk, target, false, {}, 16384);
            restoreMs.push_back(t.nsecsElapsed() / 1e6);
            QFile::remove(target);
            std::printf("round %d                         check %.0f ms, restore %.0f ms\n", r + 1, checkMs.back(),
                        restoreMs.back());
        }
        const double c = median(checkMs), rs = median(restoreMs), share = rs > 0 ? c / rs : 0;
        std::printf("check, file on this computer    %.0f ms\n", c);
        std::printf("restore (median)                %.0f ms\n", rs);
        std::printf("check / restore                 %.3f (limit 0.2)\n", share);
        if (share > 0.2)
            status = 1;
        // Mode "net": the file comes through the database connection first.
        if (!qEnvironmentVariableIsEmpty("QZ_TEST_FB_HOST") && !qEnvironmentVariableIsEmpty("QZ_TEST_FB_DIR")) try {
            DbSession s;
            s.FIB_DB.setDatabaseName(qEnvironmentVariable("QZ_TEST_FB_HOST") + ":" + db);
            s.FIB_DB.setUser(qEnvironmentVariable("QZ_TEST_FB_USER", "SYSDBA"));
            s.FIB_DB.setPassword(qEnvironmentVariable("QZ_TEST_FB_PASSWORD"));
            s.FIB_DB.connect();
            std::vector<double> netMs, bareMs;
            for (int r = 0; r < rounds; ++r) {
                // Each goes first in every other round: the first read of a
                // round meets the file in the server's cache less often.
                for (int k = 0; k < 2; ++k) {
                    if ((k == 0) == (r % 2 == 0)) {
                        t.restart();
                        const qint64 got = bareServerRead(s.FIB_DB, gbk);
                        bareMs.push_back(t.nsecsElapsed() / 1e6);
                        if (got != QFileInfo(gbk).size()) {
                            std::fprintf(stderr, "the bare read gave %lld bytes\n", static_cast<long long>(got));
                            return 2;
                        }
                    } else {
                        t.restart();
                        const BackupCheckResult check = CheckServerBackup(s.FIB_DB, gbk);
                        netMs.push_back(t.nsecsElapsed() / 1e6);
                        if (!check.whole()) {
                            std::fprintf(stderr, "the check refused a whole backup: %s\n", qPrintable(check.reason));
                            return 2;
                        }
                    }
                }
                std::printf("round %d                         bare read %.0f ms, check %.0f ms\n", r + 1,
                            bareMs.back(), netMs.back());
            }
            const double n = median(netMs), b = median(bareMs), netRatio = b > 0 ? n / b : 0;
            std::printf("bare read through the server    %.0f ms (%.1f MB/s)\n", b,
                        b > 0 ? QFileInfo(gbk).size() / 1048576.0 / (b / 1000) : 0);
            const double netShare = rs > 0 ? n / rs : 0;
            std::printf("check, file on the server       %.0f ms\n", n);
            std::printf("check / bare read               %.3f (limit 1.5)\n", netRatio);
            std::printf("check on the server / restore   %.3f (limit 0.5)\n", netShare);
            if (netRatio > 1.5 || netShare > 0.5)
                status = 1;
        } catch (const fb::Error &e) {
            std::printf("check, file on the server       not measured: %s\n", qPrintable(e.message()));
        }
        std::printf("%s\n", status == 0 ? "PASS" : "FAIL");
    } catch (const fb::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        status = 2;
    }
    QDir(work).removeRecursively();
    return status;
}
