/*
 * Builds the grid's find dialog, which stays open beside the grid (non-modal), and hands the
 * user's choices to the grid's own FindNext. The main window's find command posts any pending edit
 * on the current page, creates the single dialog on first use and calls Execute with that page's
 * grid. Execute stores the grid, sets the captions (which also refills the direction and match
 * boxes) and rebuilds the field list from the grid's visible columns. Each press of the find
 * button then reads the controls as they are at that moment, so any change between presses applies
 * to the next search.
 */
#include "finddlg.h"

#include "dbgrideh.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The one dialog instance. It is created by ToolButton_findClick and reused for later searches;
// LangFindDialog does nothing while it is null.
TDBGridEhFindDlg *DBGridEhFindDlg = nullptr;

TDBGridEhFindDlg::TDBGridEhFindDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("DBGridEhFindDlg");
    // Not modal: Execute uses show(), not exec(), so the user can go on working in the grid
    // between presses of the find button.
    setModal(false);
    auto *g = new QGridLayout(this);
    auto label = [&](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    Label1 = label("Label1");
    Label2 = label("Label2");
    Label3 = label("Label3");
    cbMatchTypeLabel = label("cbMatchType");
    cbText = new QLineEdit(this);
    cbText->setObjectName("cbText");
    // The columns' captions are the user's: a long one is cut.
    cbFindIn = new ElidedComboBox(this);
    cbFindIn->setObjectName("cbFindIn");
    cbDirection = new QComboBox(this);
    cbDirection->setObjectName("cbDirection");
    cbMatchType = new QComboBox(this);
    cbMatchType->setObjectName("cbMatchTypeBox");
    cbCharCase = new QCheckBox(this);
    cbCharCase->setObjectName("cbCharCase");
    bFind = new QPushButton(this);
    bFind->setObjectName("bFind");
    bFind->setDefault(true);
    bCancel = new QPushButton(this);
    bCancel->setObjectName("bCancel");
    // The labels' access keys ("Fi&nd What:") lead to their boxes; a label
    // without a partner would show the ampersand itself.
    Label1->setBuddy(cbText);
    Label2->setBuddy(cbFindIn);
    Label3->setBuddy(cbDirection);
    cbMatchTypeLabel->setBuddy(cbMatchType);
    g->addWidget(Label1, 0, 0);
    g->addWidget(cbText, 0, 1);
    g->addWidget(Label2, 1, 0);
    g->addWidget(cbFindIn, 1, 1);
    g->addWidget(Label3, 2, 0);
    g->addWidget(cbDirection, 2, 1);
    g->addWidget(cbMatchTypeLabel, 3, 0);
    g->addWidget(cbMatchType, 3, 1);
    g->addWidget(cbCharCase, 4, 1);
    auto *b = new QHBoxLayout;
    b->addStretch();
    b->addWidget(bFind);
    b->addWidget(bCancel);
    g->addLayout(b, 5, 0, 1, 2);
    connect(bFind, &QPushButton::clicked, this, [this] {
        // The dialog stays open while the user works on: a search from a
        // client's card saves what the card holds first, as the move to the
        // next client does; a refused save keeps the card and finds nothing.
        auto *form = qobject_cast<TMainForm *>(parentWidget());
        try {
            // The check applies only to the client grid while the client card is shown; a search
            // in any other grid starts at once.
            if (form && grid_ == form->DBGrid1 && form->CardOnView() && !form->SaveCardBeforeLeaving())
                return;
            if (!FindNext())
                dlg::information(CurrentLang == "rus" ? QStringLiteral("Текст не найден")
                                                      : QStringLiteral("Text not found"));
        } catch (const AbortError &) {
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        }
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::close);
}

void TDBGridEhFindDlg::Execute(TDBGridEh *grid)
{
    grid_ = grid;
    // The global is set here as well, so LangFindDialog below finds this instance even if it was
    // created outside ToolButton_findClick.
    DBGridEhFindDlg = this;
    // Captions first: LangFindDialog also clears and refills the direction and match boxes, which
    // puts both back on their first items (down, any part of field).
    LangFindDialog();
    cbText->clear();
    cbFindIn->clear();
    // Item data -1 means all fields. Each column item carries the column's index in the grid's
    // column list, so hidden columns leave gaps: with column 1 hidden, the items carry -1, 0, 2.
    cbFindIn->addItem(CurrentLang == "rus" ? QStringLiteral("<Все поля>") : QStringLiteral("<All fields>"), -1);
    for (int i = 0; grid && i < grid->Columns().Count(); ++i)
        if (grid->Columns()[i]->Visible())
            cbFindIn->addItem(grid->Columns()[i]->ShortCaption(), i);
    // No preset field: the search looks at every visible column, from the
    // current row on.
    cbFindIn->setCurrentIndex(0);
    show();
    raise();
}

bool TDBGridEhFindDlg::FindNext()
{
    // An empty text never searches. The caller then shows the text-not-found message.
    if (!grid_ || cbText->text().isEmpty())
        return false;
    // The match box's index 1 is the whole-field choice and the direction box's index 0 is down.
    // The field box's item data goes to the grid unchanged.
    return grid_->FindNext(cbText->text(), cbFindIn->currentData().toInt(), cbCharCase->isChecked(),
                           cbMatchType->currentIndex() == 1, cbDirection->currentIndex() == 0);
}

void LangFindDialog()
{
    TDBGridEhFindDlg *d = DBGridEhFindDlg;
    if (!d)
        return;
    const bool rus = CurrentLang == QLatin1String("rus");
    d->setWindowTitle(rus ? QStringLiteral("Поиск") : QStringLiteral("Find text"));
    d->Label1->setText(rus ? QStringLiteral("Образец") : QStringLiteral("Fi&nd What:"));
    d->Label2->setText(rus ? QStringLiteral("Поле") : QStringLiteral("Find &in:"));
    d->Label3->setText(rus ? QStringLiteral("Просмотр") : QStringLiteral("Sea&rch:"));
    d->cbMatchTypeLabel->setText(rus ? QStringLiteral("Совпадение") : QStringLiteral("Matc&h:"));
    d->cbCharCase->setText(rus ? QStringLiteral("С учетом регистра") : QStringLiteral("Match &Case"));
    d->bFind->setText(rus ? QStringLiteral("На&йти далее") : QStringLiteral("&Find next"));
    d->bCancel->setText(rus ? QStringLiteral("Закрыть") : QStringLiteral("Close"));
    // Both lists are rebuilt on each language switch, so the selection falls back to index 0.
    // FindNext reads these boxes by position, so both language lists must keep the same order.
    d->cbDirection->clear();
    d->cbDirection->addItems(rus ? QStringList{QStringLiteral("Вниз"), QStringLiteral("Вверх")}
                                 : QStringList{QStringLiteral("Down"), QStringLiteral("Up")});
    d->cbMatchType->clear();
    d->cbMatchType->addItems(rus ? QStringList{QStringLiteral("С любой частью поля"), QStringLiteral("Целиком")}
                                 : QStringList{QStringLiteral("Any part of field"), QStringLiteral("Whole field")});
}

void TMainForm::ToolButton_findClick()
{
    TDBGridEh *grid = nullptr;
    // Only the clients page and the tasks page have a grid to search; on any other page the
    // command does nothing.
    if (PageControl1->currentWidget() == FirmsSheet) {
        // An edit in progress is posted first, so the search runs over stored values. The active
        // check keeps post from being called on a closed data set.
        if (QueryClients.state() != fb::DataSet::State::Browse && QueryClients.active())
            QueryClients.post();
        grid = DBGrid1;
    } else if (PageControl1->currentWidget() == TabSheet_Task) {
        if (Query_tasks.state() != fb::DataSet::State::Browse && Query_tasks.active())
            Query_tasks.post();
        grid = DBGridEh_tasks;
    }
    if (!grid)
        return;
    if (!DBGridEhFindDlg)
        DBGridEhFindDlg = new TDBGridEhFindDlg(this);
    DBGridEhFindDlg->Execute(grid);
}

void TMainForm::BD_FindClick()
{
    // The menu item is the tool bar's button: the same list, and enabled
    // where the button is.
    ToolButton_findClick();
}
