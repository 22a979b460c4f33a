// The universal filter and the grid settings window in the main window, on a
// database made from the template, through start-up as the program runs it.
#include "clients_fixture.h"
#include "modal_driver.h"

#include "conditiondlg.h"
#include "clientcaptions.h"
#include "custtableform.h"
#include "filterdesc.h"
#include "filterdlg.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

using qztest::ModalDriver;

namespace {

// Fixture for every test in this suite. Each test gets a program folder with a fresh copy of the
// template database. It starts the program the way it is run, keeps the main window in form, and
// releases the file-wide settings window and filter descriptors in TearDown.
class FilterMainTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // ASSERT ends SetUp when the copy fails, so no test goes on to start the program without
        // its database file.
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        // QFile::copy gives the copy the template's permissions. Owner read and write are set here
        // so the copy can be written even if the template is read-only.
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        // StartUp reports through code. Only the returned form is checked here.
        int code = -1;
        form.reset(StartUp(code));
        // On a null form, the messages the responder collected during start-up are printed as the
        // failure text.
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->ConnectFilterCommands();
        // aFiltCreate builds the descriptors the tests read as ClientFilterDesc and
        // ClientSortDesc. As the second call at 179 shows, it also drops any conditions already
        // set.
        form->aFiltCreate();
        // Start-up messages are discarded so that each test's checks on responder.texts() and
        // responder.shown see only its own dialogs.
        responder.clear();
    }
    void TearDown() override
    {
        // The settings window is deleted and nulled before the main form goes. The next test's
        // settings() then builds a new window instead of finding one left over from this test.
        delete CustTableForm;
        CustTableForm = nullptr;
        if (form) {
            // The descriptors are freed while the form still exists, before it is reset.
            form->FreeFilterDescriptors();
            form->hide();
            form.reset();
        }
        // Startup is cleared and ShutDown called after the form is gone, so the next test's
        // StartUp begins from nothing.
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // The key comes from SEQ_CLIENTS inside the insert, so callers never learn the id. NAME
    // repeats the short name, and every reference key is 1.
    void addClient(const QString &small, double inn, double number1)
    {
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, NUMBER1, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values "
                       "(gen_id(SEQ_CLIENTS, 1), ?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {small, small, inn, number1});
    }
    // Returns the grid column of that field, or null if there is none. The tests dereference it
    // directly, so a missing field crashes the test.
    TColumnEh *column(const char *field) { return form->DBGrid1->FindColumnByName(QString::fromLatin1(field)); }
    bool hidden(const char *control) { return form->control(QString::fromLatin1(control))->isHidden(); }
    // The settings window, loaded as when it is shown.
    TCustTableForm &settings()
    {
        // The window is built once and reused: w2 in later tests is the same object as w. FormShow
        // runs on every call, so a second call reads back what the previous OK stored.
        if (!CustTableForm)
            CustTableForm = new TCustTableForm(form.get(), form.get());
        CustTableForm->FormShow();
        return *CustTableForm;
    }
    // Sets the state of every list item whose field matches. A field with no item changes nothing.
    void check(TCustTableForm &w, const QString &field, bool on)
    {
        for (int i = 0; i < w.CheckListBox1->count(); ++i)
            if (w.ItemField(i) == field)
                w.CheckListBox1->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // Field names in the grid's current column order. The restore test compares this list before
    // and after.
    QStringList gridOrder()
    {
        QStringList l;
        for (int i = 0; i < form->DBGrid1->Columns().Count(); ++i)
            l << form->DBGrid1->Columns()[i]->FieldName();
        return l;
    }

    std::unique_ptr<TMainForm> form;
};

// The filter descriptor offers plain data fields but not keys, reference names or links. The sort
// descriptor offers the link and country fields.
TEST_F(FilterMainTest, ClientListDescriptorsOfferTheRightColumns)
{
    ASSERT_TRUE(ClientFilterDesc);
    ASSERT_TRUE(ClientSortDesc);
    for (const char *f : {"NAME", "NAME_SMALL", "INN", "NUMBER1", "DATE1", "DATE_REC", "FIELD6", "PHONE", "BAD_PHONE"})
        EXPECT_TRUE(ClientFilterDesc->FindField(QString::fromLatin1(f))) << f;
    for (const char *f : {"ID_CLIENT", "ID_CITY", "CITY", "COUNTRY", "LIST1", "STAFFLINK", "LEVELLINK", "TYPELINK",
                          "ID_COUNTRY", "NOTE"})
        EXPECT_FALSE(ClientFilterDesc->FindField(QString::fromLatin1(f))) << f;
    for (const char *f : {"ID_COUNTRY", "LEVELLINK", "STAFFLINK", "TYPELINK", "NAME"})
        EXPECT_TRUE(ClientSortDesc->FindField(QString::fromLatin1(f))) << f;
    for (const char *f : {"ID_CITY", "CITY", "LIST1", "ID_CLIENT"})
        EXPECT_FALSE(ClientSortDesc->FindField(QString::fromLatin1(f))) << f;
    // Labels are the grid's titles where the field has a column.
    EXPECT_EQ(ClientFilterDesc->FindField("NAME")->DisplayLabel, column("NAME")->Title().Caption());
    // A field without a column is offered under its caption, not its name.
    EXPECT_EQ(ClientFilterDesc->FindField("BAD_PHONE")->DisplayLabel, QString::fromUtf8("Ошибочный телефон"));
    // Two-level titles read as group and field; the address keys are left
    // out where their names are offered.
    EXPECT_EQ(ClientFilterDesc->FindField("C_INN")->DisplayLabel, QString::fromUtf8("Реквизиты: ИНН"));
    EXPECT_EQ(ClientFilterDesc->FindField("F_OKRUG")->DisplayLabel, QString::fromUtf8("Фактический адрес: Округ"));
    EXPECT_EQ(ClientFilterDesc->FindField("C_BANK")->DisplayLabel, QString::fromUtf8("Банк"));
    // Both descriptors must show readable labels only: no '|' left over from a two-level title and
    // no ': код' suffix. The address key fields are absent while their name fields are present.
    for (const TFilterDesc *d : {ClientFilterDesc, ClientSortDesc}) {
        for (int i = 0; i < d->Count(); ++i) {
            EXPECT_FALSE(d->Strings(i).contains(QLatin1Char('|'))) << d->Strings(i).toStdString();
            EXPECT_FALSE(d->Strings(i).contains(QString::fromUtf8(": код"))) << d->Strings(i).toStdString();
        }
        for (const char *f : {"ID_OKRUG", "ID_DISTRICT", "ID_METRO", "U_ID_CITY", "U_ID_OKRUG", "U_ID_DISTRICT", "U_ID_METRO"})
            EXPECT_FALSE(d->FindField(QString::fromLatin1(f))) << f;
        for (const char *f : {"F_OKRUG", "F_DISTRICT", "F_METRO", "U_CITY", "U_METRO"})
            EXPECT_TRUE(d->FindField(QString::fromLatin1(f))) << f;
    }
    // After the fixture's set-up, both menu commands are expected to be enabled.
    EXPECT_TRUE(form->action("BD_Filter")->isEnabled());
    EXPECT_TRUE(form->action("Config_CustTable")->isEnabled());
}

TEST_F(FilterMainTest, FilterCommandCountsTheAcceptedClientsAndNewClientClearsIt)
{
    addClient(QStringLiteral("ООО Ромашка"), 101, 5);
    addClient(QStringLiteral("Лютик"), 102, 50);
    addClient(QStringLiteral("ромашка-2"), 103, 500);
    // Reopens the client list. The three inserted clients must all be in it before any filter
    // exists.
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    // The label comes from the descriptor, so the dialog's item is found by exact match whatever
    // caption the template gives.
    const QString label = ClientFilterDesc->FindField("NAME_SMALL")->DisplayLabel;

    ModalDriver driver;
    // First modal window: NAME_SMALL is moved into the chosen list and the dialog is accepted.
    // That opens the condition dialog handled next.
    driver.thenAs<TFilterDlg>([label](TFilterDlg *d) {
        d->SrcList->findItems(label, Qt::MatchExactly).value(0)->setSelected(true);
        d->IncludeBtnClick();
        d->OKBtn->click();
    });
    driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
        // The combo offers the three distinct short names found in the list.
        EXPECT_EQ(ed->CondCombo1->count(), 3);  // the distinct short names
        // A substring condition "РОМАШ". Of "ООО Ромашка", "Лютик" and "ромашка-2", only the first
        // and third match, which needs a case-insensitive substring test. So the count below is 2.
        ed->CondCombo1->setEditText(QStringLiteral("РОМАШ"));
        ed->SubCheck1->setChecked(true);
        ed->OKBtnClick();
    });
    form->ToolButton_filterClick();
    // done() must be true once the command returns, that is, both queued windows were reached.
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(form->clientRowFilter);
    EXPECT_EQ(ClientCount, 2);
    // The status bar panel text ends in three spaces. The comparison is exact.
    EXPECT_EQ(form->StatusBar->panelText(1), QStringLiteral("Клиентов: 2   "));
    EXPECT_TRUE(form->ClientListFiltered);

    // Reopening the list keeps the filter in force.
    form->ComboBox_CityChange();
    EXPECT_EQ(form->StatusBar->panelText(1), QStringLiteral("Клиентов: 2   "));

    // The menu command: Cancel keeps the filter, the list is reopened.
    driver.thenAs<TFilterDlg>([](TFilterDlg *d) {
        // The filter dialog reopens with the one condition already chosen.
        EXPECT_EQ(d->DstList->count(), 1);
        d->CancelBtn->click();
    });
    form->action("BD_Filter")->trigger();
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(form->StatusBar->panelText(1), QStringLiteral("Клиентов: 2   "));

    // A new client switches the filter and its conditions off.
    form->onClearClientRowFilter();
    // The filter goes off and no condition stays active, but the typed value is kept in Value1.
    EXPECT_FALSE(form->clientRowFilter);
    EXPECT_FALSE(ClientFilterDesc->AnyActive());
    EXPECT_EQ(ClientFilterDesc->FindField("NAME_SMALL")->Value1, QStringLiteral("РОМАШ"));

    // Building the descriptors again drops the conditions.
    ClientFilterDesc->FindField("NAME_SMALL")->Active = true;
    // NAME_SMALL is forced active first. This shows aFiltCreate clears both the active flag and
    // the value.
    form->aFiltCreate();
    EXPECT_FALSE(ClientFilterDesc->AnyActive());
    EXPECT_TRUE(ClientFilterDesc->FindField("NAME_SMALL")->Value1.isEmpty());
}

