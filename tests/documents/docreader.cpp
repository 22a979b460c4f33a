#include "docreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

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
tables, heights, widths = [], [], []
for t in d.tables:
    rows, hs = [], []
    for tr in t._tbl.tr_lst:
        cells = []
        for tc in tr.tc_lst:
            cells.append("\n".join("".join(x.text or "" for x in p.iter(qn("w:t"))) for p in tc.iter(qn("w:p"))))
        rows.append(cells)
        h = tr.find(qn("w:trPr"))
        h = h.find(qn("w:trHeight")) if h is not None else None
        hs.append(int(h.get(qn("w:val"))) if h is not None else 0)
    tables.append(rows)
    heights.append(hs)
    widths.append([int(g.get(qn("w:w"))) for g in t._tbl.tblGrid.iter(qn("w:gridCol"))])
s = d.sections[0]
margins = [s.top_margin.cm, s.bottom_margin.cm, s.left_margin.cm, s.right_margin.cm]
print(json.dumps({"p": paras, "breaks": breaks, "tables": tables, "heights": heights, "widths": widths,
                  "margins": margins}))
)PY";

}  // namespace

Doc readDocx(const QString &path)
{
    Doc doc;
    QProcess p;
    p.start("/usr/bin/python3", {"-c", QString::fromUtf8(kScript), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        doc.error = QString::fromUtf8(p.readAllStandardError());
        if (doc.error.isEmpty())
            doc.error = "python3 did not finish";
        return doc;
    }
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
    return doc;
}

}  // namespace qztest
