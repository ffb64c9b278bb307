/*
 * Makes temporary files that the system removes by itself, and names the folder they go to. On
 * Windows the file is opened in a delete-on-close mode; elsewhere its name is unlinked while the
 * descriptor stays open. Both versions of OpenScratchFile take the folder from the source
 * ScratchFolder reports, so a message names the folder really used.
 */
#include "scratch_file.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fieldsfilter::output {

#if defined(_WIN32)

namespace {

std::wstring TempFolder() {
    wchar_t dir[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, dir);
    // When the buffer is too small, GetTempPathW returns the size it needs and not a length, so a
    // larger n must not be used to read dir.
    return n == 0 || n > MAX_PATH + 1 ? std::wstring(L".\\") : std::wstring(dir, n);
}

}  // namespace

std::string ScratchFolder() {
    const std::wstring w = TempFolder();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::FILE* OpenScratchFile() {
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(TempFolder().c_str(), L"ffd", 0, name) == 0) {
        errno = ENOENT;
        return nullptr;
    }
    // T: kept in memory when it can be; D: deleted when closed.
    std::FILE* f = _wfopen(name, L"w+bTD");
    // GetTempFileNameW with 0 has already created the file, so a failed open would leave it
    // behind.
    if (f == nullptr) DeleteFileW(name);
    return f;
}

#else

std::string ScratchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/tmp");
}

std::FILE* OpenScratchFile() {
    std::string pattern = ScratchFolder();
    if (pattern.back() != '/') pattern += '/';
    pattern += "fieldsdump-XXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Unlinked at once: the file lives only as long as it is open.
    unlink(name.data());
    std::FILE* f = fdopen(fd, "w+b");
    if (f == nullptr) {
        // close may change errno, which the caller reads for the reason.
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

#endif

}  // namespace fieldsfilter::output
