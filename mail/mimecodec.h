// Encoders of the e-mail message format: Base64, quoted-printable, encoded
// words in header lines, character sets of text parts, the date line and the
// checks of mail addresses.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// An error of the SMTP client or of the message format, raised to the caller
// (a file that does not exist, a character set that is not supported).
class ESmtpException : public std::runtime_error {
public:
    explicit ESmtpException(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

// Base64 of the bytes, standard alphabet, "=" fill, no line breaks.
QByteArray EncodeBase64(const QByteArray &bytes);
// Base64 of the text's Windows-1251 bytes (subjects and display names).
QString EncodeBase64(const QString &text);

// Quoted-printable (RFC 2045) of text lines (bytes without line ends): each
// input line becomes one or more output lines of at most 76 characters,
// broken by soft line breaks ("=" at the end).  Every byte outside printable
// ASCII and "=" itself are encoded; a blank or tab at the end of a line is
// encoded as well.
QList<QByteArray> EncodeQuotedPrintable(const QList<QByteArray> &lines);

// True for the names of the character sets that letters may be written in
// ("windows-1251", "utf-8", "us-ascii", "iso-8859-1"; any letter case).
bool IsCharsetSupported(const QString &charset);
// The text in the character set.  A character that the set cannot hold
// becomes "?", or, with htmlReferences, the HTML reference "&#N;" (which
// shows the same character); an unsupported set raises ESmtpException.
QByteArray EncodeCharset(const QString &text, const QString &charset, bool htmlReferences = false);

// "=?" + charset + "?B?" + Base64 of the text in the charset + "?=".
QString EncodeHeaderWord(const QString &text, const QString &charset = QStringLiteral("windows-1251"));
// A header value with its line breaks made blanks: no value can start a
// header line of its own.
QString HeaderSafe(const QString &value);
// A file name for a header parameter inside double quotes: control
// characters become "_", a double quote becomes "'" and a backslash "_"; a
// name holding characters outside 7-bit ASCII becomes an encoded word.
QString MimeFileName(const QString &name, const QString &charset = QStringLiteral("windows-1251"));

// Content type of a file by its extension.
QString MimeContentType(const QString &fileName);

// The date line's value, e.g. "Mon, 14 Dec 2026 09:22:05 +0300" (English
// names whatever the locale).
QByteArray RfcDate(const QDateTime &when);

// A mail address as commands and header lines may carry it: not empty, at
// most 254 characters, 7-bit printable ASCII only, exactly one "@" with text
// on both sides, and none of CR, LF, "<", ">", ",", ";", blank or tab.
// When it is refused and why is given, why receives the reason (Russian).
bool CheckMailAddress(const QString &address, QString *why = nullptr);

// The address of a header value "Name <address>" or "address"; empty when
// the value has no address.
QString HeaderAddress(const QString &value);

// The text with CR, LF and other control characters shown as "\r", "\n" or
// "\xNN", for error texts and log lines that quote outside input.
QString Printable(const QString &text);
