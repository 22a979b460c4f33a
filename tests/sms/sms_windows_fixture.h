// The SMS windows' test fixture: a program folder with a database made from
// the template, the main window started on it and the loopback gateway peer
// configured for one login of its own.
#pragma once

#include "clients_fixture.h"
#include "modal_driver.h"

#include "blowfish.h"
#include "cp1251.h"
#include "dbgrideh.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "optionssendform.h"
#include "progressgeneral.h"
#include "sms_peer.h"
#include "smscomposer.h"
#include "smsengine.h"
#include "smshistory.h"
#include "smspassword.h"
#include "smssendform.h"
#include "smstext.h"
#include "smswork.h"
#include "startup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Declared in Qt's namespace so googletest finds it by argument-dependent lookup and prints
// QString values readably in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace smswin {

// Types any text, Cyrillic included, as key events to the widget.
inline void typeText(QWidget *w, const QString &text)
{
    // Each character goes as its own key event carrying the character as text, so Cyrillic reaches
    // the widget without a matching key code. A newline is sent as Return so editors insert a line
    // break.
    for (QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(w, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

inline void click(QAbstractButton *b)
{
    // The ASSERT only returns from this helper; the object name in the message tells which button
    // was hidden or disabled.
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

using smspeer::closedPort;

// What the shared progress window showed each time it went away: caption,
// main bar, second bar ("-" when hidden).
class ProgressWatch : public QObject {
public:
    // The filter is installed on the window given, and eventFilter casts it statically, so it must
    // be a TProgressGeneralFrm.
    explicit ProgressWatch(QWidget *window) { window->installEventFilter(this); }
    QStringList hides;
    int shows = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *p = static_cast<TProgressGeneralFrm *>(o);
        if (e->type() == QEvent::Show)
            ++shows;
        if (e->type() == QEvent::Hide) {
            const QProgressBar *m = p->MainProgress, *s = p->ProgressBar1;
            // One entry per hide: title, main bar value/maximum, then the second bar or "-"; for
            // example a hidden second bar gives "Caption 3/10 -".
            hides << QStringLiteral("%1 %2/%3 %4")
                         .arg(p->windowTitle())
                         .arg(m->value())
                         .arg(m->maximum())
                         .arg(s->isVisibleTo(p) ? QStringLiteral("%1/%2").arg(s->value()).arg(s->maximum())
                                                : QStringLiteral("-"));
        }
        // False lets every show and hide go on to the window unchanged.
        return false;
    }
};

class SmsWindows : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        // Skips before the program folder or main window are made, so TearDown has nothing of the
        // peer to undo.
        QZ_REQUIRE_SMS_PEER();
        ProgramFolderTest::SetUp();
        const QString db = folder + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, db));
        // The copy is made writable by the owner so the program can open the database for writing.
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
        int code = -1;
        form.reset(StartUp(code));
        // When start-up fails, the messages it showed become the failure text; on success they are
        // cleared on the next line so tests see only their own dialogs.
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        responder.clear();
        login = smspeer::uniqueLogin("win");
        smspeer::configure(login, {});
        gw = smspeer::settings(5000);
        // Installed before any window sends, so every request goes to the peer; gw is a member and
        // must outlive the override.
        SetSmsGatewaySettingsOverride(&gw);
        SmsLogin = Blowfish->EncryptString(login);
        iniWrite("Options", "SMS_Password", Blowfish->EncryptString("secret"));
        SmsSender = "Shop";
    }
    void TearDown() override
    {
        // The override, the options window and the main window are released before ShutDown, in
        // that order.
        SetSmsGatewaySettingsOverride(nullptr);
        FreeOptionsSendForm();
        if (form) {
            form->hide();
            form.reset();
        }
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    int addClient(const QString &small, const QString &phone, const QString &io = QString(),
                  const QString &field3 = QString())
    {
        // The id comes from SEQ_CLIENTS, so repeated calls never clash with template rows.
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL, PHONE, IO_CONTACT, FIELD3) "
                       "values (?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1, ?, ?, ?)",
                       {id, small, small + " full", 5000 + id, phone.isEmpty() ? QVariant() : QVariant(phone),
                        io.isEmpty() ? QVariant() : QVariant(io), field3.isEmpty() ? QVariant() : QVariant(field3)});
        return id;
    }
    void reopen() { form->ComboBox_CityChange(); }
    int count(const QString &sql, const QVariantList &params = {})
    {
        return form->SelectStringP(sql, params).toInt();
    }
    // The gateway's requests of the given operation.
    QStringList operations()
    {
        QStringList ops;
        for (const smspeer::Request &r : smspeer::requests(login)) {
            const QString body = QString::fromUtf8(r.body);
            // For "<operation>SEND</operation>", a = 0 and b = 15, and mid(11, 4) takes "SEND"; 11
            // is the length of "<operation>". Only the first tag of each body counts.
            const int a = body.indexOf("<operation>"), b = body.indexOf("</operation>");
            if (a >= 0 && b > a)
                ops << body.mid(a + 11, b - a - 11);
        }
        return ops;
    }
    QList<QByteArray> bodies(const QString &operation)
    {
        QList<QByteArray> out;
        for (const smspeer::Request &r : smspeer::requests(login))
            if (r.body.contains(("<operation>" + operation + "</operation>").toUtf8()))
                out << r.body;
        return out;
    }
    // The step run in the composer; the main window's button opens it
    // (after every step is queued).
    void compose(qztest::ModalDriver &driver, std::function<void(TSendSMSForm *)> fn)
    {
        // Only queues the step; pressSms then opens the composer, which the driver hands to fn.
        driver.thenAs<TSendSMSForm>(fn);
    }
    void pressSms()
    {
        QToolButton *b = form->toolButton("ToolButton_SMS");
        // The ASSERT stops the helper, not the test, when the SMS button is disabled.
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void writeText(TSendSMSForm *w, const QString &subject, const QString &text)
    {
        // Each field takes focus before typing, since the key events go to the widget named but
        // the field's own reaction may depend on focus.
        w->EditSubject->setFocus();
        typeText(w->EditSubject, subject);
        w->Memo1->setFocus();
        typeText(w->Memo1, text);
    }

    std::unique_ptr<TMainForm> form;
    QString login;
    TSmsGatewaySettings gw;
};

