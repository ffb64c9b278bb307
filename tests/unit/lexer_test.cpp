// The markup lexer seen through the exports: which tags act (codes with
// their closing and slash flags, the selected tag table), where a tag name
// ends (tagPos), and which attribute forms a "begin_tag" accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_stream.h"
#include "recording_host.h"
#include "session.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

std::vector<Call> Field(uint32_t id97, uint32_t id49, uint32_t seq = 0) {
    return {FieldId(id97), FieldKind(), FieldBegin(seq, id49)};
}

std::vector<Call> Cat(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Call> kTo = Field(79466, 79466);

struct Case {
    std::string bytes;
    std::vector<Call> body;
};

void CheckAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Session s(c.bytes);
        EXPECT_CALLS(s.Body(), c.body);
    }
}

TEST(Tags, CodesAndFlagsActAsTheyShould) {
    CheckAll({
        {"a<p>b", Chars(u"ab")},
        {"a</p>b", {Char('a'), Para(), Char('b')}},
        {"<p/>", {}},
        {"</p/>", {Para()}},
        {"</p >", {Para()}},
        {"</p\n>", {Para()}},
        {"</p\0junk>"s, {Para()}},
        {"</P>", {}},
        {"</pp>", {}},
        {"</ p>", {}},
        {"<end_tag>", {FieldEnd(0)}},
        {"<end_tag/>", {FieldEnd(0)}},
        {"<end_tag x='1'/>", {FieldEnd(0)}},
        {"</end_tag>", {}},
        {"</end_tag/>", {}},
        {"</begin_tag type='MAIL_TO'>", {}},
        {"<begin_tag/ type='MAIL_TO'>", kTo},
        {"<begin_tag/type='MAIL_TO'>", kTo},
        {"<Begin_Tag type='MAIL_TO'>", {}},
        {"<begin_tag\0xyz type='MAIL_TO'>"s, kTo},
        {"<e\0nd_tag>"s, {}},
        {"<begin_tag\ttype='MAIL_TO'>", kTo},
        {"<begin_tag\r\ntype='MAIL_TO'>", kTo},
        {"<>x", {Char('x')}},
        {"</>x", {Char('x')}},
        {"<font color='red'>x</font>", {Char('x')}},
        {"a <!-- c -->b", Chars(u"a b")},
        {"</p", {Para()}},
        {"<end_tag", {FieldEnd(0)}},
    });
}

// '<' followed by a blank: an empty name; the skip runs through the next
// '>', wherever it is.
TEST(Tags, LessThanAndABlankSkipsThroughTheNextGreaterThan) {
    CheckAll({
        {"if a < b and c > d", Chars(u"if a  d")},
        {"x < </p>y", Chars(u"x y")},
        {"< \n\n>z", Chars(u"z")},
        {"1 < 2", Chars(u"1 ")},
    });
}

// A tag name is cut after 30 bytes; tagPos is the offset just past what
// the name reading consumed.
TEST(Tags, WhereTheNameEnds) {
    struct Pos {
        std::string bytes;
        uint32_t tagPos;
    };
    const Pos cases[] = {
        {"<p>", 2},
        {"a<p>z", 3},
        {"xy</p>", 5},
        {"xy</p>z", 5},
        {"<p x>", 3},
        {"<p/>", 3},
        {"</p/>", 4},
        {"<p", 2},
        {"< p>", 2},
        {"<>", 1},
        {"<" + std::string(29, 'n') + ">", 30},
        {"<" + std::string(30, 'n') + ">", 31},
        {"<" + std::string(35, 'n') + ">", 31},
        {"<begin_tag type='MAIL_TO'>", 11},
        {"a<begin_tag type='MAIL_TO'>b", 12},
        {"a<begin_tag\ttype='MAIL_TO'/>b", 12},
        {"a<begin_tag>b", 11},
        {"a<begin_tags type='MAIL_TO'>b", 13},
        {"a<begin_taX type='MAIL_TO'>b", 12},
        {"a<end_tag/x>b", 10},
        {"<a>bc<end_tag>", 13},
        {"<a>bc<end_tag>d", 13},
        {"<a>bc<end_tag/>d", 14},
        {"<a>bc<end_tag />d", 14},
        {"<a>bc<end_tag/ >d", 14},
    };
    for (const Pos& c : cases) {
        SCOPED_TRACE(c.bytes);
        Session s(c.bytes);
        s.Read();
        EXPECT_EQ(s.Save().tagPos, c.tagPos);
        EXPECT_EQ(s.Save().streamPos, c.bytes.size());
    }
}

const char kAllTags[] = "<p>a</p><begin_tag type='MAIL_TO'>b<end_tag>c</p/>";

