/*
 * Runs mass-mailing campaigns. A TMailer holds one campaign's letter, recipient rows and counters.
 * StartCampaign prepares its pictures, stores the campaign, its files and its letters in the
 * database, hands it to the single TMailerManager and starts the sending threads. Threads take
 * recipients through NextRecipient and count them through IncProcessed; when the last thread ends,
 * the mailer moves from the running list to the finished list. The manager keeps a second database
 * connection for results and names the running campaign in a session context variable, which
 * RunningCampaignIds reads back; the send log files are written under the manager's log lock.
 */
#include "mailermanager.h"

#include "cp1251.h"
#include "dbadmin.h"
#include "dbsession.h"
#include "globals.h"
#include "imagescan.h"
#include "serverfiles.h"
#include "smtpcli.h"
#include "termsignals.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

// Null until EnsureMailerManager first creates it; code that may run before any campaign checks it
// for null.
TMailerManager *MailerManager = nullptr;
// Id of the last campaign stored, -1 before any; SaveMailer puts back the earlier value when a
// store fails.
std::atomic<int> LastMailingID{-1};

namespace {

std::FILE *sendLog = nullptr;  // "Send_log.txt" of the current campaign (log lock)
// Serializes opening and closing of the log file, so StartSendLog and CloseSendLog never close the
// same handle twice.
std::mutex sendLogOpenLock;

QString fit(const QString &text, int length)
{
    // Cuts text to a column's width: a subject of 300 characters is stored as its first 250.
    return text.size() > length ? text.left(length) : text;
}

void post(QObject *target, int type)
{
    // A null target, such as a window already gone, gets no event.
    if (target)
        QCoreApplication::postEvent(target, new QEvent(static_cast<QEvent::Type>(type)));
}

}  // namespace

QString SendLogFileName()
{
    return ProgramFolder() + QStringLiteral("Send_log.txt");
}

QString SendLog2FileName()
{
    return ProgramFolder() + QStringLiteral("Send_log2.txt");
}

bool StartSendLog()
{
    // The open lock is taken first and the log lock inside it, so no WriteLog is in the middle of
    // a write while the file is replaced.
    std::lock_guard g(sendLogOpenLock);
    TCriticalSection *logLock = MailerManager ? &MailerManager->FLogLock : nullptr;
    if (logLock)
        logLock->Enter();
    if (sendLog) {
        std::fclose(sendLog);
        sendLog = nullptr;
    }
    // Each campaign starts both logs afresh: the second log is deleted and the first is opened
    // truncated in binary mode, so the CR LF written by WriteLog stays as written.
    QFile::remove(SendLog2FileName());
    sendLog = std::fopen(QFile::encodeName(SendLogFileName()).constData(), "wb");
    if (logLock)
        logLock->Leave();
    // False when the file could not be opened; WriteLog then writes nothing, to either file.
    return sendLog != nullptr;
}

void CloseSendLog()
{
    std::lock_guard g(sendLogOpenLock);
    if (sendLog) {
        std::fclose(sendLog);
        sendLog = nullptr;
    }
}

// ---- TMailer ---------------------------------------------------------------------------

TMailer::TMailer() = default;

TMailer::~TMailer()
{
    FLock.Enter();
    // Swapping with an empty vector frees the rows' memory, not just their contents.
    std::vector<TRcptRec>().swap(FRecipients);
    FLock.Leave();
}

void TMailer::AppendRecipient(const TRcptRec &row)
{
    FLock.Enter();
    FRecipients.push_back(row);
    // The count is kept apart from the rows because LastThreadFinished frees the rows, and the
    // progress still needs the number.
    FRecipientCount = static_cast<int>(FRecipients.size());
    FLock.Leave();
}

const TRcptRec *TMailer::NextRecipient(bool *paused)
{
    // The lock is left held on every return, including null ones; each call must be followed by
    // Unlock, after the caller has finished with the row, so LastThreadFinished cannot free the
    // rows under it.
    FLock.Enter();
    if (paused)
        *paused = FManager && FManager->FPaused.load();
    // While paused, the index does not move, so the same recipient comes next after resuming.
    if (paused && *paused)
        return nullptr;
    const int index = FRecipientIndex.load();
    // -3 marks a list that is exhausted or taken by TakeUntried; from then on every call returns
    // null at once.
    if (index == -3)
        return nullptr;
    const int next = index + 1;
    // Example with 3 rows: calls hand out rows 0, 1 and 2, and the fourth call sets -3 and returns
    // null.
    if (next >= static_cast<int>(FRecipients.size())) {
        FRecipientIndex = -3;
        return nullptr;
    }
    FRecipientIndex = next;
    return &FRecipients[next];
}

void TMailer::Unlock()
{
    FLock.Leave();
}

int TMailer::GetRecipientCount() const
{
    FLock.Enter();
    const int n = FRecipientCount;
    FLock.Leave();
    return n;
}

int TMailer::IncProcessed()
{
    return ++FProcessed;
}

