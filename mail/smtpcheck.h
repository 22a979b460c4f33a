// The checks of an SMTP account that the mail settings window offers: can
// the server be reached (connection, TLS as configured, greeting), and does
// it accept the login.  Each runs on the calling thread, ends with QUIT and
// waits at most timeoutMs for any reply; stop, when given, ends a wait
// within 50 ms.  TLS peers are verified as for the campaigns.
//
// TSmtpCheckRun runs one of them on a thread of its own, so that the window
// stays responsive and can cancel it.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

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
                        TSslContext *context = nullptr, const std::function<bool()> &stop = {});

// True when the server accepted AUTH LOGIN with the account's user and
// password.  error receives the client's error text otherwise.
bool SmtpLoginTest(const TSmtpAccount &account, QString *error = nullptr, int timeoutMs = 15000,
                   TSslContext *context = nullptr, const std::function<bool()> &stop = {});

class TSmtpCheckRun {
public:
    TSmtpCheckRun();
    // Cancels a check still running and waits for its thread.
    ~TSmtpCheckRun();
    TSmtpCheckRun(const TSmtpCheckRun &) = delete;
    TSmtpCheckRun &operator=(const TSmtpCheckRun &) = delete;

    // Starts the check (the login check when login is set) with the CA file
    // of a private server; false when one is still running.  done is called
    // on the thread that started it (through its event loop) with the
    // result, unless the check was cancelled first.
    bool Start(const TSmtpAccount &account, bool login, int timeoutMs, const QString &caFile,
               std::function<void(bool ok, const QString &error)> done);
    // Ends the running check: its waits end, and done is not called.
    void Cancel();
    bool Running() const { return running_; }

private:
    void join();

    std::unique_ptr<QObject> receiver_;  // lives on the starting thread
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool running_ = false;
    unsigned generation_ = 0;
};
