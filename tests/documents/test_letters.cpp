// Letters from a template through the main window: merge words split across
// runs, the rule that leaves out clients without a value, values that hold
// merge words, the stop button and the template window; each document read
// back with python-docx.
#include "clients_fixture.h"
#include "docreader.h"
#include "letterhead.h"

#include "desktopopener.h"

#include "docx.h"
#include "elidedlabel.h"
#include "export.h"
#include "fullfolder.h"
#include "globals.h"
#include "inifile.h"
#include "letterforms.h"
#include "letters.h"
#include "mainform.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using qztest::readDocx;

namespace {

// A paragraph of runs; a run whose text starts with "*" is bold.
void addRuns(DocxDocument &doc, const QStringList &runs)
{
    doc.appendParagraph(QString());
    pugi::xml_node p = doc.body().last_child();
    if (std::strcmp(p.name(), "w:p") != 0)
        p = p.previous_sibling("w:p");
    p.remove_child(p.child("w:r"));
    for (QString text : runs) {
        pugi::xml_node r = p.append_child("w:r");
        if (text.startsWith('*')) {
            r.append_child("w:rPr").append_child("w:b");
            text.remove(0, 1);
        }
        pugi::xml_node t = r.append_child("w:t");
        t.append_attribute("xml:space") = "preserve";
        t.text().set(text.toUtf8().constData());
    }
}

// A paragraph of runs as the word processor writes an address block: in a
// run, "⏎" is a line break and "⇥" a tab; a run whose text starts with "*"
// is bold.
void addMarkedRuns(DocxDocument &doc, const QStringList &runs)
{
    doc.appendParagraph(QString());
    pugi::xml_node p = doc.body().last_child();
    if (std::strcmp(p.name(), "w:p") != 0)
        p = p.previous_sibling("w:p");
    p.remove_child(p.child("w:r"));
    for (QString text : runs) {
        pugi::xml_node r = p.append_child("w:r");
        if (text.startsWith('*')) {
            r.append_child("w:rPr").append_child("w:b");
            text.remove(0, 1);
        }
        QString piece;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool mark = i < text.size() && (text[i] == QChar(0x23CE) || text[i] == QChar(0x21E5));
            if (i < text.size() && !mark) {
                piece += text[i];
                continue;
            }
            if (!piece.isEmpty()) {
                pugi::xml_node t = r.append_child("w:t");
                t.append_attribute("xml:space") = "preserve";
                t.text().set(piece.toUtf8().constData());
                piece.clear();
            }
            if (mark)
                r.append_child(text[i] == QChar(0x23CE) ? "w:br" : "w:tab");
        }
    }
}

struct Client {
    int inn;
    QString io, name, chief, index, address;
    QString city;  // "" = the no-information row
    QString region, country;  // as the city
};

class LettersTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        // The template: the words split across runs, the greeting bold.
        DocxDocument t = DocxDocument::createEmpty();
        addRuns(t, {QStringLiteral("Уважаемый "), QStringLiteral("*[ИМЯ "), QStringLiteral("*ОТЧЕСТВО]"), "!"});
        addRuns(t, {QStringLiteral("[НАЗ"), QStringLiteral("ВАНИЕ] ("), QStringLiteral("[ИНН]"), ")"});
        addRuns(t, {QStringLiteral("[ИНДЕКС], [ГОР"), QStringLiteral("ОД], [АДРЕС] [ИНДЕКС]ы")});
        addRuns(t, {QStringLiteral("Руководитель: [РУКОВОДИТЕЛЬ]")});
        templatePath = folder + "/Письмо.docx";
        t.save(templatePath);
        iniWrite("Letter", "Pattern", templatePath);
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
    // The id of a new row of the reference list, 1 (no information) for "".
    int referenceRow(const char *table, const char *key, const char *column, const char *seq, const QString &value)
    {
        if (value.isEmpty())
            return 1;
        const int id = form->SelectString(QStringLiteral("select next value for %1 from rdb$database").arg(seq)).toInt();
        form->ExecSQLP(QStringLiteral("insert into %1 (%2, %3) values (?, ?)").arg(table, key, column), {id, value});
        return id;
    }
    void addClient(const Client &c)
    {
        const int city = referenceRow("CITIES", "ID_CITY", "CITY", "SEQ_CITIES", c.city);
        const int region = referenceRow("REGIONS", "ID_REGION", "REGION", "SEQ_REGIONS", c.region);
        const int country = referenceRow("COUNTRY", "ID_COUNTRY", "COUNTRY", "SEQ_COUNTRY", c.country);
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, IO_CONTACT, CHIEF, POSTINDEX, ADDRESS, "
                       "ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, 1, 1, 1, 1, 1)",
                       {id, c.name.left(20), c.name, c.inn, c.io, c.chief.isEmpty() ? QVariant() : QVariant(c.chief),
                        c.index, c.address.isEmpty() ? QVariant() : QVariant(c.address), city, region, country});
    }
    void showList()
    {
        form->show();
        form->PageControl1->setCurrentWidget(form->FirmsSheet);
        form->QueryClients.close();
        form->QueryClients.open();
    }
    void clickLetters()
    {
        QToolButton *b = form->toolButton("ToolButton_Letter");
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::unique_ptr<TMainForm> form;
    QString templatePath;
    QStringList opened;
};

const QString kMadeText = QStringLiteral("Кол-во клиентов, которым сформированы письма: ");

}  // namespace

