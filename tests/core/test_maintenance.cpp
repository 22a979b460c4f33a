// Clearing the database, the names of backups and new databases, and the
// conditions of the failed-e-mail filter, against real databases.
#include "maintenance_support.h"

#include "dbadmin.h"
#include "failedmailfilter.h"
#include "globals.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <stdexcept>

using qztest::Mode;
using namespace maintest;

// ------------------------------------------------------------------- names

TEST(MaintenanceNames, AliasStemsJoinsAndStamps)
{
    // Only a ".fdb" ending is stripped, in any letter case. ".gdb" stays, and a bare ".fdb" is
    // kept whole, so the stem is never empty.
    const std::pair<const char *, const char *> stems[] = {
        {"base", "base"},
        {"/srv/qz/base.fdb", "base"},
        {"/srv/qz/Base.FDB", "Base"},
        {"D:\\Data\\клиенты.fdb", "клиенты"},
        {"base.gdb", "base.gdb"},
        {".fdb", ".fdb"},
    };
    for (const auto &[alias, stem] : stems)
        EXPECT_EQ(DatabaseFileStem(QString::fromUtf8(alias)), QString::fromUtf8(stem)) << alias;

    // The separator follows the folder's own style, slash or backslash, and a trailing one is not
    // doubled.
    EXPECT_EQ(ServerPathJoin("/srv/qz/base_BackUp", "a.gbk"), "/srv/qz/base_BackUp/a.gbk");
    EXPECT_EQ(ServerPathJoin("/srv/qz/", "a.gbk"), "/srv/qz/a.gbk");
    EXPECT_EQ(ServerPathJoin("D:\\Data\\base_BackUp", "a.gbk"), "D:\\Data\\base_BackUp\\a.gbk");
    // Either separator ends the folder part, so mixed paths give the last name.
    EXPECT_EQ(FileNameOfAnyPath("D:\\x/y\\z.gbk"), "z.gbk");

    // Day and month come first; time parts are zero-padded and joined by hyphens inside
    // parentheses.
    EXPECT_EQ(BackupStamp(QDate(2026, 12, 12), QTime(14, 5, 9)), "12.12.2026 (14-05-09)");
    EXPECT_EQ(BackupStamp(QDate(2027, 1, 2), QTime(0, 0, 0)), "02.01.2027 (00-00-00)");
}

TEST(MaintenanceNames, NewDatabaseNameChecks)
{
    const QString dir = qztest::makeTempDir("names");
    // Opening for writing creates two empty files to collide with.
    QFile(dir + "/Exists.FDB").open(QIODevice::WriteOnly);
    QFile(dir + "/lower.fdb").open(QIODevice::WriteOnly);
    const QString ok;
    const QString empty = QStringLiteral("Наименование не может быть пустым!");
    const QString exists = QStringLiteral("База данных с таким именем уже существует!");
    const QString bad = QStringLiteral("Наименование базы данных не может содержать символы / \\ : * ? \" < > |");
    // Existing names are found without regard to case, with ".fdb" added: "exists" meets
    // Exists.FDB and "Lower" meets lower.fdb. Blank names, path characters and ".." are refused
    // before any lookup.
    const std::pair<QString, QString> cases[] = {
        {"", empty},           {"   ", empty},          {"exists", exists},  {"EXISTS", exists},
        {"Lower", exists},     {"../up", bad},          {"a/b", bad},        {"a\\b", bad},
        {"..", bad},           {"c:x", bad},            {"new", ok},         {"Новая база", ok},
    };
    for (const auto &[name, message] : cases)
        EXPECT_EQ(CheckNewDatabaseName(dir, name), message) << name.toStdString();
    // The temporary folder is removed so repeated runs start clean.
    QDir(dir).removeRecursively();
}

// ---------------------------------------------------------------- clearing

class ClearDatabase : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        // Each test works on its own copy of the template database.
        path = schematest::copyTemplate("clear");
        s.open(GetParam(), path, true);
    }
    schematest::Session s;
    QString path;
};

