// The content loop behind VwStreamRead.
//
// The loop takes the fields file byte by byte: text is decoded from UTF-8
// and handed to routine 1 one UTF-16 code unit at a time, CR and LF each
// become a paragraph break, a tab and 0x00 are dropped, '&' starts an
// entity and '<' a tag. A break answered with 1 or 11 suspends the read;
// the position is then kept in streamPos and the next call resumes exactly
// there, so a stop falls only after a line end or after a tag's '>',
// never inside a character or an entity.
//
// Bit 0 of textFlags is read anew on every pass and tagTableIndex at every
// tag, because a host may write the save record back from inside a
// routine. The routines for characters and line ends, and the user values
// they get, are taken once per read; tags call their routines through the
// cells as they stand.
//
// Speed: while bytes are buffered, TextRun takes characters, line ends,
// whole UTF-8 sequences, entities and tags from the reader's buffer
// without a get and a dispatch per byte: a run of plain ASCII is measured
// 32 bytes at a time and then handed out with one store, one
// call and one compare per byte. With text output off the bytes up to
// the next '<' are dropped at once. Both leave the reader, at every
// routine call, exactly where the byte-by-byte path would; everything else
// (tabs, 0x00, stray bytes, a sequence that the end of the buffered bytes
// cuts or that is not whole) goes the byte-by-byte way.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "fields/content_loop.h"
#include "fields/element.h"
#include "fields/lexer.h"
#include "fields/plain_run.h"
#include "fields/utf8.h"
#include "platform/routines.h"
#include "stream/stream_reader.h"

namespace ff {

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

enum ByteClass : uint8_t {
    kPlain,    // 0x01-0x7F other than below: one character
    kLine,     // CR, LF: a paragraph break
    kLess,     // a tag
    kAmp,      // an entity
    kLead2,    // the lead of a two-byte sequence
    kLead3,    // of a three-byte one
    kLead4,    // of a four-byte one
    kDropped,  // tab, 0x00: nothing out
    kStray,    // a byte that leads nothing: one U+FFFD
};

constexpr auto MakeClasses() {
    struct Table {
        ByteClass c[256];
    } t{};
    for (int b = 0; b < 256; ++b) {
        ByteClass k = kPlain;
        if (b == 0x00 || b == 0x09) k = kDropped;
        else if (b == 0x0A || b == 0x0D) k = kLine;
        else if (b == '&') k = kAmp;
        else if (b == '<') k = kLess;
        else if (kUtf8Leads.by[b].length == 0) k = kStray;
        else if (kUtf8Leads.by[b].length == 2) k = kLead2;
        else if (kUtf8Leads.by[b].length == 3) k = kLead3;
        else if (kUtf8Leads.by[b].length == 4) k = kLead4;
        t.c[b] = k;
    }
    return t;
}

constexpr auto kClasses = MakeClasses();

// The payload mask of the lead bytes of `length`, as the table has it.
constexpr uint32_t LeadPayload(uint8_t length) {
    for (int b = 0; b < 256; ++b)
        if (kUtf8Leads.by[b].length == length) return kUtf8Leads.by[b].payload;
    return 0;
}

// Bit 0 of textFlags, tested in the byte that holds it: one test of
// memory per pass.
inline bool TextOn(const FilterProc* proc) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&proc->save.textFlags);
    return (bytes[std::endian::native == std::endian::little ? 0 : sizeof proc->save.textFlags - 1] & 1u) != 0;
}

constexpr bool Stops(uint16_t code) noexcept {
    return code == FF_STOP || code == FF_STOP_ALT || code == kEndOfInput;
}

// Hands out the character a sequence decoded to: a value above U+FFFF as
// its two surrogate halves, one past U+10FFFF as one U+FFFD. Two- and
// three-byte forms keep their value, overlong and surrogate forms
// included; so does an overlong four-byte form.
inline void PutDecoded(uint32_t cp, const StreamReader* r, FfCharRoutine put, void* u1, void* u2) {
    if (cp <= 0xFFFF) {
        put(cp, u1, u2);
    } else if (cp <= 0x10FFFF) {
        cp -= 0x10000;
        put(0xD800u | (cp >> 10), u1, u2);
        if (ReaderStopped(r)) return;  // closed from inside the routine: no call after it
        put(0xDC00u | (cp & 0x3FFu), u1, u2);
    } else {
        put(kReplacement, u1, u2);
    }
}

