// The sending thread: one run sends one letter of a campaign.
#include "mailermanager.h"

#include "dbsession.h"
#include "globals.h"
#include "sslhtmlsmtp.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Runs under the switch "nt": successors are queued, not nested.
thread_local int inlineActive = 0;
thread_local int inlinePending = 0;

// What the log and the letter's row say of a letter the stop left untried.
QString stoppedUntriedText()
{
    return QStringLiteral("Письмо не отправлялось: отправка остановлена");
}

bool terminating()
{
    return TSslSmtpCli::ApplicationTerminated.load();
}

bool stopped(const TMailer *m)
{
    return m->FManager && m->FManager->FStopped.load();
}

void addLogLine(QString &log, const QString &text)
{
    log += text;
    log += QStringLiteral("\r\n");
}

QString fit(const QString &text, int length)
{
    return text.size() > length ? text.left(length) : text;
}

QString timeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

std::unique_ptr<TSslSmtpCli> newSmtpClient(TMailer *m)
{
    std::unique_ptr<TSslSmtpCli> c;
    if (m->FIsHtml) {
        auto h = std::make_unique<TASSLHtmlSmtpCli>();
        h->Name = QStringLiteral("HtmlSmtpClient");
        h->SetHtmlCharSet(QStringLiteral("windows-1251"));
        c = std::move(h);
    } else {
        c = std::make_unique<TSslSmtpCli>();
        c->Name = QStringLiteral("Smtp");
        c->ContentType = TSmtpContentType::PlainText;
    }
    c->LocalAddr = QStringLiteral("0.0.0.0");
    c->Host = m->FHost;
    c->Port = m->FPort;
    c->Username = m->FUserName;
    c->Password = m->FPassword;
    c->AuthType = m->FAuthLogin ? TSmtpAuthType::Login : TSmtpAuthType::None;
    c->CharSet = QStringLiteral("windows-1251");
    c->WrapMsgMaxLineLen = 76;
    c->XMailer = QStringLiteral("Tarvolin");
    c->SslType = m->FUseSsl ? TSmtpSslType::Implicit : TSmtpSslType::None;
    c->SslContext = m->FSslContext.get();
    c->StopCheck = [m] { return stopped(m); };
    c->AbandonCheck = [m] { return m->FManager && m->FManager->FAbandoned.load(); };
    c->OnVerdictWait = [m](bool waiting, qint64 untilMs) { m->VerdictWait(waiting, untilMs); };
    c->FromName = m->FFromAddress;
    c->HdrFrom = m->FHdrFrom;
    for (const QString &line : m->FAttachments.split(u'\n'))
        if (!line.trimmed().isEmpty())
            c->EmailFiles << line.trimmed();
    return c;
}

// Sleeps in short steps; false when the campaign stops or the program ends.
bool waitMs(const TMailer *m, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopped(m) || terminating())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

bool IsStartTlsRefusal(const TSslSmtpCli &client)
{
    return client.ErrorCode == 530 &&
           (client.StartTlsOffered || client.ErrorMessage.contains(QStringLiteral("STARTTLS"), Qt::CaseInsensitive));
}

bool IsServerWideRefusal(const TSslSmtpCli &client)
{
    if (client.ErrorCode == smtpErrCertificate || IsStartTlsRefusal(client))
        return true;
    return client.ErrorRequest == smtpAuth && client.ErrorCode / 100 == 5;
}

bool IsSessionStartTimeout(const TSslSmtpCli &client)
{
    if (client.ErrorCode == smtpErrTimedOut)
        return true;
    return client.ErrorCode == smtpErrTimeout && !client.ErrorMessage.contains(QStringLiteral("остановкой")) &&
           !TSslSmtpCli::ApplicationTerminated.load();
}

bool IsConnectionFailure(const TSslSmtpCli &client)
{
    if (client.ErrorRequest != smtpConnect)
        return false;
    switch (client.ErrorCode) {
    case smtpErrRefused:
    case smtpErrHostNotFound:
    case smtpErrTls:
    case 10051:  // network unreachable
    case 10065:  // host unreachable
        return true;
    default:
        return false;
    }
}

namespace {

// The cause alone, without the server's name that the message names again.
QString causeOnly(const TSslSmtpCli &client)
{
    const QString message = client.ErrorMessage;
    for (const QString &after : {client.Host + u':' + client.Port.trimmed() + QStringLiteral(": "),
                                 QStringLiteral(" не найден: ")}) {
        const qsizetype at = message.indexOf(after);
        if (at >= 0 && at + after.size() < message.size())
            return message.mid(at + after.size());
    }
    return message;
}

}  // namespace

