// The company card: the template "kp.docx" of the program folder filled with
// the requisites of one or more clients, one copy per client, each on a page
// of its own, in one new document that is then opened.
#pragma once

#include "docx.h"
#include "fbdb.h"

#include <QList>
#include <QString>

class DbSession;

struct CompanyCardField {
    const char *placeholder;  // "%NAME%"
    const char *column;       // column of the card query
    const char *meaning;      // the label the shipped template gives it
};
// The 33 placeholders in the order they are replaced.
const QList<CompanyCardField> &CompanyCardFields();

// The template's path: "kp.docx" in the program folder.
QString CompanyCardTemplatePath();

// The card query with the row condition (" id_client = 5", an "in" list).
QString CompanyCardSQL(const QString &condition);

// Replaces the placeholders inside the range by the current row's values.
void FillCompanyCard(DocxDocument &doc, const DocxDocument::Range &range, fb::DataSet &row);

// Builds the cards for the client id when given, else for the selected rows
// of the list (bookmarks), else for its current row; writes the document to
// a private folder and opens it.  Returns the file, or "" when nothing was
// made (an empty list; a failure, which has been reported).
QString BuildCompanyCards(DbSession &session, fb::DataSet &list, const QList<quint64> &selected,
                          const QString &clientId);

// Writes the shipped template to the path (used by the build).
void WriteCompanyCardTemplate(const QString &path);
