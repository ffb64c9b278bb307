// Entry points called by a routine on its own instance, while the filter
// runs it: a close, an open or a free from inside each routine the filter
// calls ends the running read or section at once, with no routine called
// after that one returns; what routine registrations and user values set
// from inside take effect on; calls from inside the host's stream.
// Memory faults here are the sanitizer and memcheck stages' to find.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fieldsfilter.h"
#include "fieldsfilter/hostutil.h"
#include "memory_stream.h"

using fftest::MemoryStream;
using fftest::StreamOp;
using fftest::ToString;

namespace {

// A host whose routines log "<set><user> <id> <args>": the user value is
// the label "A" or "B", the set "" for the routines registered at the
// start and "*" for those a test registers later.
std::vector<std::string> g_log;
std::function<void(const std::string&)> g_hook;  // after each line is logged
std::function<uint32_t(uint32_t kind)> g_answer;

char kA[] = "A";
char kB[] = "B";

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

void Log(const char* set, void* u1, const std::string& what) {
    const std::string line = std::string(set) + static_cast<const char*>(u1) + " " + what;
    g_log.push_back(line);
    if (g_hook) g_hook(line);
}

template <const char* Set>
struct Routines {
    static void FF_CALL Char(uint32_t ch, void* u1, void*) {
        Log(Set, u1, "1 " + (ch >= 0x20 && ch < 0x7F ? std::string(1, static_cast<char>(ch)) : Hex(ch)));
    }
    static uint32_t FF_CALL Break(uint32_t kind, uint32_t, void* u1, void*) {
        Log(Set, u1, "5 " + std::to_string(kind));
        return g_answer ? g_answer(kind) : 0;
    }
    static void FF_CALL ReadStart(uint32_t, uint32_t, void* u1, void*) { Log(Set, u1, "88"); }
    static void FF_CALL FieldId(uint32_t v, void* u1, void*) { Log(Set, u1, "97 " + Hex(v)); }
    static void FF_CALL FieldKind(uint32_t, void* u1, void*) { Log(Set, u1, "2"); }
    static void FF_CALL FieldBegin(uint32_t, uint32_t seq, const uint32_t*, void* u1, void*) {
        Log(Set, u1, "49 " + std::to_string(seq));
    }
    static void FF_CALL FieldEnd(uint32_t, uint32_t seq, void* u1, void*) { Log(Set, u1, "50 " + std::to_string(seq)); }
    static void FF_CALL SectionStart(uint32_t, uint32_t, uint32_t, void* u1, void*) { Log(Set, u1, "18"); }
    static void FF_CALL SectionType(uint32_t, void* u1, void*) { Log(Set, u1, "90"); }

