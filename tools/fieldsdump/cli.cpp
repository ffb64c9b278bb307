/*
 * Turns the command line into a BatchOptions and a list of Inputs, loads the filter library and
 * leaves the converting to RunBatch. The steps run from cheap to costly: parsing, help, checking
 * the values, expanding folders, loading the library, and only then the batch. Usage errors
 * therefore return 2 before the library is touched. Folder errors do not stop the run; they are
 * collected, told before the batch starts and turn its status into 1.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <optional>

#include "console.h"
#include "build_stamp.h"
#include "library_path.h"

namespace fieldsdump {

namespace {
// The project's version and when this tool was built.
constexpr const char* kToolVersion = "fieldsdump " FIELDSDUMP_VERSION ", built " FF_BUILD_DATE " " FF_BUILD_TIME;
}  // namespace

namespace {

namespace fs = std::filesystem;

constexpr int kUsage = 2;

const char* kHelp =
    "Usage: fieldsdump [OPTIONS] FILE...\n"
    "\n"
    "Reads fields files through the fields filter and writes what it delivers.\n"
    "FILE is a fields file, a folder (its *.fields files, in name order) or -\n"
    "for standard input, which is first copied into a temporary file in TMPDIR.\n"
    "\n"
    "Options:\n"
    "  -f, --format FORMAT   text (the default), events or json\n"
    "  -o, --output-dir DIR  write DIR/NAME.txt, .events or .json for each input\n"
    "  -j, --jobs N          convert N inputs at once, one filter instance each\n"
    "                        (1 to 256, default 1)\n"
    "      --slice N         stop and resume on a fresh instance every N paragraph\n"
    "                        breaks (the output stays the same)\n"
    "      --buffer-kb N     the filter's read buffer (option 112), 1 to 1048576 KB\n"
    "      --filter PATH     the filter library (default: the one beside the tool)\n"
    "      --version         show the tool's version and the filter's build date\n"
    "  -h, --help            show this help\n"
    "\n"
    "Formats:\n"
    "  text    the characters as UTF-8, a newline for each paragraph break; CR\n"
    "          and LF are each a break, so CR LF line ends print double-spaced\n"
    "  events  one line per call of the filter: char, para (with the tool's stop\n"
    "          answer), field-begin, field-end, end\n"
    "  json    one document per file: properties, fields, body\n"
    "\n"
    "Without -o, outputs go to standard output in the order of the inputs. With\n"
    "-o, each output gets its name in DIR only when complete (it is written into\n"
    "an unnamed file, or a temporary file renamed over an older output): an input\n"
    "that fails or an interrupted run leaves no partial output, and an older\n"
    "output stays as it was.\n"
    "\n"
    "Examples:\n"
    "  fieldsdump message.fields                 the text of one file\n"
    "  fieldsdump -f json -o out -j 4 mail/      every mail/*.fields to out/NAME.json\n"
    "  cat message.fields | fieldsdump -f events -\n"
    "\n"
    "Exit status: 0 all converted, 1 an input or the filter failed, 2 usage error,\n"
    "130, 143 or 129 interrupted by SIGINT, SIGTERM or SIGHUP.\n"
    "See fieldsdump(1) for more.\n";

// What each option with a value wants, for the messages about it.
struct Wanted {
    const char* option;
    const char* wants;
};
// Keyed by the long option names, which is how the callers and CLI11's messages spell them. The
// ranges here are text only: the limits that count are those passed to WholeNumber in
// RunFieldsDump, and kHelp states them as well, so a changed limit has to be changed in all three
// places.
constexpr Wanted kWanted[] = {
    {"--format", "text, events or json"},
    {"--output-dir", "a folder name"},
    {"--jobs", "a whole number from 1 to 256"},
    {"--slice", "a positive whole number"},
    {"--buffer-kb", "a size in KB from 1 to 1048576"},
    {"--filter", "the path of a filter library"},
};

std::string Wants(const std::string& option) {
    for (const Wanted& w : kWanted)
        if (option == w.option) return w.wants;
    return "a value";
}

std::string Refusal(const std::string& option, const std::string& got) {
    return option + " wants " + Wants(option) + ", got '" + got + "'";
}

// A whole number in [low, high], written in decimal digits only.
bool WholeNumber(const std::string& option, const std::string& text, uint32_t low, uint32_t high,
                 uint32_t& value, std::string& error) {
    uint64_t n = 0;
    // Twelve digits fit easily into 64 bits, so an accepted number cannot have wrapped. In a
    // longer text n may wrap, but `digits` is already false by then and the result is not used.
    // Leading zeros count towards the twelve.
    bool digits = !text.empty() && text.size() <= 12;
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        else n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // `value` is written only on success, so the caller's default survives a refusal. With --jobs
    // 300 the digits are fine but 300 > 256, and the message becomes "--jobs wants a whole number
    // from 1 to 256, got '300'".
    if (digits && n >= low && n <= high) {
        value = static_cast<uint32_t>(n);
        return true;
    }
    error = Refusal(option, text);
    // The text for --slice names no upper limit, so a number above it would be refused without a
    // visible reason: 3000000000 gets " (at most 2147483647)" added.
    if (digits && n > high && option == "--slice") error += " (at most " + std::to_string(high) + ")";
    return false;
}

// CLI11's own complaints, said the way the tool says them.
std::string Explain(const CLI::ParseError& e, const CLI::App& app) {
    const std::string what = e.what();
    // Only leftovers that look like options are named; a lone "-" means standard input and is
    // passed over. Several are joined as '--foo', '--bar'.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        std::string unknown;
        for (const std::string& a : app.remaining())
            if (a.size() > 1 && a[0] == '-') unknown += (unknown.empty() ? "'" : ", '") + a + "'";
        if (!unknown.empty()) return "unknown option " + unknown;
    }
    // An option at the end without its value gives a message that starts with "--jobs: ". The part
    // before the colon is the key for Wants, giving "--jobs wants a whole number from 1 to 256,
    // got nothing". Messages of another shape are passed on unchanged.
    const size_t colon = what.find(": ");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos &&
        what.rfind("--", 0) == 0)
        return what.substr(0, colon) + " wants " + Wants(what.substr(0, colon)) + ", got nothing";
    return what;
}

// Folders expand to their *.fields files; everything else is taken as given.
// A folder without any, or that cannot be read, is told in `folderErrors`
// and counts as a failed input.
bool Expand(const std::vector<std::string>& args, std::vector<Input>& inputs,
            std::vector<std::string>& folderErrors, std::string& error) {
    bool stdinSeen = false;
    for (const std::string& a : args) {
        if (a == "-") {
            // A second "-" would find the stream already consumed, so it is a usage error and not
            // a failed input.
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
        // A path that does not exist is no folder either and goes on as a file, so the batch
        // reports it as one failed input while the others are converted. `plainFile` stays false
        // here, which makes the batch resolve the path in full when it looks for clashes.
        if (!fs::is_directory(p, ec)) {
            inputs.push_back({a, p, false});
            continue;
        }
        // The folder's entries tell a symbolic link, which spares a look-up
        // per file later.
        std::vector<std::pair<fs::path, bool>> found;
        // The error_code forms keep an unreadable folder from throwing, and a failed increment
        // ends the loop with `ec` set. A file named just ".fields" is not taken, since its
        // extension is empty.
        fs::directory_iterator it(p, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entry;
            if (it->path().extension() == ".fields" && !it->is_directory(entry))
                found.emplace_back(it->path(), !it->is_symlink(entry));
        }
        // All in one folder: the names order the paths as their text does,
        // which is cheaper to compare than paths are.
        std::sort(found.begin(), found.end(),
                  [](const auto& x, const auto& y) { return x.first.native() < y.first.native(); });
        // When the listing breaks off midway, the files found until then are still converted,
        // besides the error.
        if (ec) folderErrors.push_back("cannot read the folder '" + a + "': " + ec.message());
        else if (found.empty()) folderErrors.push_back("no *.fields files in '" + a + "'");
        // Braces evaluate from left to right, so the name is made from `f` before `f` is moved
        // away.
        for (auto& [f, plain] : found) inputs.push_back({PathText(f), std::move(f), false, plain});
    }
    return true;
}

}  // namespace

int RunFieldsDump(const std::vector<std::string>& args, Console& console) {
    CLI::App app{"fieldsdump", "fieldsdump"};
    // Removes CLI11's built-in help, which would end the parse with an exception; --help is an
    // ordinary flag here and is answered through `console`.
    app.set_help_flag();
    // Paths like /data/x.fields are files, not "/option" switches.
    app.allow_windows_style_options(false);

    std::vector<std::string> files;
    std::string formatName = "text";
    std::string sliceText, bufferText, jobsText;
    std::string filterPath;
    std::string outputDir;
    bool version = false, help = false;

    // Values are taken as text and checked here, so that each message says
    // what the option wants. An option given twice takes its last value.
    const auto take = [](CLI::Option* o) { o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); };
    app.add_option("FILE", files);
    take(app.add_option("-f,--format", formatName));
    take(app.add_option("-o,--output-dir", outputDir));
    take(app.add_option("-j,--jobs", jobsText));
    take(app.add_option("--slice", sliceText));
    take(app.add_option("--buffer-kb", bufferText));
    take(app.add_option("--filter", filterPath));
    app.add_flag("--version", version);
    app.add_flag("-h,--help", help);

    const auto usage = [&](const std::string& message) {
        console.err("fieldsdump: " + message + "\nRun with --help for more information.\n");
        return kUsage;
    };
    try {
        // CLI11 takes the arguments of a vector from its back, so they are handed over in reverse.
        // The program's name must not be among them, or it would be read as a FILE.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return usage(Explain(e, app));
    }
    // Answered before the values are checked, so --help works beside a bad --jobs value, though
    // not beside an unknown option.
    if (help) {
        console.out(kHelp);
        return 0;
    }
    std::string error;
    uint32_t slice = 0, bufferKb = 0, jobs = 1;
    // Tells an option given with an empty value from one not given: --jobs "" is refused, while no
    // --jobs leaves the default of 1.
    const auto given = [&](const char* option) { return app.count(option) != 0; };
    if (formatName != "text" && formatName != "events" && formatName != "json")
        return usage(Refusal("--format", formatName));
    if (given("--slice") && !WholeNumber("--slice", sliceText, 1, 0x7FFFFFFFu, slice, error))
        return usage(error);
    if (given("--buffer-kb") && !WholeNumber("--buffer-kb", bufferText, 1, 1048576u, bufferKb, error))
        return usage(error);
    if (given("--jobs") && !WholeNumber("--jobs", jobsText, 1, 256, jobs, error)) return usage(error);
    // An empty text has to be refused here, because further down it stands for "not given": it
    // would silently select standard output or, for --filter, the default library.
    if (given("--output-dir") && outputDir.empty()) return usage(Refusal("--output-dir", outputDir));
    if (given("--filter") && filterPath.empty()) return usage(Refusal("--filter", filterPath));

    if (!version && files.empty()) return usage("no input; give a FILE, a folder or -");
    std::vector<Input> inputs;
    std::vector<std::string> folderErrors;
    if (!Expand(files, inputs, folderErrors, error)) return usage(error);

    const fs::path libraryPath = filterPath.empty() ? DefaultLibraryPath() : PathFromText(filterPath);
    std::optional<fieldsfilter::Library> loaded;
    try {
        // The optional lets the library outlive the try block. When loading fails, --version still
        // prints the tool's own line, but the status is 1.
        loaded.emplace(fieldsfilter::Library::Load(libraryPath));
    } catch (const fieldsfilter::Error& e) {
        if (version) console.out(kToolVersion + std::string("\n"));
        console.err("fieldsdump: " + std::string(e.what()) + "\n");
        return 1;
    }
    const fieldsfilter::Library& library = *loaded;
    if (version) {
        std::string stamp = library.BuildDate();
        if (const std::string time = library.BuildTime(); !time.empty()) stamp += " " + time;
        console.out(kToolVersion + std::string("\nfilter ") + PathText(library.path()) + ", built " + stamp + "\n");
        return 0;
    }
    // Each open sets the size for itself; a library without the utility
    // library's routines cannot.
    if (bufferKb != 0 && !library.SetsBufferSize()) {
        console.err("fieldsdump: cannot set the buffer size (option 112)\n");
        return 1;
    }

    BatchOptions options;
    const std::map<std::string, Format> formats = {
        {"text", Format::kText}, {"events", Format::kEvents}, {"json", Format::kJson}};
    // Cannot throw, since the format name was checked against the same three words above.
    options.format = formats.at(formatName);
    options.slice = slice;
    options.bufferKb = bufferKb;
    options.jobs = jobs;
    if (!outputDir.empty()) options.outputDir = PathFromText(outputDir);
    for (const std::string& e : folderErrors) console.err("fieldsdump: " + e + "\n");
    int status = RunBatch(library, inputs, options, console);
    // RunBatch knows nothing of the folder errors: for a single empty folder it gets no inputs and
    // returns 0, which has to become 1 here.
    if (!folderErrors.empty()) status = 1;
    return status;
}

}  // namespace fieldsdump
