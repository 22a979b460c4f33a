// The login window in its three modes, against a real database: rights,
// first password, wrong and right passwords, the replacement of the old
// cipher form, the session-log row and DO_LOGIN.
#include "test_users_support.h"

#include "dialogs.h"
#include "elidedlabel.h"
#include "inifile.h"
#include "loginform.h"

#include <QApplication>
#include <QScreen>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace userstest;
using qztest::Mode;

namespace {

// Each case needs the database fixture. The form is built on its session *s and destroyed before
// the fixture's own teardown.
class Login : public UsersDbTest {
protected:
    void SetUp() override
    {
        UsersDbTest::SetUp();
        // When the base marks the case skipped or failed, no form is built and the body is
        // expected not to run.
        if (IsSkipped() || HasFatalFailure())
            return;
        form = std::make_unique<TLoginAppForm>(*s);
    }
    void TearDown() override
    {
        form.reset();
        UsersDbTest::TearDown();
    }
    // Opens the window in login mode (not modally) with qz.ini naming the
    // last user.
    void showLogin(const QString &lastUser = QString())
    {
        // A null name leaves qz.ini untouched; a case that needs no entry at all removes the file
        // instead.
        if (!lastUser.isNull())
            TIniFile(iniPath()).WriteString(QStringLiteral("Options"), QStringLiteral("Staff"), lastUser);
        // Both mode flags are cleared so that show() opens the login layout. The change and set
        // cases check that they end up cleared afterwards.
        PasswordChangeMode = PasswordSetMode = false;
        form->show();
    }
    void choose(const QString &name)
    {
        // findText needs an exact match. A failing ASSERT here ends only this helper, and the
        // calling case goes on with the previous choice.
        const int i = form->ComboBox1->findText(name);
        ASSERT_GE(i, 0) << name.toStdString();
        form->ComboBox1->setCurrentIndex(i);
    }
    void type(const QString &pw, const QString &confirm = QString())
    {
        form->MaskEdit1->setText(pw);
        form->MaskEdit2->setText(confirm);
    }
    int sessionRows(int id, const QString &type)
    {
        // Counts USER_SESSIONS rows for one staff id and one visit type, passed as parameters.
        return count(QStringLiteral("select count(*) from USER_SESSIONS where ID_STAFF = ? and TYPE_VISIT = ?"), {id, type});
    }
    QString lastUserInIni() { return TIniFile(iniPath()).ReadString(QStringLiteral("Options"), QStringLiteral("Staff")); }
    int activityStatus(int id)
    {
        const QString v = s->SelectStringP(QStringLiteral("select ACTIVITY_STATUS from USER_ACTIVITY where ID_STAFF = ?"), {id});
        // -1 when USER_ACTIVITY has no row for the id, which no real status can be confused with.
        return v.isEmpty() ? -1 : v.toInt();
    }

    std::unique_ptr<TLoginAppForm> form;
    // Collects the message boxes the form raises, with text and title. The cases check them and
    // clear them between attempts.
    dlg::ScriptedResponder answers;
};

}  // namespace

TEST_P(Login, PreselectsTheLastUserOrTheFirstOne)
{
    addStaff(QStringLiteral("Иванов"));
    addStaff(QStringLiteral("Петров"));

    showLogin(QStringLiteral("Петров"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Вход в систему (База данных: \"Основная\")"));
    // Three entries: the two added names plus the administrator row that the database already
    // holds.
    EXPECT_EQ(form->ComboBox1->count(), 3);
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("Петров"));
    form->hide();

    // An unknown name, or the right name in another case, selects index 0.
    for (const QString &last : {QStringLiteral("Сидоров"), QStringLiteral("петров")}) {
        showLogin(last);
        EXPECT_EQ(form->ComboBox1->currentIndex(), 0) << "no exact match: the first user";
        form->hide();
    }
    QFile::remove(iniPath());
    showLogin();
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
}

