// The C-string list and the text forms of an SMS text.
#include "pcharlist.h"
#include "cp1251.h"
#include "smscomposer.h"
#include "smshistory.h"
#include "smssendform.h"
#include "smstext.h"

#include <QDate>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

TEST(SmsPCharList, DuplicatesIndexAndAbsentItems)
{
    // Built with false, the list refuses an item equal to one it holds without regard to case, and
    // AddStr then gives back the index already held (0 for "ABC"), so the count stays at 1.
    TPCharList unique(false);
    EXPECT_EQ(unique.AddStr("abc"), 0);
    EXPECT_EQ(unique.AddStr("ABC"), 0);
    EXPECT_EQ(unique.GetCount(), 1);

    // The default list keeps duplicates, which is why IndexOf then has to pick among equal items.
    TPCharList list;
    list.AddStr("x");
    list.AddStr("abc");
    EXPECT_EQ(list.IndexOf("AbC"), 1);
    list.AddStr("ABC");
    EXPECT_EQ(list.IndexOf("AbC"), 2);  // the last of equal items
    // Put overwrites in place: after these two writes index 1 is the last "abc" and index 2 no
    // longer matches it.
    list.Put(0, "abc");
    list.Put(2, "other");
    EXPECT_EQ(list.IndexOf("abc"), 1);  // a replacement counts at once
    EXPECT_EQ(list.IndexOf("OTHER"), 2);
    EXPECT_EQ(list.IndexOf("missing"), -1);
    // Cyrillic compares without regard to case as well.
    list.AddStr("Ёлка");
    EXPECT_EQ(list.IndexOf("ЁЛКА"), 3);

    // Growing the list leaves empty slots that read as null, as an empty QString and as not
    // present; PCharOrDefault gives the fallback only for the null one.
    list.SetCount(6);
    EXPECT_EQ(list.Get(5), nullptr);
    EXPECT_EQ(list.GetStr(5), QString());
    EXPECT_FALSE(list.Has(5));
    EXPECT_EQ(PCharOrDefault(list.Get(5), "def"), "def");
    EXPECT_EQ(PCharOrDefault(list.Get(0), "def"), "abc");

    // With six items, -1, 6 (one past the end) and 100 are all out of range, and each of reads and
    // writes throws EListError.
    for (int bad : {-1, 6, 100}) {
        EXPECT_THROW(list.Get(bad), EListError) << bad;
        EXPECT_THROW(list.GetStr(bad), EListError) << bad;
        EXPECT_THROW(list.Put(bad, "x"), EListError) << bad;
    }
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.IndexOf("abc"), -1);
}

// Readers and writers at once: every reader sees either the old or the new
// text of an item, never a freed block (run under the sanitizers).
TEST(SmsPCharList, ReadersAndWritersAtOnce)
{
    TPCharList list;
    for (int i = 0; i < 64; ++i)
        list.AddStr(QStringLiteral("item%1").arg(i));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int k = 0; !stop; ++k) {
                const int i = k % 64;
                list.PutStr(i, QStringLiteral("item%1").arg(i));
                if (w == 0 && k % 7 == 0 && k < 1400)
                    list.AddStr(QStringLiteral("extra"));
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            for (int k = 0; k < 3000; ++k) {
                const int i = k % 64;
                if (list.GetStr(i) != QStringLiteral("item%1").arg(i))
                    ++bad;
                // "extra" never equals "ITEMi", so even while the list grows the last match stays
                // at index i.
                if (list.IndexOf(QStringLiteral("ITEM%1").arg(i)) != i)
                    ++bad;
            }
        });
    // Readers (threads 2 and 3) are joined first because the writers loop until stop is set;
    // joining a writer before that would never return.
    threads[2].join();
    threads[3].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(SmsText, FormsOfATwoLineText)
{
    const QString entered = QStringLiteral("a\r\nb");
    // The stored form turns CR LF into "!#", the display form into two spaces, and unpacking gives
    // back the entered text.
    const QString stored = PackSmsText(entered);
    EXPECT_EQ(stored, "a!#b");
    EXPECT_EQ(SmsTextToDisplay(stored), "a  b");
    EXPECT_EQ(UnpackSmsText(stored), entered);
    EXPECT_EQ(CommaToDot("1,5,0"), "1.5.0");
}

