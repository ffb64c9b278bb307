/*
 * Runs documents through the filter with nine routines registered and folds each routine call, and
 * the save record after each read, into one 64-bit hash per input set, mode and buffer size.
 * PrintTraceDigests builds the sets and prints the hashes; Trace takes one document through one
 * filter instance, fed from a memory stream. The routines find their Tracer through the user
 * value, and its mode decides what they answer. A Tracer's hash runs on from one document of a set
 * to the next, so the order of the inputs is part of the digest.
 */
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "contenders.h"
#include "corpus.h"
#include "fieldsfilter.h"
#include "platform/hostutil.h"

namespace bench {

namespace {

// Selects OnBreak's answers; Toggles is the one mode in which the routines also write to the save
// record.
enum class Mode { Whole, Slices, Mixed, Toggles };
const char* ModeName(Mode m) {
    switch (m) {
        case Mode::Whole:
            return "whole";
        case Mode::Slices:
            return "slices";
        case Mode::Mixed:
            return "mixed-stops";
        case Mode::Toggles:
            return "toggles";
    }
    return "?";
}

// The host's side of one reading: hashes every call (FNV-1a over the
// routine id and its arguments) and, by mode, answers stops or rewrites
// the save record from inside routines.
struct Tracer {
    uint64_t hash = 0xcbf29ce484222325ULL;
    uint64_t calls = 0;
    uint64_t breaks = 0;
    uint64_t chars = 0;
    Mode mode = Mode::Whole;
    FilterProc* proc = nullptr;

