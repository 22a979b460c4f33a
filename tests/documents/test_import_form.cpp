// The splitter of import lines and the import window, driven by mouse and
// keyboard; no database is needed.
#include "clients_fixture.h"

#include "cp1251.h"
#include "globals.h"
#include "importengine.h"
#include "importfields.h"
#include "importform.h"
#include "inifile.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

namespace {

TEST(ImportSplit, FollowsTheDelimitedTextRules)
{
    // Each case is an input line, a delimiter and the values expected from SplitDelimitedLine.
    struct Case {
        const char *line;
        const char *delimiter;
        QStringList values;
    };
    // By these cases, leading blanks are dropped and trailing ones kept, and a tab also separates.
    // A closing quote ends a value. An unclosed quote runs to the end. A last value of only blanks
    // is dropped, while an empty last value after the delimiter is kept.
    const Case cases[] = {
        {"a;;b", ";", {"a", "", "b"}},
        {";a", ";", {"", "a"}},
        {"a;", ";", {"a", ""}},
        {"a; ", ";", {"a"}},
        {"  a ;  b  ;c", ";", {"a ", "b  ", "c"}},
        {"a\tb;c", ";", {"a", "b", "c"}},
        {"\"x\"y;z", ";", {"x", "y", "z"}},
        {"\"a;b\";\"say \"\"hi\"\"\";\" c \"", ";", {"a;b", "say \"hi\"", " c "}},
        {"\"open;to the end", ";", {"open;to the end"}},
        {"\"open \"\"to\"\" the end", ";", {"open \"to\" the end"}},
        // Several values with doubled quotes in one line, and quotes at the edges.
        {"\"1\"\"\";\"\"\"2\";\"3\"\"3\";\"\"\"\";\"\";x", ";", {"1\"", "\"2", "3\"3", "\"", "", "x"}},
        {"a,b;c", ",", {"a", "b;c"}},
        {"a;b", ";;", {"a;b"}},  // only a one-character delimiter splits
        {"", ";", {}},
        {"   ", ";", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitDelimitedLine(QString::fromUtf8(c.line), QString::fromUtf8(c.delimiter)), c.values) << c.line;
    // A NUL ends the line, as the character string it once was.
    EXPECT_EQ(SplitDelimitedLine(QString("a;b") + QChar(0) + ";c", ";"), QStringList({"a", "b"}));
}

TEST(ImportValues, NumbersAndDatesAsTheProgramWritesThem)
{
    double x = 0;
    // Either comma or dot is the decimal separator. 7701234567 is beyond 32-bit int yet parses as
    // a number.
    for (const char *ok : {"12", "-3,5", "3.25", "+7", "1e3", ",5", "7701234567"})
        EXPECT_TRUE(TClientImporter::ParseNumber(QString::fromLatin1(ok), &x)) << ok;
    // Rejected are empty text, grouped digits, several separators, infinity, NaN, out-of-range
    // exponents and a doubled sign.
    for (const char *bad : {"", "12a", "1 000", "1,2,3", "inf", "nan", "1e999", "--1"})
        EXPECT_FALSE(TClientImporter::ParseNumber(QString::fromLatin1(bad), &x)) << bad;
    ASSERT_TRUE(TClientImporter::ParseNumber("-3,5", &x));
    EXPECT_EQ(x, -3.5);
    QDate d;
    ASSERT_TRUE(TClientImporter::ParseDate("1.2.2024", &d));
    EXPECT_EQ(d, QDate(2024, 2, 1));
    // A two-digit year 99 is read as 1999.
    ASSERT_TRUE(TClientImporter::ParseDate("31.12.99", &d));
    EXPECT_EQ(d, QDate(1999, 12, 31));
    ASSERT_TRUE(TClientImporter::ParseDate("2024-03-05", &d));
    EXPECT_EQ(d, QDate(2024, 3, 5));
    // Rejected are an impossible day, a year alone, slashes and a time part.
    for (const char *bad : {"31.02.2024", "2024", "01/02/2024", "завтра", "1.2.2024 10:00"})
        EXPECT_FALSE(TClientImporter::ParseDate(QString::fromUtf8(bad), &d)) << bad;
    // Only Latin letters are lowered; the Cyrillic ones keep their case.
    EXPECT_EQ(TClientImporter::LowerLatin(QString::fromUtf8("Info@ПОЧТА.Ru")), QString::fromUtf8("info@ПОЧТА.ru"));
}

TEST(ImportFields, SlotsRowsAndKeys)
{
    // Every slot appears exactly once among the rows; three headings.
    QVector<int> seen(ImportFieldCount + 1, 0);
    int groups = 0;
    for (int r = 1; r <= ImportMappingRowCount; ++r) {
        const ImportMappingRowDef &row = ImportMappingRow(r);
        // Slot 0 marks a heading row; heading keys contain a space, field keys do not.
        if (row.slot == 0) {
            ++groups;
            EXPECT_TRUE(QString::fromUtf8(row.key).contains(' ')) << r;
        } else {
            ++seen[row.slot];
            EXPECT_FALSE(QString::fromUtf8(row.key).contains(' ')) << r;
        }
    }
    EXPECT_EQ(groups, 3);
    for (int s = 1; s <= ImportFieldCount; ++s)
        EXPECT_EQ(seen[s], 1) << s;
    EXPECT_EQ(ImportMappingRow(1).slot, 38);
    EXPECT_EQ(QString::fromUtf8(ImportMappingRow(12).caption), QString::fromUtf8("   Город"));
    // ImportMappingRow numbers from 1, while the form's rows number from 0, so this heading is
    // form row 23 below.
    EXPECT_EQ(QString::fromUtf8(ImportMappingRow(24).key), QString::fromUtf8("Реквизиты "));
    EXPECT_EQ(QString::fromUtf8(ImportMappingRow(46).caption), QString::fromUtf8("Дополнительный список 4"));
    // An unknown key yields slot 0.
    EXPECT_EQ(ImportSlotOfKey("CONTACTER"), 10);
    EXPECT_EQ(ImportSlotOfKey("nothing"), 0);
}

// Drives the import window alone, without a database. The file chooser returns chosen, which
// browse sets before clicking.
class ImportFormTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // Reset so each test sees the flag only as the window sets it.
        ImportRunning = false;
        form = EnsureImportForm(nullptr);
        form->chooseFile = [this] { return chosen; };
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The fixture's pointer is not used after this deletion.
        delete ImportForm;
        ProgramFolderTest::TearDown();
    }
    QString writeFile(const QString &name, const QString &text)
    {
        const QString path = folder + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toCp1251(text));
        return path;
    }
    void browse(const QString &path)
    {
        chosen = path;
        QTest::mouseClick(form->Button_browse, Qt::LeftButton);
    }
    // Clicks a check box or radio button on its indicator.
    static void click(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }
    int rowOf(const char *key) { return form->RowOfKey(QString::fromUtf8(key)); }
    // Opens the value's drop-down with the mouse and clicks the item.
    void pick(const char *key, const QString &item)
    {
        QTableWidget *list = form->ValueListEditor1;
        const int row = rowOf(key);
        ASSERT_GE(row, 0) << key;
        list->scrollToItem(list->item(row, 1));
        const QRect cell = list->visualItemRect(list->item(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
        auto *box = qobject_cast<QComboBox *>(list->indexWidget(list->model()->index(row, 1)));
        ASSERT_TRUE(box) << key;
        QTRY_VERIFY(box->view()->isVisible());
        const int index = box->findText(item);
        ASSERT_GE(index, 0) << item.toStdString();
        const QRect r = box->view()->visualRect(box->model()->index(index, 0));
        QTest::mouseClick(box->view()->viewport(), Qt::LeftButton, {}, r.center());
        QApplication::processEvents();
        // Delivers pending deferred deletions now, so any widget scheduled for deletion during the
        // pick is gone before the next step.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TImportForm *form = nullptr;
    QString chosen;
};

TEST_F(ImportFormTest, CsvFileShowsItsColumnsAndThePickedMappingIsHandedOver)
{
    // Before a file is chosen, Start and the option boxes are disabled and no row offers columns.
    EXPECT_FALSE(form->Button_start->isEnabled());
    EXPECT_FALSE(form->CheckBox1->isEnabled());
    EXPECT_TRUE(form->ValueListEditor1GetPickList(rowOf("name")).isEmpty());
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Импорт базы данных"));
    EXPECT_EQ(form->RowCount(), ImportMappingRowCount);

    browse(writeFile("clients.csv", QString::fromUtf8("ИНН;Название;Город\r\n1;Альфа;Москва\r\n")));
    EXPECT_EQ(form->Edit2->text(), ";");
    EXPECT_EQ(form->Edit1->text(), folder + "/clients.csv");
    // One item per column in the form "N-й столбец (title)", plus a trailing empty item for
    // unmapping. ColumnCount counts only the three columns.
    EXPECT_EQ(form->ColumnItems, QStringList({QString::fromUtf8("1-й столбец (ИНН)"), QString::fromUtf8("2-й столбец (Название)"),
                                              QString::fromUtf8("3-й столбец (Город)"), QString()}));
    EXPECT_EQ(form->ColumnCount, 3);
    for (QWidget *w : std::initializer_list<QWidget *>{form->Button_start, form->CheckBox1, form->CheckBox2, form->CheckBox_inn,
                                                      form->CheckBox_Name_City_addr, form->RadioButton_ask})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(ImportRunning);

    pick("name_small", QString::fromUtf8("2-й столбец (Название)"));
    pick("id_city", QString::fromUtf8("3-й столбец (Город)"));
    pick("inn", QString::fromUtf8("1-й столбец (ИНН)"));
    // Picking the empty item clears the number's mapping.
    pick("inn", QString());  // the empty item unmaps
    EXPECT_EQ(form->RowValue(rowOf("name_small")), QString::fromUtf8("2-й столбец (Название)"));
    // A heading has no drop-down.
    const int heading = rowOf("Реквизиты ");
    ASSERT_EQ(heading, 23);
    EXPECT_TRUE(form->ValueListEditor1GetPickList(heading).isEmpty());
    EXPECT_EQ(form->ValueListEditor1->item(heading, 1)->background().color(), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_FALSE(form->ValueListEditor1->item(heading, 1)->flags() & Qt::ItemIsEditable);

    // CheckBox1 starts unchecked here and CheckBox_inn checked, judging by the flags read after
    // Start.
    click(form->CheckBox1);  // the first line holds titles
    click(form->RadioButton_replace);
    click(form->CheckBox_inn);
    QTest::mouseClick(form->Button_start, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(ImportRunning);
    EXPECT_FALSE(ImportFirstRow);
    EXPECT_FALSE(ImportAutoUniqueNumber);
    EXPECT_TRUE(ImportOnDuplicateReplace);
    EXPECT_FALSE(ImportOnDuplicateSkip || ImportOnDuplicateAsk);
    EXPECT_EQ(ImportFilePath, folder + "/clients.csv");
    EXPECT_EQ(ImportDelimiter, ";");
    // Values are zero-based column indexes, with -1 for an unmapped slot. Only the name and the
    // city remain mapped.
    EXPECT_EQ(ImportColumnMap[SlotNameSmall], 1);
    EXPECT_EQ(ImportColumnMap[SlotCity], 2);
    EXPECT_EQ(ImportColumnMap[SlotUniqueNumber], -1);
    int mapped = 0;
    for (int s = 1; s <= ImportFieldCount; ++s)
        mapped += ImportColumnMap[s] >= 0;
    EXPECT_EQ(mapped, 2);
    EXPECT_TRUE(responder.shown.empty());

    // Shown again, everything chosen is still there.
    form->show();
    EXPECT_EQ(form->RowValue(rowOf("id_city")), QString::fromUtf8("3-й столбец (Город)"));
    EXPECT_TRUE(form->CheckBox1->isChecked());
}

TEST_F(ImportFormTest, UpperCaseExtensionWaitsForATypedDelimiterAndNothingMappedStays)
{
    // Only a lower-case ".csv" gets the ";" filled in; here the delimiter stays empty until one is
    // typed.
    browse(writeFile("CLIENTS.CSV", "a,b,c\n"));
    EXPECT_TRUE(form->Edit2->text().isEmpty());
    EXPECT_TRUE(form->ColumnItems.isEmpty());
    EXPECT_FALSE(form->Button_start->isEnabled());

    form->Edit2->setFocus();
    QTest::keyClicks(form->Edit2, ",");
    // "a,b,c" split by "," gives three columns plus the empty item.
    EXPECT_EQ(form->ColumnItems.size(), 4);
    EXPECT_TRUE(form->Button_start->isEnabled());
    EXPECT_TRUE(form->CheckBox_Name_City_addr->isEnabled());
    pick("email", QString::fromUtf8("2-й столбец (b)"));

    // Another delimiter reads the first line again and empties the mapping.
    QTest::keyClick(form->Edit2, Qt::Key_Backspace);
    EXPECT_FALSE(form->Button_start->isEnabled());
    EXPECT_FALSE(form->RadioButton_no_import->isEnabled());
    EXPECT_EQ(form->RowValue(rowOf("email")), QString::fromUtf8("2-й столбец (b)"));
    QTest::keyClicks(form->Edit2, ";");
    // ";" finds a single column, so the items change and every row's value is cleared.
    EXPECT_EQ(form->ColumnItems.size(), 2);
    EXPECT_TRUE(form->RowValue(rowOf("email")).isEmpty());

    // Nothing mapped: the message, and the window stays.
    QTest::mouseClick(form->Button_start, Qt::LeftButton);
    EXPECT_EQ(responder.texts(),
              QStringList(QString::fromUtf8("Укажите соответствия столбцов импортируемого файла к столбцам таблицы Tarvolin!")));
    EXPECT_TRUE(form->isVisible());

    // The match options decide whether the policies can be chosen.
    click(form->CheckBox2);
    EXPECT_TRUE(form->RadioButton_ask->isEnabled());
    click(form->CheckBox_Name_City_addr);
    EXPECT_FALSE(form->RadioButton_ask->isEnabled());
    EXPECT_FALSE(ImportMatchAnyField || ImportMatchNameCityAddress);

    // Escape cancels.
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(ImportRunning);
}

TEST_F(ImportFormTest, EnglishItemsAndAFileThatCannotBeRead)
{
    // The language is read when the window is shown, so it is hidden and shown again.
    CurrentLang = "eng";
    form->hide();
    form->show();
    EXPECT_EQ(form->windowTitle(), "Import of database");
    EXPECT_EQ(form->Button_start->text(), "Start import");
    browse(writeFile("list.csv", QString::fromUtf8("ИНН;Name\n")));
    EXPECT_EQ(form->ColumnItems.value(0), QString::fromUtf8("Field №1 (ИНН)"));
    pick("name", "Field №2 (Name)");

    // A file that cannot be opened: the error, and the columns stay.
    const QString gone = folder + "/gone.csv";
    chosen = gone;
    QTest::mouseClick(form->Button_browse, Qt::LeftButton);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(responder.shown[0].text.contains(gone));
    EXPECT_EQ(form->Edit1->text(), gone);
    EXPECT_EQ(form->RowValue(rowOf("name")), "Field №2 (Name)");
    // A blank first line takes no columns either.
    browse(writeFile("blank.csv", " \t\nx;y\n"));
    EXPECT_EQ(form->ColumnItems.size(), 3);
}

TEST_F(ImportFormTest, ProfilesFollowColumnTitlesOnlyWithTheDebugSwitch)
{
    // The profile file sits in the program folder.
    const QString ini = folder + "/import.ini";
    // Without the switch nothing is written.
    browse(writeFile("firms.csv", QString::fromUtf8("Название;Email;Город\n")));
    pick("name", QString::fromUtf8("1-й столбец (Название)"));
    // Cancel is where a profile would be written, but without the switch none is.
    QTest::mouseClick(form->Button_cancel, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(ini));

    DebugSwitch = true;
    form->show();
    pick("email", QString::fromUtf8("2-й столбец (Email)"));
    pick("id_city", QString::fromUtf8("3-й столбец (Город)"));
    pick("u_id_city", QString::fromUtf8("3-й столбец (Город)"));
    QTest::mouseClick(form->Button_cancel, Qt::LeftButton);
    // The section is the file's name without its folder, and each value is the column title mapped
    // to a row key.
    TIniFile profile(ini);
    EXPECT_EQ(profile.ReadString("firms.csv", "name"), QString::fromUtf8("Название"));
    EXPECT_EQ(profile.ReadString("firms.csv", "u_id_city"), QString::fromUtf8("Город"));
    // A hand-written entry whose key is no row.
    profile.WriteString("firms.csv", "extra_key", "Email");

    // The same file name with its columns in another order, in a later run.
    delete ImportForm;
    form = EnsureImportForm(nullptr);
    form->chooseFile = [this] { return chosen; };
    form->show();
    QDir().mkpath(folder + "/other");
    // The same file name in another folder picks up the profile by name.
    browse(writeFile("other/firms.csv", QString::fromUtf8("город;Email;Название;Город\n")));
    EXPECT_EQ(form->RowValue(rowOf("name")), QString::fromUtf8("3-й столбец (Название)"));
    EXPECT_EQ(form->RowValue(rowOf("email")), QString::fromUtf8("2-й столбец (Email)"));
    // Titles compare without regard to case; the first such column wins.
    EXPECT_EQ(form->RowValue(rowOf("id_city")), QString::fromUtf8("1-й столбец (город)"));
    EXPECT_EQ(form->RowValue(rowOf("u_id_city")), QString::fromUtf8("1-й столбец (город)"));
    // The unknown key becomes an extra row after every defined row, at index
    // ImportMappingRowCount.
    ASSERT_EQ(form->RowCount(), ImportMappingRowCount + 1);
    EXPECT_EQ(form->RowKey(ImportMappingRowCount), "extra_key");
    QTest::mouseClick(form->Button_start, Qt::LeftButton);
    // Название is zero-based column 2 and город column 0.
    EXPECT_EQ(ImportColumnMap[SlotName], 2);
    EXPECT_EQ(ImportColumnMap[SlotCity], 0);

    // An empty file name cannot be saved to; it throws.
    EXPECT_THROW(form->SaveMappingProfile(QString()), EIniFileException);
}

}  // namespace
