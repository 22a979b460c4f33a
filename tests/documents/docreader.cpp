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
print(json.dumps({"p": paras, "breaks": breaks}))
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
    return doc;
}

}  // namespace qztest
