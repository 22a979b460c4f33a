// Documents of many copies of a template (letters, company cards, label
// bands): every copy's drawings, shapes, text boxes, bookmarks, notes,
// comments and ranges (permissions, moves, revisions of custom markup)
// carry ids of their own, every reference reaches what belongs to
// its own copy, and a word processor (LibreOffice) reads every letter,
// picture and note.
#include "clients_fixture.h"
#include "docreader.h"
#include "letterhead.h"

#include "docx.h"
#include "labels.h"
#include "letters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <pugixml.hpp>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QStringList kClients = {QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Гамма")};

class DocxIdsCase : public qztest::ProgramFolderTest {
protected:
    // The letters of the three clients from the letterhead, as the letters
    // command makes them; the document's path.
    QString makeLetters()
    {
        const QString tpl = folder + "/letterhead.docx";
        EXPECT_TRUE(qztest::writeLetterhead(tpl, "[NAME]"));
        const DocxDocument templ = DocxDocument::open(tpl);
        LetterSettings s;
        for (int i = 0; i < LetterWords().size(); ++i)
            s.words << (i == 1 ? QStringLiteral("[NAME]") : QString());
        const QString out = folder + "/letters.docx";
        LetterBuilder b(templ, s, out);
        for (const QString &name : kClients) {
            QStringList values;
            for (int i = 0; i < LetterWords().size(); ++i)
                values << (i == 1 ? name : QString());
            EXPECT_TRUE(b.add(values));
        }
        b.finish();
        return out;
    }
    // What every document of three copies of the letterhead must show.
    void expectOwnIds(const QString &path, const QString &word)
    {
        const qztest::CopyIds ids = qztest::checkCopyIds(path);
        EXPECT_TRUE(ids.problems.isEmpty()) << ids.problems.join("\n").toStdString();
        EXPECT_EQ(ids.copies, 3);
        // Each copy its own note with the note's text (a word in a note is
        // left as the template has it: the search covers the body).
        EXPECT_EQ(ids.footnoteTexts, QStringList(3, qztest::letterheadFootnote(word)));
        EXPECT_EQ(ids.endnoteTexts, QStringList(3, qztest::letterheadEndnote()));
        EXPECT_EQ(ids.commentTexts, QStringList(3, qztest::letterheadComment()));
        EXPECT_EQ(QSet<QString>(ids.bookmarkNames.begin(), ids.bookmarkNames.end()).size(), 3) << ids.bookmarkNames.join(", ").toStdString();
        // Every range a copy opens it closes: its start and end keep one id.
        const QMap<QString, int> closed = {{"w:perm", 3},
                                           {"w:moveFromRange", 3},
                                           {"w:moveToRange", 3},
                                           {"w:customXmlInsRange", 3},
                                           {"w:customXmlDelRange", 3},
                                           {"w:customXmlMoveFromRange", 3},
                                           {"w:customXmlMoveToRange", 3}};
        EXPECT_EQ(ids.closedRanges, closed);
        // Each copy's moved line under a name of its own.
        EXPECT_EQ(QSet<QString>(ids.moveNames.begin(), ids.moveNames.end()).size(), 3) << ids.moveNames.join(", ").toStdString();
        const qztest::Doc back = qztest::readDocx(path);
        ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
        for (const QString &name : kClients)
            EXPECT_EQ(back.text().count(QStringLiteral("Уважаемый %1!").arg(name)), 1) << back.text().toStdString();
    }
};

}  // namespace

TEST_F(DocxIdsCase, EveryLetterOfALetterheadHasItsOwnDrawingsBookmarksNotesAndComments)
{
    expectOwnIds(makeLetters(), "[NAME]");
}

// The copies the company card appends are given their own ids the same way.
TEST_F(DocxIdsCase, AppendedCopiesOfABodyHaveTheirOwnIds)
{
    const QString tpl = folder + "/card.docx";
    ASSERT_TRUE(qztest::writeLetterhead(tpl, "%NAME%"));
    const DocxDocument card = DocxDocument::open(tpl);
    DocxDocument doc = DocxDocument::open(tpl);
    QList<DocxDocument::Range> ranges{doc.wholeBody()};
    for (int i = 1; i < 3; ++i) {
        doc.appendPageBreak();
        ranges << doc.appendBody(card);
    }
    for (int i = 0; i < 3; ++i)
        doc.replace(ranges[i], "%NAME%", kClients[i]);
    const QString out = folder + "/cards.docx";
    doc.save(out);
    expectOwnIds(out, "%NAME%");
    // A copy of the document as it stands keeps the copied notes.
    const QString again = folder + "/cards2.docx";
    doc.clone().save(again);
    EXPECT_TRUE(qztest::checkCopyIds(again).problems.isEmpty());
    EXPECT_EQ(qztest::checkCopyIds(again).footnoteTexts.size(), 3);
}

