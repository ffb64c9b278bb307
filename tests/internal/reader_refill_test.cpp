// The buffered reader's refill: the exact calls on the host stream, the
// choice of the 32- or 64-bit pair, failures met on the way, the buffer
// size option, and the end of input at offset 2^31.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fault_heap.h"
#include "memory_stream.h"
#include "platform/hostutil.h"
#include "reader_fixture.h"
#include "stream/stream_reader.h"

using namespace fftest;

namespace {

// The byte at i is (i * 7 + 3) mod 256, so offsets 0, 1 and 37 hold 3, 10 and 6. The values repeat
// after 256 bytes, which makes offsets 0 and 2048 look alike; the positions and the logged offsets
// tell one chunk from another.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Sets option 112 for one scope (as 32 bits), unsetting it afterwards.
class BufferOption {
public:
    // The option has to be in place before ReaderCreate runs, so declare this object ahead of the
    // Reader. Scope exit then releases the reader first and unsets the option last.
    explicit BufferOption(uint32_t kb) { EXPECT_EQ(UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb), 0); }
    ~BufferOption() { UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0); }
    BufferOption(const BufferOption&) = delete;
    BufferOption& operator=(const BufferOption&) = delete;
};

// Gets `n` bytes and checks each against the stream's data from `from` on.
void GetBytes(Reader& rd, const MemoryStream& s, size_t from, size_t n) {
    // The position is compared before the Get, so a wrong starting offset shows at once. The range
    // from + n must lie within s.data. A failed ASSERT leaves this helper but not the calling
    // test, which goes on to its log check.
    for (size_t i = from; i < from + n; ++i) {
        ASSERT_EQ(rd.Position(), i);
        ASSERT_EQ(rd.Get(), s.data[i]) << "offset " << i;
    }
}

}  // namespace

// The 5000 bytes arrive as 2048 + 2048 + 904. The stream's Tell agrees with the reader's own
// offset at each refill, so the expected log holds no Seek.
TEST(ReaderRefill, ReadsAStreamInChunksWithoutSeeking) {
    MemoryStream s(Pattern(5000));
    Reader rd(s.host());
    EXPECT_EQ(rd.r->capacity, 2048u);
    GetBytes(rd, s, 0, 5000);
    // The short read of 904 bytes does not mark the end. It takes this further Get, and a fourth
    // refill whose Read delivers 0, to find it.
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 5000u);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(0), Read(2048),  //
                          Info(1), Tell(2048), Read(2048),
                          Info(1), Tell(4096), Read(904),
                          Info(1), Tell(5000), Read(0)}))
        << Dump(s.log);
}

// Meeting the end consumes nothing, so the push-back has nothing to undo and the position stays 0.
// The second Get goes through a whole refill again, which is why the log holds the same three
// calls twice.
TEST(ReaderRefill, EmptyStreamMeetsTheEndAtOnceAndAsksAgainEachGet) {
    MemoryStream s;
    Reader rd(s.host());
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 0u);
    ff::PushBack(rd.r);
    EXPECT_EQ(rd.Position(), 0u);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 0u);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(0), Read(0), Info(1), Tell(0), Read(0)})) << Dump(s.log);
}

TEST(ReaderRefill, EndOfInputIsNotStickyWhenTheStreamGrows) {
    MemoryStream s(std::string("ab"));
    Reader rd(s.host());
    GetBytes(rd, s, 0, 2);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    ff::PushBack(rd.r);
    EXPECT_EQ(rd.Position(), 2u);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 2u);
    // The stream still stands at offset 2, where the earlier empty reads left it. The next refill
    // therefore finds Tell(2) in agreement and reads the new byte without a Seek.
    s.data.push_back('c');
    s.ClearLog();
    EXPECT_EQ(rd.Get(), 'c');
    EXPECT_EQ(rd.Position(), 3u);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(2), Read(1)})) << Dump(s.log);
}

namespace {

struct WidthCase {
    const char* name;
    int32_t getInfoAnswer;
    bool has64, hasSeek64, hasTell64;
    // True in just one row: GetInfo must answer 0 and both Seek64 and Tell64 must be there. With
    // one of the two absent, the reader falls back to the 32-bit call for telling as well as
    // seeking, so the widths are not mixed.
    bool wide;  // the 64-bit pair serves
};

}  // namespace

