// Envelopes without the window: the layout stores on a real database, the
// geometry of a built page, the report variables, a PDF of three envelopes
// read back with pdftotext, and a layout turned onto portrait paper.
#include "schema_support.h"

#include "envelopelayout.h"
#include "envelopereport.h"
#include "fibinifile.h"
#include "postaladdress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using qztest::Mode;

namespace {

void ensureApp()
{
    if (!QApplication::instance()) {
        // The QApplication keeps using argc and argv for its whole life, so both are static. The
        // instance is made with new and never deleted, so it stays for the rest of the test
        // process, and later calls find it and do nothing. Every test that measures text, builds a
        // page or loads a picture calls this first.
        static int argc = 1;
        static char name[] = "test_envelope";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Builds a QFont from a family, a point size and a bold flag. The store test adds italic to one of
// these and expects the font's text to round-trip through the database.
QFont font(const char *family, int points, bool bold = false)
{
    QFont f(QString::fromLatin1(family));
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// A C5 envelope on landscape paper, the sender at the top left, the
// recipient at the lower right.
EnvelopeLayout knownLayout()
{
    // Starts from withDefaultFonts so that every font field has a value, then sets the geometry in
    // millimetres. The geometry test converts millimetres at 3.6 units each, so 10 mm becomes 36
    // and 40 mm becomes 144.
    EnvelopeLayout l = EnvelopeLayout::withDefaultFonts();
    l.pgSize = 28;  // C5, 162 × 229 mm
    // With pgOr 1 and no rotation, the page is 229 mm wide and 162 mm high, as the geometry test
    // checks in tenths: 2290 × 1620.
    l.pgOr = 1;
    l.rotate90 = false;
    l.paperName = QStringLiteral("Envelope C5");
    // fromTop marks the sender block's lower edge, not its upper one. At 3.6 units per mm, 40 mm
    // becomes 144, the bottom ruled line. The block's 30 mm (108 units) reaches up to 36, and 90
    // mm gives a width of 324. With three lines the pitch is (144 − 36) div 3 = 36.
    l.fromTop = 40, l.fromLeft = 10, l.fromHeight = 30, l.fromWidth = 90, l.fromLineCnt = 3;
    // 25 × 8 mm becomes 90 × 29 units (28.8 rounded). The box sits at the block's right edge, 36 +
    // 324 − 90 = 270, on the bottom line at 144.
    l.indexFromWidth = 25, l.indexFromHeight = 8;
    // As for the sender, whereTop is the recipient block's lower line: 130 mm becomes 468, 50 mm
    // reaches up to 288, and the block runs from 396 for 396 units.
    l.whereTop = 130, l.whereLeft = 110, l.whereHeight = 50, l.whereWidth = 110;
    // The name lines and address lines share the block: 180 div (2 + 3 − 1) = 45 units per line.
    l.whoLineCnt = 2, l.whereLineCnt = 3;
    // 30 × 9 mm becomes a 108 × 32 box (32.4 rounded), placed under the last address line at 468.
    l.indexWhereWidth = 30, l.indexWhereHeight = 9;
    l.printOnClear = true;
    l.printIndex = true;
    // The left offset of 15 mm becomes 54. The top is 25 mm above the 162 mm edge: (162 − 25) ×
    // 3.6 = 493.2, so 493.
    l.bigIndexLeft = 15, l.bigIndexBottom = 25;
    // At 5 mm down and 180 mm across, the number lands at (18, 648) before the absX/absY shift.
    l.inn = true, l.innTop = 5, l.innLeft = 180;
    // Every view is shifted by Round(2 × 3.6) = 7 across and Round(1 × 3.6) = 4 down; the geometry
    // test calls these ox and oy.
    l.absX = 2, l.absY = 1;
    return l;
}

// The sender's firm, two address lines and an index. The store joins the lines with CR LF when it
// writes them.
EnvelopeSender sender()
{
    return {QStringLiteral("ООО «Ромашка»"), {QStringLiteral("ул. Ленина, д. 1"), QStringLiteral("г. Тверь")},
            QStringLiteral("170000")};
}

// Three client rows keyed by column name, each with its own gap. Row 0 has a placeholder region,
// row 1 an empty CHIEF, and row 2 a placeholder NAME_SMALL. The variable and PDF tests expect
// every placeholder to be left out of what prints.
TableEnvelopeRows threeClients()
{
    TableEnvelopeRows rows;
    rows.rows = {
        {{"NAME_SMALL", "ЗАО Альфа"}, {"CHIEF", "Иванов И. И."}, {"ADDRESS", "ул. Мира, 5"}, {"CITY", "Москва"},
         {"REGION", "нет информации"}, {"COUNTRY", "Россия"}, {"POSTINDEX", "101000"}, {"INN", "7701000001"}},
        {{"NAME_SMALL", "ООО Бета"}, {"CHIEF", ""}, {"ADDRESS", "пр. Победы, 12"}, {"CITY", "Казань"},
         {"REGION", "Татарстан"}, {"COUNTRY", "Россия"}, {"POSTINDEX", "420000"}, {"INN", "1600000002"}},
        {{"NAME_SMALL", "нет информации"}, {"CHIEF", "Петров П. П."}, {"ADDRESS", "ул. Садовая, 3"},
         {"CITY", "Омск"}, {"REGION", "Омская обл."}, {"COUNTRY", "Россия"}, {"POSTINDEX", "644000"},
         {"INN", "5500000003"}},
    };
    return rows;
}

EnvelopeBuild build(const EnvelopeLayout &l)
{
    // Works on a copy of the template page. The dataset name is set on that page before the build
    // and on the result after it.
    ReportPage working = EnvelopeTemplate();
    RenameTemplateDataSet(working, QStringLiteral("MainForm.QueryClients"));
    // The page size has to be in place before BuildEnvelope runs. The build measures from it, as
    // the big index, set a fixed distance above the lower edge, shows.
    working.size = PageSizeOf(l);
    EnvelopeBuild b = BuildEnvelope(working, l, sender());
    b.dataSetName = QStringLiteral("MainForm.QueryClients");
    return b;
}

// Returns the program's standard output decoded as UTF-8, and ignores standard error. It returns
// an empty string if the program does not finish within 30 seconds or cannot start. Assertions on
// that text then fail and print the empty output.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Each test gets an embedded session on its own fresh copy of the template database, plus a
// temporary folder that QTemporaryDir removes when the fixture goes.
class EnvelopeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        s.open(Mode::Embedded, schematest::copyTemplate(QStringLiteral("envlp")), false);
        folder = dir.path() + QLatin1Char('/');
    }
    schematest::Session s;
    QTemporaryDir dir;
    QString folder;
};

}  // namespace

TEST_F(EnvelopeStoreTest, LayoutIsSavedReloadedAndChosenAsTheLastOne)
{
    EnvelopeLayout saved = knownLayout();
    // The pairs are (part, checked): the order is 3, 2, 1, 0 with part 2 unticked. The store is
    // expected to write this as "3;2;1;0" and "1;0;1;1".
    saved.address = {{3, true}, {2, false}, {1, true}, {0, true}};
    saved.whereName = 3;
    saved.rbFirmFIO = false, saved.rbFIO = true;
    saved.fdWhereName = font("Times New Roman", 16, true);
    saved.fdWhereName.setItalic(true);
    // A non-ASCII logo path checks that the text survives the database round trip unchanged.
    saved.logo = true, saved.logoPath = QStringLiteral("/tmp/логотип.bmp"), saved.logoTop = 7, saved.logoLeft = 9;
    saved.fromLineSpacing = 4, saved.whereLineSpacing = 6, saved.whereNameLineSpacing = 2;
    {
        // The writing store lives only inside this block. The checks after it read back what
        // reached the database, first through a raw ini view of the ENVLP part and then through a
        // second store.
        EnvelopeStore store(s, folder);
        store.WriteLayout(QStringLiteral("Малый"), saved);
        store.WriteLayout(QStringLiteral("Большой C5"), knownLayout());
        // Names are given in mixed case here; ReadLayoutNames returns them in upper case, and the
        // reads below look them up that way.
        store.WriteLayoutNames({QStringLiteral("Малый"), QStringLiteral("Большой C5")});
        EXPECT_TRUE(store.WriteSender(sender()));
        store.WriteLastLayout(1);
    }
    // Stored as the Part's keys and texts.
    TFIBIniFile ini(s, QStringLiteral("ENVLP"));
    EXPECT_EQ(ini.ReadString("Names", "item0"), "Малый");
    // The section holds 31 keys for only two names. Together with the next check, this shows that
    // ReadString returns its default for a key that exists with an empty value.
    EXPECT_EQ(ini.ReadString("Names", "item2", "-"), "-");  // empty past the end
    EXPECT_EQ(ini.ReadSection("Names").size(), 31);  // every slot is written
    EXPECT_EQ(ini.ReadString("Малый", "CLBWhere"), "3;2;1;0");
    EXPECT_EQ(ini.ReadString("Малый", "CLBWhereChecked"), "1;0;1;1");
    // A font is stored as one text of fields joined by "|". Bold together with the italic set
    // above comes out as style 3.
    EXPECT_EQ(ini.ReadString("Малый", "FDWhereName"), "Times New Roman|16|3|0|204");
    EXPECT_EQ(ini.ReadString("Малый", "pgSize"), "28");
    EXPECT_EQ(ini.ReadString("Малый", "CBRotate90"), "0");
    // rus_name keeps the layout name as it was written, before any upper-casing.
    EXPECT_EQ(ini.ReadString("Малый", "rus_name"), "Малый");
    TFIBIniFile settings(s, QStringLiteral("INITABLE"));
    // The sender's address lines are joined with CR LF into a single value in a different part,
    // INITABLE.
    EXPECT_EQ(settings.ReadString("Property", "FromAddr"), "ул. Ленина, д. 1\r\nг. Тверь");

    EnvelopeStore again(s, folder);
    EXPECT_EQ(again.ReadLayoutNames(), (QStringList{"МАЛЫЙ", "БОЛЬШОЙ C5"}));
    // The last-layout index comes back as the 1 written above, the second name.
    EXPECT_EQ(again.ReadLastLayout(), 1);
    EnvelopeLayout read = EnvelopeLayout::withDefaultFonts();
    again.ReadLayout(QStringLiteral("МАЛЫЙ"), read);
    EXPECT_EQ(read.pgSize, 28);
    EXPECT_EQ(read.pgOr, 1);
    EXPECT_FALSE(read.rotate90);
    EXPECT_EQ(read.whereName, 3);
    EXPECT_TRUE(read.rbFIO);
    EXPECT_FALSE(read.rbFirmFIO);
    ASSERT_EQ(read.address.size(), 4);
    EXPECT_EQ(read.address[0].part, 3);
    EXPECT_FALSE(read.address[1].checked);
    EXPECT_EQ(FontToText(read.fdWhereName), "Times New Roman|16|3|0|204");
    EXPECT_EQ(FontToCaption(read.fdWhereName), "Times New Roman, 16, жирный, курсив");
    // Each pair copies a read value next to the value written earlier, so one loop covers the
    // plain integer fields.
    for (auto [got, want] : std::vector<std::pair<int, int>>{{read.fromTop, 40},
                                                             {read.whereHeight, 50},
                                                             {read.whoLineCnt, 2},
                                                             {read.whereLineCnt, 3},
                                                             {read.absX, 2},
                                                             {read.logoLeft, 9},
                                                             {read.fromLineSpacing, 4},
                                                             {read.whereLineSpacing, 6},
                                                             {read.whereNameLineSpacing, 2},
                                                             {read.bigIndexBottom, 25}})
        EXPECT_EQ(got, want);
    EXPECT_EQ(read.logoPath, "/tmp/логотип.bmp");
    EXPECT_TRUE(read.printOnClear && read.printIndex && read.inn && read.logo);
    const EnvelopeSender back = again.ReadSender();
    EXPECT_EQ(back.firm, sender().firm);
    EXPECT_EQ(back.addrLines, sender().addrLines);
    EXPECT_EQ(back.index, "170000");

    // A layout with no keys takes the defaults; stored line counts of 0
    // show as 1, spacings are clamped; fonts stay as shown.
    ini.WriteString("Пустой", "EFromLineCnt", "0");
    // Only these two keys exist in the new section; every other field has to come from defaults.
    ini.WriteString("Пустой", "EWhereLineSpacing", "250");
    // Starting from knownLayout shows that ReadLayout overwrites fields whose keys are missing.
    // pgSize returns to 9 and bigIndexLeft to 10, though knownLayout had 28 and 15. The font
    // fields are the exception and keep knownLayout's values.
    EnvelopeLayout empty = knownLayout();
    again.ReadLayout(QStringLiteral("Пустой"), empty);
    EXPECT_EQ(empty.fromLineCnt, 1);
    EXPECT_EQ(empty.whoLineCnt, EnvelopeLayout().whoLineCnt);
    // A stored spacing of 250 is clamped to 100.
    EXPECT_EQ(empty.whereLineSpacing, 100);
    EXPECT_EQ(empty.pgSize, 9);
    EXPECT_EQ(empty.bigIndexLeft, 10);
    EXPECT_EQ(empty.bigIndexBottom, 30);
    EXPECT_TRUE(empty.rotate90);
    // With no keys, the paper is A4 (code 9), so its height text is "297".
    EXPECT_EQ(empty.sizeHeight, "297");
    EXPECT_EQ(FontToText(empty.fdWhere), FontToText(knownLayout().fdWhere));

    // A value that is not a whole number stops the reading there.
    ini.WriteString("Пустой", "EWhereTop", "12mm");
    EnvelopeLayout bad;
    EXPECT_THROW(again.ReadLayout(QStringLiteral("Пустой"), bad), EnvelopeConversionError);
    // The fields are read in turn and the read stops at the bad key. fromLineCnt was read earlier
    // from the stored 0 and is already 1.
    EXPECT_EQ(bad.fromLineCnt, 1);  // read before the fault
}

// A fresh database: the template's envelopes, and a layout with no keys
// yet (a new one), put the sender, the recipient and their indexes on the
// page, and the PDF of each shows the recipient.
TEST_F(EnvelopeStoreTest, FreshDatabaseEnvelopesAndANewLayoutLieOnTheirPages)
{
    EnvelopeStore store(s, folder);
    // A fresh copy of the template database holds exactly these two layouts.
    ASSERT_EQ(store.ReadLayoutNames(), (QStringList{QStringLiteral("КОНВЕРТ C5"), QStringLiteral("КОНВЕРТ DL")}));
    const TableEnvelopeRows rows = threeClients();
    // Each case gives a layout name, the paper code it should resolve to and its size in tenths of
    // a millimetre. The layout name НОВЫЙ has no keys, so it resolves to A4 portrait, 2100 × 2970.
    const struct {
        const char *name;
        int paper, widthTenths, heightTenths;
    } cases[] = {{"КОНВЕРТ C5", 28, 2290, 1620}, {"КОНВЕРТ DL", 27, 2200, 1100}, {"НОВЫЙ", 9, 2100, 2970}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopeLayout l = EnvelopeLayout::withDefaultFonts();
        store.ReadLayout(QString::fromUtf8(c.name), l);
        const EnvelopePageSize page = PageSizeOf(l);
        EXPECT_EQ(page.paperCode, c.paper);
        EXPECT_EQ(page.widthTenths, c.widthTenths);
        EXPECT_EQ(page.heightTenths, c.heightTenths);
        const EnvelopeBuild b = build(l);
        // The whole paper in report units. Every named view must lie inside it, with a visible,
        // non-zero height.
        const QRect paper(0, 0, b.page.widthUnits(), b.page.heightUnits());
        for (const char *n : {"MFromName", "MFrom", "MIndexFrom", "MWhereName", "MWhere", "MIndexWhere"}) {
            const ReportView *v = b.page.find(QString::fromLatin1(n));
            ASSERT_TRUE(v) << n;
            EXPECT_TRUE(v->visible) << n;
            EXPECT_GT(v->height, 0) << n;
            EXPECT_TRUE(paper.contains(v->rect())) << n << " " << v->left << "," << v->top << " " << v->width << "x"
                                                   << v->height << " on " << paper.width() << "x" << paper.height();
        }
        // Left and right only hold on an unturned page. A layout with no keys reads rotate90 as
        // true, so this check does not apply to it.
        if (!l.rotate90) {
            // Across the page: the sender at the top left, the recipient
            // lower and to the right.
            EXPECT_LT(b.page.find("MFrom")->top, b.page.find("MWhereName")->top);
            EXPECT_LT(b.page.find("MFrom")->left, b.page.find("MWhere")->left);
        }
        const QString path = dir.path() + "/" + QString::fromUtf8(c.name) + ".pdf";
        ASSERT_TRUE(WriteEnvelopesPdf(path, b, rows));
        // Runs of blanks and line breaks are collapsed to single blanks, so a value wrapped across
        // lines in the PDF still matches.
        const QString text = run("pdftotext", {"-raw", path, "-"}).replace(QRegularExpression("\\s+"), " ");
        for (const char *t : {"ЗАО Альфа", "Иванов И. И.", "ул. Мира, 5", "Москва", "101000", "ООО «Ромашка»"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << "\n" << text.toStdString();
    }
}

// The paper list speaks Russian and gives each paper's size.
TEST(EnvelopeTexts, PaperNamesAreRussianWithTheirSizes)
{
    EXPECT_EQ(PaperDisplayName(28), QStringLiteral("Конверт C5 (162 x 229 мм)"));
    EXPECT_EQ(PaperDisplayName(27), QStringLiteral("Конверт DL (110 x 220 мм)"));
    EXPECT_EQ(PaperDisplayName(9), QStringLiteral("A4 (210 x 297 мм)"));
    EXPECT_EQ(PaperDisplayName(kPaperCustom), QStringLiteral("Пользовательский размер"));
    // A paper code not in the list gives an empty name.
    EXPECT_TRUE(PaperDisplayName(12345).isEmpty());
    // The fallback list must also be Russian. Every entry ends with its size in millimetres,
    // except the custom size.
    for (const PaperEntry &e : FallbackPaperList()) {
        EXPECT_FALSE(e.name.contains(QStringLiteral("Envelope"))) << e.name.toStdString();
        EXPECT_TRUE(e.name.endsWith(QStringLiteral(" мм)")) || e.code == kPaperCustom) << e.name.toStdString();
    }
}

TEST_F(EnvelopeStoreTest, SenderAddressLongerThanItsColumnIsRefused)
{
    EnvelopeStore store(s, folder);
    ASSERT_TRUE(store.WriteSender(sender()));
    // Each value holds at most 250 characters.
    EXPECT_EQ(store.ValueCapacity(), 250);
    EnvelopeSender tooLong = sender();
    // 125 + 2 + 125 characters once joined with CR LF.
    tooLong.addrLines = {QString(125, QChar(0x0416)), QString(125, QLatin1Char('x'))};
    QString reason;
    // The refusal reports the joined length of 252, not the length of either line.
    EXPECT_FALSE(store.WriteSender(tooLong, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("252"))) << reason.toStdString();
    // After the refusal, the earlier sender is still stored unchanged.
    EXPECT_EQ(store.ReadSender().addrLines, sender().addrLines);  // nothing written
    // 124 + 2 + 124 = 250 fits exactly, so the limit includes 250. Each line uses 0x0416, which is
    // above the ASCII range, and the value is still accepted. So the limit counts characters, not
    // UTF-8 bytes.
    tooLong.addrLines = {QString(124, QChar(0x0416)), QString(124, QLatin1Char('x'))};
    EXPECT_TRUE(store.WriteSender(tooLong, &reason));
    EXPECT_EQ(store.ReadSender().addrLines, tooLong.addrLines);
}

TEST(EnvelopeTexts, FontsAndAddressPartsAsTexts)
{
    ensureApp();
    struct Case {
        const char *text;
        const char *after;  // FontToText of the font read
    };
    const Case cases[] = {
        {"Arial|14|1|-16777208|204", "Arial|14|1|0|204"},
        {"Times New Roman|11|14|0|204", "Times New Roman|11|14|0|204"},
        {"Arial|9", "Arial|9|0|0|204"},             // stops at the missing part
        {"Arial||1", "Arial|12|0|0|204"},           // and at the empty one
        {"", "Liberation Serif|12|0|0|204"},        // an empty text changes nothing
    };
    for (const Case &c : cases) {
        // Each case starts from a known base font, so the fields a text leaves unread show up in
        // the result.
        QFont f(QStringLiteral("Liberation Serif"));
        f.setPointSize(12);
        FontFromText(QString::fromUtf8(c.text), f);
        EXPECT_EQ(FontToText(f), QString::fromUtf8(c.after)) << c.text;
    }
    QFont f;
    // A size that is not a number throws, unlike an empty or missing one.
    EXPECT_THROW(FontFromText(QStringLiteral("Arial|big"), f), EnvelopeConversionError);

    // The empty entry in the order text is skipped, so there are three parts. The ticks are
    // matched by position, and the third part has no tick at its position.
    const AddressParts parts = AddressPartsFromText(QStringLiteral("2;0;;3"), QStringLiteral("0;1"));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].part, 2);
    EXPECT_FALSE(parts[0].checked);
    EXPECT_TRUE(parts[1].checked);
    EXPECT_FALSE(parts[2].checked);  // no mark at its position
    QString order, checked;
    AddressPartsToText(parts, order, checked);
    // On writing, the empty entry is gone and each part gets an explicit 0 or 1.
    EXPECT_EQ(order, "2;0;3");
    EXPECT_EQ(checked, "0;1;0");
    try {
        // Only part numbers 0 to 3 are accepted, so 4 throws.
        AddressPartsFromText(QStringLiteral("0;4"), QStringLiteral("1;1"));
        ADD_FAILURE() << "part 4 accepted";
    } catch (const EnvelopeConversionError &e) {
        EXPECT_EQ(e.message(), "Недопустимы номер элемента адреса");
    }
    // The caption is matched whatever its letter case, and gives the client column it stands for.
    EXPECT_EQ(AddressPartColumn(QStringLiteral("населенный ПУНКТ")), "CITY");
}

TEST(EnvelopeBuildTest, PageGeometryOfAKnownLayout)
{
    ensureApp();
    const EnvelopeLayout l = knownLayout();
    const EnvelopeBuild b = build(l);
    const ReportPage &p = b.page;
    ASSERT_FALSE(b.rotated);
    // C5 landscape: 229 × 162 mm.
    EXPECT_EQ(p.size.widthTenths, 2290);
    EXPECT_EQ(p.size.heightTenths, 1620);
    // The band covers the whole page: 2290 × 0.36 = 824.4 becomes 824, and 1620 × 0.36 = 583.2
    // becomes 583.
    EXPECT_EQ(p.find("MasterData1")->rect(), QRect(0, 0, 824, 583));

    const int ox = 7, oy = 4;  // Round(2 × 3.6), Round(1 × 3.6)
    auto v = [&](const char *n) { return *p.find(QString::fromLatin1(n)); };
    using TM = TextMeasure;
    // A caption line starts after its caption text. Its width is the caption's width plus 2,
    // measured in the caption font.
    const int captionW = TM::width(l.fdWhoFrom, QStringLiteral("От кого")) + 2;
    const int hLine = TM::height(l.fdFrom, QStringLiteral("Ту"));

    // Sender block: point A at 10 mm / 40 mm, 30 mm high, 90 mm wide.
    EXPECT_EQ(v("MIndexFrom").rect(), QRect(36 + 234 + ox, 36 + 108 + oy, 90, 29));
    EXPECT_EQ(v("LFromDown").rect(), QRect(36 + ox, 144 + oy, 324, 0));
    EXPECT_EQ(v("LFromName").rect(), QRect(36 + captionW + ox, 36 + oy, 324 - captionW, 0));
    EXPECT_EQ(v("LFrom").top, 36 + 36 + oy);  // pitch (144 − 36) div 3
    // With three lines the ruled lines sit at 36, 72, 108 and 144. LFrom1 is the last one above
    // the bottom line, and the template's LFrom2 has no place and is hidden.
    EXPECT_EQ(v("LFrom1").top, 144 - 36 + oy);
    EXPECT_TRUE(v("LFrom1").visible);
    EXPECT_FALSE(v("LFrom2").visible);
    // The text box starts one line height above the first address line, plus 1, so the text rests
    // on that line.
    EXPECT_EQ(v("MFrom").top, 72 - hLine + 1 + oy);
    // The text box reaches down to the bottom line plus the 29-unit index box plus 4.
    EXPECT_EQ(v("MFrom").top + v("MFrom").height, 144 + 29 + 4 + oy);
    EXPECT_EQ(v("MFromName").rect(), QRect(36 + ox, 36 - hLine + oy, 324, hLine));
    EXPECT_EQ(v("MFromNameText").left, 36 + ox);
    EXPECT_TRUE(v("MFromNameText").visible);  // blank envelope

    // Recipient block: point B at 110 mm / 130 mm, 50 mm high, 110 mm wide;
    // pitch 180 div (2 + 3 − 1) = 45.
    const int whoW = TM::width(l.fdWhoFrom, QStringLiteral("Кому")) + 2;
    const int whereW = TM::width(l.fdWhoFrom, QStringLiteral("Куда")) + 2;
    const int hName = TM::height(l.fdWhereName, QStringLiteral("Тру"));
    const int hAddr = TM::height(l.fdWhere, QStringLiteral("Тру"));
    // The name's first line is at 288, after the caption width; its second line follows one pitch
    // lower, at 333.
    EXPECT_EQ(v("LWhereName").rect(), QRect(396 + whoW + ox, 288 + oy, 396 - whoW, 0));
    EXPECT_EQ(v("LWhereName1").rect(), QRect(396 + ox, 288 + 45 + oy, 396, 0));
    // whoLineCnt is 2, so the third name line is hidden.
    EXPECT_FALSE(v("LWhereName2").visible);
    // The name text runs from one text height above 288 to the second name line, 45 units lower.
    EXPECT_EQ(v("MWhereName").rect(), QRect(396 + ox, 288 - hName + oy, 396, 45 + hName));
    // The address lines follow the name lines: 288 + 2 × 45 = 378, then 423 and 468. 468 is the
    // block's bottom, so LWhere3 is hidden.
    EXPECT_EQ(v("LWhere").rect(), QRect(396 + whereW + ox, 378 + oy, 396 - whereW, 0));
    EXPECT_EQ(v("LWhere1").top, 423 + oy);
    EXPECT_EQ(v("LWhere2").top, 468 + oy);
    EXPECT_FALSE(v("LWhere3").visible);
    EXPECT_EQ(v("MWhere").rect(), QRect(396 + ox, 378 - hAddr + oy, 396, 468 - 378 + hAddr));
    // The box sits under the last address line at 468, 108 × 32, and is framed on a blank
    // envelope.
    EXPECT_EQ(v("MIndexWhere").rect(), QRect(396 + ox, 468 + oy, 108, 32));
    EXPECT_TRUE(v("MIndexWhere").frame);
    EXPECT_EQ(v("MInn").rect().topLeft(), QPoint(648 + ox, 18 + oy));

    // Big index: 15 mm from the left, its top 25 mm above the 162 mm edge;
    // six cells 5 × 10 mm, 9 mm apart.
    const ReportView index = v("MIndex");
    // (162 − 25) × 3.6 = 493.2, so the top is at 493 before the oy shift.
    EXPECT_EQ(index.rect().topLeft(), QPoint(54 + ox, qRound((162 - 25) * 3.6) + oy));
    EXPECT_TRUE(index.visible && index.digitFrame);
    const QVector<QRect> cells = PostIndexCells(index);
    ASSERT_EQ(cells.size(), 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(cells[k], QRect(54 + ox + k * 32, 493 + oy, 18, 36)) << k;
    EXPECT_EQ(PostIndexSegments('1'), (QVector<int>{7, 2, 5}));
    // A character that is not a digit has no segments to draw.
    EXPECT_TRUE(PostIndexSegments('x').isEmpty());
    // With the logo off, the view is removed from the page, so find returns null instead of a
    // hidden view.
    EXPECT_FALSE(p.find("Logo"));  // no logo: the view goes

    // Not blank: captions and lines hidden, index frames off.
    EnvelopeLayout plain = l;
    plain.printOnClear = false;
    const EnvelopeBuild pb = build(plain);
    for (const char *n : {"MFromNameText", "LFromName", "LFrom1", "LWhere", "LWhere2"})
        EXPECT_FALSE(pb.page.find(QString::fromLatin1(n))->visible) << n;
    EXPECT_FALSE(pb.page.find("MIndexWhere")->frame);
    EXPECT_FALSE(pb.page.find("MIndex")->digitFrame);
}

TEST(EnvelopeBuildTest, RecipientVariables)
{
    ensureApp();
    const TableEnvelopeRows rows = threeClients();
    // Each case changes the layout, picks a row and gives the expected name and address texts
    // without the prefixes that the build puts before them.
    struct Case {
        const char *name;
        std::function<void(EnvelopeLayout &)> set;
        int row;
        const char *whereName;  // without the prefix
        const char *where;
    };
    const Case cases[] = {
        {"firm and person, two lines", [](EnvelopeLayout &) {}, 0, "ЗАО Альфа,\r\nИванов И. И.",
         "ул. Мира, 5, Москва, Россия"},
        {"firm and person, one line", [](EnvelopeLayout &l) { l.whoLineCnt = 1; }, 0, "ЗАО Альфа, Иванов И. И.",
         "ул. Мира, 5, Москва, Россия"},
        {"no name, no chief", [](EnvelopeLayout &) {}, 2, "Петров П. П.", "ул. Садовая, 3, Омск, Омская обл., Россия"},
        {"empty chief", [](EnvelopeLayout &) {}, 1, "ООО Бета", "пр. Победы, 12, Казань, Татарстан, Россия"},
        {"firm only", [](EnvelopeLayout &l) { l.rbFirmFIO = false, l.rbFirm = true; }, 0, "ЗАО Альфа",
         "ул. Мира, 5, Москва, Россия"},
        {"person only, contact field", [](EnvelopeLayout &l) { l.rbFirmFIO = false, l.rbFIO = true, l.whereName = 1; },
         0, "", "ул. Мира, 5, Москва, Россия"},
        {"country first, street unchecked",
         [](EnvelopeLayout &l) { l.address = {{3, true}, {2, true}, {1, true}, {0, false}}; }, 1, "ООО Бета",
         "Россия, Татарстан, Казань"},
        {"all parts unchecked",
         [](EnvelopeLayout &l) { l.address = {{0, false}, {1, false}, {2, false}, {3, false}}; }, 1, "ООО Бета", ""},
    };
    for (const Case &c : cases) {
        EnvelopeLayout l = knownLayout();
        c.set(l);
        const EnvelopeBuild b = build(l);
        EXPECT_EQ(EnvelopeVariable(b, "WHERENAME", rows, c.row).toString(),
                  b.namePrefix + QString::fromUtf8(c.whereName))
            << c.name;
        EXPECT_EQ(EnvelopeVariable(b, "WHERE", rows, c.row).toString(), b.addressPrefix + QString::fromUtf8(c.where))
            << c.name;
        // An unknown variable name gives an invalid QVariant, not an empty text.
        EXPECT_FALSE(EnvelopeVariable(b, "OTHER", rows, c.row).isValid());
    }
    // A part of the address that prints as nothing (blanks, control or
    // format characters) is left out as an empty one, with no ", " for it;
    // so is such a name.
    for (const QString &nothing : {QStringLiteral("   "), QStringLiteral("\x01"), QStringLiteral("\x1c\x1d\x1e\x1f"),
                                   QStringLiteral("\u00ad"), QStringLiteral(" \u200b\t\r\n")}) {
        TableEnvelopeRows blank;
        blank.rows = {{{"NAME_SMALL", "ООО Гамма"}, {"CHIEF", nothing}, {"ADDRESS", nothing}, {"CITY", "Тверь"},
                       {"REGION", nothing}, {"COUNTRY", "Россия"}, {"POSTINDEX", "170000"}}};
        const EnvelopeBuild b = build(knownLayout());
        EXPECT_EQ(EnvelopeVariable(b, "WHERE", blank, 0).toString(), b.addressPrefix + QStringLiteral("Тверь, Россия"))
            << nothing.toStdString();
        EXPECT_EQ(EnvelopeVariable(b, "WHERENAME", blank, 0).toString(), b.namePrefix + QStringLiteral("ООО Гамма"))
            << nothing.toStdString();
    }
    const EnvelopeBuild b = build(knownLayout());
    // The name prefix is as many blanks of the name font as cover the caption's width plus 2, then
    // two more.
    const int nWho = (TextMeasure::width(knownLayout().fdWhoFrom, "Кому") + 2) /
                     TextMeasure::width(knownLayout().fdWhereName, " ");
    EXPECT_EQ(b.namePrefix, QString(nWho + 2, QChar(' ')));
    // EvaluateMemo works out the index memo's text for row 1 and gives that row's postal index.
    EXPECT_EQ(EvaluateMemo(b, b.page.find("MIndexWhere")->text, rows, 1), "420000");
}

// Each value as it prints: a line break at either end of a part goes (the
// next part follows on the same line, ", " and all), control and format
// characters inside it are left out rather than drawn as blanks, a tab is a
// blank; a line break inside a part stays.  The names and the index alike.
TEST(EnvelopeBuildTest, RecipientVariablesTakeEachValueAsItPrints)
{
    ensureApp();
    const struct {
        const char16_t *address, *city, *chief, *index;
        const char16_t *where, *whereName, *shownIndex;
    } cases[] = {
        {u"ул. Мира, 5\n", u"Тверь", u"Иванов", u"170000", u"ул. Мира, 5, Тверь, Россия", u"ООО Гамма,\r\nИванов",
         u"170000"},
        {u"\r\nул. Мира, 5\r\n", u"Тверь\u2028", u"Иванов\r\n", u" 170000\n", u"ул. Мира, 5, Тверь, Россия",
         u"ООО Гамма,\r\nИванов", u"170000"},
        {u"ул.\x01 Мира,\x1f 5\u00ad", u"\tТверь", u"Ива\u200bнов", u"17\x1e" u"0000", u"ул. Мира, 5, Тверь, Россия",
         u"ООО Гамма,\r\nИванов", u"170000"},
        {u"пр. Мира, 5\r\n\r\n  оф. 2", u"Тверь", u"Иванов", u"170000", u"пр. Мира, 5\nоф. 2, Тверь, Россия",
         u"ООО Гамма,\r\nИванов", u"170000"},
    };
    // One build serves every case, because only the row data changes.
    const EnvelopeBuild b = build(knownLayout());
    for (const auto &c : cases) {
        const QString address = QString::fromUtf16(c.address);
        SCOPED_TRACE(address.toStdString());
        TableEnvelopeRows rows;
        rows.rows = {{{"NAME_SMALL", "ООО Гамма"}, {"CHIEF", QString::fromUtf16(c.chief)}, {"ADDRESS", address},
                      {"CITY", QString::fromUtf16(c.city)}, {"REGION", "нет информации"}, {"COUNTRY", "Россия"},
                      {"POSTINDEX", QString::fromUtf16(c.index)}}};
        EXPECT_EQ(EnvelopeVariable(b, "WHERE", rows, 0).toString(), b.addressPrefix + QString::fromUtf16(c.where));
        EXPECT_EQ(EnvelopeVariable(b, "WHERENAME", rows, 0).toString(), b.namePrefix + QString::fromUtf16(c.whereName));
        // The index is shown with its blanks and control characters removed, like the address
        // parts.
        EXPECT_EQ(EvaluateMemo(b, b.page.find("MIndexWhere")->text, rows, 0), QString::fromUtf16(c.shownIndex));
    }
}

TEST(EnvelopeBuildTest, ThreeEnvelopesToPdf)
{
    ensureApp();
    QTemporaryDir dir;
    const QString path = dir.path() + "/three.pdf";
    const TableEnvelopeRows rows = threeClients();
    ASSERT_TRUE(WriteEnvelopesPdf(path, build(knownLayout()), rows));
    const QString info = run("pdfinfo", {path});
    // One page per row, so three rows give three pages.
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+3\\b"))) << info.toStdString();
    // C5 landscape: 229 × 162 mm = 649.1 × 459.2 pt.
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+649(\\.\\d+)? x 459(\\.\\d+)?"))) << info.toStdString();
    const QStringList pages =
        run("pdftotext", {"-layout", path, "-"}).replace(QRegularExpression("[ \\t]+"), " ").split(QChar('\f'));
    ASSERT_GE(pages.size(), 3);
    const char *const expected[3][3] = {{"ЗАО Альфа", "Иванов И. И.", "101000"},
                                        {"ООО Бета", "Татарстан", "420000"},
                                        {"Петров П. П.", "Омская", "644000"}};
    for (int i = 0; i < 3; ++i) {
        for (const char *t : expected[i])
            EXPECT_TRUE(pages[i].contains(QString::fromUtf8(t))) << i << " " << t << "\n" << pages[i].toStdString();
        // printOnClear is on, so every page also carries the captions and the sender.
        for (const char *t : {"От кого", "Откуда", "Кому", "Куда", "ООО «Ромашка»", "г. Тверь", "170000"})
            EXPECT_TRUE(pages[i].contains(QString::fromUtf8(t))) << i << " " << t;
        EXPECT_FALSE(pages[i].contains(QStringLiteral("нет информации")));
    }
}

TEST(EnvelopeBuildTest, LayoutTurnedOntoPortraitPaper)
{
    ensureApp();
    EnvelopeLayout l = knownLayout();
    l.pgSize = 9;  // A4 portrait, the envelope laid across it
    l.pgOr = 0;
    l.rotate90 = true;
    l.absX = l.absY = 0;
    EnvelopeLayout flat = l;
    flat.rotate90 = false;
    const EnvelopeBuild turned = build(l), plain = build(flat);
    ASSERT_TRUE(turned.rotated);
    // The page height in units: 2970 × 0.36 = 1069.2, so 1069.
    const int H = qRound(2970 * 0.36);  // 1069
    for (const ReportView &v : plain.page.views) {
        const ReportView *t = turned.page.find(v.name);
        ASSERT_TRUE(t) << v.name.toStdString();
        if (v.kind == ReportView::Band) {
            // The band is not turned; it simply covers the portrait page, 2100 × 0.36 = 756 wide.
            EXPECT_EQ(t->rect(), QRect(0, 0, 756, 1069));
            continue;
        }
        // Each view turns a quarter counter-clockwise: x becomes y, y becomes H − x − width, and
        // width and height swap. So the envelope's left edge ends up at the page's bottom.
        EXPECT_EQ(t->left, v.top) << v.name.toStdString();
        EXPECT_EQ(t->top, H - v.left - v.width) << v.name.toStdString();
        EXPECT_EQ(t->width, v.height) << v.name.toStdString();
        EXPECT_EQ(t->height, v.width) << v.name.toStdString();
        if (v.kind == ReportView::Memo) {
            // Turned memo text is marked for vertical drawing.
            EXPECT_TRUE(t->alignment & ReportView::AlignVertical) << v.name.toStdString();
        }
    }
    // The big index stands 25 mm above the short edge, measured along the
    // page width (210 mm), and its cells turn with it.
    const ReportView &index = *plain.page.find("MIndex");
    EXPECT_EQ(index.top, qRound((210 - 25) * 3.6));
    const QVector<QRect> cells = PostIndexCells(*turned.page.find("MIndex"));
    // The first cell's unturned box (54, top, 18, 36) maps to (top, H − 54 − 18) with its sides
    // swapped.
    EXPECT_EQ(cells[0], QRect(index.top, H - 54 - 18, 36, 18));
    // Each following digit lies 32 units higher, so the index reads upward.
    EXPECT_EQ(cells[1].top(), cells[0].top() - 32);

    // A logo turns counter-clockwise and keeps its size.
    QTemporaryDir dir;
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::white);
    logo.setPixel(39, 0, qRgb(255, 0, 0));
    ASSERT_TRUE(logo.save(dir.path() + "/logo.bmp"));
    l.logo = true, l.logoPath = dir.path() + "/logo.bmp", l.logoLeft = 20, l.logoTop = 10;
    const EnvelopeBuild withLogo = build(l);
    const ReportView &lv = *withLogo.page.find("Logo");
    // The 40 × 20 picture is turned to 20 × 40.
    EXPECT_EQ(lv.picture.size(), QSize(20, 40));
    // 10 mm down becomes left 36. The 20 mm across, which is 72 units, sets the top at H − 72 −
    // 40.
    EXPECT_EQ(lv.rect(), QRect(36, H - 72 - 40, 20, 40));

    QTemporaryDir out;
    ASSERT_TRUE(WriteEnvelopesPdf(out.path() + "/turned.pdf", turned, threeClients()));
    const QString info = run("pdfinfo", {out.path() + "/turned.pdf"});
    // A4 portrait is 595 × 841 or 842 pt, depending on rounding.
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)?"))) << info.toStdString();
    const QString text =
        run("pdftotext", {"-raw", out.path() + "/turned.pdf", "-"}).replace(QRegularExpression("\\s+"), " ");
    EXPECT_TRUE(text.contains(QStringLiteral("ЗАО Альфа"))) << text.toStdString();
}

