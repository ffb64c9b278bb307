// The buffered reader's get, push-back, position and reposition: what
// moves within the buffer without a host call, and what costs a Seek.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_heap.h"
#include "memory_stream.h"
#include "reader_fixture.h"
#include "stream/stream_reader.h"

using namespace fftest;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 1);
    return v;
}

// A reader over 5000 bytes that holds the bytes at 2048 to 4095, with the
// next get at 2048; the log is cleared.
struct SecondChunk {
    MemoryStream s{Pattern(5000)};
    Reader rd{s.host()};
    SecondChunk() {
        for (int i = 0; i < 2049; ++i) rd.Get();
        rd.PushBack();
        s.ClearLog();
    }
};

}  // namespace

TEST(ReaderGet, PushBackAfterARefillReturnsTheFirstByteAgainWithoutAHostCall) {
    MemoryStream s(Pattern(3000));
    Reader rd(s.host());
    EXPECT_EQ(rd.Get(), s.data[0]);
    EXPECT_EQ(rd.Position(), 1u);
    rd.PushBack();
    EXPECT_EQ(rd.Position(), 0u);
    const size_t calls = s.log.size();
    EXPECT_EQ(rd.Get(), s.data[0]);
    EXPECT_EQ(rd.Get(), s.data[1]);
    EXPECT_EQ(s.log.size(), calls);

    // The same at the start of the second chunk, and at the last byte of a chunk.
    for (int i = 2; i < 2048; ++i) rd.Get();
    EXPECT_EQ(rd.Position(), 2048u);
    rd.PushBack();
    EXPECT_EQ(rd.Position(), 2047u);
    EXPECT_EQ(rd.Get(), s.data[2047]);
    EXPECT_EQ(rd.Get(), s.data[2048]);
    rd.PushBack();
    EXPECT_EQ(rd.Position(), 2048u);
    const size_t calls2 = s.log.size();
    EXPECT_EQ(rd.Get(), s.data[2048]);
    EXPECT_EQ(s.log.size(), calls2);
}

TEST(ReaderGet, PushBackAtTheEndChangesNothing) {
    MemoryStream s(Pattern(10));
    Reader rd(s.host());
    for (int i = 0; i < 10; ++i) rd.Get();
    rd.PushBack();
    EXPECT_EQ(rd.Get(), s.data[9]);  // a byte can be pushed back right before the end
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rd.Get(), ff::kEndOfInput);
        EXPECT_EQ(rd.Position(), 10u);
        rd.PushBack();
        EXPECT_EQ(rd.Position(), 10u);
    }
}

TEST(ReaderReposition, InsideTheBufferedBytesCallsNothing) {
    for (uint32_t target : {3000u, 2048u, 4095u}) {
        SCOPED_TRACE(target);
        SecondChunk c;
        EXPECT_EQ(c.rd.Reposition(target), 0);
        EXPECT_EQ(c.rd.Position(), target);
        EXPECT_EQ(c.rd.Get(), c.s.data[target]);
        EXPECT_TRUE(c.s.log.empty()) << Dump(c.s.log);
        // Reading on to the end of the chunk and past it refills at 4096
        // without a seek: the stream stands there.
        for (uint32_t at = target + 1; at < 4097; ++at) ASSERT_EQ(c.rd.Get(), c.s.data[at]) << at;
        EXPECT_EQ(c.s.log, (Log{Info(), Tell(4096), Read(904)})) << Dump(c.s.log);
    }
}

TEST(ReaderReposition, InsideAfterAPushBackAndBackwards) {
    SecondChunk c;
    for (int i = 0; i < 1500; ++i) c.rd.Get();
    EXPECT_EQ(c.rd.Reposition(2100), 0);
    EXPECT_EQ(c.rd.Get(), c.s.data[2100]);
    c.rd.PushBack();
    EXPECT_EQ(c.rd.Position(), 2100u);
    EXPECT_EQ(c.rd.Reposition(4000), 0);
    EXPECT_EQ(c.rd.Get(), c.s.data[4000]);
    EXPECT_TRUE(c.s.log.empty()) << Dump(c.s.log);
}

TEST(ReaderReposition, OutsideTheBufferedBytesSeeksAndDropsThem) {
    // Just past and just before the buffered bytes count as outside.
    for (uint32_t target : {4096u, 2047u, 0u, 4999u, 7000u}) {
        SCOPED_TRACE(target);
        SecondChunk c;
        EXPECT_EQ(c.rd.Reposition(target), 0);
        EXPECT_EQ(c.rd.Position(), target);
        EXPECT_EQ(c.s.log, (Log{Seek(target)})) << Dump(c.s.log);
        EXPECT_EQ(c.rd.r->filled, 0u);
        c.s.ClearLog();
        const uint16_t got = c.rd.Get();
        const size_t rest = target < 5000 ? 5000 - target : 0;
        EXPECT_EQ(got, rest ? c.s.data[target] : ff::kEndOfInput);
        const int64_t n = static_cast<int64_t>(rest < 2048 ? rest : 2048);
        EXPECT_EQ(c.s.log, (Log{Info(), Tell(target), Read(n)})) << Dump(c.s.log);
    }
}

