// A growable array of trivially copyable values, grown with realloc: no
// value is set before it is written, and a large block grows by moving
// its pages rather than by copying them. The logs of large documents are
// written a byte at a time; this keeps that to a store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ffpy {

// A large block (mapped on its own by the C library) asks for huge pages
// where the system gives them only on request: writing a large document's
// record or json then faults once per 2 MB instead of per 4 KB, and
// freeing it unmaps far fewer pages. The setting stays with the mapping
// when realloc moves it. The advice covers the whole pages the block
// touches, so the mapping (whose first page holds the C library's header)
// stays one piece that realloc can grow in place. Only advice: a failure
// is no matter.
inline void AdviseLargePages([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kLarge = size_t{8} << 20, kPage = 4096;
    if (bytes < kLarge) return;
    const auto from = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
    const auto to = (reinterpret_cast<uintptr_t>(block) + bytes + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

template <class T>
class Pod {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Pod() = default;
    ~Pod() { std::free(data_); }
    Pod(Pod&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    Pod& operator=(Pod&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = o.data_;
            size_ = o.size_;
            capacity_ = o.capacity_;
            o.data_ = nullptr;
            o.size_ = o.capacity_ = 0;
        }
        return *this;
    }
    Pod(const Pod&) = delete;
    Pod& operator=(const Pod&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& operator[](size_t i) const { return data_[i]; }

    void reserve(size_t n) {
        if (n <= capacity_) return;
        void* grown = std::realloc(data_, n * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = n;
        LargePages();
    }
    void push_back(const T& v) {
        if (size_ == capacity_) reserve(capacity_ < 32 ? 64 : 2 * capacity_);
        data_[size_++] = v;
    }
    // Sets the size; values past the old size are not set.
    void resize(size_t n) {
        reserve(n);
        size_ = n;
    }
    void clear() { size_ = 0; }
    // Gives back the room past the size.
    void shrink() {
        if (size_ == capacity_ || size_ == 0) return;
        void* kept = std::realloc(data_, size_ * sizeof(T));
        if (kept == nullptr) return;  // the larger block stays: no harm
        data_ = static_cast<T*>(kept);
        capacity_ = size_;
    }

    std::string_view view() const
        requires std::is_same_v<T, char>
    {
        return std::string_view(data_, size_);
    }

private:
    void LargePages() { AdviseLargePages(data_, capacity_ * sizeof(T)); }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace ffpy
