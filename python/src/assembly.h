// What a document is made of, assembled from the log of its calls: the
// fields with their text, the non-empty paragraphs outside fields, and
// the JSON text the reference host writes for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recording.h"

namespace ffpy {

struct FieldText {
    uint32_t seq, id97, id49;
    const char* name;  // from the property table; null when it has no row
    std::string text;  // UTF-8
};

struct Assembled {
    std::vector<FieldText> fields;
    std::vector<std::string> body;
};

// A field runs from its begin to its end, to the next begin, or to the
// end of the document; a paragraph break inside it is a "\n" of its
// text. Outside fields, text collects in a paragraph until a paragraph
// break or the end; empty paragraphs are dropped. Surrogate pairs are
// joined; a lone surrogate becomes U+FFFD.
Assembled Assemble(const Log& log);

// The index in ff_properties of the row of `id97`, or -1; its name, or
// null.
int PropertyIndex(uint32_t id97);
const char* PropertyName(uint32_t id97);

// The document as "fieldsdump -f json" writes it, byte for byte:
// properties (name, or "id97:N", to every value in order of the first
// field), fields, body, in a two-space pretty print, a newline at the end.
std::string ToJson(const Assembled& document);

// Appends a code point as UTF-8.
void AppendUtf8(uint32_t c, std::string& out);

// UTF-16 code units to UTF-8: joins surrogate pairs, and writes U+FFFD for
// a lone half.
class Utf8Joiner {
public:
    void Put(uint16_t unit, std::string& out);
    // A high half still waiting becomes U+FFFD.
    void Flush(std::string& out);

private:
    uint16_t high_ = 0;
};

}  // namespace ffpy