// The title names the database; the window is wide enough to show it whole
// beside the title bar's icon and buttons, in each of its modes.
TEST_P(Login, TitleIsNeverCut)
{
    addStaff(QStringLiteral("Иванов"));
    const QString saved = DatabaseCaption;
    DatabaseCaption = QStringLiteral("Клиентская база филиала в Санкт-Петербурге");
    // Events are processed first so the layout has settled. The window must be at least 100 px
    // wider than the title in bold, leaving room for the title bar's icon and buttons.
    auto titleFits = [&] {
        QApplication::processEvents();
        QFont bold = form->font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(form->windowTitle());
        EXPECT_GE(form->width(), title + 100) << form->windowTitle().toStdString() << " " << form->width();
    };
    showLogin();
    EXPECT_TRUE(form->windowTitle().contains(DatabaseCaption));
    titleFits();
    form->hide();
    form->PrepareChangeMode();
    form->show();
    titleFits();
    form->hide();
    form->PrepareSetMode(QStringLiteral("Иванов"));
    form->show();
    titleFits();
    form->hide();
    // The caption is restored by hand, because a failed EXPECT does not leave the case.
    DatabaseCaption = saved;
}

// A staff name of 100 letters (the most the database holds) is cut at its
// end in the list and never widens the window (it made it 923 px wide); the
// whole name is the list's hint.
TEST_P(Login, LongStaffNameKeepsTheWindowsWidth)
{
    addStaff(QStringLiteral("Иванов"));
    showLogin();
    QApplication::processEvents();
    const int usual = form->width();  // 470 px
    form->hide();
    // 10 characters plus 90 gives 100 in all.
    const QString name = QStringLiteral("Александр ") + QString(90, QChar(u'Щ'));
    addStaff(name);
    // A fresh form is built, since the old one was made before the long name existed.
    form = std::make_unique<TLoginAppForm>(*s);
    showLogin(name);
    QApplication::processEvents();
    // The box asks for the room of a line of text at most, and is content
    // with much less.
    EXPECT_LE(form->width(), std::max(usual, 640));
    EXPECT_LE(form->sizeHint().width(), std::max(usual, 640));
    EXPECT_LE(form->minimumSizeHint().width(), usual);
    auto *box = qobject_cast<ElidedComboBox *>(form->ComboBox1);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), name);
    // 0x2026 is the horizontal ellipsis, which shows that the name was cut at its end.
    EXPECT_TRUE(box->shownText().endsWith(QChar(0x2026))) << box->shownText().toStdString();
    EXPECT_EQ(box->toolTip(), name);
    // The box's right edge, mapped into the window's coordinates, must lie inside the window.
    EXPECT_LE(box->mapTo(form.get(), QPoint(box->width(), 0)).x(), form->width());
}

// The window opens centred on the screen, also while its owner (the main
// window at start-up) is not on the screen yet.
TEST_P(Login, OpensCentredEvenBeforeTheMainWindowIsShown)
{
    addStaff(QStringLiteral("Иванов"));
    QWidget owner;
    // The owner sits at the origin and is never shown, so a window centred on its owner would be
    // visibly off-centre.
    owner.setGeometry(0, 0, 10, 10);  // never shown
    TLoginAppForm login(*s, &owner);
    PasswordChangeMode = PasswordSetMode = false;
    login.show();
    QApplication::processEvents();
    const QRect screen = login.screen()->availableGeometry();
    const QPoint centre = login.frameGeometry().center();
    // A tolerance of 2 px allows for rounding of odd sizes.
    EXPECT_LE(std::abs(centre.x() - screen.center().x()), 2) << centre.x() << " " << screen.center().x();
    EXPECT_LE(std::abs(centre.y() - screen.center().y()), 2) << centre.y() << " " << screen.center().y();
    login.hide();
}

