// Message boxes and questions.  The program shows real dialogs; tests install
// a scripted responder that records every text and gives the answers.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

namespace dlg {

enum class Kind { Information, Warning, Error, YesNo, OkCancel, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

struct Shown {
    Kind kind;
    QString title;
    QString text;
    Answer defaultButton = Answer::Ok;  // the button Enter presses
};

// Every box goes through here.  Returns the button pressed (Ok for the plain
// boxes).
Answer show(Kind kind, const QString &title, const QString &text);
// The same with the button that Enter presses (a question whose safe answer
// is "Нет" defaults to it).
Answer show(Kind kind, const QString &title, const QString &text, Answer defaultButton);

inline void information(const QString &text, const QString &title = QStringLiteral("Информация")) { show(Kind::Information, title, text); }
inline void warning(const QString &text, const QString &title = QStringLiteral("Внимание")) { show(Kind::Warning, title, text); }
inline void error(const QString &text, const QString &title = QStringLiteral("Ошибка")) { show(Kind::Error, title, text); }
inline bool yesNo(const QString &text, const QString &title = QStringLiteral("Подтверждение")) { return show(Kind::YesNo, title, text) == Answer::Yes; }
inline bool okCancel(const QString &text, const QString &title = QStringLiteral("Подтверждение")) { return show(Kind::OkCancel, title, text) == Answer::Ok; }

// Boxes that no one will answer (the run is ending by a termination signal,
// and a box would hold its end): while take(box) returns true, show() puts
// nothing up and takes the cautious answer ("Нет", "Отмена"); take reports
// the box where it sees fit.  Empty: every box is shown.
void SetUnanswered(std::function<bool(const Shown &box)> take);

// Test responder: while installed, no window is shown; each box is recorded
// and answered by the next queued answer (or by the default: Yes/Ok).
class ScriptedResponder {
public:
    ScriptedResponder();
    ~ScriptedResponder();
    void queue(Answer a) { answers.push_back(a); }
    std::deque<Answer> answers;
    Answer defaultAnswer = Answer::Yes;
    // With no queued answer, answer as Enter does: the box's default button.
    bool pressEnter = false;
    std::vector<Shown> shown;
    QStringList texts() const;
    void clear() { shown.clear(); }
};

}  // namespace dlg
