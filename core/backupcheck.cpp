/*
 * Checks whether a stream of bytes is a whole backup of the database server. Walker drives a
 * buffered Reader over a BackupSource: it reads the header record, then every record up to the end
 * record, and skips attribute values by their lengths. Every way the walk can stop is thrown as a
 * Stop carrying a verdict and a reason; run() turns it into a BackupCheckResult along with the
 * offset reached. header() must come first, because the compressed and transportable flags it sets
 * decide how data and array records are sized. CheckBackupStream, CheckBackupBytes and
 * CheckBackupFile turn a device, byte array or path into a source, and CheckBackupSource can also
 * fill BackupFacts.
 */
#include "backupcheck.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace {

// Record types of the backup format.
enum Rec : int {
    // The walk requires rec_burp as the first byte of the file; anywhere later it counts as
    // damage, since attributeRecord does not list it.
    rec_burp = 0,
    rec_database = 1,
    rec_global_field = 2,
    rec_relation = 3,
    rec_field = 4,
    rec_index = 5,
    rec_data = 6,
    rec_blob = 7,
    rec_relation_data = 8,
    rec_relation_end = 9,
    rec_end = 10,
    rec_view = 11,
    rec_security_class = 12,
    rec_trigger = 13,
    rec_physical_db = 14,
    rec_function = 15,
    rec_function_arg = 16,
    rec_function_end = 17,
    rec_gen_id = 18,
    rec_system_type = 19,
    rec_filter = 20,
    rec_trigger_message = 21,
    rec_user_privilege = 22,
    rec_array = 23,
    rec_field_dimensions = 24,
    rec_files = 25,
    rec_generator = 26,
    rec_procedure = 27,
    rec_procedure_prm = 28,
    rec_procedure_end = 29,
    rec_exception = 30,
    rec_rel_constraint = 31,
    rec_ref_constraint = 32,
    rec_chk_constraint = 33,
    rec_charset = 34,
    rec_collation = 35,
    rec_sql_roles = 36,
    rec_mapping = 37,
    rec_package = 38,
    rec_db_creator = 39,
};

// Attributes the walk reads (the others are skipped by their length).
constexpr int att_end = 0;
// header
constexpr int att_backup_format = 2;
constexpr int att_backup_compress = 4;
constexpr int att_backup_transportable = 5;
constexpr int att_backup_volume = 8;
constexpr int att_backup_keyname = 9;   // and zip, hash, crypt up to 12
// data, blob and array records
constexpr int att_data_length = 1;
constexpr int att_data_data = 2;
constexpr int att_blob_number_segments = 5;
constexpr int att_blob_data = 7;
constexpr int att_xdr_length = 17;
constexpr int att_xdr_array = 18;

// Attributes of the database's own records (its physical description and
// its description) that the restore acts on: it creates the database with
// them.
constexpr int att_file_name = 1;
constexpr int att_page_size = 5;
constexpr int att_sweep_interval = 8;
constexpr int att_no_reserve = 9;
constexpr int att_forced_writes = 12;
constexpr int att_page_buffers = 13;
constexpr int att_SQL_dialect = 14;
constexpr int att_db_read_only = 15;
constexpr int att_database_linger = 16;

// The largest page cache a database may ask for (two gigabytes of pages of
// 16 KB, the restored databases' size): the restore allocates it, the
// embedded engine inside the program.
constexpr qint64 kLargestPageBuffers = 131072;

// The newest format version the server's restore reads.
constexpr qint64 kNewestFormat = 10;
// Versions and volume numbers beyond these are no backup's: the bytes that
// hold them are damaged.
constexpr qint64 kLargestFormat = 100;
constexpr qint64 kLargestVolume = 9999;

