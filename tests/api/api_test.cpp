// The C++ host API (fieldsfilter.hpp) driving the shipped library, loaded
// by path and linked: the checks of a library, what handlers receive,
// resuming on fresh instances through every stream adapter, exceptions
// kept away from the filter, stream failures and the 32/64-bit entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "fieldsfilter.hpp"
#include "fieldsfilter/hostutil.h"

namespace ff = fieldsfilter;
namespace fs = std::filesystem;

namespace {

// Each typedef of the header is the type of its entry point.
static_assert(std::is_same_v<FfStreamOpenEntry, decltype(&VwStreamOpen)>);
static_assert(std::is_same_v<FfStreamSectionEntry, decltype(&VwStreamSection)>);
static_assert(std::is_same_v<FfStreamReadEntry, decltype(&VwStreamRead)>);
static_assert(std::is_same_v<FfStreamTellEntry, decltype(&VwStreamTell)>);
static_assert(std::is_same_v<FfStreamSeekEntry, decltype(&VwStreamSeek)>);
static_assert(std::is_same_v<FfGetInfoEntry, decltype(&VwGetInfo)>);
static_assert(std::is_same_v<FfGetDataEntry, decltype(&VwGetData)>);
static_assert(std::is_same_v<FfSetDataEntry, decltype(&VwSetData)>);
static_assert(std::is_same_v<FfLocalUpEntry, decltype(&VwLocalUp)>);
static_assert(std::is_same_v<FfLocalDownEntry, decltype(&VwLocalDown)>);
static_assert(std::is_same_v<FfAllocProcEntry, decltype(&VwAllocProc)>);
static_assert(std::is_same_v<FfFreeProcEntry, decltype(&VwFreeProc)>);
static_assert(std::is_same_v<FfSetUserEntry, decltype(&VwSetUser)>);
static_assert(std::is_same_v<FfSetSoRtnEntry, decltype(&VwSetSoRtn)>);
static_assert(std::is_same_v<FfStreamCloseEntry, decltype(&VwStreamClose)>);
static_assert(std::is_same_v<FfDummyEntry, decltype(&SODummy)>);
static_assert(std::is_same_v<FfDoSpecialEntry, decltype(&VwDoSpecial)>);
static_assert(std::is_same_v<FfGetRtnsFunction, decltype(&VwGetRtns)>);

static_assert(!std::is_copy_constructible_v<ff::Instance> && std::is_nothrow_move_constructible_v<ff::Instance> &&
              std::is_nothrow_move_assignable_v<ff::Instance>);
static_assert(!std::is_copy_constructible_v<ff::Stream> && !std::is_move_constructible_v<ff::MemoryStream>);

fs::path Here() { return fs::path(FF_TEST_BIN_DIR); }

ff::Library Loaded() { return ff::Library::Load(Here() / FF_FILTER_FILE); }

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every handler call as a line; paragraph breaks answered by `stopEvery`.
class Log : public ff::Handler {
public:
    void OnChar(char16_t unit) override { lines.push_back("c " + std::to_string(unit)); }
    uint32_t OnParagraph() override {
        lines.push_back("p");
        ++paragraphs;
        return stopEvery != 0 && paragraphs % stopEvery == 0 ? FF_STOP : 0;
    }
    void OnFieldBegin(const ff::Field& f) override {
        lines.push_back("b " + std::to_string(f.seq) + " " + std::to_string(f.id97) + " " + std::to_string(f.id49) +
                        " " + std::string(f.name()));
    }
    void OnFieldEnd(uint32_t seq) override { lines.push_back("e " + std::to_string(seq)); }
    void OnEnd() override { lines.push_back("end"); }

