// Scratch files: unnamed temporary files in the system's temporary folder
// (TMPDIR, or GetTempPathW on Windows) that vanish when closed, or when the
// process ends however it ends.
#pragma once

#include <cstdio>
#include <string>

namespace fieldsfilter::output {

// The folder scratch files go to, as UTF-8 text for messages.
std::string ScratchFolder();

// Opens a new scratch file for reading and writing. Null, with errno set,
// when none could be made.
std::FILE* OpenScratchFile();

}  // namespace fieldsfilter::output
