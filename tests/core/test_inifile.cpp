// INI files with Windows semantics.
#include "inifile.h"

#include "cp1251.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

class LayersIniFile : public ::testing::Test {
protected:
    void SetUp() override { path = dir.filePath(QStringLiteral("qz.ini")); }
    void put(const QByteArray &content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray content() const
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(LayersIniFile, ReadsWithWindowsRules)
{
    put("; comment\r\n"
        "[Server]\r\n"
        "Mode = net \r\n"
        "IP=\"10.0.0.1\"\r\n"
        "Quoted='  inner  '\r\n"
        "Empty=\r\n"
        "mode=second\r\n"
        "junk line\r\n"
        "[server]\r\n"
        "Database=other\r\n"
        "[Names]\r\n"
        "SMS_Sender=Фирма\r\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("SERVER", "MODE", "x"), QStringLiteral("net"));  // first key wins, trimmed
    EXPECT_EQ(ini.ReadString("server", "ip", ""), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(ini.ReadString("Server", "Quoted", ""), QStringLiteral("  inner  "));
    EXPECT_EQ(ini.ReadString("Server", "Empty", "def"), QString());  // present but empty
    EXPECT_EQ(ini.ReadString("Server", "Missing", "def"), QStringLiteral("def"));
    EXPECT_EQ(ini.ReadString("Server", "Database", "def"), QStringLiteral("def"));  // the first section wins
    EXPECT_EQ(ini.ReadString("Nope", "Mode", "def"), QStringLiteral("def"));
    EXPECT_EQ(ini.ReadString("names", "sms_sender", ""), QStringLiteral("Фирма"));
    EXPECT_EQ(ini.ReadSection("Server"), (QStringList{"Mode", "IP", "Quoted", "Empty", "mode"}));
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Server", "server", "Names"}));
    EXPECT_EQ(ini.ReadSectionValues("names"), QStringList{QStringLiteral("SMS_Sender=Фирма")});
    EXPECT_TRUE(ini.ValueExists("SERVER", "empty"));
    EXPECT_FALSE(ini.ValueExists("Server", "junk line"));
    EXPECT_TRUE(ini.SectionExists("names"));
    EXPECT_FALSE(ini.SectionExists("Missing"));
}

TEST_F(LayersIniFile, MissingFileGivesDefaults)
{
    const TIniFile ini(dir.filePath("none.ini"));
    EXPECT_EQ(ini.ReadString("A", "B", "d"), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadInteger("A", "B", 7), 7);
    EXPECT_TRUE(ini.ReadBool("A", "B", true));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("none.ini")));
}

TEST_F(LayersIniFile, WritesGoToTheFileAtOnceAndKeepTheRest)
{
    put("; settings\n[Options]\nFirstLaunch=1\n\n; lang\n[Lang]\nLang=rus\n");
    TIniFile a(path);
    const TIniFile b(path);
    a.WriteString("OPTIONS", "firstlaunch", "0");
    EXPECT_EQ(b.ReadString("Options", "FirstLaunch", ""), QStringLiteral("0"));
    a.WriteString("options", "AutoINN", "1");  // new key: inside its section
    a.WriteString("Staff", "Staff", "Администратор");  // new section: at the end
    EXPECT_EQ(QString::fromUtf8(content()),
              QStringLiteral("; settings\n[Options]\nFirstLaunch=0\nAutoINN=1\n\n; lang\n[Lang]\nLang=rus\n"
                             "[Staff]\nStaff=Администратор\n"));
    a.WriteString("Lang", "Lang", " eng ");
    EXPECT_EQ(b.ReadString("Lang", "Lang", ""), QStringLiteral("eng"));
}

TEST_F(LayersIniFile, TypedValues)
{
    TIniFile ini(path);
    struct Case {
        const char *text;
        int expected;
    };
    const Case cases[] = {{"12", 12},   {"-3", -3},    {"$1F", 31},          {"0x10", 16}, {"abc", 99},
                          {"", 99},     {"1.5", 99},   {"99999999999", 99}, {"+4", 4},    {"$FFFFFFFF", -1}};
    for (const Case &c : cases) {
        ini.WriteString("N", "v", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.ReadInteger("N", "v", 99), c.expected) << c.text;
    }
    ini.WriteInteger("N", "i", -42);
    EXPECT_EQ(ini.ReadString("N", "i", ""), QStringLiteral("-42"));
    ini.WriteBool("N", "b", true);
    EXPECT_EQ(ini.ReadString("N", "b", ""), QStringLiteral("1"));
    EXPECT_TRUE(ini.ReadBool("N", "b", false));
    ini.WriteBool("N", "b", false);
    EXPECT_FALSE(ini.ReadBool("N", "b", true));
    ini.WriteString("N", "b", "true");  // not a number: the default
    EXPECT_TRUE(ini.ReadBool("N", "b", true));
    EXPECT_FALSE(ini.ReadBool("N", "b", false));
    ini.WriteString("N", "b", "2");
    EXPECT_TRUE(ini.ReadBool("N", "b", false));
}

TEST_F(LayersIniFile, EraseSectionAndDeleteKey)
{
    put("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nw=4\n");
    TIniFile ini(path);
    ini.DeleteKey("a", "X");
    EXPECT_FALSE(ini.ValueExists("A", "x"));
    EXPECT_TRUE(ini.ValueExists("A", "y"));
    ini.DeleteKey("A", "nothing");
    ini.DeleteKey("Nothing", "x");
    ini.EraseSection("A");
    EXPECT_EQ(ini.ReadSections(), QStringList{"B"});
    EXPECT_EQ(ini.ReadString("B", "z", ""), QStringLiteral("3"));
    ini.WriteString("Empty", "k", "v");
    ini.DeleteKey("Empty", "k");
    EXPECT_FALSE(ini.SectionExists("Empty"));  // a section without keys
    EXPECT_TRUE(ini.ReadSections().contains("Empty"));
}

TEST_F(LayersIniFile, WindowsFileInCp1251IsReadThenRewrittenAsUtf8)
{
    put(toCp1251(QStringLiteral("[Server]\r\nDatabase=Основная база\r\n")));
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Server", "Database", ""), QStringLiteral("Основная база"));
    ini.WriteString("Server", "Mode", "loc");
    EXPECT_EQ(QString::fromUtf8(content()), QStringLiteral("[Server]\nDatabase=Основная база\nMode=loc\n"));
    EXPECT_EQ(ini.ReadString("Server", "Database", ""), QStringLiteral("Основная база"));
}

TEST_F(LayersIniFile, RefusesWhatTheFileCannotHold)
{
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString("A", "k", "line1\nline2"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A", "k=1", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A]", "k", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A", "", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("", "k", "v"), EIniFileException);
    EXPECT_FALSE(QFile::exists(path));
    TIniFile nowhere(dir.filePath("no/such/folder/qz.ini"));
    EXPECT_THROW(nowhere.WriteString("A", "k", "v"), EIniFileException);
}

TEST_F(LayersIniFile, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 4, kKeys = 40;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([this, t] {
            TIniFile own(path);
            for (int k = 0; k < kKeys; ++k)
                own.WriteInteger(QStringLiteral("S%1").arg(t % 2), QStringLiteral("k%1_%2").arg(t).arg(k), k);
        });
    for (auto &t : ts)
        t.join();
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadSection("S0").size() + ini.ReadSection("S1").size(), kThreads * kKeys);
    EXPECT_EQ(ini.ReadInteger("S1", "k3_39", -1), 39);
}

}  // namespace

namespace {

// A file that can be read but not written passes the check only for a caller
// that can live with it; its writes are then dropped, the file untouched.
TEST_F(LayersIniFile, ReadOnlyFileIsUsedAndNeverWritten)
{
    put("[Options]\nLang=eng\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    EXPECT_FALSE(TIniFile::CheckFile(path).isEmpty()) << "a caller that must write is refused";
    bool readOnly = false;
    EXPECT_EQ(TIniFile::CheckFile(path, &readOnly), QString());
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(TIniFile::WriteProtected(path));
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "Lang"), "eng");
    EXPECT_NO_THROW(ini.WriteString("Options", "Lang", "rus"));
    EXPECT_NO_THROW(ini.DeleteKey("Options", "Lang"));
    EXPECT_NO_THROW(ini.EraseSection("Options"));
    EXPECT_EQ(content(), QByteArray("[Options]\nLang=eng\n"));
    EXPECT_FALSE(QFile::permissions(path) & QFile::WriteOwner);
    // Another file beside it is written as ever.
    TIniFile other(dir.filePath("other.ini"));
    other.WriteString("A", "B", "C");
    EXPECT_EQ(other.ReadString("A", "B"), "C");
    TIniFile::SetWriteProtected(path, false);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ini.WriteString("Options", "Lang", "rus");
    EXPECT_EQ(ini.ReadString("Options", "Lang"), "rus");
}

// Binary bytes are no settings file; text in either encoding is.
TEST_F(LayersIniFile, BinaryContentIsRefusedAsDamaged)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool damaged;
    };
    const std::vector<Case> cases{
        {"nul bytes", QByteArray("[A]\nB=1\n\0\0\0", 11), true},
        {"control bytes", QByteArray("\x01\x02\x03garbage\x7f\x05"), true},
        {"utf-8 text", QByteArray("[Lang]\r\nLang=rus\r\n; Привет\r\n"), false},
        {"windows-1251 text", toCp1251(QStringLiteral("[Staff]\nStaff=Иванов\n")), false},
        {"tabs and an old end mark", QByteArray("[A]\n\tB = 1\n\x1a"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.bytes);
        const QString problem = TIniFile::CheckFile(path);
        EXPECT_EQ(problem.contains(QStringLiteral("повреждён")), c.damaged) << problem.toStdString();
        if (!c.damaged)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

}  // namespace

namespace {

// Writes of this process that would make a file larger than `bytes` fail
// while it lives (with EFBIG, as writes to a full disk fail with ENOSPC).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit low{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

// A folder in which this thread can make no new file, while the file in it
// stays writable (root is made an ordinary user for the file system).
class NoNewFileInFolder {
public:
    NoNewFileInFolder(const QString &folder, const QString &file) : folder_(QFile::encodeName(folder))
    {
        ::chmod(QFile::encodeName(file).constData(), 0666);
        ::chmod(folder_.constData(), 0555);
        // Root passes any permission check while it holds these two
        // capabilities; without them it is the plain owner of the folder
        // (and of every folder above it), which may read but not add.  The
        // capabilities belong to this thread, which is the one that writes.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) == 0) {
            __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
            lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        }
    }
    ~NoNewFileInFolder()
    {
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
        ::chmod(folder_.constData(), 0700);
    }

private:
    QByteArray folder_;
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

// A write that cannot be made leaves the file as it was, whole: never
// written in place, never cut to what was read of it.  The program's
// settings file says so once and is written no more in the run; any other
// file throws.
TEST_F(LayersIniFile, WriteThatCannotBeMadeLeavesTheFileWhole)
{
    // A settings file of a real size: many grid layout lines.
    QByteArray original = "; settings\n[Server]\nMode=net\nIP=10.0.0.1\nDatabase=crm\n[Options]\nFirstLaunch=0\n";
    original += "[TableClients]\n";
    for (int i = 0; i < 250; ++i)
        original += "Column" + QByteArray::number(i) + "=Width=120,Index=" + QByteArray::number(i) + "\n";
    QByteArray tooLarge = "[Server]\nMode=net\nIP=10.0.0.1\n[Big]\n";
    while (tooLarge.size() <= TIniFile::kMaxFileSize)
        tooLarge += "Key" + QByteArray::number(tooLarge.size()) + "=" + QByteArray(60, 'v') + "\n";
    struct Case {
        const char *what;
        QByteArray content;
        std::function<std::shared_ptr<void>()> condition;
        const char *reason;
    };
    const std::vector<Case> cases{
        {"a full disk", original, [] { return std::make_shared<FileSizeLimit>(512); }, "на диске нет места"},
        {"no new file in the folder and a full disk", original,
         [this] {
             auto limit = std::make_shared<FileSizeLimit>(512);
             auto folder = std::make_shared<NoNewFileInFolder>(dir.path(), path);
             return std::shared_ptr<void>(new std::pair(limit, folder));
         },
         "нет права на запись в папку"},
        {"a file larger than a settings file may be", tooLarge, [] { return std::shared_ptr<void>(); },
         "больше"},
    };
    for (const bool withNotice : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withNotice ? ", the program's settings" : ", another file"));
            put(c.content);
            QStringList notices;
            if (withNotice)
                TIniFile::SetWriteFailureNotice(path, [&notices](const QString &m) { notices << m; });
            TIniFile ini(path);
            {
                const std::shared_ptr<void> condition = c.condition();
                if (withNotice) {
                    EXPECT_NO_THROW(ini.WriteString("TableClients", "Column0", "Width=80,Index=0"));
                    EXPECT_NO_THROW(ini.DeleteKey("Server", "IP"));
                    EXPECT_NO_THROW(ini.EraseSection("Options"));
                } else {
                    EXPECT_THROW(ini.WriteString("TableClients", "Column0", "Width=80,Index=0"), EIniFileException);
                    EXPECT_THROW(ini.DeleteKey("Server", "IP"), EIniFileException);
                }
            }
            EXPECT_TRUE(content() == c.content) << content().size() << " bytes";
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qz.ini"});
            if (withNotice) {
                // Once, naming the file and the cause; later writes are
                // dropped as for a read-only file.
                ASSERT_EQ(notices.size(), 1);
                EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Не удалось сохранить настройки в файле ") + path))
                    << notices[0].toStdString();
                EXPECT_TRUE(notices[0].contains(QString::fromUtf8(c.reason))) << notices[0].toStdString();
                EXPECT_TRUE(TIniFile::WriteProtected(path));
                ini.WriteString("Server", "Mode", "loc");
                EXPECT_EQ(notices.size(), 1);
                EXPECT_TRUE(content() == c.content);
                TIniFile::SetWriteFailureNotice(path, nullptr);
                TIniFile::SetWriteProtected(path, false);
            }
            // With room again the write goes through, the rest kept.
            if (c.content == original) {
                ini.WriteString("Server", "Mode", "loc");
                EXPECT_EQ(ini.ReadString("Server", "Mode"), "loc");
                EXPECT_EQ(ini.ReadSection("TableClients").size(), 250);
            }
        }
    }
}

}  // namespace

