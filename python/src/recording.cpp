#include "recording.h"

#include <algorithm>
#include <exception>

namespace ffpy {

namespace {

// Keeps the log's text at its full length while the read runs and writes
// characters through a cursor: a byte store per ASCII character, the
// buffer's bookkeeping only when it must grow or be handed over.
struct Recorder {
    Log& log;
    size_t limit;
    const std::function<void(Log&)>& full;
    uint32_t pendingId97 = 0;
    bool ended = false;
    // What a routine failed with (no memory, mostly): nothing may unwind
    // through the filter, so the read goes on recording nothing more and
    // the failure is thrown once it has returned.
    std::exception_ptr failure;
    char* cur = nullptr;   // next byte of text
    char* stop = nullptr;  // the end of the room, or where `limit` falls

    size_t Used() const { return static_cast<size_t>(cur - log.text.data()); }
    // Makes room for at least `more` bytes after the first `used`.
    void Room(size_t used, size_t more) {
        if (log.text.capacity() < used + more)
            log.text.reserve(std::max(2 * log.text.capacity(), used + more + 4096));
        cur = log.text.data() + used;
        stop = log.text.data() + std::min(log.text.capacity(), std::max(limit, used + 1));
    }
    // The text's size set to what was written (so the log is whole).
    void Settle() { log.text.resize(Used()); }
    void Resume() { Room(log.text.size(), 0); }

    void Check() {
        if (full && Used() + log.marks.size() >= limit) {
            Settle();
            full(log);
            Resume();
        }
    }
    void Unit(uint16_t u) {
        if (Used() >= limit) Check();
        if (static_cast<size_t>(stop - cur) < 3) Room(Used(), 3);
        cur += EncodeUnit(u, cur);
    }
    void Add(MarkKind kind, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
        log.marks.push_back(Mark{Used(), kind, a, b, c});
        Check();
    }
    void Paragraph() {
        if (Used() >= limit) Check();
        if (cur == stop) Room(Used(), 1);
        *cur++ = '\n';
    }
};

Recorder& Of(void* user) { return *static_cast<Recorder*>(user); }

// Runs a recording step unless one failed before; keeps a failure.
template <class Step>
void Guarded(Recorder& r, Step step) noexcept {
    if (r.failure) return;
    try {
        step();
    } catch (...) {
        r.failure = std::current_exception();
    }
}

// Out of line, so that the common case of OnChar needs no stack frame.
[[gnu::noinline]] void SlowChar(Recorder& r, uint32_t ch) {
    Guarded(r, [&] { r.Unit(static_cast<uint16_t>(ch)); });
}

void FF_CALL OnChar(uint32_t ch, void* user, void*) {
    Recorder& r = Of(user);
    if (ch < 0x80 && ch != '\n' && r.cur < r.stop) *r.cur++ = static_cast<char>(ch);
    else SlowChar(r, ch);
}

uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t, void* user, void*) {
    Recorder& r = Of(user);
    if (kind == FF_BREAK_END) {
        r.ended = true;
        Guarded(r, [&] { r.Add(MarkKind::kEnd, 0); });
    } else if (kind == FF_BREAK_PARAGRAPH) {
        Guarded(r, [&] { r.Paragraph(); });
    }
    return 0;  // never a stop: one read goes to the end
}

void FF_CALL OnFieldId(uint32_t id97, void* user, void*) { Of(user).pendingId97 = id97; }

void FF_CALL OnFieldBegin(uint32_t, uint32_t seq, const uint32_t* id49, void* user, void*) {
    Recorder& r = Of(user);
    Guarded(r, [&] { r.Add(MarkKind::kFieldBegin, seq, r.pendingId97, *id49); });
}

void FF_CALL OnFieldEnd(uint32_t, uint32_t seq, void* user, void*) {
    Recorder& r = Of(user);
    Guarded(r, [&] { r.Add(MarkKind::kFieldEnd, seq); });
}

template <class Fn>
FfRoutine Untyped(Fn f) {
    return reinterpret_cast<FfRoutine>(f);
}

// The instance and its open reader, given back however the read ends.
class Instance {
public:
    Instance(const Library& library, Recorder& recorder) : vw_(library) {
        proc_ = vw_.allocProc();
        if (proc_ == nullptr) throw LibraryError("the filter has no memory for an instance");
        void* handle = nullptr;
        vw_.localUp(proc_, &handle, proc_);
        vw_.setSoRtn(FF_RTN_CHAR, Untyped(&OnChar), proc_);
        vw_.setSoRtn(FF_RTN_BREAK, Untyped(&OnBreak), proc_);
        vw_.setSoRtn(FF_RTN_FIELD_ID, Untyped(&OnFieldId), proc_);
        vw_.setSoRtn(FF_RTN_FIELD_BEGIN, Untyped(&OnFieldBegin), proc_);
        vw_.setSoRtn(FF_RTN_FIELD_END, Untyped(&OnFieldEnd), proc_);
        vw_.setUser(&recorder, nullptr, proc_);
    }
    ~Instance() {
        if (open_) vw_.streamClose(nullptr, proc_);
        vw_.freeProc(proc_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void Open(HostStream* stream, uint32_t bufferKb) {
        if (vw_.Open(stream, bufferKb, proc_) != 0)
            throw LibraryError("the filter could not open the stream (no memory for its reader)");
        open_ = true;
    }
    FilterProc* proc() const { return proc_; }

private:
    const Library& vw_;
    FilterProc* proc_ = nullptr;
    bool open_ = false;
};

}  // namespace

void ReadDocument(const Library& library, HostStream* stream, uint32_t bufferKb, Log& log,
                  size_t limit, const std::function<void(Log&)>& full, size_t expected) {
    Recorder recorder{log, limit, full, 0, false, nullptr, nullptr, nullptr};
    // Most inputs give fewer bytes of text than they have.
    recorder.Room(0, std::min(expected, limit) + 64);
    log.marks.reserve(std::min(expected, limit) / 64);
    Instance instance(library, recorder);
    instance.Open(stream, bufferKb);
    library.streamSection(nullptr, instance.proc());
    const uint32_t code = library.streamRead(nullptr, instance.proc());
    recorder.Settle();
    if (recorder.failure) std::rethrow_exception(recorder.failure);
    if (!recorder.ended)
        throw LibraryError("the filter returned " + std::to_string(code) + " without the end break");
}

}  // namespace ffpy
