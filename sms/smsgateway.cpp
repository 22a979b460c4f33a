/*
 * Builds the gateway's XML documents (SEND, GETPRICE, GETSTATUS, BALANCE) on one shared header
 * that carries the operation and the credentials. HttpPostXml posts each document through libcurl
 * as a form body starting with "XML=". Status, credits or delivery lines are then read back out of
 * the answer, which is upper-cased before any tag is searched. Settings come from the [SMS]
 * section of qz.ini, or from an override when one is set. A request is stopped either by the
 * process-wide cancelAll flag or by the stop test of the calling thread's innermost
 * SmsCallStopScope; both are checked before the request and by libcurl's progress callback while
 * it runs. Failures come back as the Sms* codes, and SendResultText turns them into Russian text.
 */
#include "smsgateway.h"

#include "globals.h"
#include "inifile.h"
#include "smstext.h"
#include "trace.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace {

// Every line of every document ends with CR LF.
const QString kCrLf = QStringLiteral("\r\n");

// Set through SetSmsGatewayCancel. While it is true, a new request returns at once and a running
// one is aborted; either way the result is SmsCancelled rather than SmsStopped.
std::atomic<bool> cancelAll{false};
// The innermost stop scope of this thread.
thread_local SmsCallStopScope *stopScope = nullptr;
// Points at the stop_ of this thread's innermost scope, or is null. Because it is thread_local, a
// scope on one thread never stops another thread's requests.
thread_local std::function<bool()> *stopTest = nullptr;
// Guards settingsOverride, which any sender thread may read through SmsGatewaySettings.
std::mutex overrideLock;
std::optional<TSmsGatewaySettings> settingsOverride;

// Escapes a value for an element or attribute.  Phones and ids of ordinary
// form hold none of these characters and pass unchanged.
QString xmlEscape(const QString &s)
{
    // Returns s as it is when none of the four characters occurs. Single quotes are never escaped;
    // every attribute built here uses double quotes.
    if (!s.contains(QLatin1Char('&')) && !s.contains(QLatin1Char('<')) && !s.contains(QLatin1Char('>')) &&
        !s.contains(QLatin1Char('"')))
        return s;
    QString out;
    out.reserve(s.size() + 16);
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// A text inside CDATA: a "]]>" of the text is split over two sections.
QString cdataSafe(const QString &text)
{
    QString s = text;
    // Example: "a]]>b" becomes "a]]]]><![CDATA[>b". The first section ends after "a]]" and the
    // next starts with ">b", so a reader joins them back into "a]]>b".
    return s.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
}

// The opening shared by all four documents: the form field name, the XML declaration, <SMS>, one
// operation and the credentials. <SMS> is left open, and each builder closes it. The password is
// escaped here but the login is not; the operations below refuse a login holding <, > or & before
// they build anything.
QString header(const QString &operation, const QString &login, const QString &password, bool balanceComment)
{
    QString d;
    d.reserve(256);
    d += QStringLiteral("XML=<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    if (balanceComment)
        d += QStringLiteral(" <!--аб-->");
    d += kCrLf;
    d += QStringLiteral("<SMS>") + kCrLf;
    d += QStringLiteral("<operations>") + kCrLf;
    d += QStringLiteral("<operation>") + operation + QStringLiteral("</operation>") + kCrLf;
    d += QStringLiteral("</operations>") + kCrLf;
    d += QStringLiteral("<authentification>") + kCrLf;
    d += QStringLiteral("<username>") + login + QStringLiteral("</username>") + kCrLf;
    d += QStringLiteral("<password>") + xmlEscape(password) + QStringLiteral("</password>") + kCrLf;
    d += QStringLiteral("</authentification>") + kCrLf;
    return d;
}

// Removes every '+'. Used for the sender and for the phone part of message ids.
QString withoutPlus(const QString &s)
{
    QString r = s;
    return r.remove(QLatin1Char('+'));
}

// Milliseconds of the steady clock cut to 32 bits, so the value wraps. It is only added to random
// numbers for message ids.
std::uint32_t tickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The text between the first open and the first close tag of the
// upper-cased answer; nullopt when either is missing.
std::optional<QString> between(const QString &upper, const QString &open, const QString &close)
{
    // The close tag is searched from the start of the text, not from after the open tag. A close
    // that comes before the open gives an empty string, not nullopt. Example: "<STATUS>5</STATUS>"
    // gives "5".
    const qsizetype a = upper.indexOf(open);
    const qsizetype b = upper.indexOf(close);
    if (a < 0 || b < 0)
        return std::nullopt;
    const qsizetype start = a + open.size();
    return b > start ? upper.mid(start, b - start) : QString();
}

// Trims, then reads base 10: " -3 " gives -3, while "OK" or "" gives def.
int toIntDef(const QString &s, int def)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok, 10);
    return ok ? v : def;
}

