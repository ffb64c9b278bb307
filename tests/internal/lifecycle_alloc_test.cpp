// The instance and the reader on the counting heap: what each allocation
// failure leaves behind, and that no calling order of open, close and free
// leaks a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fault_heap.h"
#include "fieldsfilter.h"
#include "memory_stream.h"
#include "recording_host.h"
#include "stream/stream_reader.h"

using namespace fftest;

namespace {

// One fixture under three names, so that the tests are grouped by subject. Blocks are counted
// against a baseline taken before each test, because the process may already hold others.
struct CountingHeap : ::testing::Test {
    std::size_t baseline = 0;
    void SetUp() override {
        heap::Reset();
        baseline = heap::Outstanding();
    }
    void TearDown() override {
        // Puts the heap back to its normal state before the check. The count of outstanding blocks
        // survives a reset, which is why it can still be compared with the baseline.
        heap::Reset();
        EXPECT_EQ(heap::Outstanding(), baseline) << "blocks left allocated";
    }
    // Should a test release more than it took, the unsigned difference wraps to a huge number and
    // the comparison fails.
    std::size_t Live() const { return heap::Outstanding() - baseline; }
};

using AllocProc = CountingHeap;
using OpenNoMemory = CountingHeap;
using NoLeak = CountingHeap;

// None of the values is 0 or 1, the only values a reset record holds, so a field that the open
// forgot to reset shows up.
const ProcSaveData kJunk = {99, 5, 0xFFFE, 3, 7};

}  // namespace

TEST_F(AllocProc, FreshBlockIsAllZeroEvenFromADirtyHeap) {
    // New memory is made dirty, so the zeros checked below must have been written by VwAllocProc
    // itself.
    heap::PoisonNew(0xA7);
    FilterProc* proc = VwAllocProc();
    heap::PoisonNew(-1);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->save.streamPos, 0u);
    EXPECT_EQ(proc->save.tagPos, 0u);
    EXPECT_EQ(proc->save.textFlags, 0u);
    EXPECT_EQ(proc->save.tagTableIndex, 0u);
    EXPECT_EQ(proc->save.fieldSeq, 0u);
    EXPECT_EQ(proc->formatId, 0u);
    EXPECT_EQ(proc->reader, nullptr);
    for (size_t c = 0; c < FF_RTN_CELLS; ++c) EXPECT_EQ(proc->routines[c], nullptr) << "cell " << c;
    EXPECT_EQ(proc->userValue1, nullptr);
    EXPECT_EQ(proc->userValue2, nullptr);
    // The instance records its own address as the block to free; it is the one field checked here
    // that is not zero.
    EXPECT_EQ(proc->allocBlock, static_cast<void*>(proc));
    EXPECT_EQ(Live(), 1u);
    VwFreeProc(proc);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(AllocProc, NoMemoryGivesNullAndLeavesNothing) {
    heap::FailAt(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    // One request means that the failure is accepted at once, without another try.
    EXPECT_EQ(heap::Requests(), 1u);
    EXPECT_EQ(Live(), 0u);
    // The next allocation succeeds again.
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwFreeProc(proc);
}

// Allocation 1 of an open is the reader's block, allocation 2 its buffer.
TEST_F(OpenNoMemory, EitherAllocationLeavesNoReaderAndAResetRecord) {
    for (std::size_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing == 1 ? "reader block" : "reader buffer");
        FilterProc* proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        RecordingHost host;
        host.Attach(proc);
        VwSetData(&kJunk, proc);
        MemoryStream s(std::string("abc"));
        // Recognisable values, to show further down that a failed open does not write to the
        // caller's record.
        uint32_t openRecord[2] = {0x11111111u, 0x22222222u};

        // Restarts the request count, which already includes the instance, so that Requests()
        // below covers the open alone.
        heap::Reset();
        heap::FailAt(failing);
        EXPECT_EQ(VwStreamOpen(s.host(), 1301, nullptr, openRecord, proc), FF_OPEN_NO_MEMORY);
        // With 1 failing, the buffer is never asked for. With 2, the reader's block had been
        // obtained and must be given back, which the count of live blocks then confirms.
        EXPECT_EQ(heap::Requests(), failing);
        EXPECT_EQ(proc->reader, nullptr);
        EXPECT_EQ(Live(), 1u) << "only the instance is left";
        EXPECT_EQ(proc->save.streamPos, 0u);
        EXPECT_EQ(proc->save.tagPos, 0u);
        // The reset state is not all zero: textFlags starts at 1.
        EXPECT_EQ(proc->save.textFlags, 1u);
        EXPECT_EQ(proc->save.tagTableIndex, 0u);
        EXPECT_EQ(proc->save.fieldSeq, 0u);
        EXPECT_EQ(proc->formatId, 0u);
        EXPECT_EQ(openRecord[0], 0x11111111u);
        EXPECT_EQ(openRecord[1], 0x22222222u);
        EXPECT_TRUE(s.log.empty());

        // Without a reader every stream entry point keeps to its answer.
        EXPECT_EQ(VwStreamTell(nullptr, proc), 1);
        EXPECT_EQ(VwStreamSeek(nullptr, proc), -1);
        EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
        // A read without a reader still reports a start and a closing break to the host, with no
        // text between them.
        EXPECT_EQ(host.calls, (std::vector<Call>{ReadStart(), EndBreak()})) << ToString(host.calls);
        // 0 says that there was no reader to close; closing an open one gives a nonzero result.
        EXPECT_EQ(VwStreamClose(nullptr, proc), 0);
        EXPECT_TRUE(s.log.empty());

        // Once memory is there again, the same instance opens.
        EXPECT_EQ(VwStreamOpen(s.host(), 1301, nullptr, openRecord, proc), 0u);
        EXPECT_NE(proc->reader, nullptr);
        // The instance, the reader's block and its buffer. VwFreeProc has to release all three, as
        // no close comes before it.
        EXPECT_EQ(Live(), 3u);
        VwFreeProc(proc);
        EXPECT_EQ(Live(), 0u);
    }
}

