/*
 * Builds a letterhead ".docx" that holds almost every kind of id a word processor keeps: a
 * picture, a text box with its older VML shape, a bookmark with a REF field and a link pointing at
 * it, a footnote, an endnote, a commented range, a permission range, a moved line and
 * custom-markup revision ranges. packagePart reads one part of any package back. checkCopyIds
 * walks a document's main part and treats each drawing named "Logo" as the start of one more copy
 * of the letter. For every copy it records ids that repeat, ranges that open and close in
 * different copies, and fields, links and note or comment references that reach nothing of their
 * own copy. officeProgram and convertWithOffice find LibreOffice and run a headless conversion in
 * a work folder of its own.
 */
#include "letterhead.h"

#include "docreader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <pugixml.hpp>
#include <zip.h>

#include <cstring>
#include <memory>

namespace qztest {

namespace {

// Every namespace the parts use, declared on each root element. mc:Ignorable lets a reader that
// does not know w14 skip the w14:paraId attributes.
const char *kNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14")";

const char *kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// A 64×32 picture of one colour, encoded in memory, which the body's picture shows through
// rIdLogo.
QByteArray logoPng()
{
    QImage img(64, 32, QImage::Format_RGB32);
    img.fill(QColor(20, 60, 160));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

// Joins every w:t below the node in document order, without separators.
QString text(const pugi::xml_node &n)
{
    QString out;
    for (pugi::xpath_node x : n.select_nodes(".//w:t"))
        out += QString::fromUtf8(x.node().text().get());
    return out;
}

}  // namespace

// Contains the merge word, so the footnote's text shows whether the word reached the notes part.
// The leading blank sets it apart from the reference mark before it.
QString letterheadFootnote(const QString &word)
{
    return QStringLiteral(" Сноска: %1 — наш давний партнёр.").arg(word);
}

QString letterheadEndnote()
{
    return QStringLiteral(" Примечание в конце письма.");
}

QString letterheadComment()
{
    return QStringLiteral("Проверить обращение");
}

// The merge word is written twice: inside the bookmark "bm" and as the REF field's shown result.
// Ids are paired across the body and the notes, comments and relationships parts: footnote and
// endnote 1, comment 0, the picture's rIdLogo. False only when writePackage fails.
bool writeLetterhead(const QString &path, const QString &word)
{
    const QByteArray w = word.toUtf8();
    const QByteArray ns = kNs;
    QByteArray body;
    // The logo: a picture in the body.
    body += R"(<w:p w14:paraId="1A2B3C4D" w14:textId="77777777"><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">)"
            R"(<wp:extent cx="914400" cy="457200"/><wp:docPr id="1" name="Logo"/><a:graphic>)"
            R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>)"
            R"(<pic:cNvPr id="0" name="logo.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdLogo"/>)"
            R"(<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
            R"(<a:ext cx="914400" cy="457200"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>)"
            R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
    // A text box: the drawing and the older shape for readers without it.
    body += R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor distT="0" distB="0" )"
            R"(distL="114300" distR="114300" simplePos="0" relativeHeight="251659264" behindDoc="0" locked="0" )"
            R"(layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column">)"
            R"(<wp:posOffset>3600000</wp:posOffset></wp:positionH><wp:positionV relativeFrom="paragraph">)"
            R"(<wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx="1800000" cy="360000"/>)"
            R"(<wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapSquare wrapText="bothSides"/>)"
            R"(<wp:docPr id="9" name="Text Box 9"/><wp:cNvGraphicFramePr/><a:graphic>)"
            R"(<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>)"
            R"(<wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1800000" cy="360000"/></a:xfrm>)"
            R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r>)"
            R"(<w:t>Отдел продаж</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData>)"
            R"(</a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>)"
            R"(<v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202" path="m,l,21600r21600,l21600,xe">)"
            R"(<v:stroke joinstyle="miter"/><v:path gradientshapeok="t" o:connecttype="rect"/></v:shapetype>)"
            R"(<v:shape id="tb9" o:spid="_x0000_s1026" type="#_x0000_t202" style="position:absolute;)"
            R"(margin-left:283pt;width:141pt;height:28pt;z-index:251659264"><v:textbox><w:txbxContent><w:p><w:r>)"
            R"(<w:t>Отдел продаж</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>)"
            R"(</mc:AlternateContent></w:r></w:p>)";
    // The greeting: the merge word in a bookmark, a footnote and an endnote.
    body += R"(<w:p><w:r><w:t xml:space="preserve">Уважаемый </w:t></w:r><w:bookmarkStart w:id="0" w:name="bm"/>)"
            R"(<w:r><w:t>)" + w + R"(</w:t></w:r><w:bookmarkEnd w:id="0"/><w:r><w:t>!</w:t></w:r>)"
            R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)"
            R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:endnoteReference w:id="1"/></w:r></w:p>)";
    // A field and a link pointing at the bookmark, under a comment; the
    // field's code in two pieces, as word processors often write it.
    body += R"(<w:p><w:commentRangeStart w:id="0"/><w:r><w:t xml:space="preserve">Обращение: </w:t></w:r>)"
            R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> REF </w:instrText></w:r>)"
            R"(<w:r><w:instrText xml:space="preserve">bm \h </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>)"
            R"(<w:r><w:t>)" + w + R"(</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
            R"(<w:r><w:t xml:space="preserve">, </w:t></w:r><w:hyperlink w:anchor="bm"><w:r><w:t>к началу</w:t></w:r></w:hyperlink>)"
            R"(<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>)";
    // A range only the signer may edit, a moved line (where it went from and
    // where to, paired by the move's name) and the revision marks of
    // custom markup: each a start and an end of one id.
    body += R"(<w:p><w:permStart w:id="0" w:edGrp="everyone"/><w:r><w:t>Место для подписи</w:t></w:r>)"
            R"(<w:permEnd w:id="0"/></w:p>)";
    // The move's source range has id 1 and its content id 2. The destination further down has 3
    // and 4, and the two are paired only by the shared w:name.
    body += R"(<w:p><w:moveFromRangeStart w:id="1" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z" )"
            R"(w:name="move100200300"/><w:moveFrom w:id="2" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z">)"
            R"(<w:r><w:t>Перенесённая строка</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="1"/></w:p>)";
    // Four ranges of ids 1 to 4 around one run, closed in the reverse order they open, so each end
    // meets an open range of its kind.
    body += R"(<w:p><w:customXmlInsRangeStart w:id="1" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z"/>)"
            R"(<w:customXmlDelRangeStart w:id="2" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z"/>)"
            R"(<w:customXmlMoveFromRangeStart w:id="3" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z"/>)"
            R"(<w:customXmlMoveToRangeStart w:id="4" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z"/>)"
            R"(<w:r><w:t>С уважением, отдел продаж.</w:t></w:r>)"
            R"(<w:customXmlMoveToRangeEnd w:id="4"/><w:customXmlMoveFromRangeEnd w:id="3"/>)"
            R"(<w:customXmlDelRangeEnd w:id="2"/><w:customXmlInsRangeEnd w:id="1"/></w:p>)";
    body += R"(<w:p><w:moveToRangeStart w:id="3" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z" )"
            R"(w:name="move100200300"/><w:moveTo w:id="4" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z">)"
            R"(<w:r><w:t>Перенесённая строка</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id="3"/></w:p>)";
    // A4 in twips (1 cm ≈ 567 twips): top and bottom 1134 ≈ 2 cm, left 1701 ≈ 3 cm, right 850 ≈
    // 1.5 cm.
    const QByteArray document = kDecl + QByteArray("<w:document ") + ns + "><w:body>" + body +
                                R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="850" )"
                                R"(w:bottom="1134" w:left="1701" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)"
                                "</w:body></w:document>";
    // Builds a footnotes or endnotes part: the separator notes -1 and 0 that word processors
    // expect, then note 1, which the body's reference points at. Note 1 holds a reference mark,
    // the given text with its blanks kept, and a paragraph id different from the body's.
    auto notes = [&](const char *root, const char *note, const QByteArray &ref, const QString &textOf) {
        return kDecl + QByteArray("<w:") + root + " " + ns + ">" + "<w:" + note +
               R"( w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:)" + note + ">" + "<w:" + note +
               R"( w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:)" +
               note + ">" + "<w:" + note + R"( w:id="1"><w:p w14:paraId="2B3C4D5E"><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:)" +
               ref + R"(/></w:r><w:r><w:t xml:space="preserve">)" + textOf.toUtf8() + "</w:t></w:r></w:p></w:" + note +
               "></w:" + root + ">";
    };
    // Comment 0 matches the body's commentRangeStart and commentReference. Its paragraph id,
    // 3C4D5E6F, is the key the two extension parts use.
    const QByteArray comments =
        kDecl + QByteArray("<w:comments ") + ns +
        R"(><w:comment w:id="0" w:author="Отдел продаж" w:date="2026-01-01T00:00:00Z" w:initials="ОП">)"
        R"(<w:p w14:paraId="3C4D5E6F"><w:r><w:annotationRef/></w:r><w:r><w:t>)" + letterheadComment().toUtf8() +
        "</w:t></w:r></w:p></w:comment></w:comments>";
    // What word processors keep beside a comment: whether it is done, and
    // its durable id.
    const QByteArray commentsEx =
        kDecl + QByteArray(R"(<w15:commentsEx xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml">)"
                           R"(<w15:commentEx w15:paraId="3C4D5E6F" w15:done="0"/></w15:commentsEx>)");
    const QByteArray commentsIds =
        kDecl + QByteArray(R"(<w16cid:commentsIds xmlns:w16cid="http://schemas.microsoft.com/office/word/2016/wordml/cid">)"
                           R"(<w16cid:commentId w16cid:paraId="3C4D5E6F" w16cid:durableId="12345678"/></w16cid:commentsIds>)");
    // A PNG default plus one override for each XML part. Without the overrides, readers take those
    // parts as plain XML.
    const QByteArray types =
        kDecl + QByteArray(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                           R"(<Default Extension="xml" ContentType="application/xml"/>)"
                           R"(<Default Extension="png" ContentType="image/png"/>)"
                           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
                           R"(<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>)"
                           R"(<Override PartName="/word/endnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"/>)"
                           R"(<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>)"
                           R"(<Override PartName="/word/commentsExtended.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtended+xml"/>)"
                           R"(<Override PartName="/word/commentsIds.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.commentsIds+xml"/>)"
                           R"(</Types>)");
    const QByteArray rels =
        kDecl + QByteArray(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
                           R"(</Relationships>)");
    const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
    // The ids here must match r:embed="rIdLogo" in the body. The notes and comments parts are
    // found only through these relationships.
    const QByteArray docRels =
        kDecl + QByteArray(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
        QStringLiteral(R"(<Relationship Id="rIdLogo" Type="%1image" Target="media/logo.png"/>)"
                       R"(<Relationship Id="rIdFn" Type="%1footnotes" Target="footnotes.xml"/>)"
                       R"(<Relationship Id="rIdEn" Type="%1endnotes" Target="endnotes.xml"/>)"
                       R"(<Relationship Id="rIdCm" Type="%1comments" Target="comments.xml"/>)"
                       R"(<Relationship Id="rIdCx" Type="http://schemas.microsoft.com/office/2011/relationships/commentsExtended" Target="commentsExtended.xml"/>)"
                       R"(<Relationship Id="rIdCi" Type="http://schemas.microsoft.com/office/2016/09/relationships/commentsIds" Target="commentsIds.xml"/>)")
            .arg(rel)
            .toUtf8() +
        "</Relationships>";
    // Every part is small and held in memory, so writePackage uses buffer sources for all of them.
    return writePackage(path, {{"[Content_Types].xml", types},
                               {"_rels/.rels", rels},
                               {"word/document.xml", document},
                               {"word/_rels/document.xml.rels", docRels},
                               {"word/footnotes.xml", notes("footnotes", "footnote", "footnoteRef", letterheadFootnote(word))},
                               {"word/endnotes.xml", notes("endnotes", "endnote", "endnoteRef", letterheadEndnote())},
                               {"word/comments.xml", comments},
                               {"word/commentsExtended.xml", commentsEx},
                               {"word/commentsIds.xml", commentsIds},
                               {"word/media/logo.png", logoPng()}});
}

// Returns empty on any failure: an unreadable package, a missing part, or a read shorter than the
// stated size. An empty part therefore looks the same as a missing one.
QByteArray packagePart(const QString &path, const QString &part)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return QByteArray();
    // The archive is only read, so discarding it on every return releases it without writing
    // anything.
    std::unique_ptr<zip_t, void (*)(zip_t *)> closer(z, [](zip_t *p) { zip_discard(p); });
    zip_stat_t st;
    if (zip_stat(z, part.toUtf8().constData(), 0, &st) != 0)
        return QByteArray();
    QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    zip_file_t *f = zip_fopen_index(z, st.index, 0);
    if (!f)
        return QByteArray();
    const zip_int64_t n = zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    return n == data.size() ? data : QByteArray();
}

