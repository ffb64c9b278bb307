// The lexer reads tag names, attributes and the skip to '>' straight from
// the reader's buffer when enough bytes are buffered, and byte by byte
// near the buffer's end. Both must give the same codes, names, values and
// reader positions: a walk over markup is compared between a host that
// delivers one byte per read (every operation then takes the byte-by-byte
// path) and hosts that deliver more, so that each operation meets the
// buffer's end at every offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fields/lexer.h"
#include "fields/tag_table.h"
#include "lexer_calls.h"
#include "memory_stream.h"
#include "session.h"
#include "stream/stream_reader.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

// Reads `bytes` like the content loop and element handler do, but with the
// lexer alone, and writes down what every operation gave and where the
// reader stood after it: after each '<' the tag, then its attributes one
// after another, then the skip; after each '&' the entity.
std::string Walk(const std::string& bytes, uint32_t maxRead, uint16_t table = 0) {
    MemoryStream stream(bytes);
    stream.maxRead = maxRead;
    StreamReader* r = ff::ReaderCreate(stream.host());
    std::string out;
    auto note = [&](const std::string& what) {
        out += what + " @" + std::to_string(ff::Position(r)) + "\n";
    };
    for (uint16_t c = ff::Get(r); c != ff::kEndOfInput; c = ff::Get(r)) {
        if (c == '&') {
            note("entity " + std::to_string(ff::DecodeEntity(r)));
            continue;
        }
        if (c != '<') continue;
        const uint32_t code = ReadTagCode(r, table);
        note("tag " + std::to_string(code));
        char name[ff::kAttrNameBuffer];
        char value[ff::kAttrValueBuffer];
        for (int i = 0; i < 4 && ReadAttribute(name, value, r) == 1; ++i)
            note("attr [" + std::string(name) + "]=[" + std::string(value) + "]");
        note("attrs end");
        ff::SkipToTagEnd(r);
        note("skip");
    }
    note("end");
    ff::ReaderRelease(r);
    return out;
}