TEST_F(FilterMainTest, SettingsListColumnsAndApplyVisibilityWithTheirControls)
{
    TCustTableForm &w = settings();
    // One list entry per grid column, in the grid's order, as the loop checks item by item.
    ASSERT_EQ(w.CheckListBox1->count(), form->DBGrid1->Columns().Count());
    for (int i = 0; i < w.CheckListBox1->count(); ++i) {
        EXPECT_EQ(w.ItemField(i), form->DBGrid1->Columns()[i]->FieldName());
        // Each entry's text is the column title passed through ReadableColumnCaption.
        EXPECT_EQ(w.CheckListBox1->item(i)->text(), ReadableColumnCaption(form->DBGrid1->Columns()[i]->Title().Caption()));
        EXPECT_FALSE(w.CheckListBox1->item(i)->text().contains(QLatin1Char('|'))) << w.ItemField(i).toStdString();
        if (w.ItemField(i) == QLatin1String("C_INN"))
            EXPECT_EQ(w.CheckListBox1->item(i)->text(), QString::fromUtf8("Реквизиты: ИНН"));
        // A fresh qz.ini shows every column, METRO included.
        EXPECT_EQ(w.CheckListBox1->item(i)->checkState(), Qt::Checked) << w.ItemField(i).toStdString();
    }
    // Font defaults read from the new qz.ini the folder starts with.
    EXPECT_EQ(w.FontSize->text(), "8");
    EXPECT_EQ(w.FontName->currentText(), "Tahoma");

    // Unticking EMAIL and LIST2 and pressing OK must hide the columns and their card controls. It
    // also writes "0" under the field's _Visible key.
    check(w, "EMAIL", false);
    check(w, "LIST2", false);
    w.BitBtn_OkClick();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_FALSE(column("EMAIL")->Visible());
    EXPECT_TRUE(hidden("Label_email"));
    EXPECT_TRUE(hidden("DBEdit_email"));
    EXPECT_EQ(iniRead("TableClients", "EMAIL_Visible"), "0");
    for (const char *c : {"LabelList2Blank", "DBLookupComboBox_list2", "LabelList2Top", "ComboBox_list2"})
        EXPECT_TRUE(hidden(c)) << c;
    EXPECT_FALSE(column("LIST2")->Visible());

    // After a restart the apply routine keeps the column hidden but does not
    // hide the card's e-mail controls.
    form->control("Label_email")->setVisible(true);
    // These lines put the controls and the column back as they would be after a restart. That way
    // ApplyClientColumnVisibility alone decides what is hidden.
    form->control("DBEdit_email")->setVisible(true);
    column("EMAIL")->SetVisible(true);
    ApplyClientColumnVisibility();
    EXPECT_FALSE(column("EMAIL")->Visible());
    EXPECT_FALSE(hidden("Label_email"));

    // Checked again: all four list controls come back.
    TCustTableForm &w2 = settings();
    // w2 is the same window as w. FormShow reloads it, so LIST2 starts unticked here.
    check(w2, "LIST2", true);
    w2.BitBtn_OkClick();
    for (const char *c : {"LabelList2Blank", "DBLookupComboBox_list2", "LabelList2Top", "ComboBox_list2"})
        EXPECT_FALSE(hidden(c)) << c;
    EXPECT_TRUE(column("LIST2")->Visible());
    // Copies of the visibility keys for start-up.
    EXPECT_EQ(iniRead("TableClients", "Type_Visible"), "1");
    // Type_Visible and Level_Visible are written as well, both "1".
    EXPECT_EQ(iniRead("TableClients", "Level_Visible"), "1");
    // The filter-row lists of the reference columns.
    EXPECT_TRUE(column("CITY")->STFilter().HasLookup());
    // CITY's filter row draws its list from the form's QueryCity set. NAME has no list.
    EXPECT_EQ(column("CITY")->STFilter().ListSource(), form->lookupSet("QueryCity"));
    EXPECT_TRUE(column("LIST2")->STFilter().HasLookup());
    EXPECT_FALSE(column("NAME")->STFilter().HasLookup());
}

