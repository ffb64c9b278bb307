#include "corpus.h"

#include "fields/field_table.h"

namespace bench {

namespace {

// xorshift64*: small, fast and the same everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
    uint64_t Next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1DULL;
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

private:
    uint64_t s_;
};

const char* const kAsciiWords[] = {
    "the", "meeting", "is", "moved", "to", "Thursday", "afternoon", "please", "bring",
    "the", "quarterly", "figures", "and", "a", "copy", "of", "last", "report", "we",
    "will", "discuss", "budget", "for", "next", "year", "as", "well", "travel", "plans",
    "thanks", "regards", "lunch", "at", "noon", "in", "room", "twelve", "on", "second",
    "floor", "agenda", "attached", "review", "before", "call", "with", "customer",
    "shipping", "delayed", "by", "two", "days", "because", "weather", "sorry", "about",
    "that", "invoice", "number", "project", "status", "green", "milestone", "reached",
};

// Words of 2- and 3-byte characters: Latin with accents, Greek, Cyrillic,
// Hebrew, CJK, kana; emoji (4 bytes) are mixed in separately.
const char* const kUtf8Words[] = {
    "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\xBC" "ber", "Stra\xC3\x9F" "e", "se\xC3\xB1or",
    "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xD0\xB2\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
    "\xE4\xBC\x9A\xE8\xAD\xB0", "\xE6\x9C\xA8\xE6\x9B\x9C\xE6\x97\xA5",
    "\xE4\xBA\x88\xE7\xAE\x97", "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8",
    "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
    "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
    "\xE2\x82\xAC" "100", "\xE2\x80\x9Cquote\xE2\x80\x9D",
};

const char* const kEmoji[] = {
    "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "\xF0\x9F\x8E\x89", "\xF0\x9F\x93\x85",
};

const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

template <size_t N>
const char* Pick(Rng& rng, const char* const (&list)[N]) {
    return list[rng.Below(N)];
}

const char* FieldName(Rng& rng) {
    const auto& t = ff::kFieldTable;
    return t.rows[rng.Below(t.count)].name;
}

void AppendNumber(std::string& out, uint64_t v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += digits[--n];
}

void AppendValue(std::string& out, Rng& rng) {
    switch (rng.Below(4)) {
        case 0:  // an address
            out += Pick(rng, kAsciiWords);
            out += '.';
            out += Pick(rng, kAsciiWords);
            out += "@example.com";
            break;
        case 1:  // a time stamp
            out += "2026-";
            AppendNumber(out, 10 + rng.Below(3));
            out += '-';
            AppendNumber(out, 10 + rng.Below(18));
            out += " 0";
            AppendNumber(out, rng.Below(10));
            out += ":";
            AppendNumber(out, 10 + rng.Below(50));
            break;
        case 2:
            AppendNumber(out, rng.Next() % 1000000);
            break;
        default:
            for (size_t i = 0, n = 2 + rng.Below(5); i < n; ++i) {
                if (i) out += ' ';
                out += Pick(rng, kAsciiWords);
            }
    }
}

void AppendField(std::string& out, Rng& rng, const char* name) {
    out += "<begin_tag type=\"";
    out += name;
    out += "\"/>";
    AppendValue(out, rng);
    out += "<end_tag/>";
}

void AppendProse(std::string& out, Rng& rng, Shape shape, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        if (i) out += ' ';
        if (shape == Shape::Utf8) {
            const size_t roll = rng.Below(20);
            if (roll == 0)
                out += Pick(rng, kEmoji);
            else if (roll < 4)
                out += Pick(rng, kAsciiWords);
            else
                out += Pick(rng, kUtf8Words);
        } else {
            out += Pick(rng, kAsciiWords);
            if (rng.Below(40) == 0) out += " &amp;";
        }
        if (rng.Below(12) == 0) out += '.';
    }
}

void AppendMessage(std::string& out, Rng& rng, Shape shape) {
    out += "<message>\n";
    if (shape == Shape::Markup) {
        // Short fields and paragraphs, several to a line, entities everywhere.
        for (size_t line = 0, lines = 20 + rng.Below(20); line < lines; ++line) {
            for (size_t k = 0, n = 2 + rng.Below(4); k < n; ++k) {
                if (rng.Below(2) == 0) {
                    out += "<begin_tag type=\"";
                    out += FieldName(rng);
                    out += "\"/>";
                    out += Pick(rng, kAsciiWords);
                    out += Pick(rng, kEntities);
                    out += Pick(rng, kAsciiWords);
                    out += "<end_tag/>";
                } else {
                    out += "<p>";
                    out += Pick(rng, kEntities);
                    out += Pick(rng, kAsciiWords);
                    out += ' ';
                    out += Pick(rng, kEntities);
                    out += Pick(rng, kAsciiWords);
                    out += "</p>";
                }
            }
            out += '\n';
        }
    } else {
        for (size_t i = 0, n = 24 + rng.Below(16); i < n; ++i) {
            AppendField(out, rng, FieldName(rng));
            out += '\n';
        }
        for (size_t i = 0, n = 2 + rng.Below(6); i < n; ++i) {
            out += "<p>";
            AppendProse(out, rng, shape, 30 + rng.Below(90));
            out += "</p>\n";
        }
    }
    out += "</message>\n";
}

}  // namespace

const char* ShapeName(Shape s) {
    switch (s) {
        case Shape::Mail:
            return "mail";
        case Shape::Utf8:
            return "utf8";
        case Shape::Markup:
            return "markup";
    }
    return "?";
}

void WriteCorpus(Shape shape, size_t bytes, uint64_t seed, void (*out)(const std::string&, void*),
                 void* user) {
    Rng rng(seed ^ (static_cast<uint64_t>(shape) + 1) * 0x9E3779B97F4A7C15ULL);
    std::string piece = "<messages>\n";
    size_t written = 0;
    while (written + piece.size() < bytes) {
        written += piece.size();
        out(piece, user);
        piece.clear();
        AppendMessage(piece, rng, shape);
    }
    piece += "</messages>\n";
    out(piece, user);
}

std::string MakeCorpus(Shape shape, size_t bytes, uint64_t seed) {
    std::string text;
    text.reserve(bytes + 8192);
    WriteCorpus(
        shape, bytes, seed, [](const std::string& piece, void* t) { *static_cast<std::string*>(t) += piece; },
        &text);
    return text;
}

}  // namespace bench