TEST_P(ClearDatabase, KeepsTheNoInformationRowsAndResyncsGenerators)
{
    fillWorkingData(s);
    // The OPTIONS and TASK_STATUS rows are snapshotted before clearing so they can be compared
    // unchanged afterwards.
    const QStringList optionsBefore = rows(s, "select * from OPTIONS");
    const QStringList statusesBefore = rows(s, "select * from TASK_STATUS order by 1");
    int steps = 0;
    // The callback fires once per step, which is what a progress display counts.
    ClearDatabaseTables(s, [&] { ++steps; });
    EXPECT_EQ(steps, static_cast<int>(ClearDatabaseSteps().size()));

    for (const char *t : {"SMS", "WORK", "CLIENTS_VISITS", "USER_SESSIONS", "USER_ACTIVITY", "USER_ACTIVITY_LOG", "TASKS",
                          "TASK_FILES", "MASSMAILING_FILES", "EMAIL_WORDS_REPLACE", "EMAILS", "MASSMAILINGS", "ORDERS",
                          "CONTACTS", "CLIENT_FILES", "CLIENTS"})
        EXPECT_EQ(count(s, t), 0) << t;
    // COUNTRY keeps ids 1 and 2. Each other reference table keeps its one row.
    EXPECT_EQ(rows(s, "select ID_COUNTRY from COUNTRY order by 1"), (QStringList{"1", "2"}));
    for (const char *t : {"CITIES", "REGIONS", "TYPES", "LIST1", "LIST2", "LIST3", "LEVELS"})
        EXPECT_EQ(count(s, t), 1) << t;
    EXPECT_EQ(rows(s, "select ID_STAFF, STAFF from STAFFS"), QStringList{QString::fromUtf8("1|Администратор")});
    // The administrator's own signature stays; the settings are untouched.
    EXPECT_EQ(rows(s, "select ID_FILE from SIGNATURE_FILES"), QStringList{"2"});
    EXPECT_EQ(rows(s, "select * from OPTIONS"), optionsBefore);
    EXPECT_EQ(rows(s, "select * from TASK_STATUS order by 1"), statusesBefore);
    EXPECT_EQ(count(s, "PRODUCTS"), 1);

    // The next keys follow what is left.
    EXPECT_EQ(s.SelectString("select gen_id(SEQ_CLIENTS, 1) from rdb$database"), "2");
    EXPECT_EQ(s.SelectString("select gen_id(SEQ_CITIES, 1) from rdb$database"), "2");
    // COUNTRY keeps ids 1 and 2, so its generator stands at 2 and the next key is 3.
    EXPECT_EQ(s.SelectString("select gen_id(SEQ_COUNTRY, 1) from rdb$database"), "3");
    EXPECT_EQ(s.SelectString("select gen_id(SEQ_STAFFS, 1) from rdb$database"), "2");
    EXPECT_EQ(generator(s, "SEQ_SIGNATURE_FILES"), 2);
    // A client can be added with the generated key.
    s.ExecSQLP("insert into CLIENTS (ID_CLIENT, INN, NAME) values (gen_id(SEQ_CLIENTS, 1), '1', ?)", {"Новый"});
    EXPECT_EQ(s.SelectString("select ID_CLIENT from CLIENTS"), "3");
}

TEST_P(ClearDatabase, ClearingAClearedDatabaseLeavesGeneratorsAtOne)
{
    ClearDatabaseTables(s, {});
    // A second clear must find nothing more to remove and leave the generators where the first put
    // them.
    ClearDatabaseTables(s, {});
    for (const ClearStep &c : ClearDatabaseSteps()) {
        // Steps that only delete rows have no generator to check.
        if (!c.generator)
            continue;
        // COUNTRY keeps two rows, so its generator is 2; every other generated table ends at 1.
        const qint64 expected = QString::fromLatin1(c.table) == "COUNTRY" ? 2 : 1;
        EXPECT_EQ(generator(s, QString::fromLatin1(c.generator)), expected) << c.generator;
    }
}