// The gateway's figures: only a finite number is a number; the rest is
// unknown and leaves the value as it was.
TEST(SmsText, GatewayFiguresAreFiniteNumbersOrUnknown)
{
    const struct {
        const char *text;
        bool known;
        double value;
    } cases[] = {
        {"100", true, 100},   {" 0,75 ", true, 0.75}, {"-2.5", true, -2.5}, {"1e3", true, 1000},
        {"", false, 0},       {"abc", false, 0},      {"NaN", false, 0},    {"nan", false, 0},
        {"NAN", false, 0},    {"inf", false, 0},      {"-inf", false, 0},   {"+INF", false, 0},
        {"Infinity", false, 0}, {"-infinity", false, 0}, {"1e400", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The value -7 is left there to show that a failed read does not touch the output; " 0,75
        // " shows that spaces are trimmed and a comma is read as the decimal point, and "1e400"
        // fails as it overflows a double.
        double v = -7;
        EXPECT_EQ(SmsReadNumber(QString::fromLatin1(c.text), v), c.known);
        EXPECT_EQ(v, c.known ? c.value : -7);
    }
}

// A figure times the currency's factor: an amount that is not finite is as
// unknown as a figure that is not a number, in every currency of the table
// (a currency outside it converts nothing); the amount's text never reads
// "inf".
TEST(SmsText, AmountsTooLargeForTheCurrencyAreUnknown)
{
    const struct {
        const char *credits, *valuta;
        bool known;
        double amount;
    } cases[] = {
        {"2", "в рублях", true, 3},
        {"6e12", "в рублях", true, 9e12},
        {"7e12", "в рублях", false, 0},  // 1.05e13 roubles: beyond the bound
        {"9999999999999.99", "в кредитах", true, 9999999999999.99},
        {"1e13", "в кредитах", false, 0},
        {"-1e13", "в кредитах", false, 0},
        {"1e14", "в евро", false, 0},     // 3.6e12 euros, but 1e14 credits
        {"1.1e308", "в рублях", false, 0},
        {"1.2e308", "в рублях", false, 0},
        {"-1.7e308", "в рублях", false, 0},
        {"1.7e308", "в кредитах", false, 0},
        {"inf", "в кредитах", false, 0},
        {"abc", "в рублях", false, 0},
        {"2", "в юанях", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.credits) + " " + c.valuta);
        // Cases trace the bound: 2 roubles give 3 (factor 1.5), 6e12 gives 9e12 and is known, 7e12
        // gives 1.05e13 and is not; 9999999999999.99 credits pass while 1e13 and -1e13 fail, in
        // either sign.
        const TSmsCurrency currency = SmsCurrency(QString::fromUtf8(c.valuta));
        double amount = -7;
        EXPECT_EQ(currency.Amount(QString::fromLatin1(c.credits), amount), c.known);
        EXPECT_EQ(amount, c.known ? c.amount : -7);
        // For the currency outside the table Amount fails, yet Shows still holds for the plain
        // figure "2".
        EXPECT_EQ(currency.Shows(QString::fromLatin1(c.credits)),
                  c.known || (!currency.known() && QString::fromLatin1(c.credits) == "2"));
    }
    double amount = -7;
    // Factor 0 does not rescue 1e308, so the figure in credits is checked as well; a figure that
    // counts times 0 gives 0.
    EXPECT_FALSE(SmsReadAmount("1e308", 2, amount));
    EXPECT_FALSE(SmsReadAmount("1e308", 0, amount));
    EXPECT_TRUE(SmsReadAmount("5", 0, amount));
    EXPECT_EQ(amount, 0);
    // Infinities, NaN and any magnitude from 1e13 upward print as "?", while 9999999999999.99
    // prints in full.
    for (const double v : {HUGE_VAL, -HUGE_VAL, std::nan(""), 1e13, -1e13, 1e308})
        EXPECT_EQ(SmsAmountText(v), "?");
    EXPECT_EQ(SmsAmountText(9999999999999.99), "9999999999999.99");
}

