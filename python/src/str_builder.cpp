/*
 * Collects UTF-8 pieces in one Python str that the builder owns, written up to length_ with room
 * for capacity_ characters. Append copies ASCII bytes straight in while the str is one byte wide,
 * and decodes other text to a temporary str first. Either way Grow provides room and width before
 * the write, and may replace str_. Finish trims the spare room and gives the str away, so nothing
 * may be appended after it.
 */
#include "str_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "buffer.h"

namespace py = pybind11;

namespace ffpy {

namespace {

// How many bytes at the end of `utf8` begin a character they do not
// finish (0 to 3).
size_t Cut(std::string_view utf8) {
    for (size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
        const auto b = static_cast<unsigned char>(utf8[utf8.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation: look further back
        // For a piece ending in E2 82, 82 is skipped and E2, at back = 2, needs 3 bytes, so 2 are
        // cut; ending in E2 82 AC, back is 3 and none are.
        const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

namespace {

void Advise(PyObject* str) {
    AdviseLargePages(str, static_cast<size_t>(PyUnicode_GET_LENGTH(str)) * PyUnicode_KIND(str));
}

bool IsAscii(std::string_view s) {
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        bits |= word;
    }
    // The tail bytes land in the low byte of bits, whose top bit the mask tests as well.
    for (; i < s.size(); ++i) bits |= static_cast<unsigned char>(s[i]);
    return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace

StrBuilder::StrBuilder(size_t expected) : capacity_(expected) {
    str_ = PyUnicode_New(static_cast<Py_ssize_t>(capacity_), 127);
    if (str_ == nullptr) throw py::error_already_set();
    Advise(str_);
}

StrBuilder::~StrBuilder() { Py_XDECREF(str_); }

void StrBuilder::Grow(size_t more, Py_UCS4 widest) {
    if (length_ + more > capacity_) {
        // Growing by half spares a resize on every append; a larger piece gets exactly its need.
        // From 100 with 90 used, 20 more give 150, 200 more give 290.
        capacity_ = std::max(capacity_ + capacity_ / 2, length_ + more);
        if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(capacity_)) != 0) throw py::error_already_set();
        Advise(str_);
    }
    if (widest > PyUnicode_MAX_CHAR_VALUE(str_)) {
        PyObject* wider = PyUnicode_New(static_cast<Py_ssize_t>(capacity_), widest);
        if (wider == nullptr) throw py::error_already_set();
        // Only the characters written so far are copied; the room after them is still unset.
        if (length_ != 0 && PyUnicode_CopyCharacters(wider, 0, str_, 0, static_cast<Py_ssize_t>(length_)) < 0) {
            Py_DECREF(wider);
            throw py::error_already_set();
        }
        Py_DECREF(str_);
        str_ = wider;
        Advise(str_);
    }
}

void StrBuilder::Append(std::string_view utf8) {
    // ASCII into a str of one byte a character: copied as it is.
    if (carry_.empty() && PyUnicode_KIND(str_) == PyUnicode_1BYTE_KIND && IsAscii(utf8)) {
        Grow(utf8.size(), 127);
        // The data pointer is taken after Grow, which may have moved the str.
        std::memcpy(PyUnicode_1BYTE_DATA(str_) + length_, utf8.data(), utf8.size());
        length_ += utf8.size();
        return;
    }
    // Declared outside the if because utf8 may point into it until the end.
    std::string joined;
    if (!carry_.empty()) {
        joined = std::exchange(carry_, std::string());
        joined.append(utf8);
        utf8 = joined;
    }
    // The whole characters; the first bytes of one cut off wait for the
    // next piece. (PyUnicode_DecodeUTF8Stateful would do this, but some
    // versions leave its count unset for ASCII text.)
    const size_t whole = utf8.size() - Cut(utf8);
    PyObject* piece = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(whole), "strict");
    if (piece == nullptr) throw py::error_already_set();
    carry_.assign(utf8.substr(whole));
    const auto n = static_cast<size_t>(PyUnicode_GET_LENGTH(piece));
    try {
        Grow(n, PyUnicode_MAX_CHAR_VALUE(piece));
    } catch (...) {
        Py_DECREF(piece);
        throw;
    }
    const Py_ssize_t copied =
        PyUnicode_CopyCharacters(str_, static_cast<Py_ssize_t>(length_), piece, 0, static_cast<Py_ssize_t>(n));
    Py_DECREF(piece);
    if (copied < 0) throw py::error_already_set();
    length_ += n;
}

py::str StrBuilder::Finish() {
    if (!carry_.empty()) throw py::value_error("the text ends inside a character");
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(length_)) != 0) throw py::error_already_set();
    // Leaves str_ null, so the destructor does not drop the caller's reference.
    return py::reinterpret_steal<py::str>(std::exchange(str_, nullptr));
}

}  // namespace ffpy
