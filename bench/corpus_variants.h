// Mail written with different habits, one habit varied independently of
// the others: how a begin_tag and an end_tag are spelled, how many
// entities there are, the line end, how long property lines and
// paragraphs are, and whether the text is ASCII or mixed UTF-8.
//
// The eight variants form a two-level orthogonal array over the seven
// two-way habits (each pair of habits meets in all four combinations
// twice), with the three entity densities spread over them.
//
// The family f01..f24 draws every habit at random for each corpus (a
// fixed seed, so the same mixes every time), the habits of the variants
// and four more: every line wrapped in <p>...</p>, an XML declaration
// before the root element, about 38 short header fields a message with
// bracketed addresses, and transport headers folded over several lines.
//
// Every variant is well-formed XML, so that the XML parsers read the same
// bytes as the filter: where a writer leaves begin_tag or end_tag open,
// the message closes them after its last property line
// (</end_tag></begin_tag>... innermost first), tags the filter reads over.
#pragma once

#include <string>

#include "corpus.h"
#include "corpus_words.h"

namespace bench {

enum class Entities { None, Addresses, Dense };

struct Habits {
    char quote;             // around the type value: ' or "
    bool beginSelfClosing;  // <begin_tag type='X'/> rather than <begin_tag type='X'>
    bool endSelfClosing;    // <end_tag/> rather than <end_tag>
    Entities entities;      // none; &lt; &gt; around every address; dense everywhere
    bool crlf;              // CR LF line ends rather than LF
    bool longProperties;    // recipient lists and long subjects rather than one short value
    bool shortParagraphs;   // a short <p>...</p> per line rather than long paragraphs
    bool utf8;              // mixed UTF-8 text rather than ASCII
    // Habits of the family only (off in w1..w8, which draw nothing for them):
    bool wrapLines = false;    // every line of a message in <p>...</p>, body lines short
    bool declaration = false;  // <?xml version="1.0" encoding="UTF-8"?> before the root
    bool manyHeaders = false;  // 34-42 short fields, half of them "Name &lt;address&gt;"
    bool folded = false;       // 2-5 transport headers a message, line ends inside the value
};


// The habits of a variant or of a corpus of the family; null for mail,
// utf8 and markup.
const Habits* HabitsOf(Shape shape);

std::string DescribeHabits(const Habits& h);

const char* LineEnd(const Habits& h);

// What comes before the first message: the declaration if the writer
// puts one, the root's start tag, a line end after each.
std::string Prologue(const Habits& h);

// One message as that writer spells it, line end included.
void AppendHabitMessage(std::string& out, words::Rng& rng, const Habits& h);

}  // namespace bench
