// Eight bytes read as one little-endian word (the first byte lowest), in a
// single load on little-endian machines: the word-at-a-time scans of the
// lexer and of the text run's portable form find their first flagged byte
// from the low end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ff {

inline uint64_t LoadLittle64(const uint8_t* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

}  // namespace ff
