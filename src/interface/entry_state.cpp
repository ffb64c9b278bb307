// Stopping an instance from inside its own entry points, and what the
// outermost one does when it returns (see entry_state.h).
#include "interface/entry_state.h"

#include <algorithm>
#include <iterator>

#include "platform/heap.h"

namespace ff {

void Stop(FilterProc* proc) noexcept {
    InstanceBlock& b = BlockOf(proc);
    if ((b.running & kStopped) != 0) return;
    b.running |= kStopped;
    std::copy(std::begin(proc->routines), std::end(proc->routines), b.kept);
    std::fill(std::begin(proc->routines), std::end(proc->routines), &SODummy);
    if (proc->reader != nullptr) {
        ReaderStop(proc->reader);
        b.retired = proc->reader;
        proc->reader = nullptr;
    }
}

void Finish(FilterProc* proc) noexcept {
    InstanceBlock& b = BlockOf(proc);
    b.running = 0;
    std::copy(std::begin(b.kept), std::end(b.kept), proc->routines);
    if (b.retired != nullptr) ReaderRelease(b.retired);
    b.retired = nullptr;
    if (b.freeLater) {
        // (The instance has no reader of its own while stopped: Stop took
        // it, and an open made since waits in `pending`.)
        if (b.pending != nullptr) ReaderRelease(b.pending);
        HeapRelease(proc->allocBlock);
        return;
    }
    if (b.pending != nullptr) {
        proc->reader = b.pending;
        b.pending = nullptr;
    }
}

uint32_t LeaveStoppedOrNestedRead(FilterProc* proc, const StreamReader* r, uint16_t code) noexcept {
    const uint32_t now = BlockOf(proc).running;
    if ((now & kStopped) == 0) {  // a read inside another entry point
        if (r != nullptr) proc->save.streamPos = Position(r);
        return code;
    }
    if (now == kStopped) Finish(proc);
    return FF_READ_CLOSED;
}

}  // namespace ff
