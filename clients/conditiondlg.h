// The condition editors of the universal filter: the plain editor for text
// and number fields and the date editor (by year, by month or by any
// condition, with the pop-up calendar).  An editor writes the condition into
// the field object on OK only; Cancel leaves the field as it was.
#pragma once

#include "filterdesc.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

// Most distinct values an editor offers.
constexpr int FilterValueListLimit = 1000;

// The distinct values of the field in the table, as texts, at most 1000;
// a failing statement ends the reading silently.
QStringList ReadFilterValueList(fb::Database *database, const QString &tableName, const QString &fieldName);
// The distinct years of a date field, as texts.
QStringList ReadFilterYearList(fb::Database *database, const QString &tableName, const QString &fieldName);

// What the two editors share: the edited field, the descriptor whose fields
// may be compared with, the value list and the two condition lines.
class TConditionDlgBase : public QDialog {
    Q_OBJECT
public:
    explicit TConditionDlgBase(QWidget *parent = nullptr);

    QComboBox *SignBox1, *SignBox2, *CondCombo1, *CondCombo2, *CatCombo;
    QCheckBox *FieldCheck1, *FieldCheck2;
    QPushButton *OKBtn, *CancelBtn;

    TFilterField *Field() const { return field_; }
    QStringList ValueList() const { return values_; }

protected:
    // Labels of the descriptor's fields of the edited field's kind.
    QStringList sameKindLabels() const;
    // Fills a value box: the sorted items and the text.
    static void fillBox(QComboBox *box, const QStringList &items, const QString &text);
    // Shows a line from the stored value: a literal offers the value list,
    // a reference the same-kind labels.
    void showLine(QComboBox *cond, QCheckBox *fieldCheck, const QString &value);
    // The stored form of a line: "&&" + the name of the field whose label is
    // the text (the last such), or the text as typed.  False when the field
    // box is checked and no label matches.
    bool lineValue(QComboBox *cond, QCheckBox *fieldCheck, QString *value) const;
    void setCommon(TFilterField *field, const TFilterDesc *desc, const QString &table, fb::Database *db);

    TFilterField *field_ = nullptr;
    const TFilterDesc *desc_ = nullptr;
    QString table_;
    fb::Database *database_ = nullptr;
    QStringList values_;
};

// The editor of a text or number condition.
class TSetConditionDlg : public TConditionDlgBase {
    Q_OBJECT
public:
    explicit TSetConditionDlg(QWidget *parent = nullptr);

    QLabel *LabelField;
    QCheckBox *SubCheck1, *SubCheck2;

    // Gives the editor its field and shows the field's condition.
    void Setup(TFilterField *field, const TFilterDesc *desc, const QString &tableName, fb::Database *database);

    // Handlers (also called by tests).
    void SignBox1Change();
    void SignBox2Change();
    void FieldCheck1Click();
    void FieldCheck2Click();
    void CatComboChange();
    // Checks and stores the condition; closes with OK unless a check fails.
    void OKBtnClick();

private:
    void signChanged(int line);
    void fieldCheckChanged(int line);
    bool subState_[2] = {false, false};
};

// The editor of a date condition.
class TSetDateConditionDlg : public TConditionDlgBase {
    Q_OBJECT
public:
    explicit TSetDateConditionDlg(QWidget *parent = nullptr);

    enum Mode { ByYear = 0, ByMonth = 1, Other = 2 };

    QGroupBox *RadioGroup1;
    QRadioButton *RadioYear, *RadioMonth, *RadioOther;
    QLabel *LabelField1, *LabelField, *Label1, *Label2;
    QComboBox *ComboYear, *ComboMonth;
    QToolButton *SpeedButton1, *SpeedButton2;

    // newCondition: the include command (opens by year); else the change
    // command (opens on the stored condition).
    void Setup(TFilterField *field, const TFilterDesc *desc, const QString &tableName, fb::Database *database,
               bool newCondition);

    int ItemIndex() const;  // of RadioGroup1
    void SetItemIndex(int mode);

    void RadioGroup1Click();
    void CatComboChange();
    void FieldCheck1Click();
    void FieldCheck2Click();
    // Opens the pop-up calendar under the line's value box.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void OKBtnClick();

private:
    void fieldCheckChanged(int line);
    void calendar(QComboBox *box);
    bool newCondition_ = true;
};

// Held while an editor exists.
extern TSetConditionDlg *SetConditionDlg;
extern TSetDateConditionDlg *SetDateConditionDlg;

// Caption switcher of the plain editor (SetConditionDlg must exist): title,
// labels, check boxes and the three join items.
void LangConditionDialog();
