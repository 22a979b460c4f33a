// The filter dialog, its condition editors and ShowFilterDialog, with value
// lists read from a real database.
#include "clients_fixture.h"
#include "modal_driver.h"

#include "calendar.h"
#include "conditiondlg.h"
#include "fbdb.h"
#include "filterdesc.h"
#include "filterdlg.h"
#include "globals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

using qztest::ModalDriver;

namespace {

// Collects each entry's text in index order, so a whole combo box can be checked against one
// QStringList; an empty box gives an empty list.
QStringList items(const QComboBox *b)
{
    QStringList l;
    for (int i = 0; i < b->count(); ++i)
        l << b->itemText(i);
    return l;
}

// Same as the combo box version, for a list widget's rows in display order.
QStringList items(const QListWidget *w)
{
    QStringList l;
    for (int i = 0; i < w->count(); ++i)
        l << w->item(i)->text();
    return l;
}

// Clears the old selection first, so only the named row is selected when an include or remove
// button acts on it. The caption must match exactly one row. A failed ASSERT here returns from
// this helper only, so the calling test goes on with nothing selected.
void select(QListWidget *w, const QString &text)
{
    w->clearSelection();
    const auto found = w->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    found[0]->setSelected(true);
}

// All tests share one embedded database, built once per suite. Each test gets a fresh TFilterDesc
// with the same six fields, so tests may change field state freely.
class FilterDlgTest : public qztest::ProgramFolderTest {
protected:
    // Makes table FT with three named rows for the value lists and dates. D1 is null in row 3, N2
    // and D2 are null throughout. The block then adds rows 10 to 1109 with MANY set to 'v10' …
    // 'v1109'. That is 1100 distinct values and no NAME, N1 or D1, so those rows change no other
    // value list.
    static void SetUpTestSuite()
    {
        db = qztest::createDb(qztest::Mode::Embedded, "filterdlg").release();
        fb::Script::run(*db, QStringLiteral(R"(
            create table FT (ID integer not null primary key, NAME varchar(40), N1 double precision,
              N2 double precision, D1 date, D2 date, MANY varchar(20));
            insert into FT (ID, NAME, N1, D1) values (1, 'Бета', 1, '2023-05-01');
            insert into FT (ID, NAME, N1, D1) values (2, 'Альфа', 2, '2024-01-15');
            insert into FT (ID, NAME, N1, D1) values (3, 'альфа', 3, null);
        )"));
        fb::Transaction fill(*db, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
        fb::Query q(*db, fill);
        // Keeps :i in the text for the block's own variable rather than taking it as a client
        // parameter.
        q.setParseParams(false);
        q.setSQL(R"(execute block as declare i integer = 10;
                    begin while (i < 1110) do begin
                      insert into FT (ID, MANY) values (:i, 'v' || :i); i = i + 1; end end)");
        q.execQuery();
        // Committed before the read-committed transactions below start, so they see every row.
        fill.commit();
        // The code under test reads through the database's default transaction and writes through
        // its default update transaction. These two are set here for the whole suite.
        tr = new fb::Transaction(*db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version",
                                       "isc_tpb_nowait"});
        wtr = new fb::Transaction(*db, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait"});
        db->setDefaultTransaction(tr);
        db->setDefaultUpdateTransaction(wtr);
    }
    // The transactions are deleted before the database is dropped. The pointers are nulled so a
    // later suite starts clean.
    static void TearDownTestSuite()
    {
        delete tr;
        delete wtr;
        tr = wtr = nullptr;
        if (db) {
            db->dropDatabase();
            delete db;
            db = nullptr;
        }
    }
    // The field order NAME, N1, N2, D1, D2, MANY is relied on later: the six available fields,
    // desc.Strings(1) being "Сумма", and the field lists offered for comparison.
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        name = desc.AddField("NAME", QStringLiteral("Название"), fkString);
        n1 = desc.AddField("N1", QStringLiteral("Сумма"), fkNumber);
        n2 = desc.AddField("N2", QStringLiteral("Остаток"), fkNumber);
        d1 = desc.AddField("D1", QStringLiteral("Дата"), fkDate);
        d2 = desc.AddField("D2", QStringLiteral("Дата 2"), fkDate);
        many = desc.AddField("MANY", QStringLiteral("Много"), fkString);
    }

    // Shared by every test in the suite; set in SetUpTestSuite and released in TearDownTestSuite.
    static fb::Database *db;
    static fb::Transaction *tr, *wtr;
    // Rebuilt for each test; name … many point at its fields so tests can set or check them
    // directly.
    TFilterDesc desc;
    TFilterField *name, *n1, *n2, *d1, *d2, *many;
};
fb::Database *FilterDlgTest::db = nullptr;
fb::Transaction *FilterDlgTest::tr = nullptr;
fb::Transaction *FilterDlgTest::wtr = nullptr;

TEST_F(FilterDlgTest, IncludeRemoveAndClearMoveFieldsAndShowTheirConditions)
{
    TFilterDlg dlg;
    FilterDlg = &dlg;
    // The dialog gets clones, so its edits can be told apart from the fixture's fields, which are
    // checked at the end.
    for (int i = 0; i < desc.Count(); ++i)
        dlg.Desc().AddObject(desc.Strings(i), desc.Objects(i)->Clone());
    dlg.SetDatabase(db);
    dlg.SetTableName("FT");
    // With no field active, FormShow puts all six in the available list. Only Include is enabled
    // then.
    dlg.FormShow();
    EXPECT_EQ(dlg.SrcList->count(), 6);
    EXPECT_EQ(dlg.DstList->count(), 0);
    EXPECT_TRUE(dlg.IncludeBtn->isEnabled());
    EXPECT_FALSE(dlg.ExcludeBtn->isEnabled());
    EXPECT_FALSE(dlg.ExAllBtn->isEnabled());
    // No chosen field: no condition to edit.
    EXPECT_FALSE(dlg.SpeedButton1->isEnabled());

    // Nothing selected: nothing happens.
    dlg.SrcList->clearSelection();
    // No modal handler is queued yet, so an include that opened an editor here would not be
    // driven.
    dlg.IncludeBtnClick();
    EXPECT_EQ(dlg.DstList->count(), 0);

    // Handlers queued with thenAs run, in order, on the next modal dialogs of the given type.
    // done() is checked at the end, so every queued handler must have been used.
    ModalDriver driver;
    // A substring condition on the text field.
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        EXPECT_EQ(ed->LabelField->text(), QStringLiteral("Название"));
        // The value list starts with an empty entry, then the distinct NAME values in sorted
        // order. "Альфа" and "альфа" both appear, and rows 10 and up add nothing because their
        // NAME is null.
        EXPECT_EQ(items(ed->CondCombo1), QStringList({"", QStringLiteral("Альфа"), QStringLiteral("альфа"),
                                                      QStringLiteral("Бета")}));
        // Index 1 is "И" and index 2 is "ИЛИ", the indices used below.
        EXPECT_EQ(items(ed->CatCombo), QStringList({"", QStringLiteral("И"), QStringLiteral("ИЛИ")}));
        EXPECT_TRUE(ed->SubCheck1->isEnabled());
        ed->CondCombo1->setEditText(QStringLiteral("альф"));
        ed->SubCheck1->setChecked(true);
        ed->OKBtnClick();
    });
    select(dlg.SrcList, QStringLiteral("Название"));
    dlg.IncludeBtnClick();
    EXPECT_EQ(items(dlg.DstList), QStringList({QStringLiteral("Название")}));
    // One memo line per active field: its caption, the sign (here "~" for substring), then the
    // value.
    EXPECT_EQ(dlg.CondMemo->toPlainText(), QStringLiteral("Название~альф"));
    EXPECT_TRUE(dlg.SpeedButton1->isEnabled());

