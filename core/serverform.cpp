#include "serverform.h"

#include "dialogs.h"
#include "globals.h"
#include "inifile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TServerForm *ServerForm = nullptr;
std::function<void()> TServerForm::TerminateApplication = [] { QCoreApplication::exit(0); };

TServerForm::TServerForm(QWidget *parent) : QDialog(parent)
{
    setObjectName("ServerForm");
    setWindowTitle(QStringLiteral("Расположение базы данных"));
    setModal(true);
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Имя сервера или его ip-адрес"), this);
    Label1->setObjectName("Label1");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setMinimumWidth(250);
    Label2 = new QLabel(QStringLiteral("Псевдоним базы данных"), this);
    Label2->setObjectName("Label2");
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName("BitBtn2");
    lay->addWidget(Label1);
    lay->addWidget(Edit1);
    lay->addWidget(Label2);
    lay->addWidget(Edit2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    lay->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    // Wide enough for its title beside the title bar's buttons (the window
    // manager cut it to "Расположе…азы данных"); the title bar's font may be
    // bold and larger than the window's.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 140);
    FAllowClose = false;
}

void TServerForm::PrepareForStartup()
{
    Label2->setVisible(false);
    Edit2->setVisible(false);
}

void TServerForm::PrepareForMenu()
{
    Label2->setVisible(true);
    Edit2->setVisible(true);
}

void TServerForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TServerForm::FormShow()
{
    adjustSize();
    ServerFormAccepted = false;
    TIniFile ini(ProgramFolder() + "qz.ini");
    Edit1->setText(ini.ReadString("Server", "IP", QString()));
    Edit2->setText(ini.ReadString("Server", "Database", "qz"));
}

void TServerForm::BitBtn1Click()
{
    ServerFormAccepted = true;
    TIniFile ini(ProgramFolder() + "qz.ini");
    ini.WriteString("Server", "IP", Edit1->text());
    ini.WriteString("Server", "Database", Edit2->text());
    ServerHost = Edit1->text();
    DatabaseAlias = Edit2->text();
    FAllowClose = true;
    accept();
}

void TServerForm::BitBtn2Click()
{
    ServerFormAccepted = false;
    if (ServerFormFromMenu) {
        ServerFormCancelled = false;
        FAllowClose = true;
        QDialog::reject();
        return;
    }
    dlg::error(QStringLiteral("Не указан сервер базы данных!"));
    ServerFormCancelled = true;
    // Telling the program to end also ends this window's modal loop.
    FAllowClose = true;
    QDialog::reject();
    if (TerminateApplication)
        TerminateApplication();
}

void TServerForm::closeEvent(QCloseEvent *e)
{
    if (!FAllowClose) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TServerForm::reject()
{
    // Escape and the title-bar button do nothing before OK or Cancel.
    if (FAllowClose)
        QDialog::reject();
}