    std::vector<std::string> lines;
    uint32_t stopEvery = 0;
    uint32_t paragraphs = 0;
};

TEST(ApiLibrary, LoadedAndLinkedAreTheSameFilter) {
    const ff::Library loaded = Loaded();
    const ff::Library linked = ff::Library::Linked();
    EXPECT_EQ(loaded.path(), Here() / FF_FILTER_FILE);
    EXPECT_TRUE(linked.path().empty());
    // One module in the process: the table gives the exports themselves.
    EXPECT_EQ(loaded.entries().streamRead, &VwStreamRead);
    EXPECT_EQ(linked.entries().allocProc, &VwAllocProc);
    EXPECT_EQ(loaded.entries().streamClose, linked.entries().streamClose);
    const std::string date = loaded.BuildDate(), time = loaded.BuildTime();
    EXPECT_EQ(date.size(), 11u) << date;
    EXPECT_EQ(time.size(), 8u) << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(date, linked.BuildDate());
}

TEST(ApiLibrary, RefusesWhatIsNotAFieldsFilter) {
    struct Case {
        fs::path path;
        const char* message;
    } cases[] = {
        {Here() / "no-such-library.so", "cannot load the filter library"},
        {Here() / FF_HOSTUTIL_FILE, "does not export VwGetRtns"},
#ifdef FF_FAKE_FILTER_FILE
        {Here() / FF_FAKE_FILTER_FILE, "is not a fields filter: it reports format number"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ff::PathText(c.path));
        try {
            ff::Library::Load(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const ff::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(ff::PathText(c.path.filename())), std::string::npos) << e.what();
        }
    }
}

// Bytes in memory that note the size of every read the filter asks for,
// and fail when told to: the read numbered failReadAt (from 0) returns
// false or throws, and with failSeek every seek but to the start fails.
struct Faults {
    int failReadAt = -1;
    bool failSeek = false;
    bool throws = false;
};
class BytesStream final : public ff::Stream {
public:
    explicit BytesStream(std::string bytes, Faults faults = {}) : bytes_(std::move(bytes)), faults_(faults) {}
    std::vector<uint32_t> asked;

private:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        asked.push_back(capacity);
        if (reads_++ == faults_.failReadAt) {
            if (faults_.throws) throw std::runtime_error("disk on fire");
            return false;
        }
        const size_t left = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
        const size_t n = std::min<size_t>(capacity, left);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        filled = static_cast<uint32_t>(n);
        return true;
    }
    bool Seek(uint64_t offset) override {
        if (faults_.failSeek && offset != 0) return false;
        at_ = static_cast<size_t>(offset);
        return true;
    }
    bool Tell(uint64_t& offset) override {
        offset = at_;
        return true;
    }
    std::string bytes_;
    Faults faults_;
    size_t at_ = 0;
    int reads_ = 0;
};

// Option 112 as the process has it; 0 when unset.
uint32_t BufferOption() {
    unsigned char area[UT_OPTION_AREA_SIZE] = {};
    uint32_t size = sizeof area, kb = 0;
    if (UTGetGlobalOption(FF_OPTION_BUFFER_KB, area, &size) != 0) return 0;
    std::memcpy(&kb, area, sizeof kb);
    return kb;
}

// An open with a size reads with a buffer of that size, and puts option
// 112 back as it was: set to the process's own value, or unset. One
// without a size reads with the process's value.
TEST(ApiLibrary, AnOpenSetsTheBufferSizeForItselfOnly) {
    std::string bytes;
    while (bytes.size() < 40000) bytes += "<p>a line of text, long enough</p>\n";
    const auto largestRead = [&](const ff::Library& library, uint32_t kb, bool resume) {
        BytesStream stream(bytes);
        Log log;
        log.stopEvery = resume ? 100 : 0;
        ff::Instance instance(library);
        instance.Open(stream, log, kb);
        while (instance.Read() == ff::ReadStatus::kSuspended) {
            const ff::SaveRecord saved = instance.Suspend();
            instance = ff::Instance(library);
            instance.Resume(stream, log, saved, kb);
        }
        return *std::max_element(stream.asked.begin(), stream.asked.end());
    };
    for (const ff::Library& library : {Loaded(), ff::Library::Linked()}) {
        SCOPED_TRACE(library.path().empty() ? "linked" : "loaded");
        ASSERT_TRUE(library.SetsBufferSize());
        EXPECT_EQ(largestRead(library, 0, false), 2048u) << "the filter's own size";
        for (const bool resume : {false, true}) {
            EXPECT_EQ(largestRead(library, 3, resume), 3u * 1024);
            EXPECT_EQ(BufferOption(), 0u);
        }
        uint32_t own = 5;
        ASSERT_EQ(UTSetGlobalOption(FF_OPTION_BUFFER_KB, &own, sizeof own), 0);
        EXPECT_EQ(largestRead(library, 1, false), 1024u);
        EXPECT_EQ(BufferOption(), 5u);
        EXPECT_EQ(largestRead(library, 0, false), 5u * 1024);
        UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
    }
}

