// One document read whole, kept as the record of the filter's calls;
// the Python objects and the json text are made from it on request.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "fieldsfilter.hpp"
#include "log.h"

namespace ffpy {

class Record {
public:
    // Reads `source` (see MakeSource) through `library` without the GIL;
    // raises what the source raised, or fieldsfilter::Error.
    static std::unique_ptr<Record> Read(const fieldsfilter::Library& library, const pybind11::object& source,
                                        uint32_t bufferKb);

    pybind11::tuple Fields() const;
    pybind11::tuple Body() const;
    pybind11::list Events() const;
    // What "fieldsdump -f json" writes for the document, byte for byte.
    pybind11::str ToJson() const;

    // The record as one byte string, and back.
    pybind11::bytes State() const;
    static std::unique_ptr<Record> FromState(const pybind11::bytes& state);

private:
    explicit Record(Log log) : log_(std::move(log)) {}

    Log log_;
};

}  // namespace ffpy
