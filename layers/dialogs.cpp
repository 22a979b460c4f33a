/*
 * Routes every message box and question through one function, which takes one of four paths. It
 * records and answers the box for an installed scripted responder, or lets an unanswered-box hook
 * decline it, or prints it when no real window can be drawn, or else runs a modal QMessageBox. The
 * responder and the hook are process-wide globals guarded by one mutex. A ScriptedResponder
 * installs itself when constructed and withdraws when destroyed. The three-argument show picks the
 * Enter button from the kind and forwards to the four-argument one.
 */
#include "dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <mutex>

namespace dlg {

// The responder show() answers through; the most recently constructed ScriptedResponder replaces
// any earlier one.
static ScriptedResponder *g_responder = nullptr;
static std::function<bool(const Shown &)> g_unanswered;
// Recursive, so a take hook that itself calls show() on the same thread locks again instead of
// deadlocking.
static std::recursive_mutex g_mutex;

void SetUnanswered(std::function<bool(const Shown &box)> take)
{
    std::lock_guard lock(g_mutex);
    g_unanswered = std::move(take);
}

ScriptedResponder::ScriptedResponder()
{
    std::lock_guard lock(g_mutex);
    g_responder = this;
}

ScriptedResponder::~ScriptedResponder()
{
    std::lock_guard lock(g_mutex);
    // Cleared only while this responder is still the installed one, so destroying an older
    // responder leaves a newer one in place.
    if (g_responder == this)
        g_responder = nullptr;
}

QStringList ScriptedResponder::texts() const
{
    QStringList out;
    for (const auto &s : shown)
        out << s.text;
    return out;
}

namespace {

Answer naturalDefault(Kind kind)
{
    // Yes for the kinds that have a Yes button, Ok for OkCancel and the plain boxes.
    return kind == Kind::YesNo || kind == Kind::YesNoCancel ? Answer::Yes : Answer::Ok;
}

Answer cautiousAnswer(Kind kind)
{
    return kind == Kind::YesNo || kind == Kind::YesNoCancel ? Answer::No : Answer::Cancel;
}

}  // namespace

Answer show(Kind kind, const QString &title, const QString &text)
{
    return show(kind, title, text, naturalDefault(kind));
}

Answer show(Kind kind, const QString &title, const QString &text, Answer defaultButton)
{
    {
        // The lock covers only the responder and hook checks and is released before a real box
        // runs its own event loop.
        std::lock_guard lock(g_mutex);
        if (g_responder) {
            g_responder->shown.push_back({kind, title, text, defaultButton});
            // A queued answer wins over both; pressEnter picks the box's default button, otherwise
            // the responder's defaultAnswer is used.
            Answer a = g_responder->pressEnter ? defaultButton : g_responder->defaultAnswer;
            if (!g_responder->answers.empty()) {
                a = g_responder->answers.front();
                g_responder->answers.pop_front();
            }
            // Plain boxes are still recorded and still use up a queued answer, yet they return Ok.
            if (kind == Kind::Information || kind == Kind::Warning || kind == Kind::Error)
                return Answer::Ok;
            // Answers are fitted to the kind: with defaultAnswer Yes an OkCancel box gets Ok, and
            // a queued Ok on a YesNo box becomes Yes.
            if (kind == Kind::OkCancel && (a == Answer::Yes))
                a = Answer::Ok;
            if ((kind == Kind::YesNo || kind == Kind::YesNoCancel) && a == Answer::Ok)
                a = Answer::Yes;
            return a;
        }
        // The hook sees the box without it being recorded; true skips the box with No or Cancel.
        if (g_unanswered && g_unanswered(Shown{kind, title, text, defaultButton}))
            return cautiousAnswer(kind);
    }
    // No one to answer a box: without a window system (or on the "minimal"
    // one, which draws nowhere) the text goes to the error output and the
    // cautious answer is taken, so the program never waits for a click that
    // cannot come.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() == QLatin1String("minimal")) {
        qWarning("%s: %s", qPrintable(title), qPrintable(text));
        return cautiousAnswer(kind);
    }
    QMessageBox::Icon icon = QMessageBox::Question;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case Kind::Information:
        icon = QMessageBox::Information;
        break;
    case Kind::Warning:
        icon = QMessageBox::Warning;
        break;
    case Kind::Error:
        icon = QMessageBox::Critical;
        break;
    case Kind::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case Kind::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case Kind::OkCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    }
    // Over the window the user works in, and wide enough for the whole
    // title in the title bar.
    QMessageBox box(icon, title, text, buttons, QApplication::activeWindow());
    // Messages carry values from files, the database and peers: shown as
    // they are, never as rich text.
    box.setTextFormat(Qt::PlainText);
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        // A zero-height spacer spanning every column in a new last row sets the least width: a
        // title 200 pixels wide asks for 340.
        const int titleWidth = box.fontMetrics().horizontalAdvance(title) + 140;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    QMessageBox::StandardButton def = QMessageBox::NoButton;
    switch (defaultButton) {
    case Answer::Yes: def = QMessageBox::Yes; break;
    case Answer::No: def = QMessageBox::No; break;
    case Answer::Ok: def = QMessageBox::Ok; break;
    case Answer::Cancel: def = QMessageBox::Cancel; break;
    }
    // A default the box has no button for is left unset: Yes asked of an Information box, which
    // has only Ok, changes nothing.
    if (buttons.testFlag(def))
        box.setDefaultButton(def);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    // Escape or the close button: No for YesNo, Cancel for YesNoCancel and OkCancel.
    default:
        return kind == Kind::YesNo ? Answer::No : Answer::Cancel;
    }
    return Answer::Cancel;
}

}  // namespace dlg
