// What a document is made of, assembled from the log of its calls: the
// fields, the non-empty paragraphs outside fields, and the JSON text the
// reference host writes for it. Texts are spans of the log's text,
// turned into UTF-8 when they are handed out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recording.h"

namespace ffpy {

struct Span {
    uint64_t from, to;  // bytes of the log's text
};

struct FieldText {
    uint32_t seq, id97, id49;
    const char* name;  // from the property table; null when it has no row
    Span text;
};

struct Assembled {
    std::vector<FieldText> fields;
    // Paragraph i of the body is pieces[paragraphs[i]] up to
    // pieces[paragraphs[i + 1]] (the text on either side of a field).
    std::vector<Span> pieces;
    std::vector<size_t> paragraphs;

    size_t BodySize() const { return paragraphs.size(); }
    // The pieces of paragraph i.
    std::pair<const Span*, const Span*> Paragraph(size_t i) const {
        const size_t end = i + 1 < paragraphs.size() ? paragraphs[i + 1] : pieces.size();
        return {pieces.data() + paragraphs[i], pieces.data() + end};
    }
};

// A field runs from its begin to its end, to the next begin, or to the
// end of the document; a paragraph break inside it is a "\n" of its
// text. Outside fields, text collects in a paragraph until a paragraph
// break or the end; empty paragraphs are dropped.
Assembled Assemble(const Log& log);

// The index in ff_properties of the row of `id97`, or -1; its name, or
// null.
int PropertyIndex(uint32_t id97);
const char* PropertyName(uint32_t id97);

// Whether a stretch of log text is UTF-8 as it stands: it holds no
// surrogate half.
bool IsPlain(std::string_view stored);

// Appends a stretch of log text as UTF-8: a high surrogate half followed
// by a low one is joined into its character, any other half becomes
// U+FFFD (as the reference host writes text).
void AppendText(std::string_view stored, std::string& out);

// The document as "fieldsdump -f json" writes it, byte for byte:
// properties (name, or "id97:N", to every value in order of the first
// field), fields, body, in a two-space pretty print, a newline at the end.
std::string ToJson(const Log& log, const Assembled& document);

}  // namespace ffpy
