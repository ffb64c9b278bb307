// One read of a document through the filter, written as it comes into a
// record (log.h) by a fieldsfilter::Handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "fieldsfilter.hpp"
#include "log.h"
#include "sources.h"

namespace ffpy {

// Reads the whole document on `source` into `log`, on the calling thread
// (no Python call unless the source makes one). `full`, when set, is
// called each time the log holds `limit` bytes or more, to take them
// away. `bufferKb`: option 112 for this read, 0 to leave it. Throws what
// the C++ API throws: fieldsfilter::Error (the source failed too: see
// Source::RaiseFailure), std::bad_alloc.
void ReadDocument(const fieldsfilter::Library& library, Source& source, uint32_t bufferKb, Log& log,
                  size_t limit = SIZE_MAX, const std::function<void(Log&)>& full = {});

}  // namespace ffpy
