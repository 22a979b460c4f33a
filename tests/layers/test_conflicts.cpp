// Two workstations on one row: the second save never overwrites what the
// first committed meanwhile, never reports a save over a deleted row as done,
// and waits for a row held by an open transaction only as long as the lock
// time-out.
#include "testdb.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using qztest::Mode;

namespace {

const QStringList kRead = {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"};
const QStringList kWrite = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version",
                            "isc_tpb_lock_timeout=1"};

// One workstation: its own connection, transactions and client data set,
// configured as the program configures its card.
struct Station {
    fb::Database db;
    std::unique_ptr<fb::Transaction> read, write;
    std::unique_ptr<fb::DataSet> ds;

    Station(Mode m, const QString &path)
    {
        qztest::configure(db, m, path);
        db.connect();
        read = std::make_unique<fb::Transaction>(db, kRead);
        write = std::make_unique<fb::Transaction>(db, kWrite);
        db.setDefaultTransaction(read.get());
        db.setDefaultUpdateTransaction(write.get());
        ds = std::make_unique<fb::DataSet>(db);
        ds->objectName = "QueryClients_Update";
        ds->setSelectSQL("select * from CLIENTS where ID_CLIENT = 1");
        ds->setUpdateSQL("update CLIENTS set NAME_SMALL = :NAME_SMALL, PHONE = :PHONE, SUMMA = :SUMMA, "
                         "NOTE = :NOTE where ID_CLIENT = :OLD_ID_CLIENT");
        ds->setDeleteSQL("delete from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
        ds->setRefreshSQL("select * from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
        ds->open();
    }
    ~Station()
    {
        ds.reset();
        read.reset();
        write.reset();
        db.disconnect();
    }
    QString text(const char *f) { return ds->fieldByName(f).asString(); }
};

class Conflicts : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        path = qztest::uniqueDbPath("conflict");
        auto db = std::make_unique<fb::Database>();
        qztest::configure(*db, GetParam(), path);
        db->createDatabase("WIN1251");
        fb::Script::run(*db, R"(
            create table CLIENTS (ID_CLIENT integer not null primary key, NAME_SMALL varchar(100),
                                  PHONE varchar(50), SUMMA numeric(15,2), NOTE blob sub_type text,
                                  CODE char(10));
            insert into CLIENTS values (1, 'Ромашка', '111', 10.25, 'заметка', 'A1');
        )");
        db->disconnect();
        a = std::make_unique<Station>(GetParam(), path);
        b = std::make_unique<Station>(GetParam(), path);
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        if (!path.isEmpty() && (GetParam() == Mode::Embedded || qztest::serverAvailable())) {
            fb::Database db;
            qztest::configure(db, GetParam(), path);
            db.connect();
            db.dropDatabase();
        }
    }

    QString path;
    std::unique_ptr<Station> a, b;
};

TEST_P(Conflicts, CommittedChangeIsNotOverwrittenAndTheCurrentRowIsShown)
{
    // B changes the phone and commits; A, who read the row before, changes
    // the name.
    b->ds->edit();
    b->ds->fieldByName("PHONE").setString("222");
    b->ds->post();

    a->ds->edit();
    a->ds->fieldByName("NAME_SMALL").setString("Лютик");
    try {
        a->ds->post();
        FAIL() << "the save overwrote another user's change";
    } catch (const fb::ConflictError &e) {
        EXPECT_EQ(e.kind(), fb::ConflictError::Changed);
        EXPECT_TRUE(e.message().contains("другой пользователь")) << e.message().toStdString();
    }
    // Nothing of A's reached the database; A sees B's phone with its own
    // name still in the editor.
    b->ds->refresh();
    EXPECT_EQ(b->text("NAME_SMALL"), "Ромашка");
    EXPECT_EQ(a->ds->state(), fb::DataSet::State::Edit);
    EXPECT_EQ(a->text("PHONE"), "222");
    EXPECT_EQ(a->text("NAME_SMALL"), "Лютик");

    // Saved again, knowingly: both changes stand.
    a->ds->post();
    b->ds->fullRefresh();
    EXPECT_EQ(b->text("NAME_SMALL"), "Лютик");
    EXPECT_EQ(b->text("PHONE"), "222");

    // Unchanged rows of padded, numeric and blob columns save without a
    // false conflict, again and again.
    for (int i = 0; i < 2; ++i) {
        a->ds->edit();
        a->ds->fieldByName("NOTE").setString(QString("заметка %1").arg(i));
        EXPECT_NO_THROW(a->ds->post());
    }
    // A change of a blob column by another user is seen too.
    b->ds->fullRefresh();
    a->ds->fullRefresh();
    b->ds->edit();
    b->ds->fieldByName("NOTE").setString("от Б");
    b->ds->post();
    a->ds->edit();
    a->ds->fieldByName("SUMMA").setFloat(99.5);
    EXPECT_THROW(a->ds->post(), fb::ConflictError);
    EXPECT_EQ(a->text("NOTE"), "от Б");
}

TEST_P(Conflicts, OpenChangeMakesTheSaveWaitBoundedThenReport)
{
    // B holds the row in an open transaction.
    fb::Transaction hold(b->db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"});
    fb::Query q(b->db, hold);
    q.setSQL("update CLIENTS set PHONE = '333' where ID_CLIENT = 1");
    q.execQuery();

    a->ds->edit();
    a->ds->fieldByName("NAME_SMALL").setString("Лютик");
    QElapsedTimer t;
    t.start();
    try {
        a->ds->post();
        FAIL() << "the save went through a row held by another transaction";
    } catch (const fb::ConflictError &e) {
        EXPECT_EQ(e.kind(), fb::ConflictError::Locked);
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_EQ(a->ds->state(), fb::DataSet::State::Edit);
    EXPECT_EQ(a->text("NAME_SMALL"), "Лютик");

    // Once B commits, A's next save reports B's change instead of
    // overwriting it.
    hold.commit();
    EXPECT_THROW(a->ds->post(), fb::ConflictError);
    EXPECT_EQ(a->text("PHONE"), "333");
    a->ds->post();
    b->ds->fullRefresh();
    EXPECT_EQ(b->text("NAME_SMALL"), "Лютик");
    EXPECT_EQ(b->text("PHONE"), "333");
}

TEST_P(Conflicts, SaveOverADeletedRowIsNotReportedAsDone)
{
    b->ds->remove();
    a->ds->edit();
    a->ds->fieldByName("PHONE").setString("444");
    try {
        a->ds->post();
        FAIL() << "a save over a deleted row succeeded";
    } catch (const fb::ConflictError &e) {
        EXPECT_EQ(e.kind(), fb::ConflictError::Deleted);
        EXPECT_TRUE(e.message().contains("удалил")) << e.message().toStdString();
    }
    EXPECT_EQ(a->ds->state(), fb::DataSet::State::Edit);
    // The update alone (a text the check cannot mirror) is refused as well.
    a->ds->cancel();
    a->ds->setUpdateSQL("update CLIENTS set PHONE = cast(:PHONE as varchar(50)) where ID_CLIENT = :OLD_ID_CLIENT");
    a->ds->edit();
    a->ds->fieldByName("PHONE").setString("555");
    EXPECT_THROW(a->ds->post(), fb::ConflictError);
    // Nothing was re-created.
    b->ds->fullRefresh();
    EXPECT_EQ(b->ds->recordCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Conflicts, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
