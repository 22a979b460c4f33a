// The import window: the file and its delimiter, the columns of its first
// line, the mapping of columns to client fields and the duplicate rules.  It
// imports nothing itself: its start button hands the choices over in the
// program-wide import variables and closes the window.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class TImportForm : public QDialog {
    Q_OBJECT
public:
    explicit TImportForm(QWidget *parent = nullptr);
    ~TImportForm() override;

    QLabel *Label_file = nullptr, *Label_separator = nullptr;
    QLineEdit *Edit1 = nullptr;  // the file, not editable
    QLineEdit *Edit2 = nullptr;  // the delimiter, one character
    QPushButton *Button_browse = nullptr, *Button_start = nullptr, *Button_cancel = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox_inn = nullptr, *CheckBox2 = nullptr, *CheckBox_Name_City_addr = nullptr;
    QGroupBox *GroupBox_match = nullptr;
    QRadioButton *RadioButton_no_import = nullptr, *RadioButton_replace = nullptr, *RadioButton_ask = nullptr;
    QTableWidget *ValueListEditor1 = nullptr;

    // The open dialog's filter ("text|pattern|text|pattern") and title.
    QString OpenDialog1Filter, OpenDialog1Title;
    // Chooses the file; empty when the user cancels.  Tests replace it.
    std::function<QString()> chooseFile;

    // The values of the file's first line and their number.
    QStringList FirstRowValues;
    int ColumnCount = 0;
    // The items of the value drop-downs: one per column, then an empty one.
    QStringList ColumnItems;

    // Handlers.
    void FormShow();
    void Button_browseClick();
    void Edit2Change();
    void CheckBox_innClick();
    void CheckBox2Click();
    void CheckBox_Name_City_addrClick();
    void RadioButton_no_importClick();
    void RadioButton_replaceClick();
    void RadioButton_askClick();
    // The drop-down of a row: the column items for a field row, nothing for
    // a group row.
    QStringList ValueListEditor1GetPickList(int row) const;
    void Button_startClick();
    void Button_cancelClick();
    void FormClose();

    // Operations of the mapping list.
    int AddMappingRow(const QString &key, const QString &caption, bool pickList);
    int AddFieldRow(const QString &key, const QString &caption) { return AddMappingRow(key, caption, true); }
    int RowCount() const;
    QString RowKey(int row) const;  // rows counted from 0
    QString RowValue(int row) const;
    void SetRowValue(int row, const QString &value);
    int RowOfKey(const QString &key) const;  // -1 when no row has it
    bool IsGroupRow(int row) const;
    int MappedColumnOfRow(int row) const;
    int MappedColumnOfKey(const QString &key) const;
    void ClearMapping();
    // Profiles in "import.ini" beside the program (only with the switch
    // "debug").  An empty section raises "Section name empty.".
    bool SaveMappingProfile(const QString &section);
    bool LoadMappingProfile(const QString &section);
    void SaveMappingForFile();
    void LoadMappingForFile();

    // The splitter of the import (the same as the row processing's).
    static void SetDelimitedText(const QString &line, QStringList &list, const QString &delimiter);

protected:
    void showEvent(QShowEvent *e) override;
    void reject() override;
    void done(int r) override;

private:
    void buildMappingRows();
    void preview();
    void setOptionControlsEnabled(bool on);
    void updatePolicyButtons();
    bool closingThroughButton_ = false;
};

// The one import window of the run, made at first use.
extern TImportForm *ImportForm;
TImportForm *EnsureImportForm(QWidget *parent);

// Captions of the import window in the current language.
void LangImportForm();
