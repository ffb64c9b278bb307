#include "record.h"

#include <cstring>
#include <type_traits>

#include "sources.h"

namespace py = pybind11;

namespace ffpy {

static_assert(std::is_trivially_copyable_v<Mark> && sizeof(Mark) == 5 * sizeof(uint32_t));

Record::Record(Log log) : log_(std::move(log)), document_(Assemble(log_)) {}

std::unique_ptr<Record> Record::Read(const Library& library, const py::object& source,
                                     uint32_t bufferKb) {
    std::unique_ptr<Source> stream = MakeSource(source);
    std::unique_ptr<Record> record;
    {
        py::gil_scoped_release nogil;
        Log log;
        ReadDocument(library, stream->host(), bufferKb, log);
        record.reset(new Record(std::move(log)));
    }
    stream->RaiseFailure();
    return record;
}

py::str Record::ToJson() const {
    std::string json;
    {
        py::gil_scoped_release nogil;
        json = ffpy::ToJson(document_);
    }
    return py::str(json);
}

py::tuple Record::State() const {
    return py::make_tuple(
        py::bytes(reinterpret_cast<const char*>(log_.units.data()), log_.units.size() * sizeof(uint16_t)),
        py::bytes(reinterpret_cast<const char*>(log_.marks.data()), log_.marks.size() * sizeof(Mark)));
}

std::unique_ptr<Record> Record::FromState(const py::tuple& state) {
    if (state.size() != 2) throw py::value_error("not the state of a document");
    const std::string units = state[0].cast<py::bytes>();
    const std::string marks = state[1].cast<py::bytes>();
    if (units.size() % sizeof(uint16_t) != 0 || marks.size() % sizeof(Mark) != 0)
        throw py::value_error("not the state of a document");
    Log log;
    log.units.resize(units.size() / sizeof(uint16_t));
    log.marks.resize(marks.size() / sizeof(Mark));
    std::memcpy(log.units.data(), units.data(), units.size());
    std::memcpy(log.marks.data(), marks.data(), marks.size());
    for (const Mark& m : log.marks)
        if (m.at > log.units.size() || static_cast<uint32_t>(m.kind) > static_cast<uint32_t>(MarkKind::kEnd))
            throw py::value_error("not the state of a document");
    for (size_t i = 1; i < log.marks.size(); ++i)
        if (log.marks[i].at < log.marks[i - 1].at) throw py::value_error("not the state of a document");
    py::gil_scoped_release nogil;
    return std::unique_ptr<Record>(new Record(std::move(log)));
}

}  // namespace ffpy
