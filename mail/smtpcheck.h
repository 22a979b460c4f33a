// The checks of an SMTP account that the mail settings window offers: can
// the server be reached (connection, TLS as configured, greeting), and does
// it accept the login.  Each runs on the calling thread, ends with QUIT and
// waits at most timeoutMs for any reply.  TLS peers are verified as for the
// campaigns.
#pragma once

#include <QString>

class TSslContext;

struct TSmtpAccount {
    QString Host;
    QString Port;
    bool Ssl = false;  // implicit TLS
    QString User;
    QString Password;
};

// True when the server answered with its greeting.  error receives the
// client's error text otherwise.
bool SmtpConnectionTest(const TSmtpAccount &account, QString *error = nullptr, int timeoutMs = 15000,
                        TSslContext *context = nullptr);

// True when the server accepted AUTH LOGIN with the account's user and
// password.  error receives the client's error text otherwise.
bool SmtpLoginTest(const TSmtpAccount &account, QString *error = nullptr, int timeoutMs = 15000,
                   TSslContext *context = nullptr);