// ---- HTTP ------------------------------------------------------------------

struct Answer {
    // The answer body collected so far. cap is the settings' maxAnswerBytes, and overflow is set
    // when a piece would pass it.
    QByteArray data;
    qint64 cap = 0;
    bool overflow = false;
};

// The libcurl write callback; it may be called many times, once per received piece.
size_t onAnswer(char *ptr, size_t size, size_t count, void *user)
{
    auto *a = static_cast<Answer *>(user);
    const size_t len = size * count;
    // Each piece counts up to its first zero byte.
    const size_t take = strnlen(ptr, len);
    // Returning less than len makes libcurl fail the transfer with a write error. HttpPostXml then
    // sees overflow and reports SmsBadAnswer. Example: cap 100, 90 bytes held and a 20-byte piece
    // gives overflow.
    if (a->data.size() + static_cast<qint64>(take) > a->cap) {
        a->overflow = true;
        return 0;  // ends the transfer
    }
    a->data.append(ptr, static_cast<qsizetype>(take));
    // Returns len rather than take: the bytes after a zero byte are accepted but dropped, so the
    // transfer goes on.
    return len;
}

// Called by libcurl while a request waits (at least about once a second):
// a non-zero answer ends the request.
int onProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // HttpPostXml reads cancelAll again after the abort to tell SmsCancelled from SmsStopped.
    if (cancelAll.load())
        return 1;
    return stopTest && *stopTest && (*stopTest)() ? 1 : 0;
}

// The same thread stop test, used before a request is started.
bool stopRequested()
{
    return stopTest && *stopTest && (*stopTest)();
}

void curlGlobalInit()
{
    // call_once makes concurrent first requests from several sender threads initialise libcurl
    // exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString gatewayUrl(const TSmsGatewaySettings &s)
{
    QString host = s.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return (s.https ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':') +
           QString::number(s.port) + QStringLiteral("/xml.php");
}

}  // namespace

// ---- Settings ---------------------------------------------------------------