TEST_F(OpenNoMemory, OverAnOpenReaderReleasesTheOldOne) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    MemoryStream s(std::string("abc"));
    uint32_t openRecord[2] = {};
    ASSERT_EQ(VwStreamOpen(s.host(), 1301, nullptr, openRecord, proc), 0u);
    ASSERT_EQ(Live(), 3u);
    // Counted from here on, not from the start of the test: the new reader's block succeeds and
    // its buffer fails.
    heap::FailAt(2);
    EXPECT_EQ(VwStreamOpen(s.host(), 1301, nullptr, openRecord, proc), FF_OPEN_NO_MEMORY);
    EXPECT_EQ(proc->reader, nullptr);
    // The old reader is gone although the new one could not be made, so a failed open leaves the
    // instance closed and not on its former stream.
    EXPECT_EQ(Live(), 1u);
    VwFreeProc(proc);
}

TEST_F(NoLeak, OpenTwiceWithoutClose) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    MemoryStream a(std::string("abc")), b(std::string("de"));
    uint32_t openRecord[2] = {};
    ASSERT_EQ(VwStreamOpen(a.host(), 1301, nullptr, openRecord, proc), 0u);
    ASSERT_EQ(Live(), 3u);  // instance, reader block, buffer
    ASSERT_EQ(VwStreamOpen(b.host(), 1301, nullptr, openRecord, proc), 0u);
    // Still three and not five: the second open released the first reader's two blocks.
    EXPECT_EQ(Live(), 3u);
    EXPECT_NE(proc->reader, nullptr);
    EXPECT_EQ(proc->reader->stream, b.host());
    EXPECT_NE(VwStreamClose(nullptr, proc), 0);
    EXPECT_EQ(Live(), 1u);
    VwFreeProc(proc);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(NoLeak, FreeWithAnOpenReader) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    MemoryStream s(std::string("abc"));
    uint32_t openRecord[2] = {};
    ASSERT_EQ(VwStreamOpen(s.host(), 1301, nullptr, openRecord, proc), 0u);
    ASSERT_EQ(Live(), 3u);
    // The open may have used the stream; clearing the log leaves only what VwFreeProc does to it.
    s.ClearLog();
    VwFreeProc(proc);
    EXPECT_EQ(Live(), 0u);
    EXPECT_TRUE(s.log.empty()) << "the host stream stays the host's";
}

TEST_F(NoLeak, CloseGivesBackBufferAndBlock) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    MemoryStream s(std::string("abc"));
    uint32_t openRecord[2] = {};
    // Taken as a difference, since the instance's own request has already been counted.
    const std::size_t before = heap::Requests();
    ASSERT_EQ(VwStreamOpen(s.host(), 1301, nullptr, openRecord, proc), 0u);
    EXPECT_EQ(heap::Requests() - before, 2u) << "an open takes the reader's block and its buffer";
    EXPECT_EQ(Live(), 3u);
    EXPECT_NE(VwStreamClose(nullptr, proc), 0);
    EXPECT_EQ(Live(), 1u);
    // The second close finds no reader, answers 0 and frees nothing twice.
    EXPECT_EQ(VwStreamClose(nullptr, proc), 0);
    EXPECT_EQ(Live(), 1u);
    VwFreeProc(proc);
    EXPECT_EQ(Live(), 0u);
}
