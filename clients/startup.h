// Start-up and shut-down of the program.
#pragma once

#include <QSize>
#include <QString>
#include <functional>

class TMainForm;

struct StartupHooks {
    // Size of the screen for the first-launch rule (the primary screen when
    // empty).
    std::function<QSize()> screenSize;
    // Shows the login window modally; false ends the program.
    std::function<bool()> showLogin;
    // Shows the server window modally (mode "net").
    std::function<void()> showServerForm;
    // Told when the main window has been created, before it connects.
    std::function<void(TMainForm &)> mainFormCreated;
};

extern StartupHooks Startup;

// The login window of the open database, modal (or Startup.showLogin);
// true when a user logged in, false when the login was cancelled.  Start-up
// and every command that opens another database run it.
bool ShowLoginWindow(TMainForm &form);

// Runs start-up up to the message loop.  Returns the main window, shown, or
// nullptr when the program must end (exitCode then says how).
TMainForm *StartUp(int &exitCode);

// Frees what the units own at the end of the run.
void ShutDown();

// The whole program: start-up, message loop, shut-down.
int RunProgram(int argc, char **argv);
