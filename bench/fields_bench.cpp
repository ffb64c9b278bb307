// The filter against expat, libxml2 SAX and the floor, on the same bytes.
//
//   fields_bench [--corpus_mb=N] [benchmark flags]
//       runs every contender on the three corpora and prints, per corpus,
//       MB/s and ns per byte of each and the ratios between them.
//   fields_bench --callgrind=CONTENDER [--shape=SHAPE] [--corpus_mb=N]
//       one instrumented read for callgrind (see callgrind.sh), default a
//       4 MB slice of "mail"; prints the byte count.
//   fields_bench --emit=SHAPE --corpus_mb=N
//       writes a corpus to standard output, piece by piece (memory.sh).
//   fields_bench --trace
//       digests of every output call on fixed inputs: two builds of the
//       filter that print the same lines make the same calls.
//   fields_bench --read FILE
//       reads FILE through the filter with no-op routines (memory.sh).
//
// Before timing, every contender reads each corpus once with counting
// sinks, and the run stops unless they all delivered what the corpus holds.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contenders.h"
#include "corpus.h"
#include "trace.h"

namespace {

using bench::Shape;

constexpr Shape kShapes[] = {Shape::Mail, Shape::Utf8, Shape::Markup};

struct Contender {
    const char* name;
    void (*run)(const std::string&, bench::Counts*);
};

void Filter(const std::string& b, bench::Counts* c) { bench::RunFilter(b, false, c); }
void FilterResume(const std::string& b, bench::Counts* c) { bench::RunFilter(b, true, c); }

const Contender kContenders[] = {
    {"floor", &bench::RunFloor},     {"filter", &Filter},
    {"resume", &FilterResume},       {"expat", &bench::RunExpat},
    {"libxml2", &bench::RunLibxml2},
};

const Contender* FindContender(const std::string& name) {
    for (const auto& c : kContenders)
        if (name == c.name) return &c;
    return nullptr;
}

size_t CountOf(const std::string& text, const char* what) {
    size_t n = 0;
    const size_t len = std::strlen(what);
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + len)) ++n;
    return n;
}

// Every contender must have produced the corpus' content: the filter a
// field begin and end per field and text, the parsers the same characters
// and elements as each other, the floor at least as many units as the
// parsers (it also delivers the markup).
bool CheckDelivery(Shape shape, const std::string& text) {
    const uint64_t fields = CountOf(text, "<begin_tag ");
    const uint64_t elements = 2 * (CountOf(text, "<") - CountOf(text, "</"));
    bench::Counts filter, resume, floor, expat, lx;
    bench::RunFilter(text, false, &filter);
    bench::RunFilter(text, true, &resume);
    bench::RunFloor(text, &floor);
    bench::RunExpat(text, &expat);
    bench::RunLibxml2(text, &lx);
    std::printf("%-7s %9zu bytes: filter %llu chars %llu breaks %llu fields; expat %llu units %llu "
                "elements; libxml2 %llu units; floor %llu units\n",
                bench::ShapeName(shape), text.size(), (unsigned long long)filter.units,
                (unsigned long long)filter.paragraphs, (unsigned long long)filter.fieldBegins,
                (unsigned long long)expat.units, (unsigned long long)expat.elements,
                (unsigned long long)lx.units, (unsigned long long)floor.units);
    bool ok = true;
    auto expect = [&ok](bool cond, const char* what) {
        if (!cond) {
            std::fprintf(stderr, "delivery check failed: %s\n", what);
            ok = false;
        }
    };
    expect(fields > 0 && filter.fieldBegins == fields, "filter: one field begin per begin_tag");
    expect(filter.fieldEnds == fields, "filter: one field end per end_tag");
    expect(filter.units > 0 && filter.paragraphs > 0, "filter: characters and breaks");
    expect(resume.units == filter.units && resume.paragraphs == filter.paragraphs &&
               resume.fieldBegins == filter.fieldBegins,
           "resumed read delivers what one read does");
    expect(expat.elements == elements && lx.elements == expat.elements,
           "parsers: one call per element start and end");
    expect(expat.units > filter.units && lx.units == expat.units, "parsers: same characters");
    expect(floor.units > expat.units, "floor: every code unit");
    return ok;
}

