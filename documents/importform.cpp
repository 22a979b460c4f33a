/*
 * Shows the import window, where the user picks the file, its delimiter, the duplicate checks and
 * the mapping of client fields to file columns. Every option handler copies its state into
 * program-wide Import variables at once. Button_startClick then adds the column map and the file
 * path, and accepts the window. preview reads only the file's first line to build the column items
 * that the pick-list delegate offers in the value cells. When DebugSwitch is set, the mapping is
 * saved to and loaded from import.ini under the file's name. LangImportForm re-captions the
 * window.
 */
#include "importform.h"

#include "cp1251.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "importengine.h"
#include "importfields.h"
#include "inifile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

TImportForm *ImportForm = nullptr;

namespace {

// Roles on the caption item: KeyRole holds the mapping key, which is also the ini key, and
// PickRole whether the row is a field row.
constexpr int KeyRole = Qt::UserRole + 1;
constexpr int PickRole = Qt::UserRole + 2;  // true for field rows

// The value cells pick one of the column items; nothing can be typed.
class PickListDelegate : public QStyledItemDelegate {
public:
    PickListDelegate(TImportForm *form) : QStyledItemDelegate(form), form_(form) {}

    // Returns no editor for the caption column or for heading rows, so those cells cannot be
    // edited. Any other cell gets a combo box of the column items that cannot be typed into.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const QStringList items = form_->ValueListEditor1GetPickList(index.row());
        if (index.column() != 1 || form_->IsGroupRow(index.row()))
            return nullptr;
        auto *box = new ElidedComboBox(parent);
        box->setObjectName(QStringLiteral("ValueListEditor1PickList"));
        box->setEditable(false);
        box->addItems(items);
        // activated fires only on a user choice. The choice is written back and the editor closed
        // at once, so one pick ends the edit. The const_cast is needed because createEditor is
        // const while the signals are not.
        connect(box, &QComboBox::activated, this, [this, box] {
            auto *self = const_cast<PickListDelegate *>(this);
            emit self->commitData(box);
            emit self->closeEditor(box);
        });
        // The flag is set only around editItem in the cellClicked handler. The popup opens on the
        // next event-loop turn, after the view has placed and shown the editor. An edit started by
        // keyboard or double click leaves the flag false, so no popup opens.
        if (openPopup) {
            const_cast<PickListDelegate *>(this)->openPopup = false;
            QTimer::singleShot(0, box, [box] { box->showPopup(); });
        }
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        // MatchFixedString compares without case. A cell text that is not among the items leaves
        // no current item (-1).
        box->setCurrentIndex(box->findText(index.data().toString(), Qt::MatchFixedString));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        // With no current item nothing is written, so the cell keeps its old text.
        if (box->currentIndex() >= 0)
            model->setData(index, box->currentText());
    }
    bool openPopup = false;

private:
    TImportForm *form_;
};

// Converts a filter of description|pattern pairs to Qt's form by keeping the descriptions, which
// carry their patterns in parentheses. For example, "Excel text files (*.csv)|*.csv|text files
// (*.txt)|*.txt" becomes "Excel text files (*.csv);;text files (*.txt)". An odd last part is
// dropped.
QString qtFilter(const QString &delphiFilter)
{
    const QStringList parts = delphiFilter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i];
    return out.join(QStringLiteral(";;"));
}

}  // namespace

