// Element handling through the exports: paragraph ends, field begins and
// ends with their identifiers and sequence numbers, fieldSeq across calls
// and as the host writes it back, also from inside a routine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_stream.h"
#include "recording_host.h"
#include "session.h"

using namespace fftest;

namespace {

std::vector<Call> Cat(std::vector<std::vector<Call>> parts) {
    std::vector<Call> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Call> Begin(uint32_t id97, uint32_t id49, uint32_t seq) {
    return {FieldId(id97), FieldKind(), FieldBegin(seq, id49)};
}

TEST(Elements, OneFieldCarriesItsIdsAndNumber) {
    Session s("<begin_tag type='MAIL_TO'>ann@example.org<end_tag>");
    EXPECT_EQ(s.Read(), 0u);
    EXPECT_CALLS(s.host.calls,
                 Cat({{ReadStart()}, Begin(79466, 79466, 0), Chars(u"ann@example.org"), {FieldEnd(0)}, {EndBreak()}}));
    EXPECT_EQ(s.Save().fieldSeq, 1u);
    EXPECT_EQ(s.host.badUserValues, 0);
}

TEST(Elements, SequenceNumbersRunOn) {
    Session s("<begin_tag type='MAIL_TO'>a<end_tag><begin_tag type='MAIL_CC'>b<end_tag>"
              "<begin_tag type='MAIL_SENDER_EMAIL_ADDRESS'>c<end_tag>"
              "<begin_tag type='MAIL_SENT_REPRESENTING_EMAIL_ADDRESS'>d<end_tag>");
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79466, 79466, 0), {Char('a'), FieldEnd(0)},
                      Begin(79467, 79467, 1), {Char('b'), FieldEnd(1)},
                      Begin(85678, 79525, 2), {Char('c'), FieldEnd(2)},
                      Begin(85683, 79525, 3), {Char('d'), FieldEnd(3)}, {EndBreak()}}));
    EXPECT_EQ(s.Save().fieldSeq, 4u);
}

// Pairing is not enforced: a begin without an end leaves the number, an
// end without a begin (or after an unknown type) still counts it up.
TEST(Elements, UnpairedBeginsAndEnds) {
    Session s("<begin_tag type='MAIL_TO'>a<begin_tag type='MAIL_CC'>b<end_tag>"
              "<end_tag><begin_tag type='NO_SUCH'>c<end_tag>"
              "<begin_tag>d<end_tag/><begin_tag type='MAIL_BCC'>e<end_tag>");
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79466, 79466, 0), {Char('a')}, Begin(79467, 79467, 0), {Char('b'), FieldEnd(0)},
                      {FieldEnd(1)}, {Char('c'), FieldEnd(2)}, {Char('d'), FieldEnd(3)},
                      Begin(79468, 79468, 4), {Char('e'), FieldEnd(4)}, {EndBreak()}}));
}

TEST(Elements, ClosingAndOtherFormsDoNothing) {
    Session s("<p>a</begin_tag type='MAIL_TO'>b</end_tag>c</end_tag/><p/>d");
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls), Cat({Chars(u"abcd"), {EndBreak()}}));
    EXPECT_EQ(s.Save().fieldSeq, 0u);
}

// Text between the markers is ordinary content: line ends and breaks
// inside a field come out between its begin and its end.
TEST(Elements, ContentInsideAField) {
    Session s("<begin_tag type='MAIL_SUBJECT'>caf\xC3\xA9\n&amp;</p>x<end_tag>");
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79469, 79469, 0), Chars(u"caf\u00e9"), {Para(), Char('&'), Para(), Char('x')},
                      {FieldEnd(0)}, {EndBreak()}}));
}

TEST(Elements, ParagraphEndReturnsTheBreakAnswer) {
    Session s("a</p>b</p>c");
    s.host.answers = {7, FF_STOP};
    EXPECT_EQ(s.Read(), FF_STOP);
    EXPECT_EQ(s.Save().streamPos, 10u);
    EXPECT_CALLS(s.host.calls, (std::vector<Call>{ReadStart(), Char('a'), Para(), Char('b'), Para()}));
}

