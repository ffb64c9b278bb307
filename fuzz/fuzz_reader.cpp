// Fuzz target: a fields file read in slices against the same file read in
// one go.
//
// The first 12 bytes set up the host; the rest is the fields file.
//   0  flags: 1 a 64-bit stream, 2 its Tell disagrees (every refill
//      seeks), 4 resume each slice on a fresh instance through the save
//      record, 8 transient stream faults, 16 copy the record out and back
//      and tell/seek between slices, 32 start with text output off,
//      64 start with another tag table, 128 the stream has no GetInfo
//   1  short reads: a Read delivers 1..31 bytes (0: as many as asked)
//   2-5  answers of the paragraph breaks, in turn (0, 1, 11, 0xFFFF, ...)
//   6  the paragraph break after which the save record is rewritten
//   7  the rewrite: text off, text on, tag table 1, any tag table
//   8  the end break's answer
//   9, 10  the Reads that fail (k-th call), 11 the Tell that fails
// Option 112 comes from byte 7's high bits and byte 1.
//
// What is compared: the sliced read answers 1 and 11 where the reference
// goes on (answers 0), and applies the same record rewrite at the same
// paragraph break (from inside the break routine, or between calls when
// that break stopped the read). Without stream faults the calls, without
// the starts of read, must be equal. A transient fault that meets the
// content loop's own get ends that read early with an end break; the
// host then reads on. When every fault did so, the calls are equal once
// those early end breaks are taken out; a fault inside markup or a UTF-8
// sequence changes what is read there, and only the invariants hold:
// user values on every call, stops only after a line end or a '>',
// streamPos never moving backwards, the whole stream read, every block
// given back, no call of a routine the filter never calls.
//
// Speed: the calls are recorded into two flat arrays taken once (no
// allocation per call), compared in place, and the sliced read is left
// out when its host would answer exactly as the reference's does. The
// fields file is cut at kMaxBody bytes: the largest buffer the header can
// choose is 8 KB and the smallest 1 KB, and past a few buffers a longer
// file reaches nothing new.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fieldsfilter.h"
#include "flat_host.h"
#include "fuzz_check.h"
#include "fuzz_heap.h"
#include "memory_stream.h"
#include "platform/hostutil.h"

using fftest::MemoryStream;
using fuzzhost::FlatHost;
using fuzzhost::Rec;

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kMaxBody = 4096;
// Calls of one read of kMaxBody bytes and of its slices: at most two per
// byte (a surrogate pair takes four), a start of read and an end break per
// slice, one slice per paragraph break and per early end.
constexpr size_t kMaxCalls = 4 * kMaxBody + 64;
Rec g_reference[kMaxCalls];
Rec g_sliced[kMaxCalls];

struct Setup {
    bool wide, skew, fresh, faults, dance, startTextOff, startTable, noGetInfo;
    uint32_t maxRead;
    uint8_t answers[4];
    unsigned rewriteAt;  // 0: none; else the n-th paragraph break
    uint8_t rewrite;
    uint32_t endAnswer;
    int failRead[2];
    int failTell;
    int optionMode;
    uint32_t optionKb;
    uint32_t optionSize;
};

uint32_t MapAnswer(uint8_t b) {
    switch (b % 8) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 11;
        case 3: return 0xFFFF;
        case 4: return 2;
        case 5: return 0x10001;   // only the low 16 bits count: a stop
        case 6: return 0x1000B;
        default: return (uint32_t{b} << 8) | b;
    }
}

bool IsStop(uint32_t a) { return (a & 0xFFFF) == 1 || (a & 0xFFFF) == 11; }

bool AnswersStop(const Setup& s) {
    for (uint8_t a : s.answers)
        if (IsStop(MapAnswer(a))) return true;
    return false;
}

Setup Parse(const uint8_t* h) {
    Setup s{};
    s.wide = h[0] & 1;
    s.skew = h[0] & 2;
    s.fresh = h[0] & 4;
    s.faults = h[0] & 8;
    s.dance = h[0] & 16;
    s.startTextOff = h[0] & 32;
    s.startTable = h[0] & 64;
    s.noGetInfo = h[0] & 128;
    s.maxRead = h[1] == 0 ? 0 : 1 + h[1] % 31u;
    std::memcpy(s.answers, h + 2, 4);
    s.rewriteAt = h[6] % 32u;
    s.rewrite = h[7];
    s.endAnswer = MapAnswer(h[8]);
    s.failRead[0] = h[9] % 64;
    s.failRead[1] = h[10] % 64;
    s.failTell = h[11] % 64;
    s.optionMode = (h[7] >> 4) % 4;
    s.optionKb = 1u + (h[1] >> 5);
    s.optionSize = 1u + ((h[7] >> 6) % 4u);
    return s;
}

void SetOption(const Setup& s) {
    uint32_t kb = 0;
    switch (s.optionMode) {
        case 0: UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0); break;
        case 1: UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb); break;  // 0: the default
        case 2: kb = s.optionKb; UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, s.optionSize); break;
        default: kb = 1; UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb); break;
    }
}