// A lead byte and its continuation bytes, by gets. A byte that is not a
// continuation (or the end of input) before the sequence is complete gives
// one U+FFFD and stays in the input.
inline void DecodeSequence(uint16_t lead, StreamReader* r, FfCharRoutine put, void* u1, void* u2) {
    const Utf8Lead form = kUtf8Leads.by[lead];
    uint32_t cp = lead & form.payload;
    for (int i = 1; i < form.length; ++i) {
        const uint16_t c = Get(r);
        if (!IsContinuation(c)) {  // also the end of input, 0xFFFF
            PushBack(r);
            put(kReplacement, u1, u2);
            return;
        }
        cp = (cp << 6) | (c & kContinuationPayload);
    }
    PutDecoded(cp, r, put, u1, u2);
}

// The length of the plain run at p, looked at 32 bytes at a time. The
// zero bytes of the reader's pad end every run at the end of the buffered
// bytes at the latest. Each look steps by the fixed 32, not by the length
// it found, so that the next look's load does not wait for this one's
// compare: on a long line the looks overlap instead of queueing one
// behind the other.
inline int32_t PlainRunAhead(const uint8_t* p) noexcept {
    for (const uint8_t* q = p;; q += kPlainRunBytes) {
        const int run = PlainRun<kPlainRunBytes>(q);
        if (run < kPlainRunBytes) return static_cast<int32_t>(q - p) + run;
    }
}

// A '<' just got: the tag is read, tagPos set just past what ReadTag
// consumed, and the element handled. Result: the element's loop code.
inline uint16_t Tag(StreamReader* r, FilterProc* proc) {
    uint32_t position;
    const uint32_t tag = ReadTag(r, &proc->save, &position);
    proc->save.tagPos = position;
    return HandleElement(tag, r, proc);
}

// What TextRun answers when text output went off; not a stop code.
constexpr uint16_t kTextWentOff = 2;
static_assert(!Stops(kTextWentOff));

// Hands out the plain run at q, the reader's cursor, up to runEnd (all
// buffered; at least the first byte, a plain one, which may be a control
// byte that PlainRun does not count), one call per byte, the reader
// advanced past each before its call. Holds the run's bytes and stops at
// its end or early when the hold was dropped (one test for both).
// Result: the cursor after the last byte handed out.
inline const uint8_t* HandOutPlain(StreamReader* r, const uint8_t* q, const uint8_t* runEnd, FfCharRoutine put,
                                   void* u1, void* u2) {
    Hold(r, runEnd);
    do {
        const uint8_t b = *q++;
        AdvanceTo(r, q);
        put(b, u1, u2);
    } while (Holds(r, q));
    return q;
}