TEST(Tags, TheSelectedTableDecides) {
    {
        Session s(kAllTags);
        EXPECT_CALLS(s.Body(), Cat(Cat({Char('a'), Para()}, kTo),
                                   {Char('b'), FieldEnd(0), Char('c'), Para()}));
    }
    for (const uint16_t index : {uint16_t{1}, uint16_t{2}, uint16_t{7}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(index);
        Session s(kAllTags);
        s.SetTable(index);
        EXPECT_CALLS(s.Body(), Chars(u"abc"));
        EXPECT_EQ(s.Save().tagTableIndex, index);
        EXPECT_EQ(s.Save().fieldSeq, 0u);
    }
}

// tagTableIndex written back from inside a routine counts from the next tag.
TEST(Tags, TableChangedFromInsideARoutine) {
    Session s("</p><end_tag>x<end_tag></p>y<end_tag>");
    s.host.onCall = [&s](const Call& c) {
        ProcSaveData d{};
        VwGetData(&d, s.proc);
        if (c == Para()) d.tagTableIndex = 7;
        if (c == Char('x')) d.tagTableIndex = 0;
        VwSetData(&d, s.proc);
    };
    // The first end_tag and the second </p> fall while table 7 is chosen.
    EXPECT_CALLS(s.Body(), (std::vector<Call>{Para(), Char('x'), FieldEnd(0), Para(), Char('y')}));
}

// Attributes of a "begin_tag": which forms find the field.
TEST(Attributes, FormsThatFindTheField) {
    const std::string n44(44, 'n'), n45(45, 'n');
    const std::string v63(63, 'v'), v64(64, 'v'), v70(70, 'v');
    CheckAll({
        {"<begin_tag type='MAIL_TO'>", kTo},
        {"<begin_tag type=\"MAIL_TO\">", kTo},
        {"<begin_tag type='MAIL_TO\">", kTo},
        {"<begin_tag type=\"MAIL_TO'>", kTo},
        {"<begin_tag type=\"MAIL_TO's\">", kTo},
        {"<begin_tag type ='MAIL_TO'>", kTo},
        {"<begin_tag t y p e='MAIL_TO'>", kTo},
        {"<begin_tag  \t type\n='MAIL_TO' >", kTo},
        {"<begin_tag type='MAIL_TO'/>", kTo},
        {"<begin_tag id='1' type='MAIL_TO'>", kTo},
        {"<begin_tag id=\"7\"type='MAIL_TO'>", kTo},
        {"<begin_tag type='MAIL_CC' type='MAIL_TO'>", Field(79467, 79467)},
        {"<begin_tag type\0x='MAIL_TO'>"s, kTo},
        {"<begin_tag type='MAIL_TO\0x'>"s, kTo},
        // Long names and values of other attributes, then the type.
        {"<begin_tag " + n44 + "='v' type='MAIL_TO'>", kTo},
        {"<begin_tag " + n45 + "'v' type='MAIL_TO'>", kTo},
        {"<begin_tag a='" + v63 + "' type='MAIL_TO'>", kTo},
        {"<begin_tag a='" + v64 + "' type='MAIL_TO'>", kTo},
        {"<begin_tag a='" + v70 + "' type='MAIL_TO'>", kTo},
        {"<begin_tag a='" + v70 + "\" type='MAIL_TO'>", kTo},
        {"<begin_tag a='" + std::string(62, 'v') + "&quot;rest' type='MAIL_TO'>", kTo},
        {"<begin_tag a='&apos;' type='MAIL_TO'>", kTo},
        {"<begin_tag a='&gt;' type='MAIL_TO'>", kTo},
    });
}

TEST(Attributes, FormsThatDoNot) {
    const std::string n45(45, 'n');
    const std::string v63(63, 'v'), v70(70, 'v');
    CheckAll({
        {"<begin_tag>x", {Char('x')}},
        {"<begin_tag/>x", {Char('x')}},
        {"<begin_tag type=MAIL_TO>x", {Char('x')}},
        {"<begin_tag type = 'MAIL_TO'>x", {Char('x')}},
        {"<begin_tag TYPE='MAIL_TO'>x", {Char('x')}},
        {"<begin_tag types='MAIL_TO'>x", {Char('x')}},
        {"<begin_tag ty\0pe='MAIL_TO'>x"s, {Char('x')}},
        {"<begin_tag type='MAIL\0_TO'>x"s, {Char('x')}},
        {"<begin_tag type='mail_to'>x", {Char('x')}},
        {"<begin_tag type=' MAIL_TO'>x", {Char('x')}},
        {"<begin_tag type='MAIL_TO '>x", {Char('x')}},
        {"<begin_tag type='MAIL&#95;TO'>x", {Char('x')}},
        {"<begin_tag type=''>x", {Char('x')}},
        {"<begin_tag type='NOPE' type='MAIL_TO'>x", {Char('x')}},
        {"<begin_tag / type='MAIL_TO'>x", {Char('x')}},
        {"<begin_tag id type='MAIL_TO'>x", {Char('x')}},  // "idtype" then '='
        {"<begin_tag " + n45 + "='v' type='MAIL_TO'>x", {Char('x')}},
        // The rest of a long value runs to the next quote: the opening one
        // of the type's value.
        {"<begin_tag a='" + v70 + " type='MAIL_TO'>x", {Char('x')}},
        // A quote from an entity as the 64th character ends the value at
        // once; the rest of it then spoils the next attribute's name.
        {"<begin_tag a='" + v63 + "&quot;rest' type='MAIL_TO'>x", {Char('x')}},
        // Cut by the end of input.
        {"<begin_tag type='MAIL_TO", {}},
        {"<begin_tag type='MAIL_TO'", kTo},
    });
}

// The first '>' ends the tag even inside a quoted value; the rest is text.
TEST(Attributes, GreaterThanInsideAValue) {
    CheckAll({
        {"<begin_tag type='a>b'>c", Chars(u"b'>c")},
        {"<begin_tag type='MAIL_TO>'>c", Chars(u"'>c")},
        {"<begin_tag a='x>' type='MAIL_TO'>c", Chars(u"' type='MAIL_TO'>c")},
        // An entity reads over bytes, the '>' among them, before the skip.
        {"<begin_tag type='&g>x'>after", Chars(u"after")},
    });
}

}  // namespace
