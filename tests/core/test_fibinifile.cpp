// TFIBIniFile: INI-style settings in a table of the database.
#include "schema_support.h"

#include "fibinifile.h"

#include <gtest/gtest.h>

using qztest::Mode;
using namespace schematest;

namespace {

// Before each test, opens an embedded session on the path that copyTemplate("ini") returns, so
// every test starts from that file's contents.
class FibIniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is kept so that a test can open a second Session on the same database file.
        path = copyTemplate("ini");
        s.open(Mode::Embedded, path, false);
    }
    // Counts a table's rows by running select count(*) and converting the string result with
    // toInt. The table name is pasted into the SQL text, so only fixed names from these tests are
    // passed in.
    int rows(const QString &table = QStringLiteral("INITABLE"))
    {
        return s.SelectString(QStringLiteral("select count(*) from ") + table).toInt();
    }
    QString path;
    Session s;
};

}  // namespace

TEST_F(FibIniFile, MissingTableIsCreatedAndReadsGiveDefaults)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    // Committed: another connection sees the table.
    Session other;
    // A separate session opens the same file. Reading count "0" there shows that the constructor's
    // table creation was committed, not only visible inside s.
    other.open(Mode::Embedded, path, false);
    EXPECT_EQ(other.SelectString(QStringLiteral("select count(*) from INITABLE")), "0");

    // No row exists yet, so ReadString and ReadInteger both return the defaults passed in.
    EXPECT_EQ(ini.ReadString(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), QStringLiteral("1")), "1");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 3), 3);
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("EMAIL")).isEmpty());
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // The list is cleared first, also for a section with no rows.
    QStringList values{QStringLiteral("stale=1")};
    // values holds a stale entry before the call. Expecting it empty afterwards shows the list is
    // emptied even when the section has no rows.
    ini.ReadSectionValues(QStringLiteral("EMAIL"), values);
    EXPECT_TRUE(values.isEmpty());
    // A second instance finds the table and leaves it alone.
    TFIBIniFile again(s, QStringLiteral("initable"));
    EXPECT_EQ(again.ReadString(QStringLiteral("EMAIL"), QStringLiteral("x"), QStringLiteral("d")), "d");
}

TEST_F(FibIniFile, SectionsAndKeysIgnoreCaseAndAreStoredUpperCase)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    // WriteString returns true on success. The tests below rely on false meaning the write failed.
    EXPECT_TRUE(ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), QStringLiteral("4")));
    // Reads using two other spellings of the section and key find the same row.
    EXPECT_EQ(ini.ReadString(QStringLiteral("email"), QStringLiteral("MAX_EMAIL_THREADS"), QString()), "4");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Email"), QStringLiteral("max_email_threads"), QString()), "4");
    // ReadSections and ReadSection return the upper-cased stored names, whatever case was used
    // when writing.
    EXPECT_EQ(ini.ReadSections(), QStringList{QStringLiteral("EMAIL")});
    EXPECT_EQ(ini.ReadSection(QStringLiteral("eMail")), QStringList{QStringLiteral("MAX_EMAIL_THREADS")});
    // Cyrillic names are upper-cased by the server too.
    ini.WriteString(QStringLiteral("Свойства"), QStringLiteral("Отправитель"), QStringLiteral("ООО «Ромашка»"));
    // A mixed-case Cyrillic section and key are found by an all-upper section and an all-lower
    // key.
    EXPECT_EQ(ini.ReadString(QStringLiteral("СВОЙСТВА"), QStringLiteral("отправитель"), QString()),
              QStringLiteral("ООО «Ромашка»"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("свойства")), QStringList{QStringLiteral("ОТПРАВИТЕЛЬ")});
}

TEST_F(FibIniFile, WritingAKeyAgainLeavesOneRowWithTheNewValue)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Is_Porcion_Staff_1"), QStringLiteral("нет"));
    ini.WriteString(QStringLiteral("email"), QStringLiteral("IS_PORCION_STAFF_1"), QStringLiteral("да"));
    // The second write differs from the first only in case, so it replaces the value and the table
    // still has one row.
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(ini.ReadString(QStringLiteral("EMAIL"), QStringLiteral("Is_Porcion_Staff_1"), QString()), QStringLiteral("да"));
    // Quotes are data, not SQL.
    ini.WriteString(QStringLiteral("O'Neil"), QStringLiteral("it's"), QStringLiteral("a'b'' --"));
    // Quotes, doubled quotes and a comment marker would break SQL if the text were pasted in;
    // reading the value back unchanged shows it is passed as data.
    EXPECT_EQ(ini.ReadString(QStringLiteral("o'neil"), QStringLiteral("IT'S"), QString()), QStringLiteral("a'b'' --"));
    // The quoted section adds a row of its own, which makes two.
    EXPECT_EQ(rows(), 2);
}

