// The session's statement helpers and its after-connect handler.
#include "dbsession.h"
#include "testdb.h"

#include <gtest/gtest.h>
#include <thread>

using qztest::Mode;

namespace {

// One row of the FormatSQL table. A null expected means FormatSQL must throw fb::Error.
struct FormatCase {
    const char *tmpl;
    QVariantList args;
    const char *expected;  // nullptr: a formatting error
};

TEST(FormatSQL, CasesTable)
{
    // Besides plain %d and %s, the table covers these cases: %% as a literal percent sign, width,
    // left alignment and zero padding ("%.3d" of 5 gives 005), %x in upper case (255 gives FF),
    // and indexed arguments picked by position ("%1:s %0:s" of a, b gives "b a"). It also covers
    // four errors: a trailing lone %, a missing argument, a string for %d, and an unknown
    // conversion %q.
    const FormatCase cases[] = {
        {"select count(*) from products where id_category = %d", {7}, "select count(*) from products where id_category = 7"},
        {"insert into %s(%s, %s) values (%s, '%s')", {"T", "A", "B", "1", "x"}, "insert into T(A, B) values (1, 'x')"},
        {"100%%", {}, "100%"},
        {"like '%s%%'", {"ab"}, "like 'ab%'"},
        {"%5d|%-4d|%.3d", {42, 7, 5}, "   42|7   |005"},
        {"%.2f", {3.14159}, "3.14"},
        {"%x", {255}, "FF"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%", {}, nullptr},
        {"%d", {}, nullptr},
        {"%d", {"abc"}, nullptr},
        {"%q", {1}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpl);
        if (c.expected) {
            EXPECT_EQ(FormatSQL(c.tmpl, c.args), QString::fromUtf8(c.expected));
        } else {
            EXPECT_THROW(FormatSQL(c.tmpl, c.args), fb::Error);
        }
    }
}

// Records each step number that UpgradeSchema is called with and returns true, so the
// after-connect handler goes on to its next step without changing the schema.
class RecordingSession : public DbSession {
public:
    std::vector<int> steps;
    bool UpgradeSchema(int step) override
    {
        steps.push_back(step);
        return true;
    }
};

// For each mode, the fixture builds a database holding version 21, one product and three sms rows.
// It then drops that connection and connects again through the recording session, so the
// after-connect handler runs on it. taskWindows counts how often that handler makes the task
// window.
class Session : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        auto created = qztest::createDb(GetParam(), "session");
        fb::Script::run(*created, R"(
            create table bd_version (id integer not null primary key, version integer, vdate timestamp);
            insert into bd_version values (1, 21, current_timestamp);
            create table products (id_product integer not null primary key, price double precision, po varchar(20));
            insert into products values (1, 9.5, 'first');
            create table sms (id integer);
            insert into sms values (1);
            insert into sms values (2);
            insert into sms values (3);
        )");
        name = created->databaseName();
        created->disconnect();
        s = std::make_unique<RecordingSession>();
        // In server mode only the part of the created name after its first colon is passed on.
        qztest::configure(s->FIB_DB, GetParam(), GetParam() == Mode::Server ? name.section(':', 1) : name);
        s->createTaskWindow = [this] { ++taskWindows; };
        // This connect already runs the after-connect handler once.
        // AfterConnectRunsStepsFromStoredVersion counts it as the first task window.
        s->FIB_DB.connect();
    }
    void TearDown() override
    {
        // The database is dropped only through a live connection. Each test leaves the session
        // connected.
        if (s && s->FIB_DB.connected())
            s->FIB_DB.dropDatabase();
    }
    QString name;
    int taskWindows = 0;
    std::unique_ptr<RecordingSession> s;
};

TEST_P(Session, SelectHelpersOnMissingRows)
{
    EXPECT_EQ(s->SelectString("select po from products where id_product = %d", {99}), QString());
    EXPECT_EQ(s->SelectString("select po from products where id_product = %d", {1}), "first");
    // A missing row read through two columns gives a list of two nulls. Through one column, as
    // below, the result is itself a null QVariant.
    QVariant two = s->SelectRow("select price, po from products where id_product = %d", {99});
    ASSERT_EQ(two.typeId(), QMetaType::QVariantList);
    ASSERT_EQ(two.toList().size(), 2);
    EXPECT_TRUE(two.toList()[0].isNull());
    EXPECT_TRUE(two.toList()[1].isNull());
    QVariant one = s->SelectRow("select price from products where id_product = %d", {99});
    EXPECT_TRUE(one.isNull());
    QVariant row = s->SelectRow("select price, po from products where id_product = %d", {1});
    EXPECT_DOUBLE_EQ(row.toList()[0].toDouble(), 9.5);
    EXPECT_EQ(row.toList()[1].toString(), "first");
}