    // Two comparisons joined by OR.
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        EXPECT_FALSE(ed->SubCheck1->isVisible());
        EXPECT_FALSE(ed->SignBox2->isEnabled());
        ed->SignBox1->setCurrentIndex(fcLess);
        ed->SignBox1Change();
        ed->CondCombo1->setEditText("10");
        ed->CatCombo->setCurrentIndex(2);
        ed->CatComboChange();
        EXPECT_TRUE(ed->SignBox2->isEnabled());
        ed->SignBox2->setCurrentIndex(fcGreater);
        ed->SignBox2Change();
        ed->CondCombo2->setEditText("100");
        ed->OKBtnClick();
    });
    select(dlg.SrcList, QStringLiteral("Сумма"));
    dlg.IncludeBtnClick();
    // The second comparison goes on its own line, starting with the join word.
    EXPECT_EQ(dlg.CondMemo->toPlainText(), QStringLiteral("Сумма<10\nИЛИ Сумма>100"));

    // A comparison with another field shows that field's label.
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        ed->FieldCheck1->setChecked(true);
        ed->FieldCheck1Click();
        // Only the number fields are offered, sorted by caption, and the edited field itself is
        // among them.
        EXPECT_EQ(items(ed->CondCombo1), QStringList({QStringLiteral("Остаток"), QStringLiteral("Сумма")}));
        // Spaces around the typed label still match the field "Сумма".
        ed->CondCombo1->setEditText(QStringLiteral(" Сумма "));
        ed->OKBtnClick();
    });
    select(dlg.SrcList, QStringLiteral("Остаток"));
    dlg.IncludeBtnClick();
    EXPECT_EQ(dlg.CondMemo->toPlainText(), QStringLiteral("Остаток=Сумма"));
    EXPECT_EQ(items(dlg.DstList), QStringList({QStringLiteral("Название"), QStringLiteral("Сумма"), QStringLiteral("Остаток")}));
    TFilterField *nameCopy = dlg.Desc().FindField("NAME");
    EXPECT_TRUE(nameCopy->Active);
    // A field comparison is stored as "&&" followed by the other field's name, here N1.
    EXPECT_EQ(dlg.Desc().FindField("N2")->Value1, "&&N1");

    // Removing moves the field to the end of the available list; it keeps
    // its condition for the next include.
    select(dlg.DstList, QStringLiteral("Название"));
    // Remove sends the field to the end of the available list. Value and substring flag stay on
    // the copy, so the editor opens with them next time.
    dlg.ExcludeBtnClick();
    EXPECT_EQ(items(dlg.SrcList).last(), QStringLiteral("Название"));
    EXPECT_FALSE(nameCopy->Active);
    EXPECT_TRUE(nameCopy->Substring1);
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        EXPECT_EQ(ed->CondCombo1->currentText(), QStringLiteral("альф"));
        EXPECT_TRUE(ed->SubCheck1->isChecked());
        // Cancelling the editor on include leaves the field where it was and inactive.
        ed->CancelBtn->click();
    });
    select(dlg.SrcList, QStringLiteral("Название"));
    dlg.IncludeBtnClick();
    EXPECT_EQ(items(dlg.SrcList).last(), QStringLiteral("Название"));
    EXPECT_FALSE(nameCopy->Active);

    // Clear: everything back, inactive, memo empty.
    dlg.ExAllBtnClick();
    EXPECT_EQ(dlg.DstList->count(), 0);
    EXPECT_EQ(dlg.SrcList->count(), 6);
    EXPECT_FALSE(dlg.Desc().AnyActive());
    EXPECT_TRUE(dlg.CondMemo->toPlainText().isEmpty());
    EXPECT_FALSE(dlg.ExcludeBtn->isEnabled());
    EXPECT_FALSE(dlg.SpeedButton1->isEnabled());
    EXPECT_TRUE(driver.done());
    // The originals were never touched: the dialog works on its copies.
    EXPECT_FALSE(name->Active);
    EXPECT_TRUE(name->Value1.isEmpty());
}