    void Mix(uint32_t v) {
        // Bytes are taken by shifting, lowest first, so the digest does not depend on the
        // machine's byte order: 0x10001 goes in as 01, 00, 01, 00.
        for (int i = 0; i < 4; ++i) {
            hash ^= (v >> (8 * i)) & 0xFFu;
            hash *= 0x100000001b3ULL;
        }
    }
    void Call(uint32_t id, std::initializer_list<uint32_t> args) {
        ++calls;
        // The number of arguments is not hashed. Each id used here comes with a fixed number of
        // them, so the sequence of words can be divided into calls in one way only.
        Mix(id);
        for (uint32_t a : args) Mix(a);
    }
    // Rewrites bit 0 of textFlags (text: 0 off, 1 on, -1 kept) and
    // tagTableIndex (-1 kept) through the save record, as a host may do
    // from inside a routine.
    void Rewrite(int text, int table) {
        unsigned char save[FF_SAVE_DATA_SIZE];
        // The whole record is fetched and written back, so whatever the two fields below do not
        // cover keeps its value.
        VwGetData(save, proc);
        ProcSaveData d;
        std::memcpy(&d, save, sizeof d);
        // Bit 0 is cleared before the new value is or-ed in, so the other flags survive: textFlags
        // 3 becomes 2 with text 0 and stays 3 with text 1.
        if (text >= 0) d.textFlags = static_cast<uint16_t>((d.textFlags & ~1u) | static_cast<unsigned>(text));
        if (table >= 0) d.tagTableIndex = static_cast<uint16_t>(table);
        std::memcpy(save, &d, sizeof d);
        VwSetData(save, proc);
    }
};

Tracer& T(void* u) { return *static_cast<Tracer*>(u); }

void FF_CALL OnChar(uint32_t ch, void* u, void* u2) {
    Tracer& t = T(u);
    // The second user value is hashed as a yes or no, because an address would change the digest
    // from run to run.
    t.Call(1, {ch, u2 == &t ? 1u : 0u});
    if (t.mode != Mode::Toggles) return;
    ++t.chars;
    if (t.chars % 97 == 0) t.Rewrite(0, 0);    // text off until the next break
    if (t.chars % 53 == 0) t.Rewrite(-1, 0);   // tags recognised again
}
uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t zero, void* u, void*) {
    Tracer& t = T(u);
    t.Call(5, {kind, zero});
    // Other kinds of break are hashed but not counted, so the schedules below run on paragraph
    // breaks alone.
    if (kind != FF_BREAK_PARAGRAPH) return 0;
    ++t.breaks;
    switch (t.mode) {
        case Mode::Whole:
            return 0;
        case Mode::Slices:
            return FF_STOP;
        case Mode::Mixed: {
            static const uint32_t answers[] = {0, FF_STOP, 7, FF_STOP_ALT, 0x10001, 0};
            // The counter has already been raised, so the first break takes answers[1]. The
            // sequence is FF_STOP, 7, FF_STOP_ALT, 0x10001, 0, 0, and then it repeats.
            return answers[t.breaks % 6];
        }
        case Mode::Toggles:
            // Text output back on at every break, now and then with the
            // empty tag table (every tag unknown) until a later character.
            t.Rewrite(1, t.breaks % 7 == 0 ? 1 : -1);
            // The record is rewritten before a stop is answered. The periods 7 and 11 share no
            // factor, so break 77 is the first to select the empty table and stop as well.
            return t.breaks % 11 == 0 ? FF_STOP : 0;
    }
    return 0;
}
void FF_CALL OnValue2(uint32_t v, void* u, void*) { T(u).Call(2, {v}); }
void FF_CALL OnValue97(uint32_t v, void* u, void*) { T(u).Call(97, {v}); }
void FF_CALL OnValue90(uint32_t v, void* u, void*) { T(u).Call(90, {v}); }
void FF_CALL OnPair88(uint32_t a, uint32_t b, void* u, void*) { T(u).Call(88, {a, b}); }
void FF_CALL OnSection(uint32_t a, uint32_t b, uint32_t c, void* u, void*) {
    T(u).Call(18, {a, b, c});
}
void FF_CALL OnFieldBegin(uint32_t m, uint32_t seq, const uint32_t* id49, void* u, void*) {
    // The value behind id49 is hashed, not the pointer, which could differ between runs.
    T(u).Call(49, {m, seq, *id49});
}
void FF_CALL OnFieldEnd(uint32_t m, uint32_t seq, void* u, void*) { T(u).Call(50, {m, seq}); }

template <class Fn>
FfRoutine R(Fn f) {
    // The cast hides the routine's signature from the compiler, so each routine must match by hand
    // the arguments the filter passes for the id it is registered under.
    return reinterpret_cast<FfRoutine>(f);
}

// The memory stream of the benchmark, reused (see contenders.cpp).
struct Stream {
    // Has to stay the first member: S() turns a pointer to it back into the enclosing Stream.
    HostStream ops;
    std::string bytes;
    size_t pos = 0;
};
Stream& S(HostStream* s) { return *reinterpret_cast<Stream*>(s); }
int32_t FF_CALL Read(HostStream* s, uint8_t* b, uint32_t cap, uint32_t* filled) {
    Stream& m = S(s);
    // The subtraction relies on pos never passing the end, or it would wrap to a huge size. At the
    // end n is 0 and the call still succeeds: 5000 bytes read with a cap of 2048 arrive as 2048,
    // 2048, 904, then 0.
    const size_t n = std::min<size_t>(cap, m.bytes.size() - m.pos);
    std::memcpy(b, m.bytes.data() + m.pos, n);
    m.pos += n;
    *filled = static_cast<uint32_t>(n);
    return 0;
}
int32_t FF_CALL Seek(HostStream* s, int32_t, uint32_t off) {
    // Clamping an offset beyond the end keeps the bound that Read's subtraction needs.
    S(s).pos = std::min<size_t>(off, S(s).bytes.size());
    return 0;
}
int32_t FF_CALL Tell(HostStream* s, uint32_t* off) {
    *off = static_cast<uint32_t>(S(s).pos);
    return 0;
}
int32_t FF_CALL Info(HostStream*, int32_t, int32_t) { return 1; }

void Trace(Tracer& t, const std::string& bytes, Mode mode) {
    Stream stream;
    stream.ops.Read = &Read;
    stream.ops.Seek = &Seek;
    stream.ops.Tell = &Tell;
    stream.ops.GetInfo = &Info;
    stream.bytes = bytes;
    t.mode = mode;
    // Restarted for each document so that the stop and toggle schedules do not depend on the
    // documents before it; hash and calls are left to accumulate.
    t.breaks = t.chars = 0;
    FilterProc* proc = VwAllocProc();
    // Skipping the document instead would still print a digest, one that compares as a difference
    // in calls.
    if (proc == nullptr) std::abort();
    // Must be set before reading starts, since Rewrite reaches the save record through it from
    // inside the routines.
    t.proc = proc;
    void* handle = nullptr;
    VwLocalUp(proc, &handle, proc);
    VwSetSoRtn(FF_RTN_CHAR, R(&OnChar), proc);
    VwSetSoRtn(FF_RTN_BREAK, R(&OnBreak), proc);
    VwSetSoRtn(FF_RTN_FIELD_KIND, R(&OnValue2), proc);
    VwSetSoRtn(FF_RTN_FIELD_ID, R(&OnValue97), proc);
    VwSetSoRtn(FF_RTN_SECTION_TYPE, R(&OnValue90), proc);
    VwSetSoRtn(FF_RTN_READ_START, R(&OnPair88), proc);
    VwSetSoRtn(FF_RTN_SECTION_START, R(&OnSection), proc);
    VwSetSoRtn(FF_RTN_FIELD_BEGIN, R(&OnFieldBegin), proc);
    VwSetSoRtn(FF_RTN_FIELD_END, R(&OnFieldEnd), proc);
    VwSetUser(&t, &t, proc);
    uint32_t open[2] = {0, 0};
    if (VwStreamOpen(&stream.ops, FF_FORMAT_FIELDS_FILE, nullptr, open, proc) != 0) std::abort();
    VwStreamSection(nullptr, proc);
    // Read until the end break has gone out; a host resumes each stop
    // from the save record, and reads twice more after the end.
    for (int ends = 0, reads = 0; ends < 2 && reads < 10000000; ++reads) {
        const uint32_t code = VwStreamRead(nullptr, proc);
        unsigned char save[FF_SAVE_DATA_SIZE];
        VwGetData(save, proc);
        ProcSaveData d;
        std::memcpy(&d, save, sizeof d);
        // The id 0x10000 lies above the routine ids used here, which keeps these entries distinct
        // from routine calls. They also raise the counter, so the printed number of calls includes
        // one per read.
        t.Call(0x10000, {code, d.streamPos, d.tagPos, d.textFlags, d.tagTableIndex, d.fieldSeq});
        // Return codes other than the two stops are counted, and the second one finishes the loop.
        if (code != FF_STOP && code != FF_STOP_ALT) ++ends;
        // VwStreamSeek is given no offset, so the record has to be back in place before it runs.
        VwSetData(save, proc);
        VwStreamSeek(nullptr, proc);
    }
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
}

// Awkward inputs: markup, entities, line ends and UTF-8 of every kind,
// broken and cut, glued at random so that they straddle buffer ends.
std::vector<std::string> AwkwardInputs() {
    static const char* const pieces[] = {
        "<p>", "</p>", "</p >", "<p/>", "</ p>", "<P>", "</pp>", "<begin_tag type='MAIL_TO'>",
        "<begin_tag type=\"MAIL_SUBJECT\"/>", "<begin_tag  type = 'MAIL_CC' >",
        "<begin_tag x='1' type='MAIL_BCC'>", "<begin_tag type='MAIL_INTERNET_ARTICLE_NUMBER '>",
        "<begin_tag type='mail_to'>", "<begin_tag type='MAIL_T&amp;O'>", "<begin_tag type='",
        "<begin_tag>", "<end_tag>", "<end_tag/>", "</end_tag>", "<end_tag x='y'>",
        "<averyveryveryverylongtagnamethatgoesonandon>", "<!-- c -->", "<?xml?>", "<", ">",
        "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&", "&a", "&ap", "&x;", "&#65;", "\r", "\n",
        "\r\n", "\t", " ", "text", "Hello, world.", std::string("\0", 1).c_str(), "\xC3\xA9",
        "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\x80", "\xBF",
        "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBF",
        "\xF4\x90\x80\x80", "'", "\"", "=", "/",
    };
    const size_t count = sizeof pieces / sizeof pieces[0];
    std::vector<std::string> out;
    // A fixed seed gives the same number sequence in every run. It must not be zero, because the
    // shifts and xors below would then yield zero forever.
    uint64_t s = 0x1234567;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (int i = 0; i < 300; ++i) {
        std::string text;
        // The first 200 targets lie between 16 and 615 bytes, the last 100 between 16 and 9015, so
        // some can exceed even an 8 KB buffer. The last piece may carry the text past its target.
        const size_t target = 16 + next() % (i < 200 ? 600 : 9000);
        while (text.size() < target) {
            const uint64_t roll = next();
            if (roll % 13 == 0) {
                // Appended with an explicit length, since a C string would end at the NUL and add
                // nothing.
                text += std::string(1, '\0');
            } else if (roll % 17 == 0) {
                text += static_cast<char>(next() & 0xFF);
            } else {
                text += pieces[next() % count];
            }
        }
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

int PrintTraceDigests() {
    struct Set {
        std::string name;
        std::vector<std::string> inputs;
    };
    std::vector<Set> sets;
    for (Shape s : {Shape::Mail, Shape::Utf8, Shape::Markup})
        sets.push_back({ShapeName(s), {MakeCorpus(s, 256 * 1024)}});
    sets.push_back({"awkward", AwkwardInputs()});

    uint64_t total = 0xcbf29ce484222325ULL;
    for (uint32_t kb : {2u, 1u, 8u}) {
        UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb);
        for (const Set& set : sets) {
            for (Mode mode : {Mode::Whole, Mode::Slices, Mode::Mixed, Mode::Toggles}) {
                // A fresh Tracer for each line of output confines a difference to one set, mode
                // and buffer size. Three sizes, four sets and four modes make 48 lines before the
                // total.
                Tracer t;
                for (const std::string& input : set.inputs) Trace(t, input, mode);
                std::printf("%-8s %-12s %u KB  %016llx  %llu calls\n", set.name.c_str(),
                            ModeName(mode), kb, static_cast<unsigned long long>(t.hash),
                            static_cast<unsigned long long>(t.calls));
                // Multiplying after each xor makes the total depend on the order of the lines, so
                // reordering the sizes, sets or modes changes it even when each line's hash stays
                // the same.
                total = (total ^ t.hash) * 0x100000001b3ULL;
            }
        }
    }
    UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
    std::printf("total %016llx\n", static_cast<unsigned long long>(total));
    return 0;
}

}  // namespace bench
