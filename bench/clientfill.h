// Realistic client rows for the benchmarks: every client has a note of a
// few hundred characters, phones, a fax, an e-mail, a site, an address and
// every reference column pointing at a row of its list.
#pragma once

#include "fbdb.h"
#include "fbstatement.h"

#include <chrono>

namespace benchfill {

// withNotes false: the same clients without their notes.
inline void fillClients(fb::Database &db, int clients, bool withNotes = true)
{
    // Both fill blocks run in this one transaction and are committed together at the end.
    fb::Transaction fill(db, {"isc_tpb_write", "isc_tpb_concurrency", "isc_tpb_wait"});
    fb::Query q(db, fill);
    q.setParseParams(false);
    // The reference lists: a few hundred cities, dozens of the others.
    q.setSQL(R"(
        execute block as
        declare i integer = 1;
        begin
          while (i <= 300) do begin
            update or insert into cities (id_city, city) values (:i, 'Город ' || :i) matching (id_city);
            if (i <= 80) then
              update or insert into regions (id_region, region) values (:i, 'Область ' || :i) matching (id_region);
            if (i <= 10) then begin
              update or insert into country (id_country, country) values (:i, 'Страна ' || :i) matching (id_country);
              update or insert into types (id_type, type, type2) values (:i, 'Тип ' || :i, 'Тип ' || :i) matching (id_type);
              update or insert into levels (id_level, name) values (:i, 'Уровень ' || :i) matching (id_level);
              update or insert into list1 (id_name, name) values (:i, 'Список 1, ' || :i) matching (id_name);
              update or insert into list2 (id_name, name) values (:i, 'Список 2, ' || :i) matching (id_name);
              update or insert into list3 (id_name, name) values (:i, 'Список 3, ' || :i) matching (id_name);
              update or insert into okrug (id_okrug, okrug) values (:i, 'Округ ' || :i) matching (id_okrug);
              update or insert into district (id_district, district) values (:i, 'Район ' || :i) matching (id_district);
              update or insert into metro (id_metro, metro) values (:i, 'Станция ' || :i) matching (id_metro);
            end
            i = i + 1;
          end
        end)");
    // Matching on the id makes this fill repeatable on a database that already holds these rows.
    // It leaves 300 cities, 80 regions and 10 rows in each other list.
    q.execQuery();
    // %1 is the client count and %2 switches the note on or off, leaving note null when it is 0.
    // Client ids run from 1 to clients, and references are spread by mod. For example, i = 305
    // gives city 6, region 66 and 6 in each ten-row list; id_staff is always 1.
    q.setSQL(QString(R"(
        execute block as
        declare i integer = 0;
        declare note varchar(1000);
        begin
          while (i < %1) do begin
            note = 'Клиент ' || :i || '. Звонить по будням с 10 до 17, спросить отдел снабжения. '
              || 'Интересуются поставками оборудования и расходных материалов, просили прислать прайс-лист '
              || 'и образцы договоров. В прошлом году заказывали дважды, оплата без задержек. '
              || 'Контактное лицо уходит в отпуск в июле; в это время обращаться к заместителю. '
              || 'Последний разговор: ' || (mod(:i, 28) + 1) || '.03, договорились перезвонить через неделю, '
              || iif(mod(:i, 50) = 0, 'звонить в понедельник.', 'звонить в среду.');
            insert into clients (id_client, inn, name_small, name, postindex, address, phone, fax, email, site,
              chief, contacter, note, id_city, u_id_city, id_region, id_country, id_type, id_list1, id_list2,
              id_list3, id_level, id_staff, id_okrug, id_district, id_metro, u_id_okrug, u_id_district, u_id_metro,
              date_rec, bad_phone, bad_email)
            values (:i + 1, 7700000000 + :i, 'ООО Ромашка ' || :i,
              'Общество с ограниченной ответственностью Ромашка ' || :i, lpad(mod(:i, 999999), 6, '1'),
              'ул. Ленина, д. ' || mod(:i, 300) || ', офис ' || mod(:i, 90),
              '+7 495 123-45-' || lpad(mod(:i, 100), 2, '0') || ', +7 916 555-' || lpad(mod(:i, 10000), 4, '0'),
              '+7 495 123-46-' || lpad(mod(:i, 100), 2, '0'), 'info' || :i || '@romashka' || mod(:i, 50) || '.ru',
              'www.romashka' || :i || '.ru', 'Иванов Иван Иванович', 'Петрова Мария', iif(%2 = 1, :note, null),
              mod(:i, 300) + 1, mod(:i, 300) + 1, mod(:i, 80) + 1, mod(:i, 10) + 1, mod(:i, 10) + 1, mod(:i, 10) + 1,
              mod(:i, 10) + 1, mod(:i, 10) + 1, mod(:i, 10) + 1, 1, mod(:i, 10) + 1, mod(:i, 10) + 1,
              mod(:i, 10) + 1, mod(:i, 10) + 1, mod(:i, 10) + 1, mod(:i, 10) + 1,
              dateadd(-mod(:i, 2000) day to current_date), 0, 0);
            i = i + 1;
          end
        end)")
                 .arg(clients)
                 .arg(withNotes ? 1 : 0));
    q.execQuery();
    fill.commit();
}

// The bare loop a client program runs: prepare, execute, fetch every row
// into one XSQLDA; blob columns stay ids.  One text parameter may be bound.
inline double bareFetch(fb::Database &db, const QString &sql, const QString &textParam, long *rows)
{
    using Clock = std::chrono::steady_clock;
    // A read-only, read-committed snapshot that does not wait on locks.
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
    tr.start();
    fb::ParsedSQL parsed = fb::parseParams(sql, true);
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    isc_dsql_allocate_statement(st, db.handlePtr(), &h);
    // Leaves room for 200 output columns; prepare sets sqld to the real count.
    XSQLDA *out = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(200)));
    out->version = SQLDA_VERSION1;
    out->sqln = 200;
    const auto t0 = Clock::now();
    // Uses SQL dialect 3. Timing starts before prepare, so it covers prepare, execute and every
    // fetch, but not the freeing afterwards.
    fb::check((isc_dsql_prepare(st, tr.handlePtr(), &h, 0, parsed.text.c_str(), 3, out), st));
    std::vector<std::vector<char>> bufs(out->sqld);
    std::vector<short> nulls(out->sqld);
    for (int i = 0; i < out->sqld; ++i) {
        // The two extra bytes hold the length prefix that VARYING columns carry before their text.
        bufs[i].resize(out->sqlvar[i].sqllen + 2);
        out->sqlvar[i].sqldata = bufs[i].data();
        out->sqlvar[i].sqlind = &nulls[i];
    }
    XSQLDA *in = nullptr;
    QByteArray text = textParam.toUtf8();
    short textNull = 0;
    // Only the first parameter is bound, as text from the UTF-8 bytes of textParam.
    if (!parsed.paramNames.empty()) {
        in = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(1)));
        in->version = SQLDA_VERSION1;
        in->sqln = 1;
        isc_dsql_describe_bind(st, &h, 1, in);
        // The | 1 marks the value nullable, and textNull 0 says it is not null. sqllen is a byte
        // count; for example, "Москва" is 12 bytes.
        in->sqlvar[0].sqltype = SQL_TEXT | 1;
        in->sqlvar[0].sqlsubtype = 4;
        in->sqlvar[0].sqllen = static_cast<short>(text.size());
        in->sqlvar[0].sqldata = text.data();
        in->sqlvar[0].sqlind = &textNull;
    }
    fb::check((isc_dsql_execute(st, tr.handlePtr(), &h, 3, in), st));
    long n = 0;
    // Fetch returns 0 for each row and nonzero at the end or on an error, so n counts the rows
    // fetched.
    while (isc_dsql_fetch(st, &h, 3, out) == 0)
        ++n;
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    isc_dsql_free_statement(st, &h, DSQL_drop);
    free(out);
    free(in);
    tr.commit();
    *rows = n;
    return t;
}

}  // namespace benchfill