// Both lists show every caption whole (no sideways scrolling), long address
// captions included, and the window stays on a 1280 x 800 screen.
TEST_F(FilterDlgTest, ListsShowTheirCaptionsWhole)
{
    // Eight fields here. The two captions with "|" are the longest, and each caption is measured
    // against both lists.
    TFilterDlg dlg;
    FilterDlg = &dlg;
    desc.AddField("U_CITY", QStringLiteral("Юридический адрес|Город"), fkString);
    desc.AddField("F_DISTRICT", QStringLiteral("Фактический адрес|Район"), fkString);
    for (int i = 0; i < desc.Count(); ++i)
        dlg.Desc().AddObject(desc.Strings(i), desc.Objects(i)->Clone());
    // Makes the first clone active, so the chosen list is not empty.
    dlg.Desc().Objects(0)->Active = true;  // one in each list
    dlg.SetDatabase(db);
    dlg.SetTableName("FT");
    dlg.show();
    QCoreApplication::processEvents();
    // Captions are applied after the window is shown, so the sizes checked are those after the
    // language pass.
    LangFilterDialog();
    for (QListWidget *l : {dlg.SrcList, dlg.DstList}) {
        ASSERT_GT(l->count(), 0);
        for (int i = 0; i < desc.Count(); ++i)
            EXPECT_LE(l->fontMetrics().horizontalAdvance(desc.Strings(i)) + 4, l->viewport()->width())
                << desc.Strings(i).toStdString() << " in " << l->objectName().toStdString();
        // Each list's viewport must be at least eight text lines tall.
        EXPECT_GE(l->viewport()->height(), 8 * l->fontMetrics().height()) << l->objectName().toStdString();
    }
    EXPECT_LE(dlg.width(), 1280);
    EXPECT_LE(dlg.height(), 800 - 60);
    dlg.hide();
    // dlg goes out of scope at the end of the test, so the global must not keep pointing at it.
    FilterDlg = nullptr;
}

