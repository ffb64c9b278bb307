#include "record.h"

#include <cstring>

#include "objects.h"
#include "output/writer.h"
#include "recording.h"
#include "sources.h"
#include "str_builder.h"

namespace py = pybind11;

namespace ffpy {

namespace {

// Whether bytes are a whole record: well formed, one end break, last.
struct Checker {
    bool ended = false;
    bool after = false;  // a call after the end break
    void OnText(std::u16string_view) { after = after || ended; }
    void OnAscii(std::string_view) { after = after || ended; }
    void OnParagraph() { after = after || ended; }
    void OnFieldBegin(uint32_t, uint32_t, uint32_t) { after = after || ended; }
    void OnFieldEnd(uint32_t) { after = after || ended; }
    void OnEnd() {
        after = after || ended;
        ended = true;
    }
};

// A record replayed into one of the shared writers.
struct IntoWriter {
    fieldsfilter::output::Writer& writer;
    void OnText(std::u16string_view units) { writer.OnText(units); }
    void OnAscii(std::string_view units) { writer.OnAscii(units); }
    void OnParagraph() { writer.OnParagraph(0); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) { writer.OnFieldBegin(seq, id97, id49); }
    void OnFieldEnd(uint32_t seq) { writer.OnFieldEnd(seq); }
    void OnEnd() { writer.OnEnd(0); }
};

}  // namespace

std::unique_ptr<Record> Record::Read(const fieldsfilter::Library& library, const py::object& source,
                                     uint32_t bufferKb) {
    std::unique_ptr<Source> stream = MakeSource(source);
    Log log;
    try {
        py::gil_scoped_release nogil;
        ReadDocument(library, *stream, bufferKb, log);
    } catch (const fieldsfilter::Error&) {
        stream->RaiseFailure();  // the source's own exception, when it failed
        throw;
    }
    // Only what was written stays: the room reserved for the whole input
    // goes back.
    log.shrink();
    return std::unique_ptr<Record>(new Record(std::move(log)));
}

py::tuple Record::Fields() const { return FieldObjects(log_); }
py::tuple Record::Body() const { return BodyObjects(log_); }
py::list Record::Events() const { return EventMaker().Make(log_); }

py::bytes Record::State() const { return py::bytes(log_.data(), log_.size()); }

std::unique_ptr<Record> Record::FromState(const py::bytes& state) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(state.ptr(), &data, &size) != 0) throw py::error_already_set();
    Log log;
    log.resize(static_cast<size_t>(size));
    if (size != 0) std::memcpy(log.data(), data, static_cast<size_t>(size));
    Checker check;
    if (!Replay(log.view(), check) || !check.ended || check.after)
        throw py::value_error("not the state of a document");
    return std::unique_ptr<Record>(new Record(std::move(log)));
}

py::str Record::ToJson() const {
    namespace out = fieldsfilter::output;
    // Room for about what the json takes: every text twice (under its
    // property and in its field) and the lines around it.
    StrBuilder json(3 * log_.size() + 64);
    std::string error;
    {
        // The writer runs without the GIL; the str takes each buffer full.
        py::gil_scoped_release nogil;
        out::OutBuffer buffer([&json](std::string_view bytes) {
            py::gil_scoped_acquire gil;
            json.Append(bytes);
            return true;
        });
        // The json ends up whole in memory anyway: its parts wait there
        // too, not in scratch files to write and read back, and go back
        // block by block as they are copied into the str.
        const std::unique_ptr<out::Writer> writer = out::MakeJsonWriter(buffer, out::Spool::Keep::kMemory);
        IntoWriter into{*writer};
        Replay(log_.view(), into);
        if (!writer->Finish(error) || !buffer.Flush()) {
            if (error.empty()) error = "the json could not be written";
        }
    }
    if (!error.empty()) throw fieldsfilter::Error(error);
    return json.Finish();
}

}  // namespace ffpy
