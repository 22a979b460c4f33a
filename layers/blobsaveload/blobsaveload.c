/*
 * blobsaveload: server file functions for SQL.
 *
 *   LoadBLOBFromFile(path, blob)          the file's contents; null when the
 *                                         file cannot be read
 *   SaveBLOBToFile(blob, path)            writes (creates or replaces) the file
 *                                         and any missing folders; returns
 *                                         the number of bytes written (1 for
 *                                         an empty file), 0 when nothing was
 *                                         written
 *   ServerDeleteFile(path)                1 when the file was deleted, else 0
 *   GetBLOBDirList(folder, mask, blob)    the files of the folder that match
 *                                         the mask ("*.gbk", "*.*"), one full
 *                                         path a line ("\n"), sorted; empty
 *                                         when none; null for a folder that
 *                                         is refused or cannot be read
 *   ServerFileExists(path)                1 when the file exists (and is one
 *                                         the module may touch), else 0
 *
 * The functions only ever touch the folders of the databases that this
 * process has open: the folder holding a database file and everything below
 * it.  A path must be absolute, may use "\" or "/" between its parts, must
 * not contain a ".." part, and must not lead out of those folders through a
 * symbolic link.  Database files themselves (anything that starts with a
 * database header page) are never read, written or deleted, and the folder
 * of the server's security database is not one of the allowed folders.
 *
 * Text arguments arrive in WIN1251 (the declarations say so); file names on
 * disk are UTF-8, and the list that GetBLOBDirList returns is WIN1251 again.
 */

#include <ibase.h>

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

#define MAX_ROOTS 64
#define IO_CHUNK 32768

/* ------------------------------------------------------------ WIN1251 */

/* Unicode of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.  The one
   unassigned byte 0x98 maps to U+0098. */
static const unsigned short cp1251_80[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

static unsigned cp1251_char(unsigned char b)
{
    if (b < 0x80)
        return b;
    if (b >= 0xC0)
        return 0x0410 + (b - 0xC0);
    return cp1251_80[b - 0x80];
}

/* Returns 0 on success, -1 when out is too small. */
static int cp1251_to_utf8(const char *in, char *out, size_t outsz)
{
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p; ++p) {
        unsigned u = cp1251_char(*p);
        if (u < 0x80) {
            if (o + 1 >= outsz)
                return -1;
            out[o++] = (char)u;
        } else if (u < 0x800) {
            if (o + 2 >= outsz)
                return -1;
            out[o++] = (char)(0xC0 | (u >> 6));
            out[o++] = (char)(0x80 | (u & 0x3F));
        } else {
            if (o + 3 >= outsz)
                return -1;
            out[o++] = (char)(0xE0 | (u >> 12));
            out[o++] = (char)(0x80 | ((u >> 6) & 0x3F));
            out[o++] = (char)(0x80 | (u & 0x3F));
        }
    }
    out[o] = 0;
    return 0;
}

static int unicode_to_cp1251(unsigned u)
{
    if (u < 0x80)
        return (int)u;
    if (u >= 0x0410 && u <= 0x044F)
        return (int)(0xC0 + (u - 0x0410));
    for (int i = 0; i < 64; ++i)
        if (cp1251_80[i] == u)
            return 0x80 + i;
    return -1;
}

/* UTF-8 to WIN1251; returns the length, or -1 for a name that WIN1251
   cannot hold (or invalid UTF-8, or out too small). */
static int utf8_to_cp1251(const char *in, char *out, size_t outsz)
{
    size_t o = 0;
    const unsigned char *p = (const unsigned char *)in;
    while (*p) {
        unsigned u;
        int extra;
        if (*p < 0x80) {
            u = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            u = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            u = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            u = *p & 0x07;
            extra = 3;
        } else {
            return -1;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return -1;
            u = (u << 6) | (*p & 0x3F);
        }
        int b = unicode_to_cp1251(u);
        if (b < 0 || o + 1 >= outsz)
            return -1;
        out[o++] = (char)b;
    }
    out[o] = 0;
    return (int)o;
}

/* ------------------------------------------------------ database files */

/* A Firebird database starts with its header page: page type 1, the page
   size at offset 16 and the on-disk structure version, with its Firebird
   flag, at offset 18. */