TSmsGatewaySettings SmsGatewaySettings()
{
    {
        // The override is copied out under the lock; qz.ini is read without holding the lock.
        std::lock_guard g(overrideLock);
        if (settingsOverride)
            return *settingsOverride;
    }
    TSmsGatewaySettings s;
    // qz.ini is read again on each call, so a changed setting takes effect from the next request.
    const TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    const QString sec = QStringLiteral("SMS");
    s.host = ini.ReadString(sec, QStringLiteral("Gateway"), QString()).trimmed();
    s.https = ini.ReadBool(sec, QStringLiteral("GatewayHttps"), false);
    // Without GatewayPort, the default follows GatewayHttps: 443 or 80.
    s.port = ini.ReadInteger(sec, QStringLiteral("GatewayPort"), s.https ? 443 : 80);
    s.caFile = ini.ReadString(sec, QStringLiteral("GatewayCAFile"), QString()).trimmed();
    s.connectTimeoutMs = ini.ReadInteger(sec, QStringLiteral("GatewayConnectTimeout"), s.connectTimeoutMs);
    s.timeoutMs = ini.ReadInteger(sec, QStringLiteral("GatewayTimeout"), s.timeoutMs);
    s.maxAnswerBytes = ini.ReadInteger(sec, QStringLiteral("GatewayMaxAnswer"), static_cast<int>(s.maxAnswerBytes));
    // Without ProbeHost, the probe uses the gateway host.
    s.probeHost = ini.ReadString(sec, QStringLiteral("ProbeHost"), s.host).trimmed();
    if (s.port <= 0 || s.port > 65535)
        s.port = s.https ? 443 : 80;
    // An address kept with its port ("host:port", as earlier versions of
    // the settings window let through) is read as host and port.
    if (const qsizetype colon = s.host.indexOf(u':'); colon > 0 && s.host.indexOf(u':', colon + 1) < 0) {
        // Example: "gw:8443" becomes host "gw" and port 8443. A suffix that is no valid port
        // leaves both unchanged. A host with a second colon, such as an IPv6 address, is never
        // split. probeHost follows only when it was the very same string.
        bool ok = false;
        const int port = s.host.mid(colon + 1).toInt(&ok);
        if (ok && port > 0 && port <= 65535) {
            if (s.probeHost == s.host)
                s.probeHost = s.host.left(colon);
            s.host = s.host.left(colon);
            s.port = port;
        }
    }
    // A zero or negative value in qz.ini falls back to 10 s to connect, 60 s in all, and a 16 MiB
    // answer cap.
    if (s.connectTimeoutMs <= 0)
        s.connectTimeoutMs = 10000;
    if (s.timeoutMs <= 0)
        s.timeoutMs = 60000;
    if (s.maxAnswerBytes <= 0)
        s.maxAnswerBytes = 16 * 1024 * 1024;
    return s;
}

// nullptr removes the override. Otherwise the settings are copied, so the caller's object need not
// outlive the call.
void SetSmsGatewaySettingsOverride(const TSmsGatewaySettings *settings)
{
    std::lock_guard g(overrideLock);
    if (settings)
        settingsOverride = *settings;
    else
        settingsOverride.reset();
}

// Login and sender go into the documents unescaped, so these three characters are refused instead.
bool SmsXmlFieldAllowed(const QString &text)
{
    return !text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('>')) && !text.contains(QLatin1Char('&'));
}

// ---- HTTP exchange ------------------------------------------------------------

bool SmsGatewayFailed(int code)
{
    // True for any code from SmsStopped up to SmsNoGateway inclusive, so the transport codes must
    // keep lying within that range.
    return code <= SmsNoGateway && code >= SmsStopped;
}

void SetSmsGatewayCancel(bool cancel)
{
    // Clearing the flag lets new requests through again.
    cancelAll = cancel;
}

// Makes this scope the innermost one of the thread and remembers the one before it. Only the
// innermost test is consulted; outer tests are not chained in. Scopes must end in reverse order on
// the same thread, as automatic objects do.
SmsCallStopScope::SmsCallStopScope(std::function<bool()> stop) : stop_(std::move(stop)), outer_(stopScope)
{
    stopScope = this;
    stopTest = &stop_;
}

SmsCallStopScope::~SmsCallStopScope()
{
    // Restores the outer scope's test, or none.
    stopScope = outer_;
    stopTest = outer_ ? &outer_->stop_ : nullptr;
}

