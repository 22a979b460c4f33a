// The server module as a database uses it: loaded by a real Firebird 3
// (embedded engine and loopback server), declared by udf/Halvex.sql, every
// function called from SQL over a UTF8 connection to a WIN1251 database.
#include "fbdb.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using qztest::Mode;

namespace {

// Transaction options shared by the fixture and by the per-thread connections in DateTexts: a
// read-committed, waiting, writable transaction without record versions.
const QStringList kWriteTpb = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"};

// Returns an empty string when the declarations file cannot be opened; SetUp treats an empty
// result as fatal, so an empty file fails the same way.
QString declarations()
{
    QFile f(QStringLiteral(HALVEX_SQL));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Each test gets a fresh database named "halvex" for the given mode, with the module's
// declarations executed on it and one write transaction open; TearDown rolls that transaction back
// and drops the database, so no test sees another's tables or rows.
class HalvexSql : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        const QString script = declarations();
        ASSERT_FALSE(script.isEmpty()) << "cannot read " << HALVEX_SQL;
        db_ = qztest::createDb(GetParam(), QStringLiteral("halvex"));
        // The declaration script runs on the new database before the test's own transaction is
        // opened.
        fb::Script::run(*db_, script);
        tr_ = std::make_unique<fb::Transaction>(*db_, kWriteTpb);
    }

    void TearDown() override
    {
        // Rolls back only a transaction that is still active.
        if (tr_ && tr_->active())
            tr_->rollback();
        tr_.reset();
        // db_ is null if SetUp stopped before createDb, and dropping needs a live connection, so
        // both are checked.
        if (db_ && db_->connected())
            db_->dropDatabase();
    }

    // The value of one expression, computed by the server.
    QVariant value(const QString &expr, const QVariantList &params = {})
    {
        fb::Query q(*db_, *tr_);
        // rdb$database has a single row, so the statement yields exactly one value; for example
        // value("g_b_and(12, 10)") runs "select g_b_and(12, 10) from rdb$database".
        q.setSQL(QStringLiteral("select ") + expr + QStringLiteral(" from rdb$database"));
        // Parameters bind in order to the ? markers of the expression.
        for (int i = 0; i < params.size(); ++i)
            q.param(i).setValue(params[i]);
        q.execQuery();
        return q.field(0).value();
    }
    QString text(const QString &expr, const QVariantList &params = {}) { return value(expr, params).toString(); }
    // A SQL NULL result comes back as a null QVariant, which converts to 0 here and to an empty
    // string in text().
    qint64 number(const QString &expr, const QVariantList &params = {}) { return value(expr, params).toLongLong(); }

    // The server's error text for an expression, empty when it succeeds.
    QString errorOf(const QString &expr, const QVariantList &params = {})
    {
        // Only fb::Error is turned into a message; any other exception still propagates and fails
        // the test.
        try {
            value(expr, params);
        } catch (const fb::Error &e) {
            return e.message();
        }
        return {};
    }

    // For DDL and DML, where no result is read.
    void exec(const QString &sql, const QVariantList &params = {})
    {
        fb::Query q(*db_, *tr_);
        q.setSQL(sql);
        for (int i = 0; i < params.size(); ++i)
            q.param(i).setValue(params[i]);
        q.execQuery();
    }

    std::unique_ptr<fb::Database> db_;
    // Declared after db_, so it is destroyed first; TearDown also resets it explicitly before
    // dropping the database.
    std::unique_ptr<fb::Transaction> tr_;
};

// One row of a table-driven check: an SQL expression and the integer the server must return for
// it.
struct Expect {
    const char *expr;
    qint64 want;
};

// The same pairing for checks that compare text.
struct ExpectText {
    const char *expr;
    const char *want;  // UTF-8
};

}  // namespace

TEST_P(HalvexSql, DeclaresAllFunctionsOfTheModule)
{
    // Both counts being 54 means no entry point is declared under two function names.
    EXPECT_EQ(number("(select count(*) from rdb$functions where rdb$module_name = 'Halvex')"), 54);
    EXPECT_EQ(number("(select count(distinct rdb$entrypoint) from rdb$functions where rdb$module_name = 'Halvex')"),
              54);
}

