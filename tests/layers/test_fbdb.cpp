// The data layer against real Firebird, embedded and through the loopback
// server.
#include "textlimit.h"
#include "testdb.h"

#include <ibase.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <functional>
#include <map>
#include <gtest/gtest.h>

#include <cstdio>

using qztest::Mode;

namespace {

const QStringList kRead = {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"};
const QStringList kWrite = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"};
const QString kNoInfo = QString::fromUtf8("нет информации");

class FbDb : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        db = qztest::createDb(GetParam(), "layer");
        read = std::make_unique<fb::Transaction>(*db, kRead);
        write = std::make_unique<fb::Transaction>(*db, kWrite);
        db->setDefaultTransaction(read.get());
        db->setDefaultUpdateTransaction(write.get());
        fb::Script::run(*db, R"(
            create generator seq_t;
            set generator seq_t to 100;
            create table t (id integer not null primary key, name varchar(60), amount numeric(15,2),
                            born date, stamp timestamp, note blob sub_type text, pic blob sub_type 0);
            insert into t (id, name, amount) values (1, 'Alpha', 10.5);
            insert into t (id, name, amount) values (2, 'beta', 20);
            insert into t (id, name, amount) values (3, 'Gamma', null);
        )");
    }
    void TearDown() override
    {
        if (db && db->connected()) {
            read.reset();
            write.reset();
            try {
                db->dropDatabase();
            } catch (const fb::Error &e) {
                // The server (3.0) closes a descriptor twice when a restore
                // of a damaged backup gives up: whatever it opened meanwhile
                // (this connection's socket, another database's file) is
                // lost.  The database is dropped over a new connection.
                if (!e.connectionLost())
                    throw;
                const QString name = db->databaseName();
                db = std::make_unique<fb::Database>();
                qztest::configure(*db, GetParam(), GetParam() == Mode::Server ? name.section(':', 1) : name);
                try {
                    db->connect();
                    db->dropDatabase();
                } catch (const fb::Error &again) {
                    // The scratch folder goes with the run.
                    std::fprintf(stderr, "test database left: %s\n", again.message().toLocal8Bit().constData());
                }
            }
        }
    }

    std::unique_ptr<fb::DataSet> tableSet()
    {
        auto ds = std::make_unique<fb::DataSet>(*db);
        ds->objectName = "T";
        ds->setSelectSQL("select id, name, amount, born, stamp, note, pic from t\nwhere 1=1\n/*MyFilter*/\norder by id");
        ds->setInsertSQL("insert into t (id, name, amount, born, stamp, note, pic) values (:id, :name, :amount, :born, :stamp, :note, :pic)");
        ds->setUpdateSQL("update t set name = :name, amount = :amount, born = :born, stamp = :stamp, note = :note, pic = :pic where id = :old_id");
        ds->setDeleteSQL("delete from t where id = :old_id");
        ds->setRefreshSQL("select id, name, amount, born, stamp, note, pic from t where id = :id");
        ds->setGenerator("ID", "SEQ_T");
        return ds;
    }

    QString selectName(int id)
    {
        fb::Transaction tr(*db, kRead);
        fb::Query q(*db, tr);
        q.setSQL("select name from t where id = ?");
        q.param(0).setInteger(id);
        q.execQuery();
        QString s = q.eof() ? QString("<none>") : q.field(0).asString();
        tr.commit();
        return s;
    }

    std::unique_ptr<fb::Database> db;
    std::unique_ptr<fb::Transaction> read, write;
};

TEST_P(FbDb, CyrillicRoundTripThroughEveryPath)
{
    // Bound parameter.
    {
        fb::Query q(*db, *write);
        q.setAutoCommit(true);
        q.setSQL("insert into t (id, name, note) values (:id, :name, :note)");
        q.setParam("id", 10);
        q.setParam("name", kNoInfo);
        q.setParam("note", kNoInfo + "\n" + kNoInfo);
        q.execQuery();
        EXPECT_EQ(q.rowsAffected(), 1);
    }
    EXPECT_EQ(selectName(10), kNoInfo);
    // The server stores Windows-1251: one byte a letter.
    {
        fb::Query q(*db, *read);
        q.setSQL("select octet_length(name), char_length(name) from t where id = 10");
        q.execQuery();
        EXPECT_EQ(q.field(0).asInteger(), kNoInfo.size());
        EXPECT_EQ(q.field(1).asInteger(), kNoInfo.size());
    }
    // Data set post and read back.
    auto ds = tableSet();
    ds->open();
    ASSERT_TRUE(ds->locate("ID", {2}));
    ds->edit();
    ds->fieldByName("NAME").setString(QString::fromUtf8("Общество «Ёлка»"));
    ds->post();
    EXPECT_EQ(selectName(2), QString::fromUtf8("Общество «Ёлка»"));
    ds->fullRefresh();
    ASSERT_TRUE(ds->locate("id", {10}));
    EXPECT_EQ(ds->fieldByName("name").asString(), kNoInfo);
    EXPECT_EQ(ds->fieldByName("note").asString(), kNoInfo + "\n" + kNoInfo);
}

TEST_P(FbDb, TextOutsideWindows1251IsRefusedAndNothingStored)
{
    auto ds = tableSet();
    ds->open();
    ds->locate("ID", {1});
    ds->edit();
    ds->fieldByName("NAME").setString(QString::fromUtf8("日本 ✓"));
    try {
        ds->post();
        FAIL() << "post must fail";
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().contains("Windows-1251")) << e.message().toStdString();
    }
    // The input stays in the edit buffer and the stored row is unchanged.
    EXPECT_EQ(ds->state(), fb::DataSet::State::Edit);
    EXPECT_EQ(ds->fieldByName("NAME").asString(), QString::fromUtf8("日本 ✓"));
    ds->cancel();
    EXPECT_EQ(ds->fieldByName("NAME").asString(), "Alpha");
    EXPECT_EQ(selectName(1), "Alpha");
}

