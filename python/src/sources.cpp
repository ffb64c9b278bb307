#include "sources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace py = pybind11;

namespace ffpy {

namespace {

// The filter ends every input at offset 2^31.
constexpr int64_t kLargestInput = (int64_t{1} << 31) - 1;

[[noreturn]] void TooLarge(int64_t size) {
    throw py::value_error("the input is " + std::to_string(size) +
                          " bytes; the filter reads inputs of less than 2 GiB");
}

// A file by path, read with the C library's buffered I/O; no Python call.
class FileSource final : public Source {
public:
    FileSource(std::FILE* file, py::object name, int64_t size) : file_(file), name_(std::move(name)) {
        size_ = static_cast<size_t>(size);
        // The C library's own buffer would be a page: 64 KB means fewer
        // system calls for the filter's small reads.
        std::setvbuf(file_, buffer_.get(), _IOFBF, kBuffer);
    }
    ~FileSource() override { std::fclose(file_); }

    void RaiseFailure() override {
        if (errno_ == 0) return;
        errno = errno_;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.ptr());
        throw py::error_already_set();
    }

protected:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* filled) override {
        *filled = static_cast<uint32_t>(std::fread(buffer, 1, capacity, file_));
        at_ += *filled;
        if (*filled < capacity && std::ferror(file_)) return Fail();
        return true;
    }
    bool Seek(int64_t offset) override {
#if defined(_WIN32)
        const int r = _fseeki64(file_, offset, SEEK_SET);
#else
        const int r = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
        if (r != 0) return Fail();
        at_ = offset;
        return true;
    }
    // The position kept here: asking the C library costs a system call.
    bool Tell(int64_t* offset) override {
        *offset = at_;
        return true;
    }

private:
    bool Fail() {
        // errno is per thread: the read runs on this thread.
        if (errno_ == 0) errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    static constexpr size_t kBuffer = 64 * 1024;
    std::FILE* file_;
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBuffer);
    py::object name_;  // the path as given, for the exception
    int64_t at_ = 0;
    int errno_ = 0;
};

// Bytes in memory; the buffer is held (and so kept unchanged) until the
// source goes.
class MemorySource final : public Source {
public:
    explicit MemorySource(const py::object& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        if (view_.len > kLargestInput) {
            const int64_t size = view_.len;
            PyBuffer_Release(&view_);
            TooLarge(size);
        }
        size_ = static_cast<size_t>(view_.len);
    }
    ~MemorySource() override { PyBuffer_Release(&view_); }
    void RaiseFailure() override {}

protected:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* filled) override {
        const size_t left = static_cast<size_t>(view_.len) - at_;
        const size_t n = left < capacity ? left : capacity;
        std::memcpy(buffer, static_cast<const uint8_t*>(view_.buf) + at_, n);
        at_ += n;
        *filled = static_cast<uint32_t>(n);
        return true;
    }
    bool Seek(int64_t offset) override {
        if (offset < 0 || offset > view_.len) return false;
        at_ = static_cast<size_t>(offset);
        return true;
    }
    bool Tell(int64_t* offset) override {
        *offset = static_cast<int64_t>(at_);
        return true;
    }

private:
    Py_buffer view_{};
    size_t at_ = 0;
};

// A Python binary file object, read from the position it had when the
// source was made; each operation takes the GIL for its Python call.
class PyFileSource final : public Source {
public:
    PyFileSource(py::object file, int64_t origin, int64_t size)
        : file_(std::move(file)), origin_(origin), readinto_(py::hasattr(file_, "readinto")) {
        size_ = size > 0 ? static_cast<size_t>(size) : 0;
    }
    ~PyFileSource() override {
        py::gil_scoped_acquire gil;
        file_ = py::object();
    }

    void RaiseFailure() override {
        if (failure_) {
            py::error_already_set failure = std::move(*failure_);
            failure_.reset();
            throw failure;
        }
    }

protected:
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* filled) override {
        *filled = 0;
        return Call([&] {
            size_t got = 0;
            if (readinto_) {
                py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromMemory(
                    reinterpret_cast<char*>(buffer), capacity, PyBUF_WRITE));
                if (!view) throw py::error_already_set();
                py::object n = file_.attr("readinto")(view);
                view.attr("release")();
                if (!PyLong_Check(n.ptr()))
                    throw py::type_error("the file object's readinto() gave " +
                                         std::string(Py_TYPE(n.ptr())->tp_name) + ", not a count of bytes");
                const auto count = n.cast<long long>();
                if (count < 0) throw py::value_error("the file object's readinto() gave a negative count");
                got = static_cast<size_t>(count);
            } else {
                py::object data = file_.attr("read")(capacity);
                if (!PyBytes_Check(data.ptr()))
                    throw py::type_error("the file object's read() gave " +
                                         std::string(Py_TYPE(data.ptr())->tp_name) +
                                         ", not bytes: open the file in binary mode");
                got = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
                if (got <= capacity) std::memcpy(buffer, PyBytes_AS_STRING(data.ptr()), got);
            }
            if (got > capacity) throw py::value_error("the file object gave more bytes than asked for");
            *filled = static_cast<uint32_t>(got);
        });
    }
    bool Seek(int64_t offset) override {
        return Call([&] { file_.attr("seek")(origin_ + offset); });
    }
    bool Tell(int64_t* offset) override {
        return Call([&] { *offset = file_.attr("tell")().cast<int64_t>() - origin_; });
    }

