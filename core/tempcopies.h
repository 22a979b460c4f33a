// Copies of files that the program makes in its folder's "Temp" (client
// attachments, attachments of sent letters, signature pictures) for the
// desktop's programs and its own windows.  Several runs may share one
// program folder, on one computer or on several: each run writes its
// copies into a folder of its own in "Temp" (RunTempFolder), readable by
// its owner only, and every copy is its owner's alone from its first byte.
// The copies go when the run ends (also on a signal).  Each run lists the
// copies it made in a list file of its own in "Temp" and holds a lock on
// that list for its whole life (see LockRunFile): a run is told alive by
// its lock, not by its process id, which another computer (or another
// process namespace) may give to a run of its own or to any program.  A
// run that was killed leaves its list behind with nobody holding it; the
// next start removes the files it names that are still plain files in
// that run's own folder (never through a link), and nothing else.  A list
// whose lock is held, or cannot be tried, stays with its folder, and so
// does a folder without a list.  A run whose process id an ended run had
// finds that run's list, free, before it begins its own: what it names
// goes first.  A run whose process id a living run elsewhere has takes a
// name of its own ("<process id>-<n>").
#pragma once

#include <QString>

// The program folder's "Temp", made owner-only when missing.
QString TempCopiesFolder();

// This run's folder in "Temp" ("Temp/run-<process id>", or
// "run-<process id>-<n>" when a living run elsewhere has that id), made
// owner-only when missing: the copies of this run go there.  The run's own
// folders lie in it; copies of the user's files go into a folder of their
// own in it, so that a file never takes the name of one of the run's
// folders.
QString RunTempFolder();

// Makes the folder (with the missing folders above it; new ones with the
// mode given, less the umask).  False when it cannot be made, with the
// system's reason in Russian in why.
bool MakeFolders(const QString &folder, QString &why, unsigned mode = 0777);

// The system's reason why a folder could not be made, in Russian.
QString FolderFailureReason(int err);

// Whether the path's real location (every link on the way resolved) lies
// in TempCopiesFolder() or a folder beneath it.
bool InTempCopiesFolder(const QString &path);

// Writes a copy into "Temp": listed first (a run killed meanwhile leaves
// nothing unlisted), then written into a new file made owner-only (0600)
// by its creation, in place of the run's previous copy of that name.
// Returns false with the reason in error when it cannot be written (the
// path is left without a copy).
bool WriteTempCopy(const QString &path, const QByteArray &data, QString &error);

// A copy just written: made owner-only and listed for removal at the end.
void RememberTempCopy(const QString &path);

// Removes one copy now (an attachment deleted in the program).
void RemoveTempCopy(const QString &path);

// Removes this run's copies that lie in the folder itself (not in the
// folders beneath it): the run's own listed copies, never another file.
void RemoveTempCopiesIn(const QString &folder);

// Removes the copies of this run, its emptied folders and its list (at the
// end of the run).
void RemoveTempCopies();

// Removes what runs that have ended listed and left behind (each list
// only in its own run's folder, with that run's emptied folders): a list
// is taken as left over only when this run can take its lock (nobody holds
// it), whatever its process id says.
void RemoveLeftTempCopies();

// Whether the file is a copy of this run, removed when the run ends.
bool IsTempCopy(const QString &path);

// The list file of this run (tests).
QString TempCopiesListPath();

// The lock a run holds on a file of its own for its whole life, that tells
// its work from what an ended run left: an open-file-description lock
// (F_OFD_SETLK) on the whole file.  Of the locks the system has it is the
// one that reaches a shared folder: NFS and SMB clients pass it on to the
// server as a byte-range lock, which other computers' runs see, while
// flock() stays on the computer that takes it with some clients.  It is
// the open file's, not the process's: closing another descriptor of the
// same file does not drop it, and another open of the file (in this
// process too) is refused it.  The system drops it when the run ends, also
// when it is killed.
enum class RunLock {
    Taken,    // this descriptor holds it now
    Held,     // another open of the file holds it: its run is alive
    Untried,  // the file system cannot lock (nothing is known)
};
RunLock LockRunFile(int fd);

// Opens the plain file at path (never through a link) and takes its lock:
// the descriptor when nobody held it and the file is still the one at path
// (the caller removes what it stands for and closes it); -1 when the file
// is missing or no plain file, its lock is held or cannot be tried.
int TakeLeftRunLock(const QString &path);
