/*
 * Sends email over SMTP on a non-blocking socket, optionally wrapped in OpenSSL TLS. It connects,
 * reads the greeting, says EHLO or HELO, can authenticate with AUTH LOGIN, sends one letter per
 * MailSync and ends with QUIT. The public *Sync requests call private helpers. Every wait goes
 * through waitFor, which polls in short slices so stop and abandon checks are seen. Every failure
 * goes through fail, which records ErrorCode, ErrorMessage and ErrorRequest, and done reports each
 * request to OnRequestDone. Outgoing bytes gather in out_ and leave through flushOut; incoming
 * bytes gather in in_ with read position inPos_ and readLine splits them into lines. The letter is
 * generated line by line: PrepareEMail resets the state, BuildHeader writes the headers,
 * TriggerGetData yields body lines and sendData dot-stuffs them.
 */
#include "smtpcli.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Process-wide flag. Once set, stopRequested reports a stop whatever dataSent_ says, so even the
// wait for the server's verdict on the letter is cut.
std::atomic<bool> TSslSmtpCli::ApplicationTerminated{false};

namespace {

// Longest single poll in waitFor. It bounds how long a stop or abandon request can go unnoticed
// during any wait.
constexpr int kSliceMs = 50;
// Longest reply line accepted. readLine checks it on a finished line and also on an unterminated
// tail, so the buffer cannot grow without limit.
constexpr qsizetype kMaxReplyLine = 4096;
// Cap on the lines of one multi-line reply, counted by readReply.
constexpr int kMaxReplyLines = 1000;
// sendData flushes out_ once it holds at least this many bytes, so a large attachment is never
// buffered whole.
constexpr qsizetype kFlushAt = 16384;

// Uses the steady clock, so deadlines do not move when the wall clock is changed.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Maps errno values to the numeric error codes reported in ErrorCode. Values not listed become
// 10000 plus errno; for example errno 13 gives 10013.
int wsaCode(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return smtpErrRefused;
    case ETIMEDOUT:
        return smtpErrTimedOut;
    case ENETUNREACH:
        return 10051;
    case EHOSTUNREACH:
        return 10065;
    case ECONNRESET:
        return 10054;
    case ECONNABORTED:
        return 10053;
    case EPIPE:
        return 10058;
    default:
        return 10000 + err;
    }
}

// The log and the user read these: the system's own texts are English.
QString sysText(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return QStringLiteral("соединение отвергнуто: на этом порту сервер не принимает соединения");
    case ETIMEDOUT:
        return QStringLiteral("время ожидания соединения истекло");
    case ENETUNREACH:
        return QStringLiteral("сеть недоступна");
    case EHOSTUNREACH:
        return QStringLiteral("узел недоступен");
    case ENETDOWN:
        return QStringLiteral("сеть не работает");
    case ECONNRESET:
        return QStringLiteral("соединение сброшено сервером");
    case ECONNABORTED:
        return QStringLiteral("соединение прервано");
    case EPIPE:
        return QStringLiteral("сервер закрыл соединение");
    case EADDRNOTAVAIL:
        return QStringLiteral("адрес недоступен на этом компьютере");
    case EACCES:
    case EPERM:
        return QStringLiteral("соединение запрещено системой (брандмауэр)");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("слишком много открытых соединений и файлов");
    case ENOBUFS:
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    default:
        return QStringLiteral("системная ошибка %1").arg(err);
    }
}

// Turns getaddrinfo result codes into user text. EAI_SYSTEM falls back to the errno text.
QString resolverText(int gai)
{
    switch (gai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return QStringLiteral("такого имени нет в DNS");
    case EAI_AGAIN:
        return QStringLiteral("DNS не ответил (нет связи с сервером имён)");
    case EAI_FAIL:
        return QStringLiteral("ошибка сервера имён");
    case EAI_SERVICE:
        return QStringLiteral("неверный порт");
    case EAI_MEMORY:
        return QStringLiteral("не хватает памяти");
    case EAI_SYSTEM:
        return sysText(errno);
    default:
        return QStringLiteral("ошибка поиска адреса %1").arg(gai);
    }
}

// Chooses text by the reason part of an OpenSSL error code. Reasons not listed show the whole code
// as eight upper-case hex digits; for example 0xABC gives "00000ABC".
QString tlsReasonText(unsigned long e)
{
    switch (ERR_GET_REASON(e)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_HTTP_REQUEST:
        return QStringLiteral("сервер ответил без шифрования TLS: порт без шифрования или с командой STARTTLS");
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return QStringLiteral("сервер не поддерживает версию TLS программы");
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
        return QStringLiteral("сервер и программа не договорились о шифровании");
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return QStringLiteral("сервер закрыл соединение во время установки TLS");
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
        return QStringLiteral("сертификат сервера не прошёл проверку");
    case SSL_R_TLSV1_ALERT_INTERNAL_ERROR:
        return QStringLiteral("внутренняя ошибка TLS на сервере");
    default:
        return QStringLiteral("ошибка TLS, код OpenSSL %1").arg(QString::number(e, 16).toUpper().rightJustified(8, u'0'));
    }
}

// Drains the whole OpenSSL error queue. Duplicate texts are dropped, so several queued errors with
// one reason appear once; the rest are joined by "; ". An empty queue gives an empty string, which
// startTls tests for.
QString sslErrors()
{
    QStringList texts;
    while (unsigned long e = ERR_get_error()) {
        const QString t = tlsReasonText(e);
        if (!texts.contains(t))
            texts << t;
    }
    return texts.join(QStringLiteral("; "));
}

