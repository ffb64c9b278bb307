#include "console.h"

#include <cerrno>
#include <cstdint>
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
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.string();  // the bytes of the name, whatever they are
#endif
}

std::filesystem::path PathFromText(const std::string& text) {
#if defined(_WIN32)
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

std::FILE* CreateNewFile(const std::filesystem::path& path) {
#if defined(_WIN32)
    // FILE_SHARE_DELETE: an interrupt can remove the file while it is written.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_EXISTS: errno = EEXIST; break;
            case ERROR_PATH_NOT_FOUND:
            case ERROR_FILE_NOT_FOUND: errno = ENOENT; break;
            case ERROR_DISK_FULL: errno = ENOSPC; break;
            default: errno = EACCES; break;
        }
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
#endif
    return f;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
#if defined(_WIN32)
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    error = std::system_category().message(static_cast<int>(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
#endif
    return false;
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
    if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(h, &code) == 0 || code == STILL_ACTIVE;
    CloseHandle(h);
    return runs;
#else
    if (pid > static_cast<unsigned long>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

}  // namespace fieldsdump
