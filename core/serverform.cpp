#include "serverform.h"

#include "blowfish.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"
#include "inifile.h"
#include "trace.h"

#include <ibase.h>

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
    // Never smaller than its content (a window made while rows were
    // hidden kept the smaller height when they showed).
    lay->setSizeConstraint(QLayout::SetMinimumSize);
    adjustSize();
    FAllowClose = false;
}

void TServerForm::PrepareForStartup()
{
    // The alias row too: a start that cannot reach its database may have
    // the wrong alias as well as the wrong server, and what OK writes is
    // what the user sees.
    Label2->setVisible(true);
    Edit2->setVisible(true);
    adjustSize();
}

void TServerForm::PrepareForMenu()
{
    Label2->setVisible(true);
    Edit2->setVisible(true);
    adjustSize();
}

void TServerForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TServerForm::FormShow()
{
    ServerFormAccepted = false;
    TIniFile ini(ProgramFolder() + "qz.ini");
    Edit1->setText(ini.ReadString("Server", "IP", QString()));
    Edit2->setText(ini.ReadString("Server", "Database", "qz"));
    // Sized to what it shows, whatever it showed before.
    adjustSize();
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

// ---------------------------------------------------------------- the server password

bool ServerLoginRefused(const fb::Error &e)
{
    return e.hasCode(isc_login);
}

TServerPasswordForm::TServerPasswordForm(const QString &host, const QString &user, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerPasswordForm"));
    setWindowTitle(QStringLiteral("Пароль входа на сервер базы данных"));
    setModal(true);
    auto *root = new QVBoxLayout(this);
    Label_text = new QLabel(QStringLiteral("Сервер базы данных%1 отказал во входе пользователю %2: неверное имя "
                                           "пользователя или пароль (или пароль не сохранён в настройках).\n"
                                           "Введите пароль входа на сервер:")
                                .arg(host.isEmpty() ? QString() : QStringLiteral(" ") + host, user),
                            this);
    Label_text->setObjectName(QStringLiteral("Label_text"));
    Label_text->setWordWrap(true);
    root->addWidget(Label_text);
    Edit_password = new QLineEdit(this);
    Edit_password->setObjectName(QStringLiteral("Edit_password"));
    Edit_password->setEchoMode(QLineEdit::Password);
    root->addWidget(Edit_password);
    auto *row = new QHBoxLayout;
    BOk = new QPushButton(QStringLiteral("OK"), this);
    BOk->setObjectName(QStringLiteral("BOk"));
    BOk->setDefault(true);
    BOk->setEnabled(false);
    BCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    row->addStretch();
    row->addWidget(BOk);
    row->addWidget(BCancel);
    root->addLayout(row);
    connect(Edit_password, &QLineEdit::textChanged, this, [this](const QString &t) { BOk->setEnabled(!t.isEmpty()); });
    connect(BOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The wrapped text takes the height it needs at this width.
    root->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(460);
    adjustSize();
}

namespace {

// Enciphered, as the settings hold it, and the server that took it.
QString passwordOfRun, hostOfRun;

// Keeps the password as the settings keep the other secrets.
void keepServerPassword(const QString &host, const QString &password)
{
    const QString file = ProgramFolder() + QStringLiteral("qz.ini");
    if (!Blowfish)
        return;
    QString stored;
    if (!Blowfish->TryEncryptString(password, stored))
        return;
    passwordOfRun = stored;
    hostOfRun = host;
    try {
        TIniFile(file).WriteString(QStringLiteral("Server"), QStringLiteral("Password"), stored);
    } catch (const EIniFileException &e) {
        // The password still serves this run.
        dlg::warning(e.message());
    }
}

}  // namespace

QString ServerPasswordOfRun(const QString &host)
{
    return passwordOfRun.isEmpty() || host != hostOfRun ? QString() : StoredPasswordText(passwordOfRun);
}

bool ConnectAskingServerPassword(fb::Database &db, QWidget *parent)
{
    bool asked = false;
    for (;;) {
        try {
            db.connect();
            if (asked) {
                const QString name = db.databaseName();
                const qsizetype colon = name.indexOf(QLatin1Char(':'));
                keepServerPassword(colon > 0 ? name.left(colon) : QString(), db.password());
            }
            return true;
        } catch (const fb::Error &e) {
            if (!ServerLoginRefused(e))
                throw;
            QZ_TRACE(QStringLiteral("the server refused the login of %1").arg(db.user()));
            if (db.connected())
                db.abandon();
        }
        const QString name = db.databaseName();
        const qsizetype colon = name.indexOf(QLatin1Char(':'));
        TServerPasswordForm form(colon > 0 ? name.left(colon) : QString(), db.user(),
                                 parent ? parent : QApplication::activeWindow());
        if (form.exec() != QDialog::Accepted || form.Edit_password->text().isEmpty())
            return false;
        db.setPassword(form.Edit_password->text());
        form.Edit_password->clear();
        asked = true;
    }
}
