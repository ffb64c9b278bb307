// fieldsdump: the reference host of the fields filter.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "interrupt.h"

namespace {

int Run(std::vector<std::string> args) {
    using namespace fieldsdump;
    HandleInterrupts();
    UseBinaryMode(stdin);
    UseBinaryMode(stdout);
    Console console;
    console.in = stdin;
    // Outputs come in chunks of 64 KB: each is flushed, so that a failed
    // write is seen (and told) at the chunk that failed.
    static int outFailure = 0;  // errno of the first failed write
    console.out = [](std::string_view s) {
        if (std::fwrite(s.data(), 1, s.size(), stdout) == s.size() && std::fflush(stdout) == 0) return true;
        if (outFailure == 0) outFailure = errno != 0 ? errno : EIO;
        return false;
    };
    console.err = [](std::string_view s) {
        std::fwrite(s.data(), 1, s.size(), stderr);
        std::fflush(stderr);
    };
    console.errIsTerminal = IsTerminal(stderr);
    const int status = RunFieldsDump(args, console);
    // A failed write of an input's output has been told already (status
    // 1); one of --help or --version, or of the last bytes, is told here.
    errno = 0;
    if (std::fflush(stdout) != 0 && outFailure == 0) outFailure = errno != 0 ? errno : EIO;
    if (outFailure != 0 || std::ferror(stdout)) {
        if (status == 0)
            std::fprintf(stderr, "fieldsdump: cannot write to standard output: %s\n",
                         std::strerror(outFailure != 0 ? outFailure : EIO));
        return 1;
    }
    return status;
}

}  // namespace

#if defined(_WIN32)
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
        args.push_back(std::move(a));
    }
    return Run(std::move(args));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
