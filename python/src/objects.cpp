#include "objects.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fieldsfilter.hpp"
#include "output/event_lines.h"
#include "output/sections.h"
#include "output/writer.h"

namespace py = pybind11;

namespace ffpy {

struct EventMaker::Lines {
    // Only each character's line is looked at, where the writer put it in
    // the buffer; the other lines are dropped.
    Lines() : buffer([](std::string_view) { return true; }), writer(fieldsfilter::output::MakeEventsWriter(buffer)) {}

    // "char U+XXXX 'G'\n": G; "char U+XXXX\n": nothing.
    std::string_view Glyph(char16_t unit) {
        constexpr size_t kBare = 11;  // "char U+XXXX"
        size_t room = 0;
        char* from = buffer.Room(room);
        if (room < 2 * fieldsfilter::output::events::kCharLineMax) {
            buffer.Discard();
            from = buffer.Room(room);
        }
        writer->OnChar(unit);
        const char* to = buffer.Room(room);  // the line's end: the room left is not empty
        const auto length = static_cast<size_t>(to - from);
        if (length <= kBare + 1) return {};
        return std::string_view(from + kBare + 2, length - kBare - 4);
    }

    fieldsfilter::output::OutBuffer buffer;
    std::unique_ptr<fieldsfilter::output::Writer> writer;
};

namespace {

enum TypeIndex { kChar, kPara, kFieldBegin, kFieldEnd, kEnd, kField, kTypeCount };
PyTypeObject* g_types[kTypeCount] = {};
PyObject* g_empty = nullptr;  // ""

// A named tuple of `type` holding `items` (new references, taken over),
// allocated as tuple subclasses are, without calling the class.
PyObject* Tuple(TypeIndex index, std::initializer_list<PyObject*> items) {
    PyTypeObject* type = g_types[index];
    PyObject* t = type->tp_alloc(type, static_cast<Py_ssize_t>(items.size()));
    bool ok = t != nullptr;
    for (PyObject* item : items) ok = ok && item != nullptr;
    if (!ok) {
        for (PyObject* item : items) Py_XDECREF(item);
        Py_XDECREF(t);
        throw py::error_already_set();
    }
    Py_ssize_t i = 0;
    for (PyObject* item : items) PyTuple_SET_ITEM(t, i++, item);
    return t;
}

PyObject* Int(uint32_t v) { return PyLong_FromUnsignedLong(v); }

PyObject* New(PyObject* o) {
    Py_INCREF(o);
    return o;
}

// The property names and ids as Python objects, made once: a document
// may have millions of fields, all from 82 rows.
struct PropertyObjects {
    PyObject* name;
    PyObject* id97;
    PyObject* id49;
    uint32_t id49Value;
};
std::vector<PropertyObjects> g_properties;

// The name (or None), id97 and id49 of a field as new references: the
// table's objects when the field is the table's row, else new ints.
struct FieldIds {
    PyObject* name;
    PyObject* id97;
    PyObject* id49;
};

FieldIds Ids(uint32_t id97, uint32_t id49) {
    if (g_properties.empty()) {
        for (const FfProperty& p : ff_properties) {
            PyObject* name = PyUnicode_InternFromString(p.name);
            if (name == nullptr) throw py::error_already_set();
            g_properties.push_back({name, PyLong_FromUnsignedLong(p.id97), PyLong_FromUnsignedLong(p.id49), p.id49});
        }
    }
    // A name as the json writer names the field, or None.
    if (fieldsfilter::output::PropertyName(id97) == nullptr) return {New(Py_None), Int(id97), Int(id49)};
    const FfProperty* row = ff_property_by_id97(id97);
    const PropertyObjects& p = g_properties[static_cast<size_t>(row - ff_properties)];
    return {New(p.name), New(p.id97), p.id49Value == id49 ? New(p.id49) : Int(id49)};
}

// The cyclic collector paused while a list of many new tuples is made:
// it would otherwise walk them again and again as they come (a third of
// the time of a large document's fields). Its earlier state comes back.
class CollectorPaused {
public:
    CollectorPaused() : was_(PyGC_Disable()) {}
    ~CollectorPaused() {
        if (was_ != 0) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    int was_;
};

void Append(PyObject* list, PyObject* item) {
    if (item == nullptr) throw py::error_already_set();
    const int r = PyList_Append(list, item);
    Py_DECREF(item);
    if (r != 0) throw py::error_already_set();
}

PyObject* Str(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
}

// One event object per call.
struct Events {
    PyObject* list;
    EventMaker::Lines& lines;

