// The buffered reader's refill, push-back and position, on its own.
#include <gtest/gtest.h>

#include "fault_heap.h"
#include "memory_stream.h"
#include "stream/stream_reader.h"

using namespace fftest;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

}  // namespace

TEST(ReaderRefill, ReadsAStreamInChunksWithoutSeeking) {
    MemoryStream s(Pattern(5000));
    StreamReader* r = ff::ReaderCreate(s.host());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->capacity, 2048u);
    for (size_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(ff::Position(r), i);
        ASSERT_EQ(ff::Get(r), s.data[i]) << i;
    }
    EXPECT_EQ(ff::Get(r), ff::kEndOfInput);
    EXPECT_EQ(ff::Position(r), 5000u);
    std::vector<int64_t> delivered;
    for (const StreamOp& op : s.log)
        if (op.kind == StreamOp::Read) delivered.push_back(op.arg2);
    EXPECT_EQ(delivered, (std::vector<int64_t>{2048, 2048, 904, 0}));
    EXPECT_EQ(s.Count(StreamOp::Seek), 0u);
    ff::ReaderRelease(r);
    EXPECT_EQ(heap::Outstanding(), 0u);
}