// The caption edits of the user-defined fields show a caption of the 30
// characters the column holds, and the captions stored now, whole.
TEST_F(FilterMainTest, CaptionEditsShowTheirCaptionsWhole)
{
    // The window is shown and events processed so that widths are measured after layout.
    TCustTableForm &w = settings();
    w.show();
    QCoreApplication::processEvents();
    const QString longest = QStringLiteral("Дополнительное символьное поле");
    // This caption is 30 characters, the length the test takes as the column's limit.
    ASSERT_EQ(longest.size(), 30);
    for (QLineEdit *e : w.CaptionEdits) {
        // Usable width is the edit's width, minus a frame on each side, minus 4 pixels of margin.
        // Both the longest caption and the current text must fit in it.
        const int room = e->width() - 2 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) - 4;
        EXPECT_LE(e->fontMetrics().horizontalAdvance(longest), room) << e->objectName().toStdString();
        EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()), room) << e->text().toStdString();
    }
    // The column list shows each caption whole beside its check box, with
    // no sideways scrolling, and the window stays on a 1280 pixel screen.
    QListWidget *list = w.CheckListBox1;
    ASSERT_GT(list->count(), 0);
    for (int i = 0; i < list->count(); ++i) {
        const int box = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
        // Indicator width, plus the text, plus 8 pixels must fit in the viewport. This is the same
        // check for every item.
        EXPECT_LE(box + list->fontMetrics().horizontalAdvance(list->item(i)->text()) + 8, list->viewport()->width())
            << list->item(i)->text().toStdString();
    }
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_LE(w.width(), 1280);
    w.hide();
}

