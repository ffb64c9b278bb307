// How many of the next bytes the text run may hand out one by one as
// characters without looking at each: the leading bytes from 0x20 to 0x7F
// other than '&' and '<'. Every other byte (the control bytes, line ends
// and tabs among them, and every byte of a multi-byte sequence) ends the
// run and is left to the byte-wise path, which classifies it exactly.
//
// Both forms read all the bytes they look at, so the caller makes sure
// they are there.
#pragma once

#include <bit>
#include <cstdint>

#include "fields/load_word.h"
#include "fields/sse2.h"

namespace ff {

// A run is measured 32 bytes at a time, from its first look on: a run
// shorter than that is told by one branch (a first look at 16 added a
// second one, whether the run reached 16, which the text decides and the
// predictor misses on the short runs between entities). Its figures are
// in docs/performance.md ("Where the fields layer's fast paths pay").
constexpr int kPlainRunBytes = 32;

// Eight bytes at a time: flags (bit 7 of a byte) the bytes below 0x20 or
// from 0x80, and those equal to '&' or '<'. A borrow runs only upwards
// from a flagged byte, so the lowest flag is exact.
template <int Bytes>
inline int PlainRunPortable(const uint8_t* p) noexcept {
    static_assert(Bytes % 8 == 0);
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x80 * kOnes;
    for (int word = 0; word < Bytes / 8; ++word) {
        const uint64_t w = LoadLittle64(p + 8 * word);
        const uint64_t amp = w ^ ('&' * kOnes);
        const uint64_t less = w ^ ('<' * kOnes);
        const uint64_t stops = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) |
                               ((amp - kOnes) & ~amp & kHigh) | ((less - kOnes) & ~less & kHigh);
        if (stops != 0) return 8 * word + (std::countr_zero(stops) >> 3);
    }
    return Bytes;
}

#if FF_SSE2
// A 16-byte compare per 16 bytes: a signed "above 0x1F" leaves out every
// byte from 0x80, which reads as negative; the plain bytes are those
// above 0x1F that are neither '&' nor '<'. Bit i is set for a plain byte i.
inline uint32_t PlainMask16(const uint8_t* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    const __m128i plain = _mm_andnot_si128(marks, _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)));
    return static_cast<uint32_t>(_mm_movemask_epi8(plain));
}

template <int Bytes>
inline int PlainRunSse2(const uint8_t* p) noexcept {
    static_assert(Bytes == 16 || Bytes == 32);
    uint64_t plain = PlainMask16(p);
    if constexpr (Bytes == 32) plain |= uint64_t{PlainMask16(p + 16)} << 16;
    return std::countr_zero(~plain | (uint64_t{1} << Bytes));
}
#endif

// How many of the next `Bytes` bytes (16 or 32, all readable) lead a run
// of plain ones.
template <int Bytes>
inline int PlainRun(const uint8_t* p) noexcept {
#if FF_SSE2
    return PlainRunSse2<Bytes>(p);
#else
    return PlainRunPortable<Bytes>(p);
#endif
}

}  // namespace ff