// True for an IPv4 or IPv6 literal. startTls uses this to verify an IP address instead of sending
// a host name.
bool isIpLiteral(const QString &host)
{
    const QByteArray h = host.toLatin1();
    unsigned char buf[16];
    return inet_pton(AF_INET, h.constData(), buf) == 1 || inet_pton(AF_INET6, h.constData(), buf) == 1;
}

void ignoreSigpipe()
{
    // Writes to a socket the server has closed must give EPIPE, not end the
    // program; TLS writes go through write(), which has no MSG_NOSIGNAL.
    static std::once_flag once;
    std::call_once(once, [] {
        // Only the default disposition is replaced, so a SIGPIPE handler the application installed
        // itself stays in place; call_once makes this run once per process.
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

// Tests UTF-16 code units against 0x80. An empty string counts as ASCII.
bool isAscii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

}  // namespace

TSslSmtpCli::TSslSmtpCli()
{
    // The timeouts are read once, at construction; later changes to the settings do not affect an
    // existing client.
    const TSmtpTransportSettings s = TSmtpTransportSettings::Read();
    ConnectTimeoutMs = s.ConnectTimeoutMs;
    TimeoutMs = s.TimeoutMs;
    DataEndTimeoutMs = s.DataEndTimeoutMs;
}

TSslSmtpCli::~TSslSmtpCli()
{
    closeSocket();
}

// ---- Results and events ------------------------------------------------------

bool TSslSmtpCli::fail(TSmtpRequest request, int code, const QString &message)
{
    // Records the error and always returns false, so callers can write "return fail(...)". It
    // clears CutByStop, which is why failStopped sets that flag only after calling it.
    ErrorCode = code;
    ErrorMessage = message;
    ErrorRequest = request;
    CutByStop = false;
    return false;
}

bool TSslSmtpCli::failStopped(TSmtpRequest request)
{
    // CutByStop is set after fail, because fail clears it.
    fail(request, smtpErrTimeout, QStringLiteral("426 Timeout: ожидание прервано остановкой отправки"));
    CutByStop = true;
    return false;
}

bool TSslSmtpCli::done(TSmtpRequest request, bool ok)
{
    // On success the previous error is cleared; on failure the state recorded by fail is kept. The
    // callback gets 0 or ErrorCode, and any exception it throws is swallowed so the request's
    // result still returns.
    if (ok) {
        ErrorCode = 0;
        ErrorMessage.clear();
        CutByStop = false;
    }
    if (OnRequestDone) {
        try {
            OnRequestDone(this, request, ok ? 0 : ErrorCode);
        } catch (...) {
        }
    }
    return ok;
}

bool TSslSmtpCli::stopRequested() const
{
    // Once the message data is on its way the stop no longer cuts a wait:
    // the server may deliver the letter, and only its reply tells.
    return ApplicationTerminated.load() || (!dataSent_ && StopCheck && StopCheck());
}

// ---- Socket --------------------------------------------------------------------

void TSslSmtpCli::closeSocket()
{
    if (ssl_) {
        // Closed without a word to the server; the quiet shutdown keeps the
        // session good for the next letter.
        SSL_set_quiet_shutdown(ssl_, 1);
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        // Leaves no errors from the shutdown in the queue, where a later sslErrors would report
        // them.
        ERR_clear_error();
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Clearing the buffers means a new connection never sees stale reply bytes or queued output.
    // Resetting dataSent_ lets a stop cut waits again.
    in_.clear();
    inPos_ = 0;
    out_.clear();
    dataSent_ = false;
}

bool TSslSmtpCli::waitFor(short events, qint64 deadline, int timeoutMs, TSmtpRequest request)
{
    for (;;) {
        // Loops over polls of at most kSliceMs each, checking stop, abandon and deadline between
        // slices in that order. Example: with 120 ms left the polls wait 50, 50 and 20 ms; after
        // that left is 0, the poll returns at once and the deadline check fails.
        const qint64 left = deadline - nowMs();
        pollfd p{fd_, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<qint64>(left, 0, kSliceMs)));
        if (r > 0)
            return true;  // ready, or an error the next call reports
        if (r < 0 && errno != EINTR)
            return fail(request, wsaCode(errno), QStringLiteral("Ошибка ожидания сокета: ") + sysText(errno));
        if (stopRequested()) {
            // While waiting for the verdict on a sent letter a stop cannot be a plain stop: the
            // server may still deliver, so VerdictAbandoned marks the outcome as unknown.
            if (request == smtpDataEnd) {
                VerdictAbandoned = true;
                return fail(request, smtpErrTimeout,
                            QStringLiteral("426 Timeout: ожидание ответа сервера на письмо прервано, письмо могло быть доставлено"));
            }
            return failStopped(request);
        }
        // AbandonCheck counts only after the message data has started; VerdictAbandoned becomes
        // true only for the data-end wait.
        if (dataSent_ && AbandonCheck && AbandonCheck()) {
            VerdictAbandoned = request == smtpDataEnd;
            return fail(request, smtpErrTimeout,
                        VerdictAbandoned
                            ? QStringLiteral("426 Timeout: ожидание ответа сервера на письмо прервано пользователем, "
                                             "письмо могло быть доставлено")
                            : QStringLiteral("426 Timeout: передача письма прервана пользователем"));
        }
        if (nowMs() >= deadline) {
            // No verdict on data that went out whole: the letter may still
            // be delivered.
            if (request == smtpDataEnd)
                VerdictAbandoned = true;
            // connecting_ tells a connect timeout, with its own code and text, from a reply
            // timeout.
            if (connecting_)
                return fail(request, smtpErrTimedOut,
                            QStringLiteral("Сервер %1:%2 не ответил на соединение за %3 мс").arg(Host, Port).arg(timeoutMs));
            return fail(request, smtpErrTimeout,
                        QStringLiteral("426 Timeout: сервер не ответил за %1 мс").arg(timeoutMs));
        }
    }
}

bool TSslSmtpCli::connectSocket()
{
    ignoreSigpipe();
    // Checked before stopRequested, so an empty host is reported as such even during a stop.
    if (Host.trimmed().isEmpty())
        return fail(smtpConnect, smtpErrHostNotFound, QStringLiteral("Не указан сервер SMTP"));
    // A stop opens no connection.
    if (stopRequested())
        return failStopped(smtpConnect);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray host = Host.trimmed().toUtf8();
    // An empty port uses the service name "smtp", which getaddrinfo resolves.
    const QByteArray port = Port.trimmed().isEmpty() ? QByteArray("smtp") : Port.trimmed().toLatin1();
    const int gai = getaddrinfo(host.constData(), port.constData(), &hints, &list);
    if (gai != 0)
        return fail(smtpConnect, smtpErrHostNotFound,
                    QStringLiteral("Сервер %1:%2 не найден: %3").arg(Host, Port, resolverText(gai)));
    // One deadline covers every address tried, so a slow first address uses up the time left for
    // the later ones. lastErr starts as ECONNREFUSED and is the reported cause when no attempt
    // records another.
    const qint64 deadline = nowMs() + ConnectTimeoutMs;
    int lastErr = ECONNREFUSED;
    bool ok = false;
    for (addrinfo *a = list; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        // A non-blocking connect can finish at once, for example on a local address.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            fd_ = fd;
            ok = true;
            break;
        }
        if (errno != EINPROGRESS) {
            lastErr = errno;
            ::close(fd);
            continue;
        }
        // fd_ is set before waiting because waitFor polls fd_.
        fd_ = fd;
        connecting_ = true;
        const bool ready = waitFor(POLLOUT, deadline, ConnectTimeoutMs, smtpConnect);
        connecting_ = false;
        // A timeout or stop ends the whole connect instead of trying the next address; closeSocket
        // closes the descriptor through fd_.
        if (!ready) {
            closeSocket();
            freeaddrinfo(list);
            return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the result of the non-blocking connect once the socket is writable.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
            fd_ = fd;
            ok = true;
        } else {
            lastErr = err;
            ::close(fd);
            // fd_ is reset so that a later closeSocket does not close a descriptor already closed.
            fd_ = -1;
        }
    }
    freeaddrinfo(list);
    if (ok) {
        // Commands and replies are small and go one after the other.
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (!ok)
        return fail(smtpConnect, wsaCode(lastErr),
                    QStringLiteral("Не удалось соединиться с %1:%2: %3").arg(Host, Port, sysText(lastErr)));
    return true;
}

bool TSslSmtpCli::startTls()
{
    // Uses the shared SslContext if one is set, or else a context this client creates once and
    // keeps. Handle may throw ESmtpException, which becomes a TLS failure.
    TSslContext *context = SslContext;
    if (!context) {
        if (!ownContext_)
            ownContext_ = std::make_unique<TSslContext>();
        context = ownContext_.get();
    }
    SSL_CTX *ctx = nullptr;
    try {
        ctx = context->Handle();
    } catch (const ESmtpException &e) {
        return fail(smtpConnect, smtpErrTls, e.message());
    }
    // Clears stale errors so sslErrors reports only this connection's.
    ERR_clear_error();
    ssl_ = SSL_new(ctx);
    if (!ssl_)
        return fail(smtpConnect, smtpErrTls, QStringLiteral("Ошибка TLS: ") + sslErrors());
    SSL_set_fd(ssl_, fd_);
    const QString host = Host.trimmed();
    const QByteArray hostBytes = host.toUtf8();
    // A literal address is checked as an IP. A name is sent as SNI and also checked against the
    // certificate.
    if (isIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), hostBytes.constData());
    } else {
        SSL_set_tlsext_host_name(ssl_, hostBytes.constData());
        SSL_set1_host(ssl_, hostBytes.constData());
    }
    // serverKey_ is a member, not a local, because its address is stored in the SSL object as ex
    // data and must outlive the handshake. The same "host:port" key fetches a cached session for
    // resumption.
    serverKey_ = (host + u':' + Port.trimmed()).toStdString();
    SSL_set_ex_data(ssl_, TSslContext::ServerDataIndex(), &serverKey_);
    if (SSL_SESSION *session = context->TakeSession(serverKey_)) {
        SSL_set_session(ssl_, session);
        // SSL_set_session takes its own reference, so the reference returned by TakeSession is
        // released here.
        SSL_SESSION_free(session);
    }
    // The whole handshake has one deadline: a server that sends a byte now
    // and then cannot hold it open.
    const qint64 deadline = nowMs() + TimeoutMs;
    for (;;) {
        // Repeats SSL_connect until the handshake ends, waiting for readable or writable as
        // OpenSSL asks.
        const int r = SSL_connect(ssl_);
        if (r == 1) {
            SessionReused = SSL_session_reused(ssl_) == 1;
            return true;
        }
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, TimeoutMs, smtpConnect))
                return false;
            continue;
        }
        // The verify result is checked first, so a rejected certificate gets its own code,
        // smtpErrCertificate, rather than the generic TLS text.
        const long verify = SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return fail(smtpConnect, smtpErrCertificate,
                        QStringLiteral("Сертификат сервера %1 не прошёл проверку: %2")
                            .arg(host, QString::fromLatin1(X509_verify_cert_error_string(verify))));
        }
        QString why = sslErrors();
        // SSL_ERROR_SYSCALL with an empty error queue means the peer dropped the connection.
        if (why.isEmpty())
            why = e == SSL_ERROR_SYSCALL ? QStringLiteral("соединение разорвано") : QStringLiteral("код %1").arg(e);
        return fail(smtpConnect, smtpErrTls,
                    QStringLiteral("Ошибка TLS при соединении с %1:%2: %3").arg(host, Port.trimmed(), why));
    }
}

