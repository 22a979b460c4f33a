// Envelopes: (1) the envelope window's preview rebuilt after one control
// change on a typical layout (build + paint of the preview, processing time
// of the interface thread); (2) 100 and 1,000 envelopes written to PDF.
#include "dbsession.h"
#include "envelopeform.h"
#include "envelopereport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Reads the processor time the calling thread has used so far, so waits for a processor or for
// other threads are left out. The result is in milliseconds: for example, 1 s plus 500000000 ns
// gives 1000 + 500 = 1500 ms.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One fixed layout, used both for the window's timed control changes and for the PDF build, so the
// two parts measure the same envelope. The numeric fields are taken as they stand.
EnvelopeLayout typicalLayout()
{
    EnvelopeLayout l = EnvelopeLayout::withDefaultFonts();
    l.pgSize = 28;
    l.pgOr = 1;
    l.rotate90 = false;
    l.fromTop = 40, l.fromLeft = 10, l.fromHeight = 30, l.fromWidth = 90, l.fromLineCnt = 3;
    l.indexFromWidth = 25, l.indexFromHeight = 8;
    l.whereTop = 130, l.whereLeft = 110, l.whereHeight = 50, l.whereWidth = 110;
    l.whoLineCnt = 2, l.whereLineCnt = 3;
    l.indexWhereWidth = 30, l.indexWhereHeight = 9;
    l.printOnClear = true, l.printIndex = true, l.inn = true, l.innTop = 5, l.innLeft = 180;
    return l;
}

// Makes n in-memory rows carrying the same field names the window's select supplies. The INN
// literal is a long long because 7700000000 does not fit in an int. POSTINDEX runs from 170000 to
// 170999 and repeats every 1000 rows.
TableEnvelopeRows clients(int n)
{
    TableEnvelopeRows rows;
    for (int i = 0; i < n; ++i)
        rows.rows.push_back({{"NAME_SMALL", QStringLiteral("ООО Клиент %1").arg(i)},
                             {"CHIEF", QStringLiteral("Иванов Иван Иванович %1").arg(i)},
                             {"ADDRESS", QStringLiteral("ул. Садовая, д. %1, кв. %2").arg(i % 200).arg(i % 90)},
                             {"CITY", QStringLiteral("Тверь")},
                             {"REGION", QStringLiteral("Тверская область")},
                             {"COUNTRY", QStringLiteral("Россия")},
                             {"POSTINDEX", QString::number(170000 + i % 1000)},
                             {"INN", QString::number(7700000000LL + i)}});
    return rows;
}

