/*
 * Provides the two windows behind printing postal address labels. TBackAddressForm edits the
 * shared return address in BACK_ADDRESS through a data set that commits each post and a binder
 * linking seven line edits to columns. It opens, and if needed inserts, on show, then posts or
 * cancels from its buttons. TPrintAddressForm is made once through EnsurePrintAddressForm, owns a
 * TBackAddressForm and opens it modally. It reads its choices from the PrintAddress section of
 * qz.ini on every show and writes them back on OK. LangPrintAddressForm recaptions it by the
 * object names set in its constructor, so those names and the lookups must match.
 */
#include "labelforms.h"
#include "dbcontrols.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "inifile.h"
#include "users.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every column the BACK_ADDRESS statements read and write, in one order shared by the select,
// insert and update lists; only seven of them get an editor.
const char *const kBackColumns[] = {"NAME", "FIO", "COUNTRY", "REGION", "CITY", "ADDRESS", "POSTINDEX", "PHONE",
                                    "PHONE2", "INN", "KPP", "RS", "KS", "BANK", "BIK"};

// The settings file beside the program; these windows use only its PrintAddress section.
QString iniPath()
{
    return ProgramFolder() + QStringLiteral("qz.ini");
}

const QString kSection = QStringLiteral("PrintAddress");

}  // namespace

// ----------------------------------------------------------- return address