TEST_P(Login, LayoutFollowsTheChosenUsersPassword)
{
    // No password at all leads to the new-password layout with a confirmation field. A real hash
    // leads to plain entry. The empty password, in either form, disables entry and shows the
    // warning.
    addStaff(QStringLiteral("Без пароля"));
    addStaff(QStringLiteral("С паролем"), HashStaffPassword(QStringLiteral("p")));
    addStaff(QStringLiteral("Пустой пароль"), HashStaffPassword(QString()));
    addStaff(QStringLiteral("Старый пустой"), Blowfish->EncryptString(QString()));
    showLogin();

    choose(QStringLiteral("Без пароля"));
    EXPECT_EQ(form->CurrentLayout(), TLoginAppForm::Layout::NewPassword);
    EXPECT_EQ(form->Label2->text(), QStringLiteral("Новый пароль"));
    EXPECT_TRUE(form->MaskEdit2->isVisibleTo(form.get()));
    EXPECT_FALSE(form->Label_Warning->isVisibleTo(form.get()));

    choose(QStringLiteral("С паролем"));
    EXPECT_EQ(form->CurrentLayout(), TLoginAppForm::Layout::PasswordEntry);
    EXPECT_EQ(form->Label2->text(), QStringLiteral("Введите пароль"));
    EXPECT_FALSE(form->MaskEdit2->isVisibleTo(form.get()));
    EXPECT_FALSE(form->MaskEdit3->isVisibleTo(form.get()));
    EXPECT_TRUE(form->MaskEdit1->isEnabled());
    EXPECT_FALSE(form->Label_Warning->isVisibleTo(form.get()));

    for (const QString &name : {QStringLiteral("Пустой пароль"), QStringLiteral("Старый пустой")}) {
        choose(name);
        EXPECT_EQ(form->CurrentLayout(), TLoginAppForm::Layout::PasswordEntry);
        EXPECT_FALSE(form->MaskEdit1->isEnabled()) << name.toStdString();
        EXPECT_FALSE(form->Label2->isEnabled());
        EXPECT_TRUE(form->Label_Warning->isVisibleTo(form.get()));
        EXPECT_EQ(form->Label_Warning->text(), QStringLiteral("Пароль не установлен! Установите его через меню."));
    }
}

TEST_P(Login, RightPasswordLogsInWritesTheEntryRowAndStartsReports)
{
    // The rights list follows the column order of the administrator case below: OWN_ONLY,
    // READ_ONLY, FULL_ALL, EMAIL, SMS, CAN_DEL, CAN_EXCEL. The apostrophe in the name exercises
    // SQL quoting.
    const int id = addStaff(QStringLiteral("О'Брайен"), HashStaffPassword(QStringLiteral("Пароль")), {1, 3, 0, 1, 0, 0, 1});
    const QString stored = storedPassword(id);
    showLogin(QStringLiteral("О'Брайен"));
    type(QStringLiteral("Пароль"));
    form->BitBtn1Click();

    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(CurrentStaffId, id);
    EXPECT_EQ(CurrentStaffName, QStringLiteral("О'Брайен"));
    EXPECT_EQ(lastUserInIni(), QStringLiteral("О'Брайен"));
    // Only the value 1 grants: READ_ONLY = 3 does not.
    TStaffRights expected;
    expected.OwnOnly = true;
    expected.Email = true;
    expected.CanExcel = true;
    EXPECT_EQ(CurrentStaffRights(), expected);
    EXPECT_EQ(sessionRows(id, QStringLiteral("Вход")), 1);
    // The entry row is dated by the server's current_date.
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select VISIT_DATE from USER_SESSIONS where ID_STAFF = ?"), {id}),
              s->SelectString(QStringLiteral("select current_date from rdb$database")));
    EXPECT_EQ(storedPassword(id), stored) << "a hash stays as it is";
    ASSERT_NE(ActivityThread, nullptr);
    EXPECT_EQ(ActivityThread->UserName(), QStringLiteral("О'Брайен"));
    EXPECT_EQ(activityStatus(id), ActivityStatusConnected);
    EXPECT_TRUE(form->MaskEdit1->text().isEmpty()) << "no typed password outlives the window";
}

