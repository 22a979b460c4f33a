/*
 * Defines the program-wide variables declared in globals.h with their starting values, and the
 * small text helpers that many subsystems share. ProgramFolder finds the program's folder,
 * EngineMessageDetail picks its wording from DatabaseMode, and FindTextInArray and FindStrInArray
 * do linear lookups. GetToken and TakeToken cut a leading token off a text in place.
 * BuildInCondition checks each value with the local isIntegerLiteral test and packs the values
 * into "in" lists of InFilterGroupSize; the data-set builders in globals_data.cpp hand their
 * collected values to it.
 */
#include "globals.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>
#include <unistd.h>

QString DatabaseMode;
QString DatabaseAlias;
QString DatabaseCaption;
QString ServerHost;
QString BasePath;
QString StartupDir;
QString SelectedFolder;

QString CurrentLang;
int CurrentStaffId = 0;
QString CurrentStaffName;
QString DefaultStaffName;
int UsersPrm = 0;
bool RightOwnOnly = false;
bool RightReadOnly = false;
bool RightFullAll = false;
bool RightEmail = false;
bool RightSms = false;
bool RightCanDel = false;
bool RightCanExcel = false;
bool PasswordChangeMode = false;
bool PasswordSetMode = false;

SharedText SmsLogin;
SharedText SmsPassword;
QString SmsSender;
QString SmtpPassword;
QString LetterTemplatePath;
// Index i holds the caption of the field CustomFieldNames[i]: six FIELD, four LIST, four DATE and
// six NUMBER fields, 20 in all.
std::array<QString, 20> CustomFieldCaptions;
const std::array<const char *, 20> CustomFieldNames = {
    "FIELD1", "FIELD2", "FIELD3", "FIELD4", "FIELD5",  "FIELD6",  "LIST1",   "LIST2",   "LIST3",   "LIST4",
    "DATE1",  "DATE2",  "DATE3",  "DATE4",  "NUMBER1", "NUMBER2", "NUMBER3", "NUMBER4", "NUMBER5", "NUMBER6"};
bool AutoInn = true;
int MaxEmailThreads = 1;
bool AddSignature = false;
QString EmailToField = QStringLiteral("Email");
QString IsPorcionKey;
QString AddSignatureKey;
QString GeneralEmailKey;
QString ContactsEmailKey;
QString EmailToKey;
QString ExcludeBadEmailKey;

TFIBIniFile *IniTable = nullptr;
TFilterDesc *ClientSortDesc = nullptr;
TFilterDesc *ClientFilterDesc = nullptr;
const QList<quint64> *SelectedClients = nullptr;
int ClientCount = 0;
int SelectedClientCount = 0;
int RecipientCount = 0;
QVariant WordApp;
QVariant ExcelApp;
fb::DataSet *MailRecipients = nullptr;
bool MailRecipientsCreated = false;

bool StopRequested = false;
bool MailPreparing = false;
bool ClientScrollEventsOn = true;
bool ImportRunning = false;
bool SmsFormOpen = false;
bool ServerFormFromMenu = false;
bool ServerFormCancelled = false;
bool ServerFormAccepted = false;

QString ImportFilePath;
QString ImportDelimiter;
// Every slot starts at -1 (unmapped); a zero-filled array would map every field to column 0 of the
// split line.
std::array<int, 60> ImportColumnMap = [] {
    std::array<int, 60> a{};
    a.fill(-1);
    return a;
}();
bool ImportFirstRow = false;
bool ImportAutoUniqueNumber = true;
bool ImportMatchAnyField = true;
bool ImportMatchNameCityAddress = true;
bool ImportOnDuplicateSkip = true;
bool ImportOnDuplicateReplace = false;
bool ImportOnDuplicateAsk = false;

int CustomerEdition = 0;

bool OneDetailPageOn = false;
QString DetailSource;
QString StaffCondition;
bool ClientFilterRowShown = false;
bool TaskFilterRowShown = false;
bool BadPhoneFilterOn = false;

