// The content loop: what VwStreamRead runs between its start of read and
// its end break.
#pragma once

#include <cstdint>

#include "fieldsfilter.h"
#include "stream/stream_reader.h"

namespace ff {

// Reads from `r`, where the caller left it, and hands the content to the
// routines of `proc` until a line end or a "</p>" is answered with a stop
// code (FF_STOP, FF_STOP_ALT, or FF_STOP_END, which reads as the end of
// input) or the input ends. Returns that code, or kEndOfInput at the end
// of input. Text output (bit 0 of textFlags) and the tag table are read
// from proc's save record as the loop goes; routines 1 and 5 and the user
// values once, at the start.
uint16_t ReadContent(StreamReader* r, FilterProc* proc);

}  // namespace ff
