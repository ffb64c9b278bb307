// The two constant tag tables; the save record's tagTableIndex selects
// one (0 the standard names, 1 no names, any other value none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The code of the `length` bytes at `name` (no 0x00 among them) in table
// `index`, without flags; 0 when not found or when `index` selects no
// table. Table 0 is matched by length first, then by its bytes; table 1
// holds no names (tag_table.cpp checks both against the tables' data when
// it is compiled).
inline uint32_t LookupTag(uint16_t index, const char* name, size_t length) noexcept {
    if (index != 0) return kTagUnknown;
    switch (length) {
        case 1:
            return name[0] == 'p' ? kTagP : kTagUnknown;
        case 7:
            return std::memcmp(name, "end_tag", 7) == 0 ? kTagEnd : kTagUnknown;
        case 9:
            return std::memcmp(name, "begin_tag", 9) == 0 ? kTagBegin : kTagUnknown;
        default:
            return kTagUnknown;
    }
}

// The same for a zero-terminated name.
inline uint32_t LookupTag(uint16_t index, const char* name) noexcept {
    return LookupTag(index, name, std::strlen(name));
}

}  // namespace ff