TEST_P(Login, WrongPasswordIsRefusedTwiceAndTheWindowStays)
{
    const int id = addStaff(QStringLiteral("Петров"), HashStaffPassword(QStringLiteral("right")));
    showLogin(QStringLiteral("Петров"));
    type(QStringLiteral("Right"));
    form->BitBtn1Click();

    // Two messages appear: the form's own, then the refusal reported for the login. "Right" fails
    // because comparison is case-sensitive.
    ASSERT_EQ(answers.shown.size(), 2u);
    EXPECT_EQ(answers.shown[0].text, QStringLiteral("Введённый Вами пароль неверен! Попробуйте ещё раз."));
    EXPECT_EQ(answers.shown[0].title, QStringLiteral("Внимание"));
    EXPECT_EQ(answers.shown[1].text, QStringLiteral("Неправильный логин/пароль!"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(sessionRows(id, QStringLiteral("Вход")), 0);
    EXPECT_TRUE(CurrentStaffName.isEmpty());
    // A refused attempt gives neither the user's id nor his rights.
    EXPECT_EQ(CurrentStaffId, 1);
    EXPECT_EQ(CurrentStaffRights(), TStaffRights{});
    ASSERT_NE(ActivityThread, nullptr);
    EXPECT_TRUE(ActivityThread->UserName().isEmpty());
    // -1: a refused attempt leaves no activity row.
    EXPECT_EQ(activityStatus(id), -1);

    answers.clear();
    // The same window accepts the right password on the next click.
    type(QStringLiteral("right"));
    form->BitBtn1Click();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ActivityThread->UserName(), QStringLiteral("Петров"));
}

TEST_P(Login, OldCipherFormIsAcceptedOnceAndReplacedByTheHash)
{
    const int id = addStaff(QStringLiteral("Сидоров"), Blowfish->EncryptString(QStringLiteral("старый")));
    const QString old = storedPassword(id);

    // A wrong password leaves the old form alone.
    showLogin(QStringLiteral("Сидоров"));
    type(QStringLiteral("другой"));
    form->BitBtn1Click();
    EXPECT_EQ(answers.texts(), (QStringList{QStringLiteral("Введённый Вами пароль неверен! Попробуйте ещё раз."),
                                            QStringLiteral("Неправильный логин/пароль!")}));
    // A wrong password must not rewrite the column.
    EXPECT_EQ(storedPassword(id), old);

    answers.clear();
    type(QStringLiteral("старый"));
    form->BitBtn1Click();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    const QString now = storedPassword(id);
    // After a right password, the column holds a hash that checks against the same password.
    EXPECT_TRUE(IsPasswordHash(now)) << now.toStdString();
    EXPECT_EQ(CheckStaffPassword(now, QStringLiteral("старый")), TPasswordCheck::Match);
    EXPECT_EQ(ActivityThread->UserName(), QStringLiteral("Сидоров")) << "DO_LOGIN accepted the new form";

    // The next login works with the hash; the old cipher text no longer does.
    ActivityThread->DoLogout();
    // After logout, the old cipher text is refused with 0, and the proof of the new hash is
    // accepted with 1.
    EXPECT_EQ(ActivityThread->DoLogin(QStringLiteral("Сидоров"), old), 0);
    EXPECT_EQ(ActivityThread->DoLogin(QStringLiteral("Сидоров"), LoginProof(now, QStringLiteral("старый"))), 1);
}

TEST_P(Login, FirstPasswordIsSetWithConfirmationAndWithoutSessionRow)
{
    const int id = addStaff(QStringLiteral("Новичок"));
    struct Case {
        QString pw, confirm, message;
    } refusals[] = {
        {QString(), QString(), QStringLiteral("Пароль не может быть пустым!")},
        {QStringLiteral("abc"), QStringLiteral("abd"), QStringLiteral("Введены разные пароли!")},
        {QStringLiteral("abc"), QString(), QStringLiteral("Необходимо ввести подтверждение нового пароля!")},
    };
    showLogin(QStringLiteral("Новичок"));
    // Each refusal shows its own message followed by the login refusal. The window stays open and
    // the column stays empty.
    for (const Case &c : refusals) {
        answers.clear();
        type(c.pw, c.confirm);
        form->BitBtn1Click();
        // DO_LOGIN is asked all the same and refuses.
        EXPECT_EQ(answers.texts(), (QStringList{c.message, QStringLiteral("Неправильный логин/пароль!")}));
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(storedPassword(id).isEmpty());
    }

    answers.clear();
    type(QStringLiteral("abc"), QStringLiteral("abc"));
    form->BitBtn1Click();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(CheckStaffPassword(storedPassword(id), QStringLiteral("abc")), TPasswordCheck::Match);
    // Setting the first password logs in without writing an entry row.
    EXPECT_EQ(sessionRows(id, QStringLiteral("Вход")), 0);
    EXPECT_EQ(CurrentStaffName, QStringLiteral("Новичок"));
    EXPECT_EQ(lastUserInIni(), QStringLiteral("Новичок"));
    EXPECT_EQ(ActivityThread->UserName(), QStringLiteral("Новичок"));
}

TEST_P(Login, AdministratorGetsHisSetWhateverHisColumnsSay)
{
    // Every right column is set against the administrator, yet he still receives
    // AdministratorRights.
    s->ExecSQLP(QStringLiteral("update STAFFS set STAFF_PSWD = ?, OWN_ONLY = 1, READ_ONLY = 1, FULL_ALL = 0, EMAIL = 0, "
                               "SMS = 0, CAN_DEL = 0, CAN_EXCEL = 0 where ID_STAFF = 1"),
                {HashStaffPassword(QStringLiteral("admin"))});
    showLogin(QStringLiteral("Администратор"));
    type(QStringLiteral("admin"));
    form->BitBtn1Click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(CurrentStaffId, 1);
    EXPECT_EQ(CurrentStaffRights(), AdministratorRights());
}

TEST_P(Login, EmptyPasswordUserEntersWithoutTyping)
{
    const int id = addStaff(QStringLiteral("Гость"), HashStaffPassword(QString()));
    showLogin(QStringLiteral("Гость"));
    // Entry is disabled, so OK is pressed without typing anything.
    ASSERT_FALSE(form->MaskEdit1->isEnabled());
    form->BitBtn1Click();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(CurrentStaffId, id);
    EXPECT_EQ(ActivityThread->UserName(), QStringLiteral("Гость"));
}

TEST_P(Login, CancelAtStartUpAsksTheProgramToEnd)
{
    // The zero timer fires once ExecuteLogin's modal loop is running, and presses Cancel from
    // inside it.
    QTimer::singleShot(0, form.get(), [this] { form->BitBtn2->click(); });
    EXPECT_EQ(form->ExecuteLogin(), QDialog::Rejected);
    EXPECT_TRUE(form->TerminateRequested);
    EXPECT_EQ(ActivityThread, nullptr) << "no OK, no thread";
}

TEST_P(Login, ChangeModeChecksTheOldPasswordAndStoresTheNewHash)
{
    // qz.ini names Петров, so the change mode opens on him with the list locked.
    const int id = addStaff(QStringLiteral("Петров"), Blowfish->EncryptString(QStringLiteral("old")));
    TIniFile(iniPath()).WriteString(QStringLiteral("Options"), QStringLiteral("Staff"), QStringLiteral("Петров"));

    QStringList seen;
    // Every check runs inside the timer because ExecuteChangePassword is modal. The loop stops
    // when a success closes the window; if a step failed and the window is still open, reject ends
    // the loop.
    QTimer::singleShot(0, form.get(), [&] {
        EXPECT_EQ(form->CurrentLayout(), TLoginAppForm::Layout::Change);
        EXPECT_FALSE(form->ComboBox1->isEnabled());
        EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("Петров"));
        EXPECT_TRUE(form->MaskEdit3->isVisibleTo(form.get()));
        EXPECT_EQ(form->Label2->text(), QStringLiteral("Новый пароль"));
        struct Step {
            QString old, pw, confirm, message;
        } steps[] = {
            {QStringLiteral("old"), QString(), QString(), QStringLiteral("Пароль не может быть пустым!")},
            {QStringLiteral("OLD"), QStringLiteral("new"), QStringLiteral("new"),
             QStringLiteral("Введённый старый пароль неверен! Попробуйте ещё раз.")},
            {QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("neu"), QStringLiteral("Введены разные пароли!")},
            {QStringLiteral("old"), QStringLiteral("new"), QString(),
             QStringLiteral("Необходимо ввести подтверждение нового пароля!")},
            {QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("Вы сменили пароль!   ")},
        };
        for (const Step &st : steps) {
            answers.clear();
            form->MaskEdit3->setText(st.old);
            form->MaskEdit1->setText(st.pw);
            form->MaskEdit2->setText(st.confirm);
            form->BitBtn1->click();
            // seen records each step's messages for the text printed on failure.
            seen << answers.texts().join('|');
            // Change mode shows exactly one message per step; unlike login, no refusal message
            // follows.
            EXPECT_EQ(answers.texts(), QStringList{st.message});
            if (!form->isVisible())
                break;
        }
        if (form->isVisible())
            form->reject();
    });
    EXPECT_EQ(form->ExecuteChangePassword(), QDialog::Accepted) << seen.join(" / ").toStdString();
    EXPECT_EQ(CheckStaffPassword(storedPassword(id), QStringLiteral("new")), TPasswordCheck::Match);
    EXPECT_FALSE(PasswordChangeMode);
    EXPECT_FALSE(PasswordSetMode);
    // The final success message carries the title Информация.
    EXPECT_EQ(answers.shown.back().title, QStringLiteral("Информация"));
}

