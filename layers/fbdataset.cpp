// The buffered data set.  Rows are kept compactly: one block per row holding
// an 8-byte slot per column, a null bitmap, a bitmap of the blobs already
// read and the bytes of the texts and read blobs; values are decoded when
// read.  A blob column is fetched as its blob id; its content is read the
// first time the value is asked for and then kept in the row.
#include "fbdb.h"
#include "cp1251.h"
#include "fbstatement.h"
#include "ownwrites.h"

#include <QRegularExpression>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <new>
#include <unordered_map>
#include <algorithm>

#include <sys/mman.h>

namespace fb {

namespace {

enum Kind : unsigned char { KInt, KDouble, KTimestamp, KDate, KTime, KBool, KText, KBytes, KNull };

Kind kindOf(short sqltype, short subtype)
{
    switch (sqltype) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return KInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return KDouble;
    case SQL_TIMESTAMP:
        return KTimestamp;
    case SQL_TYPE_DATE:
        return KDate;
    case SQL_TYPE_TIME:
        return KTime;
    case SQL_BOOLEAN:
        return KBool;
    case SQL_TEXT:
    case SQL_VARYING:
        return (subtype & 0xff) == 1 ? KBytes : KText;
    case SQL_BLOB:
        return subtype == 1 ? KText : KBytes;
    default:
        return KNull;
    }
}

int64_t pow10i(int n)
{
    int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

QDateTime toDateTimeLoose(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QString: {
        QString s = v.toString().trimmed();
        for (const char *f : {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy hh:mm", "dd.MM.yyyy", "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd"}) {
            QDateTime dt = QDateTime::fromString(s, QString::fromLatin1(f));
            if (dt.isValid())
                return dt;
        }
        throw Error(QStringLiteral("'%1' is not a valid date").arg(s));
    }
    default:
        return v.toDateTime();
    }
}

}  // namespace

struct DataSet::Row {
    quint64 bookmark = 0;
    char *data = nullptr;           // in the arena, or own's block
    std::unique_ptr<char[]> own;    // the block of a row made or grown later
    uint32_t size = 0;
    bool inArena = false;           // the row itself was placed in the arena
    void setData(std::unique_ptr<char[]> block, uint32_t bytes)
    {
        own = std::move(block);
        data = own.get();
        size = bytes;
    }
};

namespace {

// A block of memory for rows.  A full-size one is mapped on its own and may
// be backed by large pages, which the system supplies far faster than the
// same memory in small ones (the first open of a big list).
class Chunk {
public:
    static constexpr size_t kFull = size_t(2) << 20;
    explicit Chunk(size_t size) : size_(size)
    {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (size == kFull) {
            // Twice the size, cut down to the aligned middle.
            void *m = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m != MAP_FAILED) {
                char *raw = static_cast<char *>(m);
                char *p = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + size - 1) & ~(size - 1));
                if (p > raw)
                    munmap(raw, static_cast<size_t>(p - raw));
                if (p + size < raw + 2 * size)
                    munmap(p + size, static_cast<size_t>(raw + 2 * size - (p + size)));
                madvise(p, size, MADV_HUGEPAGE);
                p_ = p;
                mapped_ = true;
                return;
            }
        }
#endif
        p_ = new char[size];
    }
    ~Chunk() { release(); }
    Chunk(Chunk &&o) noexcept : p_(std::exchange(o.p_, nullptr)), size_(o.size_), mapped_(o.mapped_) {}
    Chunk &operator=(Chunk &&o) noexcept
    {
        if (this != &o) {
            release();
            p_ = std::exchange(o.p_, nullptr);
            size_ = o.size_;
            mapped_ = o.mapped_;
        }
        return *this;
    }
    char *data() const { return p_; }
    size_t size() const { return size_; }

private:
    void release()
    {
        if (!p_)
            return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (mapped_) {
            munmap(p_, size_);
            p_ = nullptr;
            return;
        }
#endif
        delete[] p_;
        p_ = nullptr;
    }
    char *p_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

// Full-size chunks of closed data sets, kept for the next open: memory the
// process holds already is much cheaper to fill than fresh pages from the
// system (a list's reopening after a filter change or a refresh).  Kept up
// to a bound; the rest goes back.
//
// The first touch of fresh pages is most of what a big first open pays for
// its memory (the system clears every page, and a virtual machine's host
// maps it too).  Once a data set fills full-size chunks, a helper thread
// keeps a few fresh ones mapped and touched in the pool ahead of it, so the
// fetch no longer waits for that.
struct ChunkPool {
    static constexpr size_t kKeep = 32;  // chunks
    static constexpr size_t kAhead = 4;  // ready chunks the helper keeps
    std::mutex mutex;
    std::condition_variable wanted;
    std::vector<Chunk> chunks;
    bool helperRunning = false;

    // A full-size chunk from the pool, or none; asks the helper for more.
    std::optional<Chunk> take()
    {
        std::optional<Chunk> c;
        std::lock_guard lock(mutex);
        if (!chunks.empty()) {
            c.emplace(std::move(chunks.back()));
            chunks.pop_back();
        }
        if (!helperRunning) {
            helperRunning = true;
            try {
                std::thread([this] { prepareAhead(); }).detach();
            } catch (const std::system_error &) {
                helperRunning = false;  // no thread: the fetch maps its own
            }
        }
        wanted.notify_one();
        return c;
    }
    void giveBack(std::vector<Chunk> &from)
    {
        std::lock_guard lock(mutex);
        for (auto &c : from)
            if (c.size() == Chunk::kFull && chunks.size() < kKeep)
                chunks.push_back(std::move(c));
    }

private:
    // Runs for the rest of the process (the pool is never destroyed).
    void prepareAhead()
    {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wanted.wait(lock, [this] { return chunks.size() < kAhead; });
            }
            Chunk c(Chunk::kFull);
            volatile char *p = c.data();
            for (size_t i = 0; i < c.size(); i += 4096)
                p[i] = 0;
            std::lock_guard lock(mutex);
            if (chunks.size() < kKeep)
                chunks.push_back(std::move(c));
        }
    }
};

ChunkPool &chunkPool()
{
    static auto *pool = new ChunkPool;  // outlives every data set
    return *pool;
}

}  // namespace

// Fetched rows, each its header and its block, one after another in chunks
// that grow from small to full size: a fetch makes no heap allocation per
// row, and a small data set takes little.  The chunks go when the data set
// closes or opens again; until then a deleted row's bytes stay.
struct DataSet::RowArena {
    static constexpr size_t kFirst = size_t(16) << 10;
    // A row of up to this size is written straight into the room reserved
    // for the longest one the select can give.
    static constexpr size_t kOnePass = size_t(64) << 10;
    std::vector<Chunk> chunks;
    char *next = nullptr;
    size_t left = 0;
    size_t nextSize = kFirst;
    // The program's own writes noted before the rows were fetched (see
    // WriteJournal::mark): only a later one explains a change of a row.
    quint64 journalMark = 0;
    ~RowArena() { clear(); }
    // Room for n bytes at the returned address (8-byte aligned).
    char *reserve(size_t n)
    {
        if (n <= left)
            return next;
        size_t size = nextSize;
        while (size < n && size < Chunk::kFull)
            size *= 2;
        size = std::max(size, n);  // a row longer than a full chunk
        nextSize = std::min(Chunk::kFull, size * 2);
        std::optional<Chunk> chunk;
        if (size == Chunk::kFull)
            chunk = chunkPool().take();
        if (!chunk)
            chunk.emplace(size);
        chunks.push_back(std::move(*chunk));
        next = chunks.back().data();
        left = size;
        return next;
    }
    // Takes n bytes of the room just reserved.
    void commit(size_t n)
    {
        n = std::min(left, (n + 7) & ~size_t(7));
        next += n;
        left -= n;
    }
    void clear()
    {
        next = nullptr;
        left = 0;
        nextSize = kFirst;
        if (chunks.empty())
            return;
        chunkPool().giveBack(chunks);
        chunks.clear();
    }
};

