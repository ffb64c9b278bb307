// Loading the filter library at run time and finding its entry points
// through the table that VwGetRtns fills, as a host does.
#pragma once

#include <filesystem>
#include <string>

#include "fieldsfilter.h"

namespace fieldsdump {

// The entry points a host calls, typed, taken from the filled table.
struct FilterEntries {
    FilterProc*(FF_CALL* allocProc)(void);
    void(FF_CALL* freeProc)(FilterProc*);
    void(FF_CALL* setUser)(void*, void*, FilterProc*);
    void(FF_CALL* setSoRtn)(int32_t, FfRoutine, FilterProc*);
    void(FF_CALL* localUp)(void*, void**, FilterProc*);
    void(FF_CALL* getData)(void*, FilterProc*);
    void(FF_CALL* setData)(const void*, FilterProc*);
    uint32_t(FF_CALL* getInfo)(void*, uint32_t);
    uint32_t(FF_CALL* streamOpen)(HostStream*, uint32_t, void*, uint32_t*, FilterProc*);
    int32_t(FF_CALL* streamSection)(void*, FilterProc*);
    uint32_t(FF_CALL* streamRead)(void*, FilterProc*);
    int32_t(FF_CALL* streamSeek)(void*, FilterProc*);
    int32_t(FF_CALL* streamClose)(void*, FilterProc*);
};

// One loaded filter library. Loading checks that the library is a fields
// filter: it exports VwGetRtns, fills every entry the host uses, and its
// VwGetInfo answers the format number 1301 and a 16-byte save record.
class FilterLibrary {
public:
    FilterLibrary() = default;
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    // False with a message naming the path and the reason.
    bool Load(const std::filesystem::path& path, std::string& error);

    const FilterEntries& entries() const { return entries_; }
    const std::filesystem::path& path() const { return path_; }

    // Build date and time from VwGetInfo 8 and 9 ("Mmm dd yyyy hh:mm:ss").
    std::string BuildStamp() const;

    // The library built beside the running executable (or, for an
    // installed tool, in the library folder of its prefix).
    static std::filesystem::path DefaultPath();

private:
    void* module_ = nullptr;
    FilterEntries entries_{};
    std::filesystem::path path_;
};

}  // namespace fieldsdump
