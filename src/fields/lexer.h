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
// '>' is the next byte, which is taken here.
inline void SkipToTagEnd(StreamReader* r) noexcept {
    if (r->cursor < r->limit && *r->cursor == '>') {
        ++r->cursor;
        return;
    }
    SkipToTagEndRest(r);
}

// Called right after an '&': consumes the entity and returns its
// character; an unknown one gives the character after the '&' (0xFFFF at
// the end of input).
uint16_t DecodeEntity(StreamReader* r) noexcept;

}  // namespace ff
