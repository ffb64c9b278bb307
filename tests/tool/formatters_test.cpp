// The output library's hand-written formatters against the
// straightforward forms they replace, on many values.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "fieldsfilter.hpp"
#include "output/copy_plain.h"
#include "output/event_lines.h"
#include "output/json_text.h"
#include "output/out_buffer.h"
#include "output/writer.h"

namespace {

using namespace fieldsfilter::output;

std::vector<uint32_t> Numbers() {
    std::vector<uint32_t> v;
    for (uint32_t n = 0; n < 2000; ++n) v.push_back(n);
    for (uint32_t p = 10; p <= 1000000000u; p *= 10)
        for (uint32_t d : {p - 1, p, p + 1}) v.push_back(d);
    v.push_back(UINT32_MAX);
    v.push_back(UINT32_MAX - 1);
    std::mt19937 rng(15);
    for (int i = 0; i < 20000; ++i) v.push_back(static_cast<uint32_t>(rng()) >> (rng() % 32));
    return v;
}

// An output buffer of `capacity` that drains into `bytes`.
struct Drained {
    explicit Drained(size_t capacity)
        : out(
              [this](std::string_view s) {
                  bytes += s;
                  return true;
              },
              capacity) {}
    std::string bytes;
    OutBuffer out;
};

// Finishes a writer and flushes its buffer into `drained.bytes`.
::testing::AssertionResult Finished(Writer& sink, Drained& drained) {
    std::string error;
    if (!sink.Finish(error)) return ::testing::AssertionFailure() << "Finish: " << error;
    if (!drained.out.Flush()) return ::testing::AssertionFailure() << "Flush failed";
    return ::testing::AssertionSuccess();
}

std::string Printf(const char* format, auto... values) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, format, values...);
    return std::string(line, static_cast<size_t>(n));
}

TEST(ToolFormatters, CharLinesAreThoseOfPrintf) {
    // Every code unit, without a glyph and with its own or a paired one.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        for (uint32_t glyph : {0u, unit, 0x10000u + unit, 0x10FFFFu - unit}) {
            std::string want = Printf("char U+%04X", unit);
            if (glyph != 0) {
                want += " '";
                fieldsfilter::Utf8Writer::Append(glyph, want);
                want += '\'';
            }
            want += '\n';
            char line[events::kCharLineMax + 8];
            const char* end = events::CharLine(line, static_cast<uint16_t>(unit), glyph);
            ASSERT_LE(static_cast<size_t>(end - line), events::kCharLineMax);
            ASSERT_EQ(std::string(static_cast<const char*>(line), end), want) << unit << " " << glyph;
        }
    }
}

TEST(ToolFormatters, NumberLinesAreThoseOfPrintf) {
    const std::vector<uint32_t> numbers = Numbers();
    for (const char* head : {"para answer=", "field-end seq=", "end answer="}) {
        for (uint32_t n : numbers) {
            char line[64];
            const char* end = events::NumberLine(line, head, n);
            ASSERT_LE(static_cast<size_t>(end - line), std::string(head).size() + events::kNumberMax);
            ASSERT_EQ(std::string(static_cast<const char*>(line), end), Printf("%s%u\n", head, n));
        }
    }
    std::mt19937 rng(97);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const uint32_t seq = numbers[i], id97 = numbers[rng() % numbers.size()], id49 = numbers[(i * 7) % numbers.size()];
        char line[events::kFieldBeginHeadMax + 8];
        const char* end = events::FieldBeginHead(line, seq, id97, id49);
        ASSERT_LE(static_cast<size_t>(end - line), events::kFieldBeginHeadMax);
        ASSERT_EQ(std::string(static_cast<const char*>(line), end), Printf("field-begin seq=%u id97=%u id49=%u name=", seq, id97, id49));
    }
}

// A line written in place goes out whole, also through a buffer smaller
// than the line and across the buffer's end.
TEST(ToolFormatters, InPlaceLinesCrossTheBufferWhole) {
    for (size_t capacity : {size_t{1}, size_t{7}, size_t{19}, size_t{20}, size_t{64}}) {
        Drained drained(capacity);
        OutBuffer& out = drained.out;
        std::string want;
        for (uint32_t unit = 0x20; unit < 0x300; ++unit) {
            out.PutInPlace<events::kCharLineMax>(
                [&](char* at) { return events::CharLine(at, static_cast<uint16_t>(unit), unit); });
            want += Printf("char U+%04X '", unit);
            fieldsfilter::Utf8Writer::Append(unit, want);
            want += "'\n";
        }
        ASSERT_TRUE(out.Flush());
        EXPECT_EQ(drained.bytes, want) << capacity;
    }
}

