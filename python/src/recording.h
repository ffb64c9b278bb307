// One read of a document through the filter, kept as a compact log of
// the calls: the UTF-16 code units of routine 1 in one array, every other
// call as a mark at its place among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library.h"

namespace ffpy {

enum class MarkKind : uint32_t { kPara, kFieldBegin, kFieldEnd, kEnd };

struct Mark {
    uint32_t at;  // units delivered before this call
    MarkKind kind;
    uint32_t a;   // para, end: the answer; field begin, end: the sequence number
    uint32_t b;   // field begin: id97
    uint32_t c;   // field begin: id49
};

struct Log {
    std::vector<uint16_t> units;
    std::vector<Mark> marks;

    size_t size() const { return units.size() + marks.size(); }
    void clear() {
        units.clear();
        marks.clear();
    }
};

// Reads the whole document on `stream` into `log`, on the calling thread
// (no Python call unless the stream makes one). `full`, when set, is
// called each time the log holds `limit` calls or more, to take them
// away. `bufferKb`: option 112 for this read, 0 to leave it.
// Throws LibraryError when the filter could not be driven to its end.
void ReadDocument(const Library& library, HostStream* stream, uint32_t bufferKb, Log& log,
                  size_t limit = SIZE_MAX, const std::function<void(Log&)>& full = {});

}  // namespace ffpy
