/*
 * Tests whether the SMS gateway answers on its TCP port and turns the outcome into a message for
 * the user. ProbeHost resolves the host and tries its addresses with non-blocking connects under
 * one shared time budget, keeping the most telling result. SmsProbeVerdict returns empty text when
 * the gateway is reachable. Otherwise it blames either the gateway or the Internet connection,
 * asking a separate probe host only when one is set.
 */
#include "hostprobe.h"

#include "smsgateway.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const QString kNoInternetMessage = QStringLiteral("Отсутствует выход в Интернет!");

namespace {

THostProbe connectOne(const addrinfo *ai, int timeoutMs)
{
    // A non-blocking socket lets poll bound the connect; when no socket can be made at all, the
    // result is no network.
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0)
        return THostProbe::NoNetwork;
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            do
                r = ::poll(&p, 1, timeoutMs);
            while (r < 0 && errno == EINTR);
            if (r == 1) {
                socklen_t len = sizeof err;
                // Writability alone does not mean success; SO_ERROR holds the outcome, which is 0
                // when the connect succeeded.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            } else {
                err = ETIMEDOUT;
            }
        }
    }
    ::close(fd);
    // Unlisted errors, such as an unreachable host, count as TimedOut.
    switch (err) {
    case 0: return THostProbe::Reachable;
    case ECONNREFUSED:
    case ECONNRESET: return THostProbe::Refused;
    case ENETUNREACH:
    case ENETDOWN: return THostProbe::NoNetwork;
    default: return THostProbe::TimedOut;
    }
}

bool isLoopback(const QString &host)
{
    const QByteArray h = host.trimmed().toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, h.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, h.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return host.trimmed().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

QString gatewayFailure(const QString &host, int port, THostProbe why)
{
    // An IPv6 literal is bracketed, so host ::1 with port 8080 gives [::1]:8080.
    const QString at = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    QString reason;
    switch (why) {
    case THostProbe::Refused: reason = QStringLiteral("соединение отклонено"); break;
    case THostProbe::UnknownHost: reason = QStringLiteral("адрес не найден"); break;
    default: reason = QStringLiteral("узел не отвечает"); break;
    }
    return QStringLiteral("СМС-шлюз недоступен по адресу %1: %2.\r\n"
                          "Проверьте адрес и порт СМС-шлюза в настройках СМС-рассылки.")
        .arg(at, reason);
}

}  // namespace

THostProbe ProbeHost(const QString &host, int port, int timeoutMs)
{
    // An empty host or a port outside 1..65535 is reported as UnknownHost without a lookup.
    if (host.trimmed().isEmpty() || port <= 0 || port > 65535)
        return THostProbe::UnknownHost;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(host.trimmed().toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                                 &list);
    if (rc != 0)
        return rc == EAI_AGAIN ? THostProbe::NoNetwork : THostProbe::UnknownHost;
    QElapsedTimer clock;
    clock.start();
    // Of several addresses the most telling failure is kept: an answer (a
    // refusal) over silence over no route.
    auto rank = [](THostProbe r) {
        switch (r) {
        case THostProbe::Reachable: return 3;
        case THostProbe::Refused: return 2;
        case THostProbe::TimedOut: return 1;
        default: return 0;
        }
    };
    THostProbe result = THostProbe::TimedOut;
    for (addrinfo *ai = list; ai && result != THostProbe::Reachable; ai = ai->ai_next) {
        // The time-out covers all addresses together: with 1000 ms, a first address that fails
        // after 700 ms leaves 300 ms for the next one.
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0)
            break;
        const THostProbe one = connectOne(ai, left);
        // The first address's result always replaces the initial TimedOut, even with NoNetwork;
        // later results replace it only when they rank higher.
        if (ai == list || rank(one) > rank(result))
            result = one;
    }
    ::freeaddrinfo(list);
    return result;
}

bool IsHostReachable(const QString &host, int port, int timeoutMs)
{
    return ProbeHost(host, port, timeoutMs) == THostProbe::Reachable;
}

QString SmsProbeVerdict(const QString &host, int port, THostProbe gateway, const QString &probeHost,
                        const std::function<THostProbe()> &probe)
{
    if (gateway == THostProbe::Reachable)
        return QString();
    // A refusal is an answer of the gateway's machine, and a gateway on this
    // machine needs no network: the gateway itself is named either way.
    if (gateway == THostProbe::Refused || isLoopback(host))
        return gatewayFailure(host, port, gateway);
    // A probe host of its own tells whether the Internet answers at all.
    const bool ownProbeHost = !probeHost.isEmpty() && probeHost.compare(host, Qt::CaseInsensitive) != 0;
    // The gateway is blamed only when the probe host answers; with a missing or failing probe, the
    // no-Internet message is returned.
    if (ownProbeHost)
        return probe && probe() == THostProbe::Reachable ? gatewayFailure(host, port, gateway) : kNoInternetMessage;
    // Else only a machine without a route or name service has no Internet.
    if (gateway == THostProbe::NoNetwork)
        return kNoInternetMessage;
    return gatewayFailure(host, port, gateway);
}

QString SmsGatewayProbe()
{
    const TSmsGatewaySettings s = SmsGatewaySettings();
    // The probe host is tried on the gateway's port, and the lambda runs inside SmsProbeVerdict
    // only when it is needed, while s is still alive.
    return SmsProbeVerdict(s.host, s.port, ProbeHost(s.host, s.port, 1000), s.probeHost,
                           [&s] { return ProbeHost(s.probeHost, s.port, 1000); });
}

bool SmsGatewayReachable()
{
    return SmsGatewayProbe().isEmpty();
}
