// The content loop behind VwStreamRead, through the exports: text, line
// ends, UTF-8 decoding and its consumption, entities in text, text output
// on and off, stop codes and where a stop leaves the read, the end break,
// and a read without a reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "recording_host.h"
#include "session.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

std::vector<Call> Cat(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The calls of one whole read: the start, `body`, the end break.
std::vector<Call> Whole(const std::vector<Call>& body) {
    return Cat(Cat({ReadStart()}, body), {EndBreak()});
}

std::vector<Call> Units(std::initializer_list<uint32_t> units) {
    std::vector<Call> out;
    for (uint32_t u : units) out.push_back(Char(u));
    return out;
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::vector<Call> body;  // the calls between the start and the end break
};

// Reads the case whole, then again followed by LF and 'z' with the break
// of that LF answered 1: the stop after that LF shows exactly how many bytes the case
// consumed (streamPos), and the next read resumes with the 'z'.
void CheckText(const TextCase& c) {
    SCOPED_TRACE(c.name);
    {
        Session s(c.bytes);
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole(c.body));
        EXPECT_EQ(s.Save().streamPos, c.bytes.size());
        EXPECT_EQ(s.host.badUserValues, 0);
    }
    {
        Session s(c.bytes + "\nz");
        size_t breaks = 1;
        for (const Call& call : c.body) breaks += call == Para();
        s.host.answer = [breaks](uint32_t, size_t nth) { return nth == breaks ? FF_STOP : 0u; };
        EXPECT_EQ(s.Read(), FF_STOP);
        EXPECT_CALLS(s.host.calls, Cat(Cat({ReadStart()}, c.body), {Para()}));
        EXPECT_EQ(s.Save().streamPos, c.bytes.size() + 1);
        s.host.calls.clear();
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole({Char('z')}));
    }
}

TEST(ContentLoop, PlainTextAndLineEnds) {
    const TextCase cases[] = {
        {"empty", "", {}},
        {"letters", "Hi!", Chars(u"Hi!")},
        {"CR LF gives two breaks", "a\r\nb", {Char('a'), Para(), Para(), Char('b')}},
        {"CR alone and LF alone", "a\rb\nc", {Char('a'), Para(), Char('b'), Para(), Char('c')}},
        {"tab dropped", "\ta\t\tb\t", Chars(u"ab")},
        {"LF CR", "\n\r", {Para(), Para()}},
        {"other C0 controls pass", "\x01\x1f\x7f", Units({0x01, 0x1F, 0x7F})},
        // Long enough to be measured as plain runs: a control byte leads
        // one (after the first byte, which the loop takes alone, and after
        // a run), and each run hands over to a sequence and back.
        {"controls leading long runs", "x\x01" "abcdefghijklmnopqr\x1f" "stuvwxyzabcdefghij\x7f",
         Cat(Cat(Cat(Units({'x', 0x01}), Chars(u"abcdefghijklmnopqr")), Cat(Units({0x1F}), Chars(u"stuvwxyzabcdefghij"))),
             Units({0x7F}))},
        {"long runs between sequences", "abcdefghijklmnopq\xC3\xA9rstuvwxyzabcdefghi\xE2\x82\xAC\r\njklmnopqrstuvwxyzab",
         Cat(Cat(Cat(Chars(u"abcdefghijklmnopq"), Units({0xE9})), Cat(Chars(u"rstuvwxyzabcdefghi"), Units({0x20AC}))),
             Cat({Para(), Para()}, Chars(u"jklmnopqrstuvwxyzab")))},
        {"tab, blanks, quotes and '>' as text", "x > 'y' \"z\"", Chars(u"x > 'y' \"z\"")},
    };
    for (const TextCase& c : cases) CheckText(c);
}

