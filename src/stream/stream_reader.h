// The buffered reader over the host's stream.
//
// The reader holds one chunk of the stream in a buffer it owns. Get and
// push-back are the innermost steps of the filter and stay inline: a
// decrement, a sign test and a pointer step; only Refill, when the buffer
// is used up, is an out-of-line call that talks to the host.
//
// State, kept in one record:
//   cursor       the next byte to get.
//   limit        just past the buffered bytes (buffer + filled). The bytes
//                from cursor to limit are buffered and not got yet; Get
//                refills when there are none. After a refill that met the
//                end of input, cursor is limit + 1 (one byte "over-got"):
//                a push-back then sees cursor past limit and changes
//                nothing, so the next get meets the end again (the
//                end-of-input value is never "un-got").
//   filled       bytes the last refill put into the buffer; 0 after a
//                reposition outside the buffered bytes and at the end.
//   bufferStart  stream offset of the buffer's first byte.
//   runEnd       the end of buffered bytes that a caller has looked at
//                ahead and hands out without looking again (the content
//                loop's run of plain text), across output routines that
//                may call back into the stream entry points. Every refill
//                and reposition sets it to 0, which ends such a run: the
//                caller goes on while cursor is below it.
//   stopped      set by ReaderStop: every get meets the end of input and
//                the host's stream is not called again.
// The position, the offset of the byte the next get returns, is
// bufferStart + filled - max(limit - cursor, 0).
//
// Offsets at and past 2^31 are the end of input: the save record carries
// positions in 32 bits, so no byte there is ever delivered.
#pragma once

#include <cstdint>

#include "fieldsfilter.h"

struct StreamReader {
    const uint8_t* cursor;
    const uint8_t* limit;
    uintptr_t runEnd;
    uint32_t filled;
    int64_t bufferStart;
    HostStream* stream;
    void* allocBlock;
    uint8_t* buffer;
    uint32_t capacity;
    bool stopped;
};

namespace ff {

constexpr uint16_t kEndOfInput = 0xFFFF;
constexpr int64_t kOffsetLimit = int64_t{1} << 31;
constexpr uint32_t kDefaultBufferKb = 2;
constexpr uint32_t kMaxBufferKb = 1048576;  // 1 GiB

// Reads the next chunk; called by Get only. Returns its first byte or
// kEndOfInput.
uint16_t ReaderRefill(StreamReader* r) noexcept;

inline uint16_t Get(StreamReader* r) noexcept {
    if (r->cursor >= r->limit) return ReaderRefill(r);
    return *r->cursor++;
}

// Undoes the get just made; after a get that met the end, nothing changes.
inline void PushBack(StreamReader* r) noexcept {
    if (r->cursor <= r->limit) --r->cursor;
}

// The buffered bytes not got yet: limit - cursor, -1 after meeting the end.
inline int32_t Buffered(const StreamReader* r) noexcept {
    return static_cast<int32_t>(r->limit - r->cursor);
}

inline uint32_t Position(const StreamReader* r) noexcept {
    const int32_t buffered = Buffered(r);
    const uint32_t pending = buffered > 0 ? static_cast<uint32_t>(buffered) : 0u;
    return static_cast<uint32_t>(r->bufferStart) + r->filled - pending;
}

// The buffer size option 112 asks for, in bytes: 0 or unset gives 2 KB,
// more than 1 GiB is taken as 1 GiB.
uint32_t BufferCapacity(int32_t optionResult, uint32_t kilobytes) noexcept;

// A reader over `stream`, or null when no memory could be had (nothing
// stays allocated then).
StreamReader* ReaderCreate(HostStream* stream) noexcept;

// Moves to `target`: inside the buffered bytes without a host call (0),
// otherwise drops the buffer and calls the 32-bit Seek, whose answer is
// the result. The reader stands at `target` either way.
int32_t ReaderReposition(StreamReader* r, uint32_t target) noexcept;

// Makes the reader meet the end of input from now on without calling the
// host's stream again, and ends a run in progress: for a reader whose
// instance was closed, reopened or freed from inside a routine, whose
// running read must end at once.
void ReaderStop(StreamReader* r) noexcept;

// Gives the buffer and then the reader's block back. Result: the heap's
// answer for the block (non-zero when it went back).
int32_t ReaderRelease(StreamReader* r) noexcept;

}  // namespace ff
