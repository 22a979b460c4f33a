// The word-processor document layer (replacement across runs, ranges, page
// breaks) and the company card from the main window, read back with
// python-docx.
#include "clients_fixture.h"
#include "docreader.h"
#include "letterhead.h"
#include "fullfolder.h"

#include "companycard.h"
#include "dbgrideh.h"
#include "docx.h"
#include "export.h"
#include "globals.h"
#include "mainform.h"
#include "startup.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTabWidget>

#include <pugixml.hpp>

#include <cerrno>
#include <unistd.h>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using qztest::readDocx;

namespace {

// A paragraph of runs; a run whose text starts with "*" is bold.
void addRuns(DocxDocument &doc, const QStringList &runs)
{
    doc.appendParagraph(QString());
    pugi::xml_node p = doc.body().last_child();
    if (std::strcmp(p.name(), "w:p") != 0)
        p = p.previous_sibling("w:p");
    p.remove_child(p.child("w:r"));
    for (QString text : runs) {
        pugi::xml_node r = p.append_child("w:r");
        if (text.startsWith('*')) {
            r.append_child("w:rPr").append_child("w:b");
            text.remove(0, 1);
        }
        pugi::xml_node t = r.append_child("w:t");
        t.append_attribute("xml:space") = "preserve";
        t.text().set(text.toUtf8().constData());
    }
}

class DocxCase : public qztest::ProgramFolderTest {};

}  // namespace

TEST_F(DocxCase, ReplacementAcrossRunsKeepsTheFirstRunsFormatting)
{
    DocxDocument doc = DocxDocument::createEmpty();
    addRuns(doc, {"Уважаемый ", "*%NA", "ME", "%!", " Ваш %NOTE%."});
    addRuns(doc, {"%name% и %NAME%s и %NAME%"});
    EXPECT_EQ(doc.replace({0, 1}, "%NAME%", QStringLiteral("Иван Петров")), 1);
    // A value holding its own placeholder is not searched again.
    EXPECT_EQ(doc.replace({0, 1}, "%NOTE%", "x %NOTE% y"), 1);
    // Case and whole words as asked: the range limits the search.
    DocxDocument::ReplaceOptions whole;
    whole.wholeWord = true;
    whole.matchCase = false;
    EXPECT_EQ(doc.replace({1, 1}, "%NAME%", "N", whole), 2);  // "%NAME%s" is part of a longer word
    const QString path = folder + "/runs.docx";
    doc.save(path);

    const qztest::Doc back = readDocx(path);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    ASSERT_EQ(back.paragraphs.size(), 2);
    EXPECT_EQ(back.paragraphs[0], QStringLiteral("Уважаемый Иван Петров! Ваш x %NOTE% y."));
    EXPECT_EQ(back.paragraphs[1], QStringLiteral("N и %NAME%s и N"));
    ASSERT_GE(back.runs[0].size(), 2);
    EXPECT_EQ(back.runs[0][1].text, QStringLiteral("Иван Петров"));
    EXPECT_TRUE(back.runs[0][1].bold);
    EXPECT_FALSE(back.runs[0][0].bold);
}

// A plan of many copies works only on the paragraphs that hold a word, yet
// gives what replacing in the whole copy gives: words split across runs,
// in tables, side by side, inside longer words, and values that hold a word
// replaced later or line breaks.
TEST_F(DocxCase, ACopyPlanFillsAsReplacingInTheWholeCopyDoes)
{
    DocxDocument doc = DocxDocument::createEmpty();
    addRuns(doc, {"Dear ", "*[NA", "ME]", "! ", "[CITY][CITY] [CITY]s x[CITY]"});
    addRuns(doc, {"No word here at all."});
    DocxTable t = doc.appendTable({2000, 2000});
    t.appendRow(0);
    t.setCell(0, 0, {DocxParagraph{{DocxRun{"at [CITY], [NAME]", {}}}, DocxAlign::Left, 0}});
    t.setCell(0, 1, {DocxParagraph{{DocxRun{"plain cell", {}}}, DocxAlign::Left, 0}});
    addRuns(doc, {"[TEL] and [NAME]"});
    doc.save(folder + "/plan.docx");
    const DocxDocument tpl = DocxDocument::open(folder + "/plan.docx");
    DocxReplaceOptions opt;
    opt.wholeWord = true;
    const QStringList words = {"[NAME]", "[CITY]", "[TEL]", "[ABSENT]", ""};
    DocxCopyPlan plan(tpl, words, opt);
    EXPECT_EQ((QList<bool>{plan.uses(0), plan.uses(1), plan.uses(2), plan.uses(3), plan.uses(4)}),
              (QList<bool>{true, true, true, false, false}));
    const QList<QList<std::pair<QString, QString>>> clients = {
        {{"[NAME]", "Anna [CITY]"}, {"[CITY]", "Tver"}, {"[TEL]", "1\n2"}},
        {{"[NAME]", ""}, {"[CITY]", "Pskov"}, {"[TEL]", "3"}},
    };
    const QString out = folder + "/plan-out.docx";
    DocxBodyWriter w(tpl, out);
    QStringList expected;
    for (const auto &pairs : clients) {
        plan.writeFilled(w, pairs);
        DocxDocument whole = tpl.clone();
        for (const auto &[find, value] : pairs)
            whole.replaceAll(find, value, opt);
        expected << whole.text();
    }
    w.finish();
    EXPECT_EQ(DocxDocument::open(out).text(), expected.join('\n'));
    EXPECT_TRUE(expected[0].startsWith("Dear Anna Tver! Tver[CITY] [CITY]s x[CITY]\n"))
        << expected[0].toStdString();
    const qztest::Doc back = readDocx(out);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_TRUE(back.runs[0][1].bold);
    EXPECT_EQ(back.paragraphs.value(2), QStringLiteral("1\n2 and Anna Tver"));
}

