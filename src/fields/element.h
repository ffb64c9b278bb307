// Element handling: what a tag does once ReadTag has classified it. The
// content loop hands every tag here, however it read it.
#pragma once

#include <cstdint>

#include "fields/lexer.h"
#include "fields/tag_table.h"
#include "fieldsfilter.h"
#include "platform/routines.h"
#include "stream/stream_reader.h"

namespace ff {

// What "begin_tag" does, with the reader at tagPos (just past its name,
// where the caller has just set it): its first "type" attribute names the
// property; a known one opens a field (routines 97, 2, 49), anything else
// calls nothing.
void BeginField(StreamReader* r, FilterProc* proc);

// Acts on `code` ("</p>" a paragraph break through the routine the cell
// holds now, "begin_tag" a field begin, "end_tag" a field end with the
// sequence number, which then counts on), then skips through the tag's
// '>'. Returns the break routine's answer for "</p>", 0 for every other
// tag.
inline uint16_t HandleElement(uint32_t code, StreamReader* r, FilterProc* proc) {
    switch (code & ~static_cast<uint32_t>(kTagSlash)) {
        case kTagClosing | kTagP: {
            // Its own return, so that the other tags' 0 is seen as such
            // by the caller's test for a stop.
            const uint16_t result = CallBreak(proc, FF_BREAK_PARAGRAPH);
            SkipToTagEnd(r);
            return result;
        }
        case kTagEnd: {
            const uint32_t seq = proc->save.fieldSeq;
            proc->save.fieldSeq = seq + 1;
            CallFieldEnd(proc, seq);
            break;
        }
        case kTagBegin:
            BeginField(r, proc);
            break;
        default:  // "<p>", closing forms of the others, unknown names: nothing
            break;
    }
    SkipToTagEnd(r);
    return 0;
}

}  // namespace ff
