// Program-wide state and the small shared routines.
//
// The variables are plain and live for the whole run; every subsystem reads
// and writes them on the interface thread.  The one exception is the SMS
// gateway account (SmsLogin, SmsPassword), which the SMS threads read while
// they run: those two hold their text under a lock of their own.
#pragma once

#include "blowfish.h"
#include "trace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <Qt>

#include <array>
#include <mutex>

class QWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class TFIBIniFile;
class TFilterDesc;
namespace fb {
class DataSet;
class Field;
}  // namespace fb

// A text that several threads read and write.  The stored text and every
// copy handed out own their characters, so no reference count is shared
// between threads.
class SharedText {
public:
    SharedText() = default;
    SharedText(const QString &v) : value_(deepCopy(v)) {}
    SharedText &operator=(const QString &v)
    {
        QString copy = deepCopy(v);
        std::lock_guard g(m_);
        value_.swap(copy);
        return *this;
    }
    operator QString() const { return get(); }
    QString get() const
    {
        std::lock_guard g(m_);
        return deepCopy(value_);
    }
    bool isEmpty() const
    {
        std::lock_guard g(m_);
        return value_.isEmpty();
    }

private:
    static QString deepCopy(const QString &v) { return v.isNull() ? QString() : QString(v.constData(), v.size()); }
    mutable std::mutex m_;
    QString value_;
};

// ---- Database and folders ------------------------------------------------
extern QString DatabaseMode;     // "loc" or "net"
extern QString DatabaseAlias;    // server alias, or stem of the local file
extern QString DatabaseCaption;  // display name of the open database
extern QString ServerHost;       // host entered in the server window
extern QString BasePath;         // folder of the local databases
extern QString StartupDir;       // current folder when the main window was made
extern QString SelectedFolder;   // folder chosen in a folder window

// ---- User, language and rights ------------------------------------------
extern QString CurrentLang;  // "rus" or "eng"
extern int CurrentStaffId;
extern QString CurrentStaffName;
extern QString DefaultStaffName;
extern int UsersPrm;  // 1 = logins and rights on; -1 while start-up reads it
extern bool RightOwnOnly;
extern bool RightReadOnly;
extern bool RightFullAll;
extern bool RightEmail;
extern bool RightSms;
extern bool RightCanDel;
extern bool RightCanExcel;
extern bool PasswordChangeMode;
extern bool PasswordSetMode;

// ---- Copies of settings ---------------------------------------------------
extern SharedText SmsLogin;     // enciphered, as stored
extern SharedText SmsPassword;  // enciphered, as stored
extern QString SmsSender;
// The SMTP password in plain text, kept for the run (never stored so).
extern QString SmtpPassword;
extern QString LetterTemplatePath;
// Captions of the user-defined client fields, in the order of
// CustomFieldNames.
extern std::array<QString, 20> CustomFieldCaptions;
extern const std::array<const char *, 20> CustomFieldNames;  // "FIELD1".."NUMBER6"
extern bool AutoInn;
extern int MaxEmailThreads;
extern bool AddSignature;
extern QString EmailToField;
extern QString IsPorcionKey;
extern QString AddSignatureKey;
extern QString GeneralEmailKey;
extern QString ContactsEmailKey;
extern QString EmailToKey;
extern QString ExcludeBadEmailKey;

// ---- Shared objects and counters -----------------------------------------
// Blowfish (the shared cipher object) is declared in blowfish.h.
extern TFIBIniFile *IniTable;
extern TFilterDesc *ClientSortDesc;
extern TFilterDesc *ClientFilterDesc;
// The client grid's selected rows (bookmarks of its data set, in selection
// order); not owned.
extern const QList<quint64> *SelectedClients;
extern int ClientCount;
extern int SelectedClientCount;
extern int RecipientCount;
extern QVariant WordApp;
extern QVariant ExcelApp;
extern fb::DataSet *MailRecipients;
extern bool MailRecipientsCreated;

// ---- Run flags -------------------------------------------------------------
extern bool StopRequested;
extern bool MailPreparing;
extern bool ClientScrollEventsOn;
extern bool ImportRunning;
extern bool SmsFormOpen;
extern bool ServerFormFromMenu;
extern bool ServerFormCancelled;
extern bool ServerFormAccepted;

// ---- Client import: the choices the import window hands over --------------
extern QString ImportFilePath;
extern QString ImportDelimiter;
// Per client field (slots 1..59; slot 0 unused): the zero-based column of a
// split line, -1 when the field is not mapped.
extern std::array<int, 60> ImportColumnMap;
extern bool ImportFirstRow;  // the first line is data, not column titles
extern bool ImportAutoUniqueNumber;
extern bool ImportMatchAnyField;
extern bool ImportMatchNameCityAddress;
extern bool ImportOnDuplicateSkip;
extern bool ImportOnDuplicateReplace;
extern bool ImportOnDuplicateAsk;