// fieldSeq lives in the save record: it runs on across reads, also on a
// fresh instance that took the record over.
TEST(Elements, SequenceNumberAcrossCalls) {
    const std::string text = "<begin_tag type='MAIL_TO'>a<end_tag>\n<begin_tag type='MAIL_CC'>b<end_tag>";
    Session s(text);
    s.host.answers = {FF_STOP};
    EXPECT_EQ(s.Read(), FF_STOP);
    EXPECT_EQ(s.Save().fieldSeq, 1u);
    s.host.calls.clear();
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79467, 79467, 1), {Char('b'), FieldEnd(1)}, {EndBreak()}}));

    Session first(text);
    first.host.answers = {FF_STOP};
    first.Read();
    const ProcSaveData saved = first.Save();
    Session second(text);
    VwSetData(&saved, second.proc);
    EXPECT_EQ(VwStreamSeek(nullptr, second.proc), 0);
    second.Read();
    EXPECT_CALLS(RecordingHost::Content(second.host.calls),
                 Cat({Begin(79467, 79467, 1), {Char('b'), FieldEnd(1)}, {EndBreak()}}));
}

TEST(Elements, SequenceNumberWrittenBackByTheHost) {
    Session s("<begin_tag type='MAIL_TO'>a<end_tag><end_tag>");
    s.SetSeq(41);
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79466, 79466, 41), {Char('a'), FieldEnd(41), FieldEnd(42), EndBreak()}}));
    EXPECT_EQ(s.Save().fieldSeq, 43u);

    Session w("<end_tag><begin_tag type='MAIL_TO'>");
    w.SetSeq(0xFFFFFFFFu);
    w.Read();
    EXPECT_CALLS(RecordingHost::Content(w.host.calls),
                 Cat({{FieldEnd(0xFFFFFFFFu)}, Begin(79466, 79466, 0), {EndBreak()}}));
}

// fieldSeq is read at each field call: a number written back from inside
// a routine is what the next marker carries; and routine 50 runs with the
// new number already stored.
TEST(Elements, SequenceNumberChangedFromInsideARoutine) {
    Session s("<begin_tag type='MAIL_TO'>a<end_tag><begin_tag type='MAIL_CC'>b<end_tag>");
    std::vector<uint32_t> storedDuringEnd;
    s.host.onCall = [&](const Call& c) {
        ProcSaveData d{};
        VwGetData(&d, s.proc);
        if (c.id == FF_RTN_FIELD_END) storedDuringEnd.push_back(d.fieldSeq);
        if (c.id == FF_RTN_FIELD_BEGIN && c.args[1] == 0) {
            d.fieldSeq = 100;
            VwSetData(&d, s.proc);
        }
    };
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79466, 79466, 0), {Char('a'), FieldEnd(100)}, Begin(79467, 79467, 101),
                      {Char('b'), FieldEnd(101)}, {EndBreak()}}));
    EXPECT_EQ(storedDuringEnd, (std::vector<uint32_t>{101, 102}));
}

// The identifier of routine 49 is passed by the address of a u32 that
// holds it; the recording host reads it during the call.
TEST(Elements, SharedIdentifiersStayAsTheyAre) {
    Session s("<begin_tag type='MAIL_SENDER_ENTRYID'><end_tag>"
              "<begin_tag type='MAIL_SENT_REPRESENTING_ENTRYID'><end_tag>");
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(85679, 79526, 0), {FieldEnd(0)}, Begin(85684, 79526, 1), {FieldEnd(1)}, {EndBreak()}}));
}

// After every tag the reader stands past its '>', the attributes of a
// begin_tag read or not.
TEST(Elements, EveryTagIsSkippedThroughItsEnd) {
    Session s("<begin_tag type='MAIL_TO' extra='1' more>a<begin_tag junk 'x'>b"
              "<begin_tag type='MAIL_TO' type='x' / >c<end_tag foo='>'>d");
    s.Read();
    EXPECT_CALLS(RecordingHost::Content(s.host.calls),
                 Cat({Begin(79466, 79466, 0), {Char('a'), Char('b')}, Begin(79466, 79466, 0),
                      {Char('c'), FieldEnd(0)}, Chars(u"'>d"), {EndBreak()}}));
}

}  // namespace