TEST(ReaderRefill, ChoosesThe64BitPairOnlyWhenAskedAndPresent) {
    const WidthCase cases[] = {
        {"answer 0, both present", 0, true, true, true, true},
        {"answer 0, no Seek64", 0, true, false, true, false},
        {"answer 0, no Tell64", 0, true, true, false, false},
        {"answer 0, neither", 0, false, true, true, false},
        {"answer 1, both present", 1, true, true, true, false},
        {"answer -1, both present", -1, true, true, true, false},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream s(Pattern(3000));
        s.getInfoAnswer = c.getInfoAnswer;
        s.has64 = c.has64;
        s.hasSeek64 = c.hasSeek64;
        s.hasTell64 = c.hasTell64;
        s.Update();
        // Tell then gives 5 at offset 0 and 2053 at offset 2048. The disagreement forces a Seek in
        // both refills, so the log shows which seek was chosen as well as which tell.
        s.tellSkew = 5;  // the stream never tells the offset the reader expects
        Reader rd(s.host());
        GetBytes(rd, s, 0, 3000);
        const Log want =
            c.wide ? Log{Info(0), Tell64(5), Seek64(0), Read(2048), Info(0), Tell64(2053), Seek64(2048), Read(952)}
                   : Log{Info(c.getInfoAnswer), Tell(5),    Seek(0),    Read(2048),
                         Info(c.getInfoAnswer), Tell(2053), Seek(2048), Read(952)};
        EXPECT_EQ(s.log, want) << Dump(s.log);
    }
}

// The answer changes between refills, and the log must follow it from the 64-bit pair to the
// 32-bit pair and back. A choice remembered from the first refill would fail here.
TEST(ReaderRefill, AsksForThePairAnewAtEveryRefill) {
    MemoryStream s(Pattern(5000));
    s.has64 = true;
    s.Update();
    s.tellSkew = 1;
    s.getInfoAnswer = 0;
    Reader rd(s.host());
    // Taking exactly 2048 bytes empties the buffer but does not refill it; that waits for the next
    // Get. The answer set below is thus in place before the second refill asks for it.
    GetBytes(rd, s, 0, 2048);
    s.getInfoAnswer = 1;
    GetBytes(rd, s, 2048, 2048);
    s.getInfoAnswer = 0;
    GetBytes(rd, s, 4096, 1);
    EXPECT_EQ(s.log, (Log{Info(0), Tell64(1), Seek64(0), Read(2048),     //
                          Info(1), Tell(2049), Seek(2048), Read(2048),   //
                          Info(0), Tell64(4097), Seek64(4096), Read(904)}))
        << Dump(s.log);
}

TEST(ReaderRefill, FailedTellCountsAsOffsetZero) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit" : "32-bit");
        MemoryStream s(Pattern(3000));
        s.has64 = wide;
        s.getInfoAnswer = wide ? 0 : 1;
        s.Update();
        // Calls are counted from 1, so this fails the tell in each of the two refills that 3000
        // bytes need.
        s.failTellAt = {1, 2};
        Reader rd(s.host());
        // At offset 0 a failed tell agrees with the reader: no seek. At
        // 2048 it does not: the reader seeks.
        GetBytes(rd, s, 0, 3000);
        const Log want = wide ? Log{Info(0), Tell64Failed(), Read(2048), Info(0), Tell64Failed(), Seek64(2048), Read(952)}
                              : Log{Info(1), TellFailed(), Read(2048), Info(1), TellFailed(), Seek(2048), Read(952)};
        EXPECT_EQ(s.log, want) << Dump(s.log);
    }
}

TEST(ReaderRefill, FailedSeekMeetsTheEndAndTheNextGetTriesAgain) {
    MemoryStream s(Pattern(3000));
    s.tellSkew = 1;
    // The skew makes each refill seek, so the second seek belongs to the refill at 2048. It fails
    // once, and the retry's seek is the third.
    s.failSeekAt = {2};
    Reader rd(s.host());
    GetBytes(rd, s, 0, 2048);
    // A failed seek looks like the end of input to the caller. The position must stay at 2048,
    // since the retry takes its offset from there.
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 2048u);
    ff::PushBack(rd.r);
    EXPECT_EQ(rd.Position(), 2048u);
    GetBytes(rd, s, 2048, 952);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(1), Seek(0), Read(2048),         //
                          Info(1), Tell(2049), Seek(2048, 1),            // no Read
                          Info(1), Tell(2049), Seek(2048), Read(952),    //
                          Info(1), Tell(3001), Seek(3000), Read(0)}))
        << Dump(s.log);
}

