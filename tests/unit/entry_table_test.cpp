// VwGetRtns for each version: which positions are written, with what, and
// which keep what the host had put there.
#include <gtest/gtest.h>

#include <cstdint>

#include "fieldsfilter.h"

namespace {

// What the host puts in every position before the call.
FfRoutine Mark(size_t position) {
    // The marks lie 8 apart, so Mark(3) is 0xF00D0018. They differ per position, which shows up an
    // entry that moved as well as one that was overwritten. They are only compared, never called.
    return reinterpret_cast<FfRoutine>(uintptr_t{0xF00D0000} + position * 8);
}

// A template because the entry points differ in signature. Whoever calls through the table has to
// cast back to the real type first.
template <class Fn>
FfRoutine R(Fn fn) {
    return reinterpret_cast<FfRoutine>(fn);
}

// Groups of positions written together.
enum Group : unsigned {
    kBase = 1,       // 0-17: the entry points, 15 and 16 null, 17 the no-op
    kSpecial = 2,    // 18: VwDoSpecial, from version 19
    kNull19 = 4,     // 19-22 null, from version 23
    kNull23 = 8,     // 23-33 null, from version 30
    kTail = 16,      // 34, 35 null, always
};

// The bounds are inclusive and tested in ascending order, so each position falls into exactly one
// group: 22 is kNull19, 23 is kNull23, 34 is kTail.
unsigned GroupOf(size_t p) {
    if (p <= 17) return kBase;
    if (p == 18) return kSpecial;
    if (p <= 22) return kNull19;
    if (p <= 33) return kNull23;
    return kTail;
}

// Null counts as a written value here: positions 15, 16 and 19 upwards must lose their mark and
// become null.
FfRoutine Written(size_t p) {
    const FfRoutine base[18] = {
        R(&VwStreamOpen), R(&VwStreamSection), R(&VwStreamRead), R(&VwStreamTell),
        R(&VwStreamSeek), R(&VwGetInfo),       R(&VwGetData),    R(&VwSetData),
        R(&VwLocalUp),    R(&VwLocalDown),     R(&VwAllocProc),  R(&VwFreeProc),
        R(&VwSetUser),    R(&VwSetSoRtn),      R(&VwStreamClose), nullptr,
        nullptr,          &SODummy};
    if (p <= 17) return base[p];
    if (p == 18) return R(&VwDoSpecial);
    return nullptr;
}

// A group whose bit is missing from groups must still hold its marks after the call.
struct VersionCase {
    uint32_t version;
    unsigned groups;
};

}  // namespace

TEST(EntryTable, PositionsWrittenPerVersion) {
    const unsigned all = kBase | kSpecial | kNull19 | kNull23 | kTail;
    // The versions sit on both sides of each threshold: 0 and 1, 18 and 19, 22 and 23, 29 and 30.
    // In the masked cases 0x10012 counts as 0x12, that is 18, and 0xFFFF0017 as 0x17, that is 23.
    const VersionCase cases[] = {
        {0, kTail},
        {1, kBase | kTail},
        {18, kBase | kTail},
        {19, kBase | kSpecial | kTail},
        {22, kBase | kSpecial | kTail},
        {23, kBase | kSpecial | kNull19 | kTail},
        {29, kBase | kSpecial | kNull19 | kTail},
        {30, all},
        {0xFFFF, all},
        // Only the low 16 bits count.
        {0x10000, kTail},
        {0x10012, kBase | kTail},
        {0xFFFF0017u, kBase | kSpecial | kNull19 | kTail},
    };
    for (const VersionCase& c : cases) {
        FilterEntryTable table;
        for (size_t p = 0; p < FF_ENTRY_COUNT; ++p) table.entries[p] = Mark(p);
        VwGetRtns(&table, c.version);
        for (size_t p = 0; p < FF_ENTRY_COUNT; ++p) {
            // Version 19 at position 20: GroupOf gives kNull19, which the case lacks, so Mark(20)
            // must survive. Position 34 must be null.
            const FfRoutine want = (c.groups & GroupOf(p)) ? Written(p) : Mark(p);
            EXPECT_EQ(table.entries[p], want) << "version 0x" << std::hex << c.version << std::dec
                                              << " position " << p;
        }
    }
}

TEST(EntryTable, WritesNothingBeyondItsPositions) {
    struct {
        FfRoutine before[2];
        FilterEntryTable table;
        FfRoutine after[2];
    } framed;
    for (auto& r : framed.before) r = Mark(100);
    for (auto& r : framed.after) r = Mark(101);
    VwGetRtns(&framed.table, 0xFFFF);
    for (auto r : framed.before) EXPECT_EQ(r, Mark(100));
    for (auto r : framed.after) EXPECT_EQ(r, Mark(101));
}

TEST(EntryTable, EntriesFromTheTableWork) {
    FilterEntryTable table{};
    VwGetRtns(&table, FF_ENTRY_TABLE_VERSION);
    using GetInfoFn = uint32_t(FF_CALL*)(void*, uint32_t);
    using DoSpecialFn = int32_t(FF_CALL*)(void);
    uint8_t buffer[2] = {0, 0};
    EXPECT_EQ(reinterpret_cast<GetInfoFn>(table.entries[FF_ENTRY_GET_INFO])(buffer, FF_INFO_FORMAT), 1u);
    // The number is stored low byte first: 1301 is 0x0515, so the buffer holds 0x15 and then 0x05.
    EXPECT_EQ(buffer[0] | buffer[1] << 8, 1301);
    EXPECT_EQ(reinterpret_cast<DoSpecialFn>(table.entries[FF_ENTRY_DO_SPECIAL])(), 0);
    EXPECT_EQ(VwDoSpecial(), 0);
}
