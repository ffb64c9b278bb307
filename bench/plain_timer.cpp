/*
 * Runs the jobs one repetition at a time in shuffled order, then prints the best time per read of
 * each and hands it to the results.
 */
#include "plain_timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace bench {

void TimeJobs(const std::vector<Job>& jobs, int repetitions, double minSeconds, Results& results) {
    using Clock = std::chrono::steady_clock;
    std::vector<size_t> order;
    for (size_t j = 0; j < jobs.size(); ++j)
        for (int r = 0; r < repetitions; ++r) order.push_back(j);
    // The fixed seed repeats the same order for the same number of jobs and repetitions.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(0x5eedULL));

    std::vector<double> best(jobs.size(), 0);
    for (size_t j : order) {
        const Job& job = jobs[j];
        size_t iterations = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        // The body runs at least once, so the division below never sees zero iterations.
        do {
            job.run(*job.text, nullptr);
            ++iterations;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < minSeconds);
        const double perRead = elapsed / static_cast<double>(iterations);
        // Zero marks a job not yet timed.
        if (best[j] == 0 || perRead < best[j]) best[j] = perRead;
    }
    for (size_t j = 0; j < jobs.size(); ++j) {
        std::printf("%-16s %10.3f ms (best of %d)\n", jobs[j].name.c_str(), best[j] * 1e3, repetitions);
        results.Add(jobs[j].name, best[j]);
    }
}

}  // namespace bench
