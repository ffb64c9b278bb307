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
#include "fields/lexer.h"

#include "fields/tag_table.h"

namespace ff {

uint32_t ReadTag(StreamReader* r, const FilterProc* proc) noexcept {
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

int ReadAttribute(char* name, char* value, StreamReader* r) noexcept {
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
    for (;;) {
        c = Get(r);
        if (c == kEndOfInput || c == '>') {
            PushBack(r);
            return 0;
        }
        if (c == '\'' || c == '"') {
            value[m] = '\0';
            return 1;
        }
        if (c == '&') c = DecodeEntity(r);
        value[m++] = static_cast<char>(c);
        if (m == kAttrValueMax) break;
    }
    value[m] = '\0';

    // The rest of an overlong value: through the next quote of either
    // kind, or up to a '>' or the end, which stay in the input. The 64th
    // character is tested first, also when an entity produced it.
    while (c != '\'' && c != '"' && c != '>' && c != kEndOfInput) c = Get(r);
    if (c == '>' || c == kEndOfInput) PushBack(r);
    return 1;
}

void SkipToTagEnd(StreamReader* r) noexcept {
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

uint16_t DecodeEntity(StreamReader* r) noexcept {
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