// What each handler receives for a small document.
TEST(ApiInstance, HandlersReceiveTheContent) {
    const std::string doc =
        "a<begin_tag type='MAIL_TO'>x<end_tag>\n"
        "<begin_tag type='MAIL_SENDER_EMAIL_ADDRESS'>&amp;<end_tag></p>\xF0\x9F\x98\x80";
    ff::MemoryStream stream(doc);
    Log log;
    ff::Instance instance(Loaded());
    instance.Open(stream, log);
    EXPECT_EQ(instance.Read(), ff::ReadStatus::kEnded);
    EXPECT_TRUE(instance.ended());
    const std::vector<std::string> want = {
        "c 97", "b 0 79466 79466 MAIL_TO", "c 120", "e 0", "p", "b 1 85678 79525 MAIL_SENDER_EMAIL_ADDRESS",
        "c 38", "e 1",  "p", "c 55357", "c 56832", "end"};
    EXPECT_EQ(log.lines, want);
    // The end came once; a further read calls nothing.
    EXPECT_EQ(instance.Read(), ff::ReadStatus::kEnded);
    EXPECT_EQ(log.lines, want);
}

struct HandlerFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A handler that takes runs logs what one that takes each unit logs.
class RunLog : public Log {
public:
    bool TakesRuns() const override { return true; }
    void OnText(std::u16string_view units) override {
        runs.push_back(units.size());
        for (char16_t u : units) OnChar(u);
    }
    std::vector<size_t> runs;
};

// Runs carry the same units in the same order among the other calls, end
// before each of them and are never longer than kTextRun, also across
// stops; a run's exception stops the read as a character's does.
TEST(ApiInstance, RunsCarryTheSameUnitsInTheSameOrder) {
    const std::string doc = "a<begin_tag type='MAIL_TO'>x\ny<end_tag>\n" + std::string(1300, 'z') +
                            "\xF0\x9F\x98\x80\n<begin_tag type='MAIL_CC'>" + std::string(600, 'c') +
                            "<end_tag><begin_tag type='MAIL_CC'>d<end_tag>tail";
    for (uint32_t stopEvery : {0u, 1u, 2u}) {
        SCOPED_TRACE(stopEvery);
        ff::MemoryStream stream(doc);
        Log each;
        RunLog runs;
        each.stopEvery = runs.stopEvery = stopEvery;
        for (Log* log : {&each, static_cast<Log*>(&runs)}) {
            ff::Instance instance(Loaded());
            instance.Open(stream, *log);
            instance.ReadToEnd();
        }
        EXPECT_EQ(runs.lines, each.lines);
        ASSERT_GE(runs.runs.size(), 7u);
        for (size_t n : runs.runs) EXPECT_TRUE(n >= 1 && n <= ff::Handler::kTextRun) << n;
    }

    struct Throwing : RunLog {
        void OnText(std::u16string_view units) override {
            if (units == u"ab") throw HandlerFault("text");
            RunLog::OnText(units);
        }
    } throwing;
    ff::MemoryStream stream("ab\ncd");
    ff::Instance instance(Loaded());
    instance.Open(stream, throwing);
    EXPECT_THROW(instance.Read(), HandlerFault);
    EXPECT_TRUE(throwing.lines.empty());  // no handler after the throw
    const ff::SaveRecord saved = instance.Suspend();
    EXPECT_EQ(saved.streamPos(), 3u);
    ff::Instance next(Loaded());
    next.Resume(stream, throwing, saved);
    next.ReadToEnd();
    EXPECT_EQ(throwing.lines, (std::vector<std::string>{"c 99", "c 100", "end"}));
}

