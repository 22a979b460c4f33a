// Address labels through the main window in every sheet format, the label
// settings window and the return address; each sheet read back with
// python-docx.
#include "clients_fixture.h"
#include "docreader.h"
#include "fullfolder.h"

#include "docx.h"
#include "export.h"
#include "globals.h"
#include "inifile.h"
#include "labelforms.h"
#include "labels.h"
#include "mainform.h"
#include "startup.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QFont>
#include <QTimer>

#include <cmath>
#include <functional>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using qztest::readDocx;

namespace {

// Clicks a radio button or check box on its box, as a person does.
void clickBox(QAbstractButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

// Types a text into the widget key by key (letters beyond ASCII included).
void typeText(QWidget *w, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

class LabelsTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_TRUE(QFile::copy(QZ_3X6_SHEET, folder + "/3x6.docx"));
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        OpenDocumentFile = [this](const QString &path, std::function<void()>) {
            opened << path;
            return true;
        };
        responder.clear();
    }
    void TearDown() override
    {
        OpenDocumentFile = {};
        for (const QString &path : opened)
            if (path.startsWith(QDir::tempPath() + "/qz-doc-"))
                QDir(QFileInfo(path).absolutePath()).removeRecursively();
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    int refRow(const char *table, const char *idCol, const char *nameCol, const char *gen, const QString &name)
    {
        const int id = form->SelectString(QStringLiteral("select next value for %1 from rdb$database").arg(gen)).toInt();
        form->ExecSQLP(QStringLiteral("insert into %1 (%2, %3) values (?, ?)").arg(table, idCol, nameCol), {id, name});
        return id;
    }
    // Three clients with addresses and one without, in list order.
    void addClients()
    {
        const int city = refRow("CITIES", "ID_CITY", "CITY", "SEQ_CITIES", QStringLiteral("Тверь"));
        const int region = refRow("REGIONS", "ID_REGION", "REGION", "SEQ_REGIONS", QStringLiteral("Тверская обл."));
        struct C {
            int inn;
            QString name, chief, address, index, phone;
            bool located;
        } clients[] = {
            {1, QStringLiteral("Альфа"), QStringLiteral("Петров"), QStringLiteral("ул. Ленина, 1"), "170000", "111", true},
            {2, QStringLiteral("Бета"), QStringLiteral("Иванов"), QString(), "170001", "222", true},
            {3, QStringLiteral("Гамма"), QStringLiteral("Сидоров"), QStringLiteral("пр. Мира, 5"), "170002", "333", false},
            {4, QStringLiteral("Дельта"), QStringLiteral("Козлов"), QStringLiteral("ул. Садовая, 7"), "170003", "444", true},
        };
        for (const C &c : clients) {
            const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
            form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, CHIEF, ADDRESS, POSTINDEX, PHONE, "
                           "ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                           "values (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, 1, 1, 1, 1, 1, 1)",
                           {id, c.name, c.name, c.inn, c.chief, c.address.isEmpty() ? QVariant() : QVariant(c.address),
                            c.index, c.phone, c.located ? city : 1, c.located ? region : 1});
        }
        form->show();
        form->PageControl1->setCurrentWidget(form->FirmsSheet);
        form->QueryClients.close();
        form->QueryClients.open();
    }
    void selectRows(const QList<int> &rows)
    {
        for (int r : rows)
            form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmarkOfRow(r), true);
    }
    std::unique_ptr<TMainForm> form;
    QStringList opened;
};

}  // namespace

TEST_F(LabelsTest, TableSheetsPutEachLabelInItsCell)
{
    struct Case {
        const char *paper, *format;
        QList<int> widthsCm100;  // column widths in 1/100 cm
        int heightTwips;
        QList<double> margins;
        QString font;
    } cases[] = {
        {"Stiker", "3x8", {630, 700, 630}, 1764, {0.6, 0.65, 0.9, 0.7}, "3x8"},
        // Eleven rows of 77 points do not fit the page: the rows are made lower.
        {"Stiker", "3x11", {630, 700, 630}, 1460, {0.6, 0.65, 0.9, 0.7}, "3x11"},
        {"Usual", "3x8", {650, 650, 650}, 2100, {1.5, 1.5, 0.9, 0.7}, "3x8"},
        {"Usual", "3x11", {650, 650, 650}, 1540, {0.6, 0.65, 0.9, 0.7}, "3x11"},
    };
    addClients();
    selectRows({0, 1, 2, 3});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.paper) + " " + c.format);
        iniWrite("PrintAddress", "TypePaper", c.paper);
        iniWrite("PrintAddress", "Format", c.format);
        responder.clear();
        opened.clear();
        QTest::mouseClick(form->toolButton("ToolButton_PostAddress"), Qt::LeftButton);
        ASSERT_EQ(responder.texts(),
                  QStringList({QStringLiteral("Вы действительно хотите вывести в MS Word почтовые адреса для 4-х клиентов?"),
                               QStringLiteral("Сделано наклеек: 3. Не вошёл 1 клиент: у него не указан почтовый адрес.")}));
        ASSERT_EQ(opened.size(), 1);
        const qztest::Doc doc = readDocx(opened[0]);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        ASSERT_EQ(doc.tables.size(), 1);
        // The client without an address gets no label.
        EXPECT_EQ(doc.tables[0],
                  QList<QStringList>({{QStringLiteral("Петров\nАльфа\nул. Ленина, 1\nТверь\nТверская обл.\n170000"),
                                       QStringLiteral("Сидоров\nГамма\nпр. Мира, 5\n170002"),
                                       QStringLiteral("Козлов\nДельта\nул. Садовая, 7\nТверь\nТверская обл.\n170003")}}));
        EXPECT_EQ(doc.rowHeights[0], QList<int>({c.heightTwips}));
        QList<int> widths;
        for (int w : c.widthsCm100)
            widths << DocxCmToTwips(w / 100.0);
        EXPECT_EQ(doc.columnWidths[0], widths);
        ASSERT_EQ(doc.margins.size(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(doc.margins[i], c.margins[i], 0.01);
    }
    EXPECT_EQ(form->QueryClients.recNo(), 1);
}

TEST_F(LabelsTest, ValuesWithCharactersXmlForbidsGiveReadableSheets)
{
    addClients();
    // (The database's character set holds no U+FFFE; the document layer's
    // own test covers it.)
    form->ExecSQLP("update CLIENTS set NAME = ?, CHIEF = ?, ADDRESS = ?, PHONE = ? where INN = 1",
                   {QStringLiteral("Аль\x01фа"), QStringLiteral("Пет\x0Bров"), QStringLiteral("ул. Ленина, 1\x0B"),
                    QStringLiteral("1\x0B" "11")});
    form->ExecSQLP("insert into BACK_ADDRESS (NAME, FIO, ADDRESS, POSTINDEX) values (?, ?, ?, ?)",
                   {QStringLiteral("Наша\x01 фирма"), QStringLiteral("Кузнецов"), QStringLiteral("ул. 2"), "141400"});
    form->QueryClients.close();
    form->QueryClients.open();
    for (const char *format : {"3x6", "3x8", "3x11"}) {
        for (const char *paper : {"Stiker", "Usual"}) {
            SCOPED_TRACE(std::string(paper) + " " + format);
            iniWrite("PrintAddress", "TypePaper", paper);
            iniWrite("PrintAddress", "Format", format);
            opened.clear();
            responder.clear();
            form->action("Tasks_envelope")->trigger();
            ASSERT_EQ(opened.size(), QLatin1String(format) == "3x6" ? 2 : 1) << responder.texts().join("\n").toStdString();
            for (const QString &path : opened) {
                const qztest::Doc doc = readDocx(path);
                ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
                ASSERT_EQ(doc.tables.size(), 1);
                QString all;
                for (const QStringList &row : doc.tables[0])
                    all += row.join("|") + "\n";
                if (path == opened[0]) {
                    EXPECT_TRUE(all.contains(QStringLiteral("Альфа"))) << all.toStdString();
                    EXPECT_TRUE(all.contains(QStringLiteral("Петров")));
                    EXPECT_TRUE(all.contains(QStringLiteral("ул. Ленина, 1\n")));
                } else {
                    EXPECT_TRUE(all.contains(QStringLiteral("Наша фирма"))) << all.toStdString();
                }
            }
        }
    }
}

