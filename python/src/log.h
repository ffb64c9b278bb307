// The record of one read: every call the filter made to its host, in one
// byte string. Most of it is the document's text, a byte per ASCII
// character; the other calls take a few bytes each where they came.
//
//   00..7F           a code unit below U+0080, as it is
//   C2..DF xx        a code unit below U+0800
//   E0..EF xx xx     any other code unit, a surrogate half alone too
//   F0 S A B         a field begin: seq S, id97 A, id49 B, each a varint
//   F1 S             a field end: seq S
//   F2               the end break (the answer was 0)
//   F3               a paragraph break (the answer was 0)
//
// xx are continuation bytes 80..BF; a varint is 7 bits a byte, low bits
// first, the high bit set on all but the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "buffer.h"

namespace ffpy {

enum : unsigned char { kLogBegin = 0xF0, kLogFieldEnd = 0xF1, kLogEnd = 0xF2, kLogParagraph = 0xF3 };

using Log = Pod<char>;

// Writes the bytes of the record at a cursor; the caller makes room.
struct LogWriter {
    static constexpr size_t kMostPerUnit = 3;
    static constexpr size_t kMostPerCall = 1 + 3 * 5;

    static char* Unit(char* at, char16_t u) {
        if (u < 0x80) {
            *at++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *at++ = static_cast<char>(0xC0 | (u >> 6));
            *at++ = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            *at++ = static_cast<char>(0xE0 | (u >> 12));
            *at++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (u & 0x3F));
        }
        return at;
    }
    static char* Varint(char* at, uint32_t v) {
        while (v >= 0x80) {
            *at++ = static_cast<char>(0x80 | (v & 0x7F));
            v >>= 7;
        }
        *at++ = static_cast<char>(v);
        return at;
    }
};

// A receiver of Replay that takes runs of ASCII as the bytes they are.
template <class To>
concept TakesAscii = requires(To& to, std::string_view units) { to.OnAscii(units); };

// How many bytes below 0x80 `p` starts with (at least the first).
inline size_t AsciiRun(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p + 1;
#if defined(__SSE2__)
    while (end - q >= 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        if (high != 0)
            return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        q += 16;
    }
#endif
    while (q != end && *q < 0x80) ++q;
    return static_cast<size_t>(q - p);
}

// Hands the calls of a record to `to`, in order: OnText(u16string_view)
// for each run of code units (at most kRun), OnParagraph(), OnFieldBegin
// (seq, id97, id49), OnFieldEnd(seq), OnEnd(). A `to` with
// OnAscii(string_view) gets each run of units below U+0080 so, as the
// record's own bytes (the units around them still by OnText). False, at
// the first byte that does not belong, for bytes that are not a record;
// the calls before it have been made.
template <class To>
bool Replay(std::string_view log, To& to) {
    constexpr size_t kRun = 1024;
    char16_t run[kRun];
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(log.data());
    const auto* const end = p + log.size();
    auto hand = [&] {
        if (n != 0) to.OnText(std::u16string_view(run, n));
        n = 0;
    };
    auto continuation = [&](size_t k) {
        if (static_cast<size_t>(end - p) <= k) return false;
        for (size_t i = 1; i <= k; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        return true;
    };
    auto varint = [&](uint32_t& v) {
        if (end - p >= 5) {  // room for the longest: no look at the end
            size_t n = 1;
            uint32_t b = p[0];
            v = b & 0x7F;
            if (b >= 0x80) {
                b = p[n++];
                v |= (b & 0x7F) << 7;
            }
            if (b >= 0x80) {
                b = p[n++];
                v |= (b & 0x7F) << 14;
            }
            if (b >= 0x80) {
                b = p[n++];
                v |= (b & 0x7F) << 21;
            }
            if (b >= 0x80) {
                b = p[n++];
                if (b > 0x0F) return false;
                v |= b << 28;
            }
            p += n;
            return true;
        }
        v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (p == end) return false;
            const unsigned char b = *p++;
            if (shift == 28 && b > 0x0F) return false;
            v |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (b < 0x80) return true;
        }
        return false;
    };
    while (p != end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if constexpr (TakesAscii<To>) {
                const size_t ascii = AsciiRun(p, end);
                hand();
                to.OnAscii(std::string_view(reinterpret_cast<const char*>(p), ascii));
                p += ascii;
                continue;
            }
            if (n == kRun) hand();
#if defined(__SSE2__)
            // Most of a record is ASCII text: sixteen bytes at a time, each
            // block widened whole and kept up to its first other byte.
            while (kRun - n >= 16 && end - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(run + n), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(run + n + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
                const int high = _mm_movemask_epi8(v);
                if (high != 0) {  // a wider unit or another call
                    const auto lead = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
                    n += lead;
                    p += lead;
                    break;
                }
                n += 16;
                p += 16;
            }
            if (n == kRun || p == end || *p >= 0x80) continue;
#endif
            run[n++] = *p++;
        } else if (b >= 0xC0 && b < 0xE0) {
            if (!continuation(1) || b < 0xC2) return hand(), false;
            if (n == kRun) hand();
            run[n++] = static_cast<char16_t>(((b & 0x1Fu) << 6) | (p[1] & 0x3Fu));
            p += 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            if (!continuation(2) || (b == 0xE0 && p[1] < 0xA0)) return hand(), false;
            if (n == kRun) hand();
            run[n++] = static_cast<char16_t>(((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
            p += 3;
        } else {
            hand();
            ++p;
            uint32_t seq = 0, id97 = 0, id49 = 0;
            switch (b) {
                case kLogParagraph: to.OnParagraph(); break;
                case kLogBegin:
                    if (!varint(seq) || !varint(id97) || !varint(id49)) return false;
                    to.OnFieldBegin(seq, id97, id49);
                    break;
                case kLogFieldEnd:
                    if (!varint(seq)) return false;
                    to.OnFieldEnd(seq);
                    break;
                case kLogEnd: to.OnEnd(); break;
                default: return false;
            }
        }
    }
    hand();
    return true;
}

}  // namespace ffpy