// The characters a text column holds come from its description, whatever
// the connection's character set makes of its bytes; a longer text that
// still reaches the server is refused in Russian and nothing is stored.
TEST_P(FbDb, TextLimitsOfColumnsAndTextLongerThanItsColumn)
{
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "fetched as Windows-1251 bytes" : "fetched as text");
        auto ds = tableSet();
        ds->setCp1251TextBlobs(raw);
        ds->open();
        EXPECT_EQ(textlimit::ofField(ds->findField("NAME")), 60);
        EXPECT_EQ(textlimit::ofField(ds->findField("NOTE")), 0) << "a text blob holds any length";
        EXPECT_EQ(textlimit::ofField(ds->findField("AMOUNT")), 0);
    }
    EXPECT_EQ(textlimit::ofColumn(*db, "T", "NAME"), 60);
    EXPECT_EQ(textlimit::ofColumn(*db, "t", "note"), 0);
    EXPECT_EQ(textlimit::ofColumn(*db, "T", "NO_SUCH_COLUMN"), 0);
    // A copy is cut to what its column holds, never between the halves of
    // a character outside the basic plane.
    EXPECT_EQ(textlimit::cutToColumn(*db, "T", "NAME", QString(61, QChar(0x0416))), QString(60, QChar(0x0416)));
    EXPECT_EQ(textlimit::cutToColumn(*db, "T", "NOTE", QString(61, QChar(0x0416))), QString(61, QChar(0x0416)));
    EXPECT_EQ(textlimit::cut(QString(59, QChar('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"), 60), QString(59, QChar('a')));
    EXPECT_EQ(textlimit::cut(QStringLiteral("abc"), 0), QStringLiteral("abc"));

    auto ds = tableSet();
    ds->open();
    ASSERT_TRUE(ds->locate("ID", {1}));
    ds->edit();
    ds->fieldByName("NAME").setString(QString(61, QChar(0x0416)));
    try {
        ds->post();
        FAIL() << "post must fail";
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("Текст длиннее, чем вмещает поле базы данных")))
            << e.message().toStdString();
    }
    ds->cancel();
    EXPECT_EQ(selectName(1), "Alpha");
}

TEST_P(FbDb, DataSetInsertEditDeleteWithGeneratorAndAutoCommit)
{
    auto ds = tableSet();
    std::vector<std::string> events;
    ds->beforePost = [&](fb::DataSet &) { events.push_back("beforePost"); };
    ds->afterPost = [&](fb::DataSet &) { events.push_back("afterPost"); };
    ds->beforeInsert = [&](fb::DataSet &) { events.push_back("beforeInsert"); };
    ds->afterInsert = [&](fb::DataSet &) { events.push_back("afterInsert"); };
    ds->beforeDelete = [&](fb::DataSet &) { events.push_back("beforeDelete"); };
    ds->afterDelete = [&](fb::DataSet &) { events.push_back("afterDelete"); };
    ds->open();
    EXPECT_EQ(ds->recordCount(), 3);
    ds->last();
    ds->insert();
    int newId = ds->fieldByName("ID").asInteger();
    EXPECT_EQ(newId, 101);  // next value of SEQ_T
    ds->fieldByName("NAME").setString("Delta");
    ds->fieldByName("AMOUNT").setFloat(12.34);
    ds->fieldByName("BORN").setValue(QDate(1999, 12, 31));
    ds->fieldByName("STAMP").setValue(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 7, 250)));
    ds->fieldByName("PIC").setValue(QByteArray("\x00\x01\xff", 3));
    ds->post();
    EXPECT_EQ(ds->recordCount(), 4);
    // Committed at once: another transaction sees it.
    EXPECT_EQ(selectName(newId), "Delta");
    ds->fullRefresh();
    ASSERT_TRUE(ds->locate("ID", {newId}));
    EXPECT_DOUBLE_EQ(ds->fieldByName("AMOUNT").asFloat(), 12.34);
    EXPECT_EQ(ds->fieldByName("BORN").asDate(), QDate(1999, 12, 31));
    EXPECT_EQ(ds->fieldByName("STAMP").asDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 7, 250)));
    EXPECT_EQ(ds->fieldByName("PIC").asBytes(), QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(ds->fieldByName("NOTE").isNull());

    ASSERT_TRUE(ds->locate("ID", {3}));
    ds->remove();
    EXPECT_EQ(selectName(3), "<none>");
    EXPECT_EQ(ds->recordCount(), 3);
    EXPECT_EQ((std::vector<std::string>{"beforeInsert", "afterInsert", "beforePost", "afterPost", "beforeDelete",
                                        "afterDelete"}),
              events);

    // A new row cancelled: the row it was put under is current again (the
    // first row when it was put first into an empty set).
    for (const int id : {1, newId}) {
        ASSERT_TRUE(ds->locate("ID", {id}));
        ds->insert();
        ds->cancel();
        EXPECT_EQ(ds->recordCount(), 3);
        EXPECT_EQ(ds->fieldByName("ID").asInteger(), id);
    }
}

TEST_P(FbDb, LocateBookmarksNavigationAndMarkers)
{
    auto ds = tableSet();
    int scrolls = 0;
    ds->afterScroll = [&](fb::DataSet &) { ++scrolls; };
    ds->open();
    EXPECT_TRUE(ds->locate("name", {"ALPHA"}));  // without regard to case
    EXPECT_FALSE(ds->locate("name", {"ALPHA"}, false));
    EXPECT_TRUE(ds->locate("NAME;ID", {"gamma", 3}));
    auto bm = ds->bookmark();
    ds->first();
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 1);
    EXPECT_TRUE(ds->bookmarkValid(bm));
    ds->gotoBookmark(bm);
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 3);
    // Walking to the end sets eof without leaving the last row.
    ds->first();
    int seen = 0;
    while (!ds->eof()) {
        ++seen;
        ds->next();
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 3);
    // Scroll hooks are detached while code walks the rows.
    scrolls = 0;
    ds->disableControls();
    ds->first();
    ds->next();
    ds->enableControls();
    EXPECT_EQ(scrolls, 0);
    // A null numeric reads as null and as 0.
    ds->locate("ID", {3});
    EXPECT_TRUE(ds->fieldByName("AMOUNT").isNull());
    EXPECT_EQ(ds->fieldByName("AMOUNT").asFloat(), 0.0);

    // Sorting in memory keeps bookmarks and tells the views.
    std::vector<fb::DataSet::Change> changes;
    int obs = ds->addObserver([&](fb::DataSet::Change c, int) { changes.push_back(c); });
    ds->locate("ID", {2});
    auto beta = ds->bookmark();
    ds->sortRows({{ds->fieldIndex("NAME"), false}});
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 2);
    EXPECT_EQ(ds->rowOfBookmark(beta), 1);
    EXPECT_EQ(ds->value(0, ds->fieldIndex("NAME")).toString(), "Gamma");
    EXPECT_EQ(ds->value(2, ds->fieldIndex("NAME")).toString(), "Alpha");
    EXPECT_NE(std::find(changes.begin(), changes.end(), fb::DataSet::Change::Reset), changes.end());
    ds->removeObserver(obs);

    EXPECT_TRUE(ds->setFilterMarker("/*MyFilter*/", " and id > 1"));
    EXPECT_FALSE(ds->setFilterMarker("/*NoteFilter*/", " and 1=0"));
    ds->open();
    EXPECT_EQ(ds->recordCount(), 2);
    EXPECT_TRUE(ds->selectSQL().contains("/*MyFilter*/ and id > 1"));
    // Rewriting the marker again replaces the earlier condition.
    ds->setFilterMarker("/*MyFilter*/", "");
    ds->open();
    EXPECT_EQ(ds->recordCount(), 3);
}

