// The client import of 20,000 and of 10,000 rows, every reference column
// mapped and both duplicate rules on, into a database of 10,000 clients,
// against a raw prepared insert of the same client rows with the same
// commit pattern (one commit per client).
//   bench_import [rows] [clients] [rounds] [raw|import]   (embedded engine; databases in TMPDIR)
// The last argument runs one side only (for a profiler).
#include "cp1251.h"
#include "dbsession.h"
#include "importengine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;
// Seconds elapsed since t0 on the steady clock, as a fraction; every timing below uses it.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The file's columns and the fields they are mapped to.
const char *const kColumns[] = {"inn",        "name_small", "name",        "email",      "tel",         "id_country",
                                "id_region",  "id_city",    "address",     "ID_Type",    "id_list4",    "ID_Staff",
                                "id_list1",   "id_list2",   "id_list3",    "id_okrug",   "id_district", "id_metro",
                                "u_id_city",  "u_id_okrug", "u_id_district", "u_id_metro", "note",      "date1",
                                "Number1",    "Field1",     "C_INN"};
// 27 columns; fileRow returns one cell per column in this order, and settings maps column c to the
// import slot named by kColumns[c].
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// Reference tables with their name columns and how many distinct values
// the file names (a few more than the database holds, so the run adds some).
struct Ref {
    // Each entry gives the reference table, its id column, the name column the file's values
    // match, the generator for new ids, and the prefix that refValue puts before the value's
    // number.
    const char *table, *id, *name, *gen, *prefix;
    // refValue wraps at this count, so the file uses values 0..values-1; makeDatabase inserts only
    // values-3 of them, leaving three per table for the import to add.
    int values;
};
const Ref kRefs[] = {
    {"COUNTRY", "ID_COUNTRY", "COUNTRY", "SEQ_COUNTRY", "Страна", 20},
    {"REGIONS", "ID_REGION", "REGION", "SEQ_REGIONS", "Регион", 80},
    {"CITIES", "ID_CITY", "CITY", "SEQ_CITIES", "Город", 300},
    {"TYPES", "ID_TYPE", "TYPE2", "SEQ_TYPES", "Вид", 40},
    {"LEVELS", "ID_LEVEL", "NAME", "SEQ_LEVELS", "Уровень", 8},
    {"STAFFS", "ID_STAFF", "STAFF", "SEQ_STAFFS", "Менеджер", 25},
    {"LIST1", "ID_NAME", "NAME", "SEQ_LIST1", "Первый", 15},
    {"LIST2", "ID_NAME", "NAME", "SEQ_LIST2", "Второй", 15},
    {"LIST3", "ID_NAME", "NAME", "SEQ_LIST3", "Третий", 15},
    {"OKRUG", "ID_OKRUG", "OKRUG", "SEQ_OKRUG", "Округ", 12},
    {"DISTRICT", "ID_DISTRICT", "DISTRICT", "SEQ_DISTRICT", "Район", 120},
    {"METRO", "ID_METRO", "METRO", "SEQ_METRO", "Метро", 200},
};
// Indexes into kRefs, so the order here has to follow kRefs entry by entry.
enum { RCountry, RRegion, RCity, RType, RLevel, RStaff, RList1, RList2, RList3, ROkrug, RDistrict, RMetro };

QString refValue(int ref, int i)
{
    // Prefix and the index modulo the table's count: for CITIES (300), i = 350 gives "Город 50".
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(kRefs[ref].prefix)).arg(i % kRefs[ref].values);
}

