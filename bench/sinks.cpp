/*
 * Provides the callbacks and the input reader that the contenders call. The no-op set keeps the
 * receiving side's cost small, while the counting set tallies calls in a Counts passed as the user
 * pointer. Input is copied out of memory piece by piece, with the position kept in the Source.
 */
#include "sinks.h"

#include <cstring>

namespace bench {

#define BENCH_NOINLINE __attribute__((noinline))

BENCH_NOINLINE void FF_CALL NopChar(uint32_t, void*, void*) {}
BENCH_NOINLINE uint32_t FF_CALL NopBreak(uint32_t, uint32_t, void*, void*) { return 0; }
// Asks for a stop at each paragraph break and lets other breaks pass.
BENCH_NOINLINE uint32_t FF_CALL StopAtParagraph(uint32_t kind, uint32_t, void*, void*) {
    return kind == FF_BREAK_PARAGRAPH ? FF_STOP : 0;
}
BENCH_NOINLINE void FF_CALL NopPair(uint32_t, uint32_t, void*, void*) {}
BENCH_NOINLINE void FF_CALL NopValue(uint32_t, void*, void*) {}
BENCH_NOINLINE void FF_CALL NopFieldBegin(uint32_t, uint32_t, const uint32_t*, void*, void*) {}
BENCH_NOINLINE void FF_CALL NopFieldEnd(uint32_t, uint32_t, void*, void*) {}

BENCH_NOINLINE void NopUnit(uint32_t, void*) {}
BENCH_NOINLINE void NopElement(void*) {}

// The pointer itself is volatile, so every call must load it afresh and the compiler cannot assume
// its target.
UnitSink volatile g_unit = &NopUnit;
ElementSink volatile g_element = &NopElement;

void FF_CALL CountChar(uint32_t, void* c, void*) { ++static_cast<Counts*>(c)->units; }
uint32_t FF_CALL CountBreak(uint32_t kind, uint32_t, void* c, void*) {
    if (kind == FF_BREAK_PARAGRAPH) ++static_cast<Counts*>(c)->paragraphs;
    return 0;
}
void FF_CALL CountFieldBegin(uint32_t, uint32_t, const uint32_t*, void* c, void*) {
    ++static_cast<Counts*>(c)->fieldBegins;
}
void FF_CALL CountFieldEnd(uint32_t, uint32_t, void* c, void*) {
    ++static_cast<Counts*>(c)->fieldEnds;
}
void CountUnit(uint32_t, void* c) { ++static_cast<Counts*>(c)->units; }
void CountElement(void* c) { ++static_cast<Counts*>(c)->elements; }

namespace {

// Returns 0 once the data is used up. With size 10, pos 8 and capacity 4 it copies 2 bytes, then 0
// on the next call. pos must not exceed size, or the unsigned subtraction wraps.
BENCH_NOINLINE size_t ReadMemory(Source* s, uint8_t* buffer, size_t capacity) {
    const size_t left = s->size - s->pos;
    const size_t n = left < capacity ? left : capacity;
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

}  // namespace

ReadFn volatile g_read = &ReadMemory;

}  // namespace bench