int TMailer::InFlight() const
{
    FLock.Enter();
    const int index = FRecipientIndex.load();
    // Rows handed out: with 10 rows and index 4, handed is 5; with 3 processed and none untried, 2
    // are in flight. Before the first call, index -1 gives 0.
    const int handed = index == -3 ? FRecipientCount : std::max(index + 1, 0);
    FLock.Leave();
    return std::max(handed - FProcessed.load() - FUntried.load(), 0);
}

int TMailer::TakeUntried(std::vector<qint64> &keys, std::vector<TRcptRec> &unrecorded)
{
    FLock.Enter();
    const int size = static_cast<int>(FRecipients.size());
    const int index = FRecipientIndex.load();
    // The rows after the current index were never handed out: with 10 rows and index 4, rows 5 to
    // 9 are taken and 5 is returned.
    const int from = index == -3 ? size : std::max(index + 1, 0);
    const int n = std::max(size - from, 0);
    keys.reserve(keys.size() + n);
    for (int i = from; i < size; ++i) {
        // Rows with a key from SaveRecipients are reported by key, and rows never recorded are
        // copied whole, so the caller can write either kind.
        if (FRecipients[i].idEmail > 0)
            keys.push_back(FRecipients[i].idEmail);
        else
            unrecorded.push_back(FRecipients[i]);
    }
    // Ends the list for the threads, so NextRecipient hands out none of the taken rows.
    FRecipientIndex = -3;
    // Untried from this moment, not in flight while their rows are written.
    FUntried += n;
    FLock.Leave();
    return n;
}

void TMailer::SetThreadsInfo(TCustomThreadsInfo *info)
{
    FThreadsInfo = info;
    // The callbacks capture this mailer; the threads info must not call them after the mailer is
    // deleted.
    info->SetOnFirstThread([this](TCustomThreadsInfo *) { FirstThreadStarted(); });
    info->SetOnLastThread([this](TCustomThreadsInfo *) { LastThreadFinished(); });
}

void TMailer::FirstThreadStarted()
{
    QZ_TRACE(QStringLiteral("First THREAD!!!"));
    post(FNotifyWindow.data(), wm_start_email);
}

void TMailer::LastThreadFinished()
{
    // The order matters: the rows are freed, the campaign's context name is cleared, and the
    // mailer is moved to the finished list before the window is told, so the window finds it
    // there.
    QZ_TRACE(QStringLiteral("LAST THREAD!!!"));
    // The rows are no longer needed; the counts stay for the progress.
    FLock.Enter();
    std::vector<TRcptRec>().swap(FRecipients);
    FLock.Leave();
    if (FManager) {
        FManager->NameRunningCampaign(-1);
        FManager->MailerSended(this);
    }
    post(FNotifyWindow.data(), wm_last_email);
}

void TMailer::PrepareImages()
{
    if (!FIsHtml)
        return;
    // Each "<img src=\"" in the body is rewritten to "cid:IMAGEn", and its file goes to FImages,
    // so picture n is FImages[n-1]; saveMailer stores that file under the prefix "cid" and n.
    QStringList lines = FBody.split(u'\n');
    // Thrown before FImages or the body change.
    if (lines.size() > 1001)
        throw std::range_error("the letter has more than 1001 lines");
    FImages.clear();
    std::vector<qsizetype> start(lines.size(), 0);
    const QString tag = QStringLiteral("<img src=\"");
    int n = 0;
    bool changed = true;
    // Each pass handles at most one tag per line; start[i] moves past the handled tag, and passes
    // repeat until one finds nothing to do.
    while (changed) {
        changed = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString &line = lines[i];
            const qsizetype at = line.indexOf(tag, start[i]);
            if (at < 0)
                continue;
            const qsizetype srcStart = at + tag.size();
            if (line.mid(srcStart, 4) == QStringLiteral("cid:"))
                continue;
            const qsizetype quote = line.indexOf(u'"', srcStart);
            const QString source = quote < 0 ? QString() : line.mid(srcStart, quote - srcStart);
            start[i] = srcStart;
            // The source as HTML writes it ("a&amp;b.gif") names the file
            // "a&b.gif".
            const QString path = DecodeHtmlEntities(source);
            // Addresses on the net and inline data stay as they are, and so
            // does anything that is there but is not a file.
            static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
            const QFileInfo fi(path);
            if (source.isEmpty() || scheme.match(path).hasMatch() || (fi.exists() && !fi.isFile())) {
                changed = true;
                continue;
            }
            ++n;
            // The raw, still-encoded source is what the line holds, so that text is replaced while
            // FImages keeps the decoded path: "a&amp;b.gif" becomes "cid:IMAGE1" with "a&b.gif"
            // stored.
            line.replace(line.indexOf(source, srcStart), source.size(), QStringLiteral("cid:IMAGE%1").arg(n));
            FImages << path;
            changed = true;
        }
    }
    FBody = lines.join(u'\n');
}

