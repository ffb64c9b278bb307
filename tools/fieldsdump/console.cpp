/*
 * Gives the tool one set of path, stream, file and process calls, with one body for Windows and
 * one for POSIX. On POSIX the descriptor from OpenFolder goes into the later calls, which look
 * names up relative to it; on Windows that number is ignored and full paths are used. File
 * contents go through WriteAll, which repeats the platform's WriteSome until nothing is left.
 * Calls that make, name or remove files leave their reason in errno, while RenameOver fills in a
 * message.
 */
#include "console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fieldsdump {

std::string PathText(const std::filesystem::path& path) {
#if defined(_WIN32)
    // path.string() would convert to the ANSI code page here and could lose characters, so the
    // UTF-8 units are copied one by one.
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.string();  // the bytes of the name, whatever they are
#endif
}

std::filesystem::path PathFromText(const std::string& text) {
#if defined(_WIN32)
    // The char8_t string marks the bytes as UTF-8; a plain std::string would be read in the ANSI
    // code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

void UseBinaryMode(std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

#if defined(_WIN32)

int OpenFolder(const std::filesystem::path& path) {
    std::error_code ec;
    // Callers must look at errno, since the result is -1 even for a folder. A missing path also
    // gives ENOTDIR, because is_directory answers false for it.
    errno = std::filesystem::is_directory(path, ec) ? 0 : ENOTDIR;
    return -1;
}

void CloseFolder(int) {}

int CreateNewFile(int, const std::filesystem::path& path) {
    // FILE_SHARE_DELETE: an interrupt can remove the file while it is written.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Windows errors become errno values, so a caller can test for EEXIST as on POSIX. Causes
    // without a case of their own count as EACCES.
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_EXISTS: errno = EEXIST; break;
            case ERROR_PATH_NOT_FOUND:
            case ERROR_FILE_NOT_FOUND: errno = ENOENT; break;
            case ERROR_DISK_FULL: errno = ENOSPC; break;
            default: errno = EACCES; break;
        }
        return -1;
    }
    // The descriptor takes over the handle, and CloseFile then closes both. When this fails the
    // handle is still ours and must be closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

bool RenameOver(int, const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    error = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
}

bool RemoveFile(int, const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::remove(path, ec)) return true;
    // remove returns false with no error when nothing was there; that becomes ENOENT.
    errno = ec ? ec.value() : ENOENT;
    return false;
}

namespace {

long long WriteSome(int fd, std::string_view bytes) {
    // _write takes an unsigned count and returns an int, so a call is capped at 1 GiB; 3 GiB takes
    // at least three rounds in WriteAll.
    return _write(fd, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30)));
}

}  // namespace

bool CloseFile(int fd) { return _close(fd) == 0; }

int CreateUnnamed(int) {
    errno = ENOTSUP;
    return -1;
}

bool NameUnnamed(int, int, const std::string&) {
    errno = ENOTSUP;
    return false;
}

#else

namespace {

// The name to give the calls: relative to the folder when it is open.
const char* At(int dir, const std::filesystem::path& path, std::string& keep) {
    if (dir < 0) return path.c_str();
    // The caller owns `keep`, which must outlive the system call using the pointer. With an open
    // folder, out/a.txt becomes a.txt.
    keep = path.filename().string();
    return keep.c_str();
}

// AT_FDCWD makes the *at calls treat a path as the plain calls do.
int Base(int dir) { return dir < 0 ? AT_FDCWD : dir; }

long long WriteSome(int fd, std::string_view bytes) { return write(fd, bytes.data(), bytes.size()); }

}  // namespace

int OpenFolder(const std::filesystem::path& path) {
#if defined(O_PATH)
    // Only a place to look names up in: no read permission needed.
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

void CloseFolder(int dir) {
    if (dir >= 0) close(dir);
}

int CreateNewFile(int dir, const std::filesystem::path& path) {
    std::string name;
    // O_EXCL makes the check and the creation one step, so two runs cannot both create the same
    // name.
    return openat(Base(dir), At(dir, path, name), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
}

bool RenameOver(int dir, const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // Both names are needed at the same time, so each has its own buffer.
    std::string a, b;
    if (renameat(Base(dir), At(dir, from, a), Base(dir), At(dir, to, b)) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool RemoveFile(int dir, const std::filesystem::path& path) {
    std::string name;
    return unlinkat(Base(dir), At(dir, path, name), 0) == 0;
}

bool CloseFile(int fd) { return close(fd) == 0; }

int CreateUnnamed(int dir) {
#if defined(O_TMPFILE)
    // The mode, less the umask, is the one the file has once named.
    if (dir >= 0) return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // Without a folder descriptor this fails instead of falling back to the working folder.
    errno = EBADF;
#else
    (void)dir;
    errno = EOPNOTSUPP;
#endif
    return -1;
}

bool NameUnnamed(int fd, int dir, const std::string& name) {
    const char* at = name.c_str();
    // Linking a descriptor itself needs CAP_DAC_READ_SEARCH on most
    // kernels; without it the link goes through /proc. Once refused, the
    // first way is not tried again.
    static std::atomic<bool> direct{true};
    if (direct.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", Base(dir), at, AT_EMPTY_PATH) == 0) return true;
        // Other errors, such as EEXIST, are final. The kernel answers ENOENT when the capability
        // is missing.
        if (errno != EPERM && errno != ENOENT) return false;
        direct.store(false, std::memory_order_relaxed);
    }
    // The prefix has 14 characters and an int at most 11, so 26 bytes with the final null fit.
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link; the flag makes linkat name the file behind it.
    return linkat(AT_FDCWD, proc, Base(dir), at, AT_SYMLINK_FOLLOW) == 0;
}

#endif

// A write may take only part: if 4 of 10 bytes go out, the next round sends the other 6. On
// failure, bytes already written stay in the file.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long long n = WriteSome(fd, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, and repeating it might never end.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

unsigned long ProcessId() {
    // Asked for every temporary name; the process does not fork.
#if defined(_WIN32)
    static const unsigned long id = static_cast<unsigned long>(_getpid());
#else
    static const unsigned long id = static_cast<unsigned long>(getpid());
#endif
    return id;
}

bool ProcessRuns(unsigned long pid) {
#if defined(_WIN32)
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // An invalid parameter means that no process has this id; other refusals, such as denied
    // access, count as running.
    if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code
    // decides.
    const bool runs = GetExitCodeProcess(h, &code) == 0 || code == STILL_ACTIVE;
    CloseHandle(h);
    return runs;
#else
    // A larger id would turn negative as pid_t, and kill would then address a process group, or
    // with -1 every process it may signal.
    if (pid > static_cast<unsigned long>(INT32_MAX)) return false;
    // Signal 0 delivers nothing and only checks that the process exists.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

}  // namespace fieldsdump
