// A HostStream over bytes in memory, for tests: every operation is logged
// with its arguments and answer, and faults can be scripted.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fieldsfilter.h"

namespace fftest {

struct StreamOp {
    enum Kind { Read, Seek, Tell, GetInfo, Seek64, Tell64 } kind;
    int64_t arg1 = 0;  // Read: capacity; Seek/Seek64: origin; GetInfo: code
    int64_t arg2 = 0;  // Read: bytes delivered; Seek/Seek64: offset; Tell*: told; GetInfo: 2nd arg
    int32_t answer = 0;
    bool operator==(const StreamOp&) const = default;
};

std::string ToString(const StreamOp& op);

class MemoryStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes = {});
    explicit MemoryStream(const std::string& text);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    HostStream* host() { return &env_.ops; }

    std::vector<uint8_t> data;
    int64_t offset = 0;  // the stream's current offset
    std::vector<StreamOp> log;
    bool logOps = true;  // false: the operations are counted, not logged

    // Scripted behaviour.
    std::set<int> failReadAt;    // the k-th Read (1-based) fails
    int failReadsFrom = 0;       // every Read from the k-th on fails (0: never)
    std::set<int> failSeekAt;    // the k-th Seek (32-bit) fails
    int failSeeksFrom = 0;
    std::set<int> failSeek64At;
    int failSeeks64From = 0;
    std::set<int> failTellAt;    // the k-th Tell (32 or 64) fails: stores nothing, answers 1
    int32_t getInfoAnswer = 1;   // answer to code 24: 0 lets the filter use the 64-bit pair
    std::set<int> failGetInfoAt; // the k-th GetInfo fails: answers -1 whatever the code
    int failGetInfosFrom = 0;
    bool has64 = false;          // Seek64/Tell64 entries present
    bool hasSeek64 = true;       // with has64: lets a test leave out one of the pair
    bool hasTell64 = true;
    int64_t tellSkew = 0;        // Tell reports offset + skew
    uint32_t maxRead = 0;        // a Read delivers at most this many bytes (0: no limit)
    uint32_t overReport = 0;     // a Read claims this many bytes more than it copied

    int reads = 0, seeks = 0, seeks64 = 0, tells = 0, getInfos = 0;

    // Re-applies has64/hasSeek64/hasTell64 to the operation entries.
    void Update();
    void ClearLog() { log.clear(); }
    size_t Count(StreamOp::Kind k) const;

private:
    void Log(const StreamOp& op) {
        if (logOps) log.push_back(op);
    }

    // The record the filter sees: the nine entries, then our own data.
    struct Envelope {
        HostStream ops;
        MemoryStream* self;
    } env_;
    friend struct StreamCallbacks;
};

}  // namespace fftest