// Uses the fixture's field directly, not a clone, so the checks below show whether the editor
// wrote back.
TEST_F(FilterDlgTest, PlainEditorKeepsTheSubstringRuleAndRefusesUnknownFields)
{
    // The field is inactive, yet the editor is expected to open with this value and substring
    // flag.
    name->Value1 = "x";
    name->Substring1 = true;
    TSetConditionDlg ed;
    SetConditionDlg = &ed;
    LangConditionDialog();
    ed.Setup(name, &desc, "FT", db);
    EXPECT_TRUE(ed.SubCheck1->isEnabled());
    EXPECT_TRUE(ed.SubCheck1->isChecked());
    for (QWidget *w : {static_cast<QWidget *>(ed.SignBox2), static_cast<QWidget *>(ed.CondCombo2),
                       static_cast<QWidget *>(ed.FieldCheck2), static_cast<QWidget *>(ed.SubCheck2)})
        EXPECT_FALSE(w->isEnabled());

    // Away from "=" the box is remembered, cleared and disabled; back, restored.
    ed.SignBox1->setCurrentIndex(fcGreaterEq);
    // Leaving "=" remembers the substring state, clears it and disables the box. Passing through
    // "<" keeps it remembered until "=" comes back.
    ed.SignBox1Change();
    EXPECT_FALSE(ed.SubCheck1->isEnabled());
    EXPECT_FALSE(ed.SubCheck1->isChecked());
    ed.SignBox1->setCurrentIndex(fcLess);
    ed.SignBox1Change();
    ed.SignBox1->setCurrentIndex(fcEqual);
    ed.SignBox1Change();
    EXPECT_TRUE(ed.SubCheck1->isEnabled());
    EXPECT_TRUE(ed.SubCheck1->isChecked());

    // Comparing with a field offers the text fields only and no substring.
    ed.FieldCheck1->setChecked(true);
    ed.FieldCheck1Click();
    // For a text field only the two text fields are offered, sorted by caption. The edit text
    // starts empty.
    EXPECT_EQ(items(ed.CondCombo1), QStringList({QStringLiteral("Много"), QStringLiteral("Название")}));
    EXPECT_TRUE(ed.CondCombo1->currentText().isEmpty());
    EXPECT_FALSE(ed.SubCheck1->isEnabled());
    EXPECT_FALSE(ed.SubCheck1->isChecked());

    // A label of no field: refused, the editor stays open, the field as it was.
    ed.CondCombo1->setEditText(QStringLiteral("Нет такого"));
    ed.OKBtnClick();
    // The responder records message boxes instead of showing them. Exactly one warning is
    // expected.
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].text, QStringLiteral("Не указано поле для сравнения"));
    EXPECT_EQ(responder.shown[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Warning);
    // The dialog was not accepted and the field kept its value, so nothing was written on the
    // refusal.
    EXPECT_NE(ed.result(), QDialog::Accepted);
    EXPECT_FALSE(name->Active);
    EXPECT_EQ(name->Value1, "x");

    // Back to the value list: the substring state comes back.
    ed.FieldCheck1->setChecked(false);
    ed.FieldCheck1Click();
    // The value list again: the empty entry plus the three names.
    EXPECT_EQ(ed.CondCombo1->count(), 4);
    EXPECT_TRUE(ed.SubCheck1->isChecked());

    // The join enables line 2 by its words, the substring box by its rule.
    ed.CatCombo->setCurrentIndex(1);
    ed.CatComboChange();
    EXPECT_TRUE(ed.SignBox2->isEnabled());
    EXPECT_TRUE(ed.SubCheck2->isEnabled());
    ed.CatCombo->setCurrentIndex(0);
    ed.CatComboChange();
    EXPECT_FALSE(ed.CondCombo2->isEnabled());
    EXPECT_FALSE(ed.SubCheck2->isEnabled());

    // A number field hides the substring boxes.
    TSetConditionDlg ed2;
    // No database work is needed for the number field beyond its value list. N1 values 1, 2 and 3
    // come back as text after the empty entry; rows 10 and up have null N1.
    ed2.Setup(n1, &desc, "FT", db);
    EXPECT_TRUE(ed2.SubCheck1->isHidden());
    EXPECT_TRUE(ed2.SubCheck2->isHidden());
    EXPECT_EQ(items(ed2.CondCombo1), QStringList({"", "1", "2", "3"}));
}

