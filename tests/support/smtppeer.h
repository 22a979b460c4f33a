// The SMTP test peer (scripts/smtp_peer.py) as the tests and benchmarks see
// it: the one test.sh started (QZ_TEST_SMTP_* in the environment), or else
// one started for this process on first use and stopped when it ends.
//
// Tests keep apart by their addresses: each uses addresses of its own, sets
// the peer's behaviour for them (SetRules) and reads back what the peer got
// for them (Messages, Transcripts).
#pragma once

#include <QString>
#include <QStringList>

namespace qztest {

struct SmtpPeer {
    QString Host;      // 127.0.0.1
    QString Dir;       // the peer's folder (rules, transcripts, messages)
    QString CaFile;    // the CA that signed the peer's certificates
    QString User;      // the AUTH LOGIN account
    QString Password;
    int Port = 0;           // plain
    int TlsPort = 0;        // implicit TLS, certificate for localhost/127.0.0.1
    int WrongNamePort = 0;  // implicit TLS, certificate for another name
    int SilentPort = 0;     // never greets
    int StartTlsPort = 0;   // plain, wants STARTTLS (530) before AUTH and MAIL
    int SlowPort = 0;       // plain, every reply delayed by ReplyDelayMs
    int SlowTlsPort = 0;    // implicit TLS, delayed likewise
    int ReplyDelayMs = 0;

    // The peer, or null when none runs and none can be started (why says
    // what went wrong).
    static const SmtpPeer *Get(QString *why = nullptr);

    // Behaviour for one address: lines "<STEP> <action>" (MAIL, RCPT or
    // END; a reply such as "550 5.1.1 No such user", "stall", "close" or
    // "delay <ms>").  An empty text removes the rules.
    void SetRules(const QString &address, const QString &rules) const;
    // The messages the peer accepted for the recipient, oldest first, as
    // received (header and body, CR LF line ends).
    QList<QByteArray> Messages(const QString &recipient) const;
    // The transcripts of the sessions whose text contains the needle,
    // oldest first.
    QStringList Transcripts(const QString &needle) const;
    // Waits (at most timeoutMs) until a session mentioning the needle has
    // ended, and gives its transcript ("" on time-out).
    QString WaitClosedTranscript(const QString &needle, int timeoutMs = 5000) const;

    // An address nobody else uses: "<stem>-<random>@<domain>".
    static QString UniqueAddress(const QString &stem, const QString &domain = QStringLiteral("qz.test"));
};

}  // namespace qztest