// Many values written together (the layouts at the end of the run) replace
// the file once: until the batch ends the file is as it was (for other
// threads too), the batch's own thread reads its values, and then the file
// holds them all with the rest kept.
TEST_F(LayersIniFile, BatchReplacesTheFileOnce)
{
    put("; settings\n[Options]\nFirstLaunch=0\n");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    {
        TIniFileBatch batch(path);
        TIniFile ini(path);
        for (int i = 0; i < 50; ++i)
            ini.WriteInteger("Grid", QStringLiteral("Col%1").arg(i), i);
        ini.WriteString("Options", "FirstLaunch", "1");
        EXPECT_EQ(ini.ReadInteger("Grid", "Col49", -1), 49);
        EXPECT_EQ(ini.ReadString("Options", "FirstLaunch", ""), QStringLiteral("1"));
        // Another file and another thread see what is on the disk.
        TIniFile other(dir.filePath(QStringLiteral("other.ini")));
        other.WriteString("A", "B", "C");
        EXPECT_EQ(TIniFile(dir.filePath(QStringLiteral("other.ini"))).ReadString("A", "B", ""), QStringLiteral("C"));
        QString seen;
        std::thread([&] { seen = TIniFile(path).ReadString("Options", "FirstLaunch", ""); }).join();
        EXPECT_EQ(seen, QStringLiteral("0"));
        EXPECT_EQ(QString::fromUtf8(content()), QStringLiteral("; settings\n[Options]\nFirstLaunch=0\n"));
        struct stat during {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &during), 0);
        EXPECT_EQ(during.st_ino, before.st_ino);
    }
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "FirstLaunch", ""), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadSection("Grid").size(), 50);
    EXPECT_TRUE(content().startsWith("; settings\n[Options]\nFirstLaunch=1\n[Grid]\nCol0=0\n"));
    // A batch that changed nothing does not touch the file.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    {
        TIniFileBatch batch(path);
        EXPECT_EQ(TIniFile(path).ReadInteger("Grid", "Col7", -1), 7);
    }
    struct stat untouched {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &untouched), 0);
    EXPECT_EQ(untouched.st_ino, after.st_ino);
}