TEST_F(FilterDlgTest, ConditionEditorCaptionsFollowTheLanguage)
{
    TSetConditionDlg ed;
    SetConditionDlg = &ed;
    CurrentLang = "eng";
    LangConditionDialog();
    // Applying the captions twice still leaves exactly three join entries, so the pass replaces
    // the items rather than adding to them.
    LangConditionDialog();
    EXPECT_EQ(ed.windowTitle(), "Condition of filter");
    EXPECT_EQ(items(ed.CatCombo), QStringList({"", "AND", "OR"}));
    EXPECT_EQ(ed.SubCheck2->text(), "Compare with substring");
    // The English words switch line 2 on.
    ed.Setup(name, &desc, "FT", nullptr);
    ed.CatCombo->setCurrentIndex(2);
    ed.CatComboChange();
    EXPECT_TRUE(ed.CondCombo2->isEnabled());
    // Switching back to Russian retranslates the same open editor.
    CurrentLang = "rus";
    LangConditionDialog();
    EXPECT_EQ(items(ed.CatCombo), QStringList({"", QStringLiteral("И"), QStringLiteral("ИЛИ")}));
    EXPECT_EQ(ed.FieldCheck1->text(), QStringLiteral("Сравнение с полем"));
    EXPECT_EQ(ed.SubCheck1->text(), QStringLiteral("Сравнение с подстрокой"));
    // ed is destroyed at the end of the test, so the global is cleared before the filter dialog
    // part.
    SetConditionDlg = nullptr;

    TFilterDlg dlg;
    FilterDlg = &dlg;
    LangFilterDialog();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Универсальный фильтр"));
    EXPECT_EQ(dlg.SrcLabel->text(), QStringLiteral("Список доступных полей:"));
    CurrentLang = "eng";
    LangFilterDialog();
    EXPECT_EQ(dlg.windowTitle(), "Filter");
    EXPECT_EQ(dlg.ExcludeBtn->text(), "< Remove condition");
    // The memo's words stay Russian whatever the language.
    EXPECT_EQ(dlg.JoinTexts, QStringList({"", QStringLiteral("И"), QStringLiteral("ИЛИ")}));
}

TEST_F(FilterDlgTest, DateEditorBuildsYearAndMonthRanges)
{
    // mode and year/month go in; cmp2, v1 and v2 are the expected second sign and the two bounds.
    // The first sign is always ">=" and the join is always "И".
    struct Case {
        int mode;
        const char *year;
        int month;
        int cmp2;
        const char *v1, *v2;
    } cases[] = {
        {TSetDateConditionDlg::ByYear, "2024", 0, fcLessEq, "01.01.2024", "31.12.2024"},
        {TSetDateConditionDlg::ByMonth, "2024", 0, fcLess, "01. 1.2024", "01. 2.2024"},
        {TSetDateConditionDlg::ByMonth, "2024", 11, fcLess, "01.12.2024", "01. 1.2025"},
        {TSetDateConditionDlg::ByYear, "abc", 0, fcLessEq, "01.01.   0", "31.12.   0"},
    };
    for (const Case &c : cases) {
        // Each case starts from an inactive field, so Setup opens a new condition.
        d1->Active = false;
        TSetDateConditionDlg ed;
        ed.Setup(d1, &desc, "FT", db, true);
        // A new condition opens by year, with the field's years listed.
        EXPECT_EQ(ed.ItemIndex(), TSetDateConditionDlg::ByYear);
        // The years come from the distinct D1 values, and row 3's null date adds none. The first
        // year is preselected.
        EXPECT_EQ(items(ed.ComboYear), QStringList({"2023", "2024"}));
        EXPECT_EQ(ed.ComboYear->currentText(), "2023");
        EXPECT_FALSE(ed.ComboMonth->isEnabled());
        EXPECT_FALSE(ed.SignBox1->isEnabled());
        EXPECT_FALSE(ed.CatCombo->isEnabled());
        ed.SetItemIndex(c.mode);
        // RadioGroup1Click applies the mode, enabling the month box only for the by-month mode.
        ed.RadioGroup1Click();
        EXPECT_EQ(ed.ComboMonth->isEnabled(), c.mode == TSetDateConditionDlg::ByMonth);
        ed.ComboYear->setEditText(QString::fromLatin1(c.year));
        ed.ComboMonth->setCurrentIndex(c.month);
        ed.OKBtnClick();
        EXPECT_EQ(ed.result(), QDialog::Accepted);
        EXPECT_TRUE(d1->Active);
        EXPECT_EQ(d1->Cmp1, fcGreaterEq);
        EXPECT_EQ(d1->Cmp2, c.cmp2);
        EXPECT_EQ(d1->Join, 1);
        EXPECT_EQ(d1->Value1, QString::fromLatin1(c.v1));
        EXPECT_EQ(d1->Value2, QString::fromLatin1(c.v2));
    }
}

