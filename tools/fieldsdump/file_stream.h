// The host stream over a real file (the C++ host API's FileStream), opened
// as the tool needs it: a file that cannot be sought (a pipe, a terminal)
// and standard input are first copied into a temporary file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "fieldsfilter.hpp"

namespace fieldsdump {

class FileStream {
public:
    // Opens a file for reading, copying it first when it cannot be
    // sought. Null with a message naming the file when it cannot be opened.
    static std::unique_ptr<FileStream> Open(const std::filesystem::path& path,
                                            const std::string& name, std::string& error);
    // Reads a file already open for reading at its start; takes it over.
    static std::unique_ptr<FileStream> Adopt(std::FILE* file, const std::string& name);
    // Copies `in` (standard input) into a temporary file and reads that.
    static std::unique_ptr<FileStream> FromPipe(std::FILE* in, const std::string& name,
                                                std::string& error);

    HostStream* host() { return stream_->host(); }

    // The first failed read, seek or tell, as a message naming the file;
    // empty while every operation succeeded. The filter reads a failure as
    // the end of input, so the host must look here after reading.
    const std::string& failure() const { return stream_->failure(); }

private:
    explicit FileStream(std::unique_ptr<fieldsfilter::Stream> stream) : stream_(std::move(stream)) {}

    std::unique_ptr<fieldsfilter::Stream> stream_;
};

}  // namespace fieldsdump
