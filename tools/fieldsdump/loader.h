// The filter library the tool drives: loaded at run time by path, as a
// host does, through the C++ host API.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fieldsfilter.hpp"

namespace fieldsdump {

class FilterLibrary {
public:
    // Loads and checks the library (fieldsfilter::Library::Load). False
    // with a message naming the path and the reason.
    bool Load(const std::filesystem::path& path, std::string& error);

    // The loaded library; only after a successful Load.
    const fieldsfilter::Library& library() const { return *library_; }
    const std::filesystem::path& path() const { return path_; }

    // Build date and time from VwGetInfo 8 and 9 ("Mmm dd yyyy hh:mm:ss").
    std::string BuildStamp() const;

    // The library built beside the running executable (or, for an
    // installed tool, in the library folder of its prefix).
    static std::filesystem::path DefaultPath();

private:
    std::optional<fieldsfilter::Library> library_;
    std::filesystem::path path_;
};

}  // namespace fieldsdump
