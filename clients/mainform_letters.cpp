// The main window's letters from a template: the tool button, the "Задачи"
// item and the template window of "Настройки".  The work itself is in
// documents/letters*.
#include "closehold.h"
#include "letterforms.h"
#include "letters.h"
#include "mainform.h"

void TMainForm::ConnectLetterCommands()
{
    connect(toolButton("ToolButton_Letter"), &QToolButton::clicked, this, [this] { ToolButton_LetterClick(); });
    for (const char *name : {"N2", "N9"}) {
        QAction *a = action(QString::fromLatin1(name));
        a->setEnabled(true);
        if (QString::fromLatin1(name) == QLatin1String("N2"))
            connect(a, &QAction::triggered, this, [this] { N2Click(); });
        else
            connect(a, &QAction::triggered, this, [this] { N9Click(); });
    }
}

void TMainForm::ToolButton_LetterClick()
{
    LetterRunHooks hooks;
    hooks.countList = [this] { return CountFilteredRecords(QueryClients); };
    hooks.afterStop = [this] {
        QueryClients.fullRefresh();
        Fill_ComboBox_Filter();
    };
    hooks.afterRun = [this] { QueryClientsAfterScroll(); };
    hooks.beforeRow = onLetterRow;
    // The letters' window stays on top of the main window: a close asked
    // for meanwhile asks its question once the letters are made.
    const CloseRequestHold hold;
    MakeLetters(this, QueryClients, TableOptions, hooks);
}

void TMainForm::N2Click()
{
    ToolButton_LetterClick();
}

void TMainForm::N9Click()
{
    EnsureLetterPatternForm(FIB_DB, this)->exec();
}
