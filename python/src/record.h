// One document read whole: the log of its calls and what is assembled
// from it. The read and the assembly run without the GIL; the Python
// objects are made on request.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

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

    pybind11::list Fields() const { return FieldObjects(document_); }
    pybind11::list Body() const { return BodyObjects(document_); }
    pybind11::list Events() const { return EventMaker().Make(log_); }
    pybind11::str ToJson() const;

    // The log as two byte strings (code units; marks as five native
    // 32-bit words each), and back.
    pybind11::tuple State() const;
    static std::unique_ptr<Record> FromState(const pybind11::tuple& state);

private:
    explicit Record(Log log);
    Log log_;
    Assembled document_;
};

}  // namespace ffpy
