// How many of the next 16 bytes the text run may hand out one by one as
// characters without looking at each: the leading bytes from 0x20 to 0x7F
// other than '&' and '<'. Every other byte (the control bytes, line ends
// and tabs among them, and every byte of a multi-byte sequence) ends the
// run and is left to the byte-wise path, which classifies it exactly.
//
// Both forms read all 16 bytes, so the caller makes sure they are there.
#pragma once

#include <bit>
#include <cstdint>

#include "fields/load_word.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FF_PLAIN_RUN_SSE2 1
#endif

namespace ff {

constexpr int kPlainRunBytes = 16;

// Eight bytes at a time: flags (bit 7 of a byte) the bytes below 0x20 or
// from 0x80, and those equal to '&' or '<'. A borrow runs only upwards
// from a flagged byte, so the lowest flag is exact.
inline int PlainRunPortable(const uint8_t* p) noexcept {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x80 * kOnes;
    for (int half = 0; half < 2; ++half) {
        const uint64_t w = LoadLittle64(p + 8 * half);
        const uint64_t amp = w ^ ('&' * kOnes);
        const uint64_t less = w ^ ('<' * kOnes);
        const uint64_t stops = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) |
                               ((amp - kOnes) & ~amp & kHigh) | ((less - kOnes) & ~less & kHigh);
        if (stops != 0) return 8 * half + (std::countr_zero(stops) >> 3);
    }
    return kPlainRunBytes;
}

#if FF_PLAIN_RUN_SSE2
// One 16-byte compare: a signed "above 0x1F" leaves out every byte from
// 0x80, which reads as negative; the plain bytes are those above 0x1F
// that are neither '&' nor '<'.
inline int PlainRunSse2(const uint8_t* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    const __m128i plain = _mm_andnot_si128(marks, _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)));
    return std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(plain)) | (1u << kPlainRunBytes));
}
#endif

inline int PlainRun(const uint8_t* p) noexcept {
#if FF_PLAIN_RUN_SSE2
    return PlainRunSse2(p);
#else
    return PlainRunPortable(p);
#endif
}

}  // namespace ff
