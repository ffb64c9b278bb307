// The few places where the platform shows through: file names in UTF-8,
// binary standard streams, whether stderr is a terminal, and making and
// naming the files of the output folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace fieldsdump {

// A path as UTF-8 text for messages and outputs, and back.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(const std::string& text);

// Standard streams carry bytes unchanged (no CR added on Windows).
void UseBinaryMode(std::FILE* stream);

bool IsTerminal(std::FILE* stream);

// Files in the output folder. `dir` is the folder opened once by
// OpenFolder, and the calls name files relative to it; -1 (always on
// Windows) makes them use the full paths. `path` is folder/NAME.

// Opens a folder for the calls below; -1 with errno set when it cannot.
// On Windows, where they take paths: -1, errno 0 for a folder.
int OpenFolder(const std::filesystem::path& path);
void CloseFolder(int dir);

// Creates `path` for writing; -1 (with errno set) when it already exists
// or cannot be made. On Windows it may be deleted while still open.
int CreateNewFile(int dir, const std::filesystem::path& path);

// Renames `from` over `to`, replacing a file `to` that exists. False with
// a message when it could not.
bool RenameOver(int dir, const std::filesystem::path& from, const std::filesystem::path& to,
                std::string& error);

// Removes `path`; false (errno set) when it could not.
bool RemoveFile(int dir, const std::filesystem::path& path);

// Writes all of `bytes` to the descriptor; false with errno set.
bool WriteAll(int fd, std::string_view bytes);
// Closes the descriptor; false with errno set when that failed.
bool CloseFile(int fd);

// An unnamed file in the folder, open for reading and writing, that
// vanishes when closed unless it was given a name (Linux). -1 with errno
// set when the file system has none (EOPNOTSUPP, EISDIR, EINVAL), or on
// Windows.
int CreateUnnamed(int dir);
// Gives the unnamed file `fd` the name `name` in the folder; false with
// errno set (EEXIST when the name is taken).
bool NameUnnamed(int fd, int dir, const std::string& name);

// The id of this process, to keep temporary names of two runs apart.
unsigned long ProcessId();

// Whether a process with this id runs now (a process we may not signal
// counts as running).
bool ProcessRuns(unsigned long pid);

}  // namespace fieldsdump
