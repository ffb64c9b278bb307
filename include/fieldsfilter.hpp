// fieldsfilter.hpp - a C++ host API over the C interface of fieldsfilter.h.
//
// Header-only, C++17. It adds nothing to the library: every call goes
// through the 21 C exports or the entry table that VwGetRtns fills.
//
//   fieldsfilter::Library library = fieldsfilter::Library::Load(path);  // or ::Linked()
//   fieldsfilter::FileStream file(fieldsfilter::Utf8Path("mail.fields"));
//   fieldsfilter::Lambdas on;
//   on.character = [&](char16_t unit) { ... };
//   fieldsfilter::Instance instance(library);
//   instance.Open(file, on);
//   while (instance.Read() == fieldsfilter::ReadStatus::kSuspended) {
//       fieldsfilter::SaveRecord saved = instance.Suspend();
//       instance = fieldsfilter::Instance(library);     // any instance will do
//       instance.Resume(file, on, saved);
//   }
//
// Errors are exceptions of the host's side: fieldsfilter::Error (a library
// that is not a fields filter, a file that cannot be opened, a buffer size
// that cannot be set, a stream that failed during a read, a seek that
// failed on resume) and std::bad_alloc
// (the filter had no memory). No exception ever unwinds through the
// filter: one thrown by a handler or a stream is caught at the boundary,
// kept, and rethrown once VwStreamRead has returned.
//
// Threads: a Library may be shared by any number of threads; an Instance,
// its Stream and its Handler are used by one thread at a time.
#ifndef FIELDSFILTER_HPP
#define FIELDSFILTER_HPP

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "fieldsfilter.h"
#include "fieldsfilter/hostutil.h"
#include "fieldsfilter_properties.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fieldsfilter {

// A failure the host should hear of; what() names the file or library.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A path as UTF-8 text, on Windows as everywhere else.
inline std::string PathText(const std::filesystem::path& path) {
#if defined(__cpp_char8_t)
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
#else
    return path.u8string();
#endif
}

// A path from UTF-8 text (a command line argument, a configuration
// value): on Windows the text is not taken in the ANSI code page.
inline std::filesystem::path Utf8Path(std::string_view utf8) {
#if defined(__cpp_char8_t)
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::u8path(utf8.begin(), utf8.end());
#endif
}

// The entry points a host calls, typed.
struct Entries {
    FfStreamOpenEntry streamOpen = nullptr;
    FfStreamSectionEntry streamSection = nullptr;
    FfStreamReadEntry streamRead = nullptr;
    FfStreamTellEntry streamTell = nullptr;
    FfStreamSeekEntry streamSeek = nullptr;
    FfGetInfoEntry getInfo = nullptr;
    FfGetDataEntry getData = nullptr;
    FfSetDataEntry setData = nullptr;
    FfLocalUpEntry localUp = nullptr;
    FfLocalDownEntry localDown = nullptr;
    FfAllocProcEntry allocProc = nullptr;
    FfFreeProcEntry freeProc = nullptr;
    FfSetUserEntry setUser = nullptr;
    FfSetSoRtnEntry setSoRtn = nullptr;
    FfStreamCloseEntry streamClose = nullptr;
};

// A fields filter: a library loaded by path, or the one the program links.
// Copies share the loaded module, which stays loaded while a copy or an
// Instance made from it lives.
class Library {
public:
    // Loads the library at `path` (dlopen, LoadLibraryExW), takes VwGetRtns
    // by name and every other entry point from the table it fills, and
    // checks that it is a fields filter: every entry filled, format 1301,
    // a 16-byte save record. Throws Error naming the path and the reason.
    // The host's utility library in the same folder (libhostutil.so,
    // hostutil.dll), when there is one, is loaded first, so that the filter
    // finds it wherever the folder is; through it an open sets the buffer
    // size (StreamOpen).
    static Library Load(const std::filesystem::path& path) {
        const std::string shown = "'" + PathText(path) + "'";
        auto module = std::make_shared<Module>();
        module->path = path;
        module->shown = shown;
        const std::filesystem::path folder = path.parent_path();
#if defined(_WIN32)
        if (!folder.empty()) module->hostutil = LoadLibraryW((folder / L"hostutil.dll").c_str());
        // The altered search path finds the filter's own imports in its
        // folder; it wants a full path.
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(path, ec);
        module->handle = ec ? LoadLibraryW(path.c_str())
                            : LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module->handle == nullptr)
            throw Error("cannot load the filter library " + shown + ": the system could not load it (error " +
                        std::to_string(GetLastError()) + ")");
        FfGetRtnsFunction getRtns = nullptr;
        Symbol(module->handle, "VwGetRtns", getRtns);
        // The utility library the filter imports, whichever folder it came from.
        HMODULE hostutil = module->hostutil != nullptr ? module->hostutil : GetModuleHandleW(L"hostutil.dll");
        Symbol(hostutil, "UTGetGlobalOption", module->getOption);
        Symbol(hostutil, "UTSetGlobalOption", module->setOption);
#else
        if (!folder.empty()) module->hostutil = dlopen((folder / "libhostutil.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module->handle == nullptr) {
            const char* why = dlerror();
            throw Error("cannot load the filter library " + shown + ": " +
                        (why != nullptr ? why : "the system could not load it"));
        }
        FfGetRtnsFunction getRtns = nullptr;
        Symbol(module->handle, "VwGetRtns", getRtns);
        // dlsym on the filter's handle searches the libraries it needs too:
        // the utility library found is the one the filter reads options from.
        Symbol(module->handle, "UTGetGlobalOption", module->getOption);
        Symbol(module->handle, "UTSetGlobalOption", module->setOption);
#endif
        if (getRtns == nullptr) throw Error(shown + " is not a fields filter: it does not export VwGetRtns");
        module->entries = TakeEntries(getRtns, shown);
        return Library(std::move(module));
    }

