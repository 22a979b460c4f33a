// Copies of files that the program makes in its folder's "Temp" (client
// attachments, attachments of sent letters, signature pictures) for the
// desktop's programs and its own windows.  They are readable by their owner
// only and go when the program ends (also on a signal).  Each run lists
// the copies it made in a list file of its own in "Temp"; a run that was
// killed leaves that list behind, and the next start removes the files it
// names, and nothing else.
#pragma once

#include <QString>

// The program folder's "Temp", made when missing and kept owner-only.
QString TempCopiesFolder();

// Whether the path lies in TempCopiesFolder() (or a folder beneath it).
bool InTempCopiesFolder(const QString &path);

// A copy just written: made owner-only and listed for removal at the end.
void RememberTempCopy(const QString &path);

// Removes one copy now (an attachment deleted in the program).
void RemoveTempCopy(const QString &path);

// Removes the copies of this run and its list (at the end of the run).
void RemoveTempCopies();

// Removes what runs that are no longer running listed and left behind.
void RemoveLeftTempCopies();

// The list file of this run (tests).
QString TempCopiesListPath();