TBackAddressForm::TBackAddressForm(fb::Database &db, QWidget *parent) : QDialog(parent), Table_BackAddress(db)
{
    setObjectName(QStringLiteral("BackAddressForm"));
    setWindowTitle(QStringLiteral("Обратный почтовый адрес"));
    Table_BackAddress.objectName = QStringLiteral("Table_BackAddress");
    // For each column c the loop adds c, :c and "c = :c", e.g. NAME, :NAME and NAME = :NAME.
    QStringList cols, params, sets;
    for (const char *c : kBackColumns) {
        cols << QString::fromLatin1(c);
        params << ":" + QString::fromLatin1(c);
        sets << QStringLiteral("%1 = :%1").arg(QString::fromLatin1(c));
    }
    Table_BackAddress.setSelectSQL("select " + cols.join(", ") + " from BACK_ADDRESS");
    Table_BackAddress.setInsertSQL("insert into BACK_ADDRESS (" + cols.join(", ") + ") values (" + params.join(", ") +
                                   ")");
    // Update and delete have no where clause, so they act on every row of BACK_ADDRESS. FormShow
    // inserts a row only when the table is empty.
    Table_BackAddress.setUpdateSQL("update BACK_ADDRESS set " + sets.join(", "));
    Table_BackAddress.setDeleteSQL("delete from BACK_ADDRESS");
    // Each post is committed at once, so OK needs no separate commit.
    Table_BackAddress.setAutoCommit(true);
    // Every text column keeps an empty text as NULL.
    Table_BackAddress.beforePost = [](fb::DataSet &ds) {
        // An already null field is skipped; e.g. a phone cleared in its edit is stored as NULL,
        // not as an empty text.
        for (int i = 0; i < ds.fieldCount(); ++i)
            if (!ds.field(i).isNull() && ds.field(i).asString().isEmpty())
                ds.field(i).setNull();
    };

    auto *top = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    struct E {
        const char *field;
        const char *caption;
        int width;
    };
    // The fields here must keep the order of fields in FormShow, which binds Edits by index. The
    // width becomes each edit's maximum length.
    static const E edits[] = {{"NAME", "Наименование организации", 200}, {"FIO", "ФИО получателя", 100},
                              {"REGION", "Регион", 50},  {"CITY", "Город", 50},
                              {"ADDRESS", "Адрес", 150}, {"POSTINDEX", "Индекс", 6},
                              {"PHONE", "Телефон ", 50}};
    for (const E &e : edits) {
        auto *edit = new QLineEdit(this);
        // The DBEdit_ names follow the bound column.
        edit->setObjectName(QStringLiteral("DBEdit_") + QString::fromLatin1(e.field));
        edit->setMaxLength(e.width);
        edit->setMinimumWidth(320);
        Edits << edit;
        form->addRow(QString::fromUtf8(e.caption), edit);
    }
    top->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    top->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

TBackAddressForm::~TBackAddressForm() = default;

void TBackAddressForm::showEvent(QShowEvent *e)
{
    FormShow();
    QDialog::showEvent(e);
}

void TBackAddressForm::FormShow()
{
    // The previous binder is dropped first, before the table it was bound to is closed and
    // reopened.
    binder_.reset();
    try {
        Table_BackAddress.close();
        Table_BackAddress.open();
        // The row is made by the first user who may write; viewing rights
        // only show an empty address in a row that is never stored, so
        // that what such a user types meets the refusal at OK.
        if (Table_BackAddress.isEmpty()) {
            Table_BackAddress.insert();
            if (!ViewingRightsOnly())
                Table_BackAddress.post();
        }
    } catch (const fb::Error &e) {
        // After an error the binder is still made, so the window opens on whatever state the data
        // set is left in.
        dlg::error(e.message());
    }
    binder_ = std::make_unique<TDBBinder>(Table_BackAddress);
    binder_->onError = [](const QString &m) { dlg::error(m); };
    // One field per entry of Edits, in the order of edits in the constructor.
    static const char *const fields[] = {"NAME", "FIO", "REGION", "CITY", "ADDRESS", "POSTINDEX", "PHONE"};
    for (int i = 0; i < Edits.size(); ++i)
        binder_->bindEdit(Edits[i], QString::fromLatin1(fields[i]));
}

void TBackAddressForm::BitBtn1Click()
{
    try {
        // A value the binder cannot take leaves the window open; the binder reports it through
        // onError.
        if (binder_ && !binder_->commitEditors())
            return;
        // There is something to store when the row is being edited, or when it is an inserted row
        // with any non-empty editor. An insert left all empty is not stored, and the window closes
        // with no row written.
        bool pending = Table_BackAddress.state() == fb::DataSet::State::Edit;
        if (Table_BackAddress.state() == fb::DataSet::State::Insert)
            for (QLineEdit *e : Edits)
                pending = pending || !e->text().isEmpty();
        // The return address is shared by every workstation: viewing
        // rights only leave it as it is.
        if (pending && !CheckWriteAllowed()) {
            // Without write rights the changes are dropped as by Cancel.
            BitBtn2Click();
            return;
        }
        if (pending)
            Table_BackAddress.post();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return;  // the window stays open
    }
    // The binder goes before the table closes, as in FormShow.
    binder_.reset();
    Table_BackAddress.close();
    accept();
}

void TBackAddressForm::BitBtn2Click()
{
    binder_.reset();
    // A pending edit or insert is discarded, so nothing typed is posted.
    if (Table_BackAddress.state() == fb::DataSet::State::Edit ||
        Table_BackAddress.state() == fb::DataSet::State::Insert)
        Table_BackAddress.cancel();
    Table_BackAddress.close();
    // Calls QDialog::reject directly, because this class's reject calls back into this method.
    QDialog::reject();
}

void TBackAddressForm::reject()
{
    // Escape and closing the window go through the cancel path, so unposted changes are dropped.
    BitBtn2Click();
}

// ----------------------------------------------------------- label settings

TPrintAddressForm *PrintAddressForm = nullptr;

TPrintAddressForm *EnsurePrintAddressForm(fb::Database &db, QWidget *parent)
{
    // The db and parent of the first call are kept; later calls return the same window.
    if (!PrintAddressForm)
        PrintAddressForm = new TPrintAddressForm(db, parent);
    return PrintAddressForm;
}

TPrintAddressForm::TPrintAddressForm(fb::Database &db, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PrintAddressForm"));
    setWindowTitle(QStringLiteral("Печать почтового адреса"));
    // Sets the object name and returns the widget, so creating, naming and assigning fit in one
    // expression. LangPrintAddressForm finds the controls by these names.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    auto *top = new QVBoxLayout(this);

    auto *paper = named(new QGroupBox(QStringLiteral("Тип бумаги"), this), "GroupBox3");
    auto *pl = new QVBoxLayout(paper);
    RadioButton_stiker =
        named(new QRadioButton(QStringLiteral("Самоклеющиеся листы (стикеры формата А4)"), paper), "RadioButton_stiker");
    RadioButton_usual = named(new QRadioButton(QStringLiteral("Обычная бумага (формата А4)"), paper), "RadioButton_usual");
    RadioButton_stiker->setChecked(true);
    pl->addWidget(RadioButton_stiker);
    pl->addWidget(RadioButton_usual);
    top->addWidget(paper);

    auto *format = named(new QGroupBox(QStringLiteral("Формат разделения листа А4, шрифт печати"), this), "GroupBox1");
    auto *fl = new QGridLayout(format);
    // One format row: a radio button, the font-size label, a size edit at most 50 pixels wide and
    // a bold check box, in grid columns 0 to 3. Column 4 takes the stretch.
    auto formatRow = [&](int row, QRadioButton *&rb, const char *rbName, const QString &caption, QLineEdit *&edit,
                         const char *editName, QCheckBox *&check, const char *checkName, const char *labelName) {
        rb = named(new QRadioButton(caption, format), rbName);
        edit = named(new QLineEdit(format), editName);
        edit->setMaximumWidth(50);
        check = named(new QCheckBox(QStringLiteral("полужирный"), format), checkName);
        fl->addWidget(rb, row, 0);
        fl->addWidget(named(new QLabel(QStringLiteral("размер шрифта"), format), labelName), row, 1);
        fl->addWidget(edit, row, 2);
        fl->addWidget(check, row, 3);
    };
    // The edit and check box numbers do not follow the row order: 3x6 uses Edit3/CheckBox3, 3x8
    // uses Edit1/CheckBox1 and 3x11 uses Edit2/CheckBox2. FormShow and Button_OkClick pair them
    // the same way.
    formatRow(0, RadioButton_3x6, "RadioButton_3x6", QStringLiteral("3 х 6"), Edit3, "Edit3", CheckBox3, "CheckBox3", "Label4");
    formatRow(1, RadioButton_3x8, "RadioButton_3x8", QStringLiteral("3 х 8"), Edit1, "Edit1", CheckBox1, "CheckBox1", "Label1");
    formatRow(2, RadioButton_3x11, "RadioButton_3x11", QStringLiteral("3 х 11"), Edit2, "Edit2", CheckBox2, "CheckBox2", "Label2");
    fl->setColumnStretch(4, 1);
    RadioButton_3x6->setChecked(true);
    top->addWidget(format);

    auto *whom = named(new QGroupBox(QStringLiteral("Кому"), this), "GroupBox2");
    auto *wl = new QVBoxLayout(whom);
    RadioButton_Firm_and_FIO = named(new QRadioButton(QStringLiteral("Наименование организации и ФИО получателя"), whom),
                                     "RadioButton_Firm_and_FIO");
    RadioButton_Firm = named(new QRadioButton(QStringLiteral("только Наименование организации"), whom), "RadioButton_Firm");
    RadioButton_FIO = named(new QRadioButton(QStringLiteral("только ФИО получателя"), whom), "RadioButton_FIO");
    RadioButton_Firm_and_FIO->setChecked(true);
    wl->addWidget(RadioButton_Firm_and_FIO);
    wl->addWidget(RadioButton_Firm);
    wl->addWidget(RadioButton_FIO);
    auto *personRow = new QHBoxLayout;
    personRow->addWidget(named(new QLabel(QStringLiteral("ФИО получателя"), whom), "Label3"));
    ComboBox1 = named(new ElidedComboBox(whom), "ComboBox1");
    ComboBox1->setMinimumWidth(200);
    personRow->addWidget(ComboBox1, 1);
    wl->addLayout(personRow);
    top->addWidget(whom);

    CheckBox_Country = named(new QCheckBox(QStringLiteral("Печатать Страну"), this), "CheckBox_Country");
    top->addWidget(CheckBox_Country);
    auto *backRow = new QHBoxLayout;
    CheckBox_BackAddress =
        named(new QCheckBox(QStringLiteral("Печатать обратный адрес"), this), "CheckBox_BackAddress");
    Button_BackAddress = named(new QPushButton(QStringLiteral("Обратный адрес"), this), "Button_BackAddress");
    backRow->addWidget(CheckBox_BackAddress);
    backRow->addWidget(Button_BackAddress);
    backRow->addStretch();
    top->addLayout(backRow);
    CheckBox_newStandart = named(new QCheckBox(QStringLiteral("Новый стандарт ПС РФ"), this), "CheckBox_newStandart");
    CheckBox_newStandart->setChecked(true);
    top->addWidget(CheckBox_newStandart);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button_Ok = named(new QPushButton(QStringLiteral("OK"), this), "Button_Ok");
    Button_Ok->setDefault(true);
    Button_cancel = named(new QPushButton(QStringLiteral("Отмена"), this), "Button_cancel");
    buttons->addWidget(Button_Ok);
    buttons->addWidget(Button_cancel);
    top->addLayout(buttons);

    // A child of this window, so it is deleted with it; it works on the same database.
    BackAddressForm = new TBackAddressForm(db, this);

    connect(RadioButton_usual, &QRadioButton::clicked, this, [this] { RadioButton_usualClick(); });
    connect(RadioButton_stiker, &QRadioButton::clicked, this, [this] { RadioButton_stikerClick(); });
    connect(RadioButton_3x6, &QRadioButton::clicked, this, [this] { RadioButton_3x6Click(); });
    connect(RadioButton_3x8, &QRadioButton::clicked, this, [this] { RadioButton_3x8Click(); });
    connect(RadioButton_3x11, &QRadioButton::clicked, this, [this] { RadioButton_3x11Click(); });
    connect(Button_BackAddress, &QPushButton::clicked, this, [this] { Button_BackAddressClick(); });
    // The window closes only when every setting was saved. A size that is not a whole number gets
    // the focus instead.
    connect(Button_Ok, &QPushButton::clicked, this, [this] {
        if (Button_OkClick())
            accept();
    });
    connect(Button_cancel, &QPushButton::clicked, this, [this] { Button_cancelClick(); });
}

TPrintAddressForm::~TPrintAddressForm()
{
    // Clears the shared pointer only while it still names this window.
    if (PrintAddressForm == this)
        PrintAddressForm = nullptr;
}

void TPrintAddressForm::showEvent(QShowEvent *e)
{
    FormShow();
    QDialog::showEvent(e);
}

void TPrintAddressForm::FormShow()
{
    // 1.
    LangPrintAddressForm();
    // 2. The person columns of the client grid.
    ComboBox1->clear();
    // Without gridColumns the drop-down stays empty.
    if (gridColumns)
        for (const auto &[field, title] : gridColumns()) {
            // Names are compared in capitals; the item keeps the field name as given as its data
            // and shows the column title.
            const QString f = field.toUpper();
            if (f == QLatin1String("CHIEF") || f == QLatin1String("CONTACTER") || f == QLatin1String("FIELD1") ||
                f == QLatin1String("FIELD2"))
                ComboBox1->addItem(title, field);
        }
    // 3.
    const TIniFile ini(iniPath());
    CheckBox_newStandart->setChecked(ini.ReadBool(kSection, "NewStandart", true));
    CheckBox_Country->setChecked(ini.ReadBool(kSection, "Country", false));
    CheckBox_BackAddress->setChecked(ini.ReadBool(kSection, "BackAddress", false));
    // 4.
    const QString paper = ini.ReadString(kSection, "TypePaper", "Usual");
    // setChecked does not emit clicked, so the handler is called to set the format captions for
    // the paper. A value other than Stiker or Usual leaves the previous paper and captions.
    if (paper == QLatin1String("Stiker")) {
        RadioButton_stiker->setChecked(true);
        RadioButton_stikerClick();
    } else if (paper == QLatin1String("Usual")) {
        RadioButton_usual->setChecked(true);
        RadioButton_usualClick();
    }
    // 5.
    const QString format = ini.ReadString(kSection, "Format", "3x6");
    // An unknown value leaves the last selected format.
    if (format == QLatin1String("3x6"))
        RadioButton_3x6->setChecked(true);
    else if (format == QLatin1String("3x8"))
        RadioButton_3x8->setChecked(true);
    else if (format == QLatin1String("3x11"))
        RadioButton_3x11->setChecked(true);
    // 6.
    Edit1->setText(QString::number(ini.ReadInteger(kSection, "3x8_size", 13)));
    CheckBox1->setChecked(ini.ReadBool(kSection, "3x8_bold", true));
    Edit2->setText(QString::number(ini.ReadInteger(kSection, "3x11_size", 11)));
    CheckBox2->setChecked(ini.ReadBool(kSection, "3x11_bold", true));
    Edit3->setText(QString::number(ini.ReadInteger(kSection, "3x6_size", 11)));
    CheckBox3->setChecked(ini.ReadBool(kSection, "3x6_bold", false));
    // 7.
    const QString whom = ini.ReadString(kSection, "ToWhome", "Firm&FIO");
    if (whom == QLatin1String("Firm&FIO"))
        RadioButton_Firm_and_FIO->setChecked(true);
    else if (whom == QLatin1String("Firm"))
        RadioButton_Firm->setChecked(true);
    else if (whom == QLatin1String("FIO"))
        RadioButton_FIO->setChecked(true);
    // 8.
    if (RadioButton_3x6->isChecked())
        RadioButton_3x6Click();
    else
        RadioButton_3x8Click();
    // 9. The last column on the stored field, else the first.
    const QString fio = ini.ReadString(kSection, "FIO_ToWhom", "CHIEF");
    int pick = 0;
    // The stored field is compared exactly with each item's data, and the last match wins. With no
    // match the first item is chosen, and an empty list selects nothing (-1).
    for (int i = 0; i < ComboBox1->count(); ++i)
        if (ComboBox1->itemData(i).toString() == fio)
            pick = i;
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? pick : -1);
}

