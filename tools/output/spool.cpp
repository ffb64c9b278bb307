/*
 * Keeps a growing run of bytes that can be read back by offset. Append fills the current area at
 * at_; when that is full, Spill either starts another block of pages or writes the chunk to a
 * scratch file and reuses it. spilled_ counts the bytes before the current area, so an offset from
 * spilled_ on lies in that area. Read may come between appends, while ReadOut hands everything
 * over once and frees it. The first file error stays in failure_: later writes are skipped and
 * reads give false.
 */
#include "spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "pages.h"
#include "scratch_file.h"

namespace fieldsfilter::output {

namespace {

#if defined(_WIN32)
int SeekTo(std::FILE* f, uint64_t offset) { return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET); }
#else
int SeekTo(std::FILE* f, uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }
#endif

// The blocks of a spool kept in memory: from 64 KB, each twice the last,
// up to 4 MB (on huge pages from 2 MB where the system has them).
constexpr size_t kFirstBlock = size_t{64} << 10, kLargestBlock = size_t{4} << 20;

}  // namespace

// A chunk of 0 would never take a byte, and Append would loop for ever on a file spool, so it
// becomes 1.
Spool::Spool(size_t chunk, Keep keep)
    : chunk_(chunk == 0 ? 1 : chunk), keep_(keep), data_(new char[chunk_]), at_(data_.get()), room_(chunk_) {}

Spool::~Spool() {
    if (file_ != nullptr) std::fclose(file_);
    FreeBlocks();
}

void Spool::FreeBlocks() {
    for (Block& b : blocks_) FreePages(std::exchange(b.data, nullptr), b.capacity);
    blocks_.clear();
}

void Spool::Release() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    data_.reset();
    FreeBlocks();
    window_.reset();
    windowLength_ = 0;
    at_ = nullptr;
    // With no room, the next Append spills at once, and that gives the spool a chunk or a block
    // again.
    room_ = 0;
    used_ = 0;
    spilled_ = 0;
    firstUsed_ = 0;
}

Spool& Spool::Append(std::string_view s) {
    while (!s.empty()) {
        // Tested before the copy, not after: bytes that just fill the chunk stay in memory, and
        // Append makes no file until one more comes.
        if (used_ == room_) Spill();
        const size_t n = std::min(s.size(), room_ - used_);
        std::memcpy(at_ + used_, s.data(), n);
        used_ += n;
        s.remove_prefix(n);
    }
    return *this;
}

bool Spool::MoveTo(uint64_t offset, bool writing) {
    // The C library wants a seek between a write and a read on one file.
    if (position_ == offset && writing == writing_) return true;
    if (SeekTo(file_, offset) != 0) return false;
    position_ = offset;
    writing_ = writing;
    return true;
}

void Spool::Fail(const char* what, int err) {
    if (failure_.empty())
        failure_ = std::string("cannot ") + what + " a scratch file in '" + ScratchFolder() +
                   "': " + std::strerror(err);
}

void Spool::Spill() {
    if (keep_ == Keep::kMemory) NextBlock();
    else SpillToFile();
}

void Spool::NextBlock() {
    if (blocks_.empty()) firstUsed_ = used_;
    else blocks_.back().used = used_;
    const size_t last = blocks_.empty() ? 0 : blocks_.back().capacity;
    // 64 KB when there is no block yet, then 128, 256, 512 KB, 1, 2 and 4 MB, and 4 MB from there
    // on.
    const size_t capacity = std::clamp(2 * last, kFirstBlock, kLargestBlock);
    blocks_.reserve(blocks_.size() + 1);  // so that the block's pages cannot be lost
    blocks_.push_back(Block{AllocatePages(capacity), capacity, 0});
    // Counted only once the pages are there: if AllocatePages throws, used_, room_ and spilled_
    // still describe the old area.
    spilled_ += used_;
    at_ = blocks_.back().data;
    room_ = capacity;
    used_ = 0;
}