    // The filter the program is linked with (-lfieldsfilter, the CMake
    // target fieldsfilter::fieldsfilter), through the same checks. The
    // buffer size is set through the utility library the program has
    // loaded, when it has.
    static Library Linked() {
        auto module = std::make_shared<Module>();
        module->shown = "the linked filter library";
        module->entries = TakeEntries(&VwGetRtns, module->shown);
#if defined(_WIN32)
        const HMODULE hostutil = GetModuleHandleW(L"hostutil.dll");
        Symbol(hostutil, "UTGetGlobalOption", module->getOption);
        Symbol(hostutil, "UTSetGlobalOption", module->setOption);
#else
        void* program = dlopen(nullptr, RTLD_NOW);
        Symbol(program, "UTGetGlobalOption", module->getOption);
        Symbol(program, "UTSetGlobalOption", module->setOption);
        if (program != nullptr) dlclose(program);
#endif
        return Library(std::move(module));
    }

    const Entries& entries() const noexcept { return module_->entries; }
    // The path it was loaded from; empty for the linked library.
    const std::filesystem::path& path() const noexcept { return module_->path; }

    // VwGetInfo 8 and 9: "Mmm dd yyyy" and "hh:mm:ss".
    std::string BuildDate() const { return InfoText(FF_INFO_BUILD_DATE, 11); }
    std::string BuildTime() const { return InfoText(FF_INFO_BUILD_TIME, 8); }

    // Whether an open can set the buffer size: the utility library's
    // UTGetGlobalOption and UTSetGlobalOption were found.
    bool SetsBufferSize() const noexcept {
        return module_->getOption != nullptr && module_->setOption != nullptr;
    }

    // VwStreamOpen of `stream` as a fields file on `proc`. With `bufferKb`
    // above 0 the reader's buffer is that many KB: option 112 is set for
    // this open and put back as it was after it. Option 112 is one value
    // for the whole process, so every open of every Library takes one lock
    // (those with a size of 0 too, which get the option as the process has
    // it). Returns what VwStreamOpen returned (0: open); throws Error when
    // the size cannot be set.
    uint32_t StreamOpen(HostStream* stream, FilterProc* proc, uint32_t bufferKb = 0) const {
        uint32_t openRecord[2] = {0, 0};
        const Entries& e = entries();
        std::lock_guard<std::mutex> hold(OpenLock());
        if (bufferKb == 0) return e.streamOpen(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc);
        const Module& m = *module_;
        if (!SetsBufferSize())
            throw Error("the host library beside " + m.shown +
                        " has no UTSetGlobalOption: the buffer size cannot be set");
        unsigned char before[UT_OPTION_AREA_SIZE] = {};
        uint32_t beforeSize = sizeof before;
        const bool wasSet = m.getOption(FF_OPTION_BUFFER_KB, before, &beforeSize) == 0;
        if (m.setOption(FF_OPTION_BUFFER_KB, &bufferKb, sizeof bufferKb) != 0)
            throw Error("cannot set the buffer size (option 112) through " + m.shown);
        const uint32_t result = e.streamOpen(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc);
        m.setOption(FF_OPTION_BUFFER_KB, wasSet ? before : nullptr, wasSet ? beforeSize : 0);
        return result;
    }

    // The lock StreamOpen takes, one in the program.
    static std::mutex& OpenLock() noexcept {
        static std::mutex lock;
        return lock;
    }

private:
    using GetOption = int32_t(UT_CALL*)(int32_t, void*, uint32_t*);
    using SetOption = int32_t(UT_CALL*)(int32_t, const void*, uint32_t);

