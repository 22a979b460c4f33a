// The SMTP client of the e-mail campaigns: one connection, plain or with
// implicit TLS, driven by synchronous requests on the calling thread.
//
//   OpenSync   connect, TLS (before the greeting), greeting, EHLO (HELO when
//              the server refuses EHLO), AUTH LOGIN when asked for
//   MailSync   MAIL FROM, RCPT TO for each recipient, DATA, the message
//   QuitSync   QUIT and close
//   Abort      drop the connection without QUIT
//
// Every server reply line goes to OnResponse; OpenSync, MailSync, QuitSync
// and ConnectSync end with OnRequestDone (request, error code).  The error
// code is 0 on success, the reply code of a refusal (ErrorMessage holds the
// reply's last line), 426 when the server stayed silent beyond the time-out
// or the wait was stopped, and 10000 or more for a socket or TLS failure.
// Lines of the login (AUTH and the data that follows) never reach an event.
//
// Waits are bounded: a connection attempt by ConnectTimeoutMs, the TLS
// handshake and every reply by TimeoutMs as a whole (bytes that trickle in do
// not extend it), the reply after the message data by DataEndTimeoutMs, and
// a write by TimeoutMs without progress.  A wait ends within 50 ms once
// ApplicationTerminated is set, and once StopCheck answers true as long as
// the message data has not gone out: after that the client waits for the
// server's verdict, so a stopped campaign never records a delivered letter
// as not sent.
//
// Addresses are checked before any command is sent: the sender, every
// recipient and the addresses of the From and To header lines.  Header
// values lose their line breaks, so no value can add a command or a header.
#pragma once

#include "mimecodec.h"
#include "sslcontext.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct ssl_st;

enum TSmtpRequest {
    smtpConnect = 0,
    smtpHelo = 1,
    smtpMailFrom = 2,
    smtpVrfy = 3,
    smtpRcptTo = 4,
    smtpData = 5,
    smtpQuit = 6,
    smtpRset = 7,
    smtpOpen = 8,
    smtpMail = 9,
    smtpEhlo = 10,
    smtpAuth = 11,
    smtpDataEnd = 20,  // the reply after the message data (error request only)
};

enum class TSmtpAuthType { None, Login };
enum class TSmtpSslType { None, Implicit };
enum class TSmtpContentType { PlainText, Html };

// Error codes of failures that are not server replies.
enum : int {
    smtpErrTimeout = 426,            // silence beyond the time-out, or stopped
    smtpErrLocal = 451,              // a file of the letter cannot be read
    smtpErrBadAddress = 501,         // an address refused by the client itself
    smtpErrProtocol = 10100,         // the server does not speak SMTP
    smtpErrTls = 10101,              // TLS handshake failed
    smtpErrCertificate = 10102,      // the server's certificate did not verify
    smtpErrNotConnected = 10057,     // request without a connection
    smtpErrAlreadyConnected = 10056, // open while connected
    smtpErrTimedOut = 10060,         // connection attempt timed out
    smtpErrRefused = 10061,          // connection refused
    smtpErrHostNotFound = 11001,     // the host name has no address
};

class TSslSmtpCli {
public:
    TSslSmtpCli();
    virtual ~TSslSmtpCli();
    TSslSmtpCli(const TSslSmtpCli &) = delete;
    TSslSmtpCli &operator=(const TSslSmtpCli &) = delete;

    // ---- Connection -------------------------------------------------------
    QString Name;
    QString Host;
    QString Port = QStringLiteral("smtp");
    QString LocalAddr = QStringLiteral("0.0.0.0");
    QString Username;
    QString Password;
    TSmtpAuthType AuthType = TSmtpAuthType::None;
    TSmtpSslType SslType = TSmtpSslType::None;
    // Shared TLS context (not owned); the client makes its own when none
    // is given.
    TSslContext *SslContext = nullptr;
    int ConnectTimeoutMs;
    int TimeoutMs;
    int DataEndTimeoutMs;  // the reply after the message data
    // Polled during every wait; true ends the wait (the campaign stops).
    std::function<bool()> StopCheck;
    // Polled during every wait, also after the message data went out: true
    // gives up the wait for the server's verdict (the user no longer waits
    // for it).  The letter's fate is then unknown (VerdictAbandoned).
    std::function<bool()> AbandonCheck;
    // Told when the wait for the verdict on the message data begins (true,
    // with its limit in milliseconds since the epoch) and when it ends.
    std::function<void(bool waiting, qint64 untilMs)> OnVerdictWait;
    // Called once the message data has gone out whole, before its end
    // (the line with the dot), after which the server may take the
    // letter: the caller records that the data went out.
    std::function<void()> BeforeDataEnd;
    // Set when the program ends: every wait of every client ends.
    static std::atomic<bool> ApplicationTerminated;

    // ---- Message ----------------------------------------------------------
    QString FromName;        // envelope sender (MAIL FROM)
    QStringList RcptName;    // envelope recipients (RCPT TO)
    QString HdrFrom;         // From header: "name <address>" or an address
    QString HdrTo;           // To header
    QString HdrSubject;      // Subject header (encoded when not ASCII)
    QString XMailer;         // X-Mailer header, none when empty
    QString CharSet = QStringLiteral("windows-1251");
    bool ConvertToCharset = false;
    int WrapMsgMaxLineLen = 76;
    TSmtpContentType ContentType = TSmtpContentType::PlainText;
    QStringList MailMessage;  // plain-text body lines
    QStringList EmailFiles;   // attachments, full paths

