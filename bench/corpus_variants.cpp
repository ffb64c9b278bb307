#include "corpus_variants.h"

#include <iterator>

namespace bench {

namespace {

using namespace words;

// Columns: quote, begin self-closing, end self-closing, entities, CR LF,
// long properties, short paragraphs, UTF-8 (rows of the L8 array).
constexpr Habits kVariants[] = {
    {'\'', false, false, Entities::None, false, false, false, false},      // w1
    {'\'', false, false, Entities::Addresses, true, true, true, true},     // w2
    {'\'', true, true, Entities::Dense, false, false, true, true},         // w3
    {'\'', true, true, Entities::None, true, true, false, false},          // w4
    {'"', false, true, Entities::Addresses, false, true, false, true},     // w5
    {'"', false, true, Entities::Dense, true, false, true, false},         // w6
    {'"', true, false, Entities::None, false, true, true, false},          // w7
    {'"', true, false, Entities::Addresses, true, false, false, true},     // w8
};

// A word of the body or of a value: ASCII, or in mixed text about half
// ASCII, the rest 2- and 3-byte words and an emoji now and then.
const char* Word(Rng& rng, const Habits& h) {
    if (!h.utf8) return Pick(rng, kAsciiWords);
    const size_t roll = rng.Below(20);
    if (roll == 0) return Pick(rng, kEmoji);
    if (roll < 10) return Pick(rng, kAsciiWords);
    return Pick(rng, kUtf8Words);
}

// Dense entities: about one word in four comes with one.
void MaybeEntity(std::string& out, Rng& rng, const Habits& h) {
    if (h.entities == Entities::Dense && rng.Below(4) == 0) out += Pick(rng, kEntities);
}

void AppendWords(std::string& out, Rng& rng, const Habits& h, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        MaybeEntity(out, rng, h);
        out += Word(rng, h);
        if (rng.Below(12) == 0) out += '.';
    }
}

// name.name@example.com, or "Name <address>" where the writer escapes.
void AppendAddress(std::string& out, Rng& rng, const Habits& h) {
    const bool bracketed = h.entities != Entities::None;
    if (bracketed) {
        out += Word(rng, h);
        out += ' ';
        out += Pick(rng, kAsciiWords);
        out += " &lt;";
    }
    out += Pick(rng, kAsciiWords);
    out += '.';
    out += Pick(rng, kAsciiWords);
    out += "@example.com";
    if (bracketed) out += "&gt;";
}

void AppendShortValue(std::string& out, Rng& rng, const Habits& h) {
    switch (rng.Below(4)) {
        case 0:
            AppendAddress(out, rng, h);
            break;
        case 1:
            AppendNumber(out, rng.Next() % 100000);
            break;
        case 2:
            out += "2026-12-";
            AppendNumber(out, 10 + rng.Below(18));
            break;
        default:
            MaybeEntity(out, rng, h);
            out += Word(rng, h);
    }
}

void AppendLongValue(std::string& out, Rng& rng, const Habits& h) {
    if (rng.Below(2) == 0) {  // a list of recipients
        for (size_t i = 0, n = 3 + rng.Below(6); i < n; ++i) {
            if (i) out += ", ";
            AppendAddress(out, rng, h);
        }
    } else {  // a subject or a comment line
        AppendWords(out, rng, h, 8 + rng.Below(12));
    }
}

void AppendField(std::string& out, Rng& rng, const Habits& h) {
    out += "<begin_tag type=";
    out += h.quote;
    out += FieldName(rng);
    out += h.quote;
    out += h.beginSelfClosing ? "/>" : ">";
    if (h.longProperties)
        AppendLongValue(out, rng, h);
    else
        AppendShortValue(out, rng, h);
    out += h.endSelfClosing ? "<end_tag/>" : "<end_tag>";
}

// The closing tags that make open begin_tags and end_tags well-formed
// XML: each field nests the ones after it.
void AppendClosers(std::string& out, const Habits& h, size_t fields) {
    if (h.beginSelfClosing && h.endSelfClosing) return;
    for (size_t i = 0; i < fields; ++i) {
        if (!h.endSelfClosing) out += "</end_tag>";
        if (!h.beginSelfClosing) out += "</begin_tag>";
    }
    out += LineEnd(h);
}

}  // namespace

const Habits* HabitsOf(Shape shape) {
    const auto i = static_cast<size_t>(shape) - static_cast<size_t>(Shape::W1);
    return i < std::size(kVariants) ? &kVariants[i] : nullptr;
}

std::string DescribeHabits(const Habits& h) {
    std::string d = "<begin_tag type=";
    d += h.quote;
    d += 'X';
    d += h.quote;
    d += h.beginSelfClosing ? "/>" : ">";
    d += h.endSelfClosing ? " <end_tag/>" : " <end_tag>";
    d += h.entities == Entities::None        ? ", no entities"
         : h.entities == Entities::Addresses ? ", entities in addresses"
                                             : ", dense entities";
    d += h.crlf ? ", CR LF" : ", LF";
    d += h.longProperties ? ", long property lines" : ", short property lines";
    d += h.shortParagraphs ? ", short paragraphs" : ", long paragraphs";
    d += h.utf8 ? ", mixed UTF-8" : ", ASCII";
    return d;
}

const char* LineEnd(const Habits& h) { return h.crlf ? "\r\n" : "\n"; }

void AppendHabitMessage(std::string& out, Rng& rng, const Habits& h) {
    const char* eol = LineEnd(h);
    out += "<message>";
    out += eol;
    const size_t fields = h.longProperties ? 12 + rng.Below(12) : 24 + rng.Below(16);
    for (size_t i = 0; i < fields; ++i) {
        AppendField(out, rng, h);
        out += eol;
    }
    AppendClosers(out, h, fields);
    const size_t paragraphs = h.shortParagraphs ? 10 + rng.Below(20) : 2 + rng.Below(6);
    for (size_t i = 0; i < paragraphs; ++i) {
        out += "<p>";
        AppendWords(out, rng, h, h.shortParagraphs ? 3 + rng.Below(10) : 30 + rng.Below(90));
        out += "</p>";
        out += eol;
    }
    out += "</message>";
    out += eol;
}

}  // namespace bench