namespace {

// A paragraph's content as a string: its text, a line break as "⏎", a
// carriage return as "↵", a tab as "⇥", every other element of a run or
// of the paragraph as "{name}" (a simple field as "{fldSimple:...}").
QString render(const pugi::xml_node &parent)
{
    QString out;
    for (pugi::xml_node c : parent.children()) {
        if (c.type() != pugi::node_element)
            continue;
        const QString name = QString::fromUtf8(c.name());
        if (name == "w:t")
            out += QString::fromUtf8(c.text().get());
        else if (name == "w:br")
            out += QStringLiteral("⏎");
        else if (name == "w:cr")
            out += QStringLiteral("↵");
        else if (name == "w:tab")
            out += QStringLiteral("⇥");
        else if (name == "w:r" || name == "w:hyperlink")
            out += render(c);
        else if (name == "w:fldSimple")
            out += "{fldSimple:" + render(c) + "}";
        else if (name != "w:rPr" && name != "w:pPr")
            out += "{" + name.section(':', 1) + "}";
    }
    return out;
}

// What a reader finds in the paragraph: breaks and tabs as "\n" and "\t",
// nothing for the other marks.
QString readerText(QString rendered)
{
    rendered.replace(QStringLiteral("⏎"), "\n").replace(QStringLiteral("↵"), "\n").replace(QStringLiteral("⇥"), "\t");
    return rendered.remove(QRegularExpression("\\{[A-Za-z]+\\}"));
}

QByteArray run(const QByteArray &content)
{
    return "<w:r>" + content + "</w:r>";
}

QByteArray t(const char *text)
{
    return QByteArray("<w:t xml:space=\"preserve\">") + text + "</w:t>";
}

const QByteArray BR = "<w:br/>", TAB = "<w:tab/>";

}  // namespace