TImportForm::TImportForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ImportForm"));
    // No close box: the window is left through its two buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Импорт базы данных"));
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    Label_file = static_cast<QLabel *>(named(new QLabel(QStringLiteral("Файл"), this), "Label_file"));
    Edit1 = static_cast<QLineEdit *>(named(new QLineEdit(this), "Edit1"));
    Edit1->setReadOnly(true);
    Button_browse = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Обзор ..."), this), "Button_browse"));
    Label_separator = static_cast<QLabel *>(
        named(new QLabel(QStringLiteral("Символ разделителя столбцов импортируемом файле:"), this), "Label_separator"));
    Edit2 = static_cast<QLineEdit *>(named(new QLineEdit(this), "Edit2"));
    // One character, because the splitter matches only a one-character delimiter.
    Edit2->setMaxLength(1);
    Edit2->setFixedWidth(40);
    CheckBox1 = static_cast<QCheckBox *>(
        named(new QCheckBox(QStringLiteral("не импортировать 1-ю строку (названия столбцов)"), this), "CheckBox1"));
    CheckBox_inn = static_cast<QCheckBox *>(
        named(new QCheckBox(QStringLiteral("автоматически присваивать организации уникальный номер"), this), "CheckBox_inn"));
    GroupBox_match = static_cast<QGroupBox *>(named(
        new QGroupBox(QStringLiteral("Проверка на совпадение импортируемых и имеющихся организаций"), this), "GroupBox_match"));
    CheckBox2 = static_cast<QCheckBox *>(named(
        new QCheckBox(QStringLiteral("Совпадение хотя бы по одному полю (Уник.номер, Email, Название организации) "), GroupBox_match),
        "CheckBox2"));
    CheckBox_Name_City_addr = static_cast<QCheckBox *>(named(
        new QCheckBox(QStringLiteral("Одновременное совпадение по полям (Название организации, Город, Адрес) "), GroupBox_match),
        "CheckBox_Name_City_addr"));
    RadioButton_no_import = static_cast<QRadioButton *>(named(
        new QRadioButton(QStringLiteral("не импортировать организации, уже имеющиеся в базе данных"), GroupBox_match),
        "RadioButton_no_import"));
    RadioButton_replace = static_cast<QRadioButton *>(
        named(new QRadioButton(QStringLiteral("заменять организации, совпадающие с импортируемыми"), GroupBox_match),
              "RadioButton_replace"));
    RadioButton_ask = static_cast<QRadioButton *>(
        named(new QRadioButton(QStringLiteral("спрашивать о действиях у пользователя"), GroupBox_match), "RadioButton_ask"));
    ValueListEditor1 = static_cast<QTableWidget *>(named(new QTableWidget(0, 2, this), "ValueListEditor1"));
    ValueListEditor1->setHorizontalHeaderLabels(
        {QStringLiteral("Столбцы таблицы Tarvolin"), QStringLiteral("Столбцы импортируемого файла")});
    ValueListEditor1->verticalHeader()->hide();
    ValueListEditor1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    ValueListEditor1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    ValueListEditor1->horizontalHeader()->setStretchLastSection(true);
    ValueListEditor1->setColumnWidth(0, 300);
    ValueListEditor1->setSelectionMode(QAbstractItemView::SingleSelection);
    ValueListEditor1->setSelectionBehavior(QAbstractItemView::SelectItems);
    // AnyKeyPressed lets typing start an edit, and the delegate then opens the combo box without
    // its popup.
    ValueListEditor1->setEditTriggers(QAbstractItemView::DoubleClicked |
                                      QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    auto *delegate = new PickListDelegate(this);
    ValueListEditor1->setItemDelegateForColumn(1, delegate);
    // A click on a value opens its drop-down.
    connect(ValueListEditor1, &QTableWidget::cellClicked, this, [this, delegate](int row, int column) {
        if (column != 1 || IsGroupRow(row))
            return;
        // The flag is raised only for this editItem call, so createEditor knows the edit came from
        // a click. It is lowered again whether or not an editor was created.
        delegate->openPopup = true;
        ValueListEditor1->editItem(ValueListEditor1->item(row, 1));
        delegate->openPopup = false;
    });
    Button_start = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Начать импорт"), this), "Button_start"));
    Button_cancel = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Отмена"), this), "Button_cancel"));
    // Neither button is a default button, so Enter in the window does not start the import.
    Button_start->setAutoDefault(false);
    Button_cancel->setAutoDefault(false);

    auto *top = new QGridLayout;
    top->addWidget(Label_file, 0, 0);
    top->addWidget(Edit1, 0, 1);
    top->addWidget(Button_browse, 0, 2);
    auto *sep = new QHBoxLayout;
    sep->addWidget(Label_separator);
    sep->addWidget(Edit2);
    sep->addStretch();
    top->addLayout(sep, 1, 0, 1, 3);
    top->setColumnStretch(1, 1);
    auto *group = new QVBoxLayout(GroupBox_match);
    group->addWidget(CheckBox2);
    group->addWidget(CheckBox_Name_City_addr);
    group->addSpacing(6);
    group->addWidget(RadioButton_no_import);
    group->addWidget(RadioButton_replace);
    group->addWidget(RadioButton_ask);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_start);
    buttons->addWidget(Button_cancel);
    auto *main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(CheckBox1);
    main->addWidget(CheckBox_inn);
    main->addWidget(GroupBox_match);
    main->addWidget(ValueListEditor1, 1);
    main->addLayout(buttons);
    resize(720, 760);

    connect(Button_browse, &QPushButton::clicked, this, [this] { Button_browseClick(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(CheckBox_inn, &QCheckBox::clicked, this, [this] { CheckBox_innClick(); });
    connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
    connect(CheckBox_Name_City_addr, &QCheckBox::clicked, this, [this] { CheckBox_Name_City_addrClick(); });
    // toggled also fires for the button that loses its check, which is why each handler returns
    // early unless its own button is checked. It also fires for the setChecked calls in the
    // constructor below.
    connect(RadioButton_no_import, &QRadioButton::toggled, this, [this] { RadioButton_no_importClick(); });
    connect(RadioButton_replace, &QRadioButton::toggled, this, [this] { RadioButton_replaceClick(); });
    connect(RadioButton_ask, &QRadioButton::toggled, this, [this] { RadioButton_askClick(); });
    connect(Button_start, &QPushButton::clicked, this, [this] { Button_startClick(); });
    connect(Button_cancel, &QPushButton::clicked, this, [this] { Button_cancelClick(); });

    // Button_browseClick calls this and treats an empty path as a cancelled choice. The title and
    // filter are read on each call, so changes made by LangImportForm apply.
    chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, OpenDialog1Title, StartupDir, qtFilter(OpenDialog1Filter));
    };

    // What FormCreate does.
    buildMappingRows();
    // The checkbox clicked signals do not fire on setChecked, so the matching globals are set
    // directly to the same values. By this point the radio button's toggled handler has already
    // set the three duplicate flags.
    CheckBox_inn->setChecked(true);
    CheckBox2->setChecked(true);
    CheckBox_Name_City_addr->setChecked(true);
    RadioButton_no_import->setChecked(true);
    ImportAutoUniqueNumber = true;
    ImportMatchAnyField = true;
    ImportMatchNameCityAddress = true;
    ImportOnDuplicateSkip = true;
    ImportOnDuplicateReplace = false;
    ImportOnDuplicateAsk = false;
    // The options and the start button stay disabled until a file and a delimiter are given. The
    // name/city/address box is not in that list, so it is disabled separately; browsing or preview
    // enables it.
    setOptionControlsEnabled(false);
    CheckBox_Name_City_addr->setEnabled(false);
}