TEST_F(FilterDlgTest, DateEditorEditsAnActiveConditionAndChecksDates)
{
    d1->Active = true;
    d1->Cmp1 = fcGreaterEq;
    d1->Value1 = "01.01.2024";
    d1->Join = 1;
    d1->Cmp2 = fcLessEq;
    d1->Value2 = "31.12.2024";
    TSetDateConditionDlg ed;
    // An active field opens in the free mode with its stored signs, values and join shown. The
    // year box is disabled.
    ed.Setup(d1, &desc, "FT", db, false);
    EXPECT_EQ(ed.ItemIndex(), TSetDateConditionDlg::Other);
    EXPECT_EQ(ed.CondCombo1->currentText(), "01.01.2024");
    EXPECT_EQ(ed.SignBox1->currentIndex(), fcGreaterEq);
    EXPECT_EQ(ed.CatCombo->currentText(), QStringLiteral("И"));
    EXPECT_TRUE(ed.CondCombo2->isEnabled());
    EXPECT_FALSE(ed.ComboYear->isEnabled());
    // Dates are listed as dd.MM.yyyy after the empty entry, oldest first. Row 3's null date is
    // left out.
    EXPECT_EQ(items(ed.CondCombo1), QStringList({"", "01.05.2023", "15.01.2024"}));

    // Not a date: refused, the field as it was.
    ed.CondCombo2->setEditText("31.02.2024");
    ed.OKBtnClick();
    EXPECT_EQ(responder.texts(), QStringList({QStringLiteral("Дата должна быть указана в формате ДД.ММ.ГГГГ")}));
    EXPECT_NE(ed.result(), QDialog::Accepted);
    EXPECT_EQ(d1->Value2, "31.12.2024");

    // Without a join line 2 is not checked.
    ed.CatCombo->setCurrentIndex(0);
    ed.CatComboChange();
    EXPECT_FALSE(ed.SpeedButton2->isEnabled());
    ed.SignBox1->setCurrentIndex(fcLess);
    ed.CondCombo1->setEditText("1.2.2024");
    ed.OKBtnClick();
    EXPECT_EQ(ed.result(), QDialog::Accepted);
    EXPECT_EQ(d1->Join, 0);
    EXPECT_EQ(d1->Cmp1, fcLess);
    // The date typed in short form is stored exactly as typed.
    EXPECT_EQ(d1->Value1, "1.2.2024");

    // A field comparison offers the date fields and hides the calendar.
    TSetDateConditionDlg ed2;
    ed2.Setup(d2, &desc, "FT", db, false);
    ed2.FieldCheck1->setChecked(true);
    ed2.FieldCheck1Click();
    // A date field's comparison offers only the two date fields, sorted by caption.
    EXPECT_EQ(items(ed2.CondCombo1), QStringList({QStringLiteral("Дата"), QStringLiteral("Дата 2")}));
    // The calendar button is hidden while comparing with a field, and shown again when going back
    // to values.
    EXPECT_TRUE(ed2.SpeedButton1->isHidden());
    ed2.CondCombo1->setEditText(QStringLiteral("Дата"));
    ed2.OKBtnClick();
    // Stored as "&&" plus the other field's name, as for the other field types.
    EXPECT_EQ(d2->Value1, "&&D1");
    ed2.FieldCheck1->setChecked(false);
    ed2.FieldCheck1Click();
    EXPECT_FALSE(ed2.SpeedButton1->isHidden());
}