QString SessionTimeoutText(const TSslSmtpCli &client)
{
    const QString port = client.Port.trimmed();
    switch (client.ErrorCode) {
    case smtpErrRefused:
        return QStringLiteral("сервер SMTP %1:%2 не принимает соединения (%3). Проверьте адрес и порт сервера SMTP "
                              "в настройках и что сервер работает")
            .arg(client.Host, port, causeOnly(client));
    case smtpErrHostNotFound:
        if (client.Host.trimmed().isEmpty())
            return QStringLiteral("в настройках не указан сервер SMTP. Укажите его имя или адрес");
        return QStringLiteral("сервер SMTP \"%1\" не найден (%2). Проверьте имя сервера SMTP в настройках и "
                              "подключение компьютера к сети")
            .arg(client.Host, causeOnly(client));
    case 10051:
    case 10065:
        return QStringLiteral("сервер SMTP %1:%2 недоступен (%3). Проверьте подключение компьютера к сети и адрес "
                              "сервера SMTP в настройках")
            .arg(client.Host, port, causeOnly(client));
    case smtpErrTls:
        if (!client.ErrorMessage.startsWith(QStringLiteral("Ошибка TLS при соединении")))
            return QStringLiteral("не удалось установить защищённое соединение с сервером SMTP %1:%2 (%3)")
                .arg(client.Host, port, client.ErrorMessage);
        return QStringLiteral("не удалось установить защищённое соединение с сервером SMTP %1:%2 (%3). Если этот "
                              "порт не шифрует соединение при подключении (обычно порты 25 и 587), снимите в "
                              "настройках флажок безопасного соединения (SSL) или укажите порт с шифрованием TLS "
                              "при подключении (обычно 465)")
            .arg(client.Host, port, causeOnly(client));
    default:
        return QStringLiteral("сервер SMTP %1:%2 не начал сеанс (%3). Проверьте адрес и порт сервера SMTP в "
                              "настройках и что сервер работает")
            .arg(client.Host, port, client.ErrorMessage);
    }
}

QString ServerRefusalText(const TSslSmtpCli &client)
{
    if (IsStartTlsRefusal(client))
        return QStringLiteral("сервер SMTP требует команду STARTTLS (%1), а программа её не поддерживает: она "
                              "шифрует соединение сразу при подключении. Укажите в настройках сервера SMTP порт "
                              "с шифрованием TLS при подключении (обычно 465) и включите безопасное соединение (SSL)")
            .arg(client.ErrorMessage);
    if (client.ErrorCode == smtpErrCertificate)
        return QStringLiteral("сертификат сервера SMTP не прошёл проверку (%1). Если сервер предъявляет сертификат "
                              "своего центра сертификации, укажите файл этого центра в qz.ini, раздел [SMTP], "
                              "ключ CAFile")
            .arg(client.ErrorMessage);
    return QStringLiteral("сервер SMTP отказал во входе (%1). Проверьте идентификатор отправителя и пароль в "
                          "настройках сервера SMTP")
        .arg(client.ErrorMessage);
}

