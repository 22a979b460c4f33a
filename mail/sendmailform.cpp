/*
 * Builds and runs the dialog that composes one e-mail letter, as plain text or HTML, and sends it
 * to a set of client records. build() lays out three panels. The top panel holds the sender, the
 * subject, the recipient check boxes and load/save. The editor panel holds the formatting tool
 * bar, a two-page area with a message page and a preview page, and the merge-token buttons. The
 * bottom panel holds the attachments, their total and the preview and send buttons. Execute stores
 * the client data set, reads the per-user ini keys and runs the dialog modally, and showEvent then
 * runs FormShow, which picks the language, the recipient count, the mode from the OPTIONS row and
 * the sender label. The flag htmlMode_ (mirrored in MailHtmlMode) decides which widget of each
 * pair is live: psHTMLEdit1 or Memo1 for editing, psHTMLEdit3 or RichEdit3 for the preview. Most
 * button handlers run inside guarded, so a thrown error ends the command with an error box instead
 * of leaving the event loop.
 */
#include "sendmailform.h"

#include "dbadmin.h"
#include "dbsession.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "globals.h"
#include "htmledit.h"
#include "insertimageform.h"
#include "letterfile.h"
#include "mailstart.h"
#include "optionssendform.h"
#include "optionsrow.h"
#include "personreplace.h"
#include "termsignals.h"
#include "users.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextList>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <stdexcept>

// Global copy of the form's mode; it is written only by SetHtmlMode, so it follows htmlMode_ once
// the form exists.
bool MailHtmlMode = false;
// The single form instance: created by EnsureSendMailForm, and reset to null by FreeSendMailForm
// or by the form's destructor.
TSendMailForm *SendMailForm = nullptr;

namespace {

const QString kRus = QStringLiteral("rus");
// Filter strings are "description|pattern" pairs; these two Russian ones are also the dialogs'
// initial filters before LangSendMailForm runs.
const QString kFilterTxt = QStringLiteral("текстовые файлы (*.txt)|*.txt");
const QString kFilterHtml = QStringLiteral("Веб-страница (*.html)|*.html");

// The letter dialogs' filter for the letter's format, in the window's
// language.
QString letterFilter(bool html)
{
    // Any language other than "rus" gets the English filters.
    if (CurrentLang == QLatin1String("rus"))
        return html ? kFilterHtml : kFilterTxt;
    return html ? QStringLiteral("Web-page (*.html)|*.html") : QStringLiteral("Text files (*.txt)|*.txt");
}

// The eleven tokens: OPTIONS column, button name and caption.
struct TokenDef {
    const char *column;
    const char *button;
    const char *caption;
};
// The order is shared by index with TokenButtons. Entries 0 to 4 become the named speed buttons, 5
// to 10 become SpeedButton_field[0..5], and TokenButtonClick(i) reads the column of entry i.
const TokenDef kTokens[kMergeTokenCount] = {
    {"P_IO", "SpeedButton_io", "Имя Отчество конт.лица"},
    {"P_NAME", "SpeedButton_name", "Полное название"},
    {"P_SNAME", "SpeedButton_short", "Краткое название"},
    {"P_CHIEF", "SpeedButton_chief", "Руководитель"},
    {"P_CONTACT", "SpeedButton_fio", "ФИО контактного лица"},
    {"P_FIELD1", "SpeedButton_field1", "Доп.смвольное поле 1"},
    {"P_FIELD2", "SpeedButton_field2", "Доп.смвольное поле 2"},
    {"P_FIELD3", "SpeedButton_field3", "Доп.смвольное поле 3"},
    {"P_FIELD4", "SpeedButton_field4", "Доп.смвольное поле 4"},
    {"P_FIELD5", "SpeedButton_field5", "Доп.смвольное поле 5"},
    {"P_FIELD6", "SpeedButton_field6", "Доп.смвольное поле 6"},
};

// Every entry ends in "pt". The size handler strips those two characters, and SyncFontPickers
// looks entries up as number + "pt", so a size such as 10.5 matches no entry and leaves the combo
// with no selection.
const char *const kFontSizes[] = {"8pt", "9pt", "10pt", "11pt", "12pt", "14pt", "16pt", "18pt", "20pt", "24pt", "28pt", "36pt"};

// A tool bar picture of four lines: a paragraph aligned left (0), centred
// (1), right (2) or justified (3).
QIcon alignIcon(int mode)
{
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(QPen(QColor(40, 40, 40), 1.6));
    // Lines alternate long (14) and short (9) so left, centre and right alignment read
    // differently.
    const int widths[4] = {14, 9, 14, 9};
    for (int i = 0; i < 4; ++i) {
        // Justified draws all four lines full length.
        const int w = mode == 3 ? 14 : widths[i];
        // Example: centred with w = 9 gives x = 3, a line from 3 to 12; right with w = 9 gives x =
        // 6, ending at 15; left and justified start at 1.
        const int x = mode == 0 || mode == 3 ? 1 : mode == 1 ? (16 - w) / 2 : 15 - w;
        // The rows fall at y = 3, 6, 9 and 12.
        const int y = 3 + i * 3;
        g.drawLine(x, y, x + w, y);
    }
    return QIcon(p);
}

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A flat tool bar button; checkable ones show the state that SyncFontPickers reads from the
// editor.
QToolButton *toolButton(const char *name, const QString &text, const QString &hint, bool checkable = false)
{
    auto *b = named(new QToolButton, name);
    b->setText(text);
    b->setToolTip(hint);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);  // the editor keeps the caret and the selection
    b->setAutoRaise(true);
    return b;
}

// Runs a command; errors are shown as the application shows them.
template <class F> void guarded(F &&f)
{
    // fb::Error is caught first so its own message() is shown; other std::exception types show
    // what(). Anything else passes on to the caller.
    try {
        f();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

[[noreturn]] void fail(const QString &text)
{
    // Throws a std::runtime_error holding the text as UTF-8, which guarded turns back into a
    // QString with fromUtf8.
    throw std::runtime_error(text.toStdString());
}

bool isAdministrator()
{
    // Both the staff id and the staff name must match; id 1 under another name does not count.
    return CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
}

}  // namespace

// Only the first call builds the form, so later calls ignore their session and parent and return
// the existing one.
TSendMailForm *EnsureSendMailForm(DbSession &session, QWidget *parent)
{
    if (!SendMailForm)
        SendMailForm = new TSendMailForm(session, parent);
    return SendMailForm;
}

void FreeSendMailForm()
{
    // The destructor also clears the global, so it is null after either path.
    delete SendMailForm;
    SendMailForm = nullptr;
}

// build() must run first: SetHtmlMode and UpdateCommands touch widgets that build() creates.
TSendMailForm::TSendMailForm(DbSession &session, QWidget *parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("SendMailForm"));
    setWindowTitle(QStringLiteral("Отправка E-mail сообщения"));
    build();
    // The image form is shared through a global and gets this form as its parent when this form
    // creates it.
    if (!InsertImageForm)
        InsertImageForm = new TInsertImageForm(this);
    // Starts in plain mode; FormShow later switches to the mode stored in OPTIONS.
    SetHtmlMode(false);
    UpdateCommands();
}