// What a sink makes of `units`, handed on in runs of `cut` units (0: all
// in one), with a paragraph break after every 700 units and a field around
// the units 100 to 250.
std::string Through(Format format, const std::u16string& units, size_t cut, size_t capacity) {
    Drained drained(capacity);
    OutBuffer& out = drained.out;
    auto sink = MakeWriter(format, out);
    size_t at = 0;
    auto upTo = [&](size_t to) {
        while (at < to) {
            const size_t n = cut == 0 ? to - at : std::min(cut, to - at);
            sink->OnText(std::u16string_view(units).substr(at, n));
            at += n;
        }
    };
    for (size_t next = 0; at < units.size();) {
        next = std::min(units.size(), next + 700);
        if (at < 100 && next > 100) {
            upTo(100);
            sink->OnFieldBegin(0, 79469, 79469);
            upTo(250);
            sink->OnFieldEnd(0);
        }
        upTo(next);
        sink->OnParagraph(0);
    }
    sink->OnEnd(0);
    std::string error;
    EXPECT_TRUE(sink->Finish(error)) << error;
    EXPECT_TRUE(out.Flush());
    return drained.bytes;
}

}  // namespace

// Runs are the session's gathering of one-unit calls: where they are cut,
// and where the output buffer's end falls, must not show in any format.
// The units mix ASCII, 2- and 3-byte characters, pairs, lone halves,
// controls and the characters JSON escapes.
TEST(ToolFormatters, OutputDoesNotDependOnHowTextIsCut) {
    std::u16string units;
    std::mt19937 rng(4);
    const char16_t kOdd[] = {u'"', u'\\', 0x01, 0x1F, 0x7F, 0xE9, 0x20AC, 0xFFFE, 0xD800, 0xDC00};
    while (units.size() < 3000) {
        const auto pick = static_cast<unsigned>(rng() % 10);
        if (pick < 6) units += static_cast<char16_t>(0x20 + rng() % 0x5F);
        else if (pick < 8) units += kOdd[rng() % std::size(kOdd)];
        else units += u"\U0001F600";
    }
    // The text, as the unit-at-a-time writer makes it.
    std::string text;
    fieldsfilter::Utf8Writer utf8;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 100 || i == 250) utf8.Flush(text);
        utf8.Put(static_cast<uint16_t>(units[i]), text);
        if (i % 700 == 699 || i + 1 == units.size()) {
            utf8.Flush(text);
            text += '\n';
        }
    }
    EXPECT_EQ(Through(Format::kText, units, 0, OutBuffer::kDefaultCapacity), text);
    for (Format format : {Format::kText, Format::kEvents, Format::kJson}) {
        SCOPED_TRACE(Extension(format));
        const std::string whole = Through(format, units, 0, OutBuffer::kDefaultCapacity);
        ASSERT_GT(whole.size(), units.size());
        for (size_t cut : {1u, 2u, 3u, 5u, 64u, 511u, 512u, 513u})
            for (size_t capacity : {size_t{1}, size_t{3}, size_t{100}, OutBuffer::kDefaultCapacity})
                ASSERT_EQ(Through(format, units, cut, capacity), whole) << cut << " " << capacity;
    }
}

