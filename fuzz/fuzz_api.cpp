// Fuzz target: the C++ host API (include/fieldsfilter.hpp). A document is
// read through Instance in slices, each slice resumed from Suspend's record
// on a fresh instance (made anew or moved into the old one), by a handler
// that takes its units one at a time or in runs, may throw at a chosen
// call, and answers paragraph breaks with stop codes or other values; over
// a stream that may fail or throw at a chosen read or seek; with a chosen
// allocation of the filter failing.
//
// What must hold, against one plain read of the same bytes:
//   - without faults, the calls are those of the plain read;
//   - a handler's exception comes out of the Read during which it was
//     thrown, unchanged, and no handler call comes after it in that read;
//     the read goes on after the next paragraph break (or runs unseen to
//     the end), so the calls are the plain read's with those in between
//     left out;
//   - a failed stream is told by fieldsfilter::Error with the stream's
//     message, from that Read (unless a handler's exception came out of
//     it) or from Resume;
//   - no allocation failure leaks (std::bad_alloc, every block given back);
//   - the record's position never goes back, and the reads come to an end;
//   - after the end, Read answers kEnded without calling a handler, and a
//     closed instance refuses to read.
//
// Input: byte 0 flags (1 runs, 2 fresh instances by move, 4 stop answers
// FF_STOP_ALT, 8 close at the end), byte 1 the slice (every Nth break
// stops, 0 none), byte 2 the handler call that throws (0 none), byte 3
// what it throws (low 2 bits) and the stream's fault (bits 2-3: none,
// failed read, read that throws, failed seek; bits 4-7: which one), byte
// 4 the answer to the other breaks, byte 5 the filter's allocation that
// fails (0 none); the rest, cut at kMaxDoc bytes, is the fields file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fieldsfilter.hpp"
#include "fuzz_check.h"
#include "fuzz_heap.h"
#include "platform/hostutil.h"

namespace {

constexpr size_t kHeader = 6;
constexpr size_t kMaxDoc = 4096;

struct Event {
    uint32_t kind = 0;  // 0 unit, 1 paragraph, 2 field begin, 3 field end, 4 end
    uint32_t a = 0, b = 0, c = 0;
    bool operator==(const Event& o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
};

struct Boom {
    uint32_t id;
};

class Recorder final : public fieldsfilter::Handler {
public:
    bool runs = false;
    uint32_t slice = 0;
    uint32_t stopCode = FF_STOP;
    uint32_t otherAnswer = 0;
    size_t throwAt = 0;  // the handler call that throws, counted from 1
    uint8_t throwKind = 0;

    std::vector<Event> events;
    size_t calls = 0;
    size_t paragraphs = 0;
    // The throw: events up to and with the call that threw, and whether
    // the read it came from has not returned yet.
    bool threw = false;
    size_t threwAfter = 0;
    bool pending = false;
    size_t callsWhilePending = 0;