TEST(ApiInstance, LambdasLeftEmptyAreNotCalled) {
    ff::MemoryStream stream("ab\ncd");
    std::u16string text;
    int ends = 0;
    ff::Lambdas on;
    on.character = [&](char16_t u) { text += u; };
    on.end = [&] { ++ends; };
    ff::Instance instance(ff::Library::Linked());
    instance.Open(stream, on);
    instance.ReadToEnd();
    EXPECT_EQ(text, u"abcd");
    EXPECT_EQ(ends, 1);
}

// Adapters over the same bytes, by kind.
struct Adapter {
    const char* kind;
    std::unique_ptr<ff::Stream> (*make)(const fs::path& file, std::string& bytes, std::istringstream& in);
};
const Adapter kAdapters[] = {
    {"memory",
     [](const fs::path& f, std::string& bytes, std::istringstream&) -> std::unique_ptr<ff::Stream> {
         bytes = Slurp(f);
         return std::make_unique<ff::MemoryStream>(bytes);
     }},
    {"file",
     [](const fs::path& f, std::string&, std::istringstream&) -> std::unique_ptr<ff::Stream> {
         return std::make_unique<ff::FileStream>(f);
     }},
    {"istream",
     [](const fs::path& f, std::string&, std::istringstream& in) -> std::unique_ptr<ff::Stream> {
         in.str(Slurp(f));
         return std::make_unique<ff::IStreamStream>(in);
     }},
};

std::vector<fs::path> Examples() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(FF_EXAMPLES_DIR))
        if (e.path().extension() == ".fields") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every example through every adapter, resumed on a fresh instance after
// every 1st, 2nd and 3rd paragraph break: the same calls as one read.
TEST(ApiInstance, ResumedOnFreshInstancesGivesOneReadsContent) {
    const ff::Library library = Loaded();
    ASSERT_FALSE(Examples().empty());
    for (const fs::path& file : Examples()) {
        std::vector<std::string> whole;
        for (const Adapter& a : kAdapters) {
            for (uint32_t every : {0u, 1u, 2u, 3u}) {
                SCOPED_TRACE(file.filename().string() + " " + a.kind + " every " + std::to_string(every));
                std::string bytes;
                std::istringstream in;
                auto stream = a.make(file, bytes, in);
                Log log;
                log.stopEvery = every;
                ff::Instance instance(library);
                instance.Open(*stream, log);
                uint32_t suspensions = 0;
                uint32_t lastPos = 0;
                while (instance.Read() == ff::ReadStatus::kSuspended) {
                    EXPECT_EQ(instance.lastResult(), FF_STOP);
                    const ff::SaveRecord saved = instance.Suspend();
                    EXPECT_GT(saved.streamPos(), lastPos);
                    lastPos = saved.streamPos();
                    ++suspensions;
                    instance = ff::Instance(library);
                    instance.Resume(*stream, log, saved);
                }
                EXPECT_FALSE(stream->failed()) << stream->failure();
                if (every != 0) {
                    EXPECT_EQ(suspensions, log.paragraphs / every);
                }
                if (whole.empty()) whole = log.lines;
                EXPECT_EQ(log.lines, whole);
            }
        }
        EXPECT_EQ(whole.back(), "end");
    }
}

// The old instance may still be open while a new one goes on over the
// same stream; each refill finds the stream where another left it.
TEST(ApiInstance, TwoInstancesTakeTurnsOnOneStream) {
    const std::string doc = "one\ntwo\nthree\nfour\n";
    ff::MemoryStream stream(doc);
    Log log;
    log.stopEvery = 1;
    ff::Instance a(ff::Library::Linked()), b(ff::Library::Linked());
    a.Open(stream, log);
    ASSERT_EQ(a.Read(), ff::ReadStatus::kSuspended);
    b.Resume(stream, log, a.Suspend());
    ASSERT_EQ(b.Read(), ff::ReadStatus::kSuspended);
    a.Resume(stream, log, b.Suspend());
    a.ReadToEnd();
    std::string text;
    for (const std::string& l : log.lines)
        text += l[0] == 'c' ? std::string(1, static_cast<char>(std::stoi(l.substr(2)))) : l == "p" ? "|" : "";
    EXPECT_EQ(text, "one|two|three|four|");
}

