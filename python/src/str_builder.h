// A Python str written from UTF-8 text in pieces, without the whole text
// ever held twice: the str is made at the narrowest width its characters
// allow and grown in place (a large block grows by remapping its pages,
// and pages reserved but not written take no memory), widened only when
// a wider character comes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ffpy {

class StrBuilder {
public:
    // `expected`: about how many characters will come (room is made for
    // them at once; more or fewer are fine).
    explicit StrBuilder(size_t expected);
    ~StrBuilder();
    StrBuilder(const StrBuilder&) = delete;
    StrBuilder& operator=(const StrBuilder&) = delete;

    // Appends valid UTF-8 text; a character may be split between pieces.
    // With the GIL.
    void Append(std::string_view utf8);
    // The str, at its length. With the GIL.
    pybind11::str Finish();

private:
    void Grow(size_t more, Py_UCS4 widest);

    PyObject* str_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    std::string carry_;  // the first bytes of a character split between pieces
};

}  // namespace ffpy