TSendMailForm::~TSendMailForm()
{
    // Only clears globals that point at this object, so a newer instance registered elsewhere is
    // left alone.
    if (SendMailForm == this)
        SendMailForm = nullptr;
    // An image form parented here is deleted by Qt together with this form, so the global must not
    // keep pointing at it.
    if (InsertImageForm && InsertImageForm->parent() == this)
        InsertImageForm = nullptr;  // freed with its owner
}

// ---- Building ------------------------------------------------------------------

void TSendMailForm::build()
{
    // The editor panel takes all extra height (stretch 1); the top and bottom panels keep their
    // natural size.
    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(6, 6, 6, 6);
    main->addWidget(buildTopPanel());
    main->addWidget(buildEditorPanel(), 1);
    main->addWidget(buildBottomPanel());

    // Three file dialogs: any file for attachments, and letter files for loading and saving.
    OpenDialog1 = new TFileDialog(this, QStringLiteral("OpenDialog1"), QStringLiteral("Открыть"),
                                  QStringLiteral("Все файлы (*.*)|*.*"));
    OpenDialog2 = new TFileDialog(this, QStringLiteral("OpenDialog2"), QStringLiteral("Выбор сообщения"), kFilterTxt);
    SaveDialog1 = new TFileDialog(this, QStringLiteral("SaveDialog1"), QStringLiteral("Сохранение сообщения"), kFilterTxt);
    cd_ColorSelection = named(new QColorDialog(this), "cd_ColorSelection");
    cd_ColorSelection->setOption(QColorDialog::DontUseNativeDialog);

    // The fonts installed, in the system's order.
    cb_FontPicker->addItems(QFontDatabase::families());
    // The size list is filled after the panels exist because buildToolBar creates the combo boxes
    // this fills.
    for (const char *s : kFontSizes)
        cb_FontSize->addItem(QString::fromLatin1(s));
    // Selects the entries that match the editor's default font now that both lists are filled.
    SyncFontPickers();
    // Plain-mode size; SetHtmlMode switches the height between 710 and 740.
    resize(980, 710);
}

QWidget *TSendMailForm::buildTopPanel()
{
    Panel_top = named(new QFrame, "Panel_top");
    // Grid rows: 0 sender and settings, 1 subject, 2 recipient group with load/save, 3 recipient
    // count, 4 text caption; column 2 takes the spare width.
    auto *g = new QGridLayout(Panel_top);
    g->setContentsMargins(0, 0, 0, 0);
    Label_sender = named(new QLabel(QStringLiteral("Отправитель:")), "Label_sender");
    // A long sender is cut rather than widening the window.
    Label_From = named(new ElidedLabel, "Label_From");
    QFont bold = Label_From->font();
    bold.setBold(true);
    Label_From->setFont(bold);
    Label_subject = named(new QLabel(QStringLiteral("Тема сообщения:")), "Label_subject");
    EditSubject = named(new QLineEdit, "EditSubject");
    Label_subject->setBuddy(EditSubject);
    Button_options = named(new QPushButton(QStringLiteral("Настройки")), "Button_options");
    Button_options->setVisible(true);
    g->addWidget(Label_sender, 0, 0);
    g->addWidget(Label_From, 0, 1, 1, 2);
    g->addWidget(Button_options, 0, 3);
    g->addWidget(Label_subject, 1, 0);
    g->addWidget(EditSubject, 1, 1, 1, 3);

    GroupBox_whom = named(new QGroupBox(QStringLiteral("Рассылать")), "GroupBox_whom");
    auto *wl = new QVBoxLayout(GroupBox_whom);
    CheckBox_general_Email =
        named(new QCheckBox(QStringLiteral("на основной Email-адрес клиента")), "CheckBox_general_Email");
    CheckBox_contacts_email = named(new QCheckBox(QStringLiteral("на персональные Email-адреса контактных лиц клиента")),
                                    "CheckBox_contacts_email");
    CheckBox_Exclude_Bad_Email =
        named(new QCheckBox(QStringLiteral("Исключить плохие адреса")), "CheckBox_Exclude_Bad_Email");
    // Defaults before Execute: main address on, contacts off, bad addresses excluded; Execute may
    // override the last one from the ini file.
    CheckBox_general_Email->setChecked(true);
    CheckBox_contacts_email->setChecked(false);
    CheckBox_Exclude_Bad_Email->setChecked(true);
    // All three boxes share one handler, CheckBox_general_EmailClick, which gets no argument and
    // so has to read all three states.
    for (QCheckBox *b : {CheckBox_general_Email, CheckBox_contacts_email, CheckBox_Exclude_Bad_Email}) {
        wl->addWidget(b);
        connect(b, &QCheckBox::clicked, this, [this] { guarded([this] { CheckBox_general_EmailClick(); }); });
    }
    g->addWidget(GroupBox_whom, 2, 0, 1, 3);

    auto *side = new QVBoxLayout;
    LabelNumber = named(new QLabel, "LabelNumber");
    LabelNumber->setFont(bold);
    Button_open = named(new QPushButton(QStringLiteral("Загрузить")), "Button_open");
    Button_save = named(new QPushButton(QStringLiteral("Сохранить")), "Button_save");
    side->addStretch();
    side->addWidget(Button_open);
    side->addWidget(Button_save);
    g->addLayout(side, 2, 3);
    // The recipient count spans the whole width under the group box.
    g->addWidget(LabelNumber, 3, 0, 1, 4);
    Label_text = named(new QLabel(QStringLiteral("Текст сообщения")), "Label_text");
    g->addWidget(Label_text, 4, 0, 1, 4);
    g->setColumnStretch(2, 1);

    connect(Button_options, &QPushButton::clicked, this, [this] { guarded([this] { Button_optionsClick(); }); });
    connect(Button_open, &QPushButton::clicked, this, [this] { guarded([this] { Button_openClick(); }); });
    connect(Button_save, &QPushButton::clicked, this, [this] { guarded([this] { Button_saveClick(); }); });
    return Panel_top;
}