// A throwing handler: the exception comes out of Read, after the filter
// returned; no handler runs after it; the read stops at the next break
// and can go on from there on a fresh instance.
TEST(ApiInstance, AHandlersExceptionIsRethrownAfterTheRead) {
    for (const char* where : {"char", "paragraph", "begin", "end"}) {
        SCOPED_TRACE(where);
        const std::string doc = "ab\n<begin_tag type='MAIL_CC'>c<end_tag>\nd\ne";
        ff::MemoryStream stream(doc);
        const std::string w = where;
        std::string seen;
        bool thrown = false;
        ff::Lambdas on;
        auto maybeThrow = [&](const std::string& at) {
            seen += at;
            if (at == w && !thrown) {
                thrown = true;
                throw HandlerFault(at);
            }
        };
        on.character = [&](char16_t u) {
            if (u == 'b') maybeThrow("char");
            seen += static_cast<char>(u);
        };
        on.paragraph = [&] {
            maybeThrow("paragraph");
            return 0u;
        };
        on.fieldBegin = [&](const ff::Field&) { maybeThrow("begin"); };
        on.end = [&] { maybeThrow("end"); };
        ff::Instance instance(ff::Library::Linked());
        instance.Open(stream, on);
        std::string caught;
        ff::SaveRecord saved;
        try {
            instance.Read();
        } catch (const HandlerFault& e) {
            caught = e.what();
            saved = instance.Suspend();
        }
        EXPECT_EQ(caught, w);
        const std::string before = seen;
        if (w == "char") {
            EXPECT_EQ(before, "achar");  // 'b' not delivered, no handler after the throw
            EXPECT_EQ(saved.streamPos(), 3u);     // stopped after the first line end
        }
        if (w == "end") {
            EXPECT_TRUE(instance.ended());
            continue;
        }
        // The rest of the document on a fresh instance.
        ff::Instance next(ff::Library::Linked());
        next.Resume(stream, on, saved);
        next.ReadToEnd();
        EXPECT_EQ(seen.substr(seen.size() - 4), "eend");
    }
}

// The message of the error that reading `stream` throws, or "no error".
std::string ReadError(ff::Stream& stream) {
    Log log;
    ff::Instance instance(ff::Library::Linked());
    instance.Open(stream, log);
    try {
        instance.Read();
    } catch (const ff::Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ApiStreams, AFailedReadIsAnErrorNotAnEnd) {
    for (bool throws : {false, true}) {
        BytesStream stream("abc\ndef", {0, false, throws});
        EXPECT_EQ(ReadError(stream), throws ? "reading failed: disk on fire" : "reading failed");
        EXPECT_TRUE(stream.failed());
    }
    // A file the C library cannot read from.
    // A folder of this run's own: other test runs may share the temp dir.
    const fs::path scratch = fs::temp_directory_path() / ("ff-api-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path path = scratch / "writeonly.fields";
    std::FILE* writeOnly = std::fopen(ff::PathText(path).c_str(), "wb");
    ASSERT_NE(writeOnly, nullptr);
    {
        ff::FileStream stream(writeOnly, "w.fields");
        const std::string error = ReadError(stream);
        EXPECT_NE(error.find("reading 'w.fields' failed"), std::string::npos) << error;
    }
    fs::remove_all(scratch);
}

// A stream whose seek to the start fails when it is opened: the filter
// goes on, and a read that then fails must still be an error, not an
// empty document; a read that then succeeds delivers the whole text.
TEST(ApiStreams, AFailureAfterOneAtTheOpenIsStillAnError) {
    class SeekFailsFirst final : public ff::Stream {
    public:
        explicit SeekFailsFirst(bool readFails) : readFails_(readFails) {}

    private:
        bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
            if (readFails_) return false;
            const size_t n = std::min<size_t>(capacity, bytes_.size() - at_);
            std::memcpy(buffer, bytes_.data() + at_, n);
            at_ += n;
            filled = static_cast<uint32_t>(n);
            return true;
        }
        bool Seek(uint64_t offset) override {
            if (seeks_++ == 0) return false;
            at_ = static_cast<size_t>(offset);
            return true;
        }
        bool Tell(uint64_t& offset) override {
            offset = at_;
            return true;
        }
        std::string bytes_ = "ab\ncd";
        size_t at_ = 0;
        int seeks_ = 0;
        bool readFails_;
    };
    {
        SeekFailsFirst stream(true);
        EXPECT_EQ(ReadError(stream), "seeking failed");
    }
    {
        SeekFailsFirst stream(false);
        Log log;
        ff::Instance instance(ff::Library::Linked());
        instance.Open(stream, log);
        EXPECT_EQ(instance.Read(), ff::ReadStatus::kEnded);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"c 97", "c 98", "p", "c 99", "c 100", "end"}));
    }
}

