/*
 * Builds the SQL text that the client list's failed-e-mail filter appends to its query, and holds
 * the state that filter shares with other windows. BuildInListCondition turns a data set's integer
 * key column into grouped in-lists. FailedMailingCondition and ReplyCodeFilterCondition return
 * fragments that begin with " and ", so they can follow an existing condition. Values are checked
 * against a narrow pattern before they go into the SQL text; other input raises
 * std::invalid_argument, except in BuildInListCondition, where it only ends the walk.
 */
#include "failedmailfilter.h"

#include "fbdb.h"
#include "globals.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>

QString MailErrorFilterMailing;
std::function<int(QWidget *owner, QString &condition)> SelectEmailErrorPicker;

int BuildInListCondition(fb::DataSet &ds, const QString &fieldName, QString &condition)
{
    condition.clear();
    int count = 0;
    ds.disableControls();
    // A bookmark is taken only from an open set that has rows; otherwise it is zero, and the
    // restore below is skipped.
    const auto mark = ds.active() && !ds.isEmpty() ? ds.bookmark() : fb::DataSet::Bookmark(0);
    QStringList group;
    // Appends the pending values as one "(F in (...))" joined by " or ". With a group size of 2
    // and the values 1, 2, 3, the result becomes "((F in (1, 2)) or (F in (3)))" once it is
    // wrapped below.
    auto closeGroup = [&] {
        if (group.isEmpty())
            return;
        if (!condition.isEmpty())
            condition += QStringLiteral(" or ");
        condition += QStringLiteral("(") + fieldName + QStringLiteral(" in (") + group.join(QStringLiteral(", ")) +
                     QStringLiteral("))");
        group.clear();
    };
    try {
        // An optional minus and 1 to 18 digits, so only plain 64-bit integers reach the SQL text.
        // The row that fails is not counted.
        static const QRegularExpression integer(QStringLiteral("^-?[0-9]{1,18}$"));
        for (ds.first(); !ds.eof(); ds.next()) {
            const QString v = ds.fieldByName(fieldName).asString().trimmed();
            if (!integer.match(v).hasMatch())
                throw std::invalid_argument("not an integer key");
            group << v;
            ++count;
            if (group.size() == InFilterGroupSize)
                closeGroup();
        }
    } catch (...) {
        // The walk ends; what was built so far stands.
    }
    // The last, partial group is closed after the catch, so values walked before a failure are
    // kept.
    closeGroup();
    condition = QStringLiteral("(") + condition + QStringLiteral(")");
    // The restore has its own try, so a failure here still lets enableControls run.
    try {
        if (mark && ds.bookmarkValid(mark))
            ds.gotoBookmark(mark);
    } catch (...) {
    }
    ds.enableControls();
    return count;
}

QString FailedMailingCondition(const QString &mailingId)
{
    bool ok = false;
    // The id is re-written from the parsed number, so " 42 " becomes "id_mailing = 42".
    const qint64 id = mailingId.trimmed().toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument("mailing id is not an integer");
    // Status 0: refused or failed; 3: not sent because the campaign was
    // stopped first; 4: no outcome recorded (the campaign was cut short, or
    // has not come to the letter yet).  A letter whose fate is unknown (2:
    // its data went out, the server may have delivered it) is not one of
    // them.
    return QStringLiteral(" and (id_client in (select id_client from EMAILS where (id_mailing = %1) and (status in (0, 3, 4))))")
        .arg(id);
}

QString ReplyCodeConditionAsText(const QString &condition)
{
    // [^()]* stops at the first parenthesis, so a value list can never contain nested parentheses.
    static const QRegularExpression list(QStringLiteral("SMTPREPLYCODE\\s+in\\s*\\(([^()]*)\\)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,10}$"));
    // At most 10 characters with no quote inside, so re-quoting cannot end the literal early.
    static const QRegularExpression quoted(QStringLiteral("^'([^']{0,10})'$"));
    static const QRegularExpression rest(QStringLiteral("^[\\s()#]*(or[\\s()#]+)*$"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    QString skeleton;
    qsizetype pos = 0;
    auto it = list.globalMatch(condition);
    bool any = false;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += condition.mid(pos, m.capturedStart() - pos);
        // The skeleton keeps the text between the lists and puts '#' for each list. For
        // "(SMTPREPLYCODE in (550, '551'))" it is "(#)", and the output is "(SMTPREPLYCODE in
        // ('550', '551'))".
        skeleton += condition.mid(pos, m.capturedStart() - pos) + QLatin1Char('#');
        QStringList values;
        for (const QString &raw : m.captured(1).split(QLatin1Char(','))) {
            const QString v = raw.trimmed();
            QString code;
            if (number.match(v).hasMatch())
                code = v;
            else if (const auto q = quoted.match(v); q.hasMatch())
                code = q.captured(1);
            else
                throw std::invalid_argument("unexpected reply code in the condition");
            values << QLatin1Char('\'') + code + QLatin1Char('\'');
        }
        out += QStringLiteral("SMTPREPLYCODE in (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
        pos = m.capturedEnd();
        any = true;
    }
    out += condition.mid(pos);
    skeleton += condition.mid(pos);
    // Raises when no list was found, or when anything other than blanks, parentheses, '#' and "or"
    // is left. An empty "in ()" has already raised, because its single empty value matches neither
    // pattern.
    if (!any || !rest.match(skeleton).hasMatch())
        throw std::invalid_argument("unexpected reply-code condition");
    return out;
}

QString ReplyCodeFilterCondition(const QString &condition)
{
    // The checked condition is used twice: once against the client's own column, and once inside
    // the contacts subselect.
    const QString c = ReplyCodeConditionAsText(condition);
    return QStringLiteral(" and (") + c + QStringLiteral(" or (id_client in (select id_client from contacts where ") + c +
           QStringLiteral(") ) )");
}
