// The value length that ReadAttribute reports for the field lookup, and
// the lookup by length: the length must be what strlen gives on the
// stored value (a 0x00 ends it for comparison) on the buffered path and on
// the byte-by-byte one, and the lookup by length must find what the
// lookup of the zero-terminated value finds, whatever follows the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fields/field_table.h"
#include "fields/lexer.h"
#include "lexer_calls.h"
#include "memory_stream.h"
#include "stream/stream_reader.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

struct LengthCase {
    std::string value;      // the bytes between the quotes
    size_t length;          // expected length for the lookup
    const char* field;      // the row it names, or null
};

TEST(ValueLength, MatchesTheStoredValueOnBothPaths) {
    const std::string to = "MAIL_TO";
    const LengthCase cases[] = {
        {"MAIL_TO", 7, "MAIL_TO"},
        {"", 0, nullptr},
        {"MAIL_TO\0XYZ"s, 7, "MAIL_TO"},
        {"MAIL_TO\0\0"s, 7, "MAIL_TO"},
        {"\0MAIL_TO"s, 0, nullptr},
        {"MAIL_T\0O"s, 6, nullptr},
        {"MAIL_INTERNET_ARTICLE_NUMBER ", 29, "MAIL_INTERNET_ARTICLE_NUMBER "},
        {"MAIL_INTERNET_ARTICLE_NUMBER", 28, nullptr},
        {"MAIL_C&amp;C", 8, nullptr},
        // An entity's character is stored like any other, 0x00 included.
        {"MAIL_CC&\0rest"s, 7, "MAIL_CC"},
        {"MAIL_BCC&apos;", 9, nullptr},
        // Overlong values: 64 bytes stored, the rest consumed.
        {std::string(64, 'M'), 64, nullptr},
        {std::string(70, 'M'), 64, nullptr},
        {to + '\0' + std::string(70, 'x'), 7, "MAIL_TO"},
        {std::string(64, 'M') + '\0' + "tail", 64, nullptr},
        {std::string(63, 'M') + '\0' + "tail", 63, nullptr},
        {to + std::string(57, ' ') + "MAIL_TO", 64, nullptr},
    };
    for (const uint32_t maxRead : {1u, 3u, 0u}) {  // 0: all bytes in one read
        for (const LengthCase& c : cases) {
            SCOPED_TRACE("read " + std::to_string(maxRead) + " value '" + c.value + "'");
            MemoryStream stream(" type='" + c.value + "' next='1'>" + std::string(200, ' '));
            if (maxRead != 0) stream.maxRead = maxRead;
            StreamReader* r = ff::ReaderCreate(stream.host());
            // Fill the buffer first, so that the buffered path can run.
            ASSERT_EQ(ff::Get(r), ' ');
            ff::PushBack(r);
            char name[ff::kAttrNameBuffer];
            char value[ff::kAttrValueBuffer];
            std::memset(value, 'Q', sizeof value);
            size_t length = 999;
            ASSERT_EQ(ff::ReadAttribute(name, value, r, &length), 1);
            EXPECT_STREQ(name, "type");
            EXPECT_EQ(length, std::strlen(value));
            EXPECT_EQ(length, c.length);
            const ff::FieldEntry* row = ff::FindField(value, length);
            EXPECT_EQ(row, FindField(value));
            if (c.field == nullptr) {
                EXPECT_EQ(row, nullptr);
            } else {
                ASSERT_NE(row, nullptr);
                EXPECT_STREQ(row->name, c.field);
            }
            // The reader stands after the closing quote either way.
            ASSERT_EQ(ff::ReadAttribute(name, value, r, &length), 1);
            EXPECT_STREQ(name, "next");
            EXPECT_EQ(length, 1u);
            ff::ReaderRelease(r);
        }
    }
}

// Attributes that begin like the common "type=" but go on otherwise: the
// buffered read gives what the byte-by-byte one gives, and leaves the
// reader at the same place.
TEST(ValueLength, TypeAttributeFormsAgreeAcrossPaths) {
    const std::string forms[] = {
        "type='MAIL_TO'>",  "type=\"MAIL_CC\"/>", "type=MAIL_TO'>", "type=>",
        "type='MAIL_TO>",   "type==''>",          "typex='a'>",     "type ='MAIL_TO'>",
        "type='&lt;'>",     "type=''>",           "type='\0'>"s,    "type=\"MAIL_TO'>",
    };
    const auto read = [](const std::string& bytes, uint32_t maxRead) {
        MemoryStream stream(bytes + std::string(100, ' '));
        stream.maxRead = maxRead;
        StreamReader* r = ff::ReaderCreate(stream.host());
        ff::Get(r);  // fills the buffer
        ff::PushBack(r);
        char name[ff::kAttrNameBuffer] = {};
        char value[ff::kAttrValueBuffer] = {};
        size_t length = 999;
        const int got = ff::ReadAttribute(name, value, r, &length);
        std::string out = std::to_string(got) + " @" + std::to_string(ff::Position(r));
        if (got == 1) out += " [" + std::string(name) + "]=[" + std::string(value) + "] " + std::to_string(length);
        ff::ReaderRelease(r);
        return out;
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(read(form, 0), read(form, 1));
    }
    EXPECT_EQ(read("type='MAIL_TO'>", 0), "1 @14 [type]=[MAIL_TO] 7");
    EXPECT_EQ(read("type=>", 0), "0 @6");  // the byte after the "=" is consumed
}

// The lookup by length reads only the bytes it is given: every row is
// found from a buffer with more name-like bytes after it, and no prefix
// of a name, nor the name with one more of the following bytes, finds a
// row that the public header's lookup would not (no row's name holds a
// zero byte, so bytes that do are no row).
TEST(FieldLookupByLength, OnlyTheGivenBytesCount) {
    const auto scan = [](const std::string& v) -> const FfProperty* {
        return v.find('\0') == std::string::npos ? ff_property_by_name(v.c_str()) : nullptr;
    };
    for (const FfProperty& row : ff_properties) {
        const std::string name = row.name;
        for (const std::string& after : {"_SIZE"s, "X"s, " "s, "\0"s}) {
            const std::string buffer = name + after;
            EXPECT_EQ(ff::FindField(buffer.data(), name.size()), &row) << name;
            for (size_t n = 0; n <= buffer.size(); ++n) {
                const std::string v = buffer.substr(0, n);
                EXPECT_EQ(ff::FindField(buffer.data(), n), scan(v))
                    << "'" << name << "' + '" << after << "' cut at " << n;
            }
        }
    }
    EXPECT_EQ(ff::FindField("", 0), nullptr);
    EXPECT_EQ(ff::FindField("MAIL_", 5), nullptr);
}

}  // namespace
