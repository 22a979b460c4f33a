#include "dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <mutex>

namespace dlg {

static ScriptedResponder *g_responder = nullptr;
static std::recursive_mutex g_mutex;

ScriptedResponder::ScriptedResponder()
{
    std::lock_guard lock(g_mutex);
    g_responder = this;
}

ScriptedResponder::~ScriptedResponder()
{
    std::lock_guard lock(g_mutex);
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

Answer show(Kind kind, const QString &title, const QString &text)
{
    {
        std::lock_guard lock(g_mutex);
        if (g_responder) {
            g_responder->shown.push_back({kind, title, text});
            Answer a = g_responder->defaultAnswer;
            if (!g_responder->answers.empty()) {
                a = g_responder->answers.front();
                g_responder->answers.pop_front();
            }
            if (kind == Kind::Information || kind == Kind::Warning || kind == Kind::Error)
                return Answer::Ok;
            if (kind == Kind::OkCancel && (a == Answer::Yes))
                a = Answer::Ok;
            if ((kind == Kind::YesNo || kind == Kind::YesNoCancel) && a == Answer::Ok)
                a = Answer::Yes;
            return a;
        }
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qWarning("%s: %s", qPrintable(title), qPrintable(text));
        return kind == Kind::YesNo || kind == Kind::YesNoCancel ? Answer::No : Answer::Cancel;
    }
    switch (kind) {
    case Kind::Information:
        QMessageBox::information(nullptr, title, text);
        return Answer::Ok;
    case Kind::Warning:
        QMessageBox::warning(nullptr, title, text);
        return Answer::Ok;
    case Kind::Error:
        QMessageBox::critical(nullptr, title, text);
        return Answer::Ok;
    case Kind::YesNo:
        return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? Answer::Yes
                   : Answer::No;
    case Kind::YesNoCancel: {
        auto r = QMessageBox::question(nullptr, title, text,
                                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        return r == QMessageBox::Yes ? Answer::Yes : r == QMessageBox::No ? Answer::No : Answer::Cancel;
    }
    case Kind::OkCancel:
        return QMessageBox::question(nullptr, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok
                   ? Answer::Ok
                   : Answer::Cancel;
    }
    return Answer::Cancel;
}

}  // namespace dlg
