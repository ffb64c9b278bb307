// Loads the filter with the platform's loader (dlopen or LoadLibraryW),
// takes VwGetRtns by name and every other entry point from the table it
// fills.
#include "loader.h"

#include <cstring>

#include "console.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace fieldsdump {

namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "fieldsfilter.dll";

void* OpenModule(const std::filesystem::path& path, std::string& why) {
    HMODULE m = LoadLibraryW(path.c_str());
    if (m == nullptr) why = "the system could not load it (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(m);
}
FfRoutine FindSymbol(void* module, const char* name) {
    return reinterpret_cast<FfRoutine>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
std::filesystem::path ExecutablePath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return std::filesystem::path(buffer);
}
#else
constexpr const char* kLibraryName = "libfieldsfilter.so";

void* OpenModule(const std::filesystem::path& path, std::string& why) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) {
        // Reading dlerror also clears it, so the one result is kept and tested; a second call
        // would return null.
        const char* e = dlerror();
        why = e != nullptr ? e : "the system could not load it";
    }
    return m;
}
FfRoutine FindSymbol(void* module, const char* name) {
    // A data pointer converted to a routine address: what dlsym's contract
    // allows on every POSIX system.
    void* p = dlsym(module, name);
    FfRoutine r;
    static_assert(sizeof r == sizeof p);
    // Copies the pointer's bits instead of casting between data and function pointers; the
    // assertion above ensures that both have the same size.
    std::memcpy(&r, &p, sizeof r);
    return r;
}
void CloseModule(void* module) { dlclose(module); }
std::filesystem::path ExecutablePath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}
#endif

// Casts to whatever type the receiving field has. The compiler cannot tell whether a table
// position belongs to that field, so each pair in Load has to be matched by hand.
template <class Fn>
void Take(Fn& out, FfRoutine r) {
    out = reinterpret_cast<Fn>(r);
}

// Asks the filter for one 16-bit value. getInfo is not told the buffer's size, hence the full
// FF_INFO_MAX_BYTES; the first two bytes are taken in the machine's own byte order. The result
// means something only when `ok` is true.
uint16_t InfoU16(const FilterEntries& e, uint32_t id, bool& ok) {
    unsigned char buffer[FF_INFO_MAX_BYTES] = {};
    ok = e.getInfo(buffer, id) == 1;
    uint16_t v = 0;
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

}  // namespace

// Unloading leaves the routine addresses in `entries_` dangling, so nothing may call through them
// after this. A module that Load opened but then rejected is closed here too.
FilterLibrary::~FilterLibrary() {
    if (module_ != nullptr) CloseModule(module_);
}

std::filesystem::path FilterLibrary::DefaultPath() {
    const std::filesystem::path exe = ExecutablePath();
    const std::filesystem::path dir = exe.parent_path();
    const std::filesystem::path beside = dir / kLibraryName;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    const std::filesystem::path installed =
        (dir / FIELDSDUMP_LIBDIR_FROM_BINDIR / kLibraryName).lexically_normal();
    if (std::filesystem::exists(installed, ec)) return installed;
    // Returned though it does not exist, so that a following Load fails with a message naming the
    // expected place.
    return beside;
}