// With text output on: takes characters, line ends, whole UTF-8
// sequences, entities and tags straight from the buffered bytes. It holds
// them and keeps its cursor in a register, stored into the reader before
// each call, so the reader stands exactly where the general path would
// have it; while the hold stands no routine moved the reader or wrote the
// save record, and once it was dropped the reader and bit 0 of textFlags
// are read afresh. Tags and entities are read from the reader, and the
// cursor taken back from it after them.
// The bytes after the one it stands on (a sequence's continuations, the
// next 32 of a plain run) are looked at without a bounds test: past the
// buffered bytes lies the reader's zero pad, which ends a run and is no
// continuation.
// Leaves at the end of the buffered bytes, at a byte that needs the
// general path (a tab, 0x00, a stray byte, a sequence the buffer cuts or
// that is not whole) with 0, when text output went off with kTextWentOff,
// or with a stop code.
inline uint16_t TextRun(StreamReader* r, FilterProc* proc, FfCharRoutine put,
                        FfBreakRoutine brk, void* u1, void* u2) {
    constexpr uint32_t kPayload2 = LeadPayload(2);
    constexpr uint32_t kPayload3 = LeadPayload(3);
    constexpr uint32_t kPayload4 = LeadPayload(4);
    for (;;) {  // once per hold
        if (!TextOn(proc)) return kTextWentOff;
        const int32_t n = Buffered(r);
        if (n <= 0) return 0;
        const uint8_t* q = Ahead(r);
        const uint8_t* const end = q + n;
        Hold(r, end);
        for (;;) {  // the reader's cursor is q, a held byte
            const uint8_t b = q[0];
            const ByteClass k = kClasses.c[b];
            if (k == kPlain) {
                // Two plain bytes or more: worth measuring the run.
                // It holds its own bytes; when that hold stood to the
                // run's end the pass goes on from there under its own
                // hold again, otherwise everything is read afresh.
                if (kClasses.c[q[1]] == kPlain) {
                    const uint8_t* const runEnd = q + PlainRunAhead(q);
                    q = HandOutPlain(r, q, runEnd, put, u1, u2);
                    // Read afresh: a hold kept from the loop's test would cost a load per byte there.
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                    if (!HeldTo(r, runEnd) || q == end) break;
                    Hold(r, end);
                    continue;
                }
                AdvanceTo(r, ++q);
                put(b, u1, u2);
            } else if (k == kLead2) {
                if (!IsContinuation(q[1])) return 0;
                const uint32_t cp = ((b & kPayload2) << 6) | (q[1] & kContinuationPayload);
                AdvanceTo(r, q += 2);
                put(cp, u1, u2);
            } else if (k == kLead3) {
                if (!IsContinuation(q[1]) || !IsContinuation(q[2])) return 0;
                const uint32_t cp = ((b & kPayload3) << 12) | ((q[1] & kContinuationPayload) << 6) |
                                    (q[2] & kContinuationPayload);
                AdvanceTo(r, q += 3);
                put(cp, u1, u2);
            } else if (k == kLine) {
                AdvanceTo(r, ++q);
                const uint16_t code = static_cast<uint16_t>(brk(FF_BREAK_PARAGRAPH, 0, u1, u2));
                if (Stops(code)) return code;
            } else if (k == kLess) {
                AdvanceTo(r, ++q);
                const uint16_t code = Tag(r, proc);
                if (Stops(code)) return code;
                q = Ahead(r);
            } else if (k == kAmp) {
                // The entity from the held bytes when all it may take are
                // there (end is the reader's limit while the hold stands),
                // the cursor kept in its register.
                if (end - ++q >= kEntityMostGets) {
                    const EntityStep entity = EntityAt(q);
                    AdvanceTo(r, q += entity.length);
                    put(entity.character, u1, u2);
                } else {
                    AdvanceTo(r, q);
                    const uint16_t ch = DecodeEntity(r);
                    q = Ahead(r);
                    if (ch != kEndOfInput) put(ch, u1, u2);  // a trailing '&' gives nothing
                }
            } else if (k == kLead4) {
                if (!IsContinuation(q[1]) || !IsContinuation(q[2]) || !IsContinuation(q[3])) return 0;
                const uint32_t cp = ((b & kPayload4) << 18) | ((q[1] & kContinuationPayload) << 12) |
                                    ((q[2] & kContinuationPayload) << 6) | (q[3] & kContinuationPayload);
                AdvanceTo(r, q += 4);
                PutDecoded(cp, r, put, u1, u2);
            } else {
                return 0;
            }
            if (!Holds(r, q)) break;
        }
    }
}

// With text output off, no routine is called before the next '<', so
// nothing can turn it on again before then: every buffered byte up to it
// is dropped at once, as the general path would drop them one by one.
inline void SkipToLess(StreamReader* r) noexcept {
    const int32_t n = Buffered(r);
    if (n <= 0) return;
    const void* less = std::memchr(Ahead(r), '<', static_cast<size_t>(n));
    Advance(r, less != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(less) - Ahead(r)) : n);
}

}  // namespace

uint16_t ReadContent(StreamReader* r, FilterProc* proc) {
    const FfCharRoutine put = CharRoutineOf(proc);
    const FfBreakRoutine brk = BreakRoutineOf(proc);
    void* const u1 = proc->userValue1;
    void* const u2 = proc->userValue2;

    for (;;) {
        bool textOn = TextOn(proc);
        if (textOn) {
            const uint16_t code = TextRun(r, proc, put, brk, u1, u2);
            if (code == kTextWentOff)
                textOn = false;
            else if (code != 0)
                return code;
        }
        if (!textOn) SkipToLess(r);
        const uint16_t c = Get(r);
        if (c == kEndOfInput) return kEndOfInput;
        const ByteClass k = kClasses.c[c];
        if (!textOn && k != kLess) continue;  // text off: every other byte is dropped alone
        switch (k) {
            case kLess: {
                const uint16_t code = Tag(r, proc);
                if (Stops(code)) return code;
                break;
            }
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
            case kLead2:
            case kLead3:
            case kLead4:
                DecodeSequence(c, r, put, u1, u2);
                break;
            case kStray:
                put(kReplacement, u1, u2);
                break;
            case kDropped:
                break;
        }
    }
}

}  // namespace ff
