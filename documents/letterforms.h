// The windows of the letters: the progress window with its stop button, and
// the template window where the user picks the template and switches the
// rule that leaves out clients lacking a value.
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class TLetterProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TLetterProgressForm(QWidget *owner = nullptr);
    ~TLetterProgressForm() override;

    QLabel *Label1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *Button_stop = nullptr;

    void FormShow();
    void Button_stopClick();

protected:
    void showEvent(QShowEvent *e) override;
    void reject() override;

private:
    QWidget *owner_;
};

// The one progress window of the run, made at first use; it has no parent
// (the main window is disabled while it shows).
extern TLetterProgressForm *LetterProgressForm;
TLetterProgressForm *EnsureLetterProgressForm(QWidget *owner);

// A new, empty letter template: in the folder "Letters" beside the program
// under a name no file there has, or, where that folder cannot be made or
// written (or is full), in a private folder of the temporary folder that
// stays; then notInLetters gets why it is not in "Letters".  Returns its
// path.  Throws DocxError, naming both failures, when it cannot be made in
// either place; nothing it made stays behind then.
QString NewLetterTemplateFile(QString *notInLetters = nullptr);

// The message of a new template made in the temporary folder: where it is
// and why it is not in the templates folder.
QString TemplateNotInLettersText(const QString &path, const QString &why);

class TLetterPatternForm : public QDialog {
    Q_OBJECT
public:
    TLetterPatternForm(fb::Database &db, QWidget *parent = nullptr);
    ~TLetterPatternForm() override;

    QLineEdit *Edit_path = nullptr;
    QPushButton *Button_browse = nullptr;
    QPushButton *BitBtn_Word1 = nullptr;
    QList<QLineEdit *> WordEdits;  // one per merge word, read-only
    QList<QLabel *> Label_field;   // Label_field1 .. Label_field6
    QCheckBox *DBCheckBox4 = nullptr;
    QPushButton *BitBtn_OK = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QFileDialog *OpenDialog_pattern = nullptr;
    fb::DataSet TableOptions;

    void FormShow();
    void FormClose();
    void Edit_pathChange();
    void Button_browseClick();
    void BitBtn_Word1Click();
    void BitBtn_OKClick();

protected:
    void showEvent(QShowEvent *e) override;
    void done(int r) override;

private:
    bool showing_ = false;
};

extern TLetterPatternForm *LetterPatternForm;
TLetterPatternForm *EnsureLetterPatternForm(fb::Database &db, QWidget *parent);