// The failed Read leaves the stream at 2048, so the retry's Tell agrees with the reader and no
// Seek is needed. A caller sees the failure just as it sees the end of input.
TEST(ReaderRefill, FailedReadMeetsTheEndAndTheNextGetReadsFromTheSameOffset) {
    MemoryStream s(Pattern(3000));
    s.failReadAt = {2};
    Reader rd(s.host());
    GetBytes(rd, s, 0, 2048);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 2048u);
    GetBytes(rd, s, 2048, 952);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(0), Read(2048),  //
                          Info(1), Tell(2048), ReadFailed(),
                          Info(1), Tell(2048), Read(952)}))
        << Dump(s.log);
}

TEST(ReaderRefill, ReadCountsOnlyBytesOfASuccessfulRead) {
    // A failing Read that still claims bytes: they are not taken.
    struct ClaimingStream {
        // The empty braces null the entries not set below, Seek64 and Tell64 among them. With
        // GetInfo answering 1 as well, the reader uses the 32-bit pair.
        HostStream ops{};
        static int32_t FF_CALL Read(HostStream*, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
            // The buffer really is filled, so a reader that trusted the count despite the non-zero
            // result would return 'x' and move to position 1.
            std::memset(buffer, 'x', capacity);
            *filled = capacity;
            return 7;
        }
        static int32_t FF_CALL Seek(HostStream*, int32_t, uint32_t) { return 0; }
        static int32_t FF_CALL Tell(HostStream*, uint32_t* offset) {
            *offset = 0;
            return 0;
        }
        static int32_t FF_CALL GetInfo(HostStream*, int32_t, int32_t) { return 1; }
    } cs;
    cs.ops.Read = &ClaimingStream::Read;
    cs.ops.Seek = &ClaimingStream::Seek;
    cs.ops.Tell = &ClaimingStream::Tell;
    cs.ops.GetInfo = &ClaimingStream::GetInfo;
    Reader rd(&cs.ops);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), 0u);
}

TEST(ReaderRefill, ReadClaimingMoreThanCapacityIsCutToCapacity) {
    MemoryStream s(Pattern(6000));
    s.overReport = 100;  // claims 100 bytes more than it copied
    Reader rd(s.host());
    // Both reads fill the buffer and claim 2148 bytes, which must be cut to 2048. The test stops
    // at 4096 because a third read would copy 1904 bytes and claim 2004, a count below the
    // capacity that the cut does not touch.
    GetBytes(rd, s, 0, 4096);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(0), Read(2048), Info(1), Tell(2048), Read(2048)})) << Dump(s.log);
}

// The stream hands out at most 300 bytes a time, so 700 bytes come as 300, 300 and 100. A read
// below the capacity is not the end; the one delivering 0 is. The capacity asked for stays 2048
// throughout.
TEST(ReaderRefill, ShortReadsAreTakenAsTheyCome) {
    MemoryStream s(Pattern(700));
    s.maxRead = 300;
    Reader rd(s.host());
    GetBytes(rd, s, 0, 700);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(0), Read(300), Info(1), Tell(300), Read(300),  //
                          Info(1), Tell(600), Read(100), Info(1), Tell(700), Read(0)}))
        << Dump(s.log);
}

// ---------------------------------------------------------------------------
// The buffer size: option 112 in kilobytes.

namespace {

// One setting of the option and the buffer size in bytes it must lead to. When set is false,
// kilobytes is not used and the option is left alone.
struct OptionCase {
    const char* name;
    bool set;
    uint32_t kilobytes;
    uint32_t capacity;
};

}  // namespace

// Sizes are held to 1 GiB, and the limit must act on the kilobyte count or on a wide product. In
// 32 bits, 4194304 * 1024 wraps to 0 and 4194305 * 1024 to 1024, which would pass for small
// requests.
TEST(ReaderCapacity, FollowsOption112) {
    const OptionCase cases[] = {
        {"unset", false, 0, 2048},
        {"8 KB", true, 8, 8192},
        {"1 KB", true, 1, 1024},
        {"0 means the default", true, 0, 2048},
        {"1 GiB", true, 1048576, 1u << 30},
        {"above 1 GiB", true, 1048577, 1u << 30},
        {"4 GiB, whose byte count wraps", true, 4194304, 1u << 30},
        {"4 GiB + 1 KB, whose byte count wraps to 1 KB", true, 4194305, 1u << 30},
        {"all bits", true, 0xFFFFFFFFu, 1u << 30},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            BufferOption option(c.kilobytes);
            // A null stream is enough because the reader is created and released without a Get,
            // and only its capacity is looked at.
            Reader rd(nullptr);
            ASSERT_NE(rd.r, nullptr);
            EXPECT_EQ(rd.r->capacity, c.capacity);
        } else {
            Reader rd(nullptr);
            ASSERT_NE(rd.r, nullptr);
            EXPECT_EQ(rd.r->capacity, c.capacity);
        }
    }
}

