// The markup lexer: tag names, attributes, the rest of a tag, entities.
// Stateless; each operation takes bytes from the reader where its caller
// left it and pushes back at most the one byte just got.
//
// Markup is read on its raw bytes, before any UTF-8 decoding; every test
// is made on the 16-bit value a get returns, so the end of input (0xFFFF)
// never equals a byte. Overlong input is cut, never refused: tag names
// after 30 bytes, attribute names after 45, values after 64, each with
// fixed consumption rules so that a read in slices sees exactly the bytes
// an uninterrupted one does. Names and values are zero-terminated byte
// strings: a 0x00 inside one ends it for every comparison, while the bytes
// after it are still consumed.
//
// Each operation is defined by its byte-by-byte form (gets and
// push-backs). Where that is measurably slow on common markup, one
// buffered form beside it reads the same bytes in the reader's buffer by
// the same rules when all it may take is buffered, and leaves the reader
// exactly where the gets would; near the end of the buffered bytes the
// byte-by-byte form runs instead, from the start of the operation.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fields/load_word.h"
#include "fields/sse2.h"
#include "fields/tag_table.h"
#include "fieldsfilter.h"
#include "stream/stream_reader.h"

namespace ff {

constexpr int kTagNameMax = 30;
constexpr int kAttrNameMax = 45;
constexpr int kAttrValueMax = 64;
constexpr int kAttrNameBuffer = 48;
constexpr int kAttrValueBuffer = 80;

// Blanks in markup: tab, LF, CR and space, nothing else.
constexpr bool IsBlank(uint16_t c) noexcept {
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// The bytes that end a tag name: '>' (which stays), '/' and a blank
// (consumed with the name).
constexpr bool EndsTagName(uint16_t c) noexcept { return c == '>' || c == '/' || IsBlank(c); }

// Of what ends a name, '>' stays in the input, as the end of input does;
// '/' and a blank are consumed with the name.
constexpr bool StaysAfterName(uint16_t c) noexcept { return c == '>' || c == kEndOfInput; }

// The bytes that end an attribute value, or stop it: either quote, '>',
// and '&', which starts an entity.
constexpr bool IsQuote(uint16_t c) noexcept { return c == '\'' || c == '"'; }
constexpr bool StopsValue(uint16_t c) noexcept { return IsQuote(c) || c == '>' || c == '&'; }

// Flags the bytes below 0x40 among the eight at `p` (bit 7 of each such
// byte, in memory order from the low end). The buffered scans of tag
// names and values take eight bytes at a time while none is flagged, and
// look at the first flagged byte alone; a borrow runs only upwards from a
// flagged byte, so the lowest flag is exact.
inline uint64_t BelowAt(const uint8_t* p) noexcept {
    const uint64_t w = LoadLittle64(p);
    constexpr uint64_t kOnes = 0x0101010101010101u;
    return (w - 0x40 * kOnes) & ~w & (0x80 * kOnes);
}

// The offset of the flagged byte that BelowAt found first.
inline int FirstFlagged(uint64_t flags) noexcept { return std::countr_zero(flags) >> 3; }

// The bytes below 0x40 among the 64 at `p`, one bit per byte (bit i for
// p[i]), exact for every byte: the test of BelowAt, for a scan that
// wants the first such byte of a whole value in one step rather than in a
// loop whose end the value's length decides.
inline uint64_t BelowMask64(const uint8_t* p) noexcept {
#if FF_SSE2
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x3F)), v);
        mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(below))} << (16 * part);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (p[i] < 0x40) mask |= uint64_t{1} << i;
    return mask;
#endif
}

// The scans above rest on this: every byte that ends or stops a tag name
// or a value, and 0x00, is below 0x40.
constexpr bool StopBytesBelow0x40() noexcept {
    for (int b = 0x40; b < 256; ++b)
        if (EndsTagName(static_cast<uint16_t>(b)) || StopsValue(static_cast<uint16_t>(b))) return false;
    return true;
}
static_assert(StopBytesBelow0x40(), "BelowAt must flag every stop byte of names and values");

// What a byte is in a value, by one table step: 0 an ordinary byte,
// kValueQuote either quote, kValueStop '>', '&' or 0x00.
enum : uint8_t { kValueQuote = 1, kValueStop = 2 };
struct ValueBytes {
    uint8_t by[256];
};
constexpr ValueBytes MakeValueBytes() noexcept {
    ValueBytes t{};
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<uint16_t>(b);
        t.by[b] = IsQuote(c) ? kValueQuote : StopsValue(c) || c == 0x00 ? kValueStop : 0;
    }
    return t;
}
inline constexpr ValueBytes kValueBytes = MakeValueBytes();