TEST_F(LabelsTest, EverySheetHoldsItsRowsAPageAndEveryLineOfALabel)
{
    // A page of the sheet "3xN" holds N rows of labels: the rows and the
    // one-point paragraphs around a page's table stay within the page
    // (nothing spills onto an empty last page), every row keeps its height
    // and every line of a label, the postal index last, fits its cell.
    const LabelSettings s;  // the print routines' defaults: 13 and 11 points, bold
    QList<LabelAddress> labels;
    for (int i = 0; i < 100; ++i)
        labels << LabelAddress{QStringLiteral("ООО Ромашка %1").arg(i), QStringLiteral("Петров П. П."),
                               QStringLiteral("ул. Ленина, 1"), QStringLiteral("Тверь"), QStringLiteral("Тверская обл."),
                               QString(), QStringLiteral("17%1").arg(i % 10, 4, 10, QChar('0')), "+7 4822 123456"};
    // A name far longer than a line: the label's text gets smaller instead.
    labels[4].name = QStringLiteral("Общество с ограниченной ответственностью Научно-производственное объединение "
                                    "Тверские строительные материалы и конструкции");
    const int spacer = DocxSpacerTwips;
    const struct {
        LabelSheet sheet;
        int rows;
    } sheets[] = {{LabelSheet::Sheet3x6, 6},  {LabelSheet::Sheet3x7, 7},   {LabelSheet::Sheet3x8, 8},
                  {LabelSheet::Sheet3x10, 10}, {LabelSheet::Sheet3x11, 11}};
    for (const auto &c : sheets) {
        SCOPED_TRACE(c.rows);
        const int count = c.rows * 3 * 2 + 1;  // two full pages and one label
        const QString path = folder + QStringLiteral("/sheet%1.docx").arg(c.rows);
        BuildLabelSheet(c.sheet, s, labels.mid(0, count), false).save(path);
        const qztest::Doc doc = readDocx(path);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        const int usable = doc.pageHeightTwips - doc.topTwips - doc.bottomTwips;
        ASSERT_GT(usable, 0);
        if (c.sheet == LabelSheet::Sheet3x6) {
            // Bands of three rows in one table: six bands fit the page, a
            // seventh does not.
            ASSERT_EQ(doc.tables.size(), 1);
            ASSERT_EQ(doc.rowHeights[0].size(), 3 * 13);
            const int band = doc.rowHeights[0][0] + doc.rowHeights[0][1] + doc.rowHeights[0][2];
            EXPECT_LE(6 * band + spacer, usable);
            EXPECT_GT(7 * band, usable);
            // The index cell holds six digits of its font (an Arial digit is
            // 0.556 of the size) besides the cell's margins of 85 twips.
            const QList<QList<qztest::DocLine>> &indexRow = doc.cellLines[0][2];
            const double indexSize = indexRow[2][0].size;
            EXPECT_EQ(indexSize, 18);
            EXPECT_GE(doc.columnWidths[0][2] - 2 * 85, 6 * 0.556 * indexSize * 20);
        } else {
            ASSERT_EQ(doc.tables.size(), 3);
            EXPECT_EQ(doc.pageBreaks, 2);
            for (int t = 0; t < 3; ++t)
                EXPECT_EQ(doc.tables[t].size(), t < 2 ? c.rows : 1);
            const int h = doc.rowHeights[0][0];
            EXPECT_LE(c.rows * h + 2 * spacer, usable);
            EXPECT_EQ(h, LabelGeometryOf(c.sheet).rowTwips);
            EXPECT_EQ(h, std::min(DocxPointsToTwips(LabelMeasure(LabelLayoutOf(c.sheet).rowHeight)),
                                  (usable - 2 * spacer - 20) / c.rows));
        }
        for (int t = 0; t < doc.tables.size(); ++t) {
            for (int r = 0; r < doc.tables[t].size(); ++r) {
                EXPECT_TRUE(doc.exactHeights[t][r]) << t << " " << r;
                const int h = doc.rowHeights[t][r];
                for (int cell = 0; cell < doc.cellLines[t][r].size(); ++cell) {
                    const QList<qztest::DocLine> &lines = doc.cellLines[t][r][cell];
                    bool filled = false;
                    for (const qztest::DocLine &l : lines)
                        filled = filled || !l.text.isEmpty();
                    if (!filled)
                        continue;  // a cell of the sheet no label text goes into
                    int total = 0;
                    for (const qztest::DocLine &l : lines) {
                        EXPECT_GT(l.lineTwips, 0);
                        EXPECT_GE(l.lineTwips, l.size * 20);  // a line is never lower than its font
                        total += l.lineTwips;
                    }
                    EXPECT_LE(total, h) << t << " " << r << " " << cell;
                }
            }
        }
        if (c.sheet != LabelSheet::Sheet3x6) {
            // The postal index is the label's last line; the long name was
            // made smaller than the others (13 or 11 points).
            for (int i = 0; i < count; ++i) {
                const QList<qztest::DocLine> &lines =
                    doc.cellLines[i / (3 * c.rows)][i % (3 * c.rows) / 3][i % 3];
                ASSERT_FALSE(lines.isEmpty());
                EXPECT_EQ(lines.last().text, labels[i].index);
                const double size = LabelLayoutOf(c.sheet).small ? 11 : 13;
                if (i == 4)
                    EXPECT_LT(lines.last().size, size);
                else
                    EXPECT_GE(lines.last().size, size - 1);
            }
        }
    }
}

namespace {

// Lines Qt's own text layout gives the text in the width (twips) at the size
// (points), in the metric twin of the label's face, bold: words wrap, a word
// longer than a line breaks anywhere.
int laidOutLines(const QString &text, bool arial, double size, int widthTwips)
{
    if (text.isEmpty())
        return 1;
    QFont f(arial ? QStringLiteral("Liberation Sans") : QStringLiteral("Liberation Serif"));
    f.setPixelSize(static_cast<int>(std::lround(size * 20)));  // a pixel for a twip
    f.setBold(true);
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferNoHinting);
    QTextLayout layout(text, f);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(o);
    layout.beginLayout();
    int n = 0;
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(widthTwips);
        ++n;
    }
    layout.endLayout();
    return n;
}

// The room a cell's lines take as the layout wraps them (twips).
int laidOutHeight(const QList<qztest::DocLine> &lines, bool arial, int widthTwips)
{
    int total = 0;
    for (const qztest::DocLine &l : lines)
        total += l.lineTwips * laidOutLines(l.text, arial, l.size > 0 ? l.size : 5, widthTwips);
    return total;
}

}  // namespace