    static void Register(FilterProc* proc) {
        VwSetSoRtn(1, reinterpret_cast<FfRoutine>(&Char), proc);
        VwSetSoRtn(2, reinterpret_cast<FfRoutine>(&FieldKind), proc);
        VwSetSoRtn(5, reinterpret_cast<FfRoutine>(&Break), proc);
        VwSetSoRtn(18, reinterpret_cast<FfRoutine>(&SectionStart), proc);
        VwSetSoRtn(49, reinterpret_cast<FfRoutine>(&FieldBegin), proc);
        VwSetSoRtn(50, reinterpret_cast<FfRoutine>(&FieldEnd), proc);
        VwSetSoRtn(88, reinterpret_cast<FfRoutine>(&ReadStart), proc);
        VwSetSoRtn(90, reinterpret_cast<FfRoutine>(&SectionType), proc);
        VwSetSoRtn(97, reinterpret_cast<FfRoutine>(&FieldId), proc);
    }
};

constexpr char kFirst[] = "";
constexpr char kLater[] = "*";
using Host = Routines<kFirst>;
using Other = Routines<kLater>;

using Lines = std::vector<std::string>;

// Every routine the filter calls, in one read: 88, 1 (the emoji as a
// surrogate pair), 5 for a line end, a "</p>" and the end, 97, 2, 49, 50.
const std::string kDoc = "a\n<p>b</p><begin_tag type='MAIL_TO'>x<end_tag>\xF0\x9F\x98\x80z";
const Lines kDocRead = {"A 88", "A 1 a", "A 5 1", "A 1 b", "A 5 1", "A 97 1366a", "A 2", "A 49 0", "A 1 x",
                        "A 50 0", "A 1 d83d", "A 1 de00", "A 1 z", "A 5 2"};

struct Instance {
    explicit Instance(const std::string& bytes) : stream(bytes) {
        g_log.clear();
        g_hook = nullptr;
        g_answer = nullptr;
        proc = VwAllocProc();
        void* out = nullptr;
        VwLocalUp(proc, &out, proc);
        Host::Register(proc);
        VwSetUser(kA, nullptr, proc);
        uint32_t rec[2] = {0, 0};
        EXPECT_EQ(VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc), 0u);
    }
    ~Instance() {
        g_hook = nullptr;
        g_answer = nullptr;
        if (proc == nullptr) return;  // freed by the test
        VwStreamClose(nullptr, proc);
        VwFreeProc(proc);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Runs `act` once, from inside the first routine call that logs `line`.
    void At(const std::string& line, std::function<void()> act) {
        g_hook = [line, act = std::move(act), done = false](const std::string& l) mutable {
            if (done || l != line) return;
            done = true;
            act();
        };
    }

    MemoryStream stream;
    FilterProc* proc = nullptr;
};

enum class Act { kClose, kFree, kOpen, kCloseOpen };

struct StopCase {
    const char* trigger;  // the routine call, as logged
    bool section;         // called by VwStreamSection, not VwStreamRead
};

const StopCase kStopCases[] = {
    {"A 88", false},  {"A 1 a", false}, {"A 1 d83d", false}, {"A 5 1", false}, {"A 1 b", false},
    {"A 97 1366a", false}, {"A 2", false}, {"A 49 0", false},  {"A 50 0", false}, {"A 5 2", false},
    {"A 18", true},   {"A 90", true},
};

Lines Upto(const Lines& all, const std::string& line) {
    Lines out;
    for (const std::string& l : all) {
        out.push_back(l);
        if (l == line) break;
    }
    return out;
}

void CheckStop(const StopCase& c, Act act) {
    SCOPED_TRACE(std::string(c.trigger) + " act " + std::to_string(static_cast<int>(act)));
    Instance in(kDoc);
    MemoryStream next(std::string("new\n"));
    int32_t closeResult = -7;
    uint32_t openResult = 7;
    in.At(c.trigger, [&] {
        if (act == Act::kClose || act == Act::kCloseOpen) closeResult = VwStreamClose(nullptr, in.proc);
        if (act == Act::kFree) VwFreeProc(in.proc);
        if (act == Act::kOpen || act == Act::kCloseOpen) {
            uint32_t rec[2] = {0, 0};
            openResult = VwStreamOpen(next.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc);
            EXPECT_EQ(rec[1], 0x14B00000u);
        }
    });
    Lines want;
    if (c.section) {
        EXPECT_EQ(VwStreamSection(nullptr, in.proc), 0);
        want = Upto({"A 18", "A 90"}, c.trigger);
    } else {
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
        want = Upto(kDocRead, c.trigger);
    }
    // No routine was called after the one that did it returned.
    EXPECT_EQ(g_log, want);
    if (act == Act::kClose || act == Act::kCloseOpen) {
        EXPECT_EQ(closeResult, 1);
    }
    if (act == Act::kOpen || act == Act::kCloseOpen) {
        EXPECT_EQ(openResult, 0u);
    }
    if (act == Act::kFree) {
        in.proc = nullptr;  // gone: the sanitizers see any later use
        return;
    }
    // Afterwards: closed as after any close, or reading the new stream
    // from its start, with the host's routines in place again.
    g_log.clear();
    g_hook = nullptr;
    ProcSaveData d{};
    if (act == Act::kClose) {
        EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
        EXPECT_EQ(g_log, (Lines{"A 88", "A 5 2"}));
    } else {
        EXPECT_EQ(VwStreamTell(nullptr, in.proc), 0);
        VwGetData(&d, in.proc);
        EXPECT_EQ(d.streamPos, 0u);
        EXPECT_EQ(d.textFlags, 1u);
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
        EXPECT_EQ(g_log, (Lines{"A 88", "A 1 n", "A 1 e", "A 1 w", "A 5 1", "A 5 2"}));
    }
}

TEST(InsideRoutine, CloseFromEveryRoutineEndsTheRunningCallAtOnce) {
    for (const StopCase& c : kStopCases) CheckStop(c, Act::kClose);
}

TEST(InsideRoutine, FreeFromEveryRoutineEndsTheRunningCallAtOnce) {
    for (const StopCase& c : kStopCases) CheckStop(c, Act::kFree);
}

TEST(InsideRoutine, OpenFromEveryRoutineEndsTheRunningCallAndReadsTheNewStreamNext) {
    for (const StopCase& c : kStopCases) {
        CheckStop(c, Act::kOpen);
        CheckStop(c, Act::kCloseOpen);
    }
}

// Whatever else the routine does after the close, on the same instance,
// reaches no host routine and no reader; what it registers counts from
// the next read.
TEST(InsideRoutine, CallsAfterACloseInTheSameRoutine) {
    Instance in(kDoc);
    MemoryStream next(std::string("q"));
    in.At("A 1 a", [&] {
        EXPECT_EQ(VwStreamClose(nullptr, in.proc), 1);
        EXPECT_EQ(VwStreamClose(nullptr, in.proc), 0);  // nothing open any more
        EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);
        EXPECT_EQ(VwStreamSeek(nullptr, in.proc), -1);
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
        EXPECT_EQ(VwStreamSection(nullptr, in.proc), 0);
        uint32_t rec[2] = {0, 0};
        EXPECT_EQ(VwStreamOpen(next.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc), 0u);
        EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);  // the new reader: from the next entry point on
        EXPECT_EQ(VwStreamOpen(next.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc), 0u);
        VwSetSoRtn(1, reinterpret_cast<FfRoutine>(&Other::Char), in.proc);
    });
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
    EXPECT_EQ(g_log, (Lines{"A 88", "A 1 a"}));
    g_log.clear();
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
    EXPECT_EQ(g_log, (Lines{"A 88", "*A 1 q", "A 5 2"}));
}

