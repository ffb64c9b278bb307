// Fault injection over the public sequences.
//
// Allocation faults: every allocation of a sequence is made to fail in
// turn (the 1st, then the 2nd, ... until the sequence completes without
// meeting the failure), once and from then on. Each call must give its
// defined result and nothing may stay allocated.
//
// Host-stream faults: every Read, Seek, Tell, GetInfo (and Seek64 on a
// 64-bit stream) is made to fail in turn, once and from then on. The text
// delivered must be the input's text with no byte twice and none skipped:
// after a transient fault the host reads on and gets the rest; under a
// lasting one the read ends with the end break after a prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fault_heap.h"
#include "fieldsfilter.h"
#include "memory_stream.h"
#include "platform/hostutil.h"
#include "recording_host.h"

using namespace fftest;

namespace {

// Lines of text with paragraphs, a field and a tag right at a 1 KB
// buffer edge somewhere in the middle; plain ASCII so that every text
// byte is one character.
std::string Document() {
    std::string s;
    for (int i = 0; s.size() < 3500; ++i) {
        s += "line " + std::to_string(i) + " of the message text\n";
        if (i % 7 == 3) s += "<begin_tag type='MAIL_SUBJECT'>subject " + std::to_string(i) + "<end_tag>";
        if (i % 11 == 5) s += "<p>para\t" + std::to_string(i) + "</p>";
    }
    return s;
}

// The characters the document must produce: its bytes outside markup,
// without line ends and tabs.
std::u16string ExpectedText(const std::string& doc) {
    std::u16string out;
    bool inTag = false;
    for (char c : doc) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag && c != '\n' && c != '\r' && c != '\t') out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

bool EndsWithEndBreak(const std::vector<Call>& calls) { return !calls.empty() && calls.back() == EndBreak(); }

// A small buffer, so that a document spans several refills.
class SmallBuffer {
public:
    explicit SmallBuffer(uint32_t kb) { UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb); }
    ~SmallBuffer() { UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0); }
};

// Which allocation fails: the k-th from the start of the sequence, alone
// or with every later one.
struct AllocFault {
    std::size_t k;
    bool lasting;
    // True when one of the requests numbered (before, after] failed.
    bool Hit(std::size_t before, std::size_t after) const {
        if (after <= before) return false;
        return lasting ? after >= k : (before < k && k <= after);
    }
};

enum class Step { Alloc, Open, Read, Close, Free };

struct AllocRun {
    bool failureMet = false;
    std::string trace;
};

// Runs `steps` under `fault`, checking every step's defined result. The
// read answers every third paragraph break with a stop and reads on, so
// that reads span several calls.
AllocRun RunSequence(const std::vector<Step>& steps, const std::string& doc, AllocFault fault,
                     const std::vector<Call>& wholeRead) {
    AllocRun run;
    heap::Reset();
    if (fault.lasting) heap::FailFrom(fault.k);
    else heap::FailAt(fault.k);

    MemoryStream stream(doc);
    RecordingHost host;
    host.answer = [](uint32_t kind, size_t nth) -> uint32_t { return kind == 1 && nth % 3 == 0 ? 1u : 0u; };
    FilterProc* proc = nullptr;
    bool open = false;
    for (Step step : steps) {
        const std::size_t before = heap::Requests();
        switch (step) {
            case Step::Alloc: {
                proc = VwAllocProc();
                const bool hit = fault.Hit(before, heap::Requests());
                EXPECT_EQ(proc == nullptr, hit) << "VwAllocProc";
                if (proc == nullptr) {
                    run.failureMet = true;
                    EXPECT_EQ(heap::Outstanding(), 0u);
                    heap::Reset();
                    return run;
                }
                host.Attach(proc);
                break;
            }
            case Step::Open: {
                uint32_t rec[2] = {7, 7};
                const uint32_t result = VwStreamOpen(stream.host(), 1301, nullptr, rec, proc);
                const bool hit = fault.Hit(before, heap::Requests());
                run.failureMet |= hit;
                EXPECT_EQ(result, hit ? FF_OPEN_NO_MEMORY : 0u) << "VwStreamOpen";
                EXPECT_EQ(proc->reader == nullptr, hit);
                // The save record is reset whether or not a reader could be had.
                EXPECT_EQ(proc->save.streamPos, 0u);
                EXPECT_EQ(proc->save.textFlags, 1u);
                EXPECT_EQ(rec[1], hit ? 7u : 0x14B00000u);
                open = !hit;
                break;
            }
            case Step::Read: {
                host.calls.clear();
                int slices = 0;
                while (VwStreamRead(nullptr, proc) == FF_STOP && ++slices < 1000) {
                }
                if (open) {
                    EXPECT_EQ(RecordingHost::Content(host.calls), RecordingHost::Content(wholeRead));
                } else {
                    EXPECT_EQ(host.calls, (std::vector<Call>{ReadStart(), EndBreak()}));
                }
                EXPECT_EQ(heap::Requests(), before) << "a read allocates nothing";
                break;
            }
            case Step::Close:
                EXPECT_EQ(VwStreamClose(nullptr, proc) != 0, open) << "VwStreamClose";
                EXPECT_EQ(proc->reader, nullptr);
                open = false;
                break;
            case Step::Free:
                VwFreeProc(proc);
                proc = nullptr;
                break;
        }
        run.trace += "+";
    }
    EXPECT_EQ(host.badUserValues, 0);
    EXPECT_EQ(heap::Outstanding(), 0u) << "blocks left after the sequence";
    heap::Reset();
    return run;
}

