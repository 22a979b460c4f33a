// The TLS context of the SMTP clients, on OpenSSL 3: TLS 1.2 or later, the
// server's certificate verified against the system's CA store (plus the CA
// file of a private server when the setting names one) with its host name or
// address checked, and sessions kept per server so that the letters of one
// campaign resume them.  One context may serve clients on many threads.
//
// The transport settings live in qz.ini beside the program, section [SMTP]:
//   CAFile            CA certificates (PEM) trusted besides the system store
//   ConnectTimeoutMs  limit of one connection attempt (default 30000)
//   TimeoutMs         limit of the wait for each server reply as a whole, and
//                     of the TLS handshake (default 60000)
//   DataEndTimeoutMs  limit of the wait for the reply after the message data
//                     (default 600000: ten minutes, as RFC 5321 advises)
#pragma once

#include <QString>

#include <map>
#include <mutex>
#include <string>

struct ssl_ctx_st;
struct ssl_session_st;

struct TSmtpTransportSettings {
    QString CaFile;
    int ConnectTimeoutMs = 30000;
    int TimeoutMs = 60000;
    int DataEndTimeoutMs = 600000;

    // The settings of qz.ini in the program folder (defaults when missing).
    static TSmtpTransportSettings Read();
};

class TSslContext {
public:
    TSslContext();
    ~TSslContext();
    TSslContext(const TSslContext &) = delete;
    TSslContext &operator=(const TSslContext &) = delete;

    // Extra trusted CA certificates; changes take effect before the first
    // connection only.  Set from the settings on creation.
    QString CaFile;

    // The context, made on first use; raises ESmtpException when OpenSSL
    // refuses it or the CA file cannot be loaded.
    ssl_ctx_st *Handle();

    // A session kept for the server (with a reference for the caller), or
    // null.
    ssl_session_st *TakeSession(const std::string &server);
    // Keeps the session for the server (takes over the caller's reference).
    void KeepSession(const std::string &server, ssl_session_st *session);
    // Index of the server name in the data of an SSL connection.
    static int ServerDataIndex();

private:
    std::mutex lock_;
    ssl_ctx_st *ctx_ = nullptr;
    std::map<std::string, ssl_session_st *> sessions_;
};
