// The reachability probe that the SMS commands run before they talk to the
// gateway: a TCP connection that either opens within the time or not, and
// when it does not, why.
#pragma once

#include <QString>

#include <functional>

// How a probe connection ended.
enum class THostProbe {
    Reachable,    // the connection opened
    Refused,      // the host answered with a refusal
    TimedOut,     // nothing answered within the time
    UnknownHost,  // the name has no address
    NoNetwork,    // no route to the host, or the name service is unreachable
};

// Opens a TCP connection to host:port within timeoutMs and closes it.
THostProbe ProbeHost(const QString &host, int port, int timeoutMs);
// True when a TCP connection to host:port opens within timeoutMs; false on
// any failure (unknown host, refusal, time-out).
bool IsHostReachable(const QString &host, int port, int timeoutMs);

// The probe of the gateway in effect: an empty text when the gateway's own
// address answers; else what the user is told.  A gateway that does not
// answer is named with its address and the reason; "no Internet" is kept
// for a machine that cannot reach the network at all (no route, no name
// service) or, with a probe host of its own (setting ProbeHost), for the
// probe host not answering either.  A gateway that refuses the connection,
// or one on this machine (loopback), is always named itself.  Each connection waits at most 1000 ms.
QString SmsGatewayProbe();
// The same verdict from the gateway's own probe result; probe tries the
// probe host (asked only when that decides).
QString SmsProbeVerdict(const QString &host, int port, THostProbe gateway, const QString &probeHost,
                        const std::function<THostProbe()> &probe);
bool SmsGatewayReachable();

// "Отсутствует выход в Интернет!"
extern const QString kNoInternetMessage;