// The menu command opens the window modally. Cancel leaves result() Rejected.
TEST_F(FilterMainTest, MenuOpensTheSettingsWindowModally)
{
    ModalDriver driver;
    driver.thenAs<TCustTableForm>([](TCustTableForm *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Отображение данных"));
        EXPECT_GT(w->CheckListBox1->count(), 0);
        w->Button_cancel->click();
    });
    form->action("Config_CustTable")->trigger();
    EXPECT_TRUE(driver.done());
    ASSERT_TRUE(CustTableForm);
    EXPECT_EQ(CustTableForm->result(), QDialog::Rejected);
    // An empty value means Cancel wrote nothing to qz.ini.
    EXPECT_TRUE(iniRead("TableClients", "EMAIL_Visible").isEmpty());
}

TEST_F(FilterMainTest, OwnOnlyUserNeverSeesTheStaffColumn)
{
    // The rights are set before settings() so that the window is loaded under them.
    UsersPrm = 1;
    RightOwnOnly = true;
    CurrentStaffId = 2;
    TCustTableForm &w = settings();
    // Not the administrator: the captions cannot be changed.
    EXPECT_FALSE(w.CaptionEdit("EditField1")->isEnabled());
    // Even when STAFFLINK is ticked, OK keeps the column hidden, stores "0" and hides the card's
    // staff combo.
    check(w, "STAFFLINK", true);
    w.BitBtn_OkClick();
    EXPECT_FALSE(column("STAFFLINK")->Visible());
    EXPECT_EQ(iniRead("TableClients", "STAFFLINK_Visible"), "0");
    EXPECT_TRUE(hidden("DBLookupComboBox_staff"));
}

