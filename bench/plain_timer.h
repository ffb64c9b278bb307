// A harness of its own, for builds without Google Benchmark (Windows) and
// for comparing them with the Linux build on equal terms: each job is run
// `repetitions` times, the repetitions of all jobs interleaved in a fixed
// random order, each repetition reading the corpus again and again for
// at least `minSeconds` of wall time; the best repetition counts.
#pragma once

#include <vector>

#include "results.h"

namespace bench {

void TimeJobs(const std::vector<Job>& jobs, int repetitions, double minSeconds, Results& results);

}  // namespace bench