void Spool::SpillToFile() {
    if (!data_) {  // released: what comes now has a chunk again
        data_.reset(new char[chunk_]);
        at_ = data_.get();
        room_ = chunk_;
    }
    if (failure_.empty() && file_ == nullptr) {
        errno = 0;
        file_ = OpenScratchFile();
        if (file_ == nullptr) Fail("make", errno);
        // Writes and reads are a chunk or a field at a time: the C
        // library's buffer would only copy them once more.
        else std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    if (failure_.empty()) {
        errno = 0;
        if (!MoveTo(spilled_, true) || std::fwrite(data_.get(), 1, used_, file_) != used_) {
            Fail("write", errno);
            position_ = kUnknown;
        } else {
            position_ = spilled_ + used_;
        }
    }
    // Moves on even when the write failed, so that later offsets still match what was appended;
    // failure_ tells that bytes are lost.
    spilled_ += used_;
    used_ = 0;
}

bool Spool::Fill(uint64_t from, size_t length) {
    if (!window_) window_.reset(new char[Window()]);
    windowFrom_ = from;
    // Empty until the read succeeds, so that a failed read leaves no window that Read could take
    // bytes from.
    windowLength_ = 0;
    errno = 0;
    if (!MoveTo(from, false) || std::fread(window_.get(), 1, length, file_) != length) {
        Fail("read", errno != 0 ? errno : EIO);
        position_ = kUnknown;
        return false;
    }
    position_ = from + length;
    windowLength_ = length;
    return true;
}

bool Spool::Read(uint64_t from, uint64_t to, const std::function<void(std::string_view)>& each) {
    to = std::min(to, size());
    if (keep_ == Keep::kMemory) {
        // The first chunk, then the blocks, in order.
        uint64_t base = 0;
        // Hands on the part of the range that lies in one area. With 100 bytes in the first chunk,
        // 90 to 120 gives its last 10, moves `from` to 100, and then gives the first 20 of the
        // next block.
        const auto area = [&](const char* data, size_t length) {
            if (from < to && from < base + length) {
                const auto a = static_cast<size_t>(from - base);
                const auto b = static_cast<size_t>(std::min<uint64_t>(to, base + length) - base);
                each(std::string_view(data + a, b - a));
                from = base + b;
            }
            base += length;
        };
        area(data_.get(), blocks_.empty() ? used_ : firstUsed_);
        for (size_t i = 0; i < blocks_.size(); ++i)
            area(blocks_[i].data, i + 1 == blocks_.size() ? used_ : blocks_[i].used);
        return true;
    }
    while (from < to && failure_.empty()) {
        if (from >= spilled_) {  // still in memory
            each(std::string_view(data_.get() + (from - spilled_), static_cast<size_t>(to - from)));
            return true;
        }
        const uint64_t fileTo = std::min(to, spilled_);
        const bool inWindow = from >= windowFrom_ && from < windowFrom_ + windowLength_;
        if (!inWindow) {
            // A read that goes on from the last one fills a whole chunk
            // ahead; a jump reads only what it needs.
            const bool onward = windowLength_ != 0 && from == windowFrom_ + windowLength_;
            // With 10000 bytes in the file, a first read of 0 to 100 takes 100 bytes; one of 100
            // to 150 then asks for 9900, cut to Window(), so that the reads after it can come from
            // the window.
            const uint64_t want = onward ? spilled_ - from : fileTo - from;
            if (!Fill(from, static_cast<size_t>(std::min<uint64_t>(want, Window())))) break;
        }
        const uint64_t windowTo = std::min(fileTo, windowFrom_ + windowLength_);
        each(std::string_view(window_.get() + (from - windowFrom_), static_cast<size_t>(windowTo - from)));
        from = windowTo;
    }
    return failure_.empty();
}

bool Spool::ReadOut(const std::function<void(std::string_view)>& each) {
    if (keep_ != Keep::kMemory) {
        const bool ok = Read(0, size(), each);
        Release();
        return ok;
    }
    if (blocks_.empty()) firstUsed_ = used_;
    else blocks_.back().used = used_;
    if (firstUsed_ != 0) each(std::string_view(data_.get(), firstUsed_));
    data_.reset();
    for (Block& b : blocks_) {
        if (b.used != 0) each(std::string_view(b.data, b.used));
        // Each area goes as soon as it is handed over, so the spool shrinks while the reader's
        // copy grows. The null left behind keeps Release from freeing the block twice.
        FreePages(std::exchange(b.data, nullptr), b.capacity);
    }
    Release();
    return true;
}

}  // namespace fieldsfilter::output
