// What the filter reads: a file by path, bytes in memory, and a Python
// binary file object, each a fieldsfilter::Stream.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "fieldsfilter.hpp"

namespace ffpy {

class Source : public fieldsfilter::Stream {
public:
    // The input's size in bytes as it was when the source was made.
    size_t size() const { return size_; }

    // From any thread: every later read reports the end of input, so that
    // a running read comes to its end break soon.
    void Cancel() { cancelled_ = true; }

    // With the GIL, after the read: raises the first failure of a read,
    // seek or tell as the Python exception it was (the filter takes a
    // failure for the end of input; Instance::Read reports it as a
    // fieldsfilter::Error with its message only).
    virtual void RaiseFailure() = 0;

protected:
    explicit Source(size_t size) : size_(size) {}
    virtual bool ReadBytes(uint8_t* buffer, uint32_t capacity, uint32_t& filled) = 0;

private:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) final {
        filled = 0;
        return cancelled_ || ReadBytes(buffer, capacity, filled);
    }

    std::atomic<bool> cancelled_{false};
    size_t size_;
};

// With the GIL. `source`: a str (a path), an object with the buffer
// protocol (its bytes), or a binary file object that can seek (read from
// its current position). Raises OSError (FileNotFoundError, ...) naming a
// file that cannot be opened, TypeError for anything else, ValueError for
// an input of 2 GiB or more (the filter's offsets are 32-bit).
std::unique_ptr<Source> MakeSource(const pybind11::object& source);

}  // namespace ffpy
