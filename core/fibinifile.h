// Settings kept in a table of the database instead of a file, so that every
// workstation on that database shares them: one row per section and key,
// section and key stored upper-case, found without regard to case.  The
// table (columns SECTION, IDENT, AVALUE) is made by the constructor when it
// is missing.  The program keeps "INITABLE" (IniTable) and the envelope
// window "ENVLP".
//
// Every read goes to the table; every write is committed before it returns,
// so another workstation sees it at once.  Values travel as bound
// parameters.  Reads let database errors through (as fb::Error, with the
// table and key named); writes report nothing to the callers that ignore
// their result, but a write that fails leaves the old value in place and
// returns false.
#pragma once

#include <QString>
#include <QStringList>

class DbSession;
namespace fb {
class Database;
}

class TFIBIniFile {
public:
    // tableName must be a plain SQL name (letters, digits, "_", "$");
    // anything else is refused with std::invalid_argument.  Never fails on
    // database errors.
    TFIBIniFile(DbSession &session, const QString &tableName);
    virtual ~TFIBIniFile() = default;
    TFIBIniFile(const TFIBIniFile &) = delete;
    TFIBIniFile &operator=(const TFIBIniFile &) = delete;

    fb::Database *Database;  // the connection the reads run on (not owned)
    const QString TableName;

    // The stored value; the default when there is none or it is empty.
    virtual QString ReadString(const QString &section, const QString &ident, const QString &def = QString());
    // Replaces the key's value (an empty value too) in one committed
    // statement.  False when it could not be stored; the old value stays.
    virtual bool WriteString(const QString &section, const QString &ident, const QString &value);

    // Hexadecimal after "0x"/"0X" (text longer than two characters), else
    // decimal; anything else, and a missing value, gives the default.
    int ReadInteger(const QString &section, const QString &ident, int def);
    bool WriteInteger(const QString &section, const QString &ident, int value);
    // ReadInteger with 1/0 for the default, then != 0.
    bool ReadBool(const QString &section, const QString &ident, bool def);
    // Stores "1" or "0".
    bool WriteBool(const QString &section, const QString &ident, bool value);

    // Key names of the section (upper-case, in the server's order); the list
    // is cleared first.
    virtual void ReadSection(const QString &section, QStringList &strings);
    // Section names (upper-case).
    virtual void ReadSections(QStringList &strings);
    // Clears the list, then sets "KEY=value" in it for each key of the
    // section: a line of that name (any case) gets the new value, a key with
    // an empty value gives no line.
    virtual void ReadSectionValues(const QString &section, QStringList &strings);
    virtual void EraseSection(const QString &section);
    virtual void DeleteKey(const QString &section, const QString &ident);
    // Every write is already committed.
    virtual void UpdateFile() {}

    QStringList ReadSection(const QString &section);
    QStringList ReadSections();

private:
    bool execWrite(const QString &sql, const QVariantList &params);
    DbSession &session_;
};
