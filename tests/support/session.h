// One instance reading one memory stream with a recording host: the
// fixture of the tests that drive the reader through the exports. Opened
// on construction, closed and freed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fieldsfilter.h"
#include "memory_stream.h"
#include "recording_host.h"

namespace fftest {

struct Session {
    explicit Session(const std::string& bytes) : stream(bytes) {
        proc = VwAllocProc();
        host.Attach(proc);
        uint32_t rec[2] = {0, 0};
        VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
    }
    ~Session() {
        VwStreamClose(nullptr, proc);
        VwFreeProc(proc);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    uint32_t Read() { return VwStreamRead(nullptr, proc); }
    ProcSaveData Save() const {
        ProcSaveData s{};
        VwGetData(&s, proc);
        return s;
    }
    void Put(const ProcSaveData& s) { VwSetData(&s, proc); }
    void TextOff() {
        ProcSaveData s = Save();
        s.textFlags = 0;
        Put(s);
    }
    void SetTable(uint16_t index) {
        ProcSaveData s = Save();
        s.tagTableIndex = index;
        Put(s);
    }
    void SetSeq(uint32_t seq) {
        ProcSaveData s = Save();
        s.fieldSeq = seq;
        Put(s);
    }

    // Reads once; the calls between the start of read and the end break.
    std::vector<Call> Body() {
        Read();
        EXPECT_EQ(host.calls.front(), ReadStart());
        EXPECT_EQ(host.calls.back(), EndBreak());
        if (host.calls.size() < 2) return {};
        return std::vector<Call>(host.calls.begin() + 1, host.calls.end() - 1);
    }

    MemoryStream stream;
    RecordingHost host;
    FilterProc* proc = nullptr;
};

}  // namespace fftest

// Call lists compare as text, so that a failure shows the calls.
#define EXPECT_CALLS(actual, expected) EXPECT_EQ(fftest::ToString(actual), fftest::ToString(expected))