TEST_P(FbDb, RowFilterHidesRowsUntilCleared)
{
    auto ds = tableSet();
    ds->open();
    ds->locate("ID", {3});
    const int name = ds->fieldIndex("NAME");
    ds->setRowFilter([&](int row) { return ds->value(row, name).toString() != "beta"; });
    EXPECT_EQ(ds->recordCount(), 2);
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 3);  // the current row stays
    EXPECT_FALSE(ds->locate("NAME", {"beta"}));
    // A reopen applies the filter again.
    ds->fullRefresh();
    EXPECT_EQ(ds->recordCount(), 2);
    ds->setRowFilter(nullptr);
    EXPECT_EQ(ds->recordCount(), 3);
    EXPECT_EQ(ds->value(1, name).toString(), "beta");  // back in fetch order
}

// The kept order holds for every reading of the rows, not only the sort
// that set it.
TEST_P(FbDb, KeptSortOrderHoldsForEveryReadingOfTheRows)
{
    auto ds = tableSet();
    ds->open();
    const int id = ds->fieldIndex("ID");
    auto ids = [&] {
        std::vector<int> out;
        for (int r = 0; r < ds->recordCount(); ++r)
            out.push_back(ds->value(r, id).toInt());
        return out;
    };
    ds->locate("ID", {2});
    ds->setSortOrder({{"name", false}});  // Gamma, beta, Alpha
    EXPECT_EQ(ids(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 2);

    // A client added and another renamed take their places when the rows
    // are read again; a row filter set and cleared keeps the order.
    ds->insert();
    ds->fieldByName("NAME").setString("delta");
    ds->post();
    ds->locate("ID", {1});
    ds->edit();
    ds->fieldByName("NAME").setString("Zeta");
    ds->post();
    const std::vector<int> sorted{1, 3, 101, 2};
    const std::pair<const char *, std::function<void()>> readings[] = {
        {"open", [&] { ds->open(); }},
        {"close and open", [&] { ds->close(); ds->open(); }},
        {"full refresh", [&] { ds->fullRefresh(); }},
        {"filter marker", [&] { ds->setFilterMarker("/*MyFilter*/", " and id > 0"); ds->open(); }},
        {"row filter set", [&] { ds->setRowFilter([&](int r) { return ds->value(r, id).toInt() != 3; }); }},
        {"row filter cleared", [&] { ds->setRowFilter(nullptr); }},
    };
    for (const auto &[what, read] : readings) {
        SCOPED_TRACE(what);
        read();
        std::vector<int> want = sorted;
        if (ds->rowFiltered())
            want.erase(std::find(want.begin(), want.end(), 3));
        EXPECT_EQ(ids(), want);
    }
    // A refresh keeps the current row where the order put it.
    ds->locate("ID", {2});
    ds->fullRefresh();
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 2);
    EXPECT_EQ(ds->recNo(), 4);

    // A name the select does not give is passed over; nulls come first.
    ds->setSortOrder({{"NO_SUCH", true}, {"AMOUNT", true}, {"ID", false}});
    EXPECT_EQ(ids(), (std::vector<int>{101, 3, 1, 2}));
    // Kept for the next reading only.
    ds->setSortOrder({{"ID", true}}, false);
    EXPECT_EQ(ids(), (std::vector<int>{101, 3, 1, 2}));
    ds->open();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 101}));
    // A one-off sort and no kept order: the select's order comes back.
    ds->setSortOrder({});
    ds->sortRows({{id, false}});
    EXPECT_EQ(ids(), (std::vector<int>{101, 3, 2, 1}));
    ds->fullRefresh();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 101}));
}

TEST_P(FbDb, BlobsAreReadWhenAskedForAndKept)
{
    // A note longer than one segment, an empty note, a null one, a binary blob.
    QString longNote;
    for (int i = 0; i < 3000; ++i)
        longNote += QStringLiteral("строка %1 примечания;").arg(i);
    const QByteArray pic("\x00\x01\xfe\xff", 4);
    {
        fb::Query q(*db, *write);
        q.setAutoCommit(true);
        q.setSQL("update t set note = :note, pic = :pic where id = :id");
        q.setParams({longNote, pic, 1});
        q.execQuery();
        q.setParams({QString(""), QVariant(), 2});
        q.execQuery();
    }
    auto ds = tableSet();
    ds->open();
    const int note = ds->fieldIndex("NOTE"), picCol = ds->fieldIndex("PIC");
    EXPECT_EQ(ds->blobReads(), 0);
    EXPECT_EQ(ds->value(0, note).toString(), longNote);
    EXPECT_EQ(ds->value(0, note).toString(), longNote);
    EXPECT_EQ(ds->blobReads(), 1);  // kept after the first read
    EXPECT_EQ(ds->value(0, picCol).toByteArray(), pic);
    EXPECT_TRUE(ds->value(2, note).isNull());
    EXPECT_EQ(ds->blobReads(), 2);  // a null blob costs no read
    // The transaction that fetched the ids has ended: the row is read again.
    read->commit();
    EXPECT_FALSE(ds->value(1, note).isNull());
    EXPECT_EQ(ds->value(1, note).toString(), "");

    // Saving another column keeps the unread notes; a changed note is written.
    ASSERT_TRUE(ds->locate("ID", {3}));
    ds->edit();
    ds->fieldByName("NAME").setString("Gamma 2");
    ds->post();
    ds->first();
    ds->edit();
    ds->fieldByName("NOTE").setString(longNote + "!");
    ds->post();
    fb::Transaction tr(*db, kRead);
    fb::Query q(*db, tr);
    q.setSQL("select note, pic from t order by id");
    q.execQuery();
    EXPECT_EQ(q.field(0).asString(), longNote + "!");
    EXPECT_EQ(q.field(1).asBytes(), pic);
    q.next();
    EXPECT_EQ(q.field(0).asString(), "");
    q.close();
    tr.commit();
    EXPECT_EQ(ds->fieldByName("NOTE").asString(), longNote + "!");

    // Locating and sorting by a note read what they need.
    ds->open();
    EXPECT_TRUE(ds->locate("NOTE", {""}));
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 2);
    ds->sortRows({{note, false}});
    EXPECT_EQ(ds->value(0, ds->fieldIndex("ID")).toInt(), 1);
    EXPECT_EQ(ds->value(0, note).toString(), longNote + "!");

    // Without a connection an unread blob is an error, a read one stays.
    ds->open();
    (void)ds->value(0, note);
    db->disconnect();
    EXPECT_EQ(ds->value(0, note).toString(), longNote + "!");
    EXPECT_THROW(ds->value(1, note), fb::Error);
    db->connect();
}

