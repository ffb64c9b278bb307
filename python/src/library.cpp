/*
 * Loads a filter library, and a helper library beside it when there is one, and turns the table
 * the filter fills into typed function pointers. Free functions hide each platform's loader calls
 * behind untyped handles, so the constructor reads the same on both. It checks the export, the
 * table entries, the format number and the save record size in that order, and throws at the first
 * that fails. Library::Open then opens streams through those pointers, under one lock shared by
 * the Library objects of the process.
 */
#include "library.h"

#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ffpy {

namespace {

#if defined(_WIN32)
constexpr const char* kHostutilName = "hostutil.dll";
constexpr char kSeparators[] = "\\/";

// The length -1 makes both calls count the terminating null: "a.dll" gives n = 6. A failed
// conversion gives n = 0, and the one null character left reads as an empty path.
std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    return w;
}
void* Open(const std::string& path, std::string& why) {
    // The altered search path finds hostutil.dll in the filter's folder.
    HMODULE m = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m == nullptr) why = "the system could not load it (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(m);
}
void* Symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void Close(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
constexpr const char* kHostutilName = "libhostutil.so";
constexpr char kSeparators[] = "/";

void* Open(const std::string& path, std::string& why) {
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at its
    // first call; RTLD_LOCAL keeps the filter's symbols out of the lookups of libraries loaded
    // later.
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) {
        // dlerror may return null, which a std::string must not be built from.
        const char* e = dlerror();
        why = e != nullptr ? e : "the system could not load it";
    }
    return m;
}
// dlsym on the filter's handle also searches the libraries it needs, so
// hostutil's exports are found through it.
void* Symbol(void* module, const char* name) { return dlsym(module, name); }
void Close(void* module) { dlclose(module); }
#endif

// Fn is deduced from the member, so the cast is unchecked: the member's declared signature must
// match the entry at that position.
template <class Fn>
void Take(Fn& out, FfRoutine r) {
    out = reinterpret_cast<Fn>(r);
}

// Copies the first two bytes of the answer in the machine's byte order: 15 05 (hex) reads as 1301
// on a little-endian one. The value counts only when `ok` is true.
uint16_t InfoU16(uint32_t(FF_CALL* getInfo)(void*, uint32_t), uint32_t id, bool& ok) {
    unsigned char buffer[FF_INFO_MAX_BYTES] = {};
    ok = getInfo(buffer, id) == 1;
    uint16_t v = 0;
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

// Option 112 is one value for the whole process.
std::mutex g_optionLock;

}  // namespace

Library::Library(const std::string& path) : path_(path) {
    const std::string shown = "'" + path + "'";
    const size_t slash = path.find_last_of(kSeparators);
    // The separator stays on the folder: "/opt/f/x.so" gives "/opt/f/". A bare file name gives an
    // empty folder, and no helper is tried.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string ignored;
    if (!folder.empty()) hostutil_ = ffpy::Open(folder + kHostutilName, ignored);

    std::string why;
    module_ = ffpy::Open(path, why);
    if (module_ == nullptr) throw LibraryError("cannot load the filter library " + shown + ": " + why);
    void* getRtns = Symbol(module_, "VwGetRtns");
    if (getRtns == nullptr)
        throw LibraryError(shown + " is not a fields filter: it does not export VwGetRtns");

    // Zeroed first, so that an entry VwGetRtns does not write stays null and the loop below
    // catches it before anything is called through it.
    FilterEntryTable table{};
    reinterpret_cast<void(FF_CALL*)(FilterEntryTable*, uint32_t)>(getRtns)(&table,
                                                                         FF_ENTRY_TABLE_VERSION);
    const auto& t = table.entries;
    for (int position : {FF_ENTRY_STREAM_OPEN, FF_ENTRY_STREAM_SECTION, FF_ENTRY_STREAM_READ,
                         FF_ENTRY_GET_INFO, FF_ENTRY_LOCAL_UP, FF_ENTRY_ALLOC_PROC,
                         FF_ENTRY_FREE_PROC, FF_ENTRY_SET_USER, FF_ENTRY_SET_SO_RTN,
                         FF_ENTRY_STREAM_CLOSE}) {
        if (t[position] == nullptr)
            throw LibraryError(shown + " is not a fields filter: VwGetRtns left entry " +
                               std::to_string(position) + " empty");
    }
    Take(streamOpen_, t[FF_ENTRY_STREAM_OPEN]);
    Take(streamSection, t[FF_ENTRY_STREAM_SECTION]);
    Take(streamRead, t[FF_ENTRY_STREAM_READ]);
    Take(getInfo, t[FF_ENTRY_GET_INFO]);
    Take(localUp, t[FF_ENTRY_LOCAL_UP]);
    Take(allocProc, t[FF_ENTRY_ALLOC_PROC]);
    Take(freeProc, t[FF_ENTRY_FREE_PROC]);
    Take(setUser, t[FF_ENTRY_SET_USER]);
    Take(setSoRtn, t[FF_ENTRY_SET_SO_RTN]);
    Take(streamClose, t[FF_ENTRY_STREAM_CLOSE]);

    bool ok = false;
    const uint16_t format = InfoU16(getInfo, FF_INFO_FORMAT, ok);
    if (!ok || format != FF_FORMAT_FIELDS_FILE)
        throw LibraryError(shown + " is not a fields filter: it reports format number " +
                           (ok ? std::to_string(format) : std::string("none")) + ", not 1301");
    const uint16_t saveSize = InfoU16(getInfo, FF_INFO_SAVE_SIZE, ok);
    if (!ok || saveSize != FF_SAVE_DATA_SIZE)
        throw LibraryError(shown + " is not a usable fields filter: its save record is " +
                           (ok ? std::to_string(saveSize) : std::string("of unknown size")) +
                           " bytes, not 16");
    void* setOption = Symbol(module_, "UTSetGlobalOption");
    // GetProcAddress looks only at the module it is given, so the helper's own handle is tried
    // second. A null result is kept: it matters only when Open is asked for a buffer size.
    if (setOption == nullptr && hostutil_ != nullptr) setOption = Symbol(hostutil_, "UTSetGlobalOption");
    setOption_ = reinterpret_cast<decltype(setOption_)>(setOption);
}

// The filter goes before the helper it may use, the reverse of loading. The function pointers are
// dead after this, so a Library must outlive its streams.
Library::~Library() {
    if (module_ != nullptr) Close(module_);
    if (hostutil_ != nullptr) Close(hostutil_);
}

uint32_t Library::Open(HostStream* stream, uint32_t bufferKb, FilterProc* proc) const {
    uint32_t openRecord[2] = {0, 0};
    std::lock_guard<std::mutex> hold(g_optionLock);
    // Even an open that sets nothing waits for the lock; otherwise it could run while another
    // thread's buffer size is in force.
    if (bufferKb == 0) return streamOpen_(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc);
    if (setOption_ == nullptr)
        throw LibraryError("the host library beside '" + path_ +
                           "' has no UTSetGlobalOption: the buffer size cannot be set");
    if (setOption_(FF_OPTION_BUFFER_KB, &bufferKb, sizeof bufferKb) != 0)
        throw LibraryError("cannot set the buffer size (option 112) through '" + path_ + "'");
    const uint32_t result = streamOpen_(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc);
    // Made before the lock is released and whatever streamOpen_ returned, so a refused open passes
    // through here too.
    setOption_(FF_OPTION_BUFFER_KB, nullptr, 0);
    return result;
}

}  // namespace ffpy
