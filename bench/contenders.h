// The readers measured on the same bytes: the filter through its
// exported entry points, expat and libxml2 SAX each fed 2 KB chunks, and
// the floor, a UTF-8 decode loop over 2 KB chunks. A build without the
// XML libraries (FF_BENCH_XML 0: Windows, where Debian ships none for the
// cross compiler) has the filter and the floor only.
#pragma once

#include <span>
#include <string>
#include <string_view>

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
#if FF_BENCH_XML
void RunExpat(const std::string& bytes, Counts* counts);
void RunLibxml2(const std::string& bytes, Counts* counts);
#endif

struct Contender {
    const char* name;
    void (*run)(const std::string&, Counts*);
};

// Every contender of this build, in the order the tables list them:
// floor, filter, resume, then expat and libxml2 where built.
std::span<const Contender> AllContenders();
const Contender* FindContender(std::string_view name);

}  // namespace bench
