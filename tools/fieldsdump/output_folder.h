// The folder the outputs go to, opened once for the run. An output appears
// under its name only when it is complete, and an older one stays until it
// is replaced: on Linux an output is written into an unnamed file in the
// folder and given its name at the end; where an older output is in the
// way, where the file system has no unnamed files, and on Windows, it is
// written to a temporary file beside the target and renamed over it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>

#include "output/out_buffer.h"

namespace fieldsdump {

using fieldsfilter::output::OutBuffer;

class OutputFolder {
public:
    using Produce = std::function<bool(OutBuffer&)>;

    // `unnamed`: false writes every output through a temporary file.
    explicit OutputFolder(std::filesystem::path path, bool unnamed = true);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the folder, which must exist, and lists what it holds. False
    // with the system's reason when it cannot be opened; a folder that
    // cannot be listed is still used.
    bool Open(std::string& error);

    const std::filesystem::path& path() const { return path_; }

    // The names the folder held when opened (UTF-8) and whether each is a
    // symbolic link, from the folder's own entries. Empty when it could not
    // be read; `listed` says whether it was.
    const std::unordered_map<std::string, bool>& entries() const { return entries_; }
    bool listed() const { return listed_; }
    // Whether a file of this name may be there: true when not listed.
    bool MayExist(const std::string& name) const { return !listed_ || entries_.count(name) != 0; }
    void Forget(const std::string& name) { entries_.erase(name); }

    // Writes the output `file` (a name in this folder): `produce` writes
    // into the buffer; when it returns true and every byte was written, the
    // output gets its name, replacing an older one. Otherwise nothing is
    // left and an older output stays as it was. `error` gets a failure to
    // write; a failure of `produce` is its own to report.
    bool Write(const std::string& file, const Produce& produce, std::string& error);

    // Whether the outputs still go through unnamed files.
    bool unnamed() const { return unnamed_.load(std::memory_order_relaxed); }

    // Whether a write, a creation or a naming found the folder full (no
    // space, or the quota spent): a batch then stops.
    bool full() const { return full_.load(std::memory_order_relaxed); }

private:
    bool WriteUnnamed(int fd, const std::string& file, const Produce& produce, std::string& error);
    // kRefused: the file system would not name the file at all.
    enum class Naming { kNamed, kFailed, kRefused };
    Naming Name(int fd, const std::string& file, std::string& why);
    std::filesystem::path Target(const std::string& file) const;
    bool WriteTemporary(const std::filesystem::path& target, const Produce& produce, std::string& error);
    // Notes a full folder when `err` says so; returns whether it did.
    bool NoteFull(int err);

    std::filesystem::path path_;
    int dir_ = -1;
    std::atomic<bool> unnamed_;
    std::atomic<bool> full_{false};
    bool listed_ = false;
    std::unordered_map<std::string, bool> entries_;
};

}  // namespace fieldsdump
