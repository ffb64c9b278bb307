// Fuzz target: a program of entry-point calls on up to three instances, in
// any order a host may issue them: open, section, read, tell, seek, the
// save-record copies (also from inside a routine), close, free, open
// again, registrations, allocation failures, stream faults, option 112.
// Nothing may crash, leak, or touch freed memory (AddressSanitizer), and
// every call gives its documented result.
//
// Program bytes 240-255 arm a call of an entry point from inside the k-th
// routine call from then on, on the same or another instance: close, free,
// open, close and open, read, section, tell, seek, the record copies, a
// registration, VwLocalUp with the routines again. A close, open or free
// on an instance whose entry point runs must end it: no routine of that
// instance is called until the outermost returns, which answers
// FF_READ_CLOSED (a read); the stream it read is deleted at once, as a
// host may do; what it opened reads from the next entry point on.
//
// Input: byte 0 is the program's length; the program follows; the rest of
// the input, cut at kMaxDoc bytes, is the fields file every stream reads.
//
// Speed: the hosts count their calls and keep none (no allocation per
// call); the stream doubles count their operations and log none.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fieldsfilter.h"
#include "flat_host.h"
#include "fuzz_check.h"
#include "fuzz_heap.h"
#include "memory_stream.h"
#include "platform/hostutil.h"

using fftest::MemoryStream;
using fuzzhost::FlatHost;