// A line break, a tab and every other mark of a run that is no text
// separate words; no match runs across one, and each stays where it was,
// whether the words are replaced one by one in the document or by a plan
// of many copies.  A value's own breaks and tabs become breaks and tabs.
TEST_F(DocxCase, BreaksTabsAndOtherMarksSeparateWordsAndStayInPlace)
{
    using Pairs = QList<std::pair<QString, QString>>;
    // The letters' order: the postal words, the name before the chief.
    const Pairs address = {{QStringLiteral("[ИНДЕКС]"), "190007"},
                           {QStringLiteral("[СТРАНА]"), QStringLiteral("Россия")},
                           {QStringLiteral("[РЕГИОН]"), QStringLiteral("Ленинградская обл.")},
                           {QStringLiteral("[ГОРОД]"), QStringLiteral("Санкт-Петербург")},
                           {QStringLiteral("[АДРЕС]"), QStringLiteral("ул. Ленина, д. 1")}};
    const Pairs addressee = {{QStringLiteral("[НАЗВАНИЕ]"), QStringLiteral("ООО Ромашка")},
                                 {QStringLiteral("[РУКОВОДИТЕЛЬ]"), QStringLiteral("Иванов И. И.")}};
    Pairs noCity = address;
    noCity[3].second.clear();
    const Pairs breaking = {{QStringLiteral("[ГОРОД]"), QStringLiteral("Санкт-Петербург")},
                            {QStringLiteral("[АДРЕС]"), QStringLiteral("ул. Ленина, д. 1\r\nкв. 5\tэт. 2\x01\rподъезд 3\n")}};
    const Pairs card = {{"%CITY%", QStringLiteral("Тверь")}, {"%POSTINDEX%", "170000"}};
    const QByteArray sym = R"(<w:sym w:font="Symbol" w:char="F0B7"/>)";
    const QByteArray ptab = R"(<w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/>)";
    const QByteArray field = run(R"(<w:fldChar w:fldCharType="begin"/>)") + run("<w:instrText> PAGE </w:instrText>") +
                             run(R"(<w:fldChar w:fldCharType="separate"/>)") + run(t("3")) +
                             run(R"(<w:fldChar w:fldCharType="end"/>)");
    const QByteArray math = R"(<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math">)"
                            R"(<m:r><m:t>x</m:t></m:r></m:oMath>)";
    const struct Case {
        const char *what;
        QByteArray paragraph;
        Pairs pairs;
        int replaced;
        QString expected;
        bool wholeWord = true;
        bool plainRuns = true;  // every run a child of the paragraph (a reader sees them all)
    } cases[] = {
        {"soft breaks in one run", run(t("[ИНДЕКС]") + BR + t("[ГОРОД]") + BR + t("[АДРЕС]")), address, 3,
         QStringLiteral("190007⏎Санкт-Петербург⏎ул. Ленина, д. 1")},
        {"five lines, the breaks in runs of their own",
         run(t("[ИНДЕКС],")) + run(BR) + run(t("[СТРАНА]")) + run(BR) + run(t("[РЕГИОН]")) + run(BR) +
             run(t("[ГОРОД]")) + run(BR) + run(t("[АДРЕС]")),
         address, 5, QStringLiteral("190007,⏎Россия⏎Ленинградская обл.⏎Санкт-Петербург⏎ул. Ленина, д. 1")},
        {"a tab", run(t("[РЕГИОН]") + TAB + t("[ГОРОД]")), address, 2,
         QStringLiteral("Ленинградская обл.⇥Санкт-Петербург")},
        {"the chief before the name", run(t("Кому: [РУКОВОДИТЕЛЬ]") + BR + t("[НАЗВАНИЕ]")), addressee, 2,
         QStringLiteral("Кому: Иванов И. И.⏎ООО Ромашка")},
        {"several marks in a row", run(t("[ИНДЕКС]") + BR + BR + TAB + t("[ГОРОД]") + "<w:cr/>" + t("[АДРЕС]")),
         address, 3, QStringLiteral("190007⏎⏎⇥Санкт-Петербург↵ул. Ленина, д. 1")},
        {"words split over runs, marks between them",
         run(t("[ИНД")) + run(t("ЕКС]") + BR) + run(t("[ГО")) + run(t("РОД]") + TAB + t("[АДР")) + run(t("ЕС]")),
         address, 3, QStringLiteral("190007⏎Санкт-Петербург⇥ул. Ленина, д. 1")},
        {"a break inside a word is no match of it", run(t("[ГОР") + BR + t("ОД]")) + run(t("[ГО") + TAB + t("РОД]")),
         address, 0, QStringLiteral("[ГОР⏎ОД][ГО⇥РОД]")},
        {"an empty value between breaks", run(t("[ИНДЕКС]") + BR + t("[ГОРОД]") + BR + t("[АДРЕС]")), noCity, 3,
         QStringLiteral("190007⏎⏎ул. Ленина, д. 1")},
        {"a symbol, a hyphen, a tab to the margin",
         run(t("А") + sym + t("[ГОРОД]") + "<w:noBreakHyphen/>" + t("[АДРЕС]") + ptab + t("[ИНДЕКС]")), address, 3,
         QStringLiteral("А{sym}Санкт-Петербург{noBreakHyphen}ул. Ленина, д. 1{ptab}190007")},
        {"a note reference, a picture, a field, a formula",
         run(t("[АДРЕС]") + R"(<w:footnoteReference w:id="1"/>)" + t("[ГОРОД]") + "<w:drawing/>" + t("[ИНДЕКС]")) +
             field + run(t("[СТРАНА]")) + math + run(t("[РЕГИОН]")),
         address, 5,
         QStringLiteral("ул. Ленина, д. 1{footnoteReference}Санкт-Петербург{drawing}190007{fldChar}{instrText}{fldChar}"
                        "3{fldChar}Россия{oMath}Ленинградская обл.")},
        {"a simple field, a hyperlink",
         run(t("190007")) + R"(<w:fldSimple w:instr=" PAGE ">)" + run(t("1")) + "</w:fldSimple>" + run(t("[ГОР")) +
             R"(<w:hyperlink w:anchor="a">)" + run(t("ОД]")) + "</w:hyperlink>",
         address, 1, QStringLiteral("190007{fldSimple:1}Санкт-Петербург"), true, false},
        {"what is no character of the text separates nothing",
         run(t("[ИНДЕКС]")) + R"(<w:bookmarkStart w:id="0" w:name="a"/>)" +
             run("<w:lastRenderedPageBreak/>" + t("[ГОРОД] [АД")) + R"(<w:proofErr w:type="spellStart"/>)" +
             run("<w:softHyphen/>" + t("РЕС]")),
         address, 2,
         QStringLiteral("190007{bookmarkStart}{lastRenderedPageBreak}[ГОРОД] ул. Ленина, д. 1{proofErr}{softHyphen}")},
        {"a value holding breaks, tabs and a control character", run(t("[АДРЕС]") + BR + t("[ГОРОД]")), breaking, 2,
         QStringLiteral("ул. Ленина, д. 1⏎кв. 5⇥эт. 2⏎подъезд 3⏎⏎Санкт-Петербург")},
        {"any part of a word (the company card)",
         run(t("%POSTINDEX%") + BR + t("%CITY%") + BR + t("%CI") + BR + t("TY%") + TAB + t("x%CITY%")), card, 3,
         QStringLiteral("170000⏎Тверь⏎%CI⏎TY%⇥xТверь"), false},
    };
    DocxDocument all = DocxDocument::createEmpty();
    QStringList expectedByReader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString tplPath = folder + "/marks.docx";
        ASSERT_TRUE(qztest::writeDocxWith(tplPath, {}, "<w:p>" + c.paragraph + "</w:p>"));
        DocxReplaceOptions opt;
        opt.wholeWord = c.wholeWord;

        DocxDocument doc = DocxDocument::open(tplPath);
        int replaced = 0;
        for (const auto &[find, value] : c.pairs)
            replaced += doc.replaceAll(find, value, opt);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(render(doc.body().child("w:p")), c.expected);

        const DocxDocument tpl = DocxDocument::open(tplPath);
        QStringList words;
        for (const auto &pair : c.pairs)
            words << pair.first;
        DocxCopyPlan plan(tpl, words, opt);
        const QString out = folder + "/marks-out.docx";
        {
            DocxBodyWriter w(tpl, out);
            plan.writeFilled(w, c.pairs);
            w.finish();
        }
        EXPECT_EQ(render(DocxDocument::open(out).body().child("w:p")), c.expected);

        if (c.plainRuns) {
            all.appendBody(doc);
            expectedByReader << readerText(c.expected);
        }
    }
    // A reader takes the filled paragraphs as they are meant.
    const QString path = folder + "/marks-all.docx";
    all.save(path);
    const qztest::Doc back = readDocx(path);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_EQ(back.paragraphs, expectedByReader);
}

