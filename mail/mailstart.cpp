/*
 * Checks and starts an e-mail campaign. TMailSendCommand::Run guards against re-entry with a flag,
 * rebuilds the recipient list through its hooks and may drop bad addresses. It then reads OPTIONS
 * and checks rights, subject, body, windows-1251 text, portion settings and the PERSONMAIL switch;
 * a failed check shows a message and returns Stayed. StartMailing builds the body with the
 * signature, checks files, server and sender, asks for confirmation, fills a TMailer with the
 * settings and recipients under a progress window, and hands it to StartCampaign. Run sets
 * SmtpAuthLogin, MailPortionSize and MailPortionPause before StartMailing reads them.
 */
#include "mailstart.h"

#include "blowfish.h"
#include "cp1251.h"
#include "dbsession.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "globals.h"
#include "imagescan.h"
#include "inifile.h"
#include "mailermanager.h"
#include "mimecodec.h"
#include "preparemailform.h"
#include "serverfiles.h"
#include "tempcopies.h"
#include "trace.h"

#include <QProgressBar>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

bool SmtpAuthLogin = false;
// Both are set by Run on every command; 0 is used when portions are not switched on for the user.
int MailPortionSize = 0;
int MailPortionPause = 0;

namespace {

// True while Run executes; a nested call, for example from a dialog's event loop, returns Stayed
// at once.
bool busy = false;

// Clears the flag however the command ends.
struct FlagGuard {
    bool &flag;
    // Setting the flag in the constructor and clearing it in the destructor covers every return
    // and any exception.
    explicit FlagGuard(bool &f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

int intOf(const QVariant &v)
{
    // A null column reads as 0.
    return v.isNull() ? 0 : v.toInt();
}

}  // namespace

QString FirstCharOutsideCp1251(const QString &text)
{
    // A negative index means every character can be encoded.
    const int at = cp1251FirstUnencodable(text);
    if (at < 0)
        return QString();
    // A character outside the basic plane is a surrogate pair, and both halves are returned so
    // that the message shows it whole: a pair at index 3 gives mid(3, 2).
    const int size = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
    return text.mid(at, size);
}

QString CodePointText(const QString &character)
{
    const QList<uint> codes = character.toUcs4();
    // toUcs4 joins a pair into one code point, padded to four hex digits and uppercased, so "é"
    // gives "U+00E9".
    return codes.isEmpty() ? QString() : QStringLiteral("U+%1").arg(codes.first(), 4, 16, QLatin1Char('0')).toUpper();
}

TMailOptions TMailOptions::Read(DbSession &session)
{
    // The whole table is read as one row; a missing row yields an empty list, whose values are all
    // null, so the numbers become 0, the texts empty and the port 25.
    const QVariantList r = session
                               .SelectRowP(QStringLiteral("select AUTH_TYPE, PORC_NUM, PORC_TIME, PERSONMAIL, SERVER, "
                                                          "PORT, USER_ID, SEND_SSL, CONT_TYPE from OPTIONS"),
                                           {})
                               .toList();
    TMailOptions o;
    o.AuthType = intOf(r.value(0));
    o.PorcNum = intOf(r.value(1));
    o.PorcTime = intOf(r.value(2));
    o.PersonMail = r.value(3).toString().trimmed();
    o.Server = r.value(4).toString().trimmed();
    o.Port = r.value(5).isNull() ? 25 : r.value(5).toInt();
    o.UserId = r.value(6).toString().trimmed();
    o.SendSsl = intOf(r.value(7));
    o.ContType = r.value(8).toString().trimmed();
    return o;
}

QString TMailSender::Header() const
{
    // Without a name the header is the address alone (an encoded word
    // cannot be empty).
    if (Name.isEmpty())
        return u'<' + Address + u'>';
    return EncodeHeaderWord(Name) + QStringLiteral(" <") + Address + u'>';
}

QString TMailSender::Label() const
{
    // The same form with the raw name, used as the sender label.
    if (Name.isEmpty())
        return u'<' + Address + u'>';
    return Name + QStringLiteral(" <") + Address + u'>';
}

TMailSender TMailSender::Read(DbSession &session)
{
    TMailSender s;
    s.Name = CurrentStaffName;
    const QVariantList r = session.SelectRowP(QStringLiteral("select USER_ID, SERVER from OPTIONS"), {}).toList();
    s.Address = r.value(0).toString().trimmed();
    // A login that is not an address is the mailbox's name on the server.
    const QString server = r.value(1).toString().trimmed();
    // A login without "@" gets "@" and the server name appended; an empty login or server leaves
    // it unchanged.
    if (!s.Address.isEmpty() && !s.Address.contains(u'@') && !server.isEmpty())
        s.Address += u'@' + server;
    return s;
}

bool LetterIsEmpty(const TLetter &letter)
{
    // A plain letter counts as empty only with no characters at all; an HTML letter is judged by
    // HtmlPlainText, where whitespace alone counts as empty.
    if (!letter.Html)
        return letter.PlainText.isEmpty();
    for (const QChar c : letter.HtmlPlainText)
        if (!c.isSpace())
            return false;
    return true;
}

QString LetterSignatureFolder()
{
    return RunTempFolder() + QStringLiteral("/LetterSignature");
}

QString PreviewSignatureFolder()
{
    // A separate folder lets the preview replace its pictures while a campaign still uses those in
    // LetterSignatureFolder.
    return RunTempFolder() + QStringLiteral("/PreviewSignature");
}

QString GetSignature(DbSession &session, const QString &contType, const QString &folder)
{
    if (!AddSignature)
        return QString();
    const QVariantList staff =
        session
            .SelectRowP(QStringLiteral("select SIGNATURE_TEXT, SIGNATURE_HTML from STAFFS where ID_STAFF = ?"),
                        {CurrentStaffId})
            .toList();
    // Plain signature: "\r\n" and lone "\r" become "\n", and one newline is added on each side, so
    // "A\r\nB" gives "\nA\nB\n".
    if (contType == QLatin1String("text/plain")) {
        QString text = staff.value(0).toString();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        return u'\n' + text + u'\n';
    }
    // Any other content type gets no signature.
    if (contType != QLatin1String("text/html"))
        return QString();
    QString html = staff.value(1).toString();
    html.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = html.split(u'\n');
    // Too many lines raises std::range_error, which the callers' std::exception handlers show.
    if (lines.size() > ImageScanMaxLines)
        throw std::range_error("the signature has more than 1001 lines");

    // The pictures' own folder in this run's folder of Temp, emptied of the
    // copies the run made there: the run's other copies (a client's
    // attachments, the pictures the settings window shows), another run's
    // copies and files the program did not make stay.
    const QString temp = folder.isEmpty() ? LetterSignatureFolder() : folder;
    RemoveTempCopiesIn(temp);

    // The user's signature pictures, fetched under their stored names.
    QHash<int, QString> byNumber;
    auto files = session.NewDataSetP(
        QStringLiteral("select PATH, FILENAME, IMAGE_EMBEDED from SIGNATURE_FILES where ID_STAFF = ?"), {CurrentStaffId});
    files->open();
    for (files->first(); !files->eof(); files->next()) {
        // Backslashes become slashes so a Windows path also yields its bare file name; each
        // picture is saved directly in the folder.
        const QString name = QFileInfo(files->fieldByName(QStringLiteral("FILENAME")).asString().replace(u'\\', u'/'))
                                 .fileName();
        if (name.isEmpty())
            continue;
        LoadFileFromServer(session.FIB_DB, files->fieldByName(QStringLiteral("PATH")).asString(),
                           temp + u'/' + name);
        // The first file for each IMAGE_EMBEDED number is the one referenced; later files with the
        // same number are still downloaded.
        const int n = files->fieldByName(QStringLiteral("IMAGE_EMBEDED")).asInteger();
        if (!byNumber.contains(n))
            byNumber.insert(n, name);
    }
    files->close();

    // Only sources starting with "cid_signature:" are rewritten, and each becomes the local path
    // of the picture with that number.
    ScanImageSources(
        lines, [](const QString &after) { return after.startsWith(QLatin1String("cid_signature:")); },
        [&](int n, const QString &) { return temp + u'/' + byNumber.value(n); });
    QString out;
    // Every line gets its newline back, so the result always ends with one.
    for (const QString &l : lines)
        out += l + u'\n';
    return out;
}

QStringList LetterPictureFiles(const QString &htmlBody)
{
    // A throwaway mailer is used only to run PrepareImages on the body and collect the picture
    // paths it finds.
    TMailer probe;
    probe.FIsHtml = true;
    probe.FBody = htmlBody;
    probe.PrepareImages();
    return probe.FImages;
}

QString MissingFiles(const QStringList &paths)
{
    QStringList missing;
    // A path that is not a regular file counts as missing, and each missing path is named once.
    for (const QString &p : paths)
        if (!QFileInfo(p).isFile() && !missing.contains(p))
            missing << p;
    return missing.join(QStringLiteral(", "));
}

bool CopyRecipients(const TRecipientList &list, TMailer &mailer, TWSendMailPrepare *prepare, const bool *stop)
{
    if (prepare) {
        // The maximum is at least 1, because an empty 0..0 range makes a Qt progress bar show a
        // busy indicator.
        prepare->ProgressBar1->setRange(0, std::max(1, list.Count()));
        prepare->ProgressBar1->setValue(0);
        prepare->Pump();
    }
    for (const TRecipientRow &row : list.Rows) {
        if (prepare)
            prepare->Step();
        // Rows without an address are skipped but still advance the bar.
        if (!row.Email.isEmpty()) {
            TRcptRec r;
            r.ID_CLIENT = row.IdClient;
            r.id_contact = row.IdContact.isNull() ? QString() : row.IdContact.toString();
            r.whom = row.Whom;
            // Merge values are copied only for a personal letter. In HTML, token 0 goes through
            // ConvertContactToHtml and the others through ConvertFieldToHtml; the subject keeps
            // the raw values.
            if (mailer.FPersonal) {
                for (int k = 0; k < kMergeTokenCount; ++k) {
                    const QString &v = row.Values[k];
                    r.body[k] = !mailer.FIsHtml ? v : k == 0 ? ConvertContactToHtml(v) : ConvertFieldToHtml(v);
                    r.subj[k] = v;
                }
            }
            r.rcptname = row.Email;
            mailer.AppendRecipient(r);
        }
        // Stop is checked after each row; false makes StartMailing return Closed and discard the
        // mailer.
        if (stop && *stop)
            return false;
    }
    if (prepare)
        prepare->Pump();
    return true;
}

TMailSendCommand::TMailSendCommand(DbSession &session, QWidget *owner) : session_(session), owner_(owner) {}

bool TMailSendCommand::Busy()
{
    return busy;
}

TSendOutcome TMailSendCommand::Run()
{
    if (busy)
        return TSendOutcome::Stayed;
    FlagGuard running(busy);
    // MailPreparing is cleared however the command ends.
    struct Preparing {
        // The destructor clears MailPreparing on every return, including returns made before it is
        // set.
        ~Preparing() { MailPreparing = false; }
    } preparing;

    if (Rebuild)
        Rebuild();
    // Yes runs the exclusion hook and rebuilds; No keeps the bad addresses; Cancel or closing the
    // dialog stays in the window.
    if (MailRecipientsCreated && MailRecipientList && MailRecipientList->BadCount > 0) {
        const dlg::Answer a = dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Рассылка"),
                                        QStringLiteral("Исключить плохие адреса?"));
        if (a == dlg::Answer::Yes) {
            if (ExcludeBadAddresses)
                ExcludeBadAddresses();
            if (Rebuild)
                Rebuild();
        } else if (a != dlg::Answer::No) {
            return TSendOutcome::Stayed;
        }
    }
    TMailOptions options;
    try {
        options = TMailOptions::Read(session_);
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return TSendOutcome::Stayed;
    }
    if (!MailRecipientsCreated || !MailRecipientList || MailRecipientList->Count() == 0) {
        dlg::information(QStringLiteral("Нет ни одного получателя сообщения!"));
        return TSendOutcome::Stayed;
    }
    // When UsersPrm is 1, sending requires RightEmail.
    if (UsersPrm == 1 && !RightEmail) {
        dlg::information(QStringLiteral("У Вас отсутствуют права на выполнение EMail-рассылки"));
        return TSendOutcome::Stayed;
    }
    MailPreparing = true;
    const TLetter letter = Letter ? Letter() : TLetter();
    if (letter.Subject.isEmpty()) {
        dlg::information(QStringLiteral("Укажите \"Тему сообщения\"!"));
        return TSendOutcome::Stayed;
    }
    if (LetterIsEmpty(letter) && letter.Attachments.isEmpty()) {
        dlg::information(QStringLiteral("Сообщение должно иметь текст или вложенный файл!"));
        return TSendOutcome::Stayed;
    }
    // The campaign is stored in the database's code page: a character it
    // cannot hold is named now, not met as a conversion error after the
    // preparation.
    for (const auto &[text, where] : {std::pair{letter.Subject, QStringLiteral("теме")},
                                      std::pair{letter.Text(), QStringLiteral("тексте")}}) {
        const QString bad = FirstCharOutsideCp1251(text);
        if (!bad.isEmpty()) {
            dlg::information(QStringLiteral("В %1 сообщения есть символ \"%2\" (%3), которого нет в кодировке "
                                            "windows-1251. Замените или удалите его.")
                                 .arg(where, bad, CodePointText(bad)));
            return TSendOutcome::Stayed;
        }
    }
    // Only AuthType 1 selects login authentication.
    SmtpAuthLogin = options.AuthType == 1;
    // The portion mode is a per-staff ini key; with no IniTable or no key it reads "нет", which
    // turns portions off.
    const QString portionMode =
        IniTable ? IniTable->ReadString(QStringLiteral("EMAIL"), QStringLiteral("Is_Porcion_Staff_%1").arg(CurrentStaffId),
                                        QStringLiteral("нет"))
                 : QStringLiteral("нет");
    if (portionMode == QStringLiteral("да")) {
        MailPortionSize = options.PorcNum;
        MailPortionPause = options.PorcTime;
    } else {
        MailPortionSize = 0;
        MailPortionPause = 0;
    }
    // PersonMail is compared exactly after the trimming in Read.
    if (options.PersonMail != QStringLiteral("да")) {
        dlg::information(QStringLiteral("Рассылка писем не разрешена в настройках базы данных "
                                        "(значение PERSONMAIL в таблице OPTIONS не равно \"да\"). "
                                        "Письма не отправлены."));
        return TSendOutcome::Stayed;
    }
    try {
        // fb::Error shows its own message; other exceptions show what() decoded as UTF-8.
        return StartMailing(letter, options);
    } catch (const std::exception &e) {
        const auto *fe = dynamic_cast<const fb::Error *>(&e);
        dlg::error(fe ? fe->message() : QString::fromUtf8(e.what()));
        return TSendOutcome::Stayed;
    }
}

TSendOutcome TMailSendCommand::StartMailing(const TLetter &letter, const TMailOptions &options)
{
    TMailerManager *manager = EnsureMailerManager();
    // A running campaign ends the command with Closed rather than Stayed.
    if (manager->GetIsWorking()) {
        dlg::information(QStringLiteral("Рассылка уже выполняется!"));
        return TSendOutcome::Closed;
    }
    // The body with the signature, and every file the campaign needs: the
    // attachments and the pictures of the letter and the signature.
    const QString body = letter.Text() + GetSignature(session_, options.ContType);
    QStringList needed = letter.Attachments;
    if (letter.Html)
        needed += LetterPictureFiles(body);
    const QString missing = MissingFiles(needed);
    if (!missing.isEmpty()) {
        dlg::error(QStringLiteral("Файлы ") + missing + QStringLiteral(" не найдены!"));
        return TSendOutcome::Stayed;
    }
    // Without a server or a sender address every letter would fail: nothing
    // starts, and the window stays open with the letter and its
    // "Настройки" at hand.
    if (options.Server.isEmpty()) {
        dlg::information(QStringLiteral("Необходима настройка SMTP-сервера! Укажите почтовый сервер в настройках "
                                        "сервера SMTP (поле \"Почтовый сервер SMTP\")."));
        return TSendOutcome::Stayed;
    }
    const TMailSender sender = TMailSender::Read(session_);
    if (sender.Address.isEmpty()) {
        dlg::information(QStringLiteral("Не указан адрес отправителя писем. Укажите его в настройках сервера SMTP "
                                        "(поле \"Идентификатор отправителя\")."));
        return TSendOutcome::Stayed;
    }
    // Declining also returns Closed.
    if (!dlg::yesNo(QStringLiteral("Число получателей сообщения: %1\nВы уверены, что хотите разослать сообщение?")
                        .arg(RecipientCount)))
        return TSendOutcome::Closed;

    bool stop = false;
    // The progress window is owned here and destroyed when StartMailing returns; the stop flag it
    // sets lives in this frame.
    std::unique_ptr<TWSendMailPrepare> prepare(new TWSendMailPrepare(owner_));
    prepare->FStopFlag = &stop;
    prepare->ProgressBar1->setRange(0, 100);
    prepare->ProgressBar1->setValue(0);
    prepare->show();
    prepare->Pump();
    if (PrepareShown)
        PrepareShown(prepare.get());

    auto mailer = std::make_unique<TMailer>();
    mailer->FHost = options.Server;
    mailer->FPort = QString::number(options.Port);
    mailer->FUserName = options.UserId;
    // The password is read from qz.ini once and kept in SmtpPassword for later campaigns.
    if (SmtpPassword.isEmpty()) {
        TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
        SmtpPassword = StoredPasswordText(ini.ReadString(QStringLiteral("Options"), QStringLiteral("Password"), QString()));
    }
    mailer->FPassword = SmtpPassword;
    mailer->FUseSsl = options.SendSsl == 1;
    mailer->FAuthLogin = SmtpAuthLogin;
    mailer->FIsHtml = letter.Html;
    mailer->FFromAddress = sender.Address;
    mailer->FHdrFrom = sender.Header();
    mailer->FSender = sender.Label();
    mailer->FSubject = letter.Subject;
    mailer->FBody = body;
    mailer->FAttachments = letter.Attachments.join(u'\n');
    mailer->FTokens = TMergeTokens::Read(session_);
    // FPersonal decides in CopyRecipients whether per-recipient merge values are copied.
    mailer->FPersonal = CheckPersonaly(mailer->FTokens, letter.Subject, letter.Text());
    mailer->FStaffId = CurrentStaffId;

    if (!CopyRecipients(*MailRecipientList, *mailer, prepare.get(), &stop))
        return TSendOutcome::Closed;

    auto threads = std::make_unique<TCustomThreadsInfo>();
    threads->FPortionSize = MailPortionSize;
    // The pause is stored in seconds and converted to milliseconds: 5 becomes 5000.
    threads->FPortionPause = MailPortionPause * 1000;
    threads->FPortionCounter = 0;
    prepare->SetSaving();
    // NoThreadsSwitch limits the campaign to one sending thread.
    const int maxThreads = NoThreadsSwitch ? 1 : MaxEmailThreads;
    QZ_TRACE(QStringLiteral("start ") + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
             QStringLiteral(" mail count:") + QString::number(mailer->GetRecipientCount()));
    // The engine owns the campaign once it is stored and registered; a
    // failure before that frees it here.
    TMailer *raw = mailer.get();
    // The letters of a large campaign take a while to record: the window
    // shows how far it got and stays painted.
    TWSendMailPrepare *shown = prepare.get();
    // The callback points at the progress window, which dies with this function, so it is cleared
    // after StartCampaign in both outcomes.
    raw->FSaveProgress = [shown](int done, int total) {
        shown->ProgressBar1->setRange(0, std::max(total, 1));
        shown->ProgressBar1->setValue(done);
        shown->Pump();
    };
    try {
        StartCampaign(session_, raw, std::move(threads), maxThreads, NotifyWindow.data());
    } catch (...) {
        raw->FSaveProgress = nullptr;
        // If the manager already owns the mailer, it is released to avoid a second delete;
        // otherwise the unique_ptr frees it, and the error goes on to Run.
        if (manager->Owns(raw))
            (void)mailer.release();
        throw;
    }
    raw->FSaveProgress = nullptr;
    (void)mailer.release();
    return TSendOutcome::Started;
}