    struct Module {
        Module() = default;
        Module(const Module&) = delete;
        Module& operator=(const Module&) = delete;
        ~Module() {
#if defined(_WIN32)
            if (handle != nullptr) FreeLibrary(handle);
            if (hostutil != nullptr) FreeLibrary(hostutil);
#else
            if (handle != nullptr) dlclose(handle);
            if (hostutil != nullptr) dlclose(hostutil);
#endif
        }
#if defined(_WIN32)
        HMODULE handle = nullptr;
        HMODULE hostutil = nullptr;
#else
        void* handle = nullptr;
        void* hostutil = nullptr;
#endif
        std::filesystem::path path;
        std::string shown;  // the library as messages name it
        Entries entries;
        GetOption getOption = nullptr;
        SetOption setOption = nullptr;
    };

    explicit Library(std::shared_ptr<const Module> module) : module_(std::move(module)) {}

    // The routine `name` of a loaded module as `out`; null when there is
    // none (or no module).
    template <class Fn>
#if defined(_WIN32)
    static void Symbol(HMODULE module, const char* name, Fn& out) {
        out = nullptr;
        if (module == nullptr) return;
        out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }
#else
    static void Symbol(void* module, const char* name, Fn& out) {
        out = nullptr;
        if (module == nullptr) return;
        // dlsym gives a data pointer; POSIX lets it hold a routine address.
        void* found = dlsym(module, name);
        static_assert(sizeof out == sizeof found, "routine and data pointers differ in size");
        std::memcpy(&out, &found, sizeof out);
    }
#endif

    template <class Fn>
    static void Take(Fn& out, const FilterEntryTable& table, int position, const std::string& shown) {
        if (table.entries[position] == nullptr)
            throw Error(shown + " is not a fields filter: VwGetRtns left entry " + std::to_string(position) +
                        " empty");
        out = reinterpret_cast<Fn>(table.entries[position]);
    }

    static uint16_t InfoU16(const Entries& e, uint32_t id, bool& ok) {
        unsigned char buffer[FF_INFO_MAX_BYTES] = {};
        ok = e.getInfo(buffer, id) == 1;
        uint16_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        return value;
    }

    static Entries TakeEntries(FfGetRtnsFunction getRtns, const std::string& shown) {
        FilterEntryTable table{};
        getRtns(&table, FF_ENTRY_TABLE_VERSION);
        Entries e;
        Take(e.streamOpen, table, FF_ENTRY_STREAM_OPEN, shown);
        Take(e.streamSection, table, FF_ENTRY_STREAM_SECTION, shown);
        Take(e.streamRead, table, FF_ENTRY_STREAM_READ, shown);
        Take(e.streamTell, table, FF_ENTRY_STREAM_TELL, shown);
        Take(e.streamSeek, table, FF_ENTRY_STREAM_SEEK, shown);
        Take(e.getInfo, table, FF_ENTRY_GET_INFO, shown);
        Take(e.getData, table, FF_ENTRY_GET_DATA, shown);
        Take(e.setData, table, FF_ENTRY_SET_DATA, shown);
        Take(e.localUp, table, FF_ENTRY_LOCAL_UP, shown);
        Take(e.localDown, table, FF_ENTRY_LOCAL_DOWN, shown);
        Take(e.allocProc, table, FF_ENTRY_ALLOC_PROC, shown);
        Take(e.freeProc, table, FF_ENTRY_FREE_PROC, shown);
        Take(e.setUser, table, FF_ENTRY_SET_USER, shown);
        Take(e.setSoRtn, table, FF_ENTRY_SET_SO_RTN, shown);
        Take(e.streamClose, table, FF_ENTRY_STREAM_CLOSE, shown);
        bool ok = false;
        const uint16_t format = InfoU16(e, FF_INFO_FORMAT, ok);
        if (!ok || format != FF_FORMAT_FIELDS_FILE)
            throw Error(shown + " is not a fields filter: it reports format number " +
                        (ok ? std::to_string(format) : std::string("none")) + ", not 1301");
        const uint16_t saveSize = InfoU16(e, FF_INFO_SAVE_SIZE, ok);
        if (!ok || saveSize != FF_SAVE_DATA_SIZE)
            throw Error(shown + " is not a usable fields filter: its save record is " +
                        (ok ? std::to_string(saveSize) : std::string("of unknown size")) + " bytes, not 16");
        return e;
    }

    std::string InfoText(uint32_t id, size_t length) const {
        char text[FF_INFO_MAX_BYTES + 1] = {};
        if (entries().getInfo(text, id) != 1) return std::string();
        size_t n = 0;
        while (n < length && text[n] != '\0') ++n;
        return std::string(text, n);
    }

    std::shared_ptr<const Module> module_;
};