// Notes stored in Windows-1251 are fetched as their bytes when the data set
// is told so, and read as the same text every other way gives: straight
// after the fetch, after the fetching transaction ended, after a post, in a
// locate and a sort; columns of other character sets and selects that
// cannot be wrapped keep working.
TEST_P(FbDb, Cp1251NotesFetchedAsBytesReadAsTheSameText)
{
    QString longNote;
    for (int i = 0; i < 2000; ++i)
        longNote += QStringLiteral("№ %1 «ёлка» — Ё;").arg(i);
    const QString cyr = QString::fromUtf8("Позвонить в понедельник, ёж № 5 «Ёлка» — ¤§©®°±µ¶·€‰");
    const QByteArray pic("\x00\x98\xfe\xff", 4);
    fb::Script::run(*db, "alter table t add u blob sub_type text character set utf8;");
    {
        fb::Query q(*db, *write);
        q.setAutoCommit(true);
        q.setSQL("update t set note = :note, pic = :pic, u = :u where id = :id");
        q.setParams({cyr, pic, QString::fromUtf8("ünïcödé ж"), 1});
        q.execQuery();
        q.setParams({longNote, QVariant(), QVariant(), 2});
        q.execQuery();
        q.setParams({QString(""), QVariant(), QVariant(), 3});
        q.execQuery();
        q.setSQL("insert into t (id, name) values (4, 'delta')");
        q.execQuery();
    }
    const QStringList notes = {cyr, longNote, "", QString()};
    struct Case {
        const char *select;
        std::vector<int> ids;  // in the order the select gives
    };
    const Case cases[] = {
        {"select id, name, note, pic, u from t\nwhere 1=1\n/*MyFilter*/\norder by id desc", {4, 3, 2, 1}},
        {"select * from (select t.*, note as note2 from t) order by name nulls last, \"ID\"", {1, 3, 2, 4}},
        {"select id, note, u from t where note like :N order by id -- a comment", {1, 2}},
        {"select id, note from t order by upper(name) desc", {3, 4, 2, 1}},  // runs as it is
        {"select id, note from t where id < 3 union all select id, note from t where id >= 3", {1, 2, 3, 4}},
        {"select first 2 id, note from t order by id", {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.select);
        for (const bool endTransaction : {false, true}) {
            fb::DataSet ds(*db);
            ds.objectName = "T";
            ds.setCp1251TextBlobs(true);
            ds.setSelectSQL(c.select);
            ds.setParam("N", QString::fromUtf8("%№%"));
            ds.setRefreshSQL("select id, note, note as note2, u, pic from t where id = :id");
            ds.open();
            ASSERT_EQ(ds.recordCount(), static_cast<int>(c.ids.size()));
            const int id = ds.fieldIndex("ID"), note = ds.fieldIndex("NOTE");
            ASSERT_GE(note, 0);
            EXPECT_EQ(ds.field(note).type(), fb::FieldType::TextBlob);
            if (endTransaction)
                read->commit();  // the blob ids are gone: the refresh text reads
            for (int r = 0; r < ds.recordCount(); ++r) {
                EXPECT_EQ(ds.value(r, id).toInt(), c.ids[r]);
                const QString want = notes[c.ids[r] - 1];
                EXPECT_EQ(ds.value(r, note).toString(), want) << "row " << r;
                EXPECT_EQ(ds.value(r, note).isNull(), want.isNull());
                if (ds.fieldIndex("NOTE2") >= 0) {
                    EXPECT_EQ(ds.value(r, ds.fieldIndex("NOTE2")).toString(), want);
                }
            }
            const int first = static_cast<int>(std::find(c.ids.begin(), c.ids.end(), 1) - c.ids.begin());
            if (ds.fieldIndex("U") >= 0) {
                EXPECT_EQ(ds.value(first, ds.fieldIndex("U")).toString(), QString::fromUtf8("ünïcödé ж"));
            }
            if (ds.fieldIndex("PIC") >= 0) {
                EXPECT_EQ(ds.value(first, ds.fieldIndex("PIC")).toByteArray(), pic);
            }
        }
    }

    // Locate, sort, post and a reopen give and keep the same text.
    auto ds = tableSet();
    ds->setCp1251TextBlobs(true);
    ds->open();
    ASSERT_TRUE(ds->locate("NOTE", {cyr}));
    EXPECT_EQ(ds->fieldByName("ID").asInteger(), 1);
    ds->sortRows({{ds->fieldIndex("NOTE"), false}});
    ASSERT_TRUE(ds->locate("ID", {1}));
    EXPECT_EQ(ds->fieldByName("NOTE").asString(), cyr);
    ASSERT_TRUE(ds->locate("ID", {2}));
    ds->edit();
    ds->fieldByName("NOTE").setString(cyr + "\n" + longNote);
    ds->post();
    ds->refresh();
    EXPECT_EQ(ds->fieldByName("NOTE").asString(), cyr + "\n" + longNote);
    {
        fb::Transaction tr(*db, kRead);
        fb::Query q(*db, tr);
        q.setSQL("select note from t where id = 2");
        q.execQuery();
        EXPECT_EQ(q.field(0).asString(), cyr + "\n" + longNote);
        q.close();
        tr.commit();
    }
    ds->open();
    ASSERT_TRUE(ds->locate("ID", {2}));
    EXPECT_EQ(ds->fieldByName("NOTE").asString(), cyr + "\n" + longNote);
}

// CHAR and VARCHAR columns stored in Windows-1251 fetched as their bytes
// read exactly as the same select fetched in UTF8: every value (Cyrillic,
// "Ё", "№", "€", quotes, empty, NULL, CHAR padding, trailing spaces of a
// VARCHAR), every field's type, size and kind, the order, and columns of
// another character set or of expressions that stay as they are.
TEST_P(FbDb, Cp1251TextColumnsFetchedAsBytesReadAsTheSameText)
{
    fb::Script::run(*db, R"(
        create table w (id integer not null primary key, v varchar(40), c char(6), u varchar(10) character set utf8,
                        o varchar(4) character set octets, k integer);
        create table kinds (k integer not null primary key, kname varchar(20));
    )");
    const QStringList texts = {QString::fromUtf8("Ёлка № 5 «ёж» — €‰"), QString::fromUtf8("абв  "), "", QString(),
                               QString::fromUtf8("It's \"q\" ; --x"), QString::fromUtf8("ЯяЁё")};
    {
        fb::Query q(*db, *write);
        q.setAutoCommit(true);
        q.setSQL("insert into kinds values (:k, :n)");
        q.setParams({1, QString::fromUtf8("первый")});
        q.execQuery();
        q.setParams({2, QVariant()});
        q.execQuery();
        q.setSQL("insert into w values (:id, :v, :c, :u, :o, :k)");
        for (int i = 0; i < texts.size(); ++i) {
            q.setParams({i + 1, texts[i], texts[i].isNull() ? QVariant() : QVariant(texts[i].left(6)),
                         QString::fromUtf8("ü%1").arg(i), QByteArray("\x01\xff", 2), i % 3});
            q.execQuery();
        }
    }
    const char *select =
        "select * from (select w.*, kinds.kname, upper(w.v) as up from w left join kinds on kinds.k = w.k)\n"
        "where 1=1\n/*MyFilter*/\norder by v desc nulls last, id";
    auto openSet = [&](bool bytes) {
        auto ds = std::make_unique<fb::DataSet>(*db);
        ds->objectName = "W";
        ds->setCp1251TextBlobs(bytes);
        ds->setSelectSQL(select);
        ds->open();
        return ds;
    };
    auto plain = openSet(false), bytes = openSet(true);
    ASSERT_EQ(bytes->recordCount(), static_cast<int>(texts.size()));
    ASSERT_EQ(bytes->fieldCount(), plain->fieldCount());
    for (int c = 0; c < plain->fieldCount(); ++c) {
        SCOPED_TRACE(plain->field(c).name().toStdString());
        EXPECT_EQ(bytes->field(c).name(), plain->field(c).name());
        EXPECT_EQ(bytes->field(c).type(), plain->field(c).type());
        EXPECT_EQ(bytes->field(c).size(), plain->field(c).size());
        for (int r = 0; r < plain->recordCount(); ++r) {
            EXPECT_EQ(bytes->value(r, c), plain->value(r, c)) << "row " << r;
            EXPECT_EQ(bytes->value(r, c).isNull(), plain->value(r, c).isNull()) << "row " << r;
        }
    }
    // The stored text reads back whole.
    ASSERT_TRUE(bytes->locate("ID", {2}));
    EXPECT_EQ(bytes->fieldByName("V").asString(), texts[1]);
    EXPECT_EQ(bytes->fieldByName("C").asString(), QString::fromUtf8("абв"));
    EXPECT_EQ(bytes->fieldByName("KNAME").asString(), QString::fromUtf8("первый"));
    ASSERT_TRUE(bytes->locate("V", {texts[0]}));
    EXPECT_EQ(bytes->fieldByName("ID").asInteger(), 1);
}

TEST_P(FbDb, QueryRowsAffectedGeneratorAndFirstRow)
{
    fb::Query q(*db, *write);
    q.setAutoCommit(true);
    q.setSQL("update t set amount = 1 where id >= 2");
    q.execQuery();
    EXPECT_EQ(q.rowsAffected(), 2);
    q.setSQL("delete from t where id = 99");
    q.execQuery();
    EXPECT_EQ(q.rowsAffected(), 0);
    // Reading a generator through a select advances it.
    for (int expected : {101, 102}) {
        fb::Query g(*db, *read);
        g.setSQL("select next value for seq_t from rdb$database");
        g.execQuery();
        EXPECT_EQ(g.field(0).asInteger(), expected);
    }
    fb::Query s(*db, *read);
    s.setSQL("select id, name from t order by id");
    s.execQuery();
    EXPECT_FALSE(s.eof());
    EXPECT_EQ(s.fieldByName("NAME").asString(), "Alpha");
    EXPECT_TRUE(s.next());
    EXPECT_TRUE(s.next());
    EXPECT_FALSE(s.next());
    EXPECT_TRUE(s.eof());
}

TEST_P(FbDb, SyntaxErrorCarriesServerText)
{
    fb::Query q(*db, *write);
    q.setSQL("selec * from t");
    try {
        q.execQuery();
        FAIL();
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().contains("Token unknown")) << e.message().toStdString();
        EXPECT_NE(e.sqlCode(), 0);
    }
    // The connection still works.
    EXPECT_EQ(selectName(1), "Alpha");
}

