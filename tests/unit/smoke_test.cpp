/*
 * Smallest end-to-end pass: allocate, attach the recorder, open, read, close and free, comparing
 * the complete list of output calls.
 */
#include <gtest/gtest.h>

#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;

TEST(Smoke, ReadsAField) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    RecordingHost host;
    host.Attach(proc);
    MemoryStream stream(std::string("a<begin_tag type='MAIL_TO'>x<end_tag>\n"));
    uint32_t rec[2] = {7, 7};
    EXPECT_EQ(VwStreamOpen(stream.host(), 1301, nullptr, rec, proc), 0u);
    EXPECT_EQ(VwStreamRead(nullptr, proc), 0u);
    // The tags themselves give no Char(); the closing '\n' gives Para(), the end of input
    // EndBreak().
    std::vector<Call> want = {ReadStart(), Char('a'), FieldId(79466), FieldKind(),
                              FieldBegin(0, 79466), Char('x'), FieldEnd(0), Para(), EndBreak()};
    EXPECT_EQ(host.calls, want) << ToString(host.calls);
    EXPECT_NE(VwStreamClose(nullptr, proc), 0);
    VwFreeProc(proc);
}
