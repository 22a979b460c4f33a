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
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSet>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TServerForm *ServerForm = nullptr;

int TitleWidthNeeded(const QString &title)
{
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    return QFontMetrics(titleFont).horizontalAdvance(title) + 140;
}

int ServerLoginAttempts = 0;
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
    // Never smaller than its content (a window made while rows were
    // hidden kept the smaller height when they showed).  The layout then
    // sets the window's minimum size itself, so the width the window needs
    // is asked of its content: wide enough for its title beside the title
    // bar's buttons (the window manager cut it to "Расположе…азы данных");
    // the title bar's font may be bold and larger than the window's.
    lay->setSizeConstraint(QLayout::SetMinimumSize);
    Edit1->setMinimumWidth(std::max(250, TitleWidthNeeded(windowTitle()) - lay->contentsMargins().left() -
                                             lay->contentsMargins().right()));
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

TServerPasswordForm::TServerPasswordForm(const QString &host, const QString &user, bool typedRefused, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerPasswordForm"));
    setWindowTitle(QStringLiteral("Пароль входа на сервер базы данных"));
    setModal(true);
    auto *root = new QVBoxLayout(this);
    const QString server = host.isEmpty() ? QString() : QStringLiteral(" ") + host;
    Label_text = new QLabel(
        typedRefused ? QStringLiteral("Сервер базы данных%1 не принял введённый пароль пользователя %2: пароль "
                                      "неверен.\nВведите пароль входа на сервер ещё раз:")
                           .arg(server, user)
                     : QStringLiteral("Сервер базы данных%1 отказал во входе пользователю %2: неверное имя "
                                      "пользователя или пароль (или пароль не сохранён в настройках).\n"
                                      "Введите пароль входа на сервер:")
                           .arg(server, user),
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
    // The wrapped text takes the height it needs at this width (the layout
    // sets the window's minimum size, so the width is its content's).
    root->setSizeConstraint(QLayout::SetMinimumSize);
    Edit_password->setMinimumWidth(std::max(460, TitleWidthNeeded(windowTitle())) - root->contentsMargins().left() -
                                   root->contentsMargins().right());
    adjustSize();
}

namespace {

// Enciphered, as the settings hold it, and the server that took it.
QString passwordOfRun, hostOfRun;

// The logins the server refused in this run, as digests (the passwords
// themselves are not kept): such a password is not sent again unless the
// user types it.
QSet<QByteArray> refusedLogins;

// The server of a "host:database" name ("" for a local one).
QString hostOf(const QString &database)
{
    const qsizetype colon = database.indexOf(QLatin1Char(':'));
    return colon > 0 ? database.left(colon) : QString();
}

QByteArray loginDigest(const QString &database, const QString &user, const QString &password)
{
    // Salted afresh in each run.
    static const QByteArray salt = [] {
        QByteArray b(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b.data()), b.size() / 4);
        return b;
    }();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(salt);
    h.addData(hostOf(database).toUtf8());
    h.addData(QByteArrayView("\0", 1));
    h.addData(user.toUtf8());
    h.addData(QByteArrayView("\0", 1));
    h.addData(password.toUtf8());
    return h.result();
}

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
    bool asked = false, typedRefused = false;
    for (;;) {
        // A password the server refused earlier in this run (the stored one,
        // or one typed before a Cancel) goes to the password window at once.
        const QByteArray login = loginDigest(db.databaseName(), db.user(), db.password());
        if (asked || !refusedLogins.contains(login)) {
            try {
                ++ServerLoginAttempts;
                db.connect();
                if (asked)
                    keepServerPassword(hostOf(db.databaseName()), db.password());
                return true;
            } catch (const fb::Error &e) {
                if (!ServerLoginRefused(e))
                    throw;
                QZ_TRACE(QStringLiteral("the server refused the login of %1").arg(db.user()));
                refusedLogins.insert(login);
                typedRefused = asked;
                if (db.connected())
                    db.abandon();
            }
        } else {
            QZ_TRACE(QStringLiteral("the login of %1 was refused before: not sent again").arg(db.user()));
        }
        TServerPasswordForm form(hostOf(db.databaseName()), db.user(), typedRefused,
                                 parent ? parent : QApplication::activeWindow());
        if (form.exec() != QDialog::Accepted || form.Edit_password->text().isEmpty())
            return false;
        db.setPassword(form.Edit_password->text());
        form.Edit_password->clear();
        asked = true;
    }
}
