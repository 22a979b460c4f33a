// The new-record template: the reference values every new client receives
// (the OPTIONS row) and the switch that makes a new client's key its unique
// number (qz.ini [Options] AutoINN).
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TDBBinder;
class TMainForm;

class TDefaultForm : public QDialog {
    Q_OBJECT
public:
    explicit TDefaultForm(TMainForm &main, QWidget *parent = nullptr);
    ~TDefaultForm() override;

    fb::DataSet TableOptions;
    // DBLookupComboBox1 ... 9: city, level, type, staff (hidden), region,
    // country, lists 1 to 3.
    QComboBox *DBLookupComboBox[9] = {};
    QLabel *Label_city = nullptr, *Label_list4 = nullptr, *Label_type = nullptr, *Label_staff = nullptr,
           *Label_region = nullptr, *Label_country = nullptr, *Label_list1 = nullptr, *Label_list2 = nullptr,
           *Label_list3 = nullptr;
    QCheckBox *CheckBox_inn = nullptr;
    QPushButton *Button1 = nullptr, *Button_cancel = nullptr;

    void FormShow();
    // Saves the row and the switch, then closes with OK.
    void Button1Click();
    void FormClose();

protected:
    void done(int r) override;

private:
    TMainForm &main_;
    std::unique_ptr<TDBBinder> binder_;
};

extern TDefaultForm *DefaultForm;
// Made at start-up, after the connection; freed with the main window.
TDefaultForm *CreateDefaultForm(TMainForm &main);

// Caption switcher of the template window.
void LangDefaultForm();