QString StoredFileName(const QString &name, const QStringList &taken)
{
    // Characters the database's code page cannot hold become "_" (the file
    // functions of the server take their paths in it); the letter itself
    // carries the file under its own name.
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A surrogate pair is taken as one character, so a character outside the code page becomes
        // a single "_", not two.
        const qsizetype size = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate() ? 2 : 1;
        const QString ch = name.mid(i, size);
        out += cp1251CanEncode(ch) ? ch : QStringLiteral("_");
        i += size - 1;
    }
    // Two files of one campaign never share a stored name (the server's
    // folder would keep only the last).
    auto used = [&taken](const QString &n) {
        return std::any_of(taken.begin(), taken.end(), [&n](const QString &t) { return t.compare(n, Qt::CaseInsensitive) == 0; });
    };
    if (!used(out))
        return out;
    // A dot at index 0 does not start an extension: ".profile" would become ".profile (2)", while
    // "pic.gif" becomes "pic (2).gif".
    const qsizetype dot = out.lastIndexOf(u'.');
    const QString stem = dot > 0 ? out.left(dot) : out;
    const QString ext = dot > 0 ? out.mid(dot) : QString();
    // Comparison ignores case: with "pic.gif" and "pic (2).gif" taken, "PIC.gif" becomes "PIC
    // (3).gif".
    for (int n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + ext;
        if (!used(candidate))
            return candidate;
    }
}

QString CampaignFileRowName(const QString &carried, const QString &stored)
{
    // Names the code page holds are kept as they are up to 250 characters; longer ones fall back
    // to the stored name.
    if (cp1251CanEncode(carried))
        return carried.size() <= 250 ? carried : stored;
    // Other names become a MIME encoded word of their UTF-8 bytes in Base64, which
    // CampaignFileShownName turns back into the name.
    const QString word =
        QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(carried.toUtf8().toBase64()) + QStringLiteral("?=");
    return word.size() <= 250 ? word : stored;
}