QWidget *TSendMailForm::buildToolBar()
{
    // Every editing control lives here, so SetHtmlMode can hide or disable all of them in plain
    // mode.
    ToolBar1 = named(new QToolBar, "ToolBar1");
    ToolBar1->setIconSize(QSize(16, 16));
    psUndoAction1 = toolButton("psUndoAction1", QStringLiteral("↶"), QStringLiteral("Отменить"));
    psRedoAction1 = toolButton("psRedoAction1", QStringLiteral("↷"), QStringLiteral("Повторить"));
    cb_FontPicker = named(new QComboBox, "cb_FontPicker");
    cb_FontPicker->setToolTip(QStringLiteral("Шрифт"));
    cb_FontPicker->setMinimumContentsLength(14);
    cb_FontPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cb_FontSize = named(new QComboBox, "cb_FontSize");
    cb_FontSize->setToolTip(QStringLiteral("Размер шрифта"));
    cb_FontSize->setMinimumContentsLength(4);
    cb_FontSize->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ToolButton25 = toolButton("ToolButton25", QStringLiteral("Цвет"), QStringLiteral("Цвет текста"));
    ToolButton26 = toolButton("ToolButton26", QStringLiteral("Фон"), QStringLiteral("Цвет фона"));
    psBoldAction1 = toolButton("psBoldAction1", QStringLiteral("Ж"), QStringLiteral("Полужирный"), true);
    psItalicAction1 = toolButton("psItalicAction1", QStringLiteral("К"), QStringLiteral("Курсив"), true);
    psUnderlineAction1 = toolButton("psUnderlineAction1", QStringLiteral("Ч"), QStringLiteral("Подчёркнутый"), true);
    // Each style button shows its own effect in its caption font.
    QFont f = psBoldAction1->font();
    f.setBold(true);
    psBoldAction1->setFont(f);
    f = psItalicAction1->font();
    f.setItalic(true);
    psItalicAction1->setFont(f);
    f = psUnderlineAction1->font();
    f.setUnderline(true);
    psUnderlineAction1->setFont(f);
    // Alignment buttons have no text; their pictures come from alignIcon.
    psAlignLeft1 = toolButton("psAlignLeft1", QString(), QStringLiteral("По левому краю"), true);
    psAlignCenter1 = toolButton("psAlignCenter1", QString(), QStringLiteral("По центру"), true);
    psAlignRight1 = toolButton("psAlignRight1", QString(), QStringLiteral("По правому краю"), true);
    psAlignJustify1 = toolButton("psAlignJustify1", QString(), QStringLiteral("По ширине"), true);
    psAlignLeft1->setIcon(alignIcon(0));
    psAlignCenter1->setIcon(alignIcon(1));
    psAlignRight1->setIcon(alignIcon(2));
    psAlignJustify1->setIcon(alignIcon(3));
    psOrderedList1 = toolButton("psOrderedList1", QStringLiteral("1."), QStringLiteral("Нумерованный список"), true);
    psUnorderedList1 = toolButton("psUnorderedList1", QStringLiteral("•"), QStringLiteral("Маркированный список"), true);
    psDecreaseListIndent1 = toolButton("psDecreaseListIndent1", QStringLiteral("⇤"), QStringLiteral("Уменьшить отступ"));
    psIncreaseListIndent1 = toolButton("psIncreaseListIndent1", QStringLiteral("⇥"), QStringLiteral("Увеличить отступ"));
    ToolButton28 = toolButton("ToolButton28", QStringLiteral("Рисунок"), QStringLiteral("Вставить изображение"));
    btnDeleteImage = toolButton("btnDeleteImage", QStringLiteral("Удалить рисунок"), QStringLiteral("Удалить изображение"));
    // Stays disabled until the editor reports a selected image through imageSelected.
    btnDeleteImage->setEnabled(false);

    ToolBar1->addWidget(psUndoAction1);
    ToolBar1->addWidget(psRedoAction1);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(cb_FontPicker);
    ToolBar1->addWidget(cb_FontSize);
    ToolBar1->addWidget(ToolButton25);
    ToolBar1->addWidget(ToolButton26);
    ToolBar1->addSeparator();
    for (QToolButton *b : {psBoldAction1, psItalicAction1, psUnderlineAction1})
        ToolBar1->addWidget(b);
    ToolBar1->addSeparator();
    for (QToolButton *b : {psAlignLeft1, psAlignCenter1, psAlignRight1, psAlignJustify1})
        ToolBar1->addWidget(b);
    ToolBar1->addSeparator();
    for (QToolButton *b : {psOrderedList1, psUnorderedList1, psDecreaseListIndent1, psIncreaseListIndent1})
        ToolBar1->addWidget(b);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(ToolButton28);
    ToolBar1->addWidget(btnDeleteImage);
    return ToolBar1;
}

