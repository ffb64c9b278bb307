#include "record.h"

#include <cstring>
#include <type_traits>

#include "sources.h"

namespace py = pybind11;

namespace ffpy {

static_assert(std::is_trivially_copyable_v<Mark> && sizeof(Mark) == 24);

namespace {

// What a read writes: whole code units (C0 only in C0 8A), marks in
// order at unit boundaries.
bool WellFormed(const Log& log) {
    const std::string_view t = log.text.view();
    auto unitAt = [&](size_t at) -> size_t {  // the unit's length, 0 if broken
        const auto b0 = static_cast<unsigned char>(t[at]);
        const size_t n = b0 < 0x80 ? 1 : (b0 >= 0xC0 && b0 < 0xE0) ? 2 : (b0 >= 0xE0 && b0 < 0xF0) ? 3 : 0;
        if (n == 0 || at + n > t.size()) return 0;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(t[at + k]) & 0xC0) != 0x80) return 0;
        if (b0 == 0xC1 || (b0 == 0xC0 && t[at + 1] != '\x8A')) return 0;
        return n;
    };
    size_t at = 0;
    auto walk = [&](uint64_t to) {
        while (at < to) {
            const size_t n = unitAt(at);
            if (n == 0) return false;
            at += n;
        }
        return at == to;
    };
    for (const Mark& m : log.marks)
        if (static_cast<uint32_t>(m.kind) > static_cast<uint32_t>(MarkKind::kEnd) || m.at > t.size() || !walk(m.at))
            return false;
    return walk(t.size());
}

}  // namespace

const Assembled& Record::Document() const {
    std::call_once(assembled_, [this] { document_ = Assemble(log_); });
    return document_;
}

const Assembled& Record::Released() const {
    py::gil_scoped_release nogil;
    return Document();
}

std::unique_ptr<Record> Record::Read(const Library& library, const py::object& source,
                                     uint32_t bufferKb) {
    std::unique_ptr<Source> stream = MakeSource(source);
    std::unique_ptr<Record> record;
    {
        py::gil_scoped_release nogil;
        Log log;
        ReadDocument(library, stream->host(), bufferKb, log, SIZE_MAX, {}, stream->size());
        record.reset(new Record(std::move(log)));
    }
    stream->RaiseFailure();
    return record;
}

py::str Record::ToJson() const {
    std::string json;
    {
        py::gil_scoped_release nogil;
        json = ffpy::ToJson(log_, Document());
    }
    return py::str(json);
}

py::tuple Record::State() const {
    return py::make_tuple(
        py::bytes(log_.text.data(), log_.text.size()),
        py::bytes(reinterpret_cast<const char*>(log_.marks.data()), log_.marks.size() * sizeof(Mark)));
}

std::unique_ptr<Record> Record::FromState(const py::tuple& state) {
    if (state.size() != 2) throw py::value_error("not the state of a document");
    Log log;
    const std::string text = state[0].cast<py::bytes>();
    log.text.resize(text.size());
    // An empty buffer's data() may be null, which memcpy must not get.
    if (!text.empty()) std::memcpy(log.text.data(), text.data(), text.size());
    const std::string marks = state[1].cast<py::bytes>();
    if (marks.size() % sizeof(Mark) != 0) throw py::value_error("not the state of a document");
    log.marks.resize(marks.size() / sizeof(Mark));
    if (!marks.empty()) std::memcpy(log.marks.data(), marks.data(), marks.size());
    if (!WellFormed(log)) throw py::value_error("not the state of a document");
    py::gil_scoped_release nogil;
    return std::unique_ptr<Record>(new Record(std::move(log)));
}

}  // namespace ffpy
