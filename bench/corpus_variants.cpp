#include "corpus_variants.h"

#include <algorithm>
#include <array>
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

// name.name@example.com, or "Name <address>" where the writer escapes
// (and always in the family's many short headers).
void AppendAddress(std::string& out, Rng& rng, const Habits& h) {
    const bool bracketed = h.entities != Entities::None || h.manyHeaders;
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
    // Many short headers: half of them From, To, Cc, Reply-To and the like.
    if (h.manyHeaders && rng.Below(2) == 0) {
        AppendAddress(out, rng, h);
        return;
    }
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

// A transport header as a relay writes it: "from HOST by HOST with ESMTP
// id N;" and the recipient and the date on continuation lines, so that
// line ends fall inside the field's value.
void AppendTransportValue(std::string& out, Rng& rng, const Habits& h) {
    const char* eol = LineEnd(h);
    out += "from ";
    out += Pick(rng, kAsciiWords);
    out += ".example.com by mx";
    AppendNumber(out, rng.Below(10));
    out += ".example.net with ESMTP id ";
    AppendNumber(out, rng.Next() % 100000000);
    out += ';';
    out += eol;
    out += "\tfor ";
    out += h.entities != Entities::None || h.manyHeaders ? "&lt;" : "";
    out += Pick(rng, kAsciiWords);
    out += '.';
    out += Pick(rng, kAsciiWords);
    out += "@example.com";
    out += h.entities != Entities::None || h.manyHeaders ? "&gt;;" : ";";
    out += eol;
    out += "\tThu, ";
    AppendNumber(out, 10 + rng.Below(18));
    out += " Dec 2026 0";
    AppendNumber(out, rng.Below(10));
    out += ':';
    AppendNumber(out, 10 + rng.Below(50));
    out += ":00 +0000";
}

void AppendField(std::string& out, Rng& rng, const Habits& h, bool transport) {
    out += "<begin_tag type=";
    out += h.quote;
    out += FieldName(rng);
    out += h.quote;
    out += h.beginSelfClosing ? "/>" : ">";
    if (transport)
        AppendTransportValue(out, rng, h);
    else if (h.longProperties)
        AppendLongValue(out, rng, h);
    else
        AppendShortValue(out, rng, h);
    out += h.endSelfClosing ? "<end_tag/>" : "<end_tag>";
}

// The closing tags that make open begin_tags and end_tags well-formed
// XML: each field nests the ones after it. Nothing when both are
// self-closing.
void AppendClosers(std::string& out, const Habits& h, size_t fields) {
    if (h.beginSelfClosing && h.endSelfClosing) return;
    for (size_t i = 0; i < fields; ++i) {
        if (!h.endSelfClosing) out += "</end_tag>";
        if (!h.beginSelfClosing) out += "</begin_tag>";
    }
}

// Body text as a writer that wraps every line: lines of 6-14 words, each
// <p>...</p>, and an empty <p></p> line after the paragraph.
void AppendWrappedParagraph(std::string& out, Rng& rng, const Habits& h, size_t words) {
    const char* eol = LineEnd(h);
    while (words > 0) {
        const size_t n = std::min<size_t>(words, 6 + rng.Below(9));
        out += "<p>";
        AppendWords(out, rng, h, n);
        out += "</p>";
        out += eol;
        words -= n;
    }
    out += "<p></p>";
    out += eol;
}

// The family: every habit drawn for each corpus, the tag forms, entities,
// line end, paragraphs, script, wrapping, declaration and folding each
// with even chances, the property lines short, long or many short ones.
const std::array<Habits, kFamilySize>& Family() {
    static const auto family = [] {
        std::array<Habits, kFamilySize> f{};
        Rng rng(0xFA417E5ULL);
        auto coin = [&rng] { return rng.Below(2) == 1; };
        for (Habits& h : f) {
            h.quote = coin() ? '"' : '\'';
            h.beginSelfClosing = coin();
            h.endSelfClosing = coin();
            h.entities = static_cast<Entities>(rng.Below(3));
            h.crlf = coin();
            const size_t lines = rng.Below(3);
            h.longProperties = lines == 1;
            h.manyHeaders = lines == 2;
            h.shortParagraphs = coin();
            h.utf8 = coin();
            h.wrapLines = coin();
            h.declaration = coin();
            h.folded = coin();
        }
        return f;
    }();
    return family;
}

}  // namespace

const Habits* HabitsOf(Shape shape) {
    const auto i = static_cast<size_t>(shape) - static_cast<size_t>(Shape::W1);
    if (i < std::size(kVariants)) return &kVariants[i];
    const auto f = static_cast<size_t>(shape) - static_cast<size_t>(Shape::F01);
    return f < kFamilySize ? &Family()[f] : nullptr;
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
    d += h.manyHeaders      ? ", many short headers"
         : h.longProperties ? ", long property lines"
                            : ", short property lines";
    d += h.shortParagraphs ? ", short paragraphs" : ", long paragraphs";
    d += h.utf8 ? ", mixed UTF-8" : ", ASCII";
    if (h.wrapLines) d += ", lines in <p>";
    if (h.declaration) d += ", XML declaration";
    if (h.folded) d += ", folded transport headers";
    return d;
}

const char* LineEnd(const Habits& h) { return h.crlf ? "\r\n" : "\n"; }

std::string Prologue(const Habits& h) {
    std::string p;
    if (h.declaration) {
        p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        p += LineEnd(h);
    }
    p += "<messages>";
    p += LineEnd(h);
    return p;
}

void AppendHabitMessage(std::string& out, Rng& rng, const Habits& h) {
    const char* eol = LineEnd(h);
    out += "<message>";
    out += eol;
    const size_t fields = h.manyHeaders      ? 34 + rng.Below(9)
                          : h.longProperties ? 12 + rng.Below(12)
                                             : 24 + rng.Below(16);
    const size_t transport = h.folded ? 2 + rng.Below(4) : 0;
    // A writer that wraps lines closes each line's open tags inside it.
    for (size_t i = 0; i < fields; ++i) {
        if (h.wrapLines) out += "<p>";
        AppendField(out, rng, h, i < transport);
        if (h.wrapLines) {
            AppendClosers(out, h, 1);
            out += "</p>";
        }
        out += eol;
    }
    if (!h.wrapLines && !(h.beginSelfClosing && h.endSelfClosing)) {
        AppendClosers(out, h, fields);
        out += eol;
    }
    const size_t paragraphs = h.shortParagraphs ? 10 + rng.Below(20) : 2 + rng.Below(6);
    for (size_t i = 0; i < paragraphs; ++i) {
        const size_t words = h.shortParagraphs ? 3 + rng.Below(10) : 30 + rng.Below(90);
        if (h.wrapLines) {
            AppendWrappedParagraph(out, rng, h, words);
            continue;
        }
        out += "<p>";
        AppendWords(out, rng, h, words);
        out += "</p>";
        out += eol;
    }
    out += "</message>";
    out += eol;
}

}  // namespace bench
