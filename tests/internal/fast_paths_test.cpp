// The content loop's runs over buffered bytes and the indexed field
// lookup must give exactly what the byte-by-byte path and a scan of the
// table give: at every position relative to the end of the reader's
// buffer, with text output on and off, and for names that almost match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fields/field_table.h"
#include "lexer_calls.h"
#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

#define EXPECT_CALLS(actual, expected) EXPECT_EQ(ToString(actual), ToString(expected))

struct Reading {
    explicit Reading(const std::string& bytes) : stream(bytes) {
        proc = VwAllocProc();
        host.Attach(proc);
        uint32_t rec[2] = {0, 0};
        VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
    }
    ~Reading() {
        VwStreamClose(nullptr, proc);
        VwFreeProc(proc);
    }
    MemoryStream stream;
    RecordingHost host;
    FilterProc* proc = nullptr;
};

// Every kind of byte the loop treats on its own, each with what it gives.
const std::string kPattern =
    "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x&amp;&lt;q\r\n<p>z</p>\t\0y\xC3(\xE2\x82Q\x80"
    "<begin_tag type='MAIL_CC'>v<end_tag>w"s;

std::vector<Call> PatternCalls(bool textOn) {
    if (!textOn) return {Para(), FieldId(79467), FieldKind(), FieldBegin(0, 79467), FieldEnd(0)};
    return {Char(0xE9), Char(0x20AC), Char(0xD83D), Char(0xDE00), Char('x'), Char('&'), Char('<'),
            Char('q'), Para(), Para(), Char('z'), Para(), Char('y'), Char(0xFFFD), Char('('),
            Char(0xFFFD), Char('Q'), Char(0xFFFD), FieldId(79467), FieldKind(),
            FieldBegin(0, 79467), Char('v'), FieldEnd(0), Char('w')};
}

// The pattern placed so that each of its bytes in turn falls on the last
// byte of the 2 KB buffer (and just after it).
TEST(ContentRuns, SameCallsAtEveryPositionToTheBufferEnd) {
    for (const bool textOn : {true, false}) {
        for (size_t lead = 2048 - kPattern.size() - 1; lead <= 2049; ++lead) {
            SCOPED_TRACE("text " + std::to_string(textOn) + ", pattern at " + std::to_string(lead));
            Reading r(std::string(lead, 'a') + kPattern);
            if (!textOn) {
                ProcSaveData d{};
                VwGetData(&d, r.proc);
                d.textFlags = 0;
                VwSetData(&d, r.proc);
            }
            EXPECT_EQ(VwStreamRead(nullptr, r.proc), 0u);
            // The start, the letters a, the pattern's calls, the end break.
            const size_t letters = textOn ? lead : 0;
            ASSERT_GE(r.host.calls.size(), letters + 2);
            EXPECT_EQ(r.host.calls.front(), ReadStart());
            EXPECT_EQ(std::count(r.host.calls.begin() + 1, r.host.calls.begin() + 1 + static_cast<long>(letters), Char('a')),
                      static_cast<long>(letters));
            std::vector<Call> rest(r.host.calls.begin() + 1 + static_cast<long>(letters), r.host.calls.end());
            std::vector<Call> expected = PatternCalls(textOn);
            expected.push_back(EndBreak());
            EXPECT_CALLS(rest, expected);
            ProcSaveData d{};
            VwGetData(&d, r.proc);
            EXPECT_EQ(d.streamPos, lead + kPattern.size());
        }
    }
}

// A host whose reads deliver only a few bytes at a time puts the end of
// the buffered bytes after every byte of the pattern in turn.
TEST(ContentRuns, SameCallsWithShortReads) {
    for (const uint32_t most : {1u, 2u, 3u, 5u, 7u}) {
        SCOPED_TRACE("reads of at most " + std::to_string(most));
        Reading r(kPattern);
        r.stream.maxRead = most;
        EXPECT_EQ(VwStreamRead(nullptr, r.proc), 0u);
        std::vector<Call> expected{ReadStart()};
        for (const Call& c : PatternCalls(true)) expected.push_back(c);
        expected.push_back(EndBreak());
        EXPECT_CALLS(r.host.calls, expected);
    }
}