TEST(EnvelopeBuildTest, LogoThatIsNoPictureAsksWhetherToGoOn)
{
    ensureApp();
    QTemporaryDir dir;
    QFile script(dir.path() + "/logo.bmp");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The file carries a .bmp name but holds a shell script that would create a "ran" file if it
    // were ever executed.
    script.write("#!/bin/sh\ntouch " + dir.path().toUtf8() + "/ran\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    EnvelopeLayout l = knownLayout();
    l.logo = true, l.logoPath = script.fileName();
    ReportPage working = EnvelopeTemplate();
    working.size = PageSizeOf(l);
    for (bool goOn : {false, true}) {
        QStringList asked;
        BuildHooks hooks;
        // The hook records each question and answers it with goOn, so each outcome is run once.
        hooks.continueAfterLogoError = [&](const QString &q) {
            asked << q;
            return goOn;
        };
        const EnvelopeBuild b = BuildEnvelope(working, l, sender(), hooks);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].startsWith("Ошибка загрузки логотипа!\r\n"));
        EXPECT_TRUE(asked[0].endsWith("\r\n\r\nПродолжить?"));
        // Answering no stops the build; answering yes carries on with an empty picture.
        EXPECT_EQ(b.stopped, !goOn);
        EXPECT_TRUE(b.page.find("Logo")->picture.isNull());
    }
    // No "ran" file exists, so the script was never executed.
    EXPECT_FALSE(QFile::exists(dir.path() + "/ran"));
}

