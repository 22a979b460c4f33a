// The program itself, run as a separate process on a program folder of the
// test's making: damaged start-up input ends it with a message and status 1,
// and a termination signal ends it within seconds whatever window is open.
#include "testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Outcome {
    int status = -1;        // exit code; -1 when it did not end
    QString errors;         // the error output (message boxes go there)
    qint64 endedAfter = 0;  // ms after the signal, when one was sent
};

class StartupProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = qztest::makeTempDir("qzhome");
        traceDir = qztest::makeTempDir("qztrace");
    }
    void TearDown() override
    {
        QDir(home).removeRecursively();
        QDir(traceDir).removeRecursively();
    }
    // Whether the program has said this in its trace (QZ_TRACE_FILE, beside
    // the program folder).
    bool traced(const char *what) const
    {
        QFile f(traceDir + "/trace.log");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(what);
    }
    // Ready for the signal: its message loop runs, or the server window is
    // about to wait for the user.
    std::function<bool(qint64)> inMessageLoop() const
    {
        return [this](qint64) { return traced("the message loop runs"); };
    }

    void writeFile(const QString &name, const QByteArray &data)
    {
        QFile f(home + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void writeIni(const QByteArray &text) { writeFile("qz.ini", "[Options]\nFirstLaunch=0\n" + text); }
    // A small database with what start-up reads.
    void makeDatabase(const QString &fileName, bool withOptions = true)
    {
        fb::Database db;
        qztest::configure(db, qztest::Mode::Embedded, home + "/" + fileName);
        db.createDatabase("WIN1251");
        fb::Script::run(db, QStringLiteral(R"(
            create table bd_version (id integer not null primary key, version integer, vdate timestamp);
            insert into bd_version (id, version) values (1, 21);
        )"));
        if (withOptions)
            fb::Script::run(db, QStringLiteral("create table options (users_prm integer);\n"
                                               "insert into options (users_prm) values (0);"));
        db.disconnect();
    }
    bool hasOpen(qint64 pid, const QString &file)
    {
        const QByteArray want = QFile::encodeName(QFileInfo(file).canonicalFilePath());
        const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd : QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(dir + "/" + fd).constData(), target, sizeof target - 1);
            if (n > 0 && QByteArray(target, static_cast<int>(n)) == want)
                return true;
        }
        return false;
    }
    // Runs qz; with a signal, sends it once ready() says so.
    Outcome runQz(int sig = 0, const std::function<bool(qint64 pid)> &ready = {}, int thenSig = 0)
    {
        QFile::remove(traceDir + "/trace.log");  // an earlier run's
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QZ_HOME", home);
        env.insert("QZ_TRACE_FILE", traceDir + "/trace.log");
        env.insert("QT_QPA_PLATFORM", "minimal");  // boxes go to the error output
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(QZ_PROGRAM));
        p.start();
        Outcome r;
        if (!p.waitForStarted(10000))
            return r;
        if (sig) {
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 60000 && p.state() == QProcess::Running && !(ready && ready(p.processId())))
                QThread::msleep(50);
            if (p.state() != QProcess::Running) {
                r.errors = QString::fromUtf8(p.readAllStandardError());
                r.status = p.exitCode();
                r.endedAfter = -1;  // ended before the signal
                return r;
            }
            ::kill(static_cast<pid_t>(p.processId()), sig);
            if (thenSig)
                ::kill(static_cast<pid_t>(p.processId()), thenSig);  // at once, as a session's end sends them
            QElapsedTimer t;
            t.start();
            if (!p.waitForFinished(20000)) {
                p.kill();
                p.waitForFinished(5000);
                return r;
            }
            r.endedAfter = t.elapsed();
        } else if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.errors = QString::fromUtf8(p.readAllStandardError());
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        return r;
    }

    QString home, traceDir;
};

TEST_F(StartupProcess, DamagedSettingsFileEndsWithAMessageAndStatusOne)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *message;
    };
    const std::vector<Case> cases{
        {"a folder", [&] { QDir().mkpath(home + "/qz.ini"); }, "не является обычным файлом"},
        {"huge",
         [&] {
             QFile f(home + "/qz.ini");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Server]\nMode=loc\n");
             ASSERT_TRUE(f.resize(64LL * 1024 * 1024));
         },
         "слишком велик"},
        {"a link loop", [&] { QFile::link(home + "/qz.ini", home + "/qz.ini"); }, "кольцу символических ссылок"},
        {"cannot be made", [&] { QFile::link("/nonexistent-qz/qz.ini", home + "/qz.ini"); }, "Не удалось создать"},
        {"random bytes",
         [&] {
             QByteArray noise(4096, '\0');
             quint32 x = 2463534242u;
             for (char &c : noise) {
                 x ^= x << 13;
                 x ^= x >> 17;
                 x ^= x << 5;
                 c = static_cast<char>(x);
             }
             writeFile("qz.ini", noise);
         },
         "повреждён"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        c.make();
        const Outcome r = runQz();
        EXPECT_EQ(r.status, 1) << r.errors.toStdString();
        EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.message))) << r.errors.toStdString();
    }
}

