/*
 * Builds the insert-picture dialog in code and keeps its state between edits. exec resets every
 * field through FormShow before each run. Browsing loads the picture into picture_ and puts its
 * natural size into the size fields. widthChanged and heightChanged keep the two fields
 * proportional, and guard_ stops their own setText calls from echoing back. The accessors read the
 * fields after the dialog closes, and Button_insertClick checks that a non-empty source is an
 * image file before accepting. The preview is rescaled on each resize.
 */
#include "insertimageform.h"

#include "dbadmin.h"
#include "dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

TInsertImageForm *InsertImageForm = nullptr;

namespace {

// A whole number of 0 or more, else -1.
int wholeNumber(const QLineEdit *e)
{
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok);
    // Example: " 12 " gives 12; "abc" and "-5" give -1.
    return ok && v >= 0 ? v : -1;
}

// value * num / den rounded to the nearest whole number, halves to even.
int proportional(int value, int num, int den)
{
    // Computed in double, so value * num cannot overflow int. Ties go to even: 25 * 3 / 2 = 37.5
    // gives 38, and 5 * 1 / 2 = 2.5 gives 2.
    return static_cast<int>(std::nearbyint(static_cast<double>(value) * num / den));
}

}  // namespace

TInsertImageForm::TInsertImageForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("InsertImageForm"));
    setWindowTitle(QStringLiteral("Вставить изображение"));
    setSizeGripEnabled(true);

    auto *main = new QVBoxLayout(this);
    auto *top = new QGridLayout;
    auto *lSource = new QLabel(QStringLiteral("Источник:"));
    Edit_source = new QLineEdit;
    Edit_source->setObjectName(QStringLiteral("Edit_source"));
    lSource->setBuddy(Edit_source);
    Button_browse = new QPushButton(QStringLiteral("Обзор..."));
    Button_browse->setObjectName(QStringLiteral("Button_browse"));
    auto *lAlt = new QLabel(QStringLiteral("Текст:"));
    Edit_alt = new QLineEdit;
    Edit_alt->setObjectName(QStringLiteral("Edit_alt"));
    lAlt->setBuddy(Edit_alt);
    top->addWidget(lSource, 0, 0);
    top->addWidget(Edit_source, 0, 1);
    top->addWidget(Button_browse, 0, 2);
    top->addWidget(lAlt, 1, 0);
    top->addWidget(Edit_alt, 1, 1, 1, 2);
    main->addLayout(top);

    auto *middle = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    auto *align = new QGroupBox(QStringLiteral("Выравнивание"));
    align->setObjectName(QStringLiteral("GroupBox_align"));
    auto *al = new QVBoxLayout(align);
    // Each button is created, named and placed in the group's layout; the buttons share the group
    // box as parent, so only one can be checked.
    auto radio = [&](QRadioButton *&r, const char *name, const QString &text) {
        r = new QRadioButton(text);
        r->setObjectName(QString::fromLatin1(name));
        al->addWidget(r);
    };
    radio(RadioButton_left, "RadioButton_left", QStringLiteral("По левому краю"));
    radio(RadioButton_right, "RadioButton_right", QStringLiteral("По правому краю"));
    radio(RadioButton_top, "RadioButton_top", QStringLiteral("По верхнему краю"));
    radio(RadioButton_middle, "RadioButton_middle", QStringLiteral("По середине"));
    radio(RadioButton_bottom, "RadioButton_bottom", QStringLiteral("По нижнему краю"));
    left->addWidget(align);

    auto *size = new QGroupBox(QStringLiteral("Размер"));
    size->setObjectName(QStringLiteral("GroupBox_size"));
    auto *sl = new QGridLayout(size);
    Edit_width = new QLineEdit;
    Edit_width->setObjectName(QStringLiteral("Edit_width"));
    Edit_height = new QLineEdit;
    Edit_height->setObjectName(QStringLiteral("Edit_height"));
    sl->addWidget(new QLabel(QStringLiteral("Ширина:")), 0, 0);
    sl->addWidget(Edit_width, 0, 1);
    sl->addWidget(new QLabel(QStringLiteral("Высота:")), 1, 0);
    sl->addWidget(Edit_height, 1, 1);
    CheckBox_original = new QCheckBox(QStringLiteral("Сохранить оригинальный размер"));
    CheckBox_original->setObjectName(QStringLiteral("CheckBox_original"));
    CheckBox_proportions = new QCheckBox(QStringLiteral("Сохранить пропорции"));
    CheckBox_proportions->setObjectName(QStringLiteral("CheckBox_proportions"));
    sl->addWidget(CheckBox_original, 2, 0, 1, 2);
    sl->addWidget(CheckBox_proportions, 3, 0, 1, 2);
    left->addWidget(size);
    left->addStretch();
    middle->addLayout(left);

    Image_preview = new QLabel;
    Image_preview->setObjectName(QStringLiteral("Image_preview"));
    Image_preview->setAlignment(Qt::AlignCenter);
    Image_preview->setFrameShape(QFrame::StyledPanel);
    Image_preview->setMinimumSize(160, 120);
    // Ignored size keeps a large pixmap from growing the dialog; showPreview scales the picture to
    // the space the label has.
    Image_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    middle->addWidget(Image_preview, 1);
    main->addLayout(middle, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button_insert = new QPushButton(QStringLiteral("Вставить"));
    Button_insert->setObjectName(QStringLiteral("Button_insert"));
    Button_insert->setDefault(true);
    Button_cancel = new QPushButton(QStringLiteral("Отмена"));
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    buttons->addWidget(Button_insert);
    buttons->addWidget(Button_cancel);
    main->addLayout(buttons);

    OpenPictureDialog1 = new TFileDialog(this, QStringLiteral("OpenPictureDialog1"), QStringLiteral("Выбор изображения"),
                                         QStringLiteral("All (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|JPG (*.jpg)|*.jpg|"
                                                        "Bitmaps (*.bmp)|*.bmp"));

    connect(Button_browse, &QPushButton::clicked, this, [this] { Button_browseClick(); });
    connect(Button_insert, &QPushButton::clicked, this, [this] { Button_insertClick(); });
    connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Edit_width, &QLineEdit::textChanged, this, [this] { widthChanged(); });
    connect(Edit_height, &QLineEdit::textChanged, this, [this] { heightChanged(); });
    connect(CheckBox_original, &QCheckBox::toggled, this, [this] { originalToggled(); });
    // Never smaller than its controls need.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(431, 294)));
    resize(sizeHint().expandedTo(QSize(520, 400)));
}

