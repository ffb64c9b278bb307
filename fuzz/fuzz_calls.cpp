// Fuzz target: a program of entry-point calls on up to three instances, in
// any order a host may issue them: open, section, read, tell, seek, the
// save-record copies (also from inside a routine), close, free, open
// again, registrations, allocation failures, stream faults, option 112.
// Nothing may crash, leak, or touch freed memory (AddressSanitizer), and
// every call gives its documented result.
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
};

// Op 15: from inside the next routine call, write the slot's record back,
// once.
void WriteBackOnce(void* ctx, const fuzzhost::Rec&) {
    auto* s = static_cast<Slot*>(ctx);
    VwSetData(s->record, s->proc);
    s->host->onCall = nullptr;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t progLen = data[0] < size - 1 ? data[0] : size - 1;
    Program prog(data + 1, progLen);
    const size_t docLen = size - 1 - progLen < kMaxDoc ? size - 1 - progLen : kMaxDoc;
    const std::vector<uint8_t> doc(data + 1 + progLen, data + 1 + progLen + docLen);

    Slot slots[3];
    UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);

    while (prog.More()) {
        const uint8_t b = prog.Byte();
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
                s.host = std::make_unique<FlatHost>(nullptr, 0);
                s.host->Attach(s.proc);
                s.open = false;
                break;
            }
            case 1:  // free, whether or not the stream is open
                VwFreeProc(s.proc);
                s.proc = nullptr;
                s.open = false;
                s.stream.reset();
                s.host.reset();
                break;
            case 2: {  // open (again)
                const uint8_t cfg = prog.Byte();
                auto stream = MakeStream(doc, cfg, prog.Byte());
                uint32_t rec[2] = {5, 5};
                const uint32_t r = VwStreamOpen(stream->host(), prog.Word(), nullptr, rec, s.proc);
                FUZZ_CHECK(r == 0 || r == FF_OPEN_NO_MEMORY, "VwStreamOpen result");
                FUZZ_CHECK((r == 0) == (s.proc->reader != nullptr), "a reader exactly when the open succeeded");
                FUZZ_CHECK(s.proc->save.streamPos == 0 && s.proc->save.textFlags == 1, "the record is reset");
                FUZZ_CHECK(rec[1] == (r == 0 ? 0x14B00000u : 5u), "the open record");
                s.open = r == 0;
                s.stream = std::move(stream);  // the old stream is no longer read
                break;
            }
            case 3:
                FUZZ_CHECK(VwStreamSection(nullptr, s.proc) == 0, "VwStreamSection");
                break;
            case 4: {  // read
                const uint32_t code = VwStreamRead(nullptr, s.proc);
                (void)code;
                FUZZ_CHECK(s.host->badUserValues == 0, "user values");
                break;
            }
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
            case 9: {
                const int32_t r = VwStreamClose(nullptr, s.proc);
                FUZZ_CHECK((r != 0) == s.open, "VwStreamClose");
                FUZZ_CHECK(s.proc->reader == nullptr, "closed");
                s.open = false;
                break;
            }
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
                s.host->onCall = &WriteBackOnce;
                s.host->onCallCtx = &s;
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