TEST_P(FbDb, ScriptHonoursSetTermAndProcedureBodies)
{
    fb::Script::run(*db, R"(
        /* a comment between statements */
        SET TERM ^ ;
        create procedure add_one (x integer) returns (y integer) as
        begin
          y = :x + 1; -- the body uses ";" and ":x"
          suspend;
        end^
        SET TERM ; ^
        create view v_names as select name from t;
    )");
    fb::Query q(*db, *read);
    q.setSQL("select y from add_one(?)");
    q.param(0).setInteger(41);
    q.execQuery();
    EXPECT_EQ(q.field(0).asInteger(), 42);
    q.setSQL("select count(*) from v_names");
    q.execQuery();
    EXPECT_EQ(q.field(0).asInteger(), 3);
}

TEST_P(FbDb, BackupAndRestoreThroughServices)
{
    fb::ServiceLogin login;
    if (GetParam() == Mode::Server) {
        login.host = qgetenv("QZ_TEST_FB_HOST");
        login.password = qgetenv("QZ_TEST_FB_PASSWORD");
    }
    QString path = db->databaseName();
    if (GetParam() == Mode::Server)
        path = path.section(':', 1);
    QString gbk = path + ".gbk";
    QStringList log;
    fb::backupDatabase(login, path, gbk, [&](const QString &l) { log << l; });
    EXPECT_TRUE(QFile::exists(gbk));
    EXPECT_FALSE(log.isEmpty());
    QString restored = qztest::uniqueDbPath("restored");
    fb::restoreDatabase(login, gbk, restored, false);
    fb::Database r;
    qztest::configure(r, GetParam(), restored);
    r.connect();
    fb::Transaction tr(r, kRead);
    fb::Query q(r, tr);
    q.setSQL("select count(*), max(name) from t");
    q.execQuery();
    EXPECT_EQ(q.field(0).asInteger(), 3);
    EXPECT_EQ(q.field(1).asString(), "beta");  // Windows-1251 order
    tr.commit();
    r.dropDatabase();
    // A damaged backup is refused with the service's text.
    QFile f(gbk);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(100);
    f.write(QByteArray(4000, 'x'));
    f.close();
    EXPECT_THROW(fb::restoreDatabase(login, gbk, qztest::uniqueDbPath("bad"), false), fb::Error);
}