void Rewrite(FilterProc* proc, uint8_t how) {
    ProcSaveData d;
    VwGetData(&d, proc);
    switch (how % 4) {
        case 0: d.textFlags = static_cast<uint16_t>(d.textFlags & ~1u); break;
        case 1: d.textFlags = static_cast<uint16_t>(d.textFlags | 1u); break;
        case 2: d.tagTableIndex = 1; break;
        default: d.tagTableIndex = static_cast<uint16_t>(how >> 2); break;
    }
    VwSetData(&d, proc);
}

void StartRecord(FilterProc* proc, const Setup& s) {
    if (s.startTextOff) Rewrite(proc, 0);
    if (s.startTable) Rewrite(proc, 2);
}

MemoryStream* NewStream(const uint8_t* data, size_t size, const Setup& s, bool faulty) {
    auto* m = new MemoryStream(std::vector<uint8_t>(data, data + size));
    m->logOps = false;
    m->has64 = s.wide;
    m->getInfoAnswer = s.wide ? 0 : 1;
    m->tellSkew = s.skew ? 1 : 0;
    m->maxRead = s.maxRead;
    m->Update();
    if (s.noGetInfo) m->host()->GetInfo = nullptr;
    if (faulty) {
        for (int k : s.failRead)
            if (k != 0) m->failReadAt.insert(k);
        if (s.failTell != 0) m->failTellAt.insert(s.failTell);
    }
    return m;
}

// The host's answers and the rewrite, shared by both reads.
struct Script {
    const Setup& s;
    bool sliced;
    FilterProc* proc = nullptr;
    unsigned paragraphs = 0;
    bool rewriteLater = false;

    static uint32_t Of(void* self, uint32_t kind) { return static_cast<Script*>(self)->Answer(kind); }

    uint32_t Answer(uint32_t kind) {
        if (kind != FF_BREAK_PARAGRAPH) return s.endAnswer;
        ++paragraphs;
        uint32_t a = MapAnswer(s.answers[paragraphs % 4]);
        if (s.faults && (a & 0xFFFF) == 0xFFFF) a = 0;  // only faults end a read early
        if (!sliced && IsStop(a)) a = 0;
        if (s.rewriteAt != 0 && paragraphs == s.rewriteAt) {
            if (IsStop(a)) rewriteLater = true;  // between the calls
            else Rewrite(proc, s.rewrite);       // from inside the routine
        }
        return a;
    }
};

FilterProc* Open(MemoryStream& m, FlatHost& host) {
    FilterProc* proc = VwAllocProc();
    FUZZ_CHECK(proc != nullptr, "VwAllocProc");
    host.Attach(proc);
    uint32_t rec[2] = {0, 0};
    FUZZ_CHECK(VwStreamOpen(m.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc) == 0, "VwStreamOpen");
    FUZZ_CHECK(rec[1] == 0x14B00000u, "open record");
    return proc;
}

void Close(FilterProc* proc) {
    FUZZ_CHECK(VwStreamClose(nullptr, proc) != 0, "VwStreamClose");
    VwFreeProc(proc);
}

int FailedReads(const MemoryStream& m) {
    int n = 0;
    for (int k : m.failReadAt)
        if (k <= m.reads) ++n;
    return n;
}