// Writes the same rows three times to one temp file, overwriting it each run, and keeps the
// shortest wall time in seconds. The file is deleted once at the end.
double pdfSeconds(const EnvelopeBuild &b, int n)
{
    const TableEnvelopeRows rows = clients(n);
    const QString path = QDir::tempPath() + "/bench-envelopes.pdf";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        WriteEnvelopesPdf(path, b, rows);
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    QFile::remove(path);
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    // The platform must be chosen before QApplication is constructed. An existing QT_QPA_PLATFORM
    // is put back unchanged; only an empty one becomes offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    // (1) The window on a database made from the template, one client.
    const QString db =
        QDir::tempPath() + "/bench-envelope-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    // Each run works on its own copy of the template, under a random 8-character name. Owner read
    // and write access is set explicitly so the engine can write to the copy.
    QFile::copy(QZ_TEMPLATE_DB, db);
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    qputenv("QZ_HOME", QDir::tempPath().toLocal8Bit());
    std::vector<double> cpu, wall;
    {
        DbSession s;
        s.FIB_DB.setDatabaseName(db);
        s.FIB_DB.connect();
        // The five question marks take the five strings in order, giving one client with ID_CLIENT
        // 1.
        s.ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, CHIEF, ADDRESS, POSTINDEX, ID_STAFF, ID_TYPE) "
                   "values (1, ?, ?, ?, ?, ?, 1, 5)",
                   {QStringLiteral("ООО Клиент"), QStringLiteral("ООО Клиент"), QStringLiteral("Иванов И. И."),
                    QStringLiteral("ул. Садовая, д. 1"), QStringLiteral("170000")});
        // CITY, REGION and COUNTRY come back as constant columns next to every CLIENTS column, the
        // same field names the rows built by clients() carry.
        auto list = s.NewDataSet(QStringLiteral("select c.*, 'Тверь' as CITY, 'Тверская область' as REGION, "
                                                "'Россия' as COUNTRY from CLIENTS c"));
        list->open();
        {
            // The window lives in its own block, so it is destroyed before the list closes and the
            // database is dropped.
            TWEnvlp w(nullptr, s);
            w.SetClients(*list, QStringLiteral("MainForm.QueryClients"), QStringLiteral("ФИО руководителя;"));
            w.ApplyLayout(typicalLayout());
            w.EFromFirm->setText(QStringLiteral("ООО «Ромашка»"));
            w.MFromAddr->setPlainText(QStringLiteral("ул. Ленина, 1\nг. Тверь"));
            w.show();
            // One preview is built and the pending events are handled before the loop, so the
            // first build is not among the 60 samples.
            w.aPreviewExecute(TWEnvlp::PreviewKind::Local);
            app.processEvents();
            for (int i = 0; i < 60; ++i) {
                const double c0 = threadCpuMs();
                QElapsedTimer t;
                t.start();
                // The value cycles through 130 to 139.
                w.EWhereTop->setValue(130 + (i % 10));  // one control change: build and preview
                // repaint() paints at once, so the paint falls inside the timed span; update()
                // would leave it for a later event loop.
                w.frPreview1->repaint();
                wall.push_back(t.nsecsElapsed() / 1e6);
                cpu.push_back(threadCpuMs() - c0);
            }
            // "--shots DIR": pictures of the window with each settings box.
            if (argc > 2 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--shots")) {
                const QString dir = QString::fromLocal8Bit(argv[2]);
                // Starts at the first top-level item and steps to the item below the current one,
                // for at most its child count plus 3 shots. With 4 children that is up to 7
                // pictures, envelope-0.png to envelope-6.png. The loop stops early when no item
                // lies below.
                for (int i = 0; i < w.TV_Set->topLevelItem(0)->childCount() + 3; ++i) {
                    QTreeWidgetItem *it = i == 0 ? w.TV_Set->topLevelItem(0)
                                                 : w.TV_Set->itemBelow(w.TV_Set->currentItem());
                    if (!it)
                        break;
                    w.TV_Set->setCurrentItem(it);
                    app.processEvents();
                    w.grab().save(QStringLiteral("%1/envelope-%2.png").arg(dir).arg(i));
                }
                // Tab 1 is shot as envelope-info.png, then the window goes back to tab 0.
                w.PageControl1->setCurrentIndex(1);
                app.processEvents();
                w.grab().save(dir + QStringLiteral("/envelope-info.png"));
                w.PageControl1->setCurrentIndex(0);
            }
            w.hide();
        }
        list->close();
        s.FIB_DB.dropDatabase();
    }
    // The samples are sorted so that indexes give the quantiles. With 60 samples the median is
    // index 30, the 95th percentile is index 57 (60 * 95 / 100) and the maximum is the last
    // element.
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::printf("preview after one control change (60 changes, C5 layout, blank envelope, big index)\n");
    std::printf("  processing time: median %.1f ms, 95th %.1f ms, max %.1f ms (target <= 100 ms)\n",
                cpu[cpu.size() / 2], cpu[cpu.size() * 95 / 100], cpu.back());
    std::printf("  wall time:       median %.1f ms, max %.1f ms\n", wall[wall.size() / 2], wall.back());

    // (2) PDF.
    ReportPage working = EnvelopeTemplate();
    // Uses the same data set name the window was given, and that b.dataSetName is set to below.
    RenameTemplateDataSet(working, QStringLiteral("MainForm.QueryClients"));
    const EnvelopeLayout l = typicalLayout();
    working.size = PageSizeOf(l);
    EnvelopeBuild b = BuildEnvelope(working, l, {QStringLiteral("ООО «Ромашка»"), {QStringLiteral("ул. Ленина, 1")},
                                                  QStringLiteral("170000")});
    b.dataSetName = QStringLiteral("MainForm.QueryClients");
    const double t100 = pdfSeconds(b, 100), t1000 = pdfSeconds(b, 1000);
    std::printf("envelopes to PDF (best of 3)\n");
    // Seconds for 100 envelopes times 1000 ms, divided by 100, is seconds times 10 ms per
    // envelope.
    std::printf("  100 envelopes:   %.3f s (%.2f ms each)\n", t100, t100 * 10);
    // Seconds for 1000 envelopes times 1000 ms, divided by 1000, gives the same number in ms per
    // envelope.
    std::printf("  1000 envelopes:  %.3f s (%.2f ms each)\n", t1000, t1000);
    // If the time grows in proportion to the count, 1000 envelopes take about 10 times as long as
    // 100.
    std::printf("  1000 / 100 (linear: about 10, <= 12): %.2f\n", t1000 / t100);
    return 0;
}