// ReadTag by gets: the definition.
uint32_t ReadTagByteByByte(StreamReader* r, const ProcSaveData* save) noexcept;

// The most ReadTag gets is a '/' and 30 name characters (the byte after
// them is not got). Its buffered form reads whole words, up to 7 bytes
// past that.
constexpr int32_t kTagScanBytes = 1 + kTagNameMax + 7;

namespace known_tag {

// The word LoadLittle64 reads from the bytes of `s` from `from` on, up to
// its `n`th, and the mask of those bytes in it.
constexpr uint64_t WordOf(const char* s, size_t from, size_t n) noexcept {
    uint64_t w = 0;
    for (size_t i = from + 8 < n ? from + 8 : n; i-- > from;) w = (w << 8) | static_cast<uint8_t>(s[i]);
    return w;
}
constexpr uint64_t MaskOf(size_t from, size_t n) noexcept {
    return n - from >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * (n - from))) - 1;
}

// EndsTagName for a byte, by one table step.
struct NameEnds {
    bool by[256];
};
constexpr NameEnds MakeNameEnds() noexcept {
    NameEnds t{};
    for (int b = 0; b < 256; ++b) t.by[b] = EndsTagName(static_cast<uint16_t>(b));
    return t;
}
inline constexpr NameEnds kNameEnds = MakeNameEnds();

// Whether the bytes at `name` are slot S of table T followed by a byte
// that ends a name: a word compare per eight bytes of the name, the
// words compile-time constants.
template <uint16_t T, uint16_t S>
constexpr bool At(const uint8_t* name) noexcept {
    constexpr const char* s = kTagTables[T].slots[S].name;
    constexpr size_t n = NameLength(s);
    static_assert(n > 0 && n <= kTagNameMax, "a tag name has 1 to 30 bytes");
    static_assert(
        [] {
            for (size_t i = 0; i < n; ++i)
                if (EndsTagName(static_cast<uint8_t>(s[i]))) return false;
            return true;
        }(),
        "a tag name holds no byte that ends a name");
    for (size_t from = 0; from < n; from += 8)
        if ((LoadLittle64(name + from) & MaskOf(from, n)) != WordOf(s, from, n)) return false;
    return kNameEnds.by[name[n]];
}

// When the name at `name` is slot S, whole: the reader past it (and past
// the '/' or blank that ended it, not a '>'), its code with the flags in
// *tag, and true.
template <uint16_t T, uint16_t S>
inline bool Take(StreamReader* r, const uint8_t* name, uint32_t closing, uint32_t* tag) noexcept {
    if (!At<T, S>(name)) return false;
    constexpr size_t n = NameLength(kTagTables[T].slots[S].name);
    const uint8_t ended = name[n];
    AdvanceTo(r, name + n + (StaysAfterName(ended) ? 0 : 1));
    *tag = static_cast<uint32_t>(kTagTables[T].slots[S].code) | closing | (ended == '/' ? uint32_t{kTagSlash} : 0u);
    return true;
}

template <uint16_t T, uint16_t... S>
inline bool Take([[maybe_unused]] StreamReader* r, [[maybe_unused]] const uint8_t* name,
                 [[maybe_unused]] uint32_t closing, [[maybe_unused]] uint32_t* tag,
                 std::integer_sequence<uint16_t, S...>) noexcept {
    return (Take<T, S>(r, name, closing, tag) || ...);
}

// The slot of table T whose name At finds at `name`, or -1: what Take
// tests, in its order, for the check of lexer.cpp.
template <uint16_t T, uint16_t... S>
constexpr int SlotAt([[maybe_unused]] const uint8_t* name, std::integer_sequence<uint16_t, S...>) noexcept {
    int slot = -1;
    (void)(((At<T, S>(name) && (slot = S, true))) || ...);
    return slot;
}

// The most bytes Take reads after the '<': a '/', the words of the
// longest name and the byte after it.
constexpr int32_t MostTakeReads() noexcept {
    int32_t most = 0;
    for (const TagTable& t : kTagTables)
        for (uint16_t s = 0; s < t.count; ++s) {
            const int32_t n = static_cast<int32_t>(NameLength(t.slots[s].name));
            const int32_t words = (n + 7) / 8 * 8;
            const int32_t reads = 1 + (words > n + 1 ? words : n + 1);
            if (reads > most) most = reads;
        }
    return most;
}