// Returns the answer only when *failure is 0, and otherwise an empty string. failed starts at
// SmsNoConnection, so an exception or an unlisted libcurl error reports that.
QString HttpPostXml(const QString &document, int *failure, bool *requestTaken)
{
    int failed = SmsNoConnection;
    bool taken = false;
    Answer answer;
    CURL *curl = nullptr;
    curl_slist *headers = nullptr;
    try {
        const QByteArray body = document.toUtf8();
        const TSmsGatewaySettings s = SmsGatewaySettings();
        // A call that is already cancelled or stopped returns before any connection, with nothing
        // taken.
        if (cancelAll.load() || stopRequested()) {
            if (failure)
                *failure = cancelAll.load() ? SmsCancelled : SmsStopped;
            if (requestTaken)
                *requestTaken = false;
            return QString();
        }
        // Without a gateway address nothing is attempted and SmsNoGateway is reported.
        if (s.host.isEmpty()) {
            QZ_TRACE(QStringLiteral("***  Ошибка HttpSendRequest: не указан адрес СМС-шлюза"));
            if (failure)
                *failure = SmsNoGateway;
            return QString();
        }
        // The cap is used twice: by the write callback, and by CURLOPT_MAXFILESIZE, which stops at
        // once when the server announces a larger body.
        answer.cap = s.maxAnswerBytes;
        curlGlobalInit();
        curl = curl_easy_init();
        if (!curl)
            throw std::runtime_error("curl_easy_init");
        const QByteArray url = gatewayUrl(s).toUtf8();
        // An empty value such as "Accept:" removes libcurl's own header of that name.
        headers = curl_slist_append(headers, "Content-type: application/x-www-form-urlencoded");
        headers = curl_slist_append(headers, "Accept:");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        // Only http and https are allowed, and redirects are not followed, so the request goes to
        // the configured host alone.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillorn");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so body must stay alive through curl_easy_perform; it
        // does, as a local of this block. The explicit size keeps a zero byte from ending the
        // body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeoutMs));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeoutMs));
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxAnswerBytes));
        // Keeps libcurl from using signals for timeouts, since requests run on several threads at
        // once.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Loopback addresses bypass any proxy set in the environment.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        const QByteArray ca = s.caFile.toLocal8Bit();
        // With no CA file, libcurl's default certificate store is used.
        if (!ca.isEmpty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
        // Progress reporting must be on for onProgress to be called at all.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onAnswer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

        const CURLcode rc = curl_easy_perform(curl);
        long httpCode = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
        // The whole request went out and no refusal came back: from here on
        // the gateway may have carried it out.
        curl_off_t uploaded = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        // Example: a 1200-byte body fully uploaded, followed by a timeout with no status line
        // (code 0), counts as taken. The same upload answered with HTTP 500 does not.
        taken = uploaded >= static_cast<curl_off_t>(body.size()) && (httpCode == 0 || httpCode == 200);
        if (rc != CURLE_OK) {
            // Overflow is tested first because the write callback's abort arrives as a write
            // error, which would otherwise fall to the generic branch.
            if (answer.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
                // An answer beyond the cap is not read at all.
                failed = SmsBadAnswer;
                QZ_TRACE(QStringLiteral("***   Ошибка в POST: ответ длиннее допустимого"));
            } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
                if (cancelAll.load()) {
                    failed = SmsCancelled;
                    QZ_TRACE(QStringLiteral("***  Запрос к СМС-шлюзу прерван: программа завершается"));
                } else {
                    failed = SmsStopped;
                    QZ_TRACE(QStringLiteral("***  Запрос к СМС-шлюзу прерван по требованию пользователя"));
                }
            } else if (rc == CURLE_OPERATION_TIMEDOUT) {
                failed = SmsTimedOut;
                QZ_TRACE(QStringLiteral("***  Ошибка HttpSendRequest: время ожидания истекло"));
            } else if (rc == CURLE_COULDNT_CONNECT) {
                failed = SmsRefused;
                QZ_TRACE(QStringLiteral("***  Ошибка HttpSendRequest: соединение отклонено"));
            } else {
                QZ_TRACE(QStringLiteral("***   Ошибка в POST: ") + QString::fromUtf8(curl_easy_strerror(rc)));
            }
            // Any partial answer is dropped, so every failure returns empty text.
            answer.data.clear();
        } else if (httpCode != 200) {
            failed = SmsHttpFailed;
            QZ_TRACE(QStringLiteral("***   Ошибка в POST: HTTP %1").arg(httpCode));
            answer.data.clear();
        } else {
            failed = 0;
        }
    } catch (...) {
        // The failure code stays as set so far, and the cleanup below still runs.
        QZ_TRACE(QStringLiteral("***   Ошибка в POST"));
    }
    if (headers)
        curl_slist_free_all(headers);
    if (curl)
        curl_easy_cleanup(curl);
    // The out values are written on every path past the early returns above.
    if (failure)
        *failure = failed;
    if (requestTaken)
        *requestTaken = taken;
    // The gateway writes UTF-8, as its documents declare.
    return QString::fromUtf8(answer.data);
}

