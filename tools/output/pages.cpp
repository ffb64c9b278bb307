#include "pages.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace fieldsfilter::output {

char* AllocatePages(size_t bytes) {
#if defined(_WIN32)
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
#else
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // Written through at once: a fault per 2 MB instead of per 4 KB. Only
    // advice: a failure is no matter.
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes >= kHuge) madvise(block, bytes, MADV_HUGEPAGE);
#endif
#endif
    return static_cast<char*>(block);
}

void FreePages(char* block, [[maybe_unused]] size_t bytes) {
    if (block == nullptr) return;
#if defined(_WIN32)
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, bytes);
#endif
}

}  // namespace fieldsfilter::output