// Hostile label data at the smallest font: words of 250 letters with no
// break, a name of 250 wide capitals, a name of 190 letters.  Every line of
// a cell fits it as a real text layout wraps it; the long lines are cut
// with "…", the postal index and the person's line show whole.
TEST_F(LabelsTest, AtTheSmallestFontLongLinesAreCutNeverTheIndexOrThePerson)
{
    const QString person = QStringLiteral("Петров Пётр Петрович");
    const QString longWord = QString(250, QChar(0x0436));                          // "жжж…"
    const QString capitals = QStringLiteral("ШЩЖЮWM").repeated(42).left(250);       // wide capitals
    const QString words = QStringLiteral("Общество с ограниченной ответственностью ").repeated(5).left(190);
    const QList<LabelAddress> labels = {
        {longWord, person, longWord, QStringLiteral("Тверь"), QStringLiteral("Тверская обл."), QString(), "170000", "1"},
        {capitals, person, QStringLiteral("ул. Ленина, 1"), QStringLiteral("Тверь"), QString(), QString(), "170001", "2"},
        {words, person, words, QStringLiteral("Тверь"), QStringLiteral("Тверская обл."), QString(), "170002", "3"},
    };
    const LabelSettings s;  // new standard, firm and person, bold
    for (LabelSheet sheet : {LabelSheet::Sheet3x6, LabelSheet::Sheet3x7, LabelSheet::Sheet3x8, LabelSheet::Sheet3x10,
                             LabelSheet::Sheet3x11}) {
        SCOPED_TRACE(static_cast<int>(sheet));
        const QString path = folder + QStringLiteral("/hostile%1.docx").arg(static_cast<int>(sheet));
        BuildLabelSheet(sheet, s, labels, false).save(path);
        const qztest::Doc doc = readDocx(path);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        const QList<int> &cols = doc.columnWidths[0];
        for (int i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(i);
            if (sheet == LabelSheet::Sheet3x6) {
                // Name and address span the label's last two columns; the
                // index has a cell of its own.
                const int span = cols[i * 3 + 1] + cols[i * 3 + 2] - 2 * 85;
                const auto &names = doc.cellLines[0][0][i * 2 + 1];
                const auto &address = doc.cellLines[0][1][i * 2 + 1];
                ASSERT_EQ(names.size(), 2);
                EXPECT_EQ(names[1].text, person);
                EXPECT_LE(laidOutHeight(names, true, span), doc.rowHeights[0][0]);
                EXPECT_LE(laidOutHeight(address, true, span), doc.rowHeights[0][1]);
                EXPECT_EQ(doc.cellLines[0][2][i * 3 + 2].constFirst().text, labels[i].index);
                if (i != 2) {
                    EXPECT_TRUE(names[0].text.endsWith(QChar(0x2026))) << names[0].text.toStdString();
                }
                continue;
            }
            const auto &lines = doc.cellLines[0][0][i];
            const int width = cols[i] - 2 * 85;
            ASSERT_GE(lines.size(), 3);
            EXPECT_EQ(lines.first().text, person);
            EXPECT_EQ(lines.last().text, labels[i].index);
            EXPECT_LE(laidOutHeight(lines, false, width), doc.rowHeights[0][0]);
            // Each line is the label's text or its cut beginning.
            const QStringList full = {person, labels[i].name, labels[i].address};
            for (int k = 0; k < 3; ++k) {
                QString t = lines[k].text;
                if (t.endsWith(QChar(0x2026)))
                    t.chop(1);
                EXPECT_TRUE(full[k].startsWith(t)) << t.toStdString();
            }
        }
    }
}

TEST_F(LabelsTest, ThreeBySixSheetWithTheSendersLabels)
{
    form->ExecSQLP("insert into BACK_ADDRESS (NAME, FIO, REGION, CITY, ADDRESS, POSTINDEX, PHONE) values (?, ?, ?, ?, "
                   "?, ?, ?)",
                   {QStringLiteral("Наша фирма"), QStringLiteral("Кузнецов"), QStringLiteral("Московская обл."),
                    QStringLiteral("Химки"), QStringLiteral("ул. Заводская, 2"), "141400", "555"});
    addClients();
    iniWrite("PrintAddress", "TypePaper", "Usual");
    iniWrite("PrintAddress", "Format", "3x6");
    iniWrite("PrintAddress", "NewStandart", "0");
    iniWrite("PrintAddress", "ToWhome", "Firm");
    // Nothing selected: every row of the list.
    form->action("Tasks_envelope")->trigger();
    ASSERT_EQ(opened.size(), 2) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(QFileInfo(opened[0]).fileName(), QStringLiteral("Почтовые адреса.docx"));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    ASSERT_EQ(doc.tables.size(), 1);
    const QList<QStringList> &t = doc.tables[0];
    ASSERT_EQ(t.size(), 18);  // one page: six bands of three labels
    EXPECT_EQ(t[0], QStringList({QStringLiteral("Кому"), QStringLiteral("Альфа\n"), QStringLiteral("Кому"),
                                 QStringLiteral("Гамма\n"), QStringLiteral("Кому"), QStringLiteral("Дельта\n")}));
    // Old standard: region, city, address; a city or region of
    // "нет информации" takes no line.
    EXPECT_EQ(t[1], QStringList({QStringLiteral("Куда"), QStringLiteral("Тверская обл.\nТверь\nул. Ленина, 1"),
                                 QStringLiteral("Куда"), QStringLiteral("пр. Мира, 5"), QStringLiteral("Куда"),
                                 QStringLiteral("Тверская обл.\nТверь\nул. Садовая, 7")}));
    EXPECT_EQ(t[2], QStringList({"", "111", "170000", "", "333", "170002", "", "444", "170003"}));
    EXPECT_EQ(t[3], QStringList({"", "", "", "", "", ""}));
    ASSERT_EQ(doc.margins.size(), 4);
    EXPECT_NEAR(doc.margins[0], 1.2, 0.01);

    // The sender's labels: one for each client label.
    const qztest::Doc back = readDocx(opened[1]);
    ASSERT_EQ(back.tables.size(), 1);
    const QList<QStringList> &b = back.tables[0];
    for (int label = 0; label < 3; ++label) {
        EXPECT_EQ(b[0][label * 2], QStringLiteral("От кого"));
        EXPECT_EQ(b[0][label * 2 + 1], QStringLiteral("Наша фирма\n"));
        EXPECT_EQ(b[1][label * 2], QStringLiteral("Откуда"));
        EXPECT_EQ(b[1][label * 2 + 1], QStringLiteral("Московская обл.\nХимки\nул. Заводская, 2"));
        EXPECT_EQ(b[2][label * 3 + 1], "555");
        EXPECT_EQ(b[2][label * 3 + 2], "141400");
    }
    EXPECT_EQ(b[3][1], QString());
}