// Rows fetched in bulk share large blocks of the data set: rows spread over
// several of them keep their values through blob reads, edits, deletes,
// inserts, sorting, a row filter and other data sets opening and closing
// (enough rows for many full-size blocks, some of them made ahead by the
// helper thread, others taken back from closed data sets).
TEST_P(FbDb, ManyFetchedRowsKeepTheirValuesThroughChanges)
{
    constexpr int kRows = 6000;
    fb::Script::run(*db, R"(
        create table big (id integer not null primary key, txt varchar(2000), code char(10), note blob sub_type text);
    )");
    {
        fb::Query fill(*db, *write);
        fill.setAutoCommit(true);
        fill.setParseParams(false);
        fill.setSQL(QStringLiteral(R"(
            execute block as
            declare i integer = 1;
            begin
              while (i <= %1) do begin
                insert into big values (:i, 'строка ' || :i || ' ' || cast(lpad('', mod(:i, 7) * 250, 'ж') as varchar(1500)), 'c' || :i,
                  iif(mod(:i, 3) = 0, 'примечание ' || :i, null));
                i = i + 1;
              end
            end)").arg(kRows));
        fill.execQuery();
    }
    auto text = [](int id) { return QStringLiteral("строка %1 ").arg(id) + QString(id % 7 * 250, QChar(0x436)); };
    auto makeSet = [&] {
        auto ds = std::make_unique<fb::DataSet>(*db);
        ds->objectName = "BIG";
        ds->setSelectSQL("select id, txt, code, note from big order by id");
        ds->setInsertSQL("insert into big (id, txt, code, note) values (:id, :txt, :code, :note)");
        ds->setUpdateSQL("update big set txt = :txt, code = :code, note = :note where id = :old_id");
        ds->setDeleteSQL("delete from big where id = :old_id");
        ds->setRefreshSQL("select id, txt, code, note from big where id = :id");
        return ds;
    };
    // Every row shown holds the values of its id (edited ones aside).
    auto checkAll = [&](fb::DataSet &ds, const std::map<int, QString> &edited) {
        int wrong = 0;
        for (int r = 0; r < ds.recordCount(); ++r) {
            const int id = ds.value(r, 0).toInt();
            const QString want = edited.count(id) ? edited.at(id) : text(id);
            if (ds.value(r, 1).toString() != want || ds.value(r, 2).toString() != QStringLiteral("c%1").arg(id))
                ++wrong;
        }
        return wrong;
    };

    auto ds = makeSet();
    ds->open();
    ASSERT_EQ(ds->recordCount(), kRows);
    EXPECT_EQ(checkAll(*ds, {}), 0);
    // Another data set opened meanwhile gets blocks of its own.
    auto other = makeSet();
    other->open();
    EXPECT_EQ(checkAll(*other, {}), 0);

    // A blob read grows its row; its neighbours and its own columns stay.
    EXPECT_EQ(ds->value(1499, 3).toString(), QString::fromUtf8("примечание 1500"));
    EXPECT_EQ(ds->value(1499, 1).toString(), text(1500));
    EXPECT_TRUE(ds->value(1500, 3).isNull());
    EXPECT_EQ(ds->value(1501, 1).toString(), text(1502));

    // Edit, delete and insert in the middle.
    std::map<int, QString> edited;
    ASSERT_TRUE(ds->locate("ID", {1800}));
    ds->edit();
    ds->fieldByName("TXT").setString(QString::fromUtf8("изменена"));
    ds->post();
    edited[1800] = QString::fromUtf8("изменена");
    ASSERT_TRUE(ds->locate("ID", {1000}));
    ds->remove();
    ASSERT_TRUE(ds->locate("ID", {10}));
    ds->insert();
    ds->fieldByName("ID").setInteger(kRows + 1);
    ds->fieldByName("TXT").setString(text(kRows + 1));
    ds->fieldByName("CODE").setString(QStringLiteral("c%1").arg(kRows + 1));
    ds->post();
    EXPECT_EQ(ds->recordCount(), kRows);
    EXPECT_EQ(ds->value(10, 0).toInt(), kRows + 1);
    EXPECT_EQ(checkAll(*ds, edited), 0);

    // Sorting and a row filter move rows about; the values go with them.
    ds->sortRows({{0, false}});
    EXPECT_EQ(ds->value(0, 0).toInt(), kRows + 1);
    EXPECT_EQ(ds->value(1, 0).toInt(), kRows);
    EXPECT_EQ(checkAll(*ds, edited), 0);
    ds->setRowFilter([&](int row) { return ds->value(row, 0).toInt() % 2 == 0; });
    EXPECT_EQ(ds->recordCount(), kRows / 2 - 1);  // 1000 is gone, the new row's id is odd
    EXPECT_EQ(checkAll(*ds, edited), 0);
    ds->setRowFilter(nullptr);
    EXPECT_EQ(ds->recordCount(), kRows);
    EXPECT_EQ(checkAll(*ds, edited), 0);

    // Closing one data set and opening more leaves the other one's rows alone.
    ds->close();
    auto third = makeSet();
    third->open();
    ds->open();
    EXPECT_EQ(third->recordCount(), kRows);
    EXPECT_EQ(checkAll(*third, edited), 0);
    EXPECT_EQ(checkAll(*ds, edited), 0);
    EXPECT_EQ(other->recordCount(), kRows);
    EXPECT_EQ(checkAll(*other, {}), 0);
    EXPECT_EQ(other->value(1997, 3).toString(), QString::fromUtf8("примечание 1998"));
}

// A row another connection holds in an open transaction: a statement and
// a data set's save that meet it are refused in Russian (nothing of the
// engine's English), the codes kept, and the row stays as the holder's
// transaction left it for everyone else.
TEST_P(FbDb, RowHeldByAnotherConnectionIsSaidInRussian)
{
    fb::Database otherDb;
    qztest::configure(otherDb, GetParam(),
                      GetParam() == Mode::Server ? db->databaseName().section(':', 1) : db->databaseName());
    otherDb.connect();
    {
        fb::Transaction hold(otherDb, kWrite);
        hold.start();
        fb::Query h(otherDb, hold);
        h.setSQL("update t set name = 'HELD' where id = 1");
        h.execQuery();
        struct Waiting {
            const char *what;
            QStringList tpb;
        };
        // Waiting a second, and not waiting at all.
        const std::vector<Waiting> ways{
            {"lock time-out", QStringList(kWrite) << "isc_tpb_lock_timeout=1"},
            {"no wait", {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_no_rec_version"}},
        };
        for (const Waiting &w : ways) {
            SCOPED_TRACE(w.what);
            fb::Transaction tr(*db, w.tpb);
            fb::Query q(*db, tr);
            q.setAutoCommit(true);
            q.setSQL("update t set name = ? where id in (1, 2)");
            q.setParams({QStringLiteral("Новое")});
            try {
                q.execQuery();
                ADD_FAILURE() << "the update went through a held row";
            } catch (const fb::Error &e) {
                EXPECT_TRUE(e.lockConflict());
                EXPECT_EQ(e.message(), fb::lockConflictText());
            }
            EXPECT_FALSE(tr.active());
            EXPECT_EQ(selectName(1), "Alpha");
            EXPECT_EQ(selectName(2), "beta");
        }
        // The data set's save says it its own way, with what was kept.
        fb::Transaction timed(*db, QStringList(kWrite) << "isc_tpb_lock_timeout=1");
        auto ds = tableSet();
        ds->setUpdateTransaction(&timed);
        ds->open();
        ASSERT_TRUE(ds->locate("ID", {1}));
        ds->edit();
        ds->fieldByName("NAME").setString(QStringLiteral("Новое"));
        try {
            ds->post();
            ADD_FAILURE() << "the save went through a held row";
        } catch (const fb::ConflictError &e) {
            EXPECT_EQ(e.kind(), fb::ConflictError::Locked);
            EXPECT_TRUE(e.message().contains(QStringLiteral("Изменения не сохранены"))) << e.message().toStdString();
        }
        ds->cancel();
        hold.rollback();
    }
    otherDb.disconnect();
    EXPECT_EQ(selectName(1), "Alpha");
}

// A text that Windows-1251 cannot hold is refused naming the field (as a
// window shows it, else its display label, else its column name) and the
// first such character, shown and by its code; a statement names the
// character.  Nothing is stored.
TEST_P(FbDb, TextOutsideWindows1251IsRefusedNamingFieldAndCharacter)
{
    const QString typed = QString::fromUtf8("Петров → директор ✓");
    auto ds = tableSet();
    ds->open();
    ASSERT_TRUE(ds->locate("ID", {1}));
    struct Naming {
        const char *what;
        std::function<void()> setUp;
        QString field;
    };
    int source = 0;
    const std::vector<Naming> namings{
        {"no caption", [] {}, "NAME"},
        {"display label", [&] { ds->setDisplayLabel("name", QString::fromUtf8("Название")); },
         QString::fromUtf8("Название")},
        {"a window's caption",
         [&] {
             ds->addCaptionSource([](const QString &) { return QString(); });  // a window that lacks the field
             source = ds->addCaptionSource([](const QString &f) {
                 return f.compare("NAME", Qt::CaseInsensitive) == 0 ? QString::fromUtf8("ФИО руководителя") : QString();
             });
         },
         QString::fromUtf8("ФИО руководителя")},
    };
    for (const Naming &n : namings) {
        SCOPED_TRACE(n.what);
        n.setUp();
        ds->edit();
        ds->fieldByName("AMOUNT").setFloat(99);
        ds->fieldByName("NAME").setString(typed);
        try {
            ds->post();
            ADD_FAILURE() << "post must fail";
        } catch (const fb::Error &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8("Поле «%1» содержит знак «→» (U+2192), которого нет в кодировке "
                                                     "Windows-1251: база данных не может его сохранить. Замените или "
                                                     "удалите этот знак.\nИзменения не сохранены.")
                                       .arg(n.field));
            EXPECT_TRUE(e.hasCode(isc_transliteration_failed));
        }
        EXPECT_EQ(ds->state(), fb::DataSet::State::Edit);
        EXPECT_EQ(ds->fieldByName("NAME").asString(), typed);
        ds->cancel();
        EXPECT_EQ(selectName(1), "Alpha");
    }
    ds->removeCaptionSource(source);
    EXPECT_EQ(ds->fieldCaption("NAME"), QString::fromUtf8("Название"));
    // A note (a text blob) is refused the same way.
    ds->edit();
    ds->fieldByName("NOTE").setString(typed);
    try {
        ds->post();
        ADD_FAILURE() << "post must fail";
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("Поле «NOTE» содержит знак «→» (U+2192)")))
            << e.message().toStdString();
    }
    ds->cancel();
    {
        fb::Transaction tr(*db, kRead);
        fb::Query q(*db, tr);
        q.setSQL("select note from t where id = 1");
        q.execQuery();
        EXPECT_TRUE(q.field(0).isNull()) << q.field(0).asString().toStdString();
    }

    // A statement names the character of its bound text.
    fb::Query q(*db, *write);
    q.setAutoCommit(true);
    q.setSQL("update t set name = ? where id = 2");
    q.setParams({QString::fromUtf8("Смайл 😀")});
    try {
        q.execQuery();
        ADD_FAILURE() << "the update must fail";
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("Текст содержит знак «😀» (U+1F600), которого нет в "
                                                             "кодировке Windows-1251")))
            << e.message().toStdString();
    }
    EXPECT_EQ(selectName(2), "beta");
}

