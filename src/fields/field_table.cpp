// The field lookup: a "begin_tag" takes the first row whose name equals
// its "type" value. The rows come from the public property header, so
// hosts and the filter read one table.
#include "fields/field_table.h"

#include <cstring>

namespace ff {

namespace {

// Every one of the FF_PROPERTY_COUNT rows is filled: a short initialiser
// of ff_properties leaves rows with a null name and ids of 0 at its end.
// Every id97 is also told apart from the others (it is the key hosts
// look rows up by).
constexpr bool EveryRowFilled() noexcept {
    for (uint16_t i = 0; i < kFieldTable.count; ++i) {
        const FieldEntry& row = kFieldTable.rows[i];
        if (row.name == nullptr || row.name[0] == '\0' || row.id97 == 0 || row.id49 == 0) return false;
        for (uint16_t k = 0; k < i; ++k)
            if (kFieldTable.rows[k].id97 == row.id97) return false;
    }
    return true;
}
static_assert(EveryRowFilled(), "every property row has a name, its own id97 and an id49");

}  // namespace

static_assert(kFieldTable.rows[66].name[28] == ' ' && kFieldTable.rows[66].name[29] == '\0',
              "row 67 ends in one blank");
static_assert(kFieldTable.rows[41].id49 == kFieldTable.rows[46].id49 &&
                  kFieldTable.rows[42].id49 == kFieldTable.rows[47].id49,
              "rows 42/47 and 43/48 share their id49");

namespace {

// FindField looks names up in a small open-addressing index over the rows
// instead of comparing against each: a hash of the name picks a slot, and
// one comparison confirms it. The rows go in in table order with linear
// probing, so a name held by several rows reaches the first of them first.
constexpr uint32_t kIndexSlots = 256;  // a power of two, over 3x the rows

constexpr size_t NameLength(const char* s) noexcept {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// No row's name is shorter: a shorter value is no name, and the hash may
// read the bytes it uses without a test.
constexpr size_t ShortestName() noexcept {
    size_t shortest = SIZE_MAX;
    for (uint16_t i = 0; i < kFieldTable.count; ++i) {
        const size_t n = NameLength(kFieldTable.rows[i].name);
        if (n < shortest) shortest = n;
    }
    return shortest;
}
constexpr size_t kShortestName = ShortestName();
static_assert(kShortestName >= 7, "the hash reads bytes 5 and 6");

// The names all begin with "MAIL_": the length, the two bytes after that
// and the last byte tell them apart, all but three on the first probe.
// `s` holds `n` bytes, n >= kShortestName.
constexpr uint32_t NameHash(const char* s, size_t n) noexcept {
    const auto at = [s](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    return static_cast<uint32_t>(n) * 12u + at(5) + at(6) * 11u + at(n - 1);
}

struct FieldIndex {
    uint8_t slot[kIndexSlots];  // row number + 1; 0 for an empty slot
    uint8_t length[kIndexSlots];
};

constexpr FieldIndex BuildIndex() noexcept {
    FieldIndex index{};
    static_assert(FF_PROPERTY_COUNT < kIndexSlots / 2, "the index stays sparse");
    for (uint16_t i = 0; i < kFieldTable.count; ++i) {
        const size_t length = NameLength(kFieldTable.rows[i].name);
        uint32_t at = NameHash(kFieldTable.rows[i].name, length) & (kIndexSlots - 1);
        while (index.slot[at] != 0) at = (at + 1) & (kIndexSlots - 1);
        index.slot[at] = static_cast<uint8_t>(i + 1);
        index.length[at] = static_cast<uint8_t>(length);
    }
    return index;
}

// Built by the compiler: constant data, like the table itself.
constexpr FieldIndex kIndex = BuildIndex();

// Whether the `n` bytes at a and b agree (n >= 7, which every name is),
// reading no byte past n. Up to 32 bytes this is one test of four
// eight-byte words at 0, 8, 16 and n - 8, the middle two moved back to
// n - 8 where they would reach past it, so that no loop's end depends on
// the length (most names are 12 to 31 bytes); under 8, two four-byte
// words; longer names are compared a word at a time.
template <class Word>
inline Word Differs(const char* a, const char* b) noexcept {
    Word x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x ^ y;
}

inline bool SameName(const char* a, const char* b, size_t n) noexcept {
    if (n < 8) return (Differs<uint32_t>(a, b) | Differs<uint32_t>(a + n - 4, b + n - 4)) == 0;
    const size_t last = n - 8;
    if (n <= 32) {
        const size_t second = last < 8 ? last : 8;
        const size_t third = last < 16 ? last : 16;
        return (Differs<uint64_t>(a, b) | Differs<uint64_t>(a + second, b + second) |
                Differs<uint64_t>(a + third, b + third) | Differs<uint64_t>(a + last, b + last)) == 0;
    }
    for (size_t i = 0; i < last; i += 8)
        if (Differs<uint64_t>(a + i, b + i) != 0) return false;
    return Differs<uint64_t>(a + last, b + last) == 0;
}
static_assert(kShortestName >= 4, "SameName compares at least four bytes");

// The probe from slot `at` on, past a first candidate that failed its
// comparison: rare, kept out of the common path.
[[gnu::noinline]] const FieldEntry* ProbeFrom(uint32_t at, const char* value, size_t length) noexcept {
    for (uint8_t row; (row = kIndex.slot[at]) != 0; at = (at + 1) & (kIndexSlots - 1)) {
        const FieldEntry& e = kFieldTable.rows[row - 1];
        if (kIndex.length[at] == length && SameName(e.name, value, length)) return &e;
    }
    return nullptr;
}

}  // namespace

const FieldEntry* FindField(const char* value, size_t length) noexcept {
    if (length < kShortestName) return nullptr;
    uint32_t at = NameHash(value, length) & (kIndexSlots - 1);
    uint8_t row;
    while ((row = kIndex.slot[at]) != 0 && kIndex.length[at] != length) at = (at + 1) & (kIndexSlots - 1);
    if (row == 0) return nullptr;
    // The first row of this length on the probe: mostly the one.
    const FieldEntry& e = kFieldTable.rows[row - 1];
    if (SameName(e.name, value, length)) return &e;
    return ProbeFrom((at + 1) & (kIndexSlots - 1), value, length);
}

}  // namespace ff