// ---- Documents ------------------------------------------------------------------

QString BuildSendRequest(const QString &login, const QString &password, const TPCharList &numbers, bool withIds,
                         const QString &text, const QString &sender, TPCharList *ids)
{
    // Numbers appear in list order. With withIds each number gets a messageID, and the same id is
    // appended to ids in the same order. An exception is traced and rethrown to the caller.
    try {
        const QStringList phones = numbers.ToStringList();
        QString d = header(QStringLiteral("SEND"), login, password, false);
        d.reserve(d.size() + 256 + phones.size() * (withIds ? 64 : 32));
        d += QStringLiteral("<message>") + kCrLf;
        d += QStringLiteral("<sender>") + withoutPlus(sender) + QStringLiteral("</sender>") + kCrLf;
        d += QStringLiteral("<text><![CDATA[") + cdataSafe(text) + QStringLiteral("]]></text>") + kCrLf;
        d += QStringLiteral("</message>") + kCrLf;
        d += QStringLiteral("<numbers>") + kCrLf;
        // Without ids the generator is never used, so its default seed does not matter.
        std::mt19937_64 rng;
        if (withIds) {
            // Seeded from the clock once per document; the thread's own id
            // keeps concurrent senders apart.
            const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
            rng.seed(static_cast<std::uint64_t>(now) ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
        }
        // Up to six hex digits, but adding tickCount can make more, and rightJustified only pads.
        // Example: sum 0x1A2B with phone "+79001234567" gives "001A2B_79001234567".
        std::uniform_int_distribution<std::uint64_t> dist(0, 16777214);
        for (const QString &phone : phones) {
            d += QStringLiteral("<number");
            if (withIds) {
                const std::uint64_t sum = dist(rng) + tickCount();
                const QString id = QString::number(sum, 16).toUpper().rightJustified(6, QLatin1Char('0')) +
                                   QLatin1Char('_') + withoutPlus(phone);
                d += QStringLiteral(" messageID=\"") + xmlEscape(id) + QLatin1Char('"');
                if (ids)
                    ids->AddStr(id);
            }
            // The number element keeps its '+'; only the id drops it.
            d += QLatin1Char('>') + xmlEscape(phone) + QStringLiteral("</number>") + kCrLf;
        }
        d += QStringLiteral("</numbers>") + kCrLf;
        d += QStringLiteral("</SMS>") + kCrLf;
        return d;
    } catch (...) {
        QZ_TRACE(QStringLiteral("***  Ошибка при формировании xml"));
        throw;
    }
}

QString BuildPriceRequest(const QString &login, const QString &password, const TPCharList &numbers,
                          const QString &text, const QString &sender)
{
    // The SEND document without ids, with only its operation swapped, so a price request carries
    // the same sender, text and numbers.
    QString d = BuildSendRequest(login, password, numbers, false, text, sender, nullptr);
    const QString from = QStringLiteral("<operation>SEND</operation>");
    const qsizetype at = d.indexOf(from);
    if (at >= 0)
        d.replace(at, from.size(), QStringLiteral("<operation>GETPRICE</operation>"));
    return d;
}

QString BuildStatusRequest(const QString &login, const QString &password, const TPCharList &ids)
{
    QString d = header(QStringLiteral("GETSTATUS"), login, password, false);
    d += QStringLiteral("<statistics>") + kCrLf;
    // One messageid element per id, in list order.
    for (const QString &id : ids.ToStringList())
        d += QStringLiteral("<messageid>") + xmlEscape(id) + QStringLiteral("</messageid>") + kCrLf;
    d += QStringLiteral("</statistics>") + kCrLf;
    d += QStringLiteral("</SMS>") + kCrLf;
    return d;
}

QString BuildBalanceRequest(const QString &login, const QString &password)
{
    // The balance document holds nothing beyond the header.
    return header(QStringLiteral("BALANCE"), login, password, true) + QStringLiteral("</SMS>") + kCrLf;
}

// ---- Operations ---------------------------------------------------------------------

namespace {

bool fieldsAllowed(const QString &login, const QString &sender, const char *where)
{
    // where names the operation in the trace line.
    if (SmsXmlFieldAllowed(login) && SmsXmlFieldAllowed(sender))
        return true;
    QZ_TRACE(QStringLiteral("%1: недопустимый символ в логине или имени отправителя, запрос не отправлен")
                 .arg(QLatin1String(where)));
    return false;
}

}  // namespace

void SendSMS(const QString &login, const QString &password, const TPCharList &numbers, const QString &text,
             const QString &sender, QString &statusText, int &statusCode, QString &credits, TPCharList *ids,
             bool *fateUnknown)
{
    if (fateUnknown)
        *fateUnknown = false;
    // -100 stays as the result if something throws before a code is set.
    statusCode = -100;
    statusText.clear();
    credits.clear();
    if (!fieldsAllowed(login, sender, "SMS.SendSMS")) {
        // The same code the gateway uses for bad XML, so SendResultText shows it as "Неправильный
        // формат XML".
        statusCode = -2;
        return;
    }
    QString answer;
    int failure = SmsNoConnection;
    bool taken = false;
    try {
        const QString sending = UnpackSmsText(text);
        const QString doc = BuildSendRequest(login, password, numbers, true, sending, sender, ids);
        answer = HttpPostXml(doc, &failure, &taken);
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("SMS.SendSMS")}));
        answer.clear();
    }
    // A transport failure becomes statusCode, and statusText and credits stay empty.
    if (failure != 0) {
        statusCode = failure;
        // Cut off or not answered after the gateway took the request: it
        // may have sent the messages.
        if (fateUnknown && taken &&
            (failure == SmsCancelled || failure == SmsStopped || failure == SmsTimedOut ||
             failure == SmsNoConnection))
            *fateUnknown = true;
        return;
    }
    const QString up = answer.toUpper();
    statusCode = SmsBadAnswer;
    // A missing status, or one that is no number, leaves SmsBadAnswer. Example:
    // "<status>3</status><credits>1.5</credits>" gives code 3, text "3" and credits "1.5".
    // "<status>-3</status>" gives -3 with empty text.
    if (const auto st = between(up, QStringLiteral("<STATUS>"), QStringLiteral("</STATUS>"))) {
        statusCode = toIntDef(*st, SmsBadAnswer);
        if (statusCode > 0) {
            statusText = st->trimmed();
            if (const auto cr = between(up, QStringLiteral("<CREDITS>"), QStringLiteral("</CREDITS>")))
                credits = cr->trimmed();
        }
    }
}

