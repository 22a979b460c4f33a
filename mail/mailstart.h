// The send command of the campaign window and the campaign start: the
// checks and questions in their fixed order, the user's signature, the copy
// of the recipient list into a new campaign under the preparation window,
// and the hand-over to the engine.  The window gives the letter and two
// hooks; everything here works without it.
#pragma once

#include "mailrecipients.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class DbSession;
class QWidget;
class TMailer;
class TWSendMailPrepare;

// The letter as the window holds it.
struct TLetter {
    QString Subject;
    bool Html = false;       // MailHtmlMode
    QString HtmlText;        // the HTML editor's document, pictures as local paths
    QString HtmlPlainText;   // the same document as plain text (emptiness test)
    QString PlainText;       // the plain-text editor's text
    QStringList Attachments; // full paths in list order
    QString Text() const { return Html ? HtmlText : PlainText; }
};

// The settings the command reads from the OPTIONS row (fresh each time).
struct TMailOptions {
    int AuthType = 0;
    int PorcNum = 0;
    int PorcTime = 0;
    QString PersonMail;
    QString Server;
    int Port = 25;
    QString UserId;
    int SendSsl = 0;
    QString ContType;
    static TMailOptions Read(DbSession &session);
};

// Who the letters come from: the user's name and the account's address:
// OPTIONS.USER_ID when it is an address, else USER_ID + "@" + SERVER.
struct TMailSender {
    QString Name;
    QString Address;
    // Display name, a blank and the address in angle brackets.
    QString Label() const;
    // The From header: the name as an encoded word, then the address.
    QString Header() const;
    static TMailSender Read(DbSession &session);
};

// Values of the last send command (read by the campaign start and threads).
extern bool SmtpAuthLogin;
extern int MailPortionSize;
extern int MailPortionPause;

// True when the letter counts as empty: in the HTML mode a document whose
// plain text holds nothing but blanks and line breaks, in the plain mode
// only the empty text.
bool LetterIsEmpty(const TLetter &letter);

// The folders of this run's folder in "Temp" (RunTempFolder) that hold the
// pictures of the signature appended to the letters of a campaign and to
// the letter of the preview, theirs alone: a picture never takes the place
// of another copy of the run, nor does emptying them touch one.  A campaign
// starts only when none runs, so its pictures stay while it sends; the
// preview (also shown while a campaign sends) has a folder of its own.
QString LetterSignatureFolder();
QString PreviewSignatureFolder();

// The user's signature as it is appended to the body; empty when the user
// does not add one (AddSignature).  The HTML signature's pictures are
// fetched from the server into folder (LetterSignatureFolder() when
// empty; the run's own copies there removed first) and its
// "cid_signature:" sources become those local files.  Raises on a
// failed fetch (fb::Error) and on a signature beyond the scan's limits
// (std::range_error).
QString GetSignature(DbSession &session, const QString &contType, const QString &folder = QString());

// The first character of the text that Windows-1251 cannot hold (a
// surrogate pair whole), empty when every one fits; and its code point as
// "U+20BD".
QString FirstCharOutsideCp1251(const QString &text);
QString CodePointText(const QString &character);

// The local picture files an HTML body refers to, as the engine will embed
// them (the engine's own picture scan).
QStringList LetterPictureFiles(const QString &htmlBody);

// The files of the list that are not there: full paths joined by ", ".
QString MissingFiles(const QStringList &paths);

// What the window does after the command.
enum class TSendOutcome {
    Stayed,   // a check refused, or an error: the window stays open
    Closed,   // nothing started, but the window closes
    Started,  // the campaign runs: the window closes
};

class TMailSendCommand {
public:
    TMailSendCommand(DbSession &session, QWidget *owner);

    // The window's recipient rebuild (with its check boxes).
    std::function<void()> Rebuild;
    // Ticks "Исключить плохие адреса" (the command rebuilds afterwards).
    std::function<void()> ExcludeBadAddresses;
    // The letter in the window, read after the checks that may rebuild.
    std::function<TLetter()> Letter;
    // Receives the engine's messages (the main window).
    QPointer<QObject> NotifyWindow;
    // Called with the preparation window once it shows (tests).
    std::function<void(TWSendMailPrepare *)> PrepareShown;

    // The send command ("Отправить").
    TSendOutcome Run();
    // The campaign start.
    TSendOutcome StartMailing(const TLetter &letter, const TMailOptions &options);

    // True while a command of any window runs (it lets events run while it
    // copies the recipients, so a second one must wait).
    static bool Busy();

private:
    DbSession &session_;
    QWidget *owner_;
};

// Copies the list's rows with an address into the campaign, stepping the
// preparation window (when given) per row; values of a personal campaign,
// HTML-converted in an HTML letter.  Returns false when stop became true
// (the copy then ends after the current row).
bool CopyRecipients(const TRecipientList &list, TMailer &mailer, TWSendMailPrepare *prepare, const bool *stop);
