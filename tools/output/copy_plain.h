// Writing text into a buffer's free room in place: runs of units that go
// out as one byte each, and single code points as UTF-8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fieldsfilter.hpp"

namespace fieldsfilter::output {

// The units below 0x80, as `plain` for CopyPlain: copied eight at a time
// where SSE2 is there (most text is ASCII).
struct AsciiUnits {
    constexpr bool operator()(char16_t c) const { return c < 0x80; }
};

// Copies the units from `u` on while `plain(unit)` holds, a byte each,
// into the free room of `out` (an OutBuffer or a Spool), as far as it
// goes; at least one when the first is plain. Returns the bytes written;
// `u` moves past the units copied.
template <class Out, class Plain>
std::string_view CopyPlain(const char16_t*& u, const char16_t* end, Out& out, Plain plain) {
    size_t room = 0;
    char* const from = out.Room(room);
    char* at = from;
    char* const stop = at + std::min(room, static_cast<size_t>(end - u));
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Plain, AsciiUnits>) {
        const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
        while (stop - at >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128());
            if (_mm_movemask_epi8(ascii) != 0xFFFF) break;  // the rest one by one
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(v, v));
            at += 8;
            u += 8;
        }
    }
#endif
    while (at != stop && plain(*u)) *at++ = static_cast<char>(*u++);
    out.Used(at);
    return std::string_view(from, static_cast<size_t>(at - from));
}

// Writes code point `c` as UTF-8 at `at` (room for four bytes); returns
// the end of what it wrote.
inline char* PutUtf8(char* at, uint32_t c) {
    struct Cursor {
        char* at;
        Cursor& operator+=(char b) {
            *at++ = b;
            return *this;
        }
    } cursor{at};
    Utf8Writer::Append(c, cursor);
    return cursor.at;
}

}  // namespace fieldsfilter::output