// A read that fills less of the buffer than the one before leaves that
// read's bytes after the new ones. The runs look past the buffered bytes
// without bounds tests, so what lies there must end every plain run and
// complete no sequence: stale letters must not be handed out, and stale
// continuation bytes must not complete a lead at the end of the input.
TEST(ContentRuns, StaleBytesPastTheBufferedOnesAreNeverTaken) {
    struct Case {
        char stale;        // the byte that fills the first 2 KB read
        Call staleCall;    // what each of those gives
        std::string tail;  // the second, shorter read: the end of the input
        std::vector<Call> tailCalls;
    };
    const std::vector<Case> cases = {
        {'a', Char('a'), "b", {Char('b')}},
        {'a', Char('a'), std::string(17, 'b'), std::vector<Call>(17, Char('b'))},
        {'a', Char('a'), std::string(40, 'b'), std::vector<Call>(40, Char('b'))},
        {'\x80', Char(0xFFFD), "x\xC3", {Char('x'), Char(0xFFFD)}},
        {'\x80', Char(0xFFFD), "x\xE2", {Char('x'), Char(0xFFFD)}},
        {'\x80', Char(0xFFFD), "x\xE2\x82", {Char('x'), Char(0xFFFD)}},
        {'\x80', Char(0xFFFD), "x\xF0\x9F\x98", {Char('x'), Char(0xFFFD)}},
        {'\x80', Char(0xFFFD), std::string(20, 'y') + "\xC3", {Char('y'), Char('y'), Char('y'), Char('y'),
             Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char('y'),
             Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char('y'), Char(0xFFFD)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tail of " + std::to_string(c.tail.size()) + " bytes after 2 KB of byte " +
                     std::to_string(static_cast<uint8_t>(c.stale)));
        Reading r(std::string(2048, c.stale) + c.tail);
        EXPECT_EQ(VwStreamRead(nullptr, r.proc), 0u);
        std::vector<Call> expected{ReadStart()};
        expected.insert(expected.end(), 2048, c.staleCall);
        expected.insert(expected.end(), c.tailCalls.begin(), c.tailCalls.end());
        expected.push_back(EndBreak());
        EXPECT_CALLS(r.host.calls, expected);
    }
}

// A host may ask where the read stands from inside a routine: the reader
// is always just past what the call reports.
TEST(ContentRuns, TellFromInsideARoutineIsExact) {
    Reading r("ab\xC3\xA9\xE2\x82\xAC\n&lt;<p>c</p>\r");
    std::vector<uint32_t> positions;
    r.host.onCall = [&](const Call& c) {
        if (c.id != FF_RTN_CHAR && c.id != FF_RTN_BREAK) return;
        ASSERT_EQ(VwStreamTell(nullptr, r.proc), 0);
        ProcSaveData d{};
        VwGetData(&d, r.proc);
        positions.push_back(d.streamPos);
    };
    VwStreamRead(nullptr, r.proc);
    // a b é € LF, the "<" of &lt;, c, the break of </p> (before its ">" is
    // skipped), CR, then the end break.
    EXPECT_EQ(positions, (std::vector<uint32_t>{1, 2, 4, 7, 8, 12, 16, 19, 21, 21}));
}

// A routine may also move the reader from inside a run of plain text: a
// seek (inside or outside the buffered bytes) or a whole read of its own.
// The run must stop there and the loop go on from where the reader then
// stands, as a byte-by-byte reading would. The text is 3000 plain bytes
// that say where they stand, with a line end at each hundredth: seeking
// back to just before one from a later run shows a run that went on.
TEST(ContentRuns, ReaderMovedFromInsideARoutine) {
    const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (size_t i = 0; i < 3000; ++i) text += i % 100 == 99 ? '\n' : digits[i % digits.size()];
    const auto from = [&text](size_t i) { return text[i] == '\n' ? Para() : Char(static_cast<uint8_t>(text[i])); };
    struct Case {
        size_t after;   // the routine acts at the char call of this byte (not a line end)
        uint32_t to;    // and seeks here; kReadAll: makes a read of its own
    };
    constexpr uint32_t kReadAll = ~0u;
    const Case cases[] = {
        {4, 40},      {4, 2},       {4, 4},         {4, 5},          {150, 98},   {4, 2500},
        {2040, 2047}, {2040, 100},  {2046, 2048},   {2047, 3},       {2500, 1000}, {2500, 1998},
        {10, kReadAll}, {2047, kReadAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("at byte " + std::to_string(c.after) + " to " + std::to_string(c.to));
        Reading r(text);
        const size_t calls = static_cast<size_t>(std::count_if(
            text.begin(), text.begin() + static_cast<long>(c.after) + 1, [](char b) { return b != '\n'; }));
        size_t chars = 0;
        bool acted = false;
        r.host.onCall = [&](const Call& call) {
            if (call.id != FF_RTN_CHAR || ++chars != calls || acted) return;
            acted = true;
            if (c.to == kReadAll) {
                VwStreamRead(nullptr, r.proc);
                return;
            }
            ProcSaveData d{};
            VwGetData(&d, r.proc);
            d.streamPos = c.to;
            VwSetData(&d, r.proc);
            ASSERT_EQ(VwStreamSeek(nullptr, r.proc), 0);
        };
        EXPECT_EQ(VwStreamRead(nullptr, r.proc), 0u);
        std::vector<Call> expected{ReadStart()};
        for (size_t i = 0; i <= c.after; ++i) expected.push_back(from(i));
        if (c.to == kReadAll) {
            // The inner read starts where the save record says (0, as the
            // outer one has not ended) and reads it all; the outer one then
            // meets the end.
            expected.push_back(ReadStart());
            for (size_t i = 0; i < text.size(); ++i)
                expected.push_back(from(i));
            expected.push_back(EndBreak());
        } else {
            for (size_t i = c.to; i < text.size(); ++i) expected.push_back(from(i));
        }
        expected.push_back(EndBreak());
        EXPECT_CALLS(r.host.calls, expected);
    }
}

// The same for every kind of character and break the text run hands out
// with its cursor kept in a register: UTF-8 sequences of each length,
// entities, lone plain bytes, line ends, "</p>", unknown tags. A routine
// acting at any call either seeks to where another call left the reader,
// or makes a whole read of its own; the read must go on from where the
// reader then stands. The oracle is the undisturbed read: the reader's
// position after each of its calls (told from inside the routine, exact
// as above) and the calls that follow it there.
TEST(ContentRuns, ReaderMovedFromInsideAnyCall) {
    const std::string unit =
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x&amp;&lt;q\r\n<p>z</p>\t\0y\xC3(\xE2\x82Q\x80 a<other>bc "s;
    std::string text;
    while (text.size() < 3000) text += unit;
    std::vector<Call> whole;
    std::vector<uint32_t> after;  // the position after each call of `whole`
    {
        Reading r(text);
        r.host.onCall = [&](const Call&) {
            ASSERT_EQ(VwStreamTell(nullptr, r.proc), 0);
            ProcSaveData d{};
            VwGetData(&d, r.proc);
            after.push_back(d.streamPos);
        };
        ASSERT_EQ(VwStreamRead(nullptr, r.proc), 0u);
        whole = r.host.calls;
    }
    ASSERT_EQ(whole.size(), after.size());
    const auto highHalf = [](const Call& c) {
        return c.id == FF_RTN_CHAR && c.args.at(0) >= 0xD800 && c.args.at(0) < 0xDC00;
    };
    // The calls after which nothing of what gave them is left to read, so
    // that a read from their position gives exactly the calls after them:
    // a character that is not a first surrogate half, and a line end (after
    // the break of "</p>" its '>' is still skipped, wherever the reader
    // then stands). The routine acts at these and seeks to them.
    std::vector<size_t> targets;
    for (size_t j = 1; j + 1 < whole.size(); ++j)
        if ((whole[j].id == FF_RTN_CHAR && !highHalf(whole[j])) || (whole[j] == Para() && text[after[j] - 1] == '\n'))
            targets.push_back(j);
    ASSERT_FALSE(targets.empty());

    constexpr size_t kReadAll = ~size_t{0};
    for (const size_t k : targets) {
        // The calls of the first units and of those about the buffer's end.
        if (after[k] >= 2 * unit.size() && (after[k] <= 1990 || after[k] >= 2110)) continue;
        const auto here = std::lower_bound(targets.begin(), targets.end(), k);
        std::vector<size_t> tos{targets.front(), targets.back(), kReadAll, k};  // k: where it stands
        if (here != targets.begin()) tos.push_back(*(here - 1));  // just before
        if (here + 1 != targets.end()) tos.push_back(*(here + 1));  // just ahead
        for (const size_t to : tos) {
            SCOPED_TRACE("acting at call " + std::to_string(k) + ", to " +
                         (to == kReadAll ? "a read of its own"s : "after call " + std::to_string(to)));
            Reading r(text);
            size_t calls = 0;
            r.host.onCall = [&](const Call&) {
                if (calls++ != k) return;
                if (to == kReadAll) {
                    VwStreamRead(nullptr, r.proc);
                    return;
                }
                ProcSaveData d{};
                VwGetData(&d, r.proc);
                d.streamPos = after[to];
                VwSetData(&d, r.proc);
                ASSERT_EQ(VwStreamSeek(nullptr, r.proc), 0);
            };
            EXPECT_EQ(VwStreamRead(nullptr, r.proc), 0u);
            std::vector<Call> expected(whole.begin(), whole.begin() + static_cast<long>(k) + 1);
            if (to == kReadAll) {
                // The inner read starts at streamPos 0 (the outer one has
                // not ended) and reads it all; the outer one meets the end.
                expected.insert(expected.end(), whole.begin(), whole.end());
                expected.push_back(EndBreak());
            } else {
                expected.insert(expected.end(), whole.begin() + static_cast<long>(to) + 1, whole.end());
            }
            EXPECT_CALLS(r.host.calls, expected);
        }
    }
}

// The library's indexed lookup finds what the public header's plain
// search of the rows finds.
TEST(FieldLookup, NearMissesOfEveryNameAgreeWithThePublicLookup) {
    for (const FfProperty& row : ff_properties) {
        const std::string name = row.name;
        std::vector<std::string> variants{name.substr(0, name.size() - 1), name + "X", name + " ",
                                          " " + name, name.substr(1)};
        for (size_t k = 0; k < name.size(); ++k) {
            for (const char to : {'A', '_', ' ', 'z', '\x7F'}) {
                std::string v = name;
                v[k] = to;
                variants.push_back(v);
            }
            std::string flipped = name;
            flipped[k] = static_cast<char>(flipped[k] ^ 0x20);  // the other case
            variants.push_back(flipped);
        }
        for (const std::string& v : variants) {
            EXPECT_EQ(FindField(v.c_str()), ff_property_by_name(v.c_str())) << "'" << v << "'";
        }
        // The value ends at its zero byte, whatever the buffer holds after.
        char buffer[80];
        std::memset(buffer, 'X', sizeof buffer);
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        EXPECT_EQ(FindField(buffer), &row) << name;
    }
    const std::string longest(64, 'M');
    EXPECT_EQ(FindField(longest.c_str()), nullptr);
}

}  // namespace
