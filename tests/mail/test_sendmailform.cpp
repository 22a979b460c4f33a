// The campaign window as a user drives it: opened from the main window's
// tool button, the subject and the letter typed, token buttons, the HTML
// editor's tools and pictures, attachments, letters saved and loaded.
#include "clients_fixture.h"
#include "modal_driver.h"

#include "cp1251.h"
#include "dbadmin.h"
#include "globals.h"
#include "htmledit.h"
#include "insertimageform.h"
#include "letterfile.h"
#include "mailermanager.h"
#include "mainform.h"
#include "optionssendform.h"
#include "sendmailform.h"
#include "startup.h"

#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Types any text, Cyrillic included, as key events to the widget.
void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(w, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void writeBytes(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SendMail : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The database is a fresh copy of the template inside this test's program folder, so
        // whatever a test writes to it never reaches the template or the next test.
        const QString db = folder + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, db));
        // Makes the copy readable and writable by its owner, whatever permissions it came with, so
        // the program can open it for writing.
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
        int code = -1;
        // StartUp hands back the main window, which the fixture then owns; the code it fills in is
        // not looked at here.
        form.reset(StartUp(code));
        // If start-up failed, the messages the responder collected meanwhile are printed, since
        // they say why.
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Messages shown during start-up are dropped, so each case checks only what it caused
        // itself.
        responder.clear();
        FileDialogs = {};
        CurrentStaffName = QStringLiteral("Администратор");
        form->ExecSQLP("update OPTIONS set USER_ID = ?", {QStringLiteral("sales@example.ru")});
    }
    // Dialog hooks are cleared first, then the campaign and settings windows are freed while the
    // main window still exists, and ShutDown runs before the program folder is taken down.
    void TearDown() override
    {
        FileDialogs = {};
        FreeSendMailForm();
        FreeOptionsSendForm();
        if (form) {
            form->hide();
            form.reset();
        }
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    void setHtml(bool html)
    {
        // CONT_TYPE picks the letter format; the window reads it when it opens, as MailHtmlMode
        // and the visible editor show in the cases.
        form->ExecSQLP("update OPTIONS set CONT_TYPE = ?", {html ? QStringLiteral("text/html") : QStringLiteral("text/plain")});
    }
    // Opens the window from the tool button and runs fn inside it.
    void open(std::function<void(TSendMailForm *)> fn)
    {
        // The driver waits for the modal campaign window and runs the callback inside its event
        // loop; done() after the click confirms that the window really came up and the callback
        // ran.
        qztest::ModalDriver driver;
        driver.thenAs<TSendMailForm>([this, fn](TSendMailForm *w) {
            fn(w);
            // A case that closed the window itself leaves nothing more to do here.
            if (!w->isVisible())
                return;
            // Closed as a user does who confirms closing over the letter he
            // composed: that question belongs to the closing, not to the case.
            const size_t before = responder.shown.size();
            responder.queue(dlg::Answer::Yes);
            w->reject();
            EXPECT_FALSE(w->isVisible());
            auto &shown = responder.shown;
            // remove_if moves every message other than the closing question to the front; the
            // erase below then trims the rest, so the tail keeps only what the case itself caused.
            const auto asked = std::remove_if(shown.begin() + before, shown.end(), [](const dlg::Shown &m) {
                return m.text == QStringLiteral("Письмо не отправлено. Закрыть окно рассылки?");
            });
            // The Yes queued above is the last answer; if the close asked nothing, it is taken off
            // again so no later question gets it by mistake.
            if (asked == shown.end() && !responder.answers.empty())
                responder.answers.pop_back();  // nothing asked: the answer goes unused
            shown.erase(asked, shown.end());
        });
        // The window is reached as a user reaches it, by a click on the main window's tool button,
        // which has to be enabled for that.
        QToolButton *b = form->toolButton("ToolButton_SendPost");
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_TRUE(driver.done());
    }
    // The main window made by StartUp; TearDown hides and frees it before ShutDown.
    std::unique_ptr<TMainForm> form;
};

}  // namespace

