// Filter-row texts become SQL with bound values; display and edit texts of
// grid cells.  No database.
#include "gridfilter.h"
#include "gridformat.h"

#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>

using namespace qzgrid;
using fb::FieldType;

namespace {

// Builds one filter column with the fixed caption "Поле", so every error message in these tests
// begins with that caption. The SQL name defaults to the quoted "F" that the expected SQL strings
// use.
FilterColumn col(FieldType t, const QString &text, const QString &name = "\"F\"")
{
    FilterColumn c;
    c.caption = "Поле";
    // The SQL name is put into the condition as given, so it may be a quoted name ("A") or a
    // qualified column (tasks.id_task).
    c.sqlName = name;
    c.type = t;
    c.text = text;
    return c;
}

// A filter over a single column, so its parameter names always start at QZGF1.
FilterSQL build1(FieldType t, const QString &text) { return buildFilterSQL({col(t, text)}); }

}  // namespace

// The parse step alone. The operator is read from the front after blanks are trimmed, and "!="
// means the same as "<>". The rest is the operand. Only the outer pair of single quotes is
// stripped, so the apostrophe in O'Brien stays. A bare "=" yields Eq with an empty, unquoted
// operand.
TEST(GridFilterParse, OperatorsOperandsAndKeywords)
{
    struct Case {
        const char *text;
        FilterOp op;
        const char *operand;
        // The two flags are independent. An unquoted null keyword, in any letter case or as
        // "Пусто", sets isNull. Quoting it, as in "'null'", keeps the word as plain text.
        bool quoted, isNull;
    } cases[] = {
        {"abc", FilterOp::Default, "abc", false, false},
        {"  = 5 ", FilterOp::Eq, "5", false, false},
        {"<>5", FilterOp::Ne, "5", false, false},
        {"!=5", FilterOp::Ne, "5", false, false},
        {">=1", FilterOp::Ge, "1", false, false},
        {"<=1", FilterOp::Le, "1", false, false},
        {">1", FilterOp::Gt, "1", false, false},
        {"<1", FilterOp::Lt, "1", false, false},
        {"~x", FilterOp::Contains, "x", false, false},
        {"!~x", FilterOp::NotContains, "x", false, false},
        {"^x", FilterOp::StartsWith, "x", false, false},
        {"null", FilterOp::Default, "null", false, true},
        {"<>NULL", FilterOp::Ne, "NULL", false, true},
        {"Пусто", FilterOp::Default, "Пусто", false, true},
        {"'null'", FilterOp::Default, "null", true, false},
        {"='O'Brien Ltd'", FilterOp::Eq, "O'Brien Ltd", true, false},
        {"=''", FilterOp::Eq, "", true, false},
        {"=", FilterOp::Eq, "", false, false},
    };
    // Each expectation streams the input text, so a failing case names itself.
    for (const Case &c : cases) {
        const ParsedFilter p = parseFilterText(QString::fromUtf8(c.text));
        EXPECT_EQ(p.op, c.op) << c.text;
        EXPECT_EQ(p.operand, QString::fromUtf8(c.operand)) << c.text;
        EXPECT_EQ(p.quoted, c.quoted) << c.text;
        EXPECT_EQ(p.isNull, c.isNull) << c.text;
    }
    // Text of blanks only parses to an empty filter, which the builder then skips.
    EXPECT_TRUE(parseFilterText("   ").empty());
}

