// The heap of the fuzz builds: counts live blocks so that a target can
// check that every allocation was given back, and fails a chosen one.
#pragma once

#include <cstddef>

namespace fuzzheap {

// Blocks taken and not given back.
std::size_t Live();
// The n-th allocation from now fails (0: none).
void FailNth(std::size_t n);
// Forgets a scheduled failure.
void ClearFailure();

}  // namespace fuzzheap
