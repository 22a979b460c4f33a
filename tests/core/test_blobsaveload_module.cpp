// The server file module on its own: a copy of it loaded from a scratch
// folder with a configuration file of the test's making, called the way the
// engine calls it.
#include <ibase.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr long long kLimit = 209715200LL;

// A blob as the engine hands it over: segments read from or written to a
// byte array.
struct FakeBlob {
    QByteArray data;
    qsizetype pos = 0;
    bool nulled = false;
    blobcallback cb{};

    static ISC_SHORT get(void *h, ISC_UCHAR *buf, ISC_USHORT size, ISC_USHORT *got)
    {
        auto *b = static_cast<FakeBlob *>(h);
        const qsizetype n = std::min<qsizetype>(size, b->data.size() - b->pos);
        memcpy(buf, b->data.constData() + b->pos, static_cast<size_t>(n));
        b->pos += n;
        *got = static_cast<ISC_USHORT>(n);
        return b->pos < b->data.size() ? 1 : 0;
    }
    static void put(void *h, const ISC_UCHAR *buf, ISC_USHORT len)
    {
        static_cast<FakeBlob *>(h)->data.append(reinterpret_cast<const char *>(buf), len);
    }
    explicit FakeBlob(const QByteArray &d = {}) : data(d)
    {
        cb.blob_get_segment = &FakeBlob::get;
        cb.blob_put_segment = &FakeBlob::put;
        cb.blob_handle = this;
        cb.blob_total_length = static_cast<ISC_LONG>(d.size());
    }
};

using LoadFn = blobcallback *(*)(const char *, blobcallback *);
using SaveFn = ISC_LONG (*)(blobcallback *, const char *);
using PathFn = ISC_LONG (*)(const char *);
using ListFn = blobcallback *(*)(const char *, const char *, blobcallback *);

class BlobModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        moduleDir = root + "/module";
        allowed = root + "/allowed";
        outside = root + "/outside";
        for (const QString &d : {moduleDir, allowed, outside})
            QDir().mkpath(d);
        ASSERT_TRUE(QFile::copy(QStringLiteral(BLOBSAVELOAD_MODULE), moduleDir + "/blobsaveload.so"));
        handle = dlopen(QFile::encodeName(moduleDir + "/blobsaveload.so").constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        load = reinterpret_cast<LoadFn>(dlsym(handle, "LoadBLOBFromFile"));
        save = reinterpret_cast<SaveFn>(dlsym(handle, "SaveBLOBToFile"));
        del = reinterpret_cast<PathFn>(dlsym(handle, "ServerDeleteFile"));
        exists = reinterpret_cast<PathFn>(dlsym(handle, "ServerFileExists"));
        list = reinterpret_cast<ListFn>(dlsym(handle, "GetBLOBDirList"));
        ASSERT_TRUE(load && save && del && exists && list);
        writeFile(outside + "/secret.txt", "secret");
        writeConf(allowed.toUtf8() + "\n", 0644);
    }
    void TearDown() override
    {
        if (handle)
            dlclose(handle);
    }

    static void writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void writeConf(const QByteArray &text, mode_t mode)
    {
        const QString conf = moduleDir + "/blobsaveload.conf";
        QFile::remove(conf);
        writeFile(conf, "# test\n" + text);
        ::chmod(QFile::encodeName(conf).constData(), mode);
    }
    // Paths go to the module in WIN1251; the tests use ASCII names.
    static QByteArray arg(const QString &p) { return p.toLatin1(); }

    QByteArray loadFrom(const QString &p, bool *isNull)
    {
        FakeBlob b;
        load(arg(p).constData(), &b.cb);
        *isNull = b.cb.blob_handle == nullptr;
        return b.data;
    }
    long saveTo(const QString &p, const QByteArray &data)
    {
        FakeBlob b(data);
        return save(&b.cb, arg(p).constData());
    }

    QTemporaryDir tmp;
    QString root, moduleDir, allowed, outside;
    void *handle = nullptr;
    LoadFn load = nullptr;
    SaveFn save = nullptr;
    PathFn del = nullptr, exists = nullptr;
    ListFn list = nullptr;
};

