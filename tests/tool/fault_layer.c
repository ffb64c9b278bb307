/* A fault layer for fieldsdump, loaded with LD_PRELOAD (Linux, glibc).
 *
 * It counts the calls of the tool's file work by kind and makes the Nth
 * call of one kind fail as the system would:
 *   open   open, openat, fopen, mkostemp
 *   read   read, pread, fread
 *   write  write, pwrite, fwrite, fflush (standard error is left alone)
 *   name   rename, renameat, link, linkat
 *   close  close, fclose (the descriptor is closed, then the failure told)
 *   list   opendir (or an open of a folder to read it), readdir
 * Faults: ENOSPC, EIO, EDQUOT (the call fails with it), EINTR (read and
 * write: nothing moves), SHORT (read and write: about half the bytes move).
 * EINTR and SHORT are made only of the system calls read, pread, write and
 * pwrite; the C library's functions take the others only. The calls the C
 * library makes inside its own functions are not seen.
 *
 * Environment:
 *   FF_FAULT_LOG    a file that gets one line per counted call:
 *                   "KIND N CALL FLAGS PATH" (FLAGS: w for a descriptor
 *                   or call that writes, c for a call that creates)
 *   FF_FAULT_KIND   the kind to fail; unset: count only
 *   FF_FAULT_AT     the position (1-based) among the calls of that kind
 *   FF_FAULT_ERRNO  ENOSPC, EIO, EDQUOT, EINTR or SHORT
 *   FF_FAULT_ALL    set: every call of the kind from FF_FAULT_AT on fails
 *                   (a disk that stays full)
 * A line "fault KIND N CALL ERRNO PATH" is logged for each fault made.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum Kind { kOpen, kRead, kWrite, kName, kClose, kList, kKinds };
static const char* const kKindNames[kKinds] = {"open", "read", "write", "name", "close", "list"};

enum Fault { kNone, kErrno, kInterrupt, kShort };

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long g_count[kKinds];
static int g_ready;
static int g_kind = -1;
static unsigned long g_at;
static int g_errno;
static enum Fault g_fault = kNone;
static int g_all;
static int g_log = -1;
static __thread int t_inside;  /* calls made by the layer itself are not counted */

/* The C library's own function of that name (a data pointer from dlsym
 * copied into a function pointer, which ISO C leaves to the platform). */
#define REAL(name)                                   \
    (__extension__({                                 \
        __typeof__(&name) real_;                     \
        void* found_ = Real(#name);                  \
        memcpy(&real_, &found_, sizeof real_);       \
        real_;                                       \
    }))

static void* Real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == NULL) abort();
    return f;
}

static void Setup(void) {
    if (g_ready) return;
    g_ready = 1;
    const char* log = getenv("FF_FAULT_LOG");
    if (log != NULL && log[0] != '\0') {
        t_inside = 1;
        g_log = REAL(open)(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        t_inside = 0;
        /* Kept out of the tool's descriptors' way. */
        if (g_log >= 0 && g_log < 100) {
            const int high = fcntl(g_log, F_DUPFD_CLOEXEC, 100);
            if (high >= 0) {
                REAL(close)(g_log);
                g_log = high;
            }
        }
    }
    const char* kind = getenv("FF_FAULT_KIND");
    const char* at = getenv("FF_FAULT_AT");
    const char* what = getenv("FF_FAULT_ERRNO");
    if (kind == NULL || at == NULL || what == NULL) return;
    for (int k = 0; k < kKinds; ++k)
        if (strcmp(kind, kKindNames[k]) == 0) g_kind = k;
    g_at = strtoul(at, NULL, 10);
    g_all = getenv("FF_FAULT_ALL") != NULL;
    if (strcmp(what, "ENOSPC") == 0) g_errno = ENOSPC, g_fault = kErrno;
    else if (strcmp(what, "EIO") == 0) g_errno = EIO, g_fault = kErrno;
    else if (strcmp(what, "EDQUOT") == 0) g_errno = EDQUOT, g_fault = kErrno;
    else if (strcmp(what, "EINTR") == 0) g_errno = EINTR, g_fault = kInterrupt;
    else if (strcmp(what, "SHORT") == 0) g_fault = kShort;
}

static void Log(const char* line) {
    if (g_log < 0) return;
    const size_t n = strlen(line);
    if (write(g_log, line, n) < 0) { /* the log is the test's; nothing to do */ }
}

/* The path a descriptor stands for, for the log. */
static void FdPath(int fd, char* out, size_t size) {
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, out, size - 1);
    out[n < 0 ? 0 : n] = '\0';
    if (n < 0) snprintf(out, size, "fd:%d", fd);
}

/* The path `path` names relative to the folder `dir`, for the log. */
static void NamePath(int dir, const char* path, char* out, size_t size) {
    if (dir != AT_FDCWD && path[0] != '/') {
        FdPath(dir, out, size);
        strncat(out, "/", size - strlen(out) - 1);
        strncat(out, path, size - strlen(out) - 1);
    } else {
        snprintf(out, size, "%s", path);
    }
}

