// The main window of the card-input tests, started on a copy of the template
// database, and the helpers that drive it as a person does.
#pragma once

#include "clients_fixture.h"
#include "modal_driver.h"

#include "captions.h"
#include "conditiondlg.h"
#include "contactsform.h"
#include "custtableform.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "desktopopener.h"
#include "fakeopener.h"
#include "failedmailfilter.h"
#include "filterdesc.h"
#include "filterdlg.h"
#include "globals.h"
#include "mainform.h"
#include "russianui.h"
#include "selectemailerror.h"
#include "startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Keys typed one by one, Cyrillic included.
void typeKeys(QWidget *w, const QString &text)
{
    for (QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClicks(w, QString(ch));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_A, QString(ch), Qt::NoModifier);
    }
}

class CardInputTest : public qztest::ProgramFolderTest {
public:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        AutoInn = true;
        InstallRussianUi(*QCoreApplication::instance());  // as the program does before its windows
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->resize(1280, 800);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        responder.clear();
    }
    void TearDown() override
    {
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    int addClient(const QString &small, double inn, int staff = 1)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, small, small + " full", inn, staff});
        return id;
    }
    QString stored(int id, const QString &column)
    {
        return form->SelectStringP("select " + column + " from CLIENTS where ID_CLIENT = ?", {id});
    }
    // Types into an editor of the window as the keyboard does.
    void type(QWidget *w, const QString &text)
    {
        w->setFocus();
        typeKeys(w, text);
    }
    void ctrlS(QWidget *w) { QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier); }
    template <class T> T *ctl(const char *name) { return form->controlAs<T>(QString::fromLatin1(name)); }
    // Logins on, and the user has viewing rights only.
    void becomeViewingOnly()
    {
        UsersPrm = 1;
        CurrentStaffId = 5;
        CurrentStaffName = QStringLiteral("Гость");
        RightReadOnly = true;
        RightFullAll = false;
        form->ApplyRights();
        QApplication::processEvents();
    }
    // Clicks the cell of the field in the grid's current row and opens its
    // editor with F2, as a person does; the editor then has the focus.
    static QWidget *openCell(TDBGridEh *grid, const char *field)
    {
        TColumnEh *col = grid->FindColumnByName(QString::fromLatin1(field));
        if (!col || !grid->DataSet() || grid->DataSet()->recNo() < 1)
            return nullptr;
        const QModelIndex at = grid->model()->index(grid->DataSet()->recNo() - 1, col->LogicalIndex());
        static_cast<QAbstractItemView *>(grid)->scrollTo(at);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at).center());
        QTest::keyClick(grid, Qt::Key_F2);
        QWidget *editor = QApplication::focusWidget();
        return editor && editor != grid && grid->isAncestorOf(editor) ? editor : nullptr;
    }
    // The shared tables' rows as text (the users' own session and visit
    // logs aside): equal before and after means nothing shared was written.
    QString sharedData()
    {
        QString all;
        auto tables = form->NewDataSetP("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where "
                                        "coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null order by 1",
                                        {});
        tables->open();
        QStringList names;
        for (int r = 0; r < tables->recordCount(); ++r)
            names << tables->value(r, 0).toString();
        tables.reset();
        for (const QString &t : names) {
            if (QStringList{"USER_SESSIONS", "USER_ACTIVITY", "USER_ACTIVITY_LOG", "CLIENTS_VISITS"}.contains(t))
                continue;
            auto rows = form->NewDataSetP("select * from " + t, {});
            rows->open();
            QStringList lines;
            for (int r = 0; r < rows->recordCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < rows->fieldCount(); ++c)
                    cells << rows->value(r, c).toString();
                lines << cells.join(QChar(1));
            }
            lines.sort();
            all += t + ":" + lines.join(QChar(2)) + "\n";
        }
        return all;
    }

    std::unique_ptr<TMainForm> form;
};

}  // namespace