TEST_F(LettersTest, OneLetterPerClientWithTheWordsReplacedInTheirOwnCopyOnly)
{
    // The first name holds a word of the letters that follow; the second
    // holds its own word; the second has no address, the third no city.
    addClient({11, QStringLiteral("Иван Петрович"), QStringLiteral("Альфа [ИМЯ ОТЧЕСТВО]"), QStringLiteral("Петров"),
               "101000", QStringLiteral("ул. Ленина, 1"), QStringLiteral("Тверь")});
    addClient({12, QStringLiteral("Мария"), QStringLiteral("Бета [НАЗВАНИЕ]"), QString(), "202000", QString(),
               QStringLiteral("Псков")});
    addClient({13, QStringLiteral("Олег"), QStringLiteral("Гамма"), QStringLiteral("Сидоров"), "303000",
               QStringLiteral("пр. Мира, 5"), QString()});
    showList();
    form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmarkOfRow(0), true);  // plays no part
    clickLetters();

    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(QFileInfo(opened[0]).fileName(), QStringLiteral("Письмо.docx"));
    EXPECT_EQ(QFile::permissions(opened[0]) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_EQ(QFile::permissions(QFileInfo(opened[0]).absolutePath()) & (QFile::ReadOther | QFile::ExeOther), 0);
    ASSERT_EQ(responder.texts(), QStringList({kMadeText + "3\n"}));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(ClientScrollEventsOn);
    EXPECT_EQ(form->QueryClients.recNo(), 1);

    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.pageBreaks, 2);
    EXPECT_EQ(doc.paragraphs,
              QStringList({QStringLiteral("Уважаемый Иван Петрович!"), QStringLiteral("Альфа [ИМЯ ОТЧЕСТВО] (11)"),
                           QStringLiteral("101000, Тверь, ул. Ленина, 1 [ИНДЕКС]ы"), QStringLiteral("Руководитель: Петров"),
                           "\n", QStringLiteral("Уважаемый Мария!"), QStringLiteral("Бета [НАЗВАНИЕ] (12)"),
                           QStringLiteral(", ,  [ИНДЕКС]ы"), QStringLiteral("Руководитель: "), "\n",
                           QStringLiteral("Уважаемый Олег!"), QStringLiteral("Гамма (13)"),
                           QStringLiteral("303000, , пр. Мира, 5 [ИНДЕКС]ы"), QStringLiteral("Руководитель: Сидоров")}));
    // The value takes the formatting of the run where the word began.
    ASSERT_GE(doc.runs[0].size(), 2);
    EXPECT_EQ(doc.runs[0][1].text, QStringLiteral("Иван Петрович"));
    EXPECT_TRUE(doc.runs[0][1].bold);
    EXPECT_FALSE(doc.runs[0][0].bold);
}

// The address block as letters are written: its lines parted by line breaks
// (in a run of their own or inside the run), tabs between values, words
// split across runs.  Every letter holds its own client's values in every
// line, the breaks and tabs where the template has them.
TEST_F(LettersTest, AnAddressBlockWithLineBreaksAndTabsIsFilledForEveryClient)
{
    DocxDocument t = DocxDocument::createEmpty();
    addMarkedRuns(t, {QStringLiteral("Кому: "), QStringLiteral("*[РУКОВОДИТЕЛЬ]⏎"), QStringLiteral("*[НАЗВАНИЕ]")});
    addMarkedRuns(t, {QStringLiteral("[ИНДЕКС]⏎[СТРАНА]"), QStringLiteral("⏎"), QStringLiteral("[РЕГ"),
                      QStringLiteral("ИОН]⏎[ГОРОД]⏎[АДРЕС]")});
    addMarkedRuns(t, {QStringLiteral("Регион и город:⇥[РЕГИОН]⇥[ГОРОД]")});
    addMarkedRuns(t, {QStringLiteral("Уважаемый(ая) [ИМЯ ОТЧЕСТВО]!")});
    addMarkedRuns(t, {QStringLiteral("ИНН⇥[ИНН]")});
    t.save(templatePath);
    // The third has no address (its postal words go), the fourth no city,
    // region or country; the second's address has a line of its own.
    const QList<Client> clients = {
        {101, QStringLiteral("Иван Петрович"), QStringLiteral("ООО Альфа"), QStringLiteral("Петров П. П."), "190007",
         QStringLiteral("ул. Ленина, д. 1"), QStringLiteral("Санкт-Петербург"), QStringLiteral("Ленинградская обл."),
         QStringLiteral("Россия")},
        {102, QStringLiteral("Мария Ивановна"), QStringLiteral("ЗАО Бета"), QStringLiteral("Сидорова М. И."), "170000",
         QStringLiteral("пр. Мира, д. 5\r\nоф. 12"), QStringLiteral("Тверь"), QStringLiteral("Тверская обл."),
         QStringLiteral("Россия")},
        {103, QStringLiteral("Олег"), QStringLiteral("ИП Гамма"), QString(), "303000", QString(), QStringLiteral("Орёл"),
         QStringLiteral("Орловская обл."), QStringLiteral("Россия")},
        {104, QStringLiteral("Анна"), QStringLiteral("Дельта"), QStringLiteral("Кузнецова А."), "420000",
         QStringLiteral("ул. Баумана, 3"), QString(), QString(), QString()},
    };
    for (const Client &c : clients)
        addClient(c);
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    ASSERT_EQ(responder.texts(), QStringList({kMadeText + "4\n"}));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.pageBreaks, 3);
    // Five paragraphs a letter, a page break between two.
    ASSERT_EQ(doc.paragraphs.size(), 5 * 4 + 3) << doc.text().toStdString();
    QList<int> seen;
    for (int letter = 0; letter < 4; ++letter) {
        const QStringList got = doc.paragraphs.mid(letter * 6, 5);
        if (letter < 3)
            EXPECT_EQ(doc.paragraphs[letter * 6 + 5], "\n");
        // The letter's client, by the number it ends with.
        const int inn = got.last().section('\t', 1).toInt();
        const auto c = std::find_if(clients.begin(), clients.end(), [inn](const Client &x) { return x.inn == inn; });
        ASSERT_NE(c, clients.end()) << got.join(" | ").toStdString();
        seen << inn;
        SCOPED_TRACE(inn);
        const bool postal = !c->address.isEmpty();
        const QString address = QString(c->address).replace("\r\n", "\n");
        const QString index = postal ? c->index : QString(), country = postal ? c->country : QString(),
                      region = postal ? c->region : QString(), city = postal ? c->city : QString();
        EXPECT_EQ(got, QStringList({QStringLiteral("Кому: ") + c->chief + "\n" + c->name,
                                    index + "\n" + country + "\n" + region + "\n" + city + "\n" + address,
                                    QStringLiteral("Регион и город:\t") + region + "\t" + city,
                                    QStringLiteral("Уважаемый(ая) ") + c->io + "!", QStringLiteral("ИНН\t%1").arg(inn)}));
        // The chief's name keeps the template's bold run.
        ASSERT_GE(doc.runs[letter * 6].size(), 2);
        EXPECT_EQ(doc.runs[letter * 6][1].text, c->chief + "\n");
        EXPECT_TRUE(doc.runs[letter * 6][1].bold);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, QList<int>({101, 102, 103, 104}));
}