TEST(LetterRules, AttachmentSizesAndProposedNames)
{
    // Whole kilobytes rounded up, as the letter viewer shows them too.
    const std::pair<qint64, int> sizes[] = {{0, 0},    {1, 1},    {100, 1},  {511, 1},  {1024, 1},
                                            {1025, 2}, {1536, 2}, {2048, 2}, {2560, 3}, {3584, 4},
                                            {3583, 4}, {10 * 1024 * 1024, 10240}, {10 * 1024 * 1024 + 1, 10241}};
    for (const auto &[bytes, kb] : sizes)
        EXPECT_EQ(LetterAttachmentKb(bytes), kb) << bytes;

    // A fixed date keeps the proposed names the same on every run; it appears as dd.MM.yyyy before
    // the extension.
    const QDate d(2026, 12, 14);
    struct Case {
        const char *subject;
        bool html;
        const char *name;
    } cases[] = {
        {"Скидки <для вас>", false, "Скидки (для вас) 14.12.2026.txt"},
        {"Акция", true, "Акция 14.12.2026.html"},
        {"../../etc/passwd", false, "....etcpasswd 14.12.2026.txt"},
        {"C:\\Windows\\x: y", false, "CWindowsx y 14.12.2026.txt"},
        {"a\tb\nc\x01", false, "abc 14.12.2026.txt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProposedLetterFileName(QString::fromUtf8(c.subject), d, c.html), QString::fromUtf8(c.name)) << c.subject;

    // A file without the subject line is all text.
    const TPlainLetter plain = ParsePlainLetterFile(toCp1251("Здравствуйте!\r\nВторая строка\r\n"));
    EXPECT_EQ(plain.Subject, "");
    EXPECT_TRUE(plain.Attachments.isEmpty());
    // CRLF line breaks come back as "\n" and the final line break is dropped.
    EXPECT_EQ(plain.Text, "Здравствуйте!\nВторая строка");
}

TEST_F(SendMail, OpensFromTheToolButtonWithEveryControl)
{
    setHtml(false);
    // The window counts its recipients afresh when it opens: this database
    // has no clients, so whatever count was left over becomes 0.
    RecipientCount = 7;
    // Runs in the plain format set above, with no clients in the database.
    open([&](TSendMailForm *w) {
        EXPECT_EQ(w->windowTitle(), "Отправка E-mail сообщения");
        // Each control is found by its object name, the way the rest of the program and these
        // cases address them.
        for (const char *name :
             {"Label_sender", "Label_From", "EditSubject", "GroupBox_whom", "CheckBox_general_Email",
              "CheckBox_contacts_email", "CheckBox_Exclude_Bad_Email", "LabelNumber", "Button_open", "Button_save",
              "Button_options", "ToolBar1", "cb_FontPicker", "cb_FontSize", "PageControl1", "TabSheet1", "TabSheet2",
              "psHTMLEdit1", "Memo1", "psHTMLEdit3", "RichEdit3", "Label1", "SpeedButton_io", "SpeedButton_name",
              "SpeedButton_short", "SpeedButton_chief", "SpeedButton_fio", "SpeedButton_field1", "SpeedButton_field6",
              "ListBox_attach", "Label_attach", "Label_Total", "Button_add", "Button_del", "SpeedButton_Preview",
              "SpeedButton_Send", "psUndoAction1", "psRedoAction1", "ToolButton25", "ToolButton26", "ToolButton28",
              "btnDeleteImage", "psOrderedList1", "psUnorderedList1", "psBoldAction1", "psItalicAction1",
              "psUnderlineAction1", "psAlignLeft1", "psAlignCenter1", "psAlignRight1", "psAlignJustify1",
              "psDecreaseListIndent1", "psIncreaseListIndent1", "OpenDialog1", "OpenDialog2", "SaveDialog1",
              "cd_ColorSelection"})
            EXPECT_TRUE(w->findChild<QObject *>(QString::fromLatin1(name))) << name;
        EXPECT_EQ(w->LabelNumber->text(), "Количество получателей сообщения: 0");
        // The sender is the staff name followed by USER_ID in angle brackets.
        EXPECT_EQ(w->Label_From->text(), "Администратор <sales@example.ru>");
        EXPECT_EQ(w->Label_Total->text(), "Общий объем: 0 kb");
        EXPECT_EQ(w->SpeedButton_name->text(), "Полное название");
        // Plain mode: the memo, no tool bar.
        EXPECT_FALSE(MailHtmlMode);
        EXPECT_TRUE(w->Memo1->isVisible());
        EXPECT_FALSE(w->psHTMLEdit1->isVisible());
        EXPECT_FALSE(w->ToolBar1->isVisible());
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet1);
        // Until the send side is there its commands stay off.
        EXPECT_EQ(w->SpeedButton_Send->isEnabled(), w->HasSendCommand());
        EXPECT_EQ(w->SpeedButton_Preview->isEnabled(), w->HasPreview());
        EXPECT_TRUE(w->Button_options->isEnabled());

        // The subject and the letter typed; a token goes where the caret is.
        w->EditSubject->setFocus();
        // The token button puts its text at the caret of the field that last had focus: "Для ",
        // then the token, then "!" gives the subject checked below.
        typeText(w->EditSubject, "Для ");
        QTest::mouseClick(w->SpeedButton_name, Qt::LeftButton);
        typeText(w->EditSubject, "!");
        EXPECT_EQ(w->EditSubject->text(), "Для [НАЗВАНИЕ]!");
        w->Memo1->setFocus();
        typeText(w->Memo1, "Уважаемый ");
        QTest::mouseClick(w->SpeedButton_io, Qt::LeftButton);
        typeText(w->Memo1, ",\nтекст");
        // In the memo the same holds for the button with the other token, and the line break typed
        // as Return stays a "\n".
        EXPECT_EQ(w->Memo1->toPlainText(), "Уважаемый [ИМЯ ОТЧЕСТВО],\nтекст");
        // A token button also leaves its token on the clipboard.
        EXPECT_EQ(QApplication::clipboard()->text(), "[ИМЯ ОТЧЕСТВО]");
        // Subject() and LetterText() give what the send side gets, here the same as the fields.
        EXPECT_EQ(w->Subject(), "Для [НАЗВАНИЕ]!");
        EXPECT_EQ(w->LetterText(), "Уважаемый [ИМЯ ОТЧЕСТВО],\nтекст");
        // Checked here so the second opening can show that the window keeps its state.
        w->CheckBox_contacts_email->setChecked(true);
    });
    // The second opening keeps what the first left.  Without logins there
    // is no user name; a login without "@" is a mailbox on the server.
    CurrentStaffName.clear();
    form->ExecSQLP("update OPTIONS set USER_ID = ?, SERVER = ?", {QStringLiteral("sales"), QStringLiteral("mail.example.ru")});
    open([&](TSendMailForm *w) {
        EXPECT_EQ(w->Label_From->text(), "<sales@mail.example.ru>");
        EXPECT_EQ(w->EditSubject->text(), "Для [НАЗВАНИЕ]!");
        EXPECT_EQ(w->Memo1->toPlainText(), "Уважаемый [ИМЯ ОТЧЕСТВО],\nтекст");
        EXPECT_TRUE(w->CheckBox_contacts_email->isChecked());
        // This box was never touched by the case, so it is checked by default.
        EXPECT_TRUE(w->CheckBox_general_Email->isChecked());
    });
    // The closing question is filtered out by open, so any message left here came from the case
    // itself.
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

TEST_F(SendMail, AttachmentsWithSizesAndTotal)
{
    setHtml(false);
    // 100, 1536 and 2560 bytes, which the list shows as 1, 2 and 3 kb.
    const QString a = folder + "/a.bin", b = folder + "/b.bin", c = folder + "/c.bin";
    writeBytes(a, 100);
    writeBytes(b, 1536);
    writeBytes(c, 2560);
    QString chosen;
    // The open-file hook gives back whatever chosen holds at the moment of the click; an empty
    // string is what a cancelled dialog gives.
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return chosen; };
    open([&](TSendMailForm *w) {
        for (const QString &f : {a, b, c}) {
            chosen = f;
            QTest::mouseClick(w->Button_add, Qt::LeftButton);
        }
        // Column 0 holds the full path and column 1 the size in whole kilobytes.
        ASSERT_EQ(w->ListBox_attach->topLevelItemCount(), 3);
        EXPECT_EQ(w->ListBox_attach->topLevelItem(0)->text(0), a);
        EXPECT_EQ(w->ListBox_attach->topLevelItem(0)->text(1), "1");
        EXPECT_EQ(w->ListBox_attach->topLevelItem(1)->text(1), "2");
        EXPECT_EQ(w->ListBox_attach->topLevelItem(2)->text(1), "3");
        // 4,196 bytes: the sum rounded up, not the rounded sizes added up.
        EXPECT_EQ(w->Label_Total->text(), "Общий объем: 5 kb");
        // Twice the same file; a cancelled dialog.
        chosen = b;
        QTest::mouseClick(w->Button_add, Qt::LeftButton);
        // The second adding of the same path is refused with a message naming the file, and the
        // list stays at three.
        EXPECT_EQ(responder.texts(), QStringList{"Файл " + b + " уже прикреплен!"});
        chosen.clear();
        QTest::mouseClick(w->Button_add, Qt::LeftButton);
        EXPECT_EQ(w->ListBox_attach->topLevelItemCount(), 3);
        EXPECT_EQ(w->AttachmentsKb(), 5);
        EXPECT_EQ(w->AttachmentPaths(), (QStringList{a, b, c}));

        // Removing: nothing selected, then No, then Yes on a grown file.
        responder.clear();
        // Both the selection and the current item are cleared, so the delete button finds no row
        // at all.
        w->ListBox_attach->clearSelection();
        w->ListBox_attach->setCurrentItem(nullptr);
        QTest::mouseClick(w->Button_del, Qt::LeftButton);
        EXPECT_EQ(responder.texts(), QStringList{"Выберите файл, который необходимо удалить"});
        // Clicks the middle of the row's drawn rectangle in the viewport, so selection goes
        // through the view as a user's click does.
        auto clickRow = [&](int row) {
            QTreeWidgetItem *it = w->ListBox_attach->topLevelItem(row);
            QTest::mouseClick(w->ListBox_attach->viewport(), Qt::LeftButton, {},
                              w->ListBox_attach->visualItemRect(it).center());
        };
        clickRow(0);
        // No to the confirmation keeps every file in the list.
        responder.queue(dlg::Answer::No);
        QTest::mouseClick(w->Button_del, Qt::LeftButton);
        EXPECT_EQ(w->ListBox_attach->topLevelItemCount(), 3);
        // The file on disk grows after it was listed; the total that follows comes out of the two
        // files left in the list.
        writeBytes(a, 4096);  // grew from 1 to 4 kb
        clickRow(0);
        QTest::mouseClick(w->Button_del, Qt::LeftButton);
        EXPECT_EQ(w->ListBox_attach->topLevelItemCount(), 2);
        // The files still listed: 1,536 and 2,560 bytes.
        EXPECT_EQ(w->Label_Total->text(), "Общий объем: 4 kb");
        // A file deleted from the disk can still be taken off the list.
        ASSERT_TRUE(QFile::remove(c));
        responder.clear();
        // Row 1 is c.bin now that a.bin is gone, and it no longer exists on disk.
        clickRow(1);
        QTest::mouseClick(w->Button_del, Qt::LeftButton);
        EXPECT_EQ(responder.texts(),
                  QStringList{"Вы уверены, что хотите удалить файл из списка прикрепленных файлов?"});
        EXPECT_EQ(w->AttachmentPaths(), QStringList{b});
        // Only b.bin is left: 1536 bytes rounded up give 2 kb.
        EXPECT_EQ(w->Label_Total->text(), "Общий объем: 2 kb");
        clickRow(0);
        QTest::mouseClick(w->Button_del, Qt::LeftButton);
        EXPECT_EQ(w->Label_Total->text(), "Общий объем: 0 kb");
        // A file that cannot be read is not listed.
        responder.clear();
        // A path that does not exist gives one error message, and nothing is added.
        chosen = folder + "/missing.bin";
        QTest::mouseClick(w->Button_add, Qt::LeftButton);
        EXPECT_EQ(w->ListBox_attach->topLevelItemCount(), 0);
        ASSERT_EQ(responder.shown.size(), 1u);
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    });
}

TEST_F(SendMail, PlainLetterSavedAndLoadedBack)
{
    setHtml(false);
    // Cyrillic names with a blank, so the attachment line must survive the windows-1251 file
    // intact.
    const QString att1 = folder + "/Прайс лист.xls", att2 = folder + "/схема.pdf";
    writeBytes(att1, 3000);
    writeBytes(att2, 700);
    QString chosen, proposed;
    const QString letter = folder + "/letter.txt";
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return chosen; };
    // The save hook records the name the window proposes and always answers with letter.txt, so
    // the written file is known.
    FileDialogs.saveFile = [&](QWidget *, const QString &, const QString &name, const QString &) {
        proposed = name;
        return letter;
    };
    open([&](TSendMailForm *w) {
        w->EditSubject->setFocus();
        typeText(w->EditSubject, "Цены <2027>: новые");
        w->Memo1->setFocus();
        typeText(w->Memo1, "Добрый день!\nПрайс во вложении.");
        for (const QString &f : {att1, att2}) {
            chosen = f;
            QTest::mouseClick(w->Button_add, Qt::LeftButton);
        }
        // A new installation has no letter folder yet: the dialog opens
        // in it all the same.
        ASSERT_FALSE(QFileInfo::exists(ProgramFolder() + "Messages"));
        QTest::mouseClick(w->Button_save, Qt::LeftButton);
        EXPECT_TRUE(QFileInfo(ProgramFolder() + "Messages").isDir());
        // The subject "Цены <2027>: новые" becomes "Цены (2027) новые", and today's date follows
        // before ".txt".
        EXPECT_EQ(QFileInfo(proposed).fileName(),
                  "Цены (2027) новые " + QDate::currentDate().toString("dd.MM.yyyy") + ".txt");
        EXPECT_EQ(QFileInfo(proposed).absolutePath(), ProgramFolder() + "Messages");
        // The file holds the subject line, the attachments joined by ", ", an empty line and then
        // the text, each line ending in CRLF, all in windows-1251.
        const QByteArray expected = toCp1251("Тема сообщения: Цены <2027>: новые\r\nВложенные файлы: " + att1 + ", " +
                                             att2 + "\r\n\r\nДобрый день!\r\nПрайс во вложении.\r\n");
        EXPECT_EQ(readBytes(letter), expected);

        // Another letter in the window, then the saved one loaded back.
        w->EditSubject->clear();
        w->Memo1->setPlainText("другое");
        ASSERT_TRUE(QFile::remove(att2));  // a named file that is gone is left out
        chosen = letter;
        QTest::mouseClick(w->Button_open, Qt::LeftButton);
        EXPECT_EQ(w->EditSubject->text(), "Цены <2027>: новые");
        EXPECT_EQ(w->Memo1->toPlainText(), "Добрый день!\nПрайс во вложении.");
        // Only the attachment that still exists is listed.
        EXPECT_EQ(w->AttachmentPaths(), QStringList{att1});
        // 3000 bytes rounded up give 3 kb.
        EXPECT_EQ(w->Label_Total->text(), "Общий объем: 3 kb");
        // After loading, the focus goes to the subject field.
        EXPECT_EQ(w->focusWidget(), w->EditSubject);
    });
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

TEST_F(SendMail, HtmlEditorToolsPicturesAndFiles)
{
    setHtml(true);
    const QString pic = folder + "/картинка 1.jpg";
    {
        // A 400 by 300 picture, whose sizes the insert dialog must show.
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(pic, "JPG"));
    }
    QString chosen;
    const QString saved = folder + "/letter.html";
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return chosen; };
    FileDialogs.saveFile = [&](QWidget *, const QString &, const QString &, const QString &) { return saved; };
    open([&](TSendMailForm *w) {
        EXPECT_TRUE(MailHtmlMode);
        EXPECT_TRUE(w->psHTMLEdit1->isVisible());
        EXPECT_FALSE(w->Memo1->isVisible());
        EXPECT_TRUE(w->ToolBar1->isVisible());
        EXPECT_TRUE(w->cb_FontPicker->isEnabled());
        // The font list is filled and enabled in the HTML format.
        EXPECT_GT(w->cb_FontPicker->count(), 0);
        // With no picture selected, the delete button stays off.
        EXPECT_FALSE(w->btnDeleteImage->isEnabled());

        THtmlEdit *e = w->psHTMLEdit1;
        e->setFocus();
        typeText(e, "Привет, ");
        QTest::mouseClick(w->SpeedButton_chief, Qt::LeftButton);
        typeText(e, "!");
        // The token goes to the caret in the HTML editor as well.
        EXPECT_EQ(e->toPlainText(), "Привет, [РУКОВОДИТЕЛЬ]!");
        // Bold, colour and size on the selection.
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::mouseClick(w->psBoldAction1, Qt::LeftButton);
        // The colour button opens a modal colour dialog; this driver picks pure red in it and
        // accepts.
        qztest::ModalDriver colours;
        colours.thenAs<QColorDialog>([](QColorDialog *d) {
            d->setCurrentColor(QColor(255, 0, 0));
            d->accept();
        });
        QTest::mouseClick(w->ToolButton25, Qt::LeftButton);
        EXPECT_TRUE(colours.done());
        const int i14 = w->cb_FontSize->findText("14pt");
        ASSERT_GE(i14, 0);
        w->cb_FontSize->setCurrentIndex(i14);
        // setCurrentIndex does not emit activated, so the signal a user's pick would send is
        // emitted by hand.
        emit w->cb_FontSize->activated(i14);
        // After the size is picked, the focus goes back to the editor.
        EXPECT_EQ(w->focusWidget(), e);
        QString html = w->LetterText();
        EXPECT_TRUE(html.contains("font-weight:700")) << html.toStdString();
        EXPECT_TRUE(html.contains("color:#ff0000")) << html.toStdString();
        EXPECT_TRUE(html.contains("font-size:14pt")) << html.toStdString();
        // The letter's HTML declares the windows-1251 charset.
        EXPECT_TRUE(html.contains("charset=windows-1251")) << html.toStdString();
        QTest::mouseClick(w->psAlignCenter1, Qt::LeftButton);
        EXPECT_TRUE(w->LetterText().contains("align=\"center\""));
        QTest::mouseClick(w->psUnorderedList1, Qt::LeftButton);
        EXPECT_TRUE(w->LetterText().contains("<ul"));

        // A picture through the dialog: 200 wide keeps the proportion.
        QTextCursor end = e->textCursor();
        end.movePosition(QTextCursor::End);
        e->setTextCursor(end);
        qztest::ModalDriver dialog;
        dialog.thenAs<TInsertImageForm>([&](TInsertImageForm *d) {
            EXPECT_TRUE(d->Edit_source->text().isEmpty());
            EXPECT_TRUE(d->RadioButton_left->isChecked());
            chosen = pic;
            // Browse loads the chosen picture and fills in its real size, and while the
            // original-size box is checked the width cannot be edited.
            QTest::mouseClick(d->Button_browse, Qt::LeftButton);
            EXPECT_EQ(d->Edit_width->text(), "400");
            EXPECT_EQ(d->Edit_height->text(), "300");
            EXPECT_FALSE(d->Edit_width->isEnabled());
            // The click lands eight pixels from the left edge, where the box's indicator is, so
            // the box really toggles.
            QTest::mouseClick(d->CheckBox_original, Qt::LeftButton, {}, QPoint(8, d->CheckBox_original->height() / 2));
            d->Edit_width->setFocus();
            d->Edit_width->selectAll();
            QTest::keyClicks(d->Edit_width, "200");
            // With proportions kept, a width of 200 gives 300 × 200 / 400 = 150.
            EXPECT_EQ(d->Edit_height->text(), "150");
            d->Edit_alt->setFocus();
            typeText(d->Edit_alt, "Логотип");
            QTest::mouseClick(d->RadioButton_middle, Qt::LeftButton, {}, QPoint(8, d->RadioButton_middle->height() / 2));
            QTest::mouseClick(d->Button_insert, Qt::LeftButton);
        });
        QTest::mouseClick(w->ToolButton28, Qt::LeftButton);
        EXPECT_TRUE(dialog.done());
        html = w->LetterText();
        EXPECT_TRUE(html.contains("<img src=\"" + pic + "\"")) << html.toStdString();
        // The picture goes into the letter with the local path as src and the sizes typed in.
        EXPECT_TRUE(html.contains("width=\"200\" height=\"150\"")) << html.toStdString();

        // The engine's picture scan finds the local file and numbers it.
        TMailer m;
        m.FIsHtml = true;
        m.FBody = html;
        m.PrepareImages();
        EXPECT_EQ(m.FImages, QStringList{pic});
        EXPECT_TRUE(m.FBody.contains("<img src=\"cid:IMAGE1\"")) << m.FBody.toStdString();

        // Saved as windows-1251 and loaded back with the picture.
        QTest::mouseClick(w->Button_save, Qt::LeftButton);
        const QByteArray bytes = readBytes(saved);
        // The saved file is windows-1251, so its bytes are compared with the text encoded the same
        // way.
        EXPECT_TRUE(bytes.contains(toCp1251("Привет, [РУКОВОДИТЕЛЬ]!")));
        EXPECT_TRUE(bytes.contains(toCp1251("<img src=\"" + pic + "\"")));
        e->clear();
        chosen = saved;
        QTest::mouseClick(w->Button_open, Qt::LeftButton);
        // 23 characters are exactly "Привет, [РУКОВОДИТЕЛЬ]!": "Привет," gives 7, the blank 1, the
        // token 14 and "!" 1; the picture follows after them.
        EXPECT_EQ(e->toPlainText().left(23), "Привет, [РУКОВОДИТЕЛЬ]!");
        EXPECT_TRUE(w->LetterText().contains("<img src=\"" + pic + "\""));

        // A click on the picture selects it; the delete button takes it out.
        int at = -1;
        // ImageRect is empty wherever no picture stands, so the scan keeps the last position that
        // has one.
        for (int p = 0; p < e->document()->characterCount(); ++p)
            if (!e->ImageRect(p).isEmpty())
                at = p;
        ASSERT_GE(at, 0);
        QTest::mouseClick(e->viewport(), Qt::LeftButton, {}, e->ImageRect(at).center().toPoint());
        // A plain click on the picture selects it and turns on the delete button.
        EXPECT_TRUE(e->ImageSelected());
        EXPECT_TRUE(w->btnDeleteImage->isEnabled());
        QTest::mouseClick(w->btnDeleteImage, Qt::LeftButton);
        EXPECT_FALSE(w->LetterText().contains("<img"));
        EXPECT_FALSE(w->btnDeleteImage->isEnabled());

        // A file that is no HTML document leaves the letter as it was.
        const QString bad = folder + "/bad.html";
        {
            QFile f(bad);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // A byte array with its length given, so the zero bytes inside it are kept and the
            // file is no HTML document.
            f.write(QByteArray("\x89PNG\0\0binary", 12));
        }
        responder.clear();
        chosen = bad;
        QTest::mouseClick(w->Button_open, Qt::LeftButton);
        // Loading such a file shows one message and leaves the editor's text as it was.
        EXPECT_EQ(responder.texts(), QStringList{"Формат имеет некорректную структуру документа"});
        EXPECT_EQ(e->toPlainText().left(23), "Привет, [РУКОВОДИТЕЛЬ]!");

        // A picture at the left side (the dialog's default) in an item of a
        // centred list: a click where it is drawn selects it.
        const QString orange = folder + "/orange.png";
        {
            QImage img(120, 80, QImage::Format_RGB32);
            img.fill(QColor(255, 165, 0));
            ASSERT_TRUE(img.save(orange, "PNG"));
        }
        // A centred ordered list of two items, with the picture then inserted after "two".
        e->clear();
        e->setFocus();
        QTest::mouseClick(w->psAlignCenter1, Qt::LeftButton);
        QTest::mouseClick(w->psOrderedList1, Qt::LeftButton);
        typeText(e, "one\ntwo");
        qztest::ModalDriver side;
        side.thenAs<TInsertImageForm>([&](TInsertImageForm *d) {
            d->Edit_source->setFocus();
            // Only the path is typed; the alignment stays at the dialog's default, the left side.
            QTest::keyClicks(d->Edit_source, orange);
            QTest::mouseClick(d->Button_insert, Qt::LeftButton);
        });
        QTest::mouseClick(w->ToolButton28, Qt::LeftButton);
        ASSERT_TRUE(side.done());
        // The viewport is grabbed and every pixel in the picture's colour is collected; their
        // bounding rectangle must be exactly 120 × 80, so the picture is drawn at its own size and
        // nowhere else.
        const QImage shown = e->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QRect drawn;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixelColor(x, y) == QColor(255, 165, 0))
                    drawn |= QRect(x, y, 1, 1);
        ASSERT_EQ(drawn.size(), QSize(120, 80));
        // The click goes where the pixels really are, not where the layout says the picture is.
        QTest::mouseClick(e->viewport(), Qt::LeftButton, {}, drawn.center());
        EXPECT_TRUE(e->ImageSelected());
        EXPECT_TRUE(w->btnDeleteImage->isEnabled());
        // The selected picture is framed, so the user sees what the delete
        // button takes out.
        const QImage framed = e->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The frame is drawn one pixel outside the picture, on its left and below it, in the
        // palette's highlight colour.
        const QColor mark = e->palette().color(QPalette::Highlight);
        EXPECT_EQ(framed.pixelColor(drawn.left() - 1, drawn.center().y()).rgb(), mark.rgb());
        EXPECT_EQ(framed.pixelColor(drawn.center().x(), drawn.bottom() + 1).rgb(), mark.rgb());
        QTest::mouseClick(w->btnDeleteImage, Qt::LeftButton);
        EXPECT_FALSE(w->LetterText().contains("<img"));
        // Deleting the picture leaves the list text exactly as typed.
        EXPECT_EQ(e->toPlainText(), "one\ntwo");
    });
}