TEST_F(DocxCase, CopiesOfABodyWithPageBreaksAreFilledEachInItsRange)
{
    DocxDocument card = DocxDocument::createEmpty();
    card.appendParagraph("%NAME%", true);
    card.appendParagraph(QStringLiteral("Телефон: %TEL%"));
    card.save(folder + "/card.docx");
    const DocxDocument tpl = DocxDocument::open(folder + "/card.docx");
    DocxDocument doc = DocxDocument::open(folder + "/card.docx");
    const DocxDocument::Range first = doc.wholeBody();
    doc.appendPageBreak();
    const DocxDocument::Range second = doc.appendBody(tpl);
    EXPECT_EQ(second.count, 2);
    doc.replace(second, "%NAME%", QStringLiteral("Второй"));
    doc.replace(first, "%NAME%", QStringLiteral("Первый"));
    doc.replace(doc.wholeBody(), "%TEL%", "1\n2");
    const QString out = folder + "/out.docx";
    doc.save(out);
    const qztest::Doc back = readDocx(out);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_EQ(back.pageBreaks, 1);
    // A value's line break stays a line break of its paragraph.
    EXPECT_EQ(back.paragraphs, QStringList({QStringLiteral("Первый"), QStringLiteral("Телефон: 1\n2"), "\n",
                                            QStringLiteral("Второй"), QStringLiteral("Телефон: 1\n2")}));
    EXPECT_TRUE(back.runs[3][0].bold);
    EXPECT_THROW(DocxDocument::open(folder + "/missing.docx"), DocxError);
}