// Each value prints in a letter as on the envelopes and the labels
// (AsPrinted): a line break at a value's ends, an empty line inside it, a
// tab, control and format characters and the blanks at its ends do not
// print; a break inside it stays one break.
TEST_F(LettersTest, EveryValuePrintsAsOnTheEnvelopesAndTheLabels)
{
    DocxDocument t = DocxDocument::createEmpty();
    addRuns(t, {QStringLiteral("ИНН [ИНН]")});
    addRuns(t, {QStringLiteral("Кому: [РУКОВОДИТЕЛЬ]")});
    addRuns(t, {QStringLiteral("Адрес: [АДРЕС], [ГОРОД], [РЕГИОН], [СТРАНА]")});
    t.save(templatePath);
    const QString street = QStringLiteral("ул. Мира, 7");
    const struct {
        const char *what;
        QString chief, address, city;
        QString chiefPrinted, addressPrinted;
    } cases[] = {
        {"a break at the end", QStringLiteral("Петров"), street + "\r\n", QStringLiteral("Тверь"),
         QStringLiteral("Петров"), street},
        {"a break at the start", QStringLiteral("\r\nПетров"), "\r\n" + street, QStringLiteral("\nТверь"),
         QStringLiteral("Петров"), street},
        {"a double break inside", QStringLiteral("Петров"), street + "\r\n\r\n" + QStringLiteral("кв. 2"),
         QStringLiteral("Тверь"), QStringLiteral("Петров"), street + "\n" + QStringLiteral("кв. 2")},
        {"a lone CR and a lone LF", QStringLiteral("Петров\rП. П."), street + "\r" + QStringLiteral("кв. 2\n"),
         QStringLiteral("Тверь"), QStringLiteral("Петров\nП. П."), street + "\n" + QStringLiteral("кв. 2")},
        {"a tab", QStringLiteral("\tПетров"), QStringLiteral("ул. Мира,\t7"), QStringLiteral("Тверь\t"),
         QStringLiteral("Петров"), street},
        {"blanks at both ends", QStringLiteral("  Петров  "), "  " + street + "  ", QStringLiteral(" Тверь "),
         QStringLiteral("Петров"), street},
        {"control and format characters", QStringLiteral("Пет\x01ров\u00ad"), street + "\x1f\x1c",
         QStringLiteral("\x01Тверь"), QStringLiteral("Петров"), street},
    };
    int inn = 500;
    for (const auto &c : cases)
        addClient({++inn, QStringLiteral("Иван"), QString::fromUtf8(c.what), c.chief, "170000", c.address, c.city,
                   QStringLiteral("Тверская область"), QStringLiteral("Россия")});
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    // Three paragraphs a letter, a page break between two.
    const int count = static_cast<int>(std::size(cases));
    ASSERT_EQ(doc.paragraphs.size(), 4 * count - 1) << doc.text().toStdString();
    QStringList seen;
    for (int letter = 0; letter < count; ++letter) {
        const QStringList got = doc.paragraphs.mid(letter * 4, 3);
        const int i = got.value(0).section(' ', 1).toInt() - 501;
        ASSERT_TRUE(i >= 0 && i < count) << got.join(" | ").toStdString();
        SCOPED_TRACE(cases[i].what);
        seen << QString::fromUtf8(cases[i].what);
        EXPECT_EQ(got.mid(1), QStringList({QStringLiteral("Кому: ") + cases[i].chiefPrinted,
                                           QStringLiteral("Адрес: ") + cases[i].addressPrinted +
                                               QStringLiteral(", Тверь, Тверская область, Россия")}));
    }
    EXPECT_EQ(seen.size(), count);
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), count);
}

TEST_F(LettersTest, TheSkipRuleLeavesOutClientsWithoutAValueTheTemplateUses)
{
    form->ExecSQLP("update OPTIONS set NO_LETTER = ?", {QStringLiteral("да")});
    // The first client lacks the chief: it is left out and no break comes
    // before the first letter made.
    addClient({21, QStringLiteral("Анна"), QStringLiteral("Первая"), QString(), "1", QStringLiteral("а"), QString()});
    addClient({22, QStringLiteral("Борис"), QStringLiteral("Вторая"), QStringLiteral("Б"), "2", QStringLiteral("б"),
               QString()});
    // No city: never a reason to leave a client out.
    addClient({23, QStringLiteral("Вера"), QStringLiteral("Третья"), QStringLiteral("В"), "3", QStringLiteral("в"),
               QString()});
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    ASSERT_EQ(responder.texts(),
              QStringList({kMadeText + "2\n" +
                           QStringLiteral("Кол-во клиентов, которым не сформированы письма из-за отсутствия "
                                          "необходимых значений в базе данных: 1")}));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.pageBreaks, 1);
    EXPECT_EQ(doc.paragraphs.value(0), QStringLiteral("Уважаемый Борис!"));
    EXPECT_FALSE(doc.text().contains(QStringLiteral("Анна")));
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Уважаемый Вера!")));

    // Every client left out: the template stands unfilled.
    form->ExecSQLP("update CLIENTS set CHIEF = null", {});
    showList();
    responder.clear();
    clickLetters();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(responder.texts().value(0).startsWith(kMadeText + "0\n"));
    const qztest::Doc none = readDocx(opened[1]);
    EXPECT_EQ(none.paragraphs.value(3), QStringLiteral("Руководитель: [РУКОВОДИТЕЛЬ]"));
    EXPECT_EQ(none.pageBreaks, 0);
}

// An address that prints as nothing (blanks, line breaks, control
// characters, a soft hyphen) is no address: the postal words go from the
// client's letter, as from the letter of a client without one; with the
// skip rule on (the template uses the address word) the client is left
// out.
TEST_F(LettersTest, AnAddressOfBlanksIsNoAddress)
{
    int inn = 31;
    const QStringList blanks = {QStringLiteral("   "), QStringLiteral("\r\n"), QStringLiteral(" \t\r\n "),
                                QStringLiteral("\x01"), QStringLiteral("\x1c\x1d\x1e\x1f"), QStringLiteral("\u00ad")};
    for (const QString &blank : blanks)
        addClient({inn++, QStringLiteral("Анна"), QStringLiteral("Без адреса"), QStringLiteral("А"), "101000", blank,
                   QStringLiteral("Тверь")});
    addClient({inn, QStringLiteral("Борис"), QStringLiteral("С адресом"), QStringLiteral("Б"), "202000",
               QStringLiteral("ул. Ленина, 1"), QStringLiteral("Псков")});
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    ASSERT_EQ(responder.texts(), QStringList({kMadeText + QString::number(blanks.size() + 1) + "\n"}));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.paragraphs.count(QStringLiteral(", ,  [ИНДЕКС]ы")), blanks.size()) << doc.text().toStdString();
    EXPECT_EQ(doc.paragraphs.count(QStringLiteral("202000, Псков, ул. Ленина, 1 [ИНДЕКС]ы")), 1);

    form->ExecSQLP("update OPTIONS set NO_LETTER = ?", {QStringLiteral("да")});
    showList();
    responder.clear();
    clickLetters();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(responder.texts(),
              QStringList({kMadeText + "1\n" +
                           QStringLiteral("Кол-во клиентов, которым не сформированы письма из-за отсутствия "
                                          "необходимых значений в базе данных: ") +
                           QString::number(blanks.size())}));
    const qztest::Doc skipped = readDocx(opened[1]);
    EXPECT_EQ(skipped.pageBreaks, 0);
    EXPECT_EQ(skipped.paragraphs.value(2), QStringLiteral("202000, Псков, ул. Ленина, 1 [ИНДЕКС]ы"));
    EXPECT_FALSE(skipped.text().contains(QStringLiteral("Без адреса")));
}

