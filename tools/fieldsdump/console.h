// The few places where the platform shows through: file names in UTF-8,
// binary standard streams, and whether stderr is a terminal.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace fieldsdump {

// A path as UTF-8 text for messages and outputs, and back.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(const std::string& text);

// Standard streams carry bytes unchanged (no CR added on Windows).
void UseBinaryMode(std::FILE* stream);

bool IsTerminal(std::FILE* stream);

}  // namespace fieldsdump
