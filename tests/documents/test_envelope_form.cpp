// The envelope window opened from the main window and used with the mouse
// and the keyboard: layouts added, changed, saved and chosen again at the
// next opening, the preview following the controls, all envelopes of the
// client list saved as PDF from the preview window, and a sender address
// too long for its column refused at save.
#include "clients_fixture.h"
#include "fullfolder.h"
#include "modal_driver.h"

#include "envelopeform.h"
#include "fibinifile.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "startup.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

using qztest::ModalDriver;

// Typed text, one key event per character (any alphabet).
void typeText(QWidget *w, const QString &text)
{
    // Plain ASCII characters other than a line break go through keyClick as real keys; every other
    // character, Cyrillic and guillemets included, is sent as a press and release pair whose event
    // text carries the character, so the widget inserts it whatever the keyboard layout.
    for (const QChar c : text) {
        if (c.unicode() < 128 && c != QLatin1Char('\n')) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Each test starts from a copy of the template database in the program folder, with the main form
// started and three clients in one city added. The client query is reopened so that the window
// sees exactly those three rows, with the first one current.
class EnvelopeWindowTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        // The permissions are set so that the copy is writable even if the template file is
        // read-only.
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        int code = -1;
        // StartUp returns null on failure, and the assertion then prints whatever messages the
        // responder collected; the value left in code is not checked.
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Startup messages are dropped so that each test sees only the messages its own actions
        // produce.
        responder.clear();
        // All three clients share the one new city; the third has an empty CHIEF, so a client
        // without a contact person also reaches the envelopes.
        const int city = addCity(QStringLiteral("Тверь"));
        addClient(QStringLiteral("ЗАО Альфа"), QStringLiteral("Иванов И. И."), city, QStringLiteral("ул. Мира, 5"),
                  QStringLiteral("170001"));
        addClient(QStringLiteral("ООО Бета"), QStringLiteral("Петров П. П."), city, QStringLiteral("пр. Победы, 12"),
                  QStringLiteral("170002"));
        addClient(QStringLiteral("ИП Гамма"), QString(), city, QStringLiteral("ул. Садовая, 3"),
                  QStringLiteral("170003"));
        // Closing and reopening the query makes the rows inserted above part of its result;
        // first() makes the first client the current row that the preview shows.
        form->QueryClients.close();
        form->QueryClients.open();
        form->QueryClients.first();
        ASSERT_EQ(form->QueryClients.recordCount(), 3) << form->QueryClients.selectSQL().toStdString();
    }
    void TearDown() override
    {
        // The form is hidden and destroyed before the Startup global is reset and ShutDown runs,
        // and only then is the program folder torn down.
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // Runs a single-value query with no parameters; a result that is not a number becomes 0
    // through QString::toInt.
    int num(const QString &sql) { return form->SelectStringP(sql, {}).toInt(); }
    void addClient(const QString &small, const QString &chief, int city, const QString &address, const QString &index)
    {
        // The id comes from the sequence, so it never clashes with rows already in the template.
        // NAME gets the same text as NAME_SMALL, U_ID_CITY repeats the city, and the other
        // reference columns are fixed at 1, with 5 for ID_TYPE.
        const int id = num("select next value for SEQ_CLIENTS from rdb$database");
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, CHIEF, ID_CITY, ADDRESS, POSTINDEX, ID_STAFF, "
                       "ID_TYPE, U_ID_CITY, ID_REGION, ID_COUNTRY, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, ?, ?, ?, ?, 1, 5, ?, 1, 1, 1, 1, 1, 1)",
                       {id, small, small, chief, city, address, index, city});
    }
    int addCity(const QString &name)
    {
        // The id comes from the sequence and is returned so that the clients can refer to the new
        // city.
        const int id = num("select next value for SEQ_CITIES from rdb$database");
        form->ExecSQLP("insert into CITIES (ID_CITY, CITY) values (?, ?)", {id, name});
        return id;
    }
    // Opens the window from the tool button and runs fn in it.
    void withWindow(const std::function<void(TWEnvlp *, ModalDriver &)> &fn)
    {
        // The handler is registered before the click because the window is modal: the click does
        // not return until the window closes. If fn leaves the window open, Escape closes it, so
        // each test ends with the window gone.
        ModalDriver driver;
        driver.thenAs<TWEnvlp>([&](TWEnvlp *w) {
            fn(w, driver);
            if (w->isVisible())
                QTest::keyClick(w, Qt::Key_Escape);
        });
        QToolButton *button = form->toolButton("ToolButton_Envelop");
        // A disabled button would ignore the click, the handler would never run, and done() would
        // fail with a less clear message.
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(driver.done());
    }
    static void typeInto(QWidget *w, const QString &text)
    {
        // Ctrl+A selects the old contents so that the typed text replaces them. Tab then moves
        // focus away, so code that runs when the field is left also runs, as it would for a user.
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        typeText(w, text);
        QTest::keyClick(w, Qt::Key_Tab);
    }
    static void chooseNode(TWEnvlp *w, const QString &caption)
    {
        // The search covers every level of the tree and needs exactly one match; the click lands
        // at the centre of that item in the viewport, as a mouse click would.
        const auto items = w->TV_Set->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << caption.toStdString();
        const QRect r = w->TV_Set->visualItemRect(items[0]);
        QTest::mouseClick(w->TV_Set->viewport(), Qt::LeftButton, {}, r.center());
    }
    // A name typed into the name question.
    static void answerName(ModalDriver &driver, const QString &name)
    {
        driver.thenAs<QInputDialog>([name](QInputDialog *d) {
            // The check runs inside the dialog while it is open; the width rule needs the dialog
            // at least 100 pixels wider than its title measured in bold.
            EXPECT_EQ(d->labelText(), "Название конверта");
            // The title is shown whole beside the title bar's buttons.
            QFont bold = d->font();
            bold.setBold(true);
            EXPECT_GE(d->width(), QFontMetrics(bold).horizontalAdvance(d->windowTitle()) + 100)
                << d->windowTitle().toStdString();
            QLineEdit *edit = d->findChild<QLineEdit *>();
            edit->setFocus();
            typeText(edit, name);
            // Return accepts the dialog even when the name is empty; the window itself must then
            // refuse the name, which the third test relies on.
            QTest::keyClick(edit, Qt::Key_Return);
        });
    }
    QString stored(const QString &section, const QString &key)
    {
        TFIBIniFile ini(*form, QStringLiteral("ENVLP"));
        return ini.ReadString(section, key, QStringLiteral("<none>"));
    }

    // The form is owned here and destroyed in TearDown before ShutDown.
    std::unique_ptr<TMainForm> form;
};

}  // namespace