// A surrogate pair with any other event between its halves is two lone
// halves, U+FFFD each, in the text and in the json alike: a field's end
// with no field open (which json has nothing to close for) included.
TEST(ToolFormatters, AnEventBetweenTheHalvesOfAPairEndsIt) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string joined = "\xF0\x9F\x98\x80";
    const struct {
        const char* between;
        bool inField;  // the high half inside a field the event ends
    } kCases[] = {{"a field's end with none open", false},
                  {"a paragraph break", false},
                  {"a field's begin", false},
                  {"the end of the field it is in", true}};
    for (const auto& c : kCases) {
        for (Format format : {Format::kText, Format::kJson}) {
            SCOPED_TRACE(std::string(c.between) + ", " + Extension(format));
            Drained drained(OutBuffer::kDefaultCapacity);
            auto sink = MakeWriter(format, drained.out);
            const std::string_view between(c.between);
            if (c.inField) sink->OnFieldBegin(1, 79469, 79469);
            sink->OnChar(0xD83D);
            if (between == "a paragraph break") sink->OnParagraph(0);
            else if (between == "a field's begin") sink->OnFieldBegin(2, 79469, 79469);
            else sink->OnFieldEnd(c.inField ? 1 : 7);
            sink->OnChar(0xDE00);
            sink->OnEnd(0);
            ASSERT_TRUE(Finished(*sink, drained));
            const std::string& bytes = drained.bytes;
            EXPECT_EQ(bytes.find(joined), std::string::npos) << bytes;
            const size_t first = bytes.find(fffd);
            ASSERT_NE(first, std::string::npos) << bytes;
            EXPECT_NE(bytes.find(fffd, first + fffd.size()), std::string::npos) << bytes;
        }
    }
}

// A field's numbers at their longest (ten digits each) go into json whole;
// the field's head is formatted in place, in a buffer sized for them.
TEST(ToolFormatters, JsonFieldsTakeTenDigitNumbers) {
    Drained drained(OutBuffer::kDefaultCapacity);
    auto sink = MakeWriter(Format::kJson, drained.out);
    sink->OnFieldBegin(UINT32_MAX, UINT32_MAX - 1, 4000000000u);
    sink->OnChar(u'x');
    sink->OnFieldEnd(UINT32_MAX);
    sink->OnEnd(0);
    ASSERT_TRUE(Finished(*sink, drained));
    const auto doc = nlohmann::json::parse(drained.bytes);
    ASSERT_EQ(doc.at("fields").size(), 1u);
    const auto& field = doc.at("fields").at(0);
    EXPECT_EQ(field.at("seq"), UINT32_MAX);
    EXPECT_EQ(field.at("id97"), UINT32_MAX - 1);
    EXPECT_EQ(field.at("id49"), 4000000000u);
    EXPECT_EQ(field.at("text"), "x");
    EXPECT_EQ(doc.at("properties").at("id97:4294967294"), nlohmann::json::array({"x"}));
}

