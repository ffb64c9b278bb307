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
// routine. The routines for characters and line ends, and the user values
// they get, are taken once per read; tags call their routines through the
// cells as they stand.
//
// Speed: while bytes are buffered, TextRun takes characters, line ends,
// whole two- and three-byte sequences, entities and tags without a get and
// a dispatch per byte: a run of plain ASCII is measured 16 bytes at a time
// and then handed out with one store, one call and one flag test per
// byte, and the common tags ("<p>", "</p>", "<end_tag>", "<begin_tag ")
// are told by a word compare instead of the lexer's name reading. With
// text output off the bytes up to the next '<' are dropped at once. All of
// it leaves the reader, at every routine call, exactly where the
// byte-by-byte path would; everything else (and every byte at the end of
// the buffered bytes) goes the byte-by-byte way.
#include <bit>
#include <cstdint>
#include <cstring>

#include "fields/element.h"
#include "fields/lexer.h"
#include "fields/load_word.h"
#include "fields/plain_run.h"
#include "fields/tag_table.h"
#include "interface/entry_state.h"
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

// Bit 0 of textFlags, tested in the byte that holds it: one test of
// memory per pass.
inline bool TextOn(const FilterProc* proc) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&proc->save.textFlags);
    return (bytes[std::endian::native == std::endian::little ? 0 : sizeof proc->save.textFlags - 1] & 1u) != 0;
}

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
        if (r->stopped) return;  // closed from inside the routine: no call after it
        put(0xDC00u | (cp & 0x3FFu), u1, u2);
    } else {
        put(kReplacement, u1, u2);
    }
}

// Classes of the text run below: what it takes straight from the buffer.
enum RunClass : uint8_t {
    kRunPlain,  // one character
    kRunLine,   // a paragraph break
    kRunLead2,  // C0-DF: a two-byte sequence
    kRunLead3,  // E0-EF: a three-byte sequence
    kRunLess,   // a tag
    kRunAmp,    // an entity
    kRunOther,  // left to the general path
};

constexpr auto MakeRunClasses() {
    struct Table {
        RunClass c[256];
    } t{};
    for (int b = 0; b < 256; ++b) {
        RunClass k = kRunOther;
        if (kClasses.c[b] == kPlain) k = kRunPlain;
        else if (kClasses.c[b] == kLine) k = kRunLine;
        else if (kClasses.c[b] == kLess) k = kRunLess;
        else if (kClasses.c[b] == kAmp) k = kRunAmp;
        else if (b >= 0xC0 && b < 0xE0) k = kRunLead2;
        else if (b >= 0xE0 && b < 0xF0) k = kRunLead3;
        t.c[b] = k;
    }
    return t;
}

constexpr auto kRunClasses = MakeRunClasses();

constexpr bool IsContinuation(uint8_t b) noexcept { return (b & 0xC0u) == 0x80u; }

// "end_tag>", "end_tag/" and "begin_ta" as LoadLittle64 reads them.
constexpr uint64_t kEndTagClose = LittleWord("end_tag>");
constexpr uint64_t kEndTagSlash = LittleWord("end_tag/");
constexpr uint64_t kBeginTa = LittleWord("begin_ta");

// The length of the plain run at p, looking at 16 bytes at a time while
// they are all plain and 16 more are buffered before `limit` (at least 16
// are, from p).
inline int32_t PlainRunAhead(const uint8_t* p, const uint8_t* limit) noexcept {
    const uint8_t* q = p;
    for (;;) {
        const int run = PlainRun(q);
        q += run;
        if (run < kPlainRunBytes || limit - q < kPlainRunBytes) return static_cast<int32_t>(q - p);
    }
}

// A '<' just got: the tag is read, tagPos set just past what ReadTag
// consumed, and the element handled. Result: the element's loop code.
inline uint16_t Tag(StreamReader* r, FilterProc* proc) {
    const uint32_t tag = ReadTag(r, proc);
    proc->save.tagPos = Position(r);
    return HandleElement(tag, r, proc);
}

