/*
 * Imports client records from a delimited Windows-1251 text file into CLIENTS. RunClientImport
 * counts the file's lines, reads them one at a time through ImportFileReader and hands each to
 * TClientImporter. The importer maps the line's columns to field slots and searches for an
 * existing client through in-memory hash indexes built over every client row. It then skips the
 * line, asks, replaces the found client or inserts a new one. Open must run before the first row,
 * and SetRow calls it when needed; reference names become ids, a missing name getting a new
 * reference row at once, and lines that cannot be written are collected as refusals for the
 * closing report.
 */
#include "importengine.h"

#include "cp1251.h"
#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"
#include "importindex.h"

#include <QFile>
#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <vector>

// Replace wins when both duplicate flags are set; with neither flag set, duplicates are skipped.
ImportSettings ImportSettings::FromGlobals()
{
    ImportSettings s;
    s.delimiter = ImportDelimiter;
    s.columnMap = ImportColumnMap;
    s.firstRowIsData = ImportFirstRow;
    s.autoUniqueNumber = ImportAutoUniqueNumber;
    s.matchAnyField = ImportMatchAnyField;
    s.matchNameCityAddress = ImportMatchNameCityAddress;
    s.policy = ImportOnDuplicateReplace ? Policy::Replace : ImportOnDuplicateAsk ? Policy::Ask : Policy::Skip;
    return s;
}

// ------------------------------------------------------------------ file

struct ImportFileReader::Impl {
    QFile file;
    // Read ahead in blocks; lines are cut out of the buffer.
    QByteArray buffer;
    // Start of the unread bytes in buffer; the bytes before it belong to lines already returned.
    qsizetype at = 0;
    // Set once a read returns no bytes; after that fill reads nothing more.
    bool end = false;

    // False when nothing more can be read.
    bool fill()
    {
        if (end)
            return false;
        // Consumed bytes are dropped first, so the buffer holds only the unfinished line plus the
        // new block. A line longer than one block makes the buffer grow over several calls.
        buffer.remove(0, at);
        at = 0;
        const qsizetype had = buffer.size();
        buffer.resize(had + 256 * 1024);
        const qint64 n = file.read(buffer.data() + had, 256 * 1024);
        if (n < 0) {
            // The size is restored before throwing, so the buffer holds no unread tail.
            buffer.resize(had);
            throw ImportFileError(QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(file.fileName(), file.errorString()));
        }
        buffer.resize(had + n);
        if (n == 0)
            end = true;
        return n > 0;
    }
};

ImportFileReader::ImportFileReader(const QString &path) : d(std::make_unique<Impl>())
{
    d->file.setFileName(path);
    if (!d->file.open(QIODevice::ReadOnly))
        throw ImportFileError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, d->file.errorString()));
}

ImportFileReader::~ImportFileReader() = default;

bool ImportFileReader::readLine(QString &line)
{
    qsizetype nl;
    // Searches from at for a line feed, reading more blocks until one arrives or the file ends.
    while ((nl = d->buffer.indexOf('\n', d->at)) < 0) {
        if (!d->fill()) {
            // The last line without a line feed, if any.
            if (d->at >= d->buffer.size())
                return false;
            // The buffer's end is taken as if a line feed followed the last byte.
            nl = d->buffer.size();
            break;
        }
    }
    qsizetype len = nl - d->at;
    // One carriage return before the line feed is dropped, so CRLF and LF files give the same
    // text.
    if (len > 0 && d->buffer.at(d->at + len - 1) == '\r')
        --len;
    // fromRawData avoids a copy; the decoded QString is built before the buffer can change.
    line = fromCp1251(QByteArray::fromRawData(d->buffer.constData() + d->at, len));
    // min keeps at inside the buffer after an unterminated last line, where nl equals the size;
    // the next call then returns false.
    d->at = std::min(nl + 1, d->buffer.size());
    return true;
}

int ImportFileReader::CountLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportFileError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, f.errorString()));
    int lines = 0;
    // Starts as a line feed, so an empty file counts 0 lines.
    char last = '\n';
    char buf[65536];
    for (;;) {
        const qint64 n = f.read(buf, sizeof buf);
        if (n < 0)
            throw ImportFileError(QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(path, f.errorString()));
        if (n == 0)
            break;
        lines += static_cast<int>(std::count(buf, buf + n, '\n'));
        last = buf[n - 1];
    }
    // A last byte other than a line feed means an unterminated last line, which is counted once
    // more. Example: "a\nb" gives 2 and "a\n" gives 1. Blank lines are counted too, although
    // ProcessLine skips them.
    return last == '\n' ? lines : lines + 1;
}

// ------------------------------------------------------------- references

namespace {

// One reference table: the columns holding ids and names, the sequence that gives a new id, and
// the insert that adds a row.
struct RefDef {
    const char *table;
    const char *idColumn;
    const char *nameColumn;  // the searched column
    const char *generator;
    const char *insertSQL;  // id, name (the name twice for TYPES)
};

// Indexes into kRefs and Impl::refs; RefTableCount sizes both arrays.
enum RefTable { RefCountry, RefRegions, RefCities, RefTypes, RefLevels, RefStaffs, RefList1, RefList2, RefList3,
                RefOkrug, RefDistrict, RefMetro, RefTableCount };

// Must follow the order of RefTable. For TYPES the searched name is TYPE2, and a new row writes
// the name to both TYPE and TYPE2.
const RefDef kRefs[RefTableCount] = {
    {"COUNTRY", "ID_COUNTRY", "COUNTRY", "SEQ_COUNTRY", "insert into COUNTRY (ID_COUNTRY, COUNTRY) values (?, ?)"},
    {"REGIONS", "ID_REGION", "REGION", "SEQ_REGIONS", "insert into REGIONS (ID_REGION, REGION) values (?, ?)"},
    {"CITIES", "ID_CITY", "CITY", "SEQ_CITIES", "insert into CITIES (ID_CITY, CITY) values (?, ?)"},
    {"TYPES", "ID_TYPE", "TYPE2", "SEQ_TYPES", "insert into TYPES (ID_TYPE, TYPE, TYPE2) values (?, ?, ?)"},
    {"LEVELS", "ID_LEVEL", "NAME", "SEQ_LEVELS", "insert into LEVELS (ID_LEVEL, NAME) values (?, ?)"},
    {"STAFFS", "ID_STAFF", "STAFF", "SEQ_STAFFS", "insert into STAFFS (ID_STAFF, STAFF) values (?, ?)"},
    {"LIST1", "ID_NAME", "NAME", "SEQ_LIST1", "insert into LIST1 (ID_NAME, NAME) values (?, ?)"},
    {"LIST2", "ID_NAME", "NAME", "SEQ_LIST2", "insert into LIST2 (ID_NAME, NAME) values (?, ?)"},
    {"LIST3", "ID_NAME", "NAME", "SEQ_LIST3", "insert into LIST3 (ID_NAME, NAME) values (?, ?)"},
    {"OKRUG", "ID_OKRUG", "OKRUG", "SEQ_OKRUG", "insert into OKRUG (ID_OKRUG, OKRUG) values (?, ?)"},
    {"DISTRICT", "ID_DISTRICT", "DISTRICT", "SEQ_DISTRICT", "insert into DISTRICT (ID_DISTRICT, DISTRICT) values (?, ?)"},
    {"METRO", "ID_METRO", "METRO", "SEQ_METRO", "insert into METRO (ID_METRO, METRO) values (?, ?)"},
};

// One reference table as read at its first use in the run, with the rows
// the run added.  Each name keeps the id of its first row in table order.
struct RefCache {
    bool loaded = false;
    ImportNameTable exact;   // rule A: exact, case-sensitive
    ImportNameTable folded;  // rule B: without regard to case (names in capitals)
    std::unique_ptr<fb::Query> generator, insert;