TEST_F(StartupProcess, DatabasePathThatIsNoDatabaseEndsWithAMessageAndStatusOne)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        QString message;
        QByteArray ini;
    };
    const QString db = home + "/qz-demo.FDB";
    const QString moved = home + "/BackUp/crm_17.12.2026 (10-29-46).fdb";
    const QString keyHint = "Базу данных, которую открывает программа, называет ключ Database в разделе [Server] "
                            "файла настроек " + home + "/qz.ini.";
    const std::vector<Case> cases{
        {"a link loop", [&] { QFile::link(db, db); }, "кольцу символических ссылок", {}},
        {"a folder", [&] { QDir().mkpath(db); }, "не является файлом базы данных", {}},
        {"a pipe", [&] { ::mkfifo(QFile::encodeName(db).constData(), 0600); }, "не является файлом базы данных", {}},
        {"missing", [] {}, "Файл базы данных " + db + " не найден", {}},
        {"missing, named by its path", [] {}, "Файл базы данных " + moved + " не найден",
         "[Server]\nDatabase=" + moved.toUtf8() + "\n"},
        {"without its settings table", [&] { makeDatabase("qz-demo.FDB", false); }, "Не удалось прочитать настройки", {}},
        {"an empty file", [&] { writeFile("qz-demo.FDB", {}); }, "Файл " + db + " пуст", {}},
        {"not a database", [&] { writeFile("qz-demo.FDB", QByteArray(20000, 'j')); },
         db + " не является файлом базы данных", {}},
        {"a colon in its path",
         [&] {
             QDir().mkpath(home + "/d:x");
             ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, home + "/d:x/base.fdb"));
         },
         "Базу данных " + home + "/d:x/base.fdb нельзя открыть: в пути к её файлу есть двоеточие",
         "[Server]\nDatabase=" + (home + "/d:x/base.fdb").toUtf8() + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        writeIni(c.ini);
        c.make();
        const Outcome r = runQz();
        EXPECT_EQ(r.status, 1) << r.errors.toStdString();
        EXPECT_TRUE(r.errors.contains(c.message)) << r.errors.toStdString();
        // What the start could not open is said in Russian, with the key that
        // names the database; no engine English.
        if (!c.message.startsWith("Не удалось прочитать")) {
            EXPECT_TRUE(r.errors.contains(keyHint)) << r.errors.toStdString();
        }
        EXPECT_FALSE(r.errors.contains("I/O error")) << r.errors.toStdString();
        EXPECT_FALSE(r.errors.contains("not a valid database")) << r.errors.toStdString();
        EXPECT_FALSE(r.errors.contains("Failed to locate host")) << r.errors.toStdString();
    }
}

// The database file held by the engine of another process (another running
// copy of the program): the start says so in Russian and ends.
TEST_F(StartupProcess, DatabaseOpenInAnotherRunningCopyIsSaid)
{
    writeIni("");
    makeDatabase("qz-demo.FDB");
    fb::Database other;
    qztest::configure(other, qztest::Mode::Embedded, home + "/qz-demo.FDB");
    other.connect();
    const Outcome r = runQz();
    other.disconnect();
    EXPECT_EQ(r.status, 1) << r.errors.toStdString();
    EXPECT_TRUE(r.errors.contains(QStringLiteral("Не удалось открыть базу данных %1").arg(home + "/qz-demo.FDB")))
        << r.errors.toStdString();
    EXPECT_TRUE(r.errors.contains(QString::fromUtf8("открыт другой запущенной копией программы")))
        << r.errors.toStdString();
    EXPECT_FALSE(r.errors.contains("I/O error")) << r.errors.toStdString();
}