// The 16-byte save record as a value: what a suspended read needs to go
// on, on this instance or any other over the same bytes.
struct SaveRecord {
    std::array<unsigned char, FF_SAVE_DATA_SIZE> bytes{};

    ProcSaveData fields() const noexcept {
        ProcSaveData d;
        std::memcpy(&d, bytes.data(), sizeof d);
        return d;
    }
    static SaveRecord Of(const ProcSaveData& d) noexcept {
        SaveRecord r;
        std::memcpy(r.bytes.data(), &d, sizeof d);
        return r;
    }
    // Where the next read goes on.
    uint32_t streamPos() const noexcept { return fields().streamPos; }

    friend bool operator==(const SaveRecord& a, const SaveRecord& b) noexcept { return a.bytes == b.bytes; }
    friend bool operator!=(const SaveRecord& a, const SaveRecord& b) noexcept { return !(a == b); }
};

// A field's begin: routines 97, 2 and 49 in one call.
struct Field {
    uint32_t seq = 0;   // the same number comes with its end
    uint32_t id97 = 0;
    uint32_t id49 = 0;
    const FfProperty* property = nullptr;  // the header's row for id97, or null

    std::string_view name() const noexcept {
        return property != nullptr ? std::string_view(property->name) : std::string_view();
    }
};

// What a host does with the content. Override what you need; the others
// do nothing. Exceptions thrown here are kept and rethrown by
// Instance::Read: once one is thrown, no handler is called again during
// that read, which stops at the next paragraph break (or, when none
// follows, runs unseen to the end of input). Suspend() then gives the
// record to go on after that break.
class Handler {
public:
    virtual ~Handler() = default;
    // One UTF-16 code unit; a character outside the BMP comes as two.
    virtual void OnChar(char16_t /*unit*/) {}
    // A paragraph break (CR, LF, </p>). The answer is a stop code: FF_STOP
    // or FF_STOP_ALT suspend the read after this break, FF_STOP_END ends it
    // as the end of input does, anything else lets it go on.
    virtual uint32_t OnParagraph() { return 0; }
    virtual void OnFieldBegin(const Field& /*field*/) {}
    virtual void OnFieldEnd(uint32_t /*seq*/) {}
    // The end of the document; comes once per document.
    virtual void OnEnd() {}

    // A handler that answers true takes its characters in runs through
    // OnText instead of one OnChar call each: the instance gathers the
    // units and hands each run on before the next other call and before
    // Read returns, at most kTextRun units at a time. A run comes later
    // than the filter reads its units, so a handler that asks the filter
    // where the read stands must keep the default. Asked at each Open and
    // Resume.
    virtual bool TakesRuns() const { return false; }
    static constexpr size_t kTextRun = 512;
    // A run of UTF-16 code units, in order; by default each to OnChar.
    virtual void OnText(std::u16string_view units) {
        for (char16_t u : units) OnChar(u);
    }
};

// A Handler of lambdas; an empty one is not called.
class Lambdas : public Handler {
public:
    std::function<void(char16_t)> character;
    std::function<uint32_t()> paragraph;
    std::function<void(const Field&)> fieldBegin;
    std::function<void(uint32_t)> fieldEnd;
    std::function<void()> end;

    void OnChar(char16_t unit) override {
        if (character) character(unit);
    }
    uint32_t OnParagraph() override { return paragraph ? paragraph() : 0; }
    void OnFieldBegin(const Field& field) override {
        if (fieldBegin) fieldBegin(field);
    }
    void OnFieldEnd(uint32_t seq) override {
        if (fieldEnd) fieldEnd(seq);
    }
    void OnEnd() override {
        if (end) end();
    }
};

// The host's stream: a HostStream record with the 32- and 64-bit
// operations, over Read, Seek and Tell of a derived class. A failure (a
// false answer or an exception) is kept and the filter sees it as the end
// of input; Instance::Read then throws Error with failure(). Not movable:
// the filter keeps its address while a document is open.
class Stream {
public:
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    HostStream* host() noexcept { return &record_.ops; }

    // The first failure, as a message; empty while all succeeded.
    const std::string& failure() const noexcept { return failure_; }
    bool failed() const noexcept { return failed_; }
    // How many operations failed so far, the first one included: a read
    // compares it before and after, so that a failure after an earlier one
    // is not taken for none.
    uint64_t failures() const noexcept { return failures_; }
    void ClearFailure() noexcept {
        failure_.clear();
        failed_ = false;
    }

protected:
    Stream() noexcept {
        record_.self = this;
        record_.ops.Read = &Stream::ReadEntry;
        record_.ops.Seek = &Stream::SeekEntry;
        record_.ops.Tell = &Stream::TellEntry;
        record_.ops.GetInfo = &Stream::GetInfoEntry;
        record_.ops.Seek64 = &Stream::Seek64Entry;
        record_.ops.Tell64 = &Stream::Tell64Entry;
    }