TEST_P(Session, PercentSignsAndRowsAffected)
{
    // Unformatted when there are no arguments.
    auto ds = s->NewDataSet("select count(*) from products where po like 'fi%'");
    // With no arguments the text is not formatted, so the % in 'fi%' is passed to the engine as it
    // stands.
    ds->open();
    EXPECT_EQ(ds->field(0).asInteger(), 1);
    // Always formatted: a lone percent sign is an error, nothing runs.
    EXPECT_THROW(s->ExecSQLFmt("delete from sms where 100% = 1"), fb::Error);
    // The throwing call deleted nothing, so all three sms rows are still there: the first delete
    // reports 3 and the second 0.
    EXPECT_EQ(s->ExecSQLFmt("delete from sms "), 3);
    EXPECT_EQ(s->ExecSQLFmt("delete from sms "), 0);
}

TEST_P(Session, ParameterisedFormsTakeQuotes)
{
    const QString name = QString::fromUtf8("O'Brien Ltd — «Ёж»");
    // Values bound to ? carry the apostrophe and the non-Latin text as they are. left(20) keeps
    // the value within varchar(20).
    EXPECT_EQ(s->ExecSQLP("update products set po = ? where id_product = ?", {name.left(20), 1}), 1);
    EXPECT_EQ(s->SelectStringP("select po from products where po = ?", {name.left(20)}), name.left(20));
    QVariant r = s->SelectRowP("select id_product, po from products where po = ?", {name.left(20)});
    EXPECT_EQ(r.toList()[0].toInt(), 1);
}

TEST_P(Session, ExecDDLToleratesExistingObjectsOnly)
{
    // ExecDDL gives 0 when the statement runs and -1 when the object already exists. Any other
    // engine error is thrown.
    EXPECT_EQ(s->ExecDDL("CREATE TABLE NEW_ONE (A INTEGER)"), 0);
    EXPECT_EQ(s->ExecDDL("CREATE TABLE NEW_ONE (A INTEGER)"), -1);
    EXPECT_THROW(s->ExecDDL("CREATE TABLET X (A INTEGER)"), fb::Error);
    // The session still works afterwards.
    EXPECT_EQ(s->ExecSQLFmt("insert into new_one values (%d)", {5}), 1);
    EXPECT_EQ(s->SelectString("select a from new_one"), "5");
}

TEST_P(Session, AfterConnectRunsStepsFromStoredVersion)
{
    // Version 21: no step, the task window is made.
    EXPECT_TRUE(s->steps.empty());
    EXPECT_EQ(taskWindows, 1);
    s->ExecSQLFmt("update bd_version set version = 15 where id = 1");
    s->FIB_DB.disconnect();
    s->FIB_DB.connect();
    // From stored version 15 each step 15 to 20 runs once, in order, up to the current 21. Each
    // connect makes the task window again.
    EXPECT_EQ(s->steps, (std::vector<int>{15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(taskWindows, 2);
    // No version row reads as 0.
    s->ExecSQLFmt("delete from bd_version");
    s->steps.clear();
    s->FIB_DB.disconnect();
    s->FIB_DB.connect();
    // A missing version row reads as version 0, so steps 0 to 20 run: 21 of them.
    EXPECT_EQ(s->steps.size(), 21u);
}

TEST_P(Session, HelpersAreSafeFromSeveralThreads)
{
    s->ExecDDL("create table hits (t integer, n integer)");
    std::vector<std::thread> threads;
    // Four threads each insert 25 rows on the one shared session, so the total read afterwards
    // must be 100.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                s->ExecSQLFmt("insert into hits values (%d, %d)", {t, i});
                s->SelectString("select count(*) from hits where t = %d", {t});
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(s->SelectString("select count(*) from hits"), "100");
}

// Each Session test runs once per mode, named after the mode.
INSTANTIATE_TEST_SUITE_P(Modes, Session, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