QString CampaignFileShownName(const QString &rowName)
{
    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = word.match(rowName);
    if (!m.hasMatch())
        return rowName;
    // Bad Base64, or an empty result, leaves the row name shown as it is.
    const auto decoded = QByteArray::fromBase64Encoding(m.captured(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QString name = decoded ? QString::fromUtf8(*decoded) : QString();
    return name.isEmpty() ? rowName : name;
}

int TMailer::SaveMailer(DbSession &session)
{
    // A campaign that cannot be stored whole leaves nothing behind: no row
    // in the history, no stored files.  Its row, its files' rows and its
    // letters go in one transaction: a kill while the letters are recorded
    // leaves no campaign that looks finished with nothing sent.
    QStringList storedPaths;
    // Taken before the store, because saveMailer sets LastMailingID just before writing the rows.
    const int lastBefore = LastMailingID.load();
    try {
        // The rows are only collected until the one transaction at the end, which rolls itself
        // back on failure, so a failure before or during it leaves no rows; only the files stored
        // by then need removing.
        saveMailer(session, storedPaths);
        return 0;
    } catch (...) {
        FMailingID = -1;
        LastMailingID = lastBefore;
        for (const QString &path : storedPaths) {
            try {
                ServerDeleteFile(session.FIB_DB, path);
            } catch (const std::exception &e) {
                // A file that cannot be removed is only traced, so the first error is the one
                // rethrown.
                QZ_TRACE(QStringLiteral("stored file not removed: ") + QString::fromUtf8(e.what()));
            }
        }
        throw;
    }
}

int TMailer::saveMailer(DbSession &session, QStringList &storedPaths)
{
    // Date and time come from the database server, so the campaign row carries the server's clock.
    const QVariantList now = session.SelectRow(QStringLiteral(
        "Select CURRENT_Date as curDate, CURRENT_TIME as curTime FROM RDB$DATABASE")).toList();
    const int id = session.SelectString(QStringLiteral("select gen_id(SEQ_MASSMAILINGS, 1) from rdb$database")).toInt();
    const QString timeText = now.value(1).toTime().toString(QStringLiteral("hh:mm:ss"));
    // With no sender name, the address alone is written in angle brackets.
    const QString sender = FSender.isEmpty() ? u'<' + FFromAddress + u'>' : FSender;
    // The rows written with the letters' rows (SaveRecipients).
    std::vector<std::pair<QString, QVariantList>> rows;
    rows.push_back({QStringLiteral("insert into MASSMAILINGS (ID_MAILING, ID_STAFF, SENDER, THEME, DATE_DO, TIME_DO, "
                                   "MESSAGE_TYPE, MESSAGE_TEXT) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                    {id, FStaffId, fit(sender, 60), fit(FSubject, 250), now.value(0), timeText,
                     FIsHtml ? QStringLiteral("html") : QStringLiteral("text"), FBody}});

    // A local database's name with a "\" would lead the server's file
    // functions into another database's folders.
    ServerFilesStem(DatabaseAlias);
    QString folder = GetServerDatabaseFolder(session.FIB_DB);
    // The separator follows the server folder's own: "D:\db\" with alias "Shop" and campaign 57
    // gives "D:\db\Shop_Files\MassMailings\57\".
    const QChar sep = folder.endsWith(u'\\') ? u'\\' : u'/';
    folder += DatabaseAlias + QStringLiteral("_Files") + sep + QStringLiteral("MassMailings") + sep +
              QString::number(id) + sep;
    QStringList names;
    auto store = [&](const QString &local, const QString &ownName, int embedded) {
        // Passing the names already used keeps two files of one campaign from sharing a stored
        // name.
        const QString name = StoredFileName(ownName, names);
        names << name;
        const QString serverPath = folder + name;
        // The history records the file's whole path, or the letter would
        // name a file that is not there.
        if (serverPath.size() > kMaxStoredServerPath)
            throw fb::Error(QStringLiteral("%1 \"%2\" не сохранён на сервере: путь к нему в папке рассылок (%3) "
                                           "длиннее %4 символов, которые вмещает база данных. Путь к папке базы "
                                           "данных на сервере (%5) так длинен, что именам файлов рассылок остаётся "
                                           "не больше %6 символов. Дайте файлу более короткое имя или переместите "
                                           "базу данных в папку с более коротким путём.\nРассылка не начата, "
                                           "письма не отправлялись.")
                                .arg(embedded ? QStringLiteral("Рисунок письма") : QStringLiteral("Вложение"),
                                     QFileInfo(local).fileName(), folder)
                                .arg(kMaxStoredServerPath)
                                .arg(GetServerDatabaseFolder(session.FIB_DB))
                                .arg(std::max<qsizetype>(0, kMaxStoredServerPath - folder.size())));
        // Recorded before the upload, so SaveMailer's cleanup also removes a file whose upload
        // failed partway.
        storedPaths << serverPath;
        const int size = SaveFileToServer(session.FIB_DB, local, serverPath);
        // A file the server did not store would leave the history's letter
        // without it: the campaign does not start.
        if (size == 0) {
            QZ_TRACE((embedded ? QStringLiteral("images ") : QStringLiteral("massmailfile ")) + name +
                     QStringLiteral(" not saved"));
            // A reason the server gives for refusing the folder is shown; without one, the message
            // names the usual causes.
            const QString refusal = ServerFolderRefusal(session.FIB_DB);
            if (!refusal.isEmpty())
                throw fb::Error(QStringLiteral("Сервер базы данных не сохранил %1 \"%2\" в папке рассылок \"%3\".\n%4\n"
                                               "Рассылка не начата, письма не отправлялись.")
                                    .arg(embedded ? QStringLiteral("рисунок письма") : QStringLiteral("вложение"),
                                         QFileInfo(local).fileName(), folder, refusal));
            throw fb::Error(
                QStringLiteral("Сервер базы данных не сохранил %1 \"%2\" в папке рассылок \"%3\": папка недоступна "
                               "для записи или на диске сервера нет места.\nРассылка не начата, письма не "
                               "отправлялись. Проверьте права сервера базы данных на эту папку и место на диске.")
                    .arg(embedded ? QStringLiteral("рисунок письма") : QStringLiteral("вложение"),
                         QFileInfo(local).fileName(), folder));
        }
        const int fileId = session.SelectString(QStringLiteral("select gen_id(SEQ_MAILING_FILES, 1) from rdb$database")).toInt();
        rows.push_back({QStringLiteral("insert into MASSMAILING_FILES (ID_FILE, ID_MAILING, PATH, FILENAME, SIZE, "
                                       "IMAGE_EMBEDED) values (?, ?, ?, ?, ?, ?)"),
                        {fileId, id, fit(serverPath, 250), CampaignFileRowName(ownName, name), size, embedded}});
    };
    // FAttachments holds one path per line; blank lines are skipped, and attachments are stored
    // before pictures.
    for (const QString &line : FAttachments.split(u'\n')) {
        const QString path = line.trimmed();
        if (!path.isEmpty())
            store(path, QFileInfo(path).fileName(), 0);
    }
    for (int i = 0; i < FImages.size(); ++i) {
        // A picture that is not there is not stored; its letters fail.
        if (!QFileInfo(FImages[i]).isFile()) {
            QZ_TRACE(QStringLiteral("images cid%1_%2 not saved").arg(i + 1).arg(QFileInfo(FImages[i]).fileName()));
            continue;
        }
        // Picture 3 named "photo.jpg" is stored as "cid3_photo.jpg", matching "cid:IMAGE3" in the
        // body.
        store(FImages[i], QStringLiteral("cid%1_").arg(i + 1) + QFileInfo(FImages[i]).fileName(), i + 1);
    }
    // Set before SaveRecipients, which writes nothing while FMailingID is negative.
    FMailingID = id;
    LastMailingID = id;
    // The campaign and file rows run first, in the same transaction as the letters' rows.
    SaveRecipients(session.FIB_DB, [&rows](fb::Database &db, fb::Transaction &tr) {
        for (const auto &[sql, params] : rows) {
            fb::Query q(db, tr);
            q.setSQL(sql);
            q.setParams(params);
            q.execQuery();
            q.close();
        }
    });
    return 0;
}

namespace {

// Recipient rows a statement when the campaign's letters are recorded at
// its start: the round trips and statement runs of one row each would
// cost more than the rows themselves.
constexpr int kRecipientBatch = 64;

QString recipientBatchSql(int rows)
{
    // Three parameters are shared and five more come per row; two rows give 13 parameters and two
    // inserts with keys :I + 0 and :I + 1, all with the pending status written as a literal.
    QStringList params{QStringLiteral("M integer = ?"), QStringLiteral("S integer = ?"), QStringLiteral("I bigint = ?")};
    QString body;
    for (int i = 1; i <= rows; ++i) {
        params << QStringLiteral("C%1 integer = ?").arg(i) << QStringLiteral("K%1 integer = ?").arg(i)
               << QStringLiteral("E%1 varchar(250) = ?").arg(i) << QStringLiteral("T%1 varchar(250) = ?").arg(i)
               << QStringLiteral("W%1 varchar(30) = ?").arg(i);
        body += QStringLiteral("insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, ID_STAFF, ID_CONTACT, EMAIL, THEME, "
                               "STATUS, WHOM) values (:I + %1, :M, :C%2, :S, :K%2, :E%2, :T%2, %3, :W%2);\n")
                    .arg(i - 1)
                    .arg(i)
                    .arg(EmailPending);
    }
    return QStringLiteral("execute block (") + params.join(QStringLiteral(", ")) + QStringLiteral(")\nas begin\n") + body +
           QStringLiteral("end");
}

}  // namespace

void TMailer::SaveRecipients(fb::Database &db, const std::function<void(fb::Database &, fb::Transaction &)> &first)
{
    // The mailer lock is held until return through the guard below, so no thread takes or frees
    // rows while they are written; the database mutex is taken inside it.
    FLock.Enter();
    struct Unlock {
        TCriticalSection &lock;
        ~Unlock() { lock.Leave(); }
    } unlock{FLock};
    const int n = static_cast<int>(FRecipients.size());
    // With no rows and nothing to run first, or no stored campaign, nothing is written.
    if ((n == 0 && !first) || FMailingID < 0)
        return;
    std::lock_guard dbLock(db.mutex());
    fb::Transaction tr(db, {QStringLiteral("isc_tpb_write"), QStringLiteral("isc_tpb_read_committed"),
                            QStringLiteral("isc_tpb_rec_version"), QStringLiteral("isc_tpb_wait")});
    try {
        tr.start();
        if (first)
            first(db, tr);
        if (n == 0) {
            tr.commit();
            return;
        }
        // One step of the generator takes the keys of the whole set.
        fb::Query gen(db, tr);
        gen.setSQL(QStringLiteral("select gen_id(SEQ_EMAILS, %1) from RDB$DATABASE").arg(n));
        gen.execQuery();
        // The generator returns the last key of the block: n = 150 and a result of 1150 give keys
        // 1001 to 1150.
        const qint64 first = gen.field(0).asInt64() - n + 1;
        gen.close();
        fb::Query full(db, tr), rest(db, tr);
        full.setParseParams(false);
        rest.setParseParams(false);
        full.setSQL(recipientBatchSql(kRecipientBatch));
        QVariantList values;
        // Batches of 64: 150 rows run as 64, 64 and 22; the full statement keeps its SQL, and only
        // the short last batch gets its own.
        for (int from = 0; from < n; from += kRecipientBatch) {
            const int rows = std::min(kRecipientBatch, n - from);
            values.clear();
            values.reserve(3 + rows * 5);
            values << FMailingID << FStaffId << first + from;
            for (int i = from; i < from + rows; ++i) {
                const TRcptRec &r = FRecipients[i];
                const QString contact = r.id_contact.trimmed();
                // An empty contact is written as NULL.
                values << r.ID_CLIENT << (contact.isEmpty() ? QVariant() : QVariant(contact.toLongLong()))
                       << fit(r.rcptname, 250) << fit(PersonReplace(FTokens, FSubject, r.subj), 250) << fit(r.whom, 30);
            }
            fb::Query &q = rows == kRecipientBatch ? full : rest;
            if (rows != kRecipientBatch)
                q.setSQL(recipientBatchSql(rows));
            q.setParams(values);
            q.execQuery();
            q.close();
            // Reported after each batch: (64, 150), (128, 150), (150, 150).
            if (FSaveProgress)
                FSaveProgress(from + rows, n);
        }
        tr.commit();
        // Keys go to the rows only after the commit, so after a failure the rows keep no key and
        // TakeUntried reports them as unrecorded.
        for (int i = 0; i < n; ++i)
            FRecipients[i].idEmail = first + i;
    } catch (...) {
        // A failing rollback is ignored, so the original error is rethrown.
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
        }
        throw;
    }
}

void TMailer::WriteLog(const QString &text)
{
    // Writes nothing without a manager, or while no log is open.
    if (text.isEmpty() || !FManager)
        return;
    FManager->FLogLock.Enter();
    if (sendLog) {
        const QByteArray bytes = text.toUtf8();
        // The second log is opened for each entry and appended to; failing to open it is only
        // traced, and the main log is still written.
        QFile second(SendLog2FileName());
        if (second.open(QIODevice::WriteOnly | QIODevice::Append))
            second.write(bytes);
        else
            QZ_TRACE(QStringLiteral("Send_log2.txt: ") + second.errorString());
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), sendLog);
        std::fwrite("\r\n", 1, 2, sendLog);
        // Flushed after every entry, so the file holds each line even if the program is killed.
        std::fflush(sendLog);
        QZ_TRACE(text);
    }
    FManager->FLogLock.Leave();
}

