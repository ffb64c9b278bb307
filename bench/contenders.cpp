/*
 * Runs one input through several readers and hands what they deliver to counting sinks when a
 * Counts is given, otherwise to no-op ones. In-memory runs wrap the bytes in a fresh Source at
 * position 0 and pull them through g_read. The filter fetches its own input through callbacks, so
 * memory and file runs fill a different HostStream and then share ReadThroughFilter. The decode
 * loop and the XML parsers are driven from here in kChunk-sized reads until a read returns 0.
 * Input the filter cannot open, or a parser rejects, aborts the process.
 */
#include "contenders.h"

#if FF_BENCH_XML
#include <expat.h>
#include <libxml/parser.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// ---- the filter's host side ------------------------------------------

// A HostStream over memory with the 32- and 64-bit operations; GetInfo
// lets the filter use the 64-bit pair.
struct MemoryHostStream {
    // Has to stay the first member: the callbacks receive a HostStream*, and Self casts that
    // address back to the whole struct.
    HostStream ops;
    Source src;
};

MemoryHostStream* Self(HostStream* s) { return reinterpret_cast<MemoryHostStream*>(s); }

// Reports success every time; the end of the data shows only in the count stored in filled.
int32_t FF_CALL StreamRead(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
    *filled = static_cast<uint32_t>(g_read(&Self(s)->src, buffer, capacity));
    return 0;
}
// The origin argument is ignored and offset counts from the start. Positions past the end are
// clamped: offset 5000 in a 3000-byte source gives 3000.
int32_t FF_CALL StreamSeek(HostStream* s, int32_t, uint32_t offset) {
    Source& src = Self(s)->src;
    src.pos = offset < src.size ? offset : src.size;
    return 0;
}
int32_t FF_CALL StreamTell(HostStream* s, uint32_t* offset) {
    *offset = static_cast<uint32_t>(Self(s)->src.pos);
    return 0;
}
// Answers 0 for the 64-bit query and 1 for other codes. It never touches the stream, so the
// file-backed stream uses it too.
int32_t FF_CALL StreamGetInfo(HostStream*, int32_t code, int32_t) {
    return code == FF_STREAM_INFO_64BIT ? 0 : 1;
}
int32_t FF_CALL StreamSeek64(HostStream* s, int32_t, int64_t offset) {
    Source& src = Self(s)->src;
    // The cast also covers negative offsets: -1 becomes the largest size_t, fails the comparison
    // and lands at the end.
    src.pos = static_cast<size_t>(offset) < src.size ? static_cast<size_t>(offset) : src.size;
    return 0;
}
int32_t FF_CALL StreamTell64(HostStream* s, int64_t* offset) {
    *offset = static_cast<int64_t>(Self(s)->src.pos);
    return 0;
}

// Turns routines of different signatures into the one pointer type VwSetSoRtn takes. The cast
// drops the signature, so the compiler cannot check that a routine fits the FF_RTN code it is
// registered under.
template <class Fn>
FfRoutine R(Fn f) {
    return reinterpret_cast<FfRoutine>(f);
}

}  // namespace

