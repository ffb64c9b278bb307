// Deterministic benchmark corpora: well-formed XML under one root element,
// so that the filter and the XML parsers read exactly the same bytes.
//
//   mail    many messages, a few dozen properties each, ASCII prose bodies
//   utf8    the same shape, bodies in 2- and 3-byte UTF-8 with some emoji
//   markup  dense short fields and paragraphs full of the five entities
//
// Fields are written as <begin_tag type="NAME"/>value<end_tag/>, paragraphs
// as <p>...</p>, one property or paragraph per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

enum class Shape { Mail, Utf8, Markup };

const char* ShapeName(Shape s);

// Writes a corpus of about `bytes` bytes piece by piece (one message at a
// time), for corpora too large to hold: calls `out` with each piece.
void WriteCorpus(Shape shape, size_t bytes, uint64_t seed, void (*out)(const std::string&, void*),
                 void* user);

// About `bytes` bytes (a whole number of messages plus the root's tags),
// the same text for the same shape, size and seed.
std::string MakeCorpus(Shape shape, size_t bytes, uint64_t seed = 0x5eed5eedULL);

}  // namespace bench