// Which unknown figures are unknown for being too large to count (said
// so): figures written in figures beyond the bound, in credits or in the
// currency, and beyond any double; not the words "inf" and "NaN" (no
// number given), nor a figure that counts.
TEST(SmsText, FiguresTooLargeToCount)
{
    const struct {
        const char *credits;
        double factor;
        bool tooLarge;
    } cases[] = {
        {"1e308", 1, true},     {"1e400", 1, true},   {"-1e400", 1, true},  {" 1,5e13 ", 1, true},
        {"7e12", 1.5, true},    {"7e12", 1, false},   {"1e14", 0.036, true}, {"100", 1.5, false},
        {"inf", 1, false},      {"-inf", 1, false},   {"Infinity", 1, false}, {"NaN", 1, false},
        {"", 1, false},         {"abc", 1, false},    {"1e13x", 1, false},  {"1.7976931348623157e308", 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.credits) + " x" + std::to_string(c.factor));
        // "1e13x" is not a number at all, so it is not too large; 7e12 counts at factor 1 but not
        // at 1.5. Only the one way is checked: too large means SmsReadAmount fails.
        EXPECT_EQ(SmsAmountTooLarge(QString::fromLatin1(c.credits), c.factor), c.tooLarge);
        double amount = 0;
        if (c.tooLarge) {
            EXPECT_FALSE(SmsReadAmount(QString::fromLatin1(c.credits), c.factor, amount));
        }
    }
}

