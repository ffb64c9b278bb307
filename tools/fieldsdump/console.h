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

// Creates `path` for writing; null (with errno set) when it already exists
// or cannot be made. On Windows it may be deleted while still open.
std::FILE* CreateNewFile(const std::filesystem::path& path);

// Renames `from` over `to`, replacing a file `to` that exists. False with
// a message when it could not.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string& error);

// The id of this process, to keep temporary names of two runs apart.
unsigned long ProcessId();

// Whether a process with this id runs now (a process we may not signal
// counts as running).
bool ProcessRuns(unsigned long pid);

}  // namespace fieldsdump