static int is_database_header(const unsigned char *h, ssize_t n)
{
    if (n < 20 || h[0] != 1)
        return 0;
    uint16_t page_size, ods;
    memcpy(&page_size, h + 16, 2);
    memcpy(&ods, h + 18, 2);
    if (!(ods & 0x8000))
        return 0;
    return page_size >= 1024 && page_size <= 32768 && (page_size & (page_size - 1)) == 0;
}

static int fd_is_database(int fd)
{
    unsigned char h[32];
    ssize_t n = pread(fd, h, sizeof h, 0);
    return is_database_header(h, n);
}

static int is_security_database(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t len = strlen(base);
    return strncasecmp(base, "security", 8) == 0 && len > 4 && strcasecmp(base + len - 4, ".fdb") == 0;
}

/* The folders of the databases this process has open. */
static int collect_roots(char roots[][PATH_MAX], int max)
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 0;
    const int own = dirfd(d);
    struct dirent *e;
    while ((e = readdir(d)) != NULL && count < max) {
        if (!isdigit((unsigned char)e->d_name[0]))
            continue;
        int fd = atoi(e->d_name);
        if (fd == own)
            continue;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1024)
            continue;
        char link[64], path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n <= 0 || path[0] != '/')
            continue;
        path[n] = 0;
        if (strstr(path, " (deleted)") != NULL || is_security_database(path))
            continue;
        /* A fresh descriptor: the engine's own may not allow plain reads. */
        int probe = open(link, O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            continue;
        int isdb = fd_is_database(probe);
        close(probe);
        if (!isdb)
            continue;
        char *slash = strrchr(path, '/');
        if (slash == path)
            continue; /* a database in "/" does not make the whole disk ours */
        *slash = 0;
        int dup = 0;
        for (int i = 0; i < count; ++i)
            if (strcmp(roots[i], path) == 0)
                dup = 1;
        if (!dup)
            strcpy(roots[count++], path);
    }
    closedir(d);
    return count;
}

/* ----------------------------------------------------------------- paths */

/* The WIN1251 argument as an absolute UTF-8 path without ".", "..", empty
   parts or a trailing "/".  Returns 0, or -1 for a refused path. */
static int normalise_path(const char *arg, char *out, size_t outsz)
{
    char utf8[PATH_MAX];
    if (!arg || !*arg || cp1251_to_utf8(arg, utf8, sizeof utf8) != 0)
        return -1;
    for (char *p = utf8; *p; ++p)
        if (*p == '\\')
            *p = '/';
    if (utf8[0] != '/')
        return -1;
    size_t o = 0;
    char *save = NULL;
    for (char *part = strtok_r(utf8, "/", &save); part; part = strtok_r(NULL, "/", &save)) {
        if (strcmp(part, ".") == 0)
            continue;
        if (strcmp(part, "..") == 0)
            return -1;
        size_t len = strlen(part);
        if (o + 1 + len + 1 > outsz)
            return -1;
        out[o++] = '/';
        memcpy(out + o, part, len);
        o += len;
    }
    if (o == 0)
        return -1;
    out[o] = 0;
    return 0;
}

/* The path with every symbolic link of its existing part resolved; parts
   that do not exist yet are appended as they are.  Returns 0 or -1. */
