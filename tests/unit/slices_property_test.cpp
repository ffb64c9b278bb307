// Reading in slices gives what one uninterrupted read gives.
//
// Generated fields files (text, UTF-8 of every length, broken bytes,
// entities, line ends, tags, fields of known and unknown types, overlong
// names and values) are read once without a stop, with text output on or
// off and one tag table or another; then again with the paragraph breaks
// answered at random with stop codes and other values, resuming after
// each stop on the same instance or on a fresh one that takes the save
// record over (VwGetData, then VwAllocProc, VwStreamOpen,
// VwSetData, VwStreamSeek). The output calls, the starts of read aside,
// must be the same, at every buffer size of option 112 from 1 to 8 KB.
//
// A failure names its seed; FF_PROPERTY_SEED=<n> runs that seed alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "platform/hostutil.h"
#include "recording_host.h"

using namespace fftest;

namespace {

// splitmix64: the same sequence on every platform and standard library.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <class T, size_t N>
    const T& Pick(const T (&a)[N]) {
        return a[Below(N)];
    }

private:
    uint64_t s_;
};

const char* const kKnown[] = {"MAIL_TO", "MAIL_SUBJECT", "MAIL_CC", "MAIL_FROM", "MAIL_IMPORTANCE",
                              "MAIL_CLIENT_SUBMIT_TIME", "MAIL_SENDER_EMAIL_ADDRESS",
                              "MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", "MAIL_INTERNET_ARTICLE_NUMBER ",
                              "MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", "MAIL_PROFILE_CONNECT_FLAGS"};
const char* const kUnknown[] = {"mail_to", "MAIL_INTERNET_ARTICLE_NUMBER", "MAIL_TO ", "", "X",
                                "MAIL_SUBJECT_AND_MORE"};
const char* const kEntities[] = {"&amp;", "&apos;", "&gt;", "&lt;", "&quot;", "&amp", "&am", "&a",
                                 "&#39;", "&xyz;", "&Amp;", "&", "&<", "&\n", "&q"};
const char* const kTags[] = {"<p>", "</p>", "<p/>", "</p/>", "</P>", "< p>", "<>", "</>",
                             "<font color='red'>", "</font>", "</p a='x>y'>", "<end_tag>",
                             "<end_tag/>", "</end_tag>", "<!-- note -->", "<p", "</p"};
const char* const kText[] = {"Hello", " ", "world", ",", " the ", "plan", ".", "x", "42", "'", "\"", ">",
                             "=", "/", "-"};

std::string Utf8Valid(Rng& g) {
    switch (g.Below(4)) {
        case 0: return "\xC3\xA9";
        case 1: return "\xE2\x82\xAC";
        case 2: return "\xE4\xB8\xAD";
        default: return g.Chance(50) ? "\xF0\x9F\x98\x80" : "\xF4\x8F\xBF\xBF";
    }
}

std::string Broken(Rng& g) {
    switch (g.Below(7)) {
        case 0: return std::string(1, '\0');
        case 1: return std::string(1, static_cast<char>(0x80 + g.Below(0x40)));  // continuation
        case 2: return std::string(1, static_cast<char>(0xF8 + g.Below(8)));
        case 3: return "\xC3";
        case 4: return "\xE2\x82";
        case 5: return "\xF0\x9F\x98";
        default: return g.Chance(50) ? "\xC0\x80" : "\xED\xA0\x80\xEF\xBF\xBF\xF4\x90\x80\x80";
    }
}

std::string LineEnd(Rng& g) {
    switch (g.Below(4)) {
        case 0: return "\n";
        case 1: return "\r";
        case 2: return "\r\n";
        default: return "\t";
    }
}

std::string Quote(Rng& g) { return g.Chance(50) ? "'" : "\""; }

std::string Attribute(Rng& g) {
    std::string name = g.Chance(30) ? std::string(44 + g.Below(3), 'n') : (g.Chance(50) ? "id" : "x");
    std::string value;
    switch (g.Below(5)) {
        case 0: value = std::string(63 + g.Below(9), 'v'); break;
        case 1: value = std::string(62, 'v') + "&quot;rest"; break;
        case 2: value = "a&amp;b"; break;
        case 3: value = "a>b"; break;
        default: value = "1"; break;
    }
    std::string a = name + (g.Chance(10) ? " = " : "=") + Quote(g) + value;
    if (!g.Chance(10)) a += Quote(g);
    return a;
}

