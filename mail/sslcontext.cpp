/*
 * Builds the shared OpenSSL client context on first use and keeps one resumable TLS session for
 * each server name. Handle registers newSessionCallback, which passes each new session to
 * KeepSession under the server name that the connection stored at ServerDataIndex. TakeSession
 * later returns that session with an extra reference. One mutex guards both the context pointer
 * and the session map.
 */
#include "sslcontext.h"

#include "globals.h"
#include "inifile.h"
#include "mimecodec.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QFile>

TSmtpTransportSettings TSmtpTransportSettings::Read()
{
    TSmtpTransportSettings s;
    const TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    s.CaFile = ini.ReadString(QStringLiteral("SMTP"), QStringLiteral("CAFile"), QString()).trimmed();
    s.ConnectTimeoutMs = ini.ReadInteger(QStringLiteral("SMTP"), QStringLiteral("ConnectTimeoutMs"), s.ConnectTimeoutMs);
    s.TimeoutMs = ini.ReadInteger(QStringLiteral("SMTP"), QStringLiteral("TimeoutMs"), s.TimeoutMs);
    s.DataEndTimeoutMs = ini.ReadInteger(QStringLiteral("SMTP"), QStringLiteral("DataEndTimeoutMs"), s.DataEndTimeoutMs);
    // Zero or negative values from the file fall back to the defaults, so a setting of 0 gives
    // 600000 here.
    if (s.DataEndTimeoutMs <= 0)
        s.DataEndTimeoutMs = 600000;
    if (s.ConnectTimeoutMs <= 0)
        s.ConnectTimeoutMs = 30000;
    if (s.TimeoutMs <= 0)
        s.TimeoutMs = 60000;
    return s;
}

namespace {

QString openSslErrors()
{
    QString text;
    // Drains this thread's whole OpenSSL error queue, so later calls do not see these errors
    // again; the text is empty when the queue was empty.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buf);
    }
    return text;
}

int newSessionCallback(SSL *ssl, SSL_SESSION *session)
{
    auto *owner = static_cast<TSslContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    auto *server = static_cast<std::string *>(SSL_get_ex_data(ssl, TSslContext::ServerDataIndex()));
    // Returning 0 leaves the session to OpenSSL, so connections without a server name and sessions
    // that cannot be resumed are not kept.
    if (!owner || !server || !SSL_SESSION_is_resumable(session))
        return 0;
    owner->KeepSession(*server, session);
    return 1;  // the reference is ours now
}

}  // namespace

TSslContext::TSslContext() : CaFile(TSmtpTransportSettings::Read().CaFile) {}

TSslContext::~TSslContext()
{
    for (auto &[server, session] : sessions_)
        SSL_SESSION_free(session);
    if (ctx_)
        SSL_CTX_free(ctx_);
}

int TSslContext::ServerDataIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

ssl_ctx_st *TSslContext::Handle()
{
    std::lock_guard guard(lock_);
    if (ctx_)
        return ctx_;
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        throw ESmtpException(QStringLiteral("Не удалось создать контекст TLS: ") + openSslErrors());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_verify_depth(ctx, 9);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        ERR_clear_error();  // no system store: only the CA file is trusted
    if (!CaFile.isEmpty()) {
        const QByteArray path = QFile::encodeName(CaFile);
        if (SSL_CTX_load_verify_locations(ctx, path.constData(), nullptr) != 1) {
            const QString why = openSslErrors();
            // The context is freed before throwing and ctx_ stays null, so the next call starts
            // over.
            SSL_CTX_free(ctx);
            throw ESmtpException(QStringLiteral("Не удалось загрузить сертификаты CA из \"%1\": %2").arg(CaFile, why));
        }
    }
    // With the internal store off, sessions live only in sessions_, keyed by server name through
    // the callback.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, newSessionCallback);
    // The callback finds this object through the context's app data.
    SSL_CTX_set_app_data(ctx, this);
    ctx_ = ctx;
    return ctx_;
}

ssl_session_st *TSslContext::TakeSession(const std::string &server)
{
    std::lock_guard guard(lock_);
    auto it = sessions_.find(server);
    if (it == sessions_.end())
        return nullptr;
    // The map keeps its own reference, and the caller gets a second one to free.
    SSL_SESSION_up_ref(it->second);
    return it->second;
}

void TSslContext::KeepSession(const std::string &server, ssl_session_st *session)
{
    std::lock_guard guard(lock_);
    auto &slot = sessions_[server];
    // Replacing a session releases the map's reference to the old one, so each server holds at
    // most one session.
    if (slot)
        SSL_SESSION_free(slot);
    slot = session;
}
