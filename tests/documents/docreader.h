// Reads a ".docx" back with a real reader (python-docx of Debian's Python).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qztest {

struct DocRun {
    QString text;
    bool bold = false;
};

struct Doc {
    QStringList paragraphs;          // text of each body paragraph
    QList<QList<DocRun>> runs;       // runs of each paragraph
    int pageBreaks = 0;              // page breaks in the body
    QString error;
    QString text() const { return paragraphs.join('\n'); }
};

Doc readDocx(const QString &path);

}  // namespace qztest