namespace {

// A HostStream over a stdio file, 64-bit operations included.
struct FileHostStream {
    // First member for the same reason as in MemoryHostStream: FileOf casts the HostStream* back.
    HostStream ops;
    std::FILE* file;
};

std::FILE* FileOf(HostStream* s) { return reinterpret_cast<FileHostStream*>(s)->file; }

int32_t FF_CALL FileRead(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
    *filled = static_cast<uint32_t>(std::fread(buffer, 1, capacity, FileOf(s)));
    // A short count alone may just be the end of the file, so ferror decides: 0 at the end, 1 on a
    // read error.
    return std::ferror(FileOf(s)) ? 1 : 0;
}
int32_t FF_CALL FileSeek(HostStream* s, int32_t, uint32_t offset) {
    // Unlike the memory stream this does not clamp: stdio accepts a position past the end of a
    // regular file, and the next read there yields 0 bytes.
    return fseeko(FileOf(s), static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : 1;
}
int32_t FF_CALL FileTell(HostStream* s, uint32_t* offset) {
    *offset = static_cast<uint32_t>(ftello(FileOf(s)));
    return 0;
}
int32_t FF_CALL FileSeek64(HostStream* s, int32_t, int64_t offset) {
    return fseeko(FileOf(s), static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : 1;
}
int32_t FF_CALL FileTell64(HostStream* s, int64_t* offset) {
    *offset = static_cast<int64_t>(ftello(FileOf(s)));
    return 0;
}

// Declared ahead because both entry points below call it; the later unnamed namespace block that
// defines it is the same namespace.
void ReadThroughFilter(HostStream* stream, bool resume, Counts* counts);

}  // namespace

// The stream lives on this stack frame and only borrows the string's bytes. That holds because
// ReadThroughFilter closes the filter's stream and frees its instance before it returns.
void RunFilter(const std::string& bytes, bool resume, Counts* counts) {
    MemoryHostStream stream{};
    stream.ops.Read = &StreamRead;
    stream.ops.Seek = &StreamSeek;
    stream.ops.Tell = &StreamTell;
    stream.ops.GetInfo = &StreamGetInfo;
    stream.ops.Seek64 = &StreamSeek64;
    stream.ops.Tell64 = &StreamTell64;
    stream.src = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    ReadThroughFilter(&stream.ops, resume, counts);
}

bool RunFilterOnFile(const char* path) {
    FileHostStream stream{};
    stream.file = std::fopen(path, "rb");
    // The only way to get false; once the file is open, a filter that refuses the stream aborts
    // instead.
    if (stream.file == nullptr) return false;
    stream.ops.Read = &FileRead;
    stream.ops.Seek = &FileSeek;
    stream.ops.Tell = &FileTell;
    stream.ops.GetInfo = &StreamGetInfo;
    stream.ops.Seek64 = &FileSeek64;
    stream.ops.Tell64 = &FileTell64;
    ReadThroughFilter(&stream.ops, false, nullptr);
    std::fclose(stream.file);
    return true;
}

namespace {

// Takes one filter instance through its whole life: allocate, register routines, open, read,
// close, free. Routines and user value are set before the open, so they are in place for whatever
// the filter calls from then on.
void ReadThroughFilter(HostStream* host, bool resume, Counts* counts) {
    FilterProc* proc = VwAllocProc();
    if (proc == nullptr) std::abort();
    void* handle = nullptr;
    VwLocalUp(proc, &handle, proc);
    if (counts != nullptr) {
        VwSetSoRtn(FF_RTN_CHAR, R(&CountChar), proc);
        VwSetSoRtn(FF_RTN_BREAK, R(&CountBreak), proc);
        VwSetSoRtn(FF_RTN_FIELD_BEGIN, R(&CountFieldBegin), proc);
        VwSetSoRtn(FF_RTN_FIELD_END, R(&CountFieldEnd), proc);
    } else {
        VwSetSoRtn(FF_RTN_CHAR, R(&NopChar), proc);
        // The stopping routine is installed only without counts; with counts, breaks go to
        // CountBreak whatever resume says.
        VwSetSoRtn(FF_RTN_BREAK, resume ? R(&StopAtParagraph) : R(&NopBreak), proc);
        VwSetSoRtn(FF_RTN_FIELD_BEGIN, R(&NopFieldBegin), proc);
        VwSetSoRtn(FF_RTN_FIELD_END, R(&NopFieldEnd), proc);
    }
    VwSetSoRtn(FF_RTN_FIELD_ID, R(&NopValue), proc);
    VwSetSoRtn(FF_RTN_FIELD_KIND, R(&NopValue), proc);
    VwSetSoRtn(FF_RTN_READ_START, R(&NopPair), proc);
    VwSetSoRtn(FF_RTN_SECTION_TYPE, R(&NopValue), proc);
    VwSetUser(counts, nullptr, proc);

    uint32_t openRecord[2] = {0, 0};
    if (VwStreamOpen(host, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc) != 0)
        std::abort();
    VwStreamSection(nullptr, proc);
    if (resume) {
        // As a host that keeps the save record of every slice: copy it out,
        // write it back, and seek before the next read.
        unsigned char save[FF_SAVE_DATA_SIZE];
        // Any result other than FF_STOP ends the loop, so three stops take four reads.
        while (VwStreamRead(nullptr, proc) == FF_STOP) {
            VwGetData(save, proc);
            VwSetData(save, proc);
            VwStreamSeek(nullptr, proc);
        }
    } else {
        VwStreamRead(nullptr, proc);
    }
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
}

}  // namespace

// ---- the floor -----------------------------------------------------------

namespace {

// Delivers a code point as UTF-16: one unit below 0x10000, otherwise a surrogate pair. U+1F600
// leaves 0xF600 after the subtraction; its top bits 0x3D give 0xD83D and its low ten bits 0x200
// give 0xDE00.
inline void Emit(uint32_t cp, UnitSink unit, void* user) {
    if (cp < 0x10000) {
        unit(cp, user);
    } else {
        cp -= 0x10000;
        unit(0xD800u | (cp >> 10), user);
        unit(0xDC00u | (cp & 0x3FFu), user);
    }
}

#if FF_BENCH_XML
// Complete UTF-8 text (as the parsers hand it over) to code units.
void DeliverUtf8(const unsigned char* s, size_t len, UnitSink unit, void* user) {
    const unsigned char* end = s + len;
    while (s < end) {
        const uint32_t b = *s++;
        if (b < 0x80) {
            unit(b, user);
            continue;
        }
        int need;
        uint32_t cp;
        if (b < 0xE0) {
            need = 1;
            cp = b & 0x1Fu;
        } else if (b < 0xF0) {
            need = 2;
            cp = b & 0x0Fu;
        } else {
            need = 3;
            cp = b & 0x07u;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The bound on s
        // keeps a sequence cut short from reading past the text.
        for (; need > 0 && s < end; --need) cp = (cp << 6) | (*s++ & 0x3Fu);
        Emit(cp, unit, user);
    }
}
#endif

}  // namespace

// Decodes the bytes without looking at markup, so a <p> tag arrives as three units and no element
// is reported.
void RunFloor(const std::string& bytes, Counts* counts) {
    Source src{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    const UnitSink unit = counts != nullptr ? &CountUnit : g_unit;
    const ReadFn read = g_read;
    uint8_t buffer[kChunk];
    uint32_t cp = 0;
    int need = 0;  // continuation bytes still expected; carried across chunks
    for (;;) {
        const size_t n = read(&src, buffer, kChunk);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t b = buffer[i];
            if (b < 0x80) {
                unit(b, counts);
            } else if (b < 0xC0) {
                // A character split between two reads is finished here, since cp and need outlive
                // the chunk. A continuation byte that nothing announced is dropped.
                if (need > 0) {
                    cp = (cp << 6) | (b & 0x3Fu);
                    if (--need == 0) Emit(cp, unit, counts);
                }
            } else if (b < 0xE0) {
                cp = b & 0x1Fu;
                need = 1;
            } else if (b < 0xF0) {
                cp = b & 0x0Fu;
                need = 2;
            } else {
                cp = b & 0x07u;
                need = 3;
            }
        }
    }
}

#if FF_BENCH_XML

// ---- expat -----------------------------------------------------------------

namespace {

// What both parsers carry as their untyped user pointer. It sits on the stack of the run and must
// outlive the parser that points to it.
struct ParserUser {
    UnitSink unit;
    ElementSink element;
    void* user;
};

void XMLCALL ExpatStart(void* u, const XML_Char*, const XML_Char**) {
    auto* p = static_cast<ParserUser*>(u);
    // Start and end tags go to the same sink, so an empty element reports twice.
    p->element(p->user);
}
void XMLCALL ExpatEnd(void* u, const XML_Char*) {
    auto* p = static_cast<ParserUser*>(u);
    p->element(p->user);
}
// Expat may hand one run of text over in several calls, but it does not split a character between
// them, which DeliverUtf8 depends on.
void XMLCALL ExpatText(void* u, const XML_Char* s, int len) {
    auto* p = static_cast<ParserUser*>(u);
    DeliverUtf8(reinterpret_cast<const unsigned char*>(s), static_cast<size_t>(len), p->unit,
                p->user);
}

ParserUser MakeUser(Counts* counts) {
    if (counts != nullptr) return {&CountUnit, &CountElement, counts};
    return {g_unit, g_element, nullptr};
}

}  // namespace

void RunExpat(const std::string& bytes, Counts* counts) {
    Source src{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    ParserUser user = MakeUser(counts);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &user);
    XML_SetElementHandler(parser, &ExpatStart, &ExpatEnd);
    XML_SetCharacterDataHandler(parser, &ExpatText);
    const ReadFn read = g_read;
    for (;;) {
        // The read goes straight into expat's own buffer, which saves a copy; XML_ParseBuffer then
        // has to follow with the number of bytes filled.
        void* buffer = XML_GetBuffer(parser, static_cast<int>(kChunk));
        const size_t n = read(&src, static_cast<uint8_t*>(buffer), kChunk);
        // The empty read is parsed too, marked as final, because only then can expat report
        // elements left open. Breaking out before this call would skip that check.
        if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "expat: %s at line %lu\n", XML_ErrorString(XML_GetErrorCode(parser)),
                         static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
            std::abort();
        }
        if (n == 0) break;
    }
    XML_ParserFree(parser);
}

// ---- libxml2 SAX -----------------------------------------------------------

namespace {

void LxStart(void* u, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
             int, const xmlChar**) {
    auto* p = static_cast<ParserUser*>(u);
    p->element(p->user);
}
void LxEnd(void* u, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* p = static_cast<ParserUser*>(u);
    p->element(p->user);
}
void LxText(void* u, const xmlChar* s, int len) {
    auto* p = static_cast<ParserUser*>(u);
    DeliverUtf8(s, static_cast<size_t>(len), p->unit, p->user);
}
void LxError(void*, const char* msg, ...) {
    std::fprintf(stderr, "libxml2: %s", msg);
    std::abort();
}

}  // namespace

void RunLibxml2(const std::string& bytes, Counts* counts) {
    Source src{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    ParserUser user = MakeUser(counts);
    xmlSAXHandler sax;
    // Callbacks left null are not called, so libxml2 builds no document tree during the run.
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 does not use the namespace-aware start and end callbacks set
    // below.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &LxStart;
    sax.endElementNs = &LxEnd;
    sax.characters = &LxText;
    // Whitespace that libxml2 reports separately still counts as text.
    sax.ignorableWhitespace = &LxText;
    sax.error = &LxError;
    sax.fatalError = &LxError;
    const ReadFn read = g_read;
    char buffer[kChunk];
    // The first chunk goes in with the creation of the context, and the loop supplies the rest.
    // With 1500 bytes of input this read takes them all, and the loop makes one empty, terminating
    // call.
    const size_t first = read(&src, reinterpret_cast<uint8_t*>(buffer), kChunk);
    xmlParserCtxtPtr ctxt =
        xmlCreatePushParserCtxt(&sax, &user, buffer, static_cast<int>(first), nullptr);
    for (;;) {
        const size_t n = read(&src, reinterpret_cast<uint8_t*>(buffer), kChunk);
        xmlParseChunk(ctxt, buffer, static_cast<int>(n), n == 0);
        if (n == 0) break;
    }
    // The verdict on the whole input, readable only after the terminating call and before the
    // context is freed.
    if (!ctxt->wellFormed) {
        std::fprintf(stderr, "libxml2: not well-formed\n");
        std::abort();
    }
    xmlFreeParserCtxt(ctxt);
}

#endif  // FF_BENCH_XML

// ---- the table -------------------------------------------------------------

namespace {

// These two fix the resume flag so that RunFilter fits the signature of Contender::run.
void Filter(const std::string& b, Counts* c) { RunFilter(b, false, c); }
void FilterResume(const std::string& b, Counts* c) { RunFilter(b, true, c); }

const Contender kContenders[] = {
    {"floor", &RunFloor},
    {"filter", &Filter},
    {"resume", &FilterResume},
#if FF_BENCH_XML
    {"expat", &RunExpat},
    {"libxml2", &RunLibxml2},
#endif
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run of the program.
std::span<const Contender> AllContenders() { return kContenders; }

// Matches the exact name; a parser left out of the build gives null like an unknown name.
const Contender* FindContender(std::string_view name) {
    for (const auto& c : kContenders)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace bench
