// The loopback SMS gateway that test.sh starts (tests/sms/gateway_peer.py,
// port in $QZ_TEST_SMS_PORT).  Every test uses an account of its own, so
// tests running at once keep apart.
#pragma once

#include "smsgateway.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace smspeer {

// 0 when the peer was not started.
int port();
bool available();

// A login no other test uses.
QString uniqueLogin(const QString &stem);

// (Re)creates the account with its settings (see gateway_peer.py).
void configure(const QString &login, QJsonObject settings);

// The account's requests, oldest first.
struct Request {
    QString method, path, version;
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    QString header(const QString &name) const;
};
QList<Request> requests(const QString &login);

// How many of the account's requests the gateway is still carrying out
// (it goes on with one whose client hung up).
int busy(const QString &login);

// A loopback port nothing listens on.
int closedPort();

// Gateway settings pointing at the peer, with short time-outs.
TSmsGatewaySettings settings(int timeoutMs = 5000);

}  // namespace smspeer

#define QZ_REQUIRE_SMS_PEER()                                                       \
    do {                                                                            \
        if (!smspeer::available())                                                  \
            GTEST_SKIP() << "SMS gateway peer not started (run ./test.sh)";         \
    } while (0)
