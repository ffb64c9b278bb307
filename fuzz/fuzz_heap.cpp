// ff::HeapTake / ff::HeapRelease over the C heap, counted. A block given
// back that was never taken is caught by AddressSanitizer (free of a wild
// or freed pointer); the count catches blocks never given back.
#include "fuzz_heap.h"

#include <cstdlib>

#include "platform/heap.h"

namespace {

std::size_t g_live = 0;
std::size_t g_countdown = 0;

}  // namespace

namespace fuzzheap {

std::size_t Live() { return g_live; }
void FailNth(std::size_t n) { g_countdown = n; }
void ClearFailure() { g_countdown = 0; }

}  // namespace fuzzheap

namespace ff {

void* HeapTake(std::size_t size) noexcept {
    if (g_countdown != 0 && --g_countdown == 0) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_live;
    return p;
}

int HeapRelease(void* block) noexcept {
    if (block == nullptr) return 0;
    std::free(block);
    --g_live;
    return 1;
}

}  // namespace ff