// The block-at-a-time forms of the plain-text rules against the rules
// themselves: json's Unescaped (one definition, for bytes) and ASCII.
namespace {

// A sink with a fixed room, as CopyPlain sees an OutBuffer or a Spool;
// bytes past the room are there to show a write beyond it.
struct FixedRoom {
    explicit FixedRoom(size_t n) : bytes(n + 32, '\x7E'), room(n) {}
    char* Room(size_t& r) {
        r = room;
        return bytes.data();
    }
    void Used(char* end) { used = static_cast<size_t>(end - bytes.data()); }
    std::string bytes;
    size_t room;
    size_t used = 0;
};

bool JsonPlainByRule(uint32_t unit) { return unit < 0x80 && json::Unescaped(unit); }
bool AsciiByRule(uint32_t unit) { return unit < 0x80; }

// CopyPlain over `units` (char16_t or char) with `room` bytes free: the
// bytes written and the units taken must be the plain lead that the rule,
// unit by unit, gives (at most the room, at least nothing).
template <class Unit, class Plain>
void ExpectPlainLead(const std::basic_string<Unit>& units, size_t room, Plain plain, bool (*rule)(uint32_t)) {
    size_t lead = 0;
    while (lead < units.size() && lead < room && rule(static_cast<std::make_unsigned_t<Unit>>(units[lead]))) ++lead;
    FixedRoom out(room);
    const Unit* u = units.data();
    const std::string_view wrote = CopyPlain(u, units.data() + units.size(), out, plain);
    ASSERT_EQ(static_cast<size_t>(u - units.data()), lead) << "room " << room;
    ASSERT_EQ(wrote.size(), lead);
    ASSERT_EQ(out.used, lead);
    for (size_t i = 0; i < lead; ++i) ASSERT_EQ(static_cast<unsigned char>(wrote[i]), units[i]) << i;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Every value of `Unit` at every place of a block of 16 bytes otherwise
// plain: the block's mask marks exactly the units the rule lets through
// (sizeof(Unit) bits of the mask a unit).
template <class Unit>
void CheckPlainBlocks() {
    constexpr int kUnits = 16 / sizeof(Unit), kBits = sizeof(Unit), kOne = (1 << kBits) - 1;
    constexpr uint32_t kLast = (1u << (8 * sizeof(Unit))) - 1;
    for (uint32_t c = 0; c <= kLast; ++c) {
        for (int place = 0; place < kUnits; ++place) {
            Unit block[kUnits];
            for (int i = 0; i < kUnits; ++i) block[i] = static_cast<Unit>('a' + i);
            block[place] = static_cast<Unit>(c);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
            int json, ascii;
            if constexpr (sizeof(Unit) == 2) {
                json = json::PlainUnits::Units8(v);
                ascii = AsciiUnits::Units8(v);
            } else {
                json = json::PlainUnits::Bytes16(v);
                ascii = AsciiUnits::Bytes16(v);
            }
            const int others = 0xFFFF & ~(kOne << (kBits * place));
            ASSERT_EQ(json & others, others) << c;
            ASSERT_EQ((json >> (kBits * place)) & kOne, JsonPlainByRule(c) ? kOne : 0)
                << std::hex << c << " at " << place;
            ASSERT_EQ((ascii >> (kBits * place)) & kOne, AsciiByRule(c) ? kOne : 0)
                << std::hex << c << " at " << place;
            ASSERT_EQ(json::PlainUnits{}(static_cast<Unit>(c)), JsonPlainByRule(c)) << c;
        }
    }
}

}  // namespace

// Eight UTF-16 units and sixteen bytes at a time, against the one rule.
TEST(ToolFormatters, PlainBlocksFollowTheRules) {
    CheckPlainBlocks<char16_t>();
    CheckPlainBlocks<char>();
}
#endif

// CopyPlain takes the plain lead of its units and no more: a unit that is
// not plain at each place across two or three blocks (8 units, 16 bytes),
// runs that end inside a block or at its edge, and less room than units.
TEST(ToolFormatters, CopyPlainTakesThePlainLead) {
    const char16_t kStops[] = {0x00, 0x1F, u'"', u'\\', 0x7F, 0x80, 0xE9, 0x2028, 0xD83D, 0xFFFF};
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
        for (size_t place = 0; place <= length; ++place) {
            for (char16_t stop : kStops) {
                std::u16string units;
                for (size_t i = 0; i < length; ++i) units += static_cast<char16_t>(0x20 + (i * 7) % 0x5F);
                if (place < length) units[place] = stop;
                std::string bytes;
                for (char16_t c : units) bytes += static_cast<char>(c);  // cut to a byte: tests only the lead
                for (size_t room : {length, length + 8, place, place + 1, size_t{5}, size_t{9}}) {
                    SCOPED_TRACE(testing::Message() << "length " << length << " place " << place << " unit "
                                                    << std::hex << static_cast<unsigned>(stop));
                    if (room == 0) continue;  // CopyPlain is given room
                    ExpectPlainLead(units, room, json::PlainUnits{}, JsonPlainByRule);
                    ExpectPlainLead(units, room, AsciiUnits{}, AsciiByRule);
                    ExpectPlainLead(bytes, room, json::PlainUnits{}, JsonPlainByRule);
                    ExpectPlainLead(bytes, room, AsciiUnits{}, AsciiByRule);
                }
            }
        }
    }
}

// Text that json escapes, at every place of a field's text and of a
// paragraph (across the blocks CopyPlain takes), through OnText and
// through OnAscii: the json holds the text as it was, laid out as
// nlohmann-json prints it (whose escapes are the format's).
TEST(ToolFormatters, JsonTextIsEscapedAtEveryPlace) {
    std::vector<std::u16string> specials;
    for (char16_t c = 0; c < 0x80; ++c) specials.push_back(std::u16string(1, c));
    specials.push_back(u"\"\\");
    specials.push_back(u"\n\t\x01");
    specials.push_back(u"\u00E9");
    specials.push_back(u"\U0001F600");
    for (const std::u16string& special : specials) {
        for (size_t place = 0; place <= 34; ++place) {
            std::u16string units(place, u'a');
            units += special;
            units += std::u16string(34 - place, u'b');
            std::string utf8;
            fieldsfilter::Utf8Writer writer;
            for (char16_t c : units) writer.Put(static_cast<uint16_t>(c), utf8);
            writer.Flush(utf8);
            const bool ascii = std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; });
            for (bool asBytes : {false, true}) {
                if (asBytes && !ascii) continue;
                SCOPED_TRACE(testing::Message() << "unit " << static_cast<unsigned>(special[0]) << " place " << place
                                                << (asBytes ? " as bytes" : " as units"));
                Drained drained(OutBuffer::kDefaultCapacity);
                auto sink = MakeWriter(Format::kJson, drained.out);
                auto text = [&] {
                    if (!asBytes) return sink->OnText(units);
                    const std::string bytes(units.begin(), units.end());
                    sink->OnAscii(bytes);
                };
                sink->OnFieldBegin(1, 79469, 79469);
                text();
                sink->OnFieldEnd(1);
                text();
                sink->OnEnd(0);
                ASSERT_TRUE(Finished(*sink, drained));
                const auto doc = nlohmann::ordered_json::parse(drained.bytes);
                ASSERT_EQ(doc.at("fields").at(0).at("text"), utf8);
                ASSERT_EQ(doc.at("body").at(0), utf8);
                ASSERT_EQ(drained.bytes, doc.dump(2) + "\n");
            }
        }
    }
}