    // Every name goes into both tables, the folded one under its upper-case form, so either rule
    // finds rows added during the run.
    void add(int id, const QString &name)
    {
        exact.insert(name, id);
        folded.insert(name.toUpper(), id);
    }
};

// The texts of one row of the duplicate index.
struct ClientRow {
    // id is ID_CLIENT. hasInn tells a null INN from 0, and inn holds the value read with asFloat,
    // so it compares with numbers parsed from the file.
    int id = 0;
    bool hasInn = false;
    double inn = 0;
    // city holds the city's name from CITIES, not its id, so it compares with the file's text.
    QString small, name, email, city, address;
};

// The duplicate index keeps the hashes of the searched values; a search
// compares the values of the rows under a hash, so rows whose values merely
// share a hash never match.

size_t key1(QStringView a)
{
    // Seed 0 is used throughout, so the keys made in index() and in SetRow agree.
    return qHash(a, size_t(0));
}

// Name, city and address together.
size_t key3(QStringView a, QStringView b, QStringView c)
{
    // The mixing makes the order of the three values count. The key only picks the bucket; a match
    // is confirmed by comparing the values themselves.
    size_t h = qHash(a, size_t(0));
    for (QStringView v : {b, c})
        h ^= qHash(v, size_t(0)) + size_t(0x9e3779b97f4a7c15ull) + (h << 6) + (h >> 2);
    return h;
}

// A row the run leaves out; the text says why.
struct RowError {
    // Thrown while SetRow builds the record and caught there; the line is refused and its client
    // record is not written.
    QString text;
};

// Columns of CLIENTS the import writes, in the order of the record.
const char *const kRecordColumns[] = {
    "INN",       "NAME_SMALL", "NAME",      "EMAIL",       "PHONE",     "FAX",          "SITE",        "POSTINDEX",
    "ID_COUNTRY", "ID_REGION", "ID_CITY",   "ADDRESS",     "CONTACTER", "IO_CONTACT",   "CHIEF",       "ID_TYPE",
    "ID_LEVEL",  "ID_STAFF",   "STAFF",     "NOTE",        "FIELD1",    "FIELD2",       "FIELD3",      "FIELD4",
    "FIELD5",    "FIELD6",     "NUMBER1",   "NUMBER2",     "NUMBER3",   "NUMBER4",      "NUMBER5",     "NUMBER6",
    "DATE1",     "DATE2",      "DATE3",     "DATE4",       "ID_LIST1",  "ID_LIST2",     "ID_LIST3",    "DATE_REC",
    "ID_OKRUG",  "ID_DISTRICT", "ID_METRO", "U_POSTINDEX", "U_ID_CITY", "U_ID_OKRUG",   "U_ID_DISTRICT", "U_ID_METRO",
    "U_ADDRESS", "C_INN",      "C_KPP",     "C_OGRN",      "C_OKATO",   "C_OKTMO",      "C_OKVED",     "C_OKPO",
    "C_OKFS",    "C_KS",       "C_RS",      "C_BANK",      "C_BIK",
};
// The record is a QVariantList with one position per entry above; kInn, kStaff and kDateRec are
// positions in it.
constexpr int kRecordColumnCount = static_cast<int>(std::size(kRecordColumns));

// A linear search that returns -1 when the column is not listed.
int recordIndex(const char *column)
{
    for (int i = 0; i < kRecordColumnCount; ++i)
        if (qstrcmp(kRecordColumns[i], column) == 0)
            return i;
    return -1;
}

// Set during static initialization from kRecordColumns, which is defined earlier in this file.
const int kInn = recordIndex("INN");
const int kStaff = recordIndex("STAFF");
const int kDateRec = recordIndex("DATE_REC");

// The columns written by reference rule A or B: always set (1 when empty).
bool isReferenceColumn(const char *column)
{
    // Example: ID_CITY and U_ID_METRO match, while INN and STAFF do not.
    return qstrncmp(column, "ID_", 3) == 0 || qstrncmp(column, "U_ID_", 5) == 0;
}

// A value quoted for a report line, shortened when long.
QString shown(const QString &value)
{
    // Example: a 45-character value shows its first 40 characters followed by "…". Control
    // characters become spaces, so the report line stays on one line.
    QString v = value.size() > 40 ? value.left(40) + QStringLiteral("…") : value;
    for (QChar &c : v)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    return QStringLiteral("«") + v + QStringLiteral("»");
}

// The field's name for a report line.
QString fieldLabel(int slot)
{
    QString caption = QString::fromUtf8(ImportField(slot).caption);
    // Slots 42 to 47 get a legal-address suffix, so their captions can be told apart in a report
    // line.
    if (slot >= 42 && slot <= 47)
        caption += QStringLiteral(" (юридический адрес)");
    return caption;
}

}  // namespace

