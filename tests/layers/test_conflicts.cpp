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
                                  CODE char(10), INN double precision, NUMBER1 double precision,
                                  ID_METRO integer default 1 not null);
            insert into CLIENTS (ID_CLIENT, NAME_SMALL, PHONE, SUMMA, NOTE, CODE)
                values (1, 'Ромашка', '111', 10.25, 'заметка', 'A1');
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

// A change of one unit in the last digit of a number, a look-up emptied
// (stored as its default by the update) and a text emptied are changes: the
// other user's later save of another column is refused, shows what the
// database holds, and a second save keeps the first user's value.
TEST_P(Conflicts, SmallestChangesOfNumbersAndEmptiedValuesAreNotReverted)
{
    const QString update = "update CLIENTS set NAME_SMALL = :NAME_SMALL, PHONE = :PHONE, SUMMA = :SUMMA, "
                           "INN = :INN, NUMBER1 = :NUMBER1, ID_METRO = coalesce(:ID_METRO, 1) "
                           "where ID_CLIENT = :OLD_ID_CLIENT";
    struct Case {
        const char *column;
        QVariant before, theirs, stored;
    };
    const Case cases[] = {
        {"INN", 7712345678.0, 7712345679.0, 7712345679.0},
        {"INN", 123456789012.0, 123456789013.0, 123456789013.0},
        {"NUMBER1", 12345678.90, 12345678.91, 12345678.91},
        {"SUMMA", 12345678.90, 12345678.91, 12345678.91},
        {"SUMMA", 9876543210.55, 9876543210.56, 9876543210.56},
        {"ID_METRO", 2, QVariant(), 1},
        {"NAME_SMALL", QStringLiteral("Ромашка"), QVariant(), QVariant()},
    };
    for (Station *s : {a.get(), b.get()})
        s->ds->setUpdateSQL(update);
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.before.toString().toStdString());
        fb::Transaction tr(a->db, kWrite);
        fb::Query set(a->db, tr);
        set.setSQL(QStringLiteral("update CLIENTS set %1 = :V where ID_CLIENT = 1").arg(c.column));
        set.setParam("V", c.before);
        set.execQuery();
        tr.commit();
        a->ds->fullRefresh();
        b->ds->fullRefresh();

        // A saves the smallest change (or empties the value).
        a->ds->edit();
        a->ds->fieldByName(c.column).setValue(c.theirs);
        a->ds->post();
        // B, who read the row before, saves another column: refused.
        b->ds->edit();
        const QString phone = QString("phone %1").arg(++round);
        b->ds->fieldByName("PHONE").setString(phone);
        try {
            b->ds->post();
            ADD_FAILURE() << "A's value was silently overwritten";
        } catch (const fb::ConflictError &e) {
            EXPECT_EQ(e.kind(), fb::ConflictError::Changed);
            // B now sees what the database holds, beside its own edit.
            EXPECT_EQ(b->ds->fieldByName(c.column).isNull(), c.stored.isNull());
            EXPECT_EQ(b->ds->fieldByName(c.column).value().toString(), c.stored.toString());
            EXPECT_EQ(b->text("PHONE"), phone);
        }
        // B's second save keeps A's value.
        if (b->ds->state() == fb::DataSet::State::Edit)
            EXPECT_NO_THROW(b->ds->post());
        a->ds->fullRefresh();
        EXPECT_EQ(a->ds->fieldByName(c.column).isNull(), c.stored.isNull());
        EXPECT_EQ(a->ds->fieldByName(c.column).value().toString(), c.stored.toString());
        EXPECT_EQ(a->text("PHONE"), phone);
    }
}

// A row read back unchanged is the same row: saving it again and again
// raises no "changed by another user", also when its text holds the one byte
// Windows-1251 leaves unassigned.  The server reads that byte as a zero
// character and takes no text holding it back; a list that fetches its texts
// as the stored bytes keeps it (through the check and the refresh after a
// save), and a save that would have to write it is refused with a clear
// message and leaves the byte as it was.
TEST_P(Conflicts, ARowReadBackEqualsItself)
{
    for (bool asBytes : {false, true}) {
        SCOPED_TRACE(asBytes ? "texts as bytes" : "texts converted");
        {
            fb::Transaction tr(a->db, kWrite);
            fb::Query set(a->db, tr);
            set.setSQL(QStringLiteral("update CLIENTS set NAME_SMALL = %1, CODE = 'A1', INN = 7712345678, "
                                      "NUMBER1 = 0.1, SUMMA = 12345678.91 where ID_CLIENT = 1")
                           .arg(asBytes ? "cast(x'41984220' as varchar(10) character set win1251)" : "'Ромашка'"));
            set.execQuery();
            tr.commit();
        }
        fb::DataSet list(a->db);
        list.objectName = "QueryClients";
        list.setSelectSQL("select * from CLIENTS order by ID_CLIENT");
        list.setUpdateSQL("update CLIENTS set NAME_SMALL = :NAME_SMALL, CODE = :CODE, PHONE = :PHONE, INN = :INN, "
                          "NUMBER1 = :NUMBER1, SUMMA = :SUMMA where ID_CLIENT = :OLD_ID_CLIENT");
        list.setRefreshSQL("select * from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
        list.setCp1251TextBlobs(true);
        list.open();
        ASSERT_EQ(list.recordCount(), 1);
        EXPECT_EQ(list.fieldByName("NAME_SMALL").asString(),
                  asBytes ? QString::fromUtf8("A\u0098B ") : QStringLiteral("Ромашка"));
        for (int i = 0; i < 3; ++i) {
            list.edit();
            list.fieldByName("PHONE").setString(QString("%1").arg(i));
            try {
                list.post();
                EXPECT_FALSE(asBytes) << "a text the server cannot take was saved";
            } catch (const fb::ConflictError &e) {
                ADD_FAILURE() << i << ": " << e.message().toStdString();
            } catch (const fb::Error &e) {
                EXPECT_TRUE(asBytes) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains("Windows-1251")) << e.message().toStdString();
            }
            if (list.state() != fb::DataSet::State::Browse)
                list.cancel();
            list.refresh();
        }
        EXPECT_EQ(list.fieldByName("NAME_SMALL").asString(),
                  asBytes ? QString::fromUtf8("A\u0098B ") : QStringLiteral("Ромашка"));
        fb::Query q(a->db, *a->read);
        q.setSQL("select cast(NAME_SMALL as varchar(10) character set octets) from CLIENTS where ID_CLIENT = 1");
        q.execQuery();
        if (asBytes)
            EXPECT_EQ(q.field(0).value().toByteArray(), QByteArray("\x41\x98\x42\x20", 4));
        q.close();
        a->read->commit();
    }
}