TImportForm::~TImportForm()
{
    // The global pointer is cleared only when it points at this window.
    if (ImportForm == this)
        ImportForm = nullptr;
}

// Creates the window on first use and returns the same one afterwards; parent is used only on that
// first call.
TImportForm *EnsureImportForm(QWidget *parent)
{
    if (!ImportForm)
        ImportForm = new TImportForm(parent);
    return ImportForm;
}

// ------------------------------------------------------------ mapping list

void TImportForm::buildMappingRows()
{
    // Clears the table, then adds the 62 rows of the fixed display order; headings (slot 0) get no
    // pick list.
    ValueListEditor1->setRowCount(0);
    for (int r = 1; r <= ImportMappingRowCount; ++r) {
        const ImportMappingRowDef &def = ImportMappingRow(r);
        AddMappingRow(QString::fromUtf8(def.key), QString::fromUtf8(def.caption), def.slot > 0);
    }
}

// Appends one row and returns its zero-based index. The caption cell is enabled only, so it can be
// neither selected nor edited. A field's value cell is edited through the delegate.
int TImportForm::AddMappingRow(const QString &key, const QString &caption, bool pickList)
{
    const int row = ValueListEditor1->rowCount();
    ValueListEditor1->insertRow(row);
    auto *keyItem = new QTableWidgetItem(caption);
    keyItem->setData(KeyRole, key);
    keyItem->setData(PickRole, pickList);
    keyItem->setFlags(Qt::ItemIsEnabled);
    auto *valueItem = new QTableWidgetItem(QString());
    if (pickList) {
        valueItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    } else {
        // A group heading: a silver row with its caption and no value.
        valueItem->setFlags(Qt::ItemIsEnabled);
        for (QTableWidgetItem *it : {keyItem, valueItem})
            it->setBackground(QColor(0xC0, 0xC0, 0xC0));
    }
    ValueListEditor1->setItem(row, 0, keyItem);
    ValueListEditor1->setItem(row, 1, valueItem);
    return row;
}