// Take for the names of table `index`, in slot order.
inline bool Take(uint16_t index, StreamReader* r, const uint8_t* name, uint32_t closing, uint32_t* tag) noexcept {
    static_assert(kTagTableCount == 2, "one case per table");
    if (index == 0) return Take<0>(r, name, closing, tag, std::make_integer_sequence<uint16_t, kTagTables[0].count>{});
    if (index == 1) return Take<1>(r, name, closing, tag, std::make_integer_sequence<uint16_t, kTagTables[1].count>{});
    return false;
}

inline constexpr int32_t kKnownTagBytes = MostTakeReads();

}  // namespace known_tag

// ReadTag for a name that is not one of the table's, scanned and looked
// up over buffered bytes when kTagScanBytes are buffered, by gets
// otherwise.
uint32_t ReadOtherTagBuffered(StreamReader* r, const ProcSaveData* save) noexcept;

// ReadTag over buffered bytes (kKnownTagBytes of them), with where it
// left the reader (Position) in *position. The names of the tag table in
// force are told first, whole with the byte that ends them, by a word
// compare (the content's tags are nearly all of them); any other name is
// scanned and looked up; scanning every name costs clearly more on
// markup-heavy text (figures in docs/performance.md, "Where the fields
// layer's fast paths pay"). A known name leaves the reader inside the
// buffered bytes, so its position needs no test for the end of input.
inline uint32_t ReadTagBuffered(StreamReader* r, const ProcSaveData* save, uint32_t* position) noexcept {
    const uint8_t* const start = Ahead(r);
    const uint32_t closing = start[0] == '/' ? uint32_t{kTagClosing} : 0u;
    const uint8_t* const name = start + (closing != 0 ? 1 : 0);
    uint32_t known;
    if (known_tag::Take(save->tagTableIndex, r, name, closing, &known)) {
        *position = PositionInBuffer(r);
        return known;
    }
    const uint32_t other = ReadOtherTagBuffered(r, save);
    *position = Position(r);
    return other;
}

// Called right after a '<': reads the name up to 30 bytes, through a blank
// or '/' that ends it (a '>' or the end of input stays), and classifies it
// against the tag table that save->tagTableIndex selects, read anew on
// every call (the host may write the record back from inside a routine).
// Of the save record the lexer reads that index alone. It takes the
// record rather than the index because the record starts the instance:
// its address is the one the content loop holds anyway, where passing the
// index (or its address) costs the loop a register, measured +0.9%
// instructions on markup (docs/performance.md). Returns the tag code with
// its closing and slash flags, or 0, and stores the reader's Position
// after it in *position.
inline uint32_t ReadTag(StreamReader* r, const ProcSaveData* save, uint32_t* position) noexcept {
    if (Buffered(r) >= known_tag::kKnownTagBytes) return ReadTagBuffered(r, save, position);
    const uint32_t code = ReadTagByteByByte(r, save);
    *position = Position(r);
    return code;
}

// Reads one attribute `name = 'value'` into the two buffers (at least 46
// and 65 bytes). Returns 1 with both stored zero-terminated and, in
// `*valueLength`, the value's length up to its first 0x00 (what strlen
// gives on the stored value); 0 when none was read (the buffers are then
// not to be used). By gets only: attributes other than a begin_tag's
// first "type" are rare.
int ReadAttribute(char* name, char* value, StreamReader* r, size_t* valueLength) noexcept;

// ReadAttribute's one buffered form, for the attribute almost every
// begin_tag starts with: when the buffered bytes at the reader are
// `type=`, a quote, a value of fewer than 64 bytes with no '>', '&' or
// 0x00, and a quote, stores where the value starts and its length, and
// moves the reader past the closing quote; exactly what ReadAttribute
// would consume, store and report for them. Returns false for any other
// bytes (or when the closing quote is not buffered), the reader
// untouched: ReadAttribute then reads them. Property names are letters
// and '_', so the value is mostly scanned eight bytes at a time.
// Reading these by ReadAttribute's gets instead costs a third or more
// of the instructions on mail and markup (docs/performance.md, "Where
// the fields layer's fast paths pay").
bool ReadTypeInPlace(StreamReader* r, const char** value, size_t* length) noexcept;

// SkipToTagEnd when the '>' is not among the next two bytes (or they are
// not buffered): the buffered bytes are searched, then gets go on.
void SkipToTagEndRest(StreamReader* r) noexcept;