// Per field type, the expected condition and its bound values. String text with no operator is a
// case-insensitive contains search. The value is wrapped in % and cast to VARCHAR of the bound
// length: "Ром" becomes "%Ром%", which is VARCHAR(5). Negations also match NULL. A DateTime given
// as a bare date is the day range [1 Feb, 2 Feb). "<=" becomes "< next day" and ">" becomes ">=
// next day".
TEST(GridFilterBuild, ConditionsPerTypeWithBoundValues)
{
    struct Case {
        FieldType type;
        const char *text;
        const char *sql;
        QVariantList params;
    } cases[] = {
        {FieldType::String, "Ром", R"(UPPER("F") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(5))) ESCAPE '\')", {QString("%Ром%")}},
        {FieldType::String, "^Ром", R"(UPPER("F") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(4))) ESCAPE '\')", {QString("Ром%")}},
        {FieldType::String, "!~x", R"(("F" IS NULL OR NOT (UPPER("F") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(3))) ESCAPE '\')))", {QString("%x%")}},
        {FieldType::String, "~50%_a\\", R"(UPPER("F") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(11))) ESCAPE '\')", {QString("%50\\%\\_a\\\\%")}},
        {FieldType::String, "='O'Brien Ltd'", R"("F" = CAST(:QZGF1 AS VARCHAR(11)))", {QString("O'Brien Ltd")}},
        {FieldType::String, "<>Москва", R"(("F" IS NULL OR "F" <> CAST(:QZGF1 AS VARCHAR(6))))", {QString("Москва")}},
        {FieldType::String, "=", R"(("F" IS NULL OR TRIM("F") = ''))", {}},
        {FieldType::String, "<>", R"(("F" IS NOT NULL AND TRIM("F") <> ''))", {}},
        {FieldType::String, "null", R"("F" IS NULL)", {}},
        {FieldType::String, "'null'", R"(UPPER("F") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(6))) ESCAPE '\')", {QString("%null%")}},
        {FieldType::TextBlob, "прим", R"(UPPER("F") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(6))) ESCAPE '\')", {QString("%прим%")}},
        {FieldType::TextBlob, "=", R"(("F" IS NULL OR CHAR_LENGTH("F") = 0))", {}},
        {FieldType::Integer, "5", R"("F" = CAST(:QZGF1 AS BIGINT))", {QVariant::fromValue<qlonglong>(5)}},
        {FieldType::BigInt, ">= -12", R"("F" >= CAST(:QZGF1 AS BIGINT))", {QVariant::fromValue<qlonglong>(-12)}},
        {FieldType::Integer, "<>null", R"("F" IS NOT NULL)", {}},
        {FieldType::Integer, "=", R"("F" IS NULL)", {}},
        {FieldType::Numeric, "<1 234,5", R"("F" < CAST(:QZGF1 AS DOUBLE PRECISION))", {1234.5}},
        {FieldType::Float, "0.25", R"("F" = CAST(:QZGF1 AS DOUBLE PRECISION))", {0.25}},
        {FieldType::Date, "01.02.2020", R"("F" = CAST(:QZGF1 AS DATE))", {QDate(2020, 2, 1)}},
        {FieldType::Date, ">1.2.2020", R"("F" > CAST(:QZGF1 AS DATE))", {QDate(2020, 2, 1)}},
        {FieldType::DateTime, "01.02.2020", R"(("F" >= CAST(:QZGF1 AS TIMESTAMP) AND "F" < CAST(:QZGF2 AS TIMESTAMP)))",
         {QDateTime(QDate(2020, 2, 1), QTime(0, 0)), QDateTime(QDate(2020, 2, 2), QTime(0, 0))}},
        {FieldType::DateTime, "<=01.02.2020", R"("F" < CAST(:QZGF1 AS TIMESTAMP))", {QDateTime(QDate(2020, 2, 2), QTime(0, 0))}},
        {FieldType::DateTime, ">01.02.2020", R"("F" >= CAST(:QZGF1 AS TIMESTAMP))", {QDateTime(QDate(2020, 2, 2), QTime(0, 0))}},
        {FieldType::DateTime, "<01.02.2020 10:30", R"("F" < CAST(:QZGF1 AS TIMESTAMP))", {QDateTime(QDate(2020, 2, 1), QTime(10, 30))}},
        {FieldType::Time, ">=9:05", R"("F" >= CAST(:QZGF1 AS TIME))", {QTime(9, 5)}},
        {FieldType::Boolean, "1", R"("F" = CAST(:QZGF1 AS BOOLEAN))", {true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const FilterSQL f = build1(c.type, QString::fromUtf8(c.text));
        // Each column's condition arrives as " and (...)".
        EXPECT_EQ(f.condition, QString(" and (%1)").arg(QString::fromUtf8(c.sql)));
        // ASSERT stops the case before the loop below could index past either list.
        ASSERT_EQ(f.params.size(), static_cast<size_t>(c.params.size()));
        for (size_t i = 0; i < f.params.size(); ++i) {
            // Names count from QZGF1 in the order the values are bound.
            EXPECT_EQ(f.params[i].first, QString("QZGF%1").arg(i + 1));
            EXPECT_EQ(f.params[i].second, c.params[static_cast<int>(i)]);
            // Variant equality can hold across numeric types. The type id pins the exact type:
            // qlonglong for Integer, double for Numeric, QDate for Date.
            EXPECT_EQ(f.params[i].second.typeId(), c.params[static_cast<int>(i)].typeId());
        }
    }
}

// Columns are joined in order. Blank text and a bare "~" (an operator with no operand) add nothing
// and bind nothing, so the Integer column's value becomes QZGF2.
TEST(GridFilterBuild, ColumnsCombineAndEmptyTextsAddNothing)
{
    const FilterSQL f = buildFilterSQL({col(FieldType::String, "a", "\"A\""), col(FieldType::String, "  "),
                                        col(FieldType::Integer, ">2", "tasks.id_task"), col(FieldType::String, "~")});
    EXPECT_EQ(f.condition, QString(R"( and (UPPER("A") LIKE UPPER(CAST(:QZGF1 AS VARCHAR(3))) ESCAPE '\'))"
                                   R"( and (tasks.id_task > CAST(:QZGF2 AS BIGINT)))"));
    EXPECT_EQ(f.params.size(), 2u);
    // No columns at all gives an empty condition.
    EXPECT_TRUE(buildFilterSQL({}).condition.isEmpty());
}

// Each hostile text must appear only in the bound value, never in the condition. This includes a
// placeholder-like operand such as ":QZGF9", doubled quotes and SQL comment marks.
TEST(GridFilterBuild, UserTextNeverReachesTheSql)
{
    const QStringList nasty = {"') or 1=1 --", "=x' or '1'='1", "~\"; drop table t; --", "^:QZGF9 x", "=' || (select 1 from rdb$database) || '",
                               "<>'a''b'", "~%%__\\\\", "=Ё ъ « » ☺"};
    for (const QString &t : nasty) {
        const FilterSQL f = build1(FieldType::String, t);
        const ParsedFilter p = parseFilterText(t);
        EXPECT_FALSE(f.condition.contains(p.operand)) << t.toStdString();
        ASSERT_EQ(f.params.size(), 1u);
        // Only the first character is compared, because the bound value may carry added % signs
        // and backslash escapes.
        EXPECT_TRUE(f.params[0].second.toString().contains(p.operand.left(1))) << t.toStdString();
    }
}

TEST(GridFilterBuild, BadOperandsGiveClearErrors)
{
    struct Case {
        FieldType type;
        const char *text;
        const char *needle;
    } cases[] = {
        {FieldType::Integer, "abc", "не является целым числом"},
        {FieldType::Integer, "5.5", "не является целым числом"},
        {FieldType::Integer, "99999999999999999999", "не является целым числом"},
        {FieldType::Numeric, "12,3,4", "не является числом"},
        {FieldType::Numeric, "~1", "применимо только к тексту"},
        {FieldType::Date, "31.02.2020", "не является датой"},
        {FieldType::Date, "2020-02-01", "не является датой"},
        {FieldType::DateTime, "01.02.2020 25:00", "не является датой"},
        {FieldType::Time, "noon", "не является временем"},
        {FieldType::String, ">", "нет значения"},
        {FieldType::String, ">null", "неприменимо к пустому значению"},
        {FieldType::TextBlob, "=abc", "поиск части текста"},
        {FieldType::Blob, "x", "фильтр не задаётся"},
        {FieldType::Boolean, ">1", "неприменимо к логическому"},
    };
    for (const Case &c : cases) {
        try {
            build1(c.type, QString::fromUtf8(c.text));
            // Reached only when no exception was thrown.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const FilterError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.needle))) << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Фильтр столбца \"Поле\""))) << e.message().toStdString();
        }
    }
    try {
        // A string filter of 8001 characters is rejected as too long.
        build1(FieldType::String, QString(8001, 'x'));
        ADD_FAILURE() << "no error for a long text";
    } catch (const FilterError &e) {
        EXPECT_TRUE(e.message().contains("слишком длинный"));
    }
}

// For a lookup column, the text is matched case-insensitively as a substring against the items'
// shown texts. The key column is then filtered by the matching keys, each cast to BIGINT. "моск"
// matches keys 1 and 2.
TEST(GridFilterBuild, LookupListsFilterByKeys)
{
    FilterColumn c = col(FieldType::Integer, "", "\"ID_CITY\"");
    c.lookup = true;
    c.lookupItems = {{1, "Москва"}, {2, "Московская обл."}, {3, "Тверь"}, {4, "Тверь"}, {QVariant(), "пусто"}};
    auto run = [&](const QString &text) {
        c.text = text;
        return buildFilterSQL({c});
    };
    FilterSQL f = run("моск");
    EXPECT_EQ(f.condition, R"( and (("ID_CITY" IN (CAST(:QZGF1 AS BIGINT), CAST(:QZGF2 AS BIGINT)))))");
    EXPECT_EQ(f.params[0].second.toLongLong(), 1);
    EXPECT_EQ(f.params[1].second.toLongLong(), 2);
    f = run("='Тверь'");
    // Keys 3 and 4 both show "Тверь", so both are bound.
    EXPECT_EQ(f.params.size(), 2u);  // two rows show the same text
    f = run("<>Москва");
    EXPECT_EQ(f.condition, R"( and (("ID_CITY" IS NULL OR NOT ("ID_CITY" IN (CAST(:QZGF1 AS BIGINT))))))");
    // A positive filter with no matching item yields 1=0, which keeps the query valid and returns
    // no rows.
    EXPECT_EQ(run("нет такого").condition, " and (1=0)");
    // Excluding no keys constrains nothing, so no condition is added.
    EXPECT_EQ(run("<>нет такого").condition, "");
    EXPECT_EQ(run("null").condition, R"( and ("ID_CITY" IS NULL))");
    // Ordering operators are refused on lookup lists.
    EXPECT_THROW(run(">5"), FilterError);

    // Many keys: "in" lists of 250 joined by " or ".
    c.lookupItems.clear();
    // 600 keys split into IN lists of 250, 250 and 100. That gives three " IN (" and two " OR ",
    // with all 600 values still bound.
    for (int i = 1; i <= 600; ++i)
        c.lookupItems.emplace_back(i, QString("Город %1").arg(i));
    f = run("город");
    EXPECT_EQ(f.params.size(), 600u);
    EXPECT_EQ(f.condition.count(" OR "), 2);
    EXPECT_EQ(f.condition.count(" IN ("), 3);
}

// Decimal comma and space thousands separator. Rounding goes away from zero (-3.25 with "0.0"
// gives -3,3). A result rounding to zero shows "0" without a sign. "#.##" drops the leading zero,
// giving ",5". Literal text around the pattern is kept, and "%" is appended without scaling the
// value by 100.
TEST(GridFormat, NumbersDatesAndTexts)
{
    struct Case {
        double v;
        const char *fmt;
        const char *out;
    } numbers[] = {
        {12.5, "0.##", "12,5"},     {12.5, "0.00", "12,50"},        {1234567.891, "#,##0.00", "1 234 567,89"},
        {0.04, "0.#", "0"},         {-0.001, "0.##", "0"},          {-3.25, "0.0", "-3,3"},
        {7, "#,##0", "7"},          {0.5, "#.##", ",5"},            {42, "Итого: 0 руб.", "Итого: 42 руб."},
        {12.346, "0.##%", "12,35%"},
    };
    for (const Case &c : numbers)
        EXPECT_EQ(formatFloat(c.v, c.fmt), QString::fromUtf8(c.out)) << c.fmt << " " << c.v;

    // A null value shows as empty text for any type.
    EXPECT_EQ(formatValue(QVariant(), FieldType::String), "");
    EXPECT_EQ(formatValue(12.5, FieldType::Numeric), "12,5");
    EXPECT_EQ(formatValue(QVariant::fromValue<qlonglong>(-7), FieldType::BigInt), "-7");
    EXPECT_EQ(formatValue(QDate(2021, 3, 4), FieldType::Date), "04.03.2021");
    // A midnight timestamp shows the date only; any other time adds hh:mm:ss.
    EXPECT_EQ(formatValue(QDateTime(QDate(2021, 3, 4), QTime(0, 0)), FieldType::DateTime), "04.03.2021");
    EXPECT_EQ(formatValue(QDateTime(QDate(2021, 3, 4), QTime(9, 5, 7)), FieldType::DateTime), "04.03.2021 09:05:07");
    EXPECT_EQ(formatValue(QTime(9, 5), FieldType::Time, "hh:mm"), "09:05");
    // Binary content is never shown, only the "(BLOB)" marker.
    EXPECT_EQ(formatValue(QByteArray("\x01\x02"), FieldType::Blob), "(BLOB)");
    // With FieldType::Null, the variant's own type decides the format.
    EXPECT_EQ(formatValue(2.5, FieldType::Null), "2,5");  // a calculated value: typed by itself

    // Edit text accepts the same number forms as filters.
    EXPECT_EQ(parseEditText("1 234,5", FieldType::Numeric, "Сумма").toDouble(), 1234.5);
    // Empty text becomes a null value for an Integer but an empty string for a String.
    EXPECT_EQ(parseEditText("", FieldType::Integer, "N"), QVariant());
    EXPECT_EQ(parseEditText("", FieldType::String, "N"), QVariant(QString("")));
    EXPECT_EQ(parseEditText("05.06.2022 10:00", FieldType::DateTime, "D").toDateTime(), QDateTime(QDate(2022, 6, 5), QTime(10, 0)));
    try {
        parseEditText("abc", FieldType::Integer, "Количество");
        ADD_FAILURE();
    } catch (const FilterError &e) {
        // Edit errors name the column as "Столбец", not with the filter's "Фильтр столбца" prefix.
        EXPECT_EQ(e.message(), QStringLiteral("Столбец \"Количество\": \"abc\" не является целым числом"));
    }
}