TEST(EnvelopeBuildTest, LogoThatIsNoRegularFileIsRefusedWithoutBeingOpened)
{
    // The layout is shared by every workstation: a pipe, a device or a
    // folder as the logo must not hang the window (a pipe that is opened for
    // reading waits for a writer for ever).
    ensureApp();
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/logo.png";
    // mkfifo creates a named pipe with the picture's extension.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        // Each kind of path gives a null picture, and the error text names the path.
        EXPECT_TRUE(LoadLogoPicture(path, &error).isNull());
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EnvelopeLayout l = knownLayout();
        l.logo = true, l.logoPath = path;
        ReportPage working = EnvelopeTemplate();
        working.size = PageSizeOf(l);
        QStringList asked;
        BuildHooks hooks;
        hooks.continueAfterLogoError = [&](const QString &q) {
            asked << q;
            return false;
        };
        // The build asks exactly once and stops when the hook says no.
        const EnvelopeBuild b = BuildEnvelope(working, l, sender(), hooks);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].startsWith("Ошибка загрузки логотипа!\r\n"));
        EXPECT_TRUE(b.stopped);
    }
    // A picture in a regular file is still read.
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(dir.path() + "/logo.bmp"));
    QString error;
    // A regular file is still read, with its 4 × 3 size.
    EXPECT_EQ(LoadLogoPicture(dir.path() + "/logo.bmp", &error).size(), QSize(4, 3)) << error.toStdString();
}

