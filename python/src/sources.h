// The host streams the filter reads through: a file by path, bytes in
// memory, and a Python binary file object.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "fieldsfilter.h"

namespace ffpy {

class Source {
public:
    Source();
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    HostStream* host() { return &record_.ops; }
    // The input's size in bytes as it was when the source was made.
    size_t size() const { return size_; }

    // From any thread: every later read reports the end of input, so that
    // a running read comes to its end break soon.
    void Cancel() { cancelled_ = true; }

    // With the GIL, after the read: raises the first failure of a read,
    // seek or tell as the Python exception it was (the filter takes a
    // failure for the end of input and reports nothing itself).
    virtual void RaiseFailure() = 0;

protected:
    // Each false on failure, after keeping what went wrong.
    virtual bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* filled) = 0;
    virtual bool Seek(int64_t offset) = 0;
    virtual bool Tell(int64_t* offset) = 0;

private:
    struct Record {
        HostStream ops;  // first: the filter sees the record as a HostStream
        Source* self;
    };
    static Source& Of(HostStream* s) { return *reinterpret_cast<Record*>(s)->self; }
    static int32_t FF_CALL ReadEntry(HostStream* s, uint8_t* buffer, uint32_t capacity,
                                     uint32_t* filled);
    static int32_t FF_CALL SeekEntry(HostStream* s, int32_t origin, uint32_t offset);
    static int32_t FF_CALL TellEntry(HostStream* s, uint32_t* offset);
    static int32_t FF_CALL GetInfoEntry(HostStream* s, int32_t code, int32_t zero);
    static int32_t FF_CALL Seek64Entry(HostStream* s, int32_t origin, int64_t offset);
    static int32_t FF_CALL Tell64Entry(HostStream* s, int64_t* offset);

    Record record_{};
    std::atomic<bool> cancelled_{false};

protected:
    size_t size_ = 0;
};

// With the GIL. `source`: a str (a path), an object with the buffer
// protocol (its bytes), or a binary file object that can seek (read from
// its current position). Raises OSError (FileNotFoundError, ...) naming a
// file that cannot be opened, TypeError for anything else, ValueError for
// an input of 2 GiB or more (the filter's offsets are 32-bit).
std::unique_ptr<Source> MakeSource(const pybind11::object& source);

}  // namespace ffpy