TEST_F(DocxCase, CharactersXmlForbidsNeverReachTheFile)
{
    // Values typed into the body, a table cell and a face name, and a
    // character reference the template itself holds: the file stays readable
    // and keeps every other character (a pair of surrogates is one).
    const QString bad = QStringLiteral("a\x01" "b\x0B" "c") + QChar(0xFFFE) + "d" + QChar(0xD800) + "e" +
                        QChar(0xFFFF) + QChar(0xDC00) + QString::fromUtf8("f\xF0\x9F\x98\x80\tg");
    const QString good = QString::fromUtf8("abcdef\xF0\x9F\x98\x80\tg");
    EXPECT_EQ(DocxXmlText(bad), good);
    EXPECT_EQ(DocxXmlText(QStringLiteral("Ромашка\r\n")), QStringLiteral("Ромашка\r\n"));

    // The template's own text carries "&#11;", which the parser makes a
    // control character.
    ASSERT_TRUE(qztest::writeDocxWith(folder + "/ref.docx", {}, "<w:p><w:r><w:t>x&#11;y</w:t></w:r></w:p>"));
    DocxDocument doc = DocxDocument::open(folder + "/ref.docx");
    EXPECT_EQ(doc.replaceAll("xy", "z"), 0);
    doc.appendParagraph(bad);
    DocxTable table = doc.appendTable({2000});
    table.appendRow(0);
    DocxRunStyle style;
    style.font = QStringLiteral("Arial\x01");
    table.setCell(0, 0, {DocxParagraph{{DocxRun{bad, style}}, DocxAlign::Left}});
    doc.appendParagraph(QStringLiteral("[V]"));
    EXPECT_EQ(doc.replaceAll("[V]", bad), 1);
    const QString out = folder + "/out.docx";
    doc.save(out);
    const qztest::Doc back = readDocx(out);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_EQ(back.paragraphs, QStringList({"xy", good, good}));
    ASSERT_EQ(back.tables.size(), 1);
    EXPECT_EQ(back.tables[0][0][0], good);
}