static int Writable(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0;
}

/* Counts a call; returns the fault to make of it. `can` says which faults
 * the call can have: 1 errno, 2 EINTR and SHORT. */
static enum Fault Count(enum Kind kind, const char* call, const char* flags, const char* path, int can) {
    if (t_inside) return kNone;
    pthread_mutex_lock(&g_lock);
    Setup();
    const unsigned long n = ++g_count[kind];
    enum Fault fault = kNone;
    if ((int)kind == g_kind && (n == g_at || (g_all && n > g_at))) {
        if (g_fault == kErrno && (can & 1)) fault = kErrno;
        if ((g_fault == kInterrupt || g_fault == kShort) && (can & 2)) fault = g_fault;
    }
    char line[600];
    snprintf(line, sizeof line, "%s %lu %s %s %s\n", kKindNames[kind], n, call, flags[0] ? flags : "-", path);
    t_inside = 1;
    Log(line);
    if (fault != kNone) {
        const char* name = fault == kShort ? "SHORT" : fault == kInterrupt ? "EINTR" : strerrorname_np(g_errno);
        snprintf(line, sizeof line, "fault %s %lu %s %s %s\n", kKindNames[kind], n, call, name, path);
        Log(line);
    }
    t_inside = 0;
    pthread_mutex_unlock(&g_lock);
    return fault;
}

static int Fail(int err) {
    errno = err;
    return -1;
}

/* ---- open ---- */

static int OpenFlagsCreate(int flags) { return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE; }

static int OpenAt(const char* call, int dir, const char* path, int flags, mode_t mode) {
    char where[512];
    NamePath(dir, path, where, sizeof where);
    const char* f = OpenFlagsCreate(flags) ? "wc" : (flags & O_ACCMODE) != O_RDONLY ? "w" : "";
    /* A folder opened to be read is the start of a listing (the C++
     * library lists through openat and fdopendir). */
    const int listing = (flags & O_DIRECTORY) && !(flags & O_PATH) && !OpenFlagsCreate(flags);
    if (Count(listing ? kList : kOpen, listing ? "opendir" : call, f, where, 1) == kErrno) return Fail(g_errno);
    return REAL(openat)(dir, path, flags, mode);
}

