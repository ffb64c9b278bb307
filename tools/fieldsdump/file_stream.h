// The host stream over a real file: the filter reads it through the
// HostStream entries, in chunks, with the 64-bit seek and tell.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "fieldsfilter.h"

namespace fieldsdump {

class FileStream {
public:
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens a file for reading. A file that cannot be sought (a pipe, a
    // terminal) is first copied into a temporary file, as standard input
    // is. Null with a message naming the file when it cannot be opened.
    static std::unique_ptr<FileStream> Open(const std::filesystem::path& path,
                                            const std::string& name, std::string& error);
    // Reads a file already open for reading at its start; takes it over.
    static std::unique_ptr<FileStream> Adopt(std::FILE* file, const std::string& name);
    // Copies `in` (standard input) into a temporary file and reads that.
    static std::unique_ptr<FileStream> FromPipe(std::FILE* in, const std::string& name,
                                                std::string& error);

    HostStream* host() { return &record_.ops; }

    // The first failed read, seek or tell, as a message naming the file;
    // empty while every operation succeeded. The filter reads a failure as
    // the end of input, so the host must look here after reading.
    const std::string& failure() const { return failure_; }

private:
    struct Record {
        HostStream ops;  // first: the filter sees the record as a HostStream
        FileStream* self;
    };

    FileStream(std::FILE* file, std::string name);
    static FileStream& Of(HostStream* s) { return *reinterpret_cast<Record*>(s)->self; }
    void Fail(const char* what, int err);

    static int32_t FF_CALL Read(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled);
    static int32_t FF_CALL Seek(HostStream* s, int32_t origin, uint32_t offset);
    static int32_t FF_CALL Tell(HostStream* s, uint32_t* offset);
    static int32_t FF_CALL GetInfo(HostStream* s, int32_t code, int32_t zero);
    static int32_t FF_CALL Seek64(HostStream* s, int32_t origin, int64_t offset);
    static int32_t FF_CALL Tell64(HostStream* s, int64_t* offset);

    Record record_{};
    std::FILE* file_;
    std::string name_;
    std::string failure_;
};

}  // namespace fieldsdump