// ---------------------------------------------------------------- importer

struct TClientImporter::Impl {
    DbSession &db;
    ImportSettings settings;
    // Reads of the run go through a transaction of its own, ended after each
    // read so that it holds nothing while the rows are written.
    fb::Transaction readTr;
    // Indexed by RefTable; each entry is loaded on first use by ref().
    RefCache refs[RefTableCount];
    // Every client known to the run: the existing ones from Open and those the run added. The
    // indexes hold positions into this vector; rows are only ever appended or changed in place.
    std::vector<ClientRow> rows;
    // Each index maps a key hash to row positions, and several rows can share one hash.
    ImportRowIndex byInn, bySmall, byName, byEmail, bySmallCityAddress, byNameCityAddress;
    // Both arrays are indexed by the 1-based slot, with element 0 unused; Open fills them.
    std::array<int, ImportFieldCount + 1> slotColumn{};  // slot -> record position
    std::array<int, ImportFieldCount + 1> slotWidth{};   // slot -> characters of its text column, 0 = no text
    // The new client: one block that takes the next id, inserts the record's
    // columns that can hold a value with this mapping, and returns the id.
    std::unique_ptr<fb::Query> insertClient, updateClient, updateClientWithStaff;
    std::vector<int> insertColumns;  // record positions bound by insertClient
    // The split of the current line, kept between lines for their storage.
    QList<QStringView> columns;
    std::vector<QString> columnsOwned;
    bool opened = false;
    // today and todayUses cache the date of the record; SetRow refreshes it.
    QDate today;
    int todayUses = 0;

