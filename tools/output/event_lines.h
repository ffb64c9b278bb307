// The lines of the events format, written by hand into a buffer that has
// room for them. Formatting each line with snprintf cost most of the
// format's time; these write the same bytes (tests/tool compares them with
// the snprintf forms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

}  // namespace fieldsfilter::output::events