void DataSet::RowRelease::operator()(Row *r) const
{
    if (r->inArena)
        r->~Row();
    else
        delete r;
}

void DataSet::clearRows()
{
    rows_.clear();
    hidden_.clear();
    if (arena_)
        arena_->clear();
}

// Column type word: the kind in the low byte, the decimal scale above it and
// a flag for the columns that are blobs on the server.  A blob column has no
// scale; its bit 0x2000 marks a Windows-1251 text blob fetched as binary.
constexpr short kBlobColumn = 0x4000;
constexpr short kCp1251Blob = 0x2000;

struct RowCodec {
    int ncols;
    size_t fixed;  // slots + null bitmap + bitmap of blobs read
    explicit RowCodec(int n) : ncols(n), fixed(static_cast<size_t>(n) * 8 + 2 * static_cast<size_t>((n + 7) / 8)) {}
    static bool nullAt(const char *d, int ncols, int col) { return d[ncols * 8 + col / 8] & (1 << (col % 8)); }
    static bool loadedAt(const char *d, int ncols, int col)
    {
        return d[ncols * 8 + (ncols + 7) / 8 + col / 8] & (1 << (col % 8));
    }
    static void setLoaded(char *d, int ncols, int col)
    {
        d[ncols * 8 + (ncols + 7) / 8 + col / 8] |= static_cast<char>(1 << (col % 8));
    }
};

DataSet::DataSet(Database &db) : db_(&db) {}

DataSet::~DataSet()
{
    try {
        close();
    } catch (...) {
    }
}

Transaction *DataSet::transaction() const
{
    Transaction *t = tr_ ? tr_ : db_->defaultTransaction();
    if (!t)
        throw Error(QStringLiteral("Набору данных %1 не назначена транзакция").arg(objectName));
    return t;
}

Transaction *DataSet::updateTransaction() const
{
    Transaction *t = utr_ ? utr_ : db_->defaultUpdateTransaction();
    if (!t)
        t = transaction();
    return t;
}

void DataSet::setSelectSQL(const QString &s)
{
    selectSQL_ = s;
}

bool DataSet::setFilterMarker(const QString &marker, const QString &condition)
{
    QStringList lines = selectSQL_.split('\n');
    bool found = false;
    for (QString &line : lines) {
        QString t = line.trimmed();
        if (t.startsWith(marker)) {
            line = marker + condition;
            found = true;
            break;
        }
    }
    if (found)
        selectSQL_ = lines.join('\n');
    return found;
}

void DataSet::setGenerator(const QString &field, const QString &generator, int step)
{
    genField_ = field;
    genName_ = generator;
    genStep_ = step;
}

void DataSet::setParam(const QString &name, const QVariant &v)
{
    QString n = name.toUpper();
    for (auto &p : params_)
        if (p.first == n) {
            p.second = v;
            return;
        }
    params_.emplace_back(n, v);
}

QVariant DataSet::paramValue(const QString &name) const
{
    QString n = name.toUpper();
    for (auto &p : params_)
        if (p.first == n)
            return p.second;
    return QVariant();
}

void DataSet::buildFields()
{
    fields_.clear();
}

void DataSet::open()
{
    std::lock_guard lock(db_->mutex());
    if (active())
        close();
    if (beforeOpen)
        beforeOpen(*this);
    Transaction &tr = *transaction();
    Query q(*db_, tr);
    q.setSQL(selectSQL_);
    for (int i = 0; i < q.paramCount(); ++i) {
        Param &p = q.param(i);
        p.setValue(p.name().isEmpty() ? positional_.value(i) : paramValue(p.name()));
    }
    clearRows();
    blobReads_ = 0;
    const quint64 journalMark = db_->writeJournal().mark();
    try {
        fetchAll(q);
        arena_->journalMark = journalMark;
        if (rowFilter_)
            applyRowFilter();
        orderRows(sortOrderColumns());
    } catch (...) {
        // A failed open leaves the data set closed and empty.
        clearRows();
        fields_.clear();
        colTypes_.clear();
        cur_ = -1;
        eof_ = bof_ = true;
        bmDirty_ = true;
        notify(Change::Reset);
        throw;
    }
    state_ = State::Browse;
    openedSQL_ = selectSQL_;
    changedSinceOpen_ = false;
    openedParams_ = params_;
    openedPositional_ = positional_;
    cur_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    bmDirty_ = true;
    notify(Change::Reset);
    if (afterOpen)
        afterOpen(*this);
    if (afterScroll && !controlsDisabled_)
        afterScroll(*this);
}

