// The data-set routines of Globals against a real database.
#include "globals.h"

#include "fbdb.h"
#include "testdb.h"

#include <gtest/gtest.h>

using qztest::Mode;

namespace {

// Read transaction: read-only and read-committed, so it sees rows once the write transaction
// commits; nowait makes a lock conflict fail at once rather than block.
const QStringList kRead = {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"};
// Update transaction: waits on locks instead of failing, and reads without record versions.
const QStringList kWrite = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"};

// Each test gets a fresh embedded database holding 600 clients, so no test depends on the rows
// another one left behind.
class CoreGlobalsDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = qztest::createDb(Mode::Embedded, "globals");
        read = std::make_unique<fb::Transaction>(*db, kRead);
        write = std::make_unique<fb::Transaction>(*db, kWrite);
        // Data sets opened on the database alone, as clients() does, run under these two defaults.
        db->setDefaultTransaction(read.get());
        db->setDefaultUpdateTransaction(write.get());
        fb::Script::run(*db, "create table clients (id_client integer not null primary key, name varchar(40), "
                             "num integer);");
        // The Query below runs in the write transaction, so it is started first if it is not
        // already active.
        write->startIfNeeded();
        fb::Query q(*db, *write);
        q.setSQL("insert into clients (id_client, name, num) values (?, ?, ?)");
        // 600 rows make three IN groups of at most 250 ids: 1–250, 251–500 and 501–600.
        for (int i = 1; i <= 600; ++i) {
            // NUM is null for every 100th id and twice the id otherwise, so id 99 gives 198 and id
            // 100 gives null.
            q.setParams({i, QStringLiteral("Клиент %1").arg(i), i % 100 == 0 ? QVariant() : QVariant(i * 2)});
            q.execQuery();
        }
        // Committed so the read-committed read transaction sees the rows.
        write->commit();
    }
    void TearDown() override
    {
        // Both transactions are released before the database is dropped. The guard skips the drop
        // when SetUp failed before a connected database existed.
        if (db && db->connected()) {
            read.reset();
            write.reset();
            db->dropDatabase();
        }
    }
    // Ordering by id_client makes row position and key agree, so record 5 holds id 5. The tests
    // rely on that match. The where clause sits between the table and the order.
    std::unique_ptr<fb::DataSet> clients(const QString &where = QString())
    {
        auto ds = std::make_unique<fb::DataSet>(*db);
        ds->objectName = "QueryClients";
        ds->setSelectSQL("select id_client, name, num from clients " + where + " order by id_client");
        ds->open();
        return ds;
    }

    std::unique_ptr<fb::Database> db;
    std::unique_ptr<fb::Transaction> read, write;
};

TEST_F(CoreGlobalsDb, InFilterFromDataSetWalksEveryRowAndRestoresTheRow)
{
    auto ds = clients();
    int scrolls = 0;
    ds->afterScroll = [&](fb::DataSet &) { ++scrolls; };
    ds->setRecNo(5);
    // setRecNo(5) fires afterScroll itself, so the counter is cleared only after that move.
    scrolls = 0;
    QString cond = QStringLiteral("stale");
    // The result is the number of rows walked. The "stale" text is replaced, not appended to.
    EXPECT_EQ(BuildInFilterFromDataSet(*ds, QStringLiteral("ID_CLIENT"), cond), 600);
    // With 600 ids there are three groups and so two " or " joins.
    EXPECT_EQ(cond.count(QStringLiteral(" or ")), 2);
    EXPECT_TRUE(cond.startsWith(QStringLiteral("(ID_CLIENT in (1, 2, ")));
    EXPECT_TRUE(cond.contains(QStringLiteral("250)) or (ID_CLIENT in (251, ")));
    EXPECT_TRUE(cond.endsWith(QStringLiteral(", 600))")));
    EXPECT_EQ(ds->recNo(), 5);
    EXPECT_EQ(scrolls, 0) << "the scroll handlers are detached during the walk";

    // The condition selects exactly those rows.
    auto check = clients("where " + cond);
    // Reopening with the built condition returns all 600 rows, so every id was written out.
    EXPECT_EQ(check->recordCount(), 600);
}

TEST_F(CoreGlobalsDb, InFilterFromEmptyDataSet)
{
    auto ds = clients("where id_client < 0");
    QString cond = QStringLiteral("stale");
    // With no rows the count is 0 and the old condition is cleared to empty.
    EXPECT_EQ(BuildInFilterFromDataSet(*ds, QStringLiteral("ID_CLIENT"), cond), 0);
    EXPECT_TRUE(cond.isEmpty());
    EXPECT_TRUE(IsDataSetEmpty(*ds));
}

