// The pieces every corpus generator draws on: a small seeded generator,
// the word lists and the property names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fieldsfilter_properties.h"

namespace bench::words {

// xorshift64*: small, fast and the same everywhere.
class Rng {
public:
    // Zero is a fixed point of the shifts and xors in Next(), so a zero seed would yield nothing
    // but zeros. It becomes 1, which makes seeds 0 and 1 give the same sequence.
    explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
    uint64_t Next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        // The product is only returned, never stored. The state itself stays nonzero, because each
        // xor-shift step is reversible.
        return s_ * 0x2545F4914F6CDD1DULL;
    }
    // n must not be 0, as it is the divisor. The result lies in 0..n-1.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

private:
    uint64_t s_;
};

// Pick() chooses by index, so a word listed twice, such as "the", comes up twice as often.
inline const char* const kAsciiWords[] = {
    "the", "meeting", "is", "moved", "to", "Thursday", "afternoon", "please", "bring",
    "the", "quarterly", "figures", "and", "a", "copy", "of", "last", "report", "we",
    "will", "discuss", "budget", "for", "next", "year", "as", "well", "travel", "plans",
    "thanks", "regards", "lunch", "at", "noon", "in", "room", "twelve", "on", "second",
    "floor", "agenda", "attached", "review", "before", "call", "with", "customer",
    "shipping", "delayed", "by", "two", "days", "because", "weather", "sorry", "about",
    "that", "invoice", "number", "project", "status", "green", "milestone", "reached",
};

// Words of 2- and 3-byte characters: Latin with accents, Greek, Cyrillic,
// Hebrew, CJK, kana; emoji (4 bytes) are mixed in separately.
inline const char* const kUtf8Words[] = {
    "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\xBC" "ber", "Stra\xC3\x9F" "e", "se\xC3\xB1or",
    "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xD0\xB2\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
    "\xE4\xBC\x9A\xE8\xAD\xB0", "\xE6\x9C\xA8\xE6\x9B\x9C\xE6\x97\xA5",
    "\xE4\xBA\x88\xE7\xAE\x97", "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8",
    "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
    "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
    "\xE2\x82\xAC" "100", "\xE2\x80\x9Cquote\xE2\x80\x9D",
};

inline const char* const kEmoji[] = {
    "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "\xF0\x9F\x8E\x89", "\xF0\x9F\x93\x85",
};

inline const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

// N is deduced from the array, so a longer list needs no other change, but it alters the text that
// a given seed produces.
template <size_t N>
const char* Pick(Rng& rng, const char* const (&list)[N]) {
    return list[rng.Below(N)];
}

inline const char* FieldName(Rng& rng) {
    return ff_properties[rng.Below(FF_PROPERTY_COUNT)].name;
}

// Digits come out lowest first and are then appended backwards: 305 is stored as 5, 0, 3. The do
// loop makes 0 print as "0", and the largest 64-bit value has 20 digits, so the buffer suffices.
inline void AppendNumber(std::string& out, uint64_t v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += digits[--n];
}

}  // namespace bench::words