TEST(SmsText, PartCounts)
{
    // Cyrillic parts hold 67 characters once a text is split: 134 is 2 parts, 135 is 3, 335 is 5;
    // the count stops at 6 however long the text, as 5000 Latin letters show.
    const QString cyr = QStringLiteral("ж");
    const QString lat = QStringLiteral("z");
    struct Case {
        QString text;
        int parts;
    } cases[] = {
        {QString(), 1},
        {cyr.repeated(70), 1},
        {cyr.repeated(71), 2},
        {cyr.repeated(134), 2},
        {cyr.repeated(135), 3},
        {cyr.repeated(335), 5},
        {cyr.repeated(336), 6},
        {lat.repeated(150), 1},
        {lat.repeated(151), 2},
        {lat.repeated(449), 3},
        {lat.repeated(450), 4},
        {lat.repeated(755), 5},
        {lat.repeated(756), 6},
        {lat.repeated(5000), 6},
        // One "ё" makes the whole text Cyrillic.
        {lat.repeated(70) + QStringLiteral("ё"), 2},
        // CR LF counts two characters.
        {lat.repeated(148) + QStringLiteral("\r\n"), 1},
        {lat.repeated(149) + QStringLiteral("\r\n"), 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SmsPartCount(c.text), c.parts) << c.text.size() << " chars";
    EXPECT_TRUE(HasCyrillic(QStringLiteral("abcЁ")));
    EXPECT_FALSE(HasCyrillic(QStringLiteral("abc №5")));  // "№" is not a letter
}

TEST(SmsComposerText, CounterBoundsTable)
{
    struct Case {
        QString text;
        int parts, left;
        bool over;
    };
    const QChar zh(0x0416);
    // Unlike SmsPartCount, the counter gives 0 parts for an empty text and lets one Latin part
    // reach 160; 71 Cyrillic characters leave 63 (134 minus 71), 403 go over the bound and then
    // report 0 parts and 0 left, and "ab\r\ncd" leaves 154 since CR LF counts as two characters.
    const Case cases[] = {
        {QString(), 0, 0, false},
        {QString(70, zh), 1, 0, false},       {QString(71, zh), 2, 63, false},
        {QString(134, zh), 2, 0, false},      {QString(402, zh), 6, 0, false},
        {QString(403, zh), 0, 0, true},       {QString(160, 'a'), 1, 0, false},
        {QString(161, 'a'), 2, 152, false},   {QString(773, 'a'), 6, 152, false},
        {QString(925, 'a'), 6, 0, false},     {QString(926, 'a'), 0, 0, true},
        {QString(69, 'a') + QChar(0x0451), 1, 0, false},
        {QString(69, 'a') + QChar(0x2116), 1, 0, false},
        {"ab\r\ncd", 1, 154, false},
    };
    for (const Case &c : cases) {
        const TSmsComposerCount n = SmsComposerCount(c.text);
        EXPECT_EQ(n.parts, c.parts) << c.text.size();
        EXPECT_EQ(n.left, c.left) << c.text.size();
        EXPECT_EQ(n.over, c.over) << c.text.size();
    }
}

TEST(SmsComposerText, NumbersNamesAndFiles)
{
    // A leading 8 is turned into 7 for the first number but kept for the third, so the rule
    // depends on more than the first digit; the 70-digit input comes back cut to 60.
    EXPECT_EQ(NormalizeSmsPhone("8 (916) 123-45-67"), "79161234567");
    EXPECT_EQ(NormalizeSmsPhone("+7 (495) 123-45-67"), "+74951234567");
    EXPECT_EQ(NormalizeSmsPhone("8-495-123-45-67"), "84951234567");
    EXPECT_EQ(NormalizeSmsPhone(QString(70, '1')).size(), 60);
    // Only digits after an optional leading "+" reach the gateway.
    const std::pair<QString, bool> deliverable[] = {
        {"79161234567", true},  {"+74951234567", true}, {"84951234567", true},
        {"8.916.123.45.67", false}, {"7916123456x", false}, {"7+916", false}, {"++7916", false},
        {"+", false},           {"", false},            {"7916\t123", false}, {"７９１６", false},
    };
    for (const auto &[raw, ok] : deliverable)
        EXPECT_EQ(SmsPhoneDeliverable(NormalizeSmsPhone(raw)), ok) << raw.toStdString();
    // Angle brackets become round ones, "/", "\", ":" and the tab are dropped, and the date is
    // appended as dd.MM.yyyy before ".sms".
    EXPECT_EQ(ProposedSmsFileName("<a>/b\\c:d\te", QDate(2026, 3, 5)), "(a)bcde 05.03.2026.sms");
    // A text whose only content is on the seventh line counts as empty, while a space on the
    // second line does not.
    EXPECT_TRUE(SmsTextIsEmpty("\r\n\r\n\r\n\r\n\r\n\r\nseventh"));
    EXPECT_FALSE(SmsTextIsEmpty("\r\n \r\n"));
    QString subject = "old", text;
    // SmsFileBytes and ParseSmsFile round-trip subject and text; the Cyrillic header form must be
    // in CP1251, and input with no header clears the old subject and keeps every line as text.
    ParseSmsFile(SmsFileBytes("Тема", "a\r\nb"), subject, text);
    EXPECT_EQ(subject, "Тема");
    EXPECT_EQ(text, "a\r\nb");
    ParseSmsFile(toCp1251("Тема сообщения: x\r\nВложенные файлы: y\r\n\r\nz\r\n"), subject, text);
    EXPECT_EQ(subject, "x");
    EXPECT_EQ(text, "z");
    ParseSmsFile("one\r\ntwo", subject, text);
    EXPECT_EQ(subject, "");
    EXPECT_EQ(text, "one\r\ntwo");
}

TEST(SmsComposerText, CurrencyAndHistoryTexts)
{
    // 10 dollars give 0.5, 2 roubles give 3, and 0.0125 is rounded to two decimals.
    EXPECT_EQ(SmsAmountText(10 * SmsCurrency("в долларах").factor), "0.5");
    EXPECT_EQ(SmsAmountText(2 * SmsCurrency("в рублях").factor), "3");
    EXPECT_EQ(SmsAmountText(0.0125), "0.01");
    EXPECT_FALSE(SmsCurrency("в юанях").known());
    EXPECT_EQ(SmsCurrency("в кредитах").priceHeader, "Цена, кредиты");
    // The percent has at most one decimal (1 of 3 is 33.3), and no sends give an empty text
    // instead of a division by zero.
    EXPECT_EQ(SmsSuccessPercent(10, 7), "70");
    EXPECT_EQ(SmsSuccessPercent(3, 1), "33.3");
    EXPECT_EQ(SmsSuccessPercent(0, 0), "");
    // "Received" needs both a status of 1 and a time; status 0 gives nothing even with a time.
    EXPECT_EQ(SmsConfirmText(1, QVariant()), "ожидается");
    EXPECT_EQ(SmsConfirmText(1, "2026-01-01 10:00:00"), "получено");
    EXPECT_EQ(SmsConfirmText(0, "2026-01-01 10:00:00"), "");
}
