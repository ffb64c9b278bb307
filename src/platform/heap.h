// The process heap, as the filter uses it: blocks are not cleared on
// allocation, and every block goes back through HeapRelease.
//
// The shipped library links heap_windows.cpp (GetProcessHeap/HeapAlloc/
// HeapFree without flags) or heap_c.cpp (the C heap). Tests link their own
// implementation of these two calls to fail chosen allocations and to
// count what is still allocated; the rest of the library is the same code.
#pragma once

#include <cstddef>

namespace ff {

// A block of `size` bytes, or null when the heap has no room.
void* HeapTake(std::size_t size) noexcept;

// Gives `block` back. Result: non-zero when the heap took it back.
int HeapRelease(void* block) noexcept;

}  // namespace ff
