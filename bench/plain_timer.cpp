/*
 * Times jobs by dividing a wall-clock span by the whole reads that fit in it, one measurement
 * shared by both entry points. The batch one keeps the lowest figure of each job, prints it and
 * hands it to the results; the serving one prints each figure at once and keeps nothing between
 * requests.
 */
#include "plain_timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace bench {

namespace {

// Seconds per read of one timing: at least one read, and reads until
// `minSeconds` have passed.
double TimeOne(const Job& job, double minSeconds) {
    using Clock = std::chrono::steady_clock;
    size_t iterations = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        job.run(*job.text, nullptr);
        ++iterations;
        // The last read counts in full: at 0.15 s a read and a minimum of 0.2 s, two reads give
        // 0.30 / 2.
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed / static_cast<double>(iterations);
}

}  // namespace

void TimeJobs(const std::vector<Job>& jobs, int repetitions, double minSeconds, Results& results) {
    // The jobs of each corpus, in the order they were given.
    std::vector<std::vector<size_t>> groups;
    for (size_t j = 0; j < jobs.size(); ++j) {
        // Jobs share a group when their text pointers are equal; equal contents at different
        // addresses stay apart. No group is empty, so g[0] exists.
        auto same = std::find_if(groups.begin(), groups.end(),
                                 [&](const std::vector<size_t>& g) { return jobs[g[0]].text == jobs[j].text; });
        if (same == groups.end())
            groups.push_back({j});
        else
            same->push_back(j);
    }
    std::mt19937_64 random(0x5eedULL);
    std::shuffle(groups.begin(), groups.end(), random);

    // Zero marks a job not timed yet, so its first timing is taken whatever it is.
    std::vector<double> best(jobs.size(), 0);
    for (int rep = 0; rep < repetitions; ++rep) {
        for (std::vector<size_t>& group : groups) {
            std::shuffle(group.begin(), group.end(), random);
            for (size_t j : group) {
                if (rep == 0) jobs[j].run(*jobs[j].text, nullptr);  // warm-up
                const double perRead = TimeOne(jobs[j], minSeconds);
                if (best[j] == 0 || perRead < best[j]) best[j] = perRead;
            }
        }
    }
    for (size_t j = 0; j < jobs.size(); ++j) {
        std::printf("%-16s %10.3f ms (best of %d)\n", jobs[j].name.c_str(), best[j] * 1e3, repetitions);
        results.Add(jobs[j].name, best[j]);
    }
}

void ServeJobs(const std::vector<Job>& jobs) {
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        char name[128];
        double minSeconds = 0;
        // A blank line gets no answer; a name alone leaves minSeconds at 0, which means one read.
        if (std::sscanf(line, "%127s %lf", name, &minSeconds) < 1) continue;
        const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.name == name; });
        if (job == jobs.end()) {
            std::printf("unknown %s\n", name);
        } else {
            const double perRead = TimeOne(*job, minSeconds);
            std::printf("%s %.4f\n", name, perRead * 1e9 / static_cast<double>(job->text->size()));
        }
        // Without the flush a driver on a pipe could wait for an answer still in the buffer.
        std::fflush(stdout);
    }
}

}  // namespace bench