// Presses at one point, moves with the left button held and lets go at another.
static void dragMouse(QWidget *v, const QPoint &from, const QPoint &to)
{
    // The moves are sent as mouse events that carry the left button in their button state, so the
    // widget sees a drag: first the midpoint, then the target.
    QTest::mousePress(v, Qt::LeftButton, {}, from);
    for (const QPoint &at : {(from + to) / 2, to}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), v->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(v, &move);
    }
    QTest::mouseRelease(v, Qt::LeftButton, {}, to);
}

TEST(HtmlEditPictures, TextBesideAPictureAtTheSideFollowsIt)
{
    // No fixture here: a bare editor with a picture in a temporary folder.
    qztest::ensureApp();
    QTemporaryDir dir;
    const QString pic = dir.path() + "/pic.png";
    {
        QImage img(120, 80, QImage::Format_RGB32);
        img.fill(Qt::green);
        ASSERT_TRUE(img.save(pic, "PNG"));
    }
    THtmlEdit e;
    e.resize(700, 500);
    e.show();
    // Three blocks, the middle one empty, where the picture goes.
    e.setPlainText("first\n\nsecond");
    QApplication::processEvents();
    // Into the empty line between the two, at the left side.
    QTextCursor c(e.document()->findBlockByNumber(1));
    const int imagePos = c.position();
    e.setTextCursor(c);
    // Empty alt text, left alignment and the picture's own 120 × 80 size.
    e.InsertImage(pic, {}, TInsertImageForm::AlignLeft, 120, 80);
    QApplication::processEvents();
    // "second" is laid out beside the picture, not under it or where it was.
    const QTextBlock second = e.document()->findBlockByNumber(2);
    ASSERT_EQ(second.text(), "second");
    QTextCursor at(second);
    const QRectF image = e.ImageRect(imagePos);
    ASSERT_FALSE(image.isEmpty());
    // The caret of "second" starts at the picture's right edge, one pixel of rounding allowed, and
    // above its bottom, so the text stands beside the picture and not under it.
    EXPECT_GE(e.cursorRect(at).left(), image.right() - 1);
    EXPECT_LT(e.cursorRect(at).top(), image.bottom());
}