TEST(ContentLoop, Utf8WellFormed) {
    const TextCase cases[] = {
        {"two bytes", "\xC3\xA9x", Units({0xE9, 'x'})},
        {"two bytes at the end", "a\xC3\xA9", Units({'a', 0xE9})},
        {"three bytes", "\xE2\x82\xAC", Units({0x20AC})},
        {"CJK", "\xE4\xB8\xAD\xE6\x96\x87", Units({0x4E2D, 0x6587})},
        {"four bytes as a surrogate pair", "\xF0\x9F\x98\x80x", Units({0xD83D, 0xDE00, 'x'})},
        {"U+10000", "\xF0\x90\x80\x80", Units({0xD800, 0xDC00})},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
        {"above U+10FFFF", "\xF4\x90\x80\x80y", Units({0xFFFD, 'y'})},
        {"F7 BF BF BF", "\xF7\xBF\xBF\xBF", Units({0xFFFD})},
        {"overlong four bytes keep their value", "\xF0\x82\x82\xAC\xF0\x80\x80\x80",
         Units({0x20AC, 0x0000})},
        {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", Units({0xFFFF})},
        // Kept as written: overlong and surrogate forms of two and three bytes.
        {"C0 80 is U+0000", "\xC0\x80z", Units({0x0000, 'z'})},
        {"C1 BF is U+007F", "\xC1\xBF", Units({0x7F})},
        {"E0 80 80 is U+0000", "\xE0\x80\x80", Units({0x0000})},
        {"ED A0 80 is U+D800", "\xED\xA0\x80", Units({0xD800})},
        {"ED BF BF is U+DFFF", "\xED\xBF\xBF", Units({0xDFFF})},
        {"EF BF BF is a character, not the end", "\xEF\xBF\xBFok", Units({0xFFFF, 'o', 'k'})},
        {"byte-order mark", "\xEF\xBB\xBF" "a", Units({0xFEFF, 'a'})},
    };
    for (const TextCase& c : cases) CheckText(c);
}

TEST(ContentLoop, Utf8IllFormedConsumesOnlyWhatItShould) {
    const TextCase cases[] = {
        {"0x00 alone, nothing out", "\0abc"s, Chars(u"abc")},
        {"0x00 runs", "\0\0\0a\0"s, Chars(u"a")},
        {"lone continuation 80", "\x80" "ab", Units({0xFFFD, 'a', 'b'})},
        {"lone continuation BF", "\xBF", Units({0xFFFD})},
        {"continuations each alone", "\x80\x81\xBF", Units({0xFFFD, 0xFFFD, 0xFFFD})},
        {"F8 and its tail each alone", "\xF8\x88\x80\x80\x80x",
         Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 'x'})},
        {"FE FF", "\xFE\xFF" "a", Units({0xFFFD, 0xFFFD, 'a'})},
        {"two-byte lead, then a letter", "\xC3" "A", Units({0xFFFD, 'A'})},
        {"two-byte lead, then a lead", "\xC3\xC3\xA9", Units({0xFFFD, 0xE9})},
        {"three-byte lead cut after one", "\xE2\x82" "A", Units({0xFFFD, 'A'})},
        {"three-byte lead cut at once", "\xE2" "AB", Units({0xFFFD, 'A', 'B'})},
        {"three-byte lead, then a stray F8", "\xE2\x82\xF8", Units({0xFFFD, 0xFFFD})},
        {"four-byte lead cut after two", "\xF0\x9F\x98" "A", Units({0xFFFD, 'A'})},
        {"four-byte lead cut after one", "\xF0\x9F" "A", Units({0xFFFD, 'A'})},
        {"four-byte lead cut, then a good pair", "\xF0\x9F\xC3\xA9", Units({0xFFFD, 0xE9})},
        {"cut lead keeps the line end", "\xC3\r\n", {Char(0xFFFD), Para(), Para()}},
        {"cut lead keeps the tab", "\xE2\t" "a", Units({0xFFFD, 'a'})},
        {"cut lead keeps the 0x00", "\xC3\0" "a"s, Units({0xFFFD, 'a'})},
        {"cut lead keeps an entity", "\xC3&amp;", Units({0xFFFD, '&'})},
        {"a stray byte does not lose the field end",
         "<begin_tag type='MAIL_TO'>x\xC3<end_tag>",
         {FieldId(79466), FieldKind(), FieldBegin(0, 79466), Char('x'), Char(0xFFFD), FieldEnd(0)}},
        {"a 0x00 does not lose the field end", "<begin_tag type='MAIL_TO'>\0<end_tag>y"s,
         {FieldId(79466), FieldKind(), FieldBegin(0, 79466), FieldEnd(0), Char('y')}},
        {"a continuation does not lose the paragraph end", "\x80</p>q",
         {Char(0xFFFD), Para(), Char('q')}},
    };
    for (const TextCase& c : cases) CheckText(c);
}

// The end of input where a continuation byte is due: one U+FFFD, and the
// end is still met, so the read ends with the end break.
TEST(ContentLoop, Utf8CutByTheEndOfInput) {
    const TextCase cases[] = {
        {"C3", "a\xC3", Units({'a', 0xFFFD})},
        {"E2", "\xE2", Units({0xFFFD})},
        {"E2 82", "\xE2\x82", Units({0xFFFD})},
        {"F0", "\xF0", Units({0xFFFD})},
        {"F0 9F 98", "\xF0\x9F\x98", Units({0xFFFD})},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.bytes);
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole(c.body));
        EXPECT_EQ(s.Save().streamPos, c.bytes.size());
        s.host.calls.clear();
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole({}));
    }
}

