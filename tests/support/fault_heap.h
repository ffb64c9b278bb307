// The heap of the test build: the filter's own code linked with a heap
// that counts its blocks and fails a chosen allocation.
#pragma once

#include <cstddef>

namespace fftest::heap {

// The n-th allocation from now fails (1 = the next one); 0 fails none.
void FailAt(std::size_t n);
// Every allocation from the n-th from now on fails.
void FailFrom(std::size_t n);
// Blocks taken and not given back.
std::size_t Outstanding();
// Allocations asked for since the last Reset (failed ones included).
std::size_t Requests();
// Fills every block taken from now on with `byte` (0-255), as a heap that
// does not clear its blocks may leave them; -1 (the default) fills nothing.
void PoisonNew(int byte);
// Clears the counters, the scripted failure and the poison (not the
// outstanding count).
void Reset();

}  // namespace fftest::heap
