/*
 * Runs the filter dialog over the dialog's own descriptor desc_. FormShow splits the fields into
 * the available list (inactive fields) and the chosen list (active fields), and each list item
 * carries the address of its TFilterField. Adding a field first runs the date or general condition
 * editor on it, and only on acceptance marks the field active and moves its item; removing one or
 * clearing all switches fields back off. The memo below shows the first selected chosen field,
 * rebuilt by ShowCondition after each change. Captions are set in Russian here and switched by
 * LangFilterDialog through the global FilterDlg.
 */
#include "filterdlg.h"

#include "conditiondlg.h"
#include "globals.h"
#include "windowplace.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

// The one dialog LangFilterDialog relabels; the destructor resets it only while it still points at
// that dialog.
TFilterDlg *FilterDlg = nullptr;

TFilterDlg::TFilterDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("FilterDlg");
    setWindowTitle(QStringLiteral("Фильтр"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(552, 295);

    auto make = [this](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    SrcLabel = make(new QLabel(QStringLiteral("Доступные поля:"), this), "SrcLabel");
    DstLabel = make(new QLabel(QStringLiteral("Отбор по полям:"), this), "DstLabel");
    Label1 = make(new QLabel(QStringLiteral("Условие отбора:"), this), "Label1");
    SrcList = make(new QListWidget(this), "SrcList");
    DstList = make(new QListWidget(this), "DstList");
    for (QListWidget *l : {SrcList, DstList})
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    IncludeBtn = make(new QPushButton(QStringLiteral("Добавить условие >"), this), "IncludeBtn");
    ExcludeBtn = make(new QPushButton(QStringLiteral("< Снять условие"), this), "ExcludeBtn");
    ExAllBtn = make(new QPushButton(QStringLiteral("Очистить фильтр"), this), "ExAllBtn");
    SpeedButton1 = make(new QPushButton(QStringLiteral("Условие отбора"), this), "SpeedButton1");
    ExcludeBtn->setEnabled(false);
    ExAllBtn->setEnabled(false);
    SpeedButton1->setEnabled(false);
    CondMemo = make(new QPlainTextEdit(this), "CondMemo");
    CondMemo->setReadOnly(true);
    OKBtn = make(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = make(new QPushButton(QStringLiteral("Отмена"), this), "CancelBtn");
    // Only OK is default, so Enter accepts the dialog instead of pressing whichever button has
    // focus.
    for (QPushButton *b : {IncludeBtn, ExcludeBtn, ExAllBtn, SpeedButton1, CancelBtn})
        b->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(SrcLabel, 0, 0);
    grid->addWidget(DstLabel, 0, 2);
    grid->addWidget(SrcList, 1, 0);
    auto *mid = new QVBoxLayout;
    mid->addWidget(IncludeBtn);
    mid->addWidget(ExcludeBtn);
    mid->addWidget(ExAllBtn);
    mid->addWidget(SpeedButton1);
    mid->addStretch();
    grid->addLayout(mid, 1, 1);
    grid->addWidget(DstList, 1, 2);
    auto *root = new QVBoxLayout(this);
    root->addLayout(grid, 1);
    root->addWidget(Label1);
    root->addWidget(CondMemo);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    root->addLayout(buttons);

    // Indexed by the comparison code (fcEqual 0 to fcLessEq 5) and by the join code, so their
    // order must follow those codes.
    SignTexts = {QStringLiteral("="), QStringLiteral(">"), QStringLiteral("<"),
                 QStringLiteral("<>"), QStringLiteral(">="), QStringLiteral("<=")};
    JoinTexts = {QString(), QStringLiteral("И"), QStringLiteral("ИЛИ")};

    connect(IncludeBtn, &QPushButton::clicked, this, [this] { IncludeBtnClick(); });
    connect(ExcludeBtn, &QPushButton::clicked, this, [this] { ExcludeBtnClick(); });
    connect(ExAllBtn, &QPushButton::clicked, this, [this] { ExAllBtnClick(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    // Double-clicking an available field adds a condition and double-clicking a chosen one edits
    // it; a single click on a chosen field only refreshes the memo.
    connect(SrcList, &QListWidget::itemDoubleClicked, this, [this] { IncludeBtnClick(); });
    connect(DstList, &QListWidget::itemDoubleClicked, this, [this] { SpeedButton1Click(); });
    connect(DstList, &QListWidget::itemClicked, this, [this] { ShowCondition(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TFilterDlg::~TFilterDlg()
{
    if (FilterDlg == this)
        FilterDlg = nullptr;
}

void TFilterDlg::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Only a show requested by the program rebuilds the lists; a spontaneous one from the window
    // system, such as restoring the window, keeps the current lists and selection.
    if (!e->spontaneous())
        FormShow();
}

TFilterField *TFilterDlg::ItemField(const QListWidgetItem *item)
{
    // Items store the field's address as an integer under Qt::UserRole; the descriptor owns the
    // field, so the pointer holds only while desc_ keeps it.
    return item ? reinterpret_cast<TFilterField *>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

void TFilterDlg::FormShow()
{
    SrcList->clear();
    DstList->clear();
    for (int i = 0; i < desc_.Count(); ++i) {
        auto *item = new QListWidgetItem(desc_.Strings(i));
        // Active fields start in the chosen list and the rest in the available one, both in
        // descriptor order.
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(desc_.Objects(i))));
        (desc_.Objects(i)->Active ? DstList : SrcList)->addItem(item);
    }
    // Both lists show every caption whole, and a dozen of them at once.
    int widest = 0;
    for (int i = 0; i < desc_.Count(); ++i)
        widest = std::max(widest, SrcList->fontMetrics().horizontalAdvance(desc_.Strings(i)));
    for (QListWidget *l : {SrcList, DstList}) {
        const int frame = 2 * l->frameWidth();
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Widest caption plus both frame edges, a vertical scroll bar and 12 pixels, so no caption
        // is cut even with the bar shown; a 150-pixel caption, 1-pixel frame and 16-pixel bar give
        // 150+2+16+12 = 180.
        l->setMinimumWidth(widest + frame + l->verticalScrollBar()->sizeHint().width() + 12);
        l->setMinimumHeight(12 * l->fontMetrics().height() + frame);
    }
    // Grown for its lists, the window stays centred over its owner and on
    // the screen.
    if (isVisible())
        RecentreGrownWindow(this);
    SetButtons();
    ShowCondition();
}

void TFilterDlg::SetButtons()
{
    IncludeBtn->setEnabled(SrcList->count() > 0);
    ExcludeBtn->setEnabled(DstList->count() > 0);
    ExAllBtn->setEnabled(DstList->count() > 0);
    // The condition of a chosen field is edited only when there is one.
    SpeedButton1->setEnabled(DstList->count() > 0);
}

int TFilterDlg::firstSelected(QListWidget *list) const
{
    // With extended selection several rows may be selected; every button acts on the lowest
    // selected row only.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            return i;
    return -1;
}

void TFilterDlg::moveItem(QListWidget *from, int row, QListWidget *to)
{
    // The item is appended at the end of the target and becomes its only selection and current
    // item.
    QListWidgetItem *item = from->takeItem(row);
    to->clearSelection();
    to->addItem(item);
    item->setSelected(true);
    to->setCurrentItem(item);
    // The source keeps a selection at the same place, as far as it goes.
    from->clearSelection();
    if (from->count() > 0) {
        // Taking row 3 of four leaves three rows, so row 2, the new last one, is selected.
        QListWidgetItem *next = from->item(std::min(row, from->count() - 1));
        next->setSelected(true);
        from->setCurrentItem(next);
    }
}

bool TFilterDlg::editField(TFilterField *field, bool newCondition)
{
    // Date fields get the date editor, which is told whether the condition is new; other kinds
    // share the general editor. Both receive the whole descriptor, the table and the database.
    if (field->Kind == fkDate) {
        auto editor = std::make_unique<TSetDateConditionDlg>(this);
        // The global points at the running editor only during exec and is reset before the result
        // is returned.
        SetDateConditionDlg = editor.get();
        editor->Setup(field, &desc_, table_, database_, newCondition);
        const bool ok = editor->exec() == QDialog::Accepted;
        SetDateConditionDlg = nullptr;
        return ok;
    }
    auto editor = std::make_unique<TSetConditionDlg>(this);
    SetConditionDlg = editor.get();
    LangConditionDialog();
    editor->Setup(field, &desc_, table_, database_);
    const bool ok = editor->exec() == QDialog::Accepted;
    SetConditionDlg = nullptr;
    return ok;
}

void TFilterDlg::IncludeBtnClick()
{
    const int row = firstSelected(SrcList);
    if (row < 0)
        return;
    TFilterField *f = ItemField(SrcList->item(row));
    // Cancelling the editor leaves the field inactive and in the available list.
    if (!editField(f, true))
        return;
    f->Active = true;
    // Every other field with exactly the same name (case counts) takes this condition, and with it
    // the active flag, since AssignCondition copies it; their list items stay where they are.
    for (int i = 0; i < desc_.Count(); ++i) {
        TFilterField *other = desc_.Objects(i);
        if (other != f && other->FieldName == f->FieldName)
            other->AssignCondition(*f);
    }
    moveItem(SrcList, row, DstList);
    SetButtons();
    ShowCondition();
}

void TFilterDlg::SpeedButton1Click()
{
    const int row = firstSelected(DstList);
    if (row < 0)
        return;
    TFilterField *f = ItemField(DstList->item(row));
    if (editField(f, false))
        ShowCondition();
}

void TFilterDlg::ExcludeBtnClick()
{
    const int row = firstSelected(DstList);
    if (row < 0)
        return;
    TFilterField *f = ItemField(DstList->item(row));
    // Every field of that name is switched off, undoing the sharing done on adding, but only the
    // selected item moves back.
    for (int i = 0; i < desc_.Count(); ++i)
        if (desc_.Objects(i)->FieldName == f->FieldName)
            desc_.Objects(i)->Active = false;
    moveItem(DstList, row, SrcList);
    SetButtons();
    ShowCondition();
}

void TFilterDlg::ExAllBtnClick()
{
    // Items are appended to the available list in the chosen list's order, so that list leaves
    // descriptor order until the next FormShow.
    while (DstList->count() > 0)
        SrcList->addItem(DstList->takeItem(0));
    for (int i = 0; i < desc_.Count(); ++i)
        desc_.Objects(i)->Active = false;
    SetButtons();
    CondMemo->clear();
}

void TFilterDlg::ShowCondition()
{
    CondMemo->clear();
    const int row = firstSelected(DstList);
    if (row < 0)
        return;
    const TFilterField *f = ItemField(DstList->item(row));
    auto operand = [this](const QString &v) {
        if (v.startsWith(FilterFieldRefPrefix)) {
            // A reference operand &&NAME shows the referenced field's label; an unknown name shows
            // the raw text.
            if (const TFilterField *ref = desc_.FindField(v.mid(FilterFieldRefPrefix.size())))
                return ref->DisplayLabel;
        }
        return v;
    };
    // An out-of-range code gives an empty sign, since QStringList::value returns an empty string
    // past the list.
    auto sign = [this](int cmp) { return SignTexts.value(cmp); };
    // Label, then the sign or ~ for a substring test, then the operand; label Сумма with Cmp1
    // fcGreater, Value1 100, Join 1, Cmp2 fcLess and Value2 200 gives Сумма>100, then И Сумма<200
    // on a second line.
    QString text = f->DisplayLabel + (f->Substring1 ? QStringLiteral("~") : sign(f->Cmp1)) + operand(f->Value1);
    // Join 0 shows the first comparison only; any join from 2 up is shown as ИЛИ.
    if (f->Join != 0)
        text += QLatin1Char('\n') + JoinTexts.value(std::min(f->Join, 2)) + QLatin1Char(' ') + f->DisplayLabel +
                (f->Substring2 ? QStringLiteral("~") : sign(f->Cmp2)) + operand(f->Value2);
    CondMemo->setPlainText(text);
}

void LangFilterDialog()
{
    TFilterDlg *d = FilterDlg;
    if (!d)
        return;
    // Any language other than rus gets the English captions; OK keeps its text in both.
    const bool rus = CurrentLang == QLatin1String("rus");
    d->setWindowTitle(rus ? QStringLiteral("Универсальный фильтр") : QStringLiteral("Filter"));
    d->SrcLabel->setText(rus ? QStringLiteral("Список доступных полей:") : QStringLiteral("List of available fields:"));
    d->DstLabel->setText(rus ? QStringLiteral("Отбор по полям:") : QStringLiteral("Filter on fields:"));
    d->IncludeBtn->setText(rus ? QStringLiteral("Добавить условие >") : QStringLiteral("Add condition >"));
    d->ExcludeBtn->setText(rus ? QStringLiteral("< Снять условие") : QStringLiteral("< Remove condition"));
    d->ExAllBtn->setText(rus ? QStringLiteral("Очистить фильтр") : QStringLiteral("Clear filter"));
    d->SpeedButton1->setText(rus ? QStringLiteral("Условие отбора") : QStringLiteral("Condition of filter"));
    d->Label1->setText(rus ? QStringLiteral("Условие отбора") : QStringLiteral("Condition of filter"));
    d->CancelBtn->setText(rus ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
}
