// Deterministic benchmark corpora: well-formed XML under one root element,
// so that the filter and the XML parsers read exactly the same bytes.
//
//   mail    many messages, a few dozen properties each, ASCII prose bodies
//   utf8    the same shape, bodies in 2- and 3-byte UTF-8 with some emoji
//   markup  dense short fields and paragraphs full of the five entities
//
// These three write fields as <begin_tag type="NAME"/>value<end_tag/>,
// paragraphs as <p>...</p>, one property or paragraph per line.
//
//   w1..w8  mail as other writers spell it: each varies the tag forms,
//           the entity density, the line ends, the length of property
//           lines and paragraphs and the script independently of the
//           others (corpus_variants.h has the mix of each).
//
//   f01..f24  a family whose habits, those of the variants and four more,
//           are drawn at random for each corpus from a fixed seed
//           (`fields_bench --list` prints the mix of each).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// The family's corpora are F01 + 0 .. F01 + kFamilySize - 1.
enum class Shape { Mail, Utf8, Markup, W1, W2, W3, W4, W5, W6, W7, W8, F01 };

inline constexpr size_t kFamilySize = 24;

inline constexpr auto kAllShapes = [] {
    std::array<Shape, static_cast<size_t>(Shape::F01) + kFamilySize> all{};
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Shape>(i);
    return all;
}();

const char* ShapeName(Shape s);
// The shape of that name; false when there is none.
bool ShapeByName(const std::string& name, Shape* shape);
// One line saying how the shape's writer spells its mail.
std::string ShapeMix(Shape s);

// Writes a corpus of about `bytes` bytes piece by piece (one message at a
// time), for corpora too large to hold: calls `out` with each piece.
void WriteCorpus(Shape shape, size_t bytes, uint64_t seed, void (*out)(const std::string&, void*),
                 void* user);

// About `bytes` bytes (a whole number of messages plus the root's tags),
// the same text for the same shape, size and seed.
std::string MakeCorpus(Shape shape, size_t bytes, uint64_t seed = 0x5eed5eedULL);

}  // namespace bench
