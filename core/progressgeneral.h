// The general progress window of long database work (clearing the database)
// and of the SMS campaign windows, which drive its bars directly.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressGeneralFrm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressGeneralFrm(QWidget *parent = nullptr);
    ~TProgressGeneralFrm() override;

    QProgressBar *MainProgress;  // driven by the main window, 0..100
    QProgressBar *ProgressBar1;  // not driven here
    QLabel *Label1;
    QPushButton *BreakBtn;       // hidden and disabled

    int TotalSteps = 0;
    int StepsDone = 0;
};

// The one instance; made by EnsureProgressGeneralFrm on first use when
// start-up has not made it.
extern TProgressGeneralFrm *ProgressGeneralFrm;
TProgressGeneralFrm *EnsureProgressGeneralFrm(QWidget *parent);