TEST_P(HalvexSql, DeclaresTheCallingFrameOfTheListAndDateFunctions)
{
    // What a database keeps in its metadata: argument kinds (7 SMALLINT,
    // 8 INTEGER, 35 TIMESTAMP) and how the result comes back (argument 0
    // by value; g_d_encodedate over its argument 4).
    struct Arg {
        const char *function;
        int position, fieldType, mechanism;
    };
    // Each row is encoded as field type times 10 plus mechanism, so a SMALLINT passed with
    // mechanism 1 reads as 71 and a mismatch in either part shows.
    const Arg args[] = {
        {"G_D_ENCODEDATE", 1, 7, 1},       {"G_D_ENCODEDATE", 2, 7, 1}, {"G_D_ENCODEDATE", 3, 7, 1},
        {"G_D_ENCODEDATE", 4, 35, 1},      {"G_AIS_INARRAY", 0, 7, 0},  {"G_AIS_INARRAY", 2, 8, 1},
        {"G_AIS_GETITEMBYINDEX", 0, 8, 0}, {"G_AIS_GETITEMBYINDEX", 2, 7, 1},
    };
    for (const Arg &a : args) {
        const QVariant row = value(
            "(select rdb$field_type * 10 + rdb$mechanism from rdb$function_arguments "
            "where rdb$function_name = ? and rdb$argument_position = ?)",
            {QString::fromLatin1(a.function), a.position});
        EXPECT_EQ(row.toInt(), a.fieldType * 10 + a.mechanism) << a.function << " " << a.position;
    }
    // G_D_ENCODEDATE returns through its fourth and last declared argument, while the list
    // functions return at position 0.
    const Expect returns[] = {
        {"(select rdb$return_argument from rdb$functions where rdb$function_name = 'G_D_ENCODEDATE')", 4},
        {"(select count(*) from rdb$function_arguments where rdb$function_name = 'G_D_ENCODEDATE')", 4},
        {"(select rdb$return_argument from rdb$functions where rdb$function_name = 'G_AIS_INARRAY')", 0},
        {"(select rdb$return_argument from rdb$functions where rdb$function_name = 'G_AIS_GETITEMBYINDEX')", 0},
    };
    for (const Expect &e : returns)
        EXPECT_EQ(number(e.expr), e.want) << e.expr;
}

TEST_P(HalvexSql, BitsAccessTestsAndNumbers)
{
    // Worked bits: 12 is 1100 and 10 is 1010, giving 1000 = 8 for and, 1110 = 14 for or, 0110 = 6
    // for xor. g_b_shl(3, 33) = 6 matches a shift count taken modulo 32, and g_b_shr(-1, 28) = 15
    // a zero-filling shift of 32 bits. g_m_round takes halves away from zero. g_m_roundnn and
    // g_m_complround round to a multiple of the step: 7/5 = 1.4 gives 5, 7.5/5 = 1.5 gives 10.
    const Expect ints[] = {
        {"g_b_and(12, 10)", 8},
        {"g_b_or(12, 10)", 14},
        {"g_b_xor(12, 10)", 6},
        {"g_b_not(0)", -1},
        {"g_b_shl(3, 33)", 6},
        {"g_b_shr(-1, 28)", 15},
        {"g_b_andex(1, 2, 4, 6)", 6},
        {"g_sec_test(0, 7)", 1},
        {"g_sec_test(6, 7)", 7},
        {"g_sec_testall(2, 0, 0, 7)", 3},
        {"g_m_round(0.5)", 1},
        {"g_m_round(-0.5)", -1},
        {"g_m_round(1.4999999)", 1},
        {"g_m_round(2.5)", 3},
        {"g_m_round(-2.5)", -3},
        {"g_m_round(123456789012.5)", 123456789013LL},
        {"g_m_roundnn(7, 5)", 5},
        {"g_m_roundnn(7.5, 5)", 10},
        {"g_m_roundnn(2.5, 0)", 2},
        {"g_m_complround(7.5, 0, 0, 5)", 5},
        {"g_m_complround(7.6, 0, 0, 5)", 10},
        {"g_m_complround(12.4999, 0, 0, 5)", 10},
        {"g_m_complround(12.4999, 0, 0, 0)", 0},
        // A SMALLINT result is 0 or 1, never the upper half of a register.
        {"g_s_like('abc', 'xyz')", 0},
        {"g_s_like('abcd', 'abcd')", 1},
    };
    for (const Expect &e : ints)
        EXPECT_EQ(number(e.expr), e.want) << e.expr;
    // The rounded result arrives as a 64-bit integer, which is what lets 123456789013 fit.
    EXPECT_EQ(value("g_m_round(2.5)").typeId(), QMetaType::LongLong);
    // Thousands are grouped with spaces, the decimal separator is a comma and two decimals are
    // kept; -0.125 rounds away from zero to -0,13.
    EXPECT_EQ(text("g_s_float2str(1234.5)"), QStringLiteral("1 234,50"));
    EXPECT_EQ(text("g_s_float2str(-0.125)"), QStringLiteral("-0,13"));
    // 1e20 is bound as a double parameter, since a literal of that size would be typed differently
    // by the parser.
    EXPECT_EQ(text("g_s_float2str(?)", {1e20}), QStringLiteral("100 000 000 000 000 000 000,00"));
    EXPECT_EQ(text("g_s_float2str(null)"), QStringLiteral("0,00"));
    EXPECT_EQ(number("g_b_and(null, 5)"), 0);
}

