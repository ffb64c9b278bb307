// VwStreamRead: the reader back at streamPos, the start of read, the
// content loop, the end break, and streamPos kept for the next call.
#include "fields/content_loop.h"
#include "fieldsfilter.h"
#include "interface/entry_state.h"
#include "platform/routines.h"
#include "stream/stream_reader.h"

// A routine may call any entry point on this instance: a close, open or
// free from inside one stops the instance (interface/entry_state.h), which
// ends this read at once, calling no further routine.
extern "C" FF_API uint32_t FF_CALL VwStreamRead(void* /*unused*/, FilterProc* proc) {
    ff::Enter(proc);
    StreamReader* r = proc->reader;
    if (r == nullptr) {
        // Never opened, open failed, or closed: an empty stream.
        ff::CallPair(proc, FF_RTN_READ_START, 1, 0);
        return ff::LeaveRead(proc, nullptr, ff::CallBreak(proc, FF_BREAK_END));
    }
    ff::ReaderReposition(r, proc->save.streamPos);
    ff::CallPair(proc, FF_RTN_READ_START, 1, 0);
    uint16_t code = ff::ReadContent(r, proc);
    if (code == ff::kEndOfInput) code = ff::CallBreak(proc, FF_BREAK_END);
    ff::NoteMoved(r);  // a read nested in a routine leaves no hold to the one around it
    return ff::LeaveRead(proc, r, code);
}
