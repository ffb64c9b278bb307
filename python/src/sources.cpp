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
class PathSource final : public Source {
public:
    PathSource(std::FILE* file, py::object name, int64_t size)
        : Source(static_cast<size_t>(size)), file_(file), name_(std::move(name)) {
        // The C library's own buffer would be a page: 64 KB means fewer
        // system calls for the filter's small reads.
        std::setvbuf(file_, buffer_.get(), _IOFBF, kBuffer);
    }
    ~PathSource() override { std::fclose(file_); }

    void RaiseFailure() override {
        if (errno_ == 0) return;
        errno = errno_;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.ptr());
        throw py::error_already_set();
    }

private:
    bool ReadBytes(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        filled = static_cast<uint32_t>(std::fread(buffer, 1, capacity, file_));
        at_ += filled;
        return !(filled < capacity && std::ferror(file_)) || Failed("reading");
    }
    bool Seek(uint64_t offset) override {
#if defined(_WIN32)
        const int r = _fseeki64(file_, static_cast<int64_t>(offset), SEEK_SET);
#else
        const int r = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
        if (r != 0) return Failed("seeking in");
        at_ = offset;
        return true;
    }
    // The position kept here: asking the C library costs a system call.
    bool Tell(uint64_t& offset) override {
        offset = at_;
        return true;
    }
    bool Failed(const char* what) {
        // errno is per thread: the read runs on this thread.
        if (errno_ == 0) errno_ = errno != 0 ? errno : EIO;
        Fail(std::string(what) + " the file failed", std::strerror(errno_));
        return false;
    }

    static constexpr size_t kBuffer = 64 * 1024;
    std::FILE* file_;
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBuffer);
    py::object name_;  // the path as given, for the exception
    uint64_t at_ = 0;
    int errno_ = 0;
};

// Bytes in memory; the buffer is held (and so kept unchanged) until the
// source goes.
class BufferSource final : public Source {
public:
    explicit BufferSource(Py_buffer view) : Source(static_cast<size_t>(view.len)), view_(view) {}
    ~BufferSource() override { PyBuffer_Release(&view_); }
    void RaiseFailure() override {}

private:
    bool ReadBytes(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
        const size_t left = size() - at_;
        const size_t n = left < capacity ? left : capacity;
        std::memcpy(buffer, static_cast<const uint8_t*>(view_.buf) + at_, n);
        at_ += n;
        filled = static_cast<uint32_t>(n);
        return true;
    }
    bool Seek(uint64_t offset) override {
        if (offset > size()) return false;
        at_ = static_cast<size_t>(offset);
        return true;
    }
    bool Tell(uint64_t& offset) override {
        offset = at_;
        return true;
    }

    Py_buffer view_;
    size_t at_ = 0;
};

// A Python binary file object, read from the position it had when the
// source was made; each operation takes the GIL for its Python call.
class PyFileSource final : public Source {
public:
    PyFileSource(py::object file, int64_t origin, int64_t size)
        : Source(size > 0 ? static_cast<size_t>(size) : 0), file_(std::move(file)), origin_(origin),
          readinto_(py::hasattr(file_, "readinto")) {}
    ~PyFileSource() override {
        py::gil_scoped_acquire gil;
        failure_.reset();
        file_ = py::object();
    }

    void RaiseFailure() override {
        if (failure_) {
            py::error_already_set failure = std::move(*failure_);
            failure_.reset();
            throw failure;
        }
    }

private:
    bool ReadBytes(uint8_t* buffer, uint32_t capacity, uint32_t& filled) override {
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
            filled = static_cast<uint32_t>(got);
        });
    }
    bool Seek(uint64_t offset) override {
        return Call([&] { file_.attr("seek")(origin_ + static_cast<int64_t>(offset)); });
    }
    bool Tell(uint64_t& offset) override {
        return Call([&] {
            const auto at = file_.attr("tell")().cast<int64_t>() - origin_;
            if (at < 0) throw py::value_error("the file object is before where the read began");
            offset = static_cast<uint64_t>(at);
        });
    }

    // Runs one Python call with the GIL; false after keeping the first
    // exception, which RaiseFailure raises again.
    template <class Step>
    bool Call(Step step) {
        py::gil_scoped_acquire gil;
        try {
            step();
            return true;
        } catch (py::error_already_set& e) {
            Keep(std::move(e));
        } catch (const py::builtin_exception& e) {
            e.set_error();
            Keep(py::error_already_set());
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            Keep(py::error_already_set());
        }
        return false;
    }
    void Keep(py::error_already_set&& e) {
        Fail("the file object failed", e.what());
        if (!failure_) failure_.emplace(std::move(e));
    }

    py::object file_;
    int64_t origin_;
    bool readinto_;
    std::optional<py::error_already_set> failure_;
};

std::unique_ptr<Source> OpenPath(const py::str& path) {
#if defined(_WIN32)
    std::FILE* file = _wfopen(path.cast<std::wstring>().c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.cast<std::string>().c_str(), "rb");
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
    return std::make_unique<PathSource>(file, path, size);
}

std::unique_ptr<Source> OpenBuffer(const py::object& object) {
    Py_buffer view{};
    if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    if (view.len > kLargestInput) {
        const int64_t size = view.len;
        PyBuffer_Release(&view);
        TooLarge(size);
    }
    return std::make_unique<BufferSource>(view);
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

std::unique_ptr<Source> MakeSource(const py::object& source) {
    if (py::isinstance<py::str>(source)) return OpenPath(source.cast<py::str>());
    if (PyObject_CheckBuffer(source.ptr())) return OpenBuffer(source);
    return OpenFileObject(source);
}

}  // namespace ffpy
