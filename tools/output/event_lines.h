// The lines of the events format, written by hand into a buffer that has
// room for them. Formatting each line with snprintf cost most of the
// format's time; these write the same bytes (tests/tool compares them with
// the snprintf forms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "out_buffer.h"

namespace fieldsfilter::output::events {

// The most bytes CharLine writes.
constexpr size_t kCharLineMax = 20;
// The most bytes NumberLine writes, beyond its head.
constexpr size_t kNumberMax = 11;
// The most bytes FieldBeginHead writes.
constexpr size_t kFieldBeginHeadMax = 16 + 6 + 6 + 6 + 3 * 10;

// "char U+XXXX" (the code unit in four upper-case hex digits), then, when
// `glyph` is not 0, " 'G'" with G the glyph in UTF-8; then a newline.
// Returns the end of what it wrote.
char* CharLine(char* at, uint16_t unit, uint32_t glyph);

// `head`, `value` in decimal, a newline.
char* NumberLine(char* at, std::string_view head, uint32_t value);

// "field-begin seq=S id97=A id49=B name=", without the name.
char* FieldBeginHead(char* at, uint32_t seq, uint32_t id97, uint32_t id49);

// The events writer's line of one event, newline included, into `out`:
// what the writer writes for it (events_writer.cpp). A character's glyph
// is given (0: none), as the writer works it out from the units before
// it; a field's name too (none: "?"), as the writer takes it from the
// property table.
void WriteChar(OutBuffer& out, uint16_t unit, uint32_t glyph);
void WriteParagraph(OutBuffer& out, uint32_t answer);
void WriteFieldBegin(OutBuffer& out, uint32_t seq, uint32_t id97, uint32_t id49, std::optional<std::string_view> name);
void WriteFieldEnd(OutBuffer& out, uint32_t seq);
void WriteEnd(OutBuffer& out, uint32_t answer);

}  // namespace fieldsfilter::output::events
