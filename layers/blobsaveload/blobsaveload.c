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
 *   ServerDeleteFile(path)                1 when the file was deleted, else 0;
 *                                         an argument of two lines
 *                                         ("path\nname") moves the file to
 *                                         that name in its own folder
 *                                         instead, never over anything that
 *                                         bears the name (a file, a folder, a
 *                                         link, dangling or not): 1 when
 *                                         moved.  (A module before that
 *                                         refuses such a path: 0.)
 *   GetBLOBDirList(folder, mask, blob)    the files of the folder that match
 *                                         the mask ("*.gbk", "*.*"), one full
 *                                         path a line ("\n"), sorted; empty
 *                                         when none; null for a folder that
 *                                         is refused or cannot be read; a
 *                                         mask that ends in "\" or "/"
 *                                         ("*\") lists the folders (not
 *                                         links) that match the rest instead,
 *                                         and one that ends in two of them
 *                                         ("*\\") every entry that matches
 *                                         the rest, whatever it is (a file, a
 *                                         folder, a link, dangling or not,
 *                                         or anything else): whether a name
 *                                         is taken.  (A module before that
 *                                         refuses such a mask: null.)
 *   ServerFileExists(path)                1 when the file exists (and is one
 *                                         the module may touch), else 0
 *
 * The functions only ever touch the folders named in "blobsaveload.conf"
 * beside the module: one absolute folder a line, in a file that only its
 * owner (the server's user or root) may write; without it nothing is
 * allowed.  A path must be absolute, may use "\" or "/" between its parts,
 * must not contain a ".." part, and is walked from the allowed folder one
 * part at a time without following any link, so a link swapped in during a
 * call cannot lead out.  A file with more than one link (a hard link may
 * name a file outside the folder) is never read, written or deleted.  A
 * name holding a line feed or carriage return is refused and never listed:
 * the list is one name a line.  Database files (anything that starts with a
 * database header page) and the files lying beside the module are never
 * read, written or deleted.  Files are read and written up to 200 MB
 * (209 715 200 bytes); a larger one is refused and nothing is written.
 *
 * Text arguments arrive in WIN1251 (the declarations say so); file names on
 * disk are UTF-8, and the list that GetBLOBDirList returns is WIN1251 again.
 */

#include <ibase.h>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

#define MAX_ROOTS 64
#define IO_CHUNK 32768
#define MAX_FILE_SIZE 209715200LL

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

/* ------------------------------------------------------ allowed folders */

/* The module's own folder, its configuration file and the folders named in
   it.  The file is read at every call, so a change applies at once. */

#define CONF_NAME "blobsaveload.conf"
#define CONF_MAX 65536

struct roots {
    int count;
    char path[MAX_ROOTS][2][PATH_MAX]; /* as written, and resolved */
};

/* The folder holding this module, with its device and inode. */
static int module_folder(char *out, size_t outsz, struct stat *st)
{
    Dl_info info;
    if (!dladdr((void *)&module_folder, &info) || !info.dli_fname || info.dli_fname[0] != '/')
        return -1;
    size_t len = strlen(info.dli_fname);
    if (len >= outsz)
        return -1;
    memcpy(out, info.dli_fname, len + 1);
    char *slash = strrchr(out, '/');
    if (!slash)
        return -1;
    if (slash == out)
        slash[1] = 0;
    else
        *slash = 0;
    return stat(out, st);
}

/* Reads the configuration: a regular file beside the module that only its
   owner (this process's user or root) may write.  One absolute folder a
   line; empty lines and lines starting with "#" are skipped.  Without a
   sound file no folder is allowed. */
static int load_roots(struct roots *r)
{
    r->count = 0;
    char dir[PATH_MAX], conf[PATH_MAX];
    struct stat dst;
    if (module_folder(dir, sizeof dir, &dst) != 0)
        return -1;
    if (snprintf(conf, sizeof conf, "%s/%s", dir, CONF_NAME) >= (int)sizeof conf)
        return -1;
    int fd = open(conf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
        (st.st_uid != 0 && st.st_uid != geteuid()) || st.st_size > CONF_MAX) {
        close(fd);
        return -1;
    }
    char *text = malloc(CONF_MAX + 1);
    if (!text) {
        close(fd);
        return -1;
    }
    ssize_t n = read(fd, text, CONF_MAX);
    close(fd);
    if (n < 0) {
        free(text);
        return -1;
    }
    text[n] = 0;
    char *save = NULL;
    for (char *line = strtok_r(text, "\n", &save); line && r->count < MAX_ROOTS; line = strtok_r(NULL, "\n", &save)) {
        while (*line == ' ' || *line == '\t')
            ++line;
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r'))
            line[--len] = 0;
        while (len > 1 && line[len - 1] == '/')
            line[--len] = 0;
        if (len == 0 || line[0] == '#' || line[0] != '/' || len >= PATH_MAX)
            continue;
        if (strcmp(line, "/") == 0)
            continue; /* the whole disk is never one of them */
        strcpy(r->path[r->count][0], line);
        if (!realpath(line, r->path[r->count][1]))
            strcpy(r->path[r->count][1], line);
        ++r->count;
    }
    free(text);
    return 0;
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
    if (utf8[0] != '/' || strpbrk(utf8, "\r\n"))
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

/* A path confined to an allowed folder: the folder (opened) and the part
   below it. */
struct target {
    int dirfd;             /* the folder holding the last part */
    char name[NAME_MAX + 1]; /* the last part; "" when the path is the folder itself */
};

static void target_close(struct target *t)
{
    if (t->dirfd >= 0)
        close(t->dirfd);
    t->dirfd = -1;
}

/* Walks from the allowed folder down the path, one part at a time, never
   following a link, so that nothing swapped in meanwhile leads out of it.
   Missing folders are made when create is set.  The folder of the module
   itself holds no file that the functions may touch.  Returns 0 or -1. */
static int confine(const char *arg, int create, int allowRoot, struct target *t)
{
    t->dirfd = -1;
    t->name[0] = 0;
    char norm[PATH_MAX];
    if (normalise_path(arg, norm, sizeof norm) != 0)
        return -1;
    struct roots *r = malloc(sizeof *r); /* on the heap: engine threads have small stacks */
    if (!r)
        return -1;
    if (load_roots(r) != 0) {
        free(r);
        return -1;
    }
    const char *root = NULL, *rest = NULL;
    for (int i = 0; i < r->count && !root; ++i)
        for (int k = 0; k < 2 && !root; ++k) {
            size_t rl = strlen(r->path[i][k]);
            if (strncmp(norm, r->path[i][k], rl) == 0 && (norm[rl] == '/' || norm[rl] == 0)) {
                root = r->path[i][k];
                rest = norm + rl;
            }
        }
    int fd = root ? open(root, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    free(r);
    if (fd < 0)
        return -1;
    /* rest is "" or "/a/b/c" */
    char parts[PATH_MAX];
    strcpy(parts, *rest ? rest + 1 : "");
    if (!parts[0]) {
        if (!allowRoot) {
            close(fd);
            return -1;
        }
        t->dirfd = fd;
        return 0;
    }
    char *last = strrchr(parts, '/');
    char *name = last ? last + 1 : parts;
    if (last) {
        *last = 0;
        char *save = NULL;
        for (char *p = strtok_r(parts, "/", &save); p; p = strtok_r(NULL, "/", &save)) {
            int next = openat(fd, p, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && create) {
                if (mkdirat(fd, p, 0750) != 0 && errno != EEXIST) {
                    close(fd);
                    return -1;
                }
                next = openat(fd, p, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            close(fd);
            if (next < 0)
                return -1;
            fd = next;
        }
    }
    if (strlen(name) > NAME_MAX) {
        close(fd);
        return -1;
    }
    if (allowRoot) {
        /* a folder: open it as one more step */
        int next = openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0)
            return -1;
        t->dirfd = next;
        return 0;
    }
    /* Files lying beside the module (the module, its configuration, the
       program) are none of the functions' business. */
    char mdir[PATH_MAX];
    struct stat mst, dst;
    if (module_folder(mdir, sizeof mdir, &mst) != 0 || fstat(fd, &dst) != 0 ||
        (mst.st_dev == dst.st_dev && mst.st_ino == dst.st_ino)) {
        close(fd);
        return -1;
    }
    t->dirfd = fd;
    strcpy(t->name, name);
    return 0;
}

/* 1 for a file the functions may touch: a regular file with one link only
   (another link may lie outside the allowed folders). */
static int single_plain_file(const struct stat *st)
{
    return S_ISREG(st->st_mode) && st->st_nlink == 1;
}

/* Opens an existing regular file of the target for reading, never through a
   link (symbolic or hard) and never a database. */
static int open_plain_file(const struct target *t)
{
    int fd = openat(t->dirfd, t->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !single_plain_file(&st) || fd_is_database(fd)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

/* 1 when the target names an existing plain file that is no database. */
static int target_is_plain_file(const struct target *t)
{
    struct stat st;
    if (fstatat(t->dirfd, t->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !single_plain_file(&st))
        return 0;
    int fd = open_plain_file(t);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

/* ------------------------------------------------------------- functions */

EXPORT BLOBCALLBACK LoadBLOBFromFile(const char *path, BLOBCALLBACK blob)
{
    struct target t;
    int fd = -1;
    if (!blob || !blob->blob_put_segment)
        return blob;
    if (confine(path, 0, 0, &t) == 0) {
        fd = open_plain_file(&t);
        target_close(&t);
    }
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size > MAX_FILE_SIZE)) {
        close(fd);
        fd = -1;
    }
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
    long long total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, IO_CHUNK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || total + n > MAX_FILE_SIZE) {
            /* A failed read or a file grown past the limit gives no result
               (the segments already sent go with the discarded blob). */
            blob->blob_handle = NULL;
            break;
        }
        if (n == 0)
            break;
        total += n;
        blob->blob_put_segment(blob->blob_handle, buf, (ISC_USHORT)n);
    }
    free(buf);
    close(fd);
    return blob;
}

static int random_name(char *out, size_t outsz)
{
    unsigned char rnd[8];
    if (getrandom(rnd, sizeof rnd, 0) != (ssize_t)sizeof rnd)
        return -1;
    return snprintf(out, outsz, ".blobsaveload-%02x%02x%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3],
                    rnd[4], rnd[5], rnd[6], rnd[7]) >= (int)outsz
               ? -1
               : 0;
}

EXPORT ISC_LONG SaveBLOBToFile(BLOBCALLBACK blob, const char *path)
{
    if (!blob || !blob->blob_handle || !blob->blob_get_segment)
        return 0; /* a null blob stores nothing */
    if (blob->blob_total_length > MAX_FILE_SIZE)
        return 0;
    struct target t;
    if (confine(path, 1, 0, &t) != 0)
        return 0;

    /* An existing target must be a plain file and no database. */
    struct stat st;
    if (fstatat(t.dirfd, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!target_is_plain_file(&t)) {
            target_close(&t);
            return 0;
        }
    } else if (errno != ENOENT) {
        target_close(&t);
        return 0;
    }

    /* Written beside the target and moved over it when complete, so a
       failed transfer leaves the old file (or none). */
    char tmp[64];
    int fd = -1;
    for (int tries = 0; tries < 8 && fd < 0; ++tries) {
        if (random_name(tmp, sizeof tmp) != 0)
            break;
        fd = openat(t.dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        target_close(&t);
        return 0;
    }

    unsigned char *buf = malloc(65535);
    long long total = 0;
    int ok = buf != NULL;
    while (ok) {
        ISC_USHORT got = 0;
        short r = blob->blob_get_segment(blob->blob_handle, buf, 65535, &got);
        if (got > 0) {
            if (total + got > MAX_FILE_SIZE) {
                ok = 0;
                break;
            }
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
    if (!ok || renameat(t.dirfd, tmp, t.dirfd, t.name) != 0) {
        unlinkat(t.dirfd, tmp, 0);
        target_close(&t);
        return 0;
    }
    target_close(&t);
    if (total <= 0)
        return 1;
    return (ISC_LONG)total;
}

/* Moves the target's file to a new name in its folder, never over anything
   that bears the name: renamed without replacing, or where the file system
   cannot do that, linked under the new name (which fails on anything there)
   and unlinked from the old one. */
static int move_plain_file(const char *path, const char *newname)
{
    char name[NAME_MAX + 1];
    if (!newname || !*newname || cp1251_to_utf8(newname, name, sizeof name) != 0 || strpbrk(name, "/\\\r\n") ||
        strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    struct target t;
    if (confine(path, 0, 0, &t) != 0)
        return 0;
    int ok = 0;
    if (target_is_plain_file(&t)) {
        if (renameat2(t.dirfd, t.name, t.dirfd, name, RENAME_NOREPLACE) == 0)
            ok = 1;
        else if ((errno == EINVAL || errno == ENOSYS) && linkat(t.dirfd, t.name, t.dirfd, name, 0) == 0)
            ok = unlinkat(t.dirfd, t.name, 0) == 0;
    }
    target_close(&t);
    return ok;
}

EXPORT ISC_LONG ServerDeleteFile(const char *path)
{
    const char *feed = path ? strchr(path, '\n') : NULL;
    if (feed) {
        char from[PATH_MAX];
        size_t len = (size_t)(feed - path);
        if (len >= sizeof from)
            return 0;
        memcpy(from, path, len);
        from[len] = 0;
        return move_plain_file(from, feed + 1);
    }
    struct target t;
    if (confine(path, 0, 0, &t) != 0)
        return 0;
    int ok = target_is_plain_file(&t) && unlinkat(t.dirfd, t.name, 0) == 0;
    target_close(&t);
    return ok ? 1 : 0;
}

EXPORT ISC_LONG ServerFileExists(const char *path)
{
    struct target t;
    if (confine(path, 0, 0, &t) != 0)
        return 0;
    int ok = target_is_plain_file(&t);
    target_close(&t);
    return ok ? 1 : 0;
}

static int compare_names(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

EXPORT BLOBCALLBACK GetBLOBDirList(const char *folder, const char *mask, BLOBCALLBACK blob)
{
    char pattern[PATH_MAX];
    struct target t;
    if (!blob || !blob->blob_put_segment)
        return blob;
    if (!mask || !*mask || cp1251_to_utf8(mask, pattern, sizeof pattern) != 0) {
        blob->blob_handle = NULL;
        return blob;
    }
    /* A separator at the end of the mask asks for the folders, two for
       every entry. */
    size_t plen = strlen(pattern);
    enum { FILES, FOLDERS, ENTRIES } kind = FILES;
    if (plen > 1 && (pattern[plen - 1] == '/' || pattern[plen - 1] == '\\')) {
        pattern[--plen] = 0;
        kind = FOLDERS;
        if (plen > 1 && (pattern[plen - 1] == '/' || pattern[plen - 1] == '\\')) {
            pattern[--plen] = 0;
            kind = ENTRIES;
        }
    }
    if (strchr(pattern, '/') || strchr(pattern, '\\') || confine(folder, 0, 1, &t) != 0) {
        blob->blob_handle = NULL;
        return blob;
    }
    /* "*.*" is every file, as on the system the callers come from. */
    if (strcmp(pattern, "*.*") == 0)
        strcpy(pattern, "*");

    int lfd = openat(t.dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    target_close(&t);
    DIR *d = lfd >= 0 ? fdopendir(lfd) : NULL;
    if (!d) {
        if (lfd >= 0)
            close(lfd);
        blob->blob_handle = NULL;
        return blob;
    }
    size_t cap = 64, count = 0;
    char **names = malloc(cap * sizeof *names);
    struct dirent *e;
    while (names && (e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strpbrk(e->d_name, "\r\n"))
            continue; /* would read as two lines */
        if (fnmatch(pattern, e->d_name, FNM_CASEFOLD) != 0)
            continue;
        /* The entry itself, never what a link names. */
        struct stat st;
        if (kind != ENTRIES && (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                                (kind == FOLDERS ? !S_ISDIR(st.st_mode) : !single_plain_file(&st))))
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
