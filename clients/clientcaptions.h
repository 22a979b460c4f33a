// Captions of the client list's fields for the places that show a field to
// the user (grid titles, the universal filter's field list) when nothing
// more specific names it: in Russian, or in English for the language "eng".
#pragma once

#include <QString>

class TDBGridEh;
namespace fb {
class DataSet;
}

// The caption of a field of the client list in the current language; "" when
// the field has none (keys and pictures).
QString ClientFieldCaption(const QString &fieldName);

// The English side of the main window's field captions: the list's display
// labels and the grid's titles.  Runs when the language is not "rus".
void ApplyEnglishClientCaptions(fb::DataSet &clients, TDBGridEh &grid);

// The list's display labels of the fields above back to their bare names, as
// designed (before the Russian labels are written over a former language).
void ResetClientDisplayLabels(fb::DataSet &clients);

// A grid title as a user reads it outside the grid's two-level header: the
// group and the field apart ("Реквизиты|ИНН" gives "Реквизиты: ИНН"), a
// field named as its group once ("Банк|Банк" gives "Банк").
QString ReadableColumnCaption(const QString &title);