void SendSMSOne(const QString &login, const QString &password, const QString &phone, const QString &text,
                const QString &sender, QString &statusText, int &statusCode, QString &credits, QString &messageId,
                bool *fateUnknown)
{
    // messageId stays empty when no id was made, for example when the fields check refused the
    // request.
    messageId.clear();
    TPCharList numbers;
    TPCharList listId;
    try {
        numbers.AddStr(phone);
        SendSMS(login, password, numbers, text, sender, statusText, statusCode, credits, &listId, fateUnknown);
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("SendSMSOne. SendSMS")}));
    }
    try {
        if (listId.GetCount() > 0)
            messageId = listId.GetStr(0);
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("SendSMSOne. id := ListID[0]")}));
    }
}

namespace {

// The common answer of GETPRICE and BALANCE.
void readCreditsAnswer(const QString &answer, int failure, int &statusCode, QString &credits)
{
    // Unlike SEND, success here is status 0. A 0 without <credits> becomes SmsBadAnswer. Example:
    // "<status>0</status><credits>12.40</credits>" gives 0 and "12.40".
    if (failure != 0) {
        statusCode = failure;
        return;
    }
    const QString up = answer.toUpper();
    statusCode = SmsBadAnswer;
    const auto st = between(up, QStringLiteral("<STATUS>"), QStringLiteral("</STATUS>"));
    if (!st)
        return;
    statusCode = toIntDef(*st, SmsBadAnswer);
    if (statusCode != 0)
        return;
    if (const auto cr = between(up, QStringLiteral("<CREDITS>"), QStringLiteral("</CREDITS>")))
        credits = cr->trimmed();
    else
        statusCode = SmsBadAnswer;
}

}  // namespace

