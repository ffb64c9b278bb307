// The markup lexer on its own: tag codes with their flags, attributes with
// their limits, the skip through '>', entities, and in every case where
// the reader stands afterwards. Also the field lookup that the element
// handler makes, against the public header's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fields/field_table.h"
#include "fields/lexer.h"
#include "fields/tag_table.h"
#include "lexer_calls.h"
#include "memory_stream.h"
#include "stream/stream_reader.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

// A reader over `bytes`, released at the end of the test.
struct Input {
    explicit Input(const std::string& bytes) : stream(bytes), r(ff::ReaderCreate(stream.host())) {}
    ~Input() { ff::ReaderRelease(r); }
    // Counts the bytes taken so far, so it has to be read before Rest(), which drains the reader.
    uint32_t Pos() const { return ff::Position(r); }
    // What is left, up to the end of input.
    std::string Rest() {
        std::string s;
        // The byte is held in 16 bits so that the end marker stays apart from every byte value;
        // 0x00 and 0xFF in the input are kept as content.
        for (uint16_t c = ff::Get(r); c != ff::kEndOfInput; c = ff::Get(r)) s.push_back(static_cast<char>(c));
        return s;
    }
    // Declared before r, because r is created from stream.host() and members are constructed in
    // declaration order. The destructor body releases the reader while the stream still exists.
    MemoryStream stream;
    StreamReader* r;
};

struct TagCase {
    std::string after;  // the bytes after the '<'
    // The tag's number in the low bits, 0x80000000 for a leading '/' and 0x40000000 for a trailing
    // one: "/p/>" gives 0x80000000 + 0x40000000 + 1 = 0xC0000001. An unknown name gives plain 0
    // with no flags, as "/foo/>" shows.
    uint32_t code;
    std::string rest;   // what ReadTag leaves in the input
};