bool TPrintAddressForm::Button_OkClick()
{
    try {
        TIniFile ini(iniPath());
        ini.WriteBool(kSection, "NewStandart", CheckBox_newStandart->isChecked());
        ini.WriteBool(kSection, "BackAddress", CheckBox_BackAddress->isChecked());
        ini.WriteBool(kSection, "Country", CheckBox_Country->isChecked());
        ini.WriteString(kSection, "TypePaper", RadioButton_stiker->isChecked() ? "Stiker" : "Usual");
        // Any format other than 3x6 or 3x11 is stored as 3x8.
        ini.WriteString(kSection, "Format",
                        RadioButton_3x6->isChecked() ? "3x6" : (RadioButton_3x11->isChecked() ? "3x11" : "3x8"));
        // A size that is not a whole number stops the saving there.
        const struct {
            QLineEdit *edit;
            QCheckBox *bold;
            const char *size, *boldKey;
        } sizes[] = {{Edit3, CheckBox3, "3x6_size", "3x6_bold"},
                     {Edit1, CheckBox1, "3x8_size", "3x8_bold"},
                     {Edit2, CheckBox2, "3x11_size", "3x11_bold"}};
        for (const auto &s : sizes) {
            bool ok = false;
            // E.g. " 12 " is trimmed and saved as 12. "12pt" fails, after the keys before it, such
            // as the 3x6 size when Edit1 fails, have already gone to the ini object.
            const int v = s.edit->text().trimmed().toInt(&ok);
            if (!ok) {
                dlg::error(QStringLiteral("'%1' - недопустимое целое число").arg(s.edit->text()));
                s.edit->setFocus();
                return false;
            }
            ini.WriteInteger(kSection, s.size, v);
            ini.WriteBool(kSection, s.boldKey, s.bold->isChecked());
        }
        ini.WriteString(kSection, "ToWhome",
                        RadioButton_Firm->isChecked() ? "Firm" : (RadioButton_FIO->isChecked() ? "FIO" : "Firm&FIO"));
        // Falls back to CHIEF when nothing is chosen or the chosen caption is empty, the same
        // default FormShow reads.
        const QString fio = ComboBox1->currentIndex() >= 0 && !ComboBox1->currentText().isEmpty()
                                ? ComboBox1->currentData().toString()
                                : QStringLiteral("CHIEF");
        ini.WriteString(kSection, "FIO_ToWhom", fio);
    } catch (const EIniFileException &e) {
        // On an ini failure the message is shown and the window stays open.
        dlg::error(e.message());
        return false;
    }
    return true;
}