void GetPrice(const QString &login, const QString &password, const TPCharList &numbers, const QString &text,
              const QString &sender, int &statusCode, QString &credits)
{
    statusCode = -100;
    credits.clear();
    if (!fieldsAllowed(login, sender, "SMS.GetPrice")) {
        statusCode = -2;
        return;
    }
    QString answer;
    int failure = SmsNoConnection;
    try {
        answer = HttpPostXml(BuildPriceRequest(login, password, numbers, text, sender), &failure);
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("SMS.GetPrice")}));
        // A document that cannot be built is reported as no connection.
        statusCode = SmsNoConnection;
        return;
    }
    readCreditsAnswer(answer, failure, statusCode, credits);
}

void GetBalance(const QString &login, const QString &password, int &statusCode, QString &credits)
{
    statusCode = -100;
    credits.clear();
    if (!fieldsAllowed(login, QString(), "SMS.GetBalance")) {
        statusCode = -2;
        return;
    }
    int failure = SmsNoConnection;
    const QString answer = HttpPostXml(BuildBalanceRequest(login, password), &failure);
    readCreditsAnswer(answer, failure, statusCode, credits);
}

int GetSmsStatus(const QString &login, const QString &password, TPCharList &list)
{
    // Nothing to ask gives 0 without any request.
    if (list.GetCount() == 0)
        return 0;
    TPCharList ids(false);
    // list holds lines "id;..." on entry; the ids are collected from them.
    ExtractMessageIds(list, ids);
    if (ids.GetCount() == 0)
        return 0;
    if (!fieldsAllowed(login, QString(), "SMS.GetSmsStatus"))
        return -2;
    int failure = SmsNoConnection;
    const QString answer = HttpPostXml(BuildStatusRequest(login, password, ids), &failure);
    if (failure != 0)
        return failure;
    // Without <RESPONSE> the answer is read as delivery attributes; with it, as an error status.
    if (!answer.contains(QStringLiteral("<RESPONSE>"))) {
        TPCharList lines(false);
        ParseStatusLines(lines, answer, QStringLiteral(";"));
        // An answer without one status line is not the gateway's.
        if (lines.GetCount() == 0 && !answer.contains(QStringLiteral("deliveryreport"), Qt::CaseInsensitive))
            return SmsBadAnswer;
        // list is replaced only after a usable answer. A report that holds "deliveryreport" but no
        // lines leaves list empty and returns 0.
        list.Clear();
        list.Assign(lines.ToStringList());
        return list.GetCount();
    }
    const QString up = answer.toUpper();
    if (const auto st = between(up, QStringLiteral("<STATUS>"), QStringLiteral("</STATUS>")))
        return toIntDef(*st, SmsBadAnswer);
    return SmsBadAnswer;
}

void ExtractMessageIds(const TPCharList &source, TPCharList &target)
{
    // Appends to target without clearing it. Example: "0A1B2C_79001234567;DELIVERED;;" gives
    // "0A1B2C_79001234567". A line with no ';' is taken whole, and an empty id is skipped.
    for (const QString &line : source.ToStringList()) {
        const qsizetype at = line.indexOf(QLatin1Char(';'));
        const QString id = at >= 0 ? line.left(at) : line;
        if (!id.isEmpty())
            target.AddStr(id);
    }
}

