// What the reader's own tests share: a reader released at the end of its
// scope, and the host-stream operations they expect, as MemoryStream logs them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_stream.h"
#include "stream/stream_reader.h"

namespace fftest {

using Log = std::vector<StreamOp>;

inline std::string Dump(const Log& log) {
    std::string s;
    for (const StreamOp& op : log) s += ToString(op) + "\n";
    return s;
}

inline StreamOp Info(int32_t answer = 1) { return {StreamOp::GetInfo, FF_STREAM_INFO_64BIT, 0, answer}; }
inline StreamOp Tell(int64_t told) { return {StreamOp::Tell, 0, told, 0}; }
inline StreamOp Tell64(int64_t told) { return {StreamOp::Tell64, 0, told, 0}; }
inline StreamOp TellFailed() { return {StreamOp::Tell, 0, -1, 1}; }
inline StreamOp Tell64Failed() { return {StreamOp::Tell64, 0, -1, 1}; }
inline StreamOp Seek(int64_t to, int32_t answer = 0) { return {StreamOp::Seek, 0, to, answer}; }
inline StreamOp Seek64(int64_t to, int32_t answer = 0) { return {StreamOp::Seek64, 0, to, answer}; }
inline StreamOp Read(int64_t delivered, int64_t capacity = 2048) {
    return {StreamOp::Read, capacity, delivered, 0};
}
inline StreamOp ReadFailed(int64_t capacity = 2048) { return {StreamOp::Read, capacity, 0, 1}; }

// A reader over a stream, released at the end of the scope.
struct Reader {
    StreamReader* r;
    explicit Reader(HostStream* s) : r(ff::ReaderCreate(s)) { EXPECT_NE(r, nullptr); }
    ~Reader() {
        if (r != nullptr) ff::ReaderRelease(r);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    uint16_t Get() { return ff::Get(r); }
    void PushBack() { ff::PushBack(r); }
    uint32_t Position() const { return ff::Position(r); }
    int32_t Reposition(uint32_t target) { return ff::ReaderReposition(r, target); }
};

}  // namespace fftest
