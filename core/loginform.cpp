/*
 * A modal dialog that serves three jobs, chosen by the globals PasswordSetMode and
 * PasswordChangeMode: logging a staff member in, changing a password, and setting a named member's
 * password. On showing, FormShow fills the user list from Staffs and selects the name last kept in
 * qz.ini; ComboBox1Change reads that member's row and picks the fields to show. The OK button
 * connects if needed and runs setOk, changeOk or loginOk, each opening the member's row through
 * Query_staff and closing it on every exit. A successful login fills CurrentStaffId, the rights
 * and CurrentStaffName, writes a session row and registers through ActivityThread's DoLogin. done
 * clears both mode flags and every typed password; the Execute* entry points set the flags before
 * exec.
 */
#include "loginform.h"

#include "activity.h"
#include "dbsession.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "inifile.h"
#include "staffform.h"
#include "trace.h"
#include "users.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpacerItem>

// Global pointer to the dialog; the destructor sets it back to null only when it points at this
// dialog.
TLoginAppForm *LoginAppForm = nullptr;

namespace {

const QString kWrongPassword = QStringLiteral("Введённый Вами пароль неверен! Попробуйте ещё раз.");
const QString kWrongOldPassword = QStringLiteral("Введённый старый пароль неверен! Попробуйте ещё раз.");
const QString kEmptyPassword = QStringLiteral("Пароль не может быть пустым!");
const QString kDifferentPasswords = QStringLiteral("Введены разные пароли!");
const QString kNeedConfirmation = QStringLiteral("Необходимо ввести подтверждение нового пароля!");
const QString kPasswordChanged = QStringLiteral("Вы сменили пароль!   ");
const QString kAlreadyConnected = QStringLiteral("Пользователь уже подключен!");
const QString kBadLogin = QStringLiteral("Неправильный логин/пароль!");
const QString kAttention = QStringLiteral("Внимание");
// Width of a title bar's icon, buttons and margins beside the title.
constexpr int kTitleBarRoom = 150;

QLineEdit *passwordEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setEchoMode(QLineEdit::Password);
    // The hints ask input methods neither to show, predict nor keep what is typed.
    e->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    return e;
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

}  // namespace

