/*
 * Turns a ".docx" into a Doc and writes the zip packages that the document tests read. readDocx
 * runs an embedded python-docx script on the file and copies the JSON it prints into Doc's lists,
 * using one list per table. writePackage adds each PackagePart to a libzip archive. A part is
 * either a buffer of its own bytes or a callback source that makes `size` bytes from a repeated 64
 * KiB block while libzip reads them. writeDocxWith wraps a body in the three parts a minimal
 * package needs. heldBytes and peakMemory measure the process's memory around such writes and
 * reads.
 */
#include "docreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <sys/resource.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes its allocations hold (its header is not
// installed with the compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <zip.h>

#include <algorithm>
#include <cstring>

namespace qztest {

namespace {

const char *kScript = R"PY(
import sys, json, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
paras = []
for p in d.paragraphs:
    paras.append({"t": p.text, "r": [{"t": r.text, "b": bool(r.bold)} for r in p.runs]})
breaks = sum(1 for br in d.element.body.iter(qn("w:br")) if br.get(qn("w:type")) == "page")
def printed(p):
    # A cell paragraph's text as the word processor prints it: a break of
    # the line is "\n", a line feed or return inside a text is a blank.
    out = []
    for r in p.iter(qn("w:r")):
        for x in r:
            if x.tag == qn("w:t"):
                out.append((x.text or "").replace("\r", " ").replace("\n", " "))
            elif x.tag in (qn("w:br"), qn("w:cr")):
                out.append("\n")
    return "".join(out)
tables, heights, widths, exact, lines = [], [], [], [], []
for t in d.tables:
    rows, hs, ex, ls = [], [], [], []
    for tr in t._tbl.tr_lst:
        cells, cl = [], []
        for tc in tr.tc_lst:
            cells.append("\n".join(printed(p) for p in tc.iter(qn("w:p"))))
            pl = []
            for p in tc.iter(qn("w:p")):
                sp = p.find(qn("w:pPr"))
                sp = sp.find(qn("w:spacing")) if sp is not None else None
                line = int(sp.get(qn("w:line"))) if sp is not None and sp.get(qn("w:lineRule")) == "exact" else 0
                sizes = [int(z.get(qn("w:val"))) for z in p.iter(qn("w:sz"))]
                pl.append({"line": line, "size": max(sizes) if sizes else 0,
                           "t": printed(p)})
            cl.append(pl)
        rows.append(cells)
        ls.append(cl)
        h = tr.find(qn("w:trPr"))
        h = h.find(qn("w:trHeight")) if h is not None else None
        hs.append(int(h.get(qn("w:val"))) if h is not None else 0)
        ex.append(h is not None and h.get(qn("w:hRule")) == "exact")
    tables.append(rows)
    heights.append(hs)
    exact.append(ex)
    lines.append(ls)
    widths.append([int(g.get(qn("w:w"))) for g in t._tbl.tblGrid.iter(qn("w:gridCol"))])
s = d.sections[0] if len(d.sections) else None
margins = [s.top_margin.cm, s.bottom_margin.cm, s.left_margin.cm, s.right_margin.cm] if s else []
print(json.dumps({"p": paras, "breaks": breaks, "tables": tables, "heights": heights, "widths": widths,
                  "margins": margins, "exact": exact, "lines": lines,
                  "page": [s.page_width.twips, s.page_height.twips] if s else [0, 0],
                  "marginTwips": [s.top_margin.twips, s.bottom_margin.twips] if s else [0, 0]}))
)PY";

}  // namespace

Doc readDocx(const QString &path)
{
    Doc doc;
    QProcess p;
    // With "-c" the script's sys.argv[1] is the path given after it. Tables are walked through the
    // raw XML (tr_lst, tc_lst), so the rows keep every cell element as written.
    p.start("/usr/bin/python3", {"-c", QString::fromUtf8(kScript), path});
    // Allows at most 60 s. A nonzero exit puts the script's stderr, usually the Python traceback,
    // into doc.error, and no field is filled.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        doc.error = QString::fromUtf8(p.readAllStandardError());
        if (doc.error.isEmpty())
            doc.error = "python3 did not finish";
        return doc;
    }
    // Output that is not a JSON object gives an empty root, and then every list below stays empty
    // and every number stays 0.
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const QJsonValue &pv : root["p"].toArray()) {
        const QJsonObject po = pv.toObject();
        doc.paragraphs << po["t"].toString();
        QList<DocRun> runs;
        for (const QJsonValue &rv : po["r"].toArray())
            runs << DocRun{rv.toObject()["t"].toString(), rv.toObject()["b"].toBool()};
        doc.runs << runs;
    }
    doc.pageBreaks = root["breaks"].toInt();
    for (const QJsonValue &tv : root["tables"].toArray()) {
        QList<QStringList> rows;
        for (const QJsonValue &rv : tv.toArray()) {
            QStringList cells;
            for (const QJsonValue &cv : rv.toArray())
                cells << cv.toString();
            rows << cells;
        }
        doc.tables << rows;
    }
    for (const QJsonValue &hv : root["heights"].toArray()) {
        QList<int> hs;
        for (const QJsonValue &v : hv.toArray())
            hs << v.toInt();
        doc.rowHeights << hs;
    }
    for (const QJsonValue &wv : root["widths"].toArray()) {
        QList<int> ws;
        for (const QJsonValue &v : wv.toArray())
            ws << v.toInt();
        doc.columnWidths << ws;
    }
    for (const QJsonValue &m : root["margins"].toArray())
        doc.margins << m.toDouble();
    for (const QJsonValue &tv : root["exact"].toArray()) {
        QList<bool> ex;
        for (const QJsonValue &v : tv.toArray())
            ex << v.toBool();
        doc.exactHeights << ex;
    }
    for (const QJsonValue &tv : root["lines"].toArray()) {
        QList<QList<QList<DocLine>>> rows;
        for (const QJsonValue &rv : tv.toArray()) {
            QList<QList<DocLine>> cells;
            for (const QJsonValue &cv : rv.toArray()) {
                QList<DocLine> paras;
                for (const QJsonValue &pv : cv.toArray()) {
                    const QJsonObject o = pv.toObject();
                    // w:sz is in half-points: a largest size of 24 becomes 12.0 points. A
                    // paragraph with no size gives 0.
                    paras << DocLine{o["line"].toInt(), o["size"].toInt() / 2.0, o["t"].toString()};
                }
                cells << paras;
            }
            rows << cells;
        }
        doc.cellLines << rows;
    }
    // When the document has no section, the script prints [0, 0] for both arrays, so the four twip
    // fields stay 0.
    const QJsonArray page = root["page"].toArray(), mt = root["marginTwips"].toArray();
    doc.pageWidthTwips = page.at(0).toInt();
    doc.pageHeightTwips = page.at(1).toInt();
    doc.topTwips = mt.at(0).toInt();
    doc.bottomTwips = mt.at(1).toInt();
    return doc;
}

