// The C heap, where there is no Windows process heap. free() has no
// answer; a block it is given always goes back.
#include "platform/heap.h"

#include <cstdlib>

namespace ff {

void* HeapTake(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

int HeapRelease(void* block) noexcept {
    std::free(block);
    return block != nullptr ? 1 : 0;
}

}  // namespace ff
