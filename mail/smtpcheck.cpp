/*
 * Builds an SMTP client from an account, connects (or connects and logs in) synchronously, turns a
 * failure into error text and ends with QUIT. TSmtpCheckRun runs one such test on a std::thread.
 * The result comes back through a queued call on receiver_, and a shared cancel flag plus a
 * generation number drop the result of a cancelled or superseded run.
 */
#include "smtpcheck.h"

#include "mailermanager.h"

#include "smtpcli.h"
#include "sslcontext.h"

#include <QMetaObject>

namespace {

void setUp(TSslSmtpCli &c, const TSmtpAccount &a, int timeoutMs, TSslContext *context, const std::function<bool()> &stop)
{
    c.StopCheck = stop;
    c.Host = a.Host.trimmed();
    c.Port = a.Port.trimmed();
    c.SslType = a.Ssl ? TSmtpSslType::Implicit : TSmtpSslType::None;
    c.SslContext = context;
    c.Username = a.User;
    c.Password = a.Password;
    // The same timeout bounds the connection and each reply.
    c.ConnectTimeoutMs = timeoutMs;
    c.TimeoutMs = timeoutMs;
}

bool finish(TSslSmtpCli &c, bool ok, QString *error)
{
    if (!ok && error) {
        // A server that wants STARTTLS first is not a matter of the login.
        if (IsStartTlsRefusal(c)) {
            *error = ServerRefusalText(c);
            (*error)[0] = error->at(0).toUpper();
        } else {
            *error = c.ErrorMessage;
        }
    }
    // QUIT goes out whenever the connection is still open, after a success and after a failure
    // alike.
    if (c.Connected())
        c.QuitSync();
    return ok;
}

}  // namespace

bool SmtpConnectionTest(const TSmtpAccount &account, QString *error, int timeoutMs, TSslContext *context,
                        const std::function<bool()> &stop)
{
    TSslSmtpCli c;
    setUp(c, account, timeoutMs, context, stop);
    return finish(c, c.ConnectSync(), error);
}

bool SmtpLoginTest(const TSmtpAccount &account, QString *error, int timeoutMs, TSslContext *context,
                   const std::function<bool()> &stop)
{
    TSslSmtpCli c;
    setUp(c, account, timeoutMs, context, stop);
    c.AuthType = TSmtpAuthType::Login;
    return finish(c, c.OpenSync(), error);
}

TSmtpCheckRun::TSmtpCheckRun() : receiver_(std::make_unique<QObject>()) {}

TSmtpCheckRun::~TSmtpCheckRun()
{
    // Cancelling first makes the thread's waits end, so the join below does not sit out the full
    // timeout.
    Cancel();
    join();
}

void TSmtpCheckRun::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool TSmtpCheckRun::Start(const TSmtpAccount &account, bool login, int timeoutMs, const QString &caFile,
                          std::function<void(bool, const QString &)> done)
{
    if (running_)
        return false;
    // A cancelled check may still be leaving its last wait (50 ms at most,
    // a name look-up excepted).
    join();
    running_ = true;
    // The thread gets its own generation and flag, so a late result from a cancelled run is
    // dropped.
    const unsigned generation = ++generation_;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    auto cancel = cancel_;
    QObject *receiver = receiver_.get();
    // Assigning to a still joinable std::thread would end the program, hence the join above.
    thread_ = std::thread([=, this] {
        QString why;
        bool ok = false;
        try {
            TSslContext context;
            context.CaFile = caFile;
            const auto stop = [cancel] { return cancel->load(); };
            ok = login ? SmtpLoginTest(account, &why, timeoutMs, &context, stop)
                       : SmtpConnectionTest(account, &why, timeoutMs, &context, stop);
        } catch (const std::exception &e) {
            why = QString::fromUtf8(e.what());
        }
        // The receiver outlives the thread (the destructor joins it), and a
        // queued call to it runs on the thread that owns it.
        QMetaObject::invokeMethod(
            receiver,
            [this, generation, cancel, ok, why, done] {
                if (cancel->load() || generation != generation_)
                    return;
                running_ = false;
                if (done)
                    done(ok, why);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TSmtpCheckRun::Cancel()
{
    if (cancel_)
        *cancel_ = true;
    // running_ is cleared at once so that Start may be called again right away; Start then joins
    // the cancelled thread.
    running_ = false;
}
