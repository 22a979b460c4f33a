// The failed-e-mail filter of the client list: the conditions it writes at
// the list's "/*mailErrorFilter*/" line, and the program-wide state the
// campaign history and the client card share with it.
#pragma once

#include <QString>
#include <functional>

class QWidget;
namespace fb {
class DataSet;
}

// The mailing id (as text) of the campaign filter in force; empty when none.
// Written by the main window's SetMailErrorFilter, cleared by the campaign
// history window before it calls that routine, read by the client card.
extern QString MailErrorFilterMailing;

// The SMTP reply-code picker ("Выбор ошибки"): sets condition and returns 0,
// returns 2 when nothing was chosen and -1 when it was cancelled.  Bound to
// ExecuteSelectEmailError by the mail subsystem; unset, the command does
// nothing.
extern std::function<int(QWidget *owner, QString &condition)> SelectEmailErrorPicker;

// "((F in (v1, v2, ...)) or (F in (...)))", 250 values a group, over the
// field's value in every row of the data set; returns the rows walked.  A
// value that is not an integer ends the walk like any error of it: the
// condition holds what was built so far.  The current row and the controls
// are restored.
int BuildInListCondition(fb::DataSet &dataSet, const QString &fieldName, QString &condition);

// The clients whose letters of the mailing failed, were left untried or
// have no recorded outcome, as a subselect: valid for any number of them.  Raises std::invalid_argument for a
// mailing id that is not an integer.
QString FailedMailingCondition(const QString &mailingId);

// The reply-code picker's condition, "(SMTPREPLYCODE in (550, 551))" in
// groups joined by " or ", with every code compared as text: the column
// is text, and a stored code that is no number must not make the whole
// list fail.  Raises std::invalid_argument for a condition of another form.
QString ReplyCodeConditionAsText(const QString &condition);

// The client-list condition for the picker's condition: a client is listed
// when its own last reply code or one of its contact persons' matches.
QString ReplyCodeFilterCondition(const QString &condition);
