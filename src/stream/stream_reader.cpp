// The out-of-line steps of the buffered reader: creation with the buffer
// size option, refill with the 32/64-bit choice, reposition and release.
#include "stream/stream_reader.h"

#include <cstring>

#include "platform/heap.h"
#include "platform/hostutil.h"

namespace ff {

uint32_t BufferCapacity(int32_t optionResult, uint32_t kilobytes) noexcept {
    if (optionResult != 0 || kilobytes == 0) kilobytes = kDefaultBufferKb;
    if (kilobytes > kMaxBufferKb) kilobytes = kMaxBufferKb;
    return kilobytes * 1024u;
}

StreamReader* ReaderCreate(HostStream* stream) noexcept {
    unsigned char area[UT_OPTION_AREA_SIZE] = {};
    uint32_t size = UT_OPTION_AREA_SIZE;
    const int32_t answer = UTGetGlobalOption(FF_OPTION_BUFFER_KB, area, &size);
    uint32_t kilobytes = 0;
    std::memcpy(&kilobytes, area, sizeof kilobytes);
    const uint32_t capacity = BufferCapacity(answer, kilobytes);

    void* block = HeapTake(sizeof(StreamReader));
    if (block == nullptr) return nullptr;
    void* buffer = HeapTake(capacity + kReadPad);
    if (buffer == nullptr) {
        HeapRelease(block);
        return nullptr;
    }
    auto* r = static_cast<StreamReader*>(block);
    r->allocBlock = block;
    r->buffer = static_cast<uint8_t*>(buffer);
    r->stream = stream;
    r->capacity = capacity;
    r->bufferStart = 0;
    r->filled = 0;
    r->heldEnd = nullptr;
    r->cursor = r->buffer;
    r->limit = r->buffer;
    r->stopped = false;
    return r;
}

namespace {

// Meets the end of input: nothing buffered, and a push-back keeps the
// reader there (see the note on `limit` in the header).
uint16_t AtEnd(StreamReader* r) noexcept {
    r->filled = 0;
    r->limit = r->buffer;
    r->cursor = r->buffer + 1;
    return kEndOfInput;
}

// Brings the host stream to bufferStart: tell first, seek only when it
// stands elsewhere. Result: false when the seek failed.
bool StreamToBufferStart(StreamReader* r) noexcept {
    HostStream* s = r->stream;
    const bool wide = s->GetInfo != nullptr && s->GetInfo(s, FF_STREAM_INFO_64BIT, 0) == 0 &&
                      s->Seek64 != nullptr && s->Tell64 != nullptr;
    if (wide) {
        int64_t told = 0;
        s->Tell64(s, &told);
        return told == r->bufferStart || s->Seek64(s, 0, r->bufferStart) == 0;
    }
    uint32_t told = 0;
    s->Tell(s, &told);
    return static_cast<int64_t>(told) == r->bufferStart ||
           s->Seek(s, 0, static_cast<uint32_t>(r->bufferStart)) == 0;
}

}  // namespace

uint16_t ReaderRefill(StreamReader* r) noexcept {
    NoteMoved(r);
    r->bufferStart += r->filled;
    r->filled = 0;
    if (r->bufferStart >= kOffsetLimit || r->stopped) return AtEnd(r);
    // The host's stream operations may stop the reader (a close from
    // inside them): what they delivered is then not used.
    if (!StreamToBufferStart(r) || r->stopped) return AtEnd(r);

    uint32_t got = 0;
    HostStream* s = r->stream;
    if (s->Read(s, r->buffer, r->capacity, &got) != 0) got = 0;
    if (r->stopped) return AtEnd(r);
    // A host that reports more than it was asked for would make the reader
    // run past its buffer; bytes at or past 2^31 are never delivered.
    if (got > r->capacity) got = r->capacity;
    const int64_t room = kOffsetLimit - r->bufferStart;
    if (static_cast<int64_t>(got) > room) got = static_cast<uint32_t>(room);
    if (got == 0) return AtEnd(r);

    std::memset(r->buffer + got, 0, kReadPad);
    r->filled = got;
    r->limit = r->buffer + got;
    r->cursor = r->buffer + 1;
    return r->buffer[0];
}

int32_t ReaderReposition(StreamReader* r, uint32_t target) noexcept {
    NoteMoved(r);
    if (r->stopped) {  // stays at the end; the host's stream is not called
        AtEnd(r);
        return 0;
    }
    const int64_t wide = target;
    if (r->bufferStart <= wide && wide < r->bufferStart + r->filled) {
        const uint32_t offset = static_cast<uint32_t>(wide - r->bufferStart);
        r->cursor = r->buffer + offset;
        return 0;
    }
    r->filled = 0;
    r->cursor = r->buffer;
    r->limit = r->buffer;
    r->bufferStart = wide;
    HostStream* s = r->stream;
    return s->Seek(s, 0, target);
}

void ReaderStop(StreamReader* r) noexcept {
    r->stopped = true;
    AtEnd(r);
    NoteMoved(r);
}

int32_t ReaderRelease(StreamReader* r) noexcept {
    HeapRelease(r->buffer);  // a reader never exists without its buffer
    return HeapRelease(r->allocBlock);
}

}  // namespace ff