// Each new layout is named through the modal name question, so its answer is queued with
// answerName before the click on BNew that opens it.
TEST_F(EnvelopeWindowTest, LayoutsAreAddedSavedAndTheLastOneIsChosenAgain)
{
    withWindow([&](TWEnvlp *w, ModalDriver &driver) {
        EXPECT_EQ(w->windowTitle(), "Печать конвертов");
        // Every named control is there.
        for (const char *n :
             {"LBEnvlp", "TV_Set", "ToolBar1", "DBNavigator1", "frPreview1", "LTmp", "gbSettings", "gbSize", "gbFrom",
              "gbWhere", "gbWhereName", "gbWhereAddress", "gbLogo", "gbInn", "gbFromAddress", "CPrintOnClearEnvlp",
              "CPrintIndex", "EBigIndexLeft", "EBigIndexBottom", "LFDWhoFrom", "BFDWhoFrom", "EAbsX", "EAbsY",
              "CBPapers", "eSizeHeight", "eSizeWidth", "RB1", "RB2", "CBRotate90", "EFromTop", "EFromLeft",
              "EFromHeight", "EFromWidth", "EFromLineCnt", "EFromLineSpacing", "LFDFrom", "BFDFrom", "EIndexFromWidth",
              "EIndexFromHeight", "LFDIndexFrom", "BFDIndexFrom", "EWhereTop", "EWhereLeft", "EWhereHeight",
              "EWhereWidth", "EWhoLineCnt", "EWhereLineCnt", "LFDWhereName", "BFDWhereName", "EWhereNameLineSpacing",
              "EIndexWhereWidth", "EIndexWhereHeight", "LFDIndexWhere", "BFDIndexWhere", "RBFirmFIO", "RBFirm", "RBFIO",
              "CBWhereName", "CLBWhere", "BWhereUp", "BWhereDown", "LFDWhere", "BFDWhere", "EWhereLineSpacing",
              "CBLogo", "ELogoTop", "ELogoLeft", "ELogoPath", "BBrowse", "CBINN", "EInnTop", "EInnLeft", "LFDInn",
              "BFDInn", "EFromFirm", "MFromAddr", "EIndexFrom", "BSave", "BNew", "ToolButton2", "ToolButton1",
              "BDouble", "ToolButton10", "ToolButton4", "ToolButton9"})
            EXPECT_TRUE(w->findChild<QWidget *>(QString::fromLatin1(n))) << n;
        // The rotation box stays hidden until it is needed.
        EXPECT_FALSE(w->CBRotate90->isVisible());
        EXPECT_EQ(w->CBWhereName->count(), 8);
        EXPECT_EQ(w->CBWhereName->itemText(1), "ФИО контактного лица");
        // A fresh database comes with two envelopes; the first is shown and
        // can never be deleted.
        ASSERT_EQ(w->LBEnvlp->count(), 2);
        // The first stock layout is current on opening; with nothing changed yet, Save is
        // disabled.
        EXPECT_EQ(w->CurrentIndex(), 0);
        EXPECT_FALSE(w->aDel->isEnabled());
        EXPECT_FALSE(w->aSaveProp->isEnabled());
        for (QAction *a : {w->aEdit, w->aDoublProp, w->aNewProp})
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_TRUE(w->frPreview1->HasReport());

        // The name answer is queued first because BNew opens the modal name question inside the
        // click.
        answerName(driver, QStringLiteral("Евро C5"));
        QTest::mouseClick(w->findChild<QToolButton *>("BNew"), Qt::LeftButton);
        // The new layout is appended at index 2 and becomes current, and unlike the first layout
        // it can be deleted.
        ASSERT_EQ(w->LBEnvlp->count(), 3);
        EXPECT_EQ(w->CurrentIndex(), 2);
        EXPECT_TRUE(w->aDel->isEnabled());
        EXPECT_EQ(w->EFromLineCnt->value(), 3);
        EXPECT_EQ(w->EBigIndexBottom->value(), 30);

        chooseNode(w, QStringLiteral("Размеры"));
        // The click at x = 6 on the vertical middle lands at the button's left edge, where the
        // round indicator is drawn; RB2 checked is later stored as pgOr "1".
        QTest::mouseClick(w->RB2, Qt::LeftButton, {}, QPoint(6, w->RB2->height() / 2));
        EXPECT_FALSE(w->CBRotate90->isChecked());
        w->CBPapers->setFocus();
        // The paper is chosen with Up and Down keys, one step at a time, until the item whose data
        // is 28 is current, so each intermediate change fires the combo's handlers as it would for
        // a user.
        const int c5 = w->CBPapers->findData(28);
        ASSERT_GE(c5, 0);
        while (w->CBPapers->currentIndex() != c5)
            QTest::keyClick(w->CBPapers, w->CBPapers->currentIndex() < c5 ? Qt::Key_Down : Qt::Key_Up);
        // A paper from the list fixes the size: the fields show 162 by 229 and the width can no
        // longer be edited.
        EXPECT_EQ(w->eSizeWidth->text(), "162");
        EXPECT_EQ(w->eSizeHeight->text(), "229");
        EXPECT_FALSE(w->eSizeWidth->isEnabled());
        // With RB2 checked, the built page is 2290 tenths wide, which is the 229 side of the paper
        // rather than 162.
        EXPECT_EQ(w->LastBuild()->page.size.widthTenths, 2290);

        chooseNode(w, QStringLiteral("\"Кому\" \"Куда\""));
        // The group for the chosen node is placed in PanelSettings and shown there.
        EXPECT_EQ(w->gbWhere->parentWidget(), w->PanelSettings);
        EXPECT_TRUE(w->gbWhere->isVisible());
        typeInto(w->EWhereTop, "130");
        typeInto(w->EWhereLeft, "110");
        typeInto(w->EWhereHeight, "50");
        typeInto(w->EWhereWidth, "100");
        typeInto(w->EWhoLineCnt, "2");
        // The preview follows each change.
        const ReportView *line = w->LastBuild()->page.find("LWhereName");
        // The recipient name line follows the typed fields at once; the expected top is qRound(80
        // * 3.6) = 288.
        EXPECT_EQ(line->top, qRound(80 * 3.6));
        // Any edit makes the layout count as changed, which enables Save.
        EXPECT_TRUE(w->aSaveProp->isEnabled());

        chooseNode(w, QStringLiteral("Размеры"));
        // Choosing another node hides the previous group, so only one group of settings is visible
        // at a time.
        EXPECT_FALSE(w->gbWhere->isVisible());
        chooseNode(w, QStringLiteral("Обратный адрес"));
        typeInto(w->EFromFirm, QStringLiteral("ООО «Ромашка»"));
        w->MFromAddr->setFocus();
        // MFromAddr takes several lines; the Return between them is stored later as "\r\n".
        typeText(w->MFromAddr, QStringLiteral("ул. Ленина, 1"));
        QTest::keyClick(w->MFromAddr, Qt::Key_Return);
        typeText(w->MFromAddr, QStringLiteral("г. Тверь"));
        QTest::mouseClick(w->findChild<QToolButton *>("BSave"), Qt::LeftButton);
        // After a successful save nothing is pending, so Save is disabled again.
        EXPECT_FALSE(w->aSaveProp->isEnabled());

        // A second layout, left unsaved: the closing question saves it.
        answerName(driver, QStringLiteral("Малый"));
        QTest::mouseClick(w->findChild<QToolButton *>("BNew"), Qt::LeftButton);
        ASSERT_EQ(w->LBEnvlp->count(), 4);
        EXPECT_EQ(w->EWhereTop->value(), 135);  // a new layout starts from the defaults
        EXPECT_EQ(w->EFromFirm->text(), "ООО «Ромашка»");  // the sender is shared
        // Changing EAbsX leaves the new layout unsaved, so closing the window asks whether to keep
        // it.
        typeInto(w->EAbsX, "3");
        EXPECT_TRUE(w->aDel->isEnabled());
        // This Yes answers the closing question that the Escape in withWindow brings up.
        responder.queue(dlg::Answer::Yes);
    });
    // Only the one closing question was asked during the whole session, even though two layouts
    // were added.
    EXPECT_EQ(responder.texts(), QStringList{"Сохранить конверт?"});
    EXPECT_EQ(stored("Евро C5", "EWhereTop"), "130");
    // pgSize holds the data value of the chosen paper, and pgOr holds "1" for RB2.
    EXPECT_EQ(stored("Евро C5", "pgSize"), "28");
    EXPECT_EQ(stored("Евро C5", "pgOr"), "1");
    EXPECT_EQ(stored("Евро C5", "EWhoLineCnt"), "2");
    EXPECT_EQ(stored("Малый", "EAbsX"), "3");
    // The list of names is stored under Names with keys item<index>, so the fourth layout is
    // item3.
    EXPECT_EQ(stored("Names", "item3"), "Малый");
    TFIBIniFile settings(*form, QStringLiteral("INITABLE"));
    EXPECT_EQ(settings.ReadString("Property", "FromAddr"), "ул. Ленина, 1\r\nг. Тверь");
    // The index of the layout current at closing goes to envlp.ini in the program folder, not to
    // the database.
    EXPECT_EQ(TIniFile(folder + "/envlp.ini").ReadString("property", "LastEnvlp"), "3");

    // Opened again: the last layout is shown; choosing another loads it.
    responder.clear();
    withWindow([&](TWEnvlp *w, ModalDriver &) {
        ASSERT_EQ(w->LBEnvlp->count(), 4);
        EXPECT_EQ(w->LBEnvlp->item(2)->text(), "ЕВРО C5");  // names come back upper-cased
        // The window opens at the index read from LastEnvlp.
        EXPECT_EQ(w->CurrentIndex(), 3);
        EXPECT_EQ(w->EAbsX->value(), 3);
        const QRect third = w->LBEnvlp->visualItemRect(w->LBEnvlp->item(2));
        QTest::mouseClick(w->LBEnvlp->viewport(), Qt::LeftButton, {}, third.center());
        EXPECT_EQ(w->CurrentIndex(), 2);
        EXPECT_EQ(w->EWhereTop->value(), 130);
        EXPECT_TRUE(w->RB2->isChecked());
        EXPECT_EQ(w->CBPapers->currentData().toInt(), 28);
        // Loading a layout by choosing it does not count as a change, so closing afterwards asks
        // nothing.
        EXPECT_FALSE(w->Changed());
        EXPECT_TRUE(w->aDel->isEnabled());
    });
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    // The layout chosen last, at index 2, is now what the next opening will show.
    EXPECT_EQ(TIniFile(folder + "/envlp.ini").ReadString("property", "LastEnvlp"), "2");
}