    // At most `capacity` bytes from the current offset; 0 at the end.
    virtual bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) = 0;
    // To `offset` from the start.
    virtual bool Seek(uint64_t offset) = 0;
    virtual bool Tell(uint64_t& offset) = 0;

    // Keeps the first failure's message (`what`, then ": " and `why`).
    void Fail(std::string_view what, std::string_view why = {}) noexcept {
        ++failures_;
        if (failed_) return;
        failed_ = true;
        try {
            failure_.assign(what);
            if (!why.empty()) failure_.append(": ").append(why);
        } catch (...) {
        }
    }

private:
    struct Record {
        HostStream ops;  // first: the filter sees the record as a HostStream
        Stream* self;
    };
    static Stream& Of(HostStream* s) noexcept { return *reinterpret_cast<Record*>(s)->self; }

    template <class Op>
    static int32_t Guard(HostStream* s, const char* what, Op op) noexcept {
        Stream& self = Of(s);
        try {
            if (op(self)) return 0;
            self.Fail(what);
        } catch (const std::exception& e) {
            self.Fail(what, e.what());
        } catch (...) {
            self.Fail(what);
        }
        return 1;
    }

    static int32_t FF_CALL ReadEntry(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
        *filled = 0;
        return Guard(s, "reading failed", [&](Stream& self) { return self.Read(buffer, capacity, *filled); });
    }
    static int32_t FF_CALL SeekEntry(HostStream* s, int32_t origin, uint32_t offset) {
        return Guard(s, "seeking failed", [&](Stream& self) { return origin == 0 && self.Seek(offset); });
    }
    static int32_t FF_CALL TellEntry(HostStream* s, uint32_t* offset) {
        return Guard(s, "telling the offset failed", [&](Stream& self) {
            uint64_t at = 0;
            if (!self.Tell(at) || at > UINT32_MAX) return false;
            *offset = static_cast<uint32_t>(at);
            return true;
        });
    }
    static int32_t FF_CALL GetInfoEntry(HostStream*, int32_t code, int32_t) {
        return code == FF_STREAM_INFO_64BIT ? 0 : 1;  // 0: the 64-bit pair serves
    }
    static int32_t FF_CALL Seek64Entry(HostStream* s, int32_t origin, int64_t offset) {
        return Guard(s, "seeking failed", [&](Stream& self) {
            return origin == 0 && offset >= 0 && self.Seek(static_cast<uint64_t>(offset));
        });
    }
    static int32_t FF_CALL Tell64Entry(HostStream* s, int64_t* offset) {
        return Guard(s, "telling the offset failed", [&](Stream& self) {
            uint64_t at = 0;
            if (!self.Tell(at) || at > static_cast<uint64_t>(INT64_MAX)) return false;
            *offset = static_cast<int64_t>(at);
            return true;
        });
    }

    Record record_{};
    std::string failure_;
    bool failed_ = false;
    uint64_t failures_ = 0;
};

