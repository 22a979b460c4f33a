// Letters from a two-page template that uses the 17 merge words (some split
// across runs, the way a word processor stores them): the document for
// 100 clients and for 1,000 clients built and written.  The time must grow
// linearly: 1,000 letters take at most 11 times as long as 100.
//
// Then templates whose document part is about 3 MB and 30 MB (the words in
// every fourth paragraph, and one long paragraph holding a word hundreds of
// times): a letter may cost at most LetterCostLimit times what writing the
// part alone costs (the same body appended to the same writer), at either
// size, so that the time of a run grows with the template's size as
// copying it does.
//   bench_letters [small] [large] [big-MB]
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
// merge word split over two runs (and, with longRuns, one paragraph more of
// that many runs, each holding a word).
DocxDocument makeTemplate(int paragraphs = 70, int longRuns = 0)
{
    DocxDocument doc = DocxDocument::createEmpty();
    const QStringList w = words();
    const QString filler = QStringLiteral("Настоящим сообщаем о поставке оборудования на условиях договора и просим "
                                          "подтвердить получение в установленные сроки. ");
    quint32 seed = 11;
    for (int i = 0; i < paragraphs; ++i) {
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
        if (paragraphs > 70) {
            // Large templates: numbers of their own in every paragraph, so
            // that the part compresses as real text does.
            QString own;
            for (int k = 0; k < 12; ++k) {
                seed = seed * 1103515245u + 12345u;
                own += QString::number(seed >> 8) + ' ';
            }
            run(own, false);
        }
        if (i % 4 == 0) {
            const QString word = w[(i / 4) % w.size()];
            run(filler + word.left(3), false);
            run(word.mid(3) + ", " + filler, true);
        } else {
            run(filler + filler + filler, false);
        }
    }
    if (longRuns > 0) {
        doc.appendParagraph(QString());
        pugi::xml_node p = doc.body().last_child();
        if (std::strcmp(p.name(), "w:p") != 0)
            p = p.previous_sibling("w:p");
        p.remove_child(p.child("w:r"));
        for (int i = 0; i < longRuns; ++i) {
            pugi::xml_node t = p.append_child("w:r").append_child("w:t");
            t.append_attribute("xml:space") = "preserve";
            seed = seed * 1103515245u + 12345u;
            t.text().set((QString::number(seed >> 4) + ' ' + filler + w[i % w.size()] + " ").toUtf8().constData());
        }
    }
    return doc;
}

QStringList values(int i);

constexpr double LetterCostLimit = 3.0;

// Writing the part alone: the template's body appended to a writer, as
// often as there are letters.
double writeOnly(const DocxDocument &templ, int copies, const QString &path)
{
    const auto t0 = Clock::now();
    DocxBodyWriter w(templ, path);
    for (int i = 0; i < copies; ++i)
        w.appendBody(templ);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The letters alone (the package is not written: writing it is the same
// work either way).
double lettersOnly(const DocxDocument &templ, int copies, const QString &path)
{
    LetterSettings s;
    s.words = words();
    const auto t0 = Clock::now();
    LetterBuilder b(templ, s, path);
    for (int i = 0; i < copies; ++i)
        b.add(values(i));
    return std::chrono::duration<double>(Clock::now() - t0).count();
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
    bool ok = ratio <= limit;

    // Large templates: a letter against writing the part.
    const int bigMb = argc > 3 ? std::atoi(argv[3]) : 30;
    for (const int mb : {std::max(1, bigMb / 10), bigMb}) {
        // About 0.9 KB a paragraph; the long paragraph takes a tenth.
        const int paragraphs = mb * 1024 * 9 / 10 * 1024 / 880;
        const QString path = dir.path() + QStringLiteral("/big%1.docx").arg(mb);
        makeTemplate(paragraphs, mb * 1024 / 10 * 1024 / 250).save(path);
        const DocxDocument big = DocxDocument::open(path);
        const qint64 part = [&] {
            DocxBodyWriter w(big, dir.path() + "/part.docx");
            w.appendBody(big);
            return w.bodyBytes();
        }();
        const int copies = 5;
        double write = 1e9, letters = 1e9;
        for (int k = 0; k < 2; ++k) {
            write = std::min(write, writeOnly(big, copies, dir.path() + "/w.docx") / copies);
            letters = std::min(letters, lettersOnly(big, copies, dir.path() + "/l.docx") / copies);
        }
        const double cost = letters / write;
        const bool fine = cost <= LetterCostLimit;
        ok = ok && fine;
        std::printf("template part of %.1f MB: writing it %.3f s, a letter %.3f s; %.2f times (limit %.1f) %s\n",
                    part / 1048576.0, write, letters, cost, LetterCostLimit, fine ? "OK" : "FAIL");
    }
    return ok ? 0 : 1;
}