int TImportForm::RowCount() const
{
    return ValueListEditor1->rowCount();
}

QString TImportForm::RowKey(int row) const
{
    const QTableWidgetItem *it = ValueListEditor1->item(row, 0);
    return it ? it->data(KeyRole).toString() : QString();
}

QString TImportForm::RowValue(int row) const
{
    const QTableWidgetItem *it = ValueListEditor1->item(row, 1);
    return it ? it->text() : QString();
}

void TImportForm::SetRowValue(int row, const QString &value)
{
    if (QTableWidgetItem *it = ValueListEditor1->item(row, 1))
        it->setText(value);
}

int TImportForm::RowOfKey(const QString &key) const
{
    // Keys are compared without case, as in ImportSlotOfKey. The first matching row wins, and -1
    // means none.
    for (int r = 0; r < RowCount(); ++r)
        if (RowKey(r).compare(key, Qt::CaseInsensitive) == 0)
            return r;
    return -1;
}

bool TImportForm::IsGroupRow(int row) const
{
    // This test relies on field keys containing no blank while heading keys contain one.
    return RowKey(row).contains(QLatin1Char(' '));
}

QStringList TImportForm::ValueListEditor1GetPickList(int row) const
{
    return IsGroupRow(row) ? QStringList() : ColumnItems;
}

int TImportForm::MappedColumnOfRow(int row) const
{
    // An empty cell means not mapped. Otherwise the result is the value's position among the
    // column items as FindTextInArray gives it; for items built by preview, that is also the
    // zero-based file column.
    const QString value = RowValue(row);
    if (value.isEmpty())
        return -1;
    return FindTextInArray(value, ColumnItems);
}

int TImportForm::MappedColumnOfKey(const QString &key) const
{
    const int row = RowOfKey(key);
    return row < 0 ? -1 : MappedColumnOfRow(row);
}

void TImportForm::ClearMapping()
{
    for (int r = 0; r < RowCount(); ++r)
        SetRowValue(r, QString());
}

bool TImportForm::SaveMappingProfile(const QString &section)
{
    // An empty section throws EIniFileException, and the callers catch it and show its message.
    if (section.isEmpty())
        throw EIniFileException(QStringLiteral("Section name empty."));
    const QString file = ProgramFolder() + QStringLiteral("import.ini");
    // A full disk is said once, like qz.ini; the window still closes.
    SayWriteFailuresOnce(file);
    TIniFile ini(file);
    for (int r = 0; r < RowCount(); ++r) {
        const int column = MappedColumnOfRow(r);
        // For each mapped key the profile stores the first-line text of its column, not the
        // column's number. A file whose columns move therefore keeps its mapping as long as the
        // titles stay. The trailing blank item and unmapped rows are not written.
        if (column >= 0 && column < FirstRowValues.size())
            ini.WriteString(section, RowKey(r), FirstRowValues[column]);
    }
    return true;
}

bool TImportForm::LoadMappingProfile(const QString &section)
{
    if (section.isEmpty())
        throw EIniFileException(QStringLiteral("Section name empty."));
    const TIniFile ini(ProgramFolder() + QStringLiteral("import.ini"));
    // Each entry is a key=value line. Lines with no '=', or with an empty key or value, are
    // skipped.
    for (const QString &line : ini.ReadSectionValues(section)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key.isEmpty() || value.isEmpty())
            continue;
        // The saved title is looked up among the current first-line values. When found, the cell
        // shows that column's item; otherwise it shows the saved text as it is.
        const int column = FindTextInArray(value, FirstRowValues);
        const QString item = column >= 0 && column < ColumnItems.size() ? ColumnItems[column] : value;
        int row = RowOfKey(key);
        // A key the list does not know gets a new field row with the key as its caption, appended
        // after the 62 fixed rows.
        if (row < 0)
            row = AddMappingRow(key, key, true);
        SetRowValue(row, item);
    }
    return true;
}