TEST(ReaderReposition, AFreshReaderAlwaysSeeks) {
    MemoryStream s(Pattern(10));
    Reader rd(s.host());
    EXPECT_EQ(rd.Reposition(0), 0);
    EXPECT_EQ(s.log, (Log{Seek(0)})) << Dump(s.log);
}

TEST(ReaderReposition, AlwaysUsesThe32BitSeek) {
    MemoryStream s(Pattern(3000));
    s.has64 = true;
    s.getInfoAnswer = 0;
    s.Update();
    Reader rd(s.host());
    EXPECT_EQ(rd.Reposition(2500), 0);
    EXPECT_EQ(s.log, (Log{Seek(2500)})) << Dump(s.log);
}

TEST(ReaderReposition, FailedSeekIsTheResultAndTheReaderStandsAtTheTarget) {
    SecondChunk c;
    c.s.failSeekAt = {c.s.seeks + 1};
    EXPECT_NE(c.rd.Reposition(100), 0);
    EXPECT_EQ(c.rd.Position(), 100u);
    EXPECT_EQ(c.s.log, (Log{Seek(100, 1)})) << Dump(c.s.log);
    // The stream still stands at 4096: the refill sees that and seeks.
    c.s.ClearLog();
    EXPECT_EQ(c.rd.Get(), c.s.data[100]);
    EXPECT_EQ(c.rd.Position(), 101u);
    EXPECT_EQ(c.s.log, (Log{Info(), Tell(4096), Seek(100), Read(2048)})) << Dump(c.s.log);
}

TEST(ReaderReposition, LeavesTheEndOfInput) {
    MemoryStream s(Pattern(10));
    Reader rd(s.host());
    for (int i = 0; i < 10; ++i) rd.Get();
    EXPECT_EQ(rd.Get(), ff::kEndOfInput);
    s.ClearLog();
    EXPECT_EQ(rd.Reposition(4), 0);  // nothing is buffered at the end: a Seek
    EXPECT_EQ(rd.Position(), 4u);
    EXPECT_EQ(rd.Get(), s.data[4]);
    EXPECT_EQ(s.log, (Log{Seek(4), Info(), Tell(4), Read(6)})) << Dump(s.log);
}

// The operations over buffered bytes, and the hold a caller keeps across
// output routines: it stands while the reader only advances through the
// held bytes, and every refill, reposition (inside the buffer too, even
// to where the reader already stands) and NoteMoved drops it.
TEST(ReaderBufferedBytes, AheadAdvanceAndTheHold) {
    SecondChunk c;
    StreamReader* r = c.rd.r;
    ASSERT_EQ(ff::Buffered(r), 2048);
    EXPECT_EQ(*ff::Ahead(r), c.s.data[2048]);
    ff::Advance(r, 10);
    EXPECT_EQ(c.rd.Position(), 2058u);
    EXPECT_EQ(ff::Buffered(r), 2038);
    EXPECT_FALSE(ff::InputEnded(r));

    const auto held = [&] {
        ff::Hold(r, ff::Ahead(r) + 5);
        return ff::Holds(r, ff::Ahead(r));
    };
    ASSERT_TRUE(held());
    const uint8_t* const start = ff::Ahead(r);
    ff::Advance(r, 4);
    EXPECT_TRUE(ff::Holds(r, ff::Ahead(r)));  // one held byte left
    ff::AdvanceTo(r, ff::Ahead(r) + 1);
    EXPECT_FALSE(ff::Holds(r, ff::Ahead(r)));  // the held bytes are used up
    EXPECT_TRUE(ff::Holds(r, start));  // advancing does not drop the hold itself

    ASSERT_TRUE(held());
    EXPECT_EQ(c.rd.Reposition(c.rd.Position()), 0);  // to where it stands
    EXPECT_FALSE(ff::Holds(r, ff::Ahead(r)));
    ASSERT_TRUE(held());
    EXPECT_EQ(c.rd.Reposition(100), 0);  // outside: dropped with the buffer
    EXPECT_FALSE(ff::Holds(r, ff::Ahead(r)));

    c.rd.Get();  // a refill
    ASSERT_TRUE(held());
    ff::NoteMoved(r);
    EXPECT_FALSE(ff::Holds(r, ff::Ahead(r)));
    ASSERT_TRUE(held());
    while (c.rd.Get() != ff::kEndOfInput) {
    }
    EXPECT_FALSE(ff::Holds(r, ff::Ahead(r)));
    EXPECT_TRUE(ff::InputEnded(r));
    EXPECT_EQ(ff::Buffered(r), -1);
}

// The position without the end-of-input test agrees with the general one
// wherever the input has not ended: at every byte of three chunks, the
// last byte of each chunk (nothing left buffered) included.
TEST(ReaderPosition, InBufferAgreesWithPositionUntilTheInputEnds) {
    MemoryStream s(Pattern(5000));
    Reader rd(s.host());
    for (uint32_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(rd.Get(), s.data[i]);
        ASSERT_FALSE(ff::InputEnded(rd.r));
        ASSERT_EQ(ff::PositionInBuffer(rd.r), i + 1);
        ASSERT_EQ(ff::PositionInBuffer(rd.r), rd.Position());
    }
}