QWidget *TSendMailForm::buildEditorPanel()
{
    Panel_editor = named(new QFrame, "Panel_editor");
    auto *v = new QVBoxLayout(Panel_editor);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(buildToolBar());

    auto *h = new QHBoxLayout;
    // TabSheet1 holds both editors and TabSheet2 both preview widgets; in each page only the
    // widget of the current mode is visible.
    PageControl1 = named(new QTabWidget, "PageControl1");
    TabSheet1 = named(new QWidget, "TabSheet1");
    TabSheet2 = named(new QWidget, "TabSheet2");
    auto *t1 = new QVBoxLayout(TabSheet1);
    t1->setContentsMargins(0, 0, 0, 0);
    psHTMLEdit1 = named(new THtmlEdit, "psHTMLEdit1");
    Memo1 = named(new QPlainTextEdit, "Memo1");
    t1->addWidget(psHTMLEdit1);
    t1->addWidget(Memo1);
    auto *t2 = new QVBoxLayout(TabSheet2);
    t2->setContentsMargins(0, 0, 0, 0);
    psHTMLEdit3 = named(new QTextBrowser, "psHTMLEdit3");
    // Clicking a link in the preview does not navigate away from the merged letter.
    psHTMLEdit3->setOpenLinks(false);
    RichEdit3 = named(new QPlainTextEdit, "RichEdit3");
    // The plain preview only shows the merged text and cannot be edited.
    RichEdit3->setReadOnly(true);
    t2->addWidget(psHTMLEdit3);
    t2->addWidget(RichEdit3);
    PageControl1->addTab(TabSheet1, QStringLiteral("Сообщение"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Предварительный просмотр"));
    // The merged letter's page is filled by the program and never shown
    // as a tab.
    PageControl1->tabBar()->hide();
    // Document mode drops the tab frame, so with the bar hidden only the page's contents show.
    PageControl1->setDocumentMode(true);
    h->addWidget(PageControl1, 1);

    auto *tokens = new QVBoxLayout;
    Label1 = named(new QLabel(QStringLiteral("Вставить автозамену")), "Label1");
    tokens->addWidget(Label1);
    // i is captured by value, so each button reports its own token index.
    for (int i = 0; i < kMergeTokenCount; ++i) {
        // The user fields' captions are the user's: a long one is cut at
        // its end, whole in the hint.
        auto *b = named(new ElidedToolButton, kTokens[i].button);
        b->setText(QString::fromUtf8(kTokens[i].caption));
        b->setFocusPolicy(Qt::NoFocus);  // the subject or the letter keeps the caret
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        TokenButtons[i] = b;
        tokens->addWidget(b);
        // Token clicks go through guarded because Option() can throw.
        connect(b, &QToolButton::clicked, this, [this, i] { guarded([this, i] { TokenButtonClick(i); }); });
    }
    // Aliases kept so the buttons can also be reached by their own names.
    SpeedButton_io = TokenButtons[0];
    SpeedButton_name = TokenButtons[1];
    SpeedButton_short = TokenButtons[2];
    SpeedButton_chief = TokenButtons[3];
    SpeedButton_fio = TokenButtons[4];
    // Token entries 5 to 10 are the six user fields whose captions LangSendMailForm may replace.
    for (int i = 0; i < 6; ++i)
        SpeedButton_field[i] = static_cast<ElidedToolButton *>(TokenButtons[5 + i]);
    tokens->addStretch();
    auto *tokenBox = new QWidget;
    tokenBox->setObjectName(QStringLiteral("Panel_tokens"));
    tokenBox->setLayout(tokens);
    // The fixed width is why the buttons are elided: a long user caption cannot widen the column.
    tokenBox->setFixedWidth(200);
    h->addWidget(tokenBox);
    v->addLayout(h, 1);

    // Tool bar.
    connect(psUndoAction1, &QToolButton::clicked, psHTMLEdit1, &QTextEdit::undo);
    connect(psRedoAction1, &QToolButton::clicked, psHTMLEdit1, &QTextEdit::redo);
    connect(psHTMLEdit1, &QTextEdit::undoAvailable, psUndoAction1, &QWidget::setEnabled);
    connect(psHTMLEdit1, &QTextEdit::redoAvailable, psRedoAction1, &QWidget::setEnabled);
    psUndoAction1->setEnabled(false);
    psRedoAction1->setEnabled(false);
    // activated fires only on a user choice, so the format is applied when the user picks an
    // entry, not when SyncFontPickers sets the index.
    connect(cb_FontPicker, &QComboBox::activated, this, [this](int i) {
        QTextCharFormat f;
        f.setFontFamilies(QStringList{cb_FontPicker->itemText(i)});
        applyCharFormat(f);
    });
    connect(cb_FontSize, &QComboBox::activated, this, [this](int i) {
        QTextCharFormat f;
        // Strips the "pt" suffix: "12pt" becomes 12.0.
        f.setFontPointSize(cb_FontSize->itemText(i).chopped(2).toDouble());
        applyCharFormat(f);
    });
    connect(ToolButton25, &QToolButton::clicked, this, [this] { ChooseColor(false); });
    connect(ToolButton26, &QToolButton::clicked, this, [this] { ChooseColor(true); });
    // clicked(bool) carries the button's new check state, so one click both sets and clears bold.
    connect(psBoldAction1, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        applyCharFormat(f);
    });
    connect(psItalicAction1, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        applyCharFormat(f);
    });
    connect(psUnderlineAction1, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontUnderline(on);
        applyCharFormat(f);
    });
    // Left and right carry AlignAbsolute, so they keep their side in a right-to-left layout;
    // centre and justify have no such direction.
    const std::pair<QToolButton *, Qt::Alignment> aligns[] = {{psAlignLeft1, Qt::AlignLeft | Qt::AlignAbsolute},
                                                              {psAlignCenter1, Qt::AlignHCenter},
                                                              {psAlignRight1, Qt::AlignRight | Qt::AlignAbsolute},
                                                              {psAlignJustify1, Qt::AlignJustify}};
    for (const auto &[b, a] : aligns)
        connect(b, &QToolButton::clicked, this, [this, a = a] {
            psHTMLEdit1->setAlignment(a);
            // Resyncs the pickers so the checked alignment button follows the paragraph.
            SyncFontPickers();
            FocusEditor();
        });
    connect(psOrderedList1, &QToolButton::clicked, this, [this] { toggleList(true); });
    connect(psUnorderedList1, &QToolButton::clicked, this, [this] { toggleList(false); });
    connect(psIncreaseListIndent1, &QToolButton::clicked, this, [this] { changeIndent(1); });
    connect(psDecreaseListIndent1, &QToolButton::clicked, this, [this] { changeIndent(-1); });
    connect(ToolButton28, &QToolButton::clicked, this, [this] { guarded([this] { ToolButton28Click(); }); });
    connect(btnDeleteImage, &QToolButton::clicked, this, [this] { btnDeleteImageClick(); });
    connect(psHTMLEdit1, &THtmlEdit::imageSelected, this, [this] { btnDeleteImage->setEnabled(true); });
    connect(psHTMLEdit1, &THtmlEdit::imageUnselected, this, [this] { btnDeleteImage->setEnabled(false); });
    // Both moving the caret and a format change resync the tool bar with the text at the caret.
    connect(psHTMLEdit1, &QTextEdit::cursorPositionChanged, this, [this] { SyncFontPickers(); });
    connect(psHTMLEdit1, &QTextEdit::currentCharFormatChanged, this, [this] { SyncFontPickers(); });
    return Panel_editor;
}

QWidget *TSendMailForm::buildBottomPanel()
{
    Panel_bottom = named(new QFrame, "Panel_bottom");
    auto *v = new QVBoxLayout(Panel_bottom);
    v->setContentsMargins(0, 0, 0, 0);
    Label_attach = named(new QLabel(QStringLiteral("Прикрепленные файлы")), "Label_attach");
    v->addWidget(Label_attach);
    auto *h = new QHBoxLayout;
    // Column 0 holds the full path, which AttachmentPaths and the duplicate check read; column 1
    // shows kilobytes, and its UserRole keeps the exact byte count.
    ListBox_attach = named(new QTreeWidget, "ListBox_attach");
    ListBox_attach->setColumnCount(2);
    ListBox_attach->setHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Размер (kb)")});
    ListBox_attach->setRootIsDecorated(false);
    ListBox_attach->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox_attach->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListBox_attach->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox_attach->header()->setStretchLastSection(false);
    ListBox_attach->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListBox_attach->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Fixed height of about five rows, so the editor keeps the window's spare height.
    ListBox_attach->setFixedHeight(100);
    h->addWidget(ListBox_attach, 1);
    auto *ab = new QVBoxLayout;
    Button_add = named(new QPushButton(QStringLiteral("Добавить")), "Button_add");
    Button_add->setToolTip(QStringLiteral("Добавить файл"));
    Button_del = named(new QPushButton(QStringLiteral("Удалить")), "Button_del");
    Button_del->setToolTip(QStringLiteral("Удалить файл"));
    ab->addWidget(Button_add);
    ab->addWidget(Button_del);
    ab->addStretch();
    h->addLayout(ab);
    v->addLayout(h);

    Panel_buttons = named(new QFrame, "Panel_buttons");
    auto *b = new QHBoxLayout(Panel_buttons);
    b->setContentsMargins(0, 4, 0, 0);
    Label_Total = named(new QLabel, "Label_Total");
    b->addWidget(Label_Total);
    b->addStretch();
    SpeedButton_Preview = named(new QPushButton(QStringLiteral("Предварительный просмотр")), "SpeedButton_Preview");
    SpeedButton_Send = named(new QPushButton(QStringLiteral("Отправить")), "SpeedButton_Send");
    b->addWidget(SpeedButton_Preview);
    b->addWidget(SpeedButton_Send);
    v->addWidget(Panel_buttons);
    // Shows the initial total before any file is attached.
    ShowAttachmentsTotal();

    connect(Button_add, &QPushButton::clicked, this, [this] { guarded([this] { Button_browse1Click(); }); });
    connect(Button_del, &QPushButton::clicked, this, [this] { guarded([this] { Button_delClick(); }); });
    connect(SpeedButton_Preview, &QPushButton::clicked, this, [this] { guarded([this] { SpeedButton_PreviewClick(); }); });
    connect(SpeedButton_Send, &QPushButton::clicked, this, [this] { guarded([this] { SpeedButton_SendClick(); }); });
    return Panel_bottom;
}