private:
    // Runs one Python call with the GIL; false after keeping the first
    // exception. Nothing is thrown from here: the filter is C.
    template <class Step>
    bool Call(Step step) noexcept {
        py::gil_scoped_acquire gil;
        try {
            step();
            return true;
        } catch (py::error_already_set& e) {
            return Keep(std::move(e));
        } catch (const py::builtin_exception& e) {
            e.set_error();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
        return Keep(py::error_already_set());
    }
    bool Keep(py::error_already_set&& e) {
        if (!failure_) failure_.emplace(std::move(e));
        return false;
    }
    py::object file_;
    int64_t origin_;
    bool readinto_;
    std::optional<py::error_already_set> failure_;
};

std::unique_ptr<Source> OpenPath(const py::str& path) {
    const std::string name = path.cast<std::string>();
#if defined(_WIN32)
    std::FILE* file = _wfopen(path.cast<std::wstring>().c_str(), L"rb");
#else
    std::FILE* file = std::fopen(name.c_str(), "rb");
#endif
    if (file == nullptr) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw py::error_already_set();
    }
    int64_t size = -1;
    int why = ESPIPE;
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0) why = errno;
    else if (S_ISDIR(info.st_mode)) why = EISDIR;
    else if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) size = info.st_size;
#endif
    if (size < 0) {
        // Folders, pipes and terminals: the filter seeks, so only a file
        // that can seek is read.
        std::fclose(file);
        errno = why;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw py::error_already_set();
    }
    if (size > kLargestInput) {
        std::fclose(file);
        TooLarge(size);
    }
    std::rewind(file);
    return std::make_unique<FileSource>(file, path, size);
}

std::unique_ptr<Source> OpenFileObject(const py::object& file) {
    if (!py::hasattr(file, "read") || !py::hasattr(file, "seek") || !py::hasattr(file, "tell"))
        throw py::type_error("a source is a path, bytes, or a binary file object that can seek; not " +
                             std::string(Py_TYPE(file.ptr())->tp_name));
    if (py::hasattr(file, "seekable") && !file.attr("seekable")().cast<bool>())
        throw py::type_error("the file object cannot seek, and the filter seeks: read its bytes "
                             "first and pass those");
    py::object io = py::module_::import("io");
    if (py::isinstance(file, io.attr("TextIOBase")))
        throw py::type_error("the file object is in text mode: open the file in binary mode ('rb')");
    const auto origin = file.attr("tell")().cast<int64_t>();
    const auto end = file.attr("seek")(0, 2).cast<int64_t>();
    file.attr("seek")(origin);
    if (end - origin > kLargestInput) TooLarge(end - origin);
    return std::make_unique<PyFileSource>(file, origin, end - origin);
}

}  // namespace

Source::Source() {
    record_.self = this;
    record_.ops.Read = &Source::ReadEntry;
    record_.ops.Seek = &Source::SeekEntry;
    record_.ops.Tell = &Source::TellEntry;
    record_.ops.GetInfo = &Source::GetInfoEntry;
    record_.ops.Seek64 = &Source::Seek64Entry;
    record_.ops.Tell64 = &Source::Tell64Entry;
}

int32_t FF_CALL Source::ReadEntry(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
    Source& self = Of(s);
    if (self.cancelled_) {
        *filled = 0;
        return 0;
    }
    return self.Read(buffer, capacity, filled) ? 0 : 1;
}

int32_t FF_CALL Source::SeekEntry(HostStream* s, int32_t, uint32_t offset) {
    return Of(s).Seek(offset) ? 0 : 1;
}

int32_t FF_CALL Source::TellEntry(HostStream* s, uint32_t* offset) {
    int64_t at = 0;
    if (!Of(s).Tell(&at)) return 1;
    *offset = static_cast<uint32_t>(at);
    return 0;
}

int32_t FF_CALL Source::GetInfoEntry(HostStream*, int32_t code, int32_t) {
    return code == FF_STREAM_INFO_64BIT ? 0 : 1;
}

int32_t FF_CALL Source::Seek64Entry(HostStream* s, int32_t, int64_t offset) {
    return Of(s).Seek(offset) ? 0 : 1;
}

int32_t FF_CALL Source::Tell64Entry(HostStream* s, int64_t* offset) {
    return Of(s).Tell(offset) ? 0 : 1;
}

std::unique_ptr<Source> MakeSource(const py::object& source) {
    if (py::isinstance<py::str>(source)) return OpenPath(source.cast<py::str>());
    if (PyObject_CheckBuffer(source.ptr())) return std::make_unique<MemorySource>(source);
    return OpenFileObject(source);
}

}  // namespace ffpy
