// Mail written with different habits, one habit varied independently of
// the others: how a begin_tag and an end_tag are spelled, how many
// entities there are, the line end, how long property lines and
// paragraphs are, and whether the text is ASCII or mixed UTF-8.
//
// The eight variants form a two-level orthogonal array over the seven
// two-way habits (each pair of habits meets in all four combinations
// twice), with the three entity densities spread over them.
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
};

// The habits of a variant; null for mail, utf8 and markup.
const Habits* HabitsOf(Shape shape);

std::string DescribeHabits(const Habits& h);

const char* LineEnd(const Habits& h);

// One message as that writer spells it, line end included.
void AppendHabitMessage(std::string& out, words::Rng& rng, const Habits& h);

}  // namespace bench
