// Opening a file with the desktop's program for its type.
//
// Starting the desktop's opener is not the same as opening the file: an
// opener that finds no program for the type ends with an error.  The opener
// (xdg-open) is therefore run as a process of our own, with the file as its
// only argument (never through a shell), and its end is watched without
// holding up the interface thread: an exit status other than 0 means that
// nothing opened the file.
#pragma once

#include <QString>

#include <functional>

// Starts the opener for the file.  Returns false when no opener could be
// started at all.  When the opener started but ends with an error (or is
// killed), notOpened is called later on the interface thread.  An opener
// that keeps running is the program it started (some openers wait for it):
// it is left alone, also when this program ends.
bool StartDesktopOpener(const QString &path, std::function<void()> notOpened);

// The openers started and not ended yet.
int RunningDesktopOpeners();
// Lets events through until every opener started has ended or ms have
// passed; true when none is left running.
bool WaitForDesktopOpeners(int ms);
