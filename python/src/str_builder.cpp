#include "str_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Copies `s` to `to` and says whether it was all ASCII: one pass, the
// bytes read once (a check, then a copy, would read them twice).
bool CopyAscii(std::string_view s, unsigned char* to) {
    const char* p = s.data();
    size_t n = s.size();
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    for (; n >= 64; n -= 64, p += 64, to += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), d);
        high = _mm_or_si128(high, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    if (_mm_movemask_epi8(high) != 0) return false;
#endif
    unsigned char bits = 0;
    for (; n != 0; --n) {
        const auto b = static_cast<unsigned char>(*p++);
        *to++ = b;
        bits |= b;
    }
    return bits < 0x80;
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
    // ASCII into a str of one byte a character: copied as it is. (The
    // copy is made before the check is known: past the str's length, where
    // the decoding below writes over it when the piece was not ASCII.)
    if (carry_.empty() && PyUnicode_KIND(str_) == PyUnicode_1BYTE_KIND) {
        Grow(utf8.size(), 127);
        if (CopyAscii(utf8, PyUnicode_1BYTE_DATA(str_) + length_)) {
            length_ += utf8.size();
            return;
        }
    }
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
