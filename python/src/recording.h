// One read of a document through the filter, kept as a compact log of
// the calls: the characters of routine 1 and the paragraph breaks in one
// byte string, every other call as a mark at its place in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.h"
#include "library.h"

namespace ffpy {

enum class MarkKind : uint32_t { kFieldBegin, kFieldEnd, kEnd };

struct Mark {
    uint64_t at;  // bytes of text before this call
    MarkKind kind;
    uint32_t a;   // end: the answer; field begin, end: the sequence number
    uint32_t b;   // field begin: id97
    uint32_t c;   // field begin: id49
};

// The text holds each UTF-16 code unit in the UTF-8 form of its value,
// a surrogate half alone in three bytes, so the units come back exactly;
// mostly it is the document's text, a byte per ASCII character. A
// paragraph break is a "\n" (the break routine's answer is always 0);
// the character U+000A is kept in the two bytes C0 8A instead.
struct Log {
    Pod<char> text;
    Pod<Mark> marks;

    size_t size() const { return text.size() + marks.size(); }
    void clear() {
        text.clear();
        marks.clear();
    }
};

// Writes one code unit as a log's text holds it; the bytes written (1-3).
inline size_t EncodeUnit(uint16_t u, char* out) {
    if (u < 0x80 && u != '\n') {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

// The code unit at `p` in a log's text, and the bytes it takes (a "\n"
// is a paragraph break, not a unit).
inline size_t NextUnit(const char* p, uint16_t& u) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        u = b0;
        return 1;
    }
    const auto b1 = static_cast<unsigned char>(p[1]) & 0x3Fu;
    if (b0 < 0xE0) {
        u = static_cast<uint16_t>(((b0 & 0x1Fu) << 6) | b1);
        return 2;
    }
    u = static_cast<uint16_t>(((b0 & 0x0Fu) << 12) | (b1 << 6) | (static_cast<unsigned char>(p[2]) & 0x3Fu));
    return 3;
}

// Reads the whole document on `stream` into `log`, on the calling thread
// (no Python call unless the stream makes one). `full`, when set, is
// called each time the log holds `limit` calls or more, to take them
// away. `bufferKb`: option 112 for this read, 0 to leave it.
// Throws LibraryError when the filter could not be driven to its end.
// `expected`: the input's size when known, to reserve the text at once.
void ReadDocument(const Library& library, HostStream* stream, uint32_t bufferKb, Log& log,
                  size_t limit = SIZE_MAX, const std::function<void(Log&)>& full = {},
                  size_t expected = 0);

}  // namespace ffpy