// ---- TMailerManager ------------------------------------------------------------------

TMailerManager::TMailerManager() = default;

TMailerManager::~TMailerManager()
{
    // If threads are still busy after 10 seconds, the destructor returns without freeing anything,
    // leaving both lists and the connection in place.
    if (!Shutdown(10000))
        return;  // threads still use the campaigns and the connection: leave them
    auto freeAll = [](TRukeThreadList &list, const QString &caller) {
        QList<void *> &items = list.LockList(caller);
        for (void *p : items)
            delete static_cast<TMailer *>(p);
        items.clear();
        list.UnlockList(caller);
    };
    // Both lists own their mailers: every mailer, running or finished, is deleted here.
    freeAll(FMailerList, QStringLiteral("destroy"));
    freeAll(FMailerSendedList, QStringLiteral("fmailersendedlist destroy"));
    Disconnect();
    CloseSendLog();
}

int TMailerManager::Add(TMailer *mailer)
{
    // The back pointer is set before the mailer is on the list, so the mailer can reach its
    // manager from the moment it is listed.
    mailer->FManager = this;
    FMailerList.Add(mailer);
    return FMailerList.IndexOf(mailer, QStringLiteral("TMailerManager.Add"));
}

void TMailerManager::MailerSended(TMailer *mailer)
{
    QList<void *> &running = FMailerList.LockList(QStringLiteral("Mailer sended"));
    // Only a mailer still on the running list is moved, so a second call for the same mailer does
    // nothing.
    if (running.removeOne(mailer)) {
        FMailerSendedList.Add(mailer);
        QZ_TRACE(QStringLiteral("Перемещено в отосланное"));
    }
    FMailerList.UnlockList(QStringLiteral("Mailer sended"));
}

