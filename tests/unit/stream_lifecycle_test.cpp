// The stream entry points through the exports: open, section, tell, seek
// and close, with the exact calls they make on the host stream and the
// output routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;

namespace {

// Used only for failure messages: one operation per line, so a wrong log shows in full.
std::string Dump(const std::vector<StreamOp>& log) {
    std::string s;
    for (const StreamOp& op : log) s += ToString(op) + "\n";
    return s;
}

// Copies the raw bytes of the whole instance, so comparing two copies catches a write to any of
// its fields. Pointers are compared as values; what they point to is not looked at.
std::vector<uint8_t> Bytes(const FilterProc* proc) {
    const auto* p = reinterpret_cast<const uint8_t*>(proc);
    return {p, p + sizeof(FilterProc)};
}

ProcSaveData Record(uint32_t streamPos, uint32_t tagPos, uint16_t flags, uint16_t table, uint32_t seq) {
    ProcSaveData r;
    r.streamPos = streamPos;
    r.tagPos = tagPos;
    r.textFlags = flags;
    r.tagTableIndex = table;
    r.fieldSeq = seq;
    return r;
}

// Reads the record back through VwGetData and compares it field by field with EXPECT, so one run
// reports every field that differs.
void ExpectRecord(FilterProc* proc, const ProcSaveData& want) {
    ProcSaveData got;
    VwGetData(&got, proc);
    EXPECT_EQ(got.streamPos, want.streamPos);
    EXPECT_EQ(got.tagPos, want.tagPos);
    EXPECT_EQ(got.textFlags, want.textFlags);
    EXPECT_EQ(got.tagTableIndex, want.tagTableIndex);
    EXPECT_EQ(got.fieldSeq, want.fieldSeq);
}

// Moves the position in the record alone: the record is read first so that its other fields go
// back unchanged. The reader stays where it was until a seek or a read takes the new position up.
void SetStreamPos(FilterProc* proc, uint32_t pos) {
    ProcSaveData r;
    VwGetData(&r, proc);
    r.streamPos = pos;
    VwSetData(&r, proc);
}

// An instance with the recording host attached.
struct Fixture : ::testing::Test {
    FilterProc* proc = nullptr;
    RecordingHost host;
    // Four distinct marks, so that a test can tell which of the cells an open has written.
    uint32_t openRecord[4] = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu, 0xDDDDDDDDu};

    void SetUp() override {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        host.Attach(proc);
    }
    // Runs after the test body, when a MemoryStream local to the test is already destroyed, so the
    // close here relies on not calling the host stream. It also runs when SetUp fails, hence the
    // null check. A second close after the test's own is harmless: it answers 0.
    void TearDown() override {
        if (proc != nullptr) {
            VwStreamClose(nullptr, proc);
            VwFreeProc(proc);
        }
        EXPECT_EQ(host.badUserValues, 0);
    }
    uint32_t Open(MemoryStream& s, uint32_t format = FF_FORMAT_FIELDS_FILE) {
        return VwStreamOpen(s.host(), format, nullptr, openRecord, proc);
    }
};

using StreamOpen = Fixture;
using StreamTell = Fixture;
using StreamSeek = Fixture;
using StreamSection = Fixture;
using StreamClose = Fixture;

}  // namespace

TEST_F(StreamOpen, ResetsTheRecordSeeksToTheStartAndMarksTheOpenRecord) {
    MemoryStream s(std::string("hello"));
    s.offset = 3;  // wherever the host left it, the open seeks to 0
    // Each field differs from what the open must leave there (0, 0, 1, 0, 0), so a field that was
    // not reset would show.
    const ProcSaveData junk = Record(99, 5, 0xFFFE, 3, 7);
    VwSetData(&junk, proc);
    const std::vector<FfRoutine> cells(proc->routines, proc->routines + FF_RTN_CELLS);

    // The format is wider than 16 bits on purpose: only the low half is kept, 0x12345 becoming
    // 0x2345.
    EXPECT_EQ(Open(s, 0x12345), 0u);

    ExpectRecord(proc, Record(0, 0, 1, 0, 0));
    EXPECT_EQ(proc->formatId, 0x2345u);
    EXPECT_NE(proc->reader, nullptr);
    EXPECT_EQ(s.log, (std::vector<StreamOp>{{StreamOp::Seek, 0, 0, 0}})) << Dump(s.log);
    EXPECT_EQ(openRecord[0], 0xAAAAAAAAu);
    EXPECT_EQ(openRecord[1], 0x14B00000u);
    EXPECT_EQ(openRecord[2], 0xCCCCCCCCu);
    EXPECT_EQ(openRecord[3], 0xDDDDDDDDu);
    EXPECT_TRUE(host.calls.empty()) << ToString(host.calls);
    // The open must leave the routines attached in SetUp as they were.
    EXPECT_EQ(std::vector<FfRoutine>(proc->routines, proc->routines + FF_RTN_CELLS), cells);
}

