/*
 * Implements one SMS campaign in memory and its storage in WORK and SMS. CreateWork checks the
 * input and fills the parallel per-message lists. LoadWork rebuilds a work from stored rows
 * through CreateWork. WriteWork, under the work's state lock, inserts or updates the WORK row,
 * deletes the work's SMS rows and inserts them again in portions, then commits. Send and price
 * threads share the index queue (FillQueue, then PopIndex until -1) and a TLoginGate, so one call
 * at a time tries the gateway login until its outcome is known. PostProgress reports the queue's
 * state to a window on that window's thread.
 */
#include "smswork.h"

#include "dbsession.h"
#include "globals.h"
#include "smsengine.h"
#include "smsgateway.h"
#include "smstext.h"
#include "textlimit.h"
#include "trace.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

// Null until it is set; NewWorkId and WriteWork raise while it is null.
DbSession *SmsDatabase = nullptr;

namespace {

[[noreturn]] void raise(const QString &msg)
{
    throw std::runtime_error(msg.toStdString());
}

// A Firebird write transaction at read-committed isolation that waits on lock conflicts instead of
// failing at once.
const QStringList kWriteParams = {QStringLiteral("isc_tpb_write"), QStringLiteral("isc_tpb_read_committed"),
                                  QStringLiteral("isc_tpb_wait"), QStringLiteral("isc_tpb_no_rec_version")};

// A price or a cost text as a value for SQL: a double; null when it is
// empty or no number ("NaN", "inf"); for a figure beyond any double
// ("1e400", a sum that overflowed) the largest the column holds, which
// reads back as too large to count, as the figure was.
QVariant priceValue(const QString &price)
{
    double v = 0;
    if (SmsReadNumber(price, v))
        return v;
    // Overflow case: copysign takes its sign from the parsed text, so "-1e400" becomes the most
    // negative double and "1e400" the largest.
    return SmsAmountTooLarge(price, 1) ? QVariant(std::copysign(std::numeric_limits<double>::max(),
                                                                 CommaToDot(price).trimmed().toDouble()))
                                       : QVariant();
}

// Trims first, so " 12 " gives 12; "", "1.5" or "x" raise, quoting the text as given.
int strToInt(const QString &s)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    if (!ok)
        raise(QStringLiteral("'%1' is not a valid integer value").arg(s));
    return v;
}

// A number column read back as text with "." as separator.
QString numberText(fb::DataSet &ds, const QString &field)
{
    return CommaToDot(DataSetFieldAsString(ds, field));
}

}  // namespace

// ---- TIntList -----------------------------------------------------------------

int TIntList::Get(int index) const
{
    // Relaxed order: each entry is read and written on its own, with no ordering against other
    // entries.
    if (index < 0 || index >= count_)
        throw EListError(index);
    return items_[index].load(std::memory_order_relaxed);
}

void TIntList::Put(int index, int value)
{
    if (index < 0 || index >= count_)
        throw EListError(index);
    items_[index].store(value, std::memory_order_relaxed);
}

void TIntList::SetCount(int count, int value)
{
    if (count < 0)
        throw EListError(count);
    // Builds a new array, copying the old entries up to the new size and filling the rest with the
    // value. For example, [5,7] with SetCount(4,0) becomes [5,7,0,0], and SetCount(1,…) gives [5].
    // A count of zero leaves no array.
    std::unique_ptr<std::atomic<int>[]> fresh(count ? new std::atomic<int>[count] : nullptr);
    for (int i = 0; i < count; ++i)
        fresh[i].store(i < count_ ? items_[i].load() : value);
    items_ = std::move(fresh);
    count_ = count;
}

// ---- TLoginGate -----------------------------------------------------------------

void TLoginGate::Reset()
{
    std::lock_guard g(m_);
    state_ = Unknown;
}

// The first caller to find the state Unknown moves it to Probing and goes ahead. Callers that
// arrive while it is Probing wait until Leave settles the state: Taken lets every caller go, and
// LoginRefused turns every caller away until Reset.
bool TLoginGate::Enter(const std::function<bool()> &stopped)
{
    std::unique_lock g(m_);
    for (;;) {
        if (state_ == Taken)
            return true;
        if (state_ == LoginRefused)
            return false;
        if (state_ == Unknown) {
            state_ = Probing;
            return true;
        }
        if (stopped && stopped())
            return false;
        // The timeout re-checks stopped() even when no Leave comes to notify.
        cv_.wait_for(g, std::chrono::milliseconds(50));
    }
}