// The date condition takes a date typed as every date box takes it: typed
// into the focused value box, OK pressed with the mouse.  A date the short
// date format reads is kept as typed; one in another form is kept, and
// shown, in the short date format, which the filter reads.
TEST_F(FilterDlgTest, DateEditorTakesTheDatesEveryDateBoxTakes)
{
    // Taken at run time for the "20.12." case, which gets the current year.
    const int year = QDate::currentDate().year();
    const QString bad = QStringLiteral("Дата должна быть указана в формате ДД.ММ.ГГГГ");
    struct Case {
        const char *typed1, *typed2;  // line 2 joined by "И" when given
        const char *value1, *value2;  // nullptr: refused
    } cases[] = {
        {"16122026", nullptr, "16.12.2026", nullptr},
        {"5.1.2027", nullptr, "5.1.2027", nullptr},
        {"16.12.2026", "16122027", "16.12.2026", "16.12.2027"},
        {"5,1,2027", nullptr, "05.01.2027", nullptr},
        {"20.12.", nullptr, "", nullptr},  // this year
        {"1.2.24", nullptr, "1.2.24", nullptr},
        {"5.1.20275", nullptr, nullptr, nullptr},
        {"161220265", nullptr, nullptr, nullptr},
        {"31.02.2027", nullptr, nullptr, nullptr},
        {"16122026", "5.1.20275", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Names the case in any failure message from this pass.
        SCOPED_TRACE(std::string(c.typed1) + " / " + (c.typed2 ? c.typed2 : ""));
        responder.clear();
        d1->Active = false;
        // Clearing the values and join makes every case start as a new condition.
        d1->Value1 = d1->Value2 = QString();
        d1->Join = 0;
        TSetDateConditionDlg ed;
        ed.Setup(d1, &desc, "FT", db, true);
        // The editor must be shown and active for focus and the mouse clicks below to reach its
        // widgets.
        ed.show();
        QApplication::setActiveWindow(&ed);
        // The free mode is picked by a real click. The assert stops this pass if the click missed.
        QTest::mouseClick(ed.RadioOther, Qt::LeftButton, {}, QPoint(6, ed.RadioOther->height() / 2));
        ASSERT_EQ(ed.ItemIndex(), TSetDateConditionDlg::Other);
        // Ctrl+A selects any text already in the box, so the typed text replaces it. The check
        // after typing shows the box held exactly what was typed. A failed ASSERT here leaves only
        // the lambda, not the loop.
        auto typeInto = [](QComboBox *box, const char *text) {
            box->setFocus();
            QApplication::processEvents();
            ASSERT_TRUE(box->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(text));
            ASSERT_EQ(box->currentText(), QString::fromLatin1(text));
        };
        typeInto(ed.CondCombo1, c.typed1);
        if (c.typed2) {
            ed.CatCombo->setCurrentIndex(1);
            ed.CatComboChange();
            typeInto(ed.CondCombo2, c.typed2);
        }
        // OK is clicked with the mouse, so focus leaves the value box first, as in real use.
        QTest::mouseClick(ed.OKBtn, Qt::LeftButton);
        if (!c.value1) {
            EXPECT_EQ(responder.texts(), QStringList{bad});
            EXPECT_NE(ed.result(), QDialog::Accepted);
            EXPECT_FALSE(d1->Active);
            continue;
        }
        EXPECT_EQ(responder.texts(), QStringList{});
        EXPECT_EQ(ed.result(), QDialog::Accepted);
        // An empty expected value stands for 20 December of the year taken above.
        const QString v1 = *c.value1 ? QString::fromLatin1(c.value1) : QStringLiteral("20.12.%1").arg(year);
        EXPECT_EQ(d1->Value1, v1);
        // The box shows the same text that was stored.
        EXPECT_EQ(ed.CondCombo1->currentText(), v1);
        EXPECT_TRUE(StrToDate1251(d1->Value1).isValid());
        if (c.value2) {
            EXPECT_EQ(d1->Value2, QString::fromLatin1(c.value2));
            EXPECT_TRUE(StrToDate1251(d1->Value2).isValid());
        }
    }
}

// The calendar starts at the box's date. Right moves one day and Return takes it, giving
// "16.01.2024".
TEST_F(FilterDlgTest, CalendarButtonWritesThePickedDate)
{
    TSetDateConditionDlg ed;
    ed.Setup(d1, &desc, "FT", db, false);
    ed.CondCombo1->setEditText("15.01.2024");
    ModalDriver driver;
    driver.thenAs<TfrmCalPop>([](TfrmCalPop *cal) {
        EXPECT_EQ(cal->Date(), QDate(2024, 1, 15));
        cal->KeyDown(Qt::Key_Right);
        cal->KeyDown(Qt::Key_Return);
    });
    ed.SpeedButton1Click();
    EXPECT_EQ(ed.CondCombo1->currentText(), "16.01.2024");
    // Escape closes the calendar without writing, so the moved date is dropped.
    driver.thenAs<TfrmCalPop>([](TfrmCalPop *cal) {
        cal->KeyDown(Qt::Key_Down);
        cal->KeyDown(Qt::Key_Escape);
    });
    ed.SpeedButton1Click();
    EXPECT_EQ(ed.CondCombo1->currentText(), "16.01.2024");
    // A text that is not a date opens no calendar.
    ed.CondCombo1->setEditText("16.13.2024");
    ed.SpeedButton1Click();
    EXPECT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(driver.done());
}

TEST_F(FilterDlgTest, ValueListsStopAtAThousandAndFailSilently)
{
    // Distinct MANY values number 1100, so the list is cut at the limit.
    EXPECT_EQ(ReadFilterValueList(db, "FT", "MANY").size(), FilterValueListLimit);
    // Unknown tables, a table name with more text after a semicolon, and a null database all give
    // an empty list. No message box is shown for any of them, as checked below.
    EXPECT_TRUE(ReadFilterValueList(db, "NO_SUCH_TABLE", "MANY").isEmpty());
    EXPECT_TRUE(ReadFilterValueList(db, "FT; drop table FT", "MANY").isEmpty());
    EXPECT_TRUE(ReadFilterValueList(nullptr, "FT", "MANY").isEmpty());
    // One entry per distinct year of D1; null dates add none.
    EXPECT_EQ(ReadFilterYearList(db, "FT", "D1"), QStringList({"2023", "2024"}));
    EXPECT_TRUE(responder.shown.empty());
    // The try below repeats the call to check the error's text.
    EXPECT_THROW(CreateOpenQuery(*db, "select nonsense from nowhere"), fb::Error);
    try {
        CreateOpenQuery(*db, "select nonsense from nowhere");
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка создания запроса"));
    }
}

// ID < 10 keeps rows 1, 2 and 3. The update statement lets the pending edit below be posted.
TEST_F(FilterDlgTest, ShowFilterDialogTakesTheEditedCopyOnlyOnOk)
{
    fb::DataSet ds(*db);
    ds.objectName = "FTList";
    ds.setSelectSQL("select ID, NAME, N1 from FT where ID < 10 order by ID");
    ds.setUpdateSQL("update FT set NAME = :NAME where ID = :OLD_ID");
    ds.open();
    int refilters = 0;
    auto refilter = [&] { ++refilters; };

    // A pending edit is posted first; Cancel changes nothing.
    ds.edit();
    ds.fieldByName("NAME").setValue(QStringLiteral("Гамма"));
    ModalDriver driver;
    driver.thenAs<TFilterDlg>([](TFilterDlg *d) {
        EXPECT_EQ(FilterDlg, d);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Универсальный фильтр"));
        EXPECT_EQ(d->SrcList->count(), 6);
        d->CancelBtn->click();
    });
    TFilterField *before = desc.FindField("N1");
    // Cancel returns false, does not refilter, and leaves the descriptor's field objects in place.
    // The global dialog pointer is cleared after the call.
    EXPECT_FALSE(ShowFilterDialog(db, "FT", ds, desc, refilter));
    EXPECT_EQ(ds.state(), fb::DataSet::State::Browse);
    EXPECT_EQ(refilters, 0);
    EXPECT_EQ(desc.FindField("N1"), before);
    EXPECT_FALSE(desc.AnyActive());
    EXPECT_EQ(FilterDlg, nullptr);

    // OK: the descriptor takes the dialog's fields and the filter runs again.
    driver.thenAs<TFilterDlg>([](TFilterDlg *d) {
        select(d->SrcList, QStringLiteral("Сумма"));
        d->IncludeBtnClick();
        d->OKBtn->click();
    });
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        ed->SignBox1->setCurrentIndex(fcGreater);
        ed->SignBox1Change();
        ed->CondCombo1->setEditText("1");
        ed->OKBtnClick();
    });
    EXPECT_TRUE(ShowFilterDialog(db, "FT", ds, desc, refilter));
    EXPECT_EQ(refilters, 1);
    // The descriptor keeps its six fields in their order after taking the dialog's copies.
    ASSERT_EQ(desc.Count(), 6);
    EXPECT_EQ(desc.Strings(1), QStringLiteral("Сумма"));
    EXPECT_TRUE(desc.FindField("N1")->Active);
    EXPECT_EQ(desc.FindField("N1")->Value1, "1");
    // N1 > 1 keeps rows 2 and 3 of the three loaded rows.
    EXPECT_EQ(FilterDataSetRows(ds, desc).size(), 2u);

    // A pending edit that cannot be posted is cancelled without a word.
    ds.edit();
    ds.fieldByName("NAME").setValue("x");
    // Posting now throws. ShowFilterDialog cancels the edit and shows no message.
    ds.beforePost = [](fb::DataSet &) { throw fb::Error("refused"); };
    driver.thenAs<TFilterDlg>([](TFilterDlg *d) { d->CancelBtn->click(); });
    ShowFilterDialog(db, "FT", ds, desc, refilter);
    EXPECT_EQ(ds.state(), fb::DataSet::State::Browse);
    EXPECT_TRUE(responder.shown.empty());
    EXPECT_TRUE(driver.done());
    // Row 1 must still hold the name posted before the first dialog, with the refused "x" never
    // written.
    fb::Query q(*db, *tr);
    tr->startIfNeeded();
    q.setSQL("select NAME from FT where ID = 1");
    q.execQuery();
    EXPECT_EQ(q.field(0).asString(), QStringLiteral("Гамма"));
}

}  // namespace
