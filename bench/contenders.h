// The four readers measured on the same bytes: the filter through its
// exported entry points, expat and libxml2 SAX each fed 2 KB chunks, and
// the floor, a UTF-8 decode loop over 2 KB chunks.
#pragma once

#include <string>

#include "sinks.h"

namespace bench {

constexpr size_t kChunk = 2048;

// One whole read of `bytes`. With `counts` the contender reports what it
// delivered (counting sinks); without, every sink is a no-op.
// resume: every paragraph break answers the stop code, and each stop is
// resumed from the save record on the same instance.
void RunFilter(const std::string& bytes, bool resume, Counts* counts);
// Reads the file at `path` through the filter with no-op routines, over a
// HostStream on stdio (no copy of the file is kept). False when it cannot
// be opened.
bool RunFilterOnFile(const char* path);
void RunFloor(const std::string& bytes, Counts* counts);
void RunExpat(const std::string& bytes, Counts* counts);
void RunLibxml2(const std::string& bytes, Counts* counts);

}  // namespace bench
