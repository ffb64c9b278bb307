// The baseline of the Python package's benchmark: one read of a file
// through the filter's C interface, with host routines that only count
// what they are given (the least a host can do with the calls), from the
// file's bytes in memory or from the file through stdio. Prints the
// seconds of the best of `repeat` reads, and the counts.
//
// Build: c++ -O2 -std=c++20 -I include filter_alone.cpp -L DIR -lfieldsfilter
// Run:   filter_alone FILE [REPEAT [memory|file]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fieldsfilter.h"

namespace {

// Reaches the routines below as their `u` argument, the pointer main gives to VwSetUser. `ended`
// is what stops the read loop there.
struct Counts {
    unsigned long long units = 0, breaks = 0, fields = 0;
    bool ended = false;
};

// `ops` has to stay the first member, here and in File: the stream routines get a HostStream
// pointer and cast it back to the whole struct, which works only while both share one address.
struct Memory {
    HostStream ops;
    const std::vector<unsigned char>* data;
    size_t at;
};

struct File {
    HostStream ops;
    std::FILE* file;
};

int32_t FF_CALL FileRead(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
    *filled = static_cast<uint32_t>(std::fread(buffer, 1, capacity, reinterpret_cast<File*>(s)->file));
    return 0;
}
int32_t FF_CALL FileSeek(HostStream* s, int32_t, uint32_t offset) {
    return std::fseek(reinterpret_cast<File*>(s)->file, static_cast<long>(offset), SEEK_SET);
}
int32_t FF_CALL FileTell(HostStream* s, uint32_t* offset) {
    *offset = static_cast<uint32_t>(std::ftell(reinterpret_cast<File*>(s)->file));
    return 0;
}

// Copies what is left, at most `capacity` bytes. With 100000 bytes of data and a capacity of
// 65536, successive calls fill 65536, 34464 and then 0, still returning 0 at the end.
int32_t FF_CALL Read(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
    Memory* m = reinterpret_cast<Memory*>(s);
    size_t n = m->data->size() - m->at;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, m->data->data() + m->at, n);
    m->at += n;
    *filled = static_cast<uint32_t>(n);
    return 0;
}
// The int32_t argument is ignored: the offset counts from the start of the data, as in FileSeek.
int32_t FF_CALL Seek(HostStream* s, int32_t, uint32_t offset) {
    reinterpret_cast<Memory*>(s)->at = offset;
    return 0;
}
int32_t FF_CALL Tell(HostStream* s, uint32_t* offset) {
    *offset = static_cast<uint32_t>(reinterpret_cast<Memory*>(s)->at);
    return 0;
}
int32_t FF_CALL GetInfo(HostStream*, int32_t, int32_t) { return 1; }

void FF_CALL OnChar(uint32_t, void* u, void*) { ++static_cast<Counts*>(u)->units; }
// The end of the document arrives as a break too, so `breaks` includes it.
uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t, void* u, void*) {
    Counts* c = static_cast<Counts*>(u);
    ++c->breaks;
    if (kind == FF_BREAK_END) c->ended = true;
    return 0;
}
void FF_CALL OnBegin(uint32_t, uint32_t, const uint32_t*, void* u, void*) { ++static_cast<Counts*>(u)->fields; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: filter_alone FILE [REPEAT]\n");
        return 2;
    }
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool fromFile = argc > 3 && std::strcmp(argv[3], "file") == 0;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[1 << 16];
    // The whole file is loaded before the clock starts, in both modes, so a memory pass times no
    // disk reads.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);

    double best = 1e30;
    Counts counts;
    for (int r = 0; r < repeat; ++r) {
        // Without this reset a second pass would find `ended` already true and skip its read loop.
        counts = Counts{};
        // The time covers the filter's setup and teardown as well as the read, and in file mode
        // the fopen and fclose too.
        const auto start = std::chrono::steady_clock::now();
        Memory m{{}, &data, 0};
        m.ops.Read = Read;
        m.ops.Seek = Seek;
        m.ops.Tell = Tell;
        m.ops.GetInfo = GetInfo;
        File file{{}, nullptr};
        if (fromFile) {
            file.file = std::fopen(argv[1], "rb");
            // setvbuf has to come before any other operation on the stream, so the buffer is set
            // right after the open.
            std::setvbuf(file.file, nullptr, _IOFBF, 64 * 1024);
            file.ops.Read = FileRead;
            file.ops.Seek = FileSeek;
            file.ops.Tell = FileTell;
            file.ops.GetInfo = GetInfo;
        }
        HostStream* stream = fromFile ? &file.ops : &m.ops;
        FilterProc* proc = VwAllocProc();
        void* handle;
        VwLocalUp(proc, &handle, proc);
        // The cast hides each routine's real signature from the compiler, so the FF_RTN_ code has
        // to match the routine passed with it.
        VwSetSoRtn(FF_RTN_CHAR, reinterpret_cast<FfRoutine>(OnChar), proc);
        VwSetSoRtn(FF_RTN_BREAK, reinterpret_cast<FfRoutine>(OnBreak), proc);
        VwSetSoRtn(FF_RTN_FIELD_BEGIN, reinterpret_cast<FfRoutine>(OnBegin), proc);
        VwSetUser(&counts, nullptr, proc);
        uint32_t openRecord[2];
        VwStreamOpen(stream, FF_FORMAT_FIELDS_FILE, nullptr, openRecord, proc);
        VwStreamSection(nullptr, proc);
        while (!counts.ended) VwStreamRead(nullptr, proc);
        VwStreamClose(nullptr, proc);
        VwFreeProc(proc);
        // Closed only after the filter has closed its stream, since the File routines work through
        // this FILE.
        if (fromFile) std::fclose(file.file);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    // The time is that of the fastest pass, the counts those of the last.
    std::printf("%.6f %llu %llu %llu\n", best, counts.units, counts.breaks, counts.fields);
    return 0;
}