// If the neighbouring option were taken for the buffer size, 64 KB would give a capacity of 65536.
// It is unset by hand at the end, since BufferOption handles just the one option, and it would
// otherwise carry over into later tests.
TEST(ReaderCapacity, OtherOptionsDoNotCount) {
    const uint32_t kb = 64;
    ASSERT_EQ(UTSetGlobalOption(FF_OPTION_BUFFER_KB + 1, &kb, sizeof kb), 0);
    Reader rd(nullptr);
    EXPECT_EQ(rd.r->capacity, 2048u);
    UTSetGlobalOption(FF_OPTION_BUFFER_KB + 1, nullptr, 0);
}

// The 10000 bytes come as 8192 + 1808. The capacity passed to Read is the full 8192 in each
// refill, including the last, where nothing remains.
TEST(ReaderCapacity, ReadIsAskedForTheWholeBuffer) {
    BufferOption option(8);
    MemoryStream s(Pattern(10000));
    Reader rd(s.host());
    GetBytes(rd, s, 0, 10000);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(s.log, (Log{Info(1), Tell(0), Read(8192, 8192), Info(1), Tell(8192), Read(1808, 8192),
                          Info(1), Tell(10000), Read(0, 8192)}))
        << Dump(s.log);
}

// ---------------------------------------------------------------------------
// Offset 2^31 is the end of input.

namespace {

// Held in 64 bits because 2^31 is one more than an int32_t can hold, and the tests add to it.
constexpr int64_t kLimit = int64_t{1} << 31;

// Offsets 0, 1 and 2 give 0, 17 and 33. The value depends on the offset alone, so the stream and
// the checks can work it out separately without storing 2 GiB.
uint8_t ByteAt(int64_t offset) { return static_cast<uint8_t>((offset * 131 + 7) >> 3); }

// A stream of 2^31 + 1 MiB bytes that it makes up as they are read.
struct HugeStream {
    // ops must stay the first member: Self casts the HostStream pointer back to the Envelope
    // around it. Since self points at the owning HugeStream, a copied object would still lead to
    // the original.
    struct Envelope {
        HostStream ops;
        HugeStream* self;
    } env{};
    // The extra 1 MiB puts real bytes past the limit, so an end of input at 2^31 comes from the
    // reader and not from the stream running out.
    int64_t length = kLimit + (int64_t{1} << 20);
    int64_t offset = 0;
    bool wide = false;
    Log log;

    HugeStream() {
        env.self = this;
        env.ops.Read = &ReadOp;
        env.ops.Seek = &SeekOp;
        env.ops.Tell = &TellOp;
        env.ops.GetInfo = &GetInfoOp;
        env.ops.Seek64 = &Seek64Op;
        env.ops.Tell64 = &Tell64Op;
    }
    HostStream* host() { return &env.ops; }
    static HugeStream* Self(HostStream* s) { return reinterpret_cast<Envelope*>(s)->self; }