    // readTr is read-only, read-committed and nowait, so reads see committed rows without waiting
    // on locks.
    Impl(DbSession &s, const ImportSettings &st)
        : db(s), settings(st),
          readTr(s.FIB_DB, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"})
    {
    }

    void endRead()
    {
        // Committing a read-only transaction only ends it; the call does nothing when no read is
        // open.
        if (readTr.active())
            readTr.commit();
    }

    // Adds (true) or removes the row's keys.  Empty values are never
    // searched for, so they are not kept.
    void index(int pos, bool add = true)
    {
        // Builds up to six keys, one per index, leaving out empty values, and announces all of
        // them before the first add or remove.
        const ClientRow &r = rows[pos];
        struct Key {
            ImportRowIndex *index;
            size_t hash;
        } keys[6];
        int n = 0;
        if (r.hasInn)
            keys[n++] = {&byInn, qHash(r.inn, size_t(0))};
        if (!r.small.isEmpty()) {
            keys[n++] = {&bySmall, key1(r.small)};
            keys[n++] = {&bySmallCityAddress, key3(r.small, r.city, r.address)};
        }
        if (!r.name.isEmpty()) {
            keys[n++] = {&byName, key1(r.name)};
            keys[n++] = {&byNameCityAddress, key3(r.name, r.city, r.address)};
        }
        if (!r.email.isEmpty())
            keys[n++] = {&byEmail, key1(r.email)};
        for (int i = 0; i < n; ++i)
            keys[i].index->prefetch(keys[i].hash);
        for (int i = 0; i < n; ++i)
            add ? keys[i].index->add(keys[i].hash, pos) : keys[i].index->remove(keys[i].hash, pos);
    }

    // Must run before a row's values change, because the keys removed are computed from the row as
    // it stands.
    void unindex(int pos) { index(pos, false); }

    // The first row under the key whose values match.
    template <typename Match>
    int first(const ImportRowIndex &h, size_t key, Match match) const
    {
        // Each candidate position's row is passed to match; SetRow treats a negative result as no
        // match.
        return h.first(key, [&](int p) { return match(rows[static_cast<size_t>(p)]); });
    }

    std::unique_ptr<fb::Query> writeQuery(const QString &sql)
    {
        // Writes go through the session's write transaction with autocommit, so each statement is
        // committed on its own.
        auto q = std::make_unique<fb::Query>(db.FIB_DB, db.WriteTransaction);
        q->setAutoCommit(true);
        q->setSQL(sql);
        return q;
    }

    std::unique_ptr<fb::Query> readQuery(const QString &sql)
    {
        // Reads use readTr, which the callers end with endRead.
        auto q = std::make_unique<fb::Query>(db.FIB_DB, readTr);
        q->setSQL(sql);
        return q;
    }

    int nextValue(fb::Query &q)
    {
        // Runs the sequence select, takes its value and ends readTr at once, so no read stays open
        // while rows are written.
        q.execQuery();
        const int v = q.field(0).asInteger();
        q.close();
        endRead();
        return v;
    }

    // The reference slots of a row with their tables and rules (true:
    // exact).
    struct RefSlot {
        int slot, table;
        bool exact;
    };
    // Entries with true use the case-sensitive table (rule A) and those with false the upper-cased
    // one (rule B); SetRow's refA and refB calls follow the same split.
    static constexpr RefSlot kRefSlots[] = {
        {19, RefCountry, true},   {20, RefRegions, true},  {SlotCity, RefCities, true}, {13, RefTypes, true},
        {14, RefLevels, true},    {SlotStaff, RefStaffs, true}, {21, RefList1, true},   {22, RefList2, true},
        {23, RefList3, true},     {39, RefOkrug, false},   {40, RefDistrict, false},  {41, RefMetro, false},
        {43, RefCities, false},   {44, RefOkrug, false},   {45, RefDistrict, false},  {46, RefMetro, false},
    };

    // Announces the row's reference searches together (see
    // ImportNameTable::prefetch).
    void prefetchReferences(const RowValues &values) const
    {
        for (const RefSlot &r : kRefSlots) {
            const RefCache &c = refs[r.table];
            QStringView v = values[static_cast<size_t>(r.slot - 1)];
            // Tables not loaded yet are skipped; their first lookupOrAdd loads them.
            if (!c.loaded || v.isEmpty())
                continue;
            // Uses the same cut as lookupOrAdd, so the announced name is the one searched: a
            // 35-character value becomes 29 characters, while a 30-character one stays whole.
            if (v.size() > 30)
                v.truncate(29);
            if (r.exact)
                c.exact.prefetch(v);
            else
                ImportPrefetchFolded(c.folded, v);
        }
    }

    RefCache &ref(int table)
    {
        RefCache &c = refs[table];
        // Loaded once per run on first use; names read as null are skipped.
        if (!c.loaded) {
            const RefDef &def = kRefs[table];
            auto q = readQuery(QStringLiteral("select %1, %2 from %3").arg(QLatin1String(def.idColumn),
                                                                         QLatin1String(def.nameColumn),
                                                                         QLatin1String(def.table)));
            q->execQuery();
            while (!q->eof()) {
                if (!q->field(1).isNull())
                    c.add(q->field(0).asInteger(), q->field(1).asString());
                q->next();
            }
            q->close();
            // The generator and insert statements are prepared once per table and reused for every
            // name added.
            c.generator = readQuery(QStringLiteral("select next value for %1 from RDB$DATABASE").arg(QLatin1String(def.generator)));
            c.insert = writeQuery(QString::fromLatin1(def.insertSQL));
            c.loaded = true;
            endRead();
        }
        return c;
    }

    // Finds the value in the table (exactly, or without regard to case) or
    // adds a row for it.  created tells whether a row was added.
    int lookupOrAdd(int table, QStringView value, bool caseSensitive, bool *created = nullptr)
    {
        if (created)
            *created = false;
        // Example: 31 characters become 29, while 30 stay. The cut comes before the empty check,
        // which returns id 1 without loading the table.
        if (value.size() > 30)
            value.truncate(29);
        if (value.isEmpty())
            return 1;
        RefCache &c = ref(table);
        int found = 0;
        // A hit returns the stored id; only a miss writes anything.
        if (caseSensitive ? c.exact.find(value, &found) : ImportFindFolded(c.folded, value, &found))
            return found;
        // The insert autocommits, so the new row stays even if the client line is refused later.
        // The cache keeps the row for later lines.
        const int id = nextValue(*c.generator);
        const QString name = value.toString();
        QVariantList params{id, name};
        if (table == RefTypes)
            params << name;
        c.insert->setParams(params);
        c.insert->execQuery();
        c.add(id, name);
        if (created)
            *created = true;
        return id;
    }
};

TClientImporter::TClientImporter(DbSession &session, const ImportSettings &settings)
    : d(std::make_unique<Impl>(session, settings))
{
    // A default question box. SetRow asks only when askReplace is set, and skips the duplicate
    // when it is empty.
    askReplace = [](const QString &question) { return dlg::yesNo(question, QStringLiteral("Подтверждение")); };
}

TClientImporter::~TClientImporter() = default;

void TClientImporter::Open()
{
    // Holds the connection's lock for all the reads and statement preparation below.
    std::lock_guard lock(d->db.FIB_DB.mutex());
    // The clients with the names of their cities.
    auto q = d->readQuery(QStringLiteral("select c.ID_CLIENT, c.INN, c.NAME_SMALL, c.NAME, c.EMAIL, ci.CITY, c.ADDRESS "
                                         "from CLIENTS c left outer join CITIES ci on (c.ID_CITY = ci.ID_CITY)"));
    // Every client row is read and indexed here; later duplicate searches never query the table.
    q->execQuery();
    while (!q->eof()) {
        ClientRow r;
        r.id = q->field(0).asInteger();
        r.hasInn = !q->field(1).isNull();
        r.inn = r.hasInn ? q->field(1).asFloat() : 0;
        r.small = q->field(2).asString();
        r.name = q->field(3).asString();
        r.email = q->field(4).asString();
        r.city = q->field(5).asString();
        r.address = q->field(6).asString();
        d->rows.push_back(std::move(r));
        // Each row is indexed right after it is stored, under its position in rows.
        d->index(static_cast<int>(d->rows.size()) - 1);
        q->next();
    }
    q->close();
    d->endRead();

    // Types and widths of the columns the import writes.
    QStringList cols;
    for (const char *c : kRecordColumns)
        cols << QString::fromLatin1(c);
    // "where 1 = 0" returns no rows; the statement is only prepared, to read each column's type
    // and size.
    auto meta = d->readQuery("select " + cols.join(", ") + " from CLIENTS where 1 = 0");
    meta->prepare();
    QStringList types;
    for (int i = 0; i < kRecordColumnCount; ++i) {
        const fb::Field &f = meta->field(i);
        // Gives the parameter types for the execute block below, with types not listed falling
        // back to integer. Example: a string column of size 100 is declared varchar(100).
        switch (f.type()) {
        case fb::FieldType::String:
            types << QStringLiteral("varchar(%1)").arg(f.size());
            break;
        case fb::FieldType::Float:
            types << QStringLiteral("double precision");
            break;
        case fb::FieldType::Date:
            types << QStringLiteral("date");
            break;
        case fb::FieldType::TextBlob:
            types << QStringLiteral("blob sub_type text");
            break;
        default:
            types << QStringLiteral("integer");
            break;
        }
    }
    for (int slot = 1; slot <= ImportFieldCount; ++slot) {
        const int c = recordIndex(ImportField(slot).column);
        d->slotColumn[slot] = c;
        // Text fields keep their column width for the length check in SetRow; other types get 0,
        // meaning no check.
        d->slotWidth[slot] = meta->field(c).type() == fb::FieldType::String ? meta->field(c).size() : 0;
    }

    // A new client's columns: those of mapped fields, every reference, the
    // staff name when the staff is mapped, the date of the record.
    const ImportSettings &s = d->settings;
    std::vector<bool> used(kRecordColumnCount, false);
    for (int slot = 1; slot <= ImportFieldCount; ++slot)
        if (s.columnMap[slot] >= 0 || isReferenceColumn(ImportField(slot).column))
            used[d->slotColumn[slot]] = true;
    // STAFF is listed only when the staff field is mapped; SetRow fills it only when a staff row
    // was just added.
    used[kStaff] = s.columnMap[SlotStaff] >= 0;
    used[kDateRec] = true;
    // With automatic numbers INN is not a parameter: the block writes NEW_ID into it, so a new
    // client's unique number equals its id.
    used[kInn] = !s.autoUniqueNumber;
    QStringList declare, names, values;
    for (int i = 0; i < kRecordColumnCount; ++i) {
        if (!used[i])
            continue;
        d->insertColumns.push_back(i);
        // Example: NAME declared as varchar(150) gives "P_NAME varchar(150) = ?". insertColumns
        // keeps the record positions in the same order as these parameters.
        declare << QStringLiteral("P_%1 %2 = ?").arg(cols[i], types[i]);
        names << cols[i];
        values << QStringLiteral(":P_") + cols[i];
    }
    if (s.autoUniqueNumber) {
        names << QStringLiteral("INN");
        values << QStringLiteral(":NEW_ID");
    }
    d->insertClient = d->writeQuery(QStringLiteral("execute block (%1) returns (NEW_ID integer) as begin "
                                                   "NEW_ID = next value for SEQ_CLIENTS; "
                                                   "insert into CLIENTS (ID_CLIENT, %2) values (:NEW_ID, %3); "
                                                   "suspend; end")
                                        .arg(declare.join(", "), names.join(", "), values.join(", ")));
    d->insertClient->setParseParams(false);
    // A block that returns its row is run like a select: committed here.
    // (Run as a singleton select, the engine raises and catches an error
    // inside every call, which costs more than the fetch.)
    d->insertClient->setAutoCommit(false);

    // Both updates set every record column in kRecordColumns order, followed by ID_CLIENT; the
    // variant without STAFF keeps the stored staff name. A replaced client therefore receives an
    // empty parameter for every column SetRow leaves unset.
    QStringList sets, setsNoStaff;
    for (const QString &c : cols) {
        sets << c + QStringLiteral(" = ?");
        if (c != QLatin1String("STAFF"))
            setsNoStaff << c + QStringLiteral(" = ?");
    }
    d->updateClientWithStaff = d->writeQuery("update CLIENTS set " + sets.join(", ") + " where ID_CLIENT = ?");
    d->updateClient = d->writeQuery("update CLIENTS set " + setsNoStaff.join(", ") + " where ID_CLIENT = ?");
    d->endRead();
    // SetRow checks this flag and calls Open on first use.
    d->opened = true;
}

QString TClientImporter::LowerLatin(QString text)
{
    for (QChar &c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return text;
}

bool TClientImporter::ParseNumber(const QString &text, double *out)
{
    return ParseNumber(QStringView(text), out);
}

bool TClientImporter::ParseNumber(QStringView text, double *out)
{
    // [+-] digits [(,|.) digits] [(e|E) [+-] digits], at least one digit
    // before the exponent.
    QVarLengthArray<char, 64> ascii;
    ascii.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Copies the digits into ascii and returns how many were read.
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
            ascii += static_cast<char>(text.at(i++).unicode());
        return i - from;
    };
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ascii += static_cast<char>(text.at(i++).unicode());
    qsizetype mantissa = digits();
    // A comma is taken like a point. Example: "12,5" gives 12.5, ",5" gives 0.5 and "5." gives 5.
    if (i < n && (text.at(i) == QLatin1Char(',') || text.at(i) == QLatin1Char('.'))) {
        ascii += '.';
        ++i;
        mantissa += digits();
    }
    // A sign or separator on its own, as in "-" or ".", has no digit and fails.
    if (mantissa == 0)
        return false;
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ascii += 'e';
        ++i;
        if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            ascii += static_cast<char>(text.at(i++).unicode());
        // An exponent mark needs digits, so "1e" and "1e+" fail.
        if (digits() == 0)
            return false;
    }
    // Any character left over, such as the space in "1 000", fails the whole text.
    if (i != n)
        return false;
    bool ok = false;
    const double v = QByteArray::fromRawData(ascii.data(), ascii.size()).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool TClientImporter::ParseDate(const QString &text, QDate *out)
{
    return ParseDate(QStringView(text), out);
}

bool TClientImporter::ParseDate(QStringView text, QDate *out)
{
    // Numbers separated by one separator character; their digit counts
    // tell d.M.yyyy (or yy) from yyyy-MM-dd.
    int parts[3] = {0, 0, 0}, widths[3] = {0, 0, 0};
    int part = 0;
    QChar sep;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // More than four digits in one part fails at once, which also keeps the parts small.
            if (++widths[part] > 4)
                return false;
            parts[part] = parts[part] * 10 + (c.unicode() - '0');
        } else if ((c == QLatin1Char('.') || c == QLatin1Char('-')) && part < 2 && widths[part] > 0 &&
                   (sep.isNull() || c == sep)) {
            // A separator counts only after a digit, at most twice, and must equal the first one
            // used: "1.2-3" and "1..2" fail.
            sep = c;
            ++part;
        } else {
            return false;
        }
    }
    // Exactly three non-empty parts are required.
    if (part != 2 || widths[2] == 0)
        return false;
    QDate d;
    if (sep == QLatin1Char('.') && widths[0] <= 2 && widths[1] <= 2 && (widths[2] == 4 || widths[2] == 2)) {
        int y = parts[2];
        // For a two-digit year, 49 gives 2049 and 50 gives 1950.
        if (widths[2] == 2)
            y += y < 50 ? 2000 : 1900;
        d = QDate(y, parts[1], parts[0]);
    } else if (sep == QLatin1Char('-') && widths[0] == 4 && widths[1] <= 2 && widths[2] <= 2) {
        d = QDate(parts[0], parts[1], parts[2]);
    }
    // QDate rejects impossible days and months, such as a month of 13.
    if (!d.isValid())
        return false;
    *out = d;
    return true;
}

