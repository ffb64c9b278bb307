// The instance block through the exports: the routine registry, the reset
// of VwLocalUp, the handle exchange, the user values and the copies of the
// save record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"

namespace {

// A routine address that is stored and compared, never called.
FfRoutine Fake(uintptr_t n) { return reinterpret_cast<FfRoutine>(uintptr_t{0x10000} + n * 16); }

// Copies every byte of the block, padding included, into a vector of its own, so a snapshot stays
// fixed while later calls change the block and a stray write anywhere shows up in a comparison.
std::vector<uint8_t> Bytes(const FilterProc* proc) {
    const auto* p = reinterpret_cast<const uint8_t*>(proc);
    return {p, p + sizeof(FilterProc)};
}

// Indexes of the routine cells that differ between two states of a block.
std::vector<size_t> ChangedCells(const FilterProc& before, const FilterProc* after) {
    std::vector<size_t> out;
    // Returns indexes and not routine ids, since the mapping from id to cell is not assumed here:
    // the tests find a cell by registering an id and seeing which index changed.
    for (size_t i = 0; i < FF_RTN_CELLS; ++i)
        if (before.routines[i] != after->routines[i]) out.push_back(i);
    return out;
}

// The block's bytes with its routine cells blanked out.
std::vector<uint8_t> BytesOutsideCells(const FilterProc* proc) {
    std::vector<uint8_t> b = Bytes(proc);
    const size_t first = offsetof(FilterProc, routines);
    // The cells get the same filler in each snapshot, so two results are equal exactly when
    // nothing outside the cells differs.
    std::memset(b.data() + first, 0, sizeof proc->routines);
    return b;
}

// Owns one block for the length of a scope. Copying is deleted because two owners would free the
// same block twice.
struct Instance {
    FilterProc* proc = VwAllocProc();
    Instance() { EXPECT_NE(proc, nullptr); }
    ~Instance() {
        if (proc != nullptr) VwFreeProc(proc);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

}  // namespace

TEST(Registry, NullRoutineStoresTheNoOp) {
    Instance i;
    // A copy of the whole block, not a pointer to it, or the comparison below would see the block
    // against itself.
    const FilterProc before = *i.proc;
    VwSetSoRtn(FF_RTN_BREAK, nullptr, i.proc);
    const std::vector<size_t> changed = ChangedCells(before, i.proc);
    // Fatal, because changed[0] is read next. It also requires that a newly allocated cell does
    // not already hold SODummy, or no change would be seen.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(i.proc->routines[changed[0]], &SODummy);
}

TEST(Registry, IdsWithoutACellChangeNothing) {
    // Only the low 16 bits of the id count, taken as signed.
    const int32_t ids[] = {0, -1, 119, 120, 146, 0x7FFF, 0x8001, 0xFFFF, 0x10000, 0x10077, -32768};
    Instance i;
    // One real registration, so that a wrong id which clears or overwrites a used cell is noticed
    // too.
    VwSetSoRtn(7, Fake(7), i.proc);
    // For example 0x10077 keeps 0x77, which is 119, and 0x8001 becomes -32767. Each id is tried
    // with a routine and with null, because null stores the no-op for a valid id and must store
    // nothing here.
    for (int32_t id : ids) {
        const std::vector<uint8_t> before = Bytes(i.proc);
        VwSetSoRtn(id, Fake(1000), i.proc);
        VwSetSoRtn(id, nullptr, i.proc);
        EXPECT_EQ(Bytes(i.proc), before) << "id " << id;
    }
}

TEST(Registry, EveryIdFromOneTo145HasItsOwnCell) {
    Instance i;
    std::vector<bool> taken(FF_RTN_CELLS, false);
    for (int id = 1; id <= 145; ++id) {
        // These two ids have no cell, which leaves 143 of the 145. As each takes a different cell
        // and the last loop wants no cell left over, the test passes only if FF_RTN_CELLS is 143.
        if (id == 119 || id == 120) continue;
        // Taken anew for each id, so the difference shows this registration alone and not the
        // earlier ones.
        const FilterProc before = *i.proc;
        VwSetSoRtn(id, Fake(static_cast<uintptr_t>(id)), i.proc);
        const std::vector<size_t> changed = ChangedCells(before, i.proc);
        ASSERT_EQ(changed.size(), 1u) << "id " << id;
        EXPECT_FALSE(taken[changed[0]]) << "id " << id << " shares a cell";
        taken[changed[0]] = true;
        EXPECT_EQ(i.proc->routines[changed[0]], Fake(static_cast<uintptr_t>(id)));
    }
    for (size_t c = 0; c < FF_RTN_CELLS; ++c) EXPECT_TRUE(taken[c]) << "cell " << c << " unused";
}

TEST(Registry, LaterRegistrationReplacesAndHighBitsAreIgnored) {
    Instance i;
    FilterProc before = *i.proc;
    VwSetSoRtn(145, Fake(1), i.proc);
    VwSetSoRtn(1, Fake(2), i.proc);
    const std::vector<size_t> two = ChangedCells(before, i.proc);
    ASSERT_EQ(two.size(), 2u);

    before = *i.proc;
    // Only routine 1 is registered after the second snapshot, so the single changed index must be
    // its cell.
    VwSetSoRtn(1, Fake(3), i.proc);
    const std::vector<size_t> one = ChangedCells(before, i.proc);
    ASSERT_EQ(one.size(), 1u);
    const size_t cellOf1 = one[0];
    EXPECT_EQ(i.proc->routines[cellOf1], Fake(3));

    // 0x10001 and 0x70001 name routine 1.
    VwSetSoRtn(0x10001, Fake(4), i.proc);
    EXPECT_EQ(i.proc->routines[cellOf1], Fake(4));
    VwSetSoRtn(0x70001, nullptr, i.proc);
    EXPECT_EQ(i.proc->routines[cellOf1], &SODummy);
    // Still measured from the snapshot before Fake(3): the cell of routine 1 is the only one that
    // moved, so routine 145 kept its registration throughout.
    EXPECT_EQ(ChangedCells(before, i.proc), one);
}

TEST(Registry, TheNoOpHasOneAddressUnderItsFourNames) {
    // Code that compares a cell with &SODummy recognises the no-op under the other names only
    // while the addresses are equal.
    EXPECT_EQ(&VwStreamReadRecord, &SODummy);
    EXPECT_EQ(&VwGetSectionDataFunc, &SODummy);
    EXPECT_EQ(&VwSetSectionDataFunc, &SODummy);
}

TEST(LocalUp, WritesTheHandleAndResetsEveryCellOnly) {
    Instance i;
    // Fills each cell with something other than the no-op, so a cell the reset misses is found.
    // Ids 119 and 120 fall through without effect.
    for (int id = 1; id <= 145; ++id) VwSetSoRtn(id, Fake(static_cast<uintptr_t>(id)), i.proc);
    int u1 = 0, u2 = 0;
    VwSetUser(&u1, &u2, i.proc);
    const uint8_t record[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    VwSetData(record, i.proc);
    // Taken after the user values and the record are set, so the reset has nonzero data to
    // preserve.
    const std::vector<uint8_t> rest = BytesOutsideCells(i.proc);

    void* handle = reinterpret_cast<void*>(uintptr_t{0x5151});  // any value, passed through
    void* out = nullptr;
    // The third argument picks the block to reset; the first is only handed back through out,
    // which is why it need not be a real instance.
    VwLocalUp(handle, &out, i.proc);
    EXPECT_EQ(out, handle);
    for (size_t c = 0; c < FF_RTN_CELLS; ++c) EXPECT_EQ(i.proc->routines[c], &SODummy) << "cell " << c;
    EXPECT_EQ(BytesOutsideCells(i.proc), rest);
    EXPECT_EQ(i.proc->userValue1, &u1);
    EXPECT_EQ(i.proc->userValue2, &u2);
}

TEST(LocalDown, WritesTheHandle) {
    void* out = reinterpret_cast<void*>(uintptr_t{1});
    void* handle = reinterpret_cast<void*>(uintptr_t{0xABCDEF});
    VwLocalDown(handle, &out);
    EXPECT_EQ(out, handle);
    // out still holds 0xABCDEF here, so null must really be written and not skipped.
    VwLocalDown(nullptr, &out);
    EXPECT_EQ(out, nullptr);
}

TEST(SetUser, StoresBothValuesAndALaterCallReplacesThem) {
    Instance i;
    int a = 0, b = 0;
    VwSetUser(&a, &b, i.proc);
    EXPECT_EQ(i.proc->userValue1, &a);
    EXPECT_EQ(i.proc->userValue2, &b);
    // Null is stored like any other value; it does not mean "keep the old one".
    VwSetUser(&b, nullptr, i.proc);
    EXPECT_EQ(i.proc->userValue1, &b);
    EXPECT_EQ(i.proc->userValue2, nullptr);
}

// Values the filter never writes itself: text output off with other flag
// bits set, an unknown tag table, a large sequence number.
constexpr uint8_t kRecord[16] = {0x44, 0x33, 0x22, 0x11,  // streamPos 0x11223344
                                 0x88, 0x77, 0x66, 0x55,  // tagPos 0x55667788
                                 0xFE, 0xFF,              // textFlags 0xFFFE
                                 0x02, 0x01,              // tagTableIndex 0x0102
                                 0xD0, 0xC0, 0xB0, 0xA0}; // fieldSeq 0xA0B0C0D0

TEST(SaveRecord, SetDataFromAnyAlignmentWritesTheRecordOnly) {
    for (size_t misalign = 0; misalign < 8; ++misalign) {
        Instance i;
        VwSetSoRtn(5, Fake(5), i.proc);
        int u = 0;
        VwSetUser(&u, &u, i.proc);
        std::vector<uint8_t> before = Bytes(i.proc);

        alignas(16) uint8_t source[32];
        // Filler around the record, so a copy that starts at the wrong offset brings in 0x5A
        // bytes.
        std::memset(source, 0x5A, sizeof source);
        std::memcpy(source + misalign, kRecord, 16);
        VwSetData(source + misalign, i.proc);

        EXPECT_EQ(i.proc->save.streamPos, 0x11223344u);
        EXPECT_EQ(i.proc->save.tagPos, 0x55667788u);
        EXPECT_EQ(i.proc->save.textFlags, 0xFFFEu);
        EXPECT_EQ(i.proc->save.tagTableIndex, 0x0102u);
        EXPECT_EQ(i.proc->save.fieldSeq, 0xA0B0C0D0u);
        std::vector<uint8_t> after = Bytes(i.proc);
        // The save record is the first 16 bytes of the block. Laying the source bytes over the old
        // snapshot gives the whole expected block, so a write past the record fails as well.
        std::memcpy(before.data(), kRecord, 16);
        EXPECT_EQ(after, before) << "misalign " << misalign;
    }
}

TEST(SaveRecord, GetDataToAnyAlignmentWritesExactly16Bytes) {
    Instance i;
    VwSetData(kRecord, i.proc);
    const std::vector<uint8_t> block = Bytes(i.proc);
    for (size_t misalign = 0; misalign < 8; ++misalign) {
        alignas(16) uint8_t dest[40];
        std::memset(dest, 0xC3, sizeof dest);
        VwGetData(dest + 8 + misalign, i.proc);
        for (size_t k = 0; k < sizeof dest; ++k) {
            const size_t at = 8 + misalign;
            // With misalign 3 the record fills bytes 11 to 26 and the rest must keep 0xC3. That
            // value does not occur in kRecord, so an unwritten byte cannot pass for a copied one.
            const uint8_t want = (k >= at && k < at + 16) ? kRecord[k - at] : 0xC3;
            ASSERT_EQ(dest[k], want) << "misalign " << misalign << " byte " << k;
        }
    }
    EXPECT_EQ(Bytes(i.proc), block);
}

TEST(SaveRecord, RoundTripOfEveryBytePattern) {
    Instance i;
    uint8_t in[16], out[16];
    for (int fill = 0; fill < 256; fill += 51) {
        // The cast wraps modulo 256: fill 255 with k = 1 gives 272, stored as 0x10. Steps of 17
        // make all 16 bytes of a record different, so swapped bytes are seen.
        for (int k = 0; k < 16; ++k) in[k] = static_cast<uint8_t>(fill + k * 17);
        VwSetData(in, i.proc);
        std::memset(out, 0, sizeof out);
        VwGetData(out, i.proc);
        EXPECT_EQ(std::memcmp(in, out, 16), 0) << "fill " << fill;
    }
}

// Cells that are empty or hold the no-op are never called; routine 5 then
// answers 0, so paragraph breaks do not stop the read and the result of
// the end break is 0.
namespace {

void FF_CALL CollectChar(uint32_t ch, void* u1, void*) {
    // User value 1 must point to a live string whenever a read can call this.
    static_cast<std::u16string*>(u1)->push_back(static_cast<char16_t>(ch));
}

enum class Cells { Empty, LocalUp, NullBreak, AliasBreak, DummyBreak };

}  // namespace

TEST(Registry, EmptyAndNoOpCellsAreNeverCalledAndBreakAnswersZero) {
    const Cells setups[] = {Cells::Empty, Cells::LocalUp, Cells::NullBreak, Cells::AliasBreak,
                            Cells::DummyBreak};
    for (Cells setup : setups) {
        SCOPED_TRACE(static_cast<int>(setup));
        Instance i;
        void* out = nullptr;
        // Has to come before the registrations below, since it resets every cell, the one for
        // characters included.
        if (setup != Cells::Empty) VwLocalUp(i.proc, &out, i.proc);
        if (setup == Cells::NullBreak) VwSetSoRtn(FF_RTN_BREAK, nullptr, i.proc);
        if (setup == Cells::AliasBreak) VwSetSoRtn(FF_RTN_BREAK, &VwStreamReadRecord, i.proc);
        if (setup == Cells::DummyBreak) VwSetSoRtn(FF_RTN_BREAK, &SODummy, i.proc);
        std::u16string text;
        VwSetSoRtn(FF_RTN_CHAR, reinterpret_cast<FfRoutine>(&CollectChar), i.proc);
        VwSetUser(&text, nullptr, i.proc);

        fftest::MemoryStream stream(std::string("ab\ncd\r\n<begin_tag type='MAIL_TO'>x<end_tag></p>e"));
        uint32_t openRecord[2] = {0, 0};
        ASSERT_EQ(VwStreamOpen(stream.host(), 1301, nullptr, openRecord, i.proc), 0u);
        EXPECT_EQ(VwStreamSection(nullptr, i.proc), 0);
        // The read meets two line ends, a "</p>" and the end of the stream. A nonzero answer to a
        // break could end it early, so reaching 0 with all the text shows each was answered with
        // 0.
        EXPECT_EQ(VwStreamRead(nullptr, i.proc), 0u);
        EXPECT_EQ(text, u"abcdxe");
        EXPECT_EQ(i.proc->save.streamPos, stream.data.size());
        // Nonzero means a stream was open. The close must happen here: stream is declared after i
        // and so is destroyed first, before the destructor of i frees the instance.
        EXPECT_NE(VwStreamClose(nullptr, i.proc), 0);
    }
}
