// The schema upgrade: the steps that bring a database from the version in
// BD_VERSION to the current one.  The statements live in the scripts
// sql/schema/stepNN.sql (built into the program); the template database
// "NewBase.arh" is made from sql/schema/template.sql at version 2 and reaches
// the current version through these same steps at its first connect.
#pragma once

#include "fbdb.h"

#include <QString>

#include <memory>

class DbSession;

// The schema version that the steps reach.
constexpr int kCurrentSchemaVersion = 18;

// Runs the step that starts at version `step` (2, 3, 4 and 6 to 17; step 6
// also serves a database at 5, which has no step of its own); any other
// value does nothing.  Each statement is committed on its own; an object
// that already exists is passed over and the directives of the step
// scripts skip what an earlier run of the step made, so a step that stopped
// half-way (a signal, a power cut, an error) runs again from its first
// statement to the same end.  The step ends by writing its target version
// and the date (bound) into BD_VERSION: the version moves only past a step
// that ran through.
//
// Nothing escapes: a failed step shows "Возникла ошибка при изменении
// структуры базы данных (до версии N)", traces the server's text, leaves
// the version where it was and returns false; the caller stops there (a
// later step would write a version past the one that failed).
//
// Step 11 seeds the product catalogue of the purchase-order edition when
// CustomerEdition is 2.
bool UpgradeSchemaStep(DbSession &s, int step);

// The number of statements of a step, and the step cut off after its first
// `statements` statements without its version written: what a run stopped
// there leaves.  For tests of steps that run again.
int UpgradeStepStatementCount(int step);
void RunUpgradeStepPart(DbSession &s, int step, int statements);

// Brings procedures whose bodies were mended since a database reached the
// current version up to their current bodies (a procedure that is already
// current is left alone).  Can run at every connect; failures are traced
// and tried again at the next connect.
void MendStoredProcedures(DbSession &s);

// A table whose creation was cut off (the program or the server killed
// before its commit) leaves the pages the engine gave it, recorded in
// RDB$PAGES, while the relation number it took returns to RDB$DATABASE.
// Every later attachment gives the next new table that number again and the
// engine refuses its index ("cannot create index ..."), so the step that
// creates it can never finish.  A refused attempt keeps its number taken for
// the rest of the attachment: a probe table is created (and dropped) until
// the engine's next relation number lies past every leftover.  Returns false
// when the leftovers could not be passed (the reason is traced).
bool SkipLeftoverRelationNumbers(DbSession &s);

// The way back of an upgrade could not be made (no room for the copy, no
// folder for it, the server could not back the database up): the upgrade
// does not start.  The message says why, for the user; noRoom() when the
// disk lacks the room.
class EWayBackNotMade : public fb::Error {
public:
    explicit EWayBackNotMade(const QString &why, bool noRoom = false, const QString &detail = QString())
        : fb::Error(why), noRoom_(noRoom), detail_(detail)
    {
    }
    bool noRoom() const { return noRoom_; }
    // The server's own text, said after the reason as its detail.
    QString detail() const { return detail_; }

private:
    bool noRoom_;
    QString detail_;
};

// "12 МБ": bytes in megabytes, rounded up (a size needed).
QString MegabytesText(qint64 bytes);
// The same rounded down (the room there is): room short of a size never
// reads as much as the size.
QString MegabytesDownText(qint64 bytes);

// What a start or a switch says when the upgrade does not start for want of
// its way back: why, that the database is as it was, and `next` (what the
// program does now).
QString UpgradeRefusedText(const QString &why, bool noRoom, const QString &next, const QString &detail = QString());

// Mode "loc": when the database file `path` is below the current version,
// copies it into `folder` before the first upgrade step, while no
// connection has it open (an upgrade that cannot finish then has a way
// back).  The database is the file the path leads to (through a link
// too).  Before the copy the database is given a stamp new for it (in its
// settings table INITABLE, section UPGRADE, key STAMP).  The copy is
// "<stem>-before-upgrade.FDB" ("-2", "-3"... when that name is borne by
// anything else) with its record beside it ("<copy>.source", which names
// the database, the copy and the stamp).  A copy of this database whose
// upgrade did not finish, under any of these names, is kept when its
// record names this database and the stamp the database bears: it holds
// the database as it was before the first step.  Nothing else is ever
// taken for one or touched (a file of the user's, another database's copy,
// a copy whose record or database says otherwise).  Returns the copy's
// path; "" when the database needs no upgrade, or when its upgrade began
// before (UpgradeWayBack names the copy in the database first) and no copy
// proves to be of it before that: a copy made now would hold it changed
// half-way.  Throws fb::Error when the database cannot be read,
// EWayBackNotMade when the copy cannot be made (the room is looked at
// before copying).
QString CopyDatabaseBeforeUpgrade(const QString &path, const QString &folder, const QString &user);

// Whether the file is a copy CopyDatabaseBeforeUpgrade made of that
// database, as its record and the database's stamp (read through a
// connection of its own) say; and its removal (with its record) only then.
bool IsWayBackCopyOf(const QString &copy, const QString &database, const QString &user = QStringLiteral("SYSDBA"));
bool RemoveWayBackCopy(const QString &copy, const QString &database, const QString &user = QStringLiteral("SYSDBA"));

// The way back from an upgrade that cannot finish, made before its first
// step and named in a failed step's message; one for every road into a
// database (the start-up and the commands that open another one).
//   Mode "loc": a copy of the database file in the local backup folder
//   (CopyDatabaseBeforeUpgrade), made before the connect, while no
//   attachment has the file open.
//   Mode "net": a backup through the server's services, made at the connect
//   before the first step, into the server backup folder beside the
//   database.  Before the database declares the server file functions
//   (version 2) nothing can be looked at or moved on the server: the
//   backup goes beside the database at a name new for the run
//   ("<stem>-before-upgrade-<random>.gbk"), which nobody can have chosen
//   beforehand.  The database is stamped before the backup (INITABLE,
//   UPGRADE, STAMP) and records the backup after it (UPGRADE, BACKUP); a
//   later start after a cut takes the recorded backup only when it reads
//   it as a whole backup of this very database file carrying that stamp.
//   One it cannot prove so (a file of the user's put there, the backup of
//   the database this one was copied from, one the file functions cannot
//   read yet) is neither taken, offered nor removed, and no new backup is
//   made of the database changed half-way: the upgrade goes on without a
//   way back of its own (one that can be read only once the functions
//   exist is removed when it then proves this database's).
// Without its way back the upgrade does not start: when the copy or backup
// cannot be made, the connect says why (UpgradeRefusedText), leaves the
// database untouched and sets the session's schemaUpgradeFailed.
class UpgradeWayBack {
public:
    UpgradeWayBack();
    ~UpgradeWayBack();
    // Before the connect of s, whose database name and login are set.
    // `next` is what the program does after a failed step (the first
    // sentence of what the message adds).
    void prepare(DbSession &s, bool net, const QString &next);
    // After the connect (made or not): the copy or backup is removed once
    // the database has reached the current version, else kept.
    void finish(DbSession &s);
    // The copy or backup ("" when none was made).
    QString file() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The message of a failed step that would have written version `version`.
QString UpgradeErrorText(int version);
// The message of a step cut by a lost connection (the server stopped, the
// network dropped): nothing to restore, the next connect goes on.
QString UpgradeConnectionLostText(int version, bool net);
