// The yardstick of the tool on a folder of small files: copies every
// *.fields file of SRC to DST/NAME.txt with a plain read/write loop
// (64 KB at a time), creating each output as the tool does. With
// --rename, each is written to DST/NAME.txt.tmp and renamed over
// DST/NAME.txt, as the tool does so that an output appears only whole:
// the cost of that guarantee.
//
//   copy_files [--rename] SRC DST
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool CopyFile(const std::string& from, const std::string& to, std::vector<char>& buffer) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = out >= 0;
    while (ok) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
    }
    if (out >= 0 && close(out) != 0) ok = false;
    close(in);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool viaTemporary = argc == 4 && std::string(argv[1]) == "--rename";
    if (argc != 3 && !viaTemporary) {
        std::fprintf(stderr, "usage: copy_files [--rename] SRC DST\n");
        return 2;
    }
    const std::string src = argv[argc - 2], dst = argv[argc - 1];
    DIR* dir = opendir(src.c_str());
    if (dir == nullptr) {
        std::perror(src.c_str());
        return 1;
    }
    // The tool takes a folder's inputs in name order; so does the copy.
    std::vector<std::string> names;
    const std::string suffix = ".fields";
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<char> buffer(64 * 1024);
    int status = 0;
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - suffix.size());
        const std::string to = dst + "/" + stem + ".txt";
        const std::string temp = viaTemporary ? to + ".tmp" : to;
        if (!CopyFile(src + "/" + name, temp, buffer) || (viaTemporary && std::rename(temp.c_str(), to.c_str()) != 0)) {
            std::perror(name.c_str());
            status = 1;
        }
    }
    return status;
}