INSTANTIATE_TEST_SUITE_P(Modes, FbDb, QZ_BOTH_MODES, qztest::ModeParamName());

// ------------------------------------------------------------ bad input

class FbConnect : public ::testing::TestWithParam<Mode> {};

TEST_P(FbConnect, MissingOrBrokenFileGivesErrorAndNoConnection)
{
    QZ_REQUIRE_MODE(GetParam());
    fb::Database db;
    qztest::configure(db, GetParam(), qztest::uniqueDbPath("missing"));
    EXPECT_THROW(db.connect(), fb::Error);
    EXPECT_FALSE(db.connected());

    QString junk = qztest::uniqueDbPath("junk");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(20000, 'z'));
    f.close();
    qztest::configure(db, GetParam(), junk);
    try {
        db.connect();
        FAIL();
    } catch (const fb::Error &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_FALSE(db.connected());
}

TEST_P(FbConnect, AfterConnectErrorLeavesConnectionOpen)
{
    QZ_REQUIRE_MODE(GetParam());
    auto created = qztest::createDb(GetParam(), "after");
    QString name = created->databaseName();
    created->disconnect();
    fb::Database db;
    qztest::configure(db, GetParam(), GetParam() == Mode::Server ? name.section(':', 1) : name);
    db.afterConnect = [](fb::Database &) { throw fb::Error("after-connect failed"); };
    EXPECT_THROW(db.connect(), fb::Error);
    EXPECT_TRUE(db.connected());
    db.afterConnect = nullptr;
    db.dropDatabase();
}

