/*
 * Shows a fixed-size progress window while a campaign is prepared, and turns every attempt to
 * cancel or close it into a confirmed stop request through FStopFlag. The caller calls Step once
 * per copied item; Step batches the increments and repaints through Pump at most every
 * RepaintStepMs. SetSaving then disables cancelling. The window never closes itself: closeEvent
 * and reject only ask.
 */
#include "preparemailform.h"

#include "dialogs.h"
#include "termsignals.h"
#include "trace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TWSendMailPrepare::TWSendMailPrepare(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("WSendMailPrepare"));
    setWindowTitle(QStringLiteral("Подготовка к рассылке"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *box = new QVBoxLayout(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setMinimumWidth(360);
    box->addWidget(ProgressBar1);
    Button_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    Button_cancel->setDefault(true);
    box->addWidget(Button_cancel, 0, Qt::AlignHCenter);
    setFixedSize(sizeHint());
    // The button calls close(), which closeEvent turns into the stop question, so the button and
    // the title-bar cross act alike.
    connect(Button_cancel, &QPushButton::clicked, this, [this] {
        if (!FStopFlag)
            QZ_TRACE(QStringLiteral("lstop_flag is nil!!!"));
        close();
    });
    sinceRepaint_.start();
}

void TWSendMailPrepare::Step()
{
    ++pending_;
    // Example: a call that finds 40 ms passed after 25 quiet calls moves the bar by 26 at once.
    if (sinceRepaint_.elapsed() < RepaintStepMs)
        return;
    Pump();
}

void TWSendMailPrepare::Pump()
{
    if (pending_) {
        ProgressBar1->setValue(ProgressBar1->value() + pending_);
        pending_ = 0;
    }
    // Events are handled inside the caller's copy loop, so a click on Отмена can set the stop flag
    // between two steps.
    QCoreApplication::processEvents();
    sinceRepaint_.restart();
}

void TWSendMailPrepare::SetSaving()
{
    setWindowTitle(QStringLiteral("Сохранение..."));
    Button_cancel->setEnabled(false);
    Pump();
}

void TWSendMailPrepare::askStop()
{
    // asking_ blocks a second question while one is shown. A disabled button means saving has
    // begun, so nothing is asked.
    if (asking_ || !Button_cancel->isEnabled())
        return;
    // The run ends by a signal: the preparation stops without a question.
    if (TerminationSignal()) {
        if (FStopFlag)
            *FStopFlag = true;
        return;
    }
    asking_ = true;
    const dlg::Answer a =
        dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), QStringLiteral("Остановить подготовку к рассылке?"));
    asking_ = false;
    // Only Yes stops; No and Cancel let the copy go on.
    if (a == dlg::Answer::Yes && FStopFlag)
        *FStopFlag = true;
}

void TWSendMailPrepare::closeEvent(QCloseEvent *e)
{
    // The window never closes by itself; its caller frees it.
    e->ignore();
    askStop();
}

void TWSendMailPrepare::reject()
{
    askStop();
}