TEST_F(FibIniFile, EmptyValueReadsAsDefaultAndGivesNoNamedValue)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    ini.WriteString(QStringLiteral("Property"), QStringLiteral("Name"), QStringLiteral("Иванов"));
    ini.WriteString(QStringLiteral("Property"), QStringLiteral("City"), QStringLiteral("Тула"));
    ini.WriteString(QStringLiteral("Property"), QStringLiteral("Index"), QString());
    EXPECT_EQ(rows(), 3);  // the empty value is stored
    // The stored empty value reads as the default, exactly as if the key were missing.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Property"), QStringLiteral("Index"), QStringLiteral("000000")), "000000");

    // The list is prefilled with stale entries, including keys that exist. The result keeps only
    // the two rows that have non-empty values, under their upper-cased keys.
    QStringList values{QStringLiteral("index=old"), QStringLiteral("name=old"), QStringLiteral("Other=x")};
    ini.ReadSectionValues(QStringLiteral("PROPERTY"), values);
    // Sorted first because the order ReadSectionValues returns is not part of the check.
    values.sort();
    EXPECT_EQ(values, (QStringList{QStringLiteral("CITY=Тула"), QStringLiteral("NAME=Иванов")}));
}

TEST_F(FibIniFile, TypedValues)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    // Each case gives a stored text, what ReadInteger returns with default -5, and what ReadBool
    // returns with each default. For example, "0x1F" reads as 1*16+15 = 31. "abc", "0x", and
    // "99999999999" (beyond int) read as -5 and as the ReadBool default. In these cases "0" is the
    // only text that reads false under both defaults.
    const struct {
        const char *stored;
        int asInteger;  // with default -5
        bool asBoolTrueDefault, asBoolFalseDefault;
    } cases[] = {
        {"0", 0, false, false},      {"1", 1, true, true},          {"42", 42, true, true},
        {"-7", -7, true, true},      {"0x1F", 31, true, true},      {"0X1f", 31, true, true},
        {"abc", -5, true, false},    {"12abc", -5, true, false},    {"0x", -5, true, false},
        {"0xZZ", -5, true, false},   {"99999999999", -5, true, false},
    };
    for (const auto &c : cases) {
        // Deriving the key from the stored text, e.g. "K_0x1F", gives every case its own row.
        const QString key = QStringLiteral("K_") + QString::fromLatin1(c.stored);
        ini.WriteString(QStringLiteral("T"), key, QString::fromLatin1(c.stored));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("T"), key, -5), c.asInteger) << c.stored;
        EXPECT_EQ(ini.ReadBool(QStringLiteral("T"), key, true), c.asBoolTrueDefault) << c.stored;
        EXPECT_EQ(ini.ReadBool(QStringLiteral("T"), key, false), c.asBoolFalseDefault) << c.stored;
    }
    // A key with no row returns the default 9.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("T"), QStringLiteral("missing"), 9), 9);

    // The typed writers store text: -12 as "-12", true as "1", and false as "0", as the ReadString
    // checks below confirm.
    ini.WriteInteger(QStringLiteral("T"), QStringLiteral("I"), -12);
    ini.WriteBool(QStringLiteral("T"), QStringLiteral("B1"), true);
    ini.WriteBool(QStringLiteral("T"), QStringLiteral("B0"), false);
    EXPECT_EQ(ini.ReadString(QStringLiteral("T"), QStringLiteral("I"), QString()), "-12");
    EXPECT_EQ(ini.ReadString(QStringLiteral("T"), QStringLiteral("B1"), QString()), "1");
    EXPECT_EQ(ini.ReadString(QStringLiteral("T"), QStringLiteral("B0"), QString()), "0");
}

TEST_F(FibIniFile, EachInstanceKeepsToItsOwnTable)
{
    TFIBIniFile initable(s, QStringLiteral("INITABLE"));
    // "envlp" and "ENVLP" name the same table, so a write through one instance is read through the
    // other.
    TFIBIniFile envlp(s, QStringLiteral("envlp"));
    TFIBIniFile envlpCaps(s, QStringLiteral("ENVLP"));
    // The template comes with its envelope layouts.
    const int envelopeRows = rows(QStringLiteral("ENVLP"));
    const QStringList envelopeSections = envlpCaps.ReadSections();
    envlp.WriteString(QStringLiteral("C5"), QStringLiteral("Width"), QStringLiteral("229"));
    initable.WriteString(QStringLiteral("Property"), QStringLiteral("Width"), QStringLiteral("1"));
    // The C5 write lands only in ENVLP. INITABLE holds just the Property row.
    EXPECT_EQ(rows(QStringLiteral("ENVLP")), envelopeRows + 1);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(envlpCaps.ReadString(QStringLiteral("c5"), QStringLiteral("width"), QString()), "229");
    EXPECT_EQ(envlpCaps.ReadSections().size(), envelopeSections.size() + 1);
    EXPECT_TRUE(envlpCaps.ReadSections().contains(QStringLiteral("C5")));
    // The INITABLE instance does not see ENVLP's C5 section and returns the default.
    EXPECT_EQ(initable.ReadString(QStringLiteral("C5"), QStringLiteral("Width"), QStringLiteral("none")), "none");
    // The constructor rejects a table name followed by more SQL by throwing std::invalid_argument.
    EXPECT_THROW(TFIBIniFile(s, QStringLiteral("INITABLE; drop table CLIENTS")), std::invalid_argument);
}

