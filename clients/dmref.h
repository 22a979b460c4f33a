// The data module of the address reference lists: okrug, district and metro
// in full (the no-information rows included), the lookup lists of the
// client card's address fields and of the client grid's filter row.
#pragma once

#include "fbdb.h"

class TDMref {
public:
    explicit TDMref(fb::Database &db);
    ~TDMref();
    TDMref(const TDMref &) = delete;
    TDMref &operator=(const TDMref &) = delete;

    fb::DataSet qOkrug, qDistrict, qMetro;

    // Opens qOkrug, qDistrict and qMetro, in this order (each read afresh).
    void OpenAll();
    // The list behind a data-source name: "dsOkrug", "dsDistrict", "dsMetro"
    // (also the data set names), or null.
    fb::DataSet *ByName(const QString &name);
};

// The one instance; made with the main window's connection (CreateDMref),
// freed with the main window.
extern TDMref *DMref;
TDMref *CreateDMref(fb::Database &db);
void FreeDMref();