// Problem messages number copies from 1. A copy index of -1 means "before the first Logo".
CopyIds checkCopyIds(const QString &docx)
{
    CopyIds out;
    // A missing part leaves its document empty and adds no problem. Only XML that fails to parse
    // is reported. parse_ws_pcdata keeps blank-only text such as "<w:t> </w:t>".
    auto parse = [&](pugi::xml_document &doc, const QString &part) {
        const QByteArray xml = packagePart(docx, part);
        if (xml.isEmpty())
            return;  // a reference to it reaches nothing
        if (!doc.load_buffer(xml.constData(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata))
            out.problems << QStringLiteral("part %1 unreadable").arg(part);
    };
    pugi::xml_document main, foot, end, comm;
    parse(main, "word/document.xml");
    parse(foot, "word/footnotes.xml");
    parse(end, "word/endnotes.xml");
    parse(comm, "word/comments.xml");
    // The notes and comments by id; each id once.
    auto entries = [&out](const pugi::xml_document &doc, const char *name) {
        QHash<QString, pugi::xml_node> byId;
        for (pugi::xml_node n : doc.document_element().children(name)) {
            const QString id = QString::fromUtf8(n.attribute("w:id").value());
            if (byId.contains(id))
                out.problems << QStringLiteral("%1 id %2 repeated").arg(name, id);
            byId.insert(id, n);
        }
        return byId;
    };
    const auto footnotes = entries(foot, "w:footnote"), endnotes = entries(end, "w:endnote"),
               comments = entries(comm, "w:comment");

    // Keys combine a kind and an id, so one number may appear under different kinds. Ranges are
    // keyed by their kind, so permStart 0 and commentRangeStart 0 do not clash.
    struct Walker : pugi::xml_tree_walker {
        CopyIds *out;
        QHash<QString, int> seen;                // "kind id" -> copy
        QHash<QString, int> bookmarkCopy;        // name (lower) -> copy
        QHash<QString, int> bookmarkIdCopy;      // id -> copy
        QList<std::pair<int, QString>> pointers; // copy, bookmark name (fields, links)
        QList<std::pair<int, QString>> starts;   // copy, comment id of a range start
        QList<std::pair<int, QString>> refs[3];  // copy, id: footnotes, endnotes, comments
        QHash<QString, int> openRanges;          // "kind id" -> copy, of ranges not closed yet
        QHash<QString, int> moves[2];            // move name -> copy: where from, where to
        QString code;
        bool inCode = false;
        int copy = -1;
        // The marks that open and close a range (other than bookmarks and
        // comments): the range's kind when the name is one of part's.
        static const char *rangeKind(const char *name, const char *part)
        {
            // "w:permStart" chopped by 5 gives the kind "w:perm" and the end name "w:permEnd".
            // "w:moveFromRangeStart" gives "w:moveFromRange" and "w:moveFromRangeEnd". The `part`
            // filter keeps an end name from matching the Start lookup, and the other way round.
            static const char *const kinds[] = {"w:permStart",
                                                "w:moveFromRangeStart",
                                                "w:moveToRangeStart",
                                                "w:customXmlInsRangeStart",
                                                "w:customXmlDelRangeStart",
                                                "w:customXmlMoveFromRangeStart",
                                                "w:customXmlMoveToRangeStart"};
            static QHash<QByteArray, QByteArray> byName;
            if (byName.isEmpty())
                for (const char *k : kinds) {
                    const QByteArray start(k), kind = start.chopped(5);
                    byName.insert(start, kind);
                    byName.insert(kind + "End", kind);
                }
            const QByteArray n(name);
            if (!n.endsWith(part))
                return nullptr;
            auto it = byName.constFind(n);
            return it == byName.constEnd() ? nullptr : it->constData();
        }
        // Uniqueness holds across the whole document, so a repeat inside one copy is reported as
        // well as a repeat between copies.
        void once(const QString &kind, const QString &id)
        {
            const QString key = kind + ' ' + id;
            if (seen.contains(key))
                out->problems << QStringLiteral("%1 %2 repeated (copies %3 and %4)").arg(kind, id).arg(seen[key] + 1).arg(copy + 1);
            seen.insert(key, copy);
        }
        bool for_each(pugi::xml_node &n) override
        {
            // Returning true makes the walk go on through every node.
            if (n.type() != pugi::node_element)
                return true;
            const char *name = n.name();
            auto a = [&n](const char *at) { return QString::fromUtf8(n.attribute(at).value()); };
            // The copy count rises before once() runs, so the Logo's own drawing id belongs to the
            // new copy. Every docPr id, the text box's included, must be unique.
            if (!std::strcmp(name, "wp:docPr")) {
                if (a("name") == QLatin1String("Logo"))
                    ++copy, ++out->copies;
                once("drawing", a("id"));
            } else if (!std::strncmp(name, "v:", 2) && std::strcmp(name, "v:shapetype") != 0) {
                if (n.attribute("id"))
                    once("shape", a("id"));
                if (n.attribute("o:spid"))
                    once("shape", a("o:spid"));
            } else if (!std::strcmp(name, "w:bookmarkStart")) {
                // Names are compared without case. Pointers are lowercased the same way before
                // they are matched.
                once("bookmark id", a("w:id"));
                once("bookmark", a("w:name").toLower());
                bookmarkCopy.insert(a("w:name").toLower(), copy);
                bookmarkIdCopy.insert(a("w:id"), copy);
                out->bookmarkNames << a("w:name");
            } else if (!std::strcmp(name, "w:bookmarkEnd")) {
                // -2 never equals a copy (copies start at -1), so an end with an unknown id is
                // always reported.
                if (bookmarkIdCopy.value(a("w:id"), -2) != copy)
                    out->problems << QStringLiteral("bookmark end %1 of copy %2 closes no bookmark of its copy").arg(a("w:id")).arg(copy + 1);
            } else if (!std::strcmp(name, "w:footnoteReference")) {
                once("footnote reference", a("w:id"));
                refs[0] << std::make_pair(copy, a("w:id"));
            } else if (!std::strcmp(name, "w:endnoteReference")) {
                once("endnote reference", a("w:id"));
                refs[1] << std::make_pair(copy, a("w:id"));
            } else if (!std::strcmp(name, "w:commentReference")) {
                once("comment reference", a("w:id"));
                refs[2] << std::make_pair(copy, a("w:id"));
            } else if (!std::strcmp(name, "w:commentRangeStart")) {
                once("comment range", a("w:id"));
                starts << std::make_pair(copy, a("w:id"));
            } else if (!std::strcmp(name, "w:hyperlink") && n.attribute("w:anchor")) {
                pointers << std::make_pair(copy, a("w:anchor").toLower());
            } else if (!std::strcmp(name, "w:fldChar")) {
                const QString type = a("w:fldCharType");
                if (type == QLatin1String("begin")) {
                    inCode = true;
                    code.clear();
                } else if (inCode) {
                    inCode = false;
                    const QStringList words = code.simplified().split(' ');
                    if (words.value(0).compare("REF", Qt::CaseInsensitive) == 0)
                        pointers << std::make_pair(copy, words.value(1).toLower());
                }
            } else if (!std::strcmp(name, "w:instrText") && inCode) {
                code += QString::fromUtf8(n.text().get());
            }
            // Start ids are unique per kind. The open range is remembered with its copy until its
            // end is met.
            if (const char *kind = rangeKind(name, "Start")) {
                once(QStringLiteral("%1 range").arg(QString::fromUtf8(kind)), a("w:id"));
                openRanges.insert(QString::fromUtf8(kind) + ' ' + a("w:id"), copy);
                // Moves are also keyed by w:name, the one thing that joins a source range to its
                // destination.
                const bool from = !std::strcmp(kind, "w:moveFromRange");
                if (from || !std::strcmp(kind, "w:moveToRange")) {
                    once(from ? "move from" : "move to", a("w:name"));
                    moves[from ? 0 : 1].insert(a("w:name"), copy);
                }
            } else if (const char *kind = rangeKind(name, "End")) {
                const QString key = QString::fromUtf8(kind) + ' ' + a("w:id");
                // The range is removed whether the check passes or not, so one bad end is not
                // reported again as "never closed".
                if (openRanges.value(key, -2) != copy)
                    out->problems << QStringLiteral("%1 end %2 of copy %3 closes no range of its copy").arg(QString::fromUtf8(kind), a("w:id")).arg(copy + 1);
                else
                    ++out->closedRanges[QString::fromUtf8(kind)];
                openRanges.remove(key);
            }
            // Any element's paragraph id counts, so the ids in the notes and comments parts are
            // not checked here.
            if (n.attribute("w14:paraId"))
                once("paragraph id", a("w14:paraId"));
            return true;
        }
    } w;
    w.out = &out;
    main.document_element().traverse(w);
    // Whatever is still open after the walk had a start and no end.
    for (auto it = w.openRanges.constBegin(); it != w.openRanges.constEnd(); ++it)
        out.problems << QStringLiteral("%1 of copy %2 is never closed").arg(it.key()).arg(it.value() + 1);
    // A move's two places carry one name, in one copy.
    for (auto it = w.moves[0].constBegin(); it != w.moves[0].constEnd(); ++it) {
        out.moveNames << it.key();
        if (w.moves[1].value(it.key(), -2) != it.value())
            out.problems << QStringLiteral("the move \"%1\" of copy %2 goes nowhere in its copy").arg(it.key()).arg(it.value() + 1);
    }
    for (auto it = w.moves[1].constBegin(); it != w.moves[1].constEnd(); ++it)
        if (!w.moves[0].contains(it.key()))
            out.problems << QStringLiteral("the move \"%1\" of copy %2 comes from nowhere").arg(it.key()).arg(it.value() + 1);
    // Each REF field and link must reach a bookmark of its own copy. A name that only another copy
    // defines still fails.
    for (const auto &[copy, name] : w.pointers)
        if (w.bookmarkCopy.value(name, -2) != copy)
            out.problems << QStringLiteral("a field or link of copy %1 points at \"%2\", no bookmark of its copy").arg(copy + 1).arg(name);
    const QHash<QString, pugi::xml_node> *parts[3] = {&footnotes, &endnotes, &comments};
    QStringList *texts[3] = {&out.footnoteTexts, &out.endnoteTexts, &out.commentTexts};
    // A text is appended for every reference, found or not, so each list follows the references in
    // document order.
    for (int k = 0; k < 3; ++k)
        for (const auto &[copy, id] : w.refs[k]) {
            const pugi::xml_node n = parts[k]->value(id);
            if (!n)
                out.problems << QStringLiteral("reference %1 of copy %2 reaches nothing").arg(id).arg(copy + 1);
            *texts[k] << text(n);
        }
    // Each comment's paragraph has an id of its own, and the comments'
    // extensions (done or not, durable id) have one entry for each.
    QSet<QString> commentParas;
    // Reads the comments part: each comment's paragraph id must be unique.
    for (pugi::xpath_node x : comm.select_nodes("//w:comment/w:p")) {
        const QString id = QString::fromUtf8(x.node().attribute("w14:paraId").value());
        if (commentParas.contains(id))
            out.problems << QStringLiteral("comment paragraph id %1 repeated").arg(id);
        commentParas.insert(id);
    }
    pugi::xml_document ex, cid;
    parse(ex, "word/commentsExtended.xml");
    parse(cid, "word/commentsIds.xml");
    QSet<QString> exParas, cidParas, durable;
    for (pugi::xml_node e : ex.document_element().children("w15:commentEx"))
        exParas.insert(QString::fromUtf8(e.attribute("w15:paraId").value()));
    for (pugi::xml_node e : cid.document_element().children("w16cid:commentId")) {
        cidParas.insert(QString::fromUtf8(e.attribute("w16cid:paraId").value()));
        durable.insert(QString::fromUtf8(e.attribute("w16cid:durableId").value()));
    }
    // For one comment with paragraph id 3C4D5E6F, all three sets must be {3C4D5E6F} and there must
    // be exactly one durable id. An extension part that is missing gives empty sets and so a
    // mismatch.
    if (exParas != commentParas || cidParas != commentParas || durable.size() != commentParas.size())
        out.problems << QStringLiteral("the comments' extensions do not match the comments: %1 paragraphs, %2 + %3 "
                                       "entries, %4 durable ids")
                            .arg(commentParas.size())
                            .arg(exParas.size())
                            .arg(cidParas.size())
                            .arg(durable.size());
    // Each commented range needs a comment reference of the same id in the same copy.
    for (const auto &[copy, id] : w.starts) {
        bool own = false;
        for (const auto &[c, ref] : w.refs[2])
            own = own || (c == copy && ref == id);
        if (!own)
            out.problems << QStringLiteral("comment range %1 of copy %2 has no comment of its copy").arg(id).arg(copy + 1);
    }
    return out;
}

// Searched on PATH as "soffice", then as "libreoffice". Empty when neither is found.
QString officeProgram()
{
    QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        soffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    return soffice;
}

// `why` is written only on failure and must then be non-null. On success the result is the
// converted file, work/out/<completeBaseName>.<format>: "letter.copy.docx" to "pdf" gives
// work/out/letter.copy.pdf.
QString convertWithOffice(const QString &docx, const QString &format, const QString &work, QString *why)
{
    const QString soffice = officeProgram();
    if (soffice.isEmpty()) {
        *why = QStringLiteral("LibreOffice is not installed");
        return QString();
    }
    QDir().mkpath(work + "/out");
    QDir().mkpath(work + "/tmp");
    QProcess p;
    p.setProgram(soffice);
    // Temporary files in a folder of its own: a TMPDIR that another test
    // left empty makes it abort on loading a larger document.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), work + "/tmp");
    p.setProcessEnvironment(env);
    // A profile folder inside `work`, given as a file URL, so the run neither uses nor locks the
    // user's own profile. --norestore and --nolockcheck keep it from stopping to ask anything.
    p.setArguments({QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
                    QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(work + "/profile").toString(),
                    QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), work + "/out", docx});
    // Merged channels let one readAll return both the output and the errors for the message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // A busy machine starts LibreOffice slowly the first time; four minutes
    // are far beyond what one document takes.
    if (!p.waitForStarted(60000) || !p.waitForFinished(240000)) {
        // On a timeout the process is killed and given up to 10 s to end before its output is
        // read.
        p.kill();
        p.waitForFinished(10000);
        *why = QStringLiteral("LibreOffice did not finish: ") + QString::fromLocal8Bit(p.readAll());
        return QString();
    }
    const QString converted = work + "/out/" + QFileInfo(docx).completeBaseName() + "." + format;
    // A zero exit is not enough on its own: the expected output file must also exist.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !QFileInfo::exists(converted)) {
        *why = QStringLiteral("LibreOffice failed (%1): %2").arg(p.exitCode()).arg(QString::fromLocal8Bit(p.readAll()));
        return QString();
    }
    return converted;
}

}  // namespace qztest
