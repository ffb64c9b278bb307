// The filter's stack guard on Windows: the guard is seeded at load, an
// overrun of a protected frame ends in the failure routine, and that
// routine either raises 0xC0000409 for the host (when the host's core
// library asks for it) or ends the process with that code.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

extern "C" {
extern uintptr_t __stack_chk_guard;
[[noreturn]] void __stack_chk_fail(void);
}

namespace {

constexpr DWORD kStackBufferOverrun = 0xC0000409u;
constexpr int kRaisedAsExpected = 77;

// Ends the process with kRaisedAsExpected when the overrun exception
// arrives, non-continuable; any other exception is left to go on.
LONG CALLBACK CatchOverrun(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == kStackBufferOverrun && (r->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0)
        ExitProcess(kRaisedAsExpected);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Loads the stand-in of the host's core library and sets its answer.
void LoadHostcore(int32_t answer) {
    HMODULE core = LoadLibraryW(L"hostcore.dll");
    ASSERT_NE(core, nullptr);
    auto set = reinterpret_cast<void(__cdecl*)(int32_t)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(core, "StandinSetAnswer")));
    ASSERT_NE(set, nullptr);
    set(answer);
}

volatile std::size_t g_overrunBy = 64;

// Writes n bytes at p, out of the compiler's sight of the caller's array.
__attribute__((noinline)) void Fill(char* p, std::size_t n) {
    std::memset(p, 'x', n);
    __asm__ volatile("" : : "r"(p) : "memory");
}

// A protected frame whose local array is written past its end.
__attribute__((noinline)) int SmashOwnFrame() {
    char local[16];
    Fill(local, sizeof local + g_overrunBy);
    return local[3];
}

testing::ExitedWithCode EndedAsOverrun() { return testing::ExitedWithCode(static_cast<int>(kStackBufferOverrun)); }

}  // namespace

TEST(StackGuard, IsSeededAtLoadWithTheTopBitsClear) {
    EXPECT_NE(__stack_chk_guard, static_cast<uintptr_t>(0x2B992DDFA232ull));
    EXPECT_NE(__stack_chk_guard, 0u);
    EXPECT_EQ(static_cast<uint64_t>(__stack_chk_guard) >> 48, 0u);
}

TEST(StackGuardDeathTest, OverrunOfAProtectedFrameEndsTheProcessWithTheOverrunCode) {
    EXPECT_EXIT(SmashOwnFrame(), EndedAsOverrun(), "");
}

TEST(StackGuardDeathTest, WithoutTheHostsCoreLibraryTheProcessEnds) {
    EXPECT_EXIT(
        {
            AddVectoredExceptionHandler(1, CatchOverrun);
            __stack_chk_fail();
        },
        EndedAsOverrun(), "");
}

TEST(StackGuardDeathTest, HostAnsweringZeroGetsTheFailFastEnd) {
    EXPECT_EXIT(
        {
            LoadHostcore(0);
            AddVectoredExceptionHandler(1, CatchOverrun);
            __stack_chk_fail();
        },
        EndedAsOverrun(), "");
}

TEST(StackGuardDeathTest, HostAnsweringNonZeroGetsTheNonContinuableException) {
    EXPECT_EXIT(
        {
            LoadHostcore(1);
            AddVectoredExceptionHandler(1, CatchOverrun);
            __stack_chk_fail();
        },
        testing::ExitedWithCode(kRaisedAsExpected), "");
}

TEST(StackGuardDeathTest, HostAnsweringNonZeroAlsoCoversARealOverrun) {
    EXPECT_EXIT(
        {
            LoadHostcore(5);
            AddVectoredExceptionHandler(1, CatchOverrun);
            SmashOwnFrame();
        },
        testing::ExitedWithCode(kRaisedAsExpected), "");
}