    bool TakesRuns() const override { return runs; }
    void OnChar(char16_t unit) override {
        Call();
        events.push_back({0, unit});
        MaybeThrow();
    }
    void OnText(std::u16string_view units) override {
        FUZZ_CHECK(runs, "runs only for a handler that takes them");
        FUZZ_CHECK(!units.empty() && units.size() <= kTextRun, "a run of 1 to kTextRun units");
        Call();
        for (char16_t u : units) events.push_back({0, u});
        MaybeThrow();
    }
    uint32_t OnParagraph() override {
        Call();
        events.push_back({1});
        ++paragraphs;
        MaybeThrow();
        if (slice != 0 && paragraphs % slice == 0) return stopCode;
        return otherAnswer;
    }
    void OnFieldBegin(const fieldsfilter::Field& f) override {
        Call();
        FUZZ_CHECK(f.property == ff_property_by_id97(f.id97), "the field's property row");
        events.push_back({2, f.seq, f.id97, f.id49});
        MaybeThrow();
    }
    void OnFieldEnd(uint32_t seq) override {
        Call();
        events.push_back({3, seq});
        MaybeThrow();
    }
    void OnEnd() override {
        Call();
        events.push_back({4});
        MaybeThrow();
    }

private:
    void Call() {
        ++calls;
        if (pending) ++callsWhilePending;
    }
    void MaybeThrow() {
        if (threw || throwAt == 0 || calls != throwAt) return;
        threw = true;
        pending = true;
        threwAfter = events.size();
        switch (throwKind) {
            case 0: throw Boom{static_cast<uint32_t>(calls)};
            case 1: throw std::runtime_error("handler failed");
            default: throw 7;
        }
    }
};

// Bytes in memory whose k-th read fails or throws, or whose k-th seek
// fails; every operation after a failure fails too.
class FaultyStream final : public fieldsfilter::Stream {
public:
    FaultyStream(const std::vector<uint8_t>& doc, uint8_t fault, uint8_t at)
        : doc_(doc), fault_(fault), at_(1u + at) {}
    bool broke() const { return broke_; }
    // Operations that failed so far (every one after the first fails too).
    uint32_t failures() const { return failures_; }

private:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        filled = 0;
        if (broke_) return Failed();
        if (++reads_ == at_ && (fault_ == 1 || fault_ == 2)) {
            broke_ = true;
            ++failures_;
            if (fault_ == 2) throw std::runtime_error("device gone");
            return false;
        }
        const size_t left = pos_ < doc_.size() ? doc_.size() - pos_ : 0;
        const size_t n = left < capacity ? left : capacity;
        if (n != 0) std::memcpy(buffer, doc_.data() + pos_, n);
        pos_ += n;
        filled = static_cast<uint32_t>(n);
        return true;
    }
    bool Seek(uint64_t offset) override {
        if (broke_) return Failed();
        if (++seeks_ == at_ && fault_ == 3) {
            broke_ = true;
            return Failed();
        }
        pos_ = static_cast<size_t>(offset);
        return true;
    }
    bool Tell(uint64_t& offset) override {
        offset = pos_;
        return broke_ ? Failed() : true;
    }
    bool Failed() {
        ++failures_;
        return false;
    }

    const std::vector<uint8_t>& doc_;
    uint8_t fault_;
    uint32_t at_;
    uint32_t reads_ = 0, seeks_ = 0;
    size_t pos_ = 0;
    bool broke_ = false;
    uint32_t failures_ = 0;
};

const fieldsfilter::Library& TheLibrary() {
    static const fieldsfilter::Library library = fieldsfilter::Library::Linked();
    return library;
}

std::vector<Event> PlainRead(const std::vector<uint8_t>& doc) {
    fieldsfilter::MemoryStream stream(doc.data(), doc.size());
    Recorder plain;
    fieldsfilter::Instance instance(TheLibrary());
    instance.Open(stream, plain);
    FUZZ_CHECK(instance.Read() == fieldsfilter::ReadStatus::kEnded, "a read without stops ends");
    FUZZ_CHECK(!plain.events.empty() && plain.events.back().kind == 4, "a read ends with the end call");
    return plain.events;
}

// The plain read's calls with those between the throw and the paragraph
// break after it left out; `ends` tells whether the read ends unseen.
std::vector<Event> AfterThrow(const std::vector<Event>& plain, size_t after, bool& ends) {
    std::vector<Event> want(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(after));
    size_t p = after == 0 ? 0 : after - 1;
    while (p < plain.size() && plain[p].kind != 1) ++p;
    ends = p >= plain.size();
    if (!ends) want.insert(want.end(), plain.begin() + static_cast<std::ptrdiff_t>(p + 1), plain.end());
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint8_t flags = data[0];
    const size_t docLen = size - kHeader < kMaxDoc ? size - kHeader : kMaxDoc;
    const std::vector<uint8_t> doc(data + kHeader, data + kHeader + docLen);
    UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);

    const std::vector<Event> plain = PlainRead(doc);
    FUZZ_CHECK(fuzzheap::Live() == 0, "the plain read gives every block back");

    Recorder h;
    h.runs = flags & 1;
    h.stopCode = (flags & 4) ? FF_STOP_ALT : FF_STOP;
    h.slice = data[1] % 16u;
    h.throwAt = data[2];
    h.throwKind = static_cast<uint8_t>((data[3] & 3u) % 3u);
    // Any answer but a stop code lets the read go on.
    const uint32_t other = data[4];
    h.otherAnswer = (other == FF_STOP || other == FF_STOP_ALT) ? 0 : other;
    FaultyStream stream(doc, static_cast<uint8_t>((data[3] >> 2) & 3u), static_cast<uint8_t>(data[3] >> 4));
    if (data[5] != 0) fuzzheap::FailNth(data[5] % 8u);