TEST_F(EnvelopeWindowTest, AllEnvelopesOfTheListGoToPdfFromThePreviewWindow)
{
    {
        // The first stock layout is renamed and given a C5 layout with RB2 orientation before the
        // window opens; the block ends so that the ini object is gone before the window reads the
        // table.
        TFIBIniFile ini(*form, QStringLiteral("ENVLP"));
        ini.WriteString("Names", "item0", "Стандарт");
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"pgSize", "28"}, {"pgOr", "1"}, {"EFromTop", "40"}, {"EFromLeft", "10"}, {"EFromHeight", "30"},
                 {"EFromWidth", "90"}, {"EWhereTop", "130"}, {"EWhereLeft", "110"}, {"EWhereHeight", "50"},
                 {"EWhereWidth", "110"}, {"EWhoLineCnt", "2"}, {"EWhereLineCnt", "3"}, {"EIndexWhereWidth", "30"},
                 {"EIndexWhereHeight", "9"}, {"CPrintIndex", "1"}})
            ini.WriteString("Стандарт", k, v);
    }
    const QString pdf = folder + "/envelopes.pdf";
    withWindow([&](TWEnvlp *w, ModalDriver &driver) {
        ASSERT_EQ(w->CurrentIndex(), 0);
        // The seeded pgSize 28 and pgOr 1 give the same 2290 page width as in the first test.
        EXPECT_EQ(w->LastBuild()->page.size.widthTenths, 2290);
        // The navigator moves the preview to the next client.
        form->QueryClients.first();
        QTest::mouseClick(w->DBNavigator1->findChild<QToolButton *>("nbNext"), Qt::LeftButton);
        EXPECT_EQ(w->frPreview1->Rows()->value(0, "NAME_SMALL"), "ООО Бета");
        // ToolButton9 opens the preview window with one page for each of the three clients.
        driver.thenAs<TEnvelopePreviewForm>([&](TEnvelopePreviewForm *p) {
            EXPECT_EQ(p->View->PageCount(), 3);
            QTest::mouseClick(p->BNext, Qt::LeftButton);
            EXPECT_EQ(p->LPage->text(), " Страница 2 из 3 ");
            // askPdfName is replaced so that no file dialog opens and the PDF goes to the test's
            // folder.
            p->askPdfName = [&] { return pdf; };
            responder.clear();
            QTest::mouseClick(p->BSave, Qt::LeftButton);
            // The user is told where the file went.
            EXPECT_EQ(responder.texts(), QStringList{"Конверты сохранены в файл " + pdf});
            // BClose ends the preview, so the click on ToolButton9 returns.
            QTest::mouseClick(p->BClose, Qt::LeftButton);
        });
        QTest::mouseClick(w->findChild<QToolButton *>("ToolButton9"), Qt::LeftButton);
    });
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess info;
    // The page count is read from pdfinfo's "Pages:" line; waitForFinished fails if the tool
    // cannot be started.
    info.start("pdfinfo", {pdf});
    ASSERT_TRUE(info.waitForFinished());
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+3\\b")));
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished());
    // With -layout, pdftotext pads columns with runs of spaces; collapsing each run of spaces and
    // tabs to one space lets the searched texts match.
    const QString all = QString::fromUtf8(text.readAllStandardOutput()).replace(QRegularExpression("[ \\t]+"), " ");
    // Names, the contact person, the third address, the city and an index are drawn from all three
    // clients, so each page was filled from its own row.
    for (const char *t : {"ЗАО Альфа", "Иванов И. И.", "ООО Бета", "ИП Гамма", "ул. Садовая, 3", "Тверь", "170002"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(t))) << t << "\n" << all.toStdString();
}

