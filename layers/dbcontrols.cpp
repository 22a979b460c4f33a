#include "dbcontrols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <cmath>

namespace {
const QDate kNullDate(1899, 12, 30);
}

TDateEdit::TDateEdit(QWidget *parent) : QDateEdit(parent)
{
    setMinimumDate(kNullDate);
    setSpecialValueText(QStringLiteral(" "));
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setCalendarPopup(true);
    setDate(kNullDate);
}

void TDateEdit::keyPressEvent(QKeyEvent *e)
{
    const QString t = e->text();
    if (isEmpty() && !t.isEmpty() && t[0].isDigit() && !isReadOnly()) {
        setDate(QDate::currentDate());
        setCurrentSection(QDateTimeEdit::DaySection);
        setSelectedSection(QDateTimeEdit::DaySection);
    } else if (!isEmpty() && (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && !isReadOnly()) {
        QLineEdit *le = lineEdit();
        if (le && le->selectedText() == le->text()) {
            setDate(minimumDate());
            return;
        }
    }
    const bool dot = t == QLatin1String(".") || t == QLatin1String(",");
    if (dot && movedOn_) {
        movedOn_ = false;
        e->accept();
        return;
    }
    const Section before = currentSection();
    QDateEdit::keyPressEvent(e);
    movedOn_ = !t.isEmpty() && t[0].isDigit() && currentSection() != before;
}

TDBBinder::TDBBinder(fb::DataSet &ds, QObject *parent) : QObject(parent), ds_(&ds)
{
    observer_ = ds.addObserver([this](fb::DataSet::Change c, int) {
        if (updating_)
            return;
        if (c == fb::DataSet::Change::Reset || c == fb::DataSet::Change::Current || c == fb::DataSet::Change::Row ||
            c == fb::DataSet::Change::State)
            refresh();
    });
}

TDBBinder::~TDBBinder()
{
    ds_->removeObserver(observer_);
}

bool TDBBinder::parseNumber(const QString &text, double &value)
{
    QString t = text.trimmed();
    t.replace(' ', QString()).replace(QChar(0xA0), QString()).replace(',', '.');
    bool ok = false;
    value = t.toDouble(&ok);
    // "inf", "nan" and overflowing exponents are no numbers a field holds.
    return ok && std::isfinite(value);
}

bool TDBBinder::ensureEditing()
{
    if (!ds_->active() || ds_->isEmpty())
        return false;
    if (ds_->state() == fb::DataSet::State::Edit || ds_->state() == fb::DataSet::State::Insert)
        return true;
    try {
        updating_ = true;
        ds_->edit();
        updating_ = false;
        return true;
    } catch (const fb::Error &e) {
        updating_ = false;
        if (!e.message().isEmpty())
            report(e.message());
        return false;
    }
}

bool TDBBinder::write(Binding &b, const QVariant &value)
{
    if (!ensureEditing()) {
        show(b);
        return false;
    }
    fb::Field *f = ds_->findField(b.field);
    if (!f)
        return false;
    QVariant v = value;
    if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
        v = QVariant();  // empty texts are stored as null
    if (!v.isNull() && v.typeId() == QMetaType::QString &&
        (f->type() == fb::FieldType::Float || f->type() == fb::FieldType::Numeric ||
         f->type() == fb::FieldType::Integer || f->type() == fb::FieldType::BigInt)) {
        double d;
        if (!parseNumber(v.toString(), d)) {
            report(QStringLiteral("\"%1\" не является числом").arg(v.toString()));
            show(b);
            return false;
        }
        v = d;
    }
    updating_ = true;
    try {
        f->setValue(v);
    } catch (const fb::Error &e) {
        updating_ = false;
        report(e.message());
        show(b);
        return false;
    }
    updating_ = false;
    // Other controls of the same field (the card's copies) follow.
    showOthers(b);
    return true;
}

void TDBBinder::report(const QString &message)
{
    if (!onError || reporting_)
        return;
    reporting_ = true;
    onError(message);
    reporting_ = false;
}

void TDBBinder::showOthers(const Binding &b)
{
    for (Binding &o : bindings_)
        if (&o != &b && o.widget && o.field.compare(b.field, Qt::CaseInsensitive) == 0)
            show(o);
}

bool TDBBinder::commitEditors()
{
    bool ok = true;
    for (Binding &b : bindings_) {
        if (b.kind != 0)
            continue;
        auto *e = qobject_cast<QLineEdit *>(b.widget);
        if (!e || !e->isModified() || e->isReadOnly())
            continue;
        e->setModified(false);
        fb::Field *f = ds_->active() ? ds_->findField(b.field) : nullptr;
        if (f && e->text() == f->asString())
            continue;
        if (!write(b, e->text()))
            ok = false;
    }
    return ok;
}

void TDBBinder::bindEdit(QLineEdit *edit, const QString &field)
{
    bindings_.push_back({edit, field, 0, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(edit, &QLineEdit::editingFinished, this, [this, i] {
        Binding &b = bindings_[i];
        auto *e = qobject_cast<QLineEdit *>(b.widget);
        // The editor loses the focus to the message about its own text: that
        // is no second editing.
        if (!e || reporting_)
            return;
        e->setModified(false);
        fb::Field *f = ds_->findField(b.field);
        if (f && e->text() == f->asString())
            return;
        write(b, e->text());
    });
    show(bindings_.back());
}

void TDBBinder::bindMemo(QPlainTextEdit *memo, const QString &field)
{
    bindings_.push_back({memo, field, 1, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(memo, &QPlainTextEdit::textChanged, this, [this, i] {
        if (updating_)
            return;
        Binding &b = bindings_[i];
        if (auto *m = qobject_cast<QPlainTextEdit *>(b.widget))
            write(b, m->toPlainText());
    });
    show(bindings_.back());
}

void TDBBinder::bindDate(QDateEdit *edit, const QString &field)
{
    edit->setMinimumDate(kNullDate);
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    bindings_.push_back({edit, field, 2, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(edit, &QDateEdit::dateChanged, this, [this, i](const QDate &d) {
        if (updating_)
            return;
        write(bindings_[i], d == kNullDate ? QVariant() : QVariant(d));
    });
    show(bindings_.back());
}

void TDBBinder::bindCheck(QCheckBox *box, const QString &field)
{
    bindings_.push_back({box, field, 3, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
        if (updating_)
            return;
        write(bindings_[i], on ? 1 : 0);
    });
    show(bindings_.back());
}

void TDBBinder::bindLookup(QComboBox *box, const QString &keyField, fb::DataSet *list, const QString &listKey,
                           const QString &listText)
{
    bindings_.push_back({box, keyField, 4, list, listKey, listText});
    const size_t i = bindings_.size() - 1;
    reloadLookup(box);
    connect(box, qOverload<int>(&QComboBox::activated), this, [this, i](int index) {
        Binding &b = bindings_[i];
        auto *c = qobject_cast<QComboBox *>(b.widget);
        if (c)
            write(b, c->itemData(index));
    });
    show(bindings_.back());
}

void TDBBinder::reloadLookup(QComboBox *box)
{
    for (Binding &b : bindings_) {
        if (b.widget != box || b.kind != 4)
            continue;
        updating_ = true;
        box->clear();
        if (b.list && b.list->active()) {
            const int k = b.list->fieldIndex(b.listKey), t = b.list->fieldIndex(b.listText);
            for (int r = 0; k >= 0 && t >= 0 && r < b.list->recordCount(); ++r)
                box->addItem(b.list->value(r, t).toString(), b.list->value(r, k));
        }
        updating_ = false;
        show(b);
    }
}

void TDBBinder::show(Binding &b)
{
    if (!b.widget)
        return;
    fb::Field *f = ds_->active() ? ds_->findField(b.field) : nullptr;
    const bool has = f && !ds_->isEmpty();
    QVariant v = has ? f->value() : QVariant();
    updating_ = true;
    switch (b.kind) {
    case 0: {
        auto *e = qobject_cast<QLineEdit *>(b.widget);
        if (f && f->type() == fb::FieldType::String && f->size() > 0)
            e->setMaxLength(f->size());
        // A number field takes only what can make a number: letters are
        // refused where they are typed.
        if (f && !e->validator()) {
            const auto t = f->type();
            const bool whole = t == fb::FieldType::Integer || t == fb::FieldType::BigInt;
            if (whole || t == fb::FieldType::Float || t == fb::FieldType::Numeric)
                e->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(whole ? QStringLiteral("[+-]?[0-9 \\x{00A0}]*")
                                             : QStringLiteral("[+-]?[0-9 \\x{00A0}]*([.,][0-9]*)?")),
                    e));
        }
        QString text = has ? f->asString() : QString();
        // Whole numbers (the unique number) show without a fraction.
        if (has && !v.isNull() && v.typeId() == QMetaType::Double && v.toDouble() == std::floor(v.toDouble()) &&
            std::abs(v.toDouble()) < 1e15)
            text = QString::number(v.toDouble(), 'f', 0);
        e->setText(text);
        break;
    }
    case 1: {
        auto *m = qobject_cast<QPlainTextEdit *>(b.widget);
        const QString text = has ? f->asString() : QString();
        if (m->toPlainText() != text)
            m->setPlainText(text);
        break;
    }
    case 2:
        qobject_cast<QDateEdit *>(b.widget)->setDate(v.isNull() ? kNullDate : f->asDate());
        break;
    case 3:
        qobject_cast<QCheckBox *>(b.widget)->setChecked(has && f->asInteger() == 1);
        break;
    case 4: {
        auto *c = qobject_cast<QComboBox *>(b.widget);
        int idx = -1;
        for (int i = 0; !v.isNull() && i < c->count(); ++i)
            if (c->itemData(i).toLongLong() == v.toLongLong()) {
                idx = i;
                break;
            }
        c->setCurrentIndex(idx);
        break;
    }
    }
    updating_ = false;
}

void TDBBinder::refresh()
{
    for (Binding &b : bindings_)
        show(b);
}
