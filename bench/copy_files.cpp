// The yardstick of the tool on a folder of small files: copies every
// *.fields file of SRC to DST/NAME.txt with a plain read/write loop
// (64 KB at a time), creating each output as the tool does.
//
//   copy_files SRC DST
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_files SRC DST\n");
        return 2;
    }
    const std::string src = argv[1], dst = argv[2];
    DIR* dir = opendir(src.c_str());
    if (dir == nullptr) {
        std::perror(argv[1]);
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
        if (!CopyFile(src + "/" + name, dst + "/" + stem + ".txt", buffer)) {
            std::perror(name.c_str());
            status = 1;
        }
    }
    return status;
}
