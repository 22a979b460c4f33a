/*
 * Builds the progress dialog: non-modal, always on top, with a label, two bars and a hidden,
 * disabled break button. A single global pointer holds the instance. EnsureProgressGeneralFrm
 * creates it on first use, and the destructor clears the pointer so a later call makes a new one.
 */
#include "progressgeneral.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TProgressGeneralFrm *ProgressGeneralFrm = nullptr;

TProgressGeneralFrm::TProgressGeneralFrm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ProgressGeneralFrm"));
    setModal(false);
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Подождите... Процесс может занять несколько минут..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    MainProgress = new QProgressBar(this);
    MainProgress->setObjectName(QStringLiteral("MainProgress"));
    // Only MainProgress gets a 0..100 range here; ProgressBar1 keeps its default.
    MainProgress->setRange(0, 100);
    MainProgress->setValue(0);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    BreakBtn = new QPushButton(QStringLiteral("Прервать"), this);
    BreakBtn->setObjectName(QStringLiteral("BreakBtn"));
    BreakBtn->setVisible(false);
    BreakBtn->setEnabled(false);
    lay->addWidget(Label1);
    lay->addWidget(MainProgress);
    lay->addWidget(ProgressBar1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BreakBtn);
    lay->addLayout(buttons);
    resize(444, 72);
}

TProgressGeneralFrm::~TProgressGeneralFrm()
{
    // The global is cleared only when it points at this instance, so destroying any other instance
    // leaves it alone.
    if (ProgressGeneralFrm == this)
        ProgressGeneralFrm = nullptr;
}

TProgressGeneralFrm *EnsureProgressGeneralFrm(QWidget *parent)
{
    // The parent is used only on creation; later calls return the existing window whatever parent
    // they pass.
    if (!ProgressGeneralFrm)
        ProgressGeneralFrm = new TProgressGeneralFrm(parent);
    return ProgressGeneralFrm;
}
