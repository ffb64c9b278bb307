// A spool: bytes written once, in order, and read back by range. The first
// chunk stays in memory; beyond it the bytes go to a scratch file, so a
// spool of any size costs a fixed amount of memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fieldsfilter::output {

class Spool {
public:
    static constexpr size_t kChunk = 64 * 1024;

    explicit Spool(size_t chunk = kChunk);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void Put(char c) {
        if (used_ == chunk_) Spill();
        data_[used_++] = c;
    }
    Spool& operator+=(char c) {
        Put(c);
        return *this;
    }
    Spool& operator+=(std::string_view s);
    // Free room to write into in place: at least one byte, `room` of them.
    // Used(end) keeps what was written up to `end`.
    char* Room(size_t& room) {
        if (used_ == chunk_) Spill();
        room = chunk_ - used_;
        return data_.get() + used_;
    }
    void Used(char* end) { used_ = static_cast<size_t>(end - data_.get()); }

    // Bytes written so far.
    uint64_t size() const { return spilled_ + used_; }

    // Hands the bytes [from, to) to `each`, in pieces of at most a chunk
    // or kChunk, whichever is larger. Pieces end where the reads do: a
    // caller that wants a record whole gathers it.
    // False when the scratch file failed (see failure()).
    bool Read(uint64_t from, uint64_t to, const std::function<void(std::string_view)>& each);

    // Frees the memory and the scratch file, for a spool that has been
    // read for the last time: it is then empty and takes no more bytes;
    // failure() stays.
    void Release();

    // The first failure of the scratch file, naming it and the reason;
    // empty while there was none. Bytes written after it are lost.
    const std::string& failure() const { return failure_; }

private:
    void Spill();
    bool Fill(uint64_t from, size_t length);
    // The bytes read back from the file at a time: a small chunk keeps the
    // memory of a spool being written small, but reads go in larger runs.
    size_t Window() const { return chunk_ > kChunk ? chunk_ : kChunk; }
    void Fail(const char* what, int err);
    // Seeks the scratch file to `offset` for a write or a read, unless it
    // is there already for the same.
    bool MoveTo(uint64_t offset, bool writing);

    size_t chunk_;
    std::unique_ptr<char[]> data_;  // the bytes after the first `spilled_`
    size_t used_ = 0;
    uint64_t spilled_ = 0;          // bytes in the scratch file
    std::FILE* file_ = nullptr;
    // Where the scratch file stands: writes go on in order, so most need
    // no seek.
    static constexpr uint64_t kUnknown = UINT64_MAX;
    uint64_t position_ = 0;
    bool writing_ = true;
    // The last range read back from the file.
    std::unique_ptr<char[]> window_;
    uint64_t windowFrom_ = 0;
    size_t windowLength_ = 0;
    std::string failure_;
};

}  // namespace fieldsfilter::output