// A label sheet whose band holds a picture and a bookmark where no label
// text goes: the bands copied for more labels take ids of their own.
TEST_F(DocxIdsCase, CopiedLabelBandsHaveTheirOwnIds)
{
    WriteLabelSheet3x6(LabelSheet3x6Path());
    DocxDocument sheet = DocxDocument::open(LabelSheet3x6Path());
    pugi::xml_node row = sheet.body().child("w:tbl").child("w:tr").next_sibling("w:tr").next_sibling("w:tr");
    ASSERT_TRUE(row);
    pugi::xml_document extra;
    ASSERT_TRUE(extra.load_string(
        R"(<w:p xmlns:w="w" xmlns:wp="wp"><w:bookmarkStart w:id="3" w:name="Emblem"/><w:r><w:drawing><wp:inline>)"
        R"(<wp:extent cx="90000" cy="90000"/><wp:docPr id="4" name="Emblem"/></wp:inline></w:drawing></w:r>)"
        R"(<w:bookmarkEnd w:id="3"/></w:p>)"));
    pugi::xml_node p = extra.first_child();
    p.remove_attribute("xmlns:w");
    p.remove_attribute("xmlns:wp");
    int k = 0;
    for (pugi::xml_node tc : row.children("w:tc")) {
        pugi::xml_node e = tc.append_copy(p);
        ++k;
        e.child("w:bookmarkStart").attribute("w:id") = k;
        e.child("w:bookmarkStart").attribute("w:name") = QStringLiteral("Emblem%1").arg(k).toUtf8().constData();
        e.child("w:bookmarkEnd").attribute("w:id") = k;
        e.child("w:r").child("w:drawing").child("wp:inline").child("wp:docPr").attribute("id") = k;
    }
    sheet.body().parent().append_attribute("xmlns:wp") =
        "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
    sheet.save(LabelSheet3x6Path());
    // 25 labels: the sheet's six bands and three copies of its first.
    QList<LabelAddress> labels;
    for (int i = 0; i < 25; ++i)
        labels << LabelAddress{QStringLiteral("Клиент %1").arg(i + 1), QString(), QStringLiteral("ул. Мира, %1").arg(i + 1),
                               QString(), QString(), QString(), "170000", QString()};
    const QString out = folder + "/labels.docx";
    BuildLabelSheet(LabelSheet::Sheet3x6, LabelSettings(), labels, false).save(out);
    pugi::xml_document main;
    const QByteArray xml = qztest::packagePart(out, "word/document.xml");
    ASSERT_TRUE(main.load_buffer(xml.constData(), xml.size()));
    QStringList drawings, names, starts, ends;
    for (pugi::xpath_node x : main.select_nodes("//wp:docPr"))
        drawings << x.node().attribute("id").value();
    for (pugi::xpath_node x : main.select_nodes("//w:bookmarkStart")) {
        names << QString::fromUtf8(x.node().attribute("w:name").value()).toLower();
        starts << x.node().attribute("w:id").value();
    }
    for (pugi::xpath_node x : main.select_nodes("//w:bookmarkEnd"))
        ends << x.node().attribute("w:id").value();
    // The emblems where no label text went: three in each full band, seven
    // in the last (one label), the last three bands being copies.
    EXPECT_EQ(drawings.size(), 3 + 3 + 3 + 7) << drawings.join(",").toStdString();
    EXPECT_EQ(QSet<QString>(drawings.begin(), drawings.end()).size(), drawings.size()) << drawings.join(",").toStdString();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(",").toStdString();
    EXPECT_EQ(QSet<QString>(starts.begin(), starts.end()).size(), starts.size());
    EXPECT_EQ(QSet<QString>(starts.begin(), starts.end()), QSet<QString>(ends.begin(), ends.end()));
    const qztest::Doc back = qztest::readDocx(out);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_TRUE(back.tables.value(0).value(24 / 3 * kBandRows).join("\n").contains(QStringLiteral("Клиент 25")));
}

