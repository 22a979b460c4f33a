// The universal filter over the client list: 100,000 clients fetched by the
// client list's own select, then filtered row by row with three active
// conditions (a substring test on a text, a number range, a date range), as
// the client list's row filter does it.  Both times and their ratio come
// from one run.
//   bench_filter [rows]     (embedded engine; database in the temp folder,
//                            made from the template database)
#include "dbsession.h"
#include "fbdb.h"
#include "filterdesc.h"
#include "mainform.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The client list's descriptor as the main window builds it.
void buildClientDescriptor(const fb::DataSet &ds, TFilterDesc &desc)
{
    desc.BuildFromDataSet(ds);
    for (const char *n : {"ID_Client", "ID_CITY", "ID_LEVEL", "ID_TYPE", "ID_STAFF", "ID_LIST1", "ID_LIST2", "ID_LIST3",
                          "ID_COUNTRY", "ID_REGION", "COUNTRY", "REGION", "CITY", "LEVEL", "TYPE", "STAFF", "LIST1",
                          "LIST2", "LIST3"})
        desc.RemoveField(QString::fromLatin1(n));
    TFilterField *name = desc.FindField("NAME_SMALL");
    name->Active = true;
    name->Cmp1 = fcEqual;
    name->Value1 = QStringLiteral("ромашка 1");
    name->Substring1 = true;
    TFilterField *number = desc.FindField("NUMBER1");
    number->Active = true;
    number->Cmp1 = fcGreaterEq;
    number->Value1 = "1000";
    number->Join = 1;
    number->Cmp2 = fcLessEq;
    number->Value2 = "60000,5";
    TFilterField *date = desc.FindField("DATE1");
    date->Active = true;
    date->Cmp1 = fcGreaterEq;
    date->Value1 = "01.01.2015";
    date->Join = 1;
    date->Cmp2 = fcLess;
    date->Value2 = "01. 1.2020";
}

}  // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString path =
        QDir::tempPath() + "/bench-filter-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    if (!QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), path)) {
        std::fprintf(stderr, "cannot copy the template database %s\n", QZ_TEMPLATE_DB);
        return 1;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Connecting brings the template's schema up to date, as the program does.
    DbSession session;
    fb::Database &db = session.FIB_DB;
    db.setDatabaseName(path);
    db.connect();
    {
        fb::Transaction fill(db, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
        fb::Query q(db, fill);
        q.setParseParams(false);
        q.setSQL(QString(R"(
            execute block as
            declare i integer = 0;
            begin
              while (i < %1) do begin
                insert into CLIENTS (ID_CLIENT, NAME, NAME_SMALL, POSTINDEX, ADDRESS, PHONE, FAX, EMAIL, CHIEF,
                  CONTACTER, IO_CONTACT, SITE, ID_CITY, ID_TYPE, ID_STAFF, ID_LEVEL, ID_COUNTRY, ID_REGION,
                  ID_LIST1, ID_LIST2, ID_LIST3, FIELD1, FIELD2, NUMBER1, NUMBER2, DATE1, DATE2, INN, DATE_REC)
                values (:i + 1, 'Общество с ограниченной ответственностью Ромашка ' || :i, 'ООО Ромашка ' || :i,
                  '101000', 'ул. Ленина, д. ' || mod(:i, 300), '+7 495 123-45-67', '+7 495 123-45-68',
                  'info' || :i || '@example.ru', 'Иванов Иван Иванович', 'Петров Пётр Петрович', 'Пётр Петрович',
                  'www.example' || :i || '.ru', 1, 1, 1, 1, 1, 1, 1, 1, 1, 'Поле ' || mod(:i, 50), 'Значение',
                  mod(:i, 100000) * 1.5, mod(:i, 17), dateadd(mod(:i, 5000) day to date '2008-01-01'),
                  current_date, 1000000 + :i, current_date);
                i = i + 1;
              end
            end
        )").arg(rows));
        q.execQuery();
        fill.commit();
    }

    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    const QString select = TMainForm::ClientsSelectSQL();
    double fetch = 1e9, filter = 1e9;
    int count = 0, fields = 0;
    size_t accepted = 0;
    for (int round = 0; round < 3; ++round) {
        fb::DataSet ds(db);
        ds.objectName = "QueryClients";
        ds.setTransaction(&tr);
        ds.setSelectSQL(select);
        const auto t0 = Clock::now();
        ds.open();
        const auto t1 = Clock::now();
        count = ds.recordCount();
        fields = ds.fieldCount();
        TFilterDesc desc;
        buildClientDescriptor(ds, desc);
        const auto t2 = Clock::now();
        // As the list's row filter: compiled once, asked for every row.
        TFilterEvaluator ev(ds, desc);
        accepted = 0;
        for (int r = 0; r < count; ++r)
            accepted += ev.Accept(r) ? 1 : 0;
        const auto t3 = Clock::now();
        fetch = std::min(fetch, seconds(t0, t1));
        filter = std::min(filter, seconds(t2, t3));
        ds.close();
    }
    tr.commit();
    std::printf("clients fetched:              %d x %d columns\n", count, fields);
    std::printf("fetch (QueryClients open):    %.3f s\n", fetch);
    std::printf("universal filter, 3 conds:    %.3f s  (%zu rows accepted)\n", filter, accepted);
    std::printf("ratio filter/fetch (<= 0.30): %.3f\n", filter / fetch);
    db.dropDatabase();
    return 0;
}
