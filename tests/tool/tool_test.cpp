// fieldsdump, run in-process through its command line: golden outputs,
// slices, batches, failures and usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "batch.h"
#include "cli.h"
#include "console.h"
#include "file_stream.h"
#include "interrupt.h"
#include "output/out_buffer.h"
#include "output/writer.h"
#include "leftovers.h"
#include "library_path.h"
#include "output_folder.h"
#include "session.h"
#include "output/spool.h"
#include "fieldsfilter_properties.h"
#include "platform/hostutil.h"

namespace fs = std::filesystem;
using namespace fieldsdump;
using namespace fieldsfilter::output;

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result Dump(const std::vector<std::string>& args, std::FILE* in = nullptr) {
    Result r{0, {}, {}};
    Console c;
    c.in = in;
    c.out = [&](std::string_view s) {
        r.out += s;
        return true;
    };
    c.err = [&](std::string_view s) { r.err += s; };
    r.status = RunFieldsDump(args, c);
    return r;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string P(const fs::path& p) { return PathText(p); }

const fs::path kExamples = FF_EXAMPLES_DIR;
const fs::path kGolden = FF_GOLDEN_DIR;

std::vector<fs::path> Examples() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(kExamples))
        if (e.path().extension() == ".fields") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

struct FormatCase {
    const char* name;
    const char* ext;
};
const FormatCase kFormats[] = {{"text", "txt"}, {"events", "events"}, {"json", "json"}};

std::string Golden(const fs::path& example, const char* ext) {
    return ReadFile(kGolden / (P(example.stem()) + "." + ext));
}

// A private folder under the temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("fieldsdump-test-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

}  // namespace

// Every example in every format, byte for byte. FIELDSDUMP_UPDATE_GOLDEN=1
// rewrites the golden files instead (check them by hand before committing).
TEST(ToolGolden, EveryExampleInEveryFormat) {
    const bool update = std::getenv("FIELDSDUMP_UPDATE_GOLDEN") != nullptr;
    const auto examples = Examples();
    ASSERT_FALSE(examples.empty()) << "no examples in " << kExamples;
    for (const fs::path& example : examples) {
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(P(example.filename()) + " as " + f.name);
            const Result r = Dump({"--format", f.name, P(example)});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const fs::path golden = kGolden / (P(example.stem()) + "." + f.ext);
            if (update) {
                WriteFile(golden, r.out);
                continue;
            }
            ASSERT_TRUE(fs::exists(golden)) << "missing golden file " << golden;
            EXPECT_EQ(r.out, ReadFile(golden));
        }
    }
}

// Slices resume on a fresh instance from the save record: the content is
// the same as in one read. The events format shows the stop answers, so
// there exactly the para lines that ended a slice differ.
TEST(ToolSlice, SlicedOutputEqualsUnsliced) {
    for (const fs::path& example : Examples()) {
        for (const FormatCase& f : kFormats) {
            const std::string whole = Golden(example, f.ext);
            for (const char* n : {"1", "2", "3"}) {
                for (const char* kb : {"2", "1"}) {
                    SCOPED_TRACE(P(example.filename()) + " as " + f.name + ", slice " + n +
                                 ", buffer " + kb + " KB");
                    const Result r = Dump({"-f", f.name, "--slice", n, "--buffer-kb", kb, P(example)});
                    ASSERT_EQ(r.status, 0) << r.err;
                    if (std::string(f.name) != "events") {
                        EXPECT_EQ(r.out, whole);
                        continue;
                    }
                    std::istringstream lines(whole);
                    std::string line, want;
                    unsigned paragraphs = 0;
                    const unsigned every = static_cast<unsigned>(std::stoul(n));
                    while (std::getline(lines, line)) {
                        if (line == "para answer=0" && ++paragraphs % every == 0) line = "para answer=1";
                        want += line + "\n";
                    }
                    ASSERT_GT(paragraphs, 3u);
                    EXPECT_EQ(r.out, want);
                }
            }
        }
    }
}

TEST(ToolInput, StandardInputIsReadLikeAFile) {
    const fs::path example = kExamples / "plain.fields";
    std::FILE* in = std::fopen(P(example).c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const Result r = Dump({"-f", "json", "-"}, in);
    std::fclose(in);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Golden(example, "json"));

    TempDir dir;
    in = std::fopen(P(example).c_str(), "rb");
    const Result batch = Dump({"-o", P(dir.path()), "-"}, in);
    std::fclose(in);
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(ReadFile(dir / "stdin.txt"), Golden(example, "txt"));
}

TEST(ToolInput, MissingFileIsNamedAndTheOthersAreConverted) {
    const fs::path plain = kExamples / "plain.fields", utf8 = kExamples / "utf8.fields";
    TempDir dir;
    const fs::path missing = dir / "no-such-file.fields";

    const Result toStdout = Dump({P(plain), P(missing), P(utf8)});
    EXPECT_EQ(toStdout.status, 1);
    EXPECT_NE(toStdout.err.find("no-such-file.fields"), std::string::npos) << toStdout.err;
    EXPECT_EQ(toStdout.out, Golden(plain, "txt") + Golden(utf8, "txt"));

    const fs::path out = dir / "out";
    const Result batch = Dump({"-o", P(out), "--jobs", "2", P(plain), P(missing), P(utf8)});
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("no-such-file.fields"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("2 of 3 files converted, 1 failed"), std::string::npos) << batch.err;
    EXPECT_EQ(ReadFile(out / "plain.txt"), Golden(plain, "txt"));
    EXPECT_EQ(ReadFile(out / "utf8.txt"), Golden(utf8, "txt"));
    EXPECT_FALSE(fs::exists(out / "no-such-file.txt"));

    // A folder without fields files is named too.
    fs::create_directories(dir / "empty");
    const Result none = Dump({P(dir / "empty"), P(plain)});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no *.fields files in '" + P(dir / "empty") + "'"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, Golden(plain, "txt"));
}