// Keeps the time of every benchmark (the best repetition) for the summary
// that follows the usual console output.
class Summary : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerByte;  // "contender/shape" -> ns per byte
    std::map<std::string, size_t> bytes;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // One repetition: its own time. Several: the "min" statistic,
            // the least disturbed repetition on a shared machine.
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            const bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            if ((!single && !best) || r.error_occurred || r.iterations == 0) continue;
            const std::string name = r.run_name.function_name;
            const auto size = bytes.find(name);
            if (size == bytes.end()) continue;
            const double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            nsPerByte[name] = seconds * 1e9 / static_cast<double>(size->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Print() const {
        std::printf("\n| corpus | MB | contender | MB/s | ns/byte |\n|---|---|---|---|---|\n");
        for (Shape s : kShapes) {
            for (const auto& c : kContenders) {
                const std::string key = std::string(c.name) + "/" + bench::ShapeName(s);
                const auto it = nsPerByte.find(key);
                if (it == nsPerByte.end()) continue;
                std::printf("| %s | %.1f | %s | %.0f | %.3f |\n", bench::ShapeName(s),
                            static_cast<double>(bytes.at(key)) / 1e6, c.name, 1e3 / it->second,
                            it->second);
            }
        }
        std::printf("\n| corpus | filter/floor | expat/filter | libxml2/filter | resume/filter |\n"
                    "|---|---|---|---|---|\n");
        for (Shape s : kShapes) {
            auto get = [&](const char* c) {
                const auto it = nsPerByte.find(std::string(c) + "/" + bench::ShapeName(s));
                return it == nsPerByte.end() ? 0.0 : it->second;
            };
            const double filter = get("filter");
            if (filter == 0) continue;
            auto ratio = [](double a, double b) {
                static char text[4][16];
                static int slot = 0;
                char* t = text[slot++ % 4];
                if (a == 0 || b == 0)
                    std::snprintf(t, 16, "-");
                else
                    std::snprintf(t, 16, "%.2f", a / b);
                return t;
            };
            std::printf("| %s | %s | %s | %s | %s |\n", bench::ShapeName(s),
                        ratio(filter, get("floor")), ratio(get("expat"), filter),
                        ratio(get("libxml2"), filter), ratio(get("resume"), filter));
        }
    }
};

bool TakeFlag(int& argc, char** argv, const char* prefix, std::string* value) {
    const size_t len = std::strlen(prefix);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, len) == 0) {
            *value = argv[i] + len;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return true;
        }
    }
    return false;
}

int RunUnderCallgrind(const std::string& who, const std::string& shapeName, size_t bytes) {
    const Contender* c = FindContender(who);
    Shape shape = Shape::Mail;
    bool known = false;
    for (Shape s : kShapes)
        if (shapeName == bench::ShapeName(s)) shape = s, known = true;
    if (c == nullptr || !known) {
        std::fprintf(stderr, "unknown contender or shape\n");
        return 2;
    }
    const std::string text = bench::MakeCorpus(shape, bytes);
    c->run(text, nullptr);  // warm: first-touch and lazy binding stay out
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    c->run(text, nullptr);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("bytes %zu\n", text.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string value;
    double mb = 32;
    if (TakeFlag(argc, argv, "--corpus_mb=", &value)) mb = std::atof(value.c_str());
    std::string shape = "mail";
    TakeFlag(argc, argv, "--shape=", &shape);
    if (argc == 2 && std::strcmp(argv[1], "--trace") == 0) return bench::PrintTraceDigests();
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return bench::RunFilterOnFile(argv[2]) ? 0 : 1;
    if (TakeFlag(argc, argv, "--emit=", &value)) {
        for (Shape s : kShapes) {
            if (value != bench::ShapeName(s)) continue;
            bench::WriteCorpus(
                s, static_cast<size_t>(mb * 1024 * 1024), 0x5eed5eedULL,
                [](const std::string& piece, void*) { std::fwrite(piece.data(), 1, piece.size(), stdout); },
                nullptr);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "unknown shape\n");
        return 2;
    }
    if (TakeFlag(argc, argv, "--callgrind=", &value)) {
        if (mb == 32) mb = 4;
        return RunUnderCallgrind(value, shape, static_cast<size_t>(mb * 1024 * 1024));
    }

    // Defaults for a shared, noisy machine: five repetitions in random
    // order, the best of each reported; flags given on the command line
    // come later and win.
    std::vector<char*> args(argv, argv + argc);
    char reps[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    char minTime[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {reps, interleave, aggregates, minTime});
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const size_t size = static_cast<size_t>(mb * 1024 * 1024);
    std::vector<std::unique_ptr<std::string>> corpora;
    Summary summary;
    bool ok = true;
    for (Shape s : kShapes) {
        corpora.push_back(std::make_unique<std::string>(bench::MakeCorpus(s, size)));
        const std::string* text = corpora.back().get();
        ok = CheckDelivery(s, *text) && ok;
        for (const auto& c : kContenders) {
            // The resumed read is measured on "mail" only.
            if (std::strcmp(c.name, "resume") == 0 && s != Shape::Mail) continue;
            const std::string name = std::string(c.name) + "/" + bench::ShapeName(s);
            summary.bytes[name] = text->size();
            auto run = c.run;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [text, run](benchmark::State& state) {
                                             for (auto _ : state) run(*text, nullptr);
                                             state.SetBytesProcessed(
                                                 static_cast<int64_t>(state.iterations()) *
                                                 static_cast<int64_t>(text->size()));
                                         })
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return *std::min_element(v.begin(), v.end());
                });
        }
    }
    if (!ok) return 1;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.Print();
    benchmark::Shutdown();
    return 0;
}