bool TMailerManager::GetIsWorking()
{
    bool working = false;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("get is working"));
    for (void *p : running) {
        auto *m = static_cast<TMailer *>(p);
        // Counts threads that exist; Shutdown uses GetIsBusy instead, which also covers a campaign
        // whose last thread's end is still being handled.
        if (m->FThreadsInfo && m->FThreadsInfo->FThreadCount.load() > 0)
            working = true;
    }
    FMailerList.UnlockList(QStringLiteral("get is working"));
    return working;
}

bool TMailerManager::GetIsBusy()
{
    bool busy = false;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("get is busy"));
    for (void *p : running) {
        auto *m = static_cast<TMailer *>(p);
        if (m->FThreadsInfo && m->FThreadsInfo->GetIsBusy())
            busy = true;
    }
    FMailerList.UnlockList(QStringLiteral("get is busy"));
    return busy;
}

bool TMailerManager::Owns(TMailer *mailer)
{
    if (FMailerList.IndexOf(mailer, QStringLiteral("owns")) >= 0)
        return true;
    return FMailerSendedList.IndexOf(mailer, QStringLiteral("owns")) >= 0;
}

bool TMailerManager::RunsHere(int mailingId)
{
    bool found = false;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("runs here"));
    for (void *p : running)
        found = found || static_cast<TMailer *>(p)->FMailingID == mailingId;
    FMailerList.UnlockList(QStringLiteral("runs here"));
    return found;
}

bool TMailerManager::EndedHere(int mailingId)
{
    const QList<TMailer *> done = Finished();
    return std::any_of(done.begin(), done.end(), [mailingId](const TMailer *m) { return m->FMailingID == mailingId; });
}

// Sums over running campaigns only; a finished campaign drops out of these totals.
int TMailerManager::GetWorkCount()
{
    int sum = 0;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("work count"));
    for (void *p : running)
        sum += static_cast<TMailer *>(p)->GetRecipientCount();
    FMailerList.UnlockList(QStringLiteral("work count"));
    return sum;
}

int TMailerManager::GetWorkIndex()
{
    int sum = 0;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("work index"));
    for (void *p : running)
        sum += static_cast<TMailer *>(p)->FProcessed.load();
    FMailerList.UnlockList(QStringLiteral("work index"));
    return sum;
}

int TMailerManager::GetWorkInFlight()
{
    int sum = 0;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("work in flight"));
    for (void *p : running)
        sum += static_cast<TMailer *>(p)->InFlight();
    FMailerList.UnlockList(QStringLiteral("work in flight"));
    return sum;
}

int TMailerManager::GetWorkUntried()
{
    int sum = 0;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("work untried"));
    for (void *p : running)
        sum += static_cast<TMailer *>(p)->FUntried.load();
    FMailerList.UnlockList(QStringLiteral("work untried"));
    return sum;
}

int TMailerManager::VerdictWaits(QDateTime *until)
{
    int sum = 0;
    QDateTime latest;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("verdict waits"));
    for (void *p : running) {
        QDateTime t;
        sum += static_cast<TMailer *>(p)->VerdictWaits(&t);
        // Keeps the latest deadline of all campaigns; it stays invalid when none waits.
        if (t.isValid() && (!latest.isValid() || t > latest))
            latest = t;
    }
    FMailerList.UnlockList(QStringLiteral("verdict waits"));
    if (until)
        *until = latest;
    return sum;
}