TEST_F(CoreGlobalsDb, InFilterErrorsPropagateAfterTheRowIsRestored)
{
    auto ds = clients();
    ds->setRecNo(7);
    QString cond;
    // An unknown field name throws, but the cursor still returns to record 7 before the error
    // leaves the call.
    EXPECT_THROW(BuildInFilterFromDataSet(*ds, QStringLiteral("NO_SUCH"), cond), fb::Error);
    EXPECT_EQ(ds->recNo(), 7);
    // A null key (every 100th NUM) is refused rather than written into SQL.
    EXPECT_THROW(BuildInFilterFromDataSet(*ds, QStringLiteral("NUM"), cond), std::invalid_argument);
    EXPECT_EQ(ds->recNo(), 7);
    // Neither failed call left any partial condition behind.
    EXPECT_TRUE(cond.isEmpty());
}

TEST_F(CoreGlobalsDb, InFilterFromGridSelection)
{
    auto ds = clients();
    QList<quint64> selected;
    // bookmarkOfRow counts from 0, so rows 300 down to 50 are ids 301 down to 51.
    for (int row = 300; row > 49; --row)  // 251 rows, in selection order
        selected << ds->bookmarkOfRow(row);
    ds->setRecNo(2);
    QString cond;
    QStringList values{"stale"};
    // Values come back in selection order, not sorted: first 301, last 51.
    EXPECT_EQ(BuildInFilterFromGridSelection(*ds, selected, QStringLiteral("ID_CLIENT"), cond, values), 251);
    ASSERT_EQ(values.size(), 251);
    EXPECT_EQ(values.first(), QStringLiteral("301"));
    EXPECT_EQ(values.last(), QStringLiteral("51"));
    // 251 ids are one full group of 250 plus a group holding only id 51.
    EXPECT_EQ(cond.count(QStringLiteral(" or ")), 1);
    EXPECT_TRUE(cond.endsWith(QStringLiteral(" or (ID_CLIENT in (51))")));
    EXPECT_EQ(ds->recNo(), 2);

    // An empty selection clears both the condition and the value list.
    EXPECT_EQ(BuildInFilterFromGridSelection(*ds, {}, QStringLiteral("ID_CLIENT"), cond, values), 0);
    EXPECT_TRUE(cond.isEmpty());
    EXPECT_TRUE(values.isEmpty());
}

TEST_F(CoreGlobalsDb, EmptyOnlyWithoutRows)
{
    // A one-row set stays non-empty however the cursor moves past its ends.
    auto one = clients("where id_client = 99");
    EXPECT_FALSE(IsDataSetEmpty(*one));
    // Moving past either end of a one-row set sets eof or bof. Emptiness is decided by the row
    // count, not by those flags.
    one->next();
    EXPECT_TRUE(one->eof());
    EXPECT_FALSE(IsDataSetEmpty(*one));
    one->prior();
    EXPECT_TRUE(one->bof());
    EXPECT_FALSE(IsDataSetEmpty(*one));
    one->last();
    one->next();
    EXPECT_FALSE(IsDataSetEmpty(*one));
    auto none = clients("where id_client = -1");
    EXPECT_TRUE(IsDataSetEmpty(*none));
    none->next();
    none->prior();
    EXPECT_TRUE(IsDataSetEmpty(*none));
}

TEST_F(CoreGlobalsDb, FieldShortcuts)
{
    // Two rows in id order, so the cursor starts on id 99.
    auto ds = clients("where id_client in (99, 100)");
    EXPECT_FALSE(IsDataSetEmpty(*ds));
    // Field names match regardless of case: both "num" and "NUM" resolve.
    EXPECT_EQ(DataSetFieldAsInteger(*ds, QStringLiteral("num")), 198);
    EXPECT_EQ(DataSetFieldAsString(*ds, QStringLiteral("NAME")), QStringLiteral("Клиент 99"));
    EXPECT_EQ(DataSourceFieldAsString(ds.get(), QStringLiteral("ID_CLIENT")), QStringLiteral("99"));
    EXPECT_EQ(DataSetField(*ds, QStringLiteral("ID_CLIENT")).asInteger(), 99);
    ds->next();
    // A null NUM reads as 0 through the integer helpers and as an empty string through the string
    // helper.
    EXPECT_EQ(DataSetFieldAsInteger(*ds, QStringLiteral("NUM")), 0);  // null
    EXPECT_EQ(DataSourceFieldAsInteger(ds.get(), QStringLiteral("NUM")), 0);
    EXPECT_EQ(DataSetFieldAsString(*ds, QStringLiteral("NUM")), QString());
    EXPECT_THROW(DataSetFieldAsString(*ds, QStringLiteral("NOPE")), fb::Error);
    // The DataSource variants take a pointer; a null one throws fb::Error rather than returning a
    // default.
    EXPECT_THROW(DataSourceFieldAsString(nullptr, QStringLiteral("NAME")), fb::Error);
}

}  // namespace