// A fresh database, used as a new user does: the window fits the screen,
// the papers have Russian names, an empty layout name is refused, and each
// of the database's envelopes and a new one give a PDF with the recipient.
TEST_F(EnvelopeWindowTest, FreshDatabaseGivesReadableEnvelopesAndRefusesAnEmptyName)
{
    withWindow([&](TWEnvlp *w, ModalDriver &driver) {
        // Room for the window's frame on a 1280 x 800 screen.
        EXPECT_LE(w->minimumSizeHint().height(), 680);
        EXPECT_LE(w->height(), 700);
        EXPECT_LE(w->width(), 1220);
        ASSERT_GT(w->CBPapers->count(), 0);
        // No paper name keeps the word "Envelope"; every name in the list must be a translated
        // one.
        for (int i = 0; i < w->CBPapers->count(); ++i)
            EXPECT_FALSE(w->CBPapers->itemText(i).contains("Envelope")) << w->CBPapers->itemText(i).toStdString();
        EXPECT_EQ(w->CBPapers->currentText(), "Конверт C5 (162 x 229 мм)");

        // Both the empty answer and an answer made only of spaces are refused with the same
        // message, and no layout is added.
        for (const QString &typed : {QString(), QStringLiteral("   ")}) {
            responder.clear();
            answerName(driver, typed);
            QTest::mouseClick(w->findChild<QToolButton *>("BNew"), Qt::LeftButton);
            EXPECT_EQ(responder.texts(), QStringList{"Пустое название!"});
            EXPECT_EQ(w->LBEnvlp->count(), 2);
        }

        // The first client is the current row after SetUp, so every single-envelope PDF must show
        // its recipient.
        const QStringList expected{"ЗАО Альфа", "Иванов И. И.", "ул. Мира, 5", "Тверь", "170001"};
        // Row 1 is tried first, so that the click on row 0, the layout shown at opening, is a real
        // change of selection; row 2 is a new layout made with BNew.
        for (int row : {1, 0, 2}) {
            if (row == 2) {
                answerName(driver, QStringLiteral("Новый"));
                QTest::mouseClick(w->findChild<QToolButton *>("BNew"), Qt::LeftButton);
                ASSERT_EQ(w->LBEnvlp->count(), 3);
            } else {
                const QRect r = w->LBEnvlp->visualItemRect(w->LBEnvlp->item(row));
                QTest::mouseClick(w->LBEnvlp->viewport(), Qt::LeftButton, {}, r.center());
            }
            ASSERT_EQ(w->CurrentIndex(), row);
            const QString pdf = QStringLiteral("%1/envelope%2.pdf").arg(folder).arg(row);
            // ToolButton4 previews only the current client, so the preview holds one page.
            driver.thenAs<TEnvelopePreviewForm>([&](TEnvelopePreviewForm *p) {
                EXPECT_EQ(p->View->PageCount(), 1);
                p->askPdfName = [&] { return pdf; };
                responder.clear();
                QTest::mouseClick(p->BSave, Qt::LeftButton);
                EXPECT_EQ(responder.texts(), QStringList{"Конверты сохранены в файл " + pdf});
                // Escape closes the preview, and the click on ToolButton4 returns.
                QTest::keyClick(p, Qt::Key_Escape);
            });
            QTest::mouseClick(w->findChild<QToolButton *>("ToolButton4"), Qt::LeftButton);
            QProcess text;
            // With -raw, a text may be broken across lines; collapsing all whitespace, line breaks
            // included, to single spaces joins it again.
            text.start("pdftotext", {"-raw", pdf, "-"});
            ASSERT_TRUE(text.waitForFinished());
            const QString all = QString::fromUtf8(text.readAllStandardOutput()).replace(QRegularExpression("\\s+"), " ");
            for (const QString &t : expected)
                EXPECT_TRUE(all.contains(t)) << row << " " << t.toStdString() << "\n" << all.toStdString();
        }
        // No answers the closing question about the unsaved layout "Новый".
        responder.queue(dlg::Answer::No);  // the new layout is not kept
    });
}

