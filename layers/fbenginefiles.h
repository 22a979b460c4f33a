// The files the embedded engine keeps for an open database in its lock
// folder (lock table, events, monitoring), named after the database file.
#pragma once

#include <QString>
#include <QStringList>

namespace fb {

// The engine's files of the database file at `path` (absolute, local): the
// full names they have in the lock folder, whether or not they exist.
QStringList engineFilesOf(const QString &path);

// Removes the files a dead engine left for the database at `path`, before an
// attach of the embedded engine.  Nothing is removed unless the database file
// itself can be locked exclusively at that moment: every engine that has the
// database open holds a lock on it, so then no live engine uses those files.
// Returns the names removed.
QStringList removeDeadEngineFiles(const QString &path);

// The engine's trace storage: one file of the lock folder that every user of
// the embedded engine there maps, with a mutex of its own at this offset.
QString traceStorageFile();
constexpr long kTraceStorageMutexOffset = 16;

// Before the embedded engine's first use in a process (an attach, a new
// database, a service): a trace storage whose mutex a dead program holds is
// removed, so that the engine makes a new one instead of waiting for it for
// ever.  Returns an empty text when the engine may go on; else, in Russian,
// why it may not and what to do (the storage could not be removed).
QString clearDeadTraceStorage();

}  // namespace fb
