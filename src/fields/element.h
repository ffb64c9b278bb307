// Element handling: what a tag does once ReadTag has classified it.
#pragma once

#include <cstdint>

#include "fieldsfilter.h"
#include "stream/stream_reader.h"

namespace ff {

// Acts on `code` ("</p>" a paragraph break, "begin_tag" a field begin,
// "end_tag" a field end), then skips through the tag's '>'. Returns the
// break routine's answer for "</p>", 0 for every other tag.
uint16_t HandleElement(uint32_t code, StreamReader* r, FilterProc* proc);

}  // namespace ff