TEST(EnvelopeBuildTest, BitmapTurns)
{
    QImage img(3, 2, QImage::Format_RGB32);
    // Every pixel has a distinct small value, so its position after a turn can be read off
    // directly.
    const QRgb c[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            img.setPixel(x, y, 0xff000000 | c[y][x]);
    // The top alpha byte is masked off so that only the set value is compared.
    auto at = [](const QImage &i, int x, int y) { return int(i.pixel(x, y) & 0xffffff); };
    const QImage r90 = RotateBitmap(img, 0xffffff, 90);
    ASSERT_EQ(r90.size(), QSize(2, 3));
    EXPECT_EQ(at(r90, 0, 0), 4);  // clockwise: the lower left comes to the top left
    EXPECT_EQ(at(r90, 1, 0), 1);
    const QImage r270 = RotateBitmap(img, 0xffffff, 270);
    // A 270 turn brings the top right pixel (3) to the top left, and the top left pixel (1) to the
    // bottom left.
    EXPECT_EQ(at(r270, 0, 0), 3);
    EXPECT_EQ(at(r270, 0, 2), 1);
    const QImage r180 = RotateBitmap(img, 0xffffff, 180);
    EXPECT_EQ(at(r180, 0, 0), 6);
    EXPECT_EQ(RotateBitmap(img, 0xffffff, 360).size(), img.size());
    // -90 goes by the general turn: counter-clockwise, the same size as 270.
    const QImage m90 = RotateBitmap(img, 0xffffff, -90);
    EXPECT_EQ(m90.size(), QSize(2, 3));
    // -90 gives the same pixels as 270: 3 at the top left, 2 under it, and 4 at the bottom right.
    EXPECT_EQ(at(m90, 0, 0), 3);
    EXPECT_EQ(at(m90, 0, 1), 2);
    EXPECT_EQ(at(m90, 1, 2), 4);
}

// What prints as nothing: blanks and line breaks of every kind, control
// characters, the invisible format characters; anything else that shows
// prints, a letter or a sign among them.
TEST(PostalAddress, WhatPrintsAsNothing)
{
    const struct {
        const char16_t *text;
        bool nothing;
    } cases[] = {
        {u"", true},
        {u"   ", true},
        {u" \t\r\n\v\f", true},
        {u"\u00a0\u2003\u3000", true},             // no-break, em and ideographic spaces
        {u"\u2028\u2029\u0085", true},             // line and paragraph separators, NEL
        {u"\x01", true},
        {u"\x1c\x1d\x1e\x1f", true},              // the separators of files to units
        {u"\x7f\x9f", true},                        // DEL and a C1 control
        {u"\u00ad", true},                          // soft hyphen
        {u"\u200b\u200c\u200d\u2060\ufeff", true}, // zero-width space, joiners, word joiner, BOM
        {u" \u00ad\x1f\u200b ", true},
        {u"Тверь", false},
        {u" \x01д. 1", false},
        {u"-", false},
        {u"\u00ad.", false},
        {u"0", false},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(PrintsAsNothing(text), c.nothing) << text.toStdString();
        // For every case, HasPostalAddress is the opposite of PrintsAsNothing.
        EXPECT_EQ(HasPostalAddress(text), !c.nothing) << text.toStdString();
    }
    // A value as it prints: nothing for what prints as nothing; line breaks
    // of every kind one "\n", none at the ends and no empty line; a tab a
    // blank; other control and format characters left out.
    const struct {
        const char16_t *text, *printed;
    } printed[] = {
        {u" \t\r\n\x01", u""},
        {u"Тверь", u"Тверь"},
        {u"  Тверь \r\n", u"Тверь"},
        {u"а\r\n\r\n \u00ad \nб\rв\u2028г\u2029д\u0085е", u"а\nб\nв\nг\nд\nе"},
        {u"а\tб", u"а б"},
        {u"а\x01б\x1fв\u00adг\u200bд\x7f", u"абвгд"},
        {u"ул. \u00a0Мира", u"ул. \u00a0Мира"},
    };
    // AsPrinted must turn each text into exactly its printed form, with no blanks left over at
    // either end.
    for (const auto &c : printed)
        EXPECT_EQ(AsPrinted(QString::fromUtf16(c.text)), QString::fromUtf16(c.printed))
            << QString::fromUtf16(c.text).toStdString();
    // Beyond the first plane: a letter prints, a tag character does not.
    EXPECT_FALSE(PrintsAsNothing(QString::fromUcs4(U"\U0001d400")));
    EXPECT_TRUE(PrintsAsNothing(QString::fromUcs4(U"\U000e0041")));
}