TEST(HtmlEditPictures, ResizedByTheHandleAndMovedByDragging)
{
    qztest::ensureApp();
    QTemporaryDir dir;
    const QString pic = dir.path() + "/pic.png";
    {
        QImage img(100, 80, QImage::Format_RGB32);
        img.fill(Qt::green);
        ASSERT_TRUE(img.save(pic, "PNG"));
    }
    THtmlEdit e;
    e.resize(700, 500);
    e.show();
    e.setFocus();
    e.setPlainText("first\nsecond");
    e.moveCursor(QTextCursor::Start);
    // The picture goes before "first", at position 0, aligned to the bottom.
    e.InsertImage(pic, {}, TInsertImageForm::AlignBottom, 100, 80);
    QWidget *v = e.viewport();
    QTest::mouseClick(v, Qt::LeftButton, {}, e.ImageRect(0).center().toPoint());
    ASSERT_TRUE(e.ImageSelected());
    // The corner is computed again at each use, because every resize moves it.
    const auto corner = [&] { return e.ImageRect(0).bottomRight().toPoint(); };

    // The corner handle: the pointer shows it, a drag sizes the picture
    // (one step to undo) and it stays selected.
    QMouseEvent hover(QEvent::MouseMove, QPointF(corner()), v->mapToGlobal(QPointF(corner())), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(v, &hover);
    EXPECT_EQ(v->cursor().shape(), Qt::SizeFDiagCursor);
    dragMouse(v, corner(), corner() + QPoint(50, 30));
    // Dragging the corner 50 right and 30 down turns 100 × 80 into 150 × 110.
    EXPECT_TRUE(LetterHtml(*e.document()).contains("width=\"150\" height=\"110\""))
        << LetterHtml(*e.document()).toStdString();
    EXPECT_TRUE(e.ImageSelected());
    // One Ctrl+Z undoes the whole drag, back to 100 × 80.
    QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(LetterHtml(*e.document()).contains("width=\"100\" height=\"80\""));
    // Far out or far in, each side stops at its bound.
    for (const auto &[by, size] : {std::pair{QPoint(5000, 5000), QString("width=\"1000\" height=\"1000\"")},
                                   std::pair{QPoint(-5000, -5000), QString("width=\"30\" height=\"30\"")}}) {
        // Each pass selects the picture again first, so the drag starts on its handle.
        QTest::mouseClick(v, Qt::LeftButton, {}, e.ImageRect(0).center().toPoint());
        dragMouse(v, corner(), corner() + by);
        const QString html = LetterHtml(*e.document());
        EXPECT_TRUE(html.contains(size)) << html.toStdString();
        EXPECT_TRUE(html.contains("<img src=\"" + pic + "\"")) << html.toStdString();
        QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
    }

    // The picture's body dragged to the end of the next paragraph moves it there.
    QTest::mouseClick(v, Qt::LeftButton, {}, e.ImageRect(0).center().toPoint());
    QTextCursor end(e.document());
    end.movePosition(QTextCursor::End);
    // The drop lands two pixels right of the caret at the document's end, which is after "second".
    dragMouse(v, e.ImageRect(0).center().toPoint(), e.cursorRect(end).center() + QPoint(2, 0));
    EXPECT_EQ(e.document()->firstBlock().text(), "first");
    // The picture now stands at the end of the last block as its object character, and "first"
    // holds no picture.
    EXPECT_EQ(e.document()->lastBlock().text(), "second" + QString(QChar::ObjectReplacementCharacter));
    EXPECT_TRUE(e.ImageSelected());
    EXPECT_TRUE(LetterHtml(*e.document()).contains("width=\"100\" height=\"80\""));
}

TEST_F(SendMail, InsertImageDialogSizes)
{
    const QString pic = folder + "/p.bmp";
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    ASSERT_TRUE(img.save(pic, "BMP"));
    // The dialog is used without being shown; FormShow resets its fields as an opening would.
    TInsertImageForm d;
    d.FormShow();
    // The width reads 0 until a picture is loaded.
    EXPECT_EQ(d.ImageWidth(), 0);
    d.LoadPicture(pic);
    // With the original-size box unchecked, the sizes can be edited.
    d.CheckBox_original->setChecked(false);
    // Proportions work both ways: width 200 gives 300 × 200 / 400 = 150 in height, and height 75
    // gives 400 × 75 / 300 = 100 in width.
    d.Edit_width->setText("200");
    EXPECT_EQ(d.Edit_height->text(), "150");
    d.Edit_height->setText("75");
    EXPECT_EQ(d.Edit_width->text(), "100");
    EXPECT_EQ(d.ImageWidth(), 100);
    EXPECT_EQ(d.ImageHeight(), 75);
    // A width that is not a number makes both sizes read 0.
    d.Edit_width->setText("x");
    EXPECT_EQ(d.ImageWidth(), 0);
    EXPECT_EQ(d.ImageHeight(), 0);
    // The alignment code of each button: left 0, right 1, middle 2, top 3, bottom 4.
    const std::pair<QRadioButton *, int> aligns[] = {{d.RadioButton_left, 0},   {d.RadioButton_right, 1},
                                                     {d.RadioButton_middle, 2}, {d.RadioButton_top, 3},
                                                     {d.RadioButton_bottom, 4}};
    for (const auto &[r, code] : aligns) {
        r->setChecked(true);
        EXPECT_EQ(d.Alignment(), code);
    }
    // Each opening starts afresh.
    d.FormShow();
    EXPECT_TRUE(d.Source().isEmpty());
    EXPECT_EQ(d.Edit_width->text(), "0");
    EXPECT_TRUE(d.CheckBox_proportions->isChecked());
}

TEST_F(SendMail, SettingsButtonOpensTheSettingsWithoutTheSmsPage)
{
    setHtml(false);
    open([&](TSendMailForm *w) {
        qztest::ModalDriver settings;
        settings.thenAs<TOptionsSendForm>([&](TOptionsSendForm *o) {
            // The settings open on the SMTP page, with the SMS page hidden.
            EXPECT_EQ(o->PageControl1->currentWidget(), o->TabSheet_SMTP);
            EXPECT_FALSE(o->PageControl1->isTabVisible(o->PageControl1->indexOf(o->TabSheet_SMS)));
            // HTML letters from now on.
            o->Cont_type->setCurrentIndex(1);
            // Button1 confirms the settings.
            QTest::mouseClick(o->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(w->Button_options, Qt::LeftButton);
        EXPECT_TRUE(settings.done());
        // The open window switches to the HTML editor as soon as the settings are confirmed.
        EXPECT_TRUE(MailHtmlMode);
        EXPECT_TRUE(w->psHTMLEdit1->isVisible());
    });
    // With logins on, only the administrator opens them.
    UsersPrm = 1;
    CurrentStaffId = 2;
    CurrentStaffName = QStringLiteral("Петров");
    open([&](TSendMailForm *w) { EXPECT_FALSE(w->Button_options->isEnabled()); });
}

// A sender and user fields' captions of 250 characters without a blank:
// the campaign window and its settings keep their widths; the token
// buttons cut a caption at its end, never at both, and the sender and the
// captions are whole in the hints.
TEST_F(SendMail, LongSenderAndCaptionsKeepTheWindowsWidths)
{
    setHtml(false);
    // 250 characters without a blank, which no word wrap can break.
    const QString tail(250, QChar(u'Ж'));
    CurrentStaffName = tail;
    // The captions are global, so they are saved here and put back at the end for the cases after
    // this one.
    const auto saved = CustomFieldCaptions;
    for (int i = 0; i < 6; ++i)
        CustomFieldCaptions[i] = QStringLiteral("Дополнительное поле номер %1 ").arg(i + 1) + tail;
    open([&](TSendMailForm *w) {
        QApplication::processEvents();
        // The window keeps a width of 980, and its minimum size fits into that.
        EXPECT_EQ(w->width(), 980);
        EXPECT_LE(w->minimumSizeHint().width(), 980);
        EXPECT_EQ(w->Label_From->text(), tail + " <sales@example.ru>");
        EXPECT_EQ(w->Label_From->toolTip(), w->Label_From->text());
        // The label cuts the text it shows, while its text and hint keep the whole sender.
        EXPECT_TRUE(w->Label_From->isElided());
        for (int i = 0; i < 6; ++i) {
            ElidedToolButton *b = w->SpeedButton_field[i];
            EXPECT_EQ(b->text(), CustomFieldCaptions[i]);
            EXPECT_EQ(b->toolTip(), CustomFieldCaptions[i]);
            const QString shown = b->shownText();
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Дополнительное поле"))) << shown.toStdString();
            // The shown text starts with the caption's beginning and ends in an ellipsis, so it is
            // cut at the end only.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // What the button shows fits its own width.
            EXPECT_LE(b->fontMetrics().horizontalAdvance(shown), b->width());
        }
        // The button still gives its token.
        w->Memo1->setFocus();
        QTest::mouseClick(w->SpeedButton_field[0], Qt::LeftButton);
        EXPECT_FALSE(w->Memo1->toPlainText().isEmpty());

        qztest::ModalDriver settings;
        settings.thenAs<TOptionsSendForm>([&](TOptionsSendForm *o) {
            QApplication::processEvents();
            EXPECT_LE(o->minimumSizeHint().width(), 1280);
            EXPECT_LE(o->width(), 1280);
            auto *l = qobject_cast<ElidedLabel *>(o->TokenLabels[5]);
            ASSERT_NE(l, nullptr);
            // The settings' token label for field 1 carries the whole caption, in a label that
            // cuts it when shown.
            EXPECT_EQ(l->text(), QStringLiteral("=  графа \"%1\"").arg(CustomFieldCaptions[0]));
            o->reject();
        });
        QTest::mouseClick(w->Button_options, Qt::LeftButton);
        EXPECT_TRUE(settings.done());
    });
    CustomFieldCaptions = saved;
}

// Without an SMTP server nothing starts, and the window stays with the
// letter as it was typed: the message says where the server is set.
TEST_F(SendMail, NoServerKeepsTheWindowAndItsLetter)
{
    setHtml(false);
    // One client with an address, so the campaign has a recipient.
    form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, EMAIL, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                   "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (gen_id(SEQ_CLIENTS, 1), 'Ромашка', "
                   "'ООО Ромашка', 'info@romashka.test', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                   {});
    // No SMTP server, and the PERSONMAIL option set to "да".
    form->ExecSQLP("update OPTIONS set SERVER = null, PERSONMAIL = ?", {QStringLiteral("да")});
    // The client query is opened again so the main window sees the new row.
    form->QueryClients.close();
    form->QueryClients.open();
    ASSERT_EQ(form->QueryClients.recordCount(), 1);
    const QString file = folder + "/прайс.pdf";
    writeBytes(file, 3000);
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return file; };
    open([&](TSendMailForm *w) {
        w->EditSubject->setFocus();
        typeText(w->EditSubject, "Прайс на весну");
        w->Memo1->setFocus();
        typeText(w->Memo1, "Добрый день!\nПрайс во вложении.");
        QTest::mouseClick(w->Button_add, Qt::LeftButton);
        ASSERT_EQ(w->AttachmentPaths(), QStringList{file});
        responder.clear();
        // Sending without a server shows one message, and nothing else changes: the window, the
        // letter, its attachment and the enabled send button all stay, and no mailing row is
        // written.
        QTest::mouseClick(w->SpeedButton_Send, Qt::LeftButton);
        EXPECT_EQ(responder.texts(), QStringList{"Необходима настройка SMTP-сервера! Укажите почтовый сервер в "
                                                 "настройках сервера SMTP (поле \"Почтовый сервер SMTP\")."});
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->EditSubject->text(), "Прайс на весну");
        EXPECT_EQ(w->Memo1->toPlainText(), "Добрый день!\nПрайс во вложении.");
        EXPECT_EQ(w->AttachmentPaths(), QStringList{file});
        EXPECT_TRUE(w->SpeedButton_Send->isEnabled());
        EXPECT_EQ(form->SelectString("select count(*) from MASSMAILINGS"), "0");
        responder.queue(dlg::Answer::Yes);  // the question on closing with the letter
    });
}

namespace {

// A picture whose file is not there is said so; nothing is inserted and
// the window stays open for another choice.
TEST_F(SendMail, MissingPictureIsSaidSo)
{
    setHtml(true);
    open([&](TSendMailForm *w) {
        THtmlEdit *e = w->psHTMLEdit1;
        e->setFocus();
        typeText(e, "Текст");
        qztest::ModalDriver dialog;
        dialog.thenAs<TInsertImageForm>([&](TInsertImageForm *d) {
            d->Edit_source->setFocus();
            QTest::keyClicks(d->Edit_source, folder + "/no-such-picture.jpg");
            responder.clear();
            QTest::mouseClick(d->Button_insert, Qt::LeftButton);
            // The dialog stays open after the message, so another file can be chosen.
            EXPECT_TRUE(d->isVisible());
            ASSERT_EQ(responder.shown.size(), 1u);
            EXPECT_TRUE(responder.shown[0].text.startsWith(QStringLiteral("Файл изображения не найден")));
            QTest::mouseClick(d->Button_cancel, Qt::LeftButton);
        });
        QTest::mouseClick(w->ToolButton28, Qt::LeftButton);
        EXPECT_TRUE(dialog.done());
        // Cancelling inserts nothing.
        EXPECT_FALSE(w->LetterText().contains("<img"));
        responder.queue(dlg::Answer::Yes);  // the question on closing with the letter
    });
}

// Closing the window with a letter in it asks first, "Нет" by default; a
// change of the letter format in the settings keeps the letter.
TEST_F(SendMail, ComposedLetterIsKept)
{
    setHtml(false);
    open([&](TSendMailForm *w) {
        w->Memo1->setFocus();
        typeText(w->Memo1, "Добрый день");
        responder.clear();
        // With pressEnter the responder takes the question's default button; Escape asks to close,
        // and the default No keeps the window.
        responder.pressEnter = true;
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(w->isVisible());
        ASSERT_EQ(responder.shown.size(), 1u);
        EXPECT_EQ(responder.shown[0].defaultButton, dlg::Answer::No);
        responder.pressEnter = false;
        // The window's close button asks the same.
        responder.clear();
        responder.queue(dlg::Answer::No);
        // close() returns false when the answer keeps the window.
        EXPECT_FALSE(w->close());
        EXPECT_EQ(responder.shown.size(), 1u);
        // HTML letters from the settings: the letter goes over.
        qztest::ModalDriver settings;
        settings.thenAs<TOptionsSendForm>([&](TOptionsSendForm *o) {
            o->Cont_type->setCurrentIndex(1);
            QTest::mouseClick(o->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(w->Button_options, Qt::LeftButton);
        EXPECT_TRUE(settings.done());
        ASSERT_TRUE(w->psHTMLEdit1->isVisible());
        // The plain text goes over into the HTML editor unchanged.
        EXPECT_EQ(w->psHTMLEdit1->toPlainText(), "Добрый день");
        EXPECT_TRUE(w->LetterText().contains("Добрый день"));
        responder.clear();
        // Yes closes the window, so open finds it hidden and does nothing more.
        responder.queue(dlg::Answer::Yes);
        w->reject();
        EXPECT_FALSE(w->isVisible());
    });
    // An empty window closes without a question.
    open([&](TSendMailForm *w) {
        // The window keeps the last letter between openings, so all three fields are cleared
        // first.
        w->Memo1->clear();
        w->psHTMLEdit1->clear();
        w->EditSubject->clear();
        responder.clear();
        w->reject();
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(responder.shown.empty());
    });
}

}  // namespace

// A user with viewing rights only who opens the window writes no shared
// row: an empty letter folder setting stays empty and his run takes the
// default folder; a user who may write fills it in as before.
TEST_F(SendMail, ReaderLeavesTheLetterFolderSettingAlone)
{
    setHtml(false);
    // An empty letter folder setting.
    form->ExecSQLP("update OPTIONS set COPY_PATH = null", {});
    QString shownFolder;
    // The hook records the folder the open dialog starts in and answers as a cancelled dialog
    // does.
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &folder, const QString &) {
        shownFolder = folder;
        return QString();
    };
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = QStringLiteral("Гость");
    // Logins are on, and a user with staff id 5 has read-only rights, applied to the main window.
    RightReadOnly = true;
    form->ApplyRights();
    open([&](TSendMailForm *w) { QTest::mouseClick(w->Button_open, Qt::LeftButton); });
    // coalesce shows that the setting is still null after the window opened.
    EXPECT_EQ(form->SelectString("select coalesce(COPY_PATH, '-') from OPTIONS"), "-");
    // The dialog still starts in the Messages folder; cleanPath keeps separators from mattering in
    // the comparison.
    EXPECT_EQ(QDir::cleanPath(shownFolder), QDir::cleanPath(ProgramFolder() + "Messages"));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();

    // With write rights, opening the window alone fills in the setting.
    RightReadOnly = false;
    form->ApplyRights();
    open([](TSendMailForm *) {});
    EXPECT_EQ(form->SelectString("select COPY_PATH from OPTIONS"), ProgramFolder() + "Messages");
}