// A read inside a routine is a read of its own (it resumes at streamPos);
// a close inside it ends both.
TEST(InsideRoutine, CloseInsideANestedReadEndsTheOuterReadToo) {
    Instance in("ab\ncd");
    g_answer = [](uint32_t kind) { return kind == FF_BREAK_PARAGRAPH ? FF_STOP : 0u; };
    uint32_t nested = 0;
    in.At("A 1 a", [&] { nested = VwStreamRead(nullptr, in.proc); });
    // The outer read goes on from where the nested one left the reader.
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
    EXPECT_EQ(nested, FF_STOP);
    EXPECT_EQ(g_log, (Lines{"A 88", "A 1 a", "A 88", "A 1 a", "A 1 b", "A 5 1", "A 1 c", "A 1 d", "A 5 2"}));

    Instance closing("ab\ncd");
    bool first = true;
    g_hook = [&](const std::string& l) {
        if (l == "A 1 a" && first) {
            first = false;
            nested = VwStreamRead(nullptr, closing.proc);
        } else if (l == "A 1 b") {
            VwStreamClose(nullptr, closing.proc);
        }
    };
    EXPECT_EQ(VwStreamRead(nullptr, closing.proc), FF_READ_CLOSED);
    EXPECT_EQ(nested, FF_READ_CLOSED);
    EXPECT_EQ(g_log, (Lines{"A 88", "A 1 a", "A 88", "A 1 a", "A 1 b"}));
}

