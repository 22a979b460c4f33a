// The universal filter's descriptors and the row-by-row evaluation, over a
// real data set, and the locale helpers it relies on.
#include "fbdb.h"
#include "filterdesc.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Fixture: one embedded database for the whole suite, and for each test a freshly opened data set
// and a descriptor built from it.
class FilterEvalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // release() hands the database to the raw static pointer, which is shared by every test in
        // the suite and freed in TearDownTestSuite.
        db = qztest::createDb(qztest::Mode::Embedded, "filtereval").release();
        // Five rows chosen so the cases below tell them apart. Row 3 has no NOTE and no TS, and
        // row 4 has no N1 and no D1. BIGV, NUMV, MEMO and TM are never filled; they exist only to
        // show which column types the descriptor leaves out.
        fb::Script::run(*db, QStringLiteral(R"(
            create table T (ID integer not null primary key, NAME varchar(60), NOTE varchar(60),
              N1 double precision, N2 double precision, D1 date, TS timestamp, SI smallint,
              BIGV bigint, NUMV numeric(15,2), MEMO blob sub_type text, TM time);
            insert into T (ID, NAME, NOTE, N1, N2, D1, TS, SI) values
              (1, 'ООО Ромашка', 'ЁЛКА', 1.5, 1.5, '2024-01-15', '2024-01-15 00:00:00', 1);
            insert into T (ID, NAME, NOTE, N1, N2, D1, TS, SI) values
              (2, 'ооо Лютик', 'ёлка', 5, 10, '2024-02-29', '2024-02-29 10:30:00', 2);
            insert into T (ID, NAME, NOTE, N1, N2, D1, TS, SI) values
              (3, 'Beta', null, 150, 2, '2023-12-31', null, 3);
            insert into T (ID, NAME, NOTE, N1, N2, D1, TS, SI) values
              (4, 'alpha', 'яблоко', null, 0, null, '2024-01-15 00:00:00', 4);
            insert into T (ID, NAME, NOTE, N1, N2, D1, TS, SI) values
              (5, 'Яблоко', 'Ягода', 9.99, 9.99, '2024-03-01', '2024-03-01 00:00:01', 5);
        )"));
        // A read-only, read-committed, no-wait transaction, set as the default so data sets opened
        // later read through it.
        tr = new fb::Transaction(*db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version",
                                       "isc_tpb_nowait"});
        db->setDefaultTransaction(tr);
    }
    static void TearDownTestSuite()
    {
        // The transaction is deleted before the database is dropped and deleted.
        delete tr;
        tr = nullptr;
        if (db) {
            db->dropDatabase();
            delete db;
            db = nullptr;
        }
    }
    void SetUp() override
    {
        // Google Test makes a new fixture object for every test, so the data set, its cursor and
        // the descriptor's conditions never carry over from an earlier test.
        ds = std::make_unique<fb::DataSet>(*db);
        ds->objectName = "T";
        // Ordering by ID keeps the row order fixed, so cursor positions used in the tests always
        // land on the same rows.
        ds->setSelectSQL("select ID, NAME, NOTE, N1, N2, D1, TS, SI, BIGV, NUMV, MEMO, TM from T order by ID");
        ds->open();
        desc.BuildFromDataSet(*ds);
    }
    // Reads column 0 (ID) of each row FilterDataSetRows returns, so expectations compare as sets
    // whatever order the rows come back in.
    std::set<int> accepted()
    {
        std::set<int> ids;
        for (int row : FilterDataSetRows(*ds, desc))
            ids.insert(ds->value(row, 0).toInt());
        return ids;
    }

    static fb::Database *db;
    static fb::Transaction *tr;
    std::unique_ptr<fb::DataSet> ds;
    TFilterDesc desc;
};
fb::Database *FilterEvalTest::db = nullptr;
fb::Transaction *FilterEvalTest::tr = nullptr;