// Every byte that cannot stand alone, followed by "</p>": one U+FFFD for
// each (nothing for 0x00), and the tag after it keeps all its bytes.
TEST(ContentLoop, EveryNonAsciiByteBeforeATag) {
    for (int b = 0x80; b <= 0x100; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b & 0xFF);  // 0x100 stands for 0x00
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{byte});
        Session s(std::string(1, static_cast<char>(byte)) + "</p>");
        EXPECT_EQ(s.Read(), 0u);
        const std::vector<Call> body =
            byte == 0 ? std::vector<Call>{Para()} : std::vector<Call>{Char(0xFFFD), Para()};
        EXPECT_CALLS(s.host.calls, Whole(body));
    }
}

TEST(ContentLoop, EntitiesInText) {
    const TextCase cases[] = {
        {"amp", "&amp;", Units({'&'})},
        {"apos", "&apos;", Units({'\''})},
        {"gt", "&gt;", Units({'>'})},
        {"lt starts no tag", "&lt;p>", Units({'<', 'p', '>'})},
        {"quot", "&quot;", Units({'"'})},
        {"all five in a row", "&lt;&gt;&amp;&apos;&quot;!", Chars(u"<>&'\"!")},
        {"amp without ';' eats the next byte", "&amp x", Chars(u"&x")},
        {"amp eats the '<' of a tag", "&amp<p>", Chars(u"&p>")},
        {"numeric reference not decoded", "&#39;", Chars(u"#39;")},
        {"unknown entity gives its first letter", "&xyz;", Chars(u"xyz;")},
        {"case counts", "&Amp;", Chars(u"Amp;")},
        {"'a' without 'm' reads as apos", "&aXYZb!", Chars(u"'!")},
        {"'&<' is a character", "&</p>", Chars(u"</p>")},
        {"'&' before a line end gives that byte", "&\nx", Units({0x0A, 'x'})},
        {"'&' before a non-ASCII byte gives that byte", "&\xC3\xA9", Units({0xC3, 0xFFFD})},
        {"'&' before a tab", "&\tb", Units({0x09, 'b'})},
    };
    for (const TextCase& c : cases) CheckText(c);
}

TEST(ContentLoop, EntitiesCutByTheEndOfInput) {
    const TextCase cases[] = {
        {"trailing '&' gives nothing", "ab&", Chars(u"ab")},
        {"only '&'", "&", {}},
        {"&am", "&am", Chars(u"&")},
        {"&a", "&a", Chars(u"'")},
        {"&q", "&q", Chars(u"\"")},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.bytes);
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole(c.body));
        s.host.calls.clear();
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole({}));
    }
}

TEST(ContentLoop, TextOutputOff) {
    // Only the markup acts: breaks of "</p>" and field markers.
    Session s("x&amp;y\n\r\t\xC3\xA9\xF0\x9F\x98\x80\0\x80</p>"
              "<begin_tag type='MAIL_CC'>cc<end_tag>z"s);
    s.TextOff();
    EXPECT_EQ(s.Read(), 0u);
    EXPECT_CALLS(s.host.calls, Whole({Para(), FieldId(79467), FieldKind(), FieldBegin(0, 79467),
                                   FieldEnd(0)}))
        << ToString(s.host.calls);
}

// With text output off every byte 00 and 80-FF is consumed alone: a tag
// right after it is read whole, whatever the byte announced.
TEST(ContentLoop, TextOffConsumesEveryByteAlone) {
    for (int b = 0x80; b <= 0x100; ++b) {
        const char byte = static_cast<char>(b & 0xFF);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << (b & 0xFF));
        Session s(std::string(1, byte) + "</p>" + std::string(1, byte) + "&</p>");
        s.TextOff();
        EXPECT_EQ(s.Read(), 0u);
        // The '&' is consumed alone as well, so the second tag acts too.
        EXPECT_CALLS(s.host.calls, Whole({Para(), Para()}));
    }
}

TEST(ContentLoop, OnlyBitZeroOfTextFlagsCounts) {
    Session s("ab");
    ProcSaveData d = s.Save();
    d.textFlags = 0xFFFE;
    s.Put(d);
    s.Read();
    EXPECT_CALLS(s.host.calls, Whole({}));

    Session t("ab");
    d = t.Save();
    d.textFlags = 0x8001;
    t.Put(d);
    t.Read();
    EXPECT_CALLS(t.host.calls, Whole(Chars(u"ab")));
}