// Registrations and user values set from inside a routine: routine 1 and
// the break of a line end, and the user values they get, are taken at the
// start of each read; every other call (88, 97, 2, 49, 50, and 5 for a
// "</p>" and the end) uses the cell and values as they stand.
const std::string kTiming = "ab\n<p>c</p><begin_tag type='MAIL_TO'>d<end_tag>\ne";

struct TimingCase {
    const char* name;
    std::function<void(FilterProc*)> act;  // from inside the first character
    Lines first;                          // the read that stops at the second line end
    Lines second;                         // the next read
};

TEST(InsideRoutine, WhenRegistrationsAndUserValuesTakeEffect) {
    const TimingCase cases[] = {
        {"VwSetSoRtn of every routine",
         [](FilterProc* p) { Other::Register(p); },
         {"A 88", "A 1 a", "A 1 b", "A 5 1", "A 1 c", "*A 5 1", "*A 97 1366a", "*A 2", "*A 49 0", "A 1 d", "*A 50 0",
          "A 5 1"},
         {"*A 88", "*A 1 e", "*A 5 2"}},
        {"VwLocalUp",
         [](FilterProc* p) {
             void* out = nullptr;
             VwLocalUp(p, &out, p);
             EXPECT_EQ(out, p);
         },
         {"A 88", "A 1 a", "A 1 b", "A 5 1", "A 1 c", "A 1 d", "A 5 1"},
         {}},
        {"VwSetUser",
         [](FilterProc* p) { VwSetUser(kB, nullptr, p); },
         {"A 88", "A 1 a", "A 1 b", "A 5 1", "A 1 c", "B 5 1", "B 97 1366a", "B 2", "B 49 0", "A 1 d", "B 50 0",
          "A 5 1"},
         {"B 88", "B 1 e", "B 5 2"}},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Instance in(kTiming);
        // The line end after the field stops the read: its break is the
        // one logged after the field end (or after "d" when 50 is no
        // longer called); the others answer 0.
        g_answer = [](uint32_t kind) {
            if (kind != FF_BREAK_PARAGRAPH || g_log.size() < 2) return 0u;
            const std::string& before = g_log[g_log.size() - 2];
            return before.find(" 50 ") != std::string::npos || before == "A 1 d" ? FF_STOP : 0u;
        };
        in.At("A 1 a", [&] { c.act(in.proc); });
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_STOP);
        EXPECT_EQ(g_log, c.first);
        g_log.clear();
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
        EXPECT_EQ(g_log, c.second);
    }
}

// The host's stream calls entry points too: a close or free from inside
// its Read, Seek or Tell ends the running entry point as from a routine.
struct HookedStream {
    HostStream ops;
    MemoryStream* inner;
    std::function<void()> hook;  // runs once, inside the next operation
    char on = 0;                 // of this kind ('R', 'S', 'T'); 0: any

    explicit HookedStream(MemoryStream& m) : ops(*m.host()), inner(&m) {
        ops.Read = &Read;
        ops.Seek = &Seek;
        ops.Tell = &Tell;
    }
    static HookedStream* Self(HostStream* s) { return reinterpret_cast<HookedStream*>(s); }
    void Fire(char kind) {
        if (!hook || (on != 0 && on != kind)) return;
        auto h = std::move(hook);
        hook = nullptr;
        h();
    }
    static int32_t FF_CALL Read(HostStream* s, uint8_t* b, uint32_t n, uint32_t* got) {
        Self(s)->Fire('R');
        HostStream* in = Self(s)->inner->host();
        return in->Read(in, b, n, got);
    }
    static int32_t FF_CALL Seek(HostStream* s, int32_t o, uint32_t at) {
        Self(s)->Fire('S');
        HostStream* in = Self(s)->inner->host();
        return in->Seek(in, o, at);
    }
    static int32_t FF_CALL Tell(HostStream* s, uint32_t* at) {
        Self(s)->Fire('T');
        HostStream* in = Self(s)->inner->host();
        return in->Tell(in, at);
    }
};