std::string Field(Rng& g) {
    std::string tag = "<begin_tag";
    switch (g.Below(6)) {
        case 0: tag += "/"; break;
        case 1: tag += std::string("\0x", 2); break;
        default: break;
    }
    tag += g.Chance(80) ? " " : "\n";
    const uint32_t before = g.Below(3);
    for (uint32_t i = 0; i < before; ++i) tag += Attribute(g) + " ";
    if (!g.Chance(10)) {
        const char* type = g.Chance(75) ? g.Pick(kKnown) : g.Pick(kUnknown);
        tag += (g.Chance(90) ? "type=" : "type = ") + Quote(g) + type + Quote(g);
    }
    if (g.Chance(20)) tag += " " + Attribute(g);
    tag += g.Chance(90) ? ">" : "/>";
    return tag;
}

// One fields file of about `pieces` parts.
std::string Generate(Rng& g, uint32_t pieces) {
    std::string out;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t k = g.Below(100);
        if (k < 35) out += g.Pick(kText);
        else if (k < 45) out += Utf8Valid(g);
        else if (k < 52) out += Broken(g);
        else if (k < 60) out += g.Pick(kEntities);
        else if (k < 72) out += LineEnd(g);
        else if (k < 80) out += g.Pick(kTags);
        else if (k < 88) out += Field(g);
        else if (k < 95) out += g.Chance(80) ? "<end_tag>" : "<end_tag/>";
        else if (k < 97) out += "<" + std::string(28 + g.Below(8), 'q') + ">";
        else out += std::string(1, static_cast<char>(g.Below(256)));
    }
    return out;
}

// Option 112 for the readers created while it lives; unset afterwards.
struct BufferOption {
    explicit BufferOption(uint32_t kb) : set(kb != 0) {
        if (set) UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb);
    }
    ~BufferOption() {
        if (set) UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
    }
    bool set;
};

// How a seed's reads are set up: the record after the open (text output
// off, or another tag table, for some seeds) and short host reads.
struct Setup {
    uint16_t textFlags = 1;
    uint16_t tagTableIndex = 0;
    uint32_t maxRead = 0;  // 0: no limit
};