TEST_F(DocxCase, PackagesBeyondTheLimitsAreRefusedBeforeTheyAreUnpacked)
{
    using qztest::PackagePart;
    const qint64 mb = 1024 * 1024;
    struct Case {
        const char *file;
        QList<PackagePart> parts;
        const char *says;
    } cases[] = {
        // 30 MB of one letter, deflated to a few kilobytes.
        {"bomb.docx", {PackagePart{"word/media/a.xml", {}, 30 * mb, false}}, "сжата в"},
        // A part of 100 MB (stored: nothing suspicious in its compression).
        {"big.docx", {PackagePart{"word/media/big.bin", {}, 100 * mb, true}}, "64 МБ"},
        // Three parts within the limit of a part, over the limit of the whole.
        {"many.docx",
         {PackagePart{"word/media/1.bin", {}, 25 * mb, true}, PackagePart{"word/media/2.bin", {}, 25 * mb, true},
          PackagePart{"word/media/3.bin", {}, 25 * mb, true}},
         "64 МБ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = folder + "/" + c.file;
        ASSERT_TRUE(qztest::writeDocxWith(path, c.parts));
        const qint64 before = qztest::peakMemory();
        try {
            DocxDocument::open(path);
            ADD_FAILURE() << "opened";
        } catch (const DocxError &e) {
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
        }
        // Nothing near the part's size was taken.
        EXPECT_LT(qztest::peakMemory() - before, 16 * mb);
        QFile::remove(path);
    }
    // Within the limits: an ordinary picture-sized part is read.
    ASSERT_TRUE(qztest::writeDocxWith(folder + "/fine.docx", {PackagePart{"word/media/p.bin", {}, 3 * mb, true}}));
    EXPECT_EQ(DocxDocument::open(folder + "/fine.docx").text(), "[NAME]");
}

namespace {

// A body whose paragraph holds `levels` elements nested in each other.
// With varied names the part compresses no better than a real one.
QByteArray nestedBody(int levels, bool varied = false, const QByteArray &innermost = {})
{
    QByteArray b = "<w:p><w:r><w:t>[NAME]</w:t></w:r></w:p><w:p>";
    QList<QByteArray> names;
    quint32 seed = 7;
    for (int i = 0; i < levels; ++i) {
        QByteArray n = "w:x";
        if (varied) {
            seed = seed * 1103515245u + 12345u;
            n = QByteArray("w:") + char('a' + (seed >> 16) % 26) + char('a' + (seed >> 8) % 26) + char('a' + seed % 26);
        }
        names << n;
        b += "<" + n + ">";
    }
    b += innermost;
    for (int i = levels - 1; i >= 0; --i)
        b += "</" + names[i] + ">";
    return b + "</w:p>";
}

}  // namespace

TEST_F(DocxCase, NestingDeeperThanRealDocumentsAndMalformedXmlAreRefusedNamingTheFile)
{
    struct Case {
        const char *file;
        QByteArray body;
        const char *says;  // "" when the template opens
    } cases[] = {
        {"deep.docx", nestedBody(60000), "256"},
        // 300,000 levels within the size limits, compressed like a real
        // part: the parser takes it without recursion, then it is refused.
        {"deeper.docx", nestedBody(300000, true), "256"},
        {"just-too-deep.docx", nestedBody(DocxDepthLimit - 2), "256"},
        {"deep-enough.docx", nestedBody(DocxDepthLimit - 3), ""},
        // The text at the bottom is no level: the elements are 256 deep.
        {"deep-enough-with-text.docx", nestedBody(DocxDepthLimit - 3, false, "bottom text"), ""},
        {"too-deep-with-text.docx", nestedBody(DocxDepthLimit - 2, false, "bottom text"), "256"},
        {"broken.docx", "<w:p><w:r><w:t>[NAME]</w:r></w:p>", "повреждён: закрывающий тег не соответствует открывающему"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = folder + "/" + c.file;
        ASSERT_TRUE(qztest::writeDocxWith(path, {}, c.body));
        if (!*c.says) {
            DocxDocument doc = DocxDocument::open(path);
            EXPECT_EQ(doc.replaceAll("[NAME]", "x"), 1);
            continue;
        }
        try {
            DocxDocument::open(path);
            ADD_FAILURE() << "opened";
        } catch (const DocxError &e) {
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
        }
    }

    // A tree made in memory as deep: every walk over it works without
    // recursion (the stack would not hold 60,000 frames of one).
    DocxDocument doc = DocxDocument::createEmpty();
    doc.appendParagraph("[NAME]");
    pugi::xml_node n = doc.body().first_child();
    for (int i = 0; i < 60000; ++i)
        n = n.append_child("w:x");
    n.append_child("w:p").append_child("w:r").append_child("w:t").text().set("[NAME]");
    EXPECT_EQ(doc.count(doc.wholeBody(), "[NAME]"), 2);
    EXPECT_EQ(doc.replaceAll("[NAME]", QStringLiteral("Ромашка")), 2);
    EXPECT_EQ(doc.text().count(QStringLiteral("Ромашка")), 2);
    doc.save(folder + "/deep-out.docx");
    EXPECT_TRUE(QFileInfo(folder + "/deep-out.docx").size() > 0);
}

// ------------------------------------------------------------ company card

namespace {

// A disk that fills up while a long document is written: the reason in the
// user's words, with the folder; no document and no spool stay behind.
TEST_F(DocxCase, AFullDiskIsNamedWithItsFolder)
{
    const QString path = folder + "/big2.docx";
    DocxDocument letter = DocxDocument::createEmpty();
    letter.appendParagraph(QStringLiteral("Письмо"));
    // The spool of the body is the device that is always full.
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(path + ".body").constData()), 0);
    try {
        DocxBodyWriter w(letter, path);
        w.appendBody(letter);
        w.finish();
        ADD_FAILURE() << "written";
    } catch (const DocxError &e) {
        EXPECT_EQ(e.message(), DocxWriteFailureText(path, ENOSPC));
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка записи файла %1: Нет места на диске (папка %2)")
                                   .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder)));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo(path + ".body").isSymLink());
    EXPECT_EQ(SystemErrorText(EDQUOT), QStringLiteral("Превышена дисковая квота"));
}

class CompanyCardTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_TRUE(QFile::copy(QZ_KP_TEMPLATE, folder + "/kp.docx"));
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        OpenDocumentFile = [this](const QString &path, std::function<void()>) {
            opened << path;
            return true;
        };
        responder.clear();
    }
    void TearDown() override
    {
        OpenDocumentFile = {};
        for (const QString &path : opened)
            if (path.startsWith(QDir::tempPath() + "/qz-doc-"))
                QDir(QFileInfo(path).absolutePath()).removeRecursively();
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    int addClient(const QString &small)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, ?, 1, 1, 1, 1, "
                       "1, 1, 1, 1, 1)",
                       {id, small, small + QStringLiteral(" полное"), id});
        return id;
    }
    void reopenList()
    {
        form->QueryClients.close();
        form->QueryClients.open();
    }
    std::unique_ptr<TMainForm> form;
    QStringList opened;
};

}  // namespace

