// A begin_tag's "type" value read in place must agree with ReadAttribute
// on the same bytes: where it takes them, the same value, length and
// reader position; where it does not, the reader untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "fields/lexer.h"
#include "memory_stream.h"
#include "stream/stream_reader.h"

using namespace fftest;
using namespace std::string_literals;

namespace {

struct Outcome {
    bool inPlace = false;
    std::string value;
    size_t length = 0;
    uint32_t position = 0;
};

// What ReadTypeInPlace gives on `bytes`, with the reader standing at
// their start and all of them buffered; and, when it takes them, checks
// ReadAttribute against it on a second reader.
Outcome Compare(const std::string& bytes) {
    Outcome got;
    MemoryStream stream(bytes);
    StreamReader* r = ff::ReaderCreate(stream.host());
    ff::Get(r);
    ff::PushBack(r);  // the bytes are buffered, the reader at 0
    const char* value = nullptr;
    got.inPlace = ff::ReadTypeInPlace(r, &value, &got.length);
    got.position = ff::Position(r);
    if (got.inPlace) got.value.assign(value, got.length);
    ff::ReaderRelease(r);

    if (!got.inPlace) {
        EXPECT_EQ(got.position, 0u) << "the reader moved";
        return got;
    }
    MemoryStream again(bytes);
    StreamReader* b = ff::ReaderCreate(again.host());
    char name[ff::kAttrNameBuffer];
    char stored[ff::kAttrValueBuffer];
    size_t length = 0;
    EXPECT_EQ(ff::ReadAttribute(name, stored, b, &length), 1);
    EXPECT_STREQ(name, "type");
    EXPECT_EQ(std::string(stored, length), got.value);
    EXPECT_EQ(std::strlen(stored), got.length);
    EXPECT_EQ(ff::Position(b), got.position);
    ff::ReaderRelease(b);
    return got;
}

const std::string kTail = "/>" + std::string(80, 'x');

TEST(TypeInPlace, TakesTheCommonFormsAndLeavesTheRest) {
    struct Case {
        std::string attribute;
        bool inPlace;
    };
    const Case cases[] = {
        {"type=\"MAIL_TO\"", true},
        {"type='MAIL_TO'", true},
        {"type=\"MAIL_TO'", true},  // either quote ends a value
        {"type=\"\"", true},
        {"type=\"caf\xC3\xA9\"", true},
        {"type=\"" + std::string(63, 'A') + "\"", true},
        {"type=\"" + std::string(64, 'A') + "\"", false},  // 64 bytes: cut, the rest consumed
        {"type=\"MAIL TO\"", true},  // blanks and digits are value bytes
        {"type=\"MAIL_TO \"", true},
        {"type=\"MAIL_2\"", true},
        {"type=\"MAIL\tTO\"", true},
        {"type=\"MAIL_&amp;\"", false},
        {"type=\"MAIL>\"", false},
        {"type=\"MAIL\0X\""s, false},
        {"type=MAIL_TO", false},
        {"type =\"MAIL_TO\"", false},
        {" type=\"MAIL_TO\"", false},
        {"Type=\"MAIL_TO\"", false},
        {"typ=\"MAIL_TO\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.attribute + "'");
        EXPECT_EQ(Compare(c.attribute + kTail).inPlace, c.inPlace);
    }
}

// It needs the value through its closing quote buffered, and no more.
// The mask the in-place read looks for the quote with. A wrong bit does
// not change what the read gives (a byte it flags wrongly is looked at
// alone, a quote it misses sends the value to ReadAttribute), so the
// mask is checked on its own: every byte value at every place, among
// bytes that are not flagged and among bytes that are.
TEST(TypeInPlace, BelowMaskFlagsExactlyTheBytesBelow0x40) {
    for (const uint8_t around : {uint8_t{'A'}, uint8_t{0x80}, uint8_t{0x3F}, uint8_t{0xFF}}) {
        for (int place = 0; place < 64; ++place) {
            for (int value = 0; value < 256; ++value) {
                uint8_t bytes[64];
                std::memset(bytes, around, sizeof bytes);
                bytes[place] = static_cast<uint8_t>(value);
                uint64_t want = 0;
                for (int i = 0; i < 64; ++i)
                    if (bytes[i] < 0x40) want |= uint64_t{1} << i;
                ASSERT_EQ(ff::BelowMask64(bytes), want) << "byte " << value << " at " << place << " among "
                                                        << int{around};
            }
        }
    }
}

TEST(TypeInPlace, NeedsTheClosingQuoteBuffered) {
    for (const std::string& attribute : {"type=\"MAIL_CC\""s, "type=\"\""s, "type='" + std::string(63, 'A') + "'"}) {
        SCOPED_TRACE(attribute);
        EXPECT_TRUE(Compare(attribute).inPlace);
        EXPECT_FALSE(Compare(attribute.substr(0, attribute.size() - 1)).inPlace);
    }
}

TEST(TypeInPlace, AgreesWithReadAttributeOnMixedValues) {
    std::mt19937 gen(11);
    const char alphabet[] = {'M', 'A', 'I', 'L', '_', 'z', '"', '\'', '&', '>', '\0', ' ', '0', '\x80', '\xFF', '='};
    size_t taken = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string attribute = gen() % 2 ? "type=\"" : "type='";
        for (size_t i = 0, n = gen() % 70; i < n; ++i) {
            // Mostly name bytes, so that many values end at a quote.
            attribute += gen() % 4 ? alphabet[gen() % 5] : alphabet[gen() % sizeof alphabet];
        }
        attribute += '"';
        SCOPED_TRACE(testing::PrintToString(attribute));
        if (Compare(attribute + kTail).inPlace) ++taken;
    }
    EXPECT_GT(taken, 500u);  // the in-place form was met often enough to count
}

}  // namespace