void TPrintAddressForm::Button_cancelClick()
{
    reject();
}

void TPrintAddressForm::RadioButton_usualClick()
{
    // On plain paper the second and third rows read 3 x 7 and 3 x 10, but they keep their buttons
    // and their 3x8 and 3x11 keys.
    RadioButton_3x8->setText(QStringLiteral("3 x 7"));
    RadioButton_3x11->setText(QStringLiteral("3 x 10"));
}

void TPrintAddressForm::RadioButton_stikerClick()
{
    RadioButton_3x8->setText(QStringLiteral("3 x 8"));
    RadioButton_3x11->setText(QStringLiteral("3 x 11"));
}

void TPrintAddressForm::RadioButton_3x6Click()
{
    // The return address is offered only with the 3x6 format; the country only with the others.
    CheckBox_BackAddress->setVisible(true);
    Button_BackAddress->setVisible(true);
    CheckBox_Country->setVisible(false);
}

void TPrintAddressForm::RadioButton_3x8Click()
{
    CheckBox_BackAddress->setVisible(false);
    Button_BackAddress->setVisible(false);
    CheckBox_Country->setVisible(true);
}

void TPrintAddressForm::RadioButton_3x11Click()
{
    // 3x11 shows the same controls as 3x8.
    RadioButton_3x8Click();
}

