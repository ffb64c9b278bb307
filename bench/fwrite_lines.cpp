// The yardstick of the tool's events output: writes FILE to standard
// output with one fwrite per line, as a program that prints one line per
// event at best does. The file is read in 1 MB blocks.
//
//   fwrite_lines FILE > /dev/null
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fwrite_lines FILE\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> block(1 << 20);
    size_t kept = 0;  // the start of a line cut by the block's end, moved to the front
    for (;;) {
        const size_t got = std::fread(block.data() + kept, 1, block.size() - kept, in);
        const size_t filled = kept + got;
        const char* line = block.data();
        const char* end = block.data() + filled;
        for (const char* nl; (nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)))) != nullptr;
             line = nl + 1)
            std::fwrite(line, 1, static_cast<size_t>(nl + 1 - line), stdout);
        kept = static_cast<size_t>(end - line);
        if (got == 0) break;
        if (kept == block.size()) block.resize(block.size() * 2);  // a line longer than the block
        std::memmove(block.data(), line, kept);
    }
    if (kept > 0) std::fwrite(block.data(), 1, kept, stdout);
    std::fclose(in);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