    void OnText(std::u16string_view units) {
        for (const char16_t u : units) {
            const std::string_view glyph = lines.Glyph(u);
            PyObject* shown = glyph.empty() ? New(g_empty) : Str(glyph);
            Append(list, Tuple(kChar, {Int(u), shown}));
        }
    }
    void OnParagraph() {
        lines.writer->OnParagraph(0);
        Append(list, Tuple(kPara, {Int(0)}));
    }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) {
        lines.writer->OnFieldBegin(seq, id97, id49);
        const FieldIds ids = Ids(id97, id49);
        Append(list, Tuple(kFieldBegin, {Int(seq), ids.id97, ids.id49, ids.name}));
    }
    void OnFieldEnd(uint32_t seq) {
        lines.writer->OnFieldEnd(seq);
        Append(list, Tuple(kFieldEnd, {Int(seq)}));
    }
    void OnEnd() {
        lines.writer->OnEnd(0);
        Append(list, Tuple(kEnd, {Int(0)}));
    }
};

// The fields and the paragraphs, split as the json format splits them
// (output/sections.h); this builds their Python objects.
class Parts : fieldsfilter::output::Sections<Parts> {
public:
    Parts(PyObject* f, PyObject* b) : fields_(f), body_(b) {}
    void OnText(std::u16string_view units) { Text(units); }
    void OnParagraph() { Break(); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) { FieldBegin(seq, id97, id49); }
    void OnFieldEnd(uint32_t) { FieldEnd(); }
    void OnEnd() { End(); }

private:
    friend class fieldsfilter::output::Sections<Parts>;

    // ASCII goes into the UTF-8 text as it is, a run at a time.
    static bool Plain(char16_t unit) { return unit < 0x80; }
    static void Run(const char16_t*& u, const char16_t* end, std::string& to) {
        do to += static_cast<char>(*u++);
        while (u != end && Plain(*u));
    }
    void FieldRun(const char16_t*& u, const char16_t* end) { Run(u, end, field_); }
    void ParagraphRun(const char16_t*& u, const char16_t* end) { Run(u, end, paragraph_); }
    std::string& FieldBytes() { return field_; }
    std::string& ParagraphBytes() { return paragraph_; }
    void FieldOpened(uint32_t, uint32_t, uint32_t) {}
    void FieldClosed() {
        if (fields_ != nullptr) {
            const FieldIds ids = Ids(id97(), id49());
            Append(fields_, Tuple(kField, {Int(seq()), ids.name, ids.id97, ids.id49, Str(field_)}));
        }
        field_.clear();
    }
    void ParagraphOpened() {}
    void ParagraphClosed() {
        if (body_ != nullptr) Append(body_, Str(paragraph_));
        paragraph_.clear();
    }

    PyObject* fields_;  // a list, or null when not wanted
    PyObject* body_;
    std::string field_;
    std::string paragraph_;
};

py::tuple AsTuple(const py::list& list) { return py::reinterpret_steal<py::tuple>(PySequence_Tuple(list.ptr())); }

// An event's value as a line shows it: an int from 0 to `most`.
uint32_t LineValue(PyObject* value, const char* what, uint32_t most) {
    if (!PyLong_Check(value)) throw py::type_error(std::string(what) + " must be an int");
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < 0 || static_cast<unsigned long long>(v) > most)
        throw py::value_error(std::string(what) + " must be from 0 to " + std::to_string(most));
    return static_cast<uint32_t>(v);
}

constexpr uint32_t kMost32 = 0xFFFFFFFFu;

// A char's glyph as a code point: 0 for "", else its one character.
uint32_t GlyphValue(PyObject* glyph) {
    if (!PyUnicode_Check(glyph)) throw py::type_error("a Char's glyph must be a str");
    const Py_ssize_t n = PyUnicode_GET_LENGTH(glyph);
    if (n == 0) return 0;
    const Py_UCS4 c = n == 1 ? PyUnicode_READ_CHAR(glyph, 0) : 0;
    if (n != 1 || fieldsfilter::Utf8Writer::IsSurrogate(c))
        throw py::value_error("a Char's glyph is one character (not a surrogate) or empty");
    return c;
}

}  // namespace

