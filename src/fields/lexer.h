// The markup lexer: tag names, attributes, the rest of a tag, entities.
// Stateless; each operation takes bytes from the reader where its caller
// left it and pushes back at most the one byte just got.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fieldsfilter.h"
#include "stream/stream_reader.h"

namespace ff {

constexpr int kTagNameMax = 30;
constexpr int kAttrNameMax = 45;
constexpr int kAttrValueMax = 64;
constexpr int kAttrNameBuffer = 48;
constexpr int kAttrValueBuffer = 80;

// Blanks in markup: tab, LF, CR and space, nothing else.
constexpr bool IsBlank(uint16_t c) noexcept {
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// Called right after a '<': reads the name and classifies it against the
// table that proc's tagTableIndex selects (read anew on every call).
// Returns the tag code with its closing and slash flags, or 0.
uint32_t ReadTag(StreamReader* r, const FilterProc* proc) noexcept;

// Reads one attribute `name = 'value'` into the two buffers (at least 46
// and 65 bytes). Returns 1 with both stored zero-terminated, 0 when none
// was read (the buffers are then not to be used).
int ReadAttribute(char* name, char* value, StreamReader* r) noexcept;

// The same, and on 1 also stores in `*valueLength` the value's length up
// to its first 0x00 (what strlen gives on the stored value).
int ReadAttribute(char* name, char* value, StreamReader* r, size_t* valueLength) noexcept;

// The common first attribute of a "begin_tag", read in place: when the
// buffered bytes at the reader are `type=`, a quote, a value of fewer
// than 64 bytes none below 0x40, and a quote, stores where the value
// starts and its length, and moves the reader past the closing quote;
// exactly what ReadAttribute would consume, store and report for them.
// Returns false for any other bytes (or too few buffered), the reader
// untouched: ReadAttribute then reads them.
bool ReadTypeInPlace(StreamReader* r, const char** value, size_t* length) noexcept;

// SkipToTagEnd past its first byte.
void SkipToTagEndRest(StreamReader* r) noexcept;

// Consumes through the next '>', or up to the end of input. Mostly the
// '>' is the next byte or the one after ("/>"), which are taken here.
inline void SkipToTagEnd(StreamReader* r) noexcept {
    const uint8_t* const p = r->cursor;
    if (r->limit - p >= 2) {
        if (p[0] == '>') {
            r->cursor = p + 1;
            return;
        }
        if (p[1] == '>') {
            r->cursor = p + 2;
            return;
        }
    }
    SkipToTagEndRest(r);
}

// DecodeEntity by gets, wherever the reader stands.
uint16_t DecodeEntityByteByByte(StreamReader* r) noexcept;

// What an entity gives and how many bytes after the '&' it consumes, by
// its first byte: "gt;" and "lt;" 3, "quot;" 5, "apos;" 5 (and "amp;" 4,
// told from it by the second byte); any other byte is the character
// itself, alone. The rest of the entity is consumed unread.
struct EntityStep {
    uint8_t character;
    uint8_t length;
};

constexpr auto MakeEntitySteps() noexcept {
    struct Steps {
        EntityStep by[256];
    } t{};
    for (int b = 0; b < 256; ++b) t.by[b] = {static_cast<uint8_t>(b), 1};
    t.by['g'] = {'>', 3};
    t.by['l'] = {'<', 3};
    t.by['q'] = {'"', 5};
    t.by['a'] = {'\'', 5};
    return t;
}

inline constexpr auto kEntitySteps = MakeEntitySteps();

// The most DecodeEntity gets: "apos;" or "quot;".
constexpr int32_t kEntityMostGets = 5;

// Called right after an '&': consumes the entity and returns its
// character; an unknown one gives the character after the '&' (0xFFFF at
// the end of input). With all it may get buffered, one table step and no
// branch on the kind of entity.
inline uint16_t DecodeEntity(StreamReader* r) noexcept {
    if (Buffered(r) < kEntityMostGets) return DecodeEntityByteByByte(r);
    const uint8_t* const p = r->cursor;
    const EntityStep step = kEntitySteps.by[p[0]];
    const bool amp = p[0] == 'a' && p[1] == 'm';
    r->cursor = p + (amp ? 4 : step.length);
    return amp ? uint16_t{'&'} : step.character;
}

}  // namespace ff