TEST_F(EnvelopeWindowTest, SenderAddressTooLongForItsColumnIsRefusedAtSave)
{
    withWindow([&](TWEnvlp *w, ModalDriver &driver) {
        answerName(driver, QStringLiteral("Длинный"));
        QTest::mouseClick(w->findChild<QToolButton *>("BNew"), Qt::LeftButton);
        chooseNode(w, QStringLiteral("Обратный адрес"));
        w->MFromAddr->setFocus();
        // Each line "Очень длинная строка адреса" has 27 characters, so 12 lines give 324
        // characters even before the line breaks, well over 250.
        for (int i = 0; i < 12; ++i) {
            typeText(w->MFromAddr, QStringLiteral("Очень длинная строка адреса"));
            QTest::keyClick(w->MFromAddr, Qt::Key_Return);
        }
        responder.clear();
        QTest::mouseClick(w->findChild<QToolButton *>("BSave"), Qt::LeftButton);
        // The save shows exactly one message, an error naming the 250-character limit, and the
        // layout stays changed.
        ASSERT_EQ(responder.shown.size(), 1u);
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        EXPECT_TRUE(responder.shown[0].text.contains("длиннее 250 символов")) << responder.shown[0].text.toStdString();
        EXPECT_TRUE(w->Changed());
        // Closing asks; the failed save keeps the window open.
        responder.clear();
        // Yes to the closing question saves again, and that save fails the same way, so the window
        // stays open after two messages: the question and the error.
        responder.queue(dlg::Answer::Yes);
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(responder.texts().size(), 2);
        // Shortened, it is kept.
        w->MFromAddr->setFocus();
        // Ctrl+A selects all twelve lines, so the short text replaces them.
        QTest::keyClick(w->MFromAddr, Qt::Key_A, Qt::ControlModifier);
        typeText(w->MFromAddr, QStringLiteral("Короткий адрес"));
        responder.clear();
        QTest::mouseClick(w->findChild<QToolButton *>("BSave"), Qt::LeftButton);
        EXPECT_TRUE(responder.shown.empty());
    });
    TFIBIniFile settings(*form, QStringLiteral("INITABLE"));
    EXPECT_EQ(settings.ReadString("Property", "FromAddr"), "Короткий адрес");
    // rus_name keeps the name as typed, while the list in the window shows names upper-cased.
    EXPECT_EQ(stored("Длинный", "rus_name"), "Длинный");
}

