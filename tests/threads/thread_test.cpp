// Sixteen instances read sixteen different documents at once, each on its
// own thread; every thread's calls must equal those of the same document
// read alone. The filter keeps no global state, so nothing may leak from
// one instance into another.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fieldsfilter_properties.h"
#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;

namespace {

constexpr int kThreads = 16;

// A document of its own for every seed: text in ASCII and UTF-8, line ends
// of both kinds, entities, paragraphs, fields of varied properties,
// unknown and malformed markup.
std::string Generate(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    static const char* const pieces[] = {"plain words ", "caf\xC3\xA9 ", "\xE2\x82\xAC 5 ", "\xF0\x9F\x98\x80",
                                         "&amp;", "&lt;x&gt;", "&quot;q&apos;", "\r\n", "\n", "\t",
                                         "<p>", "</p>", "<p/>", "<foo bar='1'>", "<begin_tag type='NOPE'>",
                                         "<begin_tag id='1' type='MAIL_CC'>", "<end_tag/>", "&#39;", "<"};
    std::string s = "seed " + std::to_string(seed) + "\n";
    const unsigned target = 6000 + pick(6000);
    while (s.size() < target) {
        if (pick(5) == 0) {
            const FfProperty& row = ff_properties[pick(FF_PROPERTY_COUNT)];
            s += "<begin_tag type=\"" + std::string(row.name) + "\">value " + std::to_string(pick(1000)) + "<end_tag>";
        } else {
            s += pieces[pick(sizeof pieces / sizeof pieces[0])];
        }
    }
    return s;
}

// Reads `doc` in slices: every paragraph break whose count is a multiple
// of `stopEvery` answers a stop, and the host resumes through the save
// record. Returns every routine call.
std::vector<Call> ReadInSlices(const std::string& doc, unsigned stopEvery, int* badUserValues) {
    MemoryStream stream(doc);
    stream.maxRead = 100 + stopEvery;  // short reads: refills at odd places
    RecordingHost host;
    host.answer = [stopEvery](uint32_t kind, size_t nth) -> uint32_t {
        return kind == 1 && nth % stopEvery == 0 ? (nth % 2 ? 1u : 11u) : 0u;
    };
    FilterProc* proc = VwAllocProc();
    if (proc == nullptr) return {};
    host.Attach(proc);
    uint32_t rec[2];
    VwStreamOpen(stream.host(), 1301, nullptr, rec, proc);
    VwStreamSection(nullptr, proc);
    for (int slice = 0; slice < 100000; ++slice) {
        const uint32_t code = VwStreamRead(nullptr, proc);
        if (code != FF_STOP && code != FF_STOP_ALT) break;
        unsigned char saved[FF_SAVE_DATA_SIZE];
        VwGetData(saved, proc);
        VwSetData(saved, proc);
        VwStreamSeek(nullptr, proc);
    }
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
    *badUserValues = host.badUserValues;
    return host.calls;
}

}  // namespace

TEST(Threads, SeparateInstancesReadAsIfAlone) {
    std::vector<std::string> docs;
    std::vector<std::vector<Call>> alone;
    for (int i = 0; i < kThreads; ++i) {
        docs.push_back(Generate(static_cast<unsigned>(i) + 1));
        int bad = 0;
        alone.push_back(ReadInSlices(docs.back(), 3 + static_cast<unsigned>(i % 5), &bad));
        ASSERT_EQ(bad, 0);
        ASSERT_FALSE(alone.back().empty());
        ASSERT_EQ(alone.back().back(), EndBreak());
    }
    // The documents differ, so a mix-up between instances shows.
    for (int i = 1; i < kThreads; ++i) ASSERT_NE(alone[0], alone[static_cast<size_t>(i)]);

    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<Call>> got(kThreads);
        std::vector<int> bad(kThreads, 0);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                const auto n = static_cast<size_t>(i);
                start.arrive_and_wait();  // all read at the same time
                got[n] = ReadInSlices(docs[n], 3 + static_cast<unsigned>(i % 5), &bad[n]);
            });
        }
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < kThreads; ++i) {
            EXPECT_EQ(bad[i], 0) << "thread " << i;
            EXPECT_EQ(got[i], alone[i]) << "thread " << i << ", round " << round;
        }
    }
}