bool TSslSmtpCli::readLine(QByteArray &line, TSmtpRequest request, qint64 deadline, int timeoutMs)
{
    for (;;) {
        // Returns the next line from in_ without CR LF, reading more when no newline is buffered.
        // Example: in_ "250-A\r\n250 B\r\n" gives "250-A" with inPos_ 7, then "250 B" with inPos_
        // 14, which equals the size, so in_ is emptied.
        const qsizetype nl = in_.indexOf('\n', inPos_);
        if (nl >= 0) {
            line = in_.mid(inPos_, nl - inPos_);
            if (line.endsWith('\r'))
                line.chop(1);
            inPos_ = nl + 1;
            // Consumed bytes are removed only once inPos_ passes 64 KiB or reaches the end, which
            // avoids shifting the buffer after every line.
            if (inPos_ > 65536 || inPos_ == in_.size()) {
                in_.remove(0, inPos_);
                inPos_ = 0;
            }
            if (line.size() > kMaxReplyLine)
                return fail(request, smtpErrProtocol, QStringLiteral("Слишком длинная строка ответа сервера"));
            return true;
        }
        // Checked before reading more, so a server that never sends a newline fails instead of
        // filling memory.
        if (in_.size() - inPos_ > kMaxReplyLine)
            return fail(request, smtpErrProtocol, QStringLiteral("Слишком длинная строка ответа сервера"));
        char buf[16384];
        if (ssl_) {
            size_t n = 0;
            ERR_clear_error();
            // Data OpenSSL already holds is read without polling; only on WANT_READ or WANT_WRITE
            // does the loop wait on the socket.
            const int r = SSL_read_ex(ssl_, buf, sizeof buf, &n);
            if (r == 1) {
                in_.append(buf, static_cast<qsizetype>(n));
                continue;
            }
            const int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, timeoutMs, request))
                    return false;
                continue;
            }
            // A close_notify, or EOF with an empty error queue, counts as the server closing;
            // 10053 is the same code wsaCode gives for ECONNABORTED.
            if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
                return fail(request, 10053, QStringLiteral("Сервер закрыл соединение"));
            return fail(request, smtpErrTls, QStringLiteral("Ошибка TLS при чтении: ") + sslErrors());
        }
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            in_.append(buf, static_cast<qsizetype>(n));
            continue;
        }
        if (n == 0)
            return fail(request, 10053, QStringLiteral("Сервер закрыл соединение"));
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLIN, deadline, timeoutMs, request))
                return false;
            continue;
        }
        if (errno == EINTR)
            continue;
        return fail(request, wsaCode(errno), QStringLiteral("Ошибка чтения из сокета: ") + sysText(errno));
    }
}