namespace {

// The programs read the file whole, often several times; past a few
// buffers of the default 2 KB a longer one reaches nothing new.
constexpr size_t kMaxDoc = 4096;

struct Slot {
    FilterProc* proc = nullptr;
    std::unique_ptr<MemoryStream> stream;
    std::unique_ptr<FlatHost> host;
    bool open = false;
    // A save record the next routine call writes back (op 15).
    unsigned char record[FF_SAVE_DATA_SIZE];
    bool writeBack = false;
    // An entry point called from inside the armCount-th routine call.
    int armCount = 0;
    uint8_t armAction = 0;
    uint8_t armCfg = 0;
    size_t armTarget = 0;
    // Entry points of the harness running on the instance, and what a
    // close, open or free from inside them leaves to the outermost.
    int running = 0;
    bool silenced = false;  // stopped: none of its routines may be called
    unsigned stops = 0;
    bool dead = false;      // freed from inside
    bool pendingOpen = false;
    std::unique_ptr<MemoryStream> pendingStream;
};

Slot* g_slots = nullptr;
const std::vector<uint8_t>* g_doc = nullptr;

class Program {
public:
    Program(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool More() const { return i_ < n_; }
    uint8_t Byte() { return i_ < n_ ? p_[i_++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w = (w << 8) | Byte();
        return w;
    }
    void Bytes(void* out, size_t n) {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t k = 0; k < n; ++k) o[k] = Byte();
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
};

std::unique_ptr<MemoryStream> MakeStream(const std::vector<uint8_t>& doc, uint8_t cfg, uint8_t k) {
    auto m = std::make_unique<MemoryStream>(doc);
    m->logOps = false;
    m->has64 = cfg & 1;
    m->getInfoAnswer = (cfg & 2) ? 0 : 1;
    m->tellSkew = (cfg & 4) ? 3 : 0;
    m->maxRead = (cfg >> 5) == 0 ? 0 : 1u + (cfg >> 5) * 4u;
    m->Update();
    switch ((cfg >> 3) % 4) {
        case 1: m->failReadAt.insert(1 + k % 8); break;
        case 2: m->failSeekAt.insert(1 + k % 8); m->failSeek64At.insert(1 + k % 8); break;
        case 3: m->failReadsFrom = 1 + k % 8; m->failSeeksFrom = 1 + k % 16; break;
        default: break;
    }
    return m;
}

void Silence(Slot& t) {
    if (t.silenced) return;
    t.silenced = true;
    ++t.stops;
    t.stream.reset();  // the running read's stream: never read again
}

// The outermost harness call on `t` returned: what was put off is done.
void Settle(Slot& t) {
    if (t.running != 0 || !t.silenced) return;
    t.silenced = false;
    if (t.dead) {
        t = Slot{};
        return;
    }
    if (t.pendingStream) t.stream = std::move(t.pendingStream);
    t.open = t.pendingOpen;
    t.pendingOpen = false;
}

void Forget(Slot& t) {
    t.proc = nullptr;
    t.open = false;
    t.stream.reset();
    t.host.reset();
}

uint32_t Read(Slot& t) {
    const bool closedBefore = t.silenced;
    const unsigned stops = t.stops;
    ++t.running;
    const uint32_t code = VwStreamRead(nullptr, t.proc);
    --t.running;
    if (closedBefore || t.stops != stops)
        FUZZ_CHECK(code == FF_READ_CLOSED, "a read closed from inside answers FF_READ_CLOSED");
    else
        FUZZ_CHECK(code <= 0xFFFFu, "a read answers a 16-bit code");
    FUZZ_CHECK(t.host->badUserValues == 0, "user values");
    Settle(t);
    return code;
}

void Section(Slot& t) {
    ++t.running;
    FUZZ_CHECK(VwStreamSection(nullptr, t.proc) == 0, "VwStreamSection");
    --t.running;
    Settle(t);
}

void Close(Slot& t) {
    const int32_t r = VwStreamClose(nullptr, t.proc);
    if (t.running > 0 && !t.silenced) {
        FUZZ_CHECK(r == (t.open ? 1 : 0), "VwStreamClose from inside");
        Silence(t);
    } else if (t.running > 0) {
        FUZZ_CHECK((r != 0) == t.pendingOpen, "VwStreamClose of a reader opened inside");
        t.pendingOpen = false;
        t.pendingStream.reset();
    } else {
        FUZZ_CHECK((r != 0) == t.open, "VwStreamClose");
    }
    FUZZ_CHECK(t.proc->reader == nullptr, "closed");
    t.open = false;
}

void Open(Slot& t, uint8_t cfg, uint8_t k, uint32_t format) {
    auto stream = MakeStream(*g_doc, cfg, k);
    uint32_t rec[2] = {5, 5};
    const uint32_t r = VwStreamOpen(stream->host(), format, nullptr, rec, t.proc);
    FUZZ_CHECK(r == 0 || r == FF_OPEN_NO_MEMORY, "VwStreamOpen result");
    FUZZ_CHECK(t.proc->save.streamPos == 0 && t.proc->save.textFlags == 1, "the record is reset");
    FUZZ_CHECK(rec[1] == (r == 0 ? 0x14B00000u : 5u), "the open record");
    if (t.running > 0) {
        Silence(t);
        FUZZ_CHECK(t.proc->reader == nullptr, "a reader opened inside waits for the outermost entry point");
        t.pendingOpen = r == 0;
        t.pendingStream = std::move(stream);
        t.open = false;
        return;
    }
    FUZZ_CHECK((r == 0) == (t.proc->reader != nullptr), "a reader exactly when the open succeeded");
    t.open = r == 0;
    t.stream = std::move(stream);  // the old stream is no longer read
}

void Free(Slot& t) {
    VwFreeProc(t.proc);
    if (t.running > 0) {
        Silence(t);
        t.dead = true;
        t.pendingStream.reset();
        return;
    }
    Forget(t);
}

// An entry point on `t` from inside a routine call.
void Inside(Slot& t, uint8_t action, uint8_t cfg) {
    if (t.proc == nullptr || t.dead) return;
    switch (action % 12) {
        case 0: Close(t); break;
        case 1: Free(t); break;
        case 2: Open(t, cfg, action, FF_FORMAT_FIELDS_FILE); break;
        case 3:
            Close(t);
            Open(t, cfg, action, FF_FORMAT_FIELDS_FILE);
            break;
        case 4: Read(t); break;
        case 5: Section(t); break;
        case 6: FUZZ_CHECK(VwStreamTell(nullptr, t.proc) == (t.open ? 0 : 1), "VwStreamTell from inside"); break;
        case 7: {
            const int32_t r = VwStreamSeek(nullptr, t.proc);
            FUZZ_CHECK(r == 0 || r == -1, "VwStreamSeek from inside");
            if (!t.open) FUZZ_CHECK(r == -1, "VwStreamSeek without a reader");
            break;
        }
        case 8: {
            unsigned char out[FF_SAVE_DATA_SIZE];
            VwGetData(out, t.proc);
            FUZZ_CHECK(std::memcmp(out, &t.proc->save, sizeof out) == 0, "VwGetData from inside");
            break;
        }
        case 9: {
            unsigned char in[FF_SAVE_DATA_SIZE];
            std::memset(in, cfg, sizeof in);
            VwSetData(in, t.proc);
            break;
        }
        case 10: VwSetSoRtn(cfg % 150, nullptr, t.proc); break;
        default: t.host->Attach(t.proc); break;
    }
}

// Every routine call of a slot's host.
void OnCall(void* ctx, const fuzzhost::Rec&) {
    Slot& s = *static_cast<Slot*>(ctx);
    FUZZ_CHECK(!s.silenced, "no routine is called after a close, open or free from inside one");
    if (s.writeBack) {
        s.writeBack = false;
        VwSetData(s.record, s.proc);
    }
    if (s.armCount > 0 && --s.armCount == 0) Inside(g_slots[s.armTarget], s.armAction, s.armCfg);
}

void NewHost(Slot& s) {
    s.host = std::make_unique<FlatHost>(nullptr, 0);
    s.host->onCall = &OnCall;
    s.host->onCallCtx = &s;
    s.host->Attach(s.proc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t progLen = data[0] < size - 1 ? data[0] : size - 1;
    Program prog(data + 1, progLen);
    const size_t docLen = size - 1 - progLen < kMaxDoc ? size - 1 - progLen : kMaxDoc;
    const std::vector<uint8_t> doc(data + 1 + progLen, data + 1 + progLen + docLen);

    Slot slots[3];
    g_slots = slots;
    g_doc = &doc;
    UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);

    while (prog.More()) {
        const uint8_t b = prog.Byte();
        if (b >= 240) {  // arm an entry point from inside a routine call
            const size_t own = (b & 3u) % 3u;
            Slot& s = slots[own];
            s.armAction = prog.Byte();
            const uint8_t when = prog.Byte();
            s.armCount = 1 + when % 16;
            s.armTarget = (when >> 4) < 11 ? own : (when >> 4) % 3u;
            s.armCfg = prog.Byte();
            continue;
        }
        Slot& s = slots[(b / 18) % 3];
        const int op = b % 18;
        if (s.proc == nullptr && op != 0 && op != 10 && op != 14 && op != 16 && op != 17) continue;
        switch (op) {
            case 0: {  // allocate
                if (s.proc != nullptr) break;
                const size_t live = fuzzheap::Live();
                s.proc = VwAllocProc();
                if (s.proc == nullptr) {
                    FUZZ_CHECK(fuzzheap::Live() == live, "a failed VwAllocProc keeps nothing");
                    break;
                }
                NewHost(s);
                s.open = false;
                break;
            }
            case 1:  // free, whether or not the stream is open
                Free(s);
                break;
            case 2: {  // open (again)
                const uint8_t cfg = prog.Byte();
                const uint8_t k = prog.Byte();
                Open(s, cfg, k, prog.Word());
                break;
            }
            case 3:
                Section(s);
                break;
            case 4:
                Read(s);
                break;
            case 5: {
                const int32_t r = VwStreamTell(nullptr, s.proc);
                FUZZ_CHECK(r == (s.open ? 0 : 1), "VwStreamTell");
                break;
            }
            case 6: {
                const int32_t r = VwStreamSeek(nullptr, s.proc);
                FUZZ_CHECK(r == 0 || r == -1, "VwStreamSeek");
                if (!s.open) FUZZ_CHECK(r == -1, "VwStreamSeek without a reader");
                break;
            }
            case 7: {
                unsigned char out[FF_SAVE_DATA_SIZE + 1];
                out[FF_SAVE_DATA_SIZE] = 0xA5;
                VwGetData(out, s.proc);
                FUZZ_CHECK(out[FF_SAVE_DATA_SIZE] == 0xA5, "VwGetData writes 16 bytes");
                FUZZ_CHECK(std::memcmp(out, &s.proc->save, FF_SAVE_DATA_SIZE) == 0, "VwGetData copies the record");
                break;
            }
            case 8: {  // any record at all
                unsigned char in[FF_SAVE_DATA_SIZE];
                prog.Bytes(in, sizeof in);
                VwSetData(in, s.proc);
                break;
            }
            case 9:
                Close(s);
                break;
            case 10:
                fuzzheap::FailNth(1 + prog.Byte() % 3u);
                break;
            case 11:  // an empty registration of any id
                VwSetSoRtn(static_cast<int32_t>(prog.Word()), nullptr, s.proc);
                break;
            case 12: {
                void* out = nullptr;
                VwLocalUp(s.proc, &out, s.proc);
                FUZZ_CHECK(out == s.proc, "VwLocalUp hands the handle back");
                break;
            }
            case 13:
                s.host->Attach(s.proc);
                break;
            case 14: {
                const uint8_t v = prog.Byte();
                uint32_t kb = v % 9u;
                if (v >= 240) UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
                else UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, 1u + (v >> 6));
                break;
            }
            case 15:  // the next routine call writes this record back
                prog.Bytes(s.record, sizeof s.record);
                s.writeBack = true;
                break;
            case 16: {
                unsigned char info[FF_INFO_MAX_BYTES + 4];
                std::memset(info, 0xA5, sizeof info);
                const uint32_t id = prog.Word();
                const uint32_t r = VwGetInfo(info, id);
                const uint32_t low = id & 0xFFFF;
                FUZZ_CHECK(r == ((low >= 1 && low <= 13) ? 1u : 0u), "VwGetInfo result");
                for (size_t k = FF_INFO_MAX_BYTES; k < sizeof info; ++k)
                    FUZZ_CHECK(info[k] == 0xA5, "VwGetInfo stays within its bytes");
                break;
            }
            case 17: {
                struct {
                    FilterEntryTable t;
                    uint64_t canary;
                } table;
                std::memset(&table, 0, sizeof table);
                table.canary = 0x5A5A5A5A5A5A5A5Au;
                VwGetRtns(&table.t, prog.Word());
                FUZZ_CHECK(table.canary == 0x5A5A5A5A5A5A5A5Au, "VwGetRtns stays within the table");
                break;
            }
        }
    }
    fuzzheap::ClearFailure();
    for (Slot& s : slots) {
        if (s.proc == nullptr) continue;
        // Half the programs free with the reader still open.
        if (data[0] & 1) {
            const int32_t r = VwStreamClose(nullptr, s.proc);
            FUZZ_CHECK((r != 0) == s.open, "VwStreamClose");
        }
        VwFreeProc(s.proc);
    }
    FUZZ_CHECK(fuzzheap::Live() == 0, "every block given back");
    FUZZ_CHECK(fuzzhost::StrayCalls() == 0, "only the routines the filter calls");
    UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
    return 0;
}