TMailer::TServerGate TMailer::EnterServerGate()
{
    const bool needed = FAuthLogin || FUseSsl;
    std::unique_lock lock(FGateLock);
    for (;;) {
        if (FAborted.load())
            return TServerGate::Refused;
        // A stop opens no new session, also where the slot just came free.
        if (stopped(this) || terminating())
            return TServerGate::Stopped;
        if (!needed || FServerProven)
            return TServerGate::Go;
        if (!FProbing) {
            FProbing = true;
            return TServerGate::Go;
        }
        if (stopped(this) || terminating())
            return TServerGate::Stopped;
        FGateChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
}

bool TMailer::ServerAnswered(bool opened, const QString &refusal, bool beforeFirstSession)
{
    bool first = false;
    {
        std::lock_guard lock(FGateLock);
        FProbing = false;
        if (opened) {
            FServerProven = true;
        } else if (!refusal.isEmpty() && !FAborted.load() && !(beforeFirstSession && FServerProven)) {
            first = true;
            FAbortMessage = refusal;
            FAborted = true;
        }
    }
    FGateChanged.notify_all();
    return first;
}

bool TMailer::ServerRefused(const QString &refusal)
{
    bool first = false;
    {
        std::lock_guard lock(FGateLock);
        if (!FAborted.load()) {
            first = true;
            FAbortMessage = refusal;
            FAborted = true;
        }
    }
    FGateChanged.notify_all();
    return first;
}

void TMailer::VerdictWait(bool waiting, qint64 untilMs)
{
    std::lock_guard lock(FVerdictLock);
    if (waiting) {
        FVerdictUntil.insert(untilMs);
    } else if (auto it = FVerdictUntil.find(untilMs); it != FVerdictUntil.end()) {
        FVerdictUntil.erase(it);
    }
}

int TMailer::VerdictWaits(QDateTime *until) const
{
    std::lock_guard lock(FVerdictLock);
    if (until)
        *until = FVerdictUntil.empty() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(*FVerdictUntil.rbegin());
    return static_cast<int>(FVerdictUntil.size());
}

QString TMailer::AbortMessage() const
{
    std::lock_guard lock(FGateLock);
    return FAbortMessage;
}

void ParseSmtpReply(const QString &reply, QString &code, QString &status)
{
    QString rest = reply.trimmed();
    auto word = [&rest]() {
        const qsizetype blank = rest.indexOf(u' ');
        QString w = blank < 0 ? rest : rest.left(blank);
        rest = blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
        return w;
    };
    code = word();
    status = word();
    auto digitFirst = [](const QString &w) { return !w.isEmpty() && w[0] >= u'0' && w[0] <= u'9'; };
    if (!digitFirst(code))
        code.clear();
    if (!digitFirst(status))
        status.clear();
}

namespace {

// The merge values a personal letter was sent with.
void writeMergeValues(TMailerManager &manager, qint64 idEmail, const TRcptRec &rec)
{
    try {
        const TMergeValues &v = rec.body;
        fb::Query &w = manager.ResultStatement(
            QStringLiteral("insert into EMAIL_WORDS_REPLACE (ID_EMAIL, NAME, NAME_SMALL, CHIEF, CONTACTER, "
                           "IO_CONTACT, FIELD1, FIELD2, FIELD3, FIELD4, FIELD5, FIELD6) "
                           "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        w.setParams({idEmail, fit(v[1], 1800), fit(v[2], 1800), fit(v[3], 450), fit(v[4], 450), fit(v[0], 450),
                     fit(v[5], 700), fit(v[6], 700), fit(v[7], 700), fit(v[8], 700), fit(v[9], 700), fit(v[10], 700)});
        w.execQuery();
        w.close();
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("merge values not stored: ") + QString::fromUtf8(e.what()));
    }
}

// The rows of one letter, written in the open transaction of the manager's
// connection.  False when the letter's EMAILS row could not be stored.
bool writeLetterRows(TMailerManager &manager, const TPendingResult &p)
{
    const TMailer *m = p.mailer;
    const TRcptRec &rec = p.rec;
    try {
        fb::Query &q = manager.ResultStatement(QStringLiteral("select CURRENT_DATE, CURRENT_TIME from RDB$DATABASE"));
        q.execQuery();
        const QVariant date = q.field(0).value();
        const QString time = q.field(1).value().toTime().toString(QStringLiteral("hh:mm:ss"));
        q.close();
        const QVariant idContact = rec.id_contact.trimmed().isEmpty() ? QVariant() : QVariant(rec.id_contact.trimmed().toLongLong());
        const int status = p.dataEnd ? EmailUnknown
                           : p.result >= EmailNotSent && p.result <= EmailNotTried ? p.result
                                                                                   : EmailNotSent;
        // The letter's row recorded at the start takes its state; a letter
        // without one (its row gone) gets a new row.
        qint64 idEmail = rec.idEmail;
        bool stored = false;
        if (idEmail > 0) {
            fb::Query &upd = manager.ResultStatement(
                QStringLiteral("update EMAILS set STATUS = ?, DATE_DO = ?, TIME_DO = ? where ID_EMAIL = ?"));
            upd.setParams({status, date, time, idEmail});
            upd.execQuery();
            stored = upd.rowsAffected() > 0;
            upd.close();
        }
        if (!stored) {
            fb::Query &gen = manager.ResultStatement(QStringLiteral("select gen_id(SEQ_EMAILS, 1) from RDB$DATABASE"));
            gen.execQuery();
            idEmail = gen.field(0).asInt64();
            gen.close();
            fb::Query &ins = manager.ResultStatement(
                QStringLiteral("insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, ID_STAFF, EMAIL, THEME, STATUS, "
                               "DATE_DO, TIME_DO, ID_CONTACT, WHOM) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            ins.setParams({idEmail, m->FMailingID, rec.ID_CLIENT, m->FStaffId, fit(rec.rcptname, 250),
                           fit(rec.subject, 250), status, date, time, idContact, fit(rec.whom, 30)});
            ins.execQuery();
            ins.close();
        }
        if (p.dataEnd) {
            if (m->FPersonal && !rec.wordsStored)
                writeMergeValues(manager, idEmail, rec);
            return true;
        }

        // The address's reply: an accepted letter clears it; a refusal of
        // the address itself (RCPT or the end of the data) above 500 stores
        // it; anything else leaves it as it was.
        const bool contact = idContact.isValid();
        const QString table = contact ? QStringLiteral("CONTACTS") : QStringLiteral("CLIENTS");
        const QString where = contact ? QStringLiteral(" where ID_CLIENT = ? and ID_CONTACT = ?") : QStringLiteral(" where ID_CLIENT = ?");
        QVariantList keys{rec.ID_CLIENT};
        if (contact)
            keys << idContact;
        try {
            if (p.result == 1) {
                fb::Query &u = manager.ResultStatement(
                    QStringLiteral("update ") + table +
                    QStringLiteral(" set SMTPREPLYCODE = null, SMTPREPLYSTATUS = null, SMTPREPLYMESSAGE = null") + where);
                u.setParams(keys);
                u.execQuery();
                u.close();
            } else if (p.replyMarksAddress && !p.reply.isEmpty()) {
                QString code, status;
                ParseSmtpReply(p.reply, code, status);
                bool isInt = false;
                if (code.toInt(&isInt) > 500 && isInt) {
                    fb::Query &u = manager.ResultStatement(
                        QStringLiteral("update ") + table +
                        QStringLiteral(" set SMTPREPLYCODE = ?, SMTPREPLYSTATUS = ?, SMTPREPLYMESSAGE = ?") + where);
                    u.setParams(QVariantList{fit(code, 10), fit(status, 10), fit(p.reply, 500)} + keys);
                    u.execQuery();
                    u.close();
                }
            }
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("SMTP reply not stored: ") + QString::fromUtf8(e.what()));
        }
        if (m->FPersonal && !rec.wordsStored)
            writeMergeValues(manager, idEmail, rec);
        return true;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("result not stored: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Writes the letters in one transaction.  When the transaction cannot be
// committed, each letter is written again in a transaction of its own, so
// one letter's trouble costs no other letter its rows.
void writeResults(TMailerManager &manager, const std::vector<TPendingResult *> &batch)
{
    fb::Database &db = *manager.Database();
    fb::Transaction &tr = *manager.UpdateTransaction();
    std::lock_guard dbLock(db.mutex());
    auto rollback = [&tr] {
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
        }
    };
    try {
        tr.startIfNeeded();
        std::vector<TPendingResult *> written;
        for (TPendingResult *p : batch)
            if (writeLetterRows(manager, *p))
                written.push_back(p);
        tr.commit();
        for (TPendingResult *p : written)
            p->written = true;
        return;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("results not stored: ") + QString::fromUtf8(e.what()));
        rollback();
    }
    if (batch.size() < 2)
        return;
    for (TPendingResult *p : batch) {
        try {
            tr.startIfNeeded();
            if (writeLetterRows(manager, *p)) {
                tr.commit();
                p->written = true;
            } else {
                rollback();
            }
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("result not stored: ") + QString::fromUtf8(e.what()));
            rollback();
        }
    }
}

}  // namespace

