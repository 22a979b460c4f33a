// Databases with working data for the maintenance, backup and restore
// tests: copies of the template brought to the current version and filled
// with a few rows of every kind the clearing deletes.
#pragma once

#include "schema_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

namespace maintest {

// Creates one QApplication for the whole test process only when none exists yet, so repeated calls
// are no-ops. argc and argv are static because QApplication keeps references to them for its whole
// life, and locals would dangle once this function returns.
inline void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// Every row of a select as "a|b|c" lines.
inline QStringList rows(DbSession &s, const QString &sql)
{
    QStringList out;
    auto ds = s.NewDataSet(sql);
    ds->open();
    // Walks the data set from first to eof and joins each row's cells with '|', so a row (1, 'a')
    // becomes "1|a". A cell that itself holds '|' cannot be told apart from two cells. A select
    // with no rows gives an empty list.
    for (ds->first(); !ds->eof(); ds->next()) {
        QStringList cells;
        for (int i = 0; i < ds->fieldCount(); ++i)
            cells << ds->field(i).asString();
        out << cells.join(QLatin1Char('|'));
    }
    ds->close();
    return out;
}

// The table name is pasted into the SQL as it stands, so it must be a plain table name.
// QString::toInt turns a non-numeric answer into 0.
inline int count(DbSession &s, const QString &table)
{
    return s.SelectString(QStringLiteral("select count(*) from ") + table).toInt();
}

inline qint64 generator(DbSession &s, const QString &name)
{
    // gen_id with a step of 0 reads the generator's current value without advancing it, so reading
    // never changes what the next insert gets.
    return s.SelectString(QStringLiteral("select gen_id(%1, 0) from rdb$database").arg(name)).toLongLong();
}

// Clients 1..n with contacts, tasks with files, orders naming contacts,
// letters of a campaign, visits, SMS, staff members 2 and 3 (3 with a
// signature), extra reference rows.
inline void fillWorkingData(DbSession &s, int clients = 5)
{
    // The rows get fixed ids, and each generator is set to the highest id used. Inserts that later
    // take ids from a generator then start past these rows: SEQ_CITIES is set to 7, so the next
    // city gets 8. The client loop below refers to staff 2, city 7 and country 3, so this script
    // must run before it.
    fb::Script::run(s.FIB_DB, QStringLiteral(R"(
        insert into STAFFS (ID_STAFF, STAFF) values (2, 'Петров');
        insert into STAFFS (ID_STAFF, STAFF) values (3, 'Сидоров');
        set generator SEQ_STAFFS to 3;
        insert into SIGNATURE_FILES (ID_FILE, ID_STAFF, PATH) values (1, 3, 'sig.png');
        insert into SIGNATURE_FILES (ID_FILE, ID_STAFF, PATH) values (2, 1, 'admin.png');
        set generator SEQ_SIGNATURE_FILES to 2;
        insert into COUNTRY (ID_COUNTRY, COUNTRY) values (3, 'Казахстан');
        insert into COUNTRY (ID_COUNTRY, COUNTRY) values (4, 'Беларусь');
        set generator SEQ_COUNTRY to 4;
        insert into CITIES (ID_CITY, CITY) values (2, 'Москва');
        insert into CITIES (ID_CITY, CITY) values (7, 'Тверь');
        set generator SEQ_CITIES to 7;
        insert into REGIONS (ID_REGION, REGION) values (2, 'Тверская');
        insert into TYPES (ID_TYPE, TYPE, TYPE2) values (2, 'Торговля', 'Торговля');
        insert into LEVELS (ID_LEVEL, NAME) values (2, 'Партнёр');
        insert into LIST1 (ID_NAME, NAME) values (2, 'a');
        insert into LIST2 (ID_NAME, NAME) values (2, 'b');
        insert into LIST3 (ID_NAME, NAME) values (2, 'c');
        insert into CATEGOR_PRODUCT (ID_CATEGORY, CATEGORY) values (1, 'Разное');
        insert into PRODUCTS (ID_PRODUCT, ID_CATEGORY, PRODUCT) values (1, 1, 'Товар');
        insert into MASSMAILINGS (ID_MAILING, ID_STAFF) values (1, 2);
        insert into MASSMAILING_FILES (ID_FILE, ID_MAILING) values (1, 1);
        set generator SEQ_MASSMAILINGS to 1;
    )"));
    // For each client id, the same number is reused as the key of that client's contact, task,
    // task file, order, email, file, visit and SMS. Client 3 therefore links to contact 3 and task
    // 3, and later checks can match rows by id.
    for (int id = 1; id <= clients; ++id) {
        s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, INN, NAME, NAME_SMALL, ID_STAFF, ID_CITY, ID_COUNTRY) "
                                  "values (?, ?, ?, ?, 2, 7, 3)"),
                   {id, QString::number(id), QStringLiteral("Клиент №%1").arg(id), QStringLiteral("К%1").arg(id)});
        s.ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (?, ?, ?)"),
                   {id, id, QStringLiteral("Иванов %1").arg(id)});
        s.ExecSQLP(QStringLiteral("insert into TASKS (ID_TASK, ID_PARENT, ID_STAFF, ID_CLIENT, ID_CONTACT_NEED, "
                                  "ID_AUTHOR, ID_CONTROLLER, ID_STATUS, TASK) values (?, -1, 2, ?, ?, 2, 3, 2, ?)"),
                   {id, id, id, QStringLiteral("Позвонить %1").arg(id)});
        s.ExecSQLP(QStringLiteral("insert into TASK_FILES (ID_FILE, ID_TASK, ID_CLIENT, ID_STAFF, FILENAME) "
                                  "values (?, ?, ?, 2, 'plan.doc')"),
                   {id, id, id});
        s.ExecSQLP(QStringLiteral("insert into ORDERS (ID_ORDER, ID_AUTHOR, ID_STAFF, ID_CLIENT, ID_CONTACT, "
                                  "ID_PRODUCT, ID_STATUS) values (?, 2, 2, ?, ?, 1, 1)"),
                   {id, id, id});
        s.ExecSQLP(QStringLiteral("insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, ID_STAFF, ID_CONTACT, EMAIL, STATUS) "
                                  "values (?, 1, ?, 2, ?, 'a@b.c', 0)"),
                   {id, id, id});
        s.ExecSQLP(QStringLiteral("insert into EMAIL_WORDS_REPLACE (ID_EMAIL) values (?)"), {id});
        s.ExecSQLP(QStringLiteral("insert into CLIENT_FILES (ID_FILE, ID_CLIENT, ID_STAFF, PATH, FILENAME, SIZE) "
                                  "values (?, ?, 2, ?, 'договор.doc', 3)"),
                   {id, id, QStringLiteral("x\\договор.doc")});
        s.ExecSQLP(QStringLiteral("insert into CLIENTS_VISITS (ID_VISIT, ID_CLIENT, ID_STAFF) values (?, ?, 2)"), {id, id});
        s.ExecSQLP(QStringLiteral("insert into SMS (SMS_ID, ID_CLIENT) values (?, ?)"), {id, id});
    }
    // After the loop, each generator is set to the client count, so the next generated id is
    // clients + 1. With the default of 5 clients, that is 6.
    for (const char *g : {"SEQ_CLIENTS", "SEQ_CONTACTS", "SEQ_TASKS", "SEQ_TASK_FILES", "SEQ_ORDERS", "SEQ_EMAILS",
                          "SEQ_CLIENT_FILES", "SEQ_VISITS", "SEQ_SMS"})
        s.ExecDDL(QStringLiteral("set generator %1 to %2").arg(QString::fromLatin1(g)).arg(clients));
    // One session row for staff 2, inserted once and not per client.
    s.ExecSQLP(QStringLiteral("insert into USER_SESSIONS (ID_SESSION, ID_STAFF) values (1, 2)"), {});
}

}  // namespace maintest
