/*
 * Looks for the filter library from the folder of the running executable: first beside it, then
 * along the relative path FIELDSDUMP_LIBDIR_FROM_BINDIR. When neither file exists the first path
 * is returned all the same, so a caller must still expect loading to fail.
 */
#include "library_path.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fieldsdump {

namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "fieldsfilter.dll";

std::filesystem::path ExecutablePath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return std::filesystem::path(buffer);
}
#else
constexpr const char* kLibraryName = "libfieldsfilter.so";

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    // With `ec` given, a link that cannot be read yields an empty path instead of an exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}
#endif

}  // namespace

std::filesystem::path DefaultLibraryPath() {
    const std::filesystem::path dir = ExecutablePath().parent_path();
    const std::filesystem::path beside = dir / kLibraryName;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    const std::filesystem::path installed =
        (dir / FIELDSDUMP_LIBDIR_FROM_BINDIR / kLibraryName).lexically_normal();
    if (std::filesystem::exists(installed, ec)) return installed;
    return beside;
}

}  // namespace fieldsdump