// ---- Opening -----------------------------------------------------------------------

void TSendMailForm::Execute(fb::DataSet &clients)
{
    // Stores only a pointer: the data set must outlive the modal run that starts below.
    clientList_ = &clients;
    // 4. The user's keys.
    const QString id = QString::number(CurrentStaffId);
    // Per-user keys: for staff id 7 the first key is "EMAIL_TO_Staff_7".
    EmailToKey = QStringLiteral("EMAIL_TO_Staff_") + id;
    GeneralEmailKey = QStringLiteral("General_Email_Staff_") + id;
    ContactsEmailKey = QStringLiteral("Contacts_Email_Staff_") + id;
    ExcludeBadEmailKey = QStringLiteral("Exclude_Bad_Email_") + id;
    // 5. and 6.
    if (IniTable) {
        // Without an ini table the fields keep their previous values. Missing keys give 1 thread,
        // the field "Email" and bad-address exclusion on.
        MaxEmailThreads = IniTable->ReadInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), 1);
        EmailToField = IniTable->ReadString(QStringLiteral("EMAIL"), EmailToKey, QStringLiteral("Email"));
        CheckBox_Exclude_Bad_Email->setChecked(IniTable->ReadBool(QStringLiteral("EMAIL"), ExcludeBadEmailKey, true));
    }
    // Runs the shared check box handler once so the recipient selection follows the loaded states
    // before the dialog opens.
    guarded([this] { CheckBox_general_EmailClick(); });
    // 7.
    exec();
}

void TSendMailForm::showEvent(QShowEvent *e)
{
    // FormShow runs before the base show, so the labels and mode are set when the window appears;
    // its errors are shown, and the window still opens.
    guarded([this] { FormShow(); });
    QDialog::showEvent(e);
}