TEST(InsideRoutine, CloseOrFreeFromInsideTheHostStream) {
    for (bool free : {false, true}) {
        SCOPED_TRACE(free ? "free" : "close");
        // During a read, at the refill after the first 2 KB: in its Tell or
        // its Read, after text or inside a tag's name.
        struct ReadCase {
            std::string doc;
            char on;
            size_t chars;  // characters delivered before the refill
        };
        const std::string tag = "<begin_tag type='MAIL_TO'>y<end_tag>";
        const ReadCase reads[] = {
            {"ab" + std::string(3000, 'x'), 'T', 2048},
            {"ab" + std::string(3000, 'x'), 'R', 2048},
            {"ab" + std::string(2036, 'x') + tag, 'T', 2038},
        };
        for (const ReadCase& rc : reads) {
            MemoryStream m(rc.doc);
            HookedStream hs(m);
            hs.on = rc.on;
            Instance in("");
            uint32_t rec[2] = {0, 0};
            ASSERT_EQ(VwStreamOpen(&hs.ops, FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc), 0u);
            in.At("A 1 b", [&] {
                hs.hook = [&] {
                    if (free) {
                        VwFreeProc(in.proc);
                        in.proc = nullptr;
                    } else {
                        VwStreamClose(nullptr, in.proc);
                    }
                };
            });
            g_log.clear();
            FilterProc* proc = in.proc;
            EXPECT_EQ(VwStreamRead(nullptr, proc), FF_READ_CLOSED);
            ASSERT_EQ(g_log.size(), 1u + rc.chars);
            EXPECT_EQ(g_log.back(), "A 1 x");
            if (!free) {
                EXPECT_EQ(VwStreamTell(nullptr, proc), 1);
            }
        }
        // During VwStreamOpen's and VwStreamSeek's seeks.
        {
            MemoryStream m(std::string("abc"));
            HookedStream hs(m);
            Instance in("");
            uint32_t rec[2] = {0, 0};
            hs.hook = [&] {
                if (free) {
                    VwFreeProc(in.proc);
                    in.proc = nullptr;
                } else {
                    EXPECT_EQ(VwStreamClose(nullptr, in.proc), 1);
                }
            };
            EXPECT_EQ(VwStreamOpen(&hs.ops, FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc), 0u);
            EXPECT_EQ(rec[1], 0x14B00000u);
            if (!free) {
                EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);
                ASSERT_EQ(VwStreamOpen(&hs.ops, FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc), 0u);
                ProcSaveData d{};
                VwGetData(&d, in.proc);
                d.streamPos = 1;
                VwSetData(&d, in.proc);
                hs.hook = [&] { VwStreamClose(nullptr, in.proc); };
                EXPECT_EQ(VwStreamSeek(nullptr, in.proc), 0);
                EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);
            }
        }
    }
}

// What the header states for the cases between the others: a close with
// nothing open, tell and seek after a close, the buffer size of an open
// made inside, an open whose own Seek closes or frees the instance, and a
// section started after a close.
TEST(InsideRoutine, ACloseWithNothingOpenStillEndsTheRunningCalls) {
    // A section on an instance never opened, closed inside routine 18.
    {
        Instance in("");
        VwStreamClose(nullptr, in.proc);
        g_log.clear();
        int32_t closed = -7;
        in.At("A 18", [&] { closed = VwStreamClose(nullptr, in.proc); });
        EXPECT_EQ(VwStreamSection(nullptr, in.proc), 0);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(g_log, (Lines{"A 18"}));
        g_log.clear();
        EXPECT_EQ(VwStreamSection(nullptr, in.proc), 0);  // the routines are back
        EXPECT_EQ(g_log, (Lines{"A 18", "A 90"}));
    }
    // A read without a reader, closed inside routine 88: no end break.
    {
        Instance in("ab");
        VwStreamClose(nullptr, in.proc);
        g_log.clear();
        int32_t closed = -7;
        in.At("A 88", [&] { closed = VwStreamClose(nullptr, in.proc); });
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(g_log, (Lines{"A 88"}));
    }
}