void TImportForm::SaveMappingForFile()
{
    // Profiles are saved only when DebugSwitch is set and a file is chosen. The section is the
    // file name without its folder, so files of the same name in different folders share a
    // profile.
    if (!DebugSwitch || Edit1->text().isEmpty())
        return;
    SaveMappingProfile(QFileInfo(Edit1->text()).fileName());
}

void TImportForm::LoadMappingForFile()
{
    if (!DebugSwitch || Edit1->text().isEmpty())
        return;
    LoadMappingProfile(QFileInfo(Edit1->text()).fileName());
}

void TImportForm::SetDelimitedText(const QString &line, QStringList &list, const QString &delimiter)
{
    ::SetDelimitedText(line, list, delimiter);
}

// ---------------------------------------------------------------- handlers

void TImportForm::showEvent(QShowEvent *e)
{
    FormShow();
    QDialog::showEvent(e);
}

void TImportForm::FormShow()
{
    // Reset on every showing; the two buttons set it when they close the window.
    closingThroughButton_ = false;
    LangImportForm();
}

void TImportForm::setOptionControlsEnabled(bool on)
{
    // CheckBox_Name_City_addr is not in this list, so the callers handle its enabling.
    for (QWidget *w : std::initializer_list<QWidget *>{CheckBox1, CheckBox2, CheckBox_inn, Button_start})
        w->setEnabled(on);
    if (on) {
        updatePolicyButtons();
    } else {
        for (QWidget *w : std::initializer_list<QWidget *>{RadioButton_no_import, RadioButton_replace, RadioButton_ask})
            w->setEnabled(false);
    }
}

void TImportForm::updatePolicyButtons()
{
    // The policy buttons matter only when at least one duplicate check is on, so they follow those
    // two boxes.
    const bool on = CheckBox2->isChecked() || CheckBox_Name_City_addr->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{RadioButton_no_import, RadioButton_replace, RadioButton_ask})
        w->setEnabled(on);
}

void TImportForm::Button_browseClick()
{
    const QString path = chooseFile ? chooseFile() : QString();
    if (path.isEmpty())
        return;
    // The mapping of the file shown so far is saved before Edit1 changes, because
    // SaveMappingForFile takes its section from Edit1.
    try {
        if (!Edit1->text().isEmpty())
            SaveMappingForFile();
    } catch (const EIniFileException &e) {
        dlg::error(e.message());
    }
    Edit1->setText(path);
    // Only a lower-case "csv" ending sets the delimiter.
    if (path.endsWith(QLatin1String("csv"), Qt::CaseSensitive))
        Edit2->setText(QStringLiteral(";"));
    if (!Edit1->text().isEmpty() && !Edit2->text().isEmpty()) {
        CheckBox_Name_City_addr->setEnabled(true);
        preview();
    }
}

void TImportForm::Edit2Change()
{
    // Both a file and a delimiter are needed; clearing either disables the options and the start
    // button again.
    if (!Edit1->text().isEmpty() && !Edit2->text().isEmpty()) {
        preview();
    } else {
        setOptionControlsEnabled(false);
    }
}

void TImportForm::preview()
{
    // The controls are enabled before the file is read, so they stay enabled even when reading
    // fails or the first line is blank.
    setOptionControlsEnabled(true);
    // Also after a delimiter typed for a file chosen before.
    CheckBox_Name_City_addr->setEnabled(true);
    ImportDelimiter = Edit2->text();
    ImportRunning = true;
    QString first;
    try {
        QFile file(Edit1->text());
        if (!file.open(QIODevice::ReadOnly))
            throw ImportFileError(
                QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(Edit1->text(), file.errorString()));
        // Only the first line is read. Its LF and then a CR before it are removed, and the bytes
        // are decoded as Windows-1251.
        QByteArray bytes = file.readLine();
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        first = fromCp1251(bytes);
    } catch (const ImportFileError &e) {
        dlg::error(e.message());
        return;
    }
    // A first line of only control characters leaves the previous columns and mapping unchanged.
    if (TrimControls(first).isEmpty())
        return;
    QStringList values;
    SetDelimitedText(first, values, ImportDelimiter);
    ColumnCount = static_cast<int>(values.size());
    FirstRowValues = values;
    ColumnItems.clear();
    const bool russian = CurrentLang == QLatin1String("rus");
    // Each column gets an item with its number counted from 1 and its first-line value. For
    // example, with "Имя;Город" the English items are "Field №1 (Имя)" and "Field №2 (Город)". The
    // blank item appended after them lets a value be set back to none.
    for (int i = 0; i < values.size(); ++i)
        ColumnItems << (russian ? QStringLiteral("%1-й столбец (%2)") : QStringLiteral("Field №%1 (%2)")).arg(i + 1).arg(values[i]);
    ColumnItems << QString();
    // The old mapping is cleared first, so a file without a saved profile starts unmapped.
    ClearMapping();
    try {
        LoadMappingForFile();
    } catch (const EIniFileException &e) {
        dlg::error(e.message());
    }
}