void TSendMailForm::closeEvent(QCloseEvent *e)
{
    // Only an open window asks; a hidden one closes without a question.
    if (isVisible() && !ConfirmCloseWithLetter()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TSendMailForm::reject()
{
    // Escape and the dialog's close path go through reject rather than closeEvent, so the same
    // confirmation is needed here too.
    if (isVisible() && !ConfirmCloseWithLetter())
        return;
    QDialog::reject();
}

bool TSendMailForm::LetterComposed() const
{
    // Each mode checks its own editor. A letter of only a picture, with no text and no subject,
    // still counts as composed.
    const QString text = htmlMode_ ? psHTMLEdit1->toPlainText() : Memo1->toPlainText();
    bool picture = false;
    if (htmlMode_)
        picture = psHTMLEdit1->toHtml().contains(QStringLiteral("<img"), Qt::CaseInsensitive);
    return !EditSubject->text().trimmed().isEmpty() || !text.trimmed().isEmpty() || picture;
}

bool TSendMailForm::ConfirmCloseWithLetter()
{
    // The run ends by a signal (a logout, a shutdown): no one is there to
    // answer, and a question would hold the end; the window lets go of the
    // letter as on "Да".
    if (SendRunning || TerminationSignal() || !LetterComposed())
        return true;
    // The default answer is "No", so a hasty Enter keeps the letter open.
    return dlg::show(dlg::Kind::YesNo, QStringLiteral("Подтверждение"),
                     QStringLiteral("Письмо не отправлено. Закрыть окно рассылки?"), dlg::Answer::No) == dlg::Answer::Yes;
}

void TSendMailForm::FormShow()
{
    // 1.
    LangSendMailForm();
    // 2.
    LabelNumber->setText(CurrentLang == kRus
                             ? QStringLiteral("Количество получателей сообщения: ") + QString::number(RecipientCount)
                             : QStringLiteral("                           Number of recipients: ") +
                                   QString::number(RecipientCount));
    // 3.
    SetModeFromOptions();
    // 4.
    Label_From->setText(SenderLabel());
    // 5.
    // A user with viewing rights only writes no shared row: his run takes
    // the default folder (LetterFolder) without storing it.
    if (Option(QStringLiteral("COPY_PATH")).toString().isEmpty() && !ViewingRightsOnly())
        OptionsRow::FillWhenEmpty(session_.FIB_DB, QStringLiteral("COPY_PATH"), ProgramFolder() + QStringLiteral("Messages"));
    // 6.
    PageControl1->setCurrentWidget(TabSheet1);
    // With logins on, the settings are the administrator's.
    Button_options->setEnabled(UsersPrm != 1 || isAdministrator());
    // Recomputes the send commands after the mode and options may have changed.
    UpdateCommands();
}

void TSendMailForm::LangSendMailForm()
{
    // Only the Russian/English choice is made here; the filters are then fitted to the current
    // mode.
    const bool rus = CurrentLang == kRus;
    setWindowTitle(rus ? QStringLiteral("Отправка E-mail сообщения") : QStringLiteral("Sending of Email message"));
    Label_sender->setText(rus ? QStringLiteral("Отправитель:") : QStringLiteral("   Sender:"));
    Label_subject->setText(rus ? QStringLiteral("Тема сообщения:") : QStringLiteral("   Subject:"));
    Label_text->setText(rus ? QStringLiteral("Текст сообщения") : QStringLiteral("Text of message"));
    Button_open->setText(rus ? QStringLiteral("Загрузить") : QStringLiteral("Open"));
    Button_save->setText(rus ? QStringLiteral("Сохранить") : QStringLiteral("Save"));
    Button_options->setText(rus ? QStringLiteral("Настройки") : QStringLiteral("Options"));
    SpeedButton_Send->setText(rus ? QStringLiteral("Отправить") : QStringLiteral("Send"));
    // Only in Russian are user field captions replaced, and only by non-empty ones; the other
    // token captions keep their Russian text in both languages.
    if (rus)
        for (int i = 0; i < 6; ++i)
            if (!CustomFieldCaptions[i].isEmpty())
                SpeedButton_field[i]->setText(CustomFieldCaptions[i]);
    OpenDialog2->Title = rus ? QStringLiteral("Выбор сообщения") : QStringLiteral("Open");
    SaveDialog1->Title = rus ? QStringLiteral("Сохранение сообщения") : QStringLiteral("Save As");
    // The filter follows the current mode, so HTML mode offers .html files.
    OpenDialog2->Filter = letterFilter(htmlMode_);
    SaveDialog1->Filter = letterFilter(htmlMode_);
}

// ---- The letter ---------------------------------------------------------------------

QString TSendMailForm::Subject() const
{
    return EditSubject->text();
}

QString TSendMailForm::LetterText() const
{
    // In HTML mode the document is converted through LetterHtml rather than returned as raw toHtml
    // output.
    return htmlMode_ ? LetterHtml(*psHTMLEdit1->document()) : Memo1->toPlainText();
}

QStringList TSendMailForm::AttachmentPaths() const
{
    // Paths come back in list order, from column 0 of each row.
    QStringList paths;
    for (int i = 0; i < ListBox_attach->topLevelItemCount(); ++i)
        paths << ListBox_attach->topLevelItem(i)->text(0);
    return paths;
}

QString TSendMailForm::SenderName() const
{
    return CurrentStaffName;
}

QString TSendMailForm::SenderAddress() const
{
    // The sender settings are read through the session on each call, so a change in the options
    // shows at once.
    return TMailSender::Read(session_).Address;
}

QString TSendMailForm::SenderLabel() const
{
    // Name N with address A gives "N <A>", an empty name gives "<A>", and an empty address gives
    // just N.
    const QString name = SenderName(), address = SenderAddress();
    if (address.isEmpty())
        return name;
    return name.isEmpty() ? u'<' + address + u'>' : name + QStringLiteral(" <") + address + u'>';
}

QVariant TSendMailForm::Option(const QString &column) const
{
    // The column name is spliced into the SQL text, so only plain identifiers are accepted;
    // anything else throws, and guarded reports it as an error.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plain.match(column).hasMatch())
        throw std::invalid_argument("not a column name");
    // "first 1" reads the first row of OPTIONS; the column's value comes back as a QVariant.
    return session_.SelectRowP(QStringLiteral("select first 1 ") + column + QStringLiteral(" from OPTIONS"), {});
}

// ---- Modes -----------------------------------------------------------------------------

void TSendMailForm::SetModeFromOptions()
{
    // Any other value, empty included, leaves the current mode unchanged.
    const QString ct = Option(QStringLiteral("CONT_TYPE")).toString();
    if (ct == QStringLiteral("text/html"))
        SetHtmlMode(true);
    else if (ct == QStringLiteral("text/plain"))
        SetHtmlMode(false);
}

void TSendMailForm::SetHtmlMode(bool html)
{
    // The letter being composed goes over into the editor of the other
    // format (a plain letter becomes the text of the HTML one, an HTML
    // letter loses its markup).
    if (html != htmlMode_) {
        // Plain to HTML copies the memo only when it has text. HTML to plain copies the editor's
        // text with image placeholder characters removed, and only when something other than
        // whitespace is left.
        if (html && !Memo1->toPlainText().isEmpty())
            psHTMLEdit1->setPlainText(Memo1->toPlainText());
        else if (const QString text = psHTMLEdit1->toPlainText().remove(QChar::ObjectReplacementCharacter);
                 !html && !text.trimmed().isEmpty())
            Memo1->setPlainText(text);
    }
    // The member and the global are set together so that both always report the same mode.
    htmlMode_ = html;
    MailHtmlMode = html;
    psHTMLEdit1->setVisible(html);
    Memo1->setVisible(!html);
    psHTMLEdit3->setVisible(html);
    RichEdit3->setVisible(!html);
    ToolBar1->setVisible(html);
    // Hidden and disabled together, so the tool bar's buttons cannot act on the hidden HTML
    // editor.
    ToolBar1->setEnabled(html);
    cb_FontPicker->setEnabled(html);
    cb_FontSize->setEnabled(html);
    // HTML mode is 30 pixels taller, which leaves room for the tool bar.
    resize(width(), html ? 740 : 710);
}

void TSendMailForm::Button_optionsClick()
{
    // The options form is parented to this form's parent when there is one.
    TOptionsSendForm *w = EnsureOptionsSendForm(session_, parentWidget() ? parentWidget() : this);
    w->ShowPage(TOptionsSendForm::PageSmtp, TOptionsSendForm::PageSmtp);
    w->FormShow();
    // The SMS page is hidden because only mail settings belong to this window.
    w->PageControl1->setTabVisible(w->PageControl1->indexOf(w->TabSheet_SMS), false);
    w->exec();
    // The options may have changed the content type or the sender, so both are read again after
    // the dialog closes.
    SetModeFromOptions();
    Label_From->setText(SenderLabel());
}

// ---- Letters -----------------------------------------------------------------------------

QString TSendMailForm::LetterFolder(bool forSave) const
{
    // With COPY_PATH empty, saving uses BasePath + "Messages" and loading uses ProgramFolder() +
    // "Messages".
    QString folder = Option(QStringLiteral("COPY_PATH")).toString();
    if (folder.isEmpty())
        folder = (forSave ? BasePath : ProgramFolder()) + QStringLiteral("Messages");
    // A new installation has no letter folder yet; without it the dialogs
    // would open in whatever folder the process happens to be in.
    if (QDir::isAbsolutePath(folder) && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
    return folder;
}

void TSendMailForm::Button_openClick()
{
    EditSubject->setFocus();
    OpenDialog2->Filter = letterFilter(htmlMode_);
    // An empty path means the user cancelled.
    const QString path = OpenDialog2->ExecuteOpen(this, LetterFolder(false));
    if (path.isEmpty())
        return;
    if (htmlMode_) {
        // A file that does not decode as an HTML letter leaves the editor unchanged; an unreadable
        // file throws from OpenHTML instead.
        if (!OpenHTML(path)) {
            dlg::error(QStringLiteral("Формат имеет некорректную структуру документа"));
            return;
        }
    } else {
        OpenSimple(path);
    }
    // Rebuilds the preview from the loaded letter and resets the token buttons' state.
    PageControl1Change();
}

void TSendMailForm::Button_saveClick()
{
    SaveDialog1->Filter = letterFilter(htmlMode_);
    SaveDialog1->DefaultExt = htmlMode_ ? QStringLiteral("html") : QStringLiteral("txt");
    // The proposed name is built from the subject, today's date and the mode, and is placed in the
    // save folder.
    const QString name = ProposedLetterFileName(EditSubject->text(), QDate::currentDate(), htmlMode_);
    const QString path = SaveDialog1->ExecuteSave(this, QDir(LetterFolder(true)).filePath(name));
    if (path.isEmpty())
        return;
    if (htmlMode_)
        SaveHTML(path);
    else
        SaveSimple(path);
}

void TSendMailForm::OpenSimple(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Не удалось открыть файл ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") +
             f.errorString());
    // The whole file is read and parsed before anything in the form changes, so a throw here
    // leaves the form untouched.
    const TPlainLetter letter = ParsePlainLetterFile(f.readAll());
    // 1.
    Memo1->clear();
    // The old attachments and their total go before the letter's own list is added.
    ListBox_attach->clear();
    FAttachmentsKb = 0;
    // 2. to 4.
    EditSubject->setText(letter.Subject);
    for (const QString &a : letter.Attachments)
        AddAttachmentFile(a);  // a file that cannot be read is left out
    Memo1->setPlainText(letter.Text);
    // 5.
    ShowAttachmentsTotal();
    EditSubject->setFocus();
}

bool TSendMailForm::OpenHTML(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Не удалось открыть файл ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") +
             f.errorString());
    QString html;
    if (!DecodeHtmlLetterFile(f.readAll(), html))
        return false;
    // Only the body is replaced; the subject and attachments are left as they were.
    psHTMLEdit1->setHtml(html);
    return true;
}

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        fail(QStringLiteral("Не удалось сохранить файл ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") +
             f.errorString());
}

}  // namespace