// The tags the content mostly holds, whole in the buffered bytes from
// the '<' at p: "<p>", "</p>", "<end_tag>", "<end_tag/>" and "<begin_tag"
// with a blank. TagFormAt tells them by a word compare; BufferedTag takes
// them without the lexer's name reading, with the effect ReadTag and
// HandleElement have: tagPos just past the name (and the '/' or blank
// read with it), the tag's routines (when the tag table in force knows
// it) with the reader there, then the skip through the '>'. Result: the
// break's answer for "</p>", else 0.
enum class TagForm : uint8_t { kOther, kOpenP, kCloseP, kEnd, kBegin };

inline TagForm TagFormAt(const uint8_t* p, int32_t n) noexcept {
    if (n >= 4 && p[1] == 'p') return p[2] == '>' ? TagForm::kOpenP : TagForm::kOther;
    if (n >= 4 && p[1] == '/') return p[2] == 'p' && p[3] == '>' ? TagForm::kCloseP : TagForm::kOther;
    if (n < 11) return TagForm::kOther;
    const uint64_t w = LoadLittle64(p + 1);
    if (w == kEndTagClose || (w == kEndTagSlash && p[9] == '>')) return TagForm::kEnd;
    if (w == kBeginTa && p[9] == 'g' && IsBlank(p[10])) return TagForm::kBegin;
    return TagForm::kOther;
}

inline uint16_t BufferedTag(StreamReader* r, FilterProc* proc, const uint8_t* p, TagForm form) {
    const uint16_t table = proc->save.tagTableIndex;
    uint16_t code = 0;
    switch (form) {
        case TagForm::kOpenP:
            r->cursor = p + 2;
            proc->save.tagPos = Position(r);
            break;
        case TagForm::kCloseP:
            r->cursor = p + 3;
            proc->save.tagPos = Position(r);
            if (LookupTag(table, "p", 1) == kTagP) code = ParagraphEnd(proc);
            break;
        case TagForm::kEnd:
            r->cursor = p[8] == '/' ? p + 9 : p + 8;
            proc->save.tagPos = Position(r);
            if (LookupTag(table, "end_tag", 7) == kTagEnd) FieldEnd(proc);
            break;
        case TagForm::kBegin:
        case TagForm::kOther:  // not called for it
            r->cursor = p + 11;
            proc->save.tagPos = Position(r);
            if (LookupTag(table, "begin_tag", 9) == kTagBegin) BeginField(r, proc);
            break;
    }
    SkipToTagEnd(r);
    return code;
}

// What TextRun answers when text output went off; not a stop code.
constexpr uint16_t kTextWentOff = 2;
static_assert(!Stops(kTextWentOff));

