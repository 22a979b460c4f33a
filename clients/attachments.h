// Client attachments: the pieces of the attachment commands that do not
// need the main window.
#pragma once

#include <QString>

// Size in kilobytes as stored: bytes / 1024 rounded to the nearest whole
// number, a half to the even neighbour; 0 becomes 1.
qint64 AttachmentSizeKb(qint64 bytes);

// The folder name of a client's files: at least six digits ("000042").
QString ClientFolderName(int clientId);

// The base name of a stored attachment name (after the last "/" or "\");
// empty when nothing usable is left ("", ".", "..").
QString AttachmentBaseName(const QString &storedName);

// The folder of this run's copies of client attachments: "Attachments" in
// this run's folder in the program folder's "Temp" (RunTempFolder).  Only
// those copies lie there, so that an attachment never takes the name of a
// folder the run makes for itself ("LetterSignature", "Letters", ...).
QString AttachmentCopiesFolder();

// The local copy of an attachment: AttachmentCopiesFolder() and the base
// name of the stored name.  Makes the folder (a folder that cannot be made
// is said with the system's reason); a link or other non-file left
// at that name is removed so that the copy lands inside the folder.  Raises
// fb::Error for a name that gives no base name or a place that cannot be
// used.
QString AttachmentLocalPath(const QString &storedName);