namespace {

// A part generated while libzip reads it.
struct Generated {
    // `at` is the read position within `size`. The block is never empty, which the modulo in the
    // read relies on.
    qint64 size = 0, at = 0;
    QByteArray block;  // repeated until the size is reached
};

// The libzip callback of a generated part. It owns its Generated, which the FREE command deletes.
// OPEN sets the position back to 0 so libzip can read the part from the start again.
zip_int64_t generate(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *g = static_cast<Generated *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        g->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Never hands out more than is left: with size 100 000, at 99 000 and len 4096, n is 1000.
        const qint64 n = std::min<qint64>(static_cast<qint64>(len), g->size - g->at);
        auto *out = static_cast<char *>(data);
        for (qint64 done = 0; done < n;) {
            // Wraps round the block. With a 65 536-byte block, at 65 000 and n 1000, the first
            // piece is 536 bytes from offset 65 000 and the second is 464 bytes from offset 0.
            const qint64 off = (g->at + done) % g->block.size();
            const qint64 piece = std::min<qint64>(n - done, g->block.size() - off);
            std::memcpy(out + done, g->block.constData() + off, static_cast<size_t>(piece));
            done += piece;
        }
        g->at += n;
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // Reports the size before reading, so libzip knows the part's length without holding it.
        st->size = static_cast<zip_uint64_t>(g->size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        std::memset(data, 0, 2 * sizeof(int));
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        delete g;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

}  // namespace

bool writePackage(const QString &path, const QList<PackagePart> &parts)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const PackagePart &p : parts) {
        zip_source_t *src = nullptr;
        // A buffer source with freep 0 does not copy or own the bytes. They must stay alive until
        // zip_close, which the caller's `parts` list does for the whole call.
        if (p.size == 0) {
            src = zip_source_buffer(z, p.bytes.constData(), static_cast<zip_uint64_t>(p.bytes.size()), 0);
        } else {
            auto *g = new Generated;
            g->size = p.size;
            if (p.random) {
                // 65 536 bytes filled as 16 384 words. The fixed seed gives the same bytes on
                // every run.
                g->block.resize(1 << 16);
                QRandomGenerator rng(7);
                rng.fillRange(reinterpret_cast<quint32 *>(g->block.data()), g->block.size() / 4);
            } else {
                g->block = QByteArray(1 << 16, 'a');
            }
            src = zip_source_function(z, generate, g);
            // The source was not made, so no FREE call will ever delete g.
            if (!src)
                delete g;
        }
        // A failed add leaves the source with the caller, which then frees it. Adding a name
        // already in the archive fails too, so two parts of one name make the whole write return
        // false.
        const zip_int64_t i = src ? zip_file_add(z, p.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            return false;
        }
        // Random bytes do not shrink, so they are stored as they are. The repeated byte is
        // deflated to almost nothing.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), p.random ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The sources are read only here, so a generation or disk failure shows up at this point. On
    // failure the handle is still open, and zip_discard frees it.
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return true;
}

// The content types, the package relationship and a document.xml wrapping `body`, followed by
// `extra`. An extra part named like one of the three makes writePackage fail.
bool writeDocxWith(const QString &path, const QList<PackagePart> &extra, const QByteArray &body)
{
    QList<PackagePart> parts;
    parts << PackagePart{"[Content_Types].xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/)"
                         R"(package/2006/content-types"><Default Extension="rels" ContentType="application/)"
                         R"(vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" )"
                         R"(ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType=")"
                         R"(application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
                         R"(</Types>)"}
          << PackagePart{"_rels/.rels",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.)"
                         R"(openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://)"
                         R"(schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
                         R"(Target="word/document.xml"/></Relationships>)"}
          << PackagePart{"word/document.xml",
                         QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.)"
                                    R"(openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
                             body + "</w:body></w:document>"};
    return writePackage(path, parts + extra);
}

qint64 heldBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    // In-use arena bytes plus bytes in mmapped blocks.
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
#endif
}

qint64 peakMemory()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is in kilobytes on Linux, so it is scaled to bytes.
    return static_cast<qint64>(u.ru_maxrss) * 1024;
}

}  // namespace qztest