bool TSslSmtpCli::readReply(TSmtpRequest request, QList<QByteArray> *lines)
{
    // One deadline for the whole reply, all its lines: bytes that trickle
    // in do not extend it.  The reply to the message data has its own
    // (longer) limit: the server checks the letter before it answers.
    const int timeoutMs = request == smtpDataEnd ? DataEndTimeoutMs : TimeoutMs;
    // Example: lines "250-SIZE 1000" then "250 OK" give StatusCode 250 and LastResponse "250 OK",
    // and lines receives both. Each line goes to OnResponse before it is checked, so a malformed
    // line is still shown.
    const qint64 deadline = nowMs() + timeoutMs;
    for (int count = 0;; ++count) {
        if (count >= kMaxReplyLines)
            return fail(request, smtpErrProtocol, QStringLiteral("Слишком длинный ответ сервера"));
        QByteArray line;
        if (!readLine(line, request, deadline, timeoutMs))
            return false;
        const QString text = QString::fromUtf8(line);
        if (OnResponse) {
            try {
                OnResponse(this, text);
            } catch (...) {
            }
        }
        // A line needs three digits followed by a space, a hyphen or nothing; a bare "250" is
        // accepted as a final line.
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])) ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return fail(request, smtpErrProtocol, QStringLiteral("Неверный ответ сервера: ") + Printable(text.left(200)));
        if (lines)
            lines->append(line);
        if (line.size() > 3 && line[3] == '-')
            continue;
        // StatusCode comes from the final line only.
        StatusCode = line.left(3).toInt();
        LastResponse = text;
        return true;
    }
}

bool TSslSmtpCli::writeRaw(const char *data, qsizetype size, TSmtpRequest request)
{
    // Writes every byte, waiting whenever the socket or TLS layer is not ready. Each wait gets a
    // fresh TimeoutMs deadline, so the limit applies to each stall, not to the whole write as in
    // readReply.
    while (size > 0) {
        if (ssl_) {
            size_t n = 0;
            ERR_clear_error();
            const int r = SSL_write_ex(ssl_, data, static_cast<size_t>(size), &n);
            if (r == 1) {
                data += n;
                size -= static_cast<qsizetype>(n);
                continue;
            }
            const int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, nowMs() + TimeoutMs, TimeoutMs, request))
                    return false;
                continue;
            }
            // errno can be 0 here, and then EPIPE stands in as the reported cause.
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                return fail(request, wsaCode(errno ? errno : EPIPE),
                            QStringLiteral("Ошибка записи в сокет: ") + sysText(errno ? errno : EPIPE));
            return fail(request, smtpErrTls, QStringLiteral("Ошибка TLS при записи: ") + sslErrors());
        }
        // MSG_NOSIGNAL keeps a write to a closed plain socket from raising SIGPIPE.
        const ssize_t n = ::send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) {
            data += n;
            size -= n;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLOUT, nowMs() + TimeoutMs, TimeoutMs, request))
                return false;
            continue;
        }
        if (errno == EINTR)
            continue;
        return fail(request, wsaCode(errno), QStringLiteral("Ошибка записи в сокет: ") + sysText(errno));
    }
    return true;
}