INSTANTIATE_TEST_SUITE_P(Modes, FbConnect, QZ_BOTH_MODES, qztest::ModeParamName());

TEST(FbServer, WrongPasswordAndDeadServer)
{
    if (!qztest::serverAvailable())
        GTEST_SKIP();
    auto created = qztest::createDb(Mode::Server, "login");
    QString name = created->databaseName();
    created->disconnect();
    fb::Database db;
    db.setDatabaseName(name);
    db.setPassword("definitely-wrong");
    try {
        db.connect();
        FAIL();
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().contains("password")) << e.message().toStdString();
        // The password never appears in the error.
        EXPECT_FALSE(e.message().contains("definitely-wrong"));
    }
    EXPECT_FALSE(db.connected());
    // A port where nothing listens.
    db.setDatabaseName("127.0.0.1/1:" + name.section(':', 1));
    EXPECT_THROW(db.connect(), fb::Error);
    EXPECT_FALSE(db.connected());
}

}  // namespace

#include "fbstatement.h"

#include <cerrno>

namespace {

// A row held by another connection is said in Russian whatever codes the
// engine gives for it (the first one or a later one); other failures keep
// the engine's words, with the Russian lead where the program has one.
TEST(FbStatus, HeldRowIsSaidInRussianByItsCodes)
{
    static char tra[] = "1234";
    const ISC_STATUS number = reinterpret_cast<ISC_STATUS>(tra);
    struct Case {
        const char *what;
        std::vector<ISC_STATUS> status;
        bool lock;
        QString lead;  // the message's start when not a held row
    };
    const std::vector<Case> cases{
        {"lock conflict", {isc_arg_gds, isc_lock_conflict, isc_arg_gds, isc_concurrent_transaction, isc_arg_number, 7},
         true, {}},
        {"update conflict", {isc_arg_gds, isc_update_conflict}, true, {}},
        {"deadlock, read conflict",
         {isc_arg_gds, isc_deadlock, isc_arg_gds, isc_read_conflict, isc_arg_gds, isc_concurrent_transaction,
          isc_arg_number, 1234},
         true, {}},
        {"lock time-out",
         {isc_arg_gds, isc_lock_timeout, isc_arg_gds, isc_deadlock, isc_arg_gds, isc_update_conflict, isc_arg_gds,
          isc_concurrent_transaction, isc_arg_string, number},
         true, {}},
        {"transliteration", {isc_arg_gds, isc_arith_except, isc_arg_gds, isc_transliteration_failed}, false,
         QStringLiteral("Текст содержит символы, которые нельзя сохранить в базе данных (кодировка Windows-1251).\n")},
        {"truncation", {isc_arg_gds, isc_arith_except, isc_arg_gds, isc_string_truncation}, false,
         QStringLiteral("Текст длиннее, чем вмещает поле базы данных: сократите его.\n")},
        {"unique key", {isc_arg_gds, isc_unique_key_violation}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ISC_STATUS> st(ISC_STATUS_LENGTH, 0);
        st[0] = isc_arg_gds;
        std::copy(c.status.begin() + 1, c.status.end(), st.begin() + 1);
        st[c.status.size()] = isc_arg_end;
        try {
            fb::check(st.data());
            ADD_FAILURE() << "no error";
        } catch (const fb::Error &e) {
            EXPECT_EQ(e.lockConflict(), c.lock);
            if (c.lock) {
                EXPECT_EQ(e.message(), fb::lockConflictText());
            } else {
                EXPECT_TRUE(e.message().startsWith(c.lead)) << e.message().toStdString();
                EXPECT_GT(e.message().size(), c.lead.size());  // the engine's own words follow
            }
        }
    }
}

// A lost connection is said in Russian: the engine's words for it are put
// in Russian, its internal call names dropped, the codes kept for the
// callers that tell a lost connection by them.
TEST(FbStatus, LostConnectionIsSaidInRussian)
{
    static char call[] = "send_packet/send";
    struct Case {
        const char *what;
        std::vector<ISC_STATUS> status;
        QString expected;
    };
    const std::vector<Case> cases{
        {"write error",
         {isc_arg_gds, isc_net_write_err, isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(call),
          isc_arg_unix, EPIPE, isc_arg_end},
         QStringLiteral("Ошибка записи данных в соединение.\nСоединение разорвано.")},
        {"read error", {isc_arg_gds, isc_net_read_err, isc_arg_unix, ECONNRESET, isc_arg_end},
         QStringLiteral("Ошибка чтения данных из соединения.\nСоединение сброшено сервером.")},
        {"shutdown", {isc_arg_gds, isc_att_shutdown, isc_arg_end}, QStringLiteral("Соединение закрыто сервером.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ISC_STATUS> st(ISC_STATUS_LENGTH, 0);
        st[0] = 1;
        std::copy(c.status.begin() + 1, c.status.end(), st.begin() + 1);
        try {
            fb::check(st.data());
            ADD_FAILURE() << "no error";
        } catch (const fb::Error &e) {
            EXPECT_TRUE(e.connectionLost());
            EXPECT_EQ(e.message(),
                      QStringLiteral("Нет связи с базой данных: сервер остановлен или соединение разорвано.\n") +
                          c.expected);
        }
    }
}

}  // namespace