static mode_t ModeArg(int flags, va_list ap) {
    return OpenFlagsCreate(flags) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (t_inside) return REAL(open)(path, flags, mode);
    return OpenAt("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt("open", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt("openat", dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    const int writes = strpbrk(mode, "wa+") != NULL;
    if (Count(kOpen, "fopen", writes ? (strpbrk(mode, "wa") ? "wc" : "w") : "", path, 1) == kErrno) {
        errno = g_errno;
        return NULL;
    }
    return REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

int mkostemp(char* pattern, int flags) {
    if (Count(kOpen, "mkostemp", "wc", pattern, 1) == kErrno) return Fail(g_errno);
    return REAL(mkostemp)(pattern, flags);
}

int mkostemp64(char* pattern, int flags) { return mkostemp(pattern, flags); }

/* ---- read ---- */

static size_t Half(size_t n) { return n > 1 ? n / 2 : n; }

ssize_t read(int fd, void* buf, size_t n) {
    char path[512];
    FdPath(fd, path, sizeof path);
    switch (Count(kRead, "read", "", path, 3)) {
        case kErrno: return Fail(g_errno);
        case kInterrupt: return Fail(EINTR);
        case kShort: n = Half(n); break;
        default: break;
    }
    return REAL(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    char path[512];
    FdPath(fd, path, sizeof path);
    switch (Count(kRead, "pread", "", path, 3)) {
        case kErrno: return Fail(g_errno);
        case kInterrupt: return Fail(EINTR);
        case kShort: n = Half(n); break;
        default: break;
    }
    return REAL(pread)(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

size_t fread(void* buf, size_t size, size_t count, FILE* f) {
    char path[512];
    FdPath(fileno(f), path, sizeof path);
    if (Count(kRead, "fread", "", path, 1) == kErrno) {
        f->_flags |= _IO_ERR_SEEN;  /* as the C library marks a failed read */
        errno = g_errno;
        return 0;
    }
    return REAL(fread)(buf, size, count, f);
}

/* ---- write ---- */

ssize_t write(int fd, const void* buf, size_t n) {
    if (fd == STDERR_FILENO || t_inside) return REAL(write)(fd, buf, n);
    char path[512];
    FdPath(fd, path, sizeof path);
    switch (Count(kWrite, "write", "w", path, 3)) {
        case kErrno: return Fail(g_errno);
        case kInterrupt: return Fail(EINTR);
        case kShort: n = Half(n); break;
        default: break;
    }
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    char path[512];
    FdPath(fd, path, sizeof path);
    switch (Count(kWrite, "pwrite", "w", path, 3)) {
        case kErrno: return Fail(g_errno);
        case kInterrupt: return Fail(EINTR);
        case kShort: n = Half(n); break;
        default: break;
    }
    return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }

size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
    if (f == stderr) return REAL(fwrite)(buf, size, count, f);
    char path[512];
    FdPath(fileno(f), path, sizeof path);
    if (Count(kWrite, "fwrite", "w", path, 1) == kErrno) {
        /* Part of the bytes reach the file, then the device is full. */
        const size_t part = count > 1 ? count / 2 : 0;
        const size_t done = part == 0 ? 0 : REAL(fwrite)(buf, size, part, f);
        REAL(fflush)(f);
        __fpurge(f);
        f->_flags |= _IO_ERR_SEEN;
        errno = g_errno;
        return done;
    }
    return REAL(fwrite)(buf, size, count, f);
}

int fflush(FILE* f) {
    /* Nothing buffered: no system call, nothing to fail. */
    if (f == NULL || f == stderr || __fpending(f) == 0) return REAL(fflush)(f);
    char path[512];
    FdPath(fileno(f), path, sizeof path);
    if (Count(kWrite, "fflush", "w", path, 1) == kErrno) {
        __fpurge(f);  /* what was buffered is lost */
        f->_flags |= _IO_ERR_SEEN;
        errno = g_errno;
        return EOF;
    }
    return REAL(fflush)(f);
}

/* ---- name ---- */

int rename(const char* from, const char* to) {
    if (Count(kName, "rename", "wc", to, 1) == kErrno) return Fail(g_errno);
    return REAL(rename)(from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
    char where[512];
    NamePath(b, to, where, sizeof where);
    if (Count(kName, "renameat", "wc", where, 1) == kErrno) return Fail(g_errno);
    return REAL(renameat)(a, from, b, to);
}

int link(const char* from, const char* to) {
    if (Count(kName, "link", "wc", to, 1) == kErrno) return Fail(g_errno);
    return REAL(link)(from, to);
}

int linkat(int a, const char* from, int b, const char* to, int flags) {
    char where[512];
    NamePath(b, to, where, sizeof where);
    if (Count(kName, "linkat", "wc", where, 1) == kErrno) return Fail(g_errno);
    return REAL(linkat)(a, from, b, to, flags);
}

/* ---- close ---- */

int close(int fd) {
    if (t_inside || fd == g_log) return REAL(close)(fd);
    char path[512];
    FdPath(fd, path, sizeof path);
    const enum Fault fault = Count(kClose, "close", Writable(fd) ? "w" : "", path, 1);
    const int r = REAL(close)(fd);
    if (fault == kErrno) return Fail(g_errno);  /* closed all the same, as Linux does */
    return r;
}

int fclose(FILE* f) {
    char path[512];
    FdPath(fileno(f), path, sizeof path);
    const enum Fault fault = Count(kClose, "fclose", Writable(fileno(f)) ? "w" : "", path, 1);
    const int r = REAL(fclose)(f);
    if (fault == kErrno) {
        errno = g_errno;
        return EOF;
    }
    return r;
}

/* ---- list ---- */

/* The folders open for listing, for the log. */
static struct {
    DIR* dir;
    char path[256];
} g_dirs[16];

static void Remember(DIR* d, const char* path) {
    pthread_mutex_lock(&g_lock);
    for (int i = 0; d != NULL && i < 16; ++i)
        if (g_dirs[i].dir == NULL) {
            g_dirs[i].dir = d;
            snprintf(g_dirs[i].path, sizeof g_dirs[i].path, "%s", path);
            break;
        }
    pthread_mutex_unlock(&g_lock);
}

DIR* opendir(const char* path) {
    if (Count(kList, "opendir", "", path, 1) == kErrno) {
        errno = g_errno;
        return NULL;
    }
    DIR* d = REAL(opendir)(path);
    Remember(d, path);
    return d;
}

DIR* fdopendir(int fd) {
    char path[256];
    FdPath(fd, path, sizeof path);
    DIR* d = REAL(fdopendir)(fd);
    Remember(d, path);
    return d;
}

int closedir(DIR* d) {
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < 16; ++i)
        if (g_dirs[i].dir == d) g_dirs[i].dir = NULL;
    pthread_mutex_unlock(&g_lock);
    return REAL(closedir)(d);
}

static const char* DirPath(DIR* d) {
    for (int i = 0; i < 16; ++i)
        if (g_dirs[i].dir == d) return g_dirs[i].path;
    return "?";
}

struct dirent* readdir(DIR* d) {
    if (Count(kList, "readdir", "", DirPath(d), 1) == kErrno) {
        errno = g_errno;
        return NULL;
    }
    return REAL(readdir)(d);
}

struct dirent64* readdir64(DIR* d) {
    if (Count(kList, "readdir", "", DirPath(d), 1) == kErrno) {
        errno = g_errno;
        return NULL;
    }
    return REAL(readdir64)(d);
}