// The skip rule looks at what a word would print: an index of a client
// without an address (the template using no address word), an index or a
// contact that prints as nothing (blanks, a tab, a control character) are
// missing, and the client is left out.  Without the rule such a value
// prints as nothing in the letter.
TEST_F(LettersTest, TheSkipRuleLooksAtWhatAWordPrints)
{
    DocxDocument t = DocxDocument::createEmpty();
    addRuns(t, {QStringLiteral("Уважаемый(ая) [ИМЯ ОТЧЕСТВО]!")});
    addRuns(t, {QStringLiteral("Индекс: [ИНДЕКС]")});
    addRuns(t, {QStringLiteral("Город: [ГОРОД]")});
    t.save(templatePath);
    const struct {
        Client client;
        bool made;
    } cases[] = {
        {{41, QStringLiteral("Анна"), QStringLiteral("Полная"), QString(), "101000", QStringLiteral("ул. Мира, 1"),
          QStringLiteral("Тверь")}, true},
        {{42, QStringLiteral("Борис"), QStringLiteral("Без адреса"), QString(), "202000", QStringLiteral(" \r\n"),
          QStringLiteral("Псков")}, false},
        {{43, QStringLiteral("Вера"), QStringLiteral("Индекс из пробелов"), QString(), "   ", QStringLiteral("ул. 2"),
          QStringLiteral("Орёл")}, false},
        {{44, QStringLiteral("\t"), QStringLiteral("Имя из табуляции"), QString(), "303000", QStringLiteral("ул. 3"),
          QStringLiteral("Омск")}, false},
        {{45, QStringLiteral("Глеб"), QStringLiteral("Индекс из знака"), QString(), "\x01", QStringLiteral("ул. 4"),
          QStringLiteral("Уфа")}, false},
    };
    for (const auto &c : cases)
        addClient(c.client);
    form->ExecSQLP("update OPTIONS set NO_LETTER = ?", {QStringLiteral("да")});
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.texts(),
              QStringList({kMadeText + "1\n" +
                           QStringLiteral("Кол-во клиентов, которым не сформированы письма из-за отсутствия "
                                          "необходимых значений в базе данных: 4")}));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.paragraphs, QStringList({QStringLiteral("Уважаемый(ая) Анна!"), QStringLiteral("Индекс: 101000"),
                                           QStringLiteral("Город: Тверь")}));

    // Without the rule every client has a letter; what prints as nothing is
    // left out of it.
    form->ExecSQLP("update OPTIONS set NO_LETTER = ?", {QStringLiteral("нет")});
    showList();
    responder.clear();
    clickLetters();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(responder.texts(), QStringList({kMadeText + "5\n"}));
    const qztest::Doc all = readDocx(opened[1]);
    ASSERT_TRUE(all.error.isEmpty()) << all.error.toStdString();
    EXPECT_EQ(all.paragraphs.count(QStringLiteral("Уважаемый(ая) !")), 1) << all.text().toStdString();
    EXPECT_EQ(all.paragraphs.count(QStringLiteral("Индекс: ")), 3) << all.text().toStdString();
    EXPECT_EQ(all.paragraphs.count(QStringLiteral("Город: ")), 1) << all.text().toStdString();
}

TEST_F(LettersTest, StopKeepsTheLettersMadeSoFar)
{
    for (int i = 0; i < 4; ++i)
        addClient({31 + i, QStringLiteral("Клиент %1").arg(i), QStringLiteral("Фирма %1").arg(i), "Ч", "1", "a",
                   QString()});
    showList();
    form->onLetterRow = [](int row) {
        if (row == 2) {
            ASSERT_TRUE(LetterProgressForm && LetterProgressForm->isVisible());
            EXPECT_EQ(LetterProgressForm->windowTitle(), QStringLiteral("Формирование писем"));
            QTest::mouseClick(LetterProgressForm->Button_stop, Qt::LeftButton);
        }
    };
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.texts(),
              QStringList({QStringLiteral("Процесс формирования писем остановлен!"), kMadeText + "2\n"}));
    EXPECT_FALSE(LetterProgressForm->isVisible());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->QueryClients.recNo(), 1);
    const qztest::Doc doc = readDocx(opened[0]);
    EXPECT_EQ(doc.pageBreaks, 1);
    EXPECT_TRUE(doc.text().contains(QStringLiteral("Клиент 1!")));
    EXPECT_FALSE(doc.text().contains(QStringLiteral("Клиент 2!")));
}

