// Backup and restore through the Firebird services manager.
#include "fbdb.h"
#include "fbenginefiles.h"
#include "fbstatement.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace fb {

namespace {

class ServiceBuffer {
public:
    void byte(char c) { b_.push_back(c); }
    void str2(char code, const QString &s)  // 2-byte length (start SPB)
    {
        QByteArray v = s.toUtf8();
        b_.push_back(code);
        unsigned short n = static_cast<unsigned short>(v.size());
        b_.push_back(static_cast<char>(n & 0xff));
        b_.push_back(static_cast<char>(n >> 8));
        b_.append(v.constData(), v.size());
    }
    void str1(char code, const QString &s)  // 1-byte length (attach SPB)
    {
        QByteArray v = s.toUtf8().left(255);
        b_.push_back(code);
        b_.push_back(static_cast<char>(v.size()));
        b_.append(v.constData(), v.size());
    }
    void int4(char code, uint32_t v)
    {
        b_.push_back(code);
        for (int i = 0; i < 4; ++i)
            b_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    const std::string &data() const { return b_; }

private:
    std::string b_;
};

class Service {
public:
    explicit Service(const ServiceLogin &login)
    {
        QString name = login.host.isEmpty() ? QStringLiteral("service_mgr") : login.host + QStringLiteral(":service_mgr");
        ServiceBuffer spb;
        spb.byte(isc_spb_version);
        spb.byte(isc_spb_current_version);
        if (!login.user.isEmpty())
            spb.str1(isc_spb_user_name, login.user);
        if (!login.password.isEmpty())
            spb.str1(isc_spb_password, login.password);
        QByteArray n = name.toUtf8();
        // The embedded engine's services: as its attach (see fbenginefiles.cpp).
        if (login.host.isEmpty()) {
            if (const QString problem = clearDeadTraceStorage(); !problem.isEmpty())
                throw Error(problem);
        }
        ISC_STATUS_ARRAY st;
        if (isc_service_attach(st, static_cast<unsigned short>(n.size()), n.constData(), &h_,
                               static_cast<unsigned short>(spb.data().size()), spb.data().data())) {
            h_ = 0;
            check(st);
        }
    }
    ~Service()
    {
        if (h_) {
            ISC_STATUS_ARRAY st;
            isc_service_detach(st, &h_);
        }
    }
    void start(const ServiceBuffer &req)
    {
        ISC_STATUS_ARRAY st;
        check((isc_service_start(st, &h_, nullptr, static_cast<unsigned short>(req.data().size()), req.data().data()), st));
    }
    // Reads the service output line by line until it ends.  Errors of the
    // service itself arrive in the status vector of the query.
    void drain(const std::function<void(const QString &)> &verbose)
    {
        char request = isc_info_svc_line;
        std::vector<char> buf(16384);
        for (;;) {
            ISC_STATUS_ARRAY st;
            if (isc_service_query(st, &h_, nullptr, 0, nullptr, 1, &request, static_cast<unsigned short>(buf.size()),
                                  buf.data())) {
                awaitEnd();
                check(st);
            }
            const char *p = buf.data();
            if (*p != isc_info_svc_line)
                return;
            ++p;
            unsigned short len = static_cast<unsigned short>(isc_vax_integer(p, 2));
            p += 2;
            if (len == 0) {
                // No line now: the service has finished, or a busy engine
                // has not written the next line within the query's wait.
                if (running())
                    continue;
                return;
            }
            if (verbose)
                verbose(QString::fromUtf8(p, len));
        }
    }

private:
    // A service that failed is still winding up as its failure is reported:
    // gbak detaches the database it worked on (the embedded engine does it
    // in a thread of this process).  Until it has, its files are not free,
    // and a process that ended meanwhile would take the engine down under
    // that thread.  So the failure is reported once the service has ended
    // (at most about a minute; a service that cannot be asked any more has
    // ended as far as this side can tell).
    void awaitEnd()
    {
        using namespace std::chrono_literals;
        for (int i = 0; i < 6000; ++i) {
            char request = isc_info_svc_running;
            char buf[16] = {};
            ISC_STATUS_ARRAY st;
            if (isc_service_query(st, &h_, nullptr, 0, nullptr, 1, &request, sizeof buf, buf))
                return;
            if (!(buf[0] == isc_info_svc_running && isc_vax_integer(buf + 1, 4) != 0))
                return;
            std::this_thread::sleep_for(10ms);
        }
    }
    bool running()
    {
        char request = isc_info_svc_running;
        char buf[16] = {};
        ISC_STATUS_ARRAY st;
        if (isc_service_query(st, &h_, nullptr, 0, nullptr, 1, &request, sizeof buf, buf))
            check(st);
        return buf[0] == isc_info_svc_running && isc_vax_integer(buf + 1, 4) != 0;
    }
    isc_svc_handle h_ = 0;
};

// The services report some failures only in their output (the engine writes
// the error itself to its console): a run counts as done when gbak printed
// its closing line.
void requireFinished(const QStringList &lines, const QString &closing, const QString &what)
{
    QStringList errors = lines.filter(QStringLiteral("ERROR:"));
    bool finished = false;
    for (const QString &l : lines)
        if (l.contains(closing))
            finished = true;
    if (finished && errors.isEmpty())
        return;
    QStringList tail = errors.isEmpty() ? lines.mid(std::max<qsizetype>(0, lines.size() - 3)) : errors;
    throw Error(what + (tail.isEmpty() ? QString() : QStringLiteral(":\n") + tail.join('\n')));
}

}  // namespace

void detachConsoleInput()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fd == STDIN_FILENO) {
        ::fcntl(fd, F_SETFD, 0);  // standard input was closed: kept for children too
        return;
    }
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
}

