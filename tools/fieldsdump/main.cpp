// fieldsdump: the reference host of the fields filter.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"

namespace {

int Run(std::vector<std::string> args) {
    using namespace fieldsdump;
    UseBinaryMode(stdin);
    UseBinaryMode(stdout);
    Console console;
    console.in = stdin;
    console.out = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
    console.err = [](std::string_view s) {
        std::fwrite(s.data(), 1, s.size(), stderr);
        std::fflush(stderr);
    };
    console.errIsTerminal = IsTerminal(stderr);
    const int status = RunFieldsDump(args, console);
    if (std::fflush(stdout) != 0) {
        std::fputs("fieldsdump: cannot write the output\n", stderr);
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