// The main window closed by the window system (Alt+F4) while the letters
// are made: while the converter of an old-format template works, or while
// the letters' window walks the list.  Nothing is asked meanwhile (the
// question would open under the letters' window, which stays on top); once
// the letters are made the exit question comes, and its answer is kept.
TEST_F(LettersTest, ACloseAskedForDuringTheLettersAsksItsQuestionOnceTheyAreMade)
{
    for (int i = 0; i < 3; ++i)
        addClient({51 + i, QStringLiteral("Клиент %1").arg(i), QStringLiteral("Фирма %1").arg(i), "Ч", "1", "a",
                   QString()});
    showList();
    // The stand-in converter: it waits until the test opens its gate, then
    // gives the template as ".docx".
    const QString bin = folder + "/bin", gate = folder + "/gate";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    {
        QFile script(bin + "/soffice");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                                    "read go < '%1'\nb=$(basename \"$1\")\ncp '%2' \"$out/${b%.*}.docx\"\n")
                         .arg(gate, templatePath)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);
    const QString oldFormat = folder + "/Письмо.doc";
    {
        QFile doc(oldFormat);
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write("a template in the old format");
    }
    const QString exitQuestion = QStringLiteral("Вы уверены, что хотите закончить работу в программе Tarvolin?");
    // The close as the window system asks for it: to the window's handle.
    // True when nothing was asked.
    auto closeByWindowSystem = [this] {
        QCloseEvent close;
        QCoreApplication::sendEvent(form->windowHandle(), &close);
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_TRUE(form->isVisible());
        return responder.shown.empty();
    };
    for (const bool converting : {true, false}) {
        SCOPED_TRACE(converting ? "while the template is converted" : "while the letters' window walks the list");
        LetterTemplatePath = converting ? oldFormat : templatePath;
        responder.clear();
        opened.clear();
        // No first, so that the second close has a window to close.
        responder.defaultAnswer = converting ? dlg::Answer::No : dlg::Answer::Yes;
        QMetaObject::Connection during;
        if (converting) {
            // Queued as the button goes down: run by the first event loop
            // after the click, the converter's wait (the converter waits for
            // the gate).
            during = QObject::connect(form->toolButton("ToolButton_Letter"), &QToolButton::pressed, form.get(),
                             [&] {
                                 ASSERT_FALSE(LetterProgressForm && LetterProgressForm->isVisible());
                                 // (A close answered at once leaves the
                                 // gate shut: the run fails, it does not hang.)
                                 if (!closeByWindowSystem())
                                     return;
                                 QFile open(gate);
                                 ASSERT_TRUE(open.open(QIODevice::WriteOnly));
                                 open.write("\n");
                             },
                             Qt::QueuedConnection);
        } else {
            form->onLetterRow = [&](int row) {
                if (row == 1) {
                    ASSERT_TRUE(LetterProgressForm && LetterProgressForm->isVisible());
                    closeByWindowSystem();
                }
            };
        }
        clickLetters();
        QObject::disconnect(during);
        form->onLetterRow = {};
        // The question is asked from the event loop once the run is over.
        QCoreApplication::processEvents();
        ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.texts(), QStringList({kMadeText + "3\n", exitQuestion}));
        EXPECT_EQ(readDocx(opened[0]).pageBreaks, 2);
        EXPECT_EQ(form->isVisible(), converting);
    }
    qputenv("PATH", path);
}

TEST_F(LettersTest, AMissingOrUnconvertibleTemplateIsReported)
{
    addClient({41, "a", "b", "c", "1", "d", QString()});
    showList();
    LetterTemplatePath.clear();
    form->action("N2")->trigger();
    LetterTemplatePath = folder + "/gone.docx";
    form->action("N2")->trigger();
    EXPECT_EQ(responder.texts(), QStringList({LetterTemplateMissingText(), LetterTemplateMissingText()}));
    EXPECT_EQ(LetterTemplateMissingText(), QStringLiteral("Не выбран шаблон письма!\nУказать шаблон можно с помощью "
                                                          "меню \"Настройки - Шаблон письма\""));

    // An ".rtf" template with no LibreOffice to convert it.
    LetterTemplatePath = folder + "/old.rtf";
    QFile rtf(LetterTemplatePath);
    ASSERT_TRUE(rtf.open(QIODevice::WriteOnly));
    rtf.write("{\\rtf1 x}");
    rtf.close();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder.toLocal8Bit());
    responder.clear();
    form->action("N2")->trigger();
    qputenv("PATH", path);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.contains("LibreOffice"));
    EXPECT_TRUE(responder.shown[0].text.contains(".docx"));
    // It says which package gives the converter, and names the template.
    EXPECT_TRUE(responder.shown[0].text.contains("apt-get install libreoffice-writer"));
    EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(LetterTemplatePath)));
    EXPECT_EQ(responder.shown[0].text, LetterConverterMissingText(LetterTemplatePath));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(form->isEnabled());
}

// "Редактировать шаблон" with no template yet makes the new one where the
// templates are kept, under a name of its own, and puts it into the path
// field, so that OK takes it.
TEST_F(LettersTest, ANewTemplateIsMadeInTheTemplatesFolderAndPutIntoTheField)
{
    QFile::remove(templatePath);
    const QString first = folder + QStringLiteral("/Letters/Шаблон письма.docx");
    const QString second = folder + QStringLiteral("/Letters/Шаблон письма (2).docx");
    QString shown;
    QTimer::singleShot(0, [&] {
        TLetterPatternForm *w = LetterPatternForm;
        ASSERT_TRUE(w && w->isVisible());
        EXPECT_TRUE(w->Edit_path->text().isEmpty());
        QTest::mouseClick(w->BitBtn_Word1, Qt::LeftButton);
        shown = w->Edit_path->text();
        EXPECT_TRUE(w->BitBtn_OK->isEnabled());
        // A second new template leaves the first alone.
        w->Edit_path->clear();
        QTest::mouseClick(w->BitBtn_Word1, Qt::LeftButton);
        EXPECT_EQ(w->Edit_path->text(), QDir::toNativeSeparators(second));
        QTest::mouseClick(w->BitBtn_OK, Qt::LeftButton);
    });
    form->action("N9")->trigger();
    EXPECT_EQ(shown, QDir::toNativeSeparators(first));
    EXPECT_EQ(opened, QStringList({first, second}));
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(DocxDocument::open(first).text().isEmpty());
    EXPECT_TRUE(QFileInfo(second).isFile());
    EXPECT_EQ(LetterTemplatePath, QDir::toNativeSeparators(second));
    EXPECT_EQ(iniRead("Letter", "Pattern"), QDir::toNativeSeparators(second));
}

// "Редактировать шаблон" where the templates folder cannot take the new
// template (a file in its place, a full disk) makes it in a private folder
// of the temporary folder and says where and why before it is opened.
TEST_F(LettersTest, ANewTemplateTheTemplatesFolderCannotTakeIsMadeInTheTemporaryFolderWithAWord)
{
    QFile::remove(templatePath);
    const QString letters = folder + "/Letters";
    {
        QFile blocker(letters);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    auto clickNew = [&] {
        QString shown;
        QTimer::singleShot(0, [&] {
            TLetterPatternForm *w = LetterPatternForm;
            ASSERT_TRUE(w && w->isVisible());
            w->Edit_path->clear();
            QTest::mouseClick(w->BitBtn_Word1, Qt::LeftButton);
            shown = w->Edit_path->text();
            QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
        });
        form->action("N9")->trigger();
        return shown;
    };
    const QString shown = clickNew();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    const QString made = opened[0];
    EXPECT_EQ(shown, QDir::toNativeSeparators(made));
    EXPECT_TRUE(made.startsWith(QDir::tempPath() + "/qz-doc-")) << made.toStdString();
    EXPECT_TRUE(DocxDocument::open(made).text().isEmpty());
    EXPECT_TRUE(QFileInfo(letters).isFile());
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Warning);
    const QString why = QStringLiteral("Невозможно создать папку %1: на её месте находится файл с тем же именем")
                            .arg(QDir::toNativeSeparators(letters));
    EXPECT_EQ(responder.shown[0].text, TemplateNotInLettersText(made, why));
    EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(made)));
    EXPECT_TRUE(responder.shown[0].text.contains(why));

    // A full templates folder: the same, with the disk named.
    QFile::remove(letters);
    qztest::FullFolder full(letters);
    if (!full.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here: the full templates folder is left untried";
    opened.clear();
    responder.clear();
    clickNew();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(opened[0].startsWith(QDir::tempPath() + "/qz-doc-")) << opened[0].toStdString();
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].text,
              TemplateNotInLettersText(opened[0], DocxWriteFailureText(letters + QStringLiteral("/Шаблон письма.docx"), ENOSPC)));
    EXPECT_TRUE(responder.shown[0].text.contains(
        QStringLiteral("Нет места на диске (папка %1)").arg(QDir::toNativeSeparators(letters))));
    EXPECT_TRUE(full.entries().isEmpty()) << full.entries().join(", ").toStdString();
}

