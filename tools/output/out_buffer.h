// A fixed-size output buffer, the writers' sink. Bytes collect in it and
// go to a drain each time it is full and at Flush, so a document's output
// never has to fit in memory. The drain is the caller's: a std::string
// (IntoString), a FILE* (IntoFile), a pipe, a file descriptor.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fieldsfilter::output {

class OutBuffer {
public:
    // Hands a run of bytes on; false when they could not be written. Once
    // a drain fails, later bytes are dropped.
    using Drain = std::function<bool(std::string_view)>;
    static constexpr size_t kDefaultCapacity = 64 * 1024;

    explicit OutBuffer(Drain drain, size_t capacity = kDefaultCapacity);

    // Drains that append to `text`, and that write to `file` (false when
    // fwrite wrote less).
    static Drain IntoString(std::string& text);
    static Drain IntoFile(std::FILE* file);

    void Put(char c) {
        if (used_ == capacity_) Empty();
        data_[used_++] = c;
    }
    // A piece of at least the capacity is drained as it is, not copied.
    void Append(std::string_view s);
    OutBuffer& operator+=(char c) {
        Put(c);
        return *this;
    }
    OutBuffer& operator+=(std::string_view s) {
        Append(s);
        return *this;
    }

    // Writes at most `most` bytes in place: `write(char* at)` returns the
    // end of what it wrote. A buffer smaller than `most` takes them through
    // a copy.
    template <size_t most, class Write>
    void PutInPlace(Write write) {
        if (most > capacity_) {
            char bytes[most];
            Append(std::string_view(bytes, static_cast<size_t>(write(bytes) - bytes)));
            return;
        }
        if (capacity_ - used_ < most) Empty();
        char* at = data_.get() + used_;
        used_ = static_cast<size_t>(write(at) - data_.get());
    }

    // Free room to write into in place: at least one byte, `room` of them.
    // Used(end) keeps what was written up to `end`.
    char* Room(size_t& room) {
        if (used_ == capacity_) Empty();
        room = capacity_ - used_;
        return data_.get() + used_;
    }
    void Used(char* end) { used_ = static_cast<size_t>(end - data_.get()); }

    // Drains what is buffered. False once any drain failed.
    bool Flush();
    // Drops what is buffered and not yet drained.
    void Discard() { used_ = 0; }
    bool failed() const { return failed_; }
    size_t capacity() const { return capacity_; }

private:
    // Out of line, so that Put stays a few instructions without a frame.
    [[gnu::noinline]] void Empty();

    Drain drain_;
    std::unique_ptr<char[]> data_;
    size_t capacity_;
    size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace fieldsfilter::output
