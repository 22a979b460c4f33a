// Works: making them, their statuses, and their storage in WORK and SMS.
#include "sms_engine_fixture.h"
#include "smstext.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Tests for SMS works: how CreateWork checks its input and builds a work, status texts and
// colours, price quoting, and how WriteWork stores a work in the WORK and SMS tables and LoadWork
// reads it back. Most cases build a work with CreateWork, change its statuses, results and prices,
// then write it and check the tables or the work loaded back. errorOf reports a CreateWork outcome
// as one string: "general" or "personal" for the kind of work built, or the thrown exception's
// message.
QString errorOf(const QStringList &phones, const QStringList &texts, const QString &sender = "Shop")
{
    try {
        std::unique_ptr<TWork> w(CreateWork("n", -1, sender, {"1", "2", "3"}, phones, texts));
        return w->General ? "general" : "personal";
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace

// One text for all phones gives a general work and one text per phone a personal work; other text
// counts, no texts, an empty sender or a '<' in the sender throw, and each message is compared
// exactly.
TEST(SmsWork, CreateWorkRules)
{
    const QStringList three = {"1", "2", "3"};
    EXPECT_EQ(errorOf(three, {"t"}), "general");
    EXPECT_EQ(errorOf(three, {"a", "b", "c"}), "personal");
    EXPECT_EQ(errorOf(three, {"a", "b"}), "Количество номеров телефонов - 3, Количество сообщений - 2");
    EXPECT_EQ(errorOf(three, {}), "Не указан текст");
    EXPECT_EQ(errorOf(three, {"a", "b"}, ""), "Не указано \"От кого\"!");
    EXPECT_EQ(errorOf(three, {"t"}, "A<b>"), "Недопустимый символ в \"Имени отправителя\"!");

    // A new work starts each message at status 0 and result code -1, with a price entry that
    // exists but is empty; TextOf gives the shared text for any index.
    std::unique_ptr<TWork> w(CreateWork("n", -1, "Shop", {"1", "2"}, {"71", "72"}, {"x!#y"}));
    EXPECT_EQ(w->smsstatus.Get(1), 0);
    EXPECT_EQ(w->ResultCodes.Get(1), -1);
    EXPECT_TRUE(w->Prices.Has(1));
    EXPECT_EQ(w->Prices.GetStr(1), "");
    EXPECT_EQ(w->TextOf(1), "x!#y");
    // FillQueue returns how many indexes it queued, PopIndex hands them out in order and then -1,
    // and QueueSize stays at 2 after the pops.
    EXPECT_EQ(w->FillQueue(), 2);
    EXPECT_EQ(w->PopIndex(), 0);
    EXPECT_EQ(w->PopIndex(), 1);
    EXPECT_EQ(w->PopIndex(), -1);
    EXPECT_EQ(w->QueueSize.load(), 2);

    const std::tuple<int, const char *, QRgb> statuses[] = {
        {0, "Ожидает отправки на сервер", 0xFFFFFF}, {2, "Отправлено", 0xA6CAF0}, {6, "Не отправлено", 0xFF0000},
        {7, "Не получилось отправить абоненту", 0xFF0000}, {10, "Доставлено", 0xFFFF00},
        {13, "Неправильное имя «От кого»", 0xFFFFFF}, {4, "???", 0xFFFFFF},
        {SmsFateUnknown, "Неизвестно, отправлено ли", 0x808080}};
    for (const auto &[code, text, rgb] : statuses) {
        EXPECT_EQ(SmsStatusText(code), QString::fromUtf8(text)) << code;
        // The mask drops the alpha byte so that only the RGB part is compared.
        EXPECT_EQ(SmsStatusColor(code).rgb() & 0xFFFFFF, rgb) << code;
    }
    // A decimal comma becomes a point inside quotes, and an empty price becomes SQL null.
    EXPECT_EQ(SqlQuotedPrice("1,5"), "'1.5'");
    EXPECT_EQ(SqlQuotedPrice(""), "null");
}

TEST_F(SmsEngineDb, WriteThenRewriteAndLoadBack)
{
    addClients(3);
    // Texts and names that would break a formatted statement.
    const QString hostile = "O'Brien'); delete from sms; --";
    // Quotes in the name, sender and text must come back unchanged, which shows they are bound as
    // values and do not end the statement.
    std::unique_ptr<TWork> w(
        CreateWork(hostile, -1, "Shop 'x'", {"1", "2", "3"}, {"71", "72", "73"}, {"a'b!#c", "skip", "z"}));
    // Statuses 2, 1 and 6: the row with status 1 is skipped, so 2 rows are stored while sended
    // counts all 3.
    w->smsstatus.Put(0, 2);
    w->smsstatus.Put(1, 1);
    w->smsstatus.Put(2, 6);
    w->ResultCodes.Put(0, 1);
    w->ResultCodes.Put(2, -4);
    w->Prices.PutStr(0, "1.5");
    w->Prices.PutStr(2, "0,25");
    w->MessageIds.PutStr(0, "AB12CD_71");
    w->SentDates.PutStr(0, "2026-12-01 10:00:00");
    // This price does not become the WORK price of a personal work, which comes out as 1.5 + 0.25
    // = 1.75.
    w->fGlobalPrice = "9,5";

    WriteWork(w.get());
    const int id = w->WorkId;
    ASSERT_GT(id, 0);
    EXPECT_EQ(w->RowsWritten.load(), 2);
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 2);  // status 1 is not written
    EXPECT_EQ(db->SelectStringP("select workname || '|' || fromtext || '|' || sended || '|' || delivered from work "
                                "where work_id = ?",
                                {id}),
              hostile + "|Shop 'x'|3|1");  // a refused message is not sent
    // A personal work's price is the sum of its rows.
    EXPECT_DOUBLE_EQ(db->SelectRowP("select price from work where work_id = ?", {id}).toDouble(), 1.75);
    // Client 3, whose message ended with status 6, gets bad_phone set, while client 1 keeps null.
    EXPECT_EQ(count("select bad_phone from clients where id_client = 3"), 1);
    EXPECT_EQ(count("select coalesce(bad_phone, 0) from clients where id_client = 1"), 0);
    const QString added = db->SelectStringP("select added from work where work_id = ?", {id});
    // The added time is stored as dd.mm.yyyy hh:mm:ss text.
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(added).hasMatch()) << added.toStdString();

    // The second write keeps the WORK row and its message count, and counts
    // the sent messages again.
    w->smsstatus.Put(1, 2);
    w->Name = "renamed";
    WriteWork(w.get());
    // The rewrite keeps WorkId and the single WORK row, and it now stores 3 SMS rows because index
    // 1 has status 2.
    EXPECT_EQ(w->WorkId.load(), id);
    EXPECT_EQ(count("select count(*) from work"), 1);
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {id}), 3);
    EXPECT_EQ(db->SelectStringP("select workname || '|' || sended || '|' || delivered || '|' || added from work", {}),
              "renamed|3|2|" + added);

    // Loaded back from the history data sets.
    auto works = db->NewDataSetP("select * from work where work_id = ?", {id});
    auto sms = db->NewDataSetP("select * from sms where work_id = ? order by sms_id", {id});
    works->open();
    sms->open();
    // LoadWork builds the work from the current WORK row and reads every SMS row of it, which
    // leaves the SMS set at eof.
    std::unique_ptr<TWork> back(LoadWork(*works, *sms));
    ASSERT_TRUE(back);
    EXPECT_TRUE(sms->eof());
    EXPECT_EQ(back->Name, "renamed");
    EXPECT_EQ(back->Sender, "Shop 'x'");
    EXPECT_FALSE(back->General);
    EXPECT_EQ(back->Phones.ToStringList(), QStringList({"71", "72", "73"}));
    EXPECT_EQ(back->Texts.ToStringList(), QStringList({"a'b!#c", "skip", "z"}));
    EXPECT_EQ(back->MessageIds.GetStr(0), "AB12CD_71");
    EXPECT_EQ(back->SentDates.GetStr(0), "2026-12-01 10:00:00");
    // A price stored as "0,25" comes back as "0.25", and a price never set stays empty.
    EXPECT_EQ(back->Prices.GetStr(2), "0.25");
    EXPECT_EQ(back->Prices.GetStr(1), "");
    EXPECT_EQ(back->smsstatus.Get(2), 6);
    EXPECT_EQ(back->ResultCodes.Get(2), -4);
    // A result code that was never stored reads back as -1.
    EXPECT_EQ(back->ResultCodes.Get(1), -1);
    EXPECT_EQ(back->fGlobalPrice.get(), "1.75");
}