// Checks in stages, each relying on the one before: the module opens, it exports VwGetRtns, the
// needed entries are filled, and getInfo reports the right format and save size. `entries_` is
// filled before the last two checks, so only a true result says that the library can be used.
bool FilterLibrary::Load(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    const std::string shown = "'" + PathText(path) + "'";
    std::string why;
    module_ = OpenModule(path, why);
    if (module_ == nullptr) {
        error = "cannot load the filter library " + shown + ": " + why;
        return false;
    }
    const FfRoutine getRtns = FindSymbol(module_, "VwGetRtns");
    if (getRtns == nullptr) {
        error = shown + " is not a fields filter: it does not export VwGetRtns";
        return false;
    }
    // Zeroed first, so that an entry the filter does not fill stays null and is found by the loop
    // below.
    FilterEntryTable table{};
    reinterpret_cast<void(FF_CALL*)(FilterEntryTable*, uint32_t)>(getRtns)(&table,
                                                                         FF_ENTRY_TABLE_VERSION);
    const auto& t = table.entries;
    // Each position taken into `entries_` further down must be listed here, or a null routine
    // could get through and be called later.
    const int needed[] = {FF_ENTRY_STREAM_OPEN, FF_ENTRY_STREAM_SECTION, FF_ENTRY_STREAM_READ,
                          FF_ENTRY_STREAM_SEEK, FF_ENTRY_GET_INFO,       FF_ENTRY_GET_DATA,
                          FF_ENTRY_SET_DATA,    FF_ENTRY_LOCAL_UP,       FF_ENTRY_ALLOC_PROC,
                          FF_ENTRY_FREE_PROC,   FF_ENTRY_SET_USER,       FF_ENTRY_SET_SO_RTN,
                          FF_ENTRY_STREAM_CLOSE};
    for (int position : needed) {
        if (t[position] == nullptr) {
            error = shown + " is not a fields filter: VwGetRtns left entry " +
                    std::to_string(position) + " empty";
            return false;
        }
    }
    FilterEntries& e = entries_;
    Take(e.streamOpen, t[FF_ENTRY_STREAM_OPEN]);
    Take(e.streamSection, t[FF_ENTRY_STREAM_SECTION]);
    Take(e.streamRead, t[FF_ENTRY_STREAM_READ]);
    Take(e.streamSeek, t[FF_ENTRY_STREAM_SEEK]);
    Take(e.getInfo, t[FF_ENTRY_GET_INFO]);
    Take(e.getData, t[FF_ENTRY_GET_DATA]);
    Take(e.setData, t[FF_ENTRY_SET_DATA]);
    Take(e.localUp, t[FF_ENTRY_LOCAL_UP]);
    Take(e.allocProc, t[FF_ENTRY_ALLOC_PROC]);
    Take(e.freeProc, t[FF_ENTRY_FREE_PROC]);
    Take(e.setUser, t[FF_ENTRY_SET_USER]);
    Take(e.setSoRtn, t[FF_ENTRY_SET_SO_RTN]);
    Take(e.streamClose, t[FF_ENTRY_STREAM_CLOSE]);

    bool ok = false;
    const uint16_t format = InfoU16(e, FF_INFO_FORMAT, ok);
    // `ok` is tested besides the value, so that a refused query is reported as "none" and not as
    // format 0. The number in the message is written out and must follow the constant.
    if (!ok || format != FF_FORMAT_FIELDS_FILE) {
        error = shown + " is not a fields filter: it reports format number " +
                (ok ? std::to_string(format) : std::string("none")) + ", not 1301";
        return false;
    }
    const uint16_t saveSize = InfoU16(e, FF_INFO_SAVE_SIZE, ok);
    if (!ok || saveSize != FF_SAVE_DATA_SIZE) {
        error = shown + " is not a usable fields filter: its save record is " +
                (ok ? std::to_string(saveSize) : std::string("of unknown size")) +
                " bytes, not 16";
        return false;
    }
    return true;
}

std::string FilterLibrary::BuildStamp() const {
    // The extra zero byte keeps the text terminated even when the answer fills all
    // FF_INFO_MAX_BYTES.
    char date[FF_INFO_MAX_BYTES + 1] = {};
    char time[FF_INFO_MAX_BYTES + 1] = {};
    // Without a getInfo entry or a build date the stamp is empty; when only the time is refused,
    // the date stands alone.
    if (entries_.getInfo == nullptr || entries_.getInfo(date, FF_INFO_BUILD_DATE) != 1) return "";
    // "Mmm dd yyyy" has 11 characters and "hh:mm:ss" has 8, so a full stamp is 20 with the space;
    // anything beyond those lengths is cut off.
    std::string stamp(date, strnlen(date, 11));
    if (entries_.getInfo(time, FF_INFO_BUILD_TIME) == 1) stamp += " " + std::string(time, strnlen(time, 8));
    return stamp;
}

}  // namespace fieldsdump
