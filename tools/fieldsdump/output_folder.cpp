#include "output_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "console.h"
#include "interrupt.h"
#include "leftovers.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fieldsdump {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& p) {
    std::string q(1, '\'');  // appended to: gcc 12 warns wrongly of "'" + string
    q += PathText(p);
    q += '\'';
    return q;
}

fs::path NextTemporary(const fs::path& target) {
    static std::atomic<uint64_t> counter{0};
    return TemporaryName(target, counter++);
}

// Errors that say the file system makes no unnamed files.
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL; }

// Errors that say the file system will not name an unnamed file (rather
// than that naming it failed, as a full disk or an I/O error does).
bool NamingRefused(int err) {
    return err == EOPNOTSUPP || err == ENOTSUP || err == EXDEV || err == EPERM || err == EACCES ||
           err == ENOENT || err == EINVAL || err == ENOSYS;
}

// Hands the bytes of `fd` from its start to `out`: an unnamed file that
// could not be named is written out again through a temporary.
bool CopyBack(int fd, OutBuffer& out) {
#if defined(_WIN32)
    (void)fd;
    (void)out;
    return false;
#else
    off_t at = 0;
    for (;;) {
        size_t room = 0;
        char* to = out.Room(room);
        const ssize_t n = pread(fd, to, room, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        out.Used(to + n);
        at += n;
    }
#endif
}

}  // namespace

OutputFolder::OutputFolder(fs::path path, bool unnamed) : path_(std::move(path)), unnamed_(unnamed) {}

OutputFolder::~OutputFolder() { CloseFolder(dir_); }

bool OutputFolder::Open(std::string& error) {
    errno = 0;
    dir_ = OpenFolder(path_);
    if (dir_ < 0 && errno != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Tests set this to take the temporary files' way on a file system
    // that has unnamed files.
    const char* force = std::getenv("FIELDSDUMP_TEST_TEMPORARIES");
    if (dir_ < 0 || (force != nullptr && force[0] != '\0')) unnamed_ = false;
    // Whether each output exists already comes from one read of the
    // folder, not a look-up per output.
    std::error_code ec;
    fs::directory_iterator it(path_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type;
        entries_.emplace(PathText(it->path().filename()), it->is_symlink(type));
    }
    listed_ = !ec;
    if (!listed_) entries_.clear();
    return true;
}

fs::path OutputFolder::Target(const std::string& file) const { return path_ / PathFromText(file); }

bool OutputFolder::NoteFull(int err) {
#if defined(EDQUOT)
    if (err == EDQUOT) err = ENOSPC;  // the quota spent
#endif
    if (err != ENOSPC) return false;
    full_.store(true, std::memory_order_relaxed);
    return true;
}

bool OutputFolder::Write(const std::string& file, const Produce& produce, std::string& error) {
    // An older output is replaced by a rename; a new name is linked.
    if (unnamed() && !MayExist(file)) {
        const int fd = CreateUnnamed(dir_);
        if (fd >= 0) return WriteUnnamed(fd, file, produce, error);
        if (NoUnnamedFiles(errno)) unnamed_ = false;
        if (NoteFull(errno)) {
            error = "cannot write " + Quoted(Target(file)) + ": " + std::strerror(errno);
            return false;
        }
        // Any other failure is told as the temporary's would be.
    }
    return WriteTemporary(Target(file), produce, error);
}

namespace {

// Runs `produce` into the file `fd` through a buffer, and flushes it.
// Returns what `produce` returned; `failed` says a write failed, `why` why.
bool ProduceInto(int fd, const OutputFolder::Produce& produce, bool& failed, std::string& why, int& err) {
    OutBuffer out([&](std::string_view bytes) {
        if (WriteAll(fd, bytes)) return true;
        err = errno;
        why = std::strerror(errno);
        return false;
    });
    const bool ok = produce(out);
    if (ok) out.Flush();
    failed = out.failed();
    return ok;
}

}  // namespace

bool OutputFolder::WriteUnnamed(int fd, const std::string& file, const Produce& produce, std::string& error) {
    std::string why;
    bool failed = false;
    int err = 0;
    bool ok = ProduceInto(fd, produce, failed, why, err);
    if (failed) {
        error = "cannot write " + Quoted(Target(file)) + ": " + why;
        NoteFull(err);
        ok = false;
    }
    if (!ok) {
        CloseFile(fd);  // the file vanishes
        return false;
    }
    Naming naming = Naming::kNamed;
    int nameErr = 0;
    NameInsideGate([&] {
        naming = Name(fd, file, why);
        nameErr = errno;
        return naming == Naming::kNamed;
    });
    if (naming != Naming::kNamed) NoteFull(nameErr);
    if (naming == Naming::kFailed) {
        CloseFile(fd);
        error = "cannot write " + Quoted(Target(file)) + ": " + why;
        return false;
    }
    if (naming == Naming::kRefused) {
        // The file system makes unnamed files it will not name: write the
        // bytes again through a temporary, and this run's next outputs too.
        unnamed_ = false;
        ok = WriteTemporary(Target(file), [&](OutBuffer& again) { return CopyBack(fd, again); }, error);
        if (!ok && error.empty()) error = "cannot write " + Quoted(Target(file)) + ": " + why;
        CloseFile(fd);
        return ok;
    }
    errno = 0;
    if (!CloseFile(fd)) {
        // Not known to be whole: it must not stay under its name.
        NoteFull(errno);
        error = "cannot write " + Quoted(Target(file)) + ": " + std::strerror(errno);
        RemoveFile(dir_, Target(file));
        NameWithdrawn();
        return false;
    }
    return true;
}

// Runs inside the gate the interrupt closes.
OutputFolder::Naming OutputFolder::Name(int fd, const std::string& file, std::string& why) {
    if (NameUnnamed(fd, dir_, file)) return Naming::kNamed;
    why = std::strerror(errno);
    if (errno != EEXIST) return NamingRefused(errno) ? Naming::kRefused : Naming::kFailed;
    // An output came in the way since the folder was listed: link under a
    // temporary name and rename that over it. Both happen inside the gate,
    // so an interrupt never sees the temporary; one a kill leaves is a
    // dead run's leftover.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path target = Target(file), temp = NextTemporary(target);
        if (NameUnnamed(fd, dir_, PathText(temp.filename()))) {
            if (RenameOver(dir_, temp, target, why)) return Naming::kNamed;
            const int err = errno;
            RemoveFile(dir_, temp);
            errno = err;
            return Naming::kFailed;
        }
        if (errno != EEXIST) break;
    }
    why = std::strerror(errno);
    return Naming::kFailed;
}

bool OutputFolder::WriteTemporary(const fs::path& target, const Produce& produce, std::string& error) {
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = NextTemporary(target);
        errno = 0;
        fd = CreateUnfinished(dir_, temp);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        NoteFull(errno);
        error = "cannot write " + Quoted(target) + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    bool failed = false;
    int err = 0;
    bool ok = ProduceInto(fd, produce, failed, why, err);
    errno = 0;
    const bool closed = CloseFile(fd);
    if (!closed && err == 0) err = errno;
    if (ok || failed) {
        if (failed || !closed) {
            if (why.empty()) why = std::strerror(errno);
            error = "cannot write " + Quoted(target) + ": " + why;
            NoteFull(err);
            ok = false;
        } else if (!Complete(dir_, temp, target, why)) {
            NoteFull(errno);
            error = "cannot write " + Quoted(target) + ": " + why;
            ok = false;
        }
    }
    if (!ok) Abandon(dir_, temp);
    return ok;
}

}  // namespace fieldsdump