void DataSet::fetchAll(Query &q)
{
    rows_.clear();
    // The statement object is private to Query; fetch through a statement
    // of our own so the raw buffers can be copied without decoding.
    Statement st(*db_);
    st.setSQL(q.sql(), true);
    Transaction &tr = q.transaction();
    const std::vector<short> raw = cp1251TextBlobs_ ? wrapCp1251TextBlobs(st, tr) : std::vector<short>();
    for (int i = 0; i < q.paramCount(); ++i)
        st.params()[i].setValue(q.param(i).value());
    st.execute(tr);
    fetchSerial_ = tr.serial();
    const int n = st.columnCount();
    const auto &cols = st.columns();
    fields_.clear();
    fields_.resize(n);
    colTypes_.assign(n, 0);
    std::vector<Kind> kinds(n);
    std::vector<short> scales(n), subtypes(n);
    for (int i = 0; i < n; ++i) {
        // A text column fetched as its Windows-1251 bytes stays text.
        const short subtype = i < static_cast<int>(raw.size()) && raw[i] ? raw[i] : cols[i].subtype;
        Field &f = fields_[i];
        f.name_ = cols[i].name;
        f.type_ = fieldTypeOf(cols[i].sqltype, subtype, cols[i].scale);
        f.size_ = cols[i].charLen;
        f.scale_ = cols[i].scale;
        f.sqltype_ = cols[i].sqltype;
        f.subtype_ = subtype;
        f.index_ = i;
        f.get_ = [this](int idx) -> QVariant {
            if (state_ == State::Edit || state_ == State::Insert)
                return idx < editBuf_.size() ? editBuf_[idx] : QVariant();
            return cur_ >= 0 && cur_ < static_cast<int>(rows_.size()) ? cellValue(*rows_[cur_], idx) : QVariant();
        };
        f.set_ = [this](int idx, const QVariant &v) {
            if (state_ != State::Edit && state_ != State::Insert)
                throw Error(QStringLiteral("Набор данных %1 не в режиме редактирования").arg(objectName));
            editBuf_[idx] = v;
            notify(Change::Row, cur_);
        };
        colTypes_[i] = cols[i].sqltype;
        kinds[i] = kindOf(cols[i].sqltype, subtype);
        scales[i] = cols[i].scale;
        subtypes[i] = subtype;
    }
    RowCodec codec(n);
    // The longest row the select can give: each row is written straight
    // into the arena's room for it, and only its real length is taken.
    // Past a size where that wastes too much of a chunk, the length is
    // counted first.
    // Windows-1251 bytes are stored as UTF-8 (up to three bytes each).
    std::vector<char> cp(n, 0);
    size_t maxVar = 0;
    for (int i = 0; i < n; ++i)
        if (cols[i].sqltype == SQL_TEXT || cols[i].sqltype == SQL_VARYING) {
            cp[i] = i < static_cast<int>(raw.size()) && raw[i] ? 3 : 0;
            maxVar += static_cast<size_t>(static_cast<unsigned short>(st.outVar(i).sqllen)) * (cp[i] ? 3 : 1);
        }
    rawText_.assign(cp.begin(), cp.end());
    const size_t head = (sizeof(Row) + 7) & ~size_t(7);
    const bool onePass = head + codec.fixed + maxVar <= RowArena::kOnePass;
    if (!arena_)
        arena_ = std::make_unique<RowArena>();
    RowArena &arena = *arena_;
    auto textLen = [&](int i, const XSQLVAR &v) {
        int len = v.sqllen;
        if (kinds[i] == KText)
            while (len > 0 && v.sqldata[len - 1] == ' ')
                --len;
        return len;
    };
    while (true) {
        if (db_->cancelRequested())
            throw Error(QStringLiteral("Чтение набора данных %1 прервано").arg(objectName));
        if (!st.fetch())
            break;
        size_t varSize = maxVar;
        if (!onePass) {
            varSize = 0;
            for (int i = 0; i < n; ++i) {
                const XSQLVAR &v = st.outVar(i);
                if ((v.sqltype & 1) && *v.sqlind < 0)
                    continue;
                if (cols[i].sqltype == SQL_TEXT) {
                    varSize += textLen(i, v) * (cp[i] ? 3 : 1);
                } else if (cols[i].sqltype == SQL_VARYING) {
                    short len;
                    memcpy(&len, v.sqldata, 2);
                    varSize += static_cast<size_t>(len) * (cp[i] ? 3 : 1);
                }
            }
        }
        char *room = arena.reserve(head + codec.fixed + varSize);
        RowPtr row(new (room) Row);
        row->inArena = true;
        row->bookmark = nextBookmark_++;
        char *d = room + head;
        row->data = d;
        memset(d, 0, codec.fixed);
        size_t off = codec.fixed;
        for (int i = 0; i < n; ++i) {
            const XSQLVAR &v = st.outVar(i);
            char *slot = d + i * 8;
            if ((v.sqltype & 1) && *v.sqlind < 0) {
                d[n * 8 + i / 8] |= static_cast<char>(1 << (i % 8));
                continue;
            }
            auto putVar = [&](const char *src, uint32_t len) {
                uint32_t o = static_cast<uint32_t>(off);
                if (cp[i] && len)
                    len = static_cast<uint32_t>(cp1251ToUtf8(src, len, d + off));
                else if (len)
                    memcpy(d + off, src, len);
                memcpy(slot, &o, 4);
                memcpy(slot + 4, &len, 4);
                off += len;
            };
            switch (cols[i].sqltype) {
            case SQL_TEXT:
                putVar(v.sqldata, static_cast<uint32_t>(textLen(i, v)));
                break;
            case SQL_VARYING: {
                short len;
                memcpy(&len, v.sqldata, 2);
                putVar(v.sqldata + 2, static_cast<uint32_t>(len));
                break;
            }
            case SQL_BLOB:  // the id; the content is read on demand
                memcpy(slot, v.sqldata, sizeof(ISC_QUAD));
                break;
            case SQL_SHORT: {
                int16_t x;
                memcpy(&x, v.sqldata, 2);
                int64_t y = x;
                memcpy(slot, &y, 8);
                break;
            }
            case SQL_LONG: {
                int32_t x;
                memcpy(&x, v.sqldata, 4);
                int64_t y = x;
                memcpy(slot, &y, 8);
                break;
            }
            case SQL_FLOAT: {
                float x;
                memcpy(&x, v.sqldata, 4);
                double y = x;
                memcpy(slot, &y, 8);
                break;
            }
            case SQL_BOOLEAN:
                slot[0] = v.sqldata[0];
                break;
            case SQL_TYPE_DATE:
            case SQL_TYPE_TIME:
                memcpy(slot, v.sqldata, 4);
                break;
            default:  // INT64, DOUBLE, TIMESTAMP: 8 bytes as they come
                memcpy(slot, v.sqldata, 8);
                break;
            }
        }
        row->size = static_cast<uint32_t>(off);
        arena.commit(head + off);
        rows_.push_back(std::move(row));
    }
    // Store the kinds for decoding.
    for (int i = 0; i < n; ++i)
        colTypes_[i] = static_cast<short>(static_cast<short>(kinds[i]) |
                                          static_cast<short>(scales[i] < 0 ? ((-scales[i]) << 8) : 0) |
                                          (cols[i].sqltype == SQL_BLOB ? kBlobColumn : 0) |
                                          (cols[i].sqltype == SQL_BLOB && i < static_cast<int>(raw.size()) && raw[i]
                                               ? kCp1251Blob
                                               : 0));
}

void DataSet::putBlob(Row &r, int col, const QVariant &v) const
{
    const int n = static_cast<int>(fields_.size());
    QByteArray content;
    if (!v.isNull())
        content = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
    // The row block grows by the content, placed after the bytes it holds.
    const uint32_t off = r.size, len = static_cast<uint32_t>(content.size());
    std::unique_ptr<char[]> data(new char[static_cast<size_t>(r.size) + len]);
    memcpy(data.get(), r.data, r.size);
    if (len)
        memcpy(data.get() + off, content.constData(), len);
    char *slot = data.get() + col * 8;
    memcpy(slot, &off, 4);
    memcpy(slot + 4, &len, 4);
    if (v.isNull())
        data[n * 8 + col / 8] |= static_cast<char>(1 << (col % 8));
    RowCodec::setLoaded(data.get(), n, col);
    r.setData(std::move(data), off + len);
    ++blobReads_;
}

void DataSet::loadBlob(const Row &row, int col) const
{
    // Rows live on the heap as non-const objects; the const view is the
    // data set's, not the row's.
    Row &r = const_cast<Row &>(row);
    Transaction &tr = *transaction();
    if (fetchSerial_ != 0 && tr.serial() == fetchSerial_) {
        ISC_QUAD id;
        memcpy(&id, r.data + col * 8, sizeof id);
        try {
            QByteArray bytes = readBlob(*db_, id, tr);
            putBlob(r, col, (colTypes_[col] & kCp1251Blob) ? QVariant(cp1251BlobText(bytes)) : QVariant(bytes));
            return;
        } catch (const Error &e) {
            // Another user changed the row since the fetch and the engine
            // has collected the old version with its blob: the row is read
            // again by its key below, which gives the current content.
            const bool gone = e.hasCode(isc_bad_segstr_id) ||
                              (e.hasCode(isc_random) && e.message().contains(QLatin1String("BLOB not found"),
                                                                              Qt::CaseInsensitive));
            if (!gone || refreshSQL_.trimmed().isEmpty())
                throw;
        }
    }
    // The server honours a blob id only in the transaction that fetched it.
    // That one has ended (or the blob is gone): read the row's blobs again
    // through the refresh text.
    const int n = static_cast<int>(fields_.size());
    if (refreshSQL_.trimmed().isEmpty())
        throw Error(QStringLiteral("%1: транзакция, в которой открыт набор данных, завершена; откройте его заново")
                        .arg(objectName));
    Query q(*db_, tr);
    q.setSQL(refreshSQL_);
    for (int i = 0; i < q.paramCount(); ++i) {
        Param &p = q.param(i);
        QString name = p.name();
        if (name.startsWith("OLD_") && fieldIndex(name.mid(4)) >= 0)
            name = name.mid(4);
        const int idx = fieldIndex(name);
        const bool unread = idx >= 0 && (colTypes_[idx] & kBlobColumn) && !RowCodec::nullAt(r.data, n, idx) &&
                            !RowCodec::loadedAt(r.data, n, idx);
        p.setValue(idx < 0 ? paramValue(name) : unread ? QVariant() : cellValue(r, idx));
    }
    q.execQuery();
    if (q.eof())
        throw Error(QStringLiteral("%1: запись не найдена").arg(objectName));
    for (int c = 0; c < n; ++c) {
        if (!(colTypes_[c] & kBlobColumn) || RowCodec::nullAt(r.data, n, c) ||
            RowCodec::loadedAt(r.data, n, c))
            continue;
        if (Field *f = q.findField(fields_[c].name_))
            putBlob(r, c, f->value());
    }
    q.close();
    if (!RowCodec::loadedAt(r.data, n, col))
        throw Error(QStringLiteral("%1: поле '%2' не прочитано").arg(objectName, fields_[col].name_));
}

