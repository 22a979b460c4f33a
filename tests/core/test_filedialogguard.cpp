// The completion list of Qt's file dialog after a folder typed with Enter.
#include "filedialogguard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>

namespace {

QApplication &app()
{
    static int argc = 1;
    static char name[] = "test_filedialogguard";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

}  // namespace

TEST(FileDialogGuard, FolderTypedWithEnterTakesTheCompletionListAway)
{
    InstallFileDialogGuard(app());
    InstallFileDialogGuard(app());  // a second call adds nothing
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("inner")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("inside")));
    QFileDialog d(nullptr, QStringLiteral("Открыть"), dir.path());
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setFileMode(QFileDialog::ExistingFile);
    d.show();
    QApplication::setActiveWindow(&d);
    auto *edit = d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(edit);
    ASSERT_TRUE(edit->completer());
    QAbstractItemView *popup = edit->completer()->popup();
    edit->setFocus();
    // The list shows the folders that begin with the typed text.
    QTest::keyClicks(edit, dir.path() + QStringLiteral("/in"));
    ASSERT_TRUE(waitFor([&] { return popup->isVisible(); })) << "no completion list";
    QTest::keyClicks(edit, QStringLiteral("ner"));
    // The list on the screen has the keys (it passes them to the field).
    QTest::keyClick(popup->isVisible() ? static_cast<QWidget *>(popup) : edit, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return QDir(d.directory()).dirName() == QLatin1String("inner"); }))
        << d.directory().path().toStdString();
    QTest::qWait(50);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(d.isVisible());
    // Closed with the list on view: the list goes with it.
    QTest::keyClicks(edit, QStringLiteral("x"));
    popup->show();
    d.reject();
    EXPECT_FALSE(popup->isVisible());
}
