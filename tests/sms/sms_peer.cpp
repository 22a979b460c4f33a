#include "sms_peer.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>
#include <curl/curl.h>

#include <atomic>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace smspeer {

namespace {

size_t collect(char *ptr, size_t size, size_t n, void *user)
{
    // Returning exactly size*n tells curl every byte was taken; any other count would make curl
    // abort the transfer.
    static_cast<QByteArray *>(user)->append(ptr, static_cast<qsizetype>(size * n));
    return size * n;
}

QByteArray control(const QString &path, const QByteArray *postBody)
{
    // A fresh handle per call, released before any throw, so nothing is shared between calls.
    CURL *c = curl_easy_init();
    if (!c)
        throw std::runtime_error("curl_easy_init");
    QByteArray out;
    const QByteArray url = QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path).toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // "*" turns off any proxy taken from the environment, so loopback requests go straight to the
    // peer.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    // Setting POSTFIELDS turns the request into a POST; with a null body it stays a GET.
    if (postBody) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("gateway peer control failed: ") + curl_easy_strerror(rc));
    return out;
}

}  // namespace

int port()
{
    // Gives 0 when the variable is unset or not a number, which is what available() tests.
    return qEnvironmentVariableIntValue("QZ_TEST_SMS_PORT");
}

bool available()
{
    return port() > 0;
}

QString uniqueLogin(const QString &stem)
{
    static std::atomic<int> n{0};
    // The pid keeps concurrent test processes apart and the atomic counter keeps calls within one
    // process apart; for example the third call with stem "eng" in process 1234 gives
    // "eng_1234_3".
    return QStringLiteral("%1_%2_%3").arg(stem).arg(::getpid()).arg(++n);
}

void configure(const QString &login, QJsonObject settings)
{
    // The login given overrides any "login" key already in settings.
    settings.insert(QStringLiteral("login"), login);
    const QByteArray body = QJsonDocument(settings).toJson(QJsonDocument::Compact);
    control(QStringLiteral("/control/account"), &body);
}

QString Request::header(const QString &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QString();
}

QList<Request> requests(const QString &login)
{
    const QByteArray json =
        control(QStringLiteral("/control/requests?login=") + QString::fromLatin1(QUrl::toPercentEncoding(login)), nullptr);
    QList<Request> out;
    // A reply that is not a JSON array yields an empty array here, so the list comes back empty.
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array()) {
        const QJsonObject o = v.toObject();
        Request r;
        r.method = o.value("method").toString();
        r.path = o.value("path").toString();
        r.version = o.value("version").toString();
        for (const QJsonValue &h : o.value("headers").toArray())
            r.headers.append({h.toArray().at(0).toString(), h.toArray().at(1).toString()});
        r.body = QByteArray::fromBase64(o.value("body").toString().toLatin1());
        out << r;
    }
    return out;
}

int busy(const QString &login)
{
    const QByteArray json =
        control(QStringLiteral("/control/busy?login=") + QString::fromLatin1(QUrl::toPercentEncoding(login)), nullptr);
    // Gives -1 when the reply lacks an integer "busy" field.
    return QJsonDocument::fromJson(json).object().value("busy").toInt(-1);
}

// Binding to port 0 (sin_port is zeroed by the value-initialisation) lets the kernel choose a free
// loopback port; closing the socket leaves it with no listener.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TSmsGatewaySettings settings(int timeoutMs)
{
    TSmsGatewaySettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port();
    // The connect time-out is fixed at 2 s, while the overall time-out comes from the caller.
    s.connectTimeoutMs = 2000;
    s.timeoutMs = timeoutMs;
    return s;
}

}  // namespace smspeer
