// The label settings window (section PrintAddress of qz.ini) and the
// return-address window (the one row of BACK_ADDRESS).
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>
#include <utility>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TDBBinder;

class TBackAddressForm : public QDialog {
    Q_OBJECT
public:
    TBackAddressForm(fb::Database &db, QWidget *parent = nullptr);
    ~TBackAddressForm() override;

    fb::DataSet Table_BackAddress;
    QList<QLineEdit *> Edits;  // NAME, FIO, REGION, CITY, ADDRESS, POSTINDEX, PHONE
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;

    void FormShow();
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void showEvent(QShowEvent *e) override;
    void reject() override;

private:
    std::unique_ptr<TDBBinder> binder_;
};

class TPrintAddressForm : public QDialog {
    Q_OBJECT
public:
    TPrintAddressForm(fb::Database &db, QWidget *parent = nullptr);
    ~TPrintAddressForm() override;

    QRadioButton *RadioButton_stiker = nullptr, *RadioButton_usual = nullptr;
    QRadioButton *RadioButton_3x6 = nullptr, *RadioButton_3x8 = nullptr, *RadioButton_3x11 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr;
    QRadioButton *RadioButton_Firm_and_FIO = nullptr, *RadioButton_Firm = nullptr, *RadioButton_FIO = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QCheckBox *CheckBox_Country = nullptr, *CheckBox_BackAddress = nullptr, *CheckBox_newStandart = nullptr;
    QPushButton *Button_BackAddress = nullptr, *Button_Ok = nullptr, *Button_cancel = nullptr;
    TBackAddressForm *BackAddressForm = nullptr;

    // The client grid's columns in order: field name and title.
    std::function<QList<std::pair<QString, QString>>()> gridColumns;

    void FormShow();
    bool Button_OkClick();
    void Button_cancelClick();
    void RadioButton_usualClick();
    void RadioButton_stikerClick();
    void RadioButton_3x6Click();
    void RadioButton_3x8Click();
    void RadioButton_3x11Click();
    void Button_BackAddressClick();
    // Closer rows and narrower margins (English), or the designed ones.
    void setCompactLayout(bool compact);

protected:
    void showEvent(QShowEvent *e) override;
};

extern TPrintAddressForm *PrintAddressForm;
TPrintAddressForm *EnsurePrintAddressForm(fb::Database &db, QWidget *parent);

// The English captions of the settings window when the language is not "rus".
void LangPrintAddressForm();