// A file's bytes come out as they are whatever the reads ask for and
// wherever the seeks go: within what was read ahead, before it, past it,
// to the end and beyond; a file cut short while open ends early.
TEST(ToolInput, ReadsGiveTheFilesBytesAcrossReadAheadAndSeeks) {
    TempDir dir;
    std::mt19937 rng(77);
    std::string bytes(300000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteFile(dir / "f.fields", bytes);
    std::string error;
    auto stream = FileStream::Open(dir / "f.fields", "f.fields", error);
    ASSERT_TRUE(stream) << error;
    HostStream* h = stream->host();
    struct Step {
        int64_t seek;  // -1: read on from where the last step ended
        uint32_t capacity;
    };
    const Step steps[] = {
        {-1, 2048}, {-1, 2048}, {-1, 1},     {-1, 8192},  {1000, 3000}, {0, 2048},   {60000, 2048},
        {-1, 9000}, {200, 70000}, {-1, 65536}, {299000, 2048}, {-1, 2048}, {300000, 10}, {400000, 10},
        {131072, 2048}, {-1, 200000},
    };
    std::vector<uint8_t> buffer(200000);
    uint64_t at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("seek " + std::to_string(step.seek) + ", read " + std::to_string(step.capacity));
        if (step.seek >= 0) {
            ASSERT_EQ(h->Seek(h, 0, static_cast<uint32_t>(step.seek)), 0);
            at = static_cast<uint64_t>(step.seek);
        }
        uint32_t filled = 12345;
        ASSERT_EQ(h->Read(h, buffer.data(), step.capacity, &filled), 0);
        const uint64_t want = at >= bytes.size() ? 0 : std::min<uint64_t>(step.capacity, bytes.size() - at);
        ASSERT_EQ(filled, want);
        EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + std::min<uint64_t>(at, bytes.size()), filled), 0);
        at += filled;
        uint32_t told = 0;
        ASSERT_EQ(h->Tell(h, &told), 0);
        EXPECT_EQ(told, at);
    }
    EXPECT_EQ(stream->failure(), "");

#if !defined(_WIN32)  // a file open elsewhere is not cut there

    // Cut short after the first read ahead: the bytes read ahead still
    // come, then the end, and no failure.
    auto cut = FileStream::Open(dir / "f.fields", "f.fields", error);
    ASSERT_TRUE(cut) << error;
    h = cut->host();
    uint32_t filled = 0;
    ASSERT_EQ(h->Read(h, buffer.data(), 2048, &filled), 0);
    fs::resize_file(dir / "f.fields", 100000);
    std::string got(reinterpret_cast<const char*>(buffer.data()), filled);
    while (h->Read(h, buffer.data(), 2048, &filled) == 0 && filled != 0)
        got.append(reinterpret_cast<const char*>(buffer.data()), filled);
    EXPECT_EQ(got.size(), 100000u);
    EXPECT_TRUE(got == bytes.substr(0, got.size()));
    EXPECT_EQ(cut->failure(), "");
#endif
}