void TLoginGate::Leave(int code)
{
    std::lock_guard g(m_);
    // Trace: while Probing, a code of 0 gives Taken and -1 gives LoginRefused. A code such as -2
    // leaves an already Taken state as it is and otherwise returns the state to Unknown, so the
    // next waiter probes. Once refused, the state stays refused until Reset.
    if (code == -1)
        state_ = LoginRefused;
    else if (state_ != LoginRefused)
        // Accepted, priced, or refused for the number or the money: the
        // gateway took the login.  Anything else (no answer, an XML error)
        // proves nothing: the next call tries alone.
        state_ = code >= 0 || code == -3 || code == -4 ? Taken : (state_ == Taken ? Taken : Unknown);
    // Wakes every waiter to read the new state.
    cv_.notify_all();
}

bool TLoginGate::Refused() const
{
    std::lock_guard g(m_);
    return state_ == LoginRefused;
}

// ---- TWork ------------------------------------------------------------------------

TWork::TWork(const QString &name, int workId, const QString &sender) : Sender(sender), Name(name)
{
    WorkId = workId;
}

TWork::~TWork()
{
    // Takes the state lock first, so the lists are cleared only after the current holder (a send
    // or a write) has released it.
    Lock(phDestroy);
    ClientIds.Clear();
    Phones.Clear();
    Texts.Clear();
    MessageIds.Clear();
    SentDates.Clear();
    DoneDates.Clear();
    Prices.Clear();
    Unlock();
}

QString TWork::TextOf(int index) const
{
    if (Texts.GetCount() == 0)
        return QString();
    // A general work, or an index beyond the texts, gets the first text: with 3 phones and 1 text,
    // index 2 gives Texts[0].
    return Texts.GetStr(index < Texts.GetCount() && !General ? index : 0);
}

void TWork::Lock(int phase)
{
    stateLock_.Enter();
    // Set after the lock is held, so Phase names the current holder.
    Phase = phase;
}

void TWork::Unlock()
{
    stateLock_.Leave();
}

void TWork::ResizeLists()
{
    const int n = Phones.GetCount();
    if (n == 0) {
        // With no phones, only the status and result-code lists are emptied.
        smsstatus.Clear();
        ResultCodes.Clear();
        return;
    }
    smsstatus.SetCount(n, 0);
    ResultCodes.SetCount(n, -1);
    // SetCount keeps the old entries, so this loop resets them to -1 too. The loop at 188 does the
    // same for prices.
    for (int i = 0; i < n; ++i)
        ResultCodes.Put(i, -1);
    MessageIds.SetCount(n);
    Prices.SetCount(n);
    for (int i = 0; i < n; ++i)
        Prices.PutStr(i, QString());
    SentDates.SetCount(n);
    DoneDates.SetCount(n);
}

int TWork::FillQueue()
{
    const int n = Count();
    std::lock_guard g(queueLock_);
    queue_.clear();
    for (int i = 0; i < n; ++i)
        queue_.push_back(i);
    // The total that PostProgress measures progress against.
    QueueSize = n;
    return n;
}

int TWork::PopIndex()
{
    std::lock_guard g(queueLock_);
    if (queue_.empty())
        return -1;
    // First in, first out, so messages are handed out in index order.
    const int i = queue_.front();
    queue_.pop_front();
    return i;
}

int TWork::QueueLength() const
{
    std::lock_guard g(queueLock_);
    return static_cast<int>(queue_.size());
}

void TWork::SetProgressReceiver(QObject *receiver, std::function<void(int, int)> handler)
{
    std::lock_guard g(receiverLock_);
    progressReceiver_ = receiver;
    progressHandler_ = std::move(handler);
}

void TWork::PostProgress()
{
    const int total = QueueSize.load();
    // Indexes already popped count as done even while still in flight. For example, with a total
    // of 10 and 4 still queued, done is 6.
    const int done = std::max(0, total - QueueLength());
    // The receiver goes only after it has let go of the work (under this
    // lock), so it is alive while the call is posted.
    std::lock_guard g(receiverLock_);
    if (!progressReceiver_ || !progressHandler_)
        return;
    // The guarded pointer lets the queued call skip the handler if the receiver is gone by the
    // time it runs. The handler is captured by copy, so a later SetProgressReceiver does not
    // change a call already posted.
    QPointer<QObject> target = progressReceiver_;
    QMetaObject::invokeMethod(
        progressReceiver_.data(),
        [target, handler = progressHandler_, done, total] {
            if (target)
                handler(done, total);
        },
        Qt::QueuedConnection);
}

// ---- Making and loading -------------------------------------------------------------

