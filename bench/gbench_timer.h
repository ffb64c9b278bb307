// The jobs timed by Google Benchmark (the Linux default): five repetitions
// in random order, the best of each (CPU time) kept for the tables.
#pragma once

#include <vector>

#include "results.h"

namespace bench {

// argc/argv: the benchmark flags left after fields_bench took its own.
// Returns 2 on a flag Google Benchmark does not know, else 0.
int TimeJobsWithGoogleBenchmark(int argc, char** argv, const std::vector<Job>& jobs,
                                Results& results);

}  // namespace bench
