/*
 * Runs the SMS mailing composer: a dialog where the user picks the client-list column that holds
 * phone numbers, writes a subject and a text with optional substitution words, and starts
 * preparation. OpenSmsComposer builds the window, lets the caller adjust it, counts recipients and
 * runs it modally; showing the window (FormShow) reads the OPTIONS row, fills the column choice
 * and recounts the text. The prepare button checks the Windows-1251 encoding and the gateway
 * address, then probes the gateway and asks for the balance off the interface thread.
 * gatewayChecked continues with the answer and calls HTTP_SMS, which walks the client rows into
 * the shared ClientIds, Names, Phones and Texts lists, hands them to the send window as a work,
 * and opens the history once a send has started. Messages can also be saved to and loaded from
 * .sms files in Windows-1251.
 */
#include "smscomposer.h"

#include "cp1251.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dbsession.h"
#include "textlimit.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "hostprobe.h"
#include "inifile.h"
#include "optionsrow.h"
#include "progressgeneral.h"
#include "smsengine.h"
#include "smshistory.h"
#include "smspassword.h"
#include "smssendform.h"
#include "smstext.h"
#include "smswork.h"
#include "termsignals.h"
#include "users.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// These two tables run in parallel. The OPTIONS column at position i holds the substitution word,
// and the client column at the same position holds the value it becomes. For example, the word
// stored in P_NAME is replaced by the client's NAME.
const char *const kTokenColumns[11] = {"P_IO",     "P_NAME",   "P_SNAME",  "P_CHIEF",  "P_CONTACT", "P_FIELD1",
                                       "P_FIELD2", "P_FIELD3", "P_FIELD4", "P_FIELD5", "P_FIELD6"};
const char *const kValueColumns[11] = {"IO_CONTACT", "NAME",   "NAME_SMALL", "CHIEF",  "CONTACTER", "FIELD1",
                                       "FIELD2",     "FIELD3", "FIELD4",     "FIELD5", "FIELD6"};
// PersonReplace returns this marker instead of a text when a row lacks a value that the text
// needs. HTTP_SMS then skips that row.
const QString kFailureMarker = QStringLiteral("%@&&&@%");
// This prefix opens the first line of a .sms file. ParseSmsFile compares only its first 15
// characters, which stop before the trailing space.
const QString kSubjectLine = QStringLiteral("Тема сообщения: ");

QString iniPath()
{
    return ProgramFolder() + QStringLiteral("qz.ini");
}

// The value of a field of the row, "" for none.
QString cell(fb::DataSet &ds, int row, const QString &field)
{
    // A column missing from the data set and a NULL value both read as empty text, so callers
    // treat both as "no value".
    const int col = ds.fieldIndex(field);
    if (col < 0)
        return QString();
    const QVariant v = ds.value(row, col);
    return v.isNull() ? QString() : v.toString();
}

// Rows of the walk: the selected rows in selection order, else every row.
QList<int> walkRows(fb::DataSet &ds, TDBGridEh *grid)
{
    QList<int> rows;
    // When some rows are selected, only those are walked. Bookmarks that no longer map to a row
    // are dropped, so a selection whose rows are all gone gives an empty walk rather than every
    // row.
    if (grid && grid->SelectedRows().Count() > 0) {
        for (quint64 b : grid->SelectedRows().List()) {
            const int r = ds.rowOfBookmark(b);
            if (r >= 0)
                rows << r;
        }
        return rows;
    }
    for (int r = 0; r < ds.recordCount(); ++r)
        rows << r;
    return rows;
}

QToolButton *speedButton(const QString &name, const QString &text)
{
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setText(text);
    b->setAutoRaise(true);
    return b;
}

QLabel *label(const QString &name, const QString &text, bool bold = false)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

}  // namespace

// Both path prompts are replaceable static callbacks. An empty result means the user cancelled,
// and the callers then do nothing.
std::function<QString(const QString &)> TSendSMSForm::AskOpenPath = [](const QString &folder) {
    QFileDialog d(QApplication::activeWindow(), QStringLiteral("Выбор сообщения"), folder,
                  QStringLiteral("текстовые файлы (*.sms)"));
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setDefaultSuffix(QStringLiteral("sms"));
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
};

