/* A stand-in for the host's core library, for the stack guard's tests:
 * its Win32VGetUseNewSBOHandler answers what the test set. */
#include <stdint.h>

static int32_t g_answer;

__declspec(dllexport) void __cdecl StandinSetAnswer(int32_t answer) { g_answer = answer; }

__declspec(dllexport) int32_t __cdecl Win32VGetUseNewSBOHandler(void) { return g_answer; }