TEST_F(FibIniFile, EraseSectionAndDeleteKey)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("a1"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("2"), QStringLiteral("a2"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("b1"));
    // The section is given in lower case, and only key 1 of A is removed.
    ini.DeleteKey(QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("A")), QStringList{QStringLiteral("2")});
    // EraseSection removes what is left of A and leaves B alone.
    ini.EraseSection(QStringLiteral("a"));
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("A")).isEmpty());
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("1"), QString()), "b1");
    ini.UpdateFile();
    // After UpdateFile the table holds only B/1, so the deletes reached the table itself.
    EXPECT_EQ(rows(), 1);
}

// A write that the table cannot take changes nothing: the old value stays.
TEST_F(FibIniFile, FailedWriteKeepsTheOldValue)
{
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Key"), QStringLiteral("old")));
    // 251 characters is one more than the 250-character value that the last check accepts.
    const QString tooLong(251, QLatin1Char('x'));
    const QString notWin1251 = QStringLiteral("日本語");
    EXPECT_FALSE(ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Key"), tooLong));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Key"), notWin1251));
    // Neither failed write changed the stored value or added a row.
    EXPECT_EQ(ini.ReadString(QStringLiteral("EMAIL"), QStringLiteral("Key"), QString()), "old");
    EXPECT_EQ(rows(), 1);
    // The longest values fit.
    EXPECT_TRUE(ini.WriteString(QString(200, QLatin1Char('S')), QString(200, QLatin1Char('K')), QString(250, QLatin1Char('v'))));
    EXPECT_EQ(ini.ReadString(QString(200, QLatin1Char('s')), QString(200, QLatin1Char('k')), QString()), QString(250, QLatin1Char('v')));
}

TEST_F(FibIniFile, DamagedTableGivesAClearMessage)
{
    // A table of that name without the value column.
    s.ExecDDL(QStringLiteral("create table INITABLE (section varchar(200), ident varchar(200))"));
    TFIBIniFile ini(s, QStringLiteral("INITABLE"));
    try {
        // The read throws fb::Error. Its message names the table, section and key and mentions
        // AVALUE.
        ini.ReadString(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), QStringLiteral("1"));
        FAIL() << "no error";
    } catch (const fb::Error &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Ошибка чтения настроек из таблицы INITABLE (EMAIL/Max_Email_Threads)")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("AVALUE"), Qt::CaseInsensitive)) << e.message().toStdString();
    }
    // On the same damaged table, a write returns false rather than throwing.
    EXPECT_FALSE(ini.WriteString(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), QStringLiteral("2")));
}

// Another workstation sees a write at once, over either kind of connection.
class FibIniFileShared : public ::testing::TestWithParam<Mode> {};

TEST_P(FibIniFileShared, WriteIsVisibleToAnotherWorkstationAtOnce)
{
    QZ_REQUIRE_MODE(GetParam());
    const QString path = copyTemplate("inishared");
    Session a, b;
    a.open(GetParam(), path, false);
    // iniA is built before b opens, so b finds the table already in place.
    TFIBIniFile iniA(a, QStringLiteral("INITABLE"));
    b.open(GetParam(), path, false);
    TFIBIniFile iniB(b, QStringLiteral("INITABLE"));
    EXPECT_EQ(iniB.ReadString(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), QStringLiteral("1")), "1");
    iniA.WriteInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 5);
    // b sees the new value right after a's write, with no commit or refresh call in between.
    EXPECT_EQ(iniB.ReadInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 1), 5);
    iniA.WriteInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 6);
    // The second write is also seen, so b's earlier read did not leave a cached value.
    EXPECT_EQ(iniB.ReadInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 1), 6);
    iniB.DeleteKey(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"));
    // The delete made through b reaches a, which then reads the default 1.
    EXPECT_EQ(iniA.ReadInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 1), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FibIniFileShared, QZ_BOTH_MODES, qztest::ModeParamName());
