// The host's output routines as the filter reaches them: the cell of
// each routine id, and the typed calls of the routines the filter uses.
// It sits below the fields layer, whose element handler and content loop
// call the host through it; the interface layer's registry fills the
// cells it reads.
//
// A routine cell holds an untyped address. A cell that is empty or holds
// SODummy is never called through a typed pointer (the no-op has no
// parameters); the call is skipped, and a break routine so left answers 0.
// The content loop takes typed routines once per read through
// CharRoutineOf / BreakRoutineOf, which substitute a no-op of the exact
// type, so its hot path is one indirect call per character without a test.
#pragma once

#include <cstdint>

#include "fieldsfilter.h"

namespace ff {

// Cell index of a routine id, or -1 when the id has no cell.
constexpr int CellIndex(int id) noexcept {
    if (id < FF_RTN_MIN || id > FF_RTN_MAX || id == 119 || id == 120) return -1;
    return id < 119 ? id - 1 : id - 3;
}

static_assert(CellIndex(FF_RTN_MAX) == FF_RTN_CELLS - 1, "143 cells");

inline FfRoutine Cell(const FilterProc* proc, int id) noexcept {
    return proc->routines[CellIndex(id)];
}

// True when the cell holds a host routine that may be called.
inline bool Callable(FfRoutine r) noexcept { return r != nullptr && r != &SODummy; }

template <class Fn>
inline Fn As(FfRoutine r) noexcept {
    return reinterpret_cast<Fn>(r);
}

void FF_CALL NoChar(uint32_t, void*, void*);
uint32_t FF_CALL NoBreak(uint32_t, uint32_t, void*, void*);

inline FfCharRoutine CharRoutineOf(const FilterProc* proc) noexcept {
    FfRoutine r = Cell(proc, FF_RTN_CHAR);
    return Callable(r) ? As<FfCharRoutine>(r) : &NoChar;
}

inline FfBreakRoutine BreakRoutineOf(const FilterProc* proc) noexcept {
    FfRoutine r = Cell(proc, FF_RTN_BREAK);
    return Callable(r) ? As<FfBreakRoutine>(r) : &NoBreak;
}

// Routine 5; only the low 16 bits of the answer count.
inline uint16_t CallBreak(const FilterProc* proc, uint32_t kind) {
    return static_cast<uint16_t>(BreakRoutineOf(proc)(kind, 0, proc->userValue1, proc->userValue2));
}

inline void CallPair(const FilterProc* proc, int id, uint32_t a, uint32_t b) {
    FfRoutine r = Cell(proc, id);
    if (Callable(r)) As<FfPairRoutine>(r)(a, b, proc->userValue1, proc->userValue2);
}

inline void CallValue(const FilterProc* proc, int id, uint32_t v) {
    FfRoutine r = Cell(proc, id);
    if (Callable(r)) As<FfValueRoutine>(r)(v, proc->userValue1, proc->userValue2);
}

inline void CallFieldBegin(const FilterProc* proc, uint32_t seq, const uint32_t* id49) {
    FfRoutine r = Cell(proc, FF_RTN_FIELD_BEGIN);
    if (Callable(r))
        As<FfFieldBeginRoutine>(r)(FF_FIELD_MARKER, seq, id49, proc->userValue1, proc->userValue2);
}

inline void CallFieldEnd(const FilterProc* proc, uint32_t seq) {
    FfRoutine r = Cell(proc, FF_RTN_FIELD_END);
    if (Callable(r)) As<FfFieldEndRoutine>(r)(FF_FIELD_MARKER, seq, proc->userValue1, proc->userValue2);
}

inline void CallSectionStart(const FilterProc* proc) {
    FfRoutine r = Cell(proc, FF_RTN_SECTION_START);
    if (Callable(r)) As<FfSectionStartRoutine>(r)(0, 0, 0, proc->userValue1, proc->userValue2);
}

}  // namespace ff
