// One filter instance, kept from one document to the next: reads each
// document through the filter into a Writer of the output library, on one
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fieldsfilter.hpp"
#include "output/writer.h"
#include "output/writer_handler.h"

namespace fieldsdump {

class FilterSession {
public:
    // `bufferKb` above 0: the reader's buffer in KB for every open.
    explicit FilterSession(const fieldsfilter::Library& library, uint32_t bufferKb = 0)
        : library_(library), bufferKb_(bufferKb) {}

    // Reads the whole document on `stream` into `writer`. With `slice` N > 0
    // the tool answers stop code 1 to every Nth paragraph break, keeps the
    // save record, and resumes on a fresh instance. False with a message
    // when the filter could not be driven to the end break. Failures of
    // the stream itself are the caller's to look for.
    bool Read(HostStream* stream, fieldsfilter::output::Writer& writer, uint32_t slice, std::string& error);

private:
    bool Drive(HostStream* stream, fieldsfilter::output::WriterHandler& handler, uint32_t slice,
               std::string& error);

    const fieldsfilter::Library& library_;
    uint32_t bufferKb_;
    std::optional<fieldsfilter::Instance> instance_;  // kept from one document to the next
};

}  // namespace fieldsdump
