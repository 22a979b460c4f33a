// A program folder of its own per test, a QApplication, and a small
// database that start-up can open.
#pragma once

#include "dialogs.h"
#include "testdb.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

namespace qztest {

void ensureApp();

class ProgramFolderTest : public ::testing::Test {
protected:
    // Widgets of derived fixtures may be members: the application exists
    // before they are made.
    ProgramFolderTest() { ensureApp(); }
    void SetUp() override;
    void TearDown() override;
    // Writes a qz.ini key before the program reads it.
    void iniWrite(const QString &section, const QString &key, const QString &value);
    QString iniRead(const QString &section, const QString &key, const QString &def = QString());
    // Makes "<folder>/<alias>.FDB" with the tables start-up reads.
    QString makeLocalDatabase(const QString &alias, int usersPrm = 0);
    // Copies the template database for a start in the given mode: the demo
    // database of the program folder (embedded engine), or a database of
    // the test server that qz.ini names with the rig's login.  Returns its
    // path, empty when the copy failed.
    QString useTemplateDatabase(Mode mode, const QString &stem, const QString &templatePath);
    void resetGlobals();

    QString folder;
    dlg::ScriptedResponder responder;
};

}  // namespace qztest
