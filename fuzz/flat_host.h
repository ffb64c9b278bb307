// The host of the fuzz targets: a routine for every routine id the filter
// calls, each of which records its call into a flat array that the target
// preallocated.
// A call costs a few stores, never an allocation; a full array stops
// recording and is reported (`overflow`), so a target sizes its array by
// its input cap and checks that it held. A host without an array (capacity
// 0) records nothing and only counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fieldsfilter.h"

namespace fuzzhost {

// One routine call with its arguments (the user values are checked, not
// kept). Routine 49's third argument is the id49 read through its pointer.
struct Rec {
    uint16_t id;
    uint16_t argc;
    uint32_t args[3];
};

bool Same(const Rec& a, const Rec& b);
bool IsEndBreak(const Rec& c);
bool IsParagraph(const Rec& c);

// Calls, on any host, of routine ids the filter never calls.
size_t StrayCalls();

class FlatHost {
public:
    FlatHost(Rec* store, size_t capacity) : store_(store), capacity_(capacity) {}
    FlatHost(const FlatHost&) = delete;
    FlatHost& operator=(const FlatHost&) = delete;

    // VwLocalUp, a routine for every id the filter calls and a counting one
    // for the ids next to them, then VwSetUser with this host.
    void Attach(FilterProc* proc);

    const Rec* begin() const { return store_; }
    const Rec* end() const { return store_ + count; }
    const Rec& Last() const { return store_[count - 1]; }
    void Clear() { count = 0; }

    size_t count = 0;      // calls recorded
    size_t calls = 0;      // calls made, recorded or not
    bool overflow = false; // a call found the array full
    int badUserValues = 0;

    // The break routine's answer (null: 0).
    uint32_t (*answer)(void* ctx, uint32_t kind) = nullptr;
    void* answerCtx = nullptr;
    // Runs after each call is recorded, before the routine returns.
    void (*onCall)(void* ctx, const Rec& call) = nullptr;
    void* onCallCtx = nullptr;

    void* user1() { return this; }
    static void* user2();

    // Used by the routines.
    void Record(uint16_t id, uint16_t argc, uint32_t a0, uint32_t a1, uint32_t a2, void* u1, void* u2);

private:
    Rec* store_;
    size_t capacity_;
};

}  // namespace fuzzhost