void TClientImporter::Reserve(int rows)
{
    // Makes room for the rows already known plus the lines to come, so the vector and the indexes
    // need not grow during the run. The count from CountLines includes header and blank lines, so
    // it is an upper bound.
    const auto n = static_cast<qsizetype>(d->rows.size()) + rows;
    d->rows.reserve(static_cast<size_t>(n));
    for (auto *h : {&d->byInn, &d->bySmall, &d->byName, &d->byEmail, &d->bySmallCityAddress, &d->byNameCityAddress})
        h->reserve(n);
}

bool TClientImporter::ProcessLine(int lineNo, const QString &line)
{
    // Returns false for lines that are not data, namely the header line and blank lines; a data
    // line that is refused or skipped still returns true.
    if (lineNo == 1 && !d->settings.firstRowIsData)
        return false;
    if (TrimControls(QStringView(line)).isEmpty())
        return false;
    // The values stay views into the line (or into the split's own buffer)
    // until a value is stored.
    QList<QStringView> &columns = d->columns;
    // SplitDelimitedViews refills columns and columnsOwned, and the views stay valid until the
    // next line.
    SplitDelimitedViews(line, d->settings.delimiter, columns, d->columnsOwned);
    RowValues values{};
    // The largest mapped column index, used for the short-line remark.
    int highest = -1;
    for (int slot = 1; slot <= ImportFieldCount; ++slot) {
        const int c = d->settings.columnMap[slot];
        if (c >= 0) {
            highest = std::max(highest, c);
            if (c < columns.size())
                values[slot - 1] = lineNo == 1 ? TrimControls(columns[c]) : columns[c];
        }
    }
    const auto refusedBefore = refused_.size();
    SetRow(values, lineNo);
    // The remark is added only for lines that were not refused. Example: columns mapped up to
    // index 7 and a line split into 5 give "столбцов 5, сопоставлено столбцов до 8".
    if (highest >= columns.size() && refused_.size() == refusedBefore)
        remarks_.append({lineNo, QStringLiteral("строка %1: столбцов %2, сопоставлено столбцов до %3")
                                     .arg(lineNo)
                                     .arg(columns.size())
                                     .arg(highest + 1)});
    return true;
}

