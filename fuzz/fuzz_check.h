// A check that stays on in every build of the fuzz targets: a broken
// invariant prints what broke and aborts, which the fuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                      \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, \
                         #cond, what);                                              \
            std::abort();                                                           \
        }                                                                           \
    } while (0)
