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

// ---------------------------------------------------------------- id numbers

namespace {

constexpr qint64 kLargestId = 2147483647;  // what word processors read an id into (signed 32-bit)

// A letter template of a greeting under a bookmark and a comment, a second
// comment and a footnote in a range only some may edit, and a picture: the
// ids as the case writes them.
struct IdTemplate {
    const char *name = "";
    int letters = 0;
    QString bookmarkStart, bookmarkEnd, permStart, permEnd, drawing;
    QString commentStart[2], commentEnd[2], commentReference[2], commentEntry[2];
    QString footnoteReference, footnoteEntry;
    // The comment ids of the second letter, when the case wants them
    // (counted up from the template's largest).
    QStringList secondLetterComments;
};

void PrintTo(const IdTemplate &c, std::ostream *os)
{
    *os << c.name;
}

const QStringList kCommentTexts = {QStringLiteral("Обращение проверено"), QStringLiteral("Подпись обязательна")};
const QString kFootnoteText = QStringLiteral("Сноска письма");

bool writeIdTemplate(const QString &path, const IdTemplate &c)
{
    const QByteArray decl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    const QByteArray ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                          R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";
    const QString body =
        QStringLiteral(
            R"(<w:p><w:bookmarkStart w:id="%1" w:name="Greeting"/><w:commentRangeStart w:id="%5"/>)"
            R"(<w:r><w:t xml:space="preserve">Уважаемый [NAME]!</w:t></w:r><w:commentRangeEnd w:id="%6"/>)"
            R"(<w:r><w:commentReference w:id="%7"/></w:r><w:bookmarkEnd w:id="%2"/></w:p>)"
            R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="90000" cy="90000"/><wp:docPr id="%11" name="Emblem"/>)"
            R"(</wp:inline></w:drawing></w:r></w:p>)"
            R"(<w:p><w:permStart w:id="%3" w:edGrp="everyone"/><w:commentRangeStart w:id="%8"/>)"
            R"(<w:r><w:t>Место для подписи</w:t></w:r><w:r><w:footnoteReference w:id="%12"/></w:r>)"
            R"(<w:commentRangeEnd w:id="%9"/><w:r><w:commentReference w:id="%10"/></w:r><w:permEnd w:id="%4"/></w:p>)")
            .arg(c.bookmarkStart, c.bookmarkEnd, c.permStart, c.permEnd, c.commentStart[0], c.commentEnd[0],
                 c.commentReference[0], c.commentStart[1], c.commentEnd[1])
            .arg(c.commentReference[1], c.drawing, c.footnoteReference);
    QByteArray comments = decl + "<w:comments " + ns + ">";
    for (int k = 0; k < 2; ++k)
        comments += QStringLiteral(R"(<w:comment w:id="%1" w:author="Отдел продаж"><w:p><w:r><w:annotationRef/></w:r>)"
                                   R"(<w:r><w:t>%2</w:t></w:r></w:p></w:comment>)")
                        .arg(c.commentEntry[k], kCommentTexts[k])
                        .toUtf8();
    comments += "</w:comments>";
    const QByteArray footnotes =
        decl + "<w:footnotes " + ns + ">" +
        R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)" +
        QStringLiteral(R"(<w:footnote w:id="%1"><w:p><w:r><w:t>%2</w:t></w:r></w:p></w:footnote>)")
            .arg(c.footnoteEntry, kFootnoteText)
            .toUtf8() +
        "</w:footnotes>";
    const QByteArray type = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    return qztest::writePackage(
        path,
        {{"[Content_Types].xml",
          decl + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                 R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                 R"(<Default Extension="xml" ContentType="application/xml"/>)"
                 R"(<Override PartName="/word/document.xml" ContentType=")" + type + R"(document.main+xml"/>)"
                 R"(<Override PartName="/word/comments.xml" ContentType=")" + type + R"(comments+xml"/>)"
                 R"(<Override PartName="/word/footnotes.xml" ContentType=")" + type + R"(footnotes+xml"/></Types>)"},
         {"_rels/.rels",
          decl + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type=")" + rel + R"(officeDocument" Target="word/document.xml"/></Relationships>)"},
         {"word/_rels/document.xml.rels",
          decl + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rIdCm" Type=")" + rel + R"(comments" Target="comments.xml"/>)"
                 R"(<Relationship Id="rIdFn" Type=")" + rel + R"(footnotes" Target="footnotes.xml"/></Relationships>)"},
         {"word/document.xml", decl + "<w:document " + ns + "><w:body>" + body.toUtf8() +
                                   R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)"},
         {"word/comments.xml", comments},
         {"word/footnotes.xml", footnotes}});
}