// The sender's labels need the sender's address: with no return address
// stored, or one that prints as nothing, the clients' sheet alone is made and
// the user learns why the other is not; no sheet of empty labels.
TEST_F(LabelsTest, NoSendersLabelsWithoutAReturnAddress)
{
    addClients();
    iniWrite("PrintAddress", "TypePaper", "Stiker");
    iniWrite("PrintAddress", "Format", "3x6");
    iniWrite("PrintAddress", "BackAddress", "1");
    const struct {
        const char *name;
        QVariant row;  // the stored row's address; none: no row at all
    } cases[] = {{"no row", QVariant()},
                 {"no address", QVariant(QString())},
                 {"blanks", QVariant(QStringLiteral(" \t\r\n"))},
                 {"control characters", QVariant(QStringLiteral("\x01\u00ad"))}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        form->ExecSQLP("delete from BACK_ADDRESS", {});
        if (c.row.isValid())
            form->ExecSQLP("insert into BACK_ADDRESS (NAME, FIO, ADDRESS, POSTINDEX) values (?, ?, ?, ?)",
                           {QStringLiteral("Наша фирма"), QStringLiteral("Кузнецов"),
                            c.row.toString().isEmpty() ? QVariant() : c.row, "141400"});
        opened.clear();
        responder.clear();
        form->action("Tasks_envelope")->trigger();
        ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(QFileInfo(opened[0]).fileName(), QStringLiteral("Почтовые адреса.docx"));
        EXPECT_EQ(responder.texts(), QStringList({LabelCountQuestion(4, true),
                                                  LabelsLeftOutText(3, 1) + "\n" + LabelsNoSenderText()}));
        const qztest::Doc doc = readDocx(opened[0]);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        EXPECT_EQ(doc.tables.value(0).value(0).value(1), QStringLiteral("Альфа\nПетров"));
    }
    EXPECT_TRUE(LabelsNoSenderText().startsWith(
        QStringLiteral("Наклейки с обратным адресом не сформированы: не указан обратный почтовый адрес.")));
}

// A city, region or country that prints as nothing (blanks, a tab, a line
// break, control characters) takes no line of a 3 x 8 or 3 x 11 label, as
// "нет информации" takes none; a value's line breaks at its ends and its
// control characters do not print either.  Both standards.
TEST_F(LabelsTest, ValuesThatPrintAsNothingTakeNoLineOfATableLabel)
{
    const int city = refRow("CITIES", "ID_CITY", "CITY", "SEQ_CITIES", QStringLiteral("  "));
    const int region = refRow("REGIONS", "ID_REGION", "REGION", "SEQ_REGIONS", QStringLiteral("\t\x01"));
    const int country = refRow("COUNTRY", "ID_COUNTRY", "COUNTRY", "SEQ_COUNTRY", QStringLiteral("\r\n"));
    const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
    form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, CHIEF, ADDRESS, POSTINDEX, ID_STAFF, "
                   "ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                   "values (?, ?, ?, 1, ?, ?, ?, 1, ?, ?, ?, 1, 1, 1, 1, 1)",
                   {id, QStringLiteral("Альфа"), QStringLiteral("Аль\x1fфа\n"), QStringLiteral("Петров\r\n"),
                    QStringLiteral("ул. Ленина, 1\r\n"), QStringLiteral("17000\n"), city, region, country});
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    form->QueryClients.close();
    form->QueryClients.open();
    iniWrite("PrintAddress", "Country", "1");
    const struct {
        const char *format, *standard;
        QString label;
    } cases[] = {
        {"3x8", "1", QStringLiteral("Петров\nАльфа\nул. Ленина, 1\n17000")},
        {"3x11", "1", QStringLiteral("Петров\nАльфа\nул. Ленина, 1\n17000")},
        {"3x8", "0", QStringLiteral("17000\nул. Ленина, 1\nАльфа\nПетров")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " standard " + c.standard);
        iniWrite("PrintAddress", "TypePaper", "Stiker");
        iniWrite("PrintAddress", "Format", c.format);
        iniWrite("PrintAddress", "NewStandart", c.standard);
        opened.clear();
        responder.clear();
        QTest::mouseClick(form->toolButton("ToolButton_PostAddress"), Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
        const qztest::Doc doc = readDocx(opened[0]);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        EXPECT_EQ(doc.tables.value(0).value(0).value(0), c.label);
    }
}

namespace {

// The texts of a label cell's paragraphs, as printed.
QStringList lineTexts(const QList<qztest::DocLine> &lines)
{
    QStringList out;
    for (const qztest::DocLine &l : lines)
        out << l.text;
    return out;
}

// A label of every value, each as given.
LabelAddress fullLabel()
{
    return {QStringLiteral("Альфа"), QStringLiteral("Петров"), QStringLiteral("ул. Мира, 7"), QStringLiteral("Тверь"),
            QStringLiteral("Тверская обл."), QStringLiteral("нет информации"), "170000", "111"};
}

}  // namespace

