// Golden cases: every tests/cases/NAME.fields and every examples/NAME.fields
// is read through the exports and its calls compared, one per line, with
// tests/cases/NAME.events (tests/cases/examples/NAME.events for an
// example). Each is replayed with every buffer size of option 112 from 1
// to 8 KB and with short reads of 1 to 31 bytes: all must give the same
// events. The format is described in tests/cases/README.md.
//
// FF_UPDATE_GOLDEN=1 writes the .events files from the current output
// instead of comparing; a new or changed golden must then be checked by
// hand before it is committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "platform/hostutil.h"
#include "recording_host.h"

using namespace fftest;
namespace fs = std::filesystem;

namespace {

// kCases is built from kExamples, and objects in one file are initialised in the order they are
// defined, so kExamples has to stay first.
const fs::path kExamples = FF_EXAMPLES_DIR;
const fs::path kCases = kExamples / ".." / "tests" / "cases";

// Option 112 for the readers created while it lives; unset afterwards.
struct BufferOption {
    // The option is global rather than tied to one reader, so it has to be set before the reader
    // is created and cleared afterwards, or it would carry over into later reads.
    explicit BufferOption(uint32_t kb) { UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb); }
    ~BufferOption() { UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0); }
};

// Covers one to three bytes, so code points up to 0xFFFF; EventLine passes nothing higher. For
// example, 0xE9 becomes C3 A9.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The width is a minimum, padded with zeros: Hex(0x41, 4) gives 0041, while width 0 adds no
// padding and gives 41.
std::string Hex(uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, v);
    return buf;
}

// One line per call; see tests/cases/README.md.
std::string EventLine(const Call& c) {
    const auto& a = c.args;
    auto all = [&a] {
        std::string s;
        for (uint32_t v : a) s += " " + std::to_string(v);
        return s;
    };
    switch (c.id) {
        case FF_RTN_CHAR: {
            // An unexpected argument count leaves the switch for the generic line at the end. The
            // odd call then shows up as a difference, and no argument is read that is not there.
            if (a.size() != 1) break;
            const uint32_t ch = a[0];
            std::string s = "char " + Hex(ch, 4);
            // Control characters, 0x7F to 0x9F, surrogate halves and values above 0xFFFD appear as
            // a number only. This keeps every event on one line and the file valid UTF-8: a line
            // feed is written as char 000A.
            const bool shown = (ch >= 0x20 && ch < 0x7F) ||
                               (ch >= 0xA0 && ch <= 0xFFFD && (ch < 0xD800 || ch >= 0xE000));
            if (shown) s += " '" + Utf8(ch) + "'";
            return s;
        }
        case FF_RTN_READ_START:
            return "start" + all();
        case FF_RTN_BREAK:
            return "break" + all();
        case FF_RTN_FIELD_ID:
            return "fieldid" + all();
        case FF_RTN_FIELD_KIND:
            return "fieldkind" + all();
        case FF_RTN_FIELD_BEGIN:
            if (a.size() == 3) return "begin 0x" + Hex(a[0], 0) + " " + std::to_string(a[1]) + " " + std::to_string(a[2]);
            break;
        case FF_RTN_FIELD_END:
            if (a.size() == 2) return "end 0x" + Hex(a[0], 0) + " " + std::to_string(a[1]);
            break;
        default:
            break;
    }
    return "routine " + std::to_string(c.id) + all();
}

std::vector<std::string> EventLines(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(EventLine(c));
    return out;
}

// Binary mode keeps the bytes and their count exact, which the comparison of streamPos with the
// size relies on.
std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a golden file without comments ('#') and blank lines.
std::vector<std::string> ReadGolden(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // The carriage return goes first; otherwise a blank line with a CR LF ending would count
        // as an event. Golden files with either line ending compare alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line);
    }
    return out;
}

struct Outcome {
    std::vector<Call> calls;
    uint32_t result = 0;
    uint32_t streamPos = 0;
    int badUserValues = 0;
};

// One uninterrupted read of `bytes`; `kb` 0 leaves option 112 unset.
Outcome ReadOnce(const std::vector<uint8_t>& bytes, uint32_t kb, uint32_t maxRead) {
    // The pointer makes the option conditional but keeps it set until the function returns, so it
    // covers both the allocation and the open below.
    std::unique_ptr<BufferOption> option;
    if (kb != 0) option = std::make_unique<BufferOption>(kb);
    MemoryStream stream(bytes);
    stream.maxRead = maxRead;
    FilterProc* proc = VwAllocProc();
    RecordingHost host;
    host.Attach(proc);
    uint32_t rec[2] = {0, 0};
    VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
    Outcome o;
    o.result = VwStreamRead(nullptr, proc);
    // The position comes from the save record, which has to be fetched while proc still exists.
    ProcSaveData save{};
    VwGetData(&save, proc);
    o.streamPos = save.streamPos;
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
    o.calls = std::move(host.calls);
    o.badUserValues = host.badUserValues;
    return o;
}