void DataSet::loadBlobs(int col) const
{
    if (col < 0 || col >= static_cast<int>(colTypes_.size()) || !(colTypes_[col] & kBlobColumn))
        return;
    const int n = static_cast<int>(fields_.size());
    std::lock_guard lock(db_->mutex());
    for (const auto &r : rows_)
        if (!RowCodec::nullAt(r->data, n, col) && !RowCodec::loadedAt(r->data, n, col))
            loadBlob(*r, col);
}

QVariant DataSet::cellValue(const Row &r, int col) const
{
    const int n = static_cast<int>(fields_.size());
    if (col < 0 || col >= n)
        return QVariant();
    if (colTypes_[col] & kBlobColumn) {
        // Read on first use; the lock keeps the row block steady while
        // another thread may replace it.
        std::lock_guard lock(db_->mutex());
        const char *d = r.data;
        if (RowCodec::nullAt(d, n, col))
            return QVariant();
        if (!RowCodec::loadedAt(d, n, col))
            loadBlob(r, col);
        d = r.data;
        if (RowCodec::nullAt(d, n, col))
            return QVariant();
        uint32_t off, len;
        memcpy(&off, d + col * 8, 4);
        memcpy(&len, d + col * 8 + 4, 4);
        if ((colTypes_[col] & 0xff) == KText)
            return QString::fromUtf8(d + off, len);
        return QByteArray(d + off, len);
    }
    const char *d = r.data;
    if (RowCodec::nullAt(d, n, col))
        return QVariant();
    const char *slot = d + col * 8;
    const Kind kind = static_cast<Kind>(colTypes_[col] & 0xff);
    const int scale = (colTypes_[col] & 0x3fff) >> 8;
    switch (kind) {
    case KInt: {
        int64_t x;
        memcpy(&x, slot, 8);
        if (scale > 0)
            return static_cast<double>(x) / static_cast<double>(pow10i(scale));
        if (fields_[col].sqltype_ == SQL_INT64)
            return static_cast<qlonglong>(x);
        return static_cast<int>(x);
    }
    case KDouble: {
        double x;
        memcpy(&x, slot, 8);
        return x;
    }
    case KTimestamp: {
        ISC_TIMESTAMP ts;
        memcpy(&ts, slot, 8);
        return decodeTimestamp(ts);
    }
    case KDate: {
        ISC_DATE x;
        memcpy(&x, slot, 4);
        return decodeDate(x);
    }
    case KTime: {
        ISC_TIME x;
        memcpy(&x, slot, 4);
        return decodeTime(x);
    }
    case KBool:
        return slot[0] != 0;
    case KText:
    case KBytes: {
        uint32_t off, len;
        memcpy(&off, slot, 4);
        memcpy(&len, slot + 4, 4);
        if (kind == KText)
            return QString::fromUtf8(d + off, len);
        return QByteArray(d + off, len);
    }
    default:
        return QVariant();
    }
}

void DataSet::storeRow(Row &r, const QVariantList &vals)
{
    const int n = static_cast<int>(fields_.size());
    RowCodec codec(n);
    std::vector<QByteArray> var(n);
    size_t varSize = 0;
    for (int i = 0; i < n; ++i) {
        const Kind kind = static_cast<Kind>(colTypes_[i] & 0xff);
        if ((kind == KText || kind == KBytes) && i < vals.size() && !vals[i].isNull()) {
            var[i] = kind == KText ? vals[i].toString().toUtf8()
                                   : (vals[i].typeId() == QMetaType::QByteArray ? vals[i].toByteArray()
                                                                               : vals[i].toString().toUtf8());
            varSize += var[i].size();
        }
    }
    std::unique_ptr<char[]> data(new char[codec.fixed + varSize]);
    char *d = data.get();
    memset(d, 0, codec.fixed);
    size_t off = codec.fixed;
    for (int i = 0; i < n; ++i) {
        char *slot = d + i * 8;
        QVariant v = i < vals.size() ? vals[i] : QVariant();
        if (v.isNull() || !v.isValid()) {
            d[n * 8 + i / 8] |= static_cast<char>(1 << (i % 8));
            continue;
        }
        const Kind kind = static_cast<Kind>(colTypes_[i] & 0xff);
        const int scale = (colTypes_[i] & 0x3fff) >> 8;
        if (colTypes_[i] & kBlobColumn)
            RowCodec::setLoaded(d, n, i);
        switch (kind) {
        case KInt: {
            int64_t x;
            if (scale > 0)
                x = std::llround(v.toDouble() * static_cast<double>(pow10i(scale)));
            else if (v.typeId() == QMetaType::Double)
                x = std::llround(v.toDouble());
            else
                x = v.toLongLong();
            memcpy(slot, &x, 8);
            break;
        }
        case KDouble: {
            double x = v.typeId() == QMetaType::QString ? v.toString().replace(',', '.').toDouble() : v.toDouble();
            memcpy(slot, &x, 8);
            break;
        }
        case KTimestamp: {
            ISC_TIMESTAMP ts = encodeTimestamp(toDateTimeLoose(v));
            memcpy(slot, &ts, 8);
            break;
        }
        case KDate: {
            ISC_DATE x = encodeDate(toDateTimeLoose(v).date());
            memcpy(slot, &x, 4);
            break;
        }
        case KTime: {
            ISC_TIME x = encodeTime(v.typeId() == QMetaType::QTime ? v.toTime() : toDateTimeLoose(v).time());
            memcpy(slot, &x, 4);
            break;
        }
        case KBool:
            slot[0] = v.toBool() ? 1 : 0;
            break;
        case KText:
        case KBytes: {
            uint32_t o = static_cast<uint32_t>(off), len = static_cast<uint32_t>(var[i].size());
            memcpy(slot, &o, 4);
            memcpy(slot + 4, &len, 4);
            if (len)
                memcpy(d + off, var[i].constData(), len);
            off += len;
            break;
        }
        default:
            d[n * 8 + i / 8] |= static_cast<char>(1 << (i % 8));
            break;
        }
    }
    r.setData(std::move(data), static_cast<uint32_t>(codec.fixed + varSize));
}