// A value that prints as nothing (NULL, blanks, a line break, control or
// format characters) takes no line of a 3 x 8 or 3 x 11 label and leaves no
// blanks: no empty line at the top for such a chief or firm name, none at
// the bottom for such an index; an index that prints as nothing leaves the
// country alone on its line.
TEST_F(LabelsTest, AValueThatPrintsAsNothingLeavesNoLineNorBlanksOnATableLabel)
{
    struct Case {
        const char *what;
        LabelSheet sheet;
        bool newStandard, country;
        const char *toWhom;
        std::function<void(LabelAddress &)> change;
        QStringList lines;
    };
    const QString street = QStringLiteral("ул. Мира, 7"), city = QStringLiteral("Тверь"),
                  region = QStringLiteral("Тверская обл."), name = QStringLiteral("Альфа"),
                  person = QStringLiteral("Петров");
    const QList<Case> cases = {
        {"3x8, no chief", LabelSheet::Sheet3x8, true, false, "Firm&FIO", [](LabelAddress &a) { a.person = QString(); },
         {name, street, city, region, "170000"}},
        {"3x8, chief of blanks, name a line break", LabelSheet::Sheet3x8, true, false, "Firm&FIO",
         [](LabelAddress &a) {
             a.person = "   ";
             a.name = "\r\n";
         },
         {street, city, region, "170000"}},
        {"3x11, chief of control characters", LabelSheet::Sheet3x11, true, false, "Firm&FIO",
         [](LabelAddress &a) { a.person = "\x01\x1f\t"; }, {name, street, city, region, "170000"}},
        {"3x11, firm name a soft hyphen", LabelSheet::Sheet3x11, true, false, "Firm",
         [](LabelAddress &a) { a.name = QStringLiteral("\u00ad"); }, {street, city, region, "170000"}},
        {"3x11, chief a line break, to the person", LabelSheet::Sheet3x11, true, false, "FIO",
         [](LabelAddress &a) { a.person = "\n"; }, {street, city, region, "170000"}},
        {"3x11, index of blanks", LabelSheet::Sheet3x11, true, false, "Firm&FIO",
         [](LabelAddress &a) { a.index = "  "; }, {person, name, street, city, region}},
        {"3x11, no index", LabelSheet::Sheet3x11, true, false, "Firm&FIO",
         [](LabelAddress &a) { a.index = QString(); }, {person, name, street, city, region}},
        {"3x8, country and index share the last line", LabelSheet::Sheet3x8, true, true, "Firm&FIO",
         [](LabelAddress &) {}, {person, name, street, city, region, QStringLiteral("Россия  170000")}},
        {"3x8, country, index of blanks", LabelSheet::Sheet3x8, true, true, "Firm&FIO",
         [](LabelAddress &a) { a.index = " \t "; }, {person, name, street, city, region, QStringLiteral("Россия")}},
        {"3x8 old standard, country, no index", LabelSheet::Sheet3x8, false, true, "Firm&FIO",
         [](LabelAddress &a) { a.index = QString(); }, {QStringLiteral("Россия"), region, city, street, name, person}},
        {"3x11 old standard, index and country", LabelSheet::Sheet3x11, false, true, "Firm&FIO",
         [](LabelAddress &a) { a.country = QStringLiteral("Беларусь\r\n"); },
         {QStringLiteral("170000  Беларусь"), region, city, street, name, person}},
        {"3x11 old standard, index of blanks, no country", LabelSheet::Sheet3x11, false, false, "Firm&FIO",
         [](LabelAddress &a) { a.index = "   "; }, {region, city, street, name, person}},
        {"3x8 old standard, no firm name", LabelSheet::Sheet3x8, false, false, "Firm&FIO",
         [](LabelAddress &a) { a.name = QStringLiteral("\u200b"); }, {"170000", region, city, street, person}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LabelSettings s;
        s.newStandard = c.newStandard;
        s.country = c.country;
        s.toWhom = QString::fromLatin1(c.toWhom);
        LabelAddress a = fullLabel();
        c.change(a);
        const QString path = folder + "/label.docx";
        BuildLabelSheet(c.sheet, s, {a}, false).save(path);
        const qztest::Doc doc = readDocx(path);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        EXPECT_EQ(lineTexts(doc.cellLines.value(0).value(0).value(0)), c.lines);
    }
}

// A city or region that prints as nothing takes no line of the 3 x 6
// label's "Куда" cell (nor does "нет информации"), a firm name or chief
// that prints as nothing none of its names; both standards, and the
// sender's labels alike.
TEST_F(LabelsTest, AValueThatPrintsAsNothingLeavesNoLineOnAThreeBySixLabel)
{
    struct Case {
        const char *what;
        bool newStandard;
        const char *toWhom;
        std::function<void(LabelAddress &)> change;
        QStringList names, address;
    };
    const QString street = QStringLiteral("ул. Мира, 7"), city = QStringLiteral("Тверь"),
                  region = QStringLiteral("Тверская обл."), name = QStringLiteral("Альфа"),
                  person = QStringLiteral("Петров");
    const QList<Case> cases = {
        {"every value", true, "Firm&FIO", [](LabelAddress &) {}, {name, person}, {street, city, region}},
        {"a city of a soft hyphen", true, "Firm&FIO", [](LabelAddress &a) { a.city = QStringLiteral("\u00ad"); },
         {name, person}, {street, region}},
        {"a city of no information", true, "Firm&FIO",
         [](LabelAddress &a) { a.city = QStringLiteral("нет информации"); }, {name, person}, {street, region}},
        {"a region of blanks and a city of a line break", true, "Firm&FIO",
         [](LabelAddress &a) {
             a.region = "  ";
             a.city = "\r\n";
         },
         {name, person}, {street}},
        {"old standard, a city of control characters", false, "Firm&FIO",
         [](LabelAddress &a) { a.city = "\x01\x1c"; }, {name, person}, {region, street}},
        {"old standard, no region, a city of a tab", false, "Firm&FIO",
         [](LabelAddress &a) {
             a.region = QString();
             a.city = "\t";
         },
         {name, person}, {street}},
        {"a firm name of a line break", true, "Firm&FIO", [](LabelAddress &a) { a.name = "\r\n"; }, {person},
         {street, city, region}},
        {"no chief", true, "Firm&FIO", [](LabelAddress &a) { a.person = QString(); }, {name},
         {street, city, region}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LabelSettings s;
        s.newStandard = c.newStandard;
        s.toWhom = QString::fromLatin1(c.toWhom);
        LabelAddress a = fullLabel();
        c.change(a);
        for (const bool sender : {false, true}) {
            SCOPED_TRACE(sender ? "sender" : "client");
            const QString path = folder + "/label3x6.docx";
            BuildLabelSheet(LabelSheet::Sheet3x6, s, {a}, sender).save(path);
            const qztest::Doc doc = readDocx(path);
            ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
            const auto &rows = doc.cellLines.value(0);
            EXPECT_EQ(lineTexts(rows.value(0).value(1)), c.names);
            EXPECT_EQ(lineTexts(rows.value(1).value(1)), c.address);
            EXPECT_EQ(lineTexts(rows.value(2).value(2)), QStringList{"170000"});
        }
    }
}

// A line break inside a value (a street on two lines) prints as a break in
// every sheet, as the fitting counted it: the label read back holds the
// value's lines one by one, and its printed lines fit the cell's height.
TEST_F(LabelsTest, ALineBreakInsideAValuePrintsAsABreak)
{
    LabelAddress a = fullLabel();
    a.address = QStringLiteral("ул. Мира, 7\r\nкорп. 2\nкв. 3");
    a.name = QStringLiteral("ООО \"Альфа\"\r\nТверской филиал");
    const QStringList street = {QStringLiteral("ул. Мира, 7"), QStringLiteral("корп. 2"), QStringLiteral("кв. 3")};
    const QStringList firm = {QStringLiteral("ООО \"Альфа\""), QStringLiteral("Тверской филиал")};
    const LabelSettings s;  // new standard, firm and person
    const struct {
        LabelSheet sheet;
        const char *name;
    } sheets[] = {{LabelSheet::Sheet3x6, "3x6"},  {LabelSheet::Sheet3x7, "3x7"},   {LabelSheet::Sheet3x8, "3x8"},
                  {LabelSheet::Sheet3x10, "3x10"}, {LabelSheet::Sheet3x11, "3x11"}};
    for (const auto &c : sheets) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/break.docx";
        BuildLabelSheet(c.sheet, s, {a}, false).save(path);
        const qztest::Doc doc = readDocx(path);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        const auto &rows = doc.cellLines.value(0);
        QList<QList<qztest::DocLine>> cells;  // the cells that hold the values, with their rows' heights
        QList<int> heights;
        QStringList printed, data;
        if (c.sheet == LabelSheet::Sheet3x6) {
            cells << rows.value(0).value(1) << rows.value(1).value(1);
            heights << doc.rowHeights[0][0] << doc.rowHeights[0][1];
            data << firm << QStringLiteral("Петров") << street << QStringLiteral("Тверь")
                 << QStringLiteral("Тверская обл.");
        } else {
            cells << rows.value(0).value(0);
            heights << doc.rowHeights[0][0];
            data << QStringLiteral("Петров") << firm << street << QStringLiteral("Тверь")
                 << QStringLiteral("Тверская обл.") << "170000";
        }
        for (int k = 0; k < cells.size(); ++k) {
            int height = 0;
            for (const qztest::DocLine &l : cells[k]) {
                const QStringList lines = l.text.split('\n');
                printed << lines;
                // Each printed line, a break's line too, is as high as its
                // paragraph's lines.
                height += l.lineTwips * static_cast<int>(lines.size());
            }
            EXPECT_LE(height, heights[k]) << k;
        }
        EXPECT_EQ(printed, data);
    }
}

// Labels on a full temporary disk, with no room at all or room for the first
// sheet only: one message naming the folder the user can free, no sheet (not
// even the one written) and no private folder left; with room again both
// sheets are made.
TEST_F(LabelsTest, AFullDiskNamesTheFolderToFreeAndLeavesNothingBehind)
{
    form->ExecSQLP("insert into BACK_ADDRESS (NAME, ADDRESS, POSTINDEX) values (?, ?, ?)",
                   {QStringLiteral("Наша фирма"), QStringLiteral("ул. Заводская, 2"), "141400"});
    addClients();
    iniWrite("PrintAddress", "TypePaper", "Usual");
    iniWrite("PrintAddress", "Format", "3x6");
    iniWrite("PrintAddress", "BackAddress", "1");
    auto print = [&] {
        opened.clear();
        responder.clear();
        form->action("Tasks_envelope")->trigger();
    };
    print();
    ASSERT_EQ(opened.size(), 2) << responder.texts().join("\n").toStdString();
    const qint64 firstSheet = QFileInfo(opened[0]).size();
    ASSERT_GT(firstSheet, 0);
    const QString temp = folder + "/tmp";
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const struct {
        qint64 room;
        QString failed;
    } cases[] = {{0, QStringLiteral("Почтовые адреса.docx")}, {firstSheet, QStringLiteral("Обратный адрес.docx")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        qztest::FullFolder full(temp, c.room);
        if (!full.ok())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        qputenv("TMPDIR", QFile::encodeName(temp));
        print();
        qputenv("TMPDIR", savedTmp);
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_EQ(responder.shown.size(), 2u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[1].kind, dlg::Kind::Error);
        const QString t = QDir::toNativeSeparators(temp);
        // The folder to free; the sheet's file, gone with its private
        // folder, by its name alone.
        EXPECT_EQ(responder.shown[1].text,
                  QStringLiteral("Ошибка записи файла \"%1\": Нет места на диске (папка %2)").arg(c.failed, t));
        EXPECT_TRUE(full.entries().isEmpty()) << full.entries().join(", ").toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
    print();
    ASSERT_EQ(opened.size(), 2) << responder.texts().join("\n").toStdString();
    // The question, then who is not in the sheets (said only now they are made).
    ASSERT_EQ(responder.shown.size(), 2u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[1].text, LabelsLeftOutText(3, 1));
    for (const QString &path : opened)
        EXPECT_TRUE(readDocx(path).error.isEmpty()) << path.toStdString();
}

TEST_F(LabelsTest, ManyLabelsAddBandsAndAMissingSheetIsReported)
{
    const LabelSettings s;  // the print routines' defaults
    QList<LabelAddress> many;
    for (int i = 0; i < 20; ++i)
        many << LabelAddress{QStringLiteral("Фирма %1").arg(i), "P", "A", "", "", "", QString::number(i), ""};
    QFile::copy(QZ_3X6_SHEET, folder + "/3x6.docx");
    const DocxDocument doc = BuildLabelSheet(LabelSheet::Sheet3x6, s, many, false);
    const DocxTable t = doc.table(0);
    EXPECT_EQ(t.rowCount(), 7 * kBandRows);
    EXPECT_EQ(t.cellText(6 * kBandRows, 3), QStringLiteral("Фирма 19\nP"));
    EXPECT_EQ(t.cellText(6 * kBandRows + 2, 5), "19");

    // Old standard, country printed, the no-information rows.
    LabelSettings old;
    old.newStandard = false;
    old.country = true;
    const QString none = QStringLiteral("нет информации");
    QStringList texts;
    for (const DocxParagraph &p :
         TableLabelParagraphs(old, false, {"N", "P", QStringLiteral("ул. 1"), none, none, none, "123", ""})) {
        QString line;
        for (const DocxRun &r : p.runs)
            line += r.text;
        texts << line;
    }
    EXPECT_EQ(texts, QStringList({QStringLiteral("123  Россия"), QStringLiteral("ул. 1"), "N", "P"}));

    addClients();
    QFile::remove(folder + "/3x6.docx");
    iniWrite("PrintAddress", "TypePaper", "Stiker");
    iniWrite("PrintAddress", "Format", "3x6");
    form->action("Tasks_envelope")->trigger();
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_TRUE(responder.shown[1].text.contains("3x6.docx"));

    // Another paper kind prints nothing.
    iniWrite("PrintAddress", "TypePaper", "Other");
    responder.clear();
    form->action("Tasks_envelope")->trigger();
    EXPECT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(opened.isEmpty());

    // Selected clients none of whom has an address: said so, nothing made.
    iniWrite("PrintAddress", "TypePaper", "Usual");
    iniWrite("PrintAddress", "Format", "3x8");
    const int address = form->QueryClients.fieldIndex("ADDRESS");
    int without = -1;
    for (int r = 0; r < form->QueryClients.recordCount(); ++r)
        if (form->QueryClients.value(r, address).toString().isEmpty())
            without = r;
    ASSERT_GE(without, 0);
    selectRows({without});
    responder.clear();
    form->action("Tasks_envelope")->trigger();
    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[1].text, LabelsNoAddressText(true));
    EXPECT_TRUE(responder.shown[1].text.contains(QStringLiteral("не указан почтовый адрес")));
    EXPECT_TRUE(opened.isEmpty());
}

// At the end of a run the user learns how many labels the sheet holds and
// how many clients were left out for want of an address; when nobody was,
// nothing more is said.  The number made is the number of labels in the
// document.  The whole list (nothing selected), labels on 3 x 8 stickers.
TEST_F(LabelsTest, ClientsLeftOutForWantOfAnAddressAreCounted)
{
    const struct {
        int made, leftOut;
        const char *said;  // "": nothing after the question
    } cases[] = {
        {3, 0, ""},
        {20, 2, "Сделано наклеек: 20. Не вошли 2 клиента: у них не указан почтовый адрес."},
        {1, 1, "Сделано наклеек: 1. Не вошёл 1 клиент: у него не указан почтовый адрес."},
        {4, 5, "Сделано наклеек: 4. Не вошли 5 клиентов: у них не указан почтовый адрес."},
        {2, 21, "Сделано наклеек: 2. Не вошёл 21 клиент: у них не указан почтовый адрес."},
    };
    iniWrite("PrintAddress", "TypePaper", "Stiker");
    iniWrite("PrintAddress", "Format", "3x8");
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.made) + " made, " + std::to_string(c.leftOut) + " left out");
        // The clients with and without an address alternate while both last.
        form->ExecSQLP("delete from CLIENTS", {});
        for (int with = 0, without = 0; with < c.made || without < c.leftOut;) {
            const bool hasAddress = without >= c.leftOut || (with < c.made && (with + without) % 2 == 0);
            (hasAddress ? with : without) += 1;
            const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
            form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ADDRESS, POSTINDEX, ID_STAFF, ID_CITY, "
                           "ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                           "values (?, ?, ?, ?, ?, '170000', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                           {id, QStringLiteral("Клиент %1").arg(id), QStringLiteral("Клиент %1").arg(id), id,
                            hasAddress ? QVariant(QStringLiteral("ул. Ленина, %1").arg(id)) : QVariant()});
        }
        form->QueryClients.close();
        form->QueryClients.open();
        form->CountFilteredRecords(form->QueryClients);
        responder.clear();
        opened.clear();
        QTest::mouseClick(form->toolButton("ToolButton_PostAddress"), Qt::LeftButton);
        QStringList expected{LabelCountQuestion(c.made + c.leftOut, true)};
        if (*c.said)
            expected << QString::fromUtf8(c.said);
        EXPECT_EQ(responder.texts(), expected);
        ASSERT_EQ(opened.size(), 1);
        const qztest::Doc doc = readDocx(opened[0]);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        int labels = 0;
        for (const QList<QStringList> &table : doc.tables)
            for (const QStringList &row : table)
                for (const QString &cell : row)
                    labels += cell.contains(QStringLiteral("ул. Ленина")) ? 1 : 0;
        EXPECT_EQ(labels, c.made);
    }
    // The other forms of the number.
    const std::pair<int, const char *> forms[] = {
        {11, "Не вошли 11 клиентов: у них"}, {12, "Не вошли 12 клиентов: у них"}, {14, "Не вошли 14 клиентов: у них"},
        {22, "Не вошли 22 клиента: у них"},  {25, "Не вошли 25 клиентов: у них"}, {101, "Не вошёл 101 клиент: у них"},
        {111, "Не вошли 111 клиентов: у них"}, {112, "Не вошли 112 клиентов: у них"},
    };
    for (const auto &[n, said] : forms)
        EXPECT_EQ(LabelsLeftOutText(7, n),
                  QStringLiteral("Сделано наклеек: 7. ") + QString::fromUtf8(said) + QStringLiteral(" не указан почтовый адрес."));
}