TEST_F(SmsEngineDb, GeneralWorkWritesEveryRowAndBadRowsAreLogged)
{
    // A client id that is no number and a phone too long for its column:
    // those rows fail, the others stay.
    const QString tooLong(70, QChar('9'));
    std::unique_ptr<TWork> w(CreateWork("g", -1, "Shop", {"1", "x", ""}, {"71", "72", tooLong, "74"}, {"hello"}));
    const int logBefore = SmsEngineLog.GetCount();
    WriteWork(w.get());
    // RowsWritten counts all four attempts, including the two rows that failed.
    EXPECT_EQ(w->RowsWritten.load(), 4);
    EXPECT_EQ(count("select count(*) from sms"), 2);
    EXPECT_EQ(count("select count(*) from sms where id_client is null"), 1);  // the fourth has no client id
    EXPECT_EQ(count("select count(*) from sms where smstext = 'hello'"), 2);
    // Each failed row adds one log line, 2 in all.
    ASSERT_EQ(SmsEngineLog.GetCount(), logBefore + 2);
    EXPECT_TRUE(SmsEngineLog.GetStr(logBefore).startsWith("Ошибка добавления в таблицу смс "));
    // A work without rows is not loaded.
    auto works = db->NewDataSetP("select * from work where work_id = ?", {w->WorkId.load()});
    // No SMS row has work_id -5, so this set is empty and LoadWork returns nullptr.
    auto none = db->NewDataSetP("select * from sms where work_id = -5", {});
    works->open();
    none->open();
    EXPECT_EQ(LoadWork(*works, *none), nullptr);
}