// Layouts and the sender are shared by every workstation: a user with
// viewing rights only gets the read-only message from every command that
// would store them, and from the closing question, and nothing is stored.
TEST_F(EnvelopeWindowTest, ReadOnlyUserStoresNoLayout)
{
    // The count of ENVLP rows and a sum of their hashes taken modulo 1000003 give one string that
    // an added, removed or edited row almost always changes.
    auto table = [this] {
        return form->SelectStringP("select count(*) || '/' || coalesce(sum(mod(hash(SECTION || '.' || IDENT || '=' || "
                                   "coalesce(AVALUE, '')), 1000003)), 0) from ENVLP",
                                   {});
    };
    // The same kind of fingerprint is taken over the PROPERTY section of INITABLE, where the
    // sender address is stored.
    auto sender = [this] {
        return form->SelectStringP("select count(*) || '/' || coalesce(sum(mod(hash(IDENT || '=' || coalesce(AVALUE, '')), 1000003)), "
                                   "0) from INITABLE where SECTION = 'PROPERTY'",
                                   {});
    };
    const QString before = table();
    const QString senderBefore = sender();
    ASSERT_FALSE(before.isEmpty());
    // Both globals are set before the window opens and are restored after it closes.
    UsersPrm = 1;
    RightReadOnly = true;
    const QString refused = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
    withWindow([&](TWEnvlp *w, ModalDriver &) {
        ASSERT_EQ(w->LBEnvlp->count(), 2);
        const QRect second = w->LBEnvlp->visualItemRect(w->LBEnvlp->item(1));
        QTest::mouseClick(w->LBEnvlp->viewport(), Qt::LeftButton, {}, second.center());
        ASSERT_EQ(w->CurrentIndex(), 1);
        // No name question comes: each command is refused before it.
        for (const char *button : {"BDouble", "BNew", "ToolButton2", "ToolButton1"}) {
            // The messages are cleared for each button, so exactly one refusal is expected from
            // each command and the list keeps its two layouts.
            responder.clear();
            QToolButton *b = w->findChild<QToolButton *>(QString::fromLatin1(button));
            ASSERT_TRUE(b && b->isEnabled()) << button;
            QTest::mouseClick(b, Qt::LeftButton);
            EXPECT_EQ(responder.texts(), QStringList{refused}) << button;
            EXPECT_EQ(w->LBEnvlp->count(), 2) << button;
        }
        // A change shows in the preview but is not stored.
        chooseNode(w, QStringLiteral("Обратный адрес"));
        typeInto(w->EFromFirm, QStringLiteral("Чужая фирма"));
        // Both the sender's firm and a layout field are changed, so the sender and the layout
        // would each be stored by a save.
        typeInto(w->EAbsX, "7");
        EXPECT_TRUE(w->Changed());
        responder.clear();
        QTest::mouseClick(w->findChild<QToolButton *>("BSave"), Qt::LeftButton);
        EXPECT_EQ(responder.texts(), QStringList{refused});
        // Closing asks nothing and says the change is not kept.
        responder.clear();
        // The close needs no queued answer: no question comes, only the read-only message, and the
        // window closes.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(responder.texts(), QStringList{refused});
    });
    UsersPrm = 0;
    RightReadOnly = false;
    // Both fingerprints match the ones taken before, so nothing was written to either table.
    EXPECT_EQ(table(), before);
    EXPECT_EQ(sender(), senderBefore);
}