std::vector<Call> UninterruptedRead(const std::string& doc) {
    MemoryStream stream(doc);
    RecordingHost host;
    FilterProc* proc = VwAllocProc();
    host.Attach(proc);
    uint32_t rec[2];
    VwStreamOpen(stream.host(), 1301, nullptr, rec, proc);
    VwStreamRead(nullptr, proc);
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
    return host.calls;
}

}  // namespace

TEST(FaultInjection, EveryAllocationFailsInTurnOverEverySequence) {
    SmallBuffer kb(1);
    const std::string doc = Document();
    const std::vector<Call> whole = UninterruptedRead(doc);
    ASSERT_TRUE(EndsWithEndBreak(whole));
    ASSERT_EQ(heap::Outstanding(), 0u);

    using S = Step;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } sequences[] = {
        {"alloc, free", {S::Alloc, S::Free}},
        {"alloc, open, read, close, free", {S::Alloc, S::Open, S::Read, S::Close, S::Free}},
        {"open twice", {S::Alloc, S::Open, S::Open, S::Read, S::Close, S::Free}},
        {"free with the reader open", {S::Alloc, S::Open, S::Read, S::Free}},
        {"open again after close", {S::Alloc, S::Open, S::Close, S::Open, S::Read, S::Close, S::Free}},
        {"close, open again, free with the reader open", {S::Alloc, S::Open, S::Read, S::Close, S::Open, S::Read, S::Free}},
    };
    int points = 0;
    for (const auto& seq : sequences) {
        for (bool lasting : {false, true}) {
            std::size_t k = 1;
            for (;; ++k) {
                SCOPED_TRACE(std::string(seq.name) + (lasting ? ", from allocation " : ", allocation ") +
                             std::to_string(k));
                const AllocRun run = RunSequence(seq.steps, doc, {k, lasting}, whole);
                if (!run.failureMet) break;
                ++points;
                ASSERT_LT(k, 50u) << "the sequence never completes";
            }
            // Every sequence allocates at least the instance.
            EXPECT_GT(k, 1u) << seq.name;
        }
    }
    std::printf("allocation failure points tried: %d\n", points);
    RecordProperty("allocation_failure_points", points);
}

