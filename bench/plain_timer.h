// A harness of its own, for builds without Google Benchmark (Windows) and
// for comparing them with the Linux build on equal terms.
#pragma once

#include <vector>

#include "results.h"

namespace bench {

// Each repetition visits every corpus once, the corpora in a fixed random
// order, and on each corpus times its contenders back to back (in an
// order that changes from one repetition to the next), so that the
// contenders compared on a corpus meet the machine in the same state. A
// timing reads the corpus again and again for at least `minSeconds` of
// wall time (at least once); the best timing of a job counts. Every job
// reads its corpus once untimed before its first timing.
void TimeJobs(const std::vector<Job>& jobs, int repetitions, double minSeconds, Results& results);

// Times jobs on request, so that a driver can make two builds take turns
// timing by timing (bench/clock.sh): prints "ready", then reads lines
// "NAME SECONDS" from standard input and answers each, as soon as it is
// timed, with "NAME NS_PER_BYTE" (one timing as TimeJobs makes it) or
// "unknown NAME". Returns at the end of input.
void ServeJobs(const std::vector<Job>& jobs);

}  // namespace bench