void backupDatabase(const ServiceLogin &login, const QString &dbPath, const QString &backupFile,
                    const std::function<void(const QString &line)> &verbose)
{
    Service svc(login);
    ServiceBuffer req;
    req.byte(isc_action_svc_backup);
    req.str2(isc_spb_dbname, dbPath);
    req.str2(isc_spb_bkp_file, backupFile);
    req.byte(isc_spb_verbose);
    svc.start(req);
    QStringList lines;
    svc.drain([&](const QString &line) {
        lines << line;
        if (verbose)
            verbose(line);
    });
    requireFinished(lines, QStringLiteral("closing file, committing, and finishing"),
                    QStringLiteral("Резервное копирование не завершено"));
}

void restoreDatabase(const ServiceLogin &login, const QString &backupFile, const QString &dbPath, bool replace,
                     const std::function<void(const QString &line)> &verbose, int pageSize)
{
    Service svc(login);
    ServiceBuffer req;
    req.byte(isc_action_svc_restore);
    req.str2(isc_spb_bkp_file, backupFile);
    req.str2(isc_spb_dbname, dbPath);
    req.int4(isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
    if (pageSize > 0)
        req.int4(isc_spb_res_page_size, static_cast<uint32_t>(pageSize));
    req.byte(isc_spb_verbose);
    svc.start(req);
    QStringList lines;
    svc.drain([&](const QString &line) {
        lines << line;
        if (verbose)
            verbose(line);
    });
    // A backup cut short: gbak meets the end of the file and stops, saying
    // so only on the server's console; its output just ends (on the
    // progress line of the table it was restoring).  No usable backup.
    const bool finished = !lines.filter(QStringLiteral("finishing, closing, and going home")).isEmpty();
    if (!finished && lines.filter(QStringLiteral("ERROR:")).isEmpty() && !lines.isEmpty()) {
        Error e(QStringLiteral("Файл резервной копии обрывается, не дойдя до конца копии (он обрезан); последнее, что "
                               "из него прочитано: %1")
                    .arg(lines.last().trimmed()),
                0, isc_gbak_unexp_eof);
        e.setCodes({isc_gbak_unexp_eof});
        throw e;
    }
    requireFinished(lines, QStringLiteral("finishing, closing, and going home"),
                    QStringLiteral("Восстановление базы данных не завершено"));
}

}  // namespace fb