TEST_F(FilterMainTest, CaptionsAreRequiredAndStoredEverywhere)
{
    TCustTableForm &w = settings();
    // An empty caption is refused with the one message. Nothing is saved: PHONE_Visible is still
    // absent, so iniRead returns the given default "none", and PHONE stays visible.
    w.CaptionEdit("EditList3")->clear();
    w.CaptionEdit("EditNumber1")->setText(QStringLiteral("Вес, кг"));
    check(w, "PHONE", false);
    w.BitBtn_OkClick();
    EXPECT_EQ(responder.texts(), QStringList({QStringLiteral("Наименование дополнительного поля не может быть пустым!")}));
    EXPECT_NE(w.result(), QDialog::Accepted);
    EXPECT_EQ(iniRead("TableClients", "PHONE_Visible", "none"), "none");
    EXPECT_TRUE(column("PHONE")->Visible());

    // A character the database cannot keep is refused before anything is saved.
    responder.clear();
    // The check mark is refused with one message, and the window stays open.
    w.CaptionEdit("EditList3")->setText(QStringLiteral("Список ✓"));
    w.BitBtn_OkClick();
    EXPECT_EQ(responder.shown.size(), 1u);
    EXPECT_NE(w.result(), QDialog::Accepted);

    responder.clear();
    // With every caption valid, OK stores them in OPTIONS. The same text then shows on the card
    // labels, the grid titles and the list label, and PHONE_Visible becomes "0".
    w.CaptionEdit("EditList3")->setText(QStringLiteral("Регион продаж"));
    w.BitBtn_OkClick();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(form->SelectString("select NUMBER1 from OPTIONS"), QStringLiteral("Вес, кг"));
    EXPECT_EQ(form->SelectString("select LIST3 from OPTIONS"), QStringLiteral("Регион продаж"));
    for (const char *l : {"Label_number1", "Label_number1_copy"})
        EXPECT_EQ(form->controlAs<QLabel>(QString::fromLatin1(l))->text(), QStringLiteral("Вес, кг")) << l;
    EXPECT_EQ(column("NUMBER1")->Title().Caption(), QStringLiteral("Вес, кг"));
    EXPECT_EQ(column("LIST3")->Title().Caption(), QStringLiteral("Регион продаж"));
    EXPECT_EQ(form->controlAs<QLabel>("LabelList3Top")->text(), QStringLiteral("Регион продаж"));
    EXPECT_EQ(iniRead("TableClients", "PHONE_Visible"), "0");
    // The rebuilt descriptor carries the new label.
    EXPECT_EQ(ClientFilterDesc->FindField("NUMBER1")->DisplayLabel, QStringLiteral("Вес, кг"));
}