void TPrintAddressForm::Button_BackAddressClick()
{
    // Modal; its result is not used here.
    BackAddressForm->exec();
}

void LangPrintAddressForm()
{
    TPrintAddressForm *f = PrintAddressForm;
    if (!f)
        return;
    const bool rus = CurrentLang == QLatin1String("rus");
    // Looks a control up by object name and sets the text where that type shows it: a group box
    // title, a label text or a button text. A name that is not found changes nothing.
    auto text = [f](const char *name, const QString &rusText, const QString &engText, bool rusMode) {
        QWidget *w = f->findChild<QWidget *>(QString::fromLatin1(name));
        const QString t = rusMode ? rusText : engText;
        if (auto *g = qobject_cast<QGroupBox *>(w))
            g->setTitle(t);
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setText(t);
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(t);
    };
    auto both = [&](const char *name, const char *r, const char *e) {
        text(name, QString::fromUtf8(r), QString::fromUtf8(e), rus);
    };
    // The 3x8 and 3x11 captions are not set here; the paper handlers give them.
    f->setWindowTitle(rus ? QStringLiteral("Печать почтового адреса") : QStringLiteral("Printing the postal addresses"));
    both("GroupBox3", "Тип бумаги", "Paper type");
    both("RadioButton_usual", "Обычная бумага (формата А4)", "Usual paper (size A4)");
    both("RadioButton_stiker", "Самоклеющиеся листы (стикеры формата А4)", "Sticker (size A4)");
    both("GroupBox1", "Формат разделения листа А4, шрифт печати", "Format of division of the sheet A4, font");
    both("GroupBox2", "Кому", "To whom");
    // The designed caption writes the letter х in Cyrillic; English has the
    // Latin x, as the other format buttons get it at run time.
    both("RadioButton_3x6", "3 х 6", "3 x 6");
    for (const char *n : {"Label1", "Label2", "Label4"})
        both(n, "размер шрифта", "        size of font");
    for (const char *n : {"CheckBox1", "CheckBox2", "CheckBox3"})
        both(n, "полужирный", "              bold");
    both("RadioButton_Firm_and_FIO", "Наименование организации и ФИО получателя",
         "Organization name and name of recipient");
    both("RadioButton_Firm", "только Наименование организации", "Organization name only");
    both("RadioButton_FIO", "только ФИО получателя", "Name of recipient only");
    both("Label3", "ФИО получателя", "Name of recipient");
    both("Button_cancel", "Отмена", "Cancel");
    // Controls of this window that carry no caption of their own in the
    // caption list; in English they follow the rest of the window.
    both("CheckBox_Country", "Печатать Страну", "Print the country");
    both("CheckBox_BackAddress", "Печатать обратный адрес", "Print the return address");
    both("Button_BackAddress", "Обратный адрес", "Return address");
    // The new-standard box shows only in Russian, but its setting is still read and written in
    // either language.
    f->CheckBox_newStandart->setVisible(rus);
    // English has the window 460 pixels high: the rows sit closer together
    // so that the layout's minimum fits that height.
    f->setCompactLayout(!rus);
    if (!rus)
        f->resize(f->width(), std::max(460, f->minimumSizeHint().height()));
}