void TImportForm::CheckBox_innClick()
{
    ImportAutoUniqueNumber = CheckBox_inn->isChecked();
}

void TImportForm::CheckBox2Click()
{
    ImportMatchAnyField = CheckBox2->isChecked();
    updatePolicyButtons();
}

void TImportForm::CheckBox_Name_City_addrClick()
{
    ImportMatchNameCityAddress = CheckBox_Name_City_addr->isChecked();
    updatePolicyButtons();
}

void TImportForm::RadioButton_no_importClick()
{
    if (!RadioButton_no_import->isChecked())
        return;
    ImportOnDuplicateSkip = true;
    ImportOnDuplicateReplace = ImportOnDuplicateAsk = false;
}

void TImportForm::RadioButton_replaceClick()
{
    if (!RadioButton_replace->isChecked())
        return;
    ImportOnDuplicateReplace = true;
    ImportOnDuplicateSkip = ImportOnDuplicateAsk = false;
}

void TImportForm::RadioButton_askClick()
{
    if (!RadioButton_ask->isChecked())
        return;
    ImportOnDuplicateAsk = true;
    ImportOnDuplicateSkip = ImportOnDuplicateReplace = false;
}

void TImportForm::Button_startClick()
{
    // The checkbox means "do not import the first row", hence the negation.
    ImportFirstRow = !CheckBox1->isChecked();
    ImportColumnMap.fill(-1);
    bool any = false;
    for (int slot = 1; slot <= ImportFieldCount; ++slot) {
        // ImportColumnMap is indexed by slot here, from 1 to 59, and gets -1 for a field left
        // unmapped.
        const int column = MappedColumnOfKey(QString::fromLatin1(ImportField(slot).key));
        ImportColumnMap[slot] = column;
        // A column equal to ColumnCount is the position of the trailing blank item, so it does not
        // count as a mapping. Starting needs at least one real mapping.
        if (column >= 0 && column != ColumnCount)
            any = true;
    }
    if (!any) {
        dlg::information(QStringLiteral("Укажите соответствия столбцов импортируемого файла к столбцам таблицы Tarvolin!"));
        return;
    }
    ImportFilePath = Edit1->text();
    ImportRunning = true;
    closingThroughButton_ = true;
    // accept ends in done, so the mapping for this file is saved.
    accept();
}

void TImportForm::Button_cancelClick()
{
    ImportRunning = false;
    closingThroughButton_ = true;
    // The base reject is called directly, because this class's reject would come back here.
    QDialog::reject();
}

void TImportForm::reject()
{
    // Escape and the window manager's close act as the cancel button.
    Button_cancelClick();
}

// Both accept and reject end here, so every close saves the mapping. An ini error is shown, and
// the window still closes.
void TImportForm::done(int r)
{
    FormClose();
    QDialog::done(r);
}

void TImportForm::FormClose()
{
    try {
        SaveMappingForFile();
    } catch (const EIniFileException &e) {
        dlg::error(e.message());
    }
}

// ---------------------------------------------------------------- captions