static int resolve_path(const char *path, char *out, size_t outsz)
{
    char prefix[PATH_MAX];
    size_t len = strlen(path);
    if (len >= sizeof prefix)
        return -1;
    memcpy(prefix, path, len + 1);
    size_t cut = len;
    for (;;) {
        char real[PATH_MAX];
        if (realpath(prefix, real) != NULL) {
            size_t rl = strlen(real);
            const char *rest = path + cut;
            if (rl == 1)
                rl = 0; /* "/" */
            if (rl + strlen(rest) + 1 > outsz)
                return -1;
            memcpy(out, real, rl);
            strcpy(out + rl, rest);
            if (!out[0])
                strcpy(out, "/");
            return 0;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return -1;
        char *slash = strrchr(prefix, '/');
        if (!slash)
            return -1;
        if (slash == prefix) {
            strcpy(prefix, "/");
            cut = 0;
            continue;
        }
        *slash = 0;
        cut = (size_t)(slash - prefix);
    }
}

/* 1 when path is below one of the roots (or is a root itself, when
   allowRoot is set). */
static int inside_roots(const char *path, int allowRoot)
{
    /* On the heap: the engine's threads may have small stacks. */
    char(*roots)[PATH_MAX] = malloc(sizeof(char[MAX_ROOTS][PATH_MAX]));
    if (!roots)
        return 0;
    int n = collect_roots(roots, MAX_ROOTS);
    int found = 0;
    for (int i = 0; i < n && !found; ++i) {
        size_t rl = strlen(roots[i]);
        if (strncmp(path, roots[i], rl) != 0)
            continue;
        if (path[rl] == '/' && path[rl + 1] != 0)
            found = 1;
        else if (allowRoot && path[rl] == 0)
            found = 1;
    }
    free(roots);
    return found;
}

/* The resolved path for an argument, or -1 when it is refused. */
static int confined_path(const char *arg, char *out, size_t outsz, int allowRoot)
{
    char norm[PATH_MAX];
    if (normalise_path(arg, norm, sizeof norm) != 0)
        return -1;
    if (resolve_path(norm, out, outsz) != 0)
        return -1;
    return inside_roots(out, allowRoot) ? 0 : -1;
}

/* Opens an existing regular file for reading, never through a link and
   never a database. */
static int open_plain_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd_is_database(fd)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

/* Creates the missing folders of the file's path; none of them may be a
   link.  Returns 0 or -1. */
static int make_parent_folders(const char *file)
{
    char dir[PATH_MAX];
    size_t len = strlen(file);
    if (len >= sizeof dir)
        return -1;
    memcpy(dir, file, len + 1);
    char *slash = strrchr(dir, '/');
    if (!slash || slash == dir)
        return -1;
    *slash = 0;
    for (char *p = dir + 1;; ++p) {
        if (*p == '/' || *p == 0) {
            char keep = *p;
            *p = 0;
            struct stat st;
            if (lstat(dir, &st) != 0) {
                if (errno != ENOENT || mkdir(dir, 0750) != 0) {
                    if (errno != EEXIST)
                        return -1;
                }
                if (lstat(dir, &st) != 0)
                    return -1;
            }
            if (!S_ISDIR(st.st_mode))
                return -1;
            *p = keep;
            if (keep == 0)
                break;
        }
    }
    return 0;
}

/* ------------------------------------------------------------- functions */

EXPORT BLOBCALLBACK LoadBLOBFromFile(const char *path, BLOBCALLBACK blob)
{
    char real[PATH_MAX];
    int fd = -1;
    if (!blob || !blob->blob_put_segment)
        return blob;
    if (confined_path(path, real, sizeof real, 0) == 0)
        fd = open_plain_file(real);
    if (fd < 0) {
        blob->blob_handle = NULL; /* null result */
        return blob;
    }
    unsigned char *buf = malloc(IO_CHUNK);
    if (!buf) {
        close(fd);
        blob->blob_handle = NULL;
        return blob;
    }
    for (;;) {
        ssize_t n = read(fd, buf, IO_CHUNK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            blob->blob_handle = NULL;
            break;
        }
        if (n == 0)
            break;
        blob->blob_put_segment(blob->blob_handle, buf, (ISC_USHORT)n);
    }
    free(buf);
    close(fd);
    return blob;
}

EXPORT ISC_LONG SaveBLOBToFile(BLOBCALLBACK blob, const char *path)
{
    char real[PATH_MAX];
    if (!blob || !blob->blob_handle || !blob->blob_get_segment)
        return 0; /* a null blob stores nothing */
    if (confined_path(path, real, sizeof real, 0) != 0)
        return 0;

    /* An existing target must be a plain file and no database. */
    struct stat st;
    if (lstat(real, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return 0;
        int fd = open_plain_file(real);
        if (fd < 0)
            return 0;
        close(fd);
    } else if (errno != ENOENT) {
        return 0;
    }
    if (make_parent_folders(real) != 0)
        return 0;

    /* Written beside the target and moved over it when complete, so a
       failed transfer leaves the old file (or none). */
    char tmp[PATH_MAX];
    const char *slash = strrchr(real, '/');
    int dl = (int)(slash - real);
    if (snprintf(tmp, sizeof tmp, "%.*s/.blobsaveload-XXXXXX", dl, real) >= (int)sizeof tmp)
        return 0;
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return 0;
    fchmod(fd, 0640);

    unsigned char *buf = malloc(65535);
    long long total = 0;
    int ok = buf != NULL;
    while (ok) {
        ISC_USHORT got = 0;
        short r = blob->blob_get_segment(blob->blob_handle, buf, 65535, &got);
        if (got > 0) {
            size_t off = 0;
            while (off < got) {
                ssize_t w = write(fd, buf + off, got - off);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    ok = 0;
                    break;
                }
                off += (size_t)w;
            }
            total += got;
        }
        if (r == 0) /* end of the blob (or an error of the engine) */
            break;
    }
    free(buf);
    if (close(fd) != 0)
        ok = 0;
    if (ok && total != (long long)blob->blob_total_length && blob->blob_total_length >= 0)
        ok = 0; /* the blob ended early */
    if (!ok || rename(tmp, real) != 0) {
        unlink(tmp);
        return 0;
    }
    if (total <= 0)
        return 1;
    return total > INT32_MAX ? INT32_MAX : (ISC_LONG)total;
}

EXPORT ISC_LONG ServerDeleteFile(const char *path)
{
    char real[PATH_MAX];
    if (confined_path(path, real, sizeof real, 0) != 0)
        return 0;
    struct stat st;
    if (lstat(real, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    int fd = open_plain_file(real);
    if (fd < 0)
        return 0;
    close(fd);
    return unlink(real) == 0 ? 1 : 0;
}

EXPORT ISC_LONG ServerFileExists(const char *path)
{
    char real[PATH_MAX];
    if (confined_path(path, real, sizeof real, 0) != 0)
        return 0;
    struct stat st;
    if (lstat(real, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    /* a database file is none of the module's files */
    int fd = open_plain_file(real);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

static int compare_names(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

EXPORT BLOBCALLBACK GetBLOBDirList(const char *folder, const char *mask, BLOBCALLBACK blob)
{
    char real[PATH_MAX], pattern[PATH_MAX];
    if (!blob || !blob->blob_put_segment)
        return blob;
    if (confined_path(folder, real, sizeof real, 1) != 0 || !mask || !*mask ||
        cp1251_to_utf8(mask, pattern, sizeof pattern) != 0 || strchr(pattern, '/') || strchr(pattern, '\\')) {
        blob->blob_handle = NULL;
        return blob;
    }
    /* "*.*" is every file, as on the system the callers come from. */
    if (strcmp(pattern, "*.*") == 0)
        strcpy(pattern, "*");

    DIR *d = opendir(real);
    if (!d) {
        blob->blob_handle = NULL;
        return blob;
    }
    size_t cap = 64, count = 0;
    char **names = malloc(cap * sizeof *names);
    struct dirent *e;
    while (names && (e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (fnmatch(pattern, e->d_name, FNM_CASEFOLD) != 0)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        char cp[NAME_MAX + 1];
        if (utf8_to_cp1251(e->d_name, cp, sizeof cp) < 0)
            continue; /* a name the callers could not address */
        if (count == cap) {
            char **more = realloc(names, cap * 2 * sizeof *names);
            if (!more)
                break;
            names = more;
            cap *= 2;
        }
        names[count] = strdup(cp);
        if (names[count])
            ++count;
    }
    closedir(d);
    if (!names) {
        blob->blob_handle = NULL;
        return blob;
    }
    qsort(names, count, sizeof *names, compare_names);

    /* Each line: the folder as the caller wrote it, a separator when it has
       none at its end, the name. */
    size_t flen = strlen(folder);
    char sep = 0;
    if (flen > 0 && folder[flen - 1] != '/' && folder[flen - 1] != '\\')
        sep = strchr(folder, '\\') ? '\\' : '/';
    for (size_t i = 0; i < count; ++i) {
        size_t nlen = strlen(names[i]);
        size_t line = flen + (sep ? 1 : 0) + nlen + 1;
        char *buf = malloc(line);
        if (buf) {
            size_t o = 0;
            memcpy(buf, folder, flen);
            o += flen;
            if (sep)
                buf[o++] = sep;
            memcpy(buf + o, names[i], nlen);
            o += nlen;
            buf[o++] = '\n';
            for (size_t off = 0; off < o; off += 65535) {
                size_t part = o - off > 65535 ? 65535 : o - off;
                blob->blob_put_segment(blob->blob_handle, (const ISC_UCHAR *)buf + off, (ISC_USHORT)part);
            }
            free(buf);
        }
        free(names[i]);
    }
    free(names);
    return blob;
}