TEST_F(CompanyCardTest, SelectedClientsGetACardEachWithEveryField)
{
    const int a = addClient(QStringLiteral("Ромашка"));
    const int b = addClient(QStringLiteral("Василёк"));
    addClient(QStringLiteral("Лютик"));
    // Every column of the card for the first client.
    const int city = form->SelectString("select next value for SEQ_CITIES from rdb$database").toInt();
    form->ExecSQLP("insert into CITIES (ID_CITY, CITY) values (?, ?)", {city, QStringLiteral("Тверь")});
    QStringList sets;
    QVariantList values;
    const QStringList columns = {"U_POSTINDEX", "POSTINDEX", "U_ADDRESS", "ADDRESS", "CHIEF",  "C_INN",
                                 "C_KPP",       "C_OGRN",    "C_OKVED",   "C_OKPO",  "C_OKATO", "C_OKTMO",
                                 "C_OKFS",      "C_BANK",    "C_RS",      "C_KS",    "C_BIK",   "PHONE",
                                 "FAX",         "EMAIL",     "NOTE"};
    for (const QString &c : columns) {
        sets << c + " = ?";
        values << (c.contains("INDEX") ? QStringLiteral("17%1").arg(sets.size()) : QStringLiteral("%1").arg(sets.size(), 2, 10, QChar(0x30)));
    }
    values << city << a;
    form->ExecSQLP("update CLIENTS set " + sets.join(", ") + ", U_ID_CITY = ? where ID_CLIENT = ?", values);
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    reopenList();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    for (int r = 0; r < 3; ++r) {
        const int id = form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toInt();
        if (id == a || id == b)
            form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmarkOfRow(r), true);
    }
    ASSERT_TRUE(form->action("NExportKPMainMenu")->isEnabled());
    form->action("NExportKPMainMenu")->trigger();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(QFile::permissions(opened[0]) & (QFile::ReadGroup | QFile::ReadOther), 0);
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.pageBreaks, 1);
    const QString text = doc.text();
    EXPECT_FALSE(text.contains(QStringLiteral("Лютик")));
    EXPECT_TRUE(text.contains(QStringLiteral("Краткое наименование: Василёк")));
    EXPECT_TRUE(text.contains(QStringLiteral("Полное наименование: Ромашка полное")));
    EXPECT_TRUE(text.contains(QStringLiteral("Город (юридический адрес): Тверь")));
    EXPECT_TRUE(text.contains(QStringLiteral("Город (почтовый адрес): нет информации")));
    for (int i = 0; i < columns.size(); ++i) {
        const QString value = values[i].toString();
        EXPECT_TRUE(text.contains(": " + value + "\n") || text.endsWith(": " + value)) << columns[i].toStdString();
    }
    EXPECT_FALSE(text.contains(QRegularExpression("%[A-Z]+%"))) << text.toStdString();
    EXPECT_TRUE(responder.shown.empty());
}

// A card template with a logo, a text box, notes, a comment and a bookmark
// with a field pointing at it: each client's card has its own of each.
TEST_F(CompanyCardTest, CardsOfALetterheadTemplateHaveTheirOwnIdsAndNotes)
{
    ASSERT_TRUE(QFile::remove(folder + "/kp.docx"));
    ASSERT_TRUE(qztest::writeLetterhead(folder + "/kp.docx", "%NAME%"));
    const QStringList names = {QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Гамма")};
    for (const QString &n : names)
        addClient(n);
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    reopenList();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    for (int r = 0; r < 3; ++r)
        form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmarkOfRow(r), true);
    form->action("NExportKPMainMenu")->trigger();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    const qztest::CopyIds ids = qztest::checkCopyIds(opened[0]);
    EXPECT_TRUE(ids.problems.isEmpty()) << ids.problems.join("\n").toStdString();
    EXPECT_EQ(ids.copies, 3);
    // The search covers the card's body: a placeholder in a note stays.
    EXPECT_EQ(ids.footnoteTexts, QStringList(3, qztest::letterheadFootnote("%NAME%")));
    EXPECT_EQ(ids.endnoteTexts, QStringList(3, qztest::letterheadEndnote()));
    EXPECT_EQ(ids.commentTexts, QStringList(3, qztest::letterheadComment()));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    for (const QString &n : names)
        EXPECT_EQ(doc.text().count(QStringLiteral("Уважаемый %1 полное!").arg(n)), 1) << doc.text().toStdString();
}