TWork *CreateWork(const QString &name, int workId, const QString &sender, const QStringList &clientIds,
                  const QStringList &phones, const QStringList &texts)
{
    if (sender.isEmpty())
        raise(QStringLiteral("Не указано \"От кого\"!"));
    if (!SmsXmlFieldAllowed(sender))
        raise(QStringLiteral("Недопустимый символ в \"Имени отправителя\"!"));
    if (texts.isEmpty())
        raise(QStringLiteral("Не указан текст"));
    // Fewer texts than phones are allowed only with exactly one text. With 3 phones, 2 texts
    // raise, while 1 text makes a general work. More texts than phones pass, and the work is not
    // general.
    if (texts.size() < phones.size() && texts.size() != 1)
        raise(QStringLiteral("Количество номеров телефонов - %1, Количество сообщений - %2")
                  .arg(phones.size())
                  .arg(texts.size()));
    auto *w = new TWork(name, workId, sender);
    // The work is deleted if filling it throws, and the exception goes on to the caller.
    try {
        w->ClientIds.Assign(clientIds);
        w->Phones.Assign(phones);
        w->Texts.Assign(texts);
        w->ResizeLists();
        // Set after the lists are sized; one phone with one text is not general, and TextOf
        // returns text 0 either way.
        w->General = texts.size() < phones.size();
    } catch (...) {
        delete w;
        throw;
    }
    return w;
}

TWork *LoadWork(fb::DataSet &works, fb::DataSet &messages)
{
    const QString name = DataSetFieldAsString(works, QStringLiteral("workname"));
    // A non-integer id reads as 0, which WriteWork replaces with a new id from the sequence.
    const int id = DataSetFieldAsString(works, QStringLiteral("work_id")).toInt();
    const QString sender = DataSetFieldAsString(works, QStringLiteral("FromText"));

    QStringList clientIds, phones, msgIds, statuses, codes, prices, sent, done, texts;
    // Walks the message rows from the first to the end, leaving the data set at its end.
    messages.first();
    while (!messages.eof()) {
        clientIds << DataSetFieldAsString(messages, QStringLiteral("id_client"));
        phones << DataSetFieldAsString(messages, QStringLiteral("tel"));
        msgIds << DataSetFieldAsString(messages, QStringLiteral("smsid"));
        statuses << DataSetFieldAsString(messages, QStringLiteral("status"));
        codes << DataSetFieldAsString(messages, QStringLiteral("statusex"));
        prices << numberText(messages, QStringLiteral("smsprice"));
        sent << DataSetFieldAsString(messages, QStringLiteral("smssent"));
        done << DataSetFieldAsString(messages, QStringLiteral("smsdone"));
        const QString text = DataSetFieldAsString(messages, QStringLiteral("smstext"));
        // Rows with an empty text add none, so texts can be shorter than phones.
        if (!text.isEmpty())
            texts << text;
        messages.next();
    }
    if (phones.isEmpty() || texts.isEmpty())
        return nullptr;
    // A general work stores its one text on every row: rows that all carry
    // the same text are read back as one general work, so that a refresh
    // writes every row again instead of only the accepted ones.
    if (texts.size() != phones.size() || (phones.size() > 1 && texts.count(texts.first()) == texts.size()))
        texts = QStringList{texts.first()};

    // CreateWork checks the stored sender again, so a row whose FromText is empty raises here.
    TWork *w = CreateWork(name, id, sender, clientIds, phones, texts);
    try {
        w->Stored = true;
        w->fGlobalPrice = numberText(works, QStringLiteral("price"));
        for (int i = 0; i < phones.size(); ++i) {
            w->MessageIds.PutStr(i, msgIds[i]);
            w->Prices.PutStr(i, prices[i]);
            w->SentDates.PutStr(i, sent[i]);
            w->DoneDates.PutStr(i, done[i]);
            // A non-integer status or code raises, and the half-built work is deleted below.
            w->smsstatus.Put(i, strToInt(statuses[i]));
            w->ResultCodes.Put(i, strToInt(codes[i]));
        }
    } catch (...) {
        delete w;
        throw;
    }
    return w;
}

// ---- Writing -----------------------------------------------------------------------------

int NewWorkId()
{
    if (!SmsDatabase)
        raise(QStringLiteral("Ошибка получения work_id"));
    // Takes the next value of the sequence through the one-row system table.
    const QString v = SmsDatabase->SelectString(QStringLiteral("select next value for seq_work from RDB$DATABASE"));
    bool ok = false;
    const int id = v.toInt(&ok);
    if (!ok)
        raise(QStringLiteral("Ошибка получения work_id"));
    return id;
}

QString SqlQuotedPrice(const QString &price)
{
    if (price.isEmpty())
        return QStringLiteral("null");
    // For example, "1,5" gives '1.5'.
    return QLatin1Char('\'') + CommaToDot(price) + QLatin1Char('\'');
}