// The ranges whose start and end are paired by their id, and how many of
// each a letter holds.
struct RangeKind {
    const char *start, *end;
    int perLetter;
};
const RangeKind kRanges[] = {
    {"w:commentRangeStart", "w:commentRangeEnd", 2}, {"w:bookmarkStart", "w:bookmarkEnd", 1}, {"w:permStart", "w:permEnd", 1}};

// What the letters hold, read back from the document's parts letter by
// letter (a letter ends at a page break); every id not a number, past the
// largest or repeated, and every range or reference that does not pair up
// inside its letter, in words.
struct LetterIds {
    QStringList problems;
    int letters = 0;
    QList<QStringList> commentIds;  // per letter, in the order of their ranges
};

LetterIds readLetterIds(const QString &docx)
{
    LetterIds out;
    pugi::xml_document main, comments, footnotes;
    for (auto [doc, part] : {std::pair{&main, "word/document.xml"}, std::pair{&comments, "word/comments.xml"},
                             std::pair{&footnotes, "word/footnotes.xml"}}) {
        const QByteArray xml = qztest::packagePart(docx, part);
        if (!doc->load_buffer(xml.constData(), xml.size()))
            out.problems << QStringLiteral("%1 is not read").arg(part);
    }
    // Every id of the parts is a number a word processor takes.
    auto number = [&out](const pugi::xml_node &n, const char *a) {
        bool ok = false;
        const qint64 v = QString::fromUtf8(n.attribute(a).value()).toLongLong(&ok);
        if (!ok || v > kLargestId || v < -kLargestId - 1)
            out.problems << QStringLiteral("%1 %2=\"%3\"").arg(n.name(), a, n.attribute(a).value());
        return v;
    };
    for (const pugi::xml_document *doc : {&main, &comments, &footnotes})
        for (pugi::xpath_node x : doc->select_nodes("//*[@w:id] | //wp:docPr"))
            number(x.node(), x.node().attribute("w:id") ? "w:id" : "id");
    // The notes and comments by their numbers, each number once.
    auto entries = [&](const pugi::xml_document &doc, const char *xpath) {
        QMap<qint64, QString> texts;
        for (pugi::xpath_node x : doc.select_nodes(xpath)) {
            const qint64 id = number(x.node(), "w:id");
            if (texts.contains(id))
                out.problems << QStringLiteral("%1 %2 twice").arg(x.node().name()).arg(id);
            texts[id] = QString::fromUtf8(x.node().select_node(".//w:t").node().text().get());
        }
        return texts;
    };
    const QMap<qint64, QString> commentTexts = entries(comments, "/w:comments/w:comment");
    const QMap<qint64, QString> footnoteTexts = entries(footnotes, "/w:footnotes/w:footnote");
    QSet<qint64> drawings, opened[std::size(kRanges)];
    QList<pugi::xml_node> letter;
    auto check = [&](int no) {
        // The letter's marks in order: each range opened is closed with the
        // same number, each comment's range has its reference.
        for (size_t k = 0; k < std::size(kRanges); ++k) {
            QList<qint64> starts, ends;
            for (const pugi::xml_node &n : letter) {
                if (!std::strcmp(n.name(), kRanges[k].start))
                    starts << number(n, "w:id");
                else if (!std::strcmp(n.name(), kRanges[k].end))
                    ends << number(n, "w:id");
            }
            for (qint64 id : starts)
                if (opened[k].contains(id))
                    out.problems << QStringLiteral("letter %1: %2 %3 opened before").arg(no).arg(kRanges[k].start).arg(id);
                else
                    opened[k].insert(id);
            std::sort(starts.begin(), starts.end());
            std::sort(ends.begin(), ends.end());
            auto text = [](const QList<qint64> &ids) {
                QStringList t;
                for (qint64 id : ids)
                    t << QString::number(id);
                return t.join(',');
            };
            if (starts.size() != kRanges[k].perLetter || starts != ends)
                out.problems << QStringLiteral("letter %1: %2 %3, ends %4").arg(no).arg(kRanges[k].start, text(starts), text(ends));
        }
        QStringList ids, refs;
        for (const pugi::xml_node &n : letter) {
            if (!std::strcmp(n.name(), "w:commentRangeStart"))
                ids << QString::number(number(n, "w:id"));
            else if (!std::strcmp(n.name(), "w:commentReference"))
                refs << QString::number(number(n, "w:id"));
            else if (!std::strcmp(n.name(), "w:footnoteReference")) {
                if (footnoteTexts.value(number(n, "w:id")) != kFootnoteText)
                    out.problems << QStringLiteral("letter %1: footnote %2 has no text").arg(no).arg(number(n, "w:id"));
            } else if (!std::strcmp(n.name(), "wp:docPr")) {
                if (drawings.contains(number(n, "id")))
                    out.problems << QStringLiteral("letter %1: drawing %2 twice").arg(no).arg(number(n, "id"));
                drawings.insert(number(n, "id"));
            }
        }
        QStringList texts;
        for (const QString &id : ids)
            texts << commentTexts.value(id.toLongLong());
        if (refs != ids || texts != kCommentTexts)
            out.problems << QStringLiteral("letter %1: comment ranges %2, references %3, texts %4")
                                .arg(no)
                                .arg(ids.join(','), refs.join(','), texts.join(" | "));
        out.commentIds << ids;
    };
    for (pugi::xml_node block : main.child("w:document").child("w:body").children()) {
        if (block.select_node(".//w:br[@w:type='page']")) {
            check(++out.letters);
            letter.clear();
            continue;
        }
        for (pugi::xpath_node x : block.select_nodes(".//*"))
            letter << x.node();
    }
    check(++out.letters);
    return out;
}

}  // namespace