std::function<QString(const QString &, const QString &)> TSendSMSForm::AskSavePath =
    [](const QString &folder, const QString &proposed) {
        QFileDialog d(QApplication::activeWindow(), QStringLiteral("Сохранение сообщения"),
                      QDir(folder).filePath(proposed), QStringLiteral("текстовые файлы (*.sms)"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QStringLiteral("txt"));
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
    };

// ---------------------------------------------------------------- helpers

bool IsSmsRecipientField(const QString &fieldName)
{
    // The match ignores case: PHONE, FIELD1..FIELD6 and NUMBER1..NUMBER6 qualify. Columns such as
    // FIELD7 do not.
    const QString f = fieldName.toUpper();
    if (f == QStringLiteral("PHONE"))
        return true;
    for (int i = 1; i <= 6; ++i)
        if (f == QStringLiteral("FIELD%1").arg(i) || f == QStringLiteral("NUMBER%1").arg(i))
            return true;
    return false;
}

QString NormalizeSmsPhone(const QString &phone)
{
    QString p;
    // Spaces, brackets and dashes are dropped, while a '+' is kept. For example, "8 (912)
    // 345-67-89" becomes "89123456789" and then "79123456789".
    for (QChar c : phone)
        if (c != u' ' && c != u'(' && c != u')' && c != u'-')
            p += c;
    if (p.startsWith(QStringLiteral("89")))
        p[0] = u'7';
    // The result is cut to at most 60 characters.
    if (p.size() > 60)
        p.truncate(60);
    return p;
}

const QString kNoGatewayMessage = QStringLiteral("Не указан адрес СМС-шлюза!\r\n"
                                                 "Укажите его в настройках СМС-рассылки (Настройки - СМС шлюз).");

bool SmsPhoneDeliverable(const QString &phone)
{
    // A leading '+' is allowed but must be followed by at least one digit. "+" alone, the empty
    // text and anything with a letter or other sign are refused.
    const qsizetype start = phone.startsWith(u'+') ? 1 : 0;
    if (phone.size() <= start)
        return false;
    for (qsizetype i = start; i < phone.size(); ++i)
        if (phone[i] < u'0' || phone[i] > u'9')
            return false;
    return true;
}

QString ProposedSmsFileName(const QString &subject, const QDate &date)
{
    // The name is the subject, a space, the date as dd.MM.yyyy and ".sms". Angle brackets become
    // round ones, and slashes, backslashes, colons and control characters are removed, so "a/b"
    // gives "ab ...".
    QString name = subject + u' ' + date.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(".sms");
    name.replace(u'<', u'(').replace(u'>', u')');
    QString out;
    for (QChar c : name)
        if (c != u'/' && c != u'\\' && c != u':' && c.category() != QChar::Other_Control)
            out += c;
    return out;
}

bool SmsTextIsEmpty(const QString &text)
{
    // Only the first six lines are examined. For example, six empty lines followed by "Hi" count
    // as empty.
    const QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    for (int i = 0; i < std::min<qsizetype>(6, lines.size()); ++i)
        if (!lines[i].isEmpty())
            return false;
    return true;
}

QByteArray SmsFileBytes(const QString &subject, const QString &text)
{
    QString t = text;
    // CRLF is first collapsed to LF so that converting every LF back to CRLF never produces a
    // doubled CR.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    // The file layout is the subject line, a blank line, the text and a final CRLF, all in
    // Windows-1251.
    return toCp1251(kSubjectLine + subject + QStringLiteral("\r\n\r\n") + t + QStringLiteral("\r\n"));
}

void ParseSmsFile(const QByteArray &bytes, QString &subject, QString &text)
{
    QString all = fromCp1251(bytes);
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = all.split(u'\n');
    // A trailing line end would otherwise leave an empty last line that the join would turn into
    // an extra CRLF.
    if (all.endsWith(u'\n'))
        lines.removeLast();
    int from = 0;
    // mid(16) skips the 15 compared characters and the space after them. from = 2 skips the blank
    // line, so "Тема сообщения: S\r\n\r\nT\r\n" gives subject S and text T.
    if (!lines.isEmpty() && lines[0].left(15) == kSubjectLine.left(15)) {
        subject = lines[0].mid(16);
        from = 2;
        // A second line listing attached files moves the text start one line further down.
        if (lines.size() > 1 && lines[1].startsWith(QStringLiteral("Вложенные файлы:")))
            from = 3;
    } else {
        subject.clear();
    }
    text = lines.mid(from).join(QStringLiteral("\r\n"));
}

// ---------------------------------------------------------------- window

TSendSMSForm::TSendSMSForm(DbSession &session, const TSmsClientList &list, QWidget *parent)
    : QDialog(parent), session_(session), list_(list)
{
    setObjectName(QStringLiteral("SendSMSForm"));
    setWindowTitle(QStringLiteral("Отправка SMS"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *root = new QVBoxLayout(this);
    auto *sender = new QHBoxLayout;
    Label_sender = label(QStringLiteral("Label_sender"), QStringLiteral("Отправитель :"));
    // The sender is the user's: a long one is cut, whole in the hint.
    Label_From = new ElidedLabel;
    Label_From->setObjectName(QStringLiteral("Label_From"));
    {
        QFont f = Label_From->font();
        f.setBold(true);
        Label_From->setFont(f);
    }
    Button_options = speedButton(QStringLiteral("Button_options"), QStringLiteral("Настройки"));
    sender->addWidget(Label_sender);
    sender->addWidget(Label_From);
    sender->addStretch();
    sender->addWidget(Button_options);
    root->addLayout(sender);

    auto *grid = new QGridLayout;
    Label_whom = label(QStringLiteral("Label_whom"), QStringLiteral("Графа с моб.телефоном получателей сообщения: "));
    ComboBox1 = new ElidedComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    ComboBox1->setMinimumWidth(220);
    Label_subject = label(QStringLiteral("Label_subject"), QStringLiteral("Тема рассылки:"));
    EditSubject = new QLineEdit;
    EditSubject->setObjectName(QStringLiteral("EditSubject"));
    grid->addWidget(Label_whom, 0, 0);
    grid->addWidget(ComboBox1, 0, 1);
    grid->addWidget(Label_subject, 1, 0);
    grid->addWidget(EditSubject, 1, 1);
    Label_subject->setBuddy(EditSubject);
    root->addLayout(grid);

    auto *textHead = new QHBoxLayout;
    Label_text = label(QStringLiteral("Label_text"), QStringLiteral("Текст СМС-сообщения:"));
    Button_open = speedButton(QStringLiteral("Button_open"), QStringLiteral("Загрузить"));
    Button_save = speedButton(QStringLiteral("Button_save"), QStringLiteral("Сохранить"));
    textHead->addWidget(Label_text);
    textHead->addStretch();
    textHead->addWidget(Button_open);
    textHead->addWidget(Button_save);
    root->addLayout(textHead);

    auto *body = new QHBoxLayout;
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setMinimumSize(360, 180);
    Label_text->setBuddy(Memo1);
    body->addWidget(Memo1, 1);
    // The name of the mailing and its texts take no more than the history
    // keeps.
    textlimit::limitToColumn(EditSubject, session_.FIB_DB, QStringLiteral("WORK"), QStringLiteral("WORKNAME"));
    textlimit::limitPlainText(Memo1, textlimit::ofColumn(session_.FIB_DB, QStringLiteral("SMS"), QStringLiteral("SMSTEXT")));
    auto *tokens = new QVBoxLayout;
    Label1 = label(QStringLiteral("Label1"), QStringLiteral("Вставить автозамену"));
    QFont uf = Label1->font();
    uf.setUnderline(true);
    Label1->setFont(uf);
    tokens->addWidget(Label1);
    SpeedButton_short = speedButton(QStringLiteral("SpeedButton_short"), QStringLiteral("Краткое название"));
    SpeedButton_name = speedButton(QStringLiteral("SpeedButton_name"), QStringLiteral("Полное название"));
    SpeedButton_chief = speedButton(QStringLiteral("SpeedButton_chief"), QStringLiteral("Руководитель"));
    SpeedButton_io = speedButton(QStringLiteral("SpeedButton_io"), QStringLiteral("ИО контактн.лица"));
    SpeedButton_fio = speedButton(QStringLiteral("SpeedButton_fio"), QStringLiteral("ФИО контактн.лица"));
    const std::pair<QToolButton *, const char *> tokenButtons[] = {{SpeedButton_short, "P_SNAME"},
                                                                   {SpeedButton_name, "P_NAME"},
                                                                   {SpeedButton_chief, "P_CHIEF"},
                                                                   {SpeedButton_io, "P_IO"},
                                                                   {SpeedButton_fio, "P_CONTACT"}};
    // Each button inserts the word configured in OPTIONS for its column. The word is read at click
    // time, so before readOptions has run, option returns empty and InsertPattern does nothing.
    for (const auto &[b, column] : tokenButtons) {
        tokens->addWidget(b);
        const char *c = column;
        connect(b, &QToolButton::clicked, this, [this, c] { InsertPattern(option(c)); });
    }
    static const char *const fieldColumns[6] = {"P_FIELD1", "P_FIELD2", "P_FIELD3", "P_FIELD4", "P_FIELD5", "P_FIELD6"};
    for (int i = 0; i < 6; ++i) {
        SpeedButton_field[i] = speedButton(QStringLiteral("SpeedButton_field%1").arg(i + 1),
                                           QStringLiteral("Доп.смвольное поле %1").arg(i + 1));
        tokens->addWidget(SpeedButton_field[i]);
        const char *c = fieldColumns[i];
        connect(SpeedButton_field[i], &QToolButton::clicked, this, [this, c] { InsertPattern(option(c)); });
    }
    // This switch also affects the toolbar buttons created above, since they are all children of
    // the window by now.
    for (QToolButton *b : findChildren<QToolButton *>())
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tokens->addStretch();
    body->addLayout(tokens);
    root->addLayout(body, 1);

    auto *foot = new QHBoxLayout;
    LBalanceCaption = label(QStringLiteral("LBalanceCaption"), QStringLiteral("Баланс: "), true);
    LBalance = label(QStringLiteral("LBalance"), QStringLiteral("(Ошибка)"), true);
    Label2 = label(QStringLiteral("Label2"), QStringLiteral("Кол-во частей / оставшихся символов:"));
    NumParts = label(QStringLiteral("NumParts"), QStringLiteral("0/0"));
    Button1 = new QPushButton(QStringLiteral("Подготовить к отправке"));
    Button1->setObjectName(QStringLiteral("Button1"));
    QFont bf = Button1->font();
    bf.setBold(true);
    Button1->setFont(bf);
    Button1->setAutoDefault(false);
    foot->addWidget(LBalanceCaption);
    foot->addWidget(LBalance);
    foot->addWidget(Label2);
    LGatewayWait = label(QStringLiteral("LGatewayWait"), QStringLiteral("Ожидание ответа СМС-шлюза..."));
    LGatewayWait->hide();
    foot->addWidget(NumParts);
    foot->addStretch();
    foot->addWidget(LGatewayWait);
    foot->addWidget(Button1);
    root->addLayout(foot);

    // textChanged drives both the length check and the part counter. The cursor signals record the
    // position to restore if an edit is refused.
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
    connect(Memo1, &QPlainTextEdit::cursorPositionChanged, this, [this] { noteCursor(); });
    connect(Memo1, &QPlainTextEdit::selectionChanged, this, [this] { noteCursor(); });
    // Only a user's choice (activated) recounts recipients. Any index change, including
    // programmatic ones, re-checks whether the prepare button may stay enabled.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { setRecipientButton(); });
    connect(Button_open, &QToolButton::clicked, this, [this] { Button_openClick(); });
    connect(Button_save, &QToolButton::clicked, this, [this] { Button_saveClick(); });
    connect(Button_options, &QToolButton::clicked, this, [this] { Button_optionsClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { SpeedButton_SendClick(); });

    // FormCreate.
    SmsFormOpen = true;
    DrawBalance();
    resize(720, 460);
}

TSendSMSForm::~TSendSMSForm()
{
    formClose();
}

void TSendSMSForm::DrawBalance()
{
    // Both balance labels are reset to their starting look and then hidden. The value label is
    // drawn in red.
    LBalanceCaption->setText(QStringLiteral("Баланс: "));
    QPalette p = LBalanceCaption->palette();
    p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    LBalanceCaption->setPalette(p);
    QPalette r = LBalance->palette();
    r.setColor(QPalette::WindowText, Qt::red);
    LBalance->setPalette(r);
    LBalanceCaption->hide();
    LBalance->hide();
}

void TSendSMSForm::readOptions()
{
    QStringList cols;
    for (const char *c : kTokenColumns)
        cols << QString::fromLatin1(c);
    cols << QStringLiteral("SEND") << QStringLiteral("COPY_PATH");
    // Thirteen columns are selected in the same order that option() looks them up. When the row is
    // missing or shorter, QList::value yields empty texts for the missing positions.
    const QVariantList row =
        session_.SelectRowP(QStringLiteral("select first 1 ") + cols.join(QStringLiteral(", ")) + QStringLiteral(" from OPTIONS"), {})
            .toList();
    optionValues_.clear();
    for (int i = 0; i < cols.size(); ++i)
        optionValues_ << row.value(i).toString();
}

QString TSendSMSForm::option(const char *column) const
{
    // The name list is built once and mirrors the order used in readOptions. An unknown column
    // gives index -1, and value(-1) yields empty text.
    static const QStringList names = [] {
        QStringList l;
        for (const char *c : kTokenColumns)
            l << QString::fromLatin1(c);
        l << QStringLiteral("SEND") << QStringLiteral("COPY_PATH");
        return l;
    }();
    return optionValues_.value(names.indexOf(QString::fromLatin1(column)));
}

QString TSendSMSForm::messagesFolder() const
{
    const QString copyPath = option("COPY_PATH");
    return copyPath.isEmpty() ? ProgramFolder() + QStringLiteral("Messages") : copyPath;
}

void TSendSMSForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Show events coming from the window system, such as restoring after a minimize, skip
    // FormShow, so the options and the column choice are not reset then.
    if (!e->spontaneous())
        FormShow();
}

void TSendSMSForm::FormShow()
{
    // 1.
    Button1->setEnabled(true);
    // 2.
    Button_options->setVisible(UsersPrm != 1 ||
                               (CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор")));
    // 3.
    Label_From->setText(SmsSender);
    // 4.
    readOptions();
    // A user with viewing rights only writes no shared row: his run takes
    // the default folder (messagesFolder) without storing it.
    if (option("COPY_PATH").isEmpty() && !ViewingRightsOnly()) {
        const QString folder = ProgramFolder() + QStringLiteral("Messages");
        OptionsRow::FillWhenEmpty(session_.FIB_DB, QStringLiteral("COPY_PATH"), folder);
        readOptions();
    }
    // 5.
    const QString to = TIniFile(iniPath()).ReadString(QStringLiteral("SMS"), QStringLiteral("To"), QStringLiteral("PHONE"));
    // Signals are blocked while the combo is refilled, so neither activated nor
    // currentIndexChanged fires. The button check is therefore called explicitly below.
    ComboBox1->blockSignals(true);
    ComboBox1->clear();
    int chosen = -1;
    if (list_.grid) {
        for (int i = 0; i < list_.grid->Columns().Count(); ++i) {
            TColumnEh *c = list_.grid->Columns()[i];
            if (!IsSmsRecipientField(c->FieldName()))
                continue;
            ComboBox1->addItem(c->Title().Caption(), c->FieldName());
            // The stored choice is compared ignoring case. If no column matches, the index stays
            // -1 and setRecipientButton disables preparing.
            if (c->FieldName().compare(to, Qt::CaseInsensitive) == 0)
                chosen = ComboBox1->count() - 1;
        }
    }
    ComboBox1->setCurrentIndex(chosen);
    ComboBox1->blockSignals(false);
    setRecipientButton();
    // Counts the text once so the part counter and the accepted text match the current memo before
    // any typing.
    Memo1Change();
    // What the user types first is the mailing's subject, as in the e-mail
    // window (the settings button, first in the window, would otherwise
    // take the keys, and a space would open the settings).
    EditSubject->setFocus();
}

void TSendSMSForm::setRecipientButton()
{
    // Nothing can be prepared without a column that holds the numbers.
    if (ComboBox1->currentIndex() < 0)
        Button1->setEnabled(false);
}

QString TSendSMSForm::RecipientField() const
{
    return ComboBox1->currentIndex() < 0 ? QString() : ComboBox1->currentData().toString();
}

QString TSendSMSForm::EnteredText() const
{
    // QPlainTextEdit separates lines with LF. The counting, checking and saving code receive CRLF
    // line ends.
    return Memo1->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

void TSendSMSForm::closeEvent(QCloseEvent *e)
{
    QDialog::closeEvent(e);
}

void TSendSMSForm::done(int r)
{
    // Both done and the destructor call formClose, and closed_ makes the second call do nothing,
    // so the column choice is written to qz.ini once.
    formClose();
    QDialog::done(r);
}

void TSendSMSForm::formClose()
{
    if (closed_)
        return;
    closed_ = true;
    const QString field = RecipientField();
    // When no column is chosen, PHONE is stored so the next window starts with that column.
    TIniFile(iniPath()).WriteString(QStringLiteral("SMS"), QStringLiteral("To"),
                                    field.isEmpty() ? QStringLiteral("PHONE") : field);
    SmsFormOpen = false;
}

bool TSendSMSForm::Russian_SMS(const QString &text)
{
    return ComposerHasCyrillic(text);
}

void TSendSMSForm::Memo1Change()
{
    const QString text = EnteredText();
    // An empty memo resets the accepted text and shows "0/0" without calling the counter.
    if (text.isEmpty()) {
        acceptedText_.clear();
        noteCursor();
        NumParts->setText(QStringLiteral("0/0"));
        return;
    }
    const TSmsComposerCount c = SmsComposerCount(text);
    if (c.over) {
        // The change that went over the limit is refused: the text and the
        // cursor are put back as they were before it (putting the text back
        // recounts it).
        const int position = acceptedPosition_, anchor = acceptedAnchor_;
        Memo1->setPlainText(acceptedText_);
        QTextCursor tc = Memo1->textCursor();
        tc.setPosition(std::min(anchor, static_cast<int>(acceptedText_.size())));
        tc.setPosition(std::min(position, static_cast<int>(acceptedText_.size())), QTextCursor::KeepAnchor);
        Memo1->setTextCursor(tc);
        dlg::information(QStringLiteral("Превышена максильно допустимая длина сообщения!"));
        return;
    }
    // The raw memo text (LF line ends) is stored, since that is what noteCursor and the restore
    // compare against.
    acceptedText_ = Memo1->toPlainText();
    noteCursor();
    NumParts->setText(QStringLiteral("%1/%2").arg(c.parts).arg(c.left));
}

void TSendSMSForm::noteCursor()
{
    // Only a cursor in the accepted text is one to go back to: during a
    // change the text is already the new one.
    if (Memo1->toPlainText() != acceptedText_)
        return;
    const QTextCursor tc = Memo1->textCursor();
    acceptedPosition_ = tc.position();
    acceptedAnchor_ = tc.anchor();
}

void TSendSMSForm::InsertPattern(const QString &word)
{
    if (word.isEmpty())
        return;
    Memo1->textCursor().insertText(word);
    Memo1->setFocus();
}

void TSendSMSForm::CountRecipients(bool walkMessage)
{
    fb::DataSet *ds = list_.clients;
    if (!ds)
        return;
    // Controls stay disabled during the count. The Enable guard re-enables them on every exit,
    // including the early returns and exceptions.
    ds->disableControls();
    struct Enable {
        fb::DataSet *d;
        ~Enable() { d->enableControls(); }
    } enable{ds};
    const int selected = list_.grid ? list_.grid->SelectedRows().Count() : 0;
    // This holds a pointer into the grid's own selection list, not a copy.
    SelectedClients = list_.grid ? &list_.grid->SelectedRows().List() : nullptr;
    // The count shown as selected is the number of selected rows if there are any. Otherwise it is
    // ClientCount when the list is narrowed, else every record in the data set.
    if (selected > 0)
        SelectedClientCount = selected;
    else if (list_.narrowed && list_.narrowed())
        SelectedClientCount = ClientCount;
    else
        SelectedClientCount = ds->recordCount();
    // When CountRecipients runs before FormShow (as OpenSmsComposer does), the combo is still
    // empty, so the column stored in qz.ini is used.
    const QString field = RecipientField().isEmpty()
                              ? TIniFile(iniPath()).ReadString(QStringLiteral("SMS"), QStringLiteral("To"), QStringLiteral("PHONE"))
                              : RecipientField();
    // With no selection and 1000 or more clients, the rows are not walked, and every client counts
    // as a recipient even if their number is empty.
    if (selected == 0 && SelectedClientCount >= 1000) {
        RecipientCount = SelectedClientCount;
        return;
    }
    int n = 0;
    for (int row : walkRows(*ds, list_.grid))
        if (!cell(*ds, row, field).isEmpty())
            ++n;
    RecipientCount = n;
    if (walkMessage && n == 0)
        dlg::information(QStringLiteral("Нет ни одного номера телефона!!!"));
}

void TSendSMSForm::ComboBox1Change()
{
    setRecipientButton();
    // Choosing a column is what enables preparing again after setRecipientButton has disabled it.
    if (ComboBox1->currentIndex() >= 0)
        Button1->setEnabled(true);
    CountRecipients(true);
}

void TSendSMSForm::Button_openClick()
{
    // The options are re-read so that a COPY_PATH changed elsewhere decides the folder the dialog
    // opens in.
    readOptions();
    const QString path = AskOpenPath ? AskOpenPath(messagesFolder()) : QString();
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        dlg::error(QStringLiteral("Не удалось открыть файл ") + path + QStringLiteral(": ") + f.errorString());
        return;
    }
    QString subject, text;
    ParseSmsFile(f.readAll(), subject, text);
    // A file longer than a message can be is not loaded: the subject and
    // the text stay as they are.
    if (SmsComposerCount(text).over) {
        dlg::information(QStringLiteral("Превышена максильно допустимая длина сообщения!"));
        return;
    }
    EditSubject->setText(subject);
    // The memo gets LF line ends. This raises textChanged, which recounts the parts.
    Memo1->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TSendSMSForm::Button_saveClick()
{
    readOptions();
    const QString folder = messagesFolder();
    // The folder is created first so that the save dialog can open inside it.
    QDir().mkpath(folder);
    const QString path = AskSavePath ? AskSavePath(folder, ProposedSmsFileName(EditSubject->text(), QDate::currentDate()))
                                     : QString();
    if (path.isEmpty())
        return;
    QFile f(path);
    // A failed open and a failed write are reported the same way, with Qt's error text for the
    // file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(SmsFileBytes(EditSubject->text(), EnteredText())) < 0) {
        dlg::error(QStringLiteral("Не удалось записать файл ") + path + QStringLiteral(": ") + f.errorString());
    }
}

void TSendSMSForm::Button_optionsClick()
{
    // The settings can change the sender and the OPTIONS row, so both are re-read even when no
    // settings callback is set.
    if (openSettings)
        openSettings();
    readOptions();
    Label_From->setText(SmsSender);
}

bool TSendSMSForm::IsPersonalText(const QString &subject, const QString &text) const
{
    // A text is personal when any configured substitution word appears in the subject or in the
    // text. Unset words are ignored.
    for (const char *c : kTokenColumns) {
        const QString word = option(c);
        if (!word.isEmpty() && (subject.contains(word) || text.contains(word)))
            return true;
    }
    return false;
}

void TSendSMSForm::SpeedButton_SendClick()
{
    // While a probe is running, further clicks are ignored. setGatewayWait also disables the
    // button, but this guards calls that arrive by other paths.
    if (checking_)
        return;
    // The campaign and its messages are kept in Windows-1251: a character
    // it lacks is named with its field before anything is asked or sent.
    for (QWidget *field : {static_cast<QWidget *>(EditSubject), static_cast<QWidget *>(Memo1)}) {
        const QString text = field == EditSubject ? EditSubject->text() : EnteredText();
        if (const QString refused = cp1251RefusalText(CaptionBeside(field), text); !refused.isEmpty()) {
            dlg::information(refused);
            field->setFocus();
            return;
        }
    }
    // Without an address there is no gateway to reach.
    if (SmsGatewaySettings().host.isEmpty()) {
        dlg::information(kNoGatewayMessage);
        return;
    }
    // The reachability probe and the balance talk to the gateway: they run
    // off the interface thread while the window shows that it waits and
    // stays usable; the checks go on when the answer is in.
    struct Checked {
        QString unreachable;  // why the gateway cannot be reached
        bool asked = false;
        QString balance;
        int balanceCode = -100;
    };
    // Whether the account is complete is decided here on the interface thread. The balance is
    // asked only when it is complete and the probe reports no problem.
    const bool accountSet = !StoredPasswordText(SmsLogin.get()).isEmpty() && !SmsSender.isEmpty() &&
                            !SmsPasswordInEffect().isEmpty();
    // The shared result outlives this call. The background job fills it, and the completion
    // handler reads it.
    auto result = std::make_shared<Checked>();
    setGatewayWait(true);
    RunSmsGatewayJob(
        this,
        [result, accountSet] {
            result->unreachable = SmsGatewayProbe();
            if (result->unreachable.isEmpty() && accountSet) {
                result->asked = true;
                result->balance = CheckBalance(&result->balanceCode);
            }
            // The job always returns true. gatewayChecked receives the validity of the delivered
            // value as its completed flag.
            return QVariant(true);
        },
        [this, result](const QVariant &ok) {
            setGatewayWait(false);
            gatewayChecked(ok.isValid(), result->unreachable, result->asked, result->balance, result->balanceCode);
        });
}

void TSendSMSForm::setGatewayWait(bool waiting)
{
    // The wait state covers the re-entry flag, the button, the waiting label and the busy cursor,
    // and it is cleared before the checks below run.
    checking_ = waiting;
    Button1->setEnabled(!waiting);
    LGatewayWait->setVisible(waiting);
    if (waiting)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TSendSMSForm::gatewayChecked(bool completed, const QString &unreachable, bool asked, const QString &balance,
                                  int balanceCode)
{
    // 1.  A gateway that does not answer is named; "no Internet" only when
    // the network itself is out of reach.
    if (unreachable == kNoInternetMessage) {
        dlg::information(unreachable);
        return;
    }
    if (!unreachable.isEmpty()) {
        dlg::error(unreachable, QStringLiteral("Ошибка"));
        return;
    }
    // 2.
    if (StoredPasswordText(SmsLogin.get()).isEmpty()) {
        dlg::information(QStringLiteral("Отсутствует регистрация у оператора!"));
        return;
    }
    // 3.
    if (SmsSender.isEmpty()) {
        dlg::information(QStringLiteral("Не указано имя отправителя!"));
        return;
    }
    // 4.  A password the settings do not keep is asked for this run; the
    // command then starts again with it.  (One the gateway has just refused
    // is forgotten already: that refusal is said below, and the next
    // command asks.)
    if (!asked && SmsPasswordInEffect().isEmpty()) {
        // After a password is entered, the whole command starts again, which probes the gateway a
        // second time. A cancelled prompt just ends here.
        if (AskSmsPasswordForRun(this))
            SpeedButton_SendClick();
        return;
    }
    // 5.  A gateway that did not answer is named with the reason.
    if (!completed || !asked) {
        dlg::error(QStringLiteral("Ошибка подключения к СМС-шлюзу"), QStringLiteral("Ошибка"));
        return;
    }
    if (balance == QStringLiteral("auth failed")) {
        // A password of this run that the gateway refuses is asked again
        // next time.
        if (StoredPasswordText(SmsPassword.get()).isEmpty())
            ForgetSmsRunPassword();
        dlg::error(QStringLiteral("Ошибка подключения к СМС-шлюзу:\rневерное имя пользователя или пароль"),
                   QStringLiteral("Ошибка"));
        return;
    }
    if (balance.startsWith(QStringLiteral("error "))) {
        // mid(6) drops the "error " prefix and shows the rest of the gateway's text.
        dlg::error(QStringLiteral("Ошибка подключения к СМС-шлюзу:\r") + balance.mid(6), QStringLiteral("Ошибка"));
        return;
    }
    // Any other status than success is the gateway's refusal, named.
    if (balanceCode != 0) {
        dlg::error(QStringLiteral("Ошибка подключения к СМС-шлюзу:\r") + SmsGatewayErrorStatusText(balanceCode),
                   QStringLiteral("Ошибка"));
        return;
    }
    // 7.
    if (UsersPrm == 1 && !RightSms) {
        dlg::information(QStringLiteral("У Вас отсутствуют права на выполнение sms-рассылки"));
        return;
    }
    // 8. and 9.
    readOptions();
    Personal = IsPersonalText(EditSubject->text(), EnteredText());
    fb::DataSet *ds = list_.clients;
    // Data-aware controls stay disabled while HTTP_SMS runs. Afterwards the data set is put back
    // on its first row whether the preparation succeeded or threw.
    if (ds)
        ds->disableControls();
    try {
        HTTP_SMS();
    } catch (const std::exception &e) {
        if (ds) {
            ds->first();
            ds->enableControls();
        }
        dlg::error(QString::fromUtf8(e.what()));
        return;
    }
    if (ds) {
        ds->first();
        ds->enableControls();
    }
}

void TSendSMSForm::PrepareOptions()
{
    // If OPTIONS has no rows and a callback to create one is set, the row is created before
    // reading.
    if (session_.SelectStringP(QStringLiteral("select count(*) from OPTIONS"), {}).toInt() == 0 && ensureOptionsRow)
        ensureOptionsRow();
    readOptions();
}

QString TSendSMSForm::PersonReplace(const QString &text, const QStringList &values) const
{
    // SEND set to "да" means a client without a value for a word used in the text gets no message.
    const bool sendOnlyComplete = option("SEND") == QStringLiteral("да");
    QString out = text;
    // For example, with "#N" stored in P_NAME, text "Hi #N" and values[1] = "Acme", the result is
    // "Hi Acme". If values[1] is empty and SEND is "да", the marker is returned instead.
    for (int i = 0; i < 11; ++i) {
        const QString word = option(kTokenColumns[i]);
        // Presence is tested against the original text, so words whose options are empty or that
        // the text does not use never demand a value.
        if (word.isEmpty() || !text.contains(word))
            continue;
        const QString value = values.value(i);
        if (value.isEmpty() && sendOnlyComplete)
            return kFailureMarker;
        out.replace(word, value);
    }
    return out;
}

void TSendSMSForm::HTTP_SMS()
{
    // 1.
    PrepareOptions();
    // 2.
    const QString text = EnteredText();
    if (SmsTextIsEmpty(text)) {
        dlg::information(QStringLiteral("Сообщение должно иметь текст!"));
        return;
    }
    // 4.
    if (RecipientCount == 0) {
        dlg::information(QStringLiteral("Графа с мобильным телефоном получателей сообщения пустая.\r"
                                        "Для рассылки необходимо иметь номера телефонов в этой графе!"));
        return;
    }
    // 5.  The shared progress window follows the walk (main bar, one step
    // per row) and the making of the send window (second bar, three steps);
    // the send window's cost display closes it, and it never outlives the
    // preparation.
    const QString field = RecipientField();
    fb::DataSet *ds = list_.clients;
    const QList<int> rows = ds ? walkRows(*ds, list_.grid) : QList<int>();
    TProgressGeneralFrm *progress = EnsureProgressGeneralFrm(parentWidget());
    progress->setWindowTitle(QStringLiteral("Подготовка к СМС-рассылке"));
    // The range is at least 1, so an empty walk still gives a valid bar.
    progress->MainProgress->setRange(0, std::max<int>(1, rows.size()));
    progress->MainProgress->setValue(0);
    progress->ProgressBar1->setRange(0, 3);
    progress->ProgressBar1->setValue(0);
    progress->ProgressBar1->setVisible(true);
    progress->show();
    // The guard hides the shared progress window on every way out of this method, including
    // returns and exceptions.
    struct HideProgress {
        ~HideProgress()
        {
            if (ProgressGeneralFrm && ProgressGeneralFrm->isVisible())
                ProgressGeneralFrm->hide();
        }
    } hideProgress;
    auto stepSecond = [progress] { progress->ProgressBar1->setValue(progress->ProgressBar1->value() + 1); };
    QApplication::processEvents();
    // 7.
    Button1->setEnabled(false);
    ClientIds.clear();
    Names.clear();
    Phones.clear();
    Texts.clear();
    BadNumbers = 0;
    // A common text is added once here. In personal mode, Texts instead gets one entry per kept
    // client, in step with Phones.
    if (!Personal)
        Texts << text;
    // 8. and 9.  The rows are read where they stand: the list does not move,
    // so the card is not reloaded for every client.
    if (ds) {
        for (int row : rows) {
            // 9.5  The bar counts every visited row, kept or skipped.
            progress->MainProgress->setValue(progress->MainProgress->value() + 1);
            QApplication::processEvents();
            const QString raw = cell(*ds, row, field);
            // Rows without a number are skipped without being counted. Undeliverable numbers are
            // counted in BadNumbers, while rows lacking a required value are skipped silently.
            if (raw.isEmpty())
                continue;
            const QString phone = NormalizeSmsPhone(raw);
            if (!SmsPhoneDeliverable(phone)) {
                ++BadNumbers;
                continue;
            }
            QString personal;
            if (Personal) {
                QStringList values;
                for (const char *c : kValueColumns)
                    values << cell(*ds, row, QString::fromLatin1(c));
                personal = PersonReplace(text, values);
                if (personal == kFailureMarker)
                    continue;
                // Ampersands, angle brackets and single quotes in the personal text are replaced
                // before the text is packed.
                personal.replace(u'&', QStringLiteral(" and "))
                    .replace(u'<', u'{')
                    .replace(u'>', u'}')
                    .replace(u'\'', u'"');
                personal = PackSmsText(personal);
            }
            // ClientIds, Names and Phones get one entry per kept row, at the same position in each
            // list.
            ClientIds << cell(*ds, row, QStringLiteral("ID_CLIENT"));
            Names << cell(*ds, row, QStringLiteral("NAME_SMALL"));
            Phones << phone;
            if (Personal)
                Texts << personal;
        }
    }
    // 10.
    stepSecond();
    // 11. to 13.
    SmsSendStarted = false;
    {
        // The send window lives only inside this block, so it is destroyed before the history
        // opens.
        TWSendOneSMS send(session_, this);
        send.Names = Names;
        send.BadNumbers = BadNumbers;
        // The send window's Button1 is shown only for personal texts.
        send.Button1->setVisible(Personal);
        // Cancelling in the send window re-enables this window's prepare button.
        send.onCancel = [this] { Button1->setEnabled(true); };
        stepSecond();
        std::shared_ptr<TWork> work(
            CreateWork(EditSubject->text(), -1, SmsSender, ClientIds, Phones, Texts));
        send.SetWork(work, QString());
        send.RequestPrice();
        stepSecond();
        QApplication::processEvents();
        // The preparation is over: the send window follows the price request
        // with its own bar.  The progress window stays on top of every
        // window, so it goes before the send window shows; it would cover
        // "Стоп" and the window's questions.
        progress->hide();
        send.exec();
    }
    // The run ends by a signal: the engine writes what was sent; no other
    // window opens.
    if (TerminationSignal())
        return;
    // 14.
    if (progress->isVisible())
        progress->hide();
    // A send window closed without a send (Escape, its close, "Да" to the
    // stop question while the price was asked) leaves the composer ready for
    // another try, as "Отмена" does.
    if (!SmsSendStarted) {
        Button1->setEnabled(true);
        // setRecipientButton disables the button again if no number column is chosen.
        setRecipientButton();
    }
    // 15.
    if (SmsSendStarted) {
        // After a send, the composer is hidden, the history is shown modally, and accept then
        // closes the composer through done, which also stores the column choice.
        hide();
        {
            TwSmsManager history(session_, parentWidget());
            history.OpenHistory();
            history.exec();
        }
        accept();
    }
}

// ---------------------------------------------------------------- entry

void OpenSmsComposer(DbSession &session, const TSmsClientList &list, QWidget *parent,
                     const std::function<void(TSendSMSForm *)> &prepare)
{
    // 1.
    SmsPassword = TIniFile(iniPath()).ReadString(QStringLiteral("Options"), QStringLiteral("SMS_Password"), QStringLiteral("1"));
    // 2.
    TSendSMSForm form(session, list, parent);
    // The callback can adjust the window before recipients are counted and before it is shown.
    if (prepare)
        prepare(&form);
    // 4. to 6.
    form.CountRecipients(false);
    // 7.
    form.exec();
}
