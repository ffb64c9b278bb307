// The markup lexer's out-of-line operations: the byte-by-byte forms that
// define each operation, the in-place "type" value and the rest of the
// skip to '>'.
#include "fields/lexer.h"

#include <cstring>

namespace ff {

uint32_t ReadTagByteByByte(StreamReader* r, const ProcSaveData* save) noexcept {
    uint32_t flags = 0;
    uint16_t c = Get(r);
    if (c == '/')
        flags |= kTagClosing;
    else
        PushBack(r);

    char name[kTagNameMax];
    int n = 0;
    int nul = -1;  // the first 0x00: the name ends there for the lookup
    while (n < kTagNameMax) {
        c = Get(r);
        if (c == kEndOfInput || EndsTagName(c)) {
            if (c == '/') flags |= kTagSlash;
            if (StaysAfterName(c)) PushBack(r);
            break;
        }
        if (c == 0x00 && nul < 0) nul = n;
        name[n++] = static_cast<char>(c);
    }
    const size_t length = static_cast<size_t>(nul >= 0 ? nul : n);
    const uint32_t code = LookupTag(save->tagTableIndex, name, length);
    return code != kTagUnknown ? code | flags : kTagUnknown;
}

namespace {

// known_tag::At, the word compare by which ReadTagBuffered tells the
// table's names, checked against the definition when this file is
// compiled: it finds a slot exactly when the bytes are a name of the
// table, whole (no 0x00 in it, ended by a byte that ends a name within
// the 30), and that slot's code is the one LookupTag gives. Tried on every
// name of every table, cut, lengthened and with each byte changed, each
// followed by every byte that ends a name and by some that do not.
template <uint16_t T>
constexpr bool AtAgreesOn(const uint8_t* b) noexcept {
    int end = 0;
    while (end < kTagNameMax && !EndsTagName(b[end])) ++end;
    int nul = 0;
    while (nul < end && b[nul] != 0x00) ++nul;
    char text[kTagNameMax] = {};
    for (int i = 0; i < nul; ++i) text[i] = static_cast<char>(b[i]);
    const uint32_t code = LookupTag(T, text, static_cast<size_t>(nul));
    const bool whole = end < kTagNameMax && nul == end && code != kTagUnknown;
    const int slot = known_tag::SlotAt<T>(b, std::make_integer_sequence<uint16_t, kTagTables[T].count>{});
    if (slot < 0) return !whole;
    return whole && static_cast<uint32_t>(kTagTables[T].slots[slot].code) == code &&
           NameLength(kTagTables[T].slots[slot].name) == static_cast<size_t>(end);
}

constexpr bool AtAgreesWithLookup() noexcept {
    constexpr uint8_t kAfter[] = {'>', '/', ' ', '\t', '\n', '\r', 'x', 0x00, '='};
    for (const TagTable& t : kTagTables)
        for (uint16_t s = 0; s < t.count; ++s) {
            const char* name = t.slots[s].name;
            const int n = static_cast<int>(NameLength(name));
            // Variant v: 0 the name, 1 cut by one, 2 one byte more, 3 a
            // byte before it; from 4 on, byte (v - 4) / 3 changed.
            for (int v = 0; v < 4 + 3 * n; ++v)
                for (const uint8_t after : kAfter) {
                    uint8_t b[48] = {};
                    int k = 0;
                    if (v == 3) b[k++] = 'x';
                    for (int i = 0; i < n; ++i) b[k++] = static_cast<uint8_t>(name[i]);
                    if (v == 1) --k;
                    if (v == 2) b[k++] = 'g';
                    if (v >= 4) {
                        const int at = (v - 4) / 3;
                        const uint8_t to[] = {static_cast<uint8_t>(b[at] ^ 0x20), '_', 0x00};
                        b[at] = to[(v - 4) % 3];
                    }
                    b[k++] = after;
                    while (k < 48) b[k++] = 'q';
                    if (!AtAgreesOn<0>(b) || !AtAgreesOn<1>(b)) return false;
                }
        }
    return true;
}
static_assert(kTagTableCount == 2, "AtAgreesWithLookup tries each table");
static_assert(AtAgreesWithLookup(), "known_tag::At must tell exactly the tag tables' names, whole");

}  // namespace

uint32_t ReadOtherTagBuffered(StreamReader* r, const ProcSaveData* save) noexcept {
    if (Buffered(r) < kTagScanBytes) return ReadTagByteByByte(r, save);
    const uint8_t* const start = Ahead(r);
    const uint32_t closing = start[0] == '/' ? uint32_t{kTagClosing} : 0u;
    const uint8_t* const name = start + (closing != 0 ? 1 : 0);
    const uint8_t* const cut = name + kTagNameMax;
    const uint8_t* p = name;
    const uint8_t* nul = nullptr;  // the first 0x00 of the name
    while (p < cut) {
        const uint64_t low = BelowAt(p);
        if (low == 0) {
            p += 8;
            continue;
        }
        p += FirstFlagged(low);
        if (p >= cut || known_tag::kNameEnds.by[*p]) break;
        if (*p == 0x00 && nul == nullptr) nul = p;
        ++p;  // 0x00 or another byte below 0x40 that names may hold
    }
    uint32_t flags = closing;
    const uint8_t* end = p;  // where the name's bytes end
    if (p >= cut) {
        end = p = cut;  // 30 characters; the next is not got
    } else if (!StaysAfterName(*p)) {
        if (*p == '/') flags |= kTagSlash;
        ++p;
    }
    Advance(r, static_cast<int32_t>(p - start));
    const size_t length = static_cast<size_t>((nul != nullptr ? nul : end) - name);
    const uint32_t code = LookupTag(save->tagTableIndex, reinterpret_cast<const char*>(name), length);
    return code != kTagUnknown ? code | flags : kTagUnknown;
}


int ReadAttribute(char* name, char* value, StreamReader* r, size_t* valueLength) noexcept {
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
    if (!IsQuote(c)) return 0;

    int m = 0;
    int nul = -1;  // the first 0x00 stored, also one an entity gave
    for (;;) {
        c = Get(r);
        if (c == kEndOfInput || c == '>') {
            PushBack(r);
            return 0;
        }
        if (IsQuote(c)) {
            value[m] = '\0';
            *valueLength = static_cast<size_t>(nul >= 0 ? nul : m);
            return 1;
        }
        if (c == '&') c = DecodeEntity(r);
        if (static_cast<char>(c) == '\0' && nul < 0) nul = m;
        value[m++] = static_cast<char>(c);
        if (m == kAttrValueMax) break;
    }
    value[m] = '\0';
    *valueLength = static_cast<size_t>(nul >= 0 ? nul : m);

    // The rest of an overlong value: through the next quote of either
    // kind, or up to a '>' or the end, which stay in the input. The 64th
    // character is tested first, also when an entity produced it.
    while (!IsQuote(c) && c != '>' && c != kEndOfInput) c = Get(r);
    if (c == '>' || c == kEndOfInput) PushBack(r);
    return 1;
}

namespace {

// ReadTypeInPlace from the value's first byte at `first`: the quote is
// looked for one byte at a time from `at`, up to `most` bytes.
bool TypeValueFrom(StreamReader* r, const uint8_t* first, size_t at, size_t most, const char** value,
                   size_t* length) noexcept {
    for (; at < most; ++at) {
        const uint8_t k = kValueBytes.by[first[at]];
        if (k == kValueStop) return false;  // left to ReadAttribute
        if (k != kValueQuote) continue;
        *value = reinterpret_cast<const char*>(first);
        *length = at;
        AdvanceTo(r, first + at + 1);
        return true;
    }
    return false;
}

}  // namespace

bool ReadTypeInPlace(StreamReader* r, const char** value, size_t* length) noexcept {
    constexpr int32_t kValueAt = 6;  // after `type=` and the quote
    const int32_t buffered = Buffered(r);
    if (buffered <= kValueAt) return false;
    const uint8_t* const p = Ahead(r);
    if (std::memcmp(p, "type=", 5) != 0 || kValueBytes.by[p[5]] != kValueQuote) return false;
    const uint8_t* const first = p + kValueAt;
    // The closing quote must be among the first 64 value bytes, and
    // buffered. With all 64 buffered the first byte below 0x40 among them
    // is found in one step, mostly the quote; else, and after a value byte
    // below 0x40 that is no stop (a blank, a digit), they are looked at
    // one by one.
    static_assert(kAttrValueMax == 64, "one 64-byte mask covers a value");
    if (buffered < kValueAt + kAttrValueMax)
        return TypeValueFrom(r, first, 0, static_cast<size_t>(buffered - kValueAt), value, length);
    const uint64_t low = BelowMask64(first);
    if (low == 0) return false;  // overlong: left to ReadAttribute
    const auto at = static_cast<size_t>(std::countr_zero(low));
    if (kValueBytes.by[first[at]] != kValueQuote) return TypeValueFrom(r, first, at, kAttrValueMax, value, length);
    *value = reinterpret_cast<const char*>(first);
    *length = at;
    AdvanceTo(r, first + at + 1);
    return true;
}

void SkipToTagEndRest(StreamReader* r) noexcept {
    // The buffered bytes first: through the '>' among them, or all of them.
    const int32_t n = Buffered(r);
    if (n > 0) {
        const uint8_t* const p = Ahead(r);
        // The '>' is mostly among the next few bytes.
        const int32_t near = n < 4 ? n : 4;
        for (int32_t i = 0; i < near; ++i)
            if (p[i] == '>') return Advance(r, i + 1);
        const void* gt = std::memchr(p + near, '>', static_cast<size_t>(n - near));
        if (gt != nullptr) return Advance(r, static_cast<int32_t>(static_cast<const uint8_t*>(gt) - p) + 1);
        Advance(r, n);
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
    if (c == kEndOfInput) return c;
    EntityStep step = kEntitySteps.by[c];
    int got = 1;
    if (c == kEntityTwinFirst) {
        got = 2;
        if (Get(r) == kEntityTwinSecond) step = kEntityTwinStep;
    }
    PassOver(r, step.length - got);
    return step.character;
}

}  // namespace ff
