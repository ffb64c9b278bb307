// Element handling: what a tag does once ReadTag has classified it.
#pragma once

#include <cstdint>

#include "fieldsfilter.h"
#include "interface/routines.h"
#include "stream/stream_reader.h"

namespace ff {

// Acts on `code` ("</p>" a paragraph break, "begin_tag" a field begin,
// "end_tag" a field end), then skips through the tag's '>'. Returns the
// break routine's answer for "</p>", 0 for every other tag.
uint16_t HandleElement(uint32_t code, StreamReader* r, FilterProc* proc);

// What "begin_tag" does, with the reader at tagPos (just past its name,
// where the caller has just set it): its first "type" attribute names the
// property; a known one opens a field (routines 97, 2, 49), anything else
// calls nothing.
void BeginField(StreamReader* r, FilterProc* proc);

// What "</p>" does: the paragraph break, through the routine the cell
// holds now. Result: its answer.
inline uint16_t ParagraphEnd(const FilterProc* proc) { return CallBreak(proc, FF_BREAK_PARAGRAPH); }

// What "end_tag" does: the field end with the sequence number, which
// then counts on.
inline void FieldEnd(FilterProc* proc) {
    const uint32_t seq = proc->save.fieldSeq;
    proc->save.fieldSeq = seq + 1;
    CallFieldEnd(proc, seq);
}

}  // namespace ff