// json with its parts kept in memory writes the bytes it writes with them
// in scratch files: a document whose spools fill many chunks and blocks,
// through buffers smaller and larger than the pieces they are read in.
TEST(ToolFormatters, JsonKeptInMemoryWritesTheSameBytes) {
    const auto write = [](Spool::Keep keep, size_t capacity) {
        Drained drained(capacity);
        auto sink = MakeJsonWriter(drained.out, keep);
        std::mt19937 rng(20);
        const uint32_t kIds[] = {79469, 1, 2, 4000000000u};
        for (uint32_t seq = 0; seq < 20000; ++seq) {
            sink->OnFieldBegin(seq, kIds[rng() % 4], 7);
            const std::string text(rng() % 120, static_cast<char>('a' + seq % 26));
            sink->OnAscii(text);
            sink->OnChar(u'"');
            sink->OnChar(0xE9);
            sink->OnFieldEnd(seq);
            sink->OnAscii(std::string(rng() % 60, 'p'));
            if (seq % 100 == 0) sink->OnParagraph(0);
        }
        sink->OnEnd(0);
        std::string error;
        EXPECT_TRUE(sink->Finish(error)) << error;
        EXPECT_TRUE(drained.out.Flush());
        return drained.bytes;
    };
    const std::string files = write(Spool::Keep::kScratchFile, OutBuffer::kDefaultCapacity);
    ASSERT_GT(files.size(), 4u * Spool::kChunk);
    for (size_t capacity : {size_t{7}, size_t{4096}, OutBuffer::kDefaultCapacity, size_t{8} << 20})
        EXPECT_TRUE(write(Spool::Keep::kMemory, capacity) == files) << capacity;
    EXPECT_TRUE(write(Spool::Keep::kScratchFile, 7) == files);
}

// A field's head is made from lines kept for its id: fields of one id97
// with id49s that change, and ids that come back after others (the table
// of ids growing past its first size), each carry their own numbers.
TEST(ToolFormatters, JsonFieldHeadsCarryEachFieldsNumbers) {
    Drained drained(OutBuffer::kDefaultCapacity);
    auto sink = MakeWriter(Format::kJson, drained.out);
    struct Ids {
        uint32_t id97, id49;
    };
    std::vector<Ids> want;
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t id97 = i % 3 == 0 ? 79469 : 1000 + (i * 7) % 100;  // 100 ids besides a named one
        const uint32_t id49 = i % 5 == 0 ? 4000000000u : i % 2;
        want.push_back({id97, id49});
        sink->OnFieldBegin(i, id97, id49);
        sink->OnChar(u'x');
        sink->OnFieldEnd(i);
    }
    sink->OnEnd(0);
    ASSERT_TRUE(Finished(*sink, drained));
    const auto doc = nlohmann::json::parse(drained.bytes);
    ASSERT_EQ(doc.at("fields").size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& field = doc.at("fields").at(i);
        EXPECT_EQ(field.at("seq"), i);
        EXPECT_EQ(field.at("id97"), want[i].id97) << i;
        EXPECT_EQ(field.at("id49"), want[i].id49) << i;
        EXPECT_EQ(field.at("name").is_null(), want[i].id97 != 79469) << i;
    }
    EXPECT_EQ(doc.at("properties").size(), 101u);
}
