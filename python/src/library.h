// The filter library, loaded by path at run time as a host loads it, and
// the entry points the package calls, taken from the table VwGetRtns
// fills.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "fieldsfilter.h"

namespace ffpy {

// A library that cannot be loaded or is not a fields filter. The message
// names the path and the reason.
class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Library {
public:
    // Loads `path` and checks that it is a fields filter: VwGetRtns
    // exported, every entry used here filled, format 1301, a 16-byte save
    // record. A `hostutil` library in the same folder is loaded first, so
    // that the filter finds it wherever the folder is.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& path() const { return path_; }

    // Opens `stream` on `proc` with option 112 set to `bufferKb` for this
    // open (0: left as it is). The option is global to the process, so
    // setting it and opening happen under one lock.
    uint32_t Open(HostStream* stream, uint32_t bufferKb, FilterProc* proc) const;

    FilterProc* (FF_CALL* allocProc)(void) = nullptr;
    void(FF_CALL* freeProc)(FilterProc*) = nullptr;
    void(FF_CALL* setUser)(void*, void*, FilterProc*) = nullptr;
    void(FF_CALL* setSoRtn)(int32_t, FfRoutine, FilterProc*) = nullptr;
    void(FF_CALL* localUp)(void*, void**, FilterProc*) = nullptr;
    uint32_t(FF_CALL* getInfo)(void*, uint32_t) = nullptr;
    int32_t(FF_CALL* streamSection)(void*, FilterProc*) = nullptr;
    uint32_t(FF_CALL* streamRead)(void*, FilterProc*) = nullptr;
    int32_t(FF_CALL* streamClose)(void*, FilterProc*) = nullptr;

private:
    uint32_t(FF_CALL* streamOpen_)(HostStream*, uint32_t, void*, uint32_t*, FilterProc*) = nullptr;
    int32_t(FF_CALL* setOption_)(int32_t, const void*, uint32_t) = nullptr;
    std::string path_;
    void* module_ = nullptr;
    void* hostutil_ = nullptr;
};

}  // namespace ffpy
