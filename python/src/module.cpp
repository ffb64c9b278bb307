// fieldsfilter._native: the compiled part of the package. The Python
// modules of the package wrap it; nothing here is public API.
#include <pybind11/pybind11.h>

#include <limits>
#include <memory>
#include <string>

#include "event_stream.h"
#include "fieldsfilter.hpp"
#include "objects.h"
#include "output/writer.h"
#include "record.h"

namespace py = pybind11;
using namespace ffpy;

namespace {

// None: option 112 is left as it is; else 1 .. 2^32 - 1 kilobytes.
uint32_t BufferKb(const py::object& kb) {
    // 0 is free to stand for None because the check below refuses a caller's own 0.
    if (kb.is_none()) return 0;
    // Python's bool is a subclass of int, so without the second test True would pass as 1
    // kilobyte.
    if (!py::isinstance<py::int_>(kb) || py::isinstance<py::bool_>(kb))
        throw py::type_error("buffer_kb must be an int or None");
    const auto value = kb.cast<long long>();
    // The check comes before the narrowing: 4294967296 cast to 32 bits would wrap to 0 and pass
    // for None.
    if (value < 1 || value > std::numeric_limits<uint32_t>::max())
        throw py::value_error("buffer_kb must be from 1 to 4294967295, not " + std::to_string(value));
    return static_cast<uint32_t>(value);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.attr("VERSION") = FIELDSFILTER_VERSION;
    py::register_exception<fieldsfilter::Error>(m, "Error", PyExc_Exception);

    // Must run before Record.events(): EventMaker::Make raises TypeError while no classes are
    // registered, and the tuples are allocated straight from them.
    m.def("register_types", &RegisterTypes, py::arg("types"));
    // str(event): its line in the events format, from the events writer.
    m.def("event_line", &EventLine, py::arg("event"));
    // json's key for a field's property: its name, or "id97:N".
    m.def("property_key", &fieldsfilter::output::PropertyKey, py::arg("id97"));
    m.def("properties", [] {
        py::list rows;
        for (const FfProperty& p : ff_properties) rows.append(py::make_tuple(p.name, p.id97, p.id49));
        return rows;
    });

    py::class_<fieldsfilter::Library>(m, "Library")
        .def(py::init([](const std::string& path) { return fieldsfilter::Library::Load(fieldsfilter::Utf8Path(path)); }),
             py::arg("path"))
        .def_property_readonly("path",
                               [](const fieldsfilter::Library& l) { return fieldsfilter::PathText(l.path()); });

    // There is no init, so Python gets a Record only from read or from_state; the latter replays
    // the bytes and raises ValueError unless they hold exactly one end break, as the last call.
    py::class_<Record>(m, "Record")
        .def_static(
            "read",
            [](const fieldsfilter::Library& library, const py::object& source, const py::object& kb) {
                // BufferKb needs the GIL, still held here; Record::Read releases it only around
                // the filter's run.
                return Record::Read(library, source, BufferKb(kb));
            },
            py::arg("library"), py::arg("source"), py::arg("buffer_kb"))
        .def_static("from_state", &Record::FromState)
        .def("state", &Record::State)
        .def("fields", &Record::Fields)
        .def("body", &Record::Body)
        .def("events", &Record::Events)
        .def("to_json", &Record::ToJson);

    py::class_<EventStream>(m, "EventStream")
        .def(py::init([](const fieldsfilter::Library& library, const py::object& source, const py::object& kb) {
                 // A bad buffer_kb raises before any stream is built. The Python object takes over
                 // the pointer, so the stream itself is neither copied nor moved.
                 return std::make_unique<EventStream>(library, source, BufferKb(kb));
             }),
             py::arg("library"), py::arg("source"), py::arg("buffer_kb"))
        .def("next", &EventStream::Next)
        .def("close", &EventStream::Close);
}