// Over a HostStream of the host's own the API cannot see failures: the
// read ends as at the end of input, and the host looks for itself.
TEST(ApiStreams, ARawHostStreamsFailureIsTheHostsToSee) {
    BytesStream stream("abc\ndef", {1, false, false});
    Log log;
    log.stopEvery = 1;
    ff::Instance instance(ff::Library::Linked());
    instance.Open(stream.host(), log);
    EXPECT_EQ(instance.Read(), ff::ReadStatus::kSuspended);
    ff::Instance fresh(ff::Library::Linked());
    fresh.Resume(stream.host(), log, instance.Suspend());
    EXPECT_EQ(fresh.Read(), ff::ReadStatus::kEnded);  // the second refill failed
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"c 97", "c 98", "c 99", "p", "end"}));
}

TEST(ApiStreams, AResumeThatCannotSeekIsAnError) {
    BytesStream stream(std::string(5000, 'x') + "\nrest", {-1, true, false});
    Log log;
    log.stopEvery = 1;
    ff::Instance instance(ff::Library::Linked());
    instance.Open(stream, log);
    ASSERT_EQ(instance.Read(), ff::ReadStatus::kSuspended);
    ff::Instance fresh(ff::Library::Linked());
    try {
        fresh.Resume(stream, log, instance.Suspend());
        ADD_FAILURE() << "resumed";
    } catch (const ff::Error& e) {
        EXPECT_NE(std::string(e.what()).find("at offset 5001"), std::string::npos) << e.what();
    }
    EXPECT_THROW(fresh.Read(), ff::Error);  // nothing is open on it
}

TEST(ApiStreams, FilesByUtf8PathAndRefusals) {
    // A folder of this run's own: other test runs may share the temp dir.
    const fs::path dir = fs::temp_directory_path() / ("ff-api-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string name = "ff-api-\xC3\xBC\xE6\x97\xA5.fields";  // u-umlaut, a CJK character
    const fs::path path = dir / ff::Utf8Path(name);
    { std::ofstream(path, std::ios::binary) << "caf\xC3\xA9"; }
    {
        ff::FileStream stream(ff::Utf8Path(ff::PathText(dir) + "/" + name));
        EXPECT_NE(stream.name().find(name), std::string::npos) << stream.name();
        std::u16string text;
        ff::Lambdas on;
        on.character = [&](char16_t u) { text += u; };
        ff::Instance instance(ff::Library::Linked());
        instance.Open(stream, on);
        instance.ReadToEnd();
        EXPECT_EQ(text, u"caf\u00E9");
    }
    fs::remove(path);
    try {
        ff::FileStream missing(dir / "ff-api-missing.fields");
        ADD_FAILURE() << "opened";
    } catch (const ff::Error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open '"), std::string::npos) << e.what();
    }
    const fs::path folder = dir / "ff-api-folder.fields";
    fs::create_directories(folder);
    try {
        ff::FileStream directory(folder);
        ADD_FAILURE() << "opened a directory";
    } catch (const ff::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + ff::PathText(folder) + "': it is a directory");
    }
    fs::remove_all(dir);
}