// With CustomizeWindowHint and only WindowTitleHint, the title bar carries the title without the
// default close and system-menu buttons.
TLoginAppForm::TLoginAppForm(DbSession &session, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), Session(session)
{
    setObjectName(QStringLiteral("LoginAppForm"));
    setWindowTitle(QStringLiteral("Вход в систему"));
    setModal(true);

    Label1 = label(this, "Label1", QStringLiteral("Пользователь"));
    // Staff names are data: a long one is cut and never widens the window.
    ComboBox1 = new ElidedComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    ComboBox1->setMinimumWidth(220);
    Label4 = label(this, "Label4", QStringLiteral("Старый пароль"));
    MaskEdit3 = passwordEdit(this, "MaskEdit3");
    Label2 = label(this, "Label2", QStringLiteral("Введите пароль"));
    MaskEdit1 = passwordEdit(this, "MaskEdit1");
    Label3 = label(this, "Label3", QStringLiteral("Подтверждение нового пароля"));
    Label3->setWordWrap(true);
    MaskEdit2 = passwordEdit(this, "MaskEdit2");
    Label_Warning = label(this, "Label_Warning", QStringLiteral("Пароль не установлен! Установите его через меню."));
    Label_Warning->setStyleSheet(QStringLiteral("color: #800000;"));
    Label_Warning->setWordWrap(true);
    Label_Warning->hide();
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));

    grid_ = new QGridLayout(this);
    grid_->addWidget(Label1, 0, 0);
    grid_->addWidget(ComboBox1, 0, 1);
    grid_->addWidget(Label4, 1, 0);
    grid_->addWidget(MaskEdit3, 1, 1);
    grid_->addWidget(Label2, 2, 0);
    grid_->addWidget(MaskEdit1, 2, 1);
    grid_->addWidget(Label3, 3, 0);
    grid_->addWidget(MaskEdit2, 3, 1);
    grid_->addWidget(Label_Warning, 4, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    grid_->addLayout(buttons, 5, 0, 1, 2);
    // The window is at least as wide as its title (the database's name
    // included) with room for the title bar's icon and buttons, so that the
    // title is never cut.
    auto *titleRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    grid_->addItem(titleRoom, 6, 0, 1, 2);
    // Measures the title in the dialog's font made bold and widens the fixed spacer to that width
    // plus kTitleBarRoom. Example: a title 300 pixels wide gives a 450-pixel spacer; invalidate
    // makes the layout take the new minimum.
    auto fitTitle = [this, titleRoom](const QString &title) {
        QFont bold = font();
        bold.setBold(true);
        titleRoom->changeSize(QFontMetrics(bold).horizontalAdvance(title) + kTitleBarRoom, 0, QSizePolicy::Fixed,
                              QSizePolicy::Minimum);
        grid_->invalidate();
    };
    fitTitle(windowTitle());
    // Reruns on every title change, such as FormShow's title with the database's caption or "Смена
    // пароля".
    connect(this, &QWidget::windowTitleChanged, this, fitTitle);
    // The dialog's size follows the layout's size hint, so it shrinks and grows as rows are hidden
    // and shown, and the user cannot resize it.
    grid_->setSizeConstraint(QLayout::SetFixedSize);

    // Tab positions: old password 0, password 1, confirmation 2, user 5.
    setTabOrder(MaskEdit3, MaskEdit1);
    setTabOrder(MaskEdit1, MaskEdit2);
    setTabOrder(MaskEdit2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, ComboBox1);

    // The member is selected by name; the update writes only STAFF_PSWD, keyed by the row's old
    // ID_STAFF, and autocommit commits each post.
    Query_staff = std::make_unique<fb::DataSet>(Session.FIB_DB);
    Query_staff->objectName = QStringLiteral("Query_staff");
    Query_staff->setSelectSQL(QStringLiteral("Select * From Staffs Where Staff = ?"));
    Query_staff->setUpdateSQL(QStringLiteral("update STAFFS set STAFF_PSWD = :STAFF_PSWD where ID_STAFF = :OLD_ID_STAFF"));
    Query_staff->setAutoCommit(true);

    SessionsQuery = std::make_unique<fb::DataSet>(Session.FIB_DB);
    SessionsQuery->objectName = QStringLiteral("SessionsQuery");
    SetupSessionLogDataSet(*SessionsQuery);
    // Each inserted session row is filled as a login row before it is posted.
    SessionsQuery->afterInsert = [this](fb::DataSet &) { SessionsQueryAfterInsert(); };

    // ComboBox1Change reads the database and can raise, so it runs through RunGuarded. FormShow
    // and PrepareSetMode block this signal while they refill the list.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { RunGuarded([this] { ComboBox1Change(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

    SetLayout(Layout::PasswordEntry);
}

TLoginAppForm::~TLoginAppForm()
{
    if (LoginAppForm == this)
        LoginAppForm = nullptr;
}

// PasswordEntry shows the password alone; NewPassword adds the confirmation; Change adds the old
// password as well. The warning is hidden whenever a confirmation is shown and otherwise left as
// it was.
void TLoginAppForm::SetLayout(Layout layout)
{
    layout_ = layout;
    const bool confirm = layout != Layout::PasswordEntry;
    const bool old = layout == Layout::Change;
    Label4->setVisible(old);
    MaskEdit3->setVisible(old);
    Label3->setVisible(confirm);
    MaskEdit2->setVisible(confirm);
    Label2->setVisible(true);
    MaskEdit1->setVisible(true);
    if (confirm)
        Label_Warning->hide();
    Label2->setText(confirm ? QStringLiteral("Новый пароль") : QStringLiteral("Введите пароль"));
}

QString TLoginAppForm::LastStaffName()
{
    // Reads [Options] Staff from qz.ini in the program folder; empty when the key is missing.
    TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    return ini.ReadString(QStringLiteral("Options"), QStringLiteral("Staff"), QString());
}

// A failure to write is only traced, so an unwritable ini file never blocks the login.
void TLoginAppForm::writeLastStaffName(const QString &name)
{
    try {
        TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
        ini.WriteString(QStringLiteral("Options"), QStringLiteral("Staff"), name);
    } catch (...) {
        QZ_TRACE(QStringLiteral("qz.ini [Options] Staff not written: ") + CurrentExceptionMessage());
    }
}

// Any earlier row is closed first. When no member has that name the data set is closed and false
// is returned, so callers see Query_staff open only after true.
bool TLoginAppForm::openStaffRow(const QString &name)
{
    Query_staff->close();
    Query_staff->setParamValues({name});
    Query_staff->open();
    if (Query_staff->isEmpty()) {
        Query_staff->close();
        return false;
    }
    Query_staff->first();
    return true;
}

