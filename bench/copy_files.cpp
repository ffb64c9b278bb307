// The yardstick of the tool on a folder of small files: copies every
// *.fields file of SRC to DST/NAME.txt with a plain read/write loop
// (64 KB at a time). With --rename, each is written to DST/NAME.txt.tmp
// and renamed over DST/NAME.txt, as the tool does to replace an older
// output; with --unnamed (Linux), each is written into an unnamed file in
// DST and linked as DST/NAME.txt, as the tool writes a new output. Both
// make an output appear only whole: the cost of that guarantee. With
// --jobs N, N threads copy at once, each taking the next file in turn (the
// plain parallel copy that bench/jobs.sh sets beside `fieldsdump --jobs`).
//
//   copy_files [--rename | --unnamed] [--jobs N] SRC DST
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Way { kPlain, kRename, kUnnamed };

bool CopyFile(const std::string& from, const std::string& to, std::vector<char>& buffer, Way way,
              int dir) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) return false;
    int out = -1;
#if defined(O_TMPFILE)
    if (way == Way::kUnnamed) out = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    else
#endif
        out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = out >= 0;
    while (ok) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
    }
    if (ok && way == Way::kUnnamed) {
        const std::string name = to.substr(to.rfind('/') + 1);
        ok = linkat(out, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
        if (!ok && (errno == EPERM || errno == ENOENT)) {
            const std::string proc = "/proc/self/fd/" + std::to_string(out);
            ok = linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
    }
    if (out >= 0 && close(out) != 0) ok = false;
    close(in);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Way way = Way::kPlain;
    long jobs = 1;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--rename") == 0) {
            way = Way::kRename;
        } else if (std::strcmp(argv[arg], "--unnamed") == 0) {
            way = Way::kUnnamed;
        } else if (std::strcmp(argv[arg], "--jobs") == 0 && arg + 1 < argc) {
            jobs = std::strtol(argv[++arg], nullptr, 10);
        } else {
            break;
        }
    }
    if (argc - arg != 2 || jobs < 1 || jobs > 256) {
        std::fprintf(stderr, "usage: copy_files [--rename | --unnamed] [--jobs N] SRC DST\n");
        return 2;
    }
    const bool viaTemporary = way == Way::kRename;
    const std::string src = argv[arg], dst = argv[arg + 1];
    const int out = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out < 0) {
        std::perror(dst.c_str());
        return 1;
    }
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
    std::atomic<size_t> next{0};
    std::atomic<int> status{0};
    auto worker = [&] {
        std::vector<char> buffer(64 * 1024);
        for (size_t i; (i = next.fetch_add(1)) < names.size();) {
            const std::string& name = names[i];
            const std::string stem = name.substr(0, name.size() - suffix.size());
            const std::string to = dst + "/" + stem + ".txt";
            const std::string temp = viaTemporary ? to + ".tmp" : to;
            if (!CopyFile(src + "/" + name, temp, buffer, way, out) ||
                (viaTemporary && std::rename(temp.c_str(), to.c_str()) != 0)) {
                std::perror(name.c_str());
                status = 1;
            }
        }
    };
    std::vector<std::thread> threads;
    for (long t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    return status;
}
