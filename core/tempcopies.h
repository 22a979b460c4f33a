// Copies of files that the program makes in its folder's "Temp" (client
// attachments, attachments of sent letters, signature pictures) for the
// desktop's programs and its own windows.  Several runs may share one
// program folder: each run writes its copies into a folder of its own in
// "Temp" (RunTempFolder), readable by its owner only, and every copy is
// its owner's alone from its first byte.  The copies go when the run ends
// (also on a signal).  Each run lists the copies it made in a list file of
// its own in "Temp"; a run that was killed leaves that list behind, and
// the next start removes the files it names that are still plain files in
// that run's own folder (never through a link), and nothing else.  A run
// whose process id an ended run had finds that run's list before it
// begins its own: what it names goes first.
#pragma once

#include <QString>

// The program folder's "Temp", made owner-only when missing.
QString TempCopiesFolder();

// This run's folder in "Temp" ("Temp/run-<process id>"), made owner-only
// when missing: the copies of this run go there, under their own names.
QString RunTempFolder();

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

// Removes what runs that are no longer running listed and left behind
// (each list only in its own run's folder), a list of an earlier run with
// this run's process id included.
void RemoveLeftTempCopies();

// Whether the file is a copy of this run, removed when the run ends.
bool IsTempCopy(const QString &path);

// The list file of this run (tests).
QString TempCopiesListPath();

// Whether a process of that id still runs (one of another user counts too):
// what a run that ended left behind may go, a running run's work stays.
bool ProcessRuns(qint64 pid);
