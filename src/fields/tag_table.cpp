// LookupTag checked against the tag tables when this file is compiled:
// every name of every table finds its code in its own table and nothing
// in the others, and near misses of each find only what a scan of the
// table would (tests/internal/tag_table_test.cpp runs the same at run
// time, with more near misses).
#include "fields/tag_table.h"

namespace ff {

namespace {

// The code a plain scan of table `index` gives for the `length` bytes at
// `name`: the first slot whose name is exactly those bytes.
constexpr uint32_t Scan(uint16_t index, const char* name, size_t length) noexcept {
    if (index >= kTagTableCount) return kTagUnknown;
    const TagTable& t = kTagTables[index];
    for (uint16_t s = 0; s < t.count; ++s) {
        const char* slot = t.slots[s].name;
        if (NameLength(slot) != length) continue;
        size_t i = 0;
        while (i < length && slot[i] == name[i]) ++i;
        if (i == length) return static_cast<uint32_t>(t.slots[s].code);
    }
    return kTagUnknown;
}

constexpr bool Agrees(const char* name, size_t length) noexcept {
    for (uint16_t index = 0; index <= kTagTableCount; ++index)
        if (LookupTag(index, name, length) != Scan(index, name, length)) return false;
    return true;
}

// Every slot's name, cut by one byte, with one byte more, and with each
// byte changed to its other case and to '_'.
constexpr bool LookupAgreesWithEveryTable() noexcept {
    for (uint16_t index = 0; index < kTagTableCount; ++index) {
        const TagTable& t = kTagTables[index];
        for (uint16_t s = 0; s < t.count; ++s) {
            const char* name = t.slots[s].name;
            const size_t n = NameLength(name);
            if (LookupTag(index, name, n) != static_cast<uint32_t>(t.slots[s].code)) return false;
            if (!Agrees(name, n) || !Agrees(name, n - 1)) return false;
            char v[33] = {};
            for (size_t i = 0; i < n; ++i) v[i] = name[i];
            v[n] = 'x';
            if (!Agrees(v, n + 1)) return false;
            for (size_t i = 0; i < n; ++i) {
                const char keep = v[i];
                v[i] = static_cast<char>(keep ^ 0x20);
                if (!Agrees(v, n)) return false;
                v[i] = '_';
                if (!Agrees(v, n)) return false;
                v[i] = keep;
            }
        }
    }
    return true;
}

static_assert(LookupAgreesWithEveryTable(), "LookupTag must find exactly the names of the tag tables");
static_assert(kTagTables[1].count == 0, "table 1 holds no names");

}  // namespace

}  // namespace ff