TEST_P(Login, SetModeAcceptsAnEmptyPasswordThatThenEntersWithTheWarning)
{
    const int id = addStaff(QStringLiteral("Петров"), HashStaffPassword(QStringLiteral("x")));
    // Showing after PrepareSetMode lists only the chosen user.
    form->PrepareSetMode(QStringLiteral("Петров"));
    form->show();
    EXPECT_EQ(form->ComboBox1->count(), 1) << "the show handler leaves the set mode alone";
    EXPECT_FALSE(form->MaskEdit3->isVisibleTo(form.get()));
    EXPECT_TRUE(form->MaskEdit2->isVisibleTo(form.get()));
    type(QStringLiteral("a"), QStringLiteral("b"));
    form->BitBtn1Click();
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("Введены разные пароли!")});
    answers.clear();
    // Set mode accepts an empty password, which the first-password login refuses.
    type(QString(), QString());
    form->BitBtn1Click();
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("Вы сменили пароль!   ")});
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(StoredPasswordIsEmpty(storedPassword(id)));
    EXPECT_FALSE(PasswordSetMode || PasswordChangeMode);

    // The next login of this user disables entry and shows the warning.
    showLogin(QStringLiteral("Петров"));
    EXPECT_TRUE(form->Label_Warning->isVisibleTo(form.get()));
    EXPECT_FALSE(form->MaskEdit1->isEnabled());
}

// Every case runs once for each mode in QZ_BOTH_MODES, named by ModeParamName.
INSTANTIATE_TEST_SUITE_P(Modes, Login, QZ_BOTH_MODES, qztest::ModeParamName());
