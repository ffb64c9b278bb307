// The no-op stand-ins of exactly the types of routines 1 and 5, for the
// content loop's cells that hold no host routine.
#include "platform/routines.h"

namespace ff {

void FF_CALL NoChar(uint32_t, void*, void*) {}
uint32_t FF_CALL NoBreak(uint32_t, uint32_t, void*, void*) { return 0; }

}  // namespace ff