// A template that is no real document ends the command with one message
// naming it; a card that no program opens is reported where it was saved.
TEST_F(CompanyCardTest, HostileTemplatesAreReportedAndACardNoProgramOpensSaysWhereItIs)
{
    addClient(QStringLiteral("Ромашка"));
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    reopenList();
    const QString kp = folder + "/kp.docx";
    for (const QByteArray &body : {nestedBody(60000), QByteArray("<w:p><w:r><w:t>%NAME%</w:r></w:p>")}) {
        ASSERT_TRUE(qztest::writeDocxWith(kp, {}, body));
        responder.clear();
        form->action("NExportKPMainMenu")->trigger();
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_EQ(responder.shown.size(), 1u);
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(kp))) << responder.shown[0].text.toStdString();
    }

    ASSERT_TRUE(QFile::remove(kp));
    ASSERT_TRUE(QFile::copy(QZ_KP_TEMPLATE, kp));
    OpenDocumentFile = [this](const QString &path, std::function<void()>) {
        opened << path;
        return false;
    };
    responder.clear();
    form->action("NExportKPMainMenu")->trigger();
    ASSERT_EQ(opened.size(), 1);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Information);
    const QString text = responder.shown[0].text;
    EXPECT_EQ(text, FileWhereText(opened[0], true));
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(opened[0])));
    EXPECT_TRUE(text.contains(QStringLiteral("удалена при выходе из программы"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Не удалось")));
    // The card is there, filled.
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Краткое наименование: Ромашка")));
}

// The private folders that hold exported client data go when the program
// ends.
TEST(PrivateFolders, RemovedAtTheEnd)
{
    const QString card = NewPrivateDocumentPath(QStringLiteral("card.docx"));
    const QString sheet = NewPrivateExportFolder() + "/list.xlsx";
    const QString keptDoc = NewPrivateDocumentPath(QStringLiteral("Шаблон письма.docx"), false);
    for (const QString &p : {card, sheet, keptDoc}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << p.toStdString();
        f.write("client data");
    }
    RemovePrivateFolders();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(card).absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sheet).absolutePath()));
    // A new template the user goes on to save himself stays.
    EXPECT_TRUE(QFileInfo::exists(keptDoc));
    QDir(QFileInfo(keptDoc).absolutePath()).removeRecursively();
}

TEST_F(CompanyCardTest, CardPageGivesTheCardsClientAlone)
{
    addClient(QStringLiteral("Ромашка"));
    const int b = addClient(QStringLiteral("Василёк"));
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    reopenList();
    form->DBGrid1->SelectedRows().SelectAll();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
    form->ToggleClientDetail();
    ASSERT_TRUE(form->CardOnView());
    form->action("NExportKP")->trigger();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    const qztest::Doc doc = readDocx(opened[0]);
    EXPECT_EQ(doc.pageBreaks, 0);
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Краткое наименование: Василёк")));
    EXPECT_FALSE(doc.text().contains(QStringLiteral("Ромашка")));

    // Without the template: a clear message, no document.
    QFile::remove(folder + "/kp.docx");
    form->action("NExportKP")->trigger();
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.contains("kp.docx"));
}

// A card on a full temporary disk: one message naming the folder the user
// can free, no card and no private folder left; with room again the card is
// made.
TEST_F(CompanyCardTest, AFullDiskNamesTheFolderToFreeAndLeavesNothingBehind)
{
    addClient(QStringLiteral("Ромашка"));
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    reopenList();
    const QString temp = folder + "/tmp";
    const QByteArray savedTmp = qgetenv("TMPDIR");
    {
        qztest::FullFolder full(temp);
        if (!full.ok())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        qputenv("TMPDIR", QFile::encodeName(temp));
        form->action("NExportKPMainMenu")->trigger();
        qputenv("TMPDIR", savedTmp);
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        const QString t = QDir::toNativeSeparators(temp);
        // Only what still exists is quoted as a place: the folder to free,
        // not the card's file inside the private folder that went.
        EXPECT_EQ(responder.shown[0].text,
                  QStringLiteral("Ошибка записи файла \"Карточка предприятия.docx\": Нет места на диске (папка %1)").arg(t));
        EXPECT_TRUE(full.entries().isEmpty()) << full.entries().join(", ").toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
    responder.clear();
    form->action("NExportKPMainMenu")->trigger();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(readDocx(opened[0]).text().contains(QStringLiteral("Краткое наименование: Ромашка")));
}

TEST_F(CompanyCardTest, ValuesXmlForbidsAreDroppedAndATemplateBeyondTheLimitsIsRefused)
{
    const int a = addClient(QStringLiteral("Ро\x01машка"));
    form->ExecSQLP("update CLIENTS set NOTE = ?, CHIEF = ? where ID_CLIENT = ?",
                   {QStringLiteral("при\x0Bмечание"), QStringLiteral("Иванов\x01"), a});
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    reopenList();
    form->action("NExportKPMainMenu")->trigger();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Краткое наименование: Ромашка\n"))) << doc.text().toStdString();
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Примечание: примечание")));
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Руководитель: Иванов\n")));
    EXPECT_TRUE(responder.shown.empty());

    // A forged template: one message naming it, no document.
    ASSERT_TRUE(qztest::writeDocxWith(folder + "/kp.docx", {{"word/media/a.xml", {}, 30 * 1024 * 1024, false}}));
    form->action("NExportKPMainMenu")->trigger();
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(folder + "/kp.docx")))
        << responder.shown[0].text.toStdString();
}
