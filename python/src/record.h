// One document read whole: the log of its calls, and what is assembled
// from it when first asked for. The read and the assembly run without
// the GIL; the Python objects are made on request.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "assembly.h"
#include "library.h"
#include "objects.h"
#include "recording.h"

namespace ffpy {

class Record {
public:
    // Reads `source` (see MakeSource) through `library`; raises what the
    // source raised, or LibraryError.
    static std::unique_ptr<Record> Read(const Library& library, const pybind11::object& source,
                                        uint32_t bufferKb);

    pybind11::tuple Fields() const { return FieldObjects(log_, Released()); }
    pybind11::tuple Body() const { return BodyObjects(log_, Released()); }
    pybind11::list Events() const { return EventMaker().Make(log_); }
    pybind11::str ToJson() const;

    // The log as two byte strings (the text; the marks as they are in
    // memory), and back.
    pybind11::tuple State() const;
    static std::unique_ptr<Record> FromState(const pybind11::tuple& state);

private:
    explicit Record(Log log) : log_(std::move(log)) {}
    // Assembles once (from any thread); the caller has let the GIL go.
    const Assembled& Document() const;
    // The same, called with the GIL, which it lets go meanwhile.
    const Assembled& Released() const;

    Log log_;
    mutable std::once_flag assembled_;
    mutable Assembled document_;
};

}  // namespace ffpy