// The calls of `h` without the starts of read, and without the calls at
// the indexes of `skip` (ascending), against the same of `ref`.
bool SameContent(const FlatHost& ref, const FlatHost& h, const size_t* skip, size_t skips) {
    const Rec* a = ref.begin();
    const Rec* b = h.begin();
    size_t e = 0;
    for (;;) {
        while (a != ref.end() && a->id == FF_RTN_READ_START) ++a;
        for (;;) {
            const size_t at = static_cast<size_t>(b - h.begin());
            if (b != h.end() && b->id == FF_RTN_READ_START) {
                ++b;
            } else if (e < skips && skip[e] == at) {
                ++b;
                ++e;
            } else {
                break;
            }
        }
        if (a == ref.end() || b == h.end()) return a == ref.end() && b == h.end();
        if (!fuzzhost::Same(*a, *b)) return false;
        ++a;
        ++b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t head[kHeader] = {};
    const size_t headSize = size < kHeader ? size : kHeader;
    std::memcpy(head, data, headSize);
    const Setup s = Parse(head);
    const uint8_t* body = data + headSize;
    const size_t bodySize = size - headSize < kMaxBody ? size - headSize : kMaxBody;
    SetOption(s);

    // The reference: one uninterrupted read.
    FlatHost reference(g_reference, kMaxCalls);
    {
        MemoryStream* m = NewStream(body, bodySize, s, false);
        Script script{s, false};
        reference.answer = &Script::Of;
        reference.answerCtx = &script;
        FilterProc* proc = Open(*m, reference);
        script.proc = proc;
        StartRecord(proc, s);
        const uint32_t code = VwStreamRead(nullptr, proc);
        FUZZ_CHECK(reference.count != 0 && fuzzhost::IsEndBreak(reference.Last()), "a whole read ends with the end break");
        FUZZ_CHECK(code == (s.endAnswer & 0xFFFF), "the end break's answer is the result");
        FUZZ_CHECK(reference.badUserValues == 0, "user values");
        FUZZ_CHECK(proc->save.streamPos <= bodySize, "streamPos within the stream");
        if (proc->save.streamPos == bodySize) {
            // At the end of input a further read gives the end break alone.
            const size_t before = reference.count;
            VwStreamRead(nullptr, proc);
            FUZZ_CHECK(reference.count == before + 2 && g_reference[before].id == FF_RTN_READ_START &&
                           fuzzhost::IsEndBreak(g_reference[before + 1]),
                       "a read after the end");
            reference.count = before;
        }
        Close(proc);
        delete m;
    }
    FUZZ_CHECK(!reference.overflow, "the record holds every call");
    FUZZ_CHECK(fuzzheap::Live() == 0, "every block given back (whole read)");

    // The same file in slices. Without a stop answer and without faults
    // its host answers as the reference's did, and nothing is compared
    // that the reference has not shown.
    if (!AnswersStop(s) && !s.faults) {
        FUZZ_CHECK(fuzzhost::StrayCalls() == 0, "only the routines the filter calls");
        return 0;
    }
    FlatHost sliced(g_sliced, kMaxCalls);
    size_t earlyEnds[4];  // indexes of end breaks a fault caused
    int early = 0;
    bool comparable = true;
    {
        MemoryStream* m = NewStream(body, bodySize, s, s.faults);
        Script script{s, true};
        sliced.answer = &Script::Of;
        sliced.answerCtx = &script;
        FilterProc* proc = Open(*m, sliced);
        script.proc = proc;
        StartRecord(proc, s);
        uint32_t lastPos = 0;
        for (int slice = 0;; ++slice) {
            FUZZ_CHECK(slice < 100000, "the read ends");
            const int failedBefore = FailedReads(*m);
            const size_t callsBefore = sliced.count;
            const uint32_t code = VwStreamRead(nullptr, proc);
            const bool faultMet = FailedReads(*m) != failedBefore;
            const uint32_t pos = proc->save.streamPos;
            FUZZ_CHECK(pos >= lastPos, "streamPos never moves backwards");
            FUZZ_CHECK(pos <= bodySize, "streamPos within the stream");
            lastPos = pos;
            FUZZ_CHECK(!sliced.overflow, "the record holds every call");
            FUZZ_CHECK(sliced.count >= callsBefore + 2 && g_sliced[callsBefore].id == FF_RTN_READ_START,
                       "a read starts with routine 88 and calls the host again");
            const Rec& last = sliced.Last();
            if (fuzzhost::IsEndBreak(last)) {
                FUZZ_CHECK(code == (s.endAnswer & 0xFFFF), "the end break's answer is the result");
                if (s.faults && pos < bodySize) {
                    FUZZ_CHECK(early < 3, "a transient fault ends at most one read");
                    earlyEnds[early++] = sliced.count - 1;
                    continue;
                }
                break;
            }
            // A stop: after the paragraph break that answered it, at a byte
            // boundary after a line end or a tag's '>'.
            FUZZ_CHECK(code == FF_STOP || code == FF_STOP_ALT, "a read that does not end stops");
            FUZZ_CHECK(fuzzhost::IsParagraph(last), "a stop follows its paragraph break");
            // (A fault inside the skip of a "</p>" may stop it early.)
            if (!faultMet)
                FUZZ_CHECK(pos == bodySize ||
                               (pos > 0 && (body[pos - 1] == '\n' || body[pos - 1] == '\r' || body[pos - 1] == '>')),
                           "a stop falls after a line end or a '>'");
            if (script.rewriteLater) {
                Rewrite(proc, s.rewrite);
                script.rewriteLater = false;
            }
            if (s.fresh) {
                unsigned char saved[FF_SAVE_DATA_SIZE];
                VwGetData(saved, proc);
                Close(proc);
                proc = Open(*m, sliced);
                script.proc = proc;
                VwSetData(saved, proc);
            } else if (s.dance) {
                unsigned char saved[FF_SAVE_DATA_SIZE];
                VwGetData(saved, proc);
                VwSetData(saved, proc);
                FUZZ_CHECK(VwStreamTell(nullptr, proc) == 0, "VwStreamTell");
                FUZZ_CHECK(proc->save.streamPos == pos, "tell after a read gives streamPos");
                FUZZ_CHECK(VwStreamSeek(nullptr, proc) == 0, "VwStreamSeek");
            }
        }
        FUZZ_CHECK(sliced.badUserValues == 0, "user values");
        if (s.faults) FUZZ_CHECK(lastPos == bodySize, "the whole stream is read past transient faults");
        // Comparable unless a fault met a get inside markup or a sequence.
        comparable = FailedReads(*m) == early;
        Close(proc);
        delete m;
    }
    FUZZ_CHECK(fuzzheap::Live() == 0, "every block given back (read in slices)");
    FUZZ_CHECK(fuzzhost::StrayCalls() == 0, "only the routines the filter calls");
    if (comparable)
        FUZZ_CHECK(SameContent(reference, sliced, earlyEnds, static_cast<size_t>(early)),
                   "a read in slices gives the calls of a whole read");
    return 0;
}