QList<TMailer *> TMailerManager::Finished()
{
    QList<TMailer *> out;
    QList<void *> &done = FMailerSendedList.LockList(QStringLiteral("finished"));
    for (void *p : done)
        out << static_cast<TMailer *>(p);
    FMailerSendedList.UnlockList(QStringLiteral("finished"));
    return out;
}

QList<TMailer *> TMailerManager::Campaigns()
{
    QList<TMailer *> out;
    QList<void *> &running = FMailerList.LockList(QStringLiteral("campaigns"));
    for (void *p : running)
        out << static_cast<TMailer *>(p);
    FMailerList.UnlockList(QStringLiteral("campaigns"));
    // Running campaigns first, then finished ones, each taken under its own list's lock.
    return out + Finished();
}

void TMailerManager::Connect(fb::Database &main)
{
    // Any earlier connection is dropped first; the new objects are kept only once the connection
    // succeeds, so a failed connect leaves the manager with none.
    Disconnect();
    auto db = std::make_unique<fb::Database>();
    db->setDatabaseName(main.databaseName());
    db->setUser(main.user());
    db->setPassword(main.password());
    db->setCharset(main.charset());
    db->setSqlDialect(3);
    // What the campaigns write is the program's own.
    db->shareWriteJournal(main);
    // Reads use a no-wait transaction and writes a waiting one.
    auto read = std::make_unique<fb::Transaction>(
        *db, QStringList{QStringLiteral("isc_tpb_read"), QStringLiteral("isc_tpb_read_committed"),
                         QStringLiteral("isc_tpb_rec_version"), QStringLiteral("isc_tpb_nowait")});
    auto write = std::make_unique<fb::Transaction>(
        *db, QStringList{QStringLiteral("isc_tpb_write"), QStringLiteral("isc_tpb_read_committed"),
                         QStringLiteral("isc_tpb_rec_version"), QStringLiteral("isc_tpb_wait")});
    db->setDefaultTransaction(read.get());
    db->setDefaultUpdateTransaction(write.get());
    db->connect();
    FDatabase = std::move(db);
    FReadTransaction = std::move(read);
    FUpdateTransaction = std::move(write);
}

fb::Query &TMailerManager::ResultStatement(const QString &sql)
{
    // One query per SQL text, made on first use on the update transaction and kept until
    // Disconnect clears the cache.
    std::unique_ptr<fb::Query> &q = FResultStatements[sql];
    if (!q) {
        q = std::make_unique<fb::Query>(*FDatabase, *FUpdateTransaction);
        q->setSQL(sql);
    }
    return *q;
}

namespace {

const QString kRunningCampaignName = QStringLiteral("QZ_MAILING");

}  // namespace

void TMailerManager::NameRunningCampaign(int mailingId)
{
    // Does nothing before Connect.
    if (!FDatabase || !FReadTransaction)
        return;
    Lock();
    try {
        std::lock_guard dbLock(FDatabase->mutex());
        fb::Query q(*FDatabase, *FReadTransaction);
        q.setSQL(QStringLiteral("select rdb$set_context('USER_SESSION', ?, ?) from RDB$DATABASE"));
        // A negative id writes NULL, which removes the variable, so the connection no longer names
        // a campaign.
        q.setParams({kRunningCampaignName, mailingId < 0 ? QVariant() : QVariant(QString::number(mailingId))});
        q.execQuery();
        q.close();
        // Committed at once, so other connections see the value through the monitoring tables.
        FReadTransaction->commit();
    } catch (const std::exception &e) {
        // A failure is only traced; the campaign runs on without the name.
        QZ_TRACE(QStringLiteral("campaign not named on its connection: ") + QString::fromUtf8(e.what()));
        try {
            if (FReadTransaction->active())
                FReadTransaction->rollback();
        } catch (...) {
        }
    }
    Unlock();
}

QSet<int> RunningCampaignIds(fb::Database &db, bool *known)
{
    QSet<int> ids;
    if (known)
        *known = false;
    std::lock_guard dbLock(db.mutex());
    // A transaction of its own: the monitoring tables show the moment the
    // transaction started.
    fb::Transaction tr(db, {QStringLiteral("isc_tpb_read"), QStringLiteral("isc_tpb_read_committed"),
                            QStringLiteral("isc_tpb_rec_version"), QStringLiteral("isc_tpb_nowait")});
    try {
        tr.start();
        fb::Query q(db, tr);
        q.setSQL(QStringLiteral("select MON$VARIABLE_VALUE from MON$CONTEXT_VARIABLES where MON$VARIABLE_NAME = ? "
                                "and MON$ATTACHMENT_ID is not null"));
        q.setParams({kRunningCampaignName});
        q.execQuery();
        for (; !q.eof(); q.next()) {
            bool ok = false;
            // A value that is not a number is skipped.
            const int id = q.field(0).asString().trimmed().toInt(&ok);
            if (ok)
                ids.insert(id);
        }
        q.close();
        tr.commit();
        // Set only after a full read, so a caller can tell that no campaign runs from a failed
        // read.
        if (known)
            *known = true;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("running campaigns not known: ") + QString::fromUtf8(e.what()));
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
        }
    }
    return ids;
}