// Covers the top layout and each group box's own layout; layouts nested inside them, such as the
// recipient row, keep their spacing.
void TPrintAddressForm::setCompactLayout(bool compact)
{
    QList<QLayout *> layouts{layout()};
    for (QGroupBox *g : findChildren<QGroupBox *>())
        layouts << g->layout();
    for (QLayout *l : layouts) {
        if (!l)
            continue;
        // The first call stores the designed spacing and margins as dynamic properties on each
        // layout, so switching back restores them after any number of switches.
        if (!l->property("designedSpacing").isValid()) {
            l->setProperty("designedSpacing", l->spacing());
            l->setProperty("designedMargins", QVariant::fromValue(l->contentsMargins()));
        }
        if (compact) {
            const bool outer = l == layout();
            // The top layout gets spacing 4 and margins 8 left/right, 6 top/bottom; the group
            // boxes get spacing 2 and margins 6 and 4.
            l->setSpacing(outer ? 4 : 2);
            l->setContentsMargins(outer ? 8 : 6, outer ? 6 : 4, outer ? 8 : 6, outer ? 6 : 4);
        } else {
            l->setSpacing(l->property("designedSpacing").toInt());
            l->setContentsMargins(l->property("designedMargins").value<QMargins>());
        }
    }
    // Recomputes the layout now, so the minimumSizeHint that LangPrintAddressForm reads right
    // after reflects the new spacing.
    if (QLayout *l = layout())
        l->activate();
}
