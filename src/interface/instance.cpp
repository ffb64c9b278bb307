// The instance block: allocation, release, the routine registry, the user
// values, the handle exchange and the save-record copies.
#include <cstring>

#include "fieldsfilter.h"
#include "interface/entry_state.h"
#include "platform/routines.h"
#include "platform/heap.h"
#include "stream/stream_reader.h"

extern "C" {

FF_API FilterProc* FF_CALL VwAllocProc(void) {
    void* block = ff::HeapTake(sizeof(ff::InstanceBlock));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(ff::InstanceBlock));
    auto* proc = &static_cast<ff::InstanceBlock*>(block)->proc;
    proc->allocBlock = block;
    return proc;
}

FF_API void FF_CALL VwFreeProc(FilterProc* proc) {
    if (ff::Running(proc)) {
        // From inside a routine: the running entry points end calling no
        // routine, and the outermost releases everything as it returns.
        ff::Stop(proc);
        ff::BlockOf(proc).freeLater = true;
        return;
    }
    // A reader left open would be lost with the block: release it here.
    if (proc->reader != nullptr) {
        ff::ReaderRelease(proc->reader);
        proc->reader = nullptr;
    }
    void* block = proc->allocBlock;
    if (block != nullptr) ff::HeapRelease(block);
}

FF_API void FF_CALL VwSetUser(void* user1, void* user2, FilterProc* proc) {
    proc->userValue1 = user1;
    proc->userValue2 = user2;
}

FF_API void FF_CALL VwSetSoRtn(int32_t id, FfRoutine routine, FilterProc* proc) {
    const int cell = ff::CellIndex(static_cast<int16_t>(id));
    if (cell < 0) return;
    ff::HostCells(proc)[cell] = routine != nullptr ? routine : &SODummy;
}

FF_API void FF_CALL VwLocalUp(void* handle, void** out, FilterProc* proc) {
    *out = handle;
    FfRoutine* cells = ff::HostCells(proc);
    for (int i = 0; i < FF_RTN_CELLS; ++i) cells[i] = &SODummy;
}

FF_API void FF_CALL VwLocalDown(void* handle, void** out) { *out = handle; }

FF_API void FF_CALL VwGetData(void* destination, FilterProc* proc) {
    std::memcpy(destination, &proc->save, sizeof(ProcSaveData));
}

FF_API void FF_CALL VwSetData(const void* source, FilterProc* proc) {
    std::memcpy(&proc->save, source, sizeof(ProcSaveData));
    // From inside a routine the record may turn text output off: a run
    // being handed out stops and reads it afresh.
    if (proc->reader != nullptr) ff::NoteMoved(proc->reader);
}

// The one no-op routine. Its three other names are aliases of this symbol,
// so all four are one routine at one address.
FF_API void FF_CALL SODummy(void) {}

FF_API void FF_CALL VwStreamReadRecord(void) __attribute__((alias("SODummy")));
FF_API void FF_CALL VwGetSectionDataFunc(void) __attribute__((alias("SODummy")));
FF_API void FF_CALL VwSetSectionDataFunc(void) __attribute__((alias("SODummy")));

}  // extern "C"