// cancel drops an edit left pending, such as the one loginOk opens for a refused first password.
// Errors are swallowed because the local CloseRow guards call this while an error may be
// unwinding.
void TLoginAppForm::closeStaffRow()
{
    try {
        if (Query_staff->active()) {
            Query_staff->cancel();
            Query_staff->close();
        }
    } catch (...) {
    }
}

void TLoginAppForm::ComboBox1Change()
{
    const QString name = ComboBox1->currentText();
    QString stored;
    bool found = false;
    // On a database error the row is closed and the error goes on to RunGuarded.
    try {
        found = openStaffRow(name);
        if (found)
            stored = Query_staff->fieldByName(QStringLiteral("STAFF_PSWD")).asString();
    } catch (...) {
        closeStaffRow();
        throw;
    }
    closeStaffRow();
    // A member found with an empty stored password gets the first-password layout. An unknown name
    // falls through to plain entry with the password enabled.
    if (found && stored.isEmpty()) {
        // No password yet: the user sets his first one.
        SetLayout(Layout::NewPassword);
        Label2->setEnabled(true);
        MaskEdit1->setEnabled(true);
        Label_Warning->hide();
        return;
    }
    SetLayout(Layout::PasswordEntry);
    // When StoredPasswordIsEmpty accepts the stored value, the password field is disabled and the
    // warning is shown instead.
    const bool emptyPassword = found && StoredPasswordIsEmpty(stored);
    Label2->setEnabled(!emptyPassword);
    MaskEdit1->setEnabled(!emptyPassword);
    Label_Warning->setVisible(emptyPassword);
}

void TLoginAppForm::FormShow()
{
    // This title change also widens the title spacer through fitTitle.
    setWindowTitle(QStringLiteral("Вход в систему (База данных: \"") + DatabaseCaption + QStringLiteral("\")"));
    // In set mode the list keeps the single name that PrepareSetMode put there.
    if (PasswordSetMode)
        return;

    {
        // With the signal blocked, ComboBox1Change runs once, after the selection, instead of on
        // each addItem.
        QSignalBlocker block(ComboBox1);
        ComboBox1->clear();
        auto ds = Session.NewDataSet(QStringLiteral("Select STAFF From Staffs"));
        ds->open();
        for (ds->first(); !ds->eof(); ds->next())
            ComboBox1->addItem(ds->field(0).asString());
        ds->close();

        const QString last = LastStaffName();
        // Defaults to the first entry, or -1 for an empty list; with duplicate names the last
        // match wins. Example: list "A", "B", "A" with "A" stored selects index 2.
        int index = ComboBox1->count() > 0 ? 0 : -1;
        for (int i = 0; i < ComboBox1->count(); ++i)
            if (ComboBox1->itemText(i) == last)
                index = i;
        ComboBox1->setCurrentIndex(index);
    }
    ComboBox1Change();
    MaskEdit1->clear();

    // Change mode replaces the layout that ComboBox1Change chose and clears all three password
    // fields.
    if (PasswordChangeMode) {
        SetLayout(Layout::Change);
        MaskEdit1->clear();
        MaskEdit2->clear();
        MaskEdit3->clear();
        Label2->setEnabled(true);
        MaskEdit1->setEnabled(true);
        Label_Warning->hide();
    }
}

void TLoginAppForm::showEvent(QShowEvent *e)
{
    // FormShow runs before QDialog::showEvent; its errors are reported through RunGuarded and the
    // dialog still shows.
    RunGuarded([this] { FormShow(); });
    QDialog::showEvent(e);
    // Centred on the screen on every showing, also before the main window
    // is there (a dialog would otherwise centre on its hidden owner).
    if (!e->spontaneous())
        if (const QScreen *sc = screen()) {
            // The size the title and the mode gave it first.
            QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
            if (layout())
                layout()->activate();
            // The frame includes the title bar; the frame rectangle is centred on the screen's
            // free area and the window is moved by the same offset. Example: a 400 by 300 frame
            // with centre (960, 540) gets its top-left at (760, 390).
            QRect g = frameGeometry();
            g.moveCenter(sc->availableGeometry().center());
            move(pos() + (g.topLeft() - frameGeometry().topLeft()));
        }
}

// Called by the data set after each insert, before the post.
void TLoginAppForm::SessionsQueryAfterInsert()
{
    FillSessionRow(*SessionsQuery, SessionTypeLogin());
}