TEST_P(ClearDatabase, ResetGeneratorTakesOnlyPlainNames)
{
    // Names carrying SQL beyond a bare identifier are refused with fb::Error.
    EXPECT_THROW(ResetGeneratorToMax(s, "CLIENTS; drop table X", "ID_CLIENT", "SEQ_CLIENTS"), fb::Error);
    EXPECT_THROW(ResetGeneratorToMax(s, "CLIENTS", "ID_CLIENT", "SEQ_CLIENTS TO 5"), fb::Error);
    s.ExecSQLP("insert into CITIES (ID_CITY, CITY) values (40, ?)", {"x"});
    // The generator is set to the largest key present, here the inserted 40.
    ResetGeneratorToMax(s, "CITIES", "ID_CITY", "SEQ_CITIES");
    EXPECT_EQ(generator(s, "SEQ_CITIES"), 40);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClearDatabase, QZ_BOTH_MODES, qztest::ModeParamName());

// ----------------------------------------------------- failed-e-mail filter

namespace {

QString clientListSql(const QString &condition)
{
    // The condition is appended after "1=1", so it must carry its own leading connective. The test
    // adds " and " where a builder returns none.
    return "select id_client from (select clients.* from clients) Where 1=1 " + condition + " order by id_client";
}

}  // namespace

TEST(FailedMailFilter, InListConditionInGroupsOf250)
{
    auto db = qztest::createDb(Mode::Embedded, "inlist");
    fb::Script::run(*db, "create table t (id_client integer, note varchar(10));");
    {
        fb::Transaction tr(*db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait"});
        fb::Query q(*db, tr);
        // An execute block inserts ids 1–251 with a null note. Parameter parsing is turned off so
        // ":i" reaches the server as written.
        q.setSQL("execute block as declare i integer = 1; begin while (i <= 251) do begin "
                 "insert into t values (:i, null); i = i + 1; end end");
        q.setParseParams(false);
        q.execQuery();
        tr.commit();
    }
    fb::DataSet ds(*db);
    fb::Transaction tr(*db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    ds.setTransaction(&tr);
    ds.setSelectSQL("select id_client, note from t order by id_client");
    ds.open();
    ds.setRecNo(7);
    QString c;
    // 251 ids become groups of 250 and 1. The whole is wrapped in one more pair of parentheses.
    EXPECT_EQ(BuildInListCondition(ds, "id_client", c), 251);
    QStringList first;
    for (int i = 1; i <= 250; ++i)
        first << QString::number(i);
    EXPECT_EQ(c, "((id_client in (" + first.join(", ") + ")) or (id_client in (251)))");
    EXPECT_EQ(ds.recNo(), 7);

    // A value that is no integer ends the walk: nothing of it reaches SQL.
    ds.setSelectSQL("select note as id_client from t where id_client <= 2 union all select '1) or (1=1' from rdb$database");
    ds.open();
    // The first value is a null note, which is not an integer, so the count is 0 and only the
    // empty parentheses are left.
    EXPECT_EQ(BuildInListCondition(ds, "id_client", c), 0);
    EXPECT_EQ(c, "()");
    ds.close();
    // The read transaction is committed and the data set closed before the database is dropped.
    tr.commit();
    db->dropDatabase();
}

TEST(FailedMailFilter, MailingConditionHoldsForThousandsOfFailedLetters)
{
    schematest::Session s;
    s.open(Mode::Embedded, schematest::copyTemplate("failed"), true);
    // 6000 clients; every second one failed in mailing 7, every third one
    // in mailing 8; sent letters (status 1) of mailing 7 do not count.
    fb::Script::run(s.FIB_DB, R"(
        insert into MASSMAILINGS (ID_MAILING) values (7);
        insert into MASSMAILINGS (ID_MAILING) values (8);
        set term ^;
        execute block as declare i integer = 1; begin
          while (i <= 6000) do begin
            insert into CLIENTS (ID_CLIENT, INN) values (:i, :i);
            if (mod(:i, 2) = 0) then insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, STATUS) values (:i, 7, :i, 0);
            else insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, STATUS) values (:i, 7, :i, 1);
            if (mod(:i, 3) = 0) then insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, STATUS) values (100000 + :i, 8, :i, 0);
            i = i + 1;
          end
        end^
        set term ;^
    )");
    // The in-list of the same ids would be a statement of some 40 KB per
    // 5000 keys; the subselect stays short and gives the same rows.
    const QString cond = FailedMailingCondition("7");
    EXPECT_LT(cond.size(), 200);
    const QStringList listed = rows(s, clientListSql(cond));
    // Even ids failed (status 0) in mailing 7, giving 3000 clients. The odd ids' sent letters add
    // nothing.
    ASSERT_EQ(listed.size(), 3000);
    EXPECT_EQ(listed.first(), "2");
    EXPECT_EQ(listed.last(), "6000");

    auto failed = s.NewDataSet("select id_client, email from EMAILS where (id_mailing = 8) and (status = 0) order by 1");
    failed->open();
    QString inList;
    // Every third id of 6000 failed in mailing 8: 2000 clients. The short subselect must list
    // exactly the same clients as the long in-list.
    EXPECT_EQ(BuildInListCondition(*failed, "id_client", inList), 2000);
    EXPECT_EQ(rows(s, clientListSql(" and " + inList)), rows(s, clientListSql(FailedMailingCondition("8"))));
    // A mailing with no letters gives no clients rather than an error.
    EXPECT_TRUE(rows(s, clientListSql(FailedMailingCondition("9"))).isEmpty());

    // Only a plain integer mailing id is accepted.
    for (const char *bad : {"", "7 or 1=1", "7)", "abc"})
        EXPECT_THROW(FailedMailingCondition(bad), std::invalid_argument) << bad;
}