QVariantList DataSet::rowToList(int row) const
{
    QVariantList out;
    for (int i = 0; i < static_cast<int>(fields_.size()); ++i)
        out << cellValue(*rows_[row], i);
    return out;
}

void DataSet::close()
{
    if (state_ == State::Inactive)
        return;
    if (beforeClose)
        beforeClose(*this);
    clearRows();
    fields_.clear();
    colTypes_.clear();
    editBuf_.clear();
    state_ = State::Inactive;
    cur_ = -1;
    eof_ = bof_ = true;
    bmDirty_ = true;
    notify(Change::Reset);
    if (afterClose)
        afterClose(*this);
}

bool DataSet::sameAsOpened() const
{
    return state_ == State::Browse && !changedSinceOpen_ && selectSQL_ == openedSQL_ && params_ == openedParams_ &&
           positional_ == openedPositional_;
}

void DataSet::fullRefresh()
{
    QVariant key;
    int oldRec = cur_;
    if (active() && cur_ >= 0 && !fields_.empty())
        key = cellValue(*rows_[cur_], 0);
    open();
    if (!key.isNull()) {
        for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
            if (cellValue(*rows_[i], 0) == key) {
                scrollTo(i);
                return;
            }
    }
    if (oldRec >= 0 && !rows_.empty())
        scrollTo(std::min(oldRec, static_cast<int>(rows_.size()) - 1));
}

void DataSet::refresh()
{
    if (!active() || cur_ < 0 || refreshSQL_.trimmed().isEmpty())
        return;
    std::lock_guard lock(db_->mutex());
    Transaction &tr = *transaction();
    QVariantList vals = rowToList(cur_);
    if (!readRowByRefresh(tr, vals, vals))
        return;
    storeRow(*rows_[cur_], vals);
    notify(Change::Row, cur_);
}

void DataSet::scrollTo(int row)
{
    if (rows_.empty()) {
        cur_ = -1;
        eof_ = bof_ = true;
        return;
    }
    row = std::clamp(row, 0, static_cast<int>(rows_.size()) - 1);
    if (row == cur_) {
        return;
    }
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    if (beforeScroll && !controlsDisabled_)
        beforeScroll(*this);
    cur_ = row;
    notify(Change::Current, cur_);
    if (afterScroll && !controlsDisabled_)
        afterScroll(*this);
}

void DataSet::setRecNo(int n)
{
    scrollTo(n - 1);
    eof_ = rows_.empty();
    bof_ = rows_.empty();
}

void DataSet::first()
{
    scrollTo(0);
    bof_ = true;
    eof_ = rows_.empty();
}

void DataSet::last()
{
    scrollTo(static_cast<int>(rows_.size()) - 1);
    eof_ = true;
    bof_ = rows_.empty();
}

void DataSet::next()
{
    if (rows_.empty() || cur_ >= static_cast<int>(rows_.size()) - 1) {
        if (state_ == State::Edit || state_ == State::Insert)
            post();
        // Moving off the last row leaves the beginning behind.
        if (!eof_ && !rows_.empty())
            bof_ = false;
        eof_ = true;
        return;
    }
    scrollTo(cur_ + 1);
    bof_ = false;
    eof_ = false;
}

void DataSet::prior()
{
    if (rows_.empty() || cur_ <= 0) {
        if (state_ == State::Edit || state_ == State::Insert)
            post();
        if (!bof_ && !rows_.empty())
            eof_ = false;
        bof_ = true;
        return;
    }
    scrollTo(cur_ - 1);
    eof_ = false;
    bof_ = false;
}

Field &DataSet::field(int i)
{
    if (i < 0 || i >= static_cast<int>(fields_.size()))
        throw Error(QStringLiteral("%1: поле %2 не найдено").arg(objectName).arg(i));
    return fields_[i];
}

int DataSet::fieldIndex(const QString &name) const
{
    for (int i = 0; i < static_cast<int>(fields_.size()); ++i)
        if (fields_[i].name_.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Field *DataSet::findField(const QString &name)
{
    int i = fieldIndex(name);
    return i >= 0 ? &fields_[i] : nullptr;
}

Field &DataSet::fieldByName(const QString &name)
{
    Field *f = findField(name);
    if (!f)
        throw Error(QStringLiteral("%1: поле '%2' не найдено").arg(objectName, name));
    return *f;
}

QVariant DataSet::value(int row, int col) const
{
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return QVariant();
    if (row == cur_ && (state_ == State::Edit || state_ == State::Insert))
        return col < editBuf_.size() ? editBuf_[col] : QVariant();
    return cellValue(*rows_[row], col);
}

QVariant DataSet::oldValue(int col) const
{
    if (cur_ < 0 || cur_ >= static_cast<int>(rows_.size()))
        return QVariant();
    if (state_ == State::Insert)
        return QVariant();
    return cellValue(*rows_[cur_], col);
}

DataSet::Bookmark DataSet::bookmark() const
{
    return cur_ >= 0 && cur_ < static_cast<int>(rows_.size()) ? rows_[cur_]->bookmark : 0;
}

DataSet::Bookmark DataSet::bookmarkOfRow(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row]->bookmark : 0;
}

int DataSet::rowOfBookmark(Bookmark b) const
{
    if (b == 0)
        return -1;
    if (bmDirty_) {
        bmIndex_.clear();
        bmIndex_.reserve(rows_.size());
        for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
            bmIndex_.emplace(rows_[i]->bookmark, i);
        bmDirty_ = false;
    }
    auto it = bmIndex_.find(b);
    return it == bmIndex_.end() ? -1 : it->second;
}

bool DataSet::bookmarkValid(Bookmark b) const
{
    return rowOfBookmark(b) >= 0;
}

void DataSet::gotoBookmark(Bookmark b)
{
    int r = rowOfBookmark(b);
    if (r < 0)
        throw Error(QStringLiteral("%1: запись не найдена").arg(objectName));
    scrollTo(r);
    eof_ = bof_ = false;
}

bool DataSet::locate(const QString &fieldNames, const QVariantList &values, bool caseInsensitive, bool partial)
{
    QStringList names = fieldNames.split(';', Qt::SkipEmptyParts);
    std::vector<int> idx;
    for (const QString &n : names) {
        int i = fieldIndex(n.trimmed());
        if (i < 0)
            throw Error(QStringLiteral("%1: поле '%2' не найдено").arg(objectName, n.trimmed()));
        idx.push_back(i);
    }
    if (idx.size() != static_cast<size_t>(values.size()))
        throw Error(QStringLiteral("%1: число значений не совпадает с числом полей").arg(objectName));
    auto match = [&](const QVariant &cell, const QVariant &want) {
        if (want.isNull() || !want.isValid())
            return cell.isNull();
        if (cell.isNull())
            return false;
        if (cell.typeId() == QMetaType::QString || want.typeId() == QMetaType::QString) {
            QString a = cell.toString();
            QString b = want.toString();
            Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
            return partial ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
        }
        if (cell.typeId() == QMetaType::Double || want.typeId() == QMetaType::Double)
            return cell.toDouble() == want.toDouble();
        return cell == want || cell.toLongLong() == want.toLongLong();
    };
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        bool ok = true;
        for (size_t k = 0; k < idx.size() && ok; ++k)
            ok = match(cellValue(*rows_[r], idx[k]), values[static_cast<int>(k)]);
        if (ok) {
            scrollTo(r);
            eof_ = bof_ = false;
            return true;
        }
    }
    return false;
}