namespace {

enum class Op { Read, Seek, Tell, GetInfo, Seek64 };

const char* Name(Op op) {
    switch (op) {
        case Op::Read: return "Read";
        case Op::Seek: return "Seek";
        case Op::Tell: return "Tell";
        case Op::GetInfo: return "GetInfo";
        case Op::Seek64: return "Seek64";
    }
    return "?";
}

struct StreamSetup {
    const char* name;
    bool wide;        // GetInfo answers 0 and the 64-bit pair is present
    int64_t tellSkew; // non-zero: every refill's tell disagrees, so it seeks
    uint32_t maxRead; // short reads
};

// Makes the k-th call of `op` fail, alone or from then on.
void Script(MemoryStream& s, Op op, int k, bool lasting) {
    switch (op) {
        case Op::Read:
            if (lasting) s.failReadsFrom = k;
            else s.failReadAt.insert(k);
            break;
        case Op::Seek:
            if (lasting) s.failSeeksFrom = k;
            else s.failSeekAt.insert(k);
            break;
        case Op::Tell:
            // Tell answers are never looked at; a failing one stores nothing.
            if (lasting)
                for (int i = k; i < k + 1000; ++i) s.failTellAt.insert(i);
            else s.failTellAt.insert(k);
            break;
        case Op::GetInfo:
            if (lasting) s.failGetInfosFrom = k;
            else s.failGetInfoAt.insert(k);
            break;
        case Op::Seek64:
            if (lasting) s.failSeeks64From = k;
            else s.failSeek64At.insert(k);
            break;
    }
}

int Calls(const MemoryStream& s, Op op) {
    switch (op) {
        case Op::Read: return s.reads;
        case Op::Seek: return s.seeks;
        case Op::Tell: return s.tells;
        case Op::GetInfo: return s.getInfos;
        case Op::Seek64: return s.seeks64;
    }
    return 0;
}

struct StreamRun {
    bool failureMet;
    std::u16string text;
    bool endedWithEndBreak;
    uint32_t streamPos;
};

// Opens, then reads as a host that goes on after a stop and, when a read
// ended early (an end break before the end of the stream), tries again a
// few times. Stops at every 4th paragraph break.
StreamRun ReadUnderFault(const std::string& doc, const StreamSetup& setup, Op op, int k, bool lasting) {
    MemoryStream stream(doc);
    stream.has64 = setup.wide;
    stream.getInfoAnswer = setup.wide ? 0 : 1;
    stream.tellSkew = setup.tellSkew;
    stream.maxRead = setup.maxRead;
    stream.Update();
    Script(stream, op, k, lasting);

    RecordingHost host;
    host.answer = [](uint32_t kind, size_t nth) -> uint32_t { return kind == 1 && nth % 4 == 0 ? 1u : 0u; };
    FilterProc* proc = VwAllocProc();
    host.Attach(proc);
    uint32_t rec[2];
    EXPECT_EQ(VwStreamOpen(stream.host(), 1301, nullptr, rec, proc), 0u);
    uint32_t lastPos = 0;
    int retries = 0;
    for (int slice = 0; slice < 10000; ++slice) {
        const uint32_t code = VwStreamRead(nullptr, proc);
        EXPECT_GE(proc->save.streamPos, lastPos) << "streamPos moved backwards";
        lastPos = proc->save.streamPos;
        if (code == FF_STOP) continue;
        EXPECT_TRUE(EndsWithEndBreak(host.calls));
        if (proc->save.streamPos >= doc.size() || ++retries > 5) break;
    }
    StreamRun run{Calls(stream, op) >= k, host.Text(), EndsWithEndBreak(host.calls), proc->save.streamPos};
    EXPECT_EQ(host.badUserValues, 0);
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
    EXPECT_EQ(heap::Outstanding(), 0u);
    return run;
}

}  // namespace

TEST(FaultInjection, EveryStreamCallFailsInTurn) {
    SmallBuffer kb(1);
    const std::string doc = Document();
    const std::u16string want = ExpectedText(doc);
    const StreamSetup setups[] = {
        {"32-bit", false, 0, 0},
        {"32-bit, tell disagrees, short reads", false, 1, 300},
        {"64-bit", true, 0, 0},
        {"64-bit, tell disagrees, short reads", true, -1, 300},
    };
    int points = 0;
    for (const StreamSetup& setup : setups) {
        for (Op op : {Op::Read, Op::Seek, Op::Tell, Op::GetInfo, Op::Seek64}) {
            // Seek64 is called only by a refill whose tell disagrees.
            if (op == Op::Seek64 && (!setup.wide || setup.tellSkew == 0)) continue;
            for (bool lasting : {false, true}) {
                int k = 1;
                for (;; ++k) {
                    SCOPED_TRACE(std::string(setup.name) + ": " + Name(op) + (lasting ? " fails from call " : " fails at call ") +
                                 std::to_string(k));
                    const StreamRun run = ReadUnderFault(doc, setup, op, k, lasting);
                    if (!run.failureMet) break;
                    ++points;
                    EXPECT_TRUE(run.endedWithEndBreak);
                    if (!lasting) {
                        // A transient fault: the host's next read picks up
                        // where the failed one stopped.
                        EXPECT_EQ(run.text, want);
                        EXPECT_EQ(run.streamPos, doc.size());
                    } else {
                        // A lasting fault: a prefix, nothing twice, nothing skipped.
                        EXPECT_EQ(run.text, want.substr(0, run.text.size()));
                    }
                    ASSERT_LT(k, 2000) << "the read never gets past the fault";
                }
                EXPECT_GT(k, 1) << setup.name << " " << Name(op) << " is never called";
            }
        }
    }
    std::printf("stream-call failure points tried: %d\n", points);
    RecordProperty("stream_failure_points", points);
}