// Any DatabaseMode other than "net", the empty mode included, gets the embedded engine's wording.
// Example: "  lock conflict " gives "\n\nСообщение ядра базы данных: lock conflict" in mode "loc";
// a message of blanks only gives an empty text.
QString EngineMessageDetail(const QString &message)
{
    const QString text = message.trimmed();
    if (text.isEmpty())
        return QString();
    return (DatabaseMode == QLatin1String("net") ? QStringLiteral("\n\nСообщение сервера: ")
                                                 : QStringLiteral("\n\nСообщение ядра базы данных: ")) +
           text;
}

QString ProgramFolder()
{
    // A non-empty QZ_HOME is used as it stands, relative or not; otherwise the folder of the
    // running executable is used.
    QString dir = qEnvironmentVariable("QZ_HOME");
    if (dir.isEmpty()) {
        char buf[4096];
        // readlink does not terminate the buffer, so the byte array is built from exactly n bytes;
        // a failure (-1) or an empty result falls back to the current folder.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        if (n > 0)
            dir = QFileInfo(QFile::decodeName(QByteArray(buf, static_cast<int>(n)))).absolutePath();
        else
            dir = QDir::currentPath();
    }
    // A relative folder is resolved against the current folder and ".", ".." and doubled slashes
    // are removed. Example: QZ_HOME "opt//qz/." with current folder /home gives "/home/opt/qz/".
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    // The root "/" already ends in a slash, so it is not doubled.
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

int FindTextInArray(const QString &text, const QStringList &array)
{
    // Returns the first match; later duplicates are never reached; an empty list gives -1.
    for (qsizetype i = 0; i < array.size(); ++i)
        if (array.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int FindStrInArray(const QString &text, const QStringList &array)
{
    for (qsizetype i = 0; i < array.size(); ++i)
        if (array.at(i) == text)
            return static_cast<int>(i);
    return -1;
}

QString GetToken(QString &text, const QString &delimiter, bool del)
{
    // An empty delimiter counts as not found, so the whole text is the token; otherwise indexOf
    // would match at position 0 and every token would be empty.
    const qsizetype p = delimiter.isEmpty() ? -1 : text.indexOf(delimiter);
    if (p < 0) {
        const QString token = text;
        if (del)
            text.clear();
        return token;
    }
    const QString token = text.left(p);
    if (del)
        text.remove(0, p + 1);
    return token;
}

QString TakeToken(QString &text, const QString &delimiter)
{
    return GetToken(text, delimiter, true);
}

namespace {

// Accepts one optional leading minus followed by at least one ASCII digit. "", "-", "+5", " 5" and
// "1.0" are refused; leading zeros are accepted.
bool isIntegerLiteral(const QString &v)
{
    qsizetype i = 0;
    if (v.startsWith(u'-'))
        i = 1;
    if (i >= v.size())
        return false;
    for (; i < v.size(); ++i) {
        const char16_t c = v.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

}  // namespace

QString BuildInCondition(const QString &fieldName, const QStringList &values)
{
    QString condition;
    QString group;
    int inGroup = 0;
    // An empty group adds nothing, so no "in ()" is ever written, and " or " goes only between
    // groups.
    auto closeGroup = [&] {
        if (inGroup == 0)
            return;
        if (!condition.isEmpty())
            condition += QStringLiteral(" or ");
        condition += u'(' + fieldName + QStringLiteral(" in (") + group + QStringLiteral("))");
        group.clear();
        inGroup = 0;
    };
    for (const QString &v : values) {
        // A null field value arrives here as an empty text and is refused as well. The result is
        // local, so after a throw the caller holds no partial condition.
        if (!isIntegerLiteral(v))
            throw std::invalid_argument("Значение ключа в условии отбора не является целым числом: " + v.left(40).toStdString());
        if (inGroup > 0)
            group += QStringLiteral(", ");
        group += v;
        // Example: 600 values give three groups of 250, 250 and 100: "(F in (...)) or (F in (...))
        // or (F in (...))".
        if (++inGroup == InFilterGroupSize)
            closeGroup();
    }
    // Flushes the last, partial group; with no values nothing was grouped and the result stays
    // empty.
    closeGroup();
    return condition;
}