// Markup of every form the lexer treats on its own: names at and around
// each limit, blanks, slashes, quotes, entities, 0x00 inside names and
// values, and the near misses of the three tag names.
std::vector<std::string> Pieces() {
    const std::string n29(29, 'q'), n30(30, 'q'), n31(31, 'q'), n35(35, 'q');
    const std::string a44(44, 'n'), a45(45, 'n'), a46(46, 'n');
    const std::string v63(63, 'v'), v64(64, 'v'), v65(65, 'v'), v70(70, 'v');
    std::vector<std::string> pieces = {
        "<p>", "</p>", "<p/>", "</p/>", "<P>", "< p>", "<\tp>", "<>", "</>", "<//p>", "<p",
        "<p\0zz>"s, "<p\0z\0>"s, "<p\0\0/>"s, "<\0p>"s, "<end_tag\0/>"s, "<begin_tag/>", "<begin_tag>", "<end_tag>",
        "</end_tag>", "</begin_tag>", "<begin_ta>", "<begin_taG>", "<begin_tagx>", "<end_taG>",
        "<end_ta>", "<pp>", "<p=1>", "<" + n29 + ">", "<" + n30 + ">", "<" + n31 + ">",
        "<" + n35 + ">", "</" + n30 + "/>", "<" + n29 + "/>", "<p" + n29 + ">",
        "<begin_tag type='MAIL_TO'>", "<begin_tag type=\"MAIL_SUBJECT\"/>",
        "<begin_tag  type ='MAIL_CC' >", "<begin_tag ty pe='x'>", "<begin_tag type = 'x'>",
        "<begin_tag type=x>", "<begin_tag id='1' type='MAIL_BCC'>", "<begin_tag a='1'b='2'>",
        "<begin_tag a=\"it's\">", "<begin_tag a=''>", "<begin_tag ='v'>", "<begin_tag/ type='x'>",
        "<begin_tag ty/pe='x'>", "<begin_tag type='a>b'>", "<begin_tag a='<p>'>",
        "<begin_tag a='x=y'>", "<begin_tag a=' x\ty '>", "<begin_tag \t\r\n t\ty\rp\ne ='v'>",
        "<begin_tag ty\0pe='MAIL_TO'>"s, "<begin_tag type='MAIL_TO\0junk'>"s,
        "<begin_tag n\xC3\xA9='\xE2\x82\xAC'>", "<begin_tag a='x&amp;y'>",
        "<begin_tag a='&lt;&gt;&amp;&apos;&quot;'>", "<begin_tag a='&#95;'>",
        "<begin_tag a='&am' b='c'>", "<begin_tag a='&<'>", "<begin_tag " + a44 + "='x'>",
        "<begin_tag " + a45 + "='x'>", "<begin_tag " + a45 + "'x'>", "<begin_tag " + a46 + "'x'>",
        "<begin_tag " + a44 + "   ='x'>", "<begin_tag a='" + v63 + "'>", "<begin_tag a='" + v64 + "'>",
        "<begin_tag a='" + v65 + "'>", "<begin_tag a='" + v70 + "'>", "<begin_tag a='" + v70 + "\">",
        "<begin_tag a='" + v70 + ">", "<begin_tag a='" + v64 + ">", "<begin_tag a='" + v64 + "\">",
        "<begin_tag a='" + v64 + "&quot;x'>",
        "<begin_tag a='" + v63 + "&quot;rest'>", "<begin_tag a='" + v63 + "&gt;rest'>",
        "<begin_tag a='" + std::string(62, 'v') + "&quot;rest'>", "<begin_tag a='" + v63,
        "<begin_tag type='", "<begin_tag type=", "<begin_tag typ", "<x a='1'>", "<x a='x>y'>",
        "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&", "&a", "&am", "&xyz;", "&#39;",
        "text", " ", "\r\n", "\t", "'", "\"", "=", "/", ">", "\0"s, "\xC3\xA9",
    };
    // Overlong values with a 0x00 early on, which puts the value scan out of
    // step with the cut at 64, and their end at each of the bytes after it.
    for (size_t total = 64; total <= 74; ++total)
        for (const char* end : {"'>", "\">", ">"})
            pieces.push_back("<begin_tag a='" + std::string(9, 'v') + "\0"s +
                             std::string(total - 10, 'v') + end);
    return pieces;
}

// Inputs glued from the pieces at random, some of them long enough to
// span several buffers of the byte-limited hosts.
std::vector<std::string> Inputs() {
    const std::vector<std::string> pieces = Pieces();
    std::vector<std::string> out;
    for (const std::string& p : pieces) out.push_back(p);  // each alone, cut by the end
    uint64_t s = 0x9E3779B97F4A7C15ULL;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (int i = 0; i < 120; ++i) {
        std::string text;
        const size_t target = 40 + next() % 400;
        while (text.size() < target) text += pieces[next() % pieces.size()];
        out.push_back(std::move(text));
    }
    return out;
}

TEST(BufferedMarkup, SameResultsAndPositionsAsByteByByte) {
    for (const std::string& input : Inputs()) {
        const std::string reference = Walk(input, 1);
        // 0: no limit, the whole input buffered at once (2 KB buffer).
        for (uint32_t maxRead = 0; maxRead <= 80; ++maxRead) {
            if (maxRead == 1) continue;
            ASSERT_EQ(Walk(input, maxRead), reference) << "host reads of at most " << maxRead
                                                       << " bytes over:\n" << input;
        }
    }
}

// The buffered scans must stay within the tag tables' rules: no table or
// the empty table recognises nothing, and the index is read at each tag.
TEST(BufferedMarkup, TableSelectionUnchanged) {
    const std::string tail(40, ' ');
    for (const uint16_t index : {uint16_t{1}, uint16_t{2}, uint16_t{0xFFFF}}) {
        for (const char* tag : {"p>", "/p>", "begin_tag>", "end_tag/>", "/p/>"}) {
            SCOPED_TRACE(std::to_string(index) + " " + tag);
            MemoryStream stream(tag + tail);
            StreamReader* r = ff::ReaderCreate(stream.host());
            EXPECT_EQ(ReadTagCode(r, index), 0u);
            EXPECT_EQ(ff::Get(r), '>');
            ff::ReaderRelease(r);
        }
    }
    // The same walks with table 1 agree between the two paths as well.
    for (const std::string& input : Inputs())
        ASSERT_EQ(Walk(input, 0, 1), Walk(input, 1, 1)) << input;
}