// A linear search, which is enough because the longest list passed here holds thirteen values.
bool among(int v, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Attributes that hold a blob of the metadata (text or compiled code): a
// four-byte number gives the length of the bytes that follow it.
bool blobAttribute(int rec, int att)
{
    // Attribute numbers only mean something within their record type. For example, 2 is a blob
    // attribute in relation, trigger, function and package records, but an ordinary
    // length-prefixed value in an index record. So the test needs both the record type and the
    // attribute number.
    switch (rec) {
    case rec_database:
        return among(att, {6, 10});
    case rec_global_field:
    case rec_field:
    case rec_field_dimensions:
        return among(att, {6, 15, 16, 17, 18, 19, 20, 21, 35, 36, 37, 39, 40});
    case rec_relation:
    case rec_relation_data:
        return among(att, {2, 3, 9, 11, 13, 14, 15});
    case rec_index:
        return among(att, {6, 9, 10, 11});
    case rec_security_class:
        return among(att, {12, 13, 19});
    case rec_trigger:
        return among(att, {2, 3, 7, 10, 11, 14});
    case rec_function:
        return among(att, {2, 9, 13, 14, 16});
    case rec_function_arg:
        return among(att, {13, 14, 20});
    case rec_system_type:
        return among(att, {4, 13});
    case rec_filter:
        return among(att, {7, 12});
    case rec_gen_id:
    case rec_generator:
        return att == 4;
    case rec_procedure:
        return among(att, {4, 5, 6, 7, 8, 13});
    case rec_procedure_prm:
        return among(att, {5, 6, 7, 8});
    case rec_exception:
        return among(att, {3, 4});
    case rec_charset:
        return att == 7;
    case rec_collation:
        return among(att, {7, 10});
    case rec_sql_roles:
        return att == 3;
    case rec_mapping:
        return att == 10;
    case rec_package:
        return among(att, {2, 3, 7});
    default:
        return false;
    }
}

// A text longer than 255 bytes (an exception's message) has a two-byte
// length.
bool longTextAttribute(int rec, int att)
{
    return rec == rec_exception && att == 5;
}

// Records that are a list of attributes closed by att_end.
bool attributeRecord(int rec)
{
    // Data, blob and array records and the three end markers are dispatched in records() before
    // this test is reached, so they are not listed here.
    switch (rec) {
    case rec_database:
    case rec_global_field:
    case rec_relation:
    case rec_field:
    case rec_index:
    case rec_relation_data:
    case rec_view:
    case rec_security_class:
    case rec_trigger:
    case rec_physical_db:
    case rec_function:
    case rec_function_arg:
    case rec_gen_id:
    case rec_system_type:
    case rec_filter:
    case rec_trigger_message:
    case rec_user_privilege:
    case rec_field_dimensions:
    case rec_files:
    case rec_generator:
    case rec_procedure:
    case rec_procedure_prm:
    case rec_exception:
    case rec_rel_constraint:
    case rec_ref_constraint:
    case rec_chk_constraint:
    case rec_charset:
    case rec_collation:
    case rec_sql_roles:
    case rec_mapping:
    case rec_package:
    case rec_db_creator:
        return true;
    default:
        return false;
    }
}

// Thrown when the walk stops.
struct Stop {
    // Thrown by Reader::fill, by the Walker's checks and by the stream source in
    // CheckBackupStream; run() catches all of them.
    BackupCheckResult::Verdict verdict;
    QString reason;
};

// Buffered reading of the source, byte by byte or skipping ahead.
class Reader {
public:
    // source_ is held by reference, so the BackupSource must outlive the Reader; each Check
    // function keeps it alive for the whole call. The buffer is sized once here.
    Reader(const BackupSource &source, qint64 bufferSize) : source_(source), buf_(bufferSize, '\0') {}

    quint8 byte()
    {
        // fill() throws Cut when the source has nothing left, so byte() never reads past the end
        // of the file.
        if (pos_ == len_)
            fill();
        ++offset_;
        return static_cast<quint8>(buf_[pos_++]);
    }
    // Moves across refills without copying anything, and does nothing for n ≤ 0. A skip that runs
    // past the end of the file ends as Cut inside fill().
    void skip(qint64 n)
    {
        while (n > 0) {
            if (pos_ == len_)
                fill();
            const qint64 step = std::min<qint64>(n, len_ - pos_);
            pos_ += step;
            offset_ += step;
            n -= step;
        }
    }
    // A little-endian number of n bytes.
    qint64 number(int n)
    {
        // Example: with n = 2 and bytes FE FF, v becomes 0xFFFE; bit 15 is set, so v is extended
        // to -2. Callers that need an unsigned length mask the result, as in & 0xffff, which gives
        // 65534. With n = 0 the result is 0.
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v |= quint64(byte()) << (8 * i);
        // Sign-extended from its width, as the server reads it.
        if (n > 0 && n < 8 && (v >> (8 * n - 1)) & 1)
            v |= ~quint64(0) << (8 * n);
        return static_cast<qint64>(v);
    }
    qint64 offset() const { return offset_; }

private:
    void fill()
    {
        // Asks for a whole buffer but accepts a short read: len_ takes whatever arrived. An
        // exception from the source passes through unchanged.
        const qint64 got = source_(buf_.data(), buf_.size());
        if (got == 0)
            throw Stop{BackupCheckResult::Cut, QString()};
        len_ = got;
        pos_ = 0;
    }
    const BackupSource &source_;
    QByteArray buf_;
    // offset_ counts bytes the walk has consumed, not bytes read from the source, so it is always
    // the file position of the next unread byte.
    qint64 pos_ = 0, len_ = 0, offset_ = 0;
};

// Walks the records in file order. compressed_, transportable_ and headerRead_ are shared state
// that header() sets for the later steps.
class Walker {
public:
    Walker(const BackupSource &source, qint64 bufferSize, std::vector<qint64> *starts, BackupFacts *facts = nullptr)
        : r_(source, bufferSize), starts_(starts), facts_(facts)
    {
    }

    BackupCheckResult run()
    {
        BackupCheckResult result;
        try {
            header();
            records();
            result.verdict = BackupCheckResult::Whole;
        } catch (const Stop &s) {
            result.verdict = s.verdict;
            result.reason = s.reason;
            // A Cut gets its reason here. It says the file is empty or ends inside the header when
            // nothing was read or the header loop did not finish; otherwise it says the file ends
            // after offset bytes.
            if (s.verdict == BackupCheckResult::Cut)
                result.reason = r_.offset() == 0 || !headerRead_
                                    ? QStringLiteral("Файл пуст или обрывается в заголовке резервной копии.")
                                    : QStringLiteral("Файл обрывается, не дойдя до конца резервной копии (он обрезан "
                                                     "или записан не полностью): после %1 байт копии нет её "
                                                     "завершающей записи.")
                                          .arg(r_.offset());
        }
        // Set for every verdict. For Whole it lies just past the end record's type byte, because
        // records() returns as soon as it reads that byte.
        result.offset = r_.offset();
        return result;
    }

private:
    [[noreturn]] void damaged(const QString &what)
    {
        throw Stop{BackupCheckResult::Damaged,
                   QStringLiteral("Файл резервной копии повреждён: %1 (смещение %2).").arg(what).arg(r_.offset())};
    }

    void mark()
    {
        // Called before the type byte is read, so each offset stored is that of the record's own
        // first byte.
        if (starts_)
            starts_->push_back(r_.offset());
    }

    // The value of an ordinary attribute: a length byte and that many
    // bytes, read as a number when it is one.
    qint64 numberValue()
    {
        // A value longer than eight bytes cannot be a number, so it is skipped and reads as 0. For
        // example, a 20-byte format value gives 0, which fails the check v < 1 below and is
        // reported as damage.
        const int n = r_.byte();
        if (n > 8) {
            r_.skip(n);
            return 0;
        }
        return r_.number(n);
    }

    void header()
    {
        mark();
        if (r_.byte() != rec_burp)
            throw Stop{BackupCheckResult::NotABackup,
                       QStringLiteral("Файл не является резервной копией базы данных: в его начале нет заголовка "
                                      "резервной копии.")};
        // Each header attribute is one number byte followed by a length-prefixed value; the loop
        // ends at att_end.
        for (int att = r_.byte(); att != att_end; att = r_.byte()) {
            switch (att) {
            case att_backup_format: {
                const qint64 v = numberValue();
                // Example: version 10 passes, 11 is Unsupported and 101 is Damaged. The order of
                // the two checks matters, because a damaged value must not be reported as a newer
                // format.
                if (v < 1 || v > kLargestFormat)
                    damaged(QStringLiteral("номер версии формата копии (%1) не может быть таким").arg(v));
                if (v > kNewestFormat)
                    throw Stop{BackupCheckResult::Unsupported,
                               QStringLiteral("Резервная копия записана в формате версии %1, который этот сервер "
                                              "баз данных не читает.")
                                   .arg(v)};
                break;
            }
            case att_backup_compress:
                compressed_ = numberValue() != 0;
                break;
            case att_backup_transportable:
                transportable_ = numberValue() != 0;
                break;
            case att_backup_volume: {
                const qint64 v = numberValue();
                if (v < 1 || v > kLargestVolume)
                    damaged(QStringLiteral("номер тома копии (%1) не может быть таким").arg(v));
                if (v != 1)
                    throw Stop{BackupCheckResult::Unsupported,
                               QStringLiteral("Файл является томом %1 многотомной резервной копии; восстановление из "
                                              "многотомных копий в программе не предусмотрено.")
                                   .arg(v)};
                break;
            }
            default:
                // Attribute numbers from 9 up to 12 mark a backup that needs a key or unpacking,
                // so the walk cannot read any further.
                if (att >= att_backup_keyname && att <= att_backup_keyname + 3)
                    throw Stop{BackupCheckResult::Unsupported,
                               QStringLiteral("Резервная копия зашифрована или сжата, восстановление таких копий в "
                                              "программе не предусмотрено.")};
                r_.skip(r_.byte());
            }
        }
        // Reached only when the header's att_end has been read; run() uses this flag to word a
        // Cut.
        headerRead_ = true;
    }

    void records()
    {
        for (;;) {
            mark();
            const int rec = r_.byte();
            switch (rec) {
            case rec_end:
                return;
            // These markers have no body: only their type byte is read.
            case rec_relation_end:
            case rec_function_end:
            case rec_procedure_end:
                break;
            case rec_data:
                data();
                break;
            case rec_blob:
                blob();
                break;
            case rec_array:
                array();
                break;
            default:
                if (!attributeRecord(rec))
                    damaged(QStringLiteral("запись неизвестного вида %1").arg(rec));
                attributes(rec);
            }
        }
    }

    void attributes(int rec)
    {
        // The physical description record and the database record are checked in the same way.
        const bool database = rec == rec_physical_db || rec == rec_database;
        for (int att = r_.byte(); att != att_end; att = r_.byte()) {
            // Read only when facts are wanted; otherwise the value is skipped below as an ordinary
            // attribute. If both database records carry a file name, the later one wins.
            if (facts_ && database && att == att_file_name) {
                facts_->databaseFile = bytes(r_.byte());
                continue;
            }
            // When databaseValue returns true it has already consumed the value; when it returns
            // false it has read nothing, so the attribute is still read below.
            if (database && databaseValue(att))
                continue;
            if (blobAttribute(rec, att)) {
                const qint64 n = numberValue();
                if (n < 0)
                    damaged(QStringLiteral("отрицательная длина данных"));
                r_.skip(n);
            } else if (longTextAttribute(rec, att)) {
                // A two-byte unsigned length. For example, bytes 2C 01 give 300 after the mask
                // undoes the sign extension.
                r_.skip(r_.number(2) & 0xffff);
            } else {
                r_.skip(r_.byte());
            }
        }
    }

    // A number of the database's description that the restore creates the
    // database with: a damaged one would make the engine act on nonsense (a
    // cache of terabytes, say).  False for the other attributes, which the
    // caller reads.
    bool databaseValue(int att)
    {
        // Because a value longer than eight bytes reads as 0, an overlong page size (lowest bound
        // 1024) is reported as damage, while an overlong buffer count (lowest bound 0) passes as
        // 0.
        auto bounded = [&](const QString &what, qint64 lowest, qint64 highest) {
            const qint64 v = numberValue();
            if (v < lowest || v > highest)
                damaged(QStringLiteral("%1 базы данных в копии (%2) не может быть таким: допустимо от %3 до %4")
                            .arg(what)
                            .arg(v)
                            .arg(lowest)
                            .arg(highest));
            return v;
        };
        switch (att) {
        case att_page_size: {
            const qint64 v = bounded(QStringLiteral("размер страницы"), 1024, 65536);
            // A power-of-two test: 4096 & 4095 is 0 and passes, while 3000 & 2999 is not 0 and is
            // reported as damage.
            if (v & (v - 1))
                damaged(QStringLiteral("размер страницы базы данных в копии (%1) не может быть таким").arg(v));
            return true;
        }
        case att_page_buffers:
            bounded(QStringLiteral("число страничных буферов"), 0, kLargestPageBuffers);
            return true;
        case att_SQL_dialect:
            bounded(QStringLiteral("диалект SQL"), 1, 3);
            return true;
        case att_sweep_interval:
            bounded(QStringLiteral("интервал чистки"), 0, std::numeric_limits<qint32>::max());
            return true;
        case att_database_linger:
            bounded(QStringLiteral("время задержки отключения"), 0, std::numeric_limits<qint32>::max());
            return true;
        case att_no_reserve:
            bounded(QStringLiteral("признак заполнения страниц без резерва"), 0, 1);
            return true;
        case att_forced_writes:
            bounded(QStringLiteral("признак синхронной записи"), 0, 1);
            return true;
        case att_db_read_only:
            bounded(QStringLiteral("признак \"только для чтения\""), 0, 1);
            return true;
        default:
            return false;
        }
    }

    // A row of a table: its lengths, then the row (compressed when the
    // header says so).
    void data()
    {
        // -1 means the attribute was not seen, which the n < 0 check below catches.
        qint64 length = -1, xdrLength = -1;
        // att_data_data has no length byte of its own: the row's bytes follow it directly, with
        // their size taken from the lengths read earlier.
        for (int att = r_.byte(); att != att_data_data; att = r_.byte()) {
            if (att == att_data_length)
                length = numberValue();
            else if (att == att_xdr_length)
                xdrLength = numberValue();
            else
                r_.skip(r_.byte());
        }
        // A transportable backup is sized by the xdr length; any other backup uses the plain
        // length.
        const qint64 n = transportable_ ? xdrLength : length;
        if (n < 0)
            damaged(QStringLiteral("запись данных без длины"));
        // The row unpacked only while a text is looked for in it.
        const bool look = facts_ && !facts_->needle.isEmpty() && !facts_->needleFound;
        QByteArray row;
        if (!compressed_) {
            if (look)
                row = bytes(n);
            else
                r_.skip(n);
        } else {
            // Runs: a positive count and that many bytes, or a negative
            // count and one byte repeated.
            for (qint64 left = n; left > 0;) {
                // The count is a signed byte. For example, 03 copies the next 3 bytes, while FD
                // (-3) repeats the next byte 3 times. take is clamped to left, so a run that
                // overshoots the row's length simply ends the row.
                const int count = static_cast<qint8>(r_.byte());
                if (count > 0) {
                    const qint64 take = std::min<qint64>(count, left);
                    if (look)
                        row += bytes(take);
                    else
                        r_.skip(take);
                    left -= take;
                } else {
                    const char c = static_cast<char>(r_.byte());
                    const qint64 take = std::min<qint64>(-count, left);
                    if (look)
                        row.append(take, c);
                    // A repeat run takes up one byte in the file however many times it expands, so
                    // skipping it costs nothing more.
                    left -= take;
                }
            }
        }
        // The search works within a single row: a needle that spans two rows is not found. Once
        // found, later rows are skipped without being unpacked.
        if (look && row.contains(facts_->needle))
            facts_->needleFound = true;
    }

    // Also reads the database file name, whose length (a single byte) is at most 255.
    QByteArray bytes(qint64 n)
    {
        // A row's length is the server's (at most 64 KB); a damaged one is
        // not taken in memory whole.
        if (n > (1 << 20))
            damaged(QStringLiteral("запись данных длиной %1 байт").arg(n));
        QByteArray out;
        out.reserve(n);
        for (qint64 i = 0; i < n; ++i)
            out.append(static_cast<char>(r_.byte()));
        return out;
    }

    void blob()
    {
        // Stays 0 when the attribute is missing; a count of zero or less reads no segments.
        qint64 segments = 0;
        for (int att = r_.byte(); att != att_blob_data; att = r_.byte()) {
            if (att == att_blob_number_segments)
                segments = numberValue();
            else
                r_.skip(r_.byte());
        }
        for (qint64 i = 0; i < segments; ++i)
            r_.skip(r_.number(2) & 0xffff);
    }

    void array()
    {
        // The array's attributes are skipped by their length bytes until att_blob_data (7), which
        // starts the data.
        for (int att = r_.byte(); att != att_blob_data; att = r_.byte())
            r_.skip(r_.byte());
        // An unsigned four-byte length. Zero means no data follows at all, not even the xdr
        // attribute.
        qint64 length = r_.number(4) & 0xffffffff;
        if (length == 0)
            return;
        if (transportable_) {
            if (r_.byte() != att_xdr_array)
                damaged(QStringLiteral("массив без данных"));
            // In a transportable backup the xdr attribute's own length replaces the plain one as
            // the number of bytes to skip.
            length = r_.number(4) & 0xffffffff;
        }
        r_.skip(length);
    }

    Reader r_;
    std::vector<qint64> *starts_;
    BackupFacts *facts_;
    // Both flags stay false when the header does not carry them.
    bool compressed_ = false, transportable_ = false, headerRead_ = false;
};

}  // namespace