// A settings file the installation made read-only: the program starts on
// what it holds, says once that settings will not be saved, and leaves the
// file as it was (the first-launch keys and the grid layouts included).
TEST_F(StartupProcess, ReadOnlySettingsFileStartsAndSavesNothing)
{
    const QByteArray text = "[Options]\nFirstLaunch=1\n[Server]\nMode=loc\n";
    writeFile("qz.ini", text);
    makeDatabase("qz-demo.FDB");
    const QString ini = home + "/qz.ini";
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0400), 0);
    const QString db = home + "/qz-demo.FDB";
    const Outcome r = runQz(SIGTERM, inMessageLoop());
    ASSERT_GE(r.endedAfter, 0) << "ended before the signal: " << r.status << " " << r.errors.toStdString();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.errors.toStdString();
    const QString message = QStringLiteral("не будут сохранены");
    EXPECT_EQ(r.errors.count(message), 1) << r.errors.toStdString();
    EXPECT_FALSE(r.errors.contains(QStringLiteral("Не удалось записать"))) << r.errors.toStdString();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// A program folder in which no file can be made, with a settings file that
// can be written: the first start writes its settings in place and runs on
// (no abort), here up to the server window, which a signal then closes.
TEST_F(StartupProcess, ProgramFolderThatCannotBeWrittenStillStarts)
{
    writeFile("qz.ini", "[Server]\nMode=net\n");
    const QString ini = home + "/qz.ini";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZ_HOME", home);
    env.insert("QT_QPA_PLATFORM", "minimal");
    p.setProcessEnvironment(env);
    if (::geteuid() == 0) {
        // The folder's permissions do not hold for root: the program runs as
        // an ordinary user that owns only the settings file.
        const uid_t nobody = 65534;
        ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), nobody, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);
        // That user must reach the program and the folder (a build tree in a
        // private home folder does not let it).
        const int reach = QProcess::execute(QStringLiteral("setpriv"),
                                            {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                             "test -x \"$0\" && test -r \"$1/qz.ini\"", QStringLiteral(QZ_PROGRAM), home});
        if (reach != 0)
            GTEST_SKIP() << "an ordinary user cannot reach " << QZ_PROGRAM << " or " << home.toStdString();
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home);
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral("setpriv"));
        p.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(QZ_PROGRAM)});
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0555), 0);
        p.setProgram(QStringLiteral(QZ_PROGRAM));
    }
    p.start();
    ASSERT_TRUE(p.waitForStarted(10000));
    // No new file can be made beside qz.ini, so it is never replaced (and
    // never written in place): the first start's settings cannot be saved,
    // which is said once, and the run goes on (up to the server window: no
    // server is named).
    QElapsedTimer wait;
    wait.start();
    QString errors;
    const QString notSaved = QStringLiteral("Не удалось сохранить настройки в файле ") + ini;
    bool ended = false;
    while (wait.elapsed() < 60000 && !errors.contains(notSaved) && !ended) {
        ended = p.waitForFinished(100);
        errors += QString::fromUtf8(p.readAllStandardError());
    }
    ASSERT_FALSE(ended) << p.exitCode() << " " << errors.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    errors += QString::fromUtf8(p.readAllStandardError());
    ::chmod(QFile::encodeName(home).constData(), 0755);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << errors.toStdString();
    EXPECT_EQ(errors.count(notSaved), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("нет права на запись в папку ") + home)) << errors.toStdString();
    // The cipher key cannot be kept beside the program: said once, at start.
    EXPECT_EQ(errors.count(QStringLiteral("Не удалось сохранить ключ шифрования в файле ") + home + "/qz.key"), 1)
        << errors.toStdString();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Server]\nMode=net\n"));
    // Nothing else was made in the folder.
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"qz.ini"});
}

// The main window on a database whose file name differs in case from the
// alias, or on one named by its path; a signal ends it cleanly, with a
// status that says so, and the run's settings are saved.  A second signal
// at once (a session's end sends SIGTERM and SIGHUP together; Ctrl+C twice)
// ends it as the first alone does.
TEST_F(StartupProcess, SignalsEndTheRunningProgram)
{
    struct Case {
        int sig, thenSig;
    };
    for (const Case c : {Case{SIGTERM, 0}, Case{SIGINT, 0}, Case{SIGTERM, SIGHUP}, Case{SIGINT, SIGINT}}) {
        SCOPED_TRACE(testing::Message() << c.sig << " " << c.thenSig);
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        QString db;
        if (c.thenSig) {
            QDir().mkpath(home + "/BackUp");
            db = home + "/BackUp/crm_17.12.2026 (10-29-46).fdb";
            ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, db));
            QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
            writeIni("[Server]\nDatabase=" + db.toUtf8() + "\n");
        } else {
            makeDatabase("QZ-Demo.fdb");
            db = home + "/QZ-Demo.fdb";
            writeIni("");
        }
        const Outcome r = runQz(
            c.sig, [&](qint64 pid) { return traced("the message loop runs") && hasOpen(pid, db); }, c.thenSig);
        ASSERT_GE(r.endedAfter, 0) << "ended before the signal: " << r.status << " " << r.errors.toStdString();
        EXPECT_EQ(r.status, 128 + c.sig) << r.errors.toStdString();
        EXPECT_LT(r.endedAfter, 6000);
        std::fprintf(stderr, "ended %lld ms after the signal\n", static_cast<long long>(r.endedAfter));
        // The settings file is whole and for its owner only, with the grid
        // layouts the end writes and the database it was started on.
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(home + "/qz.ini").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
        QFile ini(home + "/qz.ini");
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(ini.readAll());
        EXPECT_TRUE(text.contains("[DBGrid_Main]")) << text.toStdString() << r.errors.toStdString();
        if (c.thenSig) {
            EXPECT_TRUE(text.contains("Database=" + db + "\n")) << text.toStdString();
        }
    }
}

