// The tool's hand-written formatters against the straightforward forms
// they replace, on many values.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "event_lines.h"
#include "formats.h"

namespace {

using namespace fieldsdump;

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
                AppendUtf8(glyph, want);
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
        std::string drained;
        OutBuffer out(
            [&](std::string_view s) {
                drained += s;
                return true;
            },
            capacity);
        std::string want;
        for (uint32_t unit = 0x20; unit < 0x300; ++unit) {
            out.PutInPlace<events::kCharLineMax>(
                [&](char* at) { return events::CharLine(at, static_cast<uint16_t>(unit), unit); });
            want += Printf("char U+%04X '", unit);
            AppendUtf8(unit, want);
            want += "'\n";
        }
        ASSERT_TRUE(out.Flush());
        EXPECT_EQ(drained, want) << capacity;
    }
}

}  // namespace