// An address that prints as nothing (blanks, line breaks, control
// characters, a soft hyphen) is no address: the client gets no label and is
// counted as left out, as one without any; an address with blanks around
// its text is one.  A list whose addresses are all blank makes no sheet.
TEST_F(LabelsTest, AnAddressOfBlanksIsNoAddress)
{
    iniWrite("PrintAddress", "TypePaper", "Stiker");
    iniWrite("PrintAddress", "Format", "3x8");
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    const QStringList addresses = {"   ",
                                   "\n",
                                   "\r\n",
                                   " \t\r\n ",
                                   "\x01",
                                   "\x1c\x1d\x1e\x1f",
                                   QStringLiteral("\u00ad"),
                                   QStringLiteral(" \u00ad\x1f\u00a0"),
                                   QStringLiteral("  ул. Ленина, 5  ")};
    const int blank = addresses.size() - 1;
    QList<int> ids;
    for (const QString &address : addresses) {
        ids << form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ADDRESS, POSTINDEX, ID_STAFF, ID_CITY, "
                       "ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, ?, ?, '170000', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {ids.last(), QStringLiteral("Клиент %1").arg(ids.last()),
                        QStringLiteral("Клиент %1").arg(ids.last()), ids.last(), address});
    }
    auto print = [&] {
        form->QueryClients.close();
        form->QueryClients.open();
        form->CountFilteredRecords(form->QueryClients);
        responder.clear();
        QTest::mouseClick(form->toolButton("ToolButton_PostAddress"), Qt::LeftButton);
    };
    print();
    EXPECT_EQ(responder.texts(), QStringList({LabelCountQuestion(blank + 1, true), LabelsLeftOutText(1, blank)}));
    EXPECT_EQ(LabelsLeftOutText(1, 8), QStringLiteral("Сделано наклеек: 1. Не вошли 8 клиентов: у них не указан почтовый адрес."));
    ASSERT_EQ(opened.size(), 1);
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    QStringList labels;
    for (const QList<QStringList> &table : doc.tables)
        for (const QStringList &row : table)
            for (const QString &cell : row)
                if (cell.contains(QStringLiteral("Клиент")))
                    labels << cell;
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels[0].contains(QStringLiteral("Клиент %1").arg(ids.last()))) << labels[0].toStdString();
    EXPECT_TRUE(labels[0].contains(QStringLiteral("ул. Ленина, 5"))) << labels[0].toStdString();

    form->ExecSQLP("delete from CLIENTS where ID_CLIENT = ?", {ids.last()});
    print();
    EXPECT_EQ(responder.texts(), QStringList({LabelCountQuestion(blank, true), LabelsNoAddressText(false)}));
    EXPECT_EQ(opened.size(), 1);
}