    // ---- Events -----------------------------------------------------------
    std::function<void(TSslSmtpCli *, TSmtpRequest request, int error)> OnRequestDone;
    std::function<void(TSslSmtpCli *, const QString &line)> OnResponse;
    // Commands as sent ("> EHLO ..."), the login's lines left out.
    std::function<void(TSslSmtpCli *, const QString &text)> OnDisplay;

    // ---- Results ----------------------------------------------------------
    int ErrorCode = 0;
    QString ErrorMessage;
    // The command whose failure set the error (smtpRcptTo, smtpData, ...).
    TSmtpRequest ErrorRequest = smtpConnect;
    int StatusCode = 0;     // code of the last reply
    QString LastResponse;   // last line of the last reply
    bool AuthDone = false;
    bool SessionReused = false;  // the TLS session of an earlier letter resumed
    bool StartTlsOffered = false;  // the server's EHLO reply offers STARTTLS
    // The message data went out whole and no verdict came: the wait for it
    // timed out or was broken off (end of the program, AbandonCheck).  The
    // server may have delivered the letter.
    bool VerdictAbandoned = false;
    // The request was cut by a stop of the sending (or the program's end)
    // before the letter's data went out: nothing of the letter reached the
    // server.
    bool CutByStop = false;
    bool Connected() const { return fd_ >= 0; }

    // ---- Requests (true on success) ---------------------------------------
    bool ConnectSync();  // connection, TLS and greeting only
    bool OpenSync();
    bool MailSync();
    bool QuitSync();
    void Abort();

    // The message as DATA sends it (header lines, empty line, body), one
    // entry a line, before dot-stuffing.  For tests and previews.
    QList<QByteArray> RenderMessage();

protected:
    // Makes the message's plain-text lines ready (plain-text letters).
    virtual void PrepareEMail();
    // Edits the header lines before they are sent.
    virtual void TriggerProcessHeader(QList<QByteArray> &lines);
    // Body line number lineNum (from 1); more := false ends the body.
    virtual void TriggerGetData(int lineNum, QByteArray &line, bool &more);

    // Header lines of the message (From, To, Subject, Date, MIME-Version,
    // X-Mailer, Content-Type ...).
    QList<QByteArray> BuildHeader();
    // A new Message-ID value, "<unique@domain of the sender>".
    QByteArray NewMessageId() const;
    // The header's charset name for encoded words.
    QString HeaderCharset() const { return CharSet; }

    // Base64 of an open file, one line of 76 characters a call; false at
    // the end of the file (the file is then closed).
    static bool NextBase64Line(QFile &file, QByteArray &line);
    // Opens a file of the letter; raises ESmtpException when it cannot.
    static void OpenPartFile(QFile &file, const QString &path);
    // Headers of an attached file k (from 1).
    QList<QByteArray> AttachmentHeaders(const QString &path, int k) const;

    // Files the letter carries (checked before MAIL FROM).
    virtual QStringList FilesToSend() const { return EmailFiles; }

    // Random boundary text of a multipart message.
    static QByteArray NewBoundaryTail();
    static QByteArray TickCountHex();

private:
    bool fail(TSmtpRequest request, int code, const QString &message);
    bool failStopped(TSmtpRequest request);
    bool done(TSmtpRequest request, bool ok);
    void closeSocket();
    bool connectSocket();
    bool startTls();
    bool waitFor(short events, qint64 deadline, int timeoutMs, TSmtpRequest request);
    bool readLine(QByteArray &line, TSmtpRequest request, qint64 deadline, int timeoutMs);
    bool readReply(TSmtpRequest request, QList<QByteArray> *lines = nullptr);
    bool writeRaw(const char *data, qsizetype size, TSmtpRequest request);
    bool flushOut(TSmtpRequest request);
    bool sendCommand(const QByteArray &command, TSmtpRequest request, bool secret = false);
    bool command(const QByteArray &command, TSmtpRequest request, int expectFirstDigit, bool secret = false);
    bool greetAndHello();
    bool login();
    bool checkAddresses(TSmtpRequest request, bool forMail);
    bool checkFiles();
    bool sendData();
    bool stopRequested() const;
    QByteArray helloName() const;

    int fd_ = -1;
    ssl_st *ssl_ = nullptr;
    std::unique_ptr<TSslContext> ownContext_;
    QByteArray in_;
    qsizetype inPos_ = 0;
    QByteArray out_;
    bool ehlo_ = false;
    bool dataSent_ = false;  // the message data is going out (a stop no longer cuts)
    QStringList authMechanisms_;

    // Plain-text body state.
    bool connecting_ = false;
    std::string serverKey_;
    QList<QByteArray> textLines_;
    QList<QByteArray> pending_;
    QStringList files_;
    QByteArray boundary_;
    int bodyPos_ = 0;
    int fileIndex_ = 0;
    QFile file_;
    int plainState_ = 0;
};
