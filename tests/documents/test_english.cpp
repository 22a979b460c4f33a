// The program started with [Lang] Lang=eng: the client grid, the universal
// filter's field list and the windows opened from the main window show no
// Russian caption (data aside, and the texts the captions keep Russian).
#include "clients_fixture.h"
#include "modal_driver.h"

#include "dbgrideh.h"
#include "filterdesc.h"
#include "filterdlg.h"
#include "finddlg.h"
#include "globals.h"
#include "importform.h"
#include "inifile.h"
#include "labelforms.h"
#include "mainform.h"
#include "reflists.h"
#include "startup.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

bool hasCyrillic(const QString &s)
{
    static const QRegularExpression cyr(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    return cyr.match(s).hasMatch();
}

// The captions a person sees in a window: its title, labels, buttons, group
// titles and the headers of its tables (not the values in edits and lists).
QStringList russianCaptions(QWidget *w, const QStringList &allowed = {})
{
    QStringList out;
    auto check = [&](const QString &where, const QString &text) {
        if (hasCyrillic(text) && !allowed.contains(text))
            out << where + ": " + text;
    };
    check(w->objectName() + " title", w->windowTitle());
    for (QWidget *c : w->findChildren<QWidget *>()) {
        if (!c->isVisibleTo(w))
            continue;
        const QString name = c->objectName().isEmpty() ? QString::fromLatin1(c->metaObject()->className())
                                                       : c->objectName();
        if (auto *l = qobject_cast<QLabel *>(c))
            check(name, l->text());
        else if (auto *b = qobject_cast<QAbstractButton *>(c))
            check(name, b->text());
        else if (auto *g = qobject_cast<QGroupBox *>(c))
            check(name, g->title());
        if (auto *t = qobject_cast<QTableView *>(c); t && t->model())
            for (int i = 0; i < t->model()->columnCount(); ++i)
                if (!t->isColumnHidden(i))
                    check(name + " column", t->model()->headerData(i, Qt::Horizontal).toString());
    }
    return out;
}

class EnglishTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        TIniFile(folder + "/qz.ini").WriteString("Lang", "Lang", "eng");
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        ASSERT_EQ(CurrentLang, "eng");
        responder.clear();
    }
    void TearDown() override
    {
        delete PrintAddressForm;
        delete ImportForm;
        if (form) {
            form->hide();
            form.reset();
        }
        CurrentLang = "rus";
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    std::unique_ptr<TMainForm> form;
};

}  // namespace

