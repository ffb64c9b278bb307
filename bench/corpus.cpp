/*
 * Builds test mail as XML text from a seeded generator, message by message. WriteCorpus picks one
 * of two paths: shapes with a Habits record go to AppendHabitMessage, while mail, utf8 and markup
 * are spelled by the helpers here. All helpers append to one string and draw from one Rng, so the
 * order and number of draws decide the text, and an added or moved draw changes everything after
 * it. MakeCorpus collects the same pieces in memory.
 */
#include "corpus.h"

#include <iterator>

#include "corpus_variants.h"
#include "corpus_words.h"

namespace bench {

namespace {

using namespace words;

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
            // Adding 10 keeps month, day and minute at two digits without padding: with draws
            // below their bound, months run 10 to 12 and days 10 to 27.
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
            // The length is drawn once, before the first word: 2 to 6 words.
            for (size_t i = 0, n = 2 + rng.Below(5); i < n; ++i) {
                if (i) out += ' ';
                out += Pick(rng, kAsciiWords);
            }
    }
}

// Both tags are self-closing, so the value is plain text between two empty elements and nothing
// has to be closed later.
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
            // Of 20 outcomes, 0 gives an emoji, 1 to 3 an ASCII word and the other 16 a UTF-8
            // word. Entities appear only in the ASCII branch, after about one word in 40.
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
        // Mail and utf8 share this layout: 24 to 39 fields, then 2 to 7 paragraphs of 30 to 119
        // words.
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
    // Indexed by the enum value, so the order must follow Shape, with one entry for each shape
    // before F01.
    static const char* const kNames[] = {"mail", "utf8", "markup", "w1", "w2", "w3",
                                         "w4",   "w5",   "w6",     "w7", "w8"};
    // Built on the first call and static, so the returned pointers stay valid. Index 9 gives '1'
    // and '0', hence f10; two digits suffice up to 99 corpora.
    static const auto kFamilyNames = [] {
        std::array<std::array<char, 4>, kFamilySize> names{};
        for (size_t i = 0; i < names.size(); ++i)
            names[i] = {'f', static_cast<char>('0' + (i + 1) / 10), static_cast<char>('0' + (i + 1) % 10), 0};
        return names;
    }();
    const auto i = static_cast<size_t>(s);
    if (i < std::size(kNames)) return kNames[i];
    // F01 itself gives 0, hence f01; values past the family give a question mark.
    const size_t f = i - static_cast<size_t>(Shape::F01);
    return f < kFamilyNames.size() ? kFamilyNames[f].data() : "?";
}

// Leaves *shape untouched when no name matches.
bool ShapeByName(const std::string& name, Shape* shape) {
    for (Shape s : kAllShapes) {
        if (name == ShapeName(s)) {
            *shape = s;
            return true;
        }
    }
    return false;
}

std::string ShapeMix(Shape s) {
    // Variants and family are described from their habits, so the switch only sees the first three
    // shapes and its default is markup.
    if (const Habits* h = HabitsOf(s)) return DescribeHabits(*h);
    switch (s) {
        case Shape::Mail:
            return "<begin_tag type=\"X\"/> <end_tag/>, ASCII prose, a few &amp;, LF";
        case Shape::Utf8:
            return "as mail, prose in 2- and 3-byte UTF-8 with some emoji";
        default:
            return "short fields and paragraphs, several to a line, entities everywhere, LF";
    }
}

void WriteCorpus(Shape shape, size_t bytes, uint64_t seed, void (*out)(const std::string&, void*),
                 void* user) {
    // Multiplication binds tighter than the exclusive or, so the seed is mixed with a multiple of
    // the shape's number. The added 1 makes shape 0 change the seed too.
    Rng rng(seed ^ (static_cast<uint64_t>(shape) + 1) * 0x9E3779B97F4A7C15ULL);
    const Habits* habits = HabitsOf(shape);
    const char* eol = habits != nullptr ? LineEnd(*habits) : "\n";
    std::string piece = habits != nullptr ? Prologue(*habits) : std::string("<messages>\n");
    size_t written = 0;
    // Stops once the pending piece would reach the size, and that piece is still written below
    // with the closing tag. With 9000 bytes written, 3000 pending and 10000 asked for, the text
    // ends at 12000 plus the root's end. A size of 0 gives just an empty root.
    while (written + piece.size() < bytes) {
        written += piece.size();
        // The piece is cleared and reused after the call, so a callback that wants to keep the
        // text must copy it.
        out(piece, user);
        piece.clear();
        if (habits != nullptr)
            AppendHabitMessage(piece, rng, *habits);
        else
            AppendMessage(piece, rng, shape);
    }
    piece += "</messages>";
    piece += eol;
    out(piece, user);
}

std::string MakeCorpus(Shape shape, size_t bytes, uint64_t seed) {
    std::string text;
    // Leaves room for the last message overshooting the size; a longer one merely makes the string
    // grow.
    text.reserve(bytes + 8192);
    // The lambda captures nothing, which lets it convert to the plain function pointer; the string
    // travels through the user argument.
    WriteCorpus(
        shape, bytes, seed, [](const std::string& piece, void* t) { *static_cast<std::string*>(t) += piece; },
        &text);
    return text;
}

}  // namespace bench