TEST_F(FilterEvalTest, OffersTextNumberAndDateFieldsInFieldOrder)
{
    QStringList names;
    QList<int> kinds;
    for (int i = 0; i < desc.Count(); ++i) {
        names << desc.Objects(i)->FieldName;
        kinds << desc.Objects(i)->Kind;
        EXPECT_EQ(desc.Strings(i), desc.Objects(i)->DisplayLabel);
        EXPECT_FALSE(desc.Objects(i)->Active);
    }
    // Big integers, scaled numerics, text blobs and times are not offered.
    EXPECT_EQ(names, QStringList({"ID", "NAME", "NOTE", "N1", "N2", "D1", "TS", "SI"}));
    // Integer, smallint and double columns come out as numbers; date and timestamp columns come
    // out as dates.
    EXPECT_EQ(kinds, QList<int>({fkNumber, fkString, fkString, fkNumber, fkNumber, fkDate, fkDate, fkNumber}));

    // Labels come from the caller; a closed data set is described from its
    // select text.
    fb::DataSet closed(*db);
    // This data set is never opened, so the descriptor has only the select text to work from.
    closed.setSelectSQL("select NAME, D1, MEMO from T");
    TFilterDesc d2;
    // The label callback answers only for NAME. For D1 it returns an empty string, and the label
    // falls back to the field name. MEMO is dropped, leaving two entries.
    d2.BuildFromDataSet(closed, [](const QString &f) { return f == "NAME" ? QStringLiteral("Название") : QString(); });
    ASSERT_EQ(d2.Count(), 2);
    EXPECT_EQ(d2.Strings(0), QStringLiteral("Название"));
    EXPECT_EQ(d2.Strings(1), "D1");

    // Removal ignores case and takes the first match only; unknown names are
    // ignored; ClearActive keeps the conditions.
    d2.AddField("NAME", "again", fkString);
    d2.RemoveField("name");
    ASSERT_EQ(d2.Count(), 2);
    EXPECT_EQ(d2.Strings(1), "again");
    d2.RemoveField("NOPE");
    EXPECT_EQ(d2.Count(), 2);
    d2.Objects(0)->Active = true;
    d2.Objects(0)->Value1 = "01.01.2024";
    d2.ClearActive();
    EXPECT_FALSE(d2.Objects(0)->Active);
    EXPECT_EQ(d2.Objects(0)->Value1, "01.01.2024");
}

// One table case: a field, the first comparison and whether it is a substring test, a join code (0
// for none, 1 for AND, 2 for OR, as used below), the second comparison, and the IDs expected to
// pass.
struct Cond {
    const char *field;
    int cmp1;
    const char *value1;
    bool sub1;
    int join;
    int cmp2;
    const char *value2;
    std::set<int> ids;
};