TEST_F(StreamOpen, AFailedSeekIsNotReportedAndTheReadStillStartsAtZero) {
    MemoryStream s(std::string("ab"));
    s.offset = 1;
    // The first Seek, the one made by the open, fails. The host stood at offset 1, yet the text
    // below is "ab" and not "b", so the read does not depend on where the host was left.
    s.failSeekAt = {1};
    EXPECT_EQ(Open(s), 0u);
    EXPECT_EQ(s.log, (std::vector<StreamOp>{{StreamOp::Seek, 0, 0, 1}})) << Dump(s.log);
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    EXPECT_EQ(host.Text(), u"ab");
}

TEST_F(StreamOpen, OpeningAgainReplacesTheReader) {
    MemoryStream first(std::string("first"));
    MemoryStream second(std::string("xy"));
    ASSERT_EQ(Open(first), 0u);
    ASSERT_EQ(VwStreamRead(nullptr, proc), 0u);
    host.calls.clear();
    // No close comes between the two opens; the second has to replace the first reader by itself.
    ASSERT_EQ(Open(second), 0u);
    ExpectRecord(proc, Record(0, 0, 1, 0, 0));
    // Cleared after the second open, so the empty log speaks for the read alone: it must not go
    // back to the first stream.
    first.ClearLog();
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    EXPECT_EQ(host.Text(), u"xy");
    EXPECT_TRUE(first.log.empty()) << Dump(first.log);
}

TEST_F(StreamOpen, ReopensAfterClose) {
    MemoryStream s(std::string("abc"));
    ASSERT_EQ(Open(s), 0u);
    ASSERT_EQ(VwStreamRead(nullptr, proc), 0u);
    EXPECT_NE(VwStreamClose(nullptr, proc), 0);
    host.calls.clear();
    s.ClearLog();
    ASSERT_EQ(Open(s), 0u);
    EXPECT_EQ(s.log, (std::vector<StreamOp>{{StreamOp::Seek, 0, 0, 0}})) << Dump(s.log);
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    EXPECT_EQ(host.Text(), u"abc");
}

TEST_F(StreamSection, DeclaresTheSingleSection) {
    MemoryStream s(std::string("abc"));
    ASSERT_EQ(Open(s), 0u);
    s.ClearLog();
    EXPECT_EQ(VwStreamSection(nullptr, proc), 0);
    // Kind 90 carries the same value that the open stores in openRecord[1].
    const std::vector<Call> want = {{18, {0, 0, 0}}, {90, {0x14B00000u}}};
    EXPECT_EQ(host.calls, want) << ToString(host.calls);
    EXPECT_TRUE(s.log.empty()) << Dump(s.log);
}

TEST_F(StreamTell, WithoutAReaderAnswersOneAndTouchesNothing) {
    const ProcSaveData junk = Record(12, 34, 0, 5, 6);
    VwSetData(&junk, proc);
    // Taken after the junk record is set, so the comparison also shows that the tell left
    // streamPos at 12.
    const std::vector<uint8_t> before = Bytes(proc);
    EXPECT_EQ(VwStreamTell(nullptr, proc), 1);
    EXPECT_EQ(Bytes(proc), before);
}

TEST_F(StreamTell, StoresTheReaderPositionOnly) {
    MemoryStream s(std::string("ab\ncd"));
    ASSERT_EQ(Open(s), 0u);
    // The reader still stands at 0, so the tell must replace 77 with 0.
    SetStreamPos(proc, 77);
    EXPECT_EQ(VwStreamTell(nullptr, proc), 0);
    ExpectRecord(proc, Record(0, 0, 1, 0, 0));

    host.answers = {FF_STOP};  // stop at the first paragraph break
    EXPECT_EQ(VwStreamRead(nullptr, proc), FF_STOP);
    ExpectRecord(proc, Record(3, 0, 1, 0, 0));
    // Every field is changed, but the tell brings back only streamPos: 3, just past "ab\n". The
    // other four keep the values set here.
    const ProcSaveData other = Record(99, 8, 0x8000, 2, 41);
    VwSetData(&other, proc);
    s.ClearLog();
    EXPECT_EQ(VwStreamTell(nullptr, proc), 0);
    ExpectRecord(proc, Record(3, 8, 0x8000, 2, 41));
    EXPECT_TRUE(s.log.empty()) << Dump(s.log);
}

TEST_F(StreamSeek, InsideTheBufferedBytesCallsNoHost) {
    MemoryStream s(std::string("ab\ncd"));
    ASSERT_EQ(Open(s), 0u);
    host.answers = {FF_STOP};
    ASSERT_EQ(VwStreamRead(nullptr, proc), FF_STOP);  // the whole file is buffered now
    // Offsets 0 to 4 hold the five bytes of the file; the order goes both backwards and forwards,
    // and past the point where the read stopped.
    for (uint32_t pos : {1u, 0u, 4u, 3u}) {
        SetStreamPos(proc, pos);
        s.ClearLog();
        EXPECT_EQ(VwStreamSeek(nullptr, proc), 0) << pos;
        EXPECT_TRUE(s.log.empty()) << pos << "\n" << Dump(s.log);
        // Overwrites the record, so the position checked below can only have come from the reader
        // through the tell.
        SetStreamPos(proc, 1234);
        EXPECT_EQ(VwStreamTell(nullptr, proc), 0);
        EXPECT_EQ(proc->save.streamPos, pos);
    }
    // The read resumes at the position sought: "d", then the end.
    host.calls.clear();
    // No VwStreamSeek follows. The loop left the reader at 3, on 'c', so getting only 'd' shows
    // that the read takes its start from the record.
    SetStreamPos(proc, 4);
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    EXPECT_EQ(host.calls, (std::vector<Call>{ReadStart(), Char('d'), EndBreak()})) << ToString(host.calls);
}