// The letters as a word processor reads them: LibreOffice converts the
// document without losing a letter, a picture, a note, a comment or a range,
// and each letter's field shows its own bookmark.
TEST_F(DocxIdsCase, LibreOfficeReadsEveryLetterPictureNoteAndComment)
{
    const QString letters = makeLetters();
    if (qztest::officeProgram().isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed: the letters were not checked in a word processor "
                        "(scripts/deps.sh installs libreoffice-writer-nogui)";
    QString why;
    const QString odt = qztest::convertWithOffice(letters, "odt", folder + "/office", &why);
    ASSERT_FALSE(odt.isEmpty()) << why.toStdString();
    const QString content = QString::fromUtf8(qztest::packagePart(odt, "content.xml"));
    ASSERT_FALSE(content.isEmpty());
    auto count = [&content](const QString &pattern) { return static_cast<int>(content.count(QRegularExpression(pattern))); };
    for (const QString &name : kClients)
        EXPECT_GE(content.count(name), 1) << name.toStdString();
    EXPECT_EQ(count(R"(<text:note [^>]*text:note-class="footnote")"), 3);
    EXPECT_EQ(count(R"(<text:note [^>]*text:note-class="endnote")"), 3);
    EXPECT_EQ(content.count(QStringLiteral("наш давний партнёр")), 3);
    EXPECT_EQ(count(R"(<office:annotation[ >])"), 3);
    EXPECT_EQ(content.count(qztest::letterheadComment()), 3);
    // The logo of each letter, and each letter's text box.
    EXPECT_EQ(count(R"(<draw:image [^>]*xlink:href="Pictures/)"), 3) << content.toStdString();
    EXPECT_GE(content.count(QStringLiteral("Отдел продаж")), 3);
    QSet<QString> refs;
    const QRegularExpression ref(R"re(<text:bookmark-ref [^>]*text:ref-name="([^"]+)")re");
    for (auto it = ref.globalMatch(content); it.hasNext();)
        refs.insert(it.next().captured(1));
    EXPECT_EQ(refs.size(), 3) << QStringList(refs.begin(), refs.end()).join(",").toStdString();
    // Each letter's range only some may edit and its moved line, each
    // opened and closed: the word processor keeps them as marks with a
    // start and an end (a range whose end it cannot find it drops).
    for (const QString &kind : {QStringLiteral("permission-for-group:"), QStringLiteral("__RefMoveFrom__"),
                                QStringLiteral("__RefMoveTo__")}) {
        QStringList starts, ends;
        const QRegularExpression mark(QStringLiteral(R"re(<text:bookmark-(start|end) text:name="(%1[^"]*)")re")
                                          .arg(QRegularExpression::escape(kind)));
        for (auto it = mark.globalMatch(content); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            (m.captured(1) == QLatin1String("start") ? starts : ends) << m.captured(2);
        }
        EXPECT_EQ(QSet<QString>(starts.begin(), starts.end()).size(), 3) << kind.toStdString() << ": " << starts.join(",").toStdString();
        starts.sort();
        ends.sort();
        EXPECT_EQ(starts, ends) << kind.toStdString();
    }
}

// Every kind of field and link that names a bookmark follows the copy's own
// bookmark; a field that names none is left as it is.
TEST_F(DocxIdsCase, FieldsAndLinksPointAtTheBookmarkOfTheirOwnCopy)
{
    const QByteArray field = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve">%1</w:instrText></w:r>)"
                             R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>x</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    const QStringList codes = {" PAGEREF Target \\h ", " HYPERLINK \\l \"Target\" ", " Target ", " NOTEREF target \\f ",
                               " DATE \\@ \"dd.MM.yyyy\" ", " REF Other "};
    QByteArray body = R"(<w:p><w:bookmarkStart w:id="7" w:name="Target"/><w:r><w:t>Цель</w:t></w:r><w:bookmarkEnd w:id="7"/></w:p><w:p>)";
    for (const QString &c : codes)
        body += QString::fromUtf8(field).arg(c.toHtmlEscaped()).toUtf8();
    body += R"(<w:fldSimple w:instr=" REF Target \* MERGEFORMAT "><w:r><w:t>y</w:t></w:r></w:fldSimple></w:p>)";
    const QString tpl = folder + "/fields.docx";
    ASSERT_TRUE(qztest::writeDocxWith(tpl, {}, body));
    const DocxDocument src = DocxDocument::open(tpl);
    DocxDocument doc = DocxDocument::open(tpl);
    doc.appendBody(src);
    const QString out = folder + "/fields-out.docx";
    doc.save(out);
    pugi::xml_document main;
    const QByteArray xml = qztest::packagePart(out, "word/document.xml");
    ASSERT_TRUE(main.load_buffer(xml.constData(), xml.size()));
    QStringList names, instr;
    for (pugi::xpath_node x : main.select_nodes("//w:bookmarkStart"))
        names << QString::fromUtf8(x.node().attribute("w:name").value());
    for (pugi::xpath_node x : main.select_nodes("//w:instrText"))
        instr << QString::fromUtf8(x.node().text().get());
    for (pugi::xpath_node x : main.select_nodes("//w:fldSimple"))
        instr << QString::fromUtf8(x.node().attribute("w:instr").value());
    ASSERT_EQ(names.size(), 2);
    ASSERT_NE(names[0], names[1]);
    const QString own = names[1];
    // The first copy as the template has it, the second naming its own.
    QStringList expected;
    for (const QString &name : {QStringLiteral("Target"), own}) {
        QStringList codesOf;
        for (const QString &c : codes)
            codesOf << QString(c).replace("Target", name).replace("target", name == own ? own : "target");
        expected << codesOf;
    }
    expected << " REF Target \\* MERGEFORMAT " << QStringLiteral(" REF %1 \\* MERGEFORMAT ").arg(own);
    EXPECT_EQ(instr, expected);
}
