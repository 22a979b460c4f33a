// Start-up and shut-down of the program.
#pragma once

#include <QSize>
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
};

extern StartupHooks Startup;

// Runs start-up up to the message loop.  Returns the main window, shown, or
// nullptr when the program must end (exitCode then says how).
TMainForm *StartUp(int &exitCode);

// Frees what the units own at the end of the run.
void ShutDown();

// The whole program: start-up, message loop, shut-down.
int RunProgram(int argc, char **argv);
