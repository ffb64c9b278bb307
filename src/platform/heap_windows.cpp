// The Windows process heap, without flags: blocks are not zeroed and no
// exception is raised on failure.
#include "platform/heap.h"

#include <windows.h>

namespace ff {

void* HeapTake(std::size_t size) noexcept { return HeapAlloc(GetProcessHeap(), 0, size); }

int HeapRelease(void* block) noexcept { return HeapFree(GetProcessHeap(), 0, block) ? 1 : 0; }

}  // namespace ff