void TClientImporter::SetCONCFields(QStringList values, int lineNo)
{
    // Padded so every slot has a value. values is taken by copy and lives until SetRow returns,
    // which the views rely on.
    while (values.size() < ImportFieldCount)
        values << QString();
    RowValues views{};
    for (int i = 0; i < ImportFieldCount; ++i)
        views[static_cast<size_t>(i)] = values.at(i);
    SetRow(views, lineNo);
}

void TClientImporter::SetRow(RowValues &values, int lineNo)
{
    if (!d->opened)
        Open();
    const ImportSettings &s = d->settings;
    // Only the values up to SlotUniqueNumber are trimmed here.
    for (int i = 0; i < SlotUniqueNumber; ++i)
        values[i] = TrimControls(values[i]);
    // cut(slot, N) shortens a value longer than N to N - 1 characters: a 101-character short name
    // becomes 99, while one of 100 stays whole.
    auto cut = [&](int slot, int longerThan) {
        QStringView &v = values[slot - 1];
        if (v.size() > longerThan)
            v.truncate(longerThan - 1);
    };
    cut(SlotUniqueNumber, 30);
    cut(SlotNameSmall, 100);
    cut(SlotName, 150);
    cut(SlotEmail, 100);
    const QStringView inn = values[SlotUniqueNumber - 1];
    // Copies are made because these values are compared, stored in rows and bound as parameters.
    // The e-mail has its Latin letters lowered, so both matching and storage ignore their case.
    const QString small = values[SlotNameSmall - 1].toString();
    const QString name = values[SlotName - 1].toString();
    const QString email = LowerLatin(values[SlotEmail - 1].toString());
    const QStringView city = values[SlotCity - 1];
    const QString address = values[SlotAddress - 1].toString();
    auto refuse = [&](const QString &why) {
        refused_.append({lineNo, QStringLiteral("строка %1: %2").arg(lineNo).arg(why)});
    };

    // The duplicate search, its keys announced together.
    const bool searchAny = s.matchAnyField, searchPlace = s.matchNameCityAddress;
    // A key is computed only when its search is on and its value is non-empty; otherwise it is 0
    // and that search is not run.
    const size_t smallKey = searchAny && !small.isEmpty() ? key1(small) : 0;
    const size_t nameKey = searchAny && !name.isEmpty() ? key1(name) : 0;
    const size_t emailKey = searchAny && !email.isEmpty() ? key1(email) : 0;
    const size_t smallPlaceKey = searchPlace && !small.isEmpty() ? key3(small, city, address) : 0;
    const size_t namePlaceKey = searchPlace && !name.isEmpty() ? key3(name, city, address) : 0;
    if (searchAny) {
        d->bySmall.prefetch(smallKey);
        d->byName.prefetch(nameKey);
        d->byEmail.prefetch(emailKey);
    }
    if (searchPlace) {
        d->bySmallCityAddress.prefetch(smallPlaceKey);
        d->byNameCityAddress.prefetch(namePlaceKey);
    }
    enum class Hit { None, Inn, Small, Name, Email, SmallCityAddress, NameCityAddress } hit = Hit::None;
    int pos = -1;
    // The searches stop at the first hit, in this order: unique number, short name, name, e-mail,
    // then the two name-city-address keys.
    if (s.matchAnyField) {
        if (!inn.isEmpty()) {
            double number = 0;
            // Checked here only when matching by any field; otherwise the same check runs while
            // the record is built, provided unique numbers are not automatic.
            if (!ParseNumber(inn, &number)) {
                // Cannot be compared with the numeric unique number.
                refuse(QStringLiteral("уникальный номер %1 не является числом").arg(shown(inn.toString())));
                return;
            }
            // Numbers compare as doubles, so "0100" matches a stored 100.
            pos = d->first(d->byInn, qHash(number, size_t(0)),
                           [&](const ClientRow &r) { return r.hasInn && r.inn == number; });
            if (pos >= 0)
                hit = Hit::Inn;
        }
        if (pos < 0 && !small.isEmpty() &&
            (pos = d->first(d->bySmall, smallKey, [&](const ClientRow &r) { return r.small == small; })) >= 0)
            hit = Hit::Small;
        if (pos < 0 && !name.isEmpty() &&
            (pos = d->first(d->byName, nameKey, [&](const ClientRow &r) { return r.name == name; })) >= 0)
            hit = Hit::Name;
        if (pos < 0 && !email.isEmpty() &&
            (pos = d->first(d->byEmail, emailKey, [&](const ClientRow &r) { return r.email == email; })) >= 0)
            hit = Hit::Email;
    }
    if (pos < 0 && s.matchNameCityAddress) {
        // city is compared as text with the stored city name.
        if (!small.isEmpty() && (pos = d->first(d->bySmallCityAddress, smallPlaceKey, [&](const ClientRow &r) {
                                        return r.small == small && r.city == city && r.address == address;
                                    })) >= 0)
            hit = Hit::SmallCityAddress;
        if (pos < 0 && !name.isEmpty() &&
            (pos = d->first(d->byNameCityAddress, namePlaceKey, [&](const ClientRow &r) {
                 return r.name == name && r.city == city && r.address == address;
             })) >= 0)
            hit = Hit::NameCityAddress;
    }

    if (pos >= 0) {
        // Replace needs no question; Skip leaves replace false.
        bool replace = s.policy == ImportSettings::Policy::Replace;
        if (s.policy == ImportSettings::Policy::Ask) {
            const QString q = QStringLiteral("\"");
            const QString tail = QStringLiteral(" уже имеется в базе данных!\rОбновить (заменить) её данные из импортируемого файла?");
            QString question;
            switch (hit) {
            case Hit::SmallCityAddress:
            case Hit::NameCityAddress:
                question = QStringLiteral("Организация ") + q + (hit == Hit::SmallCityAddress ? small : name) + q +
                           QStringLiteral(" по адресу:") + city.toString() + QStringLiteral(",") + address + tail;
                break;
            case Hit::Small:
            case Hit::Name:
                question = QStringLiteral("Организация ") + q + (hit == Hit::Small ? small : name) + q + tail;
                break;
            case Hit::Inn: {
                const ClientRow &found = d->rows[pos];
                const QString existing = found.small.isEmpty() ? found.name : found.small;
                const QString own = small.isEmpty() ? name : small;
                question = QStringLiteral("Уник. номер ") + inn.toString() +
                           QStringLiteral(" уже имеется в базе данных!\rОн соответствует организации  ") + q + existing +
                           q + QStringLiteral(".\rВ импортируемом файле этому уник.номеру соответствует организация ") +
                           q + own + q + QStringLiteral(".\rЗаменить данные из импортируемого файла для этой организации?");
                break;
            }
            case Hit::Email:
            // A pos of 0 or more always comes with a hit, so None is here only to complete the
            // switch; it shares Email's text.
            case Hit::None:
                question = QStringLiteral("Email ") + q + email + q +
                           QStringLiteral(" уже имеется в базе данных!\rОбновить (заменить) его данные из импортируемого файла?");
                break;
            }
            // When askReplace is empty, the duplicate is not replaced.
            replace = askReplace && askReplace(question);
        }
        // A skipped duplicate is counted and nothing is written for it.
        if (!replace) {
            ++skipped_;
            return;
        }
    }

    // The record (new, or the found client overwritten).
    QVariantList record(kRecordColumnCount);
    bool staffCreated = false;
    double innNumber = 0;
    bool innWritten = false;
    try {
        auto set = [&](int slot, const QVariant &v) { record[d->slotColumn[slot]] = v; };
        // made: the value already made a string.
        auto text = [&](int slot, QStringView value, const QString *made = nullptr) {
            // Example: 160 characters for a varchar(150) column throw a RowError and refuse the
            // line. Empty values stay unset.
            const int width = d->slotWidth[slot];
            if (width > 0 && value.size() > width)
                throw RowError{QStringLiteral("значение поля «%1» длиннее %2 символов").arg(fieldLabel(slot)).arg(width)};
            if (!value.isEmpty())
                set(slot, made ? *made : value.toString());
        };
        auto textSlot = [&](int slot) { text(slot, values[slot - 1]); };
        auto number = [&](int slot) {
            const QStringView v = values[slot - 1];
            double x = 0;
            // Empty text leaves the field unset, while text that cannot be parsed refuses the
            // line.
            if (v.isEmpty())
                return;
            if (!ParseNumber(v, &x))
                throw RowError{QStringLiteral("значение поля «%1» %2 не является числом").arg(fieldLabel(slot), shown(v.toString()))};
            set(slot, x);
        };
        auto date = [&](int slot) {
            const QStringView v = values[slot - 1];
            QDate x;
            if (v.isEmpty())
                return;
            if (!ParseDate(v, &x))
                throw RowError{QStringLiteral("значение поля «%1» %2 не является датой").arg(fieldLabel(slot), shown(v.toString()))};
            set(slot, x);
        };
        // refA matches names exactly and refB without regard to case; both store id 1 for an empty
        // value.
        auto refA = [&](int slot, int table, bool *created = nullptr) {
            set(slot, d->lookupOrAdd(table, values[slot - 1], true, created));
        };
        auto refB = [&](int slot, int table) {
            set(slot, d->lookupOrAdd(table, values[slot - 1], false));
        };

        // The lock covers reference loads, reference inserts and the client write together; a
        // RowError thrown below releases it as it unwinds.
        std::lock_guard lock(d->db.FIB_DB.mutex());
        d->prefetchReferences(values);
        // 1-2
        if (!s.autoUniqueNumber && !inn.isEmpty()) {
            // When unique numbers are automatic, the file's value is not written.
            if (!ParseNumber(inn, &innNumber))
                throw RowError{QStringLiteral("уникальный номер %1 не является числом").arg(shown(inn.toString()))};
            innWritten = true;
            record[kInn] = innNumber;
        }
        // The copies made earlier are passed as made, which saves a second conversion.
        text(SlotNameSmall, small, &small);
        text(SlotName, name, &name);
        text(SlotEmail, email, &email);
        for (int slot : {4, 5, 6, 7})
            textSlot(slot);
        // 3
        refA(19, RefCountry);
        refA(20, RefRegions);
        refA(SlotCity, RefCities);
        // 4
        text(SlotAddress, address, &address);
        for (int slot : {10, 11, 12})
            textSlot(slot);
        // 5
        refA(13, RefTypes);
        refA(14, RefLevels);
        refA(SlotStaff, RefStaffs, &staffCreated);
        // STAFF gets the name only when this line added the staff row, cut the same way as the
        // lookup. Otherwise it stays unset on insert and is left out of the update.
        if (staffCreated) {
            QString staff = values[SlotStaff - 1].toString();
            if (staff.size() > 30)
                staff.truncate(29);
            record[kStaff] = staff;
        }
        // 6
        for (int slot : {16, 17, 18, 24, 25, 26, 27})
            textSlot(slot);
        for (int slot = 28; slot <= 33; ++slot)
            number(slot);
        for (int slot = 34; slot <= 37; ++slot)
            date(slot);
        // 7
        refA(21, RefList1);
        refA(22, RefList2);
        refA(23, RefList3);
        // 8
        // Today, looked up again every few hundred rows.
        if (!d->today.isValid() || ++d->todayUses > 500) {
            d->today = QDate::currentDate();
            d->todayUses = 0;
        }
        record[kDateRec] = d->today;
        // 9
        refB(39, RefOkrug);
        refB(40, RefDistrict);
        refB(41, RefMetro);
        textSlot(42);
        refB(43, RefCities);
        refB(44, RefOkrug);
        refB(45, RefDistrict);
        refB(46, RefMetro);
        textSlot(47);
        // 10
        for (int slot = 48; slot <= 59; ++slot)
            textSlot(slot);

        // 11
        if (pos < 0) {
            // The parameters follow insertColumns, the order in which Open declared them in the
            // block.
            QVariantList params;
            params.reserve(static_cast<qsizetype>(d->insertColumns.size()));
            for (int c : d->insertColumns)
                params << record[c];
            fb::Query &insert = *d->insertClient;
            insert.setParams(params);
            int id = 0;
            try {
                // The block's single returned row carries the new id. The commit is explicit
                // because autocommit is off for this query.
                insert.execQuery();
                id = insert.field(0).asInteger();
                insert.close();
                d->db.WriteTransaction.commit();
            } catch (...) {
                // On failure the statement is closed and the write transaction rolled back, and
                // the error then goes on to the fb::Error handler below, which refuses the line.
                // Reference rows added for the line were committed earlier and remain.
                insert.close();
                if (d->db.WriteTransaction.active())
                    d->db.WriteTransaction.rollback();
                throw;
            }
            // With automatic numbers, the new id is also the unique number kept in the index.
            if (s.autoUniqueNumber) {
                innNumber = id;
                innWritten = true;
            }
            ++added_;
            // The new row is indexed at once, so later lines of the same file can match it.
            ClientRow r;
            r.id = id;
            r.hasInn = innWritten;
            r.inn = innNumber;
            r.small = small;
            r.name = name;
            r.email = email;
            r.address = address;
            d->rows.push_back(std::move(r));
            d->index(static_cast<int>(d->rows.size()) - 1);
        } else {
            const int id = d->rows[pos].id;
            // With automatic numbers, a replaced client's INN is set to its ID_CLIENT.
            if (s.autoUniqueNumber) {
                record[kInn] = static_cast<double>(id);
                innNumber = id;
                innWritten = true;
            }
            QVariantList params = record;
            fb::Query *update = d->updateClientWithStaff.get();
            // Without a newly added staff row, STAFF is dropped from the parameters and the stored
            // name is kept.
            if (!staffCreated) {
                params.removeAt(kStaff);
                update = d->updateClient.get();
            }
            params << id;
            update->setParams(params);
            update->execQuery();
            ++replaced_;
            // The row is unindexed before it changes, since the keys removed are computed from its
            // current values, and then indexed again with the new ones.
            d->unindex(pos);
            ClientRow &r = d->rows[pos];
            r.hasInn = innWritten;
            r.inn = innNumber;
            r.small = small;
            r.name = name;
            r.email = email;
            r.address = address;
            d->index(pos);
        }
    } catch (const RowError &e) {
        refuse(e.text);
    } catch (const fb::Error &e) {
        // Only the first line of the database message goes into the report.
        refuse(e.message().section(QLatin1Char('\n'), 0, 0).trimmed());
    }
}