void WriteWork(TWork *work)
{
    if (!work)
        return;
    if (!SmsDatabase)
        raise(QStringLiteral("Нет соединения с базой данных"));
    // Holds the state lock for the whole write; the Unlocker below releases it on every exit,
    // throws included.
    work->Lock(phWrite);
    struct Unlocker {
        TWork *w;
        ~Unlocker() { w->Unlock(); }
    } unlocker{work};

    work->RowsWritten = 0;
    // The new id is kept in the work, so a later write updates the same WORK row.
    if (work->WorkId <= 0)
        work->WorkId = NewWorkId();
    const int id = work->WorkId;
    const QString added = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    const int n = work->Count();
    const bool general = work->General;
    // A work read back from the tables writes back every row it read: the
    // rows are deleted and inserted again, none is left out.
    // After a send every row is written: the messages it left untried are
    // recorded as not sent.
    const bool everyRow = general || work->Stored || work->SendEnded;

    fb::Database &db = SmsDatabase->FIB_DB;
    fb::Transaction tr(db, kWriteParams);
    // Errors from the rollback are swallowed, so the exception that caused it is the one that
    // propagates.
    auto rollback = [&tr] {
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
        }
    };
    fb::Query insertSms(db, tr);
    fb::Query badPhone(db, tr);
    try {
        std::lock_guard g(db.mutex());
        tr.start();
        fb::Query q(db, tr);
        q.setSQL(QStringLiteral("select work_id from work where work_id = ?"));
        q.setParams({id});
        q.execQuery();
        const bool exists = !q.eof();
        q.close();
        int delivered = 0;
        // Counts the statuses that SmsStatusSent accepts: statuses [2,6,10] give 2.
        for (int i = 0; i < n; ++i)
            if (SmsStatusSent(work->smsstatus.Get(i)))
                ++delivered;
        if (exists) {
            q.setSQL(QStringLiteral("update work set workname = ?, notes = ?, deleted = ?, price = ?, fromtext = ?, "
                                    "delivered = ? where work_id = ?"));
            q.setParams({work->Name, QString(), 0, priceValue(work->fGlobalPrice), work->Sender, delivered, id});
        } else {
            q.setSQL(QStringLiteral("insert into work(work_id, workname, date_do, added, sended, delivered, notes, "
                                    "deleted, price, fromtext) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            q.setParams({id, work->Name, QDate::currentDate(), added, n, delivered, QString(), 0,
                         priceValue(work->fGlobalPrice), work->Sender});
        }
        q.execQuery();
        q.close();
        q.setSQL(QStringLiteral("delete from sms where work_id = ?"));
        q.setParams({id});
        q.execQuery();
        insertSms.setSQL(QStringLiteral(
            "insert into sms(work_id, sms_id, id_client, tel, smsid, smstext, status, statusex, smssent, smsdone, "
            "smsprice) values(?, next value for seq_sms, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Prepared once and executed for each row.
        insertSms.prepare();
        badPhone.setSQL(QStringLiteral("update clients set bad_phone = 1 where id_client = ?"));
    } catch (...) {
        rollback();
        throw;
    }

    // A personal text can be longer than the history keeps: the row keeps
    // as much of it as its column holds (the message went out whole).
    const int textWidth = textlimit::ofColumn(db, QStringLiteral("SMS"), QStringLiteral("SMSTEXT"));
    // The rows go in portions, so that other users of the connection get
    // their turn in between.
    constexpr int portion = 500;
    // The connection's mutex is released between portions while the transaction stays open. For
    // example, n = 1200 runs 0–499, 500–999 and 1000–1199.
    for (int start = 0; start < n; start += portion) {
        std::lock_guard g(db.mutex());
        for (int i = start; i < std::min(n, start + portion); ++i) {
            const int status = work->smsstatus.Get(i);
            if (!everyRow && status < 2)
                continue;
            try {
                // A blank client id is stored as null; a non-integer one raises and is handled as
                // a failed row below.
                const QString clientText = work->ClientIds.Has(i) ? work->ClientIds.GetStr(i).trimmed() : QString();
                QVariant client;
                if (!clientText.isEmpty())
                    client = strToInt(clientText);
                const int code = work->ResultCodes.Get(i);
                // A message that never went out costs nothing, whatever was
                // asked for it before (the campaign's cost sums these).
                const QVariant price = status == 0 ? QVariant() : priceValue(work->Prices.GetStr(i));
                insertSms.setParams({id, client, work->Phones.GetStr(i), work->MessageIds.GetStr(i),
                                     textlimit::cut(work->TextOf(i), textWidth),
                                     status, code, work->SentDates.GetStr(i), work->DoneDates.GetStr(i), price});
                insertSms.execQuery();
                if (insertSms.rowsAffected() < 1)
                    raise(QStringLiteral("Ошибка добавления в таблицу смс"));
                // A result code of -4 marks the client's phone as bad, but only when the row has a
                // client.
                if (code == -4 && !client.isNull()) {
                    badPhone.setParams({client});
                    badPhone.execQuery();
                }
            } catch (...) {
                // A statement cut by the end of the run fails the whole
                // write: its caller writes again, every row.
                if (db.cancelRequested()) {
                    rollback();
                    throw;
                }
                // The row is logged and the loop moves on. RowsWritten still counts it.
                const QString msg = QStringLiteral("Ошибка добавления в таблицу смс ") + CurrentExceptionMessage();
                SmsEngineLog.AddStr(msg);
                QZ_TRACE(msg);
            }
            ++work->RowsWritten;
        }
    }

    try {
        std::lock_guard g(db.mutex());
        // A general work keeps fGlobalPrice as its price.
        if (!general) {
            try {
                fb::Query q(db, tr);
                // The cost is what the accepted messages cost: null when the
                // gateway accepted none (the estimate is no cost).
                q.setSQL(QStringLiteral("update work set price = (select sum(smsprice) from sms where "
                                        "work_id = ?) where work_id = ?"));
                q.setParams({id, id});
                q.execQuery();
            } catch (...) {
            }
        }
        // The statements are closed before the commit.
        insertSms.close();
        badPhone.close();
        tr.commit();
    } catch (...) {
        rollback();
        throw;
    }
}

// ---- Status texts --------------------------------------------------------------------------

QString SmsStatusText(int status)
{
    switch (status) {
    case 0: return QStringLiteral("Ожидает отправки на сервер");
    case 1: return QStringLiteral("Отправляется");
    case 2: return QStringLiteral("Отправлено");
    case SmsFateUnknown: return QStringLiteral("Неизвестно, отправлено ли");
    case 6: return QStringLiteral("Не отправлено");
    case 7: return QStringLiteral("Не получилось отправить абоненту");
    case 8: return QStringLiteral("Отправлено");
    case 9: return QStringLiteral("Не доставлено");
    case 10: return QStringLiteral("Доставлено");
    case 11: return QStringLiteral("Оператор не обслуживается");
    case 12: return QStringLiteral("Неверный номер");
    case 13: return QStringLiteral("Неправильное имя «От кого»");
    case 14: return QStringLiteral("Недостаточно средств");
    case 15: return QStringLiteral("Ошибка в XML");
    case 16: return QStringLiteral("Неправильный логин и/или пароль");
    default: return QStringLiteral("???");
    }
}

bool SmsStatusSent(int status)
{
    // Status 9, not delivered, still counts, because the gateway took the message.
    return status == 2 || (status >= 8 && status <= 10);
}

QColor SmsStatusColor(int status)
{
    switch (status) {
    case 1: return QColor(0xC0, 0xC0, 0xC0);
    case 2: return QColor(0xA6, 0xCA, 0xF0);
    case 3: return QColor(0x80, 0x80, 0x80);
    case 6:
    case 7: return QColor(0xFF, 0x00, 0x00);
    case 10: return QColor(0xFF, 0xFF, 0x00);
    // Statuses 8 and 9, among others, fall to white.
    default: return QColor(0xFF, 0xFF, 0xFF);
    }
}

// ---- Data-set helpers -------------------------------------------------------------------------

void ReopenDataSet(fb::DataSet &dataSet, bool disableControls, const QString &keyField)
{
    const bool wasOpen = dataSet.active();
    QVariant key;
    // The key is saved only when the data set is open, a key field is named and there is a record;
    // a closed data set is simply opened.
    if (wasOpen && !keyField.isEmpty() && !dataSet.isEmpty())
        key = dataSet.fieldByName(keyField).value();
    bool disabled = false;
    if (wasOpen) {
        if (disableControls) {
            dataSet.disableControls();
            disabled = true;
        }
        dataSet.close();
    }
    try {
        dataSet.open();
        if (!key.isNull())
            dataSet.locate(keyField, {key}, true);
    } catch (...) {
        // On failure the controls are enabled again before rethrowing, so they are not left
        // disabled.
        if (disabled)
            dataSet.enableControls();
        throw;
    }
    if (disabled)
        dataSet.enableControls();
}

void CloseDataSet(fb::DataSet &dataSet)
{
    // Closes only when the data set is open.
    if (dataSet.active())
        dataSet.close();
}
