// The client grid settings window "Отображение данных": which columns of
// the main window's client grid are shown (with the card and filter-panel
// controls that belong to them), the grid fonts, the captions of the twenty
// user-defined client fields, the card layout, and the restore of the
// default column order and widths.
//
// Column visibility, order and widths and the fonts are kept per
// workstation in qz.ini [TableClients]; the card layout in [Options]
// OneDetailPage; the captions per database in the OPTIONS row.
#pragma once

#include <QDialog>
#include <QStringList>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;
class TDBGridEh;
class TMainForm;
namespace fb {
class DataSet;
}

class TCustTableForm : public QDialog {
    Q_OBJECT
public:
    explicit TCustTableForm(TMainForm *mainForm, QWidget *parent = nullptr);
    ~TCustTableForm() override;

    QListWidget *CheckListBox1;
    QComboBox *FontName, *FontName_data;
    QLineEdit *FontSize, *FontSize_data;
    QRadioButton *RadioButton_one_page, *RadioButton_much_pages;
    QPushButton *SpeedButton1, *BitBtn_Ok, *Button_cancel;
    QGroupBox *GroupBoxCaptions, *GroupBoxOrder, *GroupBoxColumns;
    // EditField1..6, EditNumber1..6, EditDate1..4, EditList1..4, in the order
    // of CustomFieldNames.
    std::array<QLineEdit *, 20> CaptionEdits{};
    QLineEdit *CaptionEdit(const QString &name) const;  // "EditField1", ...

    void FormCreate();
    void FormShow();
    // Checks and saves everything, applies it and closes; stays open when a
    // check or a save fails.
    void BitBtn_OkClick();
    void Button_cancelClick();
    // Restores the default column order and widths (after a question).
    void SpeedButton1Click();
    static QStringList GetFontNames();

    // The field name of a CheckListBox1 item.
    QString ItemField(int i) const;

protected:
    void showEvent(QShowEvent *e) override;

private:
    QLineEdit *sizeBox(QGroupBox *box, const char *name, const char *upName);
    TMainForm *main_;
};

extern TCustTableForm *CustTableForm;

// Applies the visibility keys of qz.ini to the client grid's columns, the
// card and filter-panel controls tied to them and the grid's filter-row
// lists.
void ApplyClientColumnVisibility();

// The lists of the reference data module (okrug, district and metro lists
// of the filter row) by data-source name ("dsOkrug", "dsDistrict",
// "dsMetro"); set by the module that owns them.  Without it the metro list
// comes from the main window's metro query and the other two stay unset.
extern std::function<fb::DataSet *(const QString &name)> ReferenceListSource;

// Sets the filter-row list of a client grid column by the lists table
// (only the nine reference columns when nineOnly); clears it for a column
// without a list.  shown: whether the column is shown (some lists are set
// only then).
void SetClientColumnFilterList(TMainForm &mainForm, const QString &fieldName, bool shown, bool nineOnly = false);

// Default order and width of the 39 ordered client columns.
struct ClientColumnDefault {
    const char *field;
    int width;
};
const std::array<ClientColumnDefault, 39> &ClientColumnDefaults();
