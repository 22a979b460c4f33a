// The program's database session: the connection FIB_DB with its two
// transactions, the shared statement objects and the statement helpers that
// every subsystem uses.  The main window carries it (TMainForm derives from
// it), so the helpers are reached as MainForm->ExecSQLFmt(...).
#pragma once

#include "fbdb.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

// printf-like formatting of a statement template: %d %u %x %s %f %g %e %n %%,
// with flags, width and precision.  Values are put in as text, unquoted.
// Throws fb::Error (a formatting error) on a bad template or a missing or
// incompatible argument.
QString FormatSQL(const QString &tmpl, const QVariantList &args);

class DbSession {
public:
    DbSession();
    virtual ~DbSession();

    fb::Database FIB_DB;
    fb::Transaction ReadTransaction;   // read, read committed, nowait, rec_version
    fb::Transaction WriteTransaction;  // write, read committed, wait (bounded), no_rec_version
    fb::DataSet Query_tmp;             // scratch select on ReadTransaction
    fb::Query Query_tmp_update;        // auto-committing statement on WriteTransaction

    // Data set on FIB_DB with the formatted select text (unchanged when args
    // is empty); returned closed.
    std::unique_ptr<fb::DataSet> NewDataSet(const QString &tmpl, const QVariantList &args = {});
    // Auto-committing statement on WriteTransaction (started when needed).
    std::unique_ptr<fb::Query> NewWriteQuery();
    // Executes the formatted statement (always formatted: "%%" for a percent
    // sign); returns the rows affected.
    int ExecSQLFmt(const QString &tmpl, const QVariantList &args = {});
    // First field of the first row as text; "" for no row or null.
    QString SelectString(const QString &tmpl, const QVariantList &args = {});
    // One column: its value in the first row (null when no row); more
    // columns: a QVariantList with one element per column.
    QVariant SelectRow(const QString &tmpl, const QVariantList &args = {});
    // Schema statement through Query_tmp_update: 0 on success, -1 when the
    // error says "already exist"; other errors propagate.
    int ExecDDL(const QString &sql);

    // Parameterised forms for text values: the SQL carries "?" (or :NAME)
    // placeholders, the values are bound in order, never formatted in.
    std::unique_ptr<fb::DataSet> NewDataSetP(const QString &sql, const QVariantList &params);
    int ExecSQLP(const QString &sql, const QVariantList &params);
    QString SelectStringP(const QString &sql, const QVariantList &params);
    QVariant SelectRowP(const QString &sql, const QVariantList &params);

    // The connection's after-connect handler: reads BD_VERSION and runs the
    // upgrade for each step value up to 20, then creates the task window.
    // The upgrade stops after a failed step, and after the step that runs
    // when a termination signal comes (that step runs to its end; the
    // signal does not cut its statements).
    void FIB_DBAfterConnect();
    // Set by the after-connect handler: a step of the upgrade failed and
    // the database is not at the current version (a start-up must not open
    // the main window over it).
    bool schemaUpgradeFailed = false;
    // Called by the after-connect handler with the stored version when it
    // is below the current one, before the first step (the way back from an
    // upgrade that cannot finish is made there in mode "net").  False: the
    // upgrade does not start (the hook has said why), the database is left
    // untouched and schemaUpgradeFailed is set.
    std::function<bool(int version)> beforeUpgrade;
    // Appended to a failed step's message (what happens next).
    QString upgradeFailureNote;
    // What the program does after a step that did not finish (its first
    // sentence only, without the way back): said after a lost connection,
    // which needs no restore.
    QString upgradeNextNote;
    // One upgrade step (version N to N+1).  Reports its own failures and
    // returns false after one.
    virtual bool UpgradeSchema(int step);
    // Creates the task window; set by the main window.
    std::function<void()> createTaskWindow;

    // How long a save waits for a row that another user's open transaction
    // holds before it reports so (qz.ini [Server] LockTimeout, seconds).
    static constexpr int kDefaultLockTimeout = 5;
    void SetLockTimeout(int seconds);

    // Server login for mode "net" and the services.
    void setLogin(const QString &user, const QString &password);

private:
    QVariant selectRowImpl(fb::DataSet &ds);
};