namespace {

// Queues the letters and returns once their rows are committed (or given
// up).  The letters whose results arrive while one thread writes wait and go
// together into the next transaction, written by one of their threads.
void writeQueued(TMailerManager *manager, const std::vector<TPendingResult *> &mine)
{
    std::unique_lock queue(manager->FResultQueueLock);
    manager->FResultQueue.insert(manager->FResultQueue.end(), mine.begin(), mine.end());
    auto allDone = [&mine] {
        return std::all_of(mine.begin(), mine.end(), [](const TPendingResult *p) { return p->done; });
    };
    while (!allDone()) {
        if (manager->FResultWriting) {
            manager->FResultWritten.wait(queue);
            continue;
        }
        manager->FResultWriting = true;
        std::vector<TPendingResult *> batch;
        batch.swap(manager->FResultQueue);
        queue.unlock();
        manager->Lock();
        const auto busyFrom = std::chrono::steady_clock::now();
        writeResults(*manager, batch);
        manager->FResultBusyNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - busyFrom).count();
        manager->Unlock();
        queue.lock();
        for (TPendingResult *p : batch)
            p->done = true;
        manager->FResultWriting = false;
        manager->FResultWritten.notify_all();
    }
}

}  // namespace

int SaveSendResult(TMailer *m, TSslSmtpCli *client, const TRcptRec &rec, int result, bool replyMarksAddress)
{
    TMailerManager *manager = m->FManager;
    if (!manager || !manager->Database())
        return 0;
    if (result == EmailSent)
        ++m->FSent;
    TPendingResult mine{m, rec, result, replyMarksAddress,
                        (client && result != EmailSent) ? client->ErrorMessage.trimmed() : QString()};
    writeQueued(manager, {&mine});
    return 0;
}