// One instance over its own stream of the file's bytes.
struct Reader {
    Reader(const std::string& bytes, RecordingHost& host, const Setup& setup)
        : stream(std::make_unique<MemoryStream>(bytes)) {
        stream->maxRead = setup.maxRead;
        proc = VwAllocProc();
        host.Attach(proc);
        uint32_t rec[2] = {0, 0};
        VwStreamOpen(stream->host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
        ProcSaveData save{};
        VwGetData(&save, proc);
        save.textFlags = setup.textFlags;
        save.tagTableIndex = setup.tagTableIndex;
        VwSetData(&save, proc);
    }
    ~Reader() {
        VwStreamClose(nullptr, proc);
        VwFreeProc(proc);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::unique_ptr<MemoryStream> stream;
    FilterProc* proc = nullptr;
};

struct Result {
    std::vector<Call> content;
    uint32_t result = 0;
    uint32_t streamPos = 0;
};

Result ReadWhole(const std::string& bytes, uint32_t kb, const Setup& setup) {
    BufferOption option(kb);
    RecordingHost host;
    Reader r(bytes, host, setup);
    Result out;
    out.result = VwStreamRead(nullptr, r.proc);
    ProcSaveData save{};
    VwGetData(&save, r.proc);
    out.streamPos = save.streamPos;
    out.content = RecordingHost::Content(host.calls);
    return out;
}

// Reads in slices: every paragraph break is answered at random, with a
// stop code or with a value that lets the read go on; after each stop the
// read resumes on the same instance or on a fresh one, which gets its
// text flags and tag table from the record alone. `misplaced` collects
// the stop positions that fall on no line end and no tag end.
Result ReadInSlices(const std::string& bytes, uint32_t kb, const Setup& setup, Rng& g,
                    uint32_t stopPercent, std::vector<uint32_t>& misplaced) {
    static const uint32_t kStops[] = {FF_STOP, FF_STOP_ALT, 0x10001, 0x1000B};
    static const uint32_t kGoOn[] = {0, 2, 7, 10, 12, 0xFFFE, 0x10000};
    BufferOption option(kb);
    RecordingHost host;
    host.answer = [&g, stopPercent](uint32_t kind, size_t) -> uint32_t {
        if (kind != FF_BREAK_PARAGRAPH) return 0;
        return g.Chance(stopPercent) ? g.Pick(kStops) : g.Pick(kGoOn);
    };
    auto reader = std::make_unique<Reader>(bytes, host, setup);
    Result out;
    for (size_t round = 0; round <= bytes.size() + 1; ++round) {
        out.result = VwStreamRead(nullptr, reader->proc);
        ProcSaveData save{};
        VwGetData(&save, reader->proc);
        out.streamPos = save.streamPos;
        if (out.result != FF_STOP && out.result != FF_STOP_ALT) break;
        const uint32_t pos = save.streamPos;
        const char last = pos > 0 && pos <= bytes.size() ? bytes[pos - 1] : '\0';
        if (pos != bytes.size() && last != '\n' && last != '\r' && last != '>') misplaced.push_back(pos);
        switch (g.Below(3)) {
            case 0:  // go on as it is
                break;
            case 1: {  // a fresh instance takes the record over
                reader = std::make_unique<Reader>(bytes, host, Setup{1, 0, setup.maxRead});
                VwSetData(&save, reader->proc);
                EXPECT_EQ(VwStreamSeek(nullptr, reader->proc), 0);
                break;
            }
            default:  // the same instance, the record taken out and put back
                VwStreamTell(nullptr, reader->proc);
                VwSetData(&save, reader->proc);
                EXPECT_EQ(VwStreamSeek(nullptr, reader->proc), 0);
                break;
        }
    }
    out.content = RecordingHost::Content(host.calls);
    return out;
}

std::string Describe(const std::vector<Call>& got, const std::vector<Call>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (!(got[i] == want[i]))
            return "call " + std::to_string(i) + ": got " + ToString(got[i]) + ", want " + ToString(want[i]);
    return "got " + std::to_string(got.size()) + " calls, want " + std::to_string(want.size());
}

void CheckSeed(uint64_t seed) {
    Rng g(seed);
    const uint32_t pieces = g.Chance(15) ? 1200 + g.Below(1200) : 20 + g.Below(400);
    const std::string bytes = Generate(g, pieces);
    const uint32_t stopPercent = 10 + g.Below(80);
    Setup setup;
    switch (g.Below(8)) {
        case 0: setup.textFlags = 0; break;
        case 1: setup.tagTableIndex = static_cast<uint16_t>(1 + g.Below(8)); break;
        default: break;
    }
    if (g.Chance(30)) setup.maxRead = 1 + g.Below(40);

    const Result whole = ReadWhole(bytes, 0, Setup{setup.textFlags, setup.tagTableIndex, 0});
    ASSERT_EQ(whole.streamPos, bytes.size()) << "seed " << seed;
    for (uint32_t kb = 1; kb <= 8; ++kb) {
        const Result w = ReadWhole(bytes, kb, setup);
        ASSERT_TRUE(w.content == whole.content)
            << "seed " << seed << ", whole read, option 112 = " << kb << ": " << Describe(w.content, whole.content);

        std::vector<uint32_t> misplaced;
        const Result s = ReadInSlices(bytes, kb, setup, g, stopPercent, misplaced);
        ASSERT_TRUE(s.content == whole.content)
            << "seed " << seed << ", in slices, option 112 = " << kb << ": " << Describe(s.content, whole.content);
        ASSERT_EQ(s.result, whole.result) << "seed " << seed;
        ASSERT_EQ(s.streamPos, bytes.size()) << "seed " << seed;
        ASSERT_TRUE(misplaced.empty()) << "seed " << seed << ": a stop at offset " << misplaced.front()
                                       << ", after neither a line end nor a tag's '>'";
    }
}

TEST(Slices, SameCallsAsOneUninterruptedRead) {
    if (const char* one = std::getenv("FF_PROPERTY_SEED")) {
        CheckSeed(std::strtoull(one, nullptr, 10));
        return;
    }
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        CheckSeed(seed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