namespace {

// The letters of count clients from the template, as the letters command
// makes them.
QString lettersFrom(const QString &tpl, int count, const QString &out)
{
    const DocxDocument templ = DocxDocument::open(tpl);
    LetterSettings s;
    for (int i = 0; i < LetterWords().size(); ++i)
        s.words << (i == 1 ? QStringLiteral("[NAME]") : QString());
    LetterBuilder b(templ, s, out);
    for (int k = 1; k <= count; ++k) {
        QStringList values;
        for (int i = 0; i < LetterWords().size(); ++i)
            values << (i == 1 ? QStringLiteral("Клиент %1").arg(k) : QString());
        EXPECT_TRUE(b.add(values));
    }
    b.finish();
    return out;
}

IdTemplate nearTheLimit(const char *name, const QString &zeros)
{
    IdTemplate c;
    c.name = name;
    c.letters = 44;
    c.bookmarkStart = zeros + "2147483640";
    c.bookmarkEnd = "2147483640";
    c.permStart = "2147483645";
    c.permEnd = zeros + "2147483645";
    c.drawing = "2147483647";
    c.commentStart[0] = c.commentEnd[0] = c.commentReference[0] = c.commentEntry[0] = "2147483630";
    c.commentStart[1] = c.commentEnd[1] = c.commentReference[1] = c.commentEntry[1] = "2147483631";
    c.commentStart[1].prepend(zeros);
    c.commentEntry[0].prepend(zeros);
    c.footnoteReference = zeros + "2147483646";
    c.footnoteEntry = "2147483646";
    return c;
}

// Ids written with leading zeros: the start, end, reference and entry of
// one id are written differently.
IdTemplate writtenWithZeros()
{
    IdTemplate c;
    c.name = "WrittenWithZeros";
    c.letters = 12;
    c.bookmarkStart = "007";
    c.bookmarkEnd = "7";
    c.permStart = "00";
    c.permEnd = "0";
    c.drawing = "01";
    c.commentStart[0] = "00";
    c.commentEnd[0] = "0";
    c.commentReference[0] = "000";
    c.commentEntry[0] = "0";
    c.commentStart[1] = "007";
    c.commentEnd[1] = "7";
    c.commentReference[1] = "7";
    c.commentEntry[1] = "007";
    c.footnoteReference = "01";
    c.footnoteEntry = "1";
    return c;
}

// Ids that leave room: the copies count up from the template's largest.
IdTemplate smallIds()
{
    IdTemplate c;
    c.name = "SmallIds";
    c.letters = 3;
    c.bookmarkStart = c.bookmarkEnd = "4";
    c.permStart = c.permEnd = "2";
    c.drawing = "1";
    c.commentStart[0] = c.commentEnd[0] = c.commentReference[0] = c.commentEntry[0] = "3";
    c.commentStart[1] = c.commentEnd[1] = c.commentReference[1] = c.commentEntry[1] = "5";
    c.footnoteReference = c.footnoteEntry = "1";
    c.secondLetterComments = QStringList{"6", "7"};
    return c;
}

class DocxIdNumbersCase : public qztest::ProgramFolderTest, public ::testing::WithParamInterface<IdTemplate> {
protected:
    void expectLetters(const QString &path, int count)
    {
        const LetterIds ids = readLetterIds(path);
        EXPECT_TRUE(ids.problems.isEmpty()) << ids.problems.join("\n").toStdString();
        EXPECT_EQ(ids.letters, count);
        if (!GetParam().secondLetterComments.isEmpty()) {
            EXPECT_EQ(ids.commentIds.value(1), GetParam().secondLetterComments);
        }
    }
};

}  // namespace

