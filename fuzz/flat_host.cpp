#include "flat_host.h"

#include <array>
#include <utility>

namespace fuzzhost {

namespace {

int g_cookie;  // its address is the second user value
size_t g_strays = 0;

FlatHost* HostOf(void* u1) { return static_cast<FlatHost*>(u1); }

void FF_CALL OnChar(uint32_t ch, void* u1, void* u2) { HostOf(u1)->Record(1, 1, ch, 0, 0, u1, u2); }
void FF_CALL OnKind(uint32_t v, void* u1, void* u2) { HostOf(u1)->Record(2, 1, v, 0, 0, u1, u2); }
uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t zero, void* u1, void* u2) {
    FlatHost* h = HostOf(u1);
    // The answer is taken before the call is recorded, so that onCall
    // sees the host's state as the answer left it.
    const uint32_t a = h->answer != nullptr ? h->answer(h->answerCtx, kind) : 0;
    h->Record(5, 2, kind, zero, 0, u1, u2);
    return a;
}
void FF_CALL OnSectionStart(uint32_t a, uint32_t b, uint32_t c, void* u1, void* u2) {
    HostOf(u1)->Record(18, 3, a, b, c, u1, u2);
}
void FF_CALL OnFieldBegin(uint32_t m, uint32_t seq, const uint32_t* id49, void* u1, void* u2) {
    HostOf(u1)->Record(49, 3, m, seq, *id49, u1, u2);
}
void FF_CALL OnFieldEnd(uint32_t m, uint32_t seq, void* u1, void* u2) { HostOf(u1)->Record(50, 2, m, seq, 0, u1, u2); }
void FF_CALL OnReadStart(uint32_t a, uint32_t b, void* u1, void* u2) { HostOf(u1)->Record(88, 2, a, b, 0, u1, u2); }
void FF_CALL OnSectionType(uint32_t v, void* u1, void* u2) { HostOf(u1)->Record(90, 1, v, 0, 0, u1, u2); }
void FF_CALL OnFieldId(uint32_t v, void* u1, void* u2) { HostOf(u1)->Record(97, 1, v, 0, 0, u1, u2); }

// Ids the filter never calls get a routine that only counts: their calls
// carry no arguments the routine could trust. Not every such id: those a
// wrong cell index would reach (the neighbours of the ids called, the
// edges of the gap at 119 and 120, the last); the others keep SODummy,
// which keeps a registration at a few calls instead of 145.
constexpr int kStrayIds[] = {3, 4, 6, 17, 19, 48, 51, 87, 89, 91, 96, 98, 118, 121, 144, 145};

void FF_CALL OnStray() { ++g_strays; }

}  // namespace

bool Same(const Rec& a, const Rec& b) {
    if (a.id != b.id || a.argc != b.argc) return false;
    for (uint16_t i = 0; i < a.argc; ++i)
        if (a.args[i] != b.args[i]) return false;
    return true;
}

bool IsEndBreak(const Rec& c) { return c.id == FF_RTN_BREAK && c.args[0] == FF_BREAK_END; }
bool IsParagraph(const Rec& c) { return c.id == FF_RTN_BREAK && c.args[0] == FF_BREAK_PARAGRAPH; }

size_t StrayCalls() { return g_strays; }

void* FlatHost::user2() { return &g_cookie; }

void FlatHost::Attach(FilterProc* proc) {
    void* out = nullptr;
    VwLocalUp(proc, &out, proc);
    for (int id : kStrayIds) VwSetSoRtn(id, &OnStray, proc);
    VwSetSoRtn(1, reinterpret_cast<FfRoutine>(&OnChar), proc);
    VwSetSoRtn(2, reinterpret_cast<FfRoutine>(&OnKind), proc);
    VwSetSoRtn(5, reinterpret_cast<FfRoutine>(&OnBreak), proc);
    VwSetSoRtn(18, reinterpret_cast<FfRoutine>(&OnSectionStart), proc);
    VwSetSoRtn(49, reinterpret_cast<FfRoutine>(&OnFieldBegin), proc);
    VwSetSoRtn(50, reinterpret_cast<FfRoutine>(&OnFieldEnd), proc);
    VwSetSoRtn(88, reinterpret_cast<FfRoutine>(&OnReadStart), proc);
    VwSetSoRtn(90, reinterpret_cast<FfRoutine>(&OnSectionType), proc);
    VwSetSoRtn(97, reinterpret_cast<FfRoutine>(&OnFieldId), proc);
    VwSetUser(user1(), user2(), proc);
}

void FlatHost::Record(uint16_t id, uint16_t argc, uint32_t a0, uint32_t a1, uint32_t a2, void* u1, void* u2) {
    if (u1 != this || u2 != &g_cookie) ++badUserValues;
    ++calls;
    const Rec r{id, argc, {a0, a1, a2}};
    if (count < capacity_)
        store_[count++] = r;
    else if (capacity_ != 0)
        overflow = true;
    if (onCall != nullptr) onCall(onCallCtx, r);
}

}  // namespace fuzzhost