// Bytes in memory, which stay the caller's and must outlive the reads.
class MemoryStream final : public Stream {
public:
    MemoryStream(const void* data, size_t size) noexcept : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    explicit MemoryStream(std::string_view bytes) noexcept : MemoryStream(bytes.data(), bytes.size()) {}

private:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        const size_t left = at_ < size_ ? size_ - at_ : 0;
        const size_t n = left < capacity ? left : capacity;
        if (n != 0) std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        filled = static_cast<uint32_t>(n);
        return true;
    }
    bool Seek(uint64_t offset) override {
        at_ = static_cast<size_t>(offset);
        return offset <= SIZE_MAX;
    }
    bool Tell(uint64_t& offset) override {
        offset = at_;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A file, opened by path (wide on Windows, so any name opens) or taken
// over already open. The filter serves streams shorter than 2 GiB: a
// longer file, or one that cannot be sought (a pipe), is refused.
class FileStream final : public Stream {
public:
    explicit FileStream(const std::filesystem::path& path) : name_(PathText(path)) {
        // A directory opens for reading on some systems, with a size that
        // means nothing, and fails with "permission denied" on others.
        std::error_code notChecked;
        if (std::filesystem::is_directory(path, notChecked))
            throw Error("cannot read '" + name_ + "': it is a directory");
        errno = 0;
#if defined(_WIN32)
        file_ = _wfopen(path.c_str(), L"rb");
#else
        file_ = std::fopen(path.c_str(), "rb");
#endif
        if (file_ == nullptr) throw Error("cannot open '" + name_ + "': " + std::strerror(errno));
        int64_t size = -1;
        if (SeekTo(0, SEEK_END)) size = Where();
        if (size < 0 || !SeekTo(0, SEEK_SET)) {
            std::fclose(file_);
            throw Error("cannot read '" + name_ + "': it cannot be sought");
        }
        if (size >= (int64_t{1} << 31)) {
            std::fclose(file_);
            throw Error("cannot read '" + name_ + "': it has " + std::to_string(size) +
                        " bytes; the filter reads files shorter than 2 GiB");
        }
    }
    // Takes over `file`, open for reading; `name` names it in messages.
    FileStream(std::FILE* file, std::string name) noexcept : file_(file), name_(std::move(name)) {}
    ~FileStream() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    const std::string& name() const noexcept { return name_; }

private:
    bool SeekTo(int64_t offset, int origin) {
#if defined(_WIN32)
        return _fseeki64(file_, offset, origin) == 0;
#else
        return fseeko(file_, static_cast<off_t>(offset), origin) == 0;
#endif
    }
    int64_t Where() {
#if defined(_WIN32)
        return _ftelli64(file_);
#else
        return static_cast<int64_t>(ftello(file_));
#endif
    }
    void FailWith(const char* what, int err) {
        const std::string m = std::string(what) + " '" + name_ + "' failed";
        Fail(m, err != 0 ? std::strerror(err) : "");
    }
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        errno = 0;
        const size_t n = std::fread(buffer, 1, capacity, file_);
        filled = static_cast<uint32_t>(n);
        // A short read is the end only when the end flag says so; some C
        // libraries report a failed read with neither flag set.
        if (n < capacity && (std::ferror(file_) || !std::feof(file_))) {
            FailWith("reading", errno);
            std::clearerr(file_);
            return false;
        }
        return true;
    }
    bool Seek(uint64_t offset) override {
        errno = 0;
        if (offset > static_cast<uint64_t>(INT64_MAX) || !SeekTo(static_cast<int64_t>(offset), SEEK_SET)) {
            FailWith("seeking in", errno);
            return false;
        }
        return true;
    }
    bool Tell(uint64_t& offset) override {
        errno = 0;
        const int64_t at = Where();
        if (at < 0) {
            FailWith("telling the offset of", errno);
            return false;
        }
        offset = static_cast<uint64_t>(at);
        return true;
    }

    std::FILE* file_ = nullptr;
    std::string name_;
};

// A seekable std::istream (a std::ifstream, a std::istringstream), which
// stays the caller's.
class IStreamStream final : public Stream {
public:
    explicit IStreamStream(std::istream& in) noexcept : in_(in) {}

private:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        in_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
        filled = static_cast<uint32_t>(in_.gcount());
        if (in_.bad()) return false;
        in_.clear();  // the end of input is no failure; later seeks must work
        return true;
    }
    bool Seek(uint64_t offset) override {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        return !in_.fail();
    }
    bool Tell(uint64_t& offset) override {
        const std::streamoff at = in_.tellg();
        if (at < 0) return false;
        offset = static_cast<uint64_t>(at);
        return true;
    }

    std::istream& in_;
};

enum class ReadStatus {
    kEnded,      // the end break has come: the document is done
    kSuspended,  // a paragraph break was answered FF_STOP or FF_STOP_ALT
};

