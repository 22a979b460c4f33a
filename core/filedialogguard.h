// The completion list of Qt's own file dialogs.
#pragma once

class QCoreApplication;

// Keeps the completion list of every file dialog of the program from
// outliving its use: a folder entered (a path typed and Enter) and the
// dialog closed hide it, so that it never stays on the screen and takes the
// next click.  Once per application, however often it is asked.
void InstallFileDialogGuard(QCoreApplication &app);
