#include "file_stream.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "scratch_file.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace fieldsdump {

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
std::FILE* OpenRead(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }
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

bool TooLarge(std::FILE* f, const std::string& name, std::string& error) {
    int64_t size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = Where(f);
    SeekTo(f, 0);
    if (size <= kLargestStream) return false;
    error = "cannot read " + Quoted(name) + ": it has " + std::to_string(size) +
            " bytes; the filter reads files shorter than 2 GiB";
    return true;
}

}  // namespace

FileStream::FileStream(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    record_.self = this;
    record_.ops.Read = &FileStream::Read;
    record_.ops.Seek = &FileStream::Seek;
    record_.ops.Tell = &FileStream::Tell;
    record_.ops.GetInfo = &FileStream::GetInfo;
    record_.ops.Seek64 = &FileStream::Seek64;
    record_.ops.Tell64 = &FileStream::Tell64;
}

FileStream::~FileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

std::unique_ptr<FileStream> FileStream::Open(const std::filesystem::path& path,
                                             const std::string& name, std::string& error) {
    errno = 0;
    std::FILE* f = OpenRead(path);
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
    return std::unique_ptr<FileStream>(new FileStream(file, name));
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
    return Adopt(tmp, name);
}

void FileStream::Fail(const char* what, int err) {
    if (!failure_.empty()) return;
    failure_ = std::string(what) + " " + Quoted(name_) + " failed";
    if (err != 0) failure_ += std::string(": ") + std::strerror(err);
}

int32_t FF_CALL FileStream::Read(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
    FileStream& f = Of(s);
    errno = 0;
    const size_t n = std::fread(buffer, 1, capacity, f.file_);
    *filled = static_cast<uint32_t>(n);
    // A short read is the end of the file only when the end flag says so;
    // some C libraries report a failed read with neither flag set.
    if (n < capacity && (std::ferror(f.file_) || !std::feof(f.file_))) {
        f.Fail("reading", errno);
        std::clearerr(f.file_);
        return 1;
    }
    return 0;
}

int32_t FF_CALL FileStream::Seek64(HostStream* s, int32_t origin, int64_t offset) {
    FileStream& f = Of(s);
    errno = 0;
    if (origin != 0 || offset < 0 || SeekTo(f.file_, offset) != 0) {
        f.Fail("seeking in", errno);
        return 1;
    }
    return 0;
}

int32_t FF_CALL FileStream::Seek(HostStream* s, int32_t origin, uint32_t offset) {
    return Seek64(s, origin, static_cast<int64_t>(offset));
}

int32_t FF_CALL FileStream::Tell64(HostStream* s, int64_t* offset) {
    FileStream& f = Of(s);
    errno = 0;
    const int64_t at = Where(f.file_);
    if (at < 0) {
        f.Fail("telling the offset of", errno);
        return 1;
    }
    *offset = at;
    return 0;
}

int32_t FF_CALL FileStream::Tell(HostStream* s, uint32_t* offset) {
    int64_t at = 0;
    if (Tell64(s, &at) != 0) return 1;
    if (at > static_cast<int64_t>(UINT32_MAX)) {
        Of(s).Fail("telling the offset of", EOVERFLOW);
        return 1;
    }
    *offset = static_cast<uint32_t>(at);
    return 0;
}

int32_t FF_CALL FileStream::GetInfo(HostStream* /*s*/, int32_t code, int32_t /*zero*/) {
    // 0 to code 24: this stream serves the 64-bit seek and tell.
    return code == FF_STREAM_INFO_64BIT ? 0 : 1;
}

}  // namespace fieldsdump