bool TSslSmtpCli::flushOut(TSmtpRequest request)
{
    if (out_.isEmpty())
        return true;
    const bool ok = writeRaw(out_.constData(), out_.size(), request);
    // out_ is cleared even after a failed write, so no half-sent bytes are queued in front of the
    // next command.
    out_.clear();
    return ok;
}

bool TSslSmtpCli::sendCommand(const QByteArray &command, TSmtpRequest request, bool secret)
{
    // secret keeps the command out of OnDisplay; the command is appended to anything already in
    // out_ and flushed with it.
    if (!secret && OnDisplay) {
        try {
            OnDisplay(this, QStringLiteral("> ") + QString::fromLatin1(command));
        } catch (...) {
        }
    }
    out_ += command;
    out_ += "\r\n";
    return flushOut(request);
}

bool TSslSmtpCli::command(const QByteArray &cmd, TSmtpRequest request, int expectFirstDigit, bool secret)
{
    // Sends one command and compares only the first digit of the reply; for example
    // expectFirstDigit 3 accepts 334 and 354. On a mismatch ErrorCode is the server's own status
    // and ErrorMessage its last line.
    if (!sendCommand(cmd, request, secret) || !readReply(request))
        return false;
    if (StatusCode / 100 != expectFirstDigit)
        return fail(request, StatusCode, LastResponse);
    return true;
}

QByteArray TSslSmtpCli::helloName() const
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) {
        QByteArray h(name);
        bool ok = !h.isEmpty();
        for (char c : h)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
                ok = false;
        if (ok)
            return h;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char buf[INET6_ADDRSTRLEN] = {};
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
        if (ss.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, buf, sizeof buf);
            return QByteArray("[") + buf + ']';
        }
        if (ss.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, buf, sizeof buf);
            return QByteArray("[IPv6:") + buf + ']';
        }
    }
    return "localhost";
}

bool TSslSmtpCli::greetAndHello()
{
    if (!readReply(smtpConnect))
        return false;
    // The greeting must be exactly 220. A 2xx reply to EHLO is then parsed for extensions; a 5xx
    // reply falls back to HELO; any other class fails.
    if (StatusCode != 220)
        return fail(smtpConnect, StatusCode, LastResponse);
    QList<QByteArray> lines;
    const QByteArray name = helloName();
    if (!sendCommand("EHLO " + name, smtpEhlo) || !readReply(smtpEhlo, &lines))
        return false;
    authMechanisms_.clear();
    StartTlsOffered = false;
    if (StatusCode / 100 == 2) {
        ehlo_ = true;
        for (const QByteArray &l : lines) {
            // Each reply line is read from offset 4, after the code and its separator. Example:
            // "250-AUTH LOGIN PLAIN" or "250 AUTH=LOGIN PLAIN" both give ["LOGIN", "PLAIN"]; a
            // later AUTH line replaces an earlier one.
            const QString ext = QString::fromLatin1(l.mid(4)).trimmed();
            if (ext.compare(QStringLiteral("STARTTLS"), Qt::CaseInsensitive) == 0)
                StartTlsOffered = true;
            if (ext.startsWith(QStringLiteral("AUTH"), Qt::CaseInsensitive) && ext.size() > 4 &&
                (ext[4] == u' ' || ext[4] == u'='))
                authMechanisms_ = ext.mid(5).toUpper().split(u' ', Qt::SkipEmptyParts);
        }
        return true;
    }
    if (StatusCode / 100 != 5)
        return fail(smtpEhlo, StatusCode, LastResponse);
    ehlo_ = false;
    return command("HELO " + name, smtpHelo, 2);
}

bool TSslSmtpCli::login()
{
    // Nothing of the exchange below reaches OnDisplay, a log or a trace; the
    // server's challenges do reach OnResponse.
    if (!command("AUTH LOGIN", smtpAuth, 3, true))
        return false;
    // Username and password go as base64 of their UTF-8; the first two steps expect a 3xx
    // challenge and the last a 2xx. AuthDone is set only when all three succeed.
    if (!command(Username.toUtf8().toBase64(), smtpAuth, 3, true))
        return false;
    if (!command(Password.toUtf8().toBase64(), smtpAuth, 2, true))
        return false;
    AuthDone = true;
    return true;
}

// ---- Requests --------------------------------------------------------------------

bool TSslSmtpCli::ConnectSync()
{
    // Opens the connection and reads the 220 greeting only, with no EHLO. TLS starts before the
    // greeting only for the implicit type.
    ErrorCode = 0;
    ErrorMessage.clear();
    if (Connected())
        return done(smtpConnect, fail(smtpConnect, smtpErrAlreadyConnected, QStringLiteral("Соединение уже открыто")));
    bool ok = connectSocket() && (SslType != TSmtpSslType::Implicit || startTls());
    if (ok) {
        ok = readReply(smtpConnect);
        if (ok && StatusCode != 220)
            ok = fail(smtpConnect, StatusCode, LastResponse);
    }
    if (!ok)
        closeSocket();
    return done(smtpConnect, ok);
}

