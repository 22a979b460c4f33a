// Letters from a two-page template that uses the 17 merge words (some split
// across runs, the way a word processor stores them): the document for
// 100 clients and for 1,000 clients built and written.  The time must grow
// linearly: 1,000 letters take at most 11 times as long as 100.
//   bench_letters [small] [large]
#include "docx.h"
#include "letters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

QStringList words()
{
    return {QStringLiteral("[ИМЯ ОТЧЕСТВО]"), QStringLiteral("[НАЗВАНИЕ]"), QStringLiteral("[КРАТКОЕ НАЗВАНИЕ]"),
            QStringLiteral("[РУКОВОДИТЕЛЬ]"), QStringLiteral("[КОНТАКТНОЕ ЛИЦО]"), QStringLiteral("[ПОЛЕ1]"),
            QStringLiteral("[ПОЛЕ2]"), QStringLiteral("[ПОЛЕ3]"), QStringLiteral("[ПОЛЕ4]"), QStringLiteral("[ПОЛЕ5]"),
            QStringLiteral("[ПОЛЕ6]"), QStringLiteral("[ИНДЕКС]"), QStringLiteral("[СТРАНА]"), QStringLiteral("[РЕГИОН]"),
            QStringLiteral("[ГОРОД]"), QStringLiteral("[АДРЕС]"), QStringLiteral("[ИНН]")};
}

// Two pages: 70 paragraphs of about 60 words, every fourth one holding a
// merge word split over two runs.
DocxDocument makeTemplate()
{
    DocxDocument doc = DocxDocument::createEmpty();
    const QStringList w = words();
    const QString filler = QStringLiteral("Настоящим сообщаем о поставке оборудования на условиях договора и просим "
                                          "подтвердить получение в установленные сроки. ");
    for (int i = 0; i < 70; ++i) {
        doc.appendParagraph(QString());
        pugi::xml_node p = doc.body().last_child();
        if (std::strcmp(p.name(), "w:p") != 0)
            p = p.previous_sibling("w:p");
        p.remove_child(p.child("w:r"));
        auto run = [&p](const QString &text, bool bold) {
            pugi::xml_node r = p.append_child("w:r");
            if (bold)
                r.append_child("w:rPr").append_child("w:b");
            pugi::xml_node t = r.append_child("w:t");
            t.append_attribute("xml:space") = "preserve";
            t.text().set(text.toUtf8().constData());
        };
        if (i % 4 == 0) {
            const QString word = w[(i / 4) % w.size()];
            run(filler + word.left(3), false);
            run(word.mid(3) + ", " + filler, true);
        } else {
            run(filler + filler + filler, false);
        }
    }
    return doc;
}

QStringList values(int i)
{
    QStringList v;
    for (int k = 0; k < 17; ++k)
        v << QStringLiteral("Значение %1 клиента %2").arg(k).arg(i);
    return v;
}

double run(const DocxDocument &templ, int clients, const QString &path)
{
    LetterSettings s;
    s.words = words();
    s.skipRule = true;
    const auto t0 = Clock::now();
    LetterBuilder b(templ, s, path);
    for (int i = 0; i < clients; ++i)
        b.add(values(i));
    b.finish();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int small = argc > 1 ? std::atoi(argv[1]) : 100;
    const int large = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir dir;
    const QString tplPath = dir.path() + "/letter.docx";
    makeTemplate().save(tplPath);
    const DocxDocument templ = DocxDocument::open(tplPath);
    run(templ, 10, dir.path() + "/warm.docx");
    // The best of three runs of each size.
    double a = 1e9, b = 1e9;
    for (int k = 0; k < 3; ++k) {
        a = std::min(a, run(templ, small, dir.path() + "/small.docx"));
        b = std::min(b, run(templ, large, dir.path() + "/large.docx"));
    }
    const double ratio = b / a;
    const double limit = 1.1 * large / small;
    std::printf("letters: %d in %.3f s (%.2f ms each), %d in %.3f s (%.2f ms each); ratio %.2f (limit %.1f) %s\n",
                small, a, 1000 * a / small, large, b, 1000 * b / large, ratio, limit, ratio <= limit ? "OK" : "FAIL");
    std::printf("document of %d letters: %lld bytes\n", large, static_cast<long long>(QFile(dir.path() + "/large.docx").size()));
    return ratio <= limit ? 0 : 1;
}
