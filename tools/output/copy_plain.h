// Writing text into a buffer's free room in place: runs of units that go
// out as one byte each, and single code points as UTF-8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fieldsfilter.hpp"

namespace fieldsfilter::output {

// A rule for CopyPlain says which units are plain (go out as the one
// byte they are, so never one of 0x80 or above): `operator()(unit)`, for
// UTF-16 units and for bytes of ASCII text. Where SSE2 is there a rule
// may also give `Units8(v)`, for eight UTF-16 units, and `Bytes16(v)`,
// for sixteen bytes: _mm_movemask_epi8 of a compare, the bits of each
// plain unit set. Each must agree with operator() on every value (the
// tests hold them to it); CopyPlain then takes blocks at a time.

// The units below 0x80 (most text is ASCII).
struct AsciiUnits {
    constexpr bool operator()(char16_t c) const { return c < 0x80; }
    constexpr bool operator()(char c) const { return static_cast<unsigned char>(c) < 0x80; }
#if defined(__SSE2__)
    static int Units8(__m128i v) {
        const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128()));
    }
    static int Bytes16(__m128i v) { return ~_mm_movemask_epi8(v) & 0xFFFF; }
#endif
};

#if defined(__SSE2__)
template <class Plain>
concept PlainUnits8 = requires(__m128i v) { Plain::Units8(v); };
template <class Plain>
concept PlainBytes16 = requires(__m128i v) { Plain::Bytes16(v); };

// The plain units at the start of a block whose mask is `mask` (all 16
// bits for a block of plain units); `width` bytes a unit.
inline size_t PlainLead(int mask, unsigned width) {
    return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(~mask) | 0x10000u)) / width;
}
#endif

// Copies the units from `u` on while `plain(unit)` holds, a byte each,
// into the free room of `out` (an OutBuffer or a Spool), as far as it
// goes; at least one when the first is plain. Returns the bytes written;
// `u` moves past the units copied. `Unit` is char16_t, or char for text
// that is ASCII bytes.
template <class Unit, class Out, class Plain>
std::string_view CopyPlain(const Unit*& units, const Unit* end, Out& out, Plain plain) {
    static_assert(std::is_same_v<Unit, char16_t> || std::is_same_v<Unit, char>);
    size_t room = 0;
    char* const from = out.Room(room);
    char* at = from;
    const Unit* u = units;  // a local: the loop's pointers stay in registers
    char* const stop = at + std::min(room, static_cast<size_t>(end - u));
#if defined(__SSE2__)
    // A block at a time, each stored whole: a block all plain moves on by
    // its width (a branch the processor predicts, not a count it waits
    // for), the first other ends the run after its plain lead.
    constexpr size_t kBlock = std::is_same_v<Unit, char16_t> ? 8 : 16;
    constexpr bool kBlocks = std::is_same_v<Unit, char16_t> ? PlainUnits8<Plain> : PlainBytes16<Plain>;
    if constexpr (kBlocks) {
        while (static_cast<size_t>(stop - at) >= kBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
            int mask;
            if constexpr (std::is_same_v<Unit, char16_t>) {
                mask = Plain::Units8(v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(v, v));
            } else {
                mask = Plain::Bytes16(v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
            }
            if (mask != 0xFFFF) {
                const size_t n = PlainLead(mask, sizeof(Unit));
                at += n;
                units = u + n;
                out.Used(at);
                return std::string_view(from, static_cast<size_t>(at - from));
            }
            at += kBlock;
            u += kBlock;
        }
        // What is left of a run is often half a block or more: the first
        // half of a block loaded alone (the rest of the register zero,
        // and its bits of the mask not counted).
        if (static_cast<size_t>(stop - at) >= kBlock / 2) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
            int mask;
            if constexpr (std::is_same_v<Unit, char16_t>) {
                mask = Plain::Units8(v);
                const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
                std::memcpy(at, &packed, 4);
            } else {
                mask = Plain::Bytes16(v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v);
            }
            const size_t n = PlainLead(mask & 0xFF, sizeof(Unit));
            at += n;
            u += n;
            if (n != kBlock / 2) {
                units = u;
                out.Used(at);
                return std::string_view(from, static_cast<size_t>(at - from));
            }
        }
    }
#endif
    while (at != stop && plain(*u)) *at++ = static_cast<char>(*u++);
    units = u;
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
