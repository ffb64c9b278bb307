// The UTF-8 rule of the content, in one table: for every byte, the length
// of the sequence it leads and the payload bits it carries. The content
// loop's byte classes, its text run and its sequence decoder all read it.
//
// A lead byte C0-DF starts two bytes, E0-EF three, F0-F7 four (each
// keeping the low 7 - length bits); 00-7F stand alone; 80-BF
// (continuations met on their own) and F8-FF lead nothing.
#pragma once

#include <cstdint>

namespace ff {

struct Utf8Lead {
    uint8_t length;   // bytes of the sequence, 1 for ASCII, 0: no lead
    uint8_t payload;  // the mask of the bits the lead byte contributes
};

constexpr auto MakeUtf8Leads() noexcept {
    struct Table {
        Utf8Lead by[256];
    } t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t length = 0;
        if (b < 0x80) length = 1;
        else if (b >= 0xC0 && b < 0xE0) length = 2;
        else if (b >= 0xE0 && b < 0xF0) length = 3;
        else if (b >= 0xF0 && b < 0xF8) length = 4;
        const uint8_t payload = length > 1 ? static_cast<uint8_t>(0x7Fu >> length) : length == 1 ? 0x7Fu : 0u;
        t.by[b] = {length, payload};
    }
    return t;
}

inline constexpr auto kUtf8Leads = MakeUtf8Leads();

// 80-BF: the bytes after a lead, six payload bits each.
constexpr bool IsContinuation(uint16_t c) noexcept { return (c & 0xC0u) == 0x80u; }
constexpr uint32_t kContinuationPayload = 0x3Fu;

}  // namespace ff
