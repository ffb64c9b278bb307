// The stream entry points: open, section, tell, seek, close.
#include "fieldsfilter.h"
#include "interface/entry_state.h"
#include "platform/routines.h"
#include "stream/stream_reader.h"

namespace {

void ResetSaveRecord(ProcSaveData& save) {
    save.streamPos = 0;
    save.tagPos = 0;
    save.textFlags = 1;
    save.tagTableIndex = 0;
    save.fieldSeq = 0;
}

// An open from inside a routine: the running entry points end as for a
// close, and the new reader waits in `pending` until the outermost returns
// (an earlier one opened meanwhile is released at once: nothing reads it).
uint32_t OpenInside(HostStream* stream, uint32_t format, uint32_t* openRecord, FilterProc* proc) {
    ff::Stop(proc);
    ff::InstanceBlock& b = ff::BlockOf(proc);
    if (b.pending != nullptr) {
        ff::ReaderRelease(b.pending);
        b.pending = nullptr;
    }
    StreamReader* reader = ff::ReaderCreate(stream);
    if (reader == nullptr) return FF_OPEN_NO_MEMORY;
    b.pending = reader;
    // Nothing of the reader is used once the host's Seek returns, whatever
    // that Seek calls; the block stays while the outer entry point runs.
    ff::ReaderReposition(reader, 0);
    openRecord[1] = FF_SECTION_TYPE;
    proc->formatId = static_cast<uint16_t>(format);
    return 0;
}

}  // namespace

extern "C" {

FF_API uint32_t FF_CALL VwStreamOpen(HostStream* stream, uint32_t format, void* /*unused*/,
                                     uint32_t* openRecord, FilterProc* proc) {
    ResetSaveRecord(proc->save);
    if (ff::Running(proc)) return OpenInside(stream, format, openRecord, proc);
    // Opening again without a close must not lose the old reader.
    if (proc->reader != nullptr) {
        ff::ReaderRelease(proc->reader);
        proc->reader = nullptr;
    }
    StreamReader* reader = ff::ReaderCreate(stream);
    if (reader == nullptr) return FF_OPEN_NO_MEMORY;
    proc->reader = reader;
    // The host's Seek may call entry points on this instance (a free
    // among them): the open counts as running until it returns.
    ff::Enter(proc);
    ff::ReaderReposition(reader, 0);
    openRecord[1] = FF_SECTION_TYPE;
    proc->formatId = static_cast<uint16_t>(format);
    ff::Leave(proc);
    return 0;
}

FF_API int32_t FF_CALL VwStreamSection(void* /*unused*/, FilterProc* proc) {
    // A close from inside routine 18 points the cells at SODummy: routine
    // 90 is then not called.
    ff::Enter(proc);
    ff::CallSectionStart(proc);
    ff::CallValue(proc, FF_RTN_SECTION_TYPE, FF_SECTION_TYPE);
    ff::Leave(proc);
    return 0;
}

FF_API int32_t FF_CALL VwStreamTell(void* /*unused*/, FilterProc* proc) {
    if (proc->reader == nullptr) return 1;
    proc->save.streamPos = ff::Position(proc->reader);
    return 0;
}

FF_API int32_t FF_CALL VwStreamSeek(void* /*unused*/, FilterProc* proc) {
    if (proc->reader == nullptr) return -1;
    // Nothing of the instance or the reader is touched once the host's
    // Seek returns, so a close or free from inside it is safe here.
    return ff::ReaderReposition(proc->reader, proc->save.streamPos) != 0 ? -1 : 0;
}

FF_API int32_t FF_CALL VwStreamClose(void* /*unused*/, FilterProc* proc) {
    if (ff::Running(proc)) {
        // From inside a routine: the running read ends at once and the
        // reader goes back when the outermost entry point returns (1). A
        // reader opened meanwhile is read by nothing and goes back now.
        if (!ff::InstanceStopped(proc)) {
            const bool open = proc->reader != nullptr;
            ff::Stop(proc);
            return open ? 1 : 0;
        }
        ff::InstanceBlock& b = ff::BlockOf(proc);
        StreamReader* pending = b.pending;
        b.pending = nullptr;
        return pending != nullptr ? ff::ReaderRelease(pending) : 0;
    }
    StreamReader* reader = proc->reader;
    if (reader == nullptr) return 0;
    proc->reader = nullptr;
    return ff::ReaderRelease(reader);
}

}  // extern "C"