py::str EventLine(const py::handle& event) {
    namespace events = fieldsfilter::output::events;
    PyObject* e = event.ptr();
    int index = -1;
    for (int i = kChar; i <= kEnd; ++i)
        if (g_types[i] != nullptr && PyObject_TypeCheck(e, g_types[i])) index = i;
    constexpr Py_ssize_t kItems[] = {2, 1, 4, 1, 1};
    if (index < 0 || PyTuple_GET_SIZE(e) != kItems[index])
        throw py::type_error("not an event: " + std::string(Py_TYPE(e)->tp_name));
    auto item = [e](Py_ssize_t i) { return PyTuple_GET_ITEM(e, i); };
    // Under the GIL, so one buffer serves every call.
    static std::string* line = new std::string();
    static auto* buffer = new fieldsfilter::output::OutBuffer(fieldsfilter::output::OutBuffer::IntoString(*line), 256);
    line->clear();
    buffer->Discard();
    switch (index) {
        case kChar: events::WriteChar(*buffer, static_cast<uint16_t>(LineValue(item(0), "a Char's unit", 0xFFFF)),
                                      GlyphValue(item(1)));
            break;
        case kPara: events::WriteParagraph(*buffer, LineValue(item(0), "a Para's answer", kMost32)); break;
        case kFieldBegin: {
            const uint32_t seq = LineValue(item(0), "a FieldBegin's seq", kMost32);
            const uint32_t id97 = LineValue(item(1), "a FieldBegin's id97", kMost32);
            const uint32_t id49 = LineValue(item(2), "a FieldBegin's id49", kMost32);
            std::optional<std::string_view> name;
            if (item(3) != Py_None) {
                if (!PyUnicode_Check(item(3))) throw py::type_error("a FieldBegin's name must be a str or None");
                Py_ssize_t size = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(item(3), &size);
                if (utf8 == nullptr) throw py::error_already_set();
                name = std::string_view(utf8, static_cast<size_t>(size));
            }
            events::WriteFieldBegin(*buffer, seq, id97, id49, name);
            break;
        }
        case kFieldEnd: events::WriteFieldEnd(*buffer, LineValue(item(0), "a FieldEnd's seq", kMost32)); break;
        default: events::WriteEnd(*buffer, LineValue(item(0), "an End's answer", kMost32)); break;
    }
    buffer->Flush();
    // Every line ends in its newline; str(event) is the line without it.
    PyObject* text = Str(std::string_view(*line).substr(0, line->size() - 1));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

void RegisterTypes(const py::tuple& types) {
    if (types.size() != kTypeCount) throw py::value_error("six classes are needed");
    for (size_t i = 0; i < kTypeCount; ++i) {
        PyObject* t = types[i].ptr();
        if (!PyType_Check(t) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(t), &PyTuple_Type))
            throw py::type_error("the event and field classes must be tuple classes");
        Py_INCREF(t);
        Py_XDECREF(reinterpret_cast<PyObject*>(g_types[i]));
        g_types[i] = reinterpret_cast<PyTypeObject*>(t);
    }
    if (g_empty == nullptr) g_empty = PyUnicode_FromStringAndSize("", 0);
}

EventMaker::EventMaker() : lines_(std::make_unique<Lines>()) {}
EventMaker::~EventMaker() = default;

py::list EventMaker::Make(const Log& log) {
    if (g_types[kChar] == nullptr) throw py::type_error("the event classes are not registered");
    CollectorPaused paused;
    py::list out(0);
    Events events{out.ptr(), *lines_};
    Replay(log.view(), events);
    return out;
}

py::tuple FieldObjects(const Log& log) {
    CollectorPaused paused;
    py::list out(0);
    Parts parts(out.ptr(), nullptr);
    Replay(log.view(), parts);
    return AsTuple(out);
}

py::tuple BodyObjects(const Log& log) {
    py::list out(0);
    Parts parts(nullptr, out.ptr());
    Replay(log.view(), parts);
    return AsTuple(out);
}

}  // namespace ffpy