// A personal text made longer than the history's column by the clients'
// values: the row keeps as much of it as the column holds and is not lost.
TEST_F(SmsEngineDb, PersonalTextLongerThanTheHistoryColumnIsStoredCut)
{
    addClients(2);
    QString text;
    // The text is built to at least 1200 characters, so only its first 1000 fit in the column.
    while (text.size() < 1200)
        text += QStringLiteral("Уважаемый клиент ООО «Ромашка», ");
    std::unique_ptr<TWork> w(CreateWork("p", -1, "Shop", {"1", "2"}, {"71", "72"}, {text, "short"}));
    ASSERT_FALSE(w->General);
    w->smsstatus.Put(0, 2);
    w->smsstatus.Put(1, 2);
    const int logBefore = SmsEngineLog.GetCount();
    WriteWork(w.get());
    // Cutting the text adds no log line.
    EXPECT_EQ(SmsEngineLog.GetCount(), logBefore);
    EXPECT_EQ(count("select count(*) from sms where work_id = ?", {w->WorkId.load()}), 2);
    EXPECT_EQ(db->SelectStringP("select smstext from sms where work_id = ? and id_client = 1", {w->WorkId.load()}),
              text.left(1000));
    EXPECT_EQ(db->SelectStringP("select smstext from sms where work_id = ? and id_client = 2", {w->WorkId.load()}),
              "short");
}

// With true, ReopenDataSet returns to the row with the same id_client (7) and leaves controls
// enabled. After CloseDataSet, reopening with false opens the set on its first record.
TEST_F(SmsEngineDb, ReopenDataSetStandsOnTheSameRow)
{
    addClients(9);
    auto ds = db->NewDataSet("select id_client, name_small from clients order by id_client");
    ds->open();
    ASSERT_TRUE(ds->locate("id_client", {7}));
    ReopenDataSet(*ds, true, "id_client");
    EXPECT_EQ(ds->fieldByName("id_client").asInteger(), 7);
    EXPECT_FALSE(ds->controlsDisabled());
    CloseDataSet(*ds);
    EXPECT_FALSE(ds->active());
    ReopenDataSet(*ds, false, "id_client");
    EXPECT_TRUE(ds->active());
    EXPECT_EQ(ds->recNo(), 1);
}
