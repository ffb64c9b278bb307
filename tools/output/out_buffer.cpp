#include "out_buffer.h"

#include <algorithm>
#include <utility>

namespace fieldsfilter::output {

// A capacity of 0 becomes 1; with no room at all, Append would loop forever.
OutBuffer::OutBuffer(Drain drain, size_t capacity)
    : drain_(std::move(drain)), data_(new char[capacity == 0 ? 1 : capacity]),
      capacity_(capacity == 0 ? 1 : capacity) {}

OutBuffer::Drain OutBuffer::IntoString(std::string& text) {
    return [&text](std::string_view s) {
        text += s;
        return true;
    };
}

OutBuffer::Drain OutBuffer::IntoFile(std::FILE* file) {
    return [file](std::string_view s) { return std::fwrite(s.data(), 1, s.size(), file) == s.size(); };
}

void OutBuffer::Append(std::string_view s) {
    // A piece as large as the buffer goes to the drain as it is, after
    // what is buffered: copying it through would only cost a copy.
    if (s.size() >= capacity_) {
        Empty();
        if (!failed_ && !drain_(s)) failed_ = true;
        return;
    }
    while (!s.empty()) {
        if (used_ == capacity_) Empty();
        const size_t n = std::min(s.size(), capacity_ - used_);
        std::copy_n(s.data(), n, data_.get() + used_);
        used_ += n;
        s.remove_prefix(n);
    }
}

void OutBuffer::Empty() {
    if (used_ != 0 && !failed_ && !drain_(std::string_view(data_.get(), used_))) failed_ = true;
    used_ = 0;
}

bool OutBuffer::Flush() {
    Empty();
    return !failed_;
}

}  // namespace fieldsfilter::output
