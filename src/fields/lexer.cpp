// The markup lexer.
//
// Design note. A fields file's markup is read on its raw bytes, before any
// UTF-8 decoding; every test is made on the 16-bit value a get returns, so
// the end of input (0xFFFF) never equals a byte. Overlong input is cut,
// never refused: tag names after 30 bytes, attribute names after 45,
// values after 64, each with fixed consumption rules so that a read in
// slices sees exactly the bytes an uninterrupted one does. Names and
// values are zero-terminated byte strings: a 0x00 inside one ends it for
// every comparison, while the bytes after it are still consumed.
//
// Speed. Tag names, attributes, the skip to '>' and entities are read straight
// in the reader's buffer when what they may consume is buffered: a local
// pointer walks the bytes by the same rules as the gets below, and the
// reader's cursor is set once at the end. Near the end of the
// buffered bytes (where a get would refill, or meet the end of input) the
// byte-by-byte path runs instead, from the start of the operation. Either
// way the reader ends up exactly where the gets would leave it.
#include "fields/lexer.h"

#include <bit>
#include <cstring>

#include "fields/load_word.h"
#include "fields/tag_table.h"

namespace ff {

namespace {

// Byte classes of the buffered scans; 0 is an ordinary byte in each.
enum : uint8_t {
    kPlainByte = 0,
    kNameEnd,    // tag name: '>', '/', a blank
    kNameNul,    // tag name: 0x00, ends it for the lookup only
    kAttrBlank,  // attribute name: passed over
    kAttrEquals, // attribute name: ends it
    kAttrStop,   // attribute name: '/' or '>', no attribute
    kValueQuote, // value: either quote ends it
    kValueGt,    // value: '>', no attribute
    kValueAmp,   // value: an entity
    kValueNul,   // value: 0x00, ends it for the lookup only
};

struct ByteClasses {
    uint8_t tagName[256];
    uint8_t attrName[256];
    uint8_t value[256];
};

constexpr ByteClasses MakeByteClasses() noexcept {
    ByteClasses t{};
    for (int b = 0; b < 256; ++b) {
        const uint16_t c = static_cast<uint16_t>(b);
        if (c == '>' || c == '/' || IsBlank(c)) t.tagName[b] = kNameEnd;
        if (c == 0x00) t.tagName[b] = kNameNul;
        if (IsBlank(c)) t.attrName[b] = kAttrBlank;
        if (c == '=') t.attrName[b] = kAttrEquals;
        if (c == '/' || c == '>') t.attrName[b] = kAttrStop;
        if (c == '\'' || c == '"') t.value[b] = kValueQuote;
        if (c == '>') t.value[b] = kValueGt;
        if (c == '&') t.value[b] = kValueAmp;
        if (c == 0x00) t.value[b] = kValueNul;
    }
    return t;
}

constexpr ByteClasses kBytes = MakeByteClasses();

// Moves the reader's cursor forward to `to`, within the buffered bytes or
// just past the last of them.
inline void Consume(StreamReader* r, const uint8_t* to) noexcept { r->cursor = to; }

// Flags the bytes below 0x40 among the eight at `p` (bit 7 of each such
// byte, in memory order from the low end). Every byte that ends a tag
// name or a value, and 0x00, is below 0x40, while the letters and '_' of
// names are not, so a scan takes eight of those at a time. A borrow runs
// only upwards from a flagged byte, so the lowest flag is exact.
inline uint64_t BelowAt(const uint8_t* p) noexcept {
    const uint64_t w = LoadLittle64(p);
    constexpr uint64_t kOnes = 0x0101010101010101u;
    return (w - 0x40 * kOnes) & ~w & (0x80 * kOnes);
}

// The offset of the flagged byte that BelowAt found first.
inline int FirstFlagged(uint64_t flags) noexcept { return std::countr_zero(flags) >> 3; }

// The most ReadTag gets: a '/' and 30 name characters (the byte after
// them is not got). Its scan reads whole words, up to 7 bytes past that.
constexpr int32_t kTagMostGets = 1 + kTagNameMax;
constexpr int32_t kTagScanBytes = kTagMostGets + 7;

// ReadTag over buffered bytes; the caller made sure that kTagScanBytes
// are buffered.
uint32_t ReadTagBuffered(StreamReader* r, const FilterProc* proc) noexcept {
    const uint8_t* p = r->cursor;
    uint32_t flags = 0;
    if (*p == '/') {
        flags = kTagClosing;
        ++p;
    }
    const uint8_t* const name = p;
    const uint8_t* const limit = name + kTagNameMax;
    const uint8_t* nul = nullptr;  // the first 0x00 of the name
    while (p < limit) {
        const uint64_t low = BelowAt(p);
        if (low == 0) {
            p += 8;
            continue;
        }
        p += FirstFlagged(low);
        if (p >= limit) break;
        const uint8_t k = kBytes.tagName[*p];
        if (k == kNameEnd) break;
        if (k == kNameNul && nul == nullptr) nul = p;
        ++p;  // 0x00 or another byte below 0x40 that names may hold
    }
    const uint8_t* end;  // where the name's bytes end
    if (p >= limit) {
        end = p = limit;  // 30 characters; the next is not got
    } else {
        end = p;
        if (*p == '/') flags |= kTagSlash;
        if (*p != '>') ++p;  // a blank or '/' is consumed, '>' stays
    }
    Consume(r, p);
    const size_t length = static_cast<size_t>((nul != nullptr ? nul : end) - name);
    const uint32_t code =
        LookupTag(proc->save.tagTableIndex, reinterpret_cast<const char*>(name), length);
    return code != kTagUnknown ? code | flags : kTagUnknown;
}

// ReadAttribute over buffered bytes: 1 or 0 as ReadAttribute, or
// kNotBuffered when it would get past the buffered bytes or meets an
// entity in the value; the reader is then untouched (the buffers may hold
// anything).
constexpr int kNotBuffered = -1;

int ReadAttributeBuffered(char* name, char* value, size_t& length, StreamReader* r) noexcept {
    if (Buffered(r) <= 0) return kNotBuffered;
    const uint8_t* p = r->cursor;
    const uint8_t* const end = r->limit;

    // Mostly the attribute is "type=" (the tag name took the blank
    // before it): taken whole, with the same result as the loop below.
    if (end - p >= 5 && std::memcmp(p, "type=", 5) == 0) {
        std::memcpy(name, "type", 5);
        p += 5;
    } else {
        int n = 0;
        while (n < kAttrNameMax) {
            if (p == end) return kNotBuffered;
            const uint8_t c = *p++;
            const uint8_t k = kBytes.attrName[c];
            if (k == kPlainByte) {
                name[n++] = static_cast<char>(c);
            } else if (k == kAttrEquals) {
                break;
            } else if (k == kAttrStop) {
                Consume(r, p - 1);  // the '/' or '>' stays
                return 0;
            }  // a blank is passed over
        }
        name[n] = '\0';
    }

    if (p == end) return kNotBuffered;
    const uint8_t quote = *p++;
    if (kBytes.value[quote] != kValueQuote) {
        Consume(r, p);
        return 0;
    }

    const uint8_t* const first = p;
    const uint8_t* const full = first + kAttrValueMax;
    const uint8_t* const limit = end - first > kAttrValueMax ? full : end;
    const uint8_t* nul = nullptr;  // the first 0x00 of the stored bytes
    while (p < limit) {
        if (end - p >= 8) {
            const uint64_t low = BelowAt(p);
            if (low == 0) {
                p += 8;
                continue;
            }
            p += FirstFlagged(low);
            if (p >= limit) break;
        }
        const uint8_t k = kBytes.value[*p];
        if (k != kPlainByte) {
            if (k != kValueNul) break;
            if (nul == nullptr) nul = p;
        }
        ++p;
    }
    if (p > limit) p = limit;
    if (p == limit && p != full) return kNotBuffered;
    if (p != full) {
        const uint8_t k = kBytes.value[*p];
        if (k == kValueAmp) return kNotBuffered;
        if (k == kValueGt) {
            Consume(r, p);  // the '>' stays
            return 0;
        }
        // A quote: the value is whole.
        const size_t m = static_cast<size_t>(p - first);
        if (end - first >= kAttrValueMax)
            std::memcpy(value, first, kAttrValueMax);  // a fixed size copies inline
        else
            std::memcpy(value, first, m);
        value[m] = '\0';
        length = static_cast<size_t>((nul != nullptr ? nul : p) - first);
        Consume(r, p + 1);
        return 1;
    }

    // 64 characters stored; the rest runs through the next quote, or up to
    // a '>', which stays.
    std::memcpy(value, first, kAttrValueMax);
    value[kAttrValueMax] = '\0';
    length = static_cast<size_t>((nul != nullptr ? nul : full) - first);
    for (;; ++p) {
        if (p == end) return kNotBuffered;
        const uint8_t k = kBytes.value[*p];
        if (k == kValueQuote) {
            Consume(r, p + 1);
            return 1;
        }
        if (k == kValueGt) {
            Consume(r, p);
            return 1;
        }
    }
}

// ReadTypeInPlace reads the whole 64 bytes a value may have in words.
constexpr int32_t kTypeInPlaceBytes = 6 + kAttrValueMax;

}  // namespace

bool ReadTypeInPlace(StreamReader* r, const char** value, size_t* length) noexcept {
    const uint8_t* const p = r->cursor;
    if (r->limit - p < kTypeInPlaceBytes) return false;
    if (std::memcmp(p, "type=", 5) != 0 || kBytes.value[p[5]] != kValueQuote) return false;
    const uint8_t* const first = p + 6;
    // Names hold no byte below 0x40: the first such byte must be a quote
    // among the 64 (anything else is left to ReadAttribute).
    for (int at = 0; at < kAttrValueMax; at += 8) {
        const uint64_t low = BelowAt(first + at);
        if (low == 0) continue;
        const int end = at + FirstFlagged(low);
        if (kBytes.value[first[end]] != kValueQuote) return false;
        *value = reinterpret_cast<const char*>(first);
        *length = static_cast<size_t>(end);
        Consume(r, first + end + 1);
        return true;
    }
    return false;
}

namespace {

// The byte-by-byte paths, out of line so that the buffered ones need no
// stack frame of their own.
[[gnu::noinline]] uint32_t ReadTagByteByByte(StreamReader* r, const FilterProc* proc) noexcept {
    uint32_t flags = 0;
    uint16_t c = Get(r);
    if (c == '/')
        flags |= kTagClosing;
    else
        PushBack(r);

    char name[kTagNameMax + 1];
    int n = 0;
    while (n < kTagNameMax) {
        c = Get(r);
        if (c == '>' || c == kEndOfInput) {
            PushBack(r);
            break;
        }
        if (IsBlank(c)) break;
        if (c == '/') {
            flags |= kTagSlash;
            break;
        }
        name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';

    const uint32_t code = LookupTag(proc->save.tagTableIndex, name);
    return code != kTagUnknown ? code | flags : kTagUnknown;
}

[[gnu::noinline]] int ReadAttributeByteByByte(char* name, char* value, size_t& length,
                                              StreamReader* r) noexcept {
    uint16_t c;
    int n = 0;
    while (n < kAttrNameMax) {
        c = Get(r);
        if (c == '/' || c == '>' || c == kEndOfInput) {
            PushBack(r);
            return 0;
        }
        if (IsBlank(c)) continue;
        if (c == '=') break;
        name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';

    // The opening quote; any other character is consumed and ends the
    // attribute (with 45 name characters it is the one after them).
    c = Get(r);
    if (c != '\'' && c != '"') return 0;

    int m = 0;
    int nul = -1;  // the first 0x00 stored, also one an entity gave
    for (;;) {
        c = Get(r);
        if (c == kEndOfInput || c == '>') {
            PushBack(r);
            return 0;
        }
        if (c == '\'' || c == '"') {
            value[m] = '\0';
            length = static_cast<size_t>(nul >= 0 ? nul : m);
            return 1;
        }
        if (c == '&') c = DecodeEntity(r);
        if (static_cast<char>(c) == '\0' && nul < 0) nul = m;
        value[m++] = static_cast<char>(c);
        if (m == kAttrValueMax) break;
    }
    value[m] = '\0';
    length = static_cast<size_t>(nul >= 0 ? nul : m);

    // The rest of an overlong value: through the next quote of either
    // kind, or up to a '>' or the end, which stay in the input. The 64th
    // character is tested first, also when an entity produced it.
    while (c != '\'' && c != '"' && c != '>' && c != kEndOfInput) c = Get(r);
    if (c == '>' || c == kEndOfInput) PushBack(r);
    return 1;
}

}  // namespace

uint32_t ReadTag(StreamReader* r, const FilterProc* proc) noexcept {
    if (Buffered(r) >= kTagScanBytes) return ReadTagBuffered(r, proc);
    return ReadTagByteByByte(r, proc);
}

int ReadAttribute(char* name, char* value, StreamReader* r, size_t* valueLength) noexcept {
    const int buffered = ReadAttributeBuffered(name, value, *valueLength, r);
    if (buffered != kNotBuffered) return buffered;
    return ReadAttributeByteByByte(name, value, *valueLength, r);
}

int ReadAttribute(char* name, char* value, StreamReader* r) noexcept {
    size_t length;
    return ReadAttribute(name, value, r, &length);
}

void SkipToTagEndRest(StreamReader* r) noexcept {
    // The buffered bytes first: through the '>' among them, or all of them.
    const int32_t n = Buffered(r);
    if (n > 0) {
        const uint8_t* const p = r->cursor;
        // The '>' is mostly the next byte or the one after.
        const int32_t near = n < 4 ? n : 4;
        for (int32_t i = 0; i < near; ++i) {
            if (p[i] == '>') {
                Consume(r, p + i + 1);
                return;
            }
        }
        const void* gt = std::memchr(p + near, '>', static_cast<size_t>(n - near));
        if (gt != nullptr) {
            Consume(r, static_cast<const uint8_t*>(gt) + 1);
            return;
        }
        Consume(r, p + n);
    }
    for (;;) {
        const uint16_t c = Get(r);
        if (c == '>') return;
        if (c == kEndOfInput) {
            PushBack(r);
            return;
        }
    }
}

namespace {

void PassOver(StreamReader* r, int n) noexcept {
    while (n-- > 0) Get(r);
}

}  // namespace

uint16_t DecodeEntityByteByByte(StreamReader* r) noexcept {
    const uint16_t c = Get(r);
    switch (c) {
        case 'a':
            if (Get(r) == 'm') {
                PassOver(r, 2);  // "p;" of &amp;
                return '&';
            }
            PassOver(r, 3);  // "os;" of &apos;
            return '\'';
        case 'g':
            PassOver(r, 2);
            return '>';
        case 'l':
            PassOver(r, 2);
            return '<';
        case 'q':
            PassOver(r, 4);
            return '"';
        default:
            return c;
    }
}

}  // namespace ff
