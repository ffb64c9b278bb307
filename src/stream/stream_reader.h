// The buffered reader over the host's stream.
//
// The reader holds one chunk of the stream in a buffer it owns. Get and
// push-back are the innermost steps of the filter and stay inline: a
// compare of two pointers and a step; only Refill, when the buffer is used
// up, is an out-of-line call that talks to the host.
//
// State, kept in one record and written only by the functions of this
// header and stream_reader.cpp:
//   cursor       the next byte to get.
//   limit        just past the buffered bytes (buffer + filled). The bytes
//                from cursor to limit are buffered and not got yet; Get
//                refills when there are none. After a refill that met the
//                end of input, cursor is limit + 1 (one byte "over-got"):
//                a push-back then sees cursor past limit and changes
//                nothing, so the next get meets the end again (the
//                end-of-input value is never "un-got").
//   heldEnd      the end of the bytes a caller holds across output
//                routines (see Hold); null when none are held or the
//                hold was dropped.
//   filled       bytes the last refill put into the buffer; 0 after a
//                reposition outside the buffered bytes and at the end.
//                The buffer has kReadPad bytes more than its capacity, and
//                each refill zeroes the kReadPad bytes after those it
//                filled (see kReadPad).
//   bufferStart  stream offset of the buffer's first byte.
//   stopped      set by ReaderStop (a close from inside a routine): every
//                get meets the end of input, a reposition stays there, and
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
    const uint8_t* heldEnd;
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

// While bytes are buffered, the kReadPad bytes just past them are 0x00: a
// fast path may look up to that far past any buffered byte without a
// bounds test, and meets there a byte that ends a run of plain text and is
// no continuation byte, so it neither takes a byte that is not buffered
// nor completes a sequence with one. The buffered bytes themselves are
// always bounded by `limit`; the pad is never handed out.
constexpr uint32_t kReadPad = 32;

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

// The operations over the buffered bytes that the fast paths of the
// fields layer use in place of gets.

// How many bytes are buffered and not got yet; -1 once the input has
// ended (so every test for "at least k" fails then).
inline int32_t Buffered(const StreamReader* r) noexcept {
    return static_cast<int32_t>(r->limit - r->cursor);
}

// Whether a get has met the end of input (and nothing moved the reader
// since).
inline bool InputEnded(const StreamReader* r) noexcept { return r->cursor > r->limit; }

// Whether ReaderStop ended this reader: a caller that hands out several
// characters of one sequence stops after the routine that stopped it.
inline bool ReaderStopped(const StreamReader* r) noexcept { return r->stopped; }

// The next Buffered(r) bytes, to look at without getting them.
inline const uint8_t* Ahead(const StreamReader* r) noexcept { return r->cursor; }

// Takes the next k bytes as gets would; 0 <= k <= Buffered(r).
inline void Advance(StreamReader* r, int32_t k) noexcept { r->cursor += k; }

// The same up to `to`, a byte of Ahead(r) or just past the last of them:
// for a caller that walks the bytes with its own pointer and has handed
// out those before `to`.
inline void AdvanceTo(StreamReader* r, const uint8_t* to) noexcept { r->cursor = to; }

// A caller that has looked at buffered bytes ahead and hands them out
// across output routines (which may call back into the entry points: a
// seek, a read of the routine's own, a write of the save record) holds
// them first, up to the end of what it looked at, keeps its own cursor in
// a register and stores it into the reader before each routine, and
// after each routine asks whether the hold still stands. Anything that
// moves the reader, makes the buffered bytes stale or changes what the
// next character may be drops it (NoteMoved: every refill, reposition
// and stop, the end of every read, so also of one nested in a routine,
// and a write of the save record, which may turn text output off), and
// the caller then goes on from wherever the reader stands, reading the
// save record afresh. A dropped hold has no end (null), so the test after
// each character is one compare of the caller's cursor with memory: held
// bytes are left past it only while the hold stands.
inline void Hold(StreamReader* r, const uint8_t* end) noexcept { r->heldEnd = end; }
inline bool Holds(const StreamReader* r, const uint8_t* at) noexcept { return at < r->heldEnd; }
inline void NoteMoved(StreamReader* r) noexcept { r->heldEnd = nullptr; }
// Whether the hold up to `end` still stands: nothing dropped it since
// (a dropped hold is null, and every later hold ends with the read that
// made it).
inline bool HeldTo(const StreamReader* r, const uint8_t* end) noexcept { return r->heldEnd == end; }

inline uint32_t Position(const StreamReader* r) noexcept {
    const int32_t buffered = Buffered(r);
    const uint32_t pending = buffered > 0 ? static_cast<uint32_t>(buffered) : 0u;
    return static_cast<uint32_t>(r->bufferStart) + r->filled - pending;
}

// Position for a reader whose input has not ended (InputEnded false, so
// the buffered bytes are not negative): one test fewer.
inline uint32_t PositionInBuffer(const StreamReader* r) noexcept {
    return static_cast<uint32_t>(r->bufferStart) + r->filled - static_cast<uint32_t>(Buffered(r));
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