// The grid's titles and the filter's field list name the fields in English,
// never by their bare names.
TEST_F(EnglishTest, ClientGridAndFilterListShowEnglishCaptions)
{
    TDBGridEh *g = form->DBGrid1;
    QStringList bad;
    for (int i = 0; i < g->Columns().Count(); ++i) {
        TColumnEh *c = g->Columns()[i];
        const QString title = c->Title().Caption();
        if (c->Visible() && (hasCyrillic(title) || title == c->FieldName()))
            bad << c->FieldName() + "=" + title;
    }
    EXPECT_TRUE(bad.isEmpty()) << bad.join(", ").toStdString();
    EXPECT_EQ(g->FindColumnByName("NAME_SMALL")->Title().Caption(), "Short Name");
    EXPECT_EQ(g->FindColumnByName("STAFFLINK")->Title().Caption(), "Staff");
    EXPECT_EQ(g->FindColumnByName("POSTINDEX")->Title().Caption(), "Zip code");

    // The filter dialog as the tool button opens it.
    qztest::ModalDriver driver;
    QStringList items;
    driver.then([&](QWidget *w) {
        auto *d = qobject_cast<TFilterDlg *>(w);
        if (d)
            for (int i = 0; i < d->SrcList->count(); ++i)
                items << d->SrcList->item(i)->text();
        if (d)
            EXPECT_TRUE(russianCaptions(d).isEmpty()) << russianCaptions(d).join("\n").toStdString();
        w->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_filter"), Qt::LeftButton);
    ASSERT_TRUE(driver.done());
    ASSERT_FALSE(items.isEmpty());
    bad.clear();
    static const QRegularExpression fieldName(QStringLiteral("^[A-Z0-9_]+$"));
    for (const QString &i : items)
        if (hasCyrillic(i) || (fieldName.match(i).hasMatch() && i.contains('_')))
            bad << i;
    EXPECT_TRUE(bad.isEmpty()) << bad.join(", ").toStdString();
    for (const char *raw : {"SMTPREPLYCODE", "BAD_PHONE", "IS_WORD", "NAME_SMALL", "POSTINDEX"})
        EXPECT_FALSE(items.contains(QString::fromLatin1(raw))) << raw;
}

// The windows of the main window's commands, each opened the way a person
// opens it.
TEST_F(EnglishTest, WindowsOpenedFromTheMainWindowAreEnglish)
{
    form->show();
    qztest::ModalDriver driver;
    // Address printing settings.
    driver.then([&](QWidget *w) {
        auto *f = qobject_cast<TPrintAddressForm *>(w);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->windowTitle(), "Printing the postal addresses");
        EXPECT_FALSE(f->CheckBox_newStandart->isVisible());
        EXPECT_EQ(f->height(), 460);
        EXPECT_EQ(f->findChild<QLabel *>("Label1")->text(), "        size of font");
        EXPECT_EQ(f->findChild<QCheckBox *>("CheckBox1")->text(), "              bold");
        EXPECT_EQ(f->findChild<QLabel *>("Label3")->text(), "Name of recipient");
        EXPECT_EQ(f->RadioButton_3x6->text(), "3 x 6");
        EXPECT_LE(f->minimumSizeHint().height(), 460);
        const QStringList left = russianCaptions(f);
        EXPECT_TRUE(left.isEmpty()) << left.join("\n").toStdString();
        f->reject();
    });
    form->action("Config_address")->trigger();
    EXPECT_TRUE(driver.done());

    // Import.
    driver.then([&](QWidget *w) {
        auto *f = qobject_cast<TImportForm *>(w);
        ASSERT_TRUE(f);
        // The one caption the window keeps Russian in both languages.
        const QStringList left =
            russianCaptions(f, {QStringLiteral("не импортировать 1-ю строку (названия столбцов)")});
        EXPECT_TRUE(left.isEmpty()) << left.join("\n").toStdString();
        // The client columns of the mapping list that have an English caption,
        // indented under their group heading as designed.
        auto rowText = [f](const char *key) {
            const int r = f->RowOfKey(QString::fromLatin1(key));
            return r < 0 || !f->ValueListEditor1->item(r, 0) ? QString() : f->ValueListEditor1->item(r, 0)->text();
        };
        EXPECT_EQ(rowText("name_small"), "Short Name");
        EXPECT_EQ(rowText("postindex"), "   Zip code");
        EXPECT_EQ(rowText("id_list4"), "Partnership");
        EXPECT_EQ(rowText("ID_Staff"), "Staff");
        f->Button_cancel->click();
    });
    form->action("BD_Import")->trigger();
    EXPECT_TRUE(driver.done());

    // Find: "Find What:" with its access key, no ampersand on view.
    QTest::mouseClick(form->toolButton("ToolButton_find"), Qt::LeftButton);
    ASSERT_TRUE(DBGridEhFindDlg);
    QApplication::processEvents();
    EXPECT_EQ(DBGridEhFindDlg->Label1->text(), "Fi&nd What:");
    EXPECT_EQ(DBGridEhFindDlg->Label1->buddy(), DBGridEhFindDlg->cbText);
    for (QLabel *l : DBGridEhFindDlg->findChildren<QLabel *>())
        if (l->text().contains('&'))
            EXPECT_TRUE(l->buddy()) << l->objectName().toStdString() << " shows its ampersand";
    const QStringList left = russianCaptions(DBGridEhFindDlg);
    EXPECT_TRUE(left.isEmpty()) << left.join("\n").toStdString();
    DBGridEhFindDlg->close();
}