TEST(ReadTag, CodesFlagsAndWhereTheNameEnds) {
    // Lengths around the 30-byte cut of a name. After 29 bytes the lexer still sees what follows,
    // so a '/' there is consumed; after 30 it stops at once, so "/>" stays whole, and of 35 bytes
    // the last five are left.
    const std::string l29(29, 'q'), l30(30, 'q'), l35(35, 'q');
    const TagCase cases[] = {
        {"p>", 1, ">"},
        {"/p>", 0x80000001u, ">"},
        {"p/>", 0x40000001u, ">"},
        {"/p/>", 0xC0000001u, ">"},
        {"begin_tag/>", 0x40000002u, ">"},
        {"begin_tag type='x'>", 2, "type='x'>"},
        {"end_tag>", 3, ">"},
        {"/end_tag>", 0x80000003u, ">"},
        {"/begin_tag>", 0x80000002u, ">"},
        {"P>", 0, ">"},
        {"/foo>", 0, ">"},
        {"/foo/>", 0, ">"},
        {" p>", 0, "p>"},
        {"\tp>", 0, "p>"},
        {"\r\n", 0, "\n"},
        {">", 0, ">"},
        {"/>", 0, ">"},
        {"//p>", 0, "p>"},  // the second '/' ends an empty name
        {"p", 1, ""},
        {"/p", 0x80000001u, ""},
        {"", 0, ""},
        {"p\nx>", 1, "x>"},
        {"p x='1'>", 1, "x='1'>"},
        {"p\0zz>"s, 1, ">"},
        {"end_tag\0/>"s, 0x40000003u, ">"},
        {"\0p>"s, 0, ">"},
        {"begin_tagx>", 0, ">"},
        {"begin_ta>", 0, ">"},
        {"p=1>", 0, ">"},
        {l29 + ">", 0, ">"},
        {l30 + ">", 0, ">"},          // the '>' is not got
        {l35 + ">", 0, "qqqqq>"},     // 30 form the name
        {"/" + l30 + "/>", 0, "/>"},  // the name ends before the '/'
        {std::string(29, 'q') + "/>", 0, ">"},
        {"p" + std::string(29, 'q') + ">", 0, ">"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE("<" + c.after);
        Input in(c.after);
        EXPECT_EQ(ReadTagCode(in.r, 0), c.code);
        // Checked for unknown names too: whatever the code, the caller goes on reading from this
        // point.
        EXPECT_EQ(in.Rest(), c.rest);
    }
}

TEST(ReadTag, TheSelectedTableDecides) {
    // Only index 0 recognises the three names; the neighbouring, a larger and the highest index
    // all have to give 0 for them.
    for (const uint16_t index : {uint16_t{1}, uint16_t{2}, uint16_t{7}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(index);
        for (const char* tag : {"p>", "/p>", "begin_tag>", "end_tag/>", "/p/>"}) {
            Input in(tag);
            EXPECT_EQ(ReadTagCode(in.r, index), 0u) << tag;
            // The table decides the code alone. The name and its slashes are consumed just as with
            // table 0, so "end_tag/>" still leaves only the '>'.
            EXPECT_EQ(in.Rest(), ">");
        }
    }
    // The index is read at every call.
    ProcSaveData save = WithTagTable(1);
    Input in("p>p>");
    uint32_t position;
    EXPECT_EQ(ff::ReadTag(in.r, &save, &position), 0u);
    // The first call leaves its '>' in the input; taking it here puts the second call at the start
    // of the second "p".
    ff::Get(in.r);
    save.tagTableIndex = 0;
    EXPECT_EQ(ff::ReadTag(in.r, &save, &position), 1u);
}

struct AttrCase {
    const char* label;
    std::string bytes;
    // 1 when a whole attribute was read, 0 when not. With 0 the buffers hold nothing to rely on.
    int result;
    std::string name, value;  // compared when result is 1
    // Compared for failures as well, since a failed read does not go back: "type=MAIL_TO>" has
    // lost its 'M', which was taken where a quote was due, while a '/' or '>' that stops the read
    // stays in the input.
    std::string rest;
};

// Reads one attribute of each case and checks the result, the name and
// value stored, and what is left in the input.
template <size_t N>
void CheckAttributes(const AttrCase (&cases)[N]) {
    for (const AttrCase& c : cases) {
        SCOPED_TRACE(c.label);
        Input in(c.bytes);
        // Fresh, unset buffers for each case; they are looked at only after a result of 1.
        char name[ff::kAttrNameBuffer];
        char value[ff::kAttrValueBuffer];
        const int got = ReadAttribute(name, value, in.r);
        EXPECT_EQ(got, c.result);
        if (got == 1 && c.result == 1) {
            // Building the string from a char pointer stops at the first 0x00, so "ty\0pe"
            // compares as "ty" although all five bytes were consumed.
            EXPECT_EQ(std::string(name), c.name);
            EXPECT_EQ(std::string(value), c.value);
        }
        EXPECT_EQ(in.Rest(), c.rest);
    }
}

TEST(ReadAttribute, FormsQuotesAndBlanks) {
    // Blanks are dropped up to the '=', even inside the name, but the byte right after '=' must be
    // a quote. Which quote opened the value is not remembered, so the first of either kind ends
    // it: a="it's"> yields "it" and leaves s">.
    const AttrCase cases[] = {
        {"single quotes", "type='MAIL_TO'>", 1, "type", "MAIL_TO", ">"},
        {"double quotes", "type=\"MAIL_TO\">", 1, "type", "MAIL_TO", ">"},
        {"quotes need not match", "type='MAIL_TO\" x", 1, "type", "MAIL_TO", " x"},
        {"nor the other way", "type=\"MAIL_TO' x", 1, "type", "MAIL_TO", " x"},
        {"an apostrophe ends a double-quoted value", "a=\"it's\">", 1, "a", "it", "s\">"},
        {"empty value", "a=''b", 1, "a", "", "b"},
        {"empty name", "='v'", 1, "", "v", ""},
        {"unquoted", "type=MAIL_TO>", 0, "", "", "AIL_TO>"},
        {"blank after '='", "type = 'MAIL_TO'", 0, "", "", "'MAIL_TO'"},
        {"blank before '='", "type ='MAIL_TO'", 1, "type", "MAIL_TO", ""},
        {"blank inside the name", "ty pe='MAIL_TO'", 1, "type", "MAIL_TO", ""},
        {"every blank kind", "\t\r\n t\ty\rp\ne ='v'", 1, "type", "v", ""},
        {"leading blanks", "   id='1' type='x'", 1, "id", "1", " type='x'"},
        {"no blank between attributes", "a='1'b='2'", 1, "a", "1", "b='2'"},
        {"blanks inside a value stay", "a=' x\ty '", 1, "a", " x\ty ", ""},
        {"'/' where a name is due", "/ type='x'>", 0, "", "", "/ type='x'>"},
        {"'>' where a name is due", ">", 0, "", "", ">"},
        {"'/' inside a name", "ty/pe='x'", 0, "", "", "/pe='x'"},
        {"end of input in the name", "typ", 0, "", "", ""},
        {"end of input at the quote", "type=", 0, "", "", ""},
        {"'>' in a value", "type='a>b'>", 0, "", "", ">b'>"},
        {"end of input in a value", "type='MAIL_TO", 0, "", "", ""},
        {"'=' inside a value", "a='x=y'", 1, "a", "x=y", ""},
        {"'<' inside a value", "a='<p>'", 0, "", "", ">'"},
        {"0x00 ends the name for comparison", "ty\0pe='MAIL_TO'"s, 1, "ty", "MAIL_TO", ""},
        {"bytes after the 0x00 still consumed", "type\0xyz='MAIL_TO'z"s, 1, "type", "MAIL_TO", "z"},
        {"0x00 ends the value for comparison", "type='MAIL_TO\0junk'z"s, 1, "type", "MAIL_TO", "z"},
        {"raw non-ASCII bytes", "n\xC3\xA9='\xE2\x82\xAC'", 1, "n\xC3\xA9", "\xE2\x82\xAC", ""},
    };
    CheckAttributes(cases);
}

TEST(ReadAttribute, EntitiesInValues) {
    // An entity is decoded before the test for the closing quote, and it takes a fixed number of
    // bytes whatever they are. In '&am' b='c' the entity takes "am", the quote and the blank; the
    // value goes on with "b=" and ends at the quote before the 'c'.
    const AttrCase cases[] = {
        {"amp", "a='x&amp;y'", 1, "a", "x&y", ""},
        {"all five", "a='&lt;&gt;&amp;&apos;&quot;'z", 1, "a", "<>&'\"", "z"},
        {"numeric not decoded", "a='&#95;'", 1, "a", "#95;", ""},
        {"an entity's quote does not end the value", "a='x&quot;y'", 1, "a", "x\"y", ""},
        {"an entity's '>' does not end the value", "a='&gt;'>", 1, "a", ">", ">"},
        {"an entity may eat the closing quote", "a='&am' b='c'", 1, "a", "&b=", "c'"},
        {"&< stores '<'", "a='&<'", 1, "a", "<", ""},
    };
    CheckAttributes(cases);
}

TEST(ReadAttribute, LengthLimits) {
    // The '=' counts towards the 45 bytes a name may take. After 44 letters it is the 45th and is
    // seen; after 45 letters the name is already full, so the '=' is taken as the opening quote
    // and the read fails.
    const std::string n44(44, 'n'), n45(45, 'n'), n50(50, 'n');
    // A value keeps 64 bytes, and what follows is dropped up to a quote, which is consumed, or a
    // '>', which stays. Once the value is full, the end of input is no failure either: 70 bytes
    // cut by the end give 1, 63 bytes give 0.
    const std::string v63(63, 'v'), v64(64, 'v'), v70(70, 'v');
    const AttrCase cases[] = {
        {"name of 44 with '='", n44 + "='x'", 1, n44, "x", ""},
        {"name of 45 with '='", n45 + "='x'", 0, "", "", "'x'"},
        {"name of 45 then the quote", n45 + "'x'", 1, n45, "x", ""},
        {"name of 50: the 46th taken as the quote", n50 + "'x'", 0, "", "", "nnnn'x'"},
        {"blanks are not counted", std::string(44, 'n') + "   ='x'", 1, n44, "x", ""},
        {"value of 63", "a='" + v63 + "'z", 1, "a", v63, "z"},
        {"value of 64", "a='" + v64 + "'z", 1, "a", v64, "z"},
        {"value of 70 with its quote", "a='" + v70 + "'z", 1, "a", v64, "z"},
        {"value of 70 ended by the other quote", "a='" + v70 + "\"z", 1, "a", v64, "z"},
        {"value of 70 then '>'", "a='" + v70 + ">z", 1, "a", v64, ">z"},
        {"value of 70 then the end", "a='" + v70, 1, "a", v64, ""},
        {"the rest of a long value is not decoded", "a='" + v64 + "&quot;x'z", 1, "a", v64, "z"},
        {"an entity's quote as the 64th ends at once", "a='" + v63 + "&quot;rest'z", 1, "a",
         v63 + "\"", "rest'z"},
        {"an entity's '>' as the 64th: its ';' pushed back", "a='" + v63 + "&gt;rest'z", 1, "a",
         v63 + ">", ";rest'z"},
        {"an entity's quote as the 63rd does not", "a='" + std::string(62, 'v') + "&quot;rest'z", 1,
         "a", std::string(62, 'v') + "\"r", "z"},
        {"value of 63 cut by the end", "a='" + v63, 0, "", "", ""},
    };
    CheckAttributes(cases);
}

TEST(ReadAttribute, OneAfterAnother) {
    Input in("id='1' type='MAIL_TO' type=\"MAIL_CC\"/>");
    char name[ff::kAttrNameBuffer];
    char value[ff::kAttrValueBuffer];
    const std::pair<std::string, std::string> want[] = {{"id", "1"}, {"type", "MAIL_TO"}, {"type", "MAIL_CC"}};
    for (const auto& [n, v] : want) {
        // A failed read must stop the test here, because the comparisons below would look at unset
        // or stale buffers.
        ASSERT_EQ(ReadAttribute(name, value, in.r), 1);
        EXPECT_EQ(name, n);
        EXPECT_EQ(value, v);
    }
    EXPECT_EQ(ReadAttribute(name, value, in.r), 0);
    EXPECT_EQ(in.Rest(), "/>");
}

TEST(SkipToTagEnd, ThroughTheFirstGreaterThan) {
    // Quotes mean nothing to the skip: in a='x>y'>z it stops after the '>' inside the value.
    const std::pair<std::string, std::string> cases[] = {
        {">x", "x"},
        {"a='x>y'>z", "y'>z"},
        {" type='MAIL_TO'>>", ">"},
        {"no end", ""},
        {"", ""},
    };
    for (const auto& [bytes, rest] : cases) {
        SCOPED_TRACE(bytes);
        Input in(bytes);
        ff::SkipToTagEnd(in.r);
        // The bytes consumed are the whole less the rest: 9 - 4 = 5 for a='x>y'>z. This comes
        // before Rest(), which moves the position.
        EXPECT_EQ(in.Pos(), bytes.size() - rest.size());
        EXPECT_EQ(in.Rest(), rest);
    }
    // At the end of input the reader stays there.
    Input in("abc");
    ff::SkipToTagEnd(in.r);
    EXPECT_EQ(ff::Get(in.r), ff::kEndOfInput);
    // The Get that met the end has not moved the position past the three bytes.
    EXPECT_EQ(in.Pos(), 3u);
}

TEST(DecodeEntity, CharactersAndConsumption) {
    struct Case {
        std::string after;  // the bytes after the '&'
        uint16_t ch;
        std::string rest;
    };
    const Case cases[] = {
        {"amp;x", '&', "x"},        {"apos;x", '\'', "x"},   {"gt;x", '>', "x"},
        {"lt;x", '<', "x"},         {"quot;x", '"', "x"},    {"amp x", '&', "x"},
        {"amp<p>", '&', "p>"},      {"am", '&', ""},         {"a", '\'', ""},
        {"aXYZb!", '\'', "!"},      {"#39;", '#', "39;"},    {"xyz;", 'x', "yz;"},
        {"Amp;", 'A', "mp;"},       {"<p>", '<', "p>"},      {"\n", '\n', ""},
        {"\xC3\xA9", 0xC3, "\xA9"}, {"", 0xFFFF, ""},        {"gg", '>', ""},
        {"q\0\0\0\0z"s, '"', "z"},  {"\0x"s, 0, "x"},
        // The twin's second byte after other first bytes, and other
        // second bytes after its first.
        {"Amp;xx", 'A', "mp;xx"},   {"gmp;x", '>', ";x"},    {"\0mxyz"s, 0, "mxyz"},
        {"amXYZ", '&', "Z"},        {"apXYZ!", '\'', "!"},  {"aMp;xy", '\'', "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("&" + c.after);
        // Nothing buffered yet: the byte-by-byte definition.
        Input bytewise(c.after);
        EXPECT_EQ(ff::DecodeEntity(bytewise.r), c.ch);
        EXPECT_EQ(bytewise.Rest(), c.rest);
        // The '&' got first, so that all the bytes after it are buffered:
        // the table form once five of them are there.
        Input buffered("&" + c.after);
        ASSERT_EQ(ff::Get(buffered.r), '&');
        EXPECT_EQ(ff::DecodeEntity(buffered.r), c.ch);
        EXPECT_EQ(buffered.Rest(), c.rest);
    }
}

// The element handler's lookup reads the public header's rows: each of
// them, found by its own name, is the row the header's id97 lookup gives,
// and every row is filled (a short table would leave empty rows at its
// end, whose empty name must find nothing).
TEST(FieldTableLookup, EveryRowOfThePublicTable) {
    // The same array and not an equal copy; the pointer comparisons below depend on it.
    EXPECT_EQ(ff::kFieldTable.rows, ff_properties);
    for (uint16_t i = 0; i < ff::kFieldTable.count; ++i) {
        const FfProperty& row = ff_properties[i];
        // Asserted, since strlen on a null name would crash the test.
        ASSERT_NE(row.name, nullptr) << "row " << i + 1;
        EXPECT_GT(std::strlen(row.name), 0u) << "row " << i + 1;
        // Compared by address, so two rows sharing a name would fail here, as two sharing an id97
        // would below.
        EXPECT_EQ(FindField(row.name), &row) << row.name;
        EXPECT_EQ(FindField(row.name), ff_property_by_name(row.name)) << row.name;
        EXPECT_EQ(ff_property_by_id97(row.id97), &row) << row.name;
    }
    EXPECT_EQ(FindField(""), nullptr);
    EXPECT_EQ(FindField("MAIL_INTERNET_ARTICLE_NUMBER"), nullptr);
}

}  // namespace