// Альфа and Дельта selected in the list, Гамма's card shown: "Напечатать
// почтовые адреса" makes Гамма's label alone, named in the question; on
// the list again the selection is printed.
TEST_F(LabelsTest, TheCardPrintsItsClientsLabelAlone)
{
    addClients();
    iniWrite("PrintAddress", "TypePaper", "Stiker");
    iniWrite("PrintAddress", "Format", "3x8");
    selectRows({0, 3});
    form->QueryClients.setRecNo(3);
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    ASSERT_TRUE(form->CardOnView());
    ASSERT_EQ(form->QueryClients_Update.fieldByName("NAME_SMALL").asString(), QStringLiteral("Гамма"));
    QAction *item = form->action("Tasks_envelope");
    ASSERT_TRUE(item->isEnabled());
    responder.queue(dlg::Answer::Yes);
    item->trigger();
    EXPECT_EQ(responder.texts(),
              QStringList{QStringLiteral("Вы действительно хотите напечатать почтовый адрес клиента «Гамма»?")});
    ASSERT_EQ(opened.size(), 1);
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    ASSERT_EQ(doc.tables.size(), 1);
    EXPECT_EQ(doc.tables[0], QList<QStringList>({{QStringLiteral("Сидоров\nГамма\nпр. Мира, 5\n170002"), "", ""}}));
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(form->QueryClients_Update.fieldByName("NAME_SMALL").asString(), QStringLiteral("Гамма"));
    EXPECT_EQ(form->DBGrid1->SelectedRows().Count(), 2);
    // Back on the list, the selection is what is printed.
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    ASSERT_FALSE(form->CardOnView());
    responder.clear();
    opened.clear();
    responder.queue(dlg::Answer::Yes);
    item->trigger();
    EXPECT_EQ(responder.texts(),
              QStringList{QStringLiteral("Вы действительно хотите вывести в MS Word почтовые адреса для 2-х клиентов?")});
    ASSERT_EQ(opened.size(), 1);
    const qztest::Doc list = readDocx(opened[0]);
    ASSERT_EQ(list.tables.size(), 1);
    EXPECT_EQ(list.tables[0],
              QList<QStringList>({{QStringLiteral("Петров\nАльфа\nул. Ленина, 1\nТверь\nТверская обл.\n170000"),
                                   QStringLiteral("Козлов\nДельта\nул. Садовая, 7\nТверь\nТверская обл.\n170003"),
                                   ""}}));
}

TEST_F(LabelsTest, CountQuestionEndings)
{
    const struct {
        int n;
        const char *ending;
    } cases[] = {{2, "-х клиентов?"},  {5, "-ти клиентов?"}, {7, "-ми клиентов?"},  {8, "-ми клиентов?"},
                 {11, "-ти клиентов?"}, {17, "-ти клиентов?"}, {18, "-ти клиентов?"}, {21, "-й организации?"},
                 {24, "-х клиентов?"}, {112, "-ти клиентов?"}};
    for (const auto &c : cases)
        EXPECT_EQ(LabelCountQuestion(c.n, true), QStringLiteral("Вы действительно хотите вывести в MS Word почтовые "
                                                                 "адреса для %1")
                                                         .arg(c.n) +
                                                     QString::fromUtf8(c.ending));
    EXPECT_EQ(LabelCountQuestion(1, true), QStringLiteral("Вы действительно хотите напечатать почтовый адрес?"));
    EXPECT_EQ(LabelCountQuestion(3, false), "Are you really want print the postal addresses for 3 organizations?");

    // An empty list.
    form->show();
    form->QueryClients.close();
    form->QueryClients.open();
    ClientCount = 0;
    form->action("Tasks_envelope")->trigger();
    EXPECT_EQ(responder.texts(), QStringList({QStringLiteral("Не выбрано ни одной организации для печати почтовых адресов!")}));
}

