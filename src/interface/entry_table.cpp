// VwGetRtns and VwDoSpecial: the host's table of entry points.
#include "fieldsfilter.h"

namespace {

template <class Fn>
FfRoutine Entry(Fn fn) {
    return reinterpret_cast<FfRoutine>(fn);
}

}  // namespace

extern "C" {

FF_API int32_t FF_CALL VwDoSpecial(void) { return 0; }

FF_API void FF_CALL VwGetRtns(FilterEntryTable* table, uint32_t version) {
    const uint16_t v = static_cast<uint16_t>(version);
    FfRoutine* e = table->entries;
    e[34] = nullptr;
    e[35] = nullptr;
    if (v == 0) return;
    e[15] = nullptr;
    e[16] = nullptr;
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
    e[FF_ENTRY_DUMMY] = &SODummy;
    if (v >= 19) e[FF_ENTRY_DO_SPECIAL] = Entry(&VwDoSpecial);
    if (v >= 23)
        for (int i = 19; i <= 22; ++i) e[i] = nullptr;
    if (v >= 30)
        for (int i = 23; i <= 33; ++i) e[i] = nullptr;
}

}  // extern "C"
