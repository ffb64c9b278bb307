// Whether the fields layer's buffered scans may use SSE2: every x86-64
// target has it. FF_SSE2 is 1 then, with the intrinsics included; the
// scans keep a portable form for other targets.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FF_SSE2 1
#else
#define FF_SSE2 0
#endif