// Two empty fields count as agreeing; loginOk and changeOk refuse an empty password themselves,
// while setOk allows it.
bool TLoginAppForm::confirmationAgrees()
{
    if (MaskEdit1->text() == MaskEdit2->text())
        return true;
    dlg::information(MaskEdit2->text().isEmpty() ? kNeedConfirmation : kDifferentPasswords);
    return false;
}

// Hashes and posts the new password; the post commits at once through autocommit.
void TLoginAppForm::storePassword(const QString &password)
{
    Query_staff->edit();
    Query_staff->fieldByName(QStringLiteral("STAFF_PSWD")).setString(HashStaffPassword(password));
    Query_staff->post();
}

// The activity thread starts on the first OK and a dropped connection is reopened. Set mode is
// tested before change mode because PrepareSetMode sets both flags.
void TLoginAppForm::BitBtn1Click()
{
    RunGuarded([this] {
        if (!ActivityThread)
            StartActivityThread(Session.FIB_DB);
        if (!Session.FIB_DB.connected())
            Session.FIB_DB.connect();
        if (PasswordSetMode)
            setOk();
        else if (PasswordChangeMode)
            changeOk();
        else
            loginOk();
    });
}

void TLoginAppForm::loginOk()
{
    // The guard closes the member's row on every way out of this method, a throw included.
    struct CloseRow {
        TLoginAppForm *f;
        ~CloseRow() { f->closeStaffRow(); }
    } closeRow{this};

    const QString name = ComboBox1->currentText();
    const QString typed = MaskEdit1->text();
    if (!openStaffRow(name)) {
        dlg::information(kBadLogin);
        return;
    }
    fb::DataSet &row = *Query_staff;
    // The user's id and rights take effect only once his password has been
    // checked (or his first one set): a refused attempt changes nothing.
    const int staffId = row.fieldByName(QStringLiteral("ID_STAFF")).asInteger();
    const TStaffRights rights = StaffRightsOfRow(row);
    auto enter = [&] {
        CurrentStaffId = staffId;
        ApplyStaffRights(rights);
        writeLastStaffName(name);
        CurrentStaffName = name;
    };
    const QString stored = row.fieldByName(QStringLiteral("STAFF_PSWD")).asString();

    // What DO_LOGIN compares with the column.
    QString proof;
    // The row is put into edit even when the typed password is then refused; the closing guard
    // cancels that edit.
    if (stored.isEmpty()) {
        // The first password of this user.
        row.edit();
        if (typed.isEmpty()) {
            dlg::information(kEmptyPassword);
        } else if (confirmationAgrees()) {
            const QString hash = HashStaffPassword(typed);
            row.fieldByName(QStringLiteral("STAFF_PSWD")).setString(hash);
            row.post();
            proof = hash;
            enter();
            accept();
        }
        // A refused first password leaves proof empty, so it is derived from the empty stored
        // value and the typed text, and DoLogin below still runs.
        if (proof.isEmpty())
            proof = LoginProof(stored, typed);
    } else {
        bool oldForm = false;
        // CheckStaffPassword reports through oldForm whether the stored value is in the old cipher
        // form.
        if (CheckStaffPassword(stored, typed, &oldForm) != TPasswordCheck::Match) {
            dlg::warning(kWrongPassword, kAttention);
            proof = LoginProof(stored, typed);
        } else {
            proof = stored;
            if (oldForm) {
                // The old cipher form is accepted once and replaced.
                try {
                    const QString hash = HashStaffPassword(typed);
                    row.edit();
                    row.fieldByName(QStringLiteral("STAFF_PSWD")).setString(hash);
                    row.post();
                    proof = hash;
                } catch (...) {
                    try {
                        row.cancel();
                    } catch (...) {
                    }
                    QZ_TRACE(QStringLiteral("STAFFS: password form not replaced: ") + CurrentExceptionMessage());
                    proof = LoginProof(stored, typed);
                }
            }
            // The member enters first; a failure to write the session row is swallowed and does
            // not stop the login.
            enter();
            try {
                SessionsQuery->open();
                SessionsQuery->insert();
                SessionsQuery->post();
                SessionsQuery->close();
            } catch (...) {
                try {
                    SessionsQuery->cancel();
                    SessionsQuery->close();
                } catch (...) {
                }
            }
            accept();
        }
    }

    // DoLogin runs on every path that found the row, refused ones included, and after accept.
    // Without an activity thread the result is 0 and the bad-login message appears; -1 means
    // already connected; any other value shows nothing.
    const int r = ActivityThread ? ActivityThread->DoLogin(name, proof) : 0;
    if (r == -1)
        dlg::information(kAlreadyConnected);
    else if (r == 0)
        dlg::information(kBadLogin);
}

