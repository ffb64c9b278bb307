#include "gbench_timer.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace bench {

namespace {

// Passes every run through to the console and keeps the best repetition
// of each benchmark.
class Keeper : public benchmark::ConsoleReporter {
public:
    explicit Keeper(Results& results) : results_(results) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // One repetition: its own time. Several: the "min" statistic,
            // the least disturbed repetition on a shared machine.
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            const bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            if ((!single && !best) || r.error_occurred || r.iterations == 0) continue;
            const double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            results_.Add(r.run_name.function_name, seconds);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Results& results_;
};

}  // namespace

int TimeJobsWithGoogleBenchmark(int argc, char** argv, const std::vector<Job>& jobs,
                                Results& results) {
    // Defaults for a shared, noisy machine: five repetitions in random
    // order, the best of each reported; flags given on the command line
    // come later and win.
    std::vector<char*> args(argv, argv + argc);
    char reps[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    char minTime[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {reps, interleave, aggregates, minTime});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    for (const Job& job : jobs) {
        const std::string* text = job.text;
        auto run = job.run;
        benchmark::RegisterBenchmark(job.name.c_str(),
                                     [text, run](benchmark::State& state) {
                                         for (auto _ : state) run(*text, nullptr);
                                         state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                                                 static_cast<int64_t>(text->size()));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
    }
    Keeper keeper(results);
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
