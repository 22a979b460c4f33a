/*
 * Builds the import's progress window: a label, a bar and a stop button. It is made once through
 * EnsureProgressForm and held in ProgressForm. The stop button and Escape only set StopRequested,
 * and each show clears the flag again and centres the window on its owner. The window has no Qt
 * parent but deletes itself when its owner is destroyed. Its destructor then clears ProgressForm,
 * so the next EnsureProgressForm makes a new window.
 */
#include "importprogress.h"

#include "globals.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TProgressForm *ProgressForm = nullptr;

TProgressForm::TProgressForm(QWidget *owner) : QDialog(nullptr), owner_(owner)
{
    setObjectName(QStringLiteral("ProgressForm"));
    // Turning on the customize hint with only the title hint gives a title bar without the close
    // and other system buttons. Stays-on-top keeps the window above the disabled main window.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Импорт"));
    setCursor(Qt::WaitCursor);
    Label1 = new QLabel(QStringLiteral("Выполняется импортирование базы данных:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    Button_stop = new QPushButton(QStringLiteral("Остановить"), this);
    Button_stop->setObjectName(QStringLiteral("Button_stop"));
    // The button keeps the arrow cursor while the rest of the window shows the wait cursor.
    Button_stop->setCursor(Qt::ArrowCursor);
    auto *l = new QVBoxLayout(this);
    l->addWidget(Label1);
    l->addWidget(ProgressBar1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(Button_stop);
    row->addStretch();
    l->addLayout(row);
    resize(420, 120);
    connect(Button_stop, &QPushButton::clicked, this, [this] { Button_stopClick(); });
    // With no Qt parent, nothing else deletes the window when its owner goes. The connection uses
    // this as its context, so it is dropped if the window is deleted first.
    if (owner_)
        connect(owner_, &QObject::destroyed, this, [this] {
            owner_ = nullptr;
            delete this;
        });
}

TProgressForm::~TProgressForm()
{
    // Clears the shared pointer only while it still names this window.
    if (ProgressForm == this)
        ProgressForm = nullptr;
}

TProgressForm *EnsureProgressForm(QWidget *owner)
{
    if (!ProgressForm)
        ProgressForm = new TProgressForm(owner);
    return ProgressForm;
}

void TProgressForm::showEvent(QShowEvent *e)
{
    FormShow();
    QDialog::showEvent(e);
}

void TProgressForm::FormShow()
{
    LangProgressForm();
    // Reset on every show, so a stop pressed in an earlier run does not end the next run at its
    // first line.
    StopRequested = false;
    if (owner_) {
        // The window's top-left goes to the centre of the owner's frame less half this window's
        // size.
        const QRect g = owner_->frameGeometry();
        move(g.center() - QPoint(width() / 2, height() / 2));
    }
}

void TProgressForm::Button_stopClick()
{
    // Only raises the flag; the window stays open until the run that polls the flag closes it.
    StopRequested = true;
}

void TProgressForm::reject()
{
    // Escape stops the run like the button; the run closes the window.
    Button_stopClick();
}

void LangProgressForm()
{
    TProgressForm *f = ProgressForm;
    if (!f)
        return;
    // Every language but "rus" gets the English captions.
    const bool ru = CurrentLang == QLatin1String("rus");
    f->setWindowTitle(ru ? QStringLiteral("Импорт") : QStringLiteral("Import"));
    f->Label1->setText(ru ? QStringLiteral("Выполняется импортирование базы данных:") : QStringLiteral("Wait, please:"));
    f->Button_stop->setText(ru ? QStringLiteral("Остановить") : QStringLiteral("Stop"));
}
