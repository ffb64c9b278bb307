// The two constant tag tables and the lookup of a name in them; the save
// record's tagTableIndex selects one (0 the standard names, 1 no names,
// any other value none). The tables are the only place the tag names are
// written: LookupTag is generated from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace ff {

enum TagCode : uint32_t {
    kTagUnknown = 0,
    kTagP = 1,
    kTagBegin = 2,
    kTagEnd = 3,
    kTagClosing = 0x80000000u,  // the tag began with "</"
    kTagSlash = 0x40000000u,    // a '/' ended the name
};

struct TagEntry {
    int32_t code;
    char name[32];
};

struct TagTable {
    TagEntry slots[40];
    uint16_t count;
};

inline constexpr TagTable kTagTables[2] = {
    {{{kTagP, "p"}, {kTagBegin, "begin_tag"}, {kTagEnd, "end_tag"}}, 3},
    {{}, 0},
};
inline constexpr uint16_t kTagTableCount = 2;

constexpr size_t NameLength(const char* name) noexcept {
    size_t n = 0;
    while (name[n] != '\0') ++n;
    return n;
}

namespace tag_lookup {

// One test per slot in use, the slot's length and bytes compile-time
// constants: each becomes a compare of the length and an inline compare
// of a few bytes, with no loop over the table.
template <uint16_t T, uint16_t S>
constexpr bool SlotIs(const char* name, size_t length) noexcept {
    constexpr const TagEntry& e = kTagTables[T].slots[S];
    constexpr size_t n = NameLength(e.name);
    return length == n && std::char_traits<char>::compare(name, e.name, n) == 0;
}

template <uint16_t T, uint16_t... S>
constexpr uint32_t InTable([[maybe_unused]] const char* name, [[maybe_unused]] size_t length,
                           std::integer_sequence<uint16_t, S...>) noexcept {
    uint32_t code = kTagUnknown;
    (void)((SlotIs<T, S>(name, length) && (code = static_cast<uint32_t>(kTagTables[T].slots[S].code), true)) ||
           ...);
    return code;
}

template <uint16_t T>
constexpr uint32_t InTable(const char* name, size_t length) noexcept {
    return InTable<T>(name, length, std::make_integer_sequence<uint16_t, kTagTables[T].count>{});
}

}  // namespace tag_lookup

// The code of the `length` bytes at `name` (no 0x00 among them) in table
// `index`: the first slot, in table order, holding exactly that name;
// 0 when none does or when `index` selects no table. No flags.
constexpr uint32_t LookupTag(uint16_t index, const char* name, size_t length) noexcept {
    static_assert(kTagTableCount == 2, "one case per table");
    if (index == 0) return tag_lookup::InTable<0>(name, length);
    if (index == 1) return tag_lookup::InTable<1>(name, length);
    return kTagUnknown;
}

}  // namespace ff
