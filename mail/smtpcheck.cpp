#include "smtpcheck.h"

#include "smtpcli.h"

namespace {

void setUp(TSslSmtpCli &c, const TSmtpAccount &a, int timeoutMs, TSslContext *context)
{
    c.Host = a.Host.trimmed();
    c.Port = a.Port.trimmed();
    c.SslType = a.Ssl ? TSmtpSslType::Implicit : TSmtpSslType::None;
    c.SslContext = context;
    c.Username = a.User;
    c.Password = a.Password;
    c.ConnectTimeoutMs = timeoutMs;
    c.TimeoutMs = timeoutMs;
}

bool finish(TSslSmtpCli &c, bool ok, QString *error)
{
    if (!ok && error)
        *error = c.ErrorMessage;
    if (c.Connected())
        c.QuitSync();
    return ok;
}

}  // namespace

bool SmtpConnectionTest(const TSmtpAccount &account, QString *error, int timeoutMs, TSslContext *context)
{
    TSslSmtpCli c;
    setUp(c, account, timeoutMs, context);
    return finish(c, c.ConnectSync(), error);
}

bool SmtpLoginTest(const TSmtpAccount &account, QString *error, int timeoutMs, TSslContext *context)
{
    TSslSmtpCli c;
    setUp(c, account, timeoutMs, context);
    c.AuthType = TSmtpAuthType::Login;
    return finish(c, c.OpenSync(), error);
}