// With the temporary folder full too the template is made nowhere: one
// message gives both reasons, each disk named by the folder the user can
// free, nothing is opened and no folder of the command stays behind.
TEST_F(LettersTest, ANewTemplateNowhereToBeMadeSaysBothReasonsAndLeavesNothingBehind)
{
    QFile::remove(templatePath);
    const QString letters = folder + "/Letters", temp = folder + "/tmp";
    qztest::FullFolder fullLetters(letters), fullTemp(temp);
    if (!fullLetters.ok() || !fullTemp.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    QString shown = QStringLiteral("<not looked at>");
    QTimer::singleShot(0, [&] {
        TLetterPatternForm *w = LetterPatternForm;
        ASSERT_TRUE(w && w->isVisible());
        QTest::mouseClick(w->BitBtn_Word1, Qt::LeftButton);
        shown = w->Edit_path->text();
        EXPECT_FALSE(w->BitBtn_OK->isEnabled());
        QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    });
    form->action("N9")->trigger();
    qputenv("TMPDIR", savedTmp);
    EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    const QString text = responder.shown[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Новый шаблон письма не создан.\n\nВ папке шаблонов:\n") +
                                DocxWriteFailureText(letters + QStringLiteral("/Шаблон письма.docx"), ENOSPC)))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("Нет места на диске (папка %1).").arg(QDir::toNativeSeparators(temp))))
        << text.toStdString();
    EXPECT_TRUE(fullLetters.entries().isEmpty()) << fullLetters.entries().join(", ").toStdString();
    EXPECT_TRUE(fullTemp.entries().isEmpty()) << fullTemp.entries().join(", ").toStdString();
}

// A letter run on a full temporary folder: the message names that folder
// (the private folder of the run is gone with what it held).
TEST_F(LettersTest, ARunOnAFullDiskNamesTheFolderToFreeAndLeavesNothingBehind)
{
    addClient({81, QStringLiteral("Анна"), QStringLiteral("Альфа"), QStringLiteral("Петров"), "1", "a", QString()});
    showList();
    const QString temp = folder + "/tmp";
    qztest::FullFolder full(temp);
    if (!full.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    clickLetters();
    qputenv("TMPDIR", savedTmp);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    // Only what still exists is quoted as a place.
    EXPECT_EQ(responder.shown[0].text, QStringLiteral("Ошибка записи файла \"%1.docx\": Нет места на диске (папка %2)")
                                           .arg(QFileInfo(templatePath).completeBaseName(), QDir::toNativeSeparators(temp)));
    EXPECT_TRUE(full.entries().isEmpty()) << full.entries().join(", ").toStdString();
}

TEST_F(LettersTest, TemplateWindowShowsTheWordsAndStoresThePathAndTheRule)
{
    QFile::remove(templatePath);  // the stored template is gone
    const QString other = folder + "/other.docx";
    DocxDocument::createEmpty().save(other);
    ASSERT_TRUE(form->action("N9")->isEnabled());
    bool checked = false;
    QTimer::singleShot(0, [&] {
        TLetterPatternForm *w = LetterPatternForm;
        ASSERT_TRUE(w && w->isVisible());
        checked = true;
        EXPECT_EQ(w->findChild<QLineEdit *>("DBEdit_P_NAME")->text(), QStringLiteral("[НАЗВАНИЕ]"));
        EXPECT_EQ(w->findChild<QLineEdit *>("DBEdit_P_INN")->text(), QStringLiteral("[ИНН]"));
        EXPECT_TRUE(w->findChild<QLineEdit *>("DBEdit_P_INN")->isReadOnly());
        EXPECT_TRUE(w->Edit_path->text().isEmpty());
        EXPECT_FALSE(w->BitBtn_OK->isEnabled());
        // A path that does not exist is refused and the window stays.
        w->Edit_path->setFocus();
        QTest::keyClicks(w->Edit_path, folder + "/nothing.docx");
        EXPECT_TRUE(w->BitBtn_OK->isEnabled());
        QTest::mouseClick(w->BitBtn_OK, Qt::LeftButton);
        EXPECT_TRUE(w->isVisible());
        w->Edit_path->clear();
        QTest::keyClicks(w->Edit_path, other);
        QTest::mouseClick(w->DBCheckBox4, Qt::LeftButton, {}, QPoint(5, w->DBCheckBox4->height() / 2));
        EXPECT_TRUE(w->DBCheckBox4->isChecked());
        QTest::mouseClick(w->BitBtn_OK, Qt::LeftButton);
    });
    form->action("N9")->trigger();
    EXPECT_TRUE(checked);
    EXPECT_EQ(responder.texts(), QStringList({QStringLiteral("Указанный файл-шаблон не существует!")}));
    EXPECT_EQ(LetterTemplatePath, other);
    EXPECT_EQ(iniRead("Letter", "Pattern"), other);
    EXPECT_EQ(form->SelectString("select NO_LETTER from OPTIONS"), QStringLiteral("да"));

    // "Редактировать шаблон" opens the template for the user.
    QTimer::singleShot(0, [&] {
        TLetterPatternForm *w = LetterPatternForm;
        EXPECT_EQ(w->Edit_path->text(), other);
        EXPECT_TRUE(w->DBCheckBox4->isChecked());
        QTest::mouseClick(w->BitBtn_Word1, Qt::LeftButton);
        QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    });
    form->action("N9")->trigger();
    EXPECT_EQ(opened, QStringList({other}));

    // With no program for the file, it says where the template is (a
    // template of the user's own: no word of a temporary folder).
    OpenDocumentFile = [this](const QString &path, std::function<void()>) {
        opened << path;
        return false;
    };
    responder.clear();
    QTimer::singleShot(0, [&] {
        TLetterPatternForm *w = LetterPatternForm;
        QTest::mouseClick(w->BitBtn_Word1, Qt::LeftButton);
        QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    });
    form->action("N9")->trigger();
    EXPECT_EQ(opened, QStringList({other, other}));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Information);
    EXPECT_EQ(responder.shown[0].text, FileWhereText(other, false));
    EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(other)));
    EXPECT_FALSE(responder.shown[0].text.contains(QStringLiteral("временная")));
}