TEST(InsideRoutine, TellAndSeekAfterACloseFromInside) {
    Instance in("ab\ncd");
    ProcSaveData before{};
    ProcSaveData inside{};
    int32_t tell = 7, seek = 7;
    in.At("A 1 b", [&] {
        VwGetData(&before, in.proc);
        VwStreamClose(nullptr, in.proc);
        tell = VwStreamTell(nullptr, in.proc);
        seek = VwStreamSeek(nullptr, in.proc);
        VwGetData(&inside, in.proc);
    });
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
    EXPECT_EQ(tell, 1);
    EXPECT_EQ(seek, -1);
    EXPECT_EQ(std::memcmp(&before, &inside, sizeof before), 0) << "the failed tell wrote the record";
    // Closed for good: the same answers after the outermost returned.
    EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);
    EXPECT_EQ(VwStreamSeek(nullptr, in.proc), -1);
}

TEST(InsideRoutine, AnOpenFromInsideTakesTheBufferSizeAtOnce) {
    struct Option {
        explicit Option(uint32_t kb) { Set(kb); }
        ~Option() { UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0); }
        static void Set(uint32_t kb) { UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb); }
    } option(4);
    Instance in("ab");
    MemoryStream next(std::string(10000, 'n'));
    in.At("A 1 a", [&] {
        uint32_t rec[2] = {0, 0};
        EXPECT_EQ(VwStreamOpen(next.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc), 0u);
        Option::Set(8);  // too late for the reader just opened
    });
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
    next.ClearLog();
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
    ASSERT_GE(next.Count(StreamOp::Read), 1u);
    for (const StreamOp& op : next.log) {
        if (op.kind == StreamOp::Read) {
            EXPECT_EQ(op.arg1, 4096) << ToString(op);
        }
    }
}

TEST(InsideRoutine, AnOpenFromInsideWhoseOwnSeekClosesOrFrees) {
    for (bool free : {false, true}) {
        SCOPED_TRACE(free ? "free" : "close");
        Instance in("ab");
        MemoryStream m(std::string("xyz"));
        HookedStream hs(m);
        hs.on = 'S';
        uint32_t opened = 7;
        uint32_t rec[2] = {0, 0};
        FilterProc* proc = in.proc;
        in.At("A 1 a", [&] {
            hs.hook = [&] {
                if (free) {
                    VwFreeProc(in.proc);
                    in.proc = nullptr;
                } else {
                    EXPECT_EQ(VwStreamClose(nullptr, in.proc), 1);
                }
            };
            opened = VwStreamOpen(&hs.ops, FF_FORMAT_FIELDS_FILE, nullptr, rec, in.proc);
        });
        EXPECT_EQ(VwStreamRead(nullptr, proc), FF_READ_CLOSED);
        // The open itself succeeded: it answers 0 and writes its record;
        // the close or free made during its Seek wins: nothing is open.
        EXPECT_EQ(opened, 0u);
        EXPECT_EQ(rec[1], 0x14B00000u);
        EXPECT_EQ(g_log, (Lines{"A 88", "A 1 a"}));
        if (!free) {
            EXPECT_EQ(VwStreamTell(nullptr, in.proc), 1);
            g_log.clear();
            EXPECT_EQ(VwStreamRead(nullptr, in.proc), 0u);
            EXPECT_EQ(g_log, (Lines{"A 88", "A 5 2"}));
        }
    }
}

TEST(InsideRoutine, ASectionStartedAfterACloseFromInside) {
    Instance in("ab");
    int32_t section = 7;
    in.At("A 1 a", [&] {
        VwStreamClose(nullptr, in.proc);
        g_log.clear();
        section = VwStreamSection(nullptr, in.proc);
        EXPECT_TRUE(g_log.empty()) << "a routine was called after the close";
    });
    EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
    EXPECT_EQ(section, 0);
    g_log.clear();
    EXPECT_EQ(VwStreamSection(nullptr, in.proc), 0);
    EXPECT_EQ(g_log, (Lines{"A 18", "A 90"}));
}

}  // namespace