TEST(ToolInput, UnreadableInputIsAnErrorNotAnEmptyDocument) {
    // The filter takes a failed read for the end of input; the tool must
    // report it. A file open for writing only fails every read.
    TempDir dir;
    const fieldsfilter::Library library = fieldsfilter::Library::Load(DefaultLibraryPath());
    std::string error;
    FilterSession session(library);
    for (Format format : {Format::kText, Format::kJson}) {
        WriteFile(dir / "w.fields", "<p>some text</p>\n");
        std::FILE* writeOnly = std::fopen(P(dir / "w.fields").c_str(), "ab");
        ASSERT_NE(writeOnly, nullptr);
        auto stream = FileStream::Adopt(writeOnly, "w.fields");
        std::string output;
        OutBuffer out([&](std::string_view s) {
            output += s;
            return true;
        });
        EXPECT_FALSE(ConvertStream(session, *stream, "w.fields", format, 0, out, error));
        EXPECT_NE(error.find("reading 'w.fields' failed"), std::string::npos) << error;
        EXPECT_EQ(output, "");
    }

    // A folder given where a file is expected: named, the others converted.
    Result r{0, {}, {}};
    Console c;
    c.out = [&](std::string_view s) {
        r.out += s;
        return true;
    };
    c.err = [&](std::string_view s) { r.err += s; };
    const std::vector<Input> inputs = {{"folder", dir.path(), false},
                                       {"plain", kExamples / "plain.fields", false}};
    EXPECT_EQ(RunBatch(library, inputs, BatchOptions{}, c), 1);
    EXPECT_NE(r.err.find("'folder'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, Golden(kExamples / "plain.fields", "txt"));
}

// Every usage error names the option and what it wants, and exits with 2.
TEST(ToolUsage, BadOptionsSayWhatTheyWant) {
    const std::string f = P(kExamples / "plain.fields");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no input; give a FILE, a folder or -"},
        {{"--format", "xml", f}, "--format wants text, events or json, got 'xml'"},
        {{"-fxml", f}, "--format wants text, events or json, got 'xml'"},
        {{"--slice", "abc", f}, "--slice wants a positive whole number, got 'abc'"},
        {{"--slice", "0", f}, "--slice wants a positive whole number, got '0'"},
        {{"--slice=-3", f}, "--slice wants a positive whole number, got '-3'"},
        {{"--slice", "2147483648", f}, "--slice wants a positive whole number, got '2147483648' (at most 2147483647)"},
        {{"--slice", "1.5", f}, "--slice wants a positive whole number, got '1.5'"},
        {{"--slice"}, "--slice wants a positive whole number, got nothing"},
        {{"--jobs", "0", f}, "--jobs wants a whole number from 1 to 256, got '0'"},
        {{"-j", "257", f}, "--jobs wants a whole number from 1 to 256, got '257'"},
        {{"--buffer-kb", "0", f}, "--buffer-kb wants a size in KB from 1 to 1048576, got '0'"},
        {{"--buffer-kb", "1048577", f}, "--buffer-kb wants a size in KB from 1 to 1048576, got '1048577'"},
        {{"-o", "", f}, "--output-dir wants a folder name, got ''"},
        {{f, "-o"}, "--output-dir wants a folder name, got nothing"},
        {{"--filter", "", f}, "--filter wants the path of a filter library, got ''"},
        {{"--no-such-option", f}, "unknown option '--no-such-option'"},
        {{"-", "-"}, "standard input (-) can be read only once"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const Result r = Dump(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("fieldsdump: ") + c.says + "\nRun with --help for more information.\n");
    }
    // The last of an option given twice counts.
    const Result twice = Dump({"-f", "events", "-f", "text", f});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out, Golden(kExamples / "plain.fields", "txt"));
}

TEST(ToolUsage, HelpListsEveryOptionAndThreeExamples) {
    for (const char* flag : {"--help", "-h"}) {
        const Result help = Dump({flag});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: fieldsdump [OPTIONS] FILE...\n", 0), 0u) << help.out;
        for (const char* option : {"--format", "--output-dir", "--jobs", "--slice", "--buffer-kb", "--filter",
                                   "--version", "--help", "temporary file"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        const size_t examples = help.out.find("Examples:\n");
        ASSERT_NE(examples, std::string::npos);
        // The lines after "Examples:" up to the blank line, each a command.
        std::istringstream lines(help.out.substr(examples + 10));
        std::string line;
        int shown = 0;
        while (std::getline(lines, line) && !line.empty()) {
            EXPECT_TRUE(line.rfind("  fieldsdump ", 0) == 0 || line.rfind("  cat ", 0) == 0) << line;
            ++shown;
        }
        EXPECT_EQ(shown, 3);
        // No placeholder of the parser ("FILE TEXT ...").
        EXPECT_EQ(help.out.find("TEXT"), std::string::npos);
        std::istringstream all(help.out);
        while (std::getline(all, line)) EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(ToolUsage, VersionShowsTheFilterBuildDate) {
    const Result r = Dump({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("^fieldsdump [0-9]+[.][0-9]+[.][0-9]+, built [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
                          "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n"
                          "filter .*, built [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n$")))
        << r.out;
}

TEST(ToolLibrary, RefusesALibraryThatIsNotTheFilter) {
    const fs::path dir = DefaultLibraryPath().parent_path();
    const std::string f = P(kExamples / "plain.fields");
    struct Case {
        fs::path library;
        const char* says;
    } cases[] = {
        {dir / FF_FAKE_FILTER, "not 1301"},
        {dir / FF_HOSTUTIL, "VwGetRtns"},
        {dir / "no-such-library", "cannot load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(P(c.library));
        const Result r = Dump({"--filter", P(c.library), f});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const Result good = Dump({"--filter", P(DefaultLibraryPath()), f});
    EXPECT_EQ(good.status, 0) << good.err;
}

TEST(ToolOutput, NeverOverwritesAnInputAndKeepsForeignFiles) {
    TempDir dir;
    const std::string fields = ReadFile(kExamples / "plain.fields");
    // An input whose output name is itself.
    WriteFile(dir / "mail.json", fields);
    Result r = Dump({"-f", "json", "-o", P(dir.path()), P(dir / "mail.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is an input"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "mail.json"), fields);

    // An input that another input's output would replace, the input
    // spelled otherwise: through "..", through a link to its folder, and
    // as a link to it.
    fs::create_directories(dir / "out" / "sub");
    fs::create_directories(dir / "y");
    WriteFile(dir / "out" / "y.txt", fields);
    WriteFile(dir / "y" / "y.fields", fields);
    std::error_code noLinks;
    fs::create_directory_symlink(dir / "out", dir / "out-link", noLinks);
    if (!noLinks) fs::create_symlink(dir / "out" / "y.txt", dir / "y-link.fields", noLinks);
    const fs::path spellings[] = {dir / "out" / "sub" / ".." / "y.txt", dir / "out-link" / "y.txt",
                                  dir / "y-link.fields"};
    for (const fs::path& input : spellings) {
        if (noLinks && input != spellings[0]) continue;  // no symbolic links here
        r = Dump({"-o", P(dir / "out"), P(input), P(dir / "y" / "y.fields")});
        EXPECT_EQ(r.status, 1) << P(input);
        EXPECT_NE(r.err.find("it is an input"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "out" / "y.txt"), fields) << P(input);
    }

    // An input that another input's output would replace.
    fs::create_directories(dir / "a");
    WriteFile(dir / "a" / "x.fields", fields);
    WriteFile(dir / "x.txt", fields);
    r = Dump({"-o", P(dir.path()), P(dir / "a" / "x.fields"), P(dir / "x.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir / "x.txt"), fields);

    // Two inputs with one output name: the first is written, the second refused.
    fs::create_directories(dir / "b");
    WriteFile(dir / "b" / "x.fields", "other");
    const fs::path out = dir / "out";
    r = Dump({"-o", P(out), P(dir / "a" / "x.fields"), P(dir / "b" / "x.fields")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would both write"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out / "x.txt"), Golden(kExamples / "plain.fields", "txt"));

    // A second run replaces its own outputs and nothing else.
    WriteFile(out / "notes.md", "mine");
    WriteFile(out / "x.txt", "stale");
    r = Dump({"-o", P(out), P(dir / "a" / "x.fields")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out / "x.txt"), Golden(kExamples / "plain.fields", "txt"));
    EXPECT_EQ(ReadFile(out / "notes.md"), "mine");
}

namespace {

// A varied fields file: known and unknown properties, UTF-8 of every
// length, entities, CR LF and LF, paragraphs and stray markup.
std::string GeneratedFile(std::mt19937& rng) {
    static const char* const kWords[] = {"alpha", "Zürich", "会议", "🎉", "&amp;", "&lt;x&gt;", "tab\there",
                                         "<p>", "</p>", "\r\n", "\n", "<font>", "x"};
    std::string s;
    const int parts = static_cast<int>(rng() % 12);
    for (int i = 0; i < parts; ++i) {
        if (rng() % 3 == 0) {
            const FfProperty& row = ff_properties[rng() % FF_PROPERTY_COUNT];
            s += std::string("<begin_tag type='") + (rng() % 8 == 0 ? "NOPE" : row.name) + "'>";
            s += kWords[rng() % 13];
            if (rng() % 6 != 0) s += "<end_tag>";
        }
        for (int w = static_cast<int>(rng() % 6); w > 0; --w) s += std::string(kWords[rng() % 13]) + " ";
    }
    return s;
}

}  // namespace

TEST(ToolBatch, ThousandFilesWithFourJobsMatchOneJob) {
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    std::mt19937 rng(1301);
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%04d.fields", i);
        WriteFile(in / name, GeneratedFile(rng));
    }
    WriteFile(in / "readme.txt", "not a fields file: a folder gives only its *.fields files");

    const Result one = Dump({"-f", "json", "-o", P(dir / "one"), "--jobs", "1", P(in)});
    ASSERT_EQ(one.status, 0) << one.err;
    const Result four = Dump({"-f", "json", "-o", P(dir / "four"), "--jobs", "4", P(in)});
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_NE(four.err.find("1000 of 1000 files converted, 0 failed"), std::string::npos) << four.err;

    size_t compared = 0;
    for (const auto& e : fs::directory_iterator(dir / "one")) {
        const fs::path other = dir / "four" / e.path().filename();
        ASSERT_TRUE(fs::exists(other)) << other;
        const std::string a = ReadFile(e.path());
        ASSERT_EQ(a, ReadFile(other)) << e.path().filename();
        EXPECT_TRUE(nlohmann::json::accept(a)) << e.path().filename();
        // The document is written by hand: it must be laid out exactly as
        // the library's own two-space print of it.
        EXPECT_EQ(nlohmann::ordered_json::parse(a).dump(2) + "\n", a) << e.path().filename();
        ++compared;
    }
    EXPECT_EQ(compared, 1000u);
    EXPECT_FALSE(fs::exists(dir / "one" / "readme.json"));

    // The same files sliced on one thread give the same documents.
    const Result sliced = Dump({"-f", "json", "-o", P(dir / "sliced"), "--jobs", "3", "--slice", "1", P(in)});
    ASSERT_EQ(sliced.status, 0) << sliced.err;
    for (const auto& e : fs::directory_iterator(dir / "one"))
        ASSERT_EQ(ReadFile(e.path()), ReadFile(dir / "sliced" / e.path().filename())) << e.path().filename();
}

// Workers finish out of order (a slow input first, then quick ones, some
// of which fail at once); the reports still come in input order, each
// failure told once, the same as with one job, to a folder and to
// standard output alike.
TEST(ToolBatch, ReportsComeInInputOrderWhateverOrderJobsFinishIn) {
    TempDir dir;
    std::string slow;
    for (int p = 0; p < 60000; ++p) slow += "a slow first input, paragraph " + std::to_string(p) + "\n";
    WriteFile(dir / "slow.fields", slow);
    std::vector<std::string> inputs = {P(dir / "slow.fields")};
    std::mt19937 rng(2305);
    std::vector<std::pair<int, std::string>> failures;  // in input order: 'o' no such file, 'w' one output twice
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%03d", i);
        const std::string input = P(dir / (std::string(name) + ".fields"));
        inputs.push_back(input);
        if (i % 7 == 3) {  // fails at once
            failures.emplace_back('o', input);
            continue;
        }
        WriteFile(input, GeneratedFile(rng));
        if (i % 50 == 25) {  // fails at planning
            inputs.push_back(input);
            failures.emplace_back('w', name);
        }
    }
    const auto errorsInto = [&](const fs::path& out) {
        std::string all;
        for (const auto& [kind, what] : failures) {
            if (kind == 'o') {
                all += "fieldsdump: cannot open '" + what + "': No such file or directory\n";
            } else {
                const std::string input = P(dir / (what + ".fields"));
                all += "fieldsdump: '" + input + "' and '" + input + "' would both write '" +
                       P(out / (what + ".txt")) + "'\n";
            }
        }
        return all;
    };
    const size_t failing = failures.size();
    ASSERT_EQ(failing, 43u + 6u);
    const std::string summary = std::to_string(inputs.size() - failing) + " of " + std::to_string(inputs.size()) +
                                " files converted, " + std::to_string(failing) + " failed, ";

    std::string oneOut;
    for (const char* jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const fs::path out = dir / (std::string("out-") + jobs);
        std::vector<std::string> args = {"-o", P(out), "--jobs", jobs};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Result r = Dump(args);
        EXPECT_EQ(r.status, 1);
        // Everything but the summary's seconds.
        const size_t cut = r.err.rfind("fieldsdump: ");
        ASSERT_NE(cut, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, cut), errorsInto(out));
        EXPECT_EQ(r.err.compare(cut + 12, summary.size(), summary), 0) << r.err.substr(cut);
        EXPECT_EQ(ReadFile(out / "slow.txt"), slow);

        // To standard output: the outputs one after another, in order.
        args.erase(args.begin(), args.begin() + 2);
        const Result s = Dump(args);
        EXPECT_EQ(s.status, 1);
        std::string opens;  // without a folder, only the missing files fail
        for (const auto& [kind, what] : failures)
            if (kind == 'o') opens += "fieldsdump: cannot open '" + what + "': No such file or directory\n";
        EXPECT_EQ(s.err, opens);
        if (oneOut.empty()) oneOut = s.out;
        EXPECT_TRUE(s.out == oneOut) << s.out.size() << " bytes, --jobs 1 " << oneOut.size();
        EXPECT_EQ(s.out.compare(0, slow.size(), slow), 0);
    }
}

TEST(ToolJson, ParsesBackWithPropertiesFieldsAndBody) {
    const nlohmann::json doc = nlohmann::json::parse(Golden(kExamples / "plain.fields", "json"));
    EXPECT_EQ(doc.at("properties").at("MAIL_SUBJECT"),
              nlohmann::json::array({"Quarterly figures & the offsite agenda"}));
    ASSERT_EQ(doc.at("fields").size(), 6u);
    EXPECT_EQ(doc["fields"][4], nlohmann::json({{"seq", 4},
                                                {"name", "MAIL_CLIENT_SUBMIT_TIME"},
                                                {"id97", 85646},
                                                {"id49", 79494},
                                                {"text", "2026-12-21T09:14:03Z"}}));
    EXPECT_EQ(doc.at("body").front(), "Hi Bruno,");
    EXPECT_EQ(doc.at("body").back(), "Ada");

    // Repeated properties keep every value in order; a begin that names no
    // property opens nothing (its text is body text, its end closes
    // nothing but still counts); a field left open ends with the document.
    TempDir dir;
    WriteFile(dir / "f.fields",
              "<begin_tag type='MAIL_TO'>first<end_tag>\n"
              "<begin_tag type='MAIL_TO'>second<end_tag>\n"
              "<p>Body with a \xF0\x9F\x8E\x89 pair</p>"
              "<begin_tag type='NOT_A_PROPERTY'>stray<end_tag>\n"
              "<begin_tag type='MAIL_CC'>never closed\n");
    const Result r = Dump({"-f", "json", P(dir / "f.fields")});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json got = nlohmann::json::parse(r.out);
    EXPECT_EQ(got["properties"], nlohmann::json::parse(R"({"MAIL_TO": ["first", "second"],
                                                          "MAIL_CC": ["never closed\n"]})"));
    std::vector<unsigned> seqs;
    for (const auto& f : got["fields"]) seqs.push_back(f["seq"].get<unsigned>());
    EXPECT_EQ(seqs, (std::vector<unsigned>{0, 1, 3}));
    EXPECT_EQ(got["body"], nlohmann::json::array({"Body with a \xF0\x9F\x8E\x89 pair", "stray"}));
}

TEST(ToolText, SurrogatesAreJoinedAndLoneOnesReplaced) {
    const std::string kFffd = "\xEF\xBF\xBD";
    struct Case {
        std::vector<uint16_t> units;
        std::string utf8;
    } cases[] = {
        {{0x41, 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD83D, 0x41}, kFffd + "A"},
        {{0xDE00, 0x41}, kFffd + "A"},
        {{0xD83D, 0xD83D, 0xDE00}, kFffd + "\xF0\x9F\x98\x80"},
        {{0x41, 0xD83D}, "A" + kFffd},
        {{0x0000, 0xFFFF}, std::string("\0", 1) + "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        fieldsfilter::Utf8Writer w;
        std::string out;
        for (uint16_t u : c.units) w.Put(u, out);
        w.Flush(out);
        EXPECT_EQ(out, c.utf8) << testing::PrintToString(c.units);
    }

    // Through the filter: a surrogate pair spelled as two three-byte forms,
    // and a lone one.
    TempDir dir;
    WriteFile(dir / "s.fields", "a\xED\xA0\xBD\xED\xB8\x80" "b\xED\xA0\x80" "c\n");
    Result r = Dump({P(dir / "s.fields")});
    EXPECT_EQ(r.out, "a\xF0\x9F\x98\x80" "b" + kFffd + "c\n");
    r = Dump({"-f", "events", P(dir / "s.fields")});
    EXPECT_EQ(r.out,
              "char U+0061 'a'\nchar U+D83D\nchar U+DE00 '\xF0\x9F\x98\x80'\nchar U+0062 'b'\n"
              "char U+D800\nchar U+0063 'c'\npara answer=0\nend answer=0\n");
}

TEST(ToolOutput, FileNamesOutsideAsciiAreKept) {
    TempDir dir;
    const std::string name = "R\xC3\xA9union \xE4\xBC\x9A\xE8\xAE\xAE";  // "Réunion 会议", UTF-8
    const fs::path input = dir.path() / PathFromText(name + ".fields");
    WriteFile(input, ReadFile(kExamples / "plain.fields"));
    const Result r = Dump({"-o", P(dir / "out"), P(input)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out" / PathFromText(name + ".txt")), Golden(kExamples / "plain.fields", "txt"));

    const Result missing = Dump({P(dir.path() / PathFromText(name + "-gone.fields"))});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(name + "-gone.fields"), std::string::npos) << missing.err;
}

TEST(ToolOptions, BufferSizeIsSetForEachOpenOnly) {
    // Output is written while the run is going on: ask the option then. It
    // is set only while the filter opens a document, under the API's open
    // lock, so no open of the process that takes the lock (nor the output)
    // sees it. (Without the lock, another worker's open may be under way.)
    bool seenSet = false;
    Console c;
    std::string out, err;
    c.out = [&](std::string_view s) {
        out += s;
        std::lock_guard<std::mutex> hold(fieldsfilter::Library::OpenLock());
        unsigned char area[UT_OPTION_AREA_SIZE] = {};
        uint32_t size = sizeof area;
        seenSet = seenSet || UTGetGlobalOption(FF_OPTION_BUFFER_KB, area, &size) == 0;
        return true;
    };
    c.err = [&](std::string_view s) { err += s; };
    const std::string plain = P(kExamples / "plain.fields");
    EXPECT_EQ(RunFieldsDump({"--buffer-kb", "8", "-j", "2", plain, plain}, c), 0) << err;
    EXPECT_FALSE(seenSet);
    EXPECT_EQ(out, Golden(kExamples / "plain.fields", "txt") + Golden(kExamples / "plain.fields", "txt"));

    unsigned char area[UT_OPTION_AREA_SIZE];
    uint32_t size = sizeof area;
    EXPECT_NE(UTGetGlobalOption(FF_OPTION_BUFFER_KB, area, &size), 0);
}

// A document recorded as its events and replayed into the output
// library's writers later, as the Python package does, writes what
// fieldsdump writes from the live read, through a buffer of any size into
// a string.
TEST(ToolOutputLibrary, AReplayedDocumentWritesWhatTheLiveReadWrote) {
    struct Recorder final : fieldsfilter::Handler {
        std::vector<std::function<void(Writer&)>> events;
        void OnChar(char16_t u) override {
            events.push_back([u](Writer& w) { w.OnChar(u); });
        }
        uint32_t OnParagraph() override {
            events.push_back([](Writer& w) { w.OnParagraph(0); });
            return 0;
        }
        void OnFieldBegin(const fieldsfilter::Field& f) override {
            events.push_back([f](Writer& w) { w.OnFieldBegin(f.seq, f.id97, f.id49); });
        }
        void OnFieldEnd(uint32_t seq) override {
            events.push_back([seq](Writer& w) { w.OnFieldEnd(seq); });
        }
        void OnEnd() override {
            events.push_back([](Writer& w) { w.OnEnd(0); });
        }
    };
    const fieldsfilter::Library library = fieldsfilter::Library::Load(DefaultLibraryPath());
    const std::pair<Format, const char*> formats[] = {
        {Format::kText, "txt"}, {Format::kEvents, "events"}, {Format::kJson, "json"}};
    for (const fs::path& example : Examples()) {
        SCOPED_TRACE(P(example.filename()));
        Recorder recorded;
        fieldsfilter::FileStream file(example);
        fieldsfilter::Instance instance(library);
        instance.Open(file, recorded);
        instance.ReadToEnd();
        for (const auto& [format, ext] : formats) {
            for (const size_t capacity : {size_t{7}, OutBuffer::kDefaultCapacity}) {
                std::string written;
                OutBuffer out(OutBuffer::IntoString(written), capacity);
                const auto writer = MakeWriter(format, out);
                for (const auto& event : recorded.events) event(*writer);
                std::string error;
                ASSERT_TRUE(writer->Finish(error)) << error;
                ASSERT_TRUE(out.Flush());
                EXPECT_EQ(written, Golden(example, ext)) << ext << " " << capacity;
            }
        }
    }
}

// The output buffer hands its bytes on whenever it is full, and a piece as
// large as itself at once, after what it holds: a document's output is
// never held whole, whatever its size, and comes out in order.
TEST(ToolStreaming, OutBufferDrainsInPiecesOfItsCapacity) {
    std::vector<std::string> drained;
    OutBuffer out(
        [&](std::string_view s) {
            drained.emplace_back(s);
            return true;
        },
        4);
    out += "ab";
    out += "cde";  // fills the buffer
    out += 'f';
    EXPECT_EQ(drained, (std::vector<std::string>{"abcd"}));
    out += "ghijklm";  // longer than the buffer: as it is, after "ef"
    out += 'n';
    EXPECT_EQ(drained, (std::vector<std::string>{"abcd", "ef", "ghijklm"}));
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(drained.back(), "n");
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(drained.size(), 4u) << "an empty buffer drains nothing";

    // Discard drops only what is not yet handed on.
    out += "xyz";
    out += "zy";
    out.Discard();
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(drained.back(), "xyzz");

    // A failed drain is remembered and later bytes are dropped.
    int calls = 0;
    OutBuffer broken(
        [&](std::string_view) {
            ++calls;
            return false;
        },
        2);
    broken += "abcdef";
    EXPECT_TRUE(broken.failed());
    EXPECT_FALSE(broken.Flush());
    EXPECT_EQ(calls, 1);
}

TEST(ToolStreaming, TextAndEventsSinksHoldAtMostOneBuffer) {
    constexpr size_t kCapacity = 1024;
    const char16_t kUnits[] = {0x61, 0x62, 0xD83D, 0xDE00};
    struct Case {
        Format format;
        std::string line;  // what one paragraph of "ab" + U+1F600 becomes
    } cases[] = {
        {Format::kText, "ab\xF0\x9F\x98\x80\n"},
        {Format::kEvents,
         "char U+0061 'a'\nchar U+0062 'b'\nchar U+D83D\nchar U+DE00 '\xF0\x9F\x98\x80'\npara answer=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Extension(c.format));
        std::string drained;
        size_t largest = 0;
        OutBuffer out(
            [&](std::string_view s) {
                drained += s;
                largest = std::max(largest, s.size());
                return true;
            },
            kCapacity);
        auto sink = MakeWriter(c.format, out);
        std::string want;
        for (int i = 0; i < 20000; ++i) {
            for (char16_t u : kUnits) sink->OnText(std::u16string_view(&u, 1));
            sink->OnParagraph(0);
            want += c.line;
            ASSERT_LE(want.size() - drained.size(), kCapacity) << "after paragraph " << i;
        }
        sink->OnEnd(0);
        std::string error;
        ASSERT_TRUE(sink->Finish(error)) << error;
        ASSERT_TRUE(out.Flush());
        EXPECT_LE(largest, kCapacity);
        EXPECT_EQ(drained, want + (c.format == Format::kEvents ? "end answer=0\n" : ""));
    }
}

namespace {

// One log of standard output and standard error, in the order written.
struct Interleaved {
    std::vector<std::pair<char, std::string>> log;  // 'o' or 'e', bytes
    std::string out() const {
        std::string s;
        for (const auto& [kind, bytes] : log)
            if (kind == 'o') s += bytes;
        return s;
    }
};

int DumpInterleaved(const std::vector<std::string>& args, Interleaved& r) {
    Console c;
    std::mutex lock;
    c.out = [&](std::string_view s) {
        std::lock_guard<std::mutex> g(lock);
        r.log.emplace_back('o', std::string(s));
        return true;
    };
    c.err = [&](std::string_view s) {
        std::lock_guard<std::mutex> g(lock);
        r.log.emplace_back('e', std::string(s));
    };
    return RunFieldsDump(args, c);
}

}  // namespace

// Outputs larger than the buffer stream to standard output from several
// workers at once and still come out whole, in input order, with a failed
// input's message between the outputs of its neighbours.
TEST(ToolStreaming, ParallelWorkersStreamToStandardOutputInInputOrder) {
    TempDir dir;
    std::vector<std::string> args = {"--jobs", "3"};
    std::vector<std::string> want;  // each input's output, in order
    for (int i = 0; i < 5; ++i) {
        std::string file, text;
        for (int p = 0; p < 10000; ++p) {
            const std::string line = "file " + std::to_string(i) + " paragraph " + std::to_string(p);
            file += line + "\n";
            text += line + "\n";
        }
        const std::string name = "big" + std::to_string(i) + ".fields";
        WriteFile(dir / name, file);
        args.push_back(P(dir / name));
        want.push_back(text);
        if (i == 2) {
            args.push_back(P(dir / "missing.fields"));
            want.push_back("");
        }
    }
    ASSERT_GT(want[0].size(), 2 * OutBuffer::kDefaultCapacity);
    for (const char* format : {"text", "events"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> a = {"-f", format};
        a.insert(a.end(), args.begin(), args.end());
        Interleaved r;
        EXPECT_EQ(DumpInterleaved(a, r), 1);
        if (std::string(format) == "text") {
            std::string all;
            for (const std::string& w : want) all += w;
            EXPECT_TRUE(r.out() == all) << r.out().size() << " bytes, want " << all.size();
        }
        // The message comes after all of the inputs before it and before
        // any of the ones after it.
        size_t before = 0, message = 0;
        for (size_t k = 0; k < r.log.size(); ++k) {
            if (r.log[k].first == 'e') {
                EXPECT_NE(r.log[k].second.find("missing.fields"), std::string::npos) << r.log[k].second;
                message = k;
                break;
            }
            before += r.log[k].second.size();
        }
        ASSERT_GT(message, 0u);
        Interleaved one;
        a[3] = "1";  // --jobs 1
        EXPECT_EQ(DumpInterleaved(a, one), 1);
        EXPECT_TRUE(r.out() == one.out()) << r.out().size() << " bytes, --jobs 1 " << one.out().size();
        std::string head;
        for (size_t k = 0; k < 3; ++k) {
            Interleaved single;
            ASSERT_EQ(DumpInterleaved({"-f", format, a[4 + k]}, single), 0);
            head += single.out();
        }
        EXPECT_EQ(before, head.size());
        EXPECT_TRUE(r.out().compare(0, head.size(), head) == 0);
    }
}

// An output in a folder gets its name only when it is complete: a failure
// part-way leaves an older output as it was and nothing else behind. It is
// written into an unnamed file where the file system has them, else into a
// temporary renamed over the output; an older output that was already
// there when the folder was opened, or that came after, is replaced.
TEST(ToolOutputFolder, OutputReplacesTheOldOneOnlyWhenComplete) {
    TempDir dir;
    const fs::path target = dir / "x.txt";
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.path())) found.push_back(P(e.path().filename()));
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::string big(3 * OutBuffer::kDefaultCapacity + 5, 'b');  // reaches the disk before failing
    struct Case {
        const char* what;
        bool unnamed;     // the folder may use unnamed files
        bool olderFirst;  // the older output is there when the folder is opened
        bool succeed;
    } cases[] = {
        {"new name, fails part-way", true, false, false},
        {"new name, succeeds", true, false, true},
        {"older output listed, fails part-way", true, true, false},
        {"older output listed, succeeds", true, true, true},
        {"temporaries only, fails part-way", false, true, false},
        {"temporaries only, succeeds", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target);
        if (c.olderFirst) WriteFile(target, "older output");
        OutputFolder folder(dir.path(), c.unnamed);
        std::string error;
        ASSERT_TRUE(folder.Open(error)) << error;
        // Came after the listing: the unnamed file's name is taken at the end.
        if (!c.olderFirst) WriteFile(target, "older output");
        size_t inFlight = 0;
        const bool ok = folder.Write(
            "x.txt",
            [&](OutBuffer& out) {
                out += big;
                inFlight = names().size();
                EXPECT_EQ(ReadFile(target), "older output") << "replaced before the end";
                return c.succeed;
            },
            error);
        EXPECT_EQ(ok, c.succeed) << error;
        EXPECT_EQ(error, "");
        // A named temporary beside the output only on the temporaries' way.
        const bool viaTemporary = !c.unnamed || c.olderFirst || !folder.unnamed();
        EXPECT_EQ(inFlight, viaTemporary ? 2u : 1u);
        EXPECT_EQ(names(), std::vector<std::string>{"x.txt"});
        EXPECT_TRUE(ReadFile(target) == (c.succeed ? big : std::string("older output")));
    }

    // A folder where the output should go, whether listed or made after:
    // a clear error, nothing left.
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "folder listed" : "folder made after the listing");
        fs::remove_all(dir / "taken.txt");
        if (listed) fs::create_directories(dir / "taken.txt");
        OutputFolder folder(dir.path());
        std::string error;
        ASSERT_TRUE(folder.Open(error)) << error;
        if (!listed) fs::create_directories(dir / "taken.txt");
        EXPECT_FALSE(folder.Write("taken.txt", [](OutBuffer& out) { out += "x"; return true; }, error));
        EXPECT_NE(error.find("cannot write '" + P(dir / "taken.txt") + "'"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_directory(dir / "taken.txt"));
        EXPECT_EQ(names(), (std::vector<std::string>{"taken.txt", "x.txt"}));
        // The folder still takes outputs, and new ones still unnamed.
        error.clear();
        EXPECT_TRUE(folder.Write("y.txt", [](OutBuffer& out) { out += "y"; return true; }, error)) << error;
        EXPECT_EQ(ReadFile(dir / "y.txt"), "y");
        fs::remove(dir / "y.txt");
    }
}

#if !defined(_WIN32)
// Outputs get the permissions a new file gets (0666 less the umask), on
// either way of writing them.
TEST(ToolOutputFolder, OutputsHaveTheModeOfANewFile) {
    TempDir dir;
    WriteFile(dir / "older.txt", "older");
    fs::permissions(dir / "older.txt", fs::perms::owner_read | fs::perms::owner_write);
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        const mode_t was = umask(mask);
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::to_string(mask) + (unnamed ? " unnamed" : " temporaries"));
            OutputFolder folder(dir.path(), unnamed);
            std::string error;
            ASSERT_TRUE(folder.Open(error)) << error;
            for (const char* name : {"new.txt", "older.txt"}) {
                ASSERT_TRUE(folder.Write(name, [](OutBuffer& out) { out += "x"; return true; }, error))
                    << error;
                const auto mode = static_cast<mode_t>(fs::status(dir / name).permissions());
                EXPECT_EQ(mode, 0666 & ~mask) << name;
            }
            fs::remove(dir / "new.txt");
        }
        umask(was);
    }
}
#endif

// An input that fails leaves neither a new output nor a changed old one,
// on either way of writing outputs, and the inputs after it still come out.
TEST(ToolOutputFolder, FailedInputLeavesNoOutput) {
    TempDir dir;
    const fieldsfilter::Library library = fieldsfilter::Library::Load(DefaultLibraryPath());
    std::string error;
    fs::create_directories(dir / "broken.fields");  // opens, but every read fails
    fs::create_directories(dir / "gone.fields");
    const std::vector<Input> inputs = {{"broken", dir / "broken.fields", false},
                                       {"gone", dir / "gone.fields", false},
                                       {"plain", kExamples / "plain.fields", false}};
    for (const char* force : {"", "1"}) {
        SCOPED_TRACE(force[0] == '\0' ? "unnamed" : "temporaries");
#if defined(_WIN32)
        _putenv_s("FIELDSDUMP_TEST_TEMPORARIES", force);
#else
        setenv("FIELDSDUMP_TEST_TEMPORARIES", force, 1);
#endif
        const fs::path out = dir / (std::string("out") + force);
        fs::create_directories(out);
        WriteFile(out / "gone.txt", "older output");
        std::string err;
        Console c;
        c.out = [](std::string_view) { return true; };
        c.err = [&](std::string_view s) { err += s; };
        BatchOptions options;
        options.outputDir = out;
        EXPECT_EQ(RunBatch(library, inputs, options, c), 1);
        EXPECT_NE(err.find("'broken'"), std::string::npos) << err;
        EXPECT_NE(err.find("1 of 3 files converted, 2 failed"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(out / "broken.txt"));
        EXPECT_EQ(ReadFile(out / "gone.txt"), "older output");
        EXPECT_EQ(ReadFile(out / "plain.txt"), Golden(kExamples / "plain.fields", "txt"));
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(out)) files += e.path().filename() != "" ? 1 : 0;
        EXPECT_EQ(files, 2u) << "something else left in " << P(out);
    }
#if defined(_WIN32)
    _putenv_s("FIELDSDUMP_TEST_TEMPORARIES", "");
#else
    unsetenv("FIELDSDUMP_TEST_TEMPORARIES");
#endif
}

// A spool reads back any range of what was written, whether still in its
// memory chunk or in its scratch file (or, kept in memory, in its blocks),
// onward or jumping back; ReadOut hands on all of it, in order, and
// leaves the spool empty.
TEST(ToolJson, SpoolReadsBackEveryRange) {
    for (const Spool::Keep keep : {Spool::Keep::kScratchFile, Spool::Keep::kMemory}) {
        SCOPED_TRACE(keep == Spool::Keep::kMemory ? "kept in memory" : "in a scratch file");
        // Kept in memory, its blocks grow from 64 KB: a small chunk and
        // enough bytes to fill several.
        const size_t chunk = keep == Spool::Keep::kMemory ? 1000 : Spool::kChunk;
        const size_t total = keep == Spool::Keep::kMemory ? 700 * 1024 + 77 : 3 * Spool::kChunk + 1234;
        Spool spool(chunk, keep);
        std::string want;
        std::mt19937 rng(97);
        while (want.size() < total) {
            const std::string piece(rng() % 5000, static_cast<char>('a' + rng() % 26));
            if (rng() % 2 == 0) spool += piece;
            else for (char c : piece) spool += c;
            want += piece;
        }
        ASSERT_EQ(spool.size(), want.size());
        const auto read = [&](uint64_t from, uint64_t to) {
            std::string got;
            EXPECT_TRUE(spool.Read(from, to, [&](std::string_view s) {
                if (keep == Spool::Keep::kScratchFile) {
                    EXPECT_LE(s.size(), Spool::kChunk);
                }
                EXPECT_FALSE(s.empty());
                got += s;
            }));
            return got;
        };
        EXPECT_TRUE(read(0, want.size()) == want);
        const uint64_t n = want.size();
        const std::pair<uint64_t, uint64_t> ranges[] = {
            {0, 1}, {chunk - 3, chunk + 3}, {n - 10, n}, {5, 5}, {n - chunk - 7, n},
            {2 * chunk, 2 * chunk + 100}, {2 * chunk + 100, 2 * chunk + 200}, {10, 3 * chunk},
            {chunk + 65536 - 2, chunk + 65536 + 2}, {chunk + 3 * 65536 - 1, chunk + 3 * 65536 + 1}};
        for (auto [from, to] : ranges) {
            from = std::min(from, n), to = std::min(to, n);
            EXPECT_TRUE(read(from, to) == want.substr(from, to - from)) << from;
        }
        for (int i = 0; i < 300; ++i) {
            const uint64_t a = rng() % n, b = a + rng() % 3000;
            EXPECT_TRUE(read(a, b) == want.substr(a, b - a)) << a << ".." << b;
        }
        std::string all;
        EXPECT_TRUE(spool.ReadOut([&](std::string_view s) { all += s; }));
        EXPECT_TRUE(all == want);
        EXPECT_EQ(spool.size(), 0u);
        EXPECT_EQ(read(0, n), "");
        EXPECT_EQ(spool.failure(), "");
    }
}

// A document far larger than the spools' memory: many fields of a few
// properties with every character JSON escapes, and a long paragraph. The
// output must be the document the JSON library prints, with every value.
TEST(ToolJson, LargeDocumentsComeOutWholeAndInTheLibrarysLayout) {
    const char* const kNames[] = {"MAIL_TO", "MAIL_SUBJECT", "MAIL_CC", "MAIL_FROM"};
    // (Tabs and DEL do not reach the tool as characters.)
    const std::string kOdd = "q\"b\\s/c\x01" "d\x1F" "e\xC3\xA9\xF0\x9F\x8E\x89 &amp; &lt;";
    const std::string kOddText = "q\"b\\s/c\x01" "d\x1F" "e\xC3\xA9\xF0\x9F\x8E\x89 & <";
    std::string file;
    std::map<std::string, std::vector<std::string>> want;
    for (int i = 0; i < 6000; ++i) {
        const char* name = kNames[(i * 7) % 4];
        const std::string text = std::to_string(i) + std::string(static_cast<size_t>(i % 90), 'x');
        file += std::string("<begin_tag type='") + name + "'>" + text + kOdd + "<end_tag>";
        want[name].push_back(text + kOddText);
        if (i % 500 == 0) file += "<p>between " + std::to_string(i) + "</p>\n";
    }
    std::string longParagraph;
    for (int i = 0; i < 40000; ++i) longParagraph += "word" + std::to_string(i) + " \"\\";
    file += "<p>" + longParagraph + "</p>\n";
    TempDir dir;
    WriteFile(dir / "big.fields", file);
    const Result r = Dump({"-f", "json", P(dir / "big.fields")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(r.out.size(), 8 * Spool::kChunk);
    const auto doc = nlohmann::ordered_json::parse(r.out);
    EXPECT_TRUE(doc.dump(2) + "\n" == r.out) << "not in the library's layout";
    ASSERT_EQ(doc["properties"].size(), 4u);
    EXPECT_EQ(doc["properties"].begin().key(), "MAIL_TO");
    for (const auto& [name, values] : want) EXPECT_TRUE(doc["properties"][name] == values) << name;
    ASSERT_EQ(doc["fields"].size(), 6000u);
    EXPECT_EQ(doc["fields"][5999]["text"], want[kNames[(5999 * 7) % 4]].back());
    EXPECT_EQ(doc["fields"][5999]["seq"], 5999);
    ASSERT_EQ(doc["body"].size(), 13u);
    EXPECT_TRUE(doc["body"].back() == longParagraph);
}

// Temporaries are told apart by their name: the tool's extensions, then
// the process id and a counter.
// The gate outputs are named in: Close waits for whoever is inside, and
// once it has returned no one gets in, while eight threads pass it.
TEST(ToolInterrupt, TheGateLetsNoOneInOnceClosed) {
    Gate gate;
    ASSERT_TRUE(gate.TryEnter());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        gate.Close();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load()) << "closed with a thread inside";
    gate.Leave();
    closer.join();
    EXPECT_FALSE(gate.TryEnter());

    for (int round = 0; round < 20; ++round) {
        Gate busy;
        std::atomic<bool> shut{false};
        std::atomic<int> inside{0}, late{0}, passes{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t)
            workers.emplace_back([&] {
                // Until refused, as Enter would then wait for good.
                while (busy.TryEnter()) {
                    inside.fetch_add(1);
                    if (shut.load()) late.fetch_add(1);  // in after Close returned
                    passes.fetch_add(1);
                    inside.fetch_sub(1);
                    busy.Leave();
                }
            });
        while (passes.load() < 1000) std::this_thread::yield();
        busy.Close();
        shut = true;
        const int left = inside.load();
        for (std::thread& t : workers) t.join();
        EXPECT_EQ(left, 0) << "round " << round;
        EXPECT_EQ(late.load(), 0) << "round " << round;
    }
}

TEST(ToolLeftovers, TemporaryNamesCarryTheirProcess) {
    const struct {
        const char* name;
        unsigned long owner;
    } cases[] = {
        {"x.txt.1234-0.tmp", 1234},      {"a.b.json.7-42.tmp", 7},  {"stdin.events.99-1.tmp", 99},
        {"x.pdf.1234-0.tmp", 0},         {".txt.1234-0.tmp", 0},    {"x.txt.1234.tmp", 0},
        {"x.txt.1234-.tmp", 0},          {"x.txt.-1-0.tmp", 0},     {"x.txt.12a4-0.tmp", 0},
        {"x.txt.1234-0.tmp.bak", 0},     {"x.txt.0-0.tmp", 0},      {"x.txt", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TemporaryOwner(c.name), c.owner) << c.name;
    const fs::path made = TemporaryName(fs::path("out") / "m.json", 5);
    EXPECT_EQ(P(made.filename()), "m.json." + std::to_string(ProcessId()) + "-5.tmp");
    EXPECT_EQ(TemporaryOwner(P(made.filename())), ProcessId());
}

// A run into a folder removes the temporaries of processes that no longer
// run, says so once, and keeps everything else.
TEST(ToolLeftovers, ARunRemovesWhatADeadRunLeft) {
    TempDir dir;
    const std::string dead = "2147483632";  // beyond any process id in use
    const std::string self = std::to_string(ProcessId());
    const std::vector<std::string> gone = {"plain.txt." + dead + "-0.tmp", "old.json." + dead + "-7.tmp"};
    const std::vector<std::string> kept = {"x.txt." + self + "-0.tmp", "x.doc." + dead + "-0.tmp",
                                           "x.txt." + dead + ".tmp", "notes.md"};
    for (const auto& n : gone) WriteFile(dir / n, "partial");
    for (const auto& n : kept) WriteFile(dir / n, "keep");
    const std::string plain = P(kExamples / "plain.fields");
    Result r = Dump({"-o", P(dir.path()), plain});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("removed 2 unfinished outputs of an earlier run that stopped, from '" + P(dir.path()) + "'"),
              std::string("fieldsdump: ").size())
        << r.err;
    for (const auto& n : gone) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const auto& n : kept) EXPECT_EQ(ReadFile(dir / n), "keep") << n;
    EXPECT_EQ(ReadFile(dir / "plain.txt"), Golden(kExamples / "plain.fields", "txt"));
    r = Dump({"-o", P(dir.path()), plain});
    EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
}