TEST_F(FilterEvalTest, ConditionsAcceptTheRightRows)
{
    // Worked example for "&&N1": N2 is compared with N1 on the same row. Row 4 has N1 null, read
    // as 0, and N2 = 0, so it matches. For "12abc" the value reads as 12, so the N1 values 1.5, 5,
    // 0 (from null) and 9.99 pass, but 150 does not.
    const Cond cases[] = {
        // Numbers: a comma literal, null reads 0, another column, AND, OR.
        {"N1", fcEqual, "1,5", false, 0, 0, "", {1}},
        {"N1", fcLess, "10", false, 0, 0, "", {1, 2, 4, 5}},
        {"N2", fcEqual, "&&N1", false, 0, 0, "", {1, 4, 5}},
        {"N1", fcGreaterEq, "5", false, 1, fcLessEq, "10", {2, 5}},
        {"N1", fcLess, "2", false, 2, fcGreater, "100", {1, 3, 4}},
        {"N1", fcNotEqual, "5", false, 0, 0, "", {1, 3, 4, 5}},
        // A literal is read as far as it is a number.
        {"N1", fcLess, "12abc", false, 0, 0, "", {1, 2, 4, 5}},
        {"N1", fcGreater, "abc", false, 0, 0, "", {1, 2, 3, 5}},
        {"SI", fcGreater, "3", false, 0, 0, "", {4, 5}},
        // Texts: "=" exact with case; the substring test upper-cases a-z and
        // а-я only, so ё is not Ё.
        {"NAME", fcEqual, "alpha", false, 0, 0, "", {4}},
        {"NAME", fcEqual, "Alpha", false, 0, 0, "", {}},
        {"NAME", fcEqual, "ооо", true, 0, 0, "", {1, 2}},
        {"NOTE", fcEqual, "ёлка", true, 0, 0, "", {2}},
        {"NOTE", fcEqual, "ЛК", true, 0, 0, "", {1, 2}},
        // Order is that of code page 1251: Ё (A8) and ё (B8) sort before а (E0).
        {"NOTE", fcLess, "а", false, 0, 0, "", {1, 2, 3, 5}},
        {"NAME", fcGreater, "Z", false, 0, 0, "", {1, 2, 4, 5}},
        {"NAME", fcNotEqual, "Beta", false, 0, 0, "", {1, 2, 4, 5}},
        // Dates: "=" on a date-and-time column matches midnight only.
        {"D1", fcEqual, "15.01.2024", false, 0, 0, "", {1}},
        {"TS", fcEqual, "15.01.2024", false, 0, 0, "", {1, 4}},
        {"TS", fcGreater, "29.02.2024", false, 0, 0, "", {2, 5}},
        {"D1", fcGreaterEq, "01. 1.2024", false, 1, fcLess, "01. 2.2024", {1}},
        {"D1", fcEqual, "&&TS", false, 0, 0, "", {1}},
        // A date literal that is not a date reads as day 0.
        {"D1", fcGreater, "xx", false, 0, 0, "", {1, 2, 3, 5}},
    };
    // Clearing before each case leaves only the field set up here active. Earlier fields keep
    // their values but are switched off.
    for (const Cond &c : cases) {
        desc.ClearActive();
        TFilterField *f = desc.FindField(QString::fromLatin1(c.field));
        ASSERT_TRUE(f) << c.field;
        f->Active = true;
        f->Cmp1 = c.cmp1;
        f->Value1 = QString::fromUtf8(c.value1);
        f->Substring1 = c.sub1;
        f->Join = c.join;
        f->Cmp2 = c.cmp2;
        f->Value2 = QString::fromUtf8(c.value2);
        f->Substring2 = false;
        // The streamed field, comparison, value and join identify which table case failed.
        EXPECT_EQ(accepted(), c.ids) << c.field << " " << c.cmp1 << " " << c.value1 << " join " << c.join;
    }
}

TEST_F(FilterEvalTest, EveryActiveFieldMustHoldAndInactiveOnesCostNothing)
{
    // With no field active, every row passes.
    EXPECT_EQ(accepted(), std::set<int>({1, 2, 3, 4, 5}));
    TFilterField *name = desc.FindField("NAME");
    name->Active = true;
    name->Value1 = QStringLiteral("ооо");
    name->Substring1 = true;
    TFilterField *n1 = desc.FindField("N1");
    n1->Active = true;
    n1->Cmp1 = fcGreater;
    n1->Value1 = "2";
    // The NAME substring test accepts rows 1 and 2. N1 > 2 accepts rows 2, 3 and 5. Only row 2
    // passes both.
    EXPECT_EQ(accepted(), std::set<int>({2}));
    // An inactive field keeps its condition and does not count; even one
    // naming a missing field.
    n1->Active = false;
    // "&&NOPE" names a column that does not exist, but it is not evaluated while the field is
    // inactive.
    n1->Value1 = "&&NOPE";
    EXPECT_EQ(accepted(), std::set<int>({1, 2}));
    // The current row.
    ds->first();
    // Without a row argument, AcceptFilterRecord tests the data set's current record.
    EXPECT_TRUE(AcceptFilterRecord(*ds, desc));
    ds->setRecNo(3);
    EXPECT_FALSE(AcceptFilterRecord(*ds, desc));
    // A reference to a missing field raises the data set's error.
    n1->Active = true;
    // Once the field is active again, the row-index overload evaluates the reference to NOPE and
    // throws.
    EXPECT_THROW(AcceptFilterRecord(*ds, 0, desc), fb::Error);
}

