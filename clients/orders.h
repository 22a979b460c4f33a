// The order editor: one order of the card's client, with its product
// chosen by category or from the catalogue, its status, quantity, price and
// note.
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <memory>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QToolButton;
class TDBBinder;
class TMainForm;

// The select of an order row with the names it is shown with; the main
// window's lists wrap it, the editor narrows it to one order.
QString OrderRowSelect();

class TwOrdersEdit : public QDialog {
    Q_OBJECT
public:
    TwOrdersEdit(TMainForm &main, QWidget *parent = nullptr);
    ~TwOrdersEdit() override;

    fb::DataSet qCATEGOR_PRODUCT, qPRODUCT, qORDER_STATUS, qOrders;

    QLineEdit *EAuthor = nullptr;
    QLineEdit *DATE_REG = nullptr, *TIME_REG = nullptr;
    QLabel *LabelDateNeed = nullptr, *LabelTimeNeed = nullptr;
    QDateEdit *DATE_NEED = nullptr;
    QTimeEdit *TIME_NEED = nullptr;
    QComboBox *ID_CATEGORY = nullptr, *ID_PRODUCT = nullptr, *ID_STATUS = nullptr;
    QToolButton *BCategoryCatalogue = nullptr, *BProductCatalogue = nullptr;
    QSpinBox *QUANTITY = nullptr;
    QLineEdit *PRICE = nullptr;
    QPlainTextEdit *ORDER_NOTE = nullptr;
    QAction *AStatus = nullptr;
    QPushButton *bOK = nullptr, *bCancel = nullptr;

    int Mode = 0;
    int Key = 0;
    // Shows a done order without letting it change.
    bool ViewOnly = false;

    // The opening: the row (new with its defaults, or the order
    // put into editing), the lists, the product reaction.  False for a mode
    // other than 1 and 2.
    bool Prepare(int mode, int key);

    // Reactions.
    void CategoryChanged();
    void ProductChanged();
    void ChooseFromCatalogue();
    void AStatusUpdate();
    void AStatusExecute();
    void bCancelClick();

    // Sets a box to the row whose key is given and runs its reaction as a
    // user's choice does.
    void ChooseCategory(const QVariant &id);
    void ChooseProduct(const QVariant &id);
    void ChooseStatus(const QVariant &id);
    void SetQuantity(int quantity);

    bool Editing() const;

protected:
    void done(int r) override;

private:
    void setDefaults();
    void fillCategories();
    void fillStatuses();
    void syncProducts();
    void showRow();
    void setField(const char *name, const QVariant &v);
    bool selectKey(QComboBox *box, const QVariant &id);
    TMainForm &main_;
    std::unique_ptr<TDBBinder> binder_;
    int observer_ = 0;
    bool updating_ = false;
    bool closing_ = false;
};

// Mode 1: a new order for the card's client (key 0); mode 2: the order with
// the key.  0 after "OK", -1 otherwise (any other mode: -1 without a
// window).  viewOnly shows the order without letting it change.
int ExecuteOrdersEdit(int mode, int &key, bool viewOnly = false);
