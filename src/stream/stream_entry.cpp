// The stream entry points: open, section, tell, seek, close.
#include "fieldsfilter.h"
#include "interface/routines.h"
#include "stream/stream_reader.h"

namespace {

// Ties a host stream to an instance through a buffered reader that lives from open to close. The
// save record's streamPos is the exchange point: tell stores the reader's offset there, and seek
// moves the reader to the offset found there. Section needs no reader.
constexpr uint32_t kOpenRecordWord = 0x14B00000u;

void ResetSaveRecord(ProcSaveData& save) {
    save.streamPos = 0;
    save.tagPos = 0;
    save.textFlags = 1;
    save.tagTableIndex = 0;
    save.fieldSeq = 0;
}

}  // namespace

extern "C" {

FF_API uint32_t FF_CALL VwStreamOpen(HostStream* stream, uint32_t format, void* /*unused*/,
                                     uint32_t* openRecord, FilterProc* proc) {
    ResetSaveRecord(proc->save);
    // Opening again without a close must not lose the old reader.
    if (proc->reader != nullptr) {
        ff::ReaderRelease(proc->reader);
        // If the allocation below fails, the instance then counts as closed.
        proc->reader = nullptr;
    }
    StreamReader* reader = ff::ReaderCreate(stream);
    if (reader == nullptr) return FF_OPEN_NO_MEMORY;
    proc->reader = reader;
    // A new reader has nothing buffered, so this calls the host's Seek; its answer does not affect
    // the open's result.
    ff::ReaderReposition(reader, 0);
    openRecord[1] = kOpenRecordWord;
    proc->formatId = static_cast<uint16_t>(format);
    return 0;
}

FF_API int32_t FF_CALL VwStreamSection(void* /*unused*/, FilterProc* proc) {
    ff::CallSectionStart(proc);
    ff::CallValue(proc, FF_RTN_SECTION_TYPE, FF_SECTION_TYPE);
    return 0;
}

FF_API int32_t FF_CALL VwStreamTell(void* /*unused*/, FilterProc* proc) {
    if (proc->reader == nullptr) return 1;
    proc->save.streamPos = ff::Position(proc->reader);
    return 0;
}

FF_API int32_t FF_CALL VwStreamSeek(void* /*unused*/, FilterProc* proc) {
    if (proc->reader == nullptr) return -1;
    return ff::ReaderReposition(proc->reader, proc->save.streamPos) != 0 ? -1 : 0;
}

FF_API int32_t FF_CALL VwStreamClose(void* /*unused*/, FilterProc* proc) {
    StreamReader* reader = proc->reader;
    if (reader == nullptr) return 0;
    // Detached before the release, so a second close finds null and returns 0.
    proc->reader = nullptr;
    return ff::ReaderRelease(reader);
}

}  // extern "C"
