/*
 * Builds event lines at a raw pointer: each helper writes its piece and returns the end, where the
 * next one starts. The room is not checked, so the caller must reserve the header's maximum first.
 */
#include "event_lines.h"

#include <charconv>
#include <cstring>

#include "copy_plain.h"

namespace fieldsfilter::output::events {

namespace {

char* Copy(char* at, std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    return at + s.size();
}

// Ten digits hold the largest uint32_t, 4294967295, so to_chars cannot run short.
char* Decimal(char* at, uint32_t value) { return std::to_chars(at, at + 10, value).ptr; }

}  // namespace

char* CharLine(char* at, uint16_t unit, uint32_t glyph) {
    static const char kHex[] = "0123456789ABCDEF";
    at = Copy(at, "char U+");
    at[0] = kHex[(unit >> 12) & 0xF];
    at[1] = kHex[(unit >> 8) & 0xF];
    at[2] = kHex[(unit >> 4) & 0xF];
    at[3] = kHex[unit & 0xF];
    at += 4;
    // With a four-byte glyph the line takes 7 + 4 + 2 + 4 + 1 + 1 = 19 bytes, within kCharLineMax.
    if (glyph != 0) {
        at = PutUtf8(Copy(at, " '"), glyph);
        *at++ = '\'';
    }
    *at++ = '\n';
    return at;
}

char* NumberLine(char* at, std::string_view head, uint32_t value) {
    at = Decimal(Copy(at, head), value);
    *at++ = '\n';
    return at;
}

char* FieldBeginHead(char* at, uint32_t seq, uint32_t id97, uint32_t id49) {
    at = Decimal(Copy(at, "field-begin seq="), seq);
    at = Decimal(Copy(at, " id97="), id97);
    at = Decimal(Copy(at, " id49="), id49);
    return Copy(at, " name=");
}

}  // namespace fieldsfilter::output::events
