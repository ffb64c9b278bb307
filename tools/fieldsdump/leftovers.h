// The names of unfinished outputs, and the clean-up of those a run that
// died left behind. An output OUTDIR/NAME.EXT that goes through a temporary
// file is written as OUTDIR/NAME.EXT.<pid>-<n>.tmp, so the process that
// made a temporary can be told from its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fieldsdump {

// The n-th temporary name of this process for the output `target`.
std::filesystem::path TemporaryName(const std::filesystem::path& target, uint64_t n);

// The process id in a temporary name of ours; 0 when `name` is not one
// (EXT must be one of the tool's output extensions).
unsigned long TemporaryOwner(const std::string& name);

struct Leftovers {
    size_t removed = 0;
    std::vector<std::string> errors;  // files that could not be removed, with the reason
};

class OutputFolder;

// Removes from `folder` every temporary of ours whose process no longer
// runs (and is not this one), as listed when the folder was opened. A
// temporary of a running process is kept: another run may be writing it.
Leftovers RemoveLeftovers(OutputFolder& folder);

}  // namespace fieldsdump