TEST_F(FilterEvalTest, DialogCopyAndTakeKeepOrderTextsAndConditions)
{
    TFilterField *n1 = desc.FindField("N1");
    n1->Active = true;
    n1->Join = 2;
    n1->Value2 = "7";
    n1->Substring2 = true;
    TFilterDesc copy;
    // CopyFrom builds separate field objects. Changing the copy's Value2 below leaves the original
    // n1 untouched.
    copy.CopyFrom(desc);
    ASSERT_EQ(copy.Count(), desc.Count());
    EXPECT_NE(copy.FindField("N1"), n1);
    EXPECT_TRUE(copy.FindField("N1")->Active);
    EXPECT_EQ(copy.FindField("N1")->Value2, "7");
    EXPECT_TRUE(copy.FindField("N1")->Substring2);
    copy.FindField("N1")->Value2 = "8";
    EXPECT_EQ(n1->Value2, "7");
    // TakeFrom moves the entries across and leaves the source empty. Field order is kept, so N1 is
    // still fourth.
    desc.TakeFrom(copy);
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(desc.FindField("N1")->Value2, "8");
    EXPECT_EQ(desc.Strings(3), "N1");
}

TEST(FilterLocale, UpperCaseAndOrderFollowCodePage1251)
{
    // Only a–z and а–я are upper-cased, so ё stays lower-case while Ё and the other letters come
    // out as shown.
    EXPECT_EQ(UpperCase1251(QStringLiteral("abc ёлка Ёж яЯ 1")), QStringLiteral("ABC ёЛКА ЁЖ ЯЯ 1"));
    EXPECT_LT(CompareStr1251(QStringLiteral("ё"), QStringLiteral("а")), 0);  // B8 < E0
    EXPECT_LT(CompareStr1251(QStringLiteral("№"), QStringLiteral("А")), 0);  // B9 < C0
    EXPECT_GT(CompareStr1251(QStringLiteral("а"), QStringLiteral("Я")), 0);  // E0 > DF
    // When one string is a prefix of the other, the shorter one sorts first.
    EXPECT_LT(CompareStr1251("ab", "abc"), 0);
    EXPECT_EQ(CompareStr1251(QStringLiteral("Ёж"), QStringLiteral("Ёж")), 0);
    // The order is by code, not by letter regardless of case, so the capital Z sorts before the
    // small a.
    EXPECT_LT(CompareStr1251("Z", "a"), 0);
}

TEST(FilterLocale, DatesReadAsTheEditorsWriteThem)
{
    // The current year fills in dates written without a year, such as "5.6".
    const int y = QDate::currentDate().year();
    const struct {
        const char *text;
        QDate date;
    } cases[] = {
        {"15.01.2024", QDate(2024, 1, 15)},
        {"01. 1.2025", QDate(2025, 1, 1)},
        {" 1.12.  24", QDate(2024, 12, 1)},
        {"29.02.2024", QDate(2024, 2, 29)},
        {"5.6", QDate(y, 6, 5)},
        {"31.12.   0", QDate(2000, 12, 31)},
        {"29.02.2023", QDate()},
        {"32.01.2024", QDate()},
        {"15-01-2024", QDate()},
        {"15.01.2024 10:00", QDate()},
        {"", QDate()},
        {"abc", QDate()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StrToDate1251(QString::fromLatin1(c.text)), c.date) << c.text;
    EXPECT_EQ(DateToStr1251(QDate(2024, 3, 5)), "05.03.2024");
    SetRussianDateFormat();
    EXPECT_EQ(FormatCalendarTitle(QDate(2024, 2, 5)), QStringLiteral("февраль 5, 2024"));
    EXPECT_EQ(DateSettings().ShortDayNames.first(), QStringLiteral("вс."));
    EXPECT_EQ(DateSettings().ShortDateFormat, "DD.MM.YYYY");
    // Day numbers count from 30 Dec 1899 as day 0. 1 Jan 1900 is therefore day 2, and six hours
    // adds a quarter day, giving 2.25.
    EXPECT_DOUBLE_EQ(DateToNumber(QDate(1899, 12, 30)), 0.0);
    EXPECT_DOUBLE_EQ(DateTimeToNumber(QDateTime(QDate(1900, 1, 1), QTime(6, 0))), 2.25);
    // The comma is read as the decimal point, and reading stops at the first character that cannot
    // continue a number. " -1,5e2x" gives -1.5e2 = -150, and "1,2,3" stops at the second comma,
    // giving 1.2.
    EXPECT_DOUBLE_EQ(LenientToNumber(" -1,5e2x"), -150.0);
    EXPECT_DOUBLE_EQ(LenientToNumber("1,2,3"), 1.2);
}

}  // namespace
