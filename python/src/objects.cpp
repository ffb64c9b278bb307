#include "objects.h"

#include <initializer_list>
#include <vector>

#include "fieldsfilter_properties.h"

namespace py = pybind11;

namespace ffpy {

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

PyObject* Str(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
}

// The log text of the spans first..last as one str.
PyObject* Str(const Log& log, const Span* first, const Span* last) {
    const std::string_view all = log.text.view();
    auto of = [&](const Span* p) { return all.substr(p->from, p->to - p->from); };
    if (first + 1 == last && IsPlain(of(first))) return Str(of(first));
    std::string joined;
    for (const Span* p = first; p != last; ++p) AppendText(of(p), joined);
    return Str(joined);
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

PyObject* New(PyObject* o) {
    Py_INCREF(o);
    return o;
}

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
    const int row = PropertyIndex(id97);
    if (row < 0) return {New(Py_None), Int(id97), Int(id49)};
    const PropertyObjects& p = g_properties[static_cast<size_t>(row)];
    return {New(p.name), New(p.id97), p.id49Value == id49 ? New(p.id49) : Int(id49)};
}

bool Printable(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
    if (c >= 0xD800 && c <= 0xDFFF) return false;             // unpaired halves
    return c != 0xFFFE && c != 0xFFFF;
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
    const int r = PyList_Append(list, item);
    Py_DECREF(item);
    if (r != 0) throw py::error_already_set();
}

}  // namespace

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

py::list EventMaker::Make(const Log& log) {
    if (g_types[kChar] == nullptr) throw py::type_error("the event classes are not registered");
    CollectorPaused paused;
    py::list out(0);
    PyObject* list = out.ptr();
    const char* text = log.text.data();
    size_t at = 0;
    auto chars = [&](size_t to) {
        while (at < to) {
            if (text[at] == '\n') {  // a paragraph break
                ++at;
                high_ = 0;
                Append(list, Tuple(kPara, {Int(0)}));
                continue;
            }
            uint16_t u;
            at += NextUnit(text + at, u);
            uint32_t glyph = u;
            if (u >= 0xDC00 && u <= 0xDFFF && high_ != 0)
                glyph = 0x10000 + ((high_ - 0xD800u) << 10) + (u - 0xDC00u);
            high_ = u >= 0xD800 && u <= 0xDBFF ? u : 0;
            PyObject* shown = nullptr;
            if (Printable(glyph)) {
                shown = PyUnicode_FromOrdinal(static_cast<int>(glyph));
            } else {
                Py_INCREF(g_empty);
                shown = g_empty;
            }
            Append(list, Tuple(kChar, {Int(u), shown}));
        }
    };
    for (const Mark& m : log.marks) {
        chars(m.at);
        high_ = 0;
        switch (m.kind) {
            case MarkKind::kFieldBegin: {
                const FieldIds ids = Ids(m.b, m.c);
                Append(list, Tuple(kFieldBegin, {Int(m.a), ids.id97, ids.id49, ids.name}));
                break;
            }
            case MarkKind::kFieldEnd: Append(list, Tuple(kFieldEnd, {Int(m.a)})); break;
            case MarkKind::kEnd: Append(list, Tuple(kEnd, {Int(m.a)})); break;
        }
    }
    chars(log.text.size());
    return out;
}

py::tuple FieldObjects(const Log& log, const Assembled& document) {
    CollectorPaused paused;
    py::tuple out(document.fields.size());
    for (size_t i = 0; i < document.fields.size(); ++i) {
        const FieldText& f = document.fields[i];
        const FieldIds ids = Ids(f.id97, f.id49);
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                         Tuple(kField, {Int(f.seq), ids.name, ids.id97, ids.id49, Str(log, &f.text, &f.text + 1)}));
    }
    return out;
}

py::tuple BodyObjects(const Log& log, const Assembled& document) {
    py::tuple out(document.BodySize());
    for (size_t i = 0; i < document.BodySize(); ++i) {
        const auto [first, last] = document.Paragraph(i);
        PyObject* text = Str(log, first, last);
        if (text == nullptr) throw py::error_already_set();
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), text);
    }
    return out;
}

}  // namespace ffpy
