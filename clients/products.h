// The product catalogue (categories and products), the product editor and
// the edition option that switches the purchase-order variant on.
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class TDBBinder;
class TDBGridEh;
class TMainForm;

// ---- Edition ----------------------------------------------------------------

// Reads qz.ini [Options] CustomerEdition (an integer, default 0) into
// CustomerEdition and, for the purchase-order variant (2), gives the
// caption table that variant's texts.  Runs at start-up, before the
// database is connected (the schema upgrade reads the option).
void LoadCustomerEdition();
// The purchase-order variant's captions in LangStrings (nothing otherwise).
void ApplyCustomerEditionCaptions();
bool PurchaseOrderEdition();

// "-" for 0, "ПО" for 1 (the PO column and box).
QString POText(const QVariant &value);

// Asks for a text (the new category's name); false when cancelled.  Tests
// replace it.
extern std::function<bool(QWidget *parent, const QString &title, const QString &prompt, QString &value)> RefInputHook;

// ---- Catalogue --------------------------------------------------------------

class TWProduct : public QDialog {
    Q_OBJECT
public:
    TWProduct(TMainForm &main, QWidget *parent = nullptr);
    ~TWProduct() override;

    fb::DataSet qCATEGOR_PRODUCT, qPRODUCT;
    QTabWidget *PageControlCategory = nullptr, *PageControlProduct = nullptr;
    QWidget *TabSheetCategory = nullptr, *TabSheetProduct = nullptr;
    TDBGridEh *dbgCategory = nullptr, *dbgProduct = nullptr;
    QToolButton *TBAddCategory = nullptr, *TBDelCategory = nullptr, *TBRefreshCategory = nullptr;
    QToolButton *TBAddProduct = nullptr, *TBDelProduct = nullptr, *TBRefreshProduct = nullptr;
    QPushButton *bOK = nullptr, *bCancel = nullptr;

    int Mode = 0;
    int ProductKey = 0;

    // Keeps the mode and the product; page captions and grid layouts.
    void Prepare(int mode, int productKey);
    // Opens both lists and positions them on the product (mode 3).
    void OpenLists();
    void AddCategoryClick();
    void DelCategoryClick();
    void RefreshCategoryClick();
    void AddProductClick();
    void DelProductClick();
    void dbgProductDblClick();
    void CategoryAfterInsert();
    void CategoryBeforeDelete();
    void ProductBeforeDelete();
    void CategoryAfterScroll();
    void SaveLayouts();

private:
    void editProduct(int mode);
    TMainForm &main_;
};

// Mode 2 keeps the catalogue, mode 3 picks a product (productKey in: the
// product shown first; out on "ОК": the chosen one).  0 after "ОК", -1
// otherwise (any other mode: -1 without a window).
int ExecuteProductCatalogue(QWidget *owner, int mode, int &productKey);

// ---- Product editor -----------------------------------------------------------

class TWProductEdit : public QDialog {
    Q_OBJECT
public:
    TWProductEdit(TMainForm &main, fb::DataSet &products, QWidget *parent = nullptr);
    ~TWProductEdit() override;

    fb::DataSet qCategory;  // the editor's own category list
    fb::DataSet &Products;  // the catalogue's product list
    QComboBox *ID_CATEGORY = nullptr;
    QLineEdit *PRODUCT_SHORT = nullptr, *PRODUCT = nullptr, *PRICE = nullptr, *NOTE = nullptr;
    QComboBox *PO = nullptr;
    QLabel *LProduct_po = nullptr;
    QPushButton *bOK = nullptr, *bCancel = nullptr;

    // Posts the row; an error keeps the editor open with the input.
    void bOKClick();
    void bCancelClick();
    // Writes what the editors hold into the row.
    void CommitEditors();

protected:
    void done(int r) override;

private:
    void showPO();
    std::unique_ptr<TDBBinder> binder_;
    int observer_ = 0;
    bool updating_ = false;
};

// Mode 1 adds a product to the category, mode 2 changes the current one.
// 0 after "ОК", -1 otherwise.
int ExecuteProductEdit(QWidget *catalogue, fb::DataSet &products, int mode, int categoryKey);