// User fields' captions of 250 characters without a blank: the template
// window keeps the width it has with the usual captions, each caption cut
// and whole in its hint.
TEST_F(LettersTest, LongFieldCaptionsKeepTheTemplateWindowsWidth)
{
    const auto saved = CustomFieldCaptions;
    const QString tail(250, QChar(u'Ж'));
    int usual = 0;
    for (const bool longCaptions : {false, true}) {
        if (longCaptions)
            for (int i = 0; i < 6; ++i)
                CustomFieldCaptions[i] = tail;
        bool checked = false;
        QTimer::singleShot(0, [&] {
            TLetterPatternForm *w = LetterPatternForm;
            ASSERT_TRUE(w && w->isVisible());
            checked = true;
            QApplication::processEvents();
            if (!longCaptions) {
                usual = w->width();
            } else {
                EXPECT_EQ(w->width(), usual);
                EXPECT_LE(w->minimumSizeHint().width(), usual);
                for (QLabel *l : w->Label_field) {
                    auto *e = qobject_cast<ElidedLabel *>(l);
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(e->text(), QStringLiteral("=  графа \"%1\"").arg(tail));
                    EXPECT_EQ(e->toolTip(), e->text());
                }
            }
            QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
        });
        form->action("N9")->trigger();
        EXPECT_TRUE(checked);
    }
    EXPECT_GT(usual, 0);
    CustomFieldCaptions = saved;
}

// The rule in the template window is shared by every workstation: a user
// with viewing rights only is told and the stored flag stays.
TEST_F(LettersTest, ReadOnlyUserDoesNotChangeTheSharedRule)
{
    const QString before = form->SelectString("select NO_LETTER from OPTIONS");
    UsersPrm = 1;
    RightReadOnly = true;
    responder.clear();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        TLetterPatternForm *w = LetterPatternForm;
        ASSERT_TRUE(w && w->isVisible());
        checked = true;
        const bool was = w->DBCheckBox4->isChecked();
        QTest::mouseClick(w->DBCheckBox4, Qt::LeftButton, {}, QPoint(5, w->DBCheckBox4->height() / 2));
        EXPECT_EQ(w->DBCheckBox4->isChecked(), was);
        QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    });
    form->action("N9")->trigger();
    UsersPrm = 0;
    RightReadOnly = false;
    EXPECT_TRUE(checked);
    EXPECT_EQ(responder.texts(),
              QStringList({QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.")}));
    EXPECT_EQ(form->SelectString("select NO_LETTER from OPTIONS"), before);
}

TEST_F(LettersTest, ValuesWithCharactersXmlForbidsStillGiveAReadableDocument)
{
    // Such bytes come in with imported values; the document drops them.
    // (The database's character set holds no U+FFFE; the document layer's
    // own test covers it.)
    addClient({51, QStringLiteral("Ив\x01ан"), QStringLiteral("Аль\x0Bфа\x01"), QStringLiteral("Пет\x0Bров"),
               "101000", QStringLiteral("ул.\x01 Ленина"), QStringLiteral("Тверь")});
    addClient({52, QStringLiteral("Олег"), QStringLiteral("Гамма"), QStringLiteral("Сидоров"), "303000",
               QStringLiteral("пр. Мира, 5"), QStringLiteral("Псков")});
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    ASSERT_EQ(responder.texts(), QStringList({kMadeText + "2\n"}));
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.paragraphs.mid(0, 4),
              QStringList({QStringLiteral("Уважаемый Иван!"), QStringLiteral("Альфа (51)"),
                           QStringLiteral("101000, Тверь, ул. Ленина [ИНДЕКС]ы"), QStringLiteral("Руководитель: Петров")}));
    EXPECT_EQ(doc.paragraphs.value(5), QStringLiteral("Уважаемый Олег!"));
}

TEST_F(LettersTest, TemplatesBeyondTheLimitsEndWithAMessageAndNoDocument)
{
    addClient({61, "a", "b", "c", "1", "d", QString()});
    showList();
    const qint64 mb = 1024 * 1024;
    const struct {
        const char *file;
        qztest::PackagePart part;
    } cases[] = {
        {"bomb.docx", {"word/media/a.xml", {}, 30 * mb, false}},
        {"big.docx", {"word/media/big.bin", {}, 100 * mb, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        LetterTemplatePath = folder + "/" + c.file;
        ASSERT_TRUE(qztest::writeDocxWith(LetterTemplatePath, {c.part}));
        responder.clear();
        const qint64 before = qztest::peakMemory();
        clickLetters();
        EXPECT_LT(qztest::peakMemory() - before, 16 * mb);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(LetterTemplatePath)))
            << responder.shown[0].text.toStdString();
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(form->isEnabled());
        QFile::remove(LetterTemplatePath);
    }
    // Elements nested 60,000 deep (well inside the size limits), and XML
    // that is not well formed: a message naming the template, no document.
    QByteArray deep = "<w:p><w:r><w:t>[ИНН]</w:t></w:r></w:p><w:p>";
    for (int i = 0; i < 60000; ++i)
        deep += "<a>";
    for (int i = 0; i < 60000; ++i)
        deep += "</a>";
    deep += "</w:p>";
    for (const QByteArray &body : {deep, QByteArray("<w:p><w:r><w:t>[ИНН]</w:r></w:p>")}) {
        LetterTemplatePath = folder + "/hostile.docx";
        ASSERT_TRUE(qztest::writeDocxWith(LetterTemplatePath, {}, body));
        responder.clear();
        clickLetters();
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        EXPECT_TRUE(responder.shown[0].text.contains(QDir::toNativeSeparators(LetterTemplatePath)))
            << responder.shown[0].text.toStdString();
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(form->isEnabled());
    }
}

// The desktop's opener is run and watched: one that finds no program for
// the document (it ends with an error) leaves the user told where the
// letters are, the temporary folder named as such; one that opens it leaves
// only the counts.
TEST_F(LettersTest, AnOpenerThatOpensNothingLeavesTheUserToldWhereTheLettersAre)
{
    addClient({81, QStringLiteral("Анна"), QStringLiteral("Альфа"), QStringLiteral("Петров"), "1", "a", QString()});
    showList();
    const QString bin = folder + "/bin", log = folder + "/opener.log";
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);
    OpenDocumentFile = [](const QString &file, std::function<void()> notOpened) {
        return StartDesktopOpener(file, std::move(notOpened));
    };
    for (const int exitCode : {3, 0}) {
        SCOPED_TRACE(exitCode);
        QFile script(bin + "/xdg-open");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n").arg(log).arg(exitCode).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(log);
        responder.clear();
        clickLetters();
        EXPECT_TRUE(WaitForDesktopOpeners(30000));
        QFile started(log);
        ASSERT_TRUE(started.open(QIODevice::ReadOnly));
        const QString document = QString::fromUtf8(started.readAll()).trimmed();
        opened << document;
        EXPECT_EQ(QFileInfo(document).fileName(), QStringLiteral("Письмо.docx"));
        EXPECT_TRUE(QFileInfo(document).isFile());
        if (exitCode == 0) {
            EXPECT_EQ(responder.texts(), QStringList({kMadeText + "1\n"}));
            continue;
        }
        ASSERT_EQ(responder.texts().size(), 2) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.texts()[0], kMadeText + "1\n");
        EXPECT_EQ(responder.shown[1].kind, dlg::Kind::Information);
        EXPECT_EQ(responder.shown[1].text, FileWhereText(document, true));
        EXPECT_TRUE(responder.shown[1].text.contains(QDir::toNativeSeparators(document)));
        EXPECT_TRUE(responder.shown[1].text.contains(QStringLiteral("временная папка")));
    }
    qputenv("PATH", path);
}

