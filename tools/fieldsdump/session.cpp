#include "session.h"

#include <new>

namespace fieldsdump {

bool FilterSession::Read(HostStream* stream, fieldsfilter::output::Writer& writer, uint32_t slice,
                         std::string& error) {
    fieldsfilter::output::WriterHandler handler(writer, slice);
    try {
        return Drive(stream, handler, slice, error);
    } catch (const std::bad_alloc&) {
        error = "the filter has no memory for an instance or its reader";
    } catch (const fieldsfilter::Error& e) {
        error = e.what();
    }
    if (instance_) instance_->Close();
    return false;
}

bool FilterSession::Drive(HostStream* stream, fieldsfilter::output::WriterHandler& handler, uint32_t slice,
                          std::string& error) {
    if (!instance_) instance_.emplace(library_);
    instance_->Open(stream, handler, bufferKb_);
    uint32_t stoppedAt = 0;  // where the previous slice ended
    while (instance_->Read() == fieldsfilter::ReadStatus::kSuspended) {
        // The tool stops a read only at the end of a slice, and each slice
        // must move the saved position on; otherwise the reads would never
        // come to the end break.
        const uint32_t code = instance_->lastResult();
        const fieldsfilter::SaveRecord saved = instance_->Suspend();
        const uint16_t stop = static_cast<uint16_t>(code);
        if (slice == 0 || (stop != FF_STOP && stop != FF_STOP_ALT)) {
            error = "the filter returned " + std::to_string(code) + " without the end break";
            instance_->Close();
            return false;
        }
        if (saved.streamPos() <= stoppedAt) {
            error = "the filter stopped at offset " + std::to_string(saved.streamPos()) + " without moving on";
            instance_->Close();
            return false;
        }
        stoppedAt = saved.streamPos();
        // Resume where the read stopped, on a fresh instance: the save
        // record is all that carries over.
        instance_.reset();
        instance_.emplace(library_);
        instance_->Resume(stream, handler, saved, bufferKb_);
    }
    instance_->Close();
    return true;
}

}  // namespace fieldsdump