// Every letter's ids stay numbers a word processor takes, each its own, and
// each range it opens it closes with the same number, however the template
// writes its ids.
TEST_P(DocxIdNumbersCase, EveryLetterHasIdsWithinTheLimitAndItsRangesPaired)
{
    const QString tpl = folder + "/ids.docx";
    ASSERT_TRUE(writeIdTemplate(tpl, GetParam()));
    expectLetters(lettersFrom(tpl, GetParam().letters, folder + "/letters.docx"), GetParam().letters);
}

// The copies the company card appends, all of them renumbered, the same.
TEST_P(DocxIdNumbersCase, AppendedCopiesHaveIdsWithinTheLimitAndTheirRangesPaired)
{
    const QString tpl = folder + "/ids.docx";
    ASSERT_TRUE(writeIdTemplate(tpl, GetParam()));
    const DocxDocument card = DocxDocument::open(tpl);
    DocxDocument doc = DocxDocument::open(tpl);
    for (int i = 1; i < GetParam().letters; ++i) {
        doc.appendPageBreak();
        doc.appendBody(card);
    }
    const QString out = folder + "/cards.docx";
    doc.save(out);
    expectLetters(out, GetParam().letters);
}

INSTANTIATE_TEST_SUITE_P(Templates, DocxIdNumbersCase,
                         ::testing::Values(nearTheLimit("NearTheLimit", QString()), writtenWithZeros(),
                                           nearTheLimit("NearTheLimitWithZeros", "0"), smallIds()),
                         [](const ::testing::TestParamInfo<IdTemplate> &info) { return std::string(info.param.name); });

// The letters of a template whose comments are numbered near the limit, as
// a word processor reads them: every letter keeps its comments' ranges.
TEST_F(DocxIdsCase, LibreOfficeKeepsTheCommentRangesOfEveryLetterOfATemplateNumberedNearTheLimit)
{
    if (qztest::officeProgram().isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed: the letters were not checked in a word processor "
                        "(scripts/deps.sh installs libreoffice-writer-nogui)";
    const IdTemplate c = nearTheLimit("NearTheLimit", QString());
    const QString tpl = folder + "/ids.docx";
    ASSERT_TRUE(writeIdTemplate(tpl, c));
    const QString letters = lettersFrom(tpl, c.letters, folder + "/letters.docx");
    QString why;
    const QString odt = qztest::convertWithOffice(letters, "odt", folder + "/office", &why);
    ASSERT_FALSE(odt.isEmpty()) << why.toStdString();
    const QString content = QString::fromUtf8(qztest::packagePart(odt, "content.xml"));
    ASSERT_FALSE(content.isEmpty());
    EXPECT_EQ(content.count(QRegularExpression(R"(<office:annotation[ >])")), 2 * c.letters);
    EXPECT_EQ(content.count(QRegularExpression(R"(<office:annotation-end[ >])")), 2 * c.letters);
    // Each letter's two comments, each with its own text.
    for (const QString &text : kCommentTexts)
        EXPECT_EQ(content.count(text), c.letters) << text.toStdString();
}