    // The Op suffix on these callbacks matters: a member called Read or Seek would hide the
    // fixture's function of that name, which the bodies call to build log entries.
    static int32_t FF_CALL ReadOp(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
        HugeStream* h = Self(s);
        // An offset beyond the length, which a seek to 0xFFFFFFF0 produces, counts as nothing
        // available instead of giving a negative size.
        const int64_t avail = h->length > h->offset ? h->length - h->offset : 0;
        const uint32_t n = static_cast<uint32_t>(avail < capacity ? avail : capacity);
        for (uint32_t i = 0; i < n; ++i) buffer[i] = ByteAt(h->offset + i);
        h->offset += n;
        *filled = n;
        h->log.push_back(Read(n, capacity));
        return 0;
    }
    static int32_t FF_CALL SeekOp(HostStream* s, int32_t, uint32_t to) {
        Self(s)->offset = to;
        Self(s)->log.push_back(Seek(to));
        return 0;
    }
    static int32_t FF_CALL TellOp(HostStream* s, uint32_t* told) {
        *told = static_cast<uint32_t>(Self(s)->offset);
        Self(s)->log.push_back(Tell(*told));
        return 0;
    }
    static int32_t FF_CALL GetInfoOp(HostStream* s, int32_t code, int32_t) {
        // Both 64-bit entries are installed in either mode, so this answer alone decides which
        // pair the reader uses.
        const int32_t answer = Self(s)->wide && code == FF_STREAM_INFO_64BIT ? 0 : 1;
        Self(s)->log.push_back(Info(answer));
        return answer;
    }
    static int32_t FF_CALL Seek64Op(HostStream* s, int32_t, int64_t to) {
        Self(s)->offset = to;
        Self(s)->log.push_back(Seek64(to));
        return 0;
    }
    static int32_t FF_CALL Tell64Op(HostStream* s, int64_t* told) {
        *told = Self(s)->offset;
        Self(s)->log.push_back(Tell64(*told));
        return 0;
    }
};

// start is where the reader is placed, and reads lists what the stream hands over, which can be
// more than the reader passes on. From kLimit - 10 the stream delivers 2048 bytes and the reader
// keeps 10.
struct LimitCase {
    int64_t start;
    std::vector<int64_t> reads;  // bytes delivered by each Read
};

}  // namespace

TEST(ReaderLimit, NoByteAtOrPastTwoToThe31IsDelivered) {
    const LimitCase cases[] = {
        {kLimit - 10, {2048}},          // cut to 10
        {kLimit - 2048, {2048}},        // exactly up to the limit
        {kLimit - 2049, {2048, 2048}},  // 2048, then 1 (cut)
        {kLimit - 4096, {2048, 2048}},
        {kLimit, {}},                   // nothing at all
        {0xFFFFFFF0, {}},
    };
    for (bool wide : {false, true}) {
        for (const LimitCase& c : cases) {
            SCOPED_TRACE(std::string(wide ? "64-bit, " : "32-bit, ") + "start " + std::to_string(c.start));
            HugeStream h;
            h.wide = wide;
            Reader rd(h.host());
            EXPECT_EQ(ff::ReaderReposition(rd.r, static_cast<uint32_t>(c.start)), 0);
            // Repositioning a fresh reader costs one 32-bit Seek, in the 64-bit mode too. The
            // refills that follow find the stream where they expect it and add no seeks.
            Log want{Seek(c.start)};
            int64_t at = c.start;
            for (int64_t delivered : c.reads) {
                want.push_back(Info(wide ? 0 : 1));
                want.push_back(wide ? Tell64(at) : Tell(at));
                want.push_back(Read(delivered));
                // The stream moves by what it delivered, not by what the reader kept. From kLimit
                // - 2049 the second refill starts at kLimit - 1, reads 2048 bytes and keeps 1.
                at += delivered;
            }
            const int64_t kept = c.start < kLimit ? kLimit - c.start : 0;
            for (int64_t i = 0; i < kept; ++i) {
                ASSERT_EQ(rd.Position(), static_cast<uint32_t>(c.start + i));
                ASSERT_EQ(rd.Get(), ByteAt(c.start + i)) << "offset " << c.start + i;
            }
            // The end of input, without a further call to the stream.
            EXPECT_EQ(h.log, want) << Dump(h.log);
            // Unlike an end met below the limit, this one is not asked about again: repeated gets
            // leave the log unchanged. The position stays at 2^31, or at the start when that lies
            // beyond it, and pushing back does not move it.
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(rd.Get(), ff::kEndOfInput);
                EXPECT_EQ(rd.Position(), static_cast<uint32_t>(c.start < kLimit ? kLimit : c.start));
                ff::PushBack(rd.r);
            }
            EXPECT_EQ(h.log, want) << Dump(h.log);
        }
    }
}

// The end at the limit follows from the position and is not a lasting state. Moving back by one
// byte makes the byte at 2^31 - 1 readable, and the next Get meets the end again although the
// stream has more.
TEST(ReaderLimit, RepositionBackBelowTheLimitReadsAgain) {
    HugeStream h;
    Reader rd(h.host());
    ASSERT_EQ(ff::ReaderReposition(rd.r, static_cast<uint32_t>(kLimit)), 0);
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    ASSERT_EQ(ff::ReaderReposition(rd.r, static_cast<uint32_t>(kLimit - 1)), 0);
    EXPECT_EQ(rd.Get(), ByteAt(kLimit - 1));
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    EXPECT_EQ(rd.Position(), static_cast<uint32_t>(kLimit));
}
