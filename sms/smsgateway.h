// The client of the SMS gateway: the request documents of the operations
// SEND, GETPRICE, GETSTATUS and BALANCE, one HTTP POST per operation, and the
// few values read from the answers.
//
// Every routine is synchronous and reentrant: it opens and closes its own
// HTTP session and keeps no state.  Failures go to the trace channel and
// come back as the code -100 or an empty answer; nothing here shows a
// window.  Request documents carry the password: they never go to a trace
// or a log.
//
// The gateway address is a setting (qz.ini, section [SMS]):
//   Gateway                host name or address (written by the settings
//                          window; unset means every call fails with
//                          SmsNoGateway)
//   GatewayPort            port, default 80 (443 with https)
//   GatewayHttps           1 = https, the peer verified against the system
//                          CA store (or GatewayCAFile) with host-name check
//   GatewayCAFile          extra CA bundle for https
//   GatewayConnectTimeout  ms, default 10000
//   GatewayTimeout         ms for the whole exchange, default 60000
//   GatewayMaxAnswer       bytes, default 16777216; a longer answer is dropped
//   ProbeHost              host of the reachability probe, default Gateway
// Redirects are never followed.
#pragma once

#include "pcharlist.h"

#include <QString>

#include <functional>

struct TSmsGatewaySettings {
    QString host;
    int port = 80;
    bool https = false;
    QString caFile;
    int connectTimeoutMs = 10000;
    int timeoutMs = 60000;
    qint64 maxAnswerBytes = 16 * 1024 * 1024;
    QString probeHost;
};

// The settings in effect: the override when one is set, else qz.ini in the
// program folder, read afresh.
TSmsGatewaySettings SmsGatewaySettings();
// Tests and benchmarks: fixed settings instead of qz.ini (nullptr drops the
// override).  The object is copied.
void SetSmsGatewaySettingsOverride(const TSmsGatewaySettings *settings);

// The parsed form of one status line.
struct TResponce {
    QString id;
    QString status;
    QString sentdate;
    QString donedate;
};

// A login or sender name that a request document can carry: no "<", ">" or
// "&".  Requests with any other are not sent (code -2).
bool SmsXmlFieldAllowed(const QString &text);

// Codes of a gateway call that got no usable answer (beside the gateway's
// own codes); SendResultText says which.
constexpr int SmsNoGateway = -101;     // no gateway address set
constexpr int SmsRefused = -102;       // the connection was refused
constexpr int SmsTimedOut = -103;      // no answer within the time-out
constexpr int SmsHttpFailed = -104;    // HTTP status other than 200
constexpr int SmsBadAnswer = -105;     // an answer that is not the protocol's
constexpr int SmsNoConnection = -106;  // any other failure of the exchange
constexpr int SmsCancelled = -107;     // ended because the program ends
constexpr int SmsStopped = -108;       // ended by a stop of the user
// True for the codes above.
bool SmsGatewayFailed(int code);

// While set, every request in flight ends within about a second and new
// ones are not made (code SmsCancelled): the end of the program sets it.
void SetSmsGatewayCancel(bool cancel);

// While one lives, the gateway calls made on its thread end within about a
// second once stop() answers true, and new ones are not made (code
// SmsStopped): the stop of a send or a price request.  Scopes nest; the
// innermost one counts.
class SmsCallStopScope {
public:
    explicit SmsCallStopScope(std::function<bool()> stop);
    ~SmsCallStopScope();
    SmsCallStopScope(const SmsCallStopScope &) = delete;
    SmsCallStopScope &operator=(const SmsCallStopScope &) = delete;

private:
    std::function<bool()> stop_;
    SmsCallStopScope *outer_;
};

// POSTs the document (UTF-8) to the gateway and returns the answer as
// received; empty when nothing could be read.  failure (when given)
// receives 0 for an answer with HTTP status 200, else one of the codes
// above; an answer with another status is no answer, whatever it holds.
// requestTaken (when given) says whether the whole request reached the
// gateway without a refusal coming back: a call that then fails (cut off,
// timed out, the connection lost) may have been carried out.
QString HttpPostXml(const QString &document, int *failure = nullptr, bool *requestTaken = nullptr);

QString BuildSendRequest(const QString &login, const QString &password, const TPCharList &numbers, bool withIds,
                         const QString &text, const QString &sender, TPCharList *ids);
QString BuildPriceRequest(const QString &login, const QString &password, const TPCharList &numbers,
                          const QString &text, const QString &sender);
QString BuildStatusRequest(const QString &login, const QString &password, const TPCharList &ids);
QString BuildBalanceRequest(const QString &login, const QString &password);

// SEND of the stored text ("!#" becomes CR LF) to the numbers; the message
// ids are appended to ids (when given) in the order of the numbers.
// fateUnknown (when given) is set when the gateway took the whole request
// and no answer came (cut off, timed out, the connection lost): the
// messages may have gone out, and a second send could reach the same
// people twice.
void SendSMS(const QString &login, const QString &password, const TPCharList &numbers, const QString &text,
             const QString &sender, QString &statusText, int &statusCode, QString &credits, TPCharList *ids,
             bool *fateUnknown = nullptr);
// SEND to one phone; messageId is its id (empty when none).  Accepted
// exactly when statusText is "1".
void SendSMSOne(const QString &login, const QString &password, const QString &phone, const QString &text,
                const QString &sender, QString &statusText, int &statusCode, QString &credits, QString &messageId,
                bool *fateUnknown = nullptr);
// GETPRICE of the text as given: credits is the price of sending it to the
// numbers.
void GetPrice(const QString &login, const QString &password, const TPCharList &numbers, const QString &text,
              const QString &sender, int &statusCode, QString &credits);
// BALANCE: credits is the account's balance.
void GetBalance(const QString &login, const QString &password, int &statusCode, QString &credits);
// GETSTATUS for the message ids that begin the lines of list (an id,
// optionally followed by ";" and more).  On an answer the list is replaced
// by the status lines "id;status;sentdate;donedate" and their number
// returned; an error answer returns its negative code and leaves the list.
int GetSmsStatus(const QString &login, const QString &password, TPCharList &list);

// Appends the part before the first ";" of each source line (the whole line
// without one), skipping empty results.
void ExtractMessageIds(const TPCharList &source, TPCharList &target);
// Appends one line per attribute group id/sentdate/donedate/status of the
// answer: id, status word ("SENDING" when empty), sent and done date (empty
// for "0000-00-00 00:00:00"), joined by the separator.
void ParseStatusLines(TPCharList &target, const QString &answer, const QString &separator);

// Display text of a gateway result code.
QString SendResultText(int code);
// An error status the gateway answered, in words: "СМС-шлюз ответил
// ошибкой: " with its text and code ("код N" alone when it has no text).
QString SmsGatewayErrorStatusText(int code);
// For a gateway that could not be reached (refused, no answer in time, no
// connection): " (адрес host:port)" with the address in effect; otherwise
// empty.
QString SmsGatewayAddressNote(int code);
