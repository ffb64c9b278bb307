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

// What a file object's tell() or seek() answered, as a position: an int
// of 0 or more. `call` names the call in the exception (TypeError for
// another kind of answer, ValueError for a negative or huge one).
int64_t Position(const py::handle& answer, const std::string& call) {
    if (!PyLong_Check(answer.ptr()))
        throw py::type_error("the file object's " + call + " gave " + Py_TYPE(answer.ptr())->tp_name +
                             ", not a position");
    int overflow = 0;
    const long long at = PyLong_AsLongLongAndOverflow(answer.ptr(), &overflow);
    if (overflow != 0 || at < 0)
        throw py::value_error("the file object's " + call + " gave " + py::repr(answer).cast<std::string>() +
                              ", not a position in a file");
    return at;
}

// A Python binary file object, read from the position it had when the
// source was made; each operation takes the GIL for its Python call. The
// position is also counted here (from the seeks and the bytes read), so
// that a tell() or seek() that lies, or a file that someone else moves,
// fails the read instead of feeding it other bytes. After the first
// failure no Python call is made: the filter sees the end of input.
class PyFileSource final : public Source {
public:
    PyFileSource(py::object file, int64_t origin, int64_t size)
        : Source(size > 0 ? static_cast<size_t>(size) : 0), file_(std::move(file)), origin_(origin),
          readinto_(py::hasattr(file_, "readinto")) {}
    ~PyFileSource() override {
        py::gil_scoped_acquire gil;
        failure_.reset();
        scratch_ = py::object();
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
            const size_t got = readinto_ ? ReadInto(buffer, capacity) : ReadCopy(buffer, capacity);
            filled = static_cast<uint32_t>(got);
            at_ += static_cast<int64_t>(got);
        });
    }

    // readinto() of a bytearray of this source's, through a memoryview,
    // then copied: a file object that keeps the view (or a slice of it)
    // can write only into that bytearray, never into the filter's buffer
    // or into memory freed after the read. A bytearray still referenced
    // after the call is left to whoever holds it.
    size_t ReadInto(uint8_t* buffer, uint32_t capacity) {
        const auto size = static_cast<Py_ssize_t>(capacity);
        if (!scratch_ || Py_REFCNT(scratch_.ptr()) != 1 || PyByteArray_GET_SIZE(scratch_.ptr()) != size) {
            scratch_ = py::object();
            scratch_ = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(nullptr, size));
            if (!scratch_) throw py::error_already_set();
        }
        auto view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(scratch_.ptr()));
        if (!view) throw py::error_already_set();
        py::object n = file_.attr("readinto")(view);
        // Fails only while the file object holds a buffer taken from the
        // view; the bytearray is then given up below.
        if (PyObject* r = PyObject_CallMethod(view.ptr(), "release", nullptr)) Py_DECREF(r);
        else PyErr_Clear();
        view = py::object();
        if (n.is_none())
            throw py::type_error("the file object's readinto() gave None (a non-blocking stream with no "
                                 "bytes ready), not a count of bytes");
        if (!PyLong_Check(n.ptr()))
            throw py::type_error("the file object's readinto() gave " + std::string(Py_TYPE(n.ptr())->tp_name) +
                                 ", not a count of bytes");
        int overflow = 0;
        const long long count = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (overflow < 0 || (overflow == 0 && count < 0))
            throw py::value_error("the file object's readinto() gave a negative count, " +
                                  py::repr(n).cast<std::string>());
        if (overflow > 0 || static_cast<unsigned long long>(count) > capacity)
            throw py::value_error("the file object's readinto() gave a count of " + py::repr(n).cast<std::string>() +
                                  ", more than the " + std::to_string(capacity) + " bytes of its buffer");
        const auto got = static_cast<size_t>(count);
        // The file object can have released the view and resized the
        // bytearray: copy only what it still holds.
        if (static_cast<size_t>(PyByteArray_GET_SIZE(scratch_.ptr())) < got)
            throw py::value_error("the file object's readinto() resized the buffer it was given");
        if (got != 0) std::memcpy(buffer, PyByteArray_AS_STRING(scratch_.ptr()), got);
        return got;
    }

    size_t ReadCopy(uint8_t* buffer, uint32_t capacity) {
        py::object data = file_.attr("read")(capacity);
        if (!PyBytes_Check(data.ptr())) {
            if (data.is_none())
                throw py::type_error("the file object's read() gave None (a non-blocking stream with no "
                                     "bytes ready), not bytes");
            throw py::type_error("the file object's read() gave " + std::string(Py_TYPE(data.ptr())->tp_name) +
                                 ", not bytes" +
                                 (PyUnicode_Check(data.ptr()) ? ": open the file in binary mode ('rb')" : ""));
        }
        const auto got = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
        if (got > capacity)
            throw py::value_error("the file object's read() gave " + std::to_string(got) + " bytes, more than the " +
                                  std::to_string(capacity) + " asked for");
        if (got != 0) std::memcpy(buffer, PyBytes_AS_STRING(data.ptr()), got);
        return got;
    }

    bool Seek(uint64_t offset) override {
        return Call([&] {
            const int64_t target = origin_ + static_cast<int64_t>(offset);
            const std::string call = "seek(" + std::to_string(target) + ")";
            // None is what many hand-written file objects answer; the tell()
            // before the next read checks where it went.
            py::object answer = file_.attr("seek")(target);
            if (!answer.is_none()) {
                const int64_t at = Position(answer, call);
                if (at != target)
                    throw py::value_error("the file object's " + call + " went to " + std::to_string(at));
            }
            at_ = static_cast<int64_t>(offset);
        });
    }
    bool Tell(uint64_t& offset) override {
        return Call([&] {
            const int64_t at = Position(file_.attr("tell")(), "tell()");
            if (at != origin_ + at_)
                throw py::value_error("the file object's tell() gave " + std::to_string(at) + " where it stands at " +
                                      std::to_string(origin_ + at_) +
                                      " by its seeks and reads: it lies, or something else moved it");
            offset = static_cast<uint64_t>(at_);
        });
    }

    // Runs one Python call with the GIL; false after keeping the first
    // exception, which RaiseFailure raises again.
    template <class Step>
    bool Call(Step step) {
        if (failed()) return false;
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
    int64_t at_ = 0;  // from origin_
    bool readinto_;
    py::object scratch_;  // the bytearray readinto() fills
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
    if (py::hasattr(file, "seekable") && !py::bool_(file.attr("seekable")()))
        throw py::type_error("the file object cannot seek, and the filter seeks: read its bytes "
                             "first and pass those");
    py::object io = py::module_::import("io");
    if (py::isinstance(file, io.attr("TextIOBase")))
        throw py::type_error("the file object is in text mode: open the file in binary mode ('rb')");
    const int64_t origin = Position(file.attr("tell")(), "tell()");
    py::object answer = file.attr("seek")(0, 2);
    const int64_t end = answer.is_none() ? Position(file.attr("tell")(), "tell()") : Position(answer, "seek(0, 2)");
    if (end < origin)
        throw py::value_error("the file object's seek(0, 2) gave its end as " + std::to_string(end) +
                              ", before the position " + std::to_string(origin) + " where the read begins");
    const std::string back = "seek(" + std::to_string(origin) + ")";
    answer = file.attr("seek")(origin);
    if (!answer.is_none() && Position(answer, back) != origin)
        throw py::value_error("the file object's " + back + " went to " + py::repr(answer).cast<std::string>());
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