// textFlags written back from inside an output routine takes effect with
// the very next byte.
TEST(ContentLoop, TextFlagsChangedFromInsideARoutine) {
    Session s("ab<begin_tag type='MAIL_TO'>cd\xC3\xA9<end_tag>ef\ngh");
    s.host.onCall = [&s](const Call& c) {
        ProcSaveData d{};
        VwGetData(&d, s.proc);
        if (c == Char('a')) d.textFlags = 0;          // drops 'b' already
        if (c.id == FF_RTN_FIELD_BEGIN) d.textFlags = 1;  // 'c' comes out again
        if (c == Char('d')) d.textFlags = 0;          // the pair is dropped
        if (c.id == FF_RTN_FIELD_END) d.textFlags = 1;
        VwSetData(&d, s.proc);
    };
    EXPECT_EQ(s.Read(), 0u);
    EXPECT_CALLS(s.host.calls,
                 Whole({Char('a'), FieldId(79466), FieldKind(), FieldBegin(0, 79466), Char('c'),
                        Char('d'), FieldEnd(0), Char('e'), Char('f'), Para(), Char('g'), Char('h')}));
}

struct AnswerCase {
    uint32_t answer;
    bool stops;     // the read is suspended with this code
    bool ends;      // read as the end of input
};

// The answer of a paragraph break (of a line end and of "</p>"): only its
// low 16 bits count; 1 and 11 stop, 0xFFFF ends, all else goes on.
TEST(ContentLoop, StopCodesOfParagraphBreaks) {
    const AnswerCase cases[] = {
        {0, false, false},      {1, true, false},       {2, false, false},
        {10, false, false},     {11, true, false},      {12, false, false},
        {0xFFFE, false, false}, {0xFFFF, false, true},  {0x10001, true, false},
        {0x1000B, true, false}, {0x10000, false, false}, {0xABCDFFFF, false, true},
    };
    for (const char* text : {"a\nb", "a</p>b"}) {
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(testing::Message() << text << " answered 0x" << std::hex << c.answer);
            Session s(text);
            const size_t after = std::string(text).find('b');
            s.host.answer = [&c](uint32_t kind, size_t) { return kind == FF_BREAK_PARAGRAPH ? c.answer : 77u; };
            const uint32_t result = s.Read();
            if (c.stops) {
                EXPECT_EQ(result, c.answer & 0xFFFF);
                EXPECT_CALLS(s.host.calls, (std::vector<Call>{ReadStart(), Char('a'), Para()}));
                EXPECT_EQ(s.Save().streamPos, after);
            } else if (c.ends) {
                // The end break follows the paragraph break at once; the
                // rest stays unread.
                EXPECT_EQ(result, 77u);
                EXPECT_CALLS(s.host.calls, (std::vector<Call>{ReadStart(), Char('a'), Para(), EndBreak()}));
                EXPECT_EQ(s.Save().streamPos, after);
            } else {
                EXPECT_EQ(result, 77u);
                EXPECT_CALLS(s.host.calls, Whole({Char('a'), Para(), Char('b')}));
                EXPECT_EQ(s.Save().streamPos, std::string(text).size());
            }
        }
    }
}

// A stop falls right after the line end, or right after the '>' of the
// tag whose break answered it, and the next call resumes exactly there.
TEST(ContentLoop, StopsFallAfterLineEndsAndTagEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t streamPos;            // after the first, stopped read
        std::vector<Call> first, rest;  // bodies of the two reads
    };
    const Case cases[] = {
        {"LF", "a\nb", 2, {Char('a'), Para()}, {Char('b')}},
        {"stop on the CR leaves the LF", "a\r\nb", 2, {Char('a'), Para()}, {Para(), Char('b')}},
        {"stop on the LF of CR LF", "a\r\nb", 3, {Char('a'), Para(), Para()}, {Char('b')}},
        {"</p>", "x</p>y", 5, {Char('x'), Para()}, {Char('y')}},
        {"</p/> with junk", "x</p/ q=1>y", 10, {Char('x'), Para()}, {Char('y')}},
        {"the first '>' ends the tag", "</p a='x>y'>z", 9, {Para()}, Chars(u"y'>z")},
        {"</p at the end of input", "x</p", 4, {Char('x'), Para()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.bytes);
        // Stop on the break that closes `first`.
        size_t breaks = 0;
        for (const Call& call : c.first) breaks += call == Para();
        s.host.answer = [breaks](uint32_t kind, size_t nth) {
            return kind == FF_BREAK_PARAGRAPH && nth == breaks ? FF_STOP_ALT : 0u;
        };
        EXPECT_EQ(s.Read(), FF_STOP_ALT);
        EXPECT_CALLS(s.host.calls, Cat({ReadStart()}, c.first));
        EXPECT_EQ(s.Save().streamPos, c.streamPos);
        s.host.calls.clear();
        EXPECT_EQ(s.Read(), 0u);
        EXPECT_CALLS(s.host.calls, Whole(c.rest));
    }
}

