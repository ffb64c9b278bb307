// Text inside a JSON string: which bytes go in as they are, the one rule,
// and its forms for CopyPlain (a unit or a byte, eight units or sixteen
// bytes at a time).
#pragma once

#include <cstdint>

#include "copy_plain.h"

namespace fieldsfilter::output::json {

// Whether a byte of UTF-8 text goes into a JSON string as it is: all but
// the quote, the backslash and the controls below U+0020, which JSON
// strings cannot hold. Bytes of other characters stay UTF-8.
constexpr bool Unescaped(unsigned byte) { return byte >= 0x20 && byte != '"' && byte != '\\'; }

// The units that go into a JSON string as the byte they are: ASCII that
// Unescaped lets through.
struct PlainUnits {
    constexpr bool operator()(char16_t c) const { return c < 0x80 && Unescaped(c); }
    constexpr bool operator()(char c) const {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && Unescaped(b);
    }
#if defined(__SSE2__)
    // Below 0x80, above 0x1F, not the quote nor the backslash. (The
    // compares are signed: a unit from 0x8000 on, or a byte from 0x80 on,
    // is below 0x20 to them, and out by the first test anyway.)
    static int Units8(__m128i v) {
        const __m128i printable = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x1F));
        const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                             _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
        return AsciiUnits::Units8(v) & _mm_movemask_epi8(_mm_andnot_si128(escaped, printable));
    }
    static int Bytes16(__m128i v) {
        const __m128i printable = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F));
        const __m128i escaped =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        return _mm_movemask_epi8(_mm_andnot_si128(escaped, printable));
    }
#endif
};

}  // namespace fieldsfilter::output::json
