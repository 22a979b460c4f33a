// The reachability probe that the SMS commands run before they talk to the
// gateway: a TCP connection that either opens within the time or not.
#pragma once

#include <QString>

// True when a TCP connection to host:port opens within timeoutMs; false on
// any failure (unknown host, refusal, time-out).
bool IsHostReachable(const QString &host, int port, int timeoutMs);

// The probe of the gateway in effect: its probe host (else the gateway host)
// on the gateway's port, 1000 ms.
bool SmsGatewayReachable();
