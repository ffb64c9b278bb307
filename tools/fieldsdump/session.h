// One filter instance and the host routines registered in it: reads one
// document after another through the filter, on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "fieldsfilter.h"
#include "formats.h"
#include "loader.h"

namespace fieldsdump {

class FilterSession {
public:
    explicit FilterSession(const FilterLibrary& library);
    ~FilterSession();
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    // Reads the whole document on `stream` into `sink`. With `slice` N > 0
    // the tool answers stop code 1 to every Nth paragraph break, keeps the
    // save record, and resumes on a fresh instance. False with a message
    // when the filter could not be driven to the end break.
    bool Read(HostStream* stream, ContentSink& sink, uint32_t slice, std::string& error);

private:
    struct Document {
        ContentSink* sink = nullptr;
        uint32_t slice = 0;
        uint64_t paragraphs = 0;
        uint32_t pendingId97 = 0;
        bool ended = false;
    };

    bool Attach(std::string& error);  // a new instance with the routines
    void Detach();

    static void FF_CALL OnChar(uint32_t ch, void* user1, void* user2);
    static uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t zero, void* user1, void* user2);
    static void FF_CALL OnFieldId(uint32_t id97, void* user1, void* user2);
    static void FF_CALL OnFieldBegin(uint32_t marker, uint32_t seq, const uint32_t* id49,
                                     void* user1, void* user2);
    static void FF_CALL OnFieldEnd(uint32_t marker, uint32_t seq, void* user1, void* user2);

    const FilterEntries& vw_;
    FilterProc* proc_ = nullptr;
    Document doc_;
};

}  // namespace fieldsdump
