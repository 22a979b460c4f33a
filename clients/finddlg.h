// The grid's find dialog: finds a text in the rows of a grid, column by
// column or in every visible column.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDBGridEh;

class TDBGridEhFindDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDBGridEhFindDlg(QWidget *parent = nullptr);

    // Starts on the grid, at its current column, with no preset text.
    void Execute(TDBGridEh *grid);
    // "Найти далее": true when a row was found (the grid moves there).
    bool FindNext();

    QLabel *Label1, *Label2, *Label3, *cbMatchTypeLabel;
    QLineEdit *cbText;
    QComboBox *cbFindIn, *cbDirection, *cbMatchType;
    QCheckBox *cbCharCase;
    QPushButton *bFind, *bCancel;

private:
    TDBGridEh *grid_ = nullptr;
};

extern TDBGridEhFindDlg *DBGridEhFindDlg;
// Captions of the find dialog in the current language.
void LangFindDialog();