bool TSslSmtpCli::OpenSync()
{
    ErrorCode = 0;
    ErrorMessage.clear();
    AuthDone = false;
    SessionReused = false;
    VerdictAbandoned = false;
    if (Connected())
        return done(smtpOpen, fail(smtpOpen, smtpErrAlreadyConnected, QStringLiteral("Соединение уже открыто")));
    // Addresses are checked before any connection is made. For the open only a non-empty sender is
    // checked, and no recipient is required.
    bool ok = checkAddresses(smtpOpen, false) && connectSocket() &&
              (SslType != TSmtpSslType::Implicit || startTls()) && greetAndHello() &&
              (AuthType != TSmtpAuthType::Login || login());
    if (!ok)
        closeSocket();  // nothing is sent on a half-open session
    return done(smtpOpen, ok);
}

bool TSslSmtpCli::MailSync()
{
    // Requires an open connection; the envelope, the DATA command, the body and the verdict follow
    // in that order, each one stopping at its first failure.
    if (!Connected()) {
        // An open that failed keeps its own reason.
        if (ErrorCode == 0)
            fail(smtpMail, smtpErrNotConnected, QStringLiteral("Нет соединения с сервером SMTP"));
        return done(smtpMail, false);
    }
    ErrorCode = 0;
    ErrorMessage.clear();
    VerdictAbandoned = false;
    if (!checkAddresses(smtpMail, true) || !checkFiles())
        return done(smtpMail, false);
    if (!command("MAIL FROM:<" + FromName.toLatin1() + '>', smtpMailFrom, 2))
        return done(smtpMail, false);
    for (const QString &rcpt : RcptName)
        if (!command("RCPT TO:<" + rcpt.toLatin1() + '>', smtpRcptTo, 2))
            return done(smtpMail, false);
    if (!command("DATA", smtpData, 3))
        return done(smtpMail, false);
    bool ok = false;
    // OpenPartFile and NextBase64Line throw ESmtpException while the body is being produced.
    try {
        // From here on a stop waits for the server's verdict.
        dataSent_ = true;
        ok = sendData();
    } catch (const ESmtpException &e) {
        // The message is cut short: without its final dot the server must
        // not deliver it, so the connection is dropped.
        fail(smtpData, smtpErrLocal, QStringLiteral("451 ") + e.message());
        closeSocket();
        return done(smtpMail, false);
    }
    if (!ok) {
        closeSocket();
        return done(smtpMail, false);
    }
    // The wall-clock time goes to OnVerdictWait only for display; readReply keeps its own
    // steady-clock deadline. OnVerdictWait gets the same value before and after the wait.
    const qint64 verdictUntil = QDateTime::currentMSecsSinceEpoch() + DataEndTimeoutMs;
    if (OnVerdictWait)
        OnVerdictWait(true, verdictUntil);
    const bool answered = readReply(smtpDataEnd);
    if (OnVerdictWait)
        OnVerdictWait(false, verdictUntil);
    if (!answered)
        return done(smtpMail, false);
    if (StatusCode / 100 != 2)
        return done(smtpMail, fail(smtpDataEnd, StatusCode, LastResponse));
    return done(smtpMail, true);
}

bool TSslSmtpCli::QuitSync()
{
    if (!Connected())
        return done(smtpQuit, fail(smtpQuit, smtpErrNotConnected, QStringLiteral("Нет соединения с сервером SMTP")));
    // The socket is closed whether or not QUIT succeeds; the result reflects the exchange.
    const bool ok = sendCommand("QUIT", smtpQuit) && readReply(smtpQuit);
    closeSocket();
    return done(smtpQuit, ok);
}

void TSslSmtpCli::Abort()
{
    // Drops the connection without QUIT and without calling done or OnRequestDone.
    closeSocket();
}

// ---- Checks ----------------------------------------------------------------------

bool TSslSmtpCli::checkAddresses(TSmtpRequest request, bool forMail)
{
    // why is captured by reference: CheckMailAddress fills it before bad reads it. With forMail
    // errors are filed under the envelope step concerned, and otherwise under the caller's
    // request. The enhanced status ("5.1.7" for the sender, "5.1.3" for recipients) goes into the
    // message text.
    QString why;
    auto bad = [&](const QString &what, const QString &address, TSmtpRequest req, const char *status) {
        return fail(req, smtpErrBadAddress,
                    QStringLiteral("501 %1 Недопустимый адрес %2 \"%3\": %4")
                        .arg(QLatin1String(status), what, Printable(address), why));
    };
    if (forMail || !FromName.isEmpty())
        if (!CheckMailAddress(FromName, &why))
            return bad(QStringLiteral("отправителя"), FromName, forMail ? smtpMailFrom : request, "5.1.7");
    if (forMail && RcptName.isEmpty())
        return fail(smtpRcptTo, smtpErrBadAddress, QStringLiteral("501 5.1.3 Не указан адрес получателя"));
    for (const QString &rcpt : RcptName)
        if (!CheckMailAddress(rcpt, &why))
            return bad(QStringLiteral("получателя"), rcpt, forMail ? smtpRcptTo : request, "5.1.3");
    if (!HdrFrom.isEmpty() && !CheckMailAddress(HeaderAddress(HdrFrom), &why))
        return bad(QStringLiteral("в заголовке From"), HdrFrom, forMail ? smtpMailFrom : request, "5.1.7");
    if (!HdrTo.isEmpty() && !CheckMailAddress(HeaderAddress(HdrTo), &why))
        return bad(QStringLiteral("в заголовке To"), HdrTo, forMail ? smtpRcptTo : request, "5.1.3");
    return true;
}

