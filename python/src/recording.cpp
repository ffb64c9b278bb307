#include "recording.h"

namespace ffpy {

namespace {

struct Recorder {
    Log& log;
    size_t limit;
    const std::function<void(Log&)>& full;
    uint32_t pendingId97 = 0;
    bool ended = false;

    void Check() {
        if (log.size() >= limit && full) full(log);
    }
    void Add(MarkKind kind, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
        log.marks.push_back(Mark{static_cast<uint32_t>(log.units.size()), kind, a, b, c});
        Check();
    }
};

Recorder& Of(void* user) { return *static_cast<Recorder*>(user); }

void FF_CALL OnChar(uint32_t ch, void* user, void*) {
    Recorder& r = Of(user);
    r.log.units.push_back(static_cast<uint16_t>(ch));
    if (r.log.units.size() + r.log.marks.size() >= r.limit) r.Check();
}

uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t, void* user, void*) {
    Recorder& r = Of(user);
    if (kind == FF_BREAK_END) {
        r.ended = true;
        r.Add(MarkKind::kEnd, 0);
    } else if (kind == FF_BREAK_PARAGRAPH) {
        r.Add(MarkKind::kPara, 0);
    }
    return 0;  // never a stop: one read goes to the end
}

void FF_CALL OnFieldId(uint32_t id97, void* user, void*) { Of(user).pendingId97 = id97; }

void FF_CALL OnFieldBegin(uint32_t, uint32_t seq, const uint32_t* id49, void* user, void*) {
    Recorder& r = Of(user);
    r.Add(MarkKind::kFieldBegin, seq, r.pendingId97, *id49);
}

void FF_CALL OnFieldEnd(uint32_t, uint32_t seq, void* user, void*) { Of(user).Add(MarkKind::kFieldEnd, seq); }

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
                  size_t limit, const std::function<void(Log&)>& full) {
    Recorder recorder{log, limit, full};
    Instance instance(library, recorder);
    instance.Open(stream, bufferKb);
    library.streamSection(nullptr, instance.proc());
    const uint32_t code = library.streamRead(nullptr, instance.proc());
    if (!recorder.ended)
        throw LibraryError("the filter returned " + std::to_string(code) + " without the end break");
}

}  // namespace ffpy
