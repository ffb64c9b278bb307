// The command line of fieldsdump.
#pragma once

#include <string>
#include <vector>

#include "batch.h"

namespace fieldsdump {

// Runs the tool with `args` (without the program name). Result: the exit
// status: 0 success, 1 when an input or the filter failed, 2 on a usage
// error.
int RunFieldsDump(const std::vector<std::string>& args, Console& console);

}  // namespace fieldsdump