void LangImportForm()
{
    // Does nothing before the window exists; FormShow calls it on every showing.
    TImportForm *f = ImportForm;
    if (!f)
        return;
    const bool ru = CurrentLang == QLatin1String("rus");
    f->setWindowTitle(ru ? QStringLiteral("Импорт базы данных") : QStringLiteral("Import of database"));
    f->Button_start->setText(ru ? QStringLiteral("Начать импорт") : QStringLiteral("Start import"));
    f->Button_cancel->setText(ru ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
    f->Button_browse->setText(ru ? QStringLiteral("Обзор ...") : QStringLiteral("Browse ..."));
    f->Label_file->setText(ru ? QStringLiteral("Файл") : QStringLiteral("File"));
    f->Label_separator->setText(ru ? QStringLiteral("Символ разделителя столбцов импортируемом файле:")
                                   : QStringLiteral("Separator symbol of the columns in imported file:"));
    f->CheckBox1->setText(QStringLiteral("не импортировать 1-ю строку (названия столбцов)"));
    f->OpenDialog1Filter = ru ? QStringLiteral("обменные файлы Excel (*.csv)|*.csv|текстовые файлы (*.txt)|*.txt")
                              : QStringLiteral("Excel text files (*.csv)|*.csv|text files (*.txt)|*.txt");
    f->OpenDialog1Title = ru ? QStringLiteral("Открыть") : QStringLiteral("Open");
    // The titles of the column list.
    f->ValueListEditor1->setHorizontalHeaderLabels(
        {ru ? QStringLiteral("Столбцы таблицы Tarvolin") : QStringLiteral("Fields of Tarvolin table"),
         ru ? QStringLiteral("Столбцы импортируемого файла") : QStringLiteral("Fields of imported file")});
    // The client columns of the list: the English captions of the fields
    // that have one, the designed (Russian) ones otherwise.
    static const std::pair<const char *, const char *> english[] = {
        {"name_small", "Short Name"},
        {"name", "Full Name"},
        {"email", "Email"},
        {"tel", "Phone"},
        {"fax", "Fax"},
        {"site", "Web site"},
        {"postindex", "Zip code"},
        {"id_city", "City"},
        {"address", "Street Address"},
        {"Contacter", "Full Name of contact person"},
        {"IO_contact", "Name of contact person"},
        {"Chief", "Chief"},
        {"ID_Type", "Organization Type"},
        {"id_list4", "Partnership"},
        {"ID_Staff", "Staff"},
        {"note", "Note"},
    };
    // Only the 62 fixed rows are re-captioned, so rows added from a profile keep their key as
    // caption. Row r+1's designed caption is the source, so switching back restores the Russian
    // text.
    for (int r = 0; r < f->ValueListEditor1->rowCount() && r < ImportMappingRowCount; ++r) {
        QTableWidgetItem *it = f->ValueListEditor1->item(r, 0);
        if (!it)
            continue;
        const QString designed = QString::fromUtf8(ImportMappingRow(r + 1).caption);
        QString caption = designed;
        if (!ru)
            for (const auto &[key, eng] : english)
                if (f->RowKey(r) == QLatin1String(key)) {
                    // The blanks in front of the designed caption are kept, so "   Город" becomes
                    // "   City".
                    const qsizetype indent = designed.size() - designed.trimmed().size();
                    caption = QString(indent, QLatin1Char(' ')) + QString::fromLatin1(eng);
                }
        it->setText(caption);
    }
    // The duplicate-check options follow the rest of the window.
    f->CheckBox_inn->setText(ru ? QStringLiteral("автоматически присваивать организации уникальный номер")
                                : QStringLiteral("assign the unique number to organizations automatically"));
    f->GroupBox_match->setTitle(ru ? QStringLiteral("Проверка на совпадение импортируемых и имеющихся организаций")
                                   : QStringLiteral("Check of imported organizations against present ones"));
    f->CheckBox2->setText(
        ru ? QStringLiteral("Совпадение хотя бы по одному полю (Уник.номер, Email, Название организации) ")
           : QStringLiteral("Coincidence on at least one field (Unique number, Email, Organization name)"));
    f->CheckBox_Name_City_addr->setText(
        ru ? QStringLiteral("Одновременное совпадение по полям (Название организации, Город, Адрес) ")
           : QStringLiteral("Coincidence on all of the fields (Organization name, City, Address)"));
    f->RadioButton_no_import->setText(ru ? QStringLiteral("не импортировать организации, уже имеющиеся в базе данных")
                                         : QStringLiteral("do not import organizations present in the database"));
    f->RadioButton_replace->setText(ru ? QStringLiteral("заменять организации, совпадающие с импортируемыми")
                                       : QStringLiteral("replace organizations coinciding with imported ones"));
    f->RadioButton_ask->setText(ru ? QStringLiteral("спрашивать о действиях у пользователя")
                                   : QStringLiteral("ask the user what to do"));
}