// One line of the file; every 50th line repeats an existing client's short
// name (a duplicate the run skips).
QStringList fileRow(int i, int existingClients)
{
    // For i = 49, 99, 149, … the short name becomes "Клиент " plus i modulo the client count (i =
    // 49 with 10,000 clients gives "Клиент 49"), the same form makeDatabase's block gives its
    // clients.
    const bool duplicate = i % 50 == 49;
    const QString small = duplicate ? QStringLiteral("Клиент %1").arg(i % existingClients)
                                    : QStringLiteral("Импорт %1").arg(i);
    // Index 0 (inn) is left empty. The okrug and u_id_city values change case, so they differ from
    // the stored names only by case; the raw run upper-cases both sides before its lookup.
    return {QString(),
            small,
            QStringLiteral("Общество с ограниченной ответственностью \"%1\"").arg(small),
            QStringLiteral("Mail%1@Example.RU").arg(i),
            QStringLiteral("+7 495 %1").arg(1000000 + i),
            refValue(RCountry, i),
            refValue(RRegion, i * 7),
            refValue(RCity, i * 13),
            QStringLiteral("ул. Ленина, д. %1").arg(i % 300),
            refValue(RType, i * 3),
            refValue(RLevel, i),
            refValue(RStaff, i * 11),
            refValue(RList1, i),
            refValue(RList2, i * 5),
            refValue(RList3, i * 2),
            refValue(ROkrug, i).toUpper(),
            refValue(RDistrict, i * 17),
            refValue(RMetro, i * 19),
            refValue(RCity, i * 29).toLower(),
            refValue(ROkrug, i * 3),
            refValue(RDistrict, i * 5),
            refValue(RMetro, i * 7),
            i % 10 == 0 ? QStringLiteral("Звонить по понедельникам; \"важный\" клиент") : QString(),
            QStringLiteral("%1.%2.2024").arg(1 + i % 28).arg(1 + i % 12),
            QStringLiteral("%1,5").arg(i % 1000),
            QStringLiteral("Поле %1").arg(i),
            QStringLiteral("77%1").arg(10000000 + i)};
}

QString writeFile(const QString &path, int rows, int existingClients)
{
    // Header line first, the column names joined by ';', encoded to CP1251 and ended with CRLF
    // like every data line.
    QByteArray bytes = toCp1251(QStringList(std::begin(kColumns), std::end(kColumns)).join(';')) + "\r\n";
    for (int i = 0; i < rows; ++i) {
        QStringList cells = fileRow(i, existingClients);
        // Cells holding ';' or '"' are quoted with inner quotes doubled, as the note cell of every
        // tenth row needs.
        for (QString &c : cells)
            if (c.contains(';') || c.contains('"'))
                c = '"' + c.replace("\"", "\"\"") + '"';
        bytes += toCp1251(cells.join(';')) + "\r\n";
    }
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // Returns the path it was given, so main can write and name the file in one step.
    return path;
}