// Checks run in order: empty new password, wrong old password, then the confirmation. An unknown
// name gets the wrong-old-password message.
void TLoginAppForm::changeOk()
{
    struct CloseRow {
        TLoginAppForm *f;
        ~CloseRow() { f->closeStaffRow(); }
    } closeRow{this};

    const QString name = ComboBox1->currentText();
    if (!openStaffRow(name)) {
        dlg::warning(kWrongOldPassword, kAttention);
        return;
    }
    const QString stored = Query_staff->fieldByName(QStringLiteral("STAFF_PSWD")).asString();
    if (MaskEdit1->text().isEmpty()) {
        dlg::information(kEmptyPassword);
    } else if (CheckStaffPassword(stored, MaskEdit3->text()) != TPasswordCheck::Match) {
        dlg::warning(kWrongOldPassword, kAttention);
    } else if (confirmationAgrees()) {
        storePassword(MaskEdit1->text());
        dlg::information(kPasswordChanged);
        accept();
    }
}

// The confirmation is checked before the row is read; an unknown name raises fb::Error, which
// RunGuarded reports.
void TLoginAppForm::setOk()
{
    struct CloseRow {
        TLoginAppForm *f;
        ~CloseRow() { f->closeStaffRow(); }
    } closeRow{this};

    if (!confirmationAgrees())
        return;
    if (!openStaffRow(ComboBox1->currentText()))
        throw fb::Error(QStringLiteral("Пользователь \"%1\" не найден").arg(ComboBox1->currentText()));
    // An empty password is allowed here: that user then enters without one.
    storePassword(MaskEdit1->text());
    // The row is closed before the message; the guard's later call finds it closed and does
    // nothing.
    closeStaffRow();
    dlg::information(kPasswordChanged);
    accept();
}

// TerminateRequested is set only in plain login; set mode also has PasswordChangeMode on, so
// cancelling there or in change mode does not set it.
void TLoginAppForm::BitBtn2Click()
{
    if (!PasswordChangeMode)
        TerminateRequested = true;
    QDialog::reject();
}

// Escape and other rejects take the same path as the Cancel button.
void TLoginAppForm::reject()
{
    BitBtn2Click();
}

// The flags are reset after QDialog::done so the dialog closes in the mode it was opened in; the
// next opening then starts from plain login unless an Execute* entry point sets a mode.
void TLoginAppForm::done(int r)
{
    QDialog::done(r);
    PasswordChangeMode = false;
    PasswordSetMode = false;
    // No typed password outlives the opening.
    MaskEdit1->clear();
    MaskEdit2->clear();
    MaskEdit3->clear();
}

// The user list is disabled, so the change applies to the member already shown.
void TLoginAppForm::PrepareChangeMode()
{
    PasswordChangeMode = true;
    PasswordSetMode = false;
    Label2->setEnabled(true);
    MaskEdit1->setEnabled(true);
    Label_Warning->hide();
    ComboBox1->setEnabled(false);
    SetLayout(Layout::NewPassword);
    setWindowTitle(QStringLiteral("Смена пароля"));
}

// Both flags are set; BitBtn1Click tests set mode first, and the old-password row stays hidden.
void TLoginAppForm::PrepareSetMode(const QString &staffName)
{
    PasswordSetMode = true;
    PasswordChangeMode = true;
    Label2->setEnabled(true);
    MaskEdit1->setEnabled(true);
    Label_Warning->hide();
    {
        QSignalBlocker block(ComboBox1);
        ComboBox1->clear();
        ComboBox1->addItem(staffName);
        ComboBox1->setCurrentIndex(0);
    }
    ComboBox1->setEnabled(true);
    MaskEdit1->clear();
    MaskEdit2->clear();
    SetLayout(Layout::NewPassword);
    Label4->hide();
    MaskEdit3->hide();
    setWindowTitle(QStringLiteral("Смена пароля"));
}

// Resets both modes and TerminateRequested so a plain login starts clean, and re-enables the user
// list that PrepareChangeMode disables.
int TLoginAppForm::ExecuteLogin()
{
    PasswordChangeMode = false;
    PasswordSetMode = false;
    TerminateRequested = false;
    ComboBox1->setEnabled(true);
    return exec();
}

int TLoginAppForm::ExecuteChangePassword()
{
    PrepareChangeMode();
    return exec();
}

int TLoginAppForm::ExecuteSetPassword(const QString &staffName)
{
    PrepareSetMode(staffName);
    return exec();
}
