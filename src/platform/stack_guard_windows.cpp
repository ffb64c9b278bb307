// The stack protector's guard value and failure routine for the Windows
// DLL. The compiler's own (libssp) seeds the guard through the crypto API
// of ADVAPI32 and reports through the C runtime's stdio; these take only
// KERNEL32 routines, so the DLL imports nothing more than it needs.
//
// When a guard fires, the host's core library decides how the failure
// goes out: if hostcore.dll is loaded in the process and its
// Win32VGetUseNewSBOHandler answers non-zero, the non-continuable
// exception 0xC0000409 is raised for the host to catch; otherwise the
// process ends through the fail-fast path.
#include <windows.h>

#include <cstdint>

extern "C" {

// Checked by every protected function on return. Set once, at load, before
// any protected code of the filter runs.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x2B992DDFA232ull);

[[noreturn]] void __stack_chk_fail(void);

}  // extern "C"

namespace {

constexpr DWORD kStackBufferOverrun = 0xC0000409u;

using UseNewHandlerFn = int(__cdecl*)(void);

// Mixes what differs from one process start to the next, as Windows'
// own cookie does: time, ids, counters and the address layout.
__attribute__((no_stack_protector)) uintptr_t MakeGuard() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    uint64_t g = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    g ^= static_cast<uint64_t>(GetCurrentProcessId()) << 16;
    g ^= static_cast<uint64_t>(GetCurrentThreadId()) << 40;
    g ^= GetTickCount64();
    g ^= static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull;
    g ^= reinterpret_cast<uintptr_t>(&now);
    g ^= reinterpret_cast<uintptr_t>(&__stack_chk_guard) << 12;
    // Keep the upper 16 bits clear, as Windows does, so that a string
    // overrun cannot reproduce the guard, and never leave it zero.
    g &= 0x0000FFFFFFFFFFFFull;
    if (g == 0) g = 0x2B992DDFA232ull;
    return static_cast<uintptr_t>(g);
}

// Runs among the DLL's first initialisers, before any routine of the
// filter can be entered.
__attribute__((constructor(101), no_stack_protector)) void InitGuard() {
    __stack_chk_guard = MakeGuard();
}

}  // namespace

extern "C" __attribute__((no_stack_protector)) void __stack_chk_fail(void) {
    HMODULE core = GetModuleHandleW(L"hostcore.dll");
    if (core != nullptr) {
        auto query = reinterpret_cast<UseNewHandlerFn>(
            reinterpret_cast<void (*)(void)>(GetProcAddress(core, "Win32VGetUseNewSBOHandler")));
        if (query != nullptr && query() != 0)
            RaiseException(kStackBufferOverrun, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    // The fail-fast instruction: ends the process with 0xC0000409 without
    // running any handler of it.
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
    for (;;) {
    }
}
