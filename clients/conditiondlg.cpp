/*
 * Edits one filter field's condition in two modal dialogs, a plain one and one for dates. Both
 * rest on a base that holds the two comparison lines (sign, value, compare-with-field check) and
 * the join box between them. Setup copies the field's stored condition into the widgets and reads
 * the table's distinct values for the value lists. A line holds either a literal or, with its
 * field check on, the label of a same-kind field, stored as FilterFieldRefPrefix plus that field's
 * name. OKBtnClick checks both lines before writing Cmp1, Cmp2, Join, Value1, Value2 and Active.
 * The date dialog also has year and month modes, which OK turns into a date range.
 */
#include "conditiondlg.h"

#include "calendar.h"
#include "elidedlabel.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// These are the shared dialog instances; LangConditionDialog relabels SetConditionDlg and does
// nothing while it is null.
TSetConditionDlg *SetConditionDlg = nullptr;
TSetDateConditionDlg *SetDateConditionDlg = nullptr;

namespace {

const QStringList &signItems()
{
    // Each sign's position is its comparison code. Setup selects Cmp1/Cmp2 by index (clamped to
    // 0..5 for these six), OK stores the index back, and the dialogs test the index against
    // fcEqual. The order must therefore match those codes.
    static const QStringList s = {QStringLiteral("="), QStringLiteral(">"), QStringLiteral("<"),
                                  QStringLiteral("<>"), QStringLiteral(">="), QStringLiteral("<=")};
    return s;
}

const QString kNoFieldMessage = QStringLiteral("Не указано поле для сравнения");
const QString kBadDateMessage = QStringLiteral("Дата должна быть указана в формате ДД.ММ.ГГГГ");

// Table and field names enter the value-list statements as identifiers; the
// program chooses them, and anything else is refused.
bool plainIdentifier(const QString &name)
{
    // A name must be a letter or underscore followed by letters, digits, underscores or $.
    // 'clients' passes; a name with a space, quote or dot fails.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
    return re.match(name).hasMatch();
}

QStringList readList(fb::Database *database, const QString &sql, bool skipEmpty)
{
    QStringList list;
    // No database gives an empty list.
    if (!database)
        return list;
    try {
        std::unique_ptr<fb::DataSet> q = CreateOpenQuery(*database, sql);
        // Reading stops at FilterValueListLimit entries, so a large table fills the list only
        // partly. Each row's text comes from the FillUsing alias that both callers give.
        for (q->first(); !q->eof() && list.size() < FilterValueListLimit; q->next()) {
            const QString v = q->fieldByName(QStringLiteral("FillUsing")).asString();
            // skipEmpty drops rows whose text is empty; the year list uses it, while the value
            // list keeps such rows.
            if (!(skipEmpty && v.isEmpty()))
                list << v;
        }
    } catch (const std::exception &) {
        // The list keeps what it has.
    }
    return list;
}

QStringList sortedCopy(QStringList items)
{
    // The sort is case-insensitive and stable: 'b', 'A', 'a' become 'A', 'a', 'b', and texts equal
    // apart from case keep their read order.
    std::stable_sort(items.begin(), items.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return items;
}

template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QComboBox *signBox(QWidget *parent, const char *name)
{
    auto *b = named(new QComboBox(parent), name);
    b->addItems(signItems());
    return b;
}

// The field's values are data: a long one does not widen the dialog.
QComboBox *valueBox(QWidget *parent, const char *name)
{
    auto *b = named(new ElidedComboBox(parent), name);
    b->setEditable(true);
    // NoInsert keeps typed text out of the list; the text stays only in the edit.
    b->setInsertPolicy(QComboBox::NoInsert);
    b->setMinimumWidth(160);
    return b;
}

}  // namespace

QStringList ReadFilterValueList(fb::Database *database, const QString &tableName, const QString &fieldName)
{
    // A name that is not a plain identifier gives an empty list and no query is run.
    if (!plainIdentifier(tableName) || !plainIdentifier(fieldName))
        return {};
    return readList(database, "select distinct " + fieldName + " FillUsing from " + tableName, false);
}

QStringList ReadFilterYearList(fb::Database *database, const QString &tableName, const QString &fieldName)
{
    if (!plainIdentifier(tableName) || !plainIdentifier(fieldName))
        return {};
    // These are the years of the field's dates, with empty results dropped; the date dialog offers
    // them in ComboYear.
    return readList(database, "select distinct extract(year from " + fieldName + ") FillUsing from " + tableName, true);
}

// ======================================================================= base

TConditionDlgBase::TConditionDlgBase(QWidget *parent) : QDialog(parent)
{
    SignBox1 = signBox(this, "SignBox1");
    SignBox2 = signBox(this, "SignBox2");
    CondCombo1 = valueBox(this, "CondCombo1");
    CondCombo2 = valueBox(this, "CondCombo2");
    CatCombo = named(new QComboBox(this), "CatCombo");
    FieldCheck1 = named(new QCheckBox(QStringLiteral("Сравнение с полем"), this), "FieldCheck1");
    FieldCheck2 = named(new QCheckBox(QStringLiteral("Сравнение с полем"), this), "FieldCheck2");
    OKBtn = named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = named(new QPushButton(QStringLiteral("Отмена"), this), "CancelBtn");
    // Cancel is not an auto-default button, so Enter in the dialog goes to OK.
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TConditionDlgBase::setCommon(TFilterField *field, const TFilterDesc *desc, const QString &table, fb::Database *db)
{
    // Every later helper reads these four, so setCommon must run before showLine, lineValue or
    // sameKindLabels.
    field_ = field;
    desc_ = desc;
    table_ = table;
    database_ = db;
}

QStringList TConditionDlgBase::sameKindLabels() const
{
    QStringList l;
    // The list holds every field of the description whose Kind equals the edited field's, the
    // edited field included; without a description or field it is empty.
    if (!desc_ || !field_)
        return l;
    for (int i = 0; i < desc_->Count(); ++i)
        if (desc_->Objects(i)->Kind == field_->Kind)
            l << desc_->Objects(i)->DisplayLabel;
    return l;
}

void TConditionDlgBase::fillBox(QComboBox *box, const QStringList &items, const QString &text)
{
    box->clear();
    box->addItems(sortedCopy(items));
    // The index is cleared before the text is set, so no item is preselected and the shown text
    // need not be a list item.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

void TConditionDlgBase::showLine(QComboBox *cond, QCheckBox *fieldCheck, const QString &value)
{
    // A reference value is shown as the label of the field it names, with the same-kind labels as
    // the list; a name the description does not find shows empty text. A literal is shown over the
    // distinct values.
    if (value.startsWith(FilterFieldRefPrefix)) {
        const TFilterField *ref = desc_ ? desc_->FindField(value.mid(FilterFieldRefPrefix.size())) : nullptr;
        fillBox(cond, sameKindLabels(), ref ? ref->DisplayLabel : QString());
        fieldCheck->setChecked(true);
    } else {
        fillBox(cond, values_, value);
        fieldCheck->setChecked(false);
    }
}

bool TConditionDlgBase::lineValue(QComboBox *cond, QCheckBox *fieldCheck, QString *value) const
{
    // A literal line returns its text as typed, even when empty; only a field comparison can fail.
    if (!fieldCheck->isChecked()) {
        *value = cond->currentText();
        return true;
    }
    const QString label = cond->currentText().trimmed();
    const TFilterField *match = nullptr;
    // The label must match exactly after trimming, and when several fields share it the last one
    // wins. No match returns false and leaves *value untouched.
    for (int i = 0; desc_ && i < desc_->Count(); ++i)
        if (desc_->Objects(i)->DisplayLabel == label)
            match = desc_->Objects(i);
    if (!match)
        return false;
    *value = FilterFieldRefPrefix + match->FieldName;
    return true;
}

// ============================================================== plain editor

TSetConditionDlg::TSetConditionDlg(QWidget *parent) : TConditionDlgBase(parent)
{
    setObjectName("SetConditionDlg");
    setWindowTitle(QStringLiteral("Условие отбора"));
    resize(480, 152);
    LabelField = named(new ElidedLabel(this), "LabelField");
    SubCheck1 = named(new QCheckBox(QStringLiteral("Сравнение по подстроке"), this), "SubCheck1");
    SubCheck2 = named(new QCheckBox(QStringLiteral("Сравнение по подстроке"), this), "SubCheck2");
    // Index 0, the empty item, means no join; whichever index is chosen is stored in Join.
    CatCombo->addItems({QString(), QStringLiteral("И"), QStringLiteral("ИЛИ")});

    auto *g = new QGridLayout;
    g->addWidget(LabelField, 0, 0, 1, 4);
    g->addWidget(SignBox1, 1, 0);
    g->addWidget(CondCombo1, 1, 1);
    g->addWidget(FieldCheck1, 1, 2);
    g->addWidget(SubCheck1, 1, 3);
    g->addWidget(CatCombo, 2, 0);
    g->addWidget(SignBox2, 3, 0);
    g->addWidget(CondCombo2, 3, 1);
    g->addWidget(FieldCheck2, 3, 2);
    g->addWidget(SubCheck2, 3, 3);
    g->setColumnStretch(1, 1);
    auto *root = new QVBoxLayout(this);
    root->addLayout(g);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    root->addLayout(buttons);

    // activated and clicked fire only on user action, not on Setup's setCurrentIndex or setChecked
    // calls, so Setup sets the enabled states itself.
    connect(SignBox1, &QComboBox::activated, this, [this] { SignBox1Change(); });
    connect(SignBox2, &QComboBox::activated, this, [this] { SignBox2Change(); });
    connect(FieldCheck1, &QCheckBox::clicked, this, [this] { FieldCheck1Click(); });
    connect(FieldCheck2, &QCheckBox::clicked, this, [this] { FieldCheck2Click(); });
    connect(CatCombo, &QComboBox::activated, this, [this] { CatComboChange(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
}

void TSetConditionDlg::Setup(TFilterField *field, const TFilterDesc *desc, const QString &tableName,
                             fb::Database *database)
{
    setCommon(field, desc, tableName, database);
    // 1.
    LabelField->setText(field->DisplayLabel);
    // The distinct values are read once here and reused whenever a line goes back from a field
    // comparison.
    values_ = ReadFilterValueList(database, tableName, field->FieldName);
    // 2.
    showLine(CondCombo1, FieldCheck1, field->Value1);
    showLine(CondCombo2, FieldCheck2, field->Value2);
    // 3.
    const bool text = field->Kind == fkString;
    // Substring matching exists only for string fields. For any other field the boxes are hidden
    // and forced off, so OK stores false.
    SubCheck1->setVisible(text);
    SubCheck2->setVisible(text);
    SubCheck1->setChecked(text && field->Substring1);
    SubCheck2->setChecked(text && field->Substring2);
    // 4.
    SignBox1->setCurrentIndex(std::clamp(field->Cmp1, 0, 5));
    SignBox2->setCurrentIndex(std::clamp(field->Cmp2, 0, 5));
    // Join is clamped to the items the join box holds, which are three under either labelling.
    CatCombo->setCurrentIndex(std::clamp(field->Join, 0, CatCombo->count() - 1));
    // The loaded substring states are remembered so they can be restored after a sign change or
    // field check has disabled a box.
    subState_[0] = SubCheck1->isChecked();
    subState_[1] = SubCheck2->isChecked();
    // 5.
    const bool line2 = field->Join != 0;
    SignBox2->setEnabled(line2);
    CondCombo2->setEnabled(line2);
    FieldCheck2->setEnabled(line2);
    SubCheck2->setEnabled(line2 && SignBox2->currentIndex() == fcEqual && !FieldCheck2->isChecked());
    // 6.
    SubCheck1->setEnabled(SignBox1->currentIndex() == fcEqual && !FieldCheck1->isChecked());
}

void TSetConditionDlg::signChanged(int line)
{
    QComboBox *sign = line ? SignBox2 : SignBox1;
    QCheckBox *fieldCheck = line ? FieldCheck2 : FieldCheck1;
    QCheckBox *sub = line ? SubCheck2 : SubCheck1;
    // With a field comparison the substring box is already off and stays off whatever the sign.
    if (fieldCheck->isChecked())
        return;
    // Leaving '=' saves and clears the box; returning to '=' re-enables it and restores the saved
    // state. For example, with substring on, choosing '>' saves true and unchecks the box, and
    // going back to '=' checks it again.
    if (sign->currentIndex() != fcEqual) {
        if (sub->isEnabled()) {
            subState_[line] = sub->isChecked();
            sub->setChecked(false);
            sub->setEnabled(false);
        }
    } else if (!sub->isEnabled()) {
        sub->setEnabled(true);
        sub->setChecked(subState_[line]);
    }
}

void TSetConditionDlg::SignBox1Change()
{
    signChanged(0);
}

void TSetConditionDlg::SignBox2Change()
{
    signChanged(1);
}

void TSetConditionDlg::fieldCheckChanged(int line)
{
    QComboBox *sign = line ? SignBox2 : SignBox1;
    QComboBox *cond = line ? CondCombo2 : CondCombo1;
    QCheckBox *fieldCheck = line ? FieldCheck2 : FieldCheck1;
    QCheckBox *sub = line ? SubCheck2 : SubCheck1;
    const bool equal = sign->currentIndex() == fcEqual;
    if (fieldCheck->isChecked()) {
        // Switching to a field comparison lists the same-kind labels and switching back lists the
        // distinct values; both clear the typed text.
        fillBox(cond, sameKindLabels(), QString());
        // The substring box is touched only under '=', since under any other sign signChanged has
        // already turned it off.
        if (equal) {
            if (sub->isEnabled())
                subState_[line] = sub->isChecked();
            sub->setChecked(false);
            sub->setEnabled(false);
        }
    } else {
        fillBox(cond, values_, QString());
        if (equal) {
            sub->setEnabled(true);
            sub->setChecked(subState_[line]);
        }
    }
}

void TSetConditionDlg::FieldCheck1Click()
{
    fieldCheckChanged(0);
}

void TSetConditionDlg::FieldCheck2Click()
{
    fieldCheckChanged(1);
}

void TSetConditionDlg::CatComboChange()
{
    const bool rus = CurrentLang == QLatin1String("rus");
    const QString t = CatCombo->currentText();
    const bool on = t == (rus ? QStringLiteral("И") : QStringLiteral("AND")) ||
                    t == (rus ? QStringLiteral("ИЛИ") : QStringLiteral("OR"));
    CondCombo2->setEnabled(on);
    SignBox2->setEnabled(on);
    FieldCheck2->setEnabled(on);
    // The substring box keeps its own rule: usable only with "=" and no
    // field comparison.
    SubCheck2->setEnabled(on && SignBox2->currentIndex() == fcEqual && !FieldCheck2->isChecked());
}

void TSetConditionDlg::OKBtnClick()
{
    // The condition is checked whole before anything is written, so that a
    // refused OK leaves the field as it was for Cancel.
    QString v1, v2;
    if (!lineValue(CondCombo1, FieldCheck1, &v1)) {
        dlg::warning(kNoFieldMessage, QStringLiteral("Ошибка"));
        return;
    }
    if (!lineValue(CondCombo2, FieldCheck2, &v2)) {
        if (CatCombo->currentIndex() != 0) {
            dlg::warning(kNoFieldMessage, QStringLiteral("Ошибка"));
            return;
        }
        v2 = CondCombo2->currentText();  // unused while there is no join
    }
    // Every stored part is taken from the widgets as they stand, with the signs and the join
    // stored as indexes.
    TFilterField *f = field_;
    f->Active = true;
    f->Cmp1 = SignBox1->currentIndex();
    f->Cmp2 = SignBox2->currentIndex();
    f->Join = CatCombo->currentIndex();
    f->Substring1 = SubCheck1->isChecked();
    f->Substring2 = SubCheck2->isChecked();
    f->Value1 = v1;
    f->Value2 = v2;
    accept();
}

void LangConditionDialog()
{
    TSetConditionDlg *d = SetConditionDlg;
    if (!d)
        return;
    const bool rus = CurrentLang == QLatin1String("rus");
    d->setWindowTitle(rus ? QStringLiteral("Условие отбора") : QStringLiteral("Condition of filter"));
    d->LabelField->setText(rus ? QStringLiteral("Поле") : QStringLiteral("Field"));
    for (QCheckBox *c : {d->FieldCheck1, d->FieldCheck2})
        c->setText(rus ? QStringLiteral("Сравнение с полем") : QStringLiteral("Compare with field"));
    for (QCheckBox *c : {d->SubCheck1, d->SubCheck2})
        c->setText(rus ? QStringLiteral("Сравнение с подстрокой") : QStringLiteral("Compare with substring"));
    d->CancelBtn->setText(rus ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
    // The join box is cleared and refilled with the three items, so index 0 stays the empty item
    // and stored Join indexes mean the same in both languages.
    d->CatCombo->clear();
    d->CatCombo->addItems({QString(), rus ? QStringLiteral("И") : QStringLiteral("AND"),
                           rus ? QStringLiteral("ИЛИ") : QStringLiteral("OR")});
}

// =============================================================== date editor

TSetDateConditionDlg::TSetDateConditionDlg(QWidget *parent) : TConditionDlgBase(parent)
{
    setObjectName("SetDateConditionDlg");
    setWindowTitle(QStringLiteral("Условие отбора - (Тип - дата)"));
    resize(471, 224);
    RadioGroup1 = named(new QGroupBox(QStringLiteral("Тип условия"), this), "RadioGroup1");
    RadioYear = named(new QRadioButton(QStringLiteral("Отбор по году"), RadioGroup1), "RadioGroup1Year");
    RadioMonth = named(new QRadioButton(QStringLiteral("Отбор по месяцу"), RadioGroup1), "RadioGroup1Month");
    RadioOther = named(new QRadioButton(QStringLiteral("Отбор по другому условию"), RadioGroup1), "RadioGroup1Other");
    auto *rl = new QVBoxLayout(RadioGroup1);
    rl->addWidget(RadioYear);
    rl->addWidget(RadioMonth);
    rl->addWidget(RadioOther);
    LabelField1 = named(new ElidedLabel(this), "LabelField1");
    LabelField = named(new ElidedLabel(this), "LabelField");
    Label1 = named(new QLabel(QStringLiteral("Год:"), this), "Label1");
    Label2 = named(new QLabel(QStringLiteral("Месяц:"), this), "Label2");
    ComboYear = valueBox(this, "ComboYear");
    ComboYear->setMinimumWidth(80);
    ComboMonth = named(new QComboBox(this), "ComboMonth");
    ComboMonth->addItems({QStringLiteral("январь"), QStringLiteral("февраль"), QStringLiteral("март"),
                          QStringLiteral("апрель"), QStringLiteral("май"), QStringLiteral("июнь"),
                          QStringLiteral("июль"), QStringLiteral("август"), QStringLiteral("сентябрь"),
                          QStringLiteral("октябрь"), QStringLiteral("ноябрь"), QStringLiteral("декабрь")});
    SpeedButton1 = named(new QToolButton(this), "SpeedButton1");
    SpeedButton2 = named(new QToolButton(this), "SpeedButton2");
    for (QToolButton *b : {SpeedButton1, SpeedButton2}) {
        b->setText(QStringLiteral("..."));
        b->setToolTip(QStringLiteral("Календарь"));
    }
    // Index 0, a blank item here, means no join; 1 and 2 are the two joins, matching the 0..2
    // clamp in Setup.
    CatCombo->addItems({QStringLiteral(" "), QStringLiteral("И"), QStringLiteral("ИЛИ")});

    auto *top = new QGridLayout;
    top->addWidget(RadioGroup1, 0, 0, 3, 1);
    top->addWidget(LabelField1, 0, 1, 1, 2);
    top->addWidget(Label1, 1, 1);
    top->addWidget(ComboYear, 1, 2);
    top->addWidget(Label2, 2, 1);
    top->addWidget(ComboMonth, 2, 2);
    auto *lines = new QGridLayout;
    lines->addWidget(LabelField, 0, 0, 1, 4);
    lines->addWidget(SignBox1, 1, 0);
    lines->addWidget(CondCombo1, 1, 1);
    lines->addWidget(SpeedButton1, 1, 2);
    lines->addWidget(FieldCheck1, 1, 3);
    lines->addWidget(CatCombo, 2, 0);
    lines->addWidget(SignBox2, 3, 0);
    lines->addWidget(CondCombo2, 3, 1);
    lines->addWidget(SpeedButton2, 3, 2);
    lines->addWidget(FieldCheck2, 3, 3);
    lines->setColumnStretch(1, 1);
    auto *root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addLayout(lines);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    root->addLayout(buttons);

    // All three radio buttons share one handler, which re-reads the mode from whichever button is
    // checked.
    for (QRadioButton *r : {RadioYear, RadioMonth, RadioOther})
        connect(r, &QRadioButton::clicked, this, [this] { RadioGroup1Click(); });
    connect(CatCombo, &QComboBox::activated, this, [this] { CatComboChange(); });
    connect(FieldCheck1, &QCheckBox::clicked, this, [this] { FieldCheck1Click(); });
    connect(FieldCheck2, &QCheckBox::clicked, this, [this] { FieldCheck2Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
}

int TSetDateConditionDlg::ItemIndex() const
{
    if (RadioYear->isChecked())
        return ByYear;
    if (RadioMonth->isChecked())
        return ByMonth;
    if (RadioOther->isChecked())
        return Other;
    // No checked button gives -1, which every enabling rule treats as neither year, month nor
    // other.
    return -1;
}

// Any mode other than ByYear or ByMonth checks the Other button.
void TSetDateConditionDlg::SetItemIndex(int mode)
{
    (mode == ByYear ? RadioYear : mode == ByMonth ? RadioMonth : RadioOther)->setChecked(true);
}

void TSetDateConditionDlg::Setup(TFilterField *field, const TFilterDesc *desc, const QString &tableName,
                                 fb::Database *database, bool newCondition)
{
    setCommon(field, desc, tableName, database);
    newCondition_ = newCondition;
    // 1.
    SetItemIndex(newCondition ? ByYear : Other);
    LabelField1->setText(field->DisplayLabel);
    LabelField->setText(field->DisplayLabel);
    values_ = ReadFilterValueList(database, tableName, field->FieldName);
    // 2.
    fillBox(ComboYear, ReadFilterYearList(database, tableName, field->FieldName), QString());
    // 3.
    showLine(CondCombo1, FieldCheck1, field->Value1);
    showLine(CondCombo2, FieldCheck2, field->Value2);
    // The calendar buttons serve only literal dates, so they are hidden on lines that compare with
    // a field.
    SpeedButton1->setVisible(!FieldCheck1->isChecked());
    SpeedButton2->setVisible(!FieldCheck2->isChecked());
    // 4.
    if (ComboYear->count() > 0)
        ComboYear->setCurrentIndex(0);
    ComboMonth->setCurrentIndex(0);
    SignBox1->setCurrentIndex(std::clamp(field->Cmp1, 0, 5));
    SignBox2->setCurrentIndex(std::clamp(field->Cmp2, 0, 5));
    CatCombo->setCurrentIndex(std::clamp(field->Join, 0, 2));
    // 5.
    RadioGroup1Click();
}

void TSetDateConditionDlg::RadioGroup1Click()
{
    const int mode = ItemIndex();
    QWidget *line1[] = {SignBox1, CondCombo1, FieldCheck1, CatCombo, SpeedButton1};
    QWidget *line2[] = {SignBox2, CondCombo2, FieldCheck2, SpeedButton2};
    // The year box serves both year and month modes, the month box only month mode. The comparison
    // lines and the join box work only in Other mode.
    ComboYear->setEnabled(mode == ByYear || mode == ByMonth);
    ComboMonth->setEnabled(mode == ByMonth);
    for (QWidget *w : line1)
        w->setEnabled(mode == Other);
    // Line 2 goes with the join as the join box shows it (the stored join
    // when the editor opened).
    const bool joined = CatCombo->currentIndex() > 0;
    for (QWidget *w : line2)
        w->setEnabled(mode == Other && joined);
}

void TSetDateConditionDlg::CatComboChange()
{
    const QString t = CatCombo->currentText();
    const bool on = t == QStringLiteral("И") || t == QStringLiteral("ИЛИ");
    for (QWidget *w : {static_cast<QWidget *>(CondCombo2), static_cast<QWidget *>(SignBox2),
                       static_cast<QWidget *>(FieldCheck2), static_cast<QWidget *>(SpeedButton2)})
        w->setEnabled(on);
}

void TSetDateConditionDlg::fieldCheckChanged(int line)
{
    QComboBox *cond = line ? CondCombo2 : CondCombo1;
    QCheckBox *fieldCheck = line ? FieldCheck2 : FieldCheck1;
    QToolButton *cal = line ? SpeedButton2 : SpeedButton1;
    // A field comparison lists the same-kind labels and hides the calendar, while a literal lists
    // the distinct values and shows it; both clear the text.
    if (fieldCheck->isChecked()) {
        fillBox(cond, sameKindLabels(), QString());
        cal->setVisible(false);
    } else {
        fillBox(cond, values_, QString());
        cal->setVisible(true);
    }
}

void TSetDateConditionDlg::FieldCheck1Click()
{
    fieldCheckChanged(0);
}

void TSetDateConditionDlg::FieldCheck2Click()
{
    fieldCheckChanged(1);
}

void TSetDateConditionDlg::calendar(QComboBox *box)
{
    // Building the popup for the box can throw ECalendarDateError; its message is then shown and
    // no calendar opens.
    std::unique_ptr<TfrmCalPop> cal;
    try {
        cal = std::make_unique<TfrmCalPop>(box);
    } catch (const ECalendarDateError &e) {
        dlg::error(e.message(), QStringLiteral("Ошибка"));
        return;
    }
    // frmCalPop points at the popup while exec runs and is reset to null afterwards; the popup is
    // deleted when cal leaves scope.
    frmCalPop = cal.get();
    cal->exec();
    frmCalPop = nullptr;
}

void TSetDateConditionDlg::SpeedButton1Click()
{
    calendar(CondCombo1);
}

void TSetDateConditionDlg::SpeedButton2Click()
{
    calendar(CondCombo2);
}

void TSetDateConditionDlg::OKBtnClick()
{
    TFilterField *f = field_;
    const int mode = ItemIndex();
    // Year and month modes ignore the two lines and write a range joined with index 1. Year mode
    // runs from the first day (>=) to the last day (<=): year 2024 gives 01.01.2024 to 31.12.2024.
    // Month mode runs to before the first of the next month (<).
    if (mode == ByYear || mode == ByMonth) {
        bool okYear = false;
        int y = ComboYear->currentText().trimmed().toInt(&okYear);
        // Year text that is not a whole number becomes year 0 rather than a refusal.
        if (!okYear)
            y = 0;
        f->Active = true;
        f->Cmp1 = fcGreaterEq;
        f->Join = 1;
        if (mode == ByYear) {
            f->Cmp2 = fcLessEq;
            f->Value1 = QStringLiteral("01.01.%1").arg(y, 4);
            f->Value2 = QStringLiteral("31.12.%1").arg(y, 4);
        } else {
            f->Cmp2 = fcLess;
            // ComboMonth index 0 is January, so m runs 1..12; March 2024 gives the first of March
            // up to, but not including, the first of April.
            int m = ComboMonth->currentIndex() + 1;
            f->Value1 = QStringLiteral("01.%1.%2").arg(m, 2).arg(y, 4);
            // December rolls over to January of the next year: December 2024 ends before the first
            // of January 2025.
            if (++m > 12) {
                m = 1;
                ++y;
            }
            f->Value2 = QStringLiteral("01.%1.%2").arg(m, 2).arg(y, 4);
        }
        accept();
        return;
    }
    // Any other condition: checked whole before anything is written.  A
    // date the short date format converts is kept as written; one written
    // as only the date boxes take it ("16122026", "20.12.") is kept in the
    // short date format, which the filter reads, and shown so.
    auto dateValue = [](QComboBox *box, QString &v) {
        if (StrToDate1251(v).isValid())
            return true;
        const QDate d = ReadDateBoxText(v);
        if (!d.isValid())
            return false;
        v = DateToStr1251(d);
        box->setEditText(v);
        return true;
    };
    const bool joined = CatCombo->currentIndex() != 0;
    QString v1, v2;
    if (!lineValue(CondCombo1, FieldCheck1, &v1)) {
        dlg::warning(kNoFieldMessage, QStringLiteral("Ошибка"));
        return;
    }
    // A field comparison stores the reference and needs no date check. A literal must read as a
    // date, and dateValue may rewrite it in the short format.
    if (!FieldCheck1->isChecked() && !dateValue(CondCombo1, v1)) {
        dlg::warning(kBadDateMessage, QStringLiteral("Ошибка"));
        return;
    }
    if (!lineValue(CondCombo2, FieldCheck2, &v2)) {
        if (joined) {
            dlg::warning(kNoFieldMessage, QStringLiteral("Ошибка"));
            return;
        }
        v2 = CondCombo2->currentText();
    }
    if (joined && !FieldCheck2->isChecked() && !dateValue(CondCombo2, v2)) {
        dlg::warning(kBadDateMessage, QStringLiteral("Ошибка"));
        return;
    }
    // Nothing is written until every check above has passed.
    f->Active = true;
    f->Cmp1 = SignBox1->currentIndex();
    f->Cmp2 = SignBox2->currentIndex();
    f->Join = CatCombo->currentIndex();
    f->Value1 = v1;
    f->Value2 = v2;
    accept();
}