TEST_F(LabelsTest, SettingsWindowSavesAndReloadsAndKeepsTheReturnAddress)
{
    ASSERT_TRUE(form->action("Config_address")->isEnabled());
    bool ran = false;
    QTimer::singleShot(0, [&] {
        TPrintAddressForm *w = PrintAddressForm;
        ASSERT_TRUE(w && w->isVisible());
        ran = true;
        // A fresh qz.ini: plain paper, 3 x 6 at 11 not bold, no sender labels.
        EXPECT_TRUE(w->RadioButton_usual->isChecked());
        EXPECT_TRUE(w->RadioButton_3x6->isChecked());
        EXPECT_EQ(w->Edit3->text(), "11");
        EXPECT_FALSE(w->CheckBox3->isChecked());
        EXPECT_FALSE(w->CheckBox_BackAddress->isChecked());
        EXPECT_EQ(w->RadioButton_3x8->text(), "3 x 7");
        EXPECT_EQ(w->RadioButton_3x11->text(), "3 x 10");
        EXPECT_TRUE(w->Button_BackAddress->isVisible());
        EXPECT_FALSE(w->CheckBox_Country->isVisible());
        EXPECT_GE(w->ComboBox1->count(), 1);
        EXPECT_EQ(w->ComboBox1->currentData().toString(), "CHIEF");

        // The return address in its own window.
        QTimer::singleShot(0, [] {
            TBackAddressForm *b = PrintAddressForm->BackAddressForm;
            ASSERT_TRUE(b->isVisible());
            QLineEdit *name = b->findChild<QLineEdit *>("DBEdit_NAME");
            name->setFocus();
            typeText(name, QStringLiteral("Наша фирма"));
            QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(w->Button_BackAddress, Qt::LeftButton);

        clickBox(w->RadioButton_stiker);
        EXPECT_EQ(w->RadioButton_3x8->text(), "3 x 8");
        clickBox(w->RadioButton_3x11);
        EXPECT_FALSE(w->Button_BackAddress->isVisible());
        EXPECT_TRUE(w->CheckBox_Country->isVisible());
        w->Edit2->selectAll();
        w->Edit2->setFocus();
        QTest::keyClicks(w->Edit2, "12");
        clickBox(w->RadioButton_FIO);
        clickBox(w->CheckBox_Country);
        // A size that is not a whole number stops the saving there.
        w->Edit3->selectAll();
        w->Edit3->setFocus();
        QTest::keyClicks(w->Edit3, "x");
        QTest::mouseClick(w->Button_Ok, Qt::LeftButton);
        EXPECT_TRUE(w->isVisible());
        w->Edit3->selectAll();
        QTest::keyClicks(w->Edit3, "14");
        QTest::mouseClick(w->Button_Ok, Qt::LeftButton);
    });
    form->action("Config_address")->trigger();
    ASSERT_TRUE(ran);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(form->SelectString("select NAME from BACK_ADDRESS"), QStringLiteral("Наша фирма"));
    EXPECT_EQ(form->SelectString("select count(*) from BACK_ADDRESS"), "1");
    EXPECT_EQ(form->SelectString("select coalesce(FIO, 'null') from BACK_ADDRESS"), "null");
    EXPECT_EQ(iniRead("PrintAddress", "TypePaper"), "Stiker");
    EXPECT_EQ(iniRead("PrintAddress", "Format"), "3x11");
    EXPECT_EQ(iniRead("PrintAddress", "3x11_size"), "12");
    EXPECT_EQ(iniRead("PrintAddress", "3x6_size"), "14");
    EXPECT_EQ(iniRead("PrintAddress", "Country"), "1");
    EXPECT_EQ(iniRead("PrintAddress", "ToWhome"), "FIO");
    EXPECT_EQ(iniRead("PrintAddress", "FIO_ToWhom"), "CHIEF");
    const LabelSettings s = LabelSettings::Read(folder + "/qz.ini");
    EXPECT_EQ(LabelSheetFor(s), LabelSheet::Sheet3x11);
    EXPECT_EQ(s.size3x11, 12);

    // Shown again: the stored values.
    QTimer::singleShot(0, [&] {
        TPrintAddressForm *w = PrintAddressForm;
        EXPECT_TRUE(w->RadioButton_stiker->isChecked());
        EXPECT_TRUE(w->RadioButton_3x11->isChecked());
        EXPECT_EQ(w->Edit2->text(), "12");
        EXPECT_TRUE(w->RadioButton_FIO->isChecked());
        EXPECT_TRUE(w->CheckBox_Country->isChecked());
        QTest::mouseClick(w->Button_cancel, Qt::LeftButton);
    });
    form->action("Config_address")->trigger();
}

// The return address is shared by every workstation: a user with viewing
// rights only is told at OK and the stored address stays; the settings of
// this workstation are still his to keep.
TEST_F(LabelsTest, ReadOnlyUserDoesNotChangeTheReturnAddress)
{
    form->ExecSQLP("delete from BACK_ADDRESS", {});
    form->ExecSQLP("insert into BACK_ADDRESS (NAME, CITY) values (?, ?)",
                   {QStringLiteral("Наша фирма"), QStringLiteral("Тверь")});
    UsersPrm = 1;
    RightReadOnly = true;
    responder.clear();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        TPrintAddressForm *w = PrintAddressForm;
        ASSERT_TRUE(w && w->isVisible());
        ran = true;
        QTimer::singleShot(0, [] {
            TBackAddressForm *b = PrintAddressForm->BackAddressForm;
            ASSERT_TRUE(b->isVisible());
            QLineEdit *name = b->findChild<QLineEdit *>("DBEdit_NAME");
            EXPECT_EQ(name->text(), QStringLiteral("Наша фирма"));
            name->setFocus();
            name->selectAll();
            typeText(name, QStringLiteral("Чужая фирма"));
            QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
            EXPECT_FALSE(b->isVisible());
        });
        QTest::mouseClick(w->Button_BackAddress, Qt::LeftButton);
        clickBox(w->CheckBox_BackAddress);
        QTest::mouseClick(w->Button_Ok, Qt::LeftButton);
    });
    form->action("Config_address")->trigger();
    UsersPrm = 0;
    RightReadOnly = false;
    ASSERT_TRUE(ran);
    EXPECT_EQ(responder.texts(),
              QStringList({QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.")}));
    EXPECT_EQ(form->SelectString("select NAME || '/' || CITY from BACK_ADDRESS"), QStringLiteral("Наша фирма/Тверь"));
    EXPECT_EQ(form->SelectString("select count(*) from BACK_ADDRESS"), "1");
    EXPECT_EQ(iniRead("PrintAddress", "BackAddress"), "1");

    // On a database without the row, such a user makes none, and is told
    // so when he has typed an address; OK on the empty address says nothing.
    form->ExecSQLP("delete from BACK_ADDRESS", {});
    UsersPrm = 1;
    RightReadOnly = true;
    responder.clear();
    QTimer::singleShot(0, [] {
        QTimer::singleShot(0, [] {
            TBackAddressForm *b = PrintAddressForm->BackAddressForm;
            QLineEdit *name = b->findChild<QLineEdit *>("DBEdit_NAME");
            name->setFocus();
            typeText(name, QStringLiteral("Чужая фирма"));
            QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(PrintAddressForm->Button_BackAddress, Qt::LeftButton);
        QTest::mouseClick(PrintAddressForm->Button_cancel, Qt::LeftButton);
    });
    form->action("Config_address")->trigger();
    EXPECT_EQ(responder.texts(),
              QStringList({QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.")}));
    responder.clear();
    QTimer::singleShot(0, [] {
        QTimer::singleShot(0, [] {
            TBackAddressForm *b = PrintAddressForm->BackAddressForm;
            EXPECT_TRUE(b->findChild<QLineEdit *>("DBEdit_NAME")->text().isEmpty());
            QTest::mouseClick(b->BitBtn1, Qt::LeftButton);
            EXPECT_FALSE(b->isVisible());
        });
        QTest::mouseClick(PrintAddressForm->Button_BackAddress, Qt::LeftButton);
        QTest::mouseClick(PrintAddressForm->Button_cancel, Qt::LeftButton);
    });
    form->action("Config_address")->trigger();
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    UsersPrm = 0;
    RightReadOnly = false;
    EXPECT_EQ(form->SelectString("select count(*) from BACK_ADDRESS"), "0");
}