inline QString gatewayAnswer(int status, const QString &credits = QString())
{
    // gatewayAnswer(0, "12.5") yields the XML with status 0 and a credits element; an empty
    // credits string leaves that element out.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RESPONSE>\r\n<status>%1</status>\r\n").arg(status) +
           (credits.isEmpty() ? QString() : QStringLiteral("<credits>%1</credits>\r\n").arg(credits)) +
           QStringLiteral("</RESPONSE>\r\n");
}

// A cell's hint, as the grid gives it to the tooltip.
inline QString hintOf(TDBGridEh *grid, TColumnEh *column, int row)
{
    // The hint is read from the model's ToolTipRole for that row and column.
    return grid->model()->data(grid->model()->index(row, column->LogicalIndex()), Qt::ToolTipRole).toString();
}

// The hint shown where the mouse rests on the grid's footer under the
// column ("(no footer)" when the grid shows none).
inline QString footerHintOf(TDBGridEh *grid, TColumnEh *column)
{
    // The column is scrolled into view first so its section has a position in the viewport for the
    // footer lookup below.
    if (grid->model()->rowCount() > 0)  // the column in view
        static_cast<QAbstractItemView *>(grid)->scrollTo(grid->model()->index(0, column->LogicalIndex()));
    QWidget *bar = grid->findChild<QWidget *>(QStringLiteral("FooterRow"));
    if (!bar || !bar->isVisible())
        return QStringLiteral("(no footer)");
    // The point lies 5 px into the column's section and halfway down the footer bar.
    const QPoint at(grid->horizontalHeader()->sectionViewportPosition(column->LogicalIndex()) + 5, bar->height() / 2);
    QHelpEvent ask(QEvent::ToolTip, at, bar->mapToGlobal(at));
    QCoreApplication::sendEvent(bar, &ask);
    // The hint as the user reads it (it is shown as wrapping rich text).
    const QString text = QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText() : QString();
    // Hidden so that the next call starts with no tooltip up and cannot read a stale one.
    QToolTip::hideText();
    return text;
}

inline auto typePasswordAndOk(const QString &password)
{
    // Returned as a step for the modal driver to run on the password window when it opens.
    return [password](TSmsPasswordForm *f) {
        f->Edit_smsPassword->setFocus();
        typeText(f->Edit_smsPassword, password);
        // click asserts the OK button is visible and enabled before pressing it.
        click(f->BOk);
    };
}

}  // namespace smswin