bool TSslSmtpCli::checkFiles()
{
    // Runs before MAIL FROM, so a missing attachment is reported before the server sees any part
    // of the letter. Blank entries are skipped.
    for (const QString &path : FilesToSend()) {
        if (path.trimmed().isEmpty())
            continue;
        const QFileInfo fi(path.trimmed());
        if (!fi.isFile() || !fi.isReadable())
            return fail(smtpData, smtpErrLocal, QStringLiteral("451 Файл не найден или не читается: \"%1\"").arg(Printable(path)));
    }
    return true;
}

// ---- Message ---------------------------------------------------------------------

QByteArray TSslSmtpCli::TickCountHex()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic milliseconds truncated to 32 bits, as eight hex digits; for example 3000 ms gives
    // "00000BB8".
    const auto ticks = static_cast<quint32>(static_cast<quint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    return QByteArray::number(ticks, 16).toUpper().rightJustified(8, '0');
}

QByteArray TSslSmtpCli::NewBoundaryTail()
{
    // One generator per thread, seeded once. Values run from 0 to 2147483646, so the tail runs
    // from "00000000" to "7FFFFFFE".
    thread_local std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<quint32> dist(0, 2147483646u);
    return QByteArray::number(dist(gen), 16).toUpper().rightJustified(8, '0');
}

QList<QByteArray> TSslSmtpCli::BuildHeader()
{
    auto value = [this](const QString &v) { return EncodeCharset(HeaderSafe(v), CharSet); };
    auto addressHeader = [this, &value](const QString &v) {
        if (isAscii(v))
            return value(v);
        // A display name that is not ASCII is written as an encoded word.
        const qsizetype open = v.lastIndexOf(u'<');
        if (open > 0) {
            const QString name = v.left(open).trimmed();
            return value(EncodeHeaderWord(HeaderSafe(name), CharSet) + u' ' + v.mid(open));
        }
        return value(v);
    };
    QList<QByteArray> h;
    h << "From: " + addressHeader(HdrFrom);
    h << "To: " + addressHeader(HdrTo);
    h << "Subject: " + value(isAscii(HdrSubject) ? HdrSubject : EncodeHeaderWord(HeaderSafe(HdrSubject), CharSet));
    h << "Date: " + RfcDate(QDateTime::currentDateTime());
    h << "Message-ID: " + NewMessageId();
    h << "MIME-Version: 1.0";
    if (!XMailer.isEmpty())
        h << "X-Mailer: " + value(XMailer);
    const QByteArray cs = CharSet.toLatin1();
    // Html is tested first, then the presence of attachments through boundary_. The
    // TriggerProcessHeader hook runs last, so it sees and may change every line.
    if (ContentType == TSmtpContentType::Html) {
        h << "Content-Type: text/html; charset=\"" + cs + '"';
    } else if (boundary_.isEmpty()) {
        h << "Content-Type: text/plain; charset=\"" + cs + '"';
        h << "Content-Transfer-Encoding: quoted-printable";
    } else {
        h << "Content-Type: multipart/mixed;";
        h << "\tboundary=\"" + boundary_ + '"';
    }
    TriggerProcessHeader(h);
    return h;
}

QByteArray TSslSmtpCli::NewMessageId() const
{
    // Random and time-stamped on the left, the sender's domain on the right
    // (RFC 5322 3.6.4): unique across letters, campaigns and workstations.
    auto domainOf = [](const QString &address) {
        const qsizetype at = address.lastIndexOf(u'@');
        QByteArray d;
        if (at >= 0)
            for (QChar c : address.mid(at + 1))
                if (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'.' || c == u'-'))
                    d += static_cast<char>(c.unicode());
        return d;
    };
    // The domain comes from the envelope sender, then from the header From, then "localhost". Only
    // ASCII letters, digits, dots and hyphens are kept. The left part is 32 hex digits of a new
    // UUID, a dot, and the current milliseconds in base 36.
    QByteArray domain = domainOf(FromName);
    if (domain.isEmpty())
        domain = domainOf(HeaderAddress(HdrFrom));
    if (domain.isEmpty())
        domain = "localhost";
    const QByteArray left = QUuid::createUuid().toByteArray(QUuid::Id128) + '.' +
                            QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36);
    return '<' + left + '@' + domain + '>';
}

// Does nothing here; BuildHeader passes it the finished header list so an override can add or
// change lines.
void TSslSmtpCli::TriggerProcessHeader(QList<QByteArray> &) {}

void TSslSmtpCli::PrepareEMail()
{
    // Resets the body generator; it must run before TriggerGetData, and sendData and RenderMessage
    // both call it first. Each text line loses a trailing CR, is encoded in CharSet, and the whole
    // text then becomes quoted-printable lines.
    QList<QByteArray> raw;
    for (const QString &l : MailMessage) {
        QString line = l;
        if (line.endsWith(u'\r'))
            line.chop(1);
        raw << EncodeCharset(line, CharSet);
    }
    textLines_ = EncodeQuotedPrintable(raw);
    bodyPos_ = 0;
    fileIndex_ = 0;
    plainState_ = 0;
    if (file_.isOpen())
        file_.close();
    files_.clear();
    for (const QString &f : EmailFiles)
        if (!f.trimmed().isEmpty())
            files_ << f.trimmed();
    // A boundary exists only when at least one non-blank attachment path is given. Its empty or
    // non-empty state then selects the plain or multipart layout in BuildHeader and
    // TriggerGetData.
    boundary_ = !files_.isEmpty() ? "----=_NextPart_000_" + TickCountHex() + "_0." + NewBoundaryTail() : QByteArray();
}

void TSslSmtpCli::OpenPartFile(QFile &file, const QString &path)
{
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    // The exception carries the file name and Qt's error text; MailSync catches it and drops the
    // connection.
    if (!file.open(QIODevice::ReadOnly))
        throw ESmtpException(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(Printable(path), file.errorString()));
}

