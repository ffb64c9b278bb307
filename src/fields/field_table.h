// The field table: the 82 mail properties a "begin_tag" may name, each
// with the two host identifiers the field begin carries. Internal to the
// project: the filter scans it, the tools use it to name properties.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ff {

struct FieldEntry {
    char name[64];  // zero-terminated ASCII property name
    uint32_t id97;  // passed by value to routine 97; unique per row
    uint32_t id49;  // passed by address to routine 49; not unique
};

// 85 slots, the first `count` (82) in use, the rest zero.
struct FieldTable {
    FieldEntry rows[85];
    uint16_t count;
};

extern const FieldTable kFieldTable;

// The first row, in table order, whose name equals `value` byte for byte
// (zero-terminated, case included); null when none does.
const FieldEntry* FindField(const char* value) noexcept;

// The same for a value of `length` bytes (no zero among them): the
// first row whose name is exactly those bytes, or null.
const FieldEntry* FindField(const char* value, size_t length) noexcept;

// The row carrying `id97`, or null.
const FieldEntry* FieldById97(uint32_t id97) noexcept;

}  // namespace ff
