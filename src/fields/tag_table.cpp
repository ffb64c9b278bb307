// The tag tables. LookupTag (tag_table.h) matches table 0 by a switch on
// the name's length; the checks below keep that switch and the tables'
// data the same, in slot order, so that a change to one without the
// other does not compile.
#include "fields/tag_table.h"

namespace ff {

constexpr TagTable kTagTables[2] = {
    {{{kTagP, "p"}, {kTagBegin, "begin_tag"}, {kTagEnd, "end_tag"}}, 3},
    {{}, 0},
};

namespace {

constexpr bool SameName(const char* a, const char* b) noexcept {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Whether the slots in use of table 0 are exactly the names the switch
// knows, each once, with its code.
constexpr bool SwitchMatchesTable0() noexcept {
    const TagTable& t = kTagTables[0];
    if (t.count != 3) return false;
    const struct {
        int32_t code;
        const char* name;
    } known[] = {{kTagP, "p"}, {kTagBegin, "begin_tag"}, {kTagEnd, "end_tag"}};
    for (const auto& k : known) {
        int found = 0;
        for (uint16_t i = 0; i < t.count; ++i)
            if (SameName(t.slots[i].name, k.name)) found += t.slots[i].code == k.code ? 1 : 2;
        if (found != 1) return false;
    }
    return true;
}

static_assert(SwitchMatchesTable0(), "LookupTag's switch must match tag table 0");
static_assert(kTagTables[1].count == 0, "LookupTag takes table 1 as empty");

}  // namespace

}  // namespace ff
