// Opening a document's file for the filter: seekable and shorter than
// 2 GiB, copied into a temporary file when it is a pipe.
#include "file_stream.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "output/scratch_file.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fieldsdump {

using fieldsfilter::output::OpenScratchFile;
using fieldsfilter::output::ScratchFolder;

namespace {

#if defined(_WIN32)
std::FILE* OpenRead(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }
int SeekTo(std::FILE* f, int64_t offset) { return _fseeki64(f, offset, SEEK_SET); }
int64_t Where(std::FILE* f) { return _ftelli64(f); }
bool Seekable(std::FILE* f) {
    // Pipes and consoles answer seeks on Windows without moving; only a
    // disk file can be read again.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return GetFileType(h) == FILE_TYPE_DISK;
}
#else
int SeekTo(std::FILE* f, int64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }
int64_t Where(std::FILE* f) { return static_cast<int64_t>(ftello(f)); }
bool Seekable(std::FILE* f) { return fseeko(f, 0, SEEK_END) == 0 && fseeko(f, 0, SEEK_SET) == 0; }
#endif
// A temporary file in TMPDIR (GetTempPathW) that goes away when closed.
std::FILE* TemporaryFile() { return OpenScratchFile(); }

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Offsets cross the filter's calls in 32 bits, and it serves streams
// shorter than 2 GiB; a longer one would be read at wrong offsets.
constexpr int64_t kLargestStream = (int64_t{1} << 31) - 1;

bool TooLarge(int64_t size, const std::string& name, std::string& error) {
    if (size <= kLargestStream) return false;
    error = "cannot read " + Quoted(name) + ": it has " + std::to_string(size) +
            " bytes; the filter reads files shorter than 2 GiB";
    return true;
}

bool TooLarge(std::FILE* f, const std::string& name, std::string& error) {
    int64_t size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = Where(f);
    SeekTo(f, 0);
    return TooLarge(size, name, error);
}

#if !defined(_WIN32)
// A regular file read with pread at an offset kept here: seeks and tells
// cost no system call, and the read that would only find the end is not
// made. It is read up to the size it had when opened.
//
// The filter asks for 2 KB at a time unless told otherwise; a larger file
// is read 64 KB ahead into a buffer of its own and handed out from there,
// a system call for 32 of the filter's reads. A read that reaches the end
// of the file, or asks for as much, goes straight into the filter's buffer
// (a small file is one pread, as before).
class RegularFile final : public fieldsfilter::Stream {
public:
    RegularFile(int fd, uint64_t size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}
    ~RegularFile() override { close(fd_); }

    static constexpr uint32_t kAhead = 64 * 1024;

private:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        filled = 0;
        // The filter asks again after a failed read; what came after the
        // gap must not reach the output.
        if (failed()) return false;
        while (filled < capacity && at_ < size_) {
            const uint64_t want = std::min<uint64_t>(capacity - filled, size_ - at_);
            if (at_ >= aheadAt_ && at_ < aheadEnd_) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(want, aheadEnd_ - at_));
                std::memcpy(buffer + filled, ahead_.get() + (at_ - aheadAt_), n);
                filled += static_cast<uint32_t>(n);
                at_ += n;
                continue;
            }
            const bool direct = want == size_ - at_ || want >= kAhead;
            if (!direct && !ahead_) ahead_.reset(new uint8_t[kAhead]);
            uint8_t* const to = direct ? buffer + filled : ahead_.get();
            const size_t most = static_cast<size_t>(direct ? want : std::min<uint64_t>(kAhead, size_ - at_));
            const ssize_t n = pread(fd_, to, most, static_cast<off_t>(at_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Fail("reading '" + name_ + "' failed", std::strerror(errno));
                return false;
            }
            if (n == 0) break;  // it became shorter
            if (direct) {
                filled += static_cast<uint32_t>(n);
                at_ += static_cast<uint64_t>(n);
            } else {
                aheadAt_ = at_;
                aheadEnd_ = at_ + static_cast<uint64_t>(n);
            }
        }
        return true;
    }
    bool Seek(uint64_t offset) override {
        at_ = offset;  // the bytes read ahead stay: a seek back into them is served from there
        return true;
    }
    bool Tell(uint64_t& offset) override {
        offset = at_;
        return true;
    }

    int fd_;
    uint64_t size_;
    uint64_t at_ = 0;
    std::unique_ptr<uint8_t[]> ahead_;  // made for the first read that does not reach the end
    uint64_t aheadAt_ = 0, aheadEnd_ = 0;  // the file's bytes [aheadAt_, aheadEnd_) are in it
    std::string name_;
};
#endif

}  // namespace

std::unique_ptr<FileStream> FileStream::Open(const std::filesystem::path& path,
                                             const std::string& name, std::string& error) {
    errno = 0;
#if defined(_WIN32)
    std::FILE* f = OpenRead(path);
#else
    // A regular file is read through its descriptor; anything else (a
    // pipe, a device) through the C library as before.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::FILE* f = nullptr;
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (TooLarge(static_cast<int64_t>(st.st_size), name, error)) {
                close(fd);
                return nullptr;
            }
            return std::unique_ptr<FileStream>(new FileStream(
                std::make_unique<RegularFile>(fd, static_cast<uint64_t>(st.st_size), name)));
        }
        f = fdopen(fd, "rb");
        if (f == nullptr) close(fd);
    }
#endif
    if (f == nullptr) {
        error = "cannot open " + Quoted(name) + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!Seekable(f)) {
        auto copy = FromPipe(f, name, error);
        std::fclose(f);
        return copy;
    }
    if (TooLarge(f, name, error)) {
        std::fclose(f);
        return nullptr;
    }
    return Adopt(f, name);
}

std::unique_ptr<FileStream> FileStream::Adopt(std::FILE* file, const std::string& name) {
    return std::unique_ptr<FileStream>(new FileStream(std::make_unique<fieldsfilter::FileStream>(file, name)));
}

std::unique_ptr<FileStream> FileStream::FromPipe(std::FILE* in, const std::string& name,
                                                 std::string& error) {
    std::FILE* tmp = TemporaryFile();
    if (tmp == nullptr) {
        error = "cannot buffer " + Quoted(name) + ": no temporary file in " + Quoted(ScratchFolder()) +
                ": " + std::strerror(errno);
        return nullptr;
    }
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n > 0 && std::fwrite(chunk.data(), 1, n, tmp) != n) {
            error = "cannot buffer " + Quoted(name) + " in a temporary file: " + std::strerror(errno);
            std::fclose(tmp);
            return nullptr;
        }
        if (n < chunk.size()) break;
    }
    if (std::ferror(in)) {
        error = "cannot read " + Quoted(name) + ": " + std::strerror(errno);
        std::fclose(tmp);
        return nullptr;
    }
    if (std::fflush(tmp) != 0 || SeekTo(tmp, 0) != 0) {
        error = "cannot buffer " + Quoted(name) + " in a temporary file: " + std::strerror(errno);
        std::fclose(tmp);
        return nullptr;
    }
    if (TooLarge(tmp, name, error)) {
        std::fclose(tmp);
        return nullptr;
    }
#if !defined(_WIN32)
    // Read back like any regular file (the copy lives on while the
    // descriptor is open).
    struct stat st {};
    const int fd = fcntl(fileno(tmp), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && fstat(fd, &st) == 0) {
        std::fclose(tmp);
        return std::unique_ptr<FileStream>(
            new FileStream(std::make_unique<RegularFile>(fd, static_cast<uint64_t>(st.st_size), name)));
    }
    if (fd >= 0) close(fd);
#endif
    return Adopt(tmp, name);
}

}  // namespace fieldsdump