// With text output on: takes characters, line ends, whole two- and
// three-byte sequences, entities and tags straight from the buffered
// bytes, without a get and a dispatch per byte (the common tags without
// the lexer's name reading either); a run of plain ASCII is
// measured once (PlainRunAhead) and then handed out byte after byte. The
// reader is advanced before each call, so it stands exactly where the
// general path would have it, and bit 0 of textFlags is read again after
// every call. A routine may move the reader (a seek or a read from inside
// it): that clears the reader's runEnd, so the run stops and the loop
// goes on from wherever the reader stands.
// Leaves at the end of the buffered bytes, at a byte that needs the
// general path (a tab, 0x00, other UTF-8 forms, a sequence the buffer
// cuts) with 0, when text output went off with kTextWentOff, or with a
// stop code.
inline uint16_t TextRun(StreamReader* r, FilterProc* proc, FfCharRoutine put,
                        FfBreakRoutine brk, void* u1, void* u2) {
    for (;;) {
        const uint8_t* p = r->cursor;
        const int32_t n = static_cast<int32_t>(r->limit - p);
        if (n <= 0) return 0;
        const uint8_t b = p[0];
        const RunClass k = kRunClasses.c[b];
        if (k == kRunPlain) {
            // Two plain bytes or more: worth measuring the run.
            if (n >= kPlainRunBytes && kRunClasses.c[p[1]] == kRunPlain) {
                r->runEnd = reinterpret_cast<uintptr_t>(p + PlainRunAhead(p, r->limit));
                if (reinterpret_cast<uintptr_t>(p) < r->runEnd) {
                    do {
                        const uint8_t* const q = r->cursor;
                        r->cursor = q + 1;
                        put(*q, u1, u2);
                        if (!TextOn(proc)) return kTextWentOff;
                    } while (reinterpret_cast<uintptr_t>(r->cursor) < r->runEnd);
                    continue;
                }
            }
            r->cursor = p + 1;
            put(b, u1, u2);
        } else if (k == kRunLead2) {
            if (n < 2 || !IsContinuation(p[1])) return 0;
            r->cursor = p + 2;
            put((static_cast<uint32_t>(b & 0x1Fu) << 6) | (p[1] & 0x3Fu), u1, u2);
        } else if (k == kRunLead3) {
            if (n < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
            r->cursor = p + 3;
            put((static_cast<uint32_t>(b & 0x0Fu) << 12) | (static_cast<uint32_t>(p[1] & 0x3Fu) << 6) |
                    (p[2] & 0x3Fu),
                u1, u2);
        } else if (k == kRunLine) {
            r->cursor = p + 1;
            const uint16_t code = static_cast<uint16_t>(brk(FF_BREAK_PARAGRAPH, 0, u1, u2));
            if (Stops(code)) return code;
        } else if (k == kRunLess) {
            const TagForm form = TagFormAt(p, n);
            uint16_t code;
            if (form != TagForm::kOther) {
                code = BufferedTag(r, proc, p, form);
            } else {
                r->cursor = p + 1;
                code = Tag(r, proc);
            }
            if (Stops(code)) return code;
        } else if (k == kRunAmp) {
            r->cursor = p + 1;
            const uint16_t ch = DecodeEntity(r);
            if (ch != kEndOfInput) put(ch, u1, u2);  // a trailing '&' gives nothing
        } else {
            return 0;
        }
        if (!TextOn(proc)) return kTextWentOff;
    }
}

// With text output off, no routine is called before the next '<', so
// nothing can turn it on again before then: every buffered byte up to it
// is dropped at once, as the general path would drop them one by one.
inline void SkipToLess(StreamReader* r) noexcept {
    const int32_t n = Buffered(r);
    if (n <= 0) return;
    const void* less = std::memchr(r->cursor, '<', static_cast<size_t>(n));
    r->cursor = less != nullptr ? static_cast<const uint8_t*>(less) : r->limit;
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
        if (k == kLess) {
            const uint16_t code = Tag(r, proc);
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

// A routine may call any entry point on this instance: a close, open or
// free from inside one stops the instance (interface/entry_state.h), which
// ends this read at once, calling no further routine.
extern "C" FF_API uint32_t FF_CALL VwStreamRead(void* /*unused*/, FilterProc* proc) {
    ff::Enter(proc);
    StreamReader* r = proc->reader;
    if (r == nullptr) {
        // Never opened, open failed, or closed: an empty stream.
        ff::CallPair(proc, FF_RTN_READ_START, 1, 0);
        return ff::LeaveRead(proc, nullptr, ff::CallBreak(proc, FF_BREAK_END));
    }
    ff::ReaderReposition(r, proc->save.streamPos);
    ff::CallPair(proc, FF_RTN_READ_START, 1, 0);
    uint16_t code = ff::ReadContent(r, proc);
    if (code == ff::kEndOfInput) code = ff::CallBreak(proc, FF_BREAK_END);
    return ff::LeaveRead(proc, r, code);
}
