// The receiving end of every contender, compiled apart so that nothing
// can be inlined into the loops that call it, and reached through
// volatile function pointers so that no call can be proven away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fieldsfilter.h"

namespace bench {

// Host routines for the filter (really called through its routine cells).
void FF_CALL NopChar(uint32_t ch, void* u1, void* u2);
uint32_t FF_CALL NopBreak(uint32_t kind, uint32_t zero, void* u1, void* u2);
uint32_t FF_CALL StopAtParagraph(uint32_t kind, uint32_t zero, void* u1, void* u2);
void FF_CALL NopPair(uint32_t a, uint32_t b, void* u1, void* u2);
void FF_CALL NopValue(uint32_t v, void* u1, void* u2);
void FF_CALL NopFieldBegin(uint32_t marker, uint32_t seq, const uint32_t* id49, void* u1, void* u2);
void FF_CALL NopFieldEnd(uint32_t marker, uint32_t seq, void* u1, void* u2);

// Sinks of the XML parsers and the floor: one call per UTF-16 code unit,
// one per element start and end.
using UnitSink = void (*)(uint32_t unit, void* user);
using ElementSink = void (*)(void* user);
extern UnitSink volatile g_unit;
extern ElementSink volatile g_element;

void NopUnit(uint32_t unit, void* user);
void NopElement(void* user);

// What a contender delivered, for the check that every contender really
// produced the content (not timed).
struct Counts {
    uint64_t units = 0;       // characters / code units
    uint64_t paragraphs = 0;  // paragraph breaks (filter)
    uint64_t elements = 0;    // element starts + ends (parsers)
    uint64_t fieldBegins = 0; // routine 49 (filter)
    uint64_t fieldEnds = 0;   // routine 50 (filter)
};
void FF_CALL CountChar(uint32_t ch, void* counts, void* u2);
uint32_t FF_CALL CountBreak(uint32_t kind, uint32_t zero, void* counts, void* u2);
void FF_CALL CountFieldBegin(uint32_t marker, uint32_t seq, const uint32_t* id49, void* counts,
                             void* u2);
void FF_CALL CountFieldEnd(uint32_t marker, uint32_t seq, void* counts, void* u2);
void CountUnit(uint32_t unit, void* counts);
void CountElement(void* counts);

// A chunked source over bytes in memory: every contender gets its input
// through this call, at most `capacity` bytes at a time.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};
using ReadFn = size_t (*)(Source* s, uint8_t* buffer, size_t capacity);
extern ReadFn volatile g_read;

}  // namespace bench
