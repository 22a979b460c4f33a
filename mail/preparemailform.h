// "Подготовка к рассылке": the progress of copying a campaign's recipients,
// with "Отмена" to stop the copy.  Made for each campaign start.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QProgressBar;
class QPushButton;

class TWSendMailPrepare : public QDialog {
public:
    explicit TWSendMailPrepare(QWidget *owner);

    // The caller's stop flag; set to true when the user confirms the stop.
    bool *FStopFlag = nullptr;

    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *Button_cancel = nullptr;

    // Advances the bar by one and lets the window answer the user, at most
    // every RepaintStepMs (the bar and the events otherwise cost more than
    // the copy itself).
    void Step();
    // Lets the window answer the user now.
    void Pump();
    // "Сохранение...": the copy is over, "Отмена" no longer applies.
    void SetSaving();

    static constexpr int RepaintStepMs = 40;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    void askStop();
    int pending_ = 0;
    QElapsedTimer sinceRepaint_;
    bool asking_ = false;
};