void ParseStatusLines(TPCharList &target, const QString &answer, const QString &separator)
{
    // Finds name="value" from pos; pos moves past the closing quote.
    auto attribute = [&answer](const QString &name, qsizetype &pos, QString &value) {
        // Values are taken raw, without XML unescaping.
        const QString key = name + QStringLiteral("=\"");
        const qsizetype a = answer.indexOf(key, pos);
        if (a < 0)
            return false;
        const qsizetype start = a + key.size();
        const qsizetype end = answer.indexOf(QLatin1Char('"'), start);
        if (end < 0)
            return false;
        value = answer.mid(start, end - start);
        pos = end + 1;
        return true;
    };
    const QString zeroDate = QStringLiteral("0000-00-00 00:00:00");
    qsizetype pos = 0;
    QString id, sent, done, status;
    // The four attributes are searched in this fixed order, each one after the previous. The loop
    // ends at the first one not found.
    while (attribute(QStringLiteral("id"), pos, id) && attribute(QStringLiteral("sentdate"), pos, sent) &&
           attribute(QStringLiteral("donedate"), pos, done) && attribute(QStringLiteral("status"), pos, status)) {
        // Example: id "A1" with an empty status and both dates zero gives "A1;SENDING;;" when the
        // separator is ";".
        if (sent.compare(zeroDate, Qt::CaseInsensitive) == 0)
            sent.clear();
        if (done.compare(zeroDate, Qt::CaseInsensitive) == 0)
            done.clear();
        if (status.isEmpty())
            status = QStringLiteral("SENDING");
        // Entries with an empty id are dropped.
        if (!id.isEmpty())
            target.AddStr(id + separator + status + separator + sent + separator + done);
    }
}

QString SmsGatewayAddressNote(int code)
{
    // The address is added only for failures where the address itself may be at fault.
    if (code != SmsRefused && code != SmsTimedOut && code != SmsNoConnection && code != SmsHttpFailed &&
        code != SmsBadAnswer)
        return QString();
    const TSmsGatewaySettings gw = SmsGatewaySettings();
    const QString host = gw.host.contains(u':') ? u'[' + gw.host + u']' : gw.host;
    return QStringLiteral(" (адрес %1:%2)").arg(host).arg(gw.port);
}

QString SendResultText(int code)
{
    // Codes above 65535 are shown with their number; codes 1 to 65535 read simply as sent.
    if (code > 65535)
        return QStringLiteral("Оправлено ") + QString::number(code);
    if (code > 0)
        return QStringLiteral("Отправлено");
    switch (code) {
    case 0: return QStringLiteral("Отправленных - 0!");
    case -1: return QStringLiteral("Неправильный логин и/или пароль");
    case -2: return QStringLiteral("Неправильный формат XML");
    case -3: return QStringLiteral("Недостаточно средств");
    case -4: return QStringLiteral("Неверный номер");
    case -100: return QStringLiteral("Ошибка выполнения функции отправки");
    case SmsNoGateway: return QStringLiteral("Не указан адрес СМС-шлюза (Настройки - СМС шлюз)");
    case SmsRefused: return QStringLiteral("СМС-шлюз отклонил соединение");
    case SmsTimedOut: return QStringLiteral("СМС-шлюз не ответил за отведённое время");
    case SmsHttpFailed: return QStringLiteral("СМС-шлюз ответил ошибкой HTTP");
    case SmsBadAnswer: return QStringLiteral("Ответ СМС-шлюза не разобран");
    case SmsNoConnection: return QStringLiteral("Нет связи с СМС-шлюзом");
    case SmsCancelled: return QStringLiteral("Запрос к СМС-шлюзу прерван: программа завершается");
    case SmsStopped: return QStringLiteral("Запрос к СМС-шлюзу прерван по требованию пользователя");
    // An unlisted code gives an empty text.
    default: return QString();
    }
}

QString SmsGatewayErrorStatusText(int code)
{
    const QString what = SendResultText(code);
    // A listed non-positive code gives "text (код n)", for example -3 gives "Недостаточно средств
    // (код -3)". A positive or unlisted code gives only "код n".
    return QStringLiteral("СМС-шлюз ответил ошибкой: ") +
           (what.isEmpty() || code > 0 ? QStringLiteral("код %1").arg(code)
                                       : QStringLiteral("%1 (код %2)").arg(what).arg(code));
}