// One filter instance: VwAllocProc and VwLocalUp when made, the routines
// registered once; VwStreamClose and VwFreeProc when destroyed. Movable,
// not copyable. One document at a time is open on it.
class Instance {
public:
    explicit Instance(const Library& library) : library_(library), state_(new State) {
        const Entries& e = library_.entries();
        proc_ = e.allocProc();
        if (proc_ == nullptr) throw std::bad_alloc();
        void* handle = nullptr;
        e.localUp(proc_, &handle, proc_);  // every cell to the no-op, then ours
        e.setSoRtn(FF_RTN_CHAR, reinterpret_cast<FfRoutine>(&Instance::OnChar), proc_);
        e.setSoRtn(FF_RTN_BREAK, reinterpret_cast<FfRoutine>(&Instance::OnBreak), proc_);
        e.setSoRtn(FF_RTN_FIELD_ID, reinterpret_cast<FfRoutine>(&Instance::OnFieldId), proc_);
        e.setSoRtn(FF_RTN_FIELD_BEGIN, reinterpret_cast<FfRoutine>(&Instance::OnFieldBegin), proc_);
        e.setSoRtn(FF_RTN_FIELD_END, reinterpret_cast<FfRoutine>(&Instance::OnFieldEnd), proc_);
        e.setUser(state_.get(), nullptr, proc_);
    }
    ~Instance() { Release(); }
    Instance(Instance&& other) noexcept
        : library_(other.library_), proc_(std::exchange(other.proc_, nullptr)), state_(std::move(other.state_)) {}
    Instance& operator=(Instance&& other) noexcept {
        if (this != &other) {
            Release();
            library_ = other.library_;
            proc_ = std::exchange(other.proc_, nullptr);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Opens a document: VwStreamOpen (which seeks the stream to 0) and
    // VwStreamSection. `stream` and `handler` must outlive the reads. A
    // document still open here is closed first. `bufferKb` above 0 is the
    // reader's buffer in KB (option 112, for this open only; see
    // Library::StreamOpen). Throws std::bad_alloc when the filter has no
    // memory for its reader, Error when the size cannot be set.
    void Open(Stream& stream, Handler& handler, uint32_t bufferKb = 0) {
        OpenStream(stream.host(), &stream, handler, bufferKb);
        library_.entries().streamSection(nullptr, proc_);
    }
    // The same over a HostStream of the host's own. Its failures are the
    // host's to look for: Read cannot see them.
    void Open(HostStream* stream, Handler& handler, uint32_t bufferKb = 0) {
        OpenStream(stream, nullptr, handler, bufferKb);
        library_.entries().streamSection(nullptr, proc_);
    }

    // Goes on with a document suspended on this or any other instance over
    // the same bytes: VwStreamOpen, VwSetData of `record`, VwStreamSeek.
    // No section is declared again. `bufferKb` as for Open. Throws Error
    // when the stream cannot be sought to the saved position.
    void Resume(Stream& stream, Handler& handler, const SaveRecord& record, uint32_t bufferKb = 0) {
        ResumeStream(stream.host(), &stream, handler, record, bufferKb);
    }
    void Resume(HostStream* stream, Handler& handler, const SaveRecord& record, uint32_t bufferKb = 0) {
        ResumeStream(stream, nullptr, handler, record, bufferKb);
    }

    // One VwStreamRead. kEnded once the end break has come (and from then
    // on, without calling the filter again); kSuspended after a paragraph
    // break that the handler answered FF_STOP or FF_STOP_ALT. Rethrows what
    // a handler threw; throws Error when the stream failed during the read.
    ReadStatus Read() {
        State& s = *state_;
        if (!s.open) throw Error("no document is open on this instance");
        if (s.ended) return ReadStatus::kEnded;
        const uint64_t failuresBefore = s.stream != nullptr ? s.stream->failures() : 0;
        s.lastResult = library_.entries().streamRead(nullptr, proc_);
        HandRun(s);
        if (s.error) std::rethrow_exception(std::exchange(s.error, nullptr));
        if (s.stream != nullptr && s.stream->failures() != failuresBefore) throw Error(s.stream->failure());
        return s.ended ? ReadStatus::kEnded : ReadStatus::kSuspended;
    }

    // Reads to the end on this instance, going on after every suspension.
    void ReadToEnd() {
        while (Read() == ReadStatus::kSuspended) {
        }
    }

    // The save record after a suspended read (VwGetData).
    SaveRecord Suspend() const {
        SaveRecord r;
        library_.entries().getData(r.bytes.data(), proc_);
        return r;
    }

    bool ended() const noexcept { return state_->ended; }
    // What the last VwStreamRead returned: the stop code of a suspension.
    uint32_t lastResult() const noexcept { return state_->lastResult; }

    // Closes the open document (VwStreamClose); nothing when none is open.
    void Close() noexcept {
        if (!state_) return;  // moved from
        if (proc_ != nullptr && state_->open) library_.entries().streamClose(nullptr, proc_);
        *state_ = State{};
    }

    // The C handle, for calls the API does not wrap.
    FilterProc* proc() const noexcept { return proc_; }
    const Library& library() const noexcept { return library_; }

private:
    struct State {
        bool open = false;
        Stream* stream = nullptr;  // null for a HostStream of the host's own
        Handler* handler = nullptr;
        uint32_t pendingId97 = 0;
        uint32_t lastResult = 0;
        bool ended = false;
        // Units not yet handed on, for a handler that takes runs.
        size_t runLength = 0;
        char16_t run[Handler::kTextRun];
        std::exception_ptr error;
    };

    void OpenStream(HostStream* host, Stream* stream, Handler& handler, uint32_t bufferKb) {
        Close();
        const FfRoutine onChar = handler.TakesRuns() ? reinterpret_cast<FfRoutine>(&Instance::OnCharInRun)
                                                     : reinterpret_cast<FfRoutine>(&Instance::OnChar);
        library_.entries().setSoRtn(FF_RTN_CHAR, onChar, proc_);
        if (library_.StreamOpen(host, proc_, bufferKb) != 0) throw std::bad_alloc();
        state_->open = true;
        state_->stream = stream;
        state_->handler = &handler;
    }

    void ResumeStream(HostStream* host, Stream* stream, Handler& handler, const SaveRecord& record,
                      uint32_t bufferKb) {
        OpenStream(host, stream, handler, bufferKb);
        const Entries& e = library_.entries();
        e.setData(record.bytes.data(), proc_);
        if (e.streamSeek(nullptr, proc_) != 0) {
            Close();
            throw Error("cannot go on with the document at offset " + std::to_string(record.streamPos()) +
                        (stream != nullptr && stream->failed() ? ": " + stream->failure() : std::string()));
        }
    }

    void Release() noexcept {
        if (proc_ == nullptr) return;
        Close();
        library_.entries().freeProc(proc_);
        proc_ = nullptr;
    }

    // The routines: the user value is the State; a handler's exception is
    // kept, never let through the filter.
    template <class Call>
    static void Deliver(void* user1, Call call) noexcept {
        State& s = *static_cast<State*>(user1);
        if (s.error || s.handler == nullptr) return;
        try {
            call(*s.handler);
        } catch (...) {
            s.error = std::current_exception();
        }
    }
    static void FF_CALL OnChar(uint32_t ch, void* user1, void*) {
        Deliver(user1, [ch](Handler& h) { h.OnChar(static_cast<char16_t>(ch)); });
    }
    // The character routine of a handler that takes runs: a store, and a
    // call once per run.
    static void FF_CALL OnCharInRun(uint32_t ch, void* user1, void*) {
        State& s = *static_cast<State*>(user1);
        s.run[s.runLength++] = static_cast<char16_t>(ch);
        if (s.runLength == Handler::kTextRun) HandRun(s);
    }
    static void HandRun(State& s) noexcept {
        if (s.runLength == 0) return;
        const size_t n = std::exchange(s.runLength, 0);
        Deliver(&s, [&s, n](Handler& h) { h.OnText(std::u16string_view(s.run, n)); });
    }
    static uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t, void* user1, void*) {
        State& s = *static_cast<State*>(user1);
        HandRun(s);
        if (kind == FF_BREAK_END) {
            s.ended = true;
            Deliver(user1, [](Handler& h) { h.OnEnd(); });
            return 0;
        }
        uint32_t answer = 0;
        Deliver(user1, [&answer](Handler& h) { answer = h.OnParagraph(); });
        return s.error ? FF_STOP : answer;  // after an exception, stop at once
    }
    static void FF_CALL OnFieldId(uint32_t id97, void* user1, void*) {
        static_cast<State*>(user1)->pendingId97 = id97;
    }
    static void FF_CALL OnFieldBegin(uint32_t, uint32_t seq, const uint32_t* id49, void* user1, void*) {
        State& s = *static_cast<State*>(user1);
        HandRun(s);
        Field f;
        f.seq = seq;
        f.id97 = s.pendingId97;
        f.id49 = *id49;
        f.property = ff_property_by_id97(f.id97);
        Deliver(user1, [&f](Handler& h) { h.OnFieldBegin(f); });
    }
    static void FF_CALL OnFieldEnd(uint32_t, uint32_t seq, void* user1, void*) {
        HandRun(*static_cast<State*>(user1));
        Deliver(user1, [seq](Handler& h) { h.OnFieldEnd(seq); });
    }

    Library library_;
    FilterProc* proc_ = nullptr;
    std::unique_ptr<State> state_;
};

// UTF-16 code units to UTF-8 text: a surrogate pair becomes one
// character, a lone surrogate U+FFFD. `out` is a std::string or any sink
// that takes `out += char`.
class Utf8Writer {
public:
    template <class Out>
    void Put(char16_t unit, Out& out) {
        if (high_ != 0) {
            if (IsLow(unit)) {
                Append(Join(high_, unit), out);
                high_ = 0;
                return;
            }
            Append(kReplacement, out);
            high_ = 0;
        }
        if (IsHigh(unit)) high_ = unit;
        else Append(IsLow(unit) ? kReplacement : unit, out);
    }
    // Ends a run of text: a high surrogate still waiting becomes U+FFFD.
    template <class Out>
    void Flush(Out& out) {
        if (high_ != 0) Append(kReplacement, out);
        high_ = 0;
    }
    // True while a high surrogate waits for its second half.
    bool pending() const noexcept { return high_ != 0; }

    // Appends code point `c` as UTF-8 to `out`.
    template <class Out>
    static void Append(uint32_t c, Out& out) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    static constexpr uint32_t kReplacement = 0xFFFD;
    static constexpr bool IsHigh(uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
    static constexpr bool IsLow(uint32_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }
    static constexpr bool IsSurrogate(uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDFFF; }
    // The character of a surrogate pair.
    static constexpr uint32_t Join(uint32_t high, uint32_t low) noexcept {
        return 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
    }

private:
    char16_t high_ = 0;
};

}  // namespace fieldsfilter

#endif  // FIELDSFILTER_HPP
