// The SMS engine at campaign size.
//   bench_sms [rounds]
// 1. A general send of 12,000 numbers to the loopback gateway peer
//    (tests/sms/gateway_peer.py, started here) answering at once: building
//    the SEND documents, posting them and parsing the answers, in processing
//    time of this program per 5,000 numbers (target: under 1 s).
// 2. Writing a 12,000-message work (WriteWork) against a raw prepared insert
//    of the same rows in one transaction, alternating (target: within 1.5
//    times).  Embedded engine: run it with the Firebird rig of the tests
//    (source scripts/fbrig.sh; fbrig_setup DIR build/bin).
// Prints medians and ratios; exits 1 when a target is missed.
#include "dbsession.h"
#include "smsengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the CPU time used by all threads of this process, so the peer's work in its own process is
// not counted; for example, tv_sec 2 and tv_nsec 500000000 give 2500 ms.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Sorts a copy and takes the upper middle element for an even count; for example, 4 values give
// index 2. An empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Sends one POST with a fresh easy handle. CURLOPT_NOPROXY "*" keeps proxy settings in the
// environment from routing the loopback request. The answer body is thrown away, and success means
// only that curl returned CURLE_OK.
bool post(int port, const QByteArray &path, const QByteArray &body)
{
    CURL *c = curl_easy_init();
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    // The callback reports every byte as consumed. Returning less would make curl end the transfer
    // with a write error.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char *, size_t s, size_t n, void *) { return s * n; });
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return rc == CURLE_OK;
}

const int kNumbers = 12000;

