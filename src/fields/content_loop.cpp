// The content loop and VwStreamRead.
//
// The loop takes the fields file byte by byte: text is decoded from UTF-8
// and handed to routine 1 one UTF-16 code unit at a time, CR and LF each
// become a paragraph break, a tab is dropped, '&' starts an entity and '<'
// a tag. A break answered with 1 or 11 suspends the read; the position is
// then kept in streamPos and the next call resumes exactly there, so a
// stop falls only after a line end or after a tag's '>', never inside a
// character or an entity.
//
// Bit 0 of textFlags is read anew on every pass and tagTableIndex at every
// tag, because a host may write the save record back from inside a
// routine. The routine cells and user values are taken once per read.
#include <cstdint>

#include "fields/element.h"
#include "fields/lexer.h"
#include "interface/routines.h"
#include "stream/stream_reader.h"

namespace ff {

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

enum ByteClass : uint8_t {
    kPlain,  // 0x01-0x7F other than below: one character
    kTab,    // dropped
    kLine,   // CR, LF: a paragraph break
    kAmp,    // an entity
    kLess,   // a tag
    kNul,    // 0x00: consumed alone, nothing out
    kLead,   // C0-F7: a multi-byte sequence
    kStray,  // 80-BF, F8-FF: one U+FFFD
};

constexpr auto MakeClasses() {
    struct Table {
        ByteClass c[256];
    } t{};
    for (int b = 0; b < 256; ++b) {
        ByteClass k = kPlain;
        if (b == 0x00) k = kNul;
        else if (b == 0x09) k = kTab;
        else if (b == 0x0A || b == 0x0D) k = kLine;
        else if (b == '&') k = kAmp;
        else if (b == '<') k = kLess;
        else if (b >= 0x80 && b < 0xC0) k = kStray;
        else if (b >= 0xC0 && b < 0xF8) k = kLead;
        else if (b >= 0xF8) k = kStray;
        t.c[b] = k;
    }
    return t;
}

constexpr auto kClasses = MakeClasses();

constexpr bool Stops(uint16_t code) noexcept {
    return code == FF_STOP || code == FF_STOP_ALT || code == kEndOfInput;
}

// A lead byte C0-F7 and its continuation bytes. A byte that is not a
// continuation (or the end of input) before the sequence is complete gives
// one U+FFFD and stays in the input.
inline void DecodeSequence(uint16_t lead, StreamReader* r, FfCharRoutine put, void* u1, void* u2) {
    int need;
    uint32_t cp;
    if (lead < 0xE0) {
        need = 1;
        cp = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        need = 2;
        cp = lead & 0x0Fu;
    } else {
        need = 3;
        cp = lead & 0x07u;
    }
    for (int i = 0; i < need; ++i) {
        const uint16_t c = Get(r);
        if ((c & 0xC0u) != 0x80u) {  // also the end of input, 0xFFFF
            PushBack(r);
            put(kReplacement, u1, u2);
            return;
        }
        cp = (cp << 6) | (c & 0x3Fu);
    }
    if (cp <= 0xFFFF) {
        // Two- and three-byte forms keep their value, overlong and
        // surrogate forms included; so does an overlong four-byte form.
        put(cp, u1, u2);
    } else if (cp <= 0x10FFFF) {
        cp -= 0x10000;
        put(0xD800u | (cp >> 10), u1, u2);
        put(0xDC00u | (cp & 0x3FFu), u1, u2);
    } else {
        put(kReplacement, u1, u2);
    }
}

}  // namespace

uint16_t ReadContent(StreamReader* r, FilterProc* proc) {
    const FfCharRoutine put = CharRoutineOf(proc);
    const FfBreakRoutine brk = BreakRoutineOf(proc);
    void* const u1 = proc->userValue1;
    void* const u2 = proc->userValue2;

    for (;;) {
        const bool textOn = (proc->save.textFlags & 1u) != 0;
        const uint16_t c = Get(r);
        if (c == kEndOfInput) return kEndOfInput;
        const ByteClass k = kClasses.c[c];
        if (k == kLess) {
            const uint32_t tag = ReadTag(r, proc);
            proc->save.tagPos = Position(r);
            const uint16_t code = HandleElement(tag, r, proc);
            if (Stops(code)) return code;
            continue;
        }
        if (!textOn) continue;  // text off: every other byte is dropped alone
        switch (k) {
            case kPlain:
                put(c, u1, u2);
                break;
            case kLine: {
                const uint16_t code = static_cast<uint16_t>(brk(FF_BREAK_PARAGRAPH, 0, u1, u2));
                if (Stops(code)) return code;
                break;
            }
            case kAmp: {
                const uint16_t ch = DecodeEntity(r);
                if (ch != kEndOfInput) put(ch, u1, u2);  // a trailing '&' gives nothing
                break;
            }
            case kLead:
                DecodeSequence(c, r, put, u1, u2);
                break;
            case kStray:
                put(kReplacement, u1, u2);
                break;
            case kTab:
            case kNul:
            case kLess:
                break;
        }
    }
}

}  // namespace ff

extern "C" FF_API uint32_t FF_CALL VwStreamRead(void* /*unused*/, FilterProc* proc) {
    StreamReader* r = proc->reader;
    if (r == nullptr) {
        // Never opened, open failed, or closed: an empty stream.
        ff::CallPair(proc, FF_RTN_READ_START, 1, 0);
        return ff::CallBreak(proc, FF_BREAK_END);
    }
    ff::ReaderReposition(r, proc->save.streamPos);
    ff::CallPair(proc, FF_RTN_READ_START, 1, 0);
    uint16_t code = ff::ReadContent(r, proc);
    if (code == ff::kEndOfInput) code = ff::CallBreak(proc, FF_BREAK_END);
    proc->save.streamPos = ff::Position(r);
    return code;
}