    bool noMemory = false, streamTold = false, ended = false;
    size_t reads = 0;
    try {
        auto instance = std::make_unique<fieldsfilter::Instance>(TheLibrary());
        instance->Open(stream, h);
        // A failure of VwStreamOpen's seek to 0 is no Read's; the first
        // read that then fails is told all the same.
        uint32_t last = 0;
        for (;;) {
            // Each read stops at a break or the end: more than one per
            // byte and break would never end.
            FUZZ_CHECK(++reads <= 2 * doc.size() + 4, "the reads come to an end");
            bool handlerThrew = false;
            const uint32_t failuresBefore = stream.failures();
            try {
                ended = instance->Read() == fieldsfilter::ReadStatus::kEnded;
                FUZZ_CHECK(!h.pending, "a handler's exception comes out of the read it was thrown in");
            } catch (const fieldsfilter::Error& e) {
                FUZZ_CHECK(!h.pending, "a handler's exception comes before the stream's failure");
                FUZZ_CHECK(stream.failures() != failuresBefore, "Error only for a stream that failed in this read");
                FUZZ_CHECK(stream.failure() == e.what(), "Error carries the stream's message");
                streamTold = true;
                break;
            } catch (const Boom& b) {
                FUZZ_CHECK(h.pending && h.throwKind == 0 && b.id == h.throwAt, "the handler's Boom, unchanged");
                handlerThrew = true;
            } catch (const std::runtime_error& e) {
                FUZZ_CHECK(h.pending && h.throwKind == 1 && std::string(e.what()) == "handler failed",
                           "the handler's runtime_error, unchanged");
                handlerThrew = true;
            } catch (int n) {
                FUZZ_CHECK(h.pending && h.throwKind == 2 && n == 7, "the handler's int, unchanged");
                handlerThrew = true;
            }
            if (handlerThrew) {
                FUZZ_CHECK(h.callsWhilePending == 0, "no handler call after an exception in the same read");
                h.pending = false;
                ended = instance->ended();
            }
            if (stream.failures() != failuresBefore) {
                // Told by the handler's exception instead; a careful host
                // looks at the stream itself then.
                FUZZ_CHECK(handlerThrew, "a stream that failed during a read is told");
                streamTold = true;
                break;
            }
            if (ended) break;
            const fieldsfilter::SaveRecord saved = instance->Suspend();
            FUZZ_CHECK(saved.streamPos() >= last, "the record's position never goes back");
            last = saved.streamPos();
            if (flags & 2) *instance = fieldsfilter::Instance(TheLibrary());
            else instance = std::make_unique<fieldsfilter::Instance>(TheLibrary());
            try {
                instance->Resume(stream, h, saved);
            } catch (const fieldsfilter::Error& e) {
                FUZZ_CHECK(stream.broke(), "Resume fails only on a failed stream");
                FUZZ_CHECK(std::string(e.what()).find(stream.failure()) != std::string::npos,
                           "Resume's Error names the stream's failure");
                streamTold = true;
                break;
            }
        }
        if (ended) {
            const size_t calls = h.calls;
            FUZZ_CHECK(instance->Read() == fieldsfilter::ReadStatus::kEnded && h.calls == calls,
                       "after the end, Read answers kEnded and calls no handler");
        }
        if (flags & 8) {
            instance->Close();
            bool refused = false;
            try {
                instance->Read();
            } catch (const fieldsfilter::Error&) {
                refused = true;
            }
            FUZZ_CHECK(refused, "a closed instance refuses to read");
        }
    } catch (const std::bad_alloc&) {
        noMemory = true;
    }
    fuzzheap::ClearFailure();
    FUZZ_CHECK(fuzzheap::Live() == 0, "every block given back");
    FUZZ_CHECK(!stream.broke() || streamTold || noMemory, "a failed stream is told");

    if (noMemory || stream.broke()) {
        // An allocation failure cuts the plain read short; a stream's
        // failure ends the input where it came, so no more is known.
        if (noMemory && !stream.broke() && !h.threw)
            FUZZ_CHECK(h.events.size() <= plain.size() &&
                           std::equal(h.events.begin(), h.events.end(), plain.begin()),
                       "the calls before an allocation failure are the plain read's");
        return 0;
    }
    FUZZ_CHECK(ended, "the read comes to its end");
    if (!h.threw) {
        FUZZ_CHECK(h.events == plain, "the calls of a read in slices are those of the plain read");
    } else {
        bool ends = false;
        const std::vector<Event> want = AfterThrow(plain, h.threwAfter, ends);
        FUZZ_CHECK(h.events == want, "after a handler's exception the read goes on after the next break");
    }
    return 0;
}