// ---- Edition option --------------------------------------------------------
// 2 = the purchase-order variant; anything else the ordinary program.
extern int CustomerEdition;

// ---- Main window state kept here ------------------------------------------
extern bool OneDetailPageOn;
extern QString DetailSource;  // "firms", "tasks" or "orders"
extern QString StaffCondition;
extern bool ClientFilterRowShown;
extern bool TaskFilterRowShown;
extern bool BadPhoneFilterOn;

// ---- Folders and texts ------------------------------------------------------

// Folder of the running program with a trailing "/"; the environment
// variable QZ_HOME overrides it.
QString ProgramFolder();

// The database engine's own words under a message, as its detail: the
// server's in mode "net", the embedded engine's in mode "loc".  Empty for
// an empty text.
QString EngineMessageDetail(const QString &message);

// Index of the first element equal to the text without regard to case, -1
// when none is.
int FindTextInArray(const QString &text, const QStringList &array);
// The same with an exact comparison.
int FindStrInArray(const QString &text, const QStringList &array);

// The part before the first occurrence of the delimiter, or the whole text.
// With del set the text loses the token and the first character of the
// delimiter, or becomes empty when the delimiter does not occur.
QString GetToken(QString &text, const QString &delimiter, bool del);
QString TakeToken(QString &text, const QString &delimiter);

// ---- Controls and grids -----------------------------------------------------

void SetControlsVisible(const QList<QWidget *> &controls, bool visible);

// Header role under which a grid's model gives the field name of a column.
// A model that does not answer it is taken to show field names as captions.
constexpr int GridFieldNameRole = Qt::UserRole + 0x1F0;

// The field name of the grid column (GridFieldNameRole, else the caption).
QString GridColumnFieldName(const QTableView *grid, int column);

// Shows or hides every column whose field name (without regard to case)
// is in the ";"-separated list; blanks around names are ignored, unknown
// names are skipped.
void SetGridColumnsVisible(QTableView *grid, const QString &fieldList, bool visible);

// ---- Data sets ---------------------------------------------------------------
// A data source is represented by the data set it points at (may be null).
// Missing fields raise the data set's error.

fb::Field &DataSetField(fb::DataSet &dataSet, const QString &fieldName);
fb::Field &DataSourceField(fb::DataSet *dataSource, const QString &fieldName);
int DataSetFieldAsInteger(fb::DataSet &dataSet, const QString &fieldName);
int DataSourceFieldAsInteger(fb::DataSet *dataSource, const QString &fieldName);
QString DataSetFieldAsString(fb::DataSet &dataSet, const QString &fieldName);
QString DataSourceFieldAsString(fb::DataSet *dataSource, const QString &fieldName);
// True when the data set has no row.
bool IsDataSetEmpty(const fb::DataSet &dataSet);

// ---- SQL "in" conditions -----------------------------------------------------

// Values per "in" list.
constexpr int InFilterGroupSize = 250;

// "(F in (v1, v2, ...))" per group of 250 values, groups joined by " or ";
// empty for no values.  Every value must be an integer literal (the builders
// work on integer keys); anything else raises std::invalid_argument, so that
// no text ever reaches the SQL.
QString BuildInCondition(const QString &fieldName, const QStringList &values);

// The condition over the field's value in every row; returns the number of
// rows.  The current row and the controls are restored, also on an error.
int BuildInFilterFromDataSet(fb::DataSet &dataSet, const QString &fieldName, QString &condition);

// The same over the selected rows of a grid, given as its data set and its
// selected bookmarks in selection order; values receives one value per
// selected row.  Returns the number of selected rows.
int BuildInFilterFromGridSelection(fb::DataSet &dataSet, const QList<quint64> &selected, const QString &fieldName,
                                   QString &condition, QStringList &values);

// ---- File lists ----------------------------------------------------------------

// Adds a row to a report-style list: caption = the file name part of the
// path, then the two texts and CurrentStaffName; icon = the system icon of
// the file.  Returns the new row.
QTreeWidgetItem *AddFileListItem(const QString &filePath, const QString &text1, const QString &text2,
                                 QTreeWidget *listView);
// The same with one text and no user column.
QTreeWidgetItem *AddFileListItemNoUser(const QString &filePath, const QString &text, QTreeWidget *listView);
