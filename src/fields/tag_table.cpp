// The tag tables and their lookup: a scan of the slots in use, in slot
// order, comparing whole zero-terminated names byte for byte.
#include "fields/tag_table.h"

#include <cstring>

namespace ff {

const TagTable kTagTables[2] = {
    {{{kTagP, "p"}, {kTagBegin, "begin_tag"}, {kTagEnd, "end_tag"}}, 3},
    {{}, 0},
};

uint32_t LookupTag(uint16_t index, const char* name) noexcept {
    if (index >= 2) return kTagUnknown;
    const TagTable& table = kTagTables[index];
    for (uint16_t i = 0; i < table.count; ++i)
        if (std::strcmp(table.slots[i].name, name) == 0)
            return static_cast<uint32_t>(table.slots[i].code);
    return kTagUnknown;
}

}  // namespace ff
