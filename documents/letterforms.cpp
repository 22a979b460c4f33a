/*
 * Builds two dialogs for letter printing: a progress window whose stop button sets StopRequested
 * for a running job to poll, and a template window where the user picks or creates the letter
 * template and sees the replacement words kept in an options table. Each window exists once, as a
 * global made on demand by its Ensure function and cleared by its own destructor. On each show the
 * template window reopens the options table, fills read-only fields from it and reads the template
 * path from section Letter of qz.ini. It writes the path and the "no letter" flag back on OK, and
 * the flag on any close. NewLetterTemplateFile makes an empty document in a Letters folder beside
 * the program, or else in a private temporary folder.
 */
#include "letterforms.h"

#include "dialogs.h"
#include "docx.h"
#include "elidedlabel.h"
#include "export.h"
#include "globals.h"
#include "inifile.h"
#include "letters.h"
#include "optionsrow.h"
#include "users.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

// ----------------------------------------------------------- progress window

TLetterProgressForm *LetterProgressForm = nullptr;

// Made with no Qt parent, so it is a top-level window kept on top. The owner only centres it and
// ends its life: when the owner is destroyed, the form deletes itself and its destructor clears
// the global pointer.
TLetterProgressForm::TLetterProgressForm(QWidget *owner) : QDialog(nullptr), owner_(owner)
{
    setObjectName(QStringLiteral("LetterProgressForm"));
    // CustomizeWindowHint with only the title hint leaves the title bar without system buttons, so
    // the stop button and Escape are the only ways to act on the window.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Формирование писем"));
    setCursor(Qt::WaitCursor);
    Label1 = new QLabel(QStringLiteral("Пожалуйста, подождите..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    Button_stop = new QPushButton(QStringLiteral("Остановить"), this);
    Button_stop->setObjectName(QStringLiteral("Button_stop"));
    // The window as a whole shows the wait cursor; the button gets an arrow so it still looks
    // clickable.
    Button_stop->setCursor(Qt::ArrowCursor);
    auto *l = new QVBoxLayout(this);
    l->addWidget(Label1);
    l->addWidget(ProgressBar1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(Button_stop);
    row->addStretch();
    l->addLayout(row);
    resize(380, 120);
    connect(Button_stop, &QPushButton::clicked, this, [this] { Button_stopClick(); });
    if (owner_)
        connect(owner_, &QObject::destroyed, this, [this] {
            owner_ = nullptr;
            delete this;
        });
}

// The global is cleared only when it points to this form, so deleting some other instance leaves
// the current one reachable.
TLetterProgressForm::~TLetterProgressForm()
{
    if (LetterProgressForm == this)
        LetterProgressForm = nullptr;
}

// Makes the window on the first call only; later calls return it unchanged and ignore their owner,
// so the first owner stays in charge of centring and lifetime.
TLetterProgressForm *EnsureLetterProgressForm(QWidget *owner)
{
    if (!LetterProgressForm)
        LetterProgressForm = new TLetterProgressForm(owner);
    return LetterProgressForm;
}

void TLetterProgressForm::showEvent(QShowEvent *e)
{
    FormShow();
    QDialog::showEvent(e);
}

// StopRequested is reset on every show, so a stop pressed in one run does not end the next. The
// window is centred on the owner's frame: with the frame centred at (500,400) and the window
// 380x120, it moves to (310,340).
void TLetterProgressForm::FormShow()
{
    StopRequested = false;
    if (owner_) {
        const QRect g = owner_->frameGeometry();
        move(g.center() - QPoint(width() / 2, height() / 2));
    }
}

void TLetterProgressForm::Button_stopClick()
{
    StopRequested = true;
}

// Overridden so Escape does not close the dialog; it only requests the stop, as the button does.
void TLetterProgressForm::reject()
{
    // Escape stops the run like the button; the run closes the window.
    Button_stopClick();
}

// ----------------------------------------------------------- template window

TLetterPatternForm *LetterPatternForm = nullptr;

// Same single-instance rule as the progress window: db and parent matter only on the call that
// creates it.
TLetterPatternForm *EnsureLetterPatternForm(fb::Database &db, QWidget *parent)
{
    if (!LetterPatternForm)
        LetterPatternForm = new TLetterPatternForm(db, parent);
    return LetterPatternForm;
}

namespace {

// The file name is appended directly to ProgramFolder().
QString iniPath()
{
    return ProgramFolder() + QStringLiteral("qz.ini");
}

}  // namespace

// TableOptions reads the row of options on db; its columns are NO_LETTER followed by each letter
// word's option, in LetterWords order.
TLetterPatternForm::TLetterPatternForm(fb::Database &db, QWidget *parent) : QDialog(parent), TableOptions(db)
{
    setObjectName(QStringLiteral("LetterPatternForm"));
    setWindowTitle(QStringLiteral("Шаблон письма"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    TableOptions.objectName = QStringLiteral("TableOptions");
    QStringList cols{"NO_LETTER"};
    for (const LetterWord &w : LetterWords())
        cols << QString::fromLatin1(w.option);
    OptionsRow::Configure(TableOptions, cols, {QStringLiteral("NO_LETTER")});
    TableOptions.setAutoCommit(true);

    auto *top = new QVBoxLayout(this);
    auto *caption = new QLabel(QStringLiteral("Файл-шаблон, который будет использоваться при печати писем"), this);
    caption->setObjectName(QStringLiteral("Label1"));
    top->addWidget(caption);
    auto *pathRow = new QHBoxLayout;
    Edit_path = new QLineEdit(this);
    Edit_path->setObjectName(QStringLiteral("Edit_path"));
    Edit_path->setMinimumWidth(380);
    Button_browse = new QPushButton(QStringLiteral("Обзор ..."), this);
    Button_browse->setObjectName(QStringLiteral("Button_browse"));
    pathRow->addWidget(Edit_path, 1);
    pathRow->addWidget(Button_browse);
    top->addLayout(pathRow);
    auto *editRow = new QHBoxLayout;
    BitBtn_Word1 = new QPushButton(QStringLiteral("Редактировать шаблон"), this);
    BitBtn_Word1->setObjectName(QStringLiteral("BitBtn_Word1"));
    editRow->addWidget(BitBtn_Word1);
    editRow->addStretch();
    top->addLayout(editRow);

    auto *group = new QGroupBox(QStringLiteral("Слова-шаблоны автозамен в тексте письма"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto *g = new QGridLayout(group);
    int row = 0;
    // One read-only edit per letter word. WordEdits is filled in LetterWords order, so FormShow
    // can use the same index for both.
    for (int i = 0; i < LetterWords().size(); ++i) {
        const LetterWord &w = LetterWords()[i];
        // The headings before the postal index word and the INN word take grid rows of their own,
        // which is why row runs ahead of i.
        if (i == LwIndex || i == LwInn) {
            auto *head = new QLabel(i == LwIndex ? QStringLiteral("Почтовый адрес:") : QStringLiteral("Уникальный номер"),
                                    group);
            QFont f = head->font();
            f.setBold(true);
            head->setFont(f);
            g->addWidget(head, row++, 0, 1, 2);
        }
        auto *edit = new QLineEdit(group);
        edit->setObjectName(QStringLiteral("DBEdit_") + QString::fromLatin1(w.option));
        edit->setReadOnly(true);
        edit->setMinimumWidth(170);
        WordEdits << edit;
        // A user field's caption may be long: it is cut, whole in the hint.
        auto *label = new ElidedLabel(QStringLiteral("=  графа \"%1\"").arg(QString::fromUtf8(w.caption)), group);
        // Words 5 to 10 are the user fields. Label_field[k] belongs to word k+5 (i = 7 gives
        // Label_field3), and FormShow rewrites its caption from CustomFieldCaptions[k].
        if (i >= 5 && i <= 10) {
            label->setObjectName(QStringLiteral("Label_field%1").arg(i - 4));
            Label_field << label;
        } else {
            label->setObjectName(QStringLiteral("Label_") + QString::fromLatin1(w.option));
        }
        g->addWidget(edit, row, 0);
        g->addWidget(label, row, 1);
        ++row;
    }
    g->setColumnStretch(1, 1);
    top->addWidget(group);
    DBCheckBox4 = new QCheckBox(
        QStringLiteral("Не формировать письмо клиентам, не имеющих информацию для примененных шаблонов автозамен"), this);
    DBCheckBox4->setObjectName(QStringLiteral("DBCheckBox4"));
    top->addWidget(DBCheckBox4);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn_OK = new QPushButton(QStringLiteral("OK"), this);
    BitBtn_OK->setObjectName(QStringLiteral("BitBtn_OK"));
    BitBtn_OK->setDefault(true);
    // OK stays disabled while the path field is empty; Edit_pathChange keeps it in step.
    BitBtn_OK->setEnabled(false);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(BitBtn_OK);
    buttons->addWidget(BitBtn2);
    top->addLayout(buttons);

    OpenDialog_pattern = new QFileDialog(this);
    OpenDialog_pattern->setObjectName(QStringLiteral("OpenDialog_pattern"));
    OpenDialog_pattern->setFileMode(QFileDialog::ExistingFile);
    OpenDialog_pattern->setNameFilters({QStringLiteral("Word-документы (*.docx *.doc *.rtf *.odt)"),
                                        QStringLiteral("Все файлы (*)")});

    connect(Edit_path, &QLineEdit::textChanged, this, [this] { Edit_pathChange(); });
    connect(Button_browse, &QPushButton::clicked, this, [this] { Button_browseClick(); });
    connect(BitBtn_Word1, &QPushButton::clicked, this, [this] { BitBtn_Word1Click(); });
    connect(BitBtn_OK, &QPushButton::clicked, this, [this] { BitBtn_OKClick(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });
    // Ignored while FormShow sets the box (showing_) or when there is no options row. Without
    // write rights the box is reverted under a signal blocker so the revert does not run this
    // handler again. Otherwise the row goes into edit with NO_LETTER set to "да" or "нет", and is
    // posted on OK or on close.
    connect(DBCheckBox4, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_ || !TableOptions.active() || TableOptions.isEmpty())
            return;
        // The flag is shared by every workstation: viewing rights only
        // leave it as it is.
        if (!CheckWriteAllowed()) {
            const QSignalBlocker block(DBCheckBox4);
            DBCheckBox4->setChecked(!on);
            return;
        }
        if (TableOptions.state() == fb::DataSet::State::Browse)
            TableOptions.edit();
        TableOptions.fieldByName("NO_LETTER").setString(on ? QStringLiteral("да") : QStringLiteral("нет"));
    });
}

TLetterPatternForm::~TLetterPatternForm()
{
    if (LetterPatternForm == this)
        LetterPatternForm = nullptr;
}

void TLetterPatternForm::showEvent(QShowEvent *e)
{
    FormShow();
    QDialog::showEvent(e);
}

// showing_ stops the check box handler from treating the values loaded here as user edits. The
// table is reopened on each show to pick up the current row; if that fails, an error is shown and
// every field stays empty.
void TLetterPatternForm::FormShow()
{
    showing_ = true;
    try {
        TableOptions.close();
        TableOptions.open();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
    const bool has = TableOptions.active() && !TableOptions.isEmpty();
    for (int i = 0; i < LetterWords().size(); ++i) {
        // A word whose column the table lacks gets a null field and an empty edit.
        fb::Field *f = has ? TableOptions.findField(QString::fromLatin1(LetterWords()[i].option)) : nullptr;
        WordEdits[i]->setText(f ? f->asString() : QString());
    }
    for (int i = 0; i < Label_field.size(); ++i)
        Label_field[i]->setText(QStringLiteral("=  графа \"%1\"").arg(CustomFieldCaptions[i]));
    DBCheckBox4->setChecked(has && TableOptions.fieldByName("NO_LETTER").asString() == QStringLiteral("да"));
    // The stored path is shown only while it still names a file. LetterTemplatePath keeps the ini
    // value either way, and OK compares against it before writing.
    LetterTemplatePath = TIniFile(iniPath()).ReadString("Letter", "Pattern", QString());
    Edit_path->setText(QFileInfo(LetterTemplatePath).isFile() ? LetterTemplatePath : QString());
    // Called directly so the OK button matches the field after loading.
    Edit_pathChange();
    showing_ = false;
}

void TLetterPatternForm::Edit_pathChange()
{
    BitBtn_OK->setEnabled(!Edit_path->text().isEmpty());
}

void TLetterPatternForm::Button_browseClick()
{
    // The browse dialog starts in the Letters folder when it exists, else in the program folder;
    // the chosen file is shown with native separators.
    const QString letters = ProgramFolder() + QStringLiteral("Letters");
    OpenDialog_pattern->setDirectory(QFileInfo(letters).isDir() ? letters : ProgramFolder());
    if (OpenDialog_pattern->exec() == QDialog::Accepted && !OpenDialog_pattern->selectedFiles().isEmpty())
        Edit_path->setText(QDir::toNativeSeparators(OpenDialog_pattern->selectedFiles().first()));
    Edit_pathChange();
}

// why collects the reason the Letters folder could not be used. When it ends up non-empty, the
// template is saved in a private temporary folder instead and the reason is handed back through
// notInLetters; it stays empty when the file lands in Letters. The document is built before any
// folder work, so both places save the same content.
QString NewLetterTemplateFile(QString *notInLetters)
{
    DocxDocument doc = DocxDocument::createEmpty();
    doc.appendParagraph(QString());
    // The folder "Letters" beside the program, where the browse dialog
    // starts; a name of its own, so that no template there is written over.
    const QString letters = ProgramFolder() + QStringLiteral("Letters");
    const QFileInfo place(letters);
    QString why;  // why the template could not be made there
    bool madeFolder = false;
    // A file named Letters where the folder belongs blocks it.
    if (place.exists() && !place.isDir()) {
        why = QStringLiteral("Невозможно создать папку %1: на её месте находится файл с тем же именем")
                  .arg(QDir::toNativeSeparators(letters));
    } else if (!place.exists()) {
        std::error_code ec;
        // Errors come back through ec rather than as an exception, so the reason can be shown in
        // the message.
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(letters).toStdString()), ec);
        if (ec)
            why = QStringLiteral("Невозможно создать папку %1: %2")
                      .arg(QDir::toNativeSeparators(letters), SystemErrorText(ec.value()));
        else
            madeFolder = true;
    }
    if (why.isEmpty()) {
        const QString base = letters + QStringLiteral("/Шаблон письма");
        QString path = base + ".docx";
        // Tries "Шаблон письма.docx", then "(2)" up to "(999)": if the plain name and "(2)" exist,
        // the result is "(3)". When all of them are taken, Letters is given up.
        for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
            path = QStringLiteral("%1 (%2).docx").arg(base).arg(n);
        if (QFileInfo::exists(path)) {
            why = QStringLiteral("В папке %1 нет свободного имени для нового шаблона")
                      .arg(QDir::toNativeSeparators(letters));
        } else {
            try {
                doc.save(path);
                return path;
            } catch (const DocxError &e) {
                // A folder made for nothing does not stay (it is empty:
                // rmdir leaves one that holds anything).
                if (madeFolder)
                    QDir().rmdir(letters);
                why = FolderToFreeText(e.message(), letters);
            }
        }
    }
    // A folder of the user's own in the temporary folder.
    QString fresh;
    try {
        // If NewPrivateDocumentPath itself throws, fresh stays empty and no folder is removed.
        fresh = NewPrivateDocumentPath(QStringLiteral("Шаблон письма.docx"), false);
        doc.save(fresh);
    } catch (const DocxError &e) {
        QString text = e.message();
        if (!fresh.isEmpty()) {
            const QString folder = QFileInfo(fresh).absolutePath();
            RemovePrivateFolder(folder);
            text = FolderToFreeText(text, folder);
        }
        // Both failures are reported together and the caller shows the message.
        throw DocxError(QStringLiteral("Новый шаблон письма не создан.\n\nВ папке шаблонов:\n%1.\n\nВо временной папке:\n%2.")
                            .arg(why, text));
    }
    // The template in the temporary folder is made readable and writable by its owner only.
    QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner);
    if (notInLetters)
        *notInLetters = why;
    return fresh;
}

QString TemplateNotInLettersText(const QString &path, const QString &why)
{
    return QStringLiteral("Новый шаблон письма создан во временной папке:\n%1\n\n"
                          "В папке шаблонов его создать не удалось:\n%2.\n\n"
                          "Сохраните шаблон в постоянной папке из программы, в которой он откроется, "
                          "и выберите его кнопкой \"Обзор ...\".")
        .arg(QDir::toNativeSeparators(path), why);
}

// With an empty path field a new template is made and opened, but it reaches the ini file only
// when OK is pressed. An existing file is opened and stored at once in LetterTemplatePath and the
// ini file, so a later OK finds no change to write.
void TLetterPatternForm::BitBtn_Word1Click()
{
    const QString path = Edit_path->text();
    try {
        if (path.isEmpty()) {
            // A new, empty document for a new template, made where the
            // templates are kept and put into the path field.
            QString notInLetters;
            const QString fresh = NewLetterTemplateFile(&notInLetters);
            Edit_path->setText(QDir::toNativeSeparators(fresh));
            Edit_pathChange();
            if (!notInLetters.isEmpty())
                dlg::warning(TemplateNotInLettersText(fresh, notInLetters));
            OpenSavedFile(fresh);
            return;
        }
        if (!QFileInfo(path).isFile()) {
            dlg::warning(QStringLiteral("Указанный файл-шаблон не существует!"));
            return;
        }
        OpenExistingFile(path);
        LetterTemplatePath = path;
        TIniFile(iniPath()).WriteString("Letter", "Pattern", path);
    } catch (const DocxError &e) {
        dlg::error(e.message());
    } catch (const EIniFileException &e) {
        dlg::error(e.message());
    }
}

// The ini file is written only when the path changed, and a pending check box edit is posted. Any
// error shows a message and keeps the dialog open.
void TLetterPatternForm::BitBtn_OKClick()
{
    const QString path = Edit_path->text();
    if (!QFileInfo(path).isFile()) {
        dlg::warning(QStringLiteral("Указанный файл-шаблон не существует!"));
        return;
    }
    try {
        if (path != LetterTemplatePath) {
            LetterTemplatePath = path;
            TIniFile(iniPath()).WriteString("Letter", "Pattern", path);
        }
        if (TableOptions.state() == fb::DataSet::State::Edit)
            TableOptions.post();
    } catch (const EIniFileException &e) {
        dlg::error(e.message());
        return;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return;
    }
    accept();
}

// done is reached by OK, Cancel, Escape and the window's close, so FormClose runs on every way
// out.
void TLetterPatternForm::done(int r)
{
    FormClose();
    QDialog::done(r);
}

// The table is closed after the post attempt even when posting fails; the next show reopens it.
void TLetterPatternForm::FormClose()
{
    // Closing in any way stores a changed check box, as the OK button does.
    try {
        if (TableOptions.state() == fb::DataSet::State::Edit)
            TableOptions.post();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
    TableOptions.close();
}
