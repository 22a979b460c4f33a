// A program of the embedded engine for the engine-files tests, started with
// the lock folder the test gives it (FIREBIRD_LOCK):
//   attach <database>     attaches and detaches; "attached" or the error
//   keep <database>       attaches and keeps the engine until its input ends
//   hold <file>           takes the trace storage's mutex in <file> and
//                         gives it up when its input ends
#include "fbdb.h"
#include "fbenginefiles.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int hold(const char *file)
{
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(file);
        return 2;
    }
    void *at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }
    auto *mutex = reinterpret_cast<pthread_mutex_t *>(static_cast<char *>(at) + fb::kTraceStorageMutexOffset);
    if (pthread_mutex_lock(mutex) != 0)
        return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    pthread_mutex_unlock(mutex);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const char *mode = argv[1];
    if (std::strcmp(mode, "hold") == 0)
        return hold(argv[2]);
    fb::Database db;
    db.setDatabaseName(QString::fromLocal8Bit(argv[2]));
    db.setUser(QStringLiteral("SYSDBA"));
    try {
        db.connect();
    } catch (const fb::Error &e) {
        std::printf("%s\n", e.message().toUtf8().constData());
        std::fflush(stdout);
        _exit(1);
    }
    std::printf("attached\n");
    std::fflush(stdout);
    if (std::strcmp(mode, "keep") == 0) {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
    }
    db.disconnect();
    return 0;
}
