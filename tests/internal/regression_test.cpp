// Cases that the fuzzers and the coverage runs pointed at, kept so that
// they stay fixed.
#include <gtest/gtest.h>

#include "fault_heap.h"
#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;

// A host stream whose GetInfo entry is empty: the reader must not call
// it, and reads through the 32-bit pair even when Seek64/Tell64 are there.
TEST(Regression, StreamWithoutGetInfoUsesThe32BitPair) {
    MemoryStream stream(std::string("ab\ncd<p>e</p>"));
    stream.has64 = true;
    stream.getInfoAnswer = 0;
    stream.tellSkew = 1;  // every refill seeks, so the pair in use shows
    stream.maxRead = 4;
    stream.Update();
    stream.host()->GetInfo = nullptr;

    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    RecordingHost host;
    host.Attach(proc);
    uint32_t rec[2];
    ASSERT_EQ(VwStreamOpen(stream.host(), 1301, nullptr, rec, proc), 0u);
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    EXPECT_EQ(RecordingHost::Content(host.calls),
              (std::vector<Call>{Char('a'), Char('b'), Para(), Char('c'), Char('d'), Char('e'), Para(), EndBreak()}));
    EXPECT_EQ(stream.Count(StreamOp::GetInfo), 0u);
    EXPECT_EQ(stream.Count(StreamOp::Seek64) + stream.Count(StreamOp::Tell64), 0u);
    EXPECT_GT(stream.Count(StreamOp::Seek), 1u);
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
    EXPECT_EQ(heap::Outstanding(), 0u);
}
