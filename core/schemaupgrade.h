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
// value does nothing.  Each statement is committed on its own: steps 2 to 10
// through the session's Query_tmp_update, steps 11 to 17 through ExecDDL,
// which passes over "already exists".  The step ends by writing its target
// version and the date (bound) into BD_VERSION.
//
// Nothing escapes: a failed step shows "Возникла ошибка при изменении
// структуры базы данных (до версии N)", traces the server's text and leaves
// the version where it was; the caller goes on with the next step.
//
// Step 11 seeds the product catalogue of the purchase-order edition when
// CustomerEdition is 2.
void UpgradeSchemaStep(DbSession &s, int step);

// The message of a failed step that would have written version `version`.
QString UpgradeErrorText(int version);