// Consumes through the next '>', or up to the end of input. Mostly the
// '>' is the next byte or the one after ("/>"), which are taken here.
inline void SkipToTagEnd(StreamReader* r) noexcept {
    const uint8_t* const p = Ahead(r);
    if (Buffered(r) >= 2) {
        if (p[0] == '>') return Advance(r, 1);
        if (p[1] == '>') return Advance(r, 2);
    }
    SkipToTagEndRest(r);
}

// DecodeEntity by gets, wherever the reader stands: the definition.
uint16_t DecodeEntityByteByByte(StreamReader* r) noexcept;

// The five entities: the text after the '&' and the character it gives.
// This list is the one statement of the rule; both forms of DecodeEntity
// read the steps made from it.
struct Entity {
    const char* text;
    uint8_t character;
};
inline constexpr Entity kEntities[] = {
    {"amp;", '&'}, {"apos;", '\''}, {"gt;", '>'}, {"lt;", '<'}, {"quot;", '"'},
};

// An entity is told by its first byte and then consumed unread, its
// length counted from that byte. Where two share their first byte
// ("amp;", "apos;"), the second byte tells the one listed first (the
// "m" of "amp;"), and any other byte gives the other. Every other first
// byte is the character itself, alone.
struct EntityStep {
    uint8_t character;
    uint8_t length;
};

constexpr uint8_t EntityLength(const Entity& e) noexcept { return static_cast<uint8_t>(NameLength(e.text)); }

// The entity told by its second byte: the first of a pair that share
// their first byte.
constexpr const Entity& TwinOfEntities() noexcept {
    for (const Entity& e : kEntities)
        for (const Entity& f : kEntities)
            if (&e < &f && e.text[0] == f.text[0]) return e;
    return kEntities[0];
}
inline constexpr const Entity& kEntityTwin = TwinOfEntities();
inline constexpr uint8_t kEntityTwinFirst = static_cast<uint8_t>(kEntityTwin.text[0]);
inline constexpr uint8_t kEntityTwinSecond = static_cast<uint8_t>(kEntityTwin.text[1]);
inline constexpr EntityStep kEntityTwinStep = {kEntityTwin.character, EntityLength(kEntityTwin)};

// Indexed by the first byte; the second half, by the first byte plus 256
// when the second byte is the twin's, differs only at the twin's first
// byte, so that one load tells every entity.
constexpr auto MakeEntitySteps() noexcept {
    struct Steps {
        EntityStep by[512];
    } t{};
    for (int b = 0; b < 256; ++b) t.by[b] = {static_cast<uint8_t>(b), 1};
    for (const Entity& e : kEntities)
        if (&e != &kEntityTwin) t.by[static_cast<uint8_t>(e.text[0])] = {e.character, EntityLength(e)};
    for (int b = 0; b < 256; ++b) t.by[256 + b] = t.by[b];
    t.by[256 + kEntityTwinFirst] = kEntityTwinStep;
    return t;
}

inline constexpr auto kEntitySteps = MakeEntitySteps();

// The rule above has room for one pair that shares a first byte, and no
// more; the twin's second byte is no byte its partner has there.
constexpr bool EntitiesFitTheSteps() noexcept {
    int pairs = 0;
    for (const Entity& e : kEntities) {
        if (EntityLength(e) < 2) return false;
        for (const Entity& f : kEntities)
            if (&e < &f && e.text[0] == f.text[0]) {
                ++pairs;
                if (e.text[1] == f.text[1]) return false;
            }
    }
    return pairs <= 1;
}
static_assert(EntitiesFitTheSteps(), "entities are told by their first byte, one pair by the second");

// The most DecodeEntity gets: the longest entity.
constexpr int32_t MostEntityGets() noexcept {
    int32_t most = 0;
    for (const Entity& e : kEntities)
        if (EntityLength(e) > most) most = EntityLength(e);
    return most;
}
constexpr int32_t kEntityMostGets = MostEntityGets();

// The entity whose text starts at p, with at least kEntityMostGets bytes
// there to look at: its character and the bytes it takes. One table step
// and no branch on the kind of entity.
inline EntityStep EntityAt(const uint8_t* p) noexcept {
    const bool twinSecond = p[1] == kEntityTwinSecond;
    return kEntitySteps.by[p[0] | static_cast<unsigned>(twinSecond) << 8];
}

// Called right after an '&': consumes the entity and returns its
// character; an unknown one gives the character after the '&' (0xFFFF at
// the end of input).
inline uint16_t DecodeEntity(StreamReader* r) noexcept {
    if (Buffered(r) < kEntityMostGets) return DecodeEntityByteByByte(r);
    const EntityStep entity = EntityAt(Ahead(r));
    Advance(r, entity.length);
    return entity.character;
}

}  // namespace ff
