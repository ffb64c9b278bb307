// Converting a list of inputs: one filter instance per worker thread,
// outputs streamed to standard output in input order or into an output
// folder, a progress bar on a terminal and a summary line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fieldsfilter.hpp"
#include "output/out_buffer.h"
#include "output/writer.h"

namespace fieldsdump {

using fieldsfilter::output::Extension;
using fieldsfilter::output::Format;
using fieldsfilter::output::OutBuffer;

// Where the tool's bytes go. The program binds these to its standard
// streams; the tests bind them to strings.
struct Console {
    std::FILE* in = nullptr;  // read for the input "-"
    // False when the bytes could not all be written, with errno set.
    std::function<bool(std::string_view)> out;
    std::function<void(std::string_view)> err;
    bool errIsTerminal = false;  // draw the progress bar
};

struct Input {
    std::string name;              // as shown in messages (UTF-8)
    std::filesystem::path path;    // empty for standard input
    bool fromStdin = false;
    bool plainFile = false;        // found in a folder, and no symbolic link
};

struct BatchOptions {
    Format format = Format::kText;
    uint32_t slice = 0;
    uint32_t bufferKb = 0;  // the reader's buffer (option 112); 0: the filter's own
    unsigned jobs = 1;
    std::optional<std::filesystem::path> outputDir;
};

class FileStream;
class FilterSession;

// Reads one document into `out` in `format` and flushes it. False with a
// message when the filter could not be driven to its end, the stream
// failed (the filter itself takes a failed read for the end of input) or
// the output could not be written; what is still buffered then is the
// caller's to drop.
bool ConvertStream(FilterSession& session, FileStream& stream, const std::string& name,
                   Format format, uint32_t slice, OutBuffer& out, std::string& error);

// Converts every input; an input that fails is reported on `err` and the
// others are still converted. Result: 0 when all succeeded, else 1.
int RunBatch(const fieldsfilter::Library& library, const std::vector<Input>& inputs,
             const BatchOptions& options, Console& console);

}  // namespace fieldsdump