// A database from the template with the clients and most reference values.
QString makeDatabase(const QString &stem, int clients)
{
    // Eight hex digits of a fresh UUID keep the databases of one round, and of successive rounds,
    // apart in the temp directory.
    const QString path = QDir::tempPath() + "/" + stem + "-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    QFile::copy(QZ_TEMPLATE_DB, path);
    // QFile::copy carries over the template's permissions, so owner read and write are set on the
    // copy.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    DbSession s;
    s.FIB_DB.setDatabaseName(path);
    s.FIB_DB.connect();
    // The clients and the reference values share this one transaction, committed once at the end.
    fb::Transaction fill(s.FIB_DB, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
    fb::Query q(s.FIB_DB, fill);
    // The block's ':i' is its own local variable, so the query is passed as written instead of
    // being scanned for parameters.
    q.setParseParams(false);
    // Inserts all the clients on the server in one statement. Every reference id is 1, and short
    // names run "Клиент 0" to "Клиент <clients-1>", the names the file's duplicate rows repeat.
    q.setSQL(QString(R"(
        execute block as
        declare i integer = 0;
        begin
          while (i < %1) do begin
            insert into clients (id_client, inn, name_small, name, phone, email, address, id_city, id_region,
              id_country, id_type, id_list1, id_list2, id_list3, id_level, id_staff, date_rec)
            values (gen_id(seq_clients, 1), :i + 1, 'Клиент ' || :i, 'ООО Клиент ' || :i, '+7 495 123-45-' || mod(:i, 100),
              'client' || :i || '@example.ru', 'ул. Ленина, д. ' || mod(:i, 300), 1, 1, 1, 1, 1, 1, 1, 1, 1, current_date);
            i = i + 1;
          end
        end)")
                 .arg(clients));
    q.execQuery();
    // All but the last few values of each reference table exist.
    for (int r = 0; r < static_cast<int>(std::size(kRefs)); ++r) {
        const Ref &ref = kRefs[r];
        fb::Query ins(s.FIB_DB, fill);
        // TYPES takes the value in both TYPE and TYPE2 (kRefs names TYPE2 as its name column); the
        // other tables fill only their id and name columns.
        ins.setSQL(r == RType ? QStringLiteral("insert into TYPES (ID_TYPE, TYPE, TYPE2) values (gen_id(SEQ_TYPES, 1), ?, ?)")
                              : QStringLiteral("insert into %1 (%2, %3) values (gen_id(%4, 1), ?)")
                                    .arg(QLatin1String(ref.table), QLatin1String(ref.id), QLatin1String(ref.name),
                                         QLatin1String(ref.gen)));
        // For CITIES, values 0..296 are inserted, so "Город 297" to "Город 299" exist only in the
        // file.
        for (int i = 0; i < ref.values - 3; ++i) {
            QVariantList p{refValue(r, i)};
            if (r == RType)
                p << refValue(r, i);
            ins.setParams(p);
            ins.execQuery();
        }
    }
    fill.commit();
    s.FIB_DB.disconnect();
    return path;
}

// The file has a header line, new clients get an automatic unique number, and both duplicate rules
// (any field, and name with city and address) are on.
ImportSettings settings()
{
    ImportSettings st;
    st.delimiter = ";";
    st.firstRowIsData = false;
    st.autoUniqueNumber = true;
    st.matchAnyField = true;
    st.matchNameCityAddress = true;
    for (int c = 0; c < kColumnCount; ++c) {
        const int slot = ImportSlotOfKey(QString::fromLatin1(kColumns[c]));
        st.columnMap[slot] = c;
    }
    return st;
}

// The import as the main window runs it, window messages let through as
// its loop lets them through.  Returns seconds; added receives the new clients.
double runImport(QApplication &app, const QString &db, const QString &file, int *added)
{
    DbSession s;
    s.FIB_DB.setDatabaseName(db);
    s.FIB_DB.connect();
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    // Open is inside the timed span but is also reported on its own as the "open" figure.
    TClientImporter imp(s, settings());
    imp.Open();
    const double open = since(t0);
    ImportRunHooks hooks;
    ImportEventThrottle events;
    // Runs after each line; the throttle lets window events through only when it says one is due,
    // not on every line.
    hooks.afterLine = [&](int) {
        if (events.due())
            app.processEvents();
        return false;
    };
    RunClientImport(imp, file, hooks);
    const double t = since(t0);
    std::printf("  (import: open %.3f s, cpu %.3f s, wall %.3f s)\n", open, double(std::clock() - c0) / CLOCKS_PER_SEC, t);
    *added = imp.Added();
    // Only the count of refused lines and the first one's text are printed.
    if (!imp.Refused().isEmpty())
        std::printf("  refused: %lld, first: %s\n", static_cast<long long>(imp.Refused().size()),
                    qPrintable(imp.Refused().first().text));
    s.FIB_DB.disconnect();
    return t;
}

// The same client rows through one prepared insert, committed per client.
// The reference ids are resolved beforehand (not timed).
double runRawInsert(const QString &db, int rows, int existingClients, int *inserted)
{
    DbSession s;
    s.FIB_DB.setDatabaseName(db);
    s.FIB_DB.connect();
    // One map per reference table, from the upper-cased name to its id, so the case-changed file
    // values resolve the same way.
    std::vector<QHash<QString, int>> ids(std::size(kRefs));
    for (int r = 0; r < static_cast<int>(std::size(kRefs)); ++r) {
        auto ds = s.NewDataSet(QStringLiteral("select %1, %2 from %3").arg(QLatin1String(kRefs[r].id),
                                                                         QLatin1String(kRefs[r].name),
                                                                         QLatin1String(kRefs[r].table)));
        ds->open();
        for (int i = 0; i < ds->recordCount(); ++i)
            ids[r].insert(ds->value(i, 1).toString().toUpper(), ds->value(i, 0).toInt());
    }
    // Names not in the database (the last three per table) get id 1 rather than an added row.
    auto id = [&](int r, const QString &v) { return ids[r].value(v.toUpper(), 1); };
    std::vector<QVariantList> params;
    for (int i = 0; i < rows; ++i) {
        // Each row skipped here matches one the import skips as a duplicate, so 20,000 rows give
        // 19,600 inserts, the count the import should add.
        if (i % 50 == 49)
            continue;  // the duplicates the import skips
        const QStringList c = fileRow(i, existingClients);
        double number = 0;
        QDate date;
        // The number ("N,5", comma decimal) and the date are parsed with the importer's own
        // parsers, so both sides store the same values.
        TClientImporter::ParseNumber(c[24], &number);
        TClientImporter::ParseDate(c[23], &date);
        // The e-mail is lower-cased and an empty note goes in as NULL. The parameter order follows
        // the block's input list, not the file's columns.
        params.push_back({c[1], c[2], c[3].toLower(), c[4], id(RCountry, c[5]), id(RRegion, c[6]), id(RCity, c[7]), c[8],
                          id(RType, c[9]), id(RLevel, c[10]), id(RStaff, c[11]), id(RList1, c[12]), id(RList2, c[13]),
                          id(RList3, c[14]), id(ROkrug, c[15]), id(RDistrict, c[16]), id(RMetro, c[17]), id(RCity, c[18]),
                          id(ROkrug, c[19]), id(RDistrict, c[20]), id(RMetro, c[21]),
                          c[22].isEmpty() ? QVariant() : QVariant(c[22]), date, number, c[25], c[26],
                          QDate::currentDate()});
    }
    // Autocommit after each execute gives one commit per client, the pattern the import is
    // compared with.
    fb::Query ins(s.FIB_DB, s.WriteTransaction);
    ins.setAutoCommit(true);
    // The new id from SEQ_CLIENTS fills both ID_CLIENT and INN.
    ins.setSQL("execute block (NAME_SMALL varchar(250) = ?, NAME varchar(250) = ?, EMAIL varchar(250) = ?, "
               "PHONE varchar(60) = ?, ID_COUNTRY integer = ?, ID_REGION integer = ?, ID_CITY integer = ?, "
               "ADDRESS varchar(250) = ?, ID_TYPE integer = ?, ID_LEVEL integer = ?, ID_STAFF integer = ?, "
               "ID_LIST1 integer = ?, ID_LIST2 integer = ?, ID_LIST3 integer = ?, ID_OKRUG integer = ?, "
               "ID_DISTRICT integer = ?, ID_METRO integer = ?, U_ID_CITY integer = ?, U_ID_OKRUG integer = ?, "
               "U_ID_DISTRICT integer = ?, U_ID_METRO integer = ?, NOTE blob sub_type text = ?, DATE1 date = ?, "
               "NUMBER1 double precision = ?, FIELD1 varchar(100) = ?, C_INN varchar(12) = ?, DATE_REC date = ?) as "
               "declare id integer; "
               "begin id = next value for SEQ_CLIENTS; "
               "insert into CLIENTS (ID_CLIENT, INN, NAME_SMALL, NAME, EMAIL, PHONE, ID_COUNTRY, ID_REGION, ID_CITY, "
               "ADDRESS, ID_TYPE, ID_LEVEL, ID_STAFF, ID_LIST1, ID_LIST2, ID_LIST3, ID_OKRUG, ID_DISTRICT, ID_METRO, "
               "U_ID_CITY, U_ID_OKRUG, U_ID_DISTRICT, U_ID_METRO, NOTE, DATE1, NUMBER1, FIELD1, C_INN, DATE_REC) "
               "values (:id, :id, :NAME_SMALL, :NAME, :EMAIL, :PHONE, :ID_COUNTRY, :ID_REGION, :ID_CITY, :ADDRESS, "
               ":ID_TYPE, :ID_LEVEL, :ID_STAFF, :ID_LIST1, :ID_LIST2, :ID_LIST3, :ID_OKRUG, :ID_DISTRICT, :ID_METRO, "
               ":U_ID_CITY, :U_ID_OKRUG, :U_ID_DISTRICT, :U_ID_METRO, :NOTE, :DATE1, :NUMBER1, :FIELD1, :C_INN, "
               ":DATE_REC); end");
    // Values are bound to the '?' inputs by position; the ':NAME' references inside the block are
    // its own inputs and are left alone.
    ins.setParseParams(false);
    // Only the prepared executes are timed; the lookups and parameter building above are not.
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    for (const QVariantList &p : params) {
        ins.setParams(p);
        ins.execQuery();
    }
    const double t = since(t0);
    std::printf("  (raw: cpu %.3f s, wall %.3f s)\n", double(std::clock() - c0) / CLOCKS_PER_SEC, t);
    *inserted = static_cast<int>(params.size());
    s.FIB_DB.disconnect();
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    // Defaults to the offscreen platform so the benchmark runs without a display, keeping any
    // platform already set.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // atoi gives 0 for a non-numeric argument.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 10000;
    const QString dir = QDir::tempPath();
    const QString bigFile = writeFile(dir + "/bench-import-big.csv", rows, clients);
    // Half the rows of the big file, with the same duplicate pattern from row 0.
    const QString halfFile = writeFile(dir + "/bench-import-half.csv", rows / 2, clients);

    // Rounds of raw insert, import of all rows and of half of them, each on
    // fresh databases, interleaved so that a burst of load on a shared
    // machine touches all three alike; the ratios are taken from the best
    // round of each (the least disturbed), the rounds are listed as well.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // Any fourth argument other than "raw" runs the import of the big file.
    const QByteArray only = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    if (!only.isEmpty()) {
        const QString db = makeDatabase("bench-import-one", clients);
        int n = 0;
        const double t = only == "raw" ? runRawInsert(db, rows, clients, &n) : runImport(app, db, bigFile, &n);
        std::printf("%s: %d clients %.3f s\n", only.constData(), n, t);
        DbSession s;
        s.FIB_DB.setDatabaseName(db);
        s.FIB_DB.connect();
        // The one-side run drops its database before exiting; the files stay in the temp
        // directory.
        s.FIB_DB.dropDatabase();
        return 0;
    }
    std::vector<double> raws, bigs, halves;
    int inserted = 0, added = 0, addedHalf = 0;
    // Opens a session on the given database only to drop it.
    auto drop = [](const QString &db) {
        DbSession s;
        s.FIB_DB.setDatabaseName(db);
        s.FIB_DB.connect();
        s.FIB_DB.dropDatabase();
    };
    for (int round = 1; round <= rounds; ++round) {
        const QString rawDb = makeDatabase("bench-import-raw", clients);
        const QString bigDb = makeDatabase("bench-import-big", clients);
        const QString halfDb = makeDatabase("bench-import-half", clients);
        // Whichever runs second in a process tends to be slower: the order
        // alternates between rounds.
        if (round % 2 == 0) {
            bigs.push_back(runImport(app, bigDb, bigFile, &added));
            raws.push_back(runRawInsert(rawDb, rows, clients, &inserted));
        } else {
            raws.push_back(runRawInsert(rawDb, rows, clients, &inserted));
            bigs.push_back(runImport(app, bigDb, bigFile, &added));
        }
        // The half import always runs last, on its own fresh database.
        halves.push_back(runImport(app, halfDb, halfFile, &addedHalf));
        // The one-minute load average, printed so a disturbed round can be spotted.
        double load[1] = {0};
        getloadavg(load, 1);
        std::printf("round %d: raw %.3f s, import %d rows %.3f s, %d rows %.3f s; import / raw %.2f; load %.1f\n", round,
                    raws.back(), rows, bigs.back(), rows / 2, halves.back(), bigs.back() / raws.back(), load[0]);
        std::fflush(stdout);
        // All three databases of the round are dropped before the next round makes new ones.
        for (const QString &db : {rawDb, bigDb, halfDb})
            drop(db);
    }
    // The best (shortest) round of each kind is taken on its own, so the three minimums may come
    // from different rounds.
    const double raw = *std::min_element(raws.begin(), raws.end());
    const double big = *std::min_element(bigs.begin(), bigs.end());
    const double half = *std::min_element(halves.begin(), halves.end());

    std::printf("import into %d clients, every reference column mapped, both duplicate rules on (best of %d)\n", clients,
                rounds);
    // The counts are those of the last round, since each run overwrites them.
    std::printf("  raw prepared insert:   %d clients  %.3f s\n", inserted, raw);
    std::printf("  import of %5d rows:  %d clients  %.3f s\n", rows, added, big);
    std::printf("  import of %5d rows:  %d clients  %.3f s\n", rows / 2, addedHalf, half);
    // The limits are only printed next to the ratios; the exit status is 0 either way.
    std::printf("  import / raw insert (<= 1.25):          %.2f\n", big / raw);
    // With 20,000 and 10,000 rows, time that grew in proportion to the rows would give 2.00; the
    // limit printed is 2.20.
    std::printf("  %d rows / %d rows (<= 2.20):        %.2f\n", rows, rows / 2, big / half);
    QFile::remove(bigFile);
    QFile::remove(halfFile);
    return 0;
}
