#include "session.h"

#include <cstring>

namespace fieldsdump {

namespace {

template <class Fn>
FfRoutine Untyped(Fn f) {
    return reinterpret_cast<FfRoutine>(f);
}

}  // namespace

FilterSession::FilterSession(const FilterLibrary& library) : vw_(library.entries()) {}

FilterSession::~FilterSession() { Detach(); }

bool FilterSession::Attach(std::string& error) {
    proc_ = vw_.allocProc();
    if (proc_ == nullptr) {
        error = "the filter has no memory for an instance";
        return false;
    }
    void* handle = nullptr;
    vw_.localUp(proc_, &handle, proc_);  // every cell to the no-op first
    vw_.setSoRtn(FF_RTN_CHAR, Untyped(&FilterSession::OnChar), proc_);
    vw_.setSoRtn(FF_RTN_BREAK, Untyped(&FilterSession::OnBreak), proc_);
    vw_.setSoRtn(FF_RTN_FIELD_ID, Untyped(&FilterSession::OnFieldId), proc_);
    vw_.setSoRtn(FF_RTN_FIELD_BEGIN, Untyped(&FilterSession::OnFieldBegin), proc_);
    vw_.setSoRtn(FF_RTN_FIELD_END, Untyped(&FilterSession::OnFieldEnd), proc_);
    vw_.setUser(&doc_, nullptr, proc_);
    return true;
}

void FilterSession::Detach() {
    if (proc_ != nullptr) vw_.freeProc(proc_);
    proc_ = nullptr;
}

bool FilterSession::Read(HostStream* stream, ContentSink& sink, uint32_t slice, std::string& error) {
    doc_ = Document{};
    doc_.sink = &sink;
    doc_.slice = slice;
    if (proc_ == nullptr && !Attach(error)) return false;

    uint32_t openRecord[2] = {0, 0};
    if (vw_.streamOpen(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc_) != 0) {
        error = "the filter could not open the stream (no memory for its reader)";
        return false;
    }
    vw_.streamSection(nullptr, proc_);

    uint32_t stoppedAt = 0;  // where the previous slice ended
    for (;;) {
        const uint32_t code = vw_.streamRead(nullptr, proc_);
        if (doc_.ended) break;
        const uint16_t stop = static_cast<uint16_t>(code);
        unsigned char saved[FF_SAVE_DATA_SIZE];
        vw_.getData(saved, proc_);
        ProcSaveData record;
        std::memcpy(&record, saved, sizeof record);
        // The tool stops a read only at the end of a slice, and each slice
        // must move the saved position on; otherwise the reads would never
        // come to the end break.
        if (slice == 0 || (stop != FF_STOP && stop != FF_STOP_ALT)) {
            error = "the filter returned " + std::to_string(code) + " without the end break";
            vw_.streamClose(nullptr, proc_);
            return false;
        }
        if (record.streamPos <= stoppedAt) {
            error = "the filter stopped at offset " + std::to_string(record.streamPos) +
                    " without moving on";
            vw_.streamClose(nullptr, proc_);
            return false;
        }
        stoppedAt = record.streamPos;

        // Resume where the read stopped, on a fresh instance: the save
        // record is all that carries over.
        vw_.streamClose(nullptr, proc_);
        Detach();
        if (!Attach(error)) return false;
        if (vw_.streamOpen(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc_) != 0) {
            error = "the filter could not open the stream again (no memory for its reader)";
            return false;
        }
        vw_.setData(saved, proc_);
        if (vw_.streamSeek(nullptr, proc_) != 0) {
            error = "the filter could not seek back to the saved position";
            vw_.streamClose(nullptr, proc_);
            return false;
        }
    }
    vw_.streamClose(nullptr, proc_);
    return true;
}

void FF_CALL FilterSession::OnChar(uint32_t ch, void* user1, void*) {
    static_cast<Document*>(user1)->sink->OnChar(static_cast<uint16_t>(ch));
}

uint32_t FF_CALL FilterSession::OnBreak(uint32_t kind, uint32_t, void* user1, void*) {
    Document& d = *static_cast<Document*>(user1);
    if (kind == FF_BREAK_END) {
        d.ended = true;
        d.sink->OnEnd(0);
        return 0;
    }
    if (kind != FF_BREAK_PARAGRAPH) return 0;
    ++d.paragraphs;
    const uint32_t answer = d.slice != 0 && d.paragraphs % d.slice == 0 ? FF_STOP : 0;
    d.sink->OnParagraph(answer);
    return answer;
}

void FF_CALL FilterSession::OnFieldId(uint32_t id97, void* user1, void*) {
    static_cast<Document*>(user1)->pendingId97 = id97;
}

void FF_CALL FilterSession::OnFieldBegin(uint32_t, uint32_t seq, const uint32_t* id49, void* user1,
                                         void*) {
    Document& d = *static_cast<Document*>(user1);
    d.sink->OnFieldBegin(seq, d.pendingId97, *id49);
}

void FF_CALL FilterSession::OnFieldEnd(uint32_t, uint32_t seq, void* user1, void*) {
    static_cast<Document*>(user1)->sink->OnFieldEnd(seq);
}

}  // namespace fieldsdump
