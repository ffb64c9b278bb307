// When what a close, open or free from inside a routine lets go of goes
// back to the heap: not while the read that uses it runs, and all of it
// when the outermost entry point returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fault_heap.h"
#include "fieldsfilter.h"
#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;

namespace {

struct InsideHeap : ::testing::Test {
    std::size_t baseline = 0;
    void SetUp() override {
        heap::Reset();
        baseline = heap::Outstanding();
    }
    void TearDown() override { EXPECT_EQ(heap::Outstanding(), baseline) << "blocks left allocated"; }
    std::size_t Live() const { return heap::Outstanding() - baseline; }
};

// An instance (one block) with a reader (two blocks) on "a\nb".
struct Opened {
    explicit Opened(RecordingHost& host) : stream(std::string("a\nb")) {
        proc = VwAllocProc();
        host.Attach(proc);
        uint32_t rec[2] = {0, 0};
        VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
    }
    MemoryStream stream;
    FilterProc* proc;
};

TEST_F(InsideHeap, WhatACloseOpenOrFreeReleasesGoesWhenTheReadReturns) {
    struct Case {
        const char* name;
        std::function<void(FilterProc*, MemoryStream&)> act;
        std::size_t inside;  // blocks live right after the call, inside the routine
        std::size_t after;   // after the read returned
    };
    const Case cases[] = {
        {"close", [](FilterProc* p, MemoryStream&) { VwStreamClose(nullptr, p); }, 3, 1},
        {"free", [](FilterProc* p, MemoryStream&) { VwFreeProc(p); }, 3, 0},
        {"open", [](FilterProc* p, MemoryStream& m) {
             uint32_t rec[2] = {0, 0};
             VwStreamOpen(m.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, p);
         }, 5, 3},
        {"open without memory", [](FilterProc* p, MemoryStream& m) {
             uint32_t rec[2] = {0, 0};
             heap::FailAt(1);
             EXPECT_EQ(VwStreamOpen(m.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, p), FF_OPEN_NO_MEMORY);
             EXPECT_EQ(rec[1], 0u);  // as between calls: the open record is not written
             EXPECT_EQ(VwStreamTell(nullptr, p), 1);
         }, 3, 1},
        {"open, then close", [](FilterProc* p, MemoryStream& m) {
             uint32_t rec[2] = {0, 0};
             VwStreamOpen(m.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, p);
             EXPECT_NE(VwStreamClose(nullptr, p), 0);  // the new one, read by nothing: at once
         }, 3, 1},
        {"open twice, then free", [](FilterProc* p, MemoryStream& m) {
             uint32_t rec[2] = {0, 0};
             VwStreamOpen(m.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, p);
             VwStreamOpen(m.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, p);  // the first new one goes now
             VwFreeProc(p);
         }, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        Opened in(host);
        MemoryStream other(std::string("z"));
        ASSERT_EQ(Live(), 3u);
        std::size_t inside = 0;
        bool done = false;
        host.onCall = [&](const Call& call) {
            if (call.id != 1 || done) return;
            done = true;
            c.act(in.proc, other);
            inside = Live();
        };
        EXPECT_EQ(VwStreamRead(nullptr, in.proc), FF_READ_CLOSED);
        EXPECT_EQ(inside, c.inside);
        EXPECT_EQ(Live(), c.after);
        if (c.after != 0) {
            VwStreamClose(nullptr, in.proc);
            VwFreeProc(in.proc);
        }
    }
}

}  // namespace
