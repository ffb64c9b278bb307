// Eight bytes read as one little-endian word (the first byte lowest), in a
// single load on little-endian machines: the word-at-a-time scans of the
// lexer and of the text run's portable form find their first flagged byte
// from the low end. Also at compile time, byte by byte, for the checks
// of the recognisers that read words.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ff {

constexpr uint64_t LoadLittle64(const uint8_t* p) noexcept {
    if (std::is_constant_evaluated()) {
        uint64_t v = 0;
        for (int i = 8; i-- > 0;) v = (v << 8) | p[i];
        return v;
    }
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

}  // namespace ff
