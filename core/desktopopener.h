// Opening a file with the desktop's program for its type.
//
// Starting the desktop's opener is not the same as opening the file: an
// opener that finds no program for the type ends with an error.  The opener
// (xdg-open) is therefore run as a process of our own, with the file as its
// only argument (never through a shell), and its end is watched without
// holding up the interface thread: an exit status other than 0 means that
// nothing opened the file.
//
// Every file the program hands to the desktop (finished documents and
// exports, templates, attachments, the user manual) goes through
// OpenFileOrElse, so that a file nothing opens is never passed over in
// silence: the user learns where it is.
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

// The way every file road below reaches the desktop (StartDesktopOpener);
// tests replace it.  Returns false when no opener could be started; when
// one started but opened nothing, notOpened is called later on the
// interface thread.
extern std::function<bool(const QString &path, std::function<void()> notOpened)> OpenDocumentFile;

// Opens the file; whenever nothing opens it (no opener, or one that ended
// with an error or was killed), notOpened is called: at once, or when the
// opener has ended.
void OpenFileOrElse(const QString &path, std::function<void()> notOpened);

// Opens a file; when nothing opens it, says where it is (FileWhereText),
// after lead when one is given.  Saved: a file just written; existing: one
// that was there before (a user's template, a fetched attachment).
void OpenSavedFile(const QString &path);
void OpenExistingFile(const QString &path, const QString &lead = QString());

// The message of a file not opened: where it is (written: just saved), that
// its folder goes when the program ends when it does (or that it is a copy
// in "Temp" that goes then), and that no program opened it.
QString FileWhereText(const QString &path, bool written);

// ---- private folders ----------------------------------------------------------

// The private folders that hold documents and exports of client data go
// when the program ends: each is remembered when made and removed, with
// what it holds, by RemovePrivateFolders (called at shut-down, and at a
// forced end).
void RememberPrivateFolder(const QString &path);
void RemovePrivateFolders();
// Removes one private folder with what it holds (a document that was not
// made) and forgets it.
void RemovePrivateFolder(const QString &path);
// Whether the file lies in a private folder that goes when the program ends.
bool InRemovedFolder(const QString &path);

// A failure message that names the folder of a file ("(папка ...)") which
// has since been removed: names the folder that held it instead, the place
// the user can free, and a file of the removed folder by its name alone in
// double quotes (it is nowhere any more).
QString FolderToFreeText(const QString &message, const QString &removedFolder);
