// The two constant tag tables; the save record's tagTableIndex selects
// one (0 the standard names, 1 no names, any other value none).
#pragma once

#include <cstdint>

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

extern const TagTable kTagTables[2];

// The code of `name` (zero-terminated) in table `index`, without flags;
// 0 when not found or when `index` selects no table.
uint32_t LookupTag(uint16_t index, const char* name) noexcept;

}  // namespace ff