TEST_P(HalvexSql, RandomNumbers)
{
    // Only the embedded engine loads the module into this process, so only there is the sequence
    // known from its start.
    if (GetParam() == Mode::Embedded) {
        // The module was loaded for this test process: its first numbers
        // are those of a generator started at seed 0.
        EXPECT_EQ(number("g_m_random(100)"), 0);
        EXPECT_EQ(number("g_m_random(100)"), 3);
    }
    // Fifty draws with bound 7 must all stay in [0, 7).
    for (int i = 0; i < 50; ++i) {
        const qint64 r = number("g_m_random(?)", {7});
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 7);
    }
    // A zero bound yields 0.
    EXPECT_EQ(number("g_m_random(0)"), 0);
}

TEST_P(HalvexSql, DatesFromPartsAndPartsOfDates)
{
    // The cast exposes the server's timestamp text with four fractional digits.
    EXPECT_EQ(text("cast(g_d_encodedate(2024, 2, 29) as varchar(30))"), QStringLiteral("2024-02-29 00:00:00.0000"));
    EXPECT_EQ(value("g_d_encodedate(2024, 2, 29)").toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
    // A date that does not exist fails the statement.
    for (const char *bad : {"g_d_encodedate(2023, 2, 29)", "g_d_encodedate(2024, 13, 1)", "g_d_encodedate(2024, 4, 31)"})
        EXPECT_TRUE(errorOf(bad).contains(QStringLiteral("value exceeds the range for valid timestamps")))
            << bad << ": " << errorOf(bad).toStdString();
    // getdateparam selects by index (0 day, 1 month, 4 quarter, 9 year) and gettimeparam (0 hour,
    // 1 minute, 2 second, 3 milliseconds), with -1 for an unknown index. 2024-06-02 is a Sunday
    // (1) and 2024-06-08 a Saturday (7). date2int drops the time and counts days from 1899-12-30,
    // so 1900-01-01 is 2. workdaysbetween counts weekdays inclusively: Saturday evening to Monday
    // morning is 1, and 2024 has 52 full weeks plus Monday and Tuesday, 260 + 2 = 262.
    const Expect ints[] = {
        {"g_d_year(date '2024-06-02')", 2024},
        {"g_d_year(timestamp '2024-06-02 23:59:59')", 2024},
        {"g_d_year(date '1850-12-31')", 1850},
        {"g_d_month(date '2024-06-02')", 6},
        {"g_d_quarter(date '2024-01-31')", 1},
        {"g_d_quarter(date '2024-03-31')", 1},
        {"g_d_quarter(date '2024-04-01')", 2},
        {"g_d_quarter(date '2024-09-30')", 3},
        {"g_d_quarter(timestamp '2024-10-01 12:00')", 4},
        {"g_d_quarter(date '2024-12-31')", 4},
        {"g_d_getdateparam(timestamp '2024-08-09 13:45:07', 0)", 9},
        {"g_d_getdateparam(timestamp '2024-08-09 13:45:07', 1)", 8},
        {"g_d_getdateparam(timestamp '2024-08-09 13:45:07', 4)", 3},
        {"g_d_getdateparam(timestamp '2024-08-09 13:45:07', 9)", 2024},
        {"g_d_gettimeparam(timestamp '2024-08-09 13:45:07', 0)", 13},
        {"g_d_gettimeparam(timestamp '2024-08-09 13:45:07', 1)", 45},
        {"g_d_gettimeparam(timestamp '2024-08-09 13:45:07', 2)", 7},
        {"g_d_gettimeparam(timestamp '2024-08-09 12:00:00.1234', 3)", 123},
        {"g_d_gettimeparam(timestamp '2024-08-09 12:00:00', 5)", -1},
        {"g_d_getdayofweek(timestamp '2024-06-02 10:00')", 1},
        {"g_d_getdayofweek(timestamp '2024-06-08 00:00')", 7},
        {"g_d_date2int(timestamp '1900-01-01 15:00')", 2},
        {"g_d_date2int(timestamp '2024-06-02 00:00')", 45445},
        {"g_d_workdaysbetween(timestamp '2024-06-08 18:00', timestamp '2024-06-10 01:00')", 1},
        {"g_d_workdaysbetween(timestamp '2024-06-10 00:00', timestamp '2024-06-09 00:00')", 0},
        {"g_d_workdaysbetween(timestamp '2024-01-01 00:00', timestamp '2024-12-31 00:00')", 262},
    };
    for (const Expect &e : ints)
        EXPECT_EQ(number(e.expr), e.want) << e.expr;
    // A bound TIMESTAMP parameter.
    EXPECT_EQ(number("g_d_getdayofweek(?)", {QDateTime(QDate(2024, 6, 2), QTime(10, 0))}), 1);
}

TEST_P(HalvexSql, MovingDates)
{
    // Hours cross a leap day and a year end; month steps clamp to the last day of the target
    // month, so January 31 plus one month is February 29 in 2024 and February 28 in 1850.
    const ExpectText moves[] = {
        {"g_d_inchours(-1, timestamp '2024-03-01 00:30')", "2024-02-29 23:30:00.0000"},
        {"g_d_inchours(25, timestamp '2024-12-31 23:00')", "2025-01-02 00:00:00.0000"},
        {"g_d_incmonth(1, timestamp '2024-01-31 10:00')", "2024-02-29 10:00:00.0000"},
        {"g_d_incmonth(-12, timestamp '2024-02-29 00:00')", "2023-02-28 00:00:00.0000"},
        {"g_d_incmonth(1, timestamp '1850-01-31 10:00')", "1850-02-28 10:00:00.0000"},
    };
    for (const ExpectText &m : moves)
        EXPECT_EQ(text(QStringLiteral("cast(%1 as varchar(30))").arg(m.expr)), QString::fromUtf8(m.want)) << m.expr;
    // Beyond the server's dates the result is NULL.
    EXPECT_TRUE(value("g_d_incmonth(1, timestamp '9999-12-15 00:00')").isNull());
    EXPECT_TRUE(value("g_d_inchours(-24, timestamp '0001-01-01 00:00')").isNull());

    // Both modes run the server on this machine, so its clock can be compared with the local one
    // within a five-second margin.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime server = value("g_d_serverdate()").toDateTime();
    EXPECT_LE(std::abs(server.secsTo(now)), 5) << server.toString().toStdString();
}

TEST_P(HalvexSql, DateTexts)
{
    // In 'hh:mm', mm after hh reads as minutes. 'dddddd' is the long date form. The quoted text is
    // copied unchanged, while '/' is printed as '.'. An unknown month number gives an empty name.
    const ExpectText texts[] = {
        {"g_d_date2str(timestamp '2024-06-02 13:05:07')", "02.06.2024"},
        {"g_d_date2str_ymd(timestamp '2024-06-02 13:05:07')", "2024.06.02"},
        {"g_d_monthname(1)", "январь"},
        {"g_d_monthname(5)", "май"},
        {"g_d_monthname(12)", "декабрь"},
        {"g_d_monthname(13)", ""},
        {"g_d_formatdatetime('dd.mm.yyyy hh:nn:ss', timestamp '2024-06-02 13:05:07')", "02.06.2024 13:05:07"},
        {"g_d_formatdatetime('hh:mm', timestamp '2024-06-02 13:05:07')", "13:05"},
        {"g_d_formatdatetime('dddd, d mmmm yyyy', timestamp '2024-06-02 13:05:07')", "воскресенье, 2 Июнь 2024"},
        {"g_d_formatdatetime('dddddd', timestamp '2024-06-02 13:05:07')", "2 июня 2024 г."},
        {"g_d_formatdatetime('\"Отчёт на\" dd/mm/yy', timestamp '2024-06-02 13:05:07')", "Отчёт на 02.06.24"},
    };
    for (const ExpectText &t : texts)
        EXPECT_EQ(text(t.expr), QString::fromUtf8(t.want)) << t.expr;

    // The result never grows past the 255 characters of the pattern argument.
    QString longPattern;
    // Fifty "dddd " groups expand to far more than 255 characters once each becomes a weekday
    // name.
    for (int i = 0; i < 50; ++i)
        longPattern += QStringLiteral("dddd ");
    const QString formatted = text("g_d_formatdatetime(?, timestamp '2024-06-02 00:00')", {longPattern});
    EXPECT_EQ(formatted.size(), 255);
    EXPECT_TRUE(formatted.startsWith(QStringLiteral("воскресенье воскресенье")));

    // Two connections on two threads, each asking for its own dates.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The path is read on the main thread; each thread opens its own fb::Database on it rather
    // than sharing db_.
    const QString path = db_->databaseName();
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            fb::Database db;
            qztest::configure(db, GetParam(), QString());
            db.setDatabaseName(path);
            db.connect();
            fb::Transaction tr(db, kWriteTpb);
            fb::Query q(db, tr);
            q.setSQL(QStringLiteral("select g_d_date2str(dateadd(r.n day to cast(? as timestamp))) from "
                                    "(select row_number() over () n from rdb$types) r"));
            // Thread 0 starts at 2000-01-01 and thread 1 at 2050-01-01, so a result computed for
            // one thread's dates would not match in the other.
            const QDate start(2000 + i * 50, 1, 1);
            q.param(0).setDateTime(QDateTime(start, QTime(12, 0)));
            for (int round = 0; round < 5; ++round) {
                q.execQuery();
                // row_number numbers the rows of rdb$types from 1, so row n must show start plus n
                // days as dd.MM.yyyy. Every mismatch over five rounds is counted in the shared
                // atomic.
                for (int n = 1; !q.eof(); ++n, q.next())
                    if (q.field(0).asString() != start.addDays(n).toString(QStringLiteral("dd.MM.yyyy")))
                        ++wrong;
            }
            tr.commit();
            db.disconnect();
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_P(HalvexSql, StringsInWindows1251)
{
    // g_s_copy is 1-based: in 'Привет, мир' position 9 is 'м'. A start of 0 acts as 1, and a start
    // past the end gives an empty text. g_s_delete(7, 5) removes ", мир". g_s_trim drops every
    // character of the set wherever it occurs, not only at the ends.
    const ExpectText texts[] = {
        {"g_s_ansilowercase('ПРИВЕТ, Мир! ЁЖ ABC')", "привет, мир! ёж abc"},
        {"g_s_ansiuppercase('привет, ёжик')", "ПРИВЕТ, ЁЖИК"},
        {"g_s_copy('Привет, мир', 9, 3)", "мир"},
        {"g_s_copy('abcdef', 0, 2)", "ab"},
        {"g_s_copy('abcdef', 7, 2)", ""},
        {"g_s_delete('Привет, мир', 7, 5)", "Привет"},
        {"g_s_trim('+7 (495) 123-45-67', ' ()-+')", "74951234567"},
        {"g_s_boolean2str(0)", "Нет"},
        {"g_s_boolean2str(1)", "Да"},
        {"g_s_ternary(1, 'да', 'нет')", "да"},
        {"g_s_ternary(0, 'да', 'нет')", "нет"},
    };
    for (const ExpectText &t : texts)
        EXPECT_EQ(text(t.expr), QString::fromUtf8(t.want)) << t.expr;

    // g_s_pos is case-sensitive, g_s_ansipos is not, and g_s_ansiposreg ignores case only when its
    // third argument is 1. g_s_delchar keeps the digits, and eleven nines, beyond a 32-bit
    // integer, give 0. g_s_comparename's 'A*C' matches without reaching the name's end, but case
    // matters.
    const Expect ints[] = {
        {"g_s_length('нет')", 3},  // bytes of Windows-1251, not of UTF-8
        {"g_s_length('')", 0},
        {"g_s_length(null)", 0},
        {"g_s_pos('мир', 'Привет, мир')", 9},
        {"g_s_pos('МИР', 'Привет, мир')", 0},
        {"g_s_ansipos('МИР', 'Привет, мир')", 9},
        {"g_s_ansiposreg('МИР', 'Привет, мир', 1)", 9},
        {"g_s_ansiposreg('МИР', 'Привет, мир', 0)", 0},
        {"g_s_ansicomparetext('иванов', 'ИВАНОВ')", 0},
        {"g_s_ansicomparetext('Иванов', 'Петров')", -1},
        {"g_s_ansicomparetext('яблоко', 'Арбуз')", 1},
        {"g_s_comparename('ABCDEF', 'A*C')", 1},
        {"g_s_comparename('ABCDEF', 'a*c')", 0},
        {"g_s_comparename('ABCDEF', 'ABCDEFG')", 0},
        {"g_s_delchar('123abc')", 123},
        {"g_s_delchar('99999999999')", 0},
        {"g_s_delchar(null)", 0},
        {"g_s_like('ООО Ромашка', 'ромашка')", 1},
        {"g_s_like('ООО \"Ромашка\"', 'Ромашка-Сервис')", 1},
        {"g_s_like('ООО', 'АО Звезда')", 0},
        {"g_s_like('', '')", 0},
        {"g_s_fuzzymatch(3, 'Ромашка', 'РОМАШКА')", 100},
        {"g_s_fuzzymatch(2, 'abc', 'xyz')", 0},
    };
    for (const Expect &e : ints)
        EXPECT_EQ(number(e.expr), e.want) << e.expr;

    // Bound parameters arrive as Windows-1251 whatever the connection speaks.
    EXPECT_EQ(number("g_s_length(?)", {QStringLiteral("нет")}), 3);
    EXPECT_EQ(text("g_s_ansiuppercase(?)", {QStringLiteral("щука")}), QStringLiteral("ЩУКА"));
    // SQL NULL reaches a text argument as an empty text.
    EXPECT_EQ(text("g_s_ansilowercase(null)"), QString());
    // A text Windows-1251 cannot hold is refused, not garbled.
    EXPECT_FALSE(errorOf("g_s_length(?)", {QStringLiteral("漢字")}).isEmpty());
}

TEST_P(HalvexSql, ListItems)
{
    // Items are separated by ';', so ';' holds two empty items and '' holds none. Indexes start at
    // 0 and a negative index gives the first item. g_ais_inarray finds 10 in '10;x;30' but not 30,
    // since the scan ends at the item 'x'.
    const Expect ints[] = {
        {"g_ais_getitemscount('1;2;3')", 3},
        {"g_ais_getitemscount(';')", 2},
        {"g_ais_getitemscount('')", 0},
        {"g_ais_getitembyindex('10;20;30', 1)", 20},
        {"g_ais_getitembyindex('10;20;30', -5)", 10},
        {"g_ais_inarray('10;x;30', 10)", 1},
        {"g_ais_inarray('10;20;30', 40)", 0},
        {"g_ais_inarray('', 40)", 0},
        // An item that is no integer, an empty item or an index past the end
        // gives 0.
        {"g_ais_getitembyindex('10;20;30', 3)", 0},
        {"g_ais_getitembyindex('10;;30', 1)", 0},
        {"g_ais_getitembyindex('10;x;30', 1)", 0},
        {"g_ais_inarray('10;x;30', 30)", 0},
        {"g_ais_getitembyindex('-7;2147483647', 1)", 2147483647},
    };
    for (const Expect &e : ints)
        EXPECT_EQ(number(e.expr), e.want) << e.expr;
    // The list results are INTEGER, arriving as a 32-bit Int.
    EXPECT_EQ(value("g_ais_inarray('1;2', 2)").typeId(), QMetaType::Int);
    EXPECT_EQ(value("g_ais_getitembyindex('-7;2', 0)").toInt(), -7);

    // Over a table: rows whose list holds a bad item are simply not found.
    exec("create table lists (id integer, items varchar(100))");
    // The table must be committed before rows can be inserted into it.
    tr_->commit();
    exec("insert into lists values (1, '5;9')");
    exec("insert into lists values (2, '7;oops;9')");
    exec("insert into lists values (3, '9')");
    fb::Query q(*db_, *tr_);
    // Row 2 holds 9 only after 'oops', so only rows 1 and 3 match; ordering by id makes the list
    // "1,3".
    q.setSQL("select list(id) from (select id from lists where g_ais_inarray(items, 9) = 1 order by id)");
    q.execQuery();
    EXPECT_EQ(q.field(0).asString(), QStringLiteral("1,3"));
}

TEST_P(HalvexSql, Blobs)
{
    const char *text = "cast(? as blob sub_type text character set win1251)";
    // 'привет' is 6 bytes in Windows-1251.
    EXPECT_EQ(number(QStringLiteral("g_blob_size(%1)").arg(text), {QStringLiteral("привет")}), 6);
    EXPECT_EQ(number("g_blob_size(null)"), 0);
    EXPECT_EQ(this->text("g_blob_info(null)"), QStringLiteral("<empty BLOb>"));
    EXPECT_EQ(this->text(QStringLiteral("g_blob_blobtocstring(%1)").arg(text), {QStringLiteral("Договор №15")}),
              QStringLiteral("Договор №15"));
    EXPECT_EQ(this->text("g_blob_blobtocstring(null)"), QString());
    // At most 32766 bytes of a longer blob.
    EXPECT_EQ(number("char_length(g_blob_blobtocstring(cast(rpad(_win1251 '', 30000, _win1251 'ab') as blob) || "
                     "rpad(_win1251 '', 10000, _win1251 'c')))"),
              32766);

    // Written in segments of 80 bytes.
    EXPECT_EQ(this->text("g_blob_info(g_blob_cstringtoblob(?))", {QString(200, QChar('q'))}),
              QStringLiteral("number of segments:3  max. segment length:80  total length:200"));
    EXPECT_EQ(this->text("g_blob_blobtocstring(g_blob_cstringtoblob(?))", {QStringLiteral("ёлка")}),
              QStringLiteral("ёлка"));
    exec("create table docs (id integer, body blob sub_type text character set win1251)");
    tr_->commit();
    exec("insert into docs values (1, g_blob_cstringtoblob(?))", {QStringLiteral("Счёт на оплату")});
    EXPECT_EQ(this->text("(select cast(body as varchar(100)) from docs where id = 1)"),
              QStringLiteral("Счёт на оплату"));
    // g_blob_search returns 1 when the text is found and 0 otherwise.
    EXPECT_EQ(number("(select g_blob_search(body, ?) from docs where id = 1)", {QStringLiteral("оплату")}), 1);

    // A 100-byte pattern across the end of the first 32768-byte fill.
    QString pattern;
    // The pattern cycles A to Z over 100 characters.
    for (int i = 0; i < 100; ++i)
        pattern += QChar('A' + i % 26);
    // 32728 dots put the pattern at bytes 32728 to 32827, so its first 40 bytes fall in the first
    // 32768 bytes and its last 60 after them.
    const QString straddle = QStringLiteral(
        "g_blob_search(cast(rpad(_win1251 '', 32728, _win1251 '.') as blob sub_type text character set win1251)"
        " || ? || rpad(_win1251 '', 5000, _win1251 '.'), ?)");
    EXPECT_EQ(number(straddle, {pattern, pattern}), 1);
    // The extra '!' does not occur in the blob, so the same straddling search must fail.
    EXPECT_EQ(number(straddle, {pattern, pattern + "!"}), 0);
    // A zero byte before the pattern hides it.
    EXPECT_EQ(number("g_blob_search(cast(x'616263006E6565646C65' as blob), 'needle')"), 0);
    EXPECT_EQ(number("g_blob_search(cast(x'6162636E6565646C65' as blob), 'needle')"), 1);
    // A NULL blob and an empty pattern both give 0.
    EXPECT_EQ(number("g_blob_search(null, 'needle')"), 0);
    EXPECT_EQ(number(QStringLiteral("g_blob_search(%1, '')").arg(text), {QStringLiteral("abc")}), 0);
}

// Every test runs once per mode, embedded engine and loopback server.
INSTANTIATE_TEST_SUITE_P(Modes, HalvexSql, QZ_BOTH_MODES, qztest::ModeParamName());