void TInsertImageForm::FormShow()
{
    // guard_ stops the width and height setText calls from running the proportion code with the
    // previous picture's size.
    guard_ = true;
    Edit_source->clear();
    Edit_alt->clear();
    RadioButton_left->setChecked(true);
    Edit_width->setText(QStringLiteral("0"));
    Edit_height->setText(QStringLiteral("0"));
    CheckBox_original->setChecked(true);
    CheckBox_proportions->setChecked(true);
    // With no picture the proportion is unknown, so the size fields stay independent until one is
    // loaded.
    naturalWidth_ = naturalHeight_ = 0;
    picture_ = QImage();
    guard_ = false;
    Image_preview->clear();
    // setChecked(true) on a box that is already checked emits no toggled, so the enabled state is
    // set here directly.
    originalToggled();
    // Centres the dialog over its owner's window.
    if (QWidget *owner = parentWidget())
        move(owner->window()->geometry().center() - rect().center());
}

int TInsertImageForm::exec()
{
    // Every run starts from cleared fields, so values from the last insertion do not carry over.
    FormShow();
    return QDialog::exec();
}

QString TInsertImageForm::Source() const
{
    return Edit_source->text();
}

QString TInsertImageForm::AltText() const
{
    return Edit_alt->text();
}

int TInsertImageForm::Alignment() const
{
    if (RadioButton_right->isChecked())
        return AlignRight;
    if (RadioButton_middle->isChecked())
        return AlignMiddle;
    if (RadioButton_top->isChecked())
        return AlignTop;
    if (RadioButton_bottom->isChecked())
        return AlignBottom;
    // Left is also the answer when no button is checked.
    return AlignLeft;
}