void DataSet::edit()
{
    if (!active())
        throw Error(QStringLiteral("%1: набор данных закрыт").arg(objectName));
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    if (cur_ < 0) {
        insert();
        return;
    }
    if (beforeEdit)
        beforeEdit(*this);
    editBuf_ = rowToList(cur_);
    state_ = State::Edit;
    notify(Change::State);
    if (afterEdit)
        afterEdit(*this);
}

void DataSet::insert()
{
    if (!active())
        throw Error(QStringLiteral("%1: набор данных закрыт").arg(objectName));
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    if (beforeInsert)
        beforeInsert(*this);
    std::lock_guard lock(db_->mutex());
    changedSinceOpen_ = true;
    editBuf_.clear();
    for (size_t i = 0; i < fields_.size(); ++i)
        editBuf_ << QVariant();
    // The new row stands after the current one (at the end when empty).
    RowPtr row(new Row);
    row->bookmark = nextBookmark_++;
    storeRow(*row, editBuf_);
    int pos = cur_ < 0 ? static_cast<int>(rows_.size()) : cur_ + 1;
    if (beforeScroll && !controlsDisabled_)
        beforeScroll(*this);
    rows_.insert(rows_.begin() + pos, std::move(row));
    cur_ = pos;
    state_ = State::Insert;
    insertingNew_ = true;
    eof_ = bof_ = false;
    if (!genField_.isEmpty()) {
        int gi = fieldIndex(genField_);
        if (gi >= 0) {
            Transaction &tr = *updateTransaction();
            Query q(*db_, tr);
            q.setSQL(QStringLiteral("select gen_id(%1, %2) from rdb$database").arg(genName_).arg(genStep_));
            bool started = !tr.active();
            q.execQuery();
            editBuf_[gi] = q.field(0).value();
            q.close();
            if (started && autoCommit_)
                tr.commit();
        }
    }
    bmDirty_ = true;
    notify(Change::Inserted, cur_);
    notify(Change::Current, cur_);
    if (onNewRecord)
        onNewRecord(*this);
    if (afterInsert)
        afterInsert(*this);
    if (afterScroll && !controlsDisabled_)
        afterScroll(*this);
}

void DataSet::bindModify(Query &q, const QVariantList &newVals, const QVariantList &oldVals)
{
    for (int i = 0; i < q.paramCount(); ++i) {
        Param &p = q.param(i);
        QString name = p.name();
        QVariant v;
        if (name.startsWith("OLD_") && fieldIndex(name.mid(4)) >= 0) {
            int idx = fieldIndex(name.mid(4));
            v = oldVals.isEmpty() ? newVals[idx] : oldVals[idx];
        } else if (name.startsWith("NEW_") && fieldIndex(name.mid(4)) >= 0) {
            v = newVals[fieldIndex(name.mid(4))];
        } else if (fieldIndex(name) >= 0) {
            v = newVals[fieldIndex(name)];
        } else {
            v = paramValue(name);
        }
        p.setValue(v);
    }
}

namespace {

// The one-line messages of a refused save.
const char *const kChangedText =
    "Запись изменил другой пользователь после того, как вы её открыли. Ваши изменения не сохранены.\n"
    "Показаны текущие данные записи вместе с вашими правками: проверьте их и сохраните ещё раз.";
const char *const kDeletedText = "Запись удалил другой пользователь. Ваши изменения не сохранены.";
const char *const kLockedText =
    "Запись сейчас изменяет другой пользователь. Изменения не сохранены: повторите попытку позже.";

// "update T set C1 = :P1, C2 = coalesce(:P2, 1), C3 = current_date where ..."
// split into its table, its assignments and its condition.  Each written
// column comes with the field whose value the program read for it: the
// parameter of the same name, else the one parameter that names a field,
// else a field named like the column itself; wrapped parameters
// (coalesce(:X, c), cast(:X as ...)) count like plain ones.
struct UpdateShape {
    QString table, where;
    std::vector<std::pair<QString, QString>> sets;  // column, field name
};

bool parseUpdate(const QString &sql, UpdateShape &out, const std::function<bool(const QString &)> &isField)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*update\s+("?[\w$]+"?)\s+set\s+(.+?)\s+where\s+(.+)$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression assign(QStringLiteral(R"(^\s*("?[\w$]+"?)\s*=\s*(.+?)\s*$)"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression paramRe(QStringLiteral(R"(:([\w$]+))"));
    const QRegularExpressionMatch m = re.match(sql);
    if (!m.hasMatch())
        return false;
    out.table = m.captured(1);
    out.where = m.captured(3);
    auto fieldOf = [&](const QString &param) {
        const QString p = param.toUpper();
        return p.startsWith("NEW_") && isField(p.mid(4)) ? p.mid(4) : p;
    };
    auto addAssignment = [&](const QString &text) {
        const QRegularExpressionMatch a = assign.match(text);
        if (!a.hasMatch())
            return;
        const QString col = a.captured(1);
        QString bare = col;
        bare.remove('"');
        const QString expr = a.captured(2);
        // Literal texts hold no parameters.
        QString code;
        bool quoted = false;
        for (const QChar c : expr) {
            if (c == '\'')
                quoted = !quoted;
            else if (!quoted)
                code += c;
        }
        QStringList fields;
        for (auto it = paramRe.globalMatch(code); it.hasNext();) {
            const QString f = fieldOf(it.next().captured(1));
            if (isField(f) && !fields.contains(f))
                fields << f;
        }
        QString field;
        if (fields.contains(bare.toUpper()))
            field = bare.toUpper();
        else if (fields.size() == 1)
            field = fields.front();
        else if (fields.isEmpty() && isField(bare.toUpper()))
            field = bare.toUpper();
        if (!field.isEmpty())
            out.sets.emplace_back(col, field);
    };
    // Top-level commas only: a function call keeps its own.
    const QString list = m.captured(2);
    int depth = 0, start = 0;
    bool quoted = false;
    for (int i = 0; i <= list.size(); ++i) {
        const QChar c = i < list.size() ? list[i] : QChar(',');
        if (c == '\'')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (c == ',' && depth == 0) {
            addAssignment(list.mid(start, i - start));
            start = i + 1;
        }
    }
    return true;
}

// Values of one column as this program read them at two times: equal only
// when the database holds the same value.  Numbers compare exactly (a scaled
// NUMERIC reads as the same double from the same stored integer, a DOUBLE
// PRECISION value bit for bit), so a change of one unit in the last digit is
// a change; a null and any value differ.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull() || !a.isValid() || !b.isValid())
        return (a.isNull() || !a.isValid()) == (b.isNull() || !b.isValid());
    auto numeric = [](const QVariant &v) {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Short:
            return true;
        default:
            return false;
        }
    };
    if (numeric(a) && numeric(b)) {
        if (a.typeId() != QMetaType::Double && a.typeId() != QMetaType::Float && b.typeId() != QMetaType::Double &&
            b.typeId() != QMetaType::Float)
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        // CHAR columns come padded.
        auto trimEnd = [](QString s) {
            while (!s.isEmpty() && s.back() == ' ')
                s.chop(1);
            return s;
        };
        return trimEnd(a.toString()) == trimEnd(b.toString());
    }
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    return a == b || a.toString() == b.toString();
}

}  // namespace