TEST(FailedMailFilter, ReplyCodesCompareAsText)
{
    // Each bare integer in the in-lists is quoted so the column is compared as text.
    EXPECT_EQ(ReplyCodeConditionAsText("(SMTPREPLYCODE in (550, 551))"), "(SMTPREPLYCODE in ('550', '551'))");
    EXPECT_EQ(ReplyCodeConditionAsText("((SMTPREPLYCODE in (550)) or (SMTPREPLYCODE in (554)))"),
              "((SMTPREPLYCODE in ('550')) or (SMTPREPLYCODE in ('554')))");
    // Anything besides in-lists of bare integers joined by "or" is refused: trailing SQL, quoted
    // values, subselects, or no list at all.
    for (const char *bad : {"(SMTPREPLYCODE in (550)) or 1=1", "(SMTPREPLYCODE in (550); delete from CLIENTS)",
                            "(SMTPREPLYCODE in ('5''50'))", "1=1", "", "(SMTPREPLYCODE in (select 1 from rdb$database))"})
        EXPECT_THROW(ReplyCodeConditionAsText(bad), std::invalid_argument) << bad;

    schematest::Session s;
    s.open(Mode::Embedded, schematest::copyTemplate("replies"), true);
    fb::Script::run(s.FIB_DB, R"(
        insert into CLIENTS (ID_CLIENT, INN, SMTPREPLYCODE) values (1, '1', '550');
        insert into CLIENTS (ID_CLIENT, INN, SMTPREPLYCODE) values (2, '2', '5.1.1');
        insert into CLIENTS (ID_CLIENT, INN, SMTPREPLYCODE) values (3, '3', null);
        insert into CLIENTS (ID_CLIENT, INN, SMTPREPLYCODE) values (4, '4', '421');
        insert into CONTACTS (ID_CONTACT, ID_CLIENT, SMTPREPLYCODE) values (1, 3, '551');
        insert into CONTACTS (ID_CONTACT, ID_CLIENT, SMTPREPLYCODE) values (2, 4, 'x');
    )");
    const QString picked = "(SMTPREPLYCODE in (550, 551))";
    // Compared as numbers, the stored "5.1.1" breaks the whole list.
    EXPECT_THROW(rows(s, clientListSql(" and (" + picked + " or (id_client in (select id_client from contacts where " +
                                       picked + ") ) )")),
                 fb::Error);
    // Client 1 matches on its own code and client 3 through its contact's 551. "5.1.1", null, 421
    // and "x" match nothing.
    EXPECT_EQ(rows(s, clientListSql(ReplyCodeFilterCondition(picked))), (QStringList{"1", "3"}));
}
