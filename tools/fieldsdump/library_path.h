// Where the tool finds the filter library when --filter does not say.
#pragma once

#include <filesystem>

namespace fieldsdump {

// The library built beside the running executable (or, for an installed
// tool, in the library folder of its prefix).
std::filesystem::path DefaultLibraryPath();

}  // namespace fieldsdump
