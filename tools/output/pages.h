// Memory in pages of its own, outside the heap: freeing a block gives its
// memory back to the system at once (the heap may keep freed memory for
// later, and a process that frees a large output while it builds another
// would then hold both).
#pragma once

#include <cstddef>

namespace fieldsfilter::output {

// A block of `bytes` (a multiple of 64 KB), readable and writable; large
// blocks ask for huge pages where the system gives them only on request.
// Throws std::bad_alloc when there is no memory.
char* AllocatePages(size_t bytes);
void FreePages(char* block, size_t bytes);

}  // namespace fieldsfilter::output
