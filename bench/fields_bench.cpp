// The filter against expat, libxml2 SAX and the floor, on the same bytes.
//
//   fields_bench [--corpus_mb=N] [--shapes=A,B] [--contenders=A,B]
//                [--timer=plain] [benchmark flags]
//       runs every contender on every corpus (or those named) and prints,
//       per corpus, MB/s and ns per byte of each and the ratios between
//       them. --timer=plain times with the harness of the Windows build
//       (--benchmark_repetitions and --benchmark_min_time still apply).
//   fields_bench --serve [--corpus_mb=N] [--shapes=A,B] [--contenders=A,B]
//       makes the corpora, then times a job ("contender/shape") whenever
//       standard input asks for it (bench/plain_timer.h, bench/clock.sh).
//   fields_bench --list
//       the corpora, one per line: name and how its writer spells mail.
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
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contenders.h"
#include "corpus.h"
#include "delivery.h"
#include "plain_timer.h"
#include "results.h"
#include "trace.h"
#if FF_BENCH_GBENCH
#include "gbench_timer.h"
#endif

namespace {

using bench::Shape;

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

// "a,b,c" -> {"a", "b", "c"}
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        out.push_back(list.substr(from, comma - from));
    out.push_back(list.substr(from));
    return out;
}

int RunUnderCallgrind(const std::string& who, const std::string& shapeName, size_t bytes) {
    const bench::Contender* c = bench::FindContender(who);
    Shape shape = Shape::Mail;
    if (c == nullptr || !bench::ShapeByName(shapeName, &shape)) {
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

int Emit(const std::string& shapeName, double mb) {
    Shape s;
    if (!bench::ShapeByName(shapeName, &s)) {
        std::fprintf(stderr, "unknown shape\n");
        return 2;
    }
    bench::WriteCorpus(
        s, static_cast<size_t>(mb * 1024 * 1024), 0x5eed5eedULL,
        [](const std::string& piece, void*) { std::fwrite(piece.data(), 1, piece.size(), stdout); },
        nullptr);
    return std::fflush(stdout) == 0 ? 0 : 1;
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
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (Shape s : bench::kAllShapes) std::printf("%s\t%s\n", bench::ShapeName(s), bench::ShapeMix(s).c_str());
        return 0;
    }
    if (TakeFlag(argc, argv, "--emit=", &value)) return Emit(value, mb);
    if (TakeFlag(argc, argv, "--callgrind=", &value)) {
        if (mb == 32) mb = 4;
        return RunUnderCallgrind(value, shape, static_cast<size_t>(mb * 1024 * 1024));
    }

    bench::Results results;
    if (TakeFlag(argc, argv, "--shapes=", &value)) {
        for (const std::string& name : SplitList(value)) {
            Shape s;
            if (!bench::ShapeByName(name, &s)) {
                std::fprintf(stderr, "unknown shape %s\n", name.c_str());
                return 2;
            }
            results.shapes.push_back(s);
        }
    } else {
        results.shapes.assign(std::begin(bench::kAllShapes), std::end(bench::kAllShapes));
    }
    std::vector<const bench::Contender*> contenders;
    if (TakeFlag(argc, argv, "--contenders=", &value)) {
        for (const std::string& name : SplitList(value)) {
            const bench::Contender* c = bench::FindContender(name);
            if (c == nullptr) {
                std::fprintf(stderr, "unknown contender %s\n", name.c_str());
                return 2;
            }
            contenders.push_back(c);
        }
    } else {
        for (const bench::Contender& c : bench::AllContenders()) contenders.push_back(&c);
    }
    bool plain = !FF_BENCH_GBENCH;
    if (TakeFlag(argc, argv, "--timer=", &value)) plain = value == "plain";
    const bool serve = TakeFlag(argc, argv, "--serve", &value);

    const size_t size = static_cast<size_t>(mb * 1024 * 1024);
    std::vector<std::unique_ptr<std::string>> corpora;
    std::vector<bench::Job> jobs;
    bool ok = true;
    for (Shape s : results.shapes) {
        corpora.push_back(std::make_unique<std::string>(bench::MakeCorpus(s, size)));
        const std::string* text = corpora.back().get();
        ok = bench::CheckDelivery(s, *text) && ok;
        for (const bench::Contender* c : contenders) {
            // The resumed read is measured on "mail" only.
            if (std::strcmp(c->name, "resume") == 0 && s != Shape::Mail) continue;
            const std::string name = std::string(c->name) + "/" + bench::ShapeName(s);
            results.bytes[name] = text->size();
            jobs.push_back({name, text, c->run});
        }
    }
    if (!ok) return 1;

    if (serve) {
        if (argc > 1) {
            std::fprintf(stderr, "unknown argument %s\n", argv[1]);
            return 2;
        }
        bench::ServeJobs(jobs);
        return 0;
    }
    if (plain) {
        int repetitions = 5;
        double minSeconds = 0.2;
        if (TakeFlag(argc, argv, "--benchmark_repetitions=", &value)) repetitions = std::atoi(value.c_str());
        if (TakeFlag(argc, argv, "--benchmark_min_time=", &value)) minSeconds = std::atof(value.c_str());
        if (argc > 1) {
            std::fprintf(stderr, "unknown argument %s\n", argv[1]);
            return 2;
        }
        bench::TimeJobs(jobs, repetitions < 1 ? 1 : repetitions, minSeconds, results);
    } else {
#if FF_BENCH_GBENCH
        if (const int rc = bench::TimeJobsWithGoogleBenchmark(argc, argv, jobs, results); rc != 0) return rc;
#endif
    }
    results.Print();
    return 0;
}