// Each letter is written out as it is made: what the run holds in memory
// does not grow with the letters made (a template of about 300 KB takes
// several megabytes a copy once parsed).
TEST_F(LettersTest, MemoryOfARunDoesNotGrowWithTheNumberOfLetters)
{
    DocxDocument t = DocxDocument::createEmpty();
    addRuns(t, {QStringLiteral("Уважаемый "), QStringLiteral("*[ИМЯ ОТЧЕСТВО]"), "!"});
    const QString filler = QStringLiteral("Текст письма, который повторяется из абзаца в абзац. ").repeated(3);
    for (int i = 0; i < 1500; ++i)
        addRuns(t, {filler, QStringLiteral("[НАЗВАНИЕ]")});
    t.save(templatePath);
    const int clients = 16;
    for (int i = 0; i < clients; ++i)
        addClient({700 + i, QStringLiteral("Клиент %1").arg(i), QStringLiteral("Фирма %1").arg(i), QString(), "1",
                   QStringLiteral("ул. Ленина, %1").arg(i), QStringLiteral("Тверь")});
    showList();
    QList<qint64> held;
    form->onLetterRow = [&held](int) { held << qztest::heldBytes(); };
    clickLetters();
    form->onLetterRow = {};
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    ASSERT_EQ(responder.texts(), QStringList({kMadeText + QString::number(clients) + "\n"}));
    ASSERT_EQ(held.size(), clients);
    // From the second letter on (the first sets up the run), the memory held
    // stays within what a single copy of the template takes.
    const qint64 grown = *std::max_element(held.begin() + 1, held.end()) - held[1];
    EXPECT_LT(grown, 4 * 1024 * 1024) << "held at each letter: " << ::testing::PrintToString(std::vector<qint64>(held.begin(), held.end()));

    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.pageBreaks, clients - 1);
    EXPECT_EQ(doc.paragraphs.size(), clients * 1501 + clients - 1);
    EXPECT_EQ(doc.paragraphs.first(), QStringLiteral("Уважаемый Клиент 0!"));
    EXPECT_EQ(doc.paragraphs.last(), filler + QStringLiteral("Фирма %1").arg(clients - 1));
    EXPECT_EQ(doc.paragraphs.value(1501 + 1), QStringLiteral("Уважаемый Клиент 1!"));
}

// The letters are compressed as they are written: a run needs room in the
// temporary folder for about the finished document (its compressed body and
// the package made from it), not for the letters unpacked, which here are
// many times more than the room there is.
TEST_F(LettersTest, ARunNeedsTemporaryRoomForTheFinishedDocumentNotTheLettersUnpacked)
{
    DocxDocument t = DocxDocument::createEmpty();
    addRuns(t, {QStringLiteral("Уважаемый "), QStringLiteral("*[ИМЯ ОТЧЕСТВО]"), "!"});
    const QString filler = QStringLiteral("Текст письма, который повторяется из абзаца в абзац. ").repeated(3);
    for (int i = 0; i < 1500; ++i)
        addRuns(t, {filler, QStringLiteral("[НАЗВАНИЕ]")});
    t.save(templatePath);
    const int clients = 12;
    for (int i = 0; i < clients; ++i)
        addClient({900 + i, QStringLiteral("Клиент %1").arg(i), QStringLiteral("Фирма %1").arg(i), QString(), "1",
                   QStringLiteral("ул. Ленина, %1").arg(i), QStringLiteral("Тверь")});
    showList();
    clickLetters();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    const qint64 finished = QFileInfo(opened[0]).size();
    const qint64 unpacked = qztest::packagePart(opened[0], "word/document.xml").size();
    const qint64 room = 3 * finished + 256 * 1024;
    ASSERT_GT(unpacked, 2 * room) << "the letters unpacked must not fit the room given";
    opened.clear();
    responder.clear();

    const QString temp = folder + "/tmp";
    qztest::FullFolder full(temp, room);
    if (!full.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    clickLetters();
    qputenv("TMPDIR", savedTmp);
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.texts(), QStringList({kMadeText + QString::number(clients) + "\n"}));
    EXPECT_TRUE(opened[0].startsWith(temp + "/qz-doc-"));
    // Only the finished document is left of the run.
    EXPECT_EQ(QDir(QFileInfo(opened[0]).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(opened[0]).fileName()});
    const qztest::Doc doc = readDocx(opened[0]);
    ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.pageBreaks, clients - 1);
    EXPECT_EQ(doc.paragraphs.last(), filler + QStringLiteral("Фирма %1").arg(clients - 1));
    QDir(QFileInfo(opened[0]).absolutePath()).removeRecursively();
}
