// Staff e-mail signatures: the HTML signature taken from a file, with its
// pictures stored on the database server so that every workstation can use
// them, and the showing of a stored HTML signature.
//
// In a stored signature picture n has the source "cid_signature:IMAGE" + n;
// its file lies in the user's signature folder on the server under the name
// "cid_signature" + n + "_" + the picture's own file name, and a
// SIGNATURE_FILES row (IMAGE_EMBEDED = n) names it.
#pragma once

#include <QString>
#include <QStringList>

class DbSession;
class QTextBrowser;
namespace fb {
class Database;
}

// The server folder of a user's signature pictures, with a trailing
// separator.
QString SignatureFolder(fb::Database &db, int staffId);

// The local folder a shown signature's pictures are fetched into: in this
// run's folder of the program's "Temp".
QString LocalSignatureFolder();

// What an import did.
struct TSignatureImport {
    bool Loaded = false;       // false: the file could not be read, nothing stored
    int Pictures = 0;          // pictures stored with the signature
    QStringList LeftOut;       // one line per picture left out, with the reason
};

// Takes the HTML signature of the user from the file and stores it at once:
// the pictures named by the HTML that are regular picture files are
// uploaded and get their rows; a picture that is not one, or whose upload
// fails, is taken out of the stored HTML, so the signature never names a
// picture without a row.  The user's earlier signature files and rows go
// first.
TSignatureImport ImportHtmlSignature(DbSession &session, int staffId, const QString &htmlFile);

// Decodes an HTML file: UTF-8 when it says so (byte-order mark or charset),
// Windows-1251 otherwise.  False when it cannot be read.
bool ReadHtmlFile(const QString &path, QString &html);

// Shows the stored HTML signature of the user in the browser, its pictures
// fetched from the server into LocalSignatureFolder().
void SignatureShow(DbSession &session, int staffId, QTextBrowser *browser);
