// The field table as the filter uses it: the 82 rows of the public
// property header, and the lookup index built from them at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fieldsfilter_properties.h"

namespace ff {

// One row: name, id97 (passed by value to routine 97; unique per row) and
// id49 (passed by address to routine 49; not unique).
using FieldEntry = FfProperty;

// The rows in table order, as the public header holds them.
struct FieldTable {
    const FieldEntry* rows;
    uint16_t count;
};

inline constexpr FieldTable kFieldTable = {ff_properties, FF_PROPERTY_COUNT};

// The first row, in table order, whose name is exactly the `length`
// bytes at `value` (no zero among them; case included), or null: what
// ff_property_by_name finds for the same bytes zero-terminated.
const FieldEntry* FindField(const char* value, size_t length) noexcept;

}  // namespace ff