// Some results of the buffered path spelled out: the 0x00 rule, the
// 30-byte cut and where each operation leaves the reader.
TEST(BufferedMarkup, ExplicitCases) {
    const std::string tail(64, '.');
    struct Case {
        std::string bytes;  // after the '<'
        uint32_t code;
        uint32_t pos;  // after ReadTag
    };
    const Case cases[] = {
        {"p\0zz>"s, 1, 4},
        {"end_tag\0/>"s, 0x40000003u, 9},
        {"/begin_tag type='x'>", 0x80000002u, 11},
        {std::string(30, 'p') + ">", 0, 30},
        {"p" + std::string(29, 'x') + ">", 0, 30},
        {"begin_ta>", 0, 8},
        {"end_taG>", 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        MemoryStream stream(c.bytes + tail);
        StreamReader* r = ff::ReaderCreate(stream.host());
        ff::Get(r);
        ff::PushBack(r);  // everything buffered, nothing got
        EXPECT_EQ(ReadTagCode(r, 0), c.code);
        EXPECT_EQ(ff::Position(r), c.pos);
        ff::ReaderRelease(r);
    }

    MemoryStream stream("id='1' type=\"MAIL_TO' z='" + std::string(70, 'v') + "'>" + tail);
    StreamReader* r = ff::ReaderCreate(stream.host());
    ff::Get(r);
    ff::PushBack(r);
    char name[ff::kAttrNameBuffer];
    char value[ff::kAttrValueBuffer];
    ASSERT_EQ(ReadAttribute(name, value, r), 1);
    EXPECT_EQ(std::string(name) + "=" + value, "id=1");
    EXPECT_EQ(ff::Position(r), 6u);
    ASSERT_EQ(ReadAttribute(name, value, r), 1);
    EXPECT_EQ(std::string(name) + "=" + value, "type=MAIL_TO");
    EXPECT_EQ(ff::Position(r), 21u);
    ASSERT_EQ(ReadAttribute(name, value, r), 1);
    EXPECT_EQ(std::string(name), "z");
    EXPECT_EQ(std::string(value), std::string(64, 'v'));
    EXPECT_EQ(ff::Position(r), 96u);
    EXPECT_EQ(ReadAttribute(name, value, r), 0);
    EXPECT_EQ(ff::Position(r), 96u);  // the '>' stays
    ff::SkipToTagEnd(r);
    EXPECT_EQ(ff::Position(r), 97u);
    ff::ReaderRelease(r);
}

// A "begin_tag" repositions the reader to where its name ended. When that
// is exactly the end of the buffered bytes, the host stream is sought
// there; one byte earlier or later it is not. The field is found in every
// case.
TEST(BufferedMarkup, BeginTagEndingAtTheBufferEndSeeks) {
    const std::string tag = "<begin_tag type='MAIL_TO'>x<end_tag>";
    const size_t nameEnd = std::string("<begin_tag ").size();
    for (const int shift : {-1, 0, 1}) {
        SCOPED_TRACE(shift);
        const size_t lead = static_cast<size_t>(2048 - static_cast<int>(nameEnd) + shift);
        Session s(std::string(lead, 'a') + tag);
        s.stream.ClearLog();
        const std::vector<Call> body = s.Body();
        ASSERT_GE(body.size(), 4u);
        const std::vector<Call> tail(body.end() - 5, body.end());
        EXPECT_CALLS(tail, (std::vector<Call>{FieldId(79466), FieldKind(), FieldBegin(0, 79466),
                                              Char('x'), FieldEnd(0)}));
        size_t seeksThere = 0;
        for (const StreamOp& op : s.stream.log)
            if (op.kind == StreamOp::Seek && op.arg2 == 2048) ++seeksThere;
        EXPECT_EQ(seeksThere, shift == 0 ? 1u : 0u);
    }
}

}  // namespace