TEST_F(BlobModule, WorksInTheConfiguredFoldersOnly)
{
    EXPECT_EQ(saveTo(allowed + "\\a\\b\\f.txt", "payload"), 7);
    bool isNull = true;
    EXPECT_EQ(loadFrom(allowed + "/a/b/f.txt", &isNull), "payload");
    EXPECT_FALSE(isNull);
    EXPECT_EQ(exists(arg(allowed + "/a/b/f.txt").constData()), 1);

    ASSERT_TRUE(QFile::link(outside, allowed + "/out"));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", allowed + "/secret-link.txt"));
    const QStringList refused{
        outside + "/secret.txt",
        allowed + "/../outside/secret.txt",
        allowed + "/out/secret.txt",
        allowed + "/secret-link.txt",
        "secret.txt",
        moduleDir + "/blobsaveload.conf",
        moduleDir + "/blobsaveload.so",
        allowed + "x/secret.txt",  // a folder whose name only begins like the allowed one
    };
    for (const QString &p : refused) {
        SCOPED_TRACE(p.toStdString());
        loadFrom(p, &isNull);
        EXPECT_TRUE(isNull);
        EXPECT_EQ(saveTo(p, "evil"), 0);
        EXPECT_EQ(exists(arg(p).constData()), 0);
        EXPECT_EQ(del(arg(p).constData()), 0);
    }
    QFile conf(moduleDir + "/blobsaveload.conf");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_FALSE(conf.readAll().contains("evil"));
    QFile secret(outside + "/secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "secret");
    EXPECT_FALSE(QFileInfo::exists(outside + "/x"));

    // The folder list stays inside as well.
    FakeBlob listed;
    list(arg(allowed + "/out").constData(), "*.*", &listed.cb);
    EXPECT_EQ(listed.cb.blob_handle, nullptr);
    FakeBlob inside;
    list(arg(allowed + "/a/b").constData(), "*.*", &inside.cb);
    EXPECT_EQ(inside.data, arg(allowed + "/a/b/f.txt\n"));

    EXPECT_EQ(del(arg(allowed + "/a/b/f.txt").constData()), 1);
    EXPECT_FALSE(QFileInfo::exists(allowed + "/a/b/f.txt"));
}

// A mask that ends in a separator lists the folders of the folder: never
// its files, never a link to a folder; one that ends in two lists every
// entry, whatever it is (links, dangling or not, and pipes too), never
// following a link; a folder that is not there or lies outside is refused
// as for the files.
TEST_F(BlobModule, FoldersOrEveryEntryAreListedByMasksEndingInSeparators)
{
    for (const char *d : {"/c/000007", "/c/000009/inner", "/c/other"})
        QDir().mkpath(allowed + d);
    writeFile(allowed + "/c/000008", "a file");
    ASSERT_TRUE(QFile::link(outside, allowed + "/c/000006"));
    ASSERT_TRUE(QFile::link(outside + "/gone.fdb", allowed + "/c/0-gone.fdb"));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", allowed + "/c/0-secret.fdb"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(allowed + "/c/0-pipe").constData(), 0600), 0);
    struct Case {
        QString folder;
        const char *mask;
        bool refused;
        QByteArray listed;
    };
    const QByteArray c = arg(allowed + "/c");
    const Case cases[] = {
        {allowed + "/c", "*\\", false, c + "/000007\n" + c + "/000009\n" + c + "/other\n"},
        {allowed + "/c", "*/", false, c + "/000007\n" + c + "/000009\n" + c + "/other\n"},
        {allowed + "\\c", "0*\\", false, arg(allowed + "\\c") + "\\000007\n" + arg(allowed + "\\c") + "\\000009\n"},
        {allowed + "/c/000007", "*\\", false, ""},
        {allowed + "/c", "*.*", false, c + "/000008\n"},
        {allowed + "/missing", "*\\", true, ""},
        {allowed + "/c/000006", "*\\", true, ""},
        {outside, "*\\", true, ""},
        {allowed + "/c", "a/*\\", true, ""},
        {allowed + "/c", "*\\\\", false,
         c + "/0-gone.fdb\n" + c + "/0-pipe\n" + c + "/0-secret.fdb\n" + c + "/000006\n" + c + "/000007\n" + c +
             "/000008\n" + c + "/000009\n" + c + "/other\n"},
        {allowed + "/c", "0-*//", false, c + "/0-gone.fdb\n" + c + "/0-pipe\n" + c + "/0-secret.fdb\n"},
        {allowed + "/c", "*.FDB\\/", false, c + "/0-gone.fdb\n" + c + "/0-secret.fdb\n"},
        {allowed + "/c/000006", "*\\\\", true, ""},
        {outside, "*\\\\", true, ""},
        {allowed + "/c", "\\\\", true, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.folder.toStdString() + " " + k.mask);
        FakeBlob listed;
        list(arg(k.folder).constData(), k.mask, &listed.cb);
        EXPECT_EQ(listed.cb.blob_handle == nullptr, k.refused);
        EXPECT_EQ(listed.data, k.listed);
    }
}

TEST_F(BlobModule, NothingIsAllowedWithoutASoundConfiguration)
{
    writeFile(allowed + "/f.txt", "data");
    struct Case {
        const char *what;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"missing", [&] { QFile::remove(moduleDir + "/blobsaveload.conf"); }},
        {"writable by others", [&] { writeConf(allowed.toUtf8() + "\n", 0666); }},
        {"writable by the group", [&] { writeConf(allowed.toUtf8() + "\n", 0664); }},
        {"a link",
         [&] {
             QFile::remove(moduleDir + "/blobsaveload.conf");
             writeFile(root + "/other.conf", allowed.toUtf8() + "\n");
             QFile::link(root + "/other.conf", moduleDir + "/blobsaveload.conf");
         }},
        {"the whole disk", [&] { writeConf("/\n", 0644); }},
        {"relative folders", [&] { writeConf("allowed\n.\n", 0644); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        bool isNull = false;
        loadFrom(allowed + "/f.txt", &isNull);
        EXPECT_TRUE(isNull);
        EXPECT_EQ(saveTo(allowed + "/g.txt", "x"), 0);
        EXPECT_EQ(exists(arg(allowed + "/f.txt").constData()), 0);
        EXPECT_FALSE(QFileInfo::exists(allowed + "/g.txt"));
    }
}

// A folder on the way swapped for a link to the outside while calls run:
// no call reads the secret or writes outside.
TEST_F(BlobModule, LinksSwappedDuringCallsNeverLeadOut)
{
    QDir().mkpath(allowed + "/real");
    writeFile(allowed + "/real/secret.txt", "inside");
    std::atomic<bool> stop{false};
    const QByteArray real = QFile::encodeName(allowed + "/real");
    const QByteArray link = QFile::encodeName(allowed + "/swap");
    const QByteArray out = QFile::encodeName(outside);
    std::thread swapper([&] {
        while (!stop) {
            ::unlink(link.constData());
            ::symlink(out.constData(), link.constData());
            ::unlink(link.constData());
            ::rename(real.constData(), link.constData());
            ::rename(link.constData(), real.constData());
        }
    });
    int readInside = 0;
    for (int i = 0; i < 400; ++i) {
        bool isNull = true;
        const QByteArray got = loadFrom(allowed + "/swap/secret.txt", &isNull);
        EXPECT_NE(got, "secret");
        if (!isNull && got == "inside")
            ++readInside;
        saveTo(allowed + "/swap/written.txt", "w");
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(QFileInfo::exists(outside + "/written.txt"));
    QFile secret(outside + "/secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "secret");
}

TEST_F(BlobModule, FilesOverTheLimitAreRefusedAndNothingIsWritten)
{
    // Reading: a sparse file one byte over the limit gives no result.
    const QString big = allowed + "/big.bin";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kLimit + 1));
    }
    bool isNull = false;
    loadFrom(big, &isNull);
    EXPECT_TRUE(isNull);

    // Writing: a blob that says it is over the limit writes nothing, and an
    // existing file stays as it was.
    writeFile(allowed + "/keep.txt", "old");
    FakeBlob b(QByteArray("tiny"));
    b.cb.blob_total_length = static_cast<ISC_LONG>(kLimit + 1);
    EXPECT_EQ(save(&b.cb, arg(allowed + "/keep.txt").constData()), 0);
    QFile keep(allowed + "/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), "old");
    // No temporary file is left behind.
    EXPECT_EQ(QDir(allowed).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

}  // namespace

namespace {

QByteArray listOf(ListFn list, const QByteArray &folder, const char *mask, bool *isNull)
{
    FakeBlob b;
    list(folder.constData(), mask, &b.cb);
    *isNull = b.cb.blob_handle == nullptr;
    return b.data;
}

// A hard link inside an allowed folder to a file outside it: the same file
// under a second name.  No function reads, replaces, deletes or lists it;
// the file outside keeps its text.
TEST_F(BlobModule, FilesWithASecondLinkAreNeverTouched)
{
    const QByteArray secret = QFile::encodeName(outside + "/secret.txt");
    const QByteArray linked = QFile::encodeName(allowed + "/linked.txt");
    ASSERT_EQ(::link(secret.constData(), linked.constData()), 0) << strerror(errno);
    writeFile(allowed + "/plain.txt", "plain");

    bool isNull = false;
    EXPECT_EQ(loadFrom(allowed + "/linked.txt", &isNull), QByteArray());
    EXPECT_TRUE(isNull);
    EXPECT_EQ(exists(arg(allowed + "/linked.txt").constData()), 0);
    EXPECT_EQ(saveTo(allowed + "/linked.txt", "overwritten"), 0);
    EXPECT_EQ(del(arg(allowed + "/linked.txt").constData()), 0);
    EXPECT_TRUE(QFileInfo::exists(allowed + "/linked.txt"));
    const QByteArray listed = listOf(list, arg(allowed), "*.*", &isNull);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(listed, arg(allowed) + "/plain.txt\n");
    QFile f(outside + "/secret.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "secret");

    // Once the second link is gone the file is an ordinary one again.
    ASSERT_EQ(::unlink(secret.constData()), 0);
    EXPECT_EQ(loadFrom(allowed + "/linked.txt", &isNull), "secret");
    EXPECT_FALSE(isNull);
}

// The list is one name a line: a name holding a line feed or a carriage
// return is neither made nor listed.
TEST_F(BlobModule, NamesWithLineBreaksAreNeitherMadeNorListed)
{
    writeFile(allowed + "/a.txt", "a");
    for (const char *name : {"/x\nb.txt", "/x\rb.txt", "/x\r\nb.txt", "/sub\n/c.txt"}) {
        SCOPED_TRACE(QByteArray(name).toPercentEncoding().toStdString());
        const QByteArray path = arg(allowed) + name;
        FakeBlob b(QByteArray("forged"));
        EXPECT_EQ(save(&b.cb, path.constData()), 0);
        bool isNull = false;
        FakeBlob l;
        load(path.constData(), &l.cb);
        EXPECT_TRUE(l.cb.blob_handle == nullptr);
        EXPECT_EQ(exists(path.constData()), 0);
        // Made by someone else: still not listed, read or deleted.
        if (!QByteArray(name).contains("sub")) {
            writeFile(QFile::decodeName(path), "forged");
            EXPECT_EQ(listOf(list, arg(allowed), "*.txt", &isNull), arg(allowed) + "/a.txt\n");
            EXPECT_FALSE(isNull);
            EXPECT_EQ(del(path.constData()), 0);
            ASSERT_TRUE(QFile::remove(QFile::decodeName(path)));
        }
    }
    // A folder named with a line break is refused as a whole.
    QDir().mkpath(allowed + "/d\nx");
    bool isNull = false;
    listOf(list, arg(allowed) + "/d\nx", "*.*", &isNull);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(QDir(allowed).entryList(QDir::Files), QStringList{"a.txt"});
}

}  // namespace
