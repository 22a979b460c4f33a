// The progress window of the client import: a bar and a stop button that
// sets StopRequested; the run polls it after every line.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget *owner = nullptr);
    ~TProgressForm() override;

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

// The one progress window of the run, made at first use.  It has no parent
// (the main window is disabled while it shows) and is centred on the owner.
extern TProgressForm *ProgressForm;
TProgressForm *EnsureProgressForm(QWidget *owner);

// Captions of the progress window in the current language.
void LangProgressForm();