// A list that fetches its notes as the stored blobs, fetched before another
// user changed a client's note, its notes not read yet: once the engine has
// collected the old note, the note is read again by the row's key and shows
// what the other user saved (the old blob's id gave "BLOB not found").
TEST_P(Conflicts, NoteChangedAndCollectedSinceTheFetchIsReadAgain)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const bool asBytes = true;
        fb::DataSet list(a->db);
        list.objectName = "QueryClients";
        list.setSelectSQL("select * from CLIENTS order by ID_CLIENT");
        list.setRefreshSQL("select * from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
        list.setCp1251TextBlobs(asBytes);
        list.open();
        ASSERT_EQ(list.recordCount(), 1);
        const QString note = QString("новая заметка %1").arg(round);
        b->ds->fullRefresh();
        b->ds->edit();
        b->ds->fieldByName("NOTE").setString(note);
        b->ds->post();
        // Another attachment reads the table: the old version and its blob
        // are collected.
        for (int i = 0; i < 3; ++i) {
            fb::Database c;
            qztest::configure(c, GetParam(), path);
            c.connect();
            fb::Transaction tr(c, kWrite);
            fb::Query q(c, tr);
            q.setSQL("select count(*) from CLIENTS where NOTE is not null");
            q.execQuery();
            q.close();
            tr.commit();
            c.disconnect();
        }
        try {
            EXPECT_EQ(list.fieldByName("NOTE").asString(), note);
        } catch (const fb::Error &e) {
            ADD_FAILURE() << e.message().toStdString();
        }
    }
}

// What the program itself wrote into the row since a data set read it (a
// statement, another data set, a worker's connection made from this one) is
// no other user's change: the save goes through at once and keeps those
// values.  Another workstation's change beside them is still refused, and so
// is one made after the program's own write.
TEST_P(Conflicts, TheProgramsOwnWritesAreNoOtherUsersChange)
{
    auto own = [this](const char *sql, const QVariantList &values) {
        fb::Query q(a->db, *a->write);
        q.setSQL(sql);
        q.setAutoCommit(true);
        q.setParams(values);
        q.execQuery();
    };
    fb::DataSet side(a->db);
    side.setSelectSQL("select * from CLIENTS where ID_CLIENT = 1");
    side.setUpdateSQL("update CLIENTS set PHONE = :PHONE where ID_CLIENT = :OLD_ID_CLIENT");
    side.open();
    side.edit();
    side.fieldByName("PHONE").setString("333");
    side.post();
    own("update CLIENTS set SUMMA = ?, CODE = 'B2' where ID_CLIENT = ?", {20.5, 1});
    fb::Database worker;
    qztest::configure(worker, GetParam(), path);
    worker.connect();
    worker.shareWriteJournal(a->db);
    {
        fb::Transaction tr(worker, kWrite);
        fb::Query q(worker, tr);
        q.setSQL("update CLIENTS set NOTE = :NOTE where ID_CLIENT = :ID");
        q.setAutoCommit(true);
        q.setParams({"от программы", 1});
        q.execQuery();
    }
    a->ds->edit();
    a->ds->fieldByName("NAME_SMALL").setString("Лютик");
    EXPECT_NO_THROW(a->ds->post());
    b->ds->fullRefresh();
    EXPECT_EQ(b->text("NAME_SMALL"), "Лютик");
    EXPECT_EQ(b->text("PHONE"), "333");
    EXPECT_EQ(b->ds->fieldByName("SUMMA").asFloat(), 20.5);
    EXPECT_EQ(b->text("NOTE"), "от программы");
    EXPECT_EQ(a->text("PHONE"), "333");

    // Beside another workstation's change, and after it.
    struct Case {
        const char *mine;
        double theirs;  // of SUMMA
    };
    for (const Case &c : {Case{"update CLIENTS set PHONE = '444' where ID_CLIENT = ?", 30.25},
                          Case{"update CLIENTS set SUMMA = 7 where ID_CLIENT = ?", 31.25}}) {
        SCOPED_TRACE(c.mine);
        b->ds->fullRefresh();
        a->ds->fullRefresh();
        own(c.mine, {1});
        b->ds->fullRefresh();
        b->ds->edit();
        b->ds->fieldByName("SUMMA").setFloat(c.theirs);
        b->ds->post();
        a->ds->edit();
        a->ds->fieldByName("NAME_SMALL").setString("Василёк");
        EXPECT_THROW(a->ds->post(), fb::ConflictError);
        EXPECT_EQ(a->ds->fieldByName("SUMMA").asFloat(), c.theirs);
        a->ds->cancel();
    }
    worker.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Modes, Conflicts, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