// The title and data fonts and the card layout choice are stored in qz.ini and applied to the
// grid.
TEST_F(FilterMainTest, FontsAndCardLayoutAreKept)
{
    TCustTableForm &w = settings();
    w.FontSize->setText("11");
    w.FontName->setCurrentText("DejaVu Sans");
    w.FontSize_data->setText("9");
    // Choosing many pages stores OneDetailPage "0" and clears OneDetailPageOn.
    w.RadioButton_much_pages->setChecked(true);
    w.BitBtn_OkClick();
    EXPECT_EQ(iniRead("TableClients", "FontSize_Title"), "11");
    EXPECT_EQ(iniRead("TableClients", "FontName_Title"), "DejaVu Sans");
    EXPECT_EQ(iniRead("TableClients", "FontSize_Data"), "9");
    EXPECT_EQ(form->DBGrid1->TitleFont().pointSize(), 11);
    EXPECT_EQ(form->DBGrid1->DataFont().pointSize(), 9);
    EXPECT_EQ(iniRead("Options", "OneDetailPage"), "0");
    EXPECT_FALSE(OneDetailPageOn);

    // A size that is not a number: both fonts fall back.
    TCustTableForm &w2 = settings();
    // The reopened window reads back the size 11 and the page choice stored by the first OK.
    EXPECT_EQ(w2.FontSize->text(), "11");
    EXPECT_TRUE(w2.RadioButton_much_pages->isChecked());
    // A data size of "big" makes both sizes fall back to 8. Both names fall back to "MS Sans
    // Serif", even the title name that was DejaVu Sans a moment ago.
    w2.FontSize_data->setText("big");
    w2.BitBtn_OkClick();
    for (const char *k : {"FontSize_Title", "FontSize_Data"})
        EXPECT_EQ(iniRead("TableClients", k), "8");
    for (const char *k : {"FontName_Title", "FontName_Data"})
        EXPECT_EQ(iniRead("TableClients", k), "MS Sans Serif");
    EXPECT_EQ(form->DBGrid1->DataFont().pointSize(), 8);
}

// Restoring the column defaults must keep each field exactly once. Widths and visibility changed
// by the user are handled per field.
TEST_F(FilterMainTest, RestoreNeverShowsAColumnTwiceNorLosesOne)
{
    const QStringList before = gridOrder();
    // The user moved the unordered last column to the front and resized a
    // column.
    form->DBGrid1->Columns()[before.size() - 1]->SetIndex(0);
    // NAME and F_METRO get widths the user might set, to see which ones the restore resets.
    column("NAME")->SetWidth(44);
    column("F_METRO")->SetWidth(77);
    column("METRO")->SetVisible(false);
    TCustTableForm &w = settings();

    // No: nothing changes.
    responder.queue(dlg::Answer::No);
    // Answering No to the question leaves the moved column first.
    w.SpeedButton1Click();
    EXPECT_EQ(gridOrder().first(), before.last());

    responder.clear();
    // No answer is queued for this call. The checks below expect the restore to go ahead after the
    // one Yes/No question.
    w.SpeedButton1Click();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::YesNo);
    EXPECT_TRUE(responder.shown[0].text.startsWith(
        QStringLiteral("Внесенные изменения в порядок следования столбцов и размер их ширины будут утеряны!")));
    const QStringList after = gridOrder();
    EXPECT_EQ(after.size(), before.size());
    // The set has as many members as the list, so no field appears twice.
    EXPECT_EQ(QSet<QString>(after.begin(), after.end()).size(), after.size());  // each field once
    // The defaults, and the columns without an order after them.
    EXPECT_EQ(after.mid(0, 39), before.mid(0, 39));
    EXPECT_EQ(QSet<QString>(after.begin(), after.end()), QSet<QString>(before.begin(), before.end()));
    // NAME's width returns to 308, while F_METRO keeps the 77 set above.
    EXPECT_EQ(column("NAME")->Width(), 308);
    EXPECT_EQ(column("F_METRO")->Width(), 77);
    // Visibility stays with its field.
    EXPECT_FALSE(column("METRO")->Visible());
    EXPECT_EQ(iniRead("TableClients", "NAME_Width"), "308");
    // DATE_REC's stored order is 38, the last of the 39 ordered positions counting from 0.
    EXPECT_EQ(iniRead("TableClients", "DATE_REC_Order"), "38");
    // The reference columns have their filter-row lists.
    EXPECT_TRUE(column("COUNTRY")->STFilter().HasLookup());
}

}  // namespace