void SaveSendResults(TMailer *m, std::vector<TPendingResult> &results)
{
    TMailerManager *manager = m->FManager;
    if (!manager || !manager->Database() || results.empty())
        return;
    std::vector<TPendingResult *> mine;
    mine.reserve(results.size());
    for (TPendingResult &r : results)
        mine.push_back(&r);
    writeQueued(manager, mine);
}

void SaveDataEndMark(TMailer *m, TRcptRec &rec)
{
    TMailerManager *manager = m->FManager;
    if (!manager || !manager->Database())
        return;
    TPendingResult mark{m, rec, EmailUnknown, false, QString(), true};
    writeQueued(manager, {&mark});
    if (m->FPersonal && mark.written)
        rec.wordsStored = true;
}

void StartMailThreads(TMailer *m, int n)
{
    if (n <= 0)
        return;
    if (!m->FSslContext)
        m->FSslContext = std::make_unique<TSslContext>();
    if (!NoThreadsSwitch) {
        for (int i = 0; i < n; ++i)
            StartCustomThread(m, MailThreadProc, m->FThreadsInfo);
        return;
    }
    if (inlineActive) {
        inlinePending += n;
        return;
    }
    // The outermost inline start runs the queue; the group stays counted
    // while it does, so the campaign ends after the last run only.
    inlineActive = 1;
    inlinePending = n;
    if (m->FThreadsInfo)
        m->FThreadsInfo->ThreadStarted();
    while (inlinePending > 0) {
        --inlinePending;
        StartCustomThread(m, MailThreadProc, m->FThreadsInfo);
    }
    inlineActive = 0;
    if (m->FThreadsInfo)
        m->FThreadsInfo->ThreadFinished();
}

void StartNextThreads(TCustomThread *worker)
{
    auto *m = static_cast<TMailer *>(worker->FData);
    TCustomThreadsInfo *info = worker->FThreadsInfo;
    if (!info)
        return;
    const int max = info->FMaxThreads.load();
    int n = max - static_cast<int>(info->GetThreadCount()) + 1;
    if (NoThreadsSwitch || max == 1)
        n = 1;
    StartMailThreads(m, n);
}

namespace {

// The letters recorded at the start that no run took get their outcome
// with one statement a run of consecutive keys (the keys of a campaign's
// letters are consecutive, so one statement in all as a rule): a stop of a
// campaign of 100,000 letters, or the end of the program, writes them at
// once rather than one round trip each.  False when they could not be
// written (nothing changed then).
bool writeUntriedSet(TMailer *m, const std::vector<qint64> &keys, int status)
{
    TMailerManager &manager = *m->FManager;
    fb::Database &db = *manager.Database();
    fb::Transaction &tr = *manager.UpdateTransaction();
    manager.Lock();
    struct Unlock {
        TMailerManager &manager;
        ~Unlock() { manager.Unlock(); }
    } unlock{manager};
    std::lock_guard dbLock(db.mutex());
    try {
        tr.startIfNeeded();
        fb::Query &q = manager.ResultStatement(QStringLiteral("select CURRENT_DATE, CURRENT_TIME from RDB$DATABASE"));
        q.execQuery();
        const QVariant date = q.field(0).value();
        const QString time = q.field(1).value().toTime().toString(QStringLiteral("hh:mm:ss"));
        q.close();
        fb::Query &u = manager.ResultStatement(
            QStringLiteral("update EMAILS set STATUS = ?, DATE_DO = ?, TIME_DO = ? where ID_MAILING = ? and ID_EMAIL "
                           "between ? and ? and STATUS = ?"));
        for (size_t from = 0; from < keys.size();) {
            size_t to = from;
            while (to + 1 < keys.size() && keys[to + 1] == keys[to] + 1)
                ++to;
            u.setParams({status, date, time, m->FMailingID, keys[from], keys[to], EmailPending});
            u.execQuery();
            u.close();
            from = to + 1;
        }
        tr.commit();
        return true;
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("untried letters not stored at once: ") + QString::fromUtf8(e.what()));
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
        }
        return false;
    }
}