// A stop never falls inside a character or an entity: a break can be
// answered only on a line end or a tag, and UTF-8 and entities call none.
TEST(ContentLoop, StopAtEveryBreakResumesInOrder) {
    const std::string text = "\xC3\xA9\n&amp;\r\n\xF0\x9F\x98\x80</p>\xE2\x82\nend";
    Session whole(text);
    whole.Read();
    const std::vector<Call> want = RecordingHost::Content(whole.host.calls);

    Session s(text);
    s.host.answer = [](uint32_t kind, size_t) { return kind == FF_BREAK_PARAGRAPH ? FF_STOP : 0u; };
    std::vector<uint32_t> positions;
    for (int i = 0; i < 10 && s.Read() == FF_STOP; ++i) positions.push_back(s.Save().streamPos);
    EXPECT_EQ(positions, (std::vector<uint32_t>{3, 9, 10, 18, 21}));
    EXPECT_CALLS(RecordingHost::Content(s.host.calls), want);
}

TEST(ContentLoop, EndBreakAndReadsAfterTheEnd) {
    Session s("ab");
    s.host.answer = [](uint32_t kind, size_t) { return kind == FF_BREAK_END ? 0x1234u : 0u; };
    EXPECT_EQ(s.Read(), 0x1234u);
    EXPECT_CALLS(s.host.calls, Whole(Chars(u"ab")));
    EXPECT_EQ(s.Save().streamPos, 2u);
    for (int i = 0; i < 3; ++i) {
        s.host.calls.clear();
        EXPECT_EQ(s.Read(), 0x1234u);
        EXPECT_CALLS(s.host.calls, Whole({}));
        EXPECT_EQ(s.Save().streamPos, 2u);
    }
    // Only the low 16 bits of the end break's answer count; the result is
    // widened with zero fill.
    Session t("");
    t.host.defaultAnswer = 0xABCD0001u;
    EXPECT_EQ(t.Read(), 1u);
    EXPECT_CALLS(t.host.calls, Whole({}));
    EXPECT_EQ(t.Save().streamPos, 0u);
}

// Without a reader the read is that of an empty stream: the start, the
// end break and its answer; the save record stays as it is.
TEST(ContentLoop, ReadWithoutAReader) {
    const ProcSaveData record = {1234, 99, 0x0003, 7, 42};
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "closed" : "never opened");
        FilterProc* proc = VwAllocProc();
        RecordingHost host;
        host.Attach(proc);
        host.defaultAnswer = 9;
        MemoryStream stream(std::string("text"));
        if (opened) {
            uint32_t rec[2] = {0, 0};
            VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
            VwStreamClose(nullptr, proc);
        }
        stream.ClearLog();
        VwSetData(&record, proc);
        EXPECT_EQ(VwStreamRead(nullptr, proc), 9u);
        EXPECT_EQ(VwStreamRead(nullptr, proc), 9u);
        EXPECT_CALLS(host.calls, (std::vector<Call>{ReadStart(), EndBreak(), ReadStart(), EndBreak()}));
        ProcSaveData after{};
        VwGetData(&after, proc);
        EXPECT_EQ(std::memcmp(&after, &record, sizeof record), 0);
        EXPECT_TRUE(stream.log.empty());
        VwFreeProc(proc);
    }
}

// The read resumes at streamPos as the host left it: a record written
// back moves the read, inside or outside the buffered bytes.
TEST(ContentLoop, ReadResumesAtTheSavedPosition) {
    Session s("one\ntwo\nthree");
    s.host.defaultAnswer = FF_STOP;
    EXPECT_EQ(s.Read(), FF_STOP);
    const ProcSaveData atTwo = s.Save();
    EXPECT_EQ(atTwo.streamPos, 4u);
    EXPECT_EQ(s.Read(), FF_STOP);
    s.host.calls.clear();
    s.Put(atTwo);
    EXPECT_EQ(s.Read(), FF_STOP);
    EXPECT_CALLS(s.host.calls, (std::vector<Call>{ReadStart(), Char('t'), Char('w'), Char('o'), Para()}));
    ProcSaveData mid = atTwo;
    mid.streamPos = 10;
    s.Put(mid);
    s.host.calls.clear();
    EXPECT_EQ(s.Read(), FF_STOP);  // the end break answered 1 as well
    EXPECT_CALLS(s.host.calls, Whole(Chars(u"ree")));
}

}  // namespace