BackupCheckResult CheckBackupSource(const BackupSource &source, std::vector<qint64> *recordStarts, BackupFacts *facts)
{
    // A fixed buffer of 1 MB, because a generic source has no size to go by.
    return Walker(source, 1 << 20, recordStarts, facts).run();
}

BackupCheckResult CheckBackupStream(QIODevice &in, std::vector<qint64> *recordStarts)
{
    const BackupSource source = [&in](char *buffer, qint64 max) {
        const qint64 got = in.read(buffer, max);
        // A failed read surfaces as a Stop from inside fill(), so run() reports ReadError together
        // with the offset reached.
        if (got < 0)
            throw Stop{BackupCheckResult::ReadError,
                       QStringLiteral("Файл резервной копии не удалось прочитать: %1").arg(in.errorString())};
        return got;
    };
    // Example: a 500-byte file gets a 4096-byte buffer, a 300 KB file gets 300 KB, and a 5 MB file
    // gets 1 MB. A sequential device has no usable size, so it always gets 1 MB.
    return Walker(source, in.isSequential() ? 1 << 20 : std::clamp<qint64>(in.size(), 4096, 1 << 20), recordStarts)
        .run();
}

BackupCheckResult CheckBackupBytes(const QByteArray &data, std::vector<qint64> *recordStarts)
{
    QBuffer buffer;
    buffer.setData(data);
    // The read-only buffer lets the byte array go through the same stream walk, and it lives for
    // the whole call.
    buffer.open(QIODevice::ReadOnly);
    return CheckBackupStream(buffer, recordStarts);
}

BackupCheckResult CheckBackupFile(const QString &path, std::vector<qint64> *recordStarts)
{
    QFile f(path);
    // When the file cannot be opened, the result is ReadError at offset 0 and no walk takes place.
    if (!f.open(QIODevice::ReadOnly)) {
        BackupCheckResult r;
        r.verdict = BackupCheckResult::ReadError;
        r.reason = QStringLiteral("Файл резервной копии не удалось открыть: %1").arg(f.errorString());
        return r;
    }
    return CheckBackupStream(f, recordStarts);
}