TEST_F(StreamSeek, OutsideTheBufferSeeksTheHostAndReportsItsFailure) {
    MemoryStream s(std::string("ab\ncd"));
    ASSERT_EQ(Open(s), 0u);
    host.answers = {FF_STOP};
    ASSERT_EQ(VwStreamRead(nullptr, proc), FF_STOP);

    // Just past the buffered bytes counts as outside.
    SetStreamPos(proc, 5);
    s.ClearLog();
    EXPECT_EQ(VwStreamSeek(nullptr, proc), 0);
    EXPECT_EQ(s.log, (std::vector<StreamOp>{{StreamOp::Seek, 0, 5, 0}})) << Dump(s.log);

    // A failed Seek is reported as -1; the reader stands at the target all the same.
    SetStreamPos(proc, 2);
    // Offset 2 was in the buffer after the read, but the seek to 5 has moved the reader off those
    // bytes, so this one goes to the host again.
    s.ClearLog();
    // Makes the next Seek and those after it fail, whatever number were made before.
    s.failSeeksFrom = s.seeks + 1;
    EXPECT_EQ(VwStreamSeek(nullptr, proc), -1);
    EXPECT_EQ(s.log, (std::vector<StreamOp>{{StreamOp::Seek, 0, 2, 1}})) << Dump(s.log);
    SetStreamPos(proc, 1234);
    EXPECT_EQ(VwStreamTell(nullptr, proc), 0);
    EXPECT_EQ(proc->save.streamPos, 2u);

    // Once the stream can be sought again, the read goes on from there.
    s.failSeeksFrom = 0;
    host.calls.clear();
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    // Offset 2 is the '\n', so the paragraph break comes again, before "cd". The one FF_STOP was
    // used up by the first read, and this time the read runs to the end.
    EXPECT_EQ(host.calls, (std::vector<Call>{ReadStart(), Para(), Char('c'), Char('d'), EndBreak()}))
        << ToString(host.calls);
}

TEST_F(StreamSeek, WithoutAReaderAnswersMinusOneAndTouchesNothing) {
    const ProcSaveData junk = Record(12, 34, 0, 5, 6);
    VwSetData(&junk, proc);
    const std::vector<uint8_t> before = Bytes(proc);
    // A missing reader gives -1 here, the same answer as a failed host Seek, whereas the tell
    // answers 1.
    EXPECT_EQ(VwStreamSeek(nullptr, proc), -1);
    EXPECT_EQ(Bytes(proc), before);
}

TEST_F(StreamClose, ReleasesTheReaderWithoutCallingTheHost) {
    MemoryStream s(std::string("abc"));
    ASSERT_EQ(Open(s), 0u);
    ASSERT_EQ(VwStreamRead(nullptr, proc), 0u);
    host.calls.clear();
    s.ClearLog();
    // Taken after the read and before the close, which must leave the record as it stands.
    const ProcSaveData saved = [&] {
        ProcSaveData r;
        VwGetData(&r, proc);
        return r;
    }();

    // Nonzero means that there was a reader to release; the second close below answers 0.
    EXPECT_NE(VwStreamClose(nullptr, proc), 0);
    EXPECT_EQ(proc->reader, nullptr);
    EXPECT_TRUE(host.calls.empty()) << ToString(host.calls);
    EXPECT_TRUE(s.log.empty()) << Dump(s.log);
    ExpectRecord(proc, saved);

    // Without a reader: close touches nothing and answers 0, tell 1, seek -1.
    const std::vector<uint8_t> before = Bytes(proc);
    EXPECT_EQ(VwStreamClose(nullptr, proc), 0);
    EXPECT_EQ(VwStreamTell(nullptr, proc), 1);
    EXPECT_EQ(VwStreamSeek(nullptr, proc), -1);
    EXPECT_EQ(Bytes(proc), before);
    EXPECT_TRUE(s.log.empty()) << Dump(s.log);
}

TEST_F(StreamClose, OnANeverOpenedInstanceTouchesNothing) {
    // SetUp only allocates and attaches, so no reader exists yet.
    const std::vector<uint8_t> before = Bytes(proc);
    EXPECT_EQ(VwStreamClose(nullptr, proc), 0);
    EXPECT_EQ(Bytes(proc), before);
    EXPECT_TRUE(host.calls.empty());
}