// The HostStream entries of the adapters, as the filter calls them.
TEST(ApiStreams, ThirtyTwoAndSixtyFourBitOperations) {
    std::istringstream in("0123456789");
    ff::MemoryStream memory("0123456789");
    ff::IStreamStream istream(in);
    for (ff::Stream* s : {static_cast<ff::Stream*>(&memory), static_cast<ff::Stream*>(&istream)}) {
        HostStream* h = s->host();
        EXPECT_EQ(h->GetInfo(h, FF_STREAM_INFO_64BIT, 0), 0);
        EXPECT_NE(h->GetInfo(h, 7, 0), 0);
        uint8_t buffer[16];
        uint32_t filled = 0;
        EXPECT_EQ(h->Seek(h, 0, 4), 0);
        EXPECT_EQ(h->Read(h, buffer, 3, &filled), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), filled), "456");
        uint32_t at32 = 0;
        int64_t at64 = 0;
        EXPECT_EQ(h->Tell(h, &at32), 0);
        EXPECT_EQ(at32, 7u);
        EXPECT_EQ(h->Seek64(h, 0, 8), 0);
        EXPECT_EQ(h->Tell64(h, &at64), 0);
        EXPECT_EQ(at64, 8);
        EXPECT_EQ(h->Read(h, buffer, 16, &filled), 0);  // short: the end
        EXPECT_EQ(filled, 2u);
        EXPECT_EQ(h->Read(h, buffer, 16, &filled), 0);
        EXPECT_EQ(filled, 0u);
        EXPECT_EQ(h->Seek(h, 0, 1), 0);  // a seek after the end works
        EXPECT_EQ(h->Read(h, buffer, 1, &filled), 0);
        EXPECT_EQ(buffer[0], '1');
        EXPECT_NE(h->Seek64(h, 0, -1), 0);  // no offset before the start
        EXPECT_NE(h->Seek(h, 1, 0), 0);     // only from the start
        EXPECT_TRUE(s->failed());
        s->ClearFailure();
        EXPECT_FALSE(s->failed());
    }
    // Beyond 4 GiB only the 64-bit tell can answer.
    HostStream* h = memory.host();
    EXPECT_EQ(h->Seek64(h, 0, (int64_t{1} << 32) + 3), 0);
    uint32_t at32 = 0;
    int64_t at64 = 0;
    EXPECT_NE(h->Tell(h, &at32), 0);
    EXPECT_EQ(h->Tell64(h, &at64), 0);
    EXPECT_EQ(at64, (int64_t{1} << 32) + 3);
}

TEST(ApiValues, SaveRecordAndUtf8) {
    ProcSaveData d{};
    d.streamPos = 0x01020304;
    d.textFlags = 0;
    d.fieldSeq = 7;
    const ff::SaveRecord r = ff::SaveRecord::Of(d);
    EXPECT_EQ(r.bytes[0], 0x04);
    EXPECT_EQ(r.bytes[12], 7);
    EXPECT_EQ(r.streamPos(), 0x01020304u);
    EXPECT_EQ(r.fields().fieldSeq, 7u);
    EXPECT_EQ(r, ff::SaveRecord::Of(r.fields()));
    EXPECT_NE(r, ff::SaveRecord{});

    struct Case {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},        // a pair: one character
        {u"\xD83D" u"a", "\xEF\xBF\xBD" "a"},          // a lone high surrogate
        {u"\xDE00", "\xEF\xBF\xBD"},                   // a lone low one
        {u"\xD83D", "\xEF\xBF\xBD"},                   // a high one at the end, flushed
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        ff::Utf8Writer w;
        std::string out;
        for (char16_t u : c.units) w.Put(u, out);
        w.Flush(out);
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(ApiInstance, MovedInstancesGoOnReading) {
    ff::MemoryStream stream("a\nb\nc");
    Log log;
    log.stopEvery = 1;
    std::vector<ff::Instance> instances;
    instances.emplace_back(ff::Library::Linked());
    instances.front().Open(stream, log);
    ASSERT_EQ(instances.front().Read(), ff::ReadStatus::kSuspended);
    for (int i = 0; i < 8; ++i) instances.emplace_back(ff::Library::Linked());  // moves the first
    ff::Instance moved = std::move(instances.front());
    EXPECT_EQ(instances.front().proc(), nullptr);
    moved.ReadToEnd();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"c 97", "p", "c 98", "p", "c 99", "end"}));
}

}  // namespace
