#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <sstream>

#include "console.h"
#include "build_stamp.h"
#include "fieldsfilter/hostutil.h"

namespace fieldsdump {

namespace {
// The project's version and when this tool was built.
constexpr const char* kToolVersion = "fieldsdump " FIELDSDUMP_VERSION ", built " FF_BUILD_DATE " " FF_BUILD_TIME;
}  // namespace

namespace {

namespace fs = std::filesystem;

constexpr int kUsage = 2;

const char* kDescription =
    "fieldsdump: read fields files through the fields filter and write what it delivers.\n"
    "\n"
    "Formats:\n"
    "  text    the characters as UTF-8, a newline for each paragraph break\n"
    "  events  one line per call of the filter: char, para (with the tool's stop\n"
    "          answer), field-begin, field-end, end\n"
    "  json    one document per file: properties, fields, body\n"
    "\n"
    "FILE may be a fields file, a folder (its *.fields files, in name order) or -\n"
    "for standard input, which is first copied into a temporary file (so is any\n"
    "other input that cannot be sought). Without -o, outputs go to standard\n"
    "output in the order of the inputs. With -o, each input becomes\n"
    "OUTDIR/NAME.txt, .events or .json, written to a temporary file in OUTDIR\n"
    "and renamed over NAME.* when the input is done (an input that fails\n"
    "leaves no output, and an older one as it was); other files in OUTDIR are\n"
    "left alone, and an output that would replace an input is refused.\n"
    "\n"
    "text and events are written as the filter reads, through a fixed 64 KB\n"
    "buffer, so memory does not grow with the input; on standard output an\n"
    "input that fails part-way may leave the part already written. json needs\n"
    "the whole document: its properties, fields and body are kept in memory\n"
    "until the input's end.\n"
    "\n"
    "--slice N reads in slices: the tool answers stop code 1 to every Nth\n"
    "paragraph break and resumes on a fresh filter instance from the saved\n"
    "record. The output is the same as without slicing; in the events format\n"
    "the para lines where a slice ended show answer=1.\n"
    "\n"
    "Exit status: 0 all converted, 1 an input or the filter failed, 2 usage error.\n";

// Folders expand to their *.fields files; everything else is taken as given.
// A folder without any is reported in `empty` and counts as a failed input.
bool Expand(const std::vector<std::string>& args, std::vector<Input>& inputs,
            std::vector<std::string>& empty, std::string& error) {
    bool stdinSeen = false;
    for (const std::string& a : args) {
        if (a == "-") {
            if (stdinSeen) {
                error = "standard input (-) can be read only once";
                return false;
            }
            stdinSeen = true;
            inputs.push_back({"-", {}, true});
            continue;
        }
        const fs::path p = PathFromText(a);
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            inputs.push_back({a, p, false});
            continue;
        }
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(p, ec))
            if (entry.path().extension() == ".fields" && !entry.is_directory(ec)) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        if (found.empty()) empty.push_back(a);
        for (const fs::path& f : found) inputs.push_back({PathText(f), f, false});
    }
    return true;
}

}  // namespace

int RunFieldsDump(const std::vector<std::string>& args, Console& console) {
    CLI::App app{kDescription, "fieldsdump"};
    app.get_formatter()->column_width(28);
    // Paths like /data/x.fields are files, not "/option" switches.
    app.allow_windows_style_options(false);

    std::vector<std::string> files;
    std::string formatName = "text";
    uint32_t slice = 0;
    uint32_t bufferKb = 0;
    std::string filterPath;
    std::string outputDir;
    unsigned jobs = 1;
    bool version = false;

    app.add_option("FILE", files, "fields files, folders, or - for standard input");
    app.add_option("-f,--format", formatName, "text, events or json (default text)")
        ->check(CLI::IsMember({"text", "events", "json"}));
    app.add_option("--slice", slice, "stop and resume every N paragraph breaks")
        ->check(CLI::Range(1u, 0x7FFFFFFFu));
    app.add_option("--buffer-kb", bufferKb, "the filter's read buffer in KB (option 112)")
        ->check(CLI::Range(1u, 1048576u));
    app.add_option("--filter", filterPath, "the filter library (default: the one beside the tool)");
    app.add_option("-o,--output-dir", outputDir, "write OUTDIR/NAME.<format> for each input");
    app.add_option("-j,--jobs", jobs, "worker threads, one filter instance each (default 1)")
        ->check(CLI::Range(1u, 256u));
    app.add_flag("--version", version, "show the tool's version and the filter's build date");

    std::ostringstream out, err;
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        console.out(out.str());
        console.err(err.str());
        return code == 0 ? 0 : kUsage;
    }
    if (!version && files.empty()) {
        console.err("fieldsdump: no input; give a FILE, a folder or -\nRun with --help for more information.\n");
        return kUsage;
    }
    std::vector<Input> inputs;
    std::vector<std::string> emptyFolders;
    std::string error;
    if (!Expand(files, inputs, emptyFolders, error)) {
        console.err("fieldsdump: " + error + "\n");
        return kUsage;
    }

    FilterLibrary library;
    const fs::path libraryPath = filterPath.empty() ? FilterLibrary::DefaultPath() : PathFromText(filterPath);
    if (!library.Load(libraryPath, error)) {
        if (version) console.out(kToolVersion + std::string("\n"));
        console.err("fieldsdump: " + error + "\n");
        return 1;
    }
    if (version) {
        console.out(kToolVersion + std::string("\nfilter ") +
                    PathText(library.path()) + ", built " + library.BuildStamp() + "\n");
        return 0;
    }
    if (bufferKb != 0 && UTSetGlobalOption(FF_OPTION_BUFFER_KB, &bufferKb, sizeof bufferKb) != 0) {
        console.err("fieldsdump: cannot set the buffer size (option 112)\n");
        return 1;
    }

    BatchOptions options;
    const std::map<std::string, Format> formats = {
        {"text", Format::kText}, {"events", Format::kEvents}, {"json", Format::kJson}};
    options.format = formats.at(formatName);
    options.slice = slice;
    options.jobs = jobs;
    if (!outputDir.empty()) options.outputDir = PathFromText(outputDir);
    for (const std::string& folder : emptyFolders)
        console.err("fieldsdump: no *.fields files in '" + folder + "'\n");
    int status = RunBatch(library, inputs, options, console);
    if (!emptyFolders.empty()) status = 1;
    if (bufferKb != 0) UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
    return status;
}

}  // namespace fieldsdump