int TInsertImageForm::ImageWidth() const
{
    const int w = wholeNumber(Edit_width), h = wholeNumber(Edit_height);
    // Both fields must be valid, else both sides are 0, which InsertImage takes as the natural
    // size. Example: width "200" and height "x" give 0 and 0.
    return w >= 0 && h >= 0 ? w : 0;
}

int TInsertImageForm::ImageHeight() const
{
    const int w = wholeNumber(Edit_width), h = wholeNumber(Edit_height);
    return w >= 0 && h >= 0 ? h : 0;
}

void TInsertImageForm::Button_insertClick()
{
    const QString source = Source().trimmed();
    // An empty source is accepted without a check.
    if (!source.isEmpty()) {
        const QString path = QDir::fromNativeSeparators(source);
        const QFileInfo fi(path);
        if (!fi.isFile()) {
            dlg::error(QStringLiteral("Файл изображения не найден:\n%1").arg(source));
            return;
        }
        // Either a readable header size or a full decode is enough.
        if (QImageReader(path).size().isEmpty() && QImage(path).isNull()) {
            dlg::error(QStringLiteral("Файл не является изображением:\n%1").arg(source));
            return;
        }
    }
    accept();
}

void TInsertImageForm::Button_browseClick()
{
    const QString file = OpenPictureDialog1->ExecuteOpen(this, QString());
    // The path is shown with native separators; Button_insertClick converts it back before
    // checking.
    if (!file.isEmpty())
        LoadPicture(QDir::toNativeSeparators(file));
}

void TInsertImageForm::LoadPicture(const QString &path)
{
    Edit_source->setText(path);
    picture_ = QImage(path);
    // A picture that does not load gives 0 and 0 in both fields.
    naturalWidth_ = picture_.isNull() ? 0 : picture_.width();
    naturalHeight_ = picture_.isNull() ? 0 : picture_.height();
    guard_ = true;
    Edit_width->setText(QString::number(naturalWidth_));
    Edit_height->setText(QString::number(naturalHeight_));
    guard_ = false;
    showPreview();
}

void TInsertImageForm::widthChanged()
{
    if (guard_)
        return;
    // Set while writing the other field, so heightChanged does not answer. Example: natural
    // 400x300 and width 200 give height 150.
    guard_ = true;
    const int w = wholeNumber(Edit_width);
    // Without a picture the proportion is unknown: the other field stays.
    if (CheckBox_proportions->isChecked() && w >= 0 && naturalWidth_ > 0)
        Edit_height->setText(QString::number(proportional(w, naturalHeight_, naturalWidth_)));
    guard_ = false;
}

void TInsertImageForm::heightChanged()
{
    if (guard_)
        return;
    guard_ = true;
    const int h = wholeNumber(Edit_height);
    // Example: natural 400x300 and height 100 give width round(133.33) = 133.
    if (CheckBox_proportions->isChecked() && h >= 0 && naturalHeight_ > 0)
        Edit_width->setText(QString::number(proportional(h, naturalWidth_, naturalHeight_)));
    guard_ = false;
}

void TInsertImageForm::originalToggled()
{
    // A checked "original size" box disables both size fields and the proportions box.
    const bool free = !CheckBox_original->isChecked();
    Edit_width->setEnabled(free);
    Edit_height->setEnabled(free);
    CheckBox_proportions->setEnabled(free);
}

void TInsertImageForm::showPreview()
{
    if (picture_.isNull()) {
        Image_preview->clear();
        return;
    }
    const QSize room = Image_preview->contentsRect().size();
    QImage shown = picture_;
    // Only shrinks, never enlarges, and keeps the aspect ratio.
    if (shown.width() > room.width() || shown.height() > room.height())
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Image_preview->setPixmap(QPixmap::fromImage(shown));
}

void TInsertImageForm::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    // The preview is rescaled to the label's new size.
    showPreview();
}
