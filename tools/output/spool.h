// A spool: bytes written once, in order, and read back by range. The first
// chunk stays in memory; beyond it the bytes go to a scratch file, so a
// spool of any size costs a fixed amount of memory. A host that holds the
// whole output in memory anyway (the Python package's str) may keep a
// spool all in memory instead: no file to write and read back, and the
// spool's memory goes back block by block as ReadOut hands it on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fieldsfilter::output {

class Spool {
public:
    static constexpr size_t kChunk = 64 * 1024;
    // Where the bytes beyond the first chunk go.
    enum class Keep { kScratchFile, kMemory };

    explicit Spool(size_t chunk = kChunk, Keep keep = Keep::kScratchFile);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void Put(char c) {
        if (used_ == room_) Spill();
        at_[used_++] = c;
    }
    Spool& operator+=(char c) {
        Put(c);
        return *this;
    }
    Spool& operator+=(std::string_view s) {
        // Most pieces are short and fit the room: a copy, no call.
        if (s.empty() || s.size() > room_ - used_) return Append(s);
        std::memcpy(at_ + used_, s.data(), s.size());
        used_ += s.size();
        return *this;
    }
    // Free room to write into in place: at least one byte, `room` of them.
    // Used(end) keeps what was written up to `end`.
    char* Room(size_t& room) {
        if (used_ == room_) Spill();
        room = room_ - used_;
        return at_ + used_;
    }
    void Used(char* end) { used_ = static_cast<size_t>(end - at_); }

    // Bytes written so far.
    uint64_t size() const { return spilled_ + used_; }

    // Hands the bytes [from, to) to `each`, in pieces of at most a chunk
    // or kChunk, whichever is larger (kept in memory: of at most a block).
    // Pieces end where the reads do: a caller that wants a record whole
    // gathers it. False when the scratch file failed (see failure()).
    bool Read(uint64_t from, uint64_t to, const std::function<void(std::string_view)>& each);

    // Hands every byte to `each`, in order, and releases the spool (see
    // Release); kept in memory, each block goes back once handed on, so
    // that the spool and where its bytes go do not add up. False as Read.
    bool ReadOut(const std::function<void(std::string_view)>& each);

    // Frees the memory and the scratch file, for a spool that has been
    // read for the last time: it is then empty and takes no more bytes;
    // failure() stays.
    void Release();

    // The first failure of the scratch file, naming it and the reason;
    // empty while there was none. Bytes written after it are lost.
    const std::string& failure() const { return failure_; }

private:
    // A block of a spool kept in memory: pages of its own, so that freeing
    // it gives the memory back at once (the heap might keep it).
    struct Block {
        char* data;
        size_t capacity;
        size_t used;
    };
    Spool& Append(std::string_view s);
    void Spill();
    void SpillToFile();
    void NextBlock();
    bool Fill(uint64_t from, size_t length);
    // The bytes read back from the file at a time: a small chunk keeps the
    // memory of a spool being written small, but reads go in larger runs.
    size_t Window() const { return chunk_ > kChunk ? chunk_ : kChunk; }
    void Fail(const char* what, int err);
    // Seeks the scratch file to `offset` for a write or a read, unless it
    // is there already for the same.
    bool MoveTo(uint64_t offset, bool writing);
    void FreeBlocks();

    size_t chunk_;
    Keep keep_;
    std::unique_ptr<char[]> data_;  // the first chunk
    // Where bytes go now: the first chunk, or (kept in memory) the last
    // block; `room_` bytes, `used_` of them written.
    char* at_;
    size_t room_;
    size_t used_ = 0;
    uint64_t spilled_ = 0;          // bytes before at_: in the file, or in the chunk and full blocks
    size_t firstUsed_ = 0;          // kept in memory: the bytes of the first chunk, once it is full
    std::vector<Block> blocks_;     // kept in memory: the blocks after the first chunk, in order
    std::FILE* file_ = nullptr;
    // Where the scratch file stands: writes go on in order, so most need
    // no seek.
    static constexpr uint64_t kUnknown = UINT64_MAX;
    uint64_t position_ = 0;
    bool writing_ = true;
    // The last range read back from the file.
    std::unique_ptr<char[]> window_;
    uint64_t windowFrom_ = 0;
    size_t windowLength_ = 0;
    std::string failure_;
};

}  // namespace fieldsfilter::output