void TSendMailForm::SaveSimple(const QString &path) const
{
    TPlainLetter letter;
    letter.Subject = EditSubject->text();
    // The plain format stores the subject and the attachment paths with the text; SaveHTML stores
    // only the document.
    letter.Attachments = AttachmentPaths();
    letter.Text = Memo1->toPlainText();
    writeFile(path, BuildPlainLetterFile(letter));
}

void TSendMailForm::SaveHTML(const QString &path) const
{
    writeFile(path, BuildHtmlLetterFile(*psHTMLEdit1->document()));
}

// ---- Attachments ---------------------------------------------------------------------------

bool TSendMailForm::AddAttachmentFile(const QString &path, QString *reason)
{
    // Duplicates are matched on the exact path text; Button_browse1Click passes absolute paths, so
    // one file chosen twice compares equal.
    for (int i = 0; i < ListBox_attach->topLevelItemCount(); ++i)
        if (ListBox_attach->topLevelItem(i)->text(0) == path) {
            if (reason)
                *reason = QStringLiteral("Файл ") + path + QStringLiteral(" уже прикреплен!");
            return false;
        }
    QFile f(path);
    // isFile rejects directories and missing paths before the file is opened.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = QStringLiteral("Не удалось открыть файл ") + path +
                      (f.errorString().isEmpty() ? QString() : QStringLiteral(": ") + f.errorString());
        return false;
    }
    const int kb = LetterAttachmentKb(f.size());
    auto *item = new QTreeWidgetItem(ListBox_attach, {path, QString::number(kb)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // The bytes as listed: the total is their sum rounded, not the sum of
    // the rounded sizes.
    item->setData(1, Qt::UserRole, f.size());
    // The total is recomputed from all listed byte counts, not by adding this file's rounded size.
    FAttachmentsKb = listedKb();
    return true;
}

void TSendMailForm::Button_browse1Click()
{
    // The attachment dialog starts in the process's current folder, not in the letter folder.
    const QString chosen = OpenDialog1->ExecuteOpen(this, QDir::currentPath());
    if (chosen.isEmpty())
        return;
    const QString path = QFileInfo(chosen).absoluteFilePath();
    QString reason;
    const bool added = AddAttachmentFile(path, &reason);
    ShowAttachmentsTotal();
    if (!added) {
        // A duplicate is recognised by its message's ending and shown as information; any other
        // failure is shown as an error.
        if (reason.endsWith(QStringLiteral(" уже прикреплен!")))
            dlg::information(reason);
        else
            dlg::error(reason);
    }
}

void TSendMailForm::Button_delClick()
{
    // An empty list does nothing, without a message.
    if (ListBox_attach->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem *item = ListBox_attach->currentItem();
    // The current row must also be selected; a current but deselected row counts as no choice.
    if (!item || !item->isSelected()) {
        dlg::information(QStringLiteral("Выберите файл, который необходимо удалить"));
        return;
    }
    if (!dlg::yesNo(QStringLiteral("Вы уверены, что хотите удалить файл из списка прикрепленных файлов?")))
        return;
    // The total of the files still listed, as they were listed (a file
    // that is gone from the disk can still be taken off).
    delete item;
    // Removing the item first means listedKb sums only the rows that remain.
    FAttachmentsKb = listedKb();
    ShowAttachmentsTotal();
}

int TSendMailForm::listedKb() const
{
    // Bytes are summed as qint64 before rounding; a row without stored bytes adds 0.
    qint64 bytes = 0;
    for (int i = 0; i < ListBox_attach->topLevelItemCount(); ++i)
        bytes += ListBox_attach->topLevelItem(i)->data(1, Qt::UserRole).toLongLong();
    return LetterAttachmentKb(bytes);
}

void TSendMailForm::ShowAttachmentsTotal()
{
    Label_Total->setText(QStringLiteral("Общий объем: ") + QString::number(FAttachmentsKb) + QStringLiteral(" kb"));
}

// ---- Merge tokens -----------------------------------------------------------------------------

void TSendMailForm::TokenButtonClick(int token)
{
    // An index outside the token table is ignored.
    if (token < 0 || token >= kMergeTokenCount)
        return;
    // The text inserted is the OPTIONS value of the token's column, for example P_IO for token 0.
    InsertPattern(Option(QString::fromLatin1(kTokens[token].column)).toString());
}

bool TSendMailForm::subjectHasFocus() const
{
    return focusWidget() == EditSubject;
}

void TSendMailForm::InsertPattern(const QString &word)
{
    // The word always goes to the clipboard, replacing what the user had copied; the HTML branch
    // below relies on that to paste it.
    QApplication::clipboard()->setText(word);
    // The token buttons take no focus, so the focus still shows whether the user was in the
    // subject or the letter.
    if (subjectHasFocus()) {
        EditSubject->insert(word);
        return;
    }
    if (!htmlMode_) {
        Memo1->insertPlainText(word);
        Memo1->setFocus();
        return;
    }
    // In HTML mode the word is pasted at the caret, taking the caret's format; if the editor
    // cannot paste, nothing is inserted.
    if (psHTMLEdit1->canPaste()) {
        psHTMLEdit1->paste();
        psHTMLEdit1->setFocus();
    }
}

void TSendMailForm::PageControl1Change()
{
    TMergeValues values;
    // With no current recipient the preview keeps its previous contents.
    if (CurrentRecipientValues(values)) {
        const TMergeTokens tokens = TMergeTokens::Read(session_);
        QString merged;
        if (htmlMode_) {
            // HTML mode merges LetterText(), the converted HTML, so the preview shows the HTML
            // that is sent.
            PersonReplace(tokens, LetterText(), values, &merged);
            psHTMLEdit3->setHtml(merged);
        } else {
            PersonReplace(tokens, Memo1->toPlainText(), values, &merged);
            RichEdit3->setPlainText(merged);
        }
    }
    // Token buttons work only while the message page is shown.
    const bool first = PageControl1->currentWidget() == TabSheet1;
    for (QToolButton *b : TokenButtons)
        b->setEnabled(first);
}

// ---- HTML editor -----------------------------------------------------------------------------------

void TSendMailForm::FocusEditor()
{
    // In plain mode the HTML editor is hidden and does not take focus.
    if (psHTMLEdit1->isVisible())
        psHTMLEdit1->setFocus();
}

void TSendMailForm::applyCharFormat(const QTextCharFormat &f)
{
    // The selection, or the text typed at the caret.
    psHTMLEdit1->mergeCurrentCharFormat(f);
    SyncFontPickers();
    FocusEditor();
}

void TSendMailForm::SyncFontPickers()
{
    // Without a family in the format, the document's default font is shown; a family missing from
    // the list leaves the combo with no selection.
    const QTextCharFormat f = psHTMLEdit1->currentCharFormat();
    const QStringList families = f.fontFamilies().toStringList();
    const QString family = families.isEmpty() ? psHTMLEdit1->document()->defaultFont().family() : families.first();
    {
        // Signals are blocked while the pickers are set, so showing the caret's format does not
        // count as a change by the user.
        const QSignalBlocker b(cb_FontPicker);
        cb_FontPicker->setCurrentIndex(cb_FontPicker->findText(family));
    }
    {
        const QSignalBlocker b(cb_FontSize);
        // A point size of 0 means the format sets none, so the default font's size is used.
        const qreal pt = f.fontPointSize() > 0 ? f.fontPointSize() : psHTMLEdit1->document()->defaultFont().pointSizeF();
        cb_FontSize->setCurrentIndex(cb_FontSize->findText(QString::number(pt) + QStringLiteral("pt")));
    }
    // Any weight from Bold up counts as bold.
    psBoldAction1->setChecked(f.fontWeight() >= QFont::Bold);
    psItalicAction1->setChecked(f.fontItalic());
    psUnderlineAction1->setChecked(f.fontUnderline());
    const Qt::Alignment a = psHTMLEdit1->alignment();
    // Each button tests its own flag bit, so Left with AbsoluteAlign checks only the left button.
    psAlignLeft1->setChecked(a & Qt::AlignLeft);
    psAlignCenter1->setChecked(a & Qt::AlignHCenter);
    psAlignRight1->setChecked(a & Qt::AlignRight);
    psAlignJustify1->setChecked(a & Qt::AlignJustify);
    const QTextList *list = psHTMLEdit1->textCursor().currentList();
    // Only decimal and disc lists light a button; a list of another style lights neither.
    psOrderedList1->setChecked(list && list->format().style() == QTextListFormat::ListDecimal);
    psUnorderedList1->setChecked(list && list->format().style() == QTextListFormat::ListDisc);
}

void TSendMailForm::ChooseColor(bool background)
{
    const QTextCharFormat cur = psHTMLEdit1->currentCharFormat();
    // The colour dialog starts at the current text or background colour.
    cd_ColorSelection->setCurrentColor(background ? cur.background().color() : cur.foreground().color());
    if (cd_ColorSelection->exec() != QDialog::Accepted)
        return;
    QTextCharFormat f;
    if (background)
        f.setBackground(cd_ColorSelection->selectedColor());
    else
        f.setForeground(cd_ColorSelection->selectedColor());
    applyCharFormat(f);
}

void TSendMailForm::toggleList(bool ordered)
{
    QTextCursor c = psHTMLEdit1->textCursor();
    const QTextListFormat::Style style = ordered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
    // The edit block makes the whole list change one undo step.
    c.beginEditBlock();
    if (QTextList *list = c.currentList(); list && list->format().style() == style) {
        // The same list again: the paragraphs leave it.
        QTextBlockFormat bf = c.blockFormat();
        // Items are removed from the last one down, so the indices still to be removed stay valid.
        for (int i = list->count() - 1; i >= 0; --i)
            list->removeItem(i);
        // An object index of -1 detaches the paragraph from any list, and its indent is reset to
        // 0.
        bf.setObjectIndex(-1);
        bf.setIndent(0);
        c.setBlockFormat(bf);
    } else if (list) {
        // A list of the other style is restyled in place instead of being nested.
        QTextListFormat lf = list->format();
        lf.setStyle(style);
        list->setFormat(lf);
    } else {
        QTextListFormat lf;
        lf.setStyle(style);
        // A new list starts at indent level 1.
        lf.setIndent(1);
        c.createList(lf);
    }
    c.endEditBlock();
    SyncFontPickers();
    FocusEditor();
}

void TSendMailForm::changeIndent(int delta)
{
    QTextCursor c = psHTMLEdit1->textCursor();
    c.beginEditBlock();
    if (QTextList *list = c.currentList()) {
        QTextListFormat lf = list->format();
        // List indent never drops below 1 and paragraph indent never below 0: a paragraph at 0
        // with delta -1 stays at 0.
        lf.setIndent(std::max(1, lf.indent() + delta));
        list->setFormat(lf);
    } else {
        QTextBlockFormat bf = c.blockFormat();
        bf.setIndent(std::max(0, bf.indent() + delta));
        c.setBlockFormat(bf);
    }
    c.endEditBlock();
    FocusEditor();
}

void TSendMailForm::ToolButton28Click()
{
    // The shared image form is created again if it was freed.
    if (!InsertImageForm)
        InsertImageForm = new TInsertImageForm(this);
    // A cancelled dialog or an empty source inserts nothing.
    if (InsertImageForm->exec() != QDialog::Accepted || InsertImageForm->Source().trimmed().isEmpty())
        return;
    // Backslashes in the source become forward slashes before the image goes into the HTML.
    psHTMLEdit1->InsertImage(QDir::fromNativeSeparators(InsertImageForm->Source().trimmed()), InsertImageForm->AltText(),
                             InsertImageForm->Alignment(), InsertImageForm->ImageWidth(),
                             InsertImageForm->ImageHeight());
    FocusEditor();
}

void TSendMailForm::btnDeleteImageClick()
{
    psHTMLEdit1->DeleteSelectedImage();
    // The button follows whether an image is still selected after the deletion.
    btnDeleteImage->setEnabled(psHTMLEdit1->ImageSelected());
    FocusEditor();
}

// ---- Commands of the send side -------------------------------------------------------------------

void TSendMailForm::UpdateCommands()
{
    // The recipient boxes need a recipient selection, and while a send runs every command here is
    // disabled.
    const bool recipients = HasRecipientSelection();
    for (QCheckBox *b : {CheckBox_general_Email, CheckBox_contacts_email, CheckBox_Exclude_Bad_Email})
        b->setEnabled(recipients && !SendRunning);
    SpeedButton_Send->setEnabled(HasSendCommand() && !SendRunning);
    SpeedButton_Preview->setEnabled(HasPreview() && !SendRunning);
}