TEST_F(StartupProcess, SignalEndsTheProgramWhileTheServerWindowIsOpen)
{
    writeIni("[Server]\nMode=net\nIP=127.0.0.1/1\nDatabase=nothing\n");
    const Outcome r = runQz(SIGTERM, [this](qint64) { return traced("the server window opens"); });
    ASSERT_GE(r.endedAfter, 0) << "ended before the signal: " << r.status << " " << r.errors.toStdString();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.errors.toStdString();
    EXPECT_LT(r.endedAfter, 6000);
}

// A client list whose select never ends (a view over a procedure that
// turns out a row now and then): a signal during the start-up's fetch ends
// the run within the bound, with its status and without a message about the
// list.
TEST_F(StartupProcess, SignalEndsTheProgramDuringTheStartupFetch)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        writeIni("");
        makeDatabase("qz-demo.FDB");
        {
            fb::Database db;
            qztest::configure(db, qztest::Mode::Embedded, home + "/qz-demo.FDB");
            db.connect();
            QString refs;
            for (const char *t : {"cities id_city city", "country id_country country", "regions id_region region",
                                  "levels id_level name", "list1 id_name name", "list2 id_name name",
                                  "list3 id_name name", "staffs id_staff staff", "okrug id_okrug okrug",
                                  "district id_district district", "metro id_metro metro"}) {
                const QStringList w = QString::fromLatin1(t).split(' ');
                refs += QStringLiteral("create table %1 (%2 integer, %3 varchar(60));\n").arg(w[0], w[1], w[2]);
            }
            fb::Script::run(db, refs + QStringLiteral(R"(
                create table types (id_type integer, type2 varchar(60));
                set term ^;
                create procedure endless returns (id_client integer, inn double precision, name_small varchar(60),
                    id_type integer, id_list1 integer, id_list2 integer, id_list3 integer, id_city integer,
                    u_id_city integer, id_country integer, id_level integer, id_region integer, id_staff integer,
                    id_okrug integer, id_district integer, id_metro integer, u_id_okrug integer,
                    u_id_district integer, u_id_metro integer) as
                declare i bigint = 0;
                begin
                  id_type = 1; id_list1 = 1; id_list2 = 1; id_list3 = 1; id_city = 1; u_id_city = 1;
                  id_country = 1; id_level = 1; id_region = 1; id_staff = 1; id_okrug = 1; id_district = 1;
                  id_metro = 1; u_id_okrug = 1; u_id_district = 1; u_id_metro = 1;
                  while (1 = 1) do begin
                    i = i + 1;
                    if (mod(i, 100000) = 0) then begin
                      id_client = i / 100000; inn = i; name_small = 'Клиент ' || i;
                      suspend;
                    end
                  end
                end^
                set term ;^
                create view clients as select * from endless;
            )"));
            db.disconnect();
        }
        const QString db = home + "/qz-demo.FDB";
        const Outcome r = runQz(sig, [&](qint64 pid) { return hasOpen(pid, db); });
        ASSERT_GE(r.endedAfter, 0) << "ended before the signal: " << r.status << " " << r.errors.toStdString();
        EXPECT_EQ(r.status, 128 + sig) << r.errors.toStdString();
        EXPECT_LT(r.endedAfter, 5000);
        EXPECT_FALSE(r.errors.contains(QString::fromUtf8("списк"))) << r.errors.toStdString();
        std::fprintf(stderr, "ended %lld ms after the signal\n", static_cast<long long>(r.endedAfter));
        // The settings file is whole, and the database opens.
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(home + "/qz.ini").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
        fb::Database check;
        qztest::configure(check, qztest::Mode::Embedded, db);
        EXPECT_NO_THROW(check.connect());
    }
}

}  // namespace