// --------------------------------------------------------------------- run

bool RunClientImport(TClientImporter &importer, const QString &path, const ImportRunHooks &hooks)
{
    // The file is read twice: once to count its lines for Reserve and the start hook, then once
    // line by line. ImportFileError from either pass goes to the caller.
    const int total = ImportFileReader::CountLines(path);
    importer.Reserve(total);
    if (hooks.start)
        hooks.start(total);
    ImportFileReader reader(path);
    QString line;
    int lineNo = 0;
    while (reader.readLine(line)) {
        ++lineNo;
        // step runs only for lines that ProcessLine treats as data.
        if (importer.ProcessLine(lineNo, line) && hooks.step)
            hooks.step();
        // When afterLine returns true the run stops and returns false; lines already written stay
        // in the database.
        if (hooks.afterLine && hooks.afterLine(lineNo))
            return false;
    }
    return true;
}

QString ImportIssuesText(const TClientImporter &importer, bool russian)
{
    QString text;
    auto list = [&](const QList<ImportIssue> &issues, const QString &heading) {
        if (issues.isEmpty())
            return;
        text += QStringLiteral("\r\n\r\n") + heading + QString::number(issues.size());
        // At most ten issues are listed. With 14 refusals, ten lines follow the heading and then
        // "… and 4 more".
        const int shownCount = std::min<int>(static_cast<int>(issues.size()), 10);
        for (int i = 0; i < shownCount; ++i)
            text += QStringLiteral("\r\n") + issues[i].text;
        if (issues.size() > shownCount)
            text += (russian ? QStringLiteral("\r\n… и ещё %1") : QStringLiteral("\r\n… and %1 more")).arg(issues.size() - shownCount);
    };
    // Refusals come before the short-line remarks, each list opening with a blank line, its
    // heading and its count.
    list(importer.Refused(), russian ? QStringLiteral("Не импортировано строк из-за ошибок в данных: ")
                                     : QStringLiteral("Lines not imported because of errors: "));
    list(importer.Remarks(), russian ? QStringLiteral("Строк, где столбцов меньше, чем в сопоставлении (недостающие поля пусты): ")
                                     : QStringLiteral("Lines with fewer columns than mapped (missing fields empty): "));
    return text;
}

QString ImportEndMessage(const TClientImporter &importer, bool russian)
{
    QString text = russian ? QStringLiteral("Импортирование закончено!\r\nКоличество добавленных клиентов: %1").arg(importer.Added())
                           : QStringLiteral("Import is finished!\r\nNumber added organizations: %1").arg(importer.Added());
    // The skipped count appears only in the Russian message, and only when it is not zero.
    if (russian && importer.Skipped() > 0)
        text += QStringLiteral("\r\nКоличество отброшенных клиентов (уже имеются в базе): %1").arg(importer.Skipped());
    return text + ImportIssuesText(importer, russian);
}