void TMailerManager::Disconnect()
{
    // The cached queries are cleared first, because they use the transactions reset below.
    FResultLock.Enter();
    FResultStatements.clear();
    FResultLock.Leave();
    if (!FDatabase)
        return;
    try {
        if (FUpdateTransaction && FUpdateTransaction->active())
            FUpdateTransaction->rollback();
        if (FReadTransaction && FReadTransaction->active())
            FReadTransaction->rollback();
        // Errors from rollback or disconnect are ignored, and the objects are reset in any case.
        FDatabase->disconnect();
    } catch (const std::exception &) {
    }
    // Transactions are reset before the database they belong to.
    FUpdateTransaction.reset();
    FReadTransaction.reset();
    FDatabase.reset();
}

void TMailerManager::Terminate()
{
    Stop();
    // The flag tells the SMTP clients that the program is ending.
    TSslSmtpCli::ApplicationTerminated = true;
}

bool TMailerManager::Shutdown(int timeoutMs)
{
    // Until the last thread's end has been handled, the campaign is neither
    // over nor on the finished list.
    if (!GetIsBusy())
        return true;
    // Polls every 20 ms: a wait of 10000 ms checks about 500 times before giving up with false.
    Terminate();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (GetIsBusy()) {
        if (std::chrono::steady_clock::now() >= end) {
            QZ_TRACE(QStringLiteral("Рассылка не завершилась за отведённое время"));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TMailerManager *EnsureMailerManager()
{
    if (!MailerManager)
        MailerManager = new TMailerManager;
    return MailerManager;
}

void WriteCampaignTotals(DbSession &session, int mailingId)
{
    // Counts every letter of the campaign, and those with status 1 as sent.
    const QVariantList row = session.SelectRowP(
        QStringLiteral("select count(*), count(case when STATUS = 1 then 1 end) from EMAILS where ID_MAILING = ?"),
        {mailingId}).toList();
    const int total = row.value(0).toInt();
    const int sent = row.value(1).toInt();
    session.ExecSQLP(QStringLiteral("update MASSMAILINGS set TOTAL = ?, SENDED = ? where ID_MAILING = ?"),
                     {total, sent, mailingId});
}

bool FinishCampaignsAtTermination(DbSession &session, int timeoutMs)
{
    // With no manager, no campaign ran, and there is nothing to finish.
    if (!MailerManager)
        return true;
    MailerManager->Terminate();
    const bool ended = MailerManager->Shutdown(timeoutMs);
    // The campaigns whose end the message loop will no longer see: their
    // counts from the letters they recorded (what the end writes anyway).
    // Every campaign of the run: one whose threads outlived the wait gets
    // the counts of what it recorded so far rather than none.
    for (TMailer *m : MailerManager->Campaigns()) {
        // Campaigns that were never stored have id -1 and no rows to count.
        if (m->FMailingID < 0)
            continue;
        try {
            WriteCampaignTotals(session, m->FMailingID);
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("campaign totals not written: ") + QString::fromUtf8(e.what()));
        }
    }
    return ended;
}

void StartCampaign(DbSession &session, TMailer *mailer, std::unique_ptr<TCustomThreadsInfo> threads, int maxThreads,
                   QObject *notifyWindow)
{
    TMailerManager *manager = EnsureMailerManager();
    // Between 1 and 30 threads: 0 gives 1 and 50 gives 30.
    const int count = std::clamp(maxThreads, 1, 30);
    threads->SetMaxThreads(count);
    // Must come before SaveMailer, which stores the rewritten body and the files in FImages.
    mailer->PrepareImages();
    // The manager's connection is made before the store; if SaveMailer throws, the mailer is never
    // added and the threads info passed in is freed.
    manager->Connect(session.FIB_DB);
    mailer->SaveMailer(session);
    // The mailer owns its threads info from here, and the callbacks are hooked before the threads
    // can start.
    mailer->FOwnThreadsInfo = std::move(threads);
    mailer->SetThreadsInfo(mailer->FOwnThreadsInfo.get());
    mailer->FNotifyWindow = notifyWindow;
    manager->Add(mailer);
    // Named after Add, so RunningCampaignIds reports the campaign only once it is on the running
    // list.
    manager->NameRunningCampaign(mailer->FMailingID);
    // A termination signal that came while the letters were recorded (the
    // window pumps events meanwhile) leaves the campaign stored and sends
    // none of its letters: they are recorded as not sent, with the counts,
    // as the program ends.
    const bool ending = TerminationSignal() != 0;
    manager->SetStopped(ending);
    manager->SetPaused(false);
    manager->FAbandoned = false;
    TSslSmtpCli::ApplicationTerminated = ending;
    // Opened after the campaign is stored, so a failed store leaves the previous campaign's log in
    // place.
    if (!StartSendLog())
        QZ_TRACE(QStringLiteral("Send_log.txt cannot be made: the campaign runs without log files"));
    mailer->FThreadsInfo->FStartTime = QDateTime::currentDateTime();
    // The start time is set before Start so the progress measures from it.
    mailer->FThreadsInfo->Start();
    StartMailThreads(mailer, count);
}