// Before an update: the row as it is now in the database, locked for this
// transaction, must still hold the values this copy was read with in every
// column that the update writes.  A row changed meanwhile gets the current
// values (the user's own edits kept on top) and the save is refused; a row
// that is gone refuses it too.
bool DataSet::guardRowVersion(Query &check, const QVariantList &newVals, const QVariantList &oldVals, Row &old)
{
    UpdateShape shape;
    if (!parseUpdate(updateSQL_, shape, [this](const QString &f) { return fieldIndex(f) >= 0; }))
        return false;
    std::vector<std::pair<QString, int>> cols;  // column, field index
    for (const auto &[col, field] : shape.sets)
        cols.emplace_back(col, fieldIndex(field));
    if (cols.empty())
        return false;
    // Each column is read as the data set read it: a text that the list
    // fetched as its Windows-1251 bytes is read as those bytes again and
    // decoded the same way, so that a row read back equals itself.
    QStringList names;
    std::vector<char> asBytes;
    for (const auto &[col, idx] : cols) {
        const bool raw = idx < static_cast<int>(rawText_.size()) && rawText_[idx] && fields_[idx].size_ > 0;
        asBytes.push_back(raw);
        if (!raw) {
            names << col;
            continue;
        }
        names << QStringLiteral("cast(%1 as %2(%3) character set octets)")
                     .arg(col, fields_[idx].sqltype_ == SQL_TEXT ? QStringLiteral("char") : QStringLiteral("varchar"))
                     .arg(fields_[idx].size_);
    }
    check.setSQL(QStringLiteral("select %1 from %2 where %3 with lock").arg(names.join(", "), shape.table, shape.where));
    try {
        check.prepare();
    } catch (const Error &e) {
        if (e.connectionLost())
            throw;
        return false;  // a text this check cannot mirror: the update alone decides
    }
    bindModify(check, newVals, oldVals);
    // The row's key as the condition names it, for the program's own writes.
    std::vector<std::pair<QString, QVariant>> keys;
    for (const auto &[column, mark] : parseKeyTerms(QString::fromStdString(parseParams(shape.where, true).text)))
        if (mark < check.paramCount())
            keys.emplace_back(column, check.param(mark).value());
    auto ownValue = [&](const QString &column, const QVariant &now) {
        for (const auto &[keyColumn, key] : keys) {
            QVariant mine;
            if (db_->writeJournal().lastWritten(shape.table, keyColumn, key, column, arena_ ? arena_->journalMark : 0,
                                                mine))
                return sameValue(mine, now);
        }
        return false;
    };
    check.execQuery();
    if (check.eof())
        throw ConflictError(ConflictError::Deleted, QString::fromUtf8(kDeletedText));
    QVariantList current = oldVals;
    bool changed = false;
    std::vector<int> own;  // columns this program itself wrote meanwhile
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
        QVariant now = check.field(i).value();
        const int idx = cols[i].second;
        if (asBytes[i] && now.typeId() == QMetaType::QByteArray)
            now = fromCp1251(now.toByteArray());
        if (!sameValue(now, oldVals[idx])) {
            current[idx] = now;
            if (ownValue(cols[i].first, now))
                own.push_back(idx);
            else
                changed = true;
        }
    }
    check.close();
    if (!changed) {
        if (own.empty())
            return false;
        // Only the program's own writes since the row was read: the copy
        // takes them, the save keeps them (unless the user typed over them),
        // and goes on.
        for (int idx : own)
            if (idx < editBuf_.size() && sameValue(editBuf_[idx], oldVals[idx]))
                editBuf_[idx] = current[idx];
        storeRow(old, current);
        return true;
    }
    // The rest of the row as the database now holds it too (columns the
    // update does not write, such as the names of looked-up ids).
    if (!refreshSQL_.trimmed().isEmpty()) {
        try {
            QVariantList fresh = current;
            if (readRowByRefresh(check.transaction(), oldVals, fresh))
                for (int i = 0; i < fresh.size(); ++i) {
                    bool checked = false;
                    for (const auto &c : cols)
                        checked = checked || c.second == i;
                    if (!checked)
                        current[i] = fresh[i];
                }
        } catch (const Error &e) {
            if (e.connectionLost())
                throw;
        }
    }
    // The copy now stands for the current row; edits of the user stay in the
    // buffer, the other columns show what the other user saved.
    for (int i = 0; i < static_cast<int>(fields_.size()) && i < editBuf_.size(); ++i)
        if (sameValue(editBuf_[i], oldVals[i]))
            editBuf_[i] = current[i];
    storeRow(old, current);
    throw ConflictError(ConflictError::Changed, QString::fromUtf8(kChangedText));
}

int DataSet::addCaptionSource(CaptionSource source)
{
    const int id = nextCaptionSource_++;
    captionSources_.emplace_back(id, std::move(source));
    return id;
}

void DataSet::removeCaptionSource(int id)
{
    std::erase_if(captionSources_, [id](const auto &s) { return s.first == id; });
}

QString DataSet::fieldCaption(const QString &field) const
{
    for (auto it = captionSources_.rbegin(); it != captionSources_.rend(); ++it) {
        const QString c = it->second ? it->second(field) : QString();
        if (!c.trimmed().isEmpty())
            return c.trimmed();
    }
    return displayLabel(field);
}

Error DataSet::namedCharsetError(const Error &e, const QVariantList &newVals, const QVariantList &oldVals,
                                 bool inserting) const
{
    // The server names neither the column nor the character: the first
    // text written that the code page cannot hold is the one.
    for (int i = 0; i < static_cast<int>(fields_.size()) && i < newVals.size(); ++i) {
        const QVariant &v = newVals[i];
        if (v.typeId() != QMetaType::QString)
            continue;
        if (!inserting && i < oldVals.size() && oldVals[i] == v)
            continue;
        const QString text = cp1251RefusalText(fieldCaption(fields_[i].name()), v.toString());
        if (text.isEmpty())
            continue;
        Error named(text + QStringLiteral("\nИзменения не сохранены."), e.sqlCode(), e.gdsCode());
        named.setCodes(e.codes());
        return named;
    }
    return e;
}

void DataSet::execModify(const QString &sql, const QVariantList &newVals, Row *old)
{
    changedSinceOpen_ = true;
    Transaction &tr = *updateTransaction();
    Query q(*db_, tr);
    q.setSQL(sql);
    QVariantList oldVals;
    if (old)
        for (int i = 0; i < static_cast<int>(fields_.size()); ++i)
            oldVals << cellValue(*old, i);
    bindModify(q, newVals, oldVals);
    const bool isUpdate = old && &sql == &updateSQL_;
    bool started = !tr.active();
    try {
        if (isUpdate) {
            Query check(*db_, tr);
            if (guardRowVersion(check, newVals, oldVals, *old))
                bindModify(q, newVals, oldVals);
        }
        q.execQuery();
        // An update that found no row saved nothing.
        if (isUpdate && q.rowsAffected() == 0 && sql.contains(QLatin1String("where"), Qt::CaseInsensitive))
            throw ConflictError(ConflictError::Deleted, QString::fromUtf8(kDeletedText));
    } catch (const ConflictError &) {
        // Nothing was written; end the transaction so the row lock goes.
        if (autoCommit_) {
            if (started)
                tr.rollback();
            else
                tr.commit();
        }
        throw;
    } catch (const Error &e) {
        if (started && autoCommit_ && !e.connectionLost())
            tr.rollback();
        if (e.lockConflict())
            throw ConflictError(ConflictError::Locked, QString::fromUtf8(kLockedText), e.gdsCode());
        if (e.hasCode(isc_transliteration_failed))
            throw namedCharsetError(e, newVals, oldVals, !old);
        throw;
    } catch (...) {
        if (started && autoCommit_)
            tr.rollback();
        throw;
    }
    q.close();
    if (autoCommit_)
        tr.commit();
}

