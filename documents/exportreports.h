// The three ready-made spreadsheet reports over the client list: main data
// (the client grid as the user set it up), contact persons of the listed
// clients, and the history of relations with them.  Each goes to a file
// named by kind, database alias, server date and time in the folder
// "QZ_Export_Files" of the program folder, and is then opened.
#pragma once

#include "fbdb.h"

#include <QHash>
#include <QString>
#include <QWidget>

class DbSession;
class TDBGridEh;

// The hidden form with the report data sets and their grids; never shown.
class TDBGridsForm : public QWidget {
    Q_OBJECT
public:
    explicit TDBGridsForm(fb::Database &db, QWidget *parent = nullptr);
    ~TDBGridsForm() override;

    fb::DataSet QueryClients_and_contacts;
    fb::DataSet Query_Export_History;
    TDBGridEh *DBGridEh_Clients_and_contacts = nullptr;
    TDBGridEh *DBGridEh_history = nullptr;

    // calc_num_task: the chain's number (the task's own id when it has no
    // parent).
    QVariant Query_Export_HistoryCalcFields(int row) const;
    // Reads the lookup lists of the history report (task types, goals,
    // staff, statuses, contact persons, result types).
    void LoadHistoryLookups();

private:
    QVariant lookup(const QHash<qint64, QString> &list, const QString &keyField, bool lastOfName, int row) const;
    QHash<qint64, QString> types_, goals_, staff_, status_, contacts_, results_;
    fb::Database &db_;
};

// The program-wide instance, made on first use on the given connection.
extern TDBGridsForm *DBGridsForm;
TDBGridsForm *EnsureDBGridsForm(fb::Database &db);

enum class ExportReport { MainData, Contacts, History };

// The report folder: "QZ_Export_Files" in the program folder.
QString ExportReportFolder();
// A part of a file name: "/", "\" and control characters dropped.
QString SafeFileNamePart(const QString &text);
// "<folder>/<prefix><alias>_<date> (<time with '-' for ':'>).xlsx".
QString ExportReportFileName(ExportReport kind, const QString &alias, const QString &dateText, const QString &timeText);

// The report selects over the client list's select text.
QString ContactsReportSQL(const QString &listSelect);
QString HistoryReportSQL(const QString &listSelect);

// Writes the report of that kind for the client list as it stands (its
// select text, parameters and row filter) and opens the file.  Returns the
// file written, or "" when it failed (the error has been reported).
QString RunExportReport(ExportReport kind, DbSession &session, fb::DataSet &clientList, const TDBGridEh &clientGrid);
