// The schema upgrade: the steps that bring a database from the version in
// BD_VERSION to the current one.  The statements live in the scripts
// sql/schema/stepNN.sql (built into the program); the template database
// "NewBase.arh" is made from sql/schema/template.sql at version 2 and reaches
// the current version through these same steps at its first connect.
#pragma once

#include <QString>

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

// The message of a failed step that would have written version `version`.
QString UpgradeErrorText(int version);