// Builds "7900" followed by i zero-padded to 7 digits; for example, i = 42 gives 79000000042. Each
// i below 10,000,000 gives a distinct number.
QString phone(int i)
{
    return QStringLiteral("7900%1").arg(i, 7, 10, QLatin1Char('0'));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A given count is raised to at least 3. A non-numeric argument gives atoi 0 and so 3 rounds;
    // without an argument there are 7.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    bool ok = true;

    // ---- 1. general send to the peer ----------------------------------------
    const QString portFile = QDir::tempPath() + "/bench-sms-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QProcess peer;
    // The peer is given the port file path and writes its listening port there, which the loop
    // below waits for.
    peer.start("/usr/bin/python3", {QStringLiteral(QZ_SOURCE_DIR "/tests/sms/gateway_peer.py"), portFile});
    int port = 0;
    // Polls every 50 ms, up to 100 times (about 5 s). A missing file, or one still empty, gives
    // port 0 and the loop keeps waiting.
    for (int i = 0; i < 100 && !port; ++i) {
        QThread::msleep(50);
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly))
            port = f.readAll().toInt();
    }
    // Registers the login that SendSMS uses below. A failed request is treated the same as a peer
    // that never started.
    if (!port || !post(port, "/control/account", R"({"login":"bench","price":"0.5"})")) {
        std::fprintf(stderr, "the gateway peer did not start\n");
        return 2;
    }
    TSmsGatewaySettings gw;
    gw.host = "127.0.0.1";
    gw.port = port;
    // Points the SMS engine at the loopback peer until the override is cleared after the send
    // rounds.
    SetSmsGatewaySettingsOverride(&gw);
    {
        std::vector<double> cpu, wall;
        for (int r = 0; r < rounds; ++r) {
            const double c0 = cpuMs();
            const auto w0 = Clock::now();
            int accepted = 0;
            // Each packet takes SmsPacketSize numbers; std::min trims the last packet to the
            // numbers left.
            for (int start = 0; start < kNumbers; start += SmsPacketSize) {
                TPCharList numbers, ids;
                for (int i = start; i < std::min(kNumbers, start + SmsPacketSize); ++i)
                    numbers.AddStr(phone(i));
                QString statusText, credits;
                int code = 0;
                SendSMS("bench", "secret", numbers, QStringLiteral("Скидки до 50%!#только сегодня"), "Shop",
                        statusText, code, credits, &ids);
                // Sums the returned codes as accepted counts, with a negative code counting as 0.
                // The total must equal kNumbers, or the run stops with exit 2.
                accepted += std::max(code, 0);
            }
            cpu.push_back(cpuMs() - c0);
            wall.push_back(ms(w0, Clock::now()));
            if (accepted != kNumbers) {
                std::fprintf(stderr, "the peer accepted %d of %d numbers\n", accepted, kNumbers);
                return 2;
            }
        }
        // Scales the median to 5000 numbers; for example, a median of 1800 ms for 12,000 numbers
        // gives 750 ms.
        const double per5000 = median(cpu) * 5000.0 / kNumbers;
        std::printf("general send of %d numbers: processing %.1f ms (%.1f ms per 5000), wall %.1f ms "
                    "(with the peer's own time)\n",
                    kNumbers, median(cpu), per5000, median(wall));
        if (per5000 >= 1000) {
            std::printf("  FAIL: 1 s per 5000 numbers or more\n");
            ok = false;
        }
    }
    SetSmsGatewaySettingsOverride(nullptr);
    peer.kill();
    peer.waitForFinished(3000);
    QFile::remove(portFile);

    // ---- 2. writing a work against a raw insert ------------------------------
    const QString path = QDir::tempPath() + "/bench-sms-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), path)) {
        std::fprintf(stderr, "cannot copy %s\n", QZ_TEMPLATE_DB);
        return 2;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    try {
        DbSession s;
        // Without an after-connect handler, connect leaves the copied template as it is.
        s.FIB_DB.afterConnect = nullptr;
        s.FIB_DB.setDatabaseName(path);
        s.FIB_DB.connect();
        // WriteWork uses this global session. It is cleared before s is destroyed.
        SmsDatabase = &s;
        QStringList clientIds, phones;
        for (int i = 0; i < kNumbers; ++i) {
            clientIds << QString::number(i + 1);
            phones << phone(i);
        }
        const QString text = QStringLiteral("Скидки до 50%!#только сегодня");
        std::vector<double> work, raw;
        for (int r = 0; r < rounds; ++r) {
            // A fresh work each round, with every message then marked as sent with a result, id,
            // date and price.
            std::unique_ptr<TWork> w(CreateWork("bench", -1, "Shop", clientIds, phones, {text}));
            for (int i = 0; i < kNumbers; ++i) {
                w->smsstatus.Put(i, 2);
                w->ResultCodes.Put(i, 5000);
                w->MessageIds.PutStr(i, QStringLiteral("1A2B3C4_") + phones[i]);
                w->SentDates.PutStr(i, "2026-12-14 10:00:00");
                w->Prices.PutStr(i, "0.5");
            }
            // Equals the 12,000 messages at 0.5 each.
            w->fGlobalPrice = "6000";
            auto t0 = Clock::now();
            WriteWork(w.get());
            work.push_back(ms(t0, Clock::now()));

            // Gives each raw round its own work_id; for example, round 2 writes 1000002.
            const int rawId = 1000000 + r;
            t0 = Clock::now();
            {
                // The baseline is one transaction and one statement prepared once, then executed
                // for every row.
                fb::Transaction tr(s.FIB_DB, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait",
                                              "isc_tpb_no_rec_version"});
                tr.start();
                fb::Query q(s.FIB_DB, tr);
                q.setSQL("insert into sms(work_id, sms_id, id_client, tel, smsid, smstext, status, statusex, smssent, "
                         "smsdone, smsprice) values(?, next value for seq_sms, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                for (int i = 0; i < kNumbers; ++i) {
                    // Values follow the column order of the insert, and smsdone is an empty
                    // string.
                    q.setParams({rawId, i + 1, phones[i], QStringLiteral("1A2B3C4_") + phones[i], text, 2, 5000,
                                 QStringLiteral("2026-12-14 10:00:00"), QString(), 0.5});
                    q.execQuery();
                }
                q.close();
                tr.commit();
            }
            raw.push_back(ms(t0, Clock::now()));
        }
        // Fails only above 1.5, so 900 ms against 600 ms (exactly 1.5) passes.
        const double ratio = median(work) / median(raw);
        std::printf("writing a %d-message work: %.1f ms; raw prepared insert in one transaction: %.1f ms; "
                    "ratio %.2f\n",
                    kNumbers, median(work), median(raw), ratio);
        if (ratio > 1.5) {
            std::printf("  FAIL: more than 1.5 times the raw insert\n");
            ok = false;
        }
        SmsDatabase = nullptr;
        // Removes the database file; the error path removes it with QFile::remove instead.
        s.FIB_DB.dropDatabase();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "database: %s\n", e.what());
        QFile::remove(path);
        return 2;
    }
    // Returns 1 when either target is missed; setup failures have already returned 2.
    return ok ? 0 : 1;
}