// Takes every recipient row not yet handed out and records its letter with
// the status and reason; returns their number.  (An untried letter keeps no
// merge values: it was never made.)
int recordUntried(TMailer *m, int status, const QString &reason)
{
    const auto began = std::chrono::steady_clock::now();
    std::vector<qint64> keys;
    std::vector<TRcptRec> unrecorded;
    const int n = m->TakeUntried(keys, unrecorded);
    if (n == 0)
        return 0;
    TMailerManager *manager = m->FManager;
    if (manager && manager->Database()) {
        if (!keys.empty() && !writeUntriedSet(m, keys, status)) {
            // One at a time (each in its own transaction when need be) by
            // the keys of their rows.
            for (qint64 k : keys) {
                TRcptRec r;
                r.idEmail = k;
                unrecorded.push_back(r);
            }
        }
        std::vector<TPendingResult> rows;
        rows.reserve(unrecorded.size());
        for (TRcptRec &r : unrecorded) {
            r.wordsStored = true;  // never made: no merge values
            TPendingResult p{m, std::move(r), status, false, reason};
            p.rec.subject = PersonReplace(m->FTokens, m->FSubject, p.rec.subj);
            rows.push_back(std::move(p));
        }
        SaveSendResults(m, rows);
    }
    QZ_TRACE(QStringLiteral("untried letters recorded: %1 in %2 ms")
                 .arg(n)
                 .arg(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
    return n;
}

}  // namespace

int MailThreadProc(TCustomThread *worker)
{
    worker->AllocateWindow();
    auto *m = static_cast<TMailer *>(worker->FData);
    try {
        m->WriteLog(QStringLiteral("*"));
        if (++worker->FRunCount > 1)
            QZ_TRACE(QString::asprintf("%-5d  %-50s  %-50s", static_cast<int>(worker->FThreadID), "Что за фигня?!?!?!", ""));

        TRcptRec rec;
        bool hasRow = false;
        // A run started just before a pause begins no letter until the
        // pause ends (after a stop it takes its row, recorded as untried).
        for (;;) {
            bool paused = false;
            const TRcptRec *row = m->NextRecipient(stopped(m) || terminating() ? nullptr : &paused);
            if (row) {
                rec = *row;
                hasRow = true;
            }
            m->Unlock();
            if (!paused)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }

        QString log;
        QString errorText;
        QString untriedReason;
        int result = -1;
        bool exchanged = false;
        bool metRefusalFirst = false;
        if (hasRow) {
            addLogLine(log, QStringLiteral("***************>"));
            std::unique_ptr<TSslSmtpCli> client;
            bool replyMarksAddress = false;
            try {
                client = newSmtpClient(m);
                client->OnRequestDone = [&log, &rec](TSslSmtpCli *c, TSmtpRequest rq, int error) {
                    // A request the stop cut before anything of the letter
                    // went out: the letter was not tried, which its block
                    // says below, with no code as if from the server.
                    if (error != 0 && c->CutByStop)
                        return;
                    addLogLine(log, QStringLiteral("RequestDone Rq=%1 Error=").arg(int(rq)) +
                                        ((error >= 1 && error <= 9999) ? c->ErrorMessage : QString::number(error)));
                    // A letter whose data went out and whose answer was not
                    // waited for may have been delivered: not "not sent".
                    if (error != 0)
                        addLogLine(log, QStringLiteral("\r\n") + rec.rcptname +
                                            (c->VerdictAbandoned ? QStringLiteral(" - НЕИЗВЕСТНО, ДОСТАВЛЕНО ЛИ (")
                                                                 : QStringLiteral(" - НЕ ОТПРАВЛЕНО!!! (")) +
                                            c->ErrorMessage + QStringLiteral(")\r\n--------------------------------------"));
                };
                client->OnResponse = [&log](TSslSmtpCli *, const QString &line) { addLogLine(log, line); };
                // Before the server can take the letter, its row says that
                // its data went out.
                client->BeforeDataEnd = [m, &rec] { SaveDataEndMark(m, rec); };
                // Subject.
                rec.subject = PersonReplace(m->FTokens, m->FSubject, rec.subj);
                if (rec.subject == MergeFailureMarker) {
                    errorText = QStringLiteral("Плохая тема \"") + MergeFailureMarker + u'"';
                } else {
                    client->HdrSubject = QStringLiteral("=?windows-1251?B?") + EncodeBase64(rec.subject) + QStringLiteral("?=");
                    client->RcptName = {rec.rcptname};
                    client->HdrTo = rec.rcptname;
                    addLogLine(log, QStringLiteral("rcpt ") + rec.rcptname);
                    // Body.
                    const QString body = m->FPersonal ? PersonReplace(m->FTokens, m->FBody, rec.body) : m->FBody;
                    if (body == MergeFailureMarker) {
                        errorText = QStringLiteral("Плохое письмо \"") + m->FBody + u'"';
                    } else {
                        if (auto *html = dynamic_cast<TASSLHtmlSmtpCli *>(client.get())) {
                            html->HtmlText = body.split(u'\n');
                            html->SetEmailImages(m->FImages);
                        } else {
                            client->MailMessage = body.split(u'\n');
                        }
                        // The exchange: open, mail, drop.
                        exchanged = true;
                        const TMailer::TServerGate gate = m->EnterServerGate();
                        if (gate != TMailer::TServerGate::Go) {
                            // Not tried: the server refused the campaign, or
                            // it stopped while this letter waited.
                            result = gate == TMailer::TServerGate::Refused ? EmailNotSent : EmailNotTried;
                            untriedReason = gate == TMailer::TServerGate::Refused
                                                ? QStringLiteral("Письмо не отправлялось: ") + m->AbortMessage()
                                                : stoppedUntriedText();
                            addLogLine(log, QStringLiteral("error message: ") + untriedReason);
                        } else {
                            // The gate hears of every open, also one that raises.
                            struct Answer {
                                TMailer *m;
                                bool given = false;
                                ~Answer()
                                {
                                    if (!given)
                                        m->ServerAnswered(false, QString());
                                }
                            } answer{m};
                            // A letter left by the failure that another
                            // letter met first and that ended the campaign
                            // has that one outcome: the failure is the
                            // campaign's, said once in the log, not again by
                            // each letter whose thread met it too.
                            const qsizetype beforeOpen = log.size();
                            const auto leftByCampaignEnd = [&] {
                                log.truncate(beforeOpen);
                                result = EmailNotSent;
                                untriedReason = QStringLiteral("Письмо не отправлялось: ") + m->AbortMessage();
                                addLogLine(log, QStringLiteral("error message: ") + untriedReason);
                            };
                            const bool opened = client->OpenSync();
                            // A refusal that every letter would meet, or a
                            // server that does not start its session before
                            // any letter's session opened, ends the campaign.
                            QString refusal;
                            bool beforeFirstSession = false;
                            if (!opened && !stopped(m) && !terminating()) {
                                if (IsServerWideRefusal(*client)) {
                                    refusal = ServerRefusalText(*client);
                                } else if (IsSessionStartTimeout(*client) || IsConnectionFailure(*client)) {
                                    refusal = SessionTimeoutText(*client);
                                    beforeFirstSession = true;
                                }
                            }
                            answer.given = true;
                            metRefusalFirst = m->ServerAnswered(opened, refusal, beforeFirstSession);
                            if (!opened && !refusal.isEmpty() && !metRefusalFirst && m->Aborted()) {
                                leftByCampaignEnd();
                            } else if (opened && client->MailSync()) {
                                result = EmailSent;
                            } else if (client->CutByStop) {
                                // The stop came while the session opened or
                                // before the letter's data went out: the
                                // letter stays to be sent, as one the stop
                                // found waiting.
                                result = EmailNotTried;
                                untriedReason = stoppedUntriedText();
                                addLogLine(log, QStringLiteral("error message: ") + untriedReason);
                            } else {
                                result = EmailNotSent;
                                addLogLine(log, QStringLiteral("error message: ") + client->ErrorMessage);
                                if (client->VerdictAbandoned) {
                                    result = EmailUnknown;
                                    addLogLine(log, QStringLiteral("Ответ сервера не получен: письмо могло быть доставлено"));
                                } else if ((stopped(m) || terminating()) && client->ErrorCode == smtpErrTimeout) {
                                    result = EmailNotTried;
                                } else if (opened && IsServerWideRefusal(*client)) {
                                    if (m->ServerRefused(ServerRefusalText(*client)))
                                        metRefusalFirst = true;
                                    else
                                        leftByCampaignEnd();
                                } else {
                                    replyMarksAddress =
                                        client->ErrorRequest == smtpRcptTo || client->ErrorRequest == smtpDataEnd;
                                }
                            }
                            client->Abort();
                        }
                    }
                }
            } catch (const ESmtpException &e) {
                // A picture or file of the letter that is not there fails
                // this letter only.
                result = 0;
                exchanged = true;
                addLogLine(log, QStringLiteral("error message: ") + e.message());
            }
            if (result == -1)
                result = 0;
            if (!untriedReason.isEmpty())
                client->ErrorMessage = untriedReason;
            SaveSendResult(m, client.get(), rec, result, replyMarksAddress);
            client.reset();
        }
        // The first letter that met a refusal of the whole server ends the
        // campaign: the letters not yet taken are recorded as not sent (the
        // failed-letter filter finds them) without a session each.
        if (metRefusalFirst) {
            const int untried =
                recordUntried(m, EmailNotSent, QStringLiteral("Письмо не отправлялось: ") + m->AbortMessage());
            addLogLine(log, QStringLiteral("Рассылка прервана: ") + m->AbortMessage() +
                                QStringLiteral(". Не отправлялось писем: %1").arg(untried));
        }

        // Portions.
        TCustomThreadsInfo *info = m->FThreadsInfo;
        if (exchanged && info && info->FPortionSize.load() > 0) {
            const int size = info->FPortionSize.load();
            const int counter = ++info->FPortionCounter;
            QZ_TRACE(QString::asprintf("Порционная. номер в порции %d/%d", counter, size));
            if (counter >= size) {
                info->FPortionCounter = 0;
                const int pause = info->FPortionPause.load();
                QZ_TRACE(QString::asprintf("Порционная. выжидаем %d", pause));
                int waited = 0;
                while (!stopped(m) && !terminating()) {
                    if (!waitMs(m, 5000))
                        break;
                    waited += 5000;
                    if (waited > pause)
                        break;
                }
                QZ_TRACE(QString::asprintf("Порционная. выждали %d", pause));
            }
        }

        // A letter the stop or a refusal of the whole server left untried
        // stays to be sent; the others are done.
        if (hasRow) {
            if (result == EmailNotTried || !untriedReason.isEmpty())
                ++m->FUntried;
            else
                m->IncProcessed();
        }

        // Pause.
        while (m->FManager && m->FManager->FPaused.load() && !stopped(m) && !terminating())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));

        if (terminating() || stopped(m)) {
            addLogLine(log, terminating() ? QStringLiteral("Остановка по Application.Terminated")
                                          : QStringLiteral("Остановка по требованию"));
            // The letters the stop left untried are recorded as such, so
            // that the history counts them and the failed-letter filter
            // finds them for a later send.
            const int untried =
                recordUntried(m, EmailNotTried, stoppedUntriedText());
            if (untried > 0)
                addLogLine(log, QStringLiteral("Не отправлялось писем: %1").arg(untried));
        } else if (m->Aborted()) {
            addLogLine(log, QStringLiteral("Остановка: сервер отказал всей рассылке"));
        } else if (m->FRecipientIndex.load() >= 0) {
            StartNextThreads(worker);
        }

        if (!errorText.isEmpty())
            addLogLine(log, QStringLiteral("Ошибка: ") + errorText);
        if (hasRow) {
            // A letter the campaign's end or a stop left untried says so
            // above; "not sent" stays the word of a letter that was tried,
            // so one failure of the server is said once.
            if (untriedReason.isEmpty())
                addLogLine(log, result == EmailSent      ? QStringLiteral("Сообщение отправлено!")
                                : result == EmailUnknown ? QStringLiteral("Неизвестно, доставлено ли сообщение!")
                                                         : QStringLiteral("Сообщение не отправлено!"));
            addLogLine(log, QStringLiteral("MailStartTime ") + timeText(info ? info->FStartTime : QDateTime()) +
                                QStringLiteral(" MailEndTime ") + timeText(QDateTime::currentDateTime()) +
                                QStringLiteral("  max_thread %1").arg(info ? info->FMaxThreads.load() : 0) +
                                QStringLiteral("\r\n"));
            addLogLine(log, QStringLiteral("***************<\r\n"));
        } else {
            QZ_TRACE(QStringLiteral("Нет данных для отправки (это нормально - нить пустышка, все данные заняты) "));
        }
        m->WriteLog(log);
    } catch (const std::exception &e) {
        try {
            m->WriteLog(QString::fromUtf8(e.what()));
        } catch (...) {
        }
    }
    worker->Release();
    return 0;
}
