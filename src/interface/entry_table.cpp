// VwGetRtns and VwDoSpecial: the host's table of entry points.
#include "fieldsfilter.h"

namespace {

// The positions, one after another, with nothing left out.
static_assert(FF_ENTRY_STREAM_CLOSE + 1 == FF_ENTRY_GAP_FIRST && FF_ENTRY_GAP_LAST + 1 == FF_ENTRY_DUMMY &&
                  FF_ENTRY_DUMMY + 1 == FF_ENTRY_DO_SPECIAL && FF_ENTRY_DO_SPECIAL + 1 == FF_ENTRY_MIDDLE_FIRST &&
                  FF_ENTRY_MIDDLE_LAST + 1 == FF_ENTRY_UPPER_FIRST && FF_ENTRY_UPPER_LAST + 1 == FF_ENTRY_TAIL_FIRST &&
                  FF_ENTRY_TAIL_LAST + 1 == FF_ENTRY_COUNT,
              "the entry table's positions follow each other up to FF_ENTRY_COUNT");

// Brings entry points of differing signatures to the one cell type. The cast changes the type
// alone, so a caller has to convert a cell back to the entry's own signature before calling
// through it.
template <class Fn>
FfRoutine Entry(Fn fn) {
    return reinterpret_cast<FfRoutine>(fn);
}

}  // namespace

extern "C" {

FF_API int32_t FF_CALL VwDoSpecial(void) { return 0; }

// Fills the caller's table in place, as far as `version` reaches. Positions kept for a higher
// version are not written and hold whatever the caller had there. `table` is used unchecked, so it
// must not be null.
FF_API void FF_CALL VwGetRtns(FilterEntryTable* table, uint32_t version) {
    // Only the low 16 bits count: 0x10002 is handled as version 2.
    const uint16_t v = static_cast<uint16_t>(version);
    FfRoutine* e = table->entries;
    // Done ahead of the version test, so the tail is nulled even for FF_ENTRY_VERSION_NONE, which
    // gets nothing else.
    for (int i = FF_ENTRY_TAIL_FIRST; i <= FF_ENTRY_TAIL_LAST; ++i) e[i] = nullptr;
    if (v == FF_ENTRY_VERSION_NONE) return;
    for (int i = FF_ENTRY_GAP_FIRST; i <= FF_ENTRY_GAP_LAST; ++i) e[i] = nullptr;
    e[FF_ENTRY_STREAM_OPEN] = Entry(&VwStreamOpen);
    e[FF_ENTRY_STREAM_SECTION] = Entry(&VwStreamSection);
    e[FF_ENTRY_STREAM_READ] = Entry(&VwStreamRead);
    e[FF_ENTRY_STREAM_TELL] = Entry(&VwStreamTell);
    e[FF_ENTRY_STREAM_SEEK] = Entry(&VwStreamSeek);
    e[FF_ENTRY_GET_INFO] = Entry(&VwGetInfo);
    e[FF_ENTRY_GET_DATA] = Entry(&VwGetData);
    e[FF_ENTRY_SET_DATA] = Entry(&VwSetData);
    e[FF_ENTRY_LOCAL_UP] = Entry(&VwLocalUp);
    e[FF_ENTRY_LOCAL_DOWN] = Entry(&VwLocalDown);
    e[FF_ENTRY_ALLOC_PROC] = Entry(&VwAllocProc);
    e[FF_ENTRY_FREE_PROC] = Entry(&VwFreeProc);
    e[FF_ENTRY_SET_USER] = Entry(&VwSetUser);
    e[FF_ENTRY_SET_SO_RTN] = Entry(&VwSetSoRtn);
    e[FF_ENTRY_STREAM_CLOSE] = Entry(&VwStreamClose);
    // Needs no cast, as SODummy already has the cell type.
    e[FF_ENTRY_DUMMY] = &SODummy;
    // These tests add up: a version that meets several bounds gets each of their ranges.
    if (v >= FF_ENTRY_VERSION_SPECIAL) e[FF_ENTRY_DO_SPECIAL] = Entry(&VwDoSpecial);
    if (v >= FF_ENTRY_VERSION_MIDDLE)
        for (int i = FF_ENTRY_MIDDLE_FIRST; i <= FF_ENTRY_MIDDLE_LAST; ++i) e[i] = nullptr;
    if (v >= FF_ENTRY_TABLE_VERSION)
        for (int i = FF_ENTRY_UPPER_FIRST; i <= FF_ENTRY_UPPER_LAST; ++i) e[i] = nullptr;
}

}  // extern "C"