// envlp.ini (the window's own settings file) on a full disk: said once, as
// qz.ini is, and the window closes normally at every close (no error box
// out of its close, no file left half-written).
TEST_F(EnvelopeWindowTest, FullDiskForItsSettingsFileIsSaidOnceAndTheWindowCloses)
{
    // A small full disk is mounted under the program folder; without one the test is skipped.
    qztest::FullFolder full(folder + "/full");
    if (!full.ok())
        GTEST_SKIP() << "no small disk can be mounted here";
    const QString target = folder + "/full/envlp.ini";
    {
        // The empty target file is made on the full disk before the link to it is created.
        QFile made(target);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    // envlp.ini in the program folder becomes a link to the file on the full disk, so the window's
    // writes go there.
    ASSERT_TRUE(QFile::link(target, folder + "/envlp.ini"));
    // Two openings: the warning must come with the first close and not come again with the second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        responder.clear();
        withWindow([&](TWEnvlp *w, ModalDriver &) {
            ASSERT_GE(w->LBEnvlp->count(), 2);
            const QRect second = w->LBEnvlp->visualItemRect(w->LBEnvlp->item(1));
            // Choosing the second layout before closing gives the close a different LastEnvlp to
            // write.
            QTest::mouseClick(w->LBEnvlp->viewport(), Qt::LeftButton, {}, second.center());
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_FALSE(w->isVisible());
        });
        if (round == 0) {
            ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
            EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Warning);
            // The warning names the linked path in the program folder and the reason, a full disk.
            EXPECT_TRUE(responder.shown[0].text.startsWith(QStringLiteral("Не удалось сохранить настройки в файле ") +
                                                           folder + "/envlp.ini (на диске нет места)"))
                << responder.shown[0].text.toStdString();
        } else {
            EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        }
        // After each round the target is still empty and is the only entry on the full disk, so no
        // partly written or temporary file is left there.
        EXPECT_EQ(QFileInfo(target).size(), 0);
        EXPECT_EQ(full.entries(), QStringList{"envlp.ini"});
    }
}