bool TSslSmtpCli::NextBase64Line(QFile &file, QByteArray &line)
{
    // 57 input bytes encode to exactly 76 base64 characters, the line length used. A shorter last
    // chunk gives a shorter line; for example 10 bytes give 16 characters. At end of file the file
    // is closed and false returned; a read error throws.
    char buf[57];
    const qint64 n = file.read(buf, sizeof buf);
    if (n < 0)
        throw ESmtpException(QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(Printable(file.fileName()), file.errorString()));
    if (n == 0) {
        file.close();
        return false;
    }
    line = QByteArray(buf, n).toBase64();
    return true;
}

QList<QByteArray> TSslSmtpCli::AttachmentHeaders(const QString &path, int k) const
{
    // k is the 1-based attachment number written into X-File-ID. The same encoded name goes into
    // both name and filename.
    const QString name = MimeFileName(QFileInfo(path).fileName(), CharSet);
    QList<QByteArray> h;
    h << "Content-Type: " + MimeContentType(path).toLatin1() + ";";
    h << "\tname=\"" + name.toLatin1() + '"';
    h << "Content-Transfer-Encoding: base64";
    h << "Content-Disposition: attachment;";
    h << "\tfilename=\"" + name.toLatin1() + '"';
    h << "X-File-ID: <FILE" + QByteArray::number(k) + '>';
    return h;
}

void TSslSmtpCli::TriggerGetData(int, QByteArray &line, bool &more)
{
    // Plain text: the quoted-printable lines; with attachments a mixed
    // multipart of the text and the files.
    more = true;
    const QStringList &files = files_;
    if (boundary_.isEmpty()) {
        if (bodyPos_ < textLines_.size()) {
            line = textLines_[bodyPos_++];
            return;
        }
        more = false;
        return;
    }
    // Mixed multipart: a queue of literal lines, refilled per part.
    for (;;) {
        if (bodyPos_ < pending_.size()) {
            line = pending_[bodyPos_++];
            return;
        }
        if (file_.isOpen()) {
            // An open file is served 57 bytes per line until it ends.
            if (NextBase64Line(file_, line))
                return;
            // A blank line follows each file's base64 before the next boundary.
            pending_ = {QByteArray()};
            bodyPos_ = 0;
            continue;
        }
        pending_.clear();
        bodyPos_ = 0;
        switch (plainState_) {
        case 0:
            pending_ << "This is a multipart MIME formatted message." << QByteArray() << "--" + boundary_
                     << "Content-Type: text/plain; charset=\"" + CharSet.toLatin1() + '"'
                     << "Content-Transfer-Encoding: quoted-printable" << QByteArray();
            pending_ += textLines_;
            pending_ << QByteArray();
            plainState_ = 1;
            break;
        case 1:
            if (fileIndex_ < files.size()) {
                pending_ << "--" + boundary_;
                pending_ += AttachmentHeaders(files[fileIndex_], fileIndex_ + 1);
                pending_ << QByteArray();
                OpenPartFile(file_, files[fileIndex_]);
                ++fileIndex_;
            } else {
                pending_ << "--" + boundary_ + "--";
                plainState_ = 2;
            }
            break;
        default:
            more = false;
            return;
        }
    }
}

bool TSslSmtpCli::sendData()
{
    // Dot-stuffed lines; an entry holding CR LF (a folded header) goes out
    // as several lines.
    auto put = [this](const QByteArray &entry) {
        // A line starting with '.' gets another dot, so ".x" goes out as "..x" and the server does
        // not take it for the end of data.
        qsizetype start = 0;
        for (;;) {
            const qsizetype crlf = entry.indexOf("\r\n", start);
            const QByteArray piece = crlf < 0 ? entry.mid(start) : entry.mid(start, crlf - start);
            if (piece.startsWith('.'))
                out_ += '.';
            out_ += piece;
            out_ += "\r\n";
            if (crlf < 0)
                break;
            start = crlf + 2;
        }
    };
    PrepareEMail();
    for (const QByteArray &h : BuildHeader())
        put(h);
    put(QByteArray());
    bool more = true;
    // Body lines are pulled until TriggerGetData clears more; out_ is flushed every kFlushAt
    // bytes.
    for (int n = 1; more; ++n) {
        QByteArray line;
        TriggerGetData(n, line, more);
        if (!more)
            break;
        put(line);
        if (out_.size() >= kFlushAt && !flushOut(smtpData))
            return false;
    }
    // All body bytes are flushed before BeforeDataEnd runs, so the hook runs with only the
    // terminating dot still unsent.
    if (BeforeDataEnd) {
        if (!flushOut(smtpData))
            return false;
        BeforeDataEnd();
    }
    // The final ".\r\n" ends the data; the reply to it is read by MailSync as smtpDataEnd.
    out_ += ".\r\n";
    return flushOut(smtpData);
}

QList<QByteArray> TSslSmtpCli::RenderMessage()
{
    QList<QByteArray> out;
    // Runs the same generator as sendData without dot-stuffing and returns lines with no line
    // ends, splitting folded entries on LF. Each call builds a new Date, Message-ID and boundary,
    // so the result differs from any letter already sent.
    auto put = [&out](const QByteArray &entry) {
        for (const QByteArray &piece : entry.split('\n'))
            out << (piece.endsWith('\r') ? piece.left(piece.size() - 1) : piece);
    };
    PrepareEMail();
    for (const QByteArray &h : BuildHeader())
        put(h);
    out << QByteArray();
    bool more = true;
    for (int n = 1; more; ++n) {
        QByteArray line;
        TriggerGetData(n, line, more);
        if (more)
            put(line);
    }
    return out;
}