void DataSet::post()
{
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    if (beforePost)
        beforePost(*this);
    std::lock_guard lock(db_->mutex());
    const bool inserting = state_ == State::Insert;
    const QString &sql = inserting ? insertSQL_ : updateSQL_;
    if (sql.trimmed().isEmpty())
        throw Error(QStringLiteral("%1: не задан текст запроса для %2").arg(objectName, inserting ? "INSERT" : "UPDATE"));
    // On failure the state and the user's input stay as they are.
    try {
        execModify(sql, editBuf_, inserting ? nullptr : rows_[cur_].get());
    } catch (const ConflictError &e) {
        if (e.kind() == ConflictError::Changed)
            notify(Change::Row, cur_);  // the current row with the user's edits
        throw;
    }
    storeRow(*rows_[cur_], editBuf_);
    state_ = State::Browse;
    insertingNew_ = false;
    editBuf_.clear();
    try {
        refresh();
    } catch (...) {
        // The row is stored; a refresh failure leaves the posted values.
    }
    notify(Change::Row, cur_);
    notify(Change::State);
    if (afterPost)
        afterPost(*this);
}

void DataSet::cancel()
{
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    if (beforeCancel)
        beforeCancel(*this);
    const bool wasInsert = state_ == State::Insert;
    const int row = cur_;
    if (wasInsert) {
        // Back on the row the new one was put under (insert()), the row
        // the user stood on.
        rows_.erase(rows_.begin() + cur_);
        cur_ = rows_.empty() ? -1 : std::max(0, cur_ - 1);
        bmDirty_ = true;
    }
    state_ = State::Browse;
    insertingNew_ = false;
    editBuf_.clear();
    eof_ = bof_ = rows_.empty();
    if (wasInsert) {
        notify(Change::Removed, row);
        notify(Change::Current, cur_);
        // Cancelling an insert moves to another row.
        if (afterScroll && !controlsDisabled_)
            afterScroll(*this);
    } else {
        notify(Change::Row, row);
    }
    notify(Change::State);
    if (afterCancel)
        afterCancel(*this);
}

void DataSet::remove()
{
    if (!active() || cur_ < 0)
        throw Error(QStringLiteral("%1: нет записи для удаления").arg(objectName));
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (state_ == State::Edit)
        cancel();
    if (beforeDelete)
        beforeDelete(*this);
    std::lock_guard lock(db_->mutex());
    if (deleteSQL_.trimmed().isEmpty())
        throw Error(QStringLiteral("%1: не задан текст запроса для DELETE").arg(objectName));
    QVariantList vals = rowToList(cur_);
    execModify(deleteSQL_, vals, rows_[cur_].get());
    const int removed = cur_;
    rows_.erase(rows_.begin() + cur_);
    if (cur_ >= static_cast<int>(rows_.size()))
        cur_ = static_cast<int>(rows_.size()) - 1;
    eof_ = bof_ = rows_.empty();
    bmDirty_ = true;
    notify(Change::Removed, removed);
    notify(Change::Current, cur_);
    if (afterDelete)
        afterDelete(*this);
    if (afterScroll && !controlsDisabled_)
        afterScroll(*this);
}

}  // namespace fb

namespace fb {

int DataSet::addObserver(Observer o)
{
    observers_.emplace_back(nextObserver_, std::move(o));
    return nextObserver_++;
}

void DataSet::removeObserver(int id)
{
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [id](auto &p) { return p.first == id; }),
                     observers_.end());
}

void DataSet::notify(Change c, int row)
{
    auto copy = observers_;
    for (auto &o : copy)
        o.second(c, row);
}

namespace {

// The order of two values of a sort column: nulls first, texts without
// regard to case.
int compareSortValues(const QVariant &x, const QVariant &y)
{
    if (x.isNull() || y.isNull())
        return x.isNull() == y.isNull() ? 0 : (x.isNull() ? -1 : 1);
    if (x.typeId() == QMetaType::QString)
        return QString::compare(x.toString(), y.toString(), Qt::CaseInsensitive);
    const QPartialOrdering o = QVariant::compare(x, y);
    return o == QPartialOrdering::Less ? -1 : o == QPartialOrdering::Greater ? 1 : 0;
}

}  // namespace

void DataSet::orderRows(const std::vector<std::pair<int, bool>> &keys)
{
    if (keys.empty() || rows_.size() < 2)
        return;
    for (const auto &key : keys)
        loadBlobs(key.first);
    // Each value is read once, not once per comparison.
    const size_t n = rows_.size();
    std::vector<std::vector<QVariant>> vals(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        vals[k].reserve(n);
        for (const auto &r : rows_)
            vals[k].push_back(cellValue(*r, keys[k].first));
    }
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const int r = compareSortValues(vals[k][a], vals[k][b]);
            if (r != 0)
                return keys[k].second ? r < 0 : r > 0;
        }
        return false;
    });
    std::vector<RowPtr> sorted;
    sorted.reserve(n);
    for (uint32_t i : order)
        sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    bmDirty_ = true;
}

std::vector<std::pair<int, bool>> DataSet::sortOrderColumns() const
{
    std::vector<std::pair<int, bool>> keys;
    for (const SortKey &k : sortOrder_) {
        const int col = fieldIndex(k.field);
        if (col >= 0)
            keys.emplace_back(col, k.ascending);
    }
    return keys;
}

void DataSet::resort(const std::vector<std::pair<int, bool>> &keys)
{
    if (!active() || keys.empty())
        return;
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    const Bookmark current = bookmark();
    orderRows(keys);
    cur_ = current ? rowOfBookmark(current) : cur_;
    notify(Change::Reset);
    notify(Change::Current, cur_);
}

void DataSet::sortRows(const std::vector<std::pair<int, bool>> &keys)
{
    resort(keys);
}

void DataSet::setSortOrder(std::vector<SortKey> keys, bool sortNow)
{
    sortOrder_ = std::move(keys);
    if (sortNow)
        resort(sortOrderColumns());
}

}  // namespace fb

namespace fb {

void DataSet::restoreHiddenRows()
{
    if (hidden_.empty())
        return;
    for (auto &r : hidden_)
        rows_.push_back(std::move(r));
    hidden_.clear();
    // Fetch order (bookmarks ascend in it; inserted rows come last).
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const RowPtr &a, const RowPtr &b) { return a->bookmark < b->bookmark; });
}

void DataSet::applyRowFilter()
{
    std::vector<char> keep(rows_.size(), 1);
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
        keep[i] = rowFilter_(i) ? 1 : 0;
    std::vector<RowPtr> shown;
    shown.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i)
        (keep[i] ? shown : hidden_).push_back(std::move(rows_[i]));
    rows_ = std::move(shown);
    bmDirty_ = true;
}

void DataSet::setRowFilter(std::function<bool(int row)> accept)
{
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    const Bookmark current = bookmark();
    restoreHiddenRows();
    rowFilter_ = std::move(accept);
    if (active() && rowFilter_)
        applyRowFilter();
    // The rows brought back come in fetch order: put them in the kept one.
    if (active())
        orderRows(sortOrderColumns());
    bmDirty_ = true;
    if (!active())
        return;
    const int row = current ? rowOfBookmark(current) : -1;
    cur_ = row >= 0 ? row : (rows_.empty() ? -1 : 0);
    eof_ = bof_ = rows_.empty();
    notify(Change::Reset);
    notify(Change::Current, cur_);
    if (afterScroll && !controlsDisabled_)
        afterScroll(*this);
}

}  // namespace fb
