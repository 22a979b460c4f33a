// The universal filter dialog: the offered fields in two lists (available
// and filtered), the include, remove, clear and change commands that open a
// condition editor for one field, and the text of the selected condition.
#pragma once

#include "filterdesc.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

class TFilterDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFilterDlg(QWidget *parent = nullptr);
    ~TFilterDlg() override;

    QLabel *SrcLabel, *DstLabel, *Label1;
    QListWidget *SrcList, *DstList;
    QPushButton *IncludeBtn, *ExcludeBtn, *ExAllBtn, *SpeedButton1, *OKBtn, *CancelBtn;
    QPlainTextEdit *CondMemo;

    // The working descriptor: the fields the dialog edits.
    TFilterDesc &Desc() { return desc_; }
    void SetDatabase(fb::Database *db) { database_ = db; }
    fb::Database *Database() const { return database_; }
    void SetTableName(const QString &t) { table_ = t; }
    QString TableName() const { return table_; }

    // Fills the two lists from the working descriptor (run when shown).
    void FormShow();
    void IncludeBtnClick();
    void SpeedButton1Click();  // change the selected condition
    void ExcludeBtnClick();
    void ExAllBtnClick();
    void SetButtons();
    // The condition of the selected filtered field into the memo.
    void ShowCondition();

    // The field a list item stands for.
    static TFilterField *ItemField(const QListWidgetItem *item);

    // Memo texts: the signs by comparison code and the join words.
    QStringList SignTexts, JoinTexts;

protected:
    void showEvent(QShowEvent *e) override;

private:
    // Opens the editor for the field; true when it closed with OK.
    bool editField(TFilterField *field, bool newCondition);
    int firstSelected(QListWidget *list) const;
    void moveItem(QListWidget *from, int row, QListWidget *to);

    TFilterDesc desc_;
    fb::Database *database_ = nullptr;
    QString table_;
};

// Held while the dialog exists.
extern TFilterDlg *FilterDlg;

// Caption switcher of the filter dialog (FilterDlg must exist).
void LangFilterDialog();