struct Case {
    fs::path input;
    fs::path golden;
};

std::vector<Case> AllCases() {
    std::vector<Case> out;
    // The goldens of examples go into a folder of their own, so a case and an example may share a
    // name without sharing a golden.
    for (const auto& [dir, goldenDir] : {std::pair{kCases, kCases}, std::pair{kExamples, kCases / "examples"}}) {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() != ".fields") continue;
            out.push_back({e.path(), goldenDir / e.path().filename().replace_extension(".events")});
        }
    }
    // Directory iteration has no specified order; sorting makes runs and their failure output
    // repeatable.
    std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.input < b.input; });
    return out;
}

// The first line where two event lists differ, for the failure message.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // The common part is compared first, so a changed event is reported by its number, counted
    // from 1, before any difference in length. If one list is merely the start of the other, only
    // the counts are given. An empty string means the lists are equal.
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) return "event " + std::to_string(i + 1) + ": got '" + got[i] + "', want '" + want[i] + "'";
    if (got.size() != want.size())
        return "got " + std::to_string(got.size()) + " events, want " + std::to_string(want.size());
    return "";
}

TEST(Golden, CasesMatchTheirEventsAtEveryBufferSize) {
    const std::vector<Case> cases = AllCases();
    // Guards against a wrong path, which would pass with nothing read.
    const auto under = [&cases](const fs::path& dir) {
        // Iterated paths are the directory plus the file name, so parent_path gives back dir
        // exactly as spelled, including the ".." in kCases.
        return std::any_of(cases.begin(), cases.end(),
                           [&dir](const Case& c) { return c.input.parent_path() == dir; });
    };
    ASSERT_TRUE(under(kCases)) << "no cases under " << kCases;
    ASSERT_TRUE(under(kExamples)) << "no examples under " << kExamples;
    // Only the presence of the variable matters, so a value of 0 also switches to writing.
    const bool update = std::getenv("FF_UPDATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const std::vector<uint8_t> bytes = ReadFile(c.input);
        // The base read leaves option 112 unset. The replays below are compared with the golden
        // file rather than with this read.
        const Outcome base = ReadOnce(bytes, 0, 0);
        const std::vector<std::string> got = EventLines(base.calls);
        EXPECT_EQ(base.badUserValues, 0);
        // The reader must have consumed the whole file, which matching events alone would not
        // prove.
        EXPECT_EQ(base.streamPos, bytes.size());
        if (update) {
            fs::create_directories(c.golden.parent_path());
            std::ofstream out(c.golden, std::ios::binary);
            for (const std::string& line : got) out << line << '\n';
            // Update mode skips the replays for this case, so the buffer sizes and short reads are
            // checked only by a later run without the variable.
            continue;
        }
        // ASSERT ends the whole test at the first missing golden, while the EXPECT lines let the
        // remaining cases run.
        ASSERT_TRUE(fs::exists(c.golden)) << "missing " << c.golden << " (FF_UPDATE_GOLDEN=1 writes it)";
        const std::vector<std::string> want = ReadGolden(c.golden);
        EXPECT_EQ(FirstDifference(got, want), "");

        for (uint32_t kb = 1; kb <= 8; ++kb) {
            const Outcome o = ReadOnce(bytes, kb, 0);
            EXPECT_EQ(FirstDifference(EventLines(o.calls), want), "") << "option 112 = " << kb;
            EXPECT_EQ(o.streamPos, bytes.size()) << "option 112 = " << kb;
        }
        for (uint32_t maxRead = 1; maxRead <= 31; ++maxRead) {
            // Every third limit (3, 6, up to 30) also uses a 1 KB buffer, so short reads are
            // combined with frequent refills; the other limits leave the option unset.
            const Outcome o = ReadOnce(bytes, maxRead % 3 == 0 ? 1 : 0, maxRead);
            EXPECT_EQ(FirstDifference(EventLines(o.calls), want), "") << "reads of at most " << maxRead;
            EXPECT_EQ(o.streamPos, bytes.size()) << "reads of at most " << maxRead;
        }
    }
}

}  // namespace
