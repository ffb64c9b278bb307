// What the filter keeps beside the instance about the entry points running
// on it, so that a routine may call any entry point on its own instance.
//
// VwAllocProc takes an InstanceBlock: the FilterProc the host sees, then
// this bookkeeping. `running` counts the entry points that call the host
// (VwStreamRead, VwStreamSection, VwStreamOpen) and are running now; it is
// looked at only when they start and end.
//
// A close, an open or a free while one of them runs stops the instance:
// every routine cell is pointed at SODummy (the host's routines are kept
// aside), and the reader in use is made to meet the end of input without
// asking the host. The running entry points then end at once, calling no
// host routine; the outermost one, when it returns, puts the routines back,
// releases the reader it used, puts in place a reader opened meanwhile,
// and releases the block after a free.
#pragma once

#include <cstdint>

#include "fieldsfilter.h"
#include "stream/stream_reader.h"

namespace ff {

struct InstanceBlock {
    FilterProc proc;               // first: its address is the block's
    uint32_t running;              // entry points running, plus kStopped
    bool freeLater;                // VwFreeProc ran inside an entry point
    StreamReader* retired;         // the reader the stopped entry points used
    StreamReader* pending;         // opened while stopped: in place afterwards
    FfRoutine kept[FF_RTN_CELLS];  // the routine cells while stopped
};

constexpr uint32_t kStopped = 0x80000000u;

inline InstanceBlock& BlockOf(FilterProc* proc) noexcept {
    return *reinterpret_cast<InstanceBlock*>(proc);
}

inline bool Running(FilterProc* proc) noexcept { return (BlockOf(proc).running & ~kStopped) != 0; }
inline bool InstanceStopped(FilterProc* proc) noexcept { return (BlockOf(proc).running & kStopped) != 0; }

// The routine cells the host's registrations go to: the kept ones while
// the instance is stopped, so that they count from the next entry point.
inline FfRoutine* HostCells(FilterProc* proc) noexcept {
    return InstanceStopped(proc) ? BlockOf(proc).kept : proc->routines;
}

// Stops the instance (once): see above. For a close, open or free made
// while an entry point runs.
void Stop(FilterProc* proc) noexcept;

// The outermost entry point of a stopped instance returns: everything put
// off is done. The block may be gone afterwards.
void Finish(FilterProc* proc) noexcept;

inline void Enter(FilterProc* proc) noexcept { ++BlockOf(proc).running; }

inline void Leave(FilterProc* proc) noexcept {
    if (--BlockOf(proc).running == kStopped) Finish(proc);
}

uint32_t LeaveStoppedOrNestedRead(FilterProc* proc, const StreamReader* r, uint16_t code) noexcept;

// The end of VwStreamRead: streamPos takes the reader's position (with a
// reader) and the read answers `code`; a read of a stopped instance
// answers FF_READ_CLOSED and leaves streamPos alone.
inline uint32_t LeaveRead(FilterProc* proc, const StreamReader* r, uint16_t code) noexcept {
    if (--BlockOf(proc).running == 0) {
        if (r != nullptr) proc->save.streamPos = Position(r);
        return code;
    }
    return LeaveStoppedOrNestedRead(proc, r, code);
}

}  // namespace ff
