#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <mutex>
#include <thread>

#include "console.h"
#include "file_stream.h"
#include "interrupt.h"
#include "leftovers.h"
#include "output_folder.h"
#include "session.h"

namespace fieldsdump {

namespace {

namespace fs = std::filesystem;

struct Job {
    const Input* input = nullptr;
    std::string file;         // the output's name in the output folder (UTF-8)
    std::string refused;      // set when planning already rules the job out
    // Filled by the worker, which alone touches the job until it is done.
    bool ok = false;
    bool full = false;     // failed, and the output folder is full
    bool skipped = false;  // not converted: the output folder was full
    std::string error;
};

// What the workers and the reporting thread share. `turn` is the input
// whose output may go to standard output now: the reporting thread moves
// it on once everything of the inputs before it is out.
//
// A worker that finishes a job marks it done without a lock and wakes the
// reporting thread only when that thread sleeps on this very job: most
// jobs finish while it still reports earlier ones, and waking it (and
// taking one lock with every worker) for each of them cost more than a
// small file's conversion.
struct Shared {
    explicit Shared(size_t jobs) : done(new std::atomic<bool>[jobs]) {
        for (size_t i = 0; i < jobs; ++i) done[i].store(false, std::memory_order_relaxed);
    }

    static constexpr size_t kNobody = SIZE_MAX;

    std::mutex lock;
    std::condition_variable turnMoved;  // for the workers that stream to standard output
    size_t turn = 0;
    std::string outputFailure;  // set once standard output failed

    std::unique_ptr<std::atomic<bool>[]> done;  // per job: its worker is through with it
    std::atomic<size_t> finished{0};            // jobs done, for the progress bar
    std::condition_variable jobDone;            // the reporting thread sleeps on it
    std::atomic<size_t> awaited{kNobody};       // the job it sleeps on

    // The worker's side. Sequentially consistent with Await: either the
    // reporting thread sees the job done before it sleeps, or the worker
    // sees it waiting and wakes it under the lock it sleeps with.
    void Finished(size_t i) {
        done[i].store(true);
        finished.fetch_add(1, std::memory_order_relaxed);
        if (awaited.load() == i) {
            std::lock_guard<std::mutex> g(lock);
            jobDone.notify_all();
        }
    }

    // The reporting thread's side: returns once job `i` is done, calling
    // `idle` every 100 ms until then.
    template <class Idle>
    void Await(size_t i, Idle idle) {
        if (done[i].load(std::memory_order_acquire)) return;
        std::unique_lock<std::mutex> g(lock);
        awaited.store(i);
        while (!done[i].load()) {
            jobDone.wait_for(g, std::chrono::milliseconds(100));
            if (!done[i].load()) idle();
        }
        awaited.store(kNobody, std::memory_order_relaxed);
    }
};

std::string Quoted(const fs::path& p) {
    std::string q(1, '\'');  // appended to: gcc 12 warns wrongly of "'" + string
    q += PathText(p);
    q += '\'';
    return q;
}

// The folder (as text, "" for the current one) and the name of a file an
// input folder listed, from the path the listing made: no parsing into
// components on Linux.
std::pair<std::string, std::string> FolderAndName(const fs::path& p) {
#if defined(_WIN32)
    return {PathText(p.parent_path()), PathText(p.filename())};
#else
    const std::string& s = p.native();
    const size_t cut = s.rfind('/');
    if (cut == std::string::npos) return {std::string(), s};
    return {s.substr(0, cut == 0 ? 1 : cut), s.substr(cut + 1)};
#endif
}

// Names that compare equal for two spellings of the same file. Resolving
// a path costs a system call per component, so each folder is resolved
// once and the file itself only when it is a symbolic link.
class Identities {
public:
    // A folder's identity, resolved once.
    const std::string& Folder(const std::string& folder) {
        const auto [at, fresh] = folders_.try_emplace(folder);
        if (fresh) at->second = PathText(Resolve(folder.empty() ? fs::path(".") : PathFromText(folder)));
        return at->second;
    }

    // The identity of the file `name`, no symbolic link, in the folder
    // whose identity is `folder`.
    static std::string In(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
        return PathText(PathFromText(folder) / PathFromText(name));
#else
        return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
#endif
    }

    std::string Of(const fs::path& p) {
        const fs::path name = p.filename();
        std::error_code ec;
        if (!name.empty() && name != "." && name != ".." && !fs::is_symlink(fs::symlink_status(p, ec)))
            return In(Folder(PathText(p.parent_path())), PathText(name));
        return PathText(Resolve(p));
    }

private:
    static fs::path Resolve(const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
        if (ec) c = fs::absolute(p, ec).lexically_normal();
        return c;
    }

    std::unordered_map<std::string, std::string> folders_;
};

// Output names, and the checks that keep an input from being overwritten
// and two inputs from writing the same output. Only an input in the output
// folder itself, or a symbolic link, can be an output by name; an output
// the folder did not hold cannot be an input file. That spares the
// look-ups and most of the names of a large batch.
void Plan(std::vector<Job>& jobs, const BatchOptions& options, const OutputFolder* folder) {
    if (!options.outputDir) return;
    Identities identity;
    const std::string outputs = identity.Folder(PathText(*options.outputDir));
    std::unordered_set<std::string> inputs;
    for (const Job& j : jobs) {
        const Input& in = *j.input;
        if (in.fromStdin) continue;
        if (!in.plainFile) {
            inputs.insert(identity.Of(in.path));
            continue;
        }
        const auto [parent, name] = FolderAndName(in.path);
        const std::string& at = identity.Folder(parent);
        if (at == outputs) inputs.insert(Identities::In(at, name));
    }
    std::unordered_map<std::string, const Input*> taken;
    for (Job& j : jobs) {
        const Input& in = *j.input;
        std::string stem;
        if (in.fromStdin) {
            stem = "stdin";
        } else if (in.plainFile) {
            stem = FolderAndName(in.path).second;
            stem.erase(std::min(stem.size(), stem.rfind('.')));  // NAME.fields
        } else {
            stem = PathText(in.path.stem());
        }
        j.file = stem + "." + Extension(options.format);
        // From the folder's listing: not there, or there and no link.
        bool absent = false, plain = false;
        if (folder != nullptr && folder->listed()) {
            const auto at = folder->entries().find(j.file);
            absent = at == folder->entries().end();
            plain = absent || !at->second;
        }
        const auto output = [&] { return *options.outputDir / PathFromText(j.file); };
        const std::string id = plain ? Identities::In(outputs, j.file) : identity.Of(output());
        std::error_code ec;
        if (inputs.count(id) != 0 || (!absent && !in.fromStdin && fs::equivalent(output(), in.path, ec))) {
            j.refused = "refusing to write " + Quoted(output()) + " for '" + in.name + "': it is an input";
            continue;
        }
        const auto [at, fresh] = taken.emplace(id, &in);
        if (!fresh)
            j.refused = "'" + in.name + "' and '" + at->second->name + "' would both write " + Quoted(output());
    }
}

// Writes the output into the output folder so that it gets its name only
// when the document is done: a failed input leaves no half output behind
// and an older output stays until then.
bool ConvertToFile(FilterSession& session, FileStream& stream, Job& job, const BatchOptions& options,
                   OutputFolder& folder) {
    return folder.Write(
        job.file,
        [&](OutBuffer& out) {
            return ConvertStream(session, stream, job.input->name, options.format, options.slice, out,
                                 job.error);
        },
        job.error);
}

// Streams the output to standard output as it is made, once it is this
// input's turn; until then the worker waits with one buffer full. A failed
// input's output that is still buffered is dropped.
// Once standard output fails, the inputs after it are not converted; the
// failure is told once.
bool ConvertToConsole(FilterSession& session, FileStream& stream, Job& job, size_t index,
                      const BatchOptions& options, Console& console, Shared& shared) {
    std::string why;
    OutBuffer out([&](std::string_view bytes) {
        std::unique_lock<std::mutex> g(shared.lock);
        shared.turnMoved.wait(g, [&] { return shared.turn == index; });
        if (!shared.outputFailure.empty()) return false;
        errno = 0;
        if (console.out(bytes)) return true;
        why = std::strerror(errno != 0 ? errno : EIO);
        shared.outputFailure = "cannot write to standard output: " + why;
        return false;
    });
    if (ConvertStream(session, stream, job.input->name, options.format, options.slice, out, job.error))
        return true;
    if (out.failed()) {
        // Told once, by the input whose bytes failed.
        job.error = why.empty() ? std::string() : "cannot write the output of '" + job.input->name +
                                                      "' to standard output: " + why;
    }
    out.Discard();
    return false;
}

void Convert(FilterSession& session, Job& job, size_t index, const BatchOptions& options,
             Console& console, Shared& shared, OutputFolder* folder) {
    if (!job.refused.empty()) {
        job.error = job.refused;
        return;
    }
    // A full folder stops the run: the inputs after it are not converted.
    if (folder != nullptr && folder->full()) {
        job.skipped = true;
        return;
    }
    if (folder == nullptr) {
        std::lock_guard<std::mutex> g(shared.lock);
        if (!shared.outputFailure.empty()) return;  // already told
    }
    const Input& input = *job.input;
    std::string error;
    if (input.fromStdin && console.in == nullptr) {
        job.error = "no standard input to read";
        return;
    }
    auto stream = input.fromStdin ? FileStream::FromPipe(console.in, input.name, error)
                                  : FileStream::Open(input.path, input.name, error);
    if (!stream) {
        job.error = error;
        return;
    }
    job.ok = folder != nullptr ? ConvertToFile(session, *stream, job, options, *folder)
                               : ConvertToConsole(session, *stream, job, index, options, console, shared);
    job.full = !job.ok && folder != nullptr && folder->full();
}

}  // namespace

bool ConvertStream(FilterSession& session, FileStream& stream, const std::string& name,
                   Format format, uint32_t slice, OutBuffer& out, std::string& error) {
    auto sink = fieldsfilter::output::MakeWriter(format, out);
    std::string why;
    if (!session.Read(stream.host(), *sink, slice, why)) {
        error = "'" + name + "': " + why;
        return false;
    }
    if (!stream.failure().empty()) {
        error = stream.failure();
        return false;
    }
    if (!sink->Finish(why)) {
        error = "'" + name + "': " + why;
        return false;
    }
    if (!out.Flush()) {
        error = "cannot write the output of '" + name + "'";
        return false;
    }
    return true;
}

namespace {

class Progress {
public:
    Progress(Console& console, size_t total, bool show) : console_(console), total_(total), show_(show) {}
    void Draw(size_t done) {
        if (!show_) return;
        constexpr size_t kWidth = 40;
        const size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
        std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " +
                          std::to_string(done) + "/" + std::to_string(total_);
        console_.err(bar);
        drawn_ = true;
    }
    void Clear() {
        if (!drawn_) return;
        console_.err("\r" + std::string(60, ' ') + "\r");
        drawn_ = false;
    }

private:
    Console& console_;
    size_t total_;
    bool show_;
    bool drawn_ = false;
};

}  // namespace

int RunBatch(const fieldsfilter::Library& library, const std::vector<Input>& inputs,
             const BatchOptions& options, Console& console) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<OutputFolder> folder;
    if (options.outputDir) {
        std::error_code ec;
        fs::create_directories(*options.outputDir, ec);
        folder.emplace(*options.outputDir);
        std::string why;
        if (ec || !folder->Open(why)) {
            console.err("fieldsdump: cannot make the output folder " + Quoted(*options.outputDir) +
                        (ec ? ": " + ec.message() : why.empty() ? std::string() : ": " + why) + "\n");
            return 1;
        }
        const Leftovers left = RemoveLeftovers(*folder);
        if (left.removed != 0)
            console.err("fieldsdump: removed " + std::to_string(left.removed) + " unfinished output" +
                        (left.removed == 1 ? "" : "s") + " of an earlier run that stopped, from " +
                        Quoted(*options.outputDir) + "\n");
        for (const std::string& e : left.errors)
            console.err("fieldsdump: cannot remove the unfinished output " + e + "\n");
    }
    std::vector<Job> jobs(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) jobs[i].input = &inputs[i];
    Plan(jobs, options, folder ? &*folder : nullptr);
    OutputFolder* const into = folder ? &*folder : nullptr;

    Shared shared(jobs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        FilterSession session(library, options.bufferKb);  // one instance per thread
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= jobs.size()) break;
            Convert(session, jobs[i], i, options, console, shared, into);
            shared.Finished(i);
        }
    };
    const unsigned threads =
        static_cast<unsigned>(std::min<size_t>(std::max(1u, options.jobs), std::max<size_t>(1, jobs.size())));
    // One worker runs here: handing each input over to a thread of its own
    // and back costs more than converting a small file.
    std::vector<std::thread> pool;
    std::optional<FilterSession> onThisThread;
    if (threads == 1) onThisThread.emplace(library, options.bufferKb);
    else
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);

    // Report in input order, whatever order the workers finish in.
    Progress progress(console, jobs.size(), console.errIsTerminal && options.outputDir.has_value());
    if (into != nullptr) OutputsPlanned(jobs.size());
    size_t failed = 0;
    // Once the folder is full, the first input that met it is told; the
    // others are only counted.
    bool fullTold = false;
    size_t notConverted = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job job;
        if (onThisThread) {
            shared.turn = i;
            Convert(*onThisThread, jobs[i], i, options, console, shared, into);
            job = std::move(jobs[i]);
        } else {
            if (into == nullptr) {
                std::lock_guard<std::mutex> g(shared.lock);
                shared.turn = i;  // its output may go out now
                shared.turnMoved.notify_all();
            }
            shared.Await(i, [&] { progress.Draw(shared.finished.load(std::memory_order_relaxed)); });
            job = std::move(jobs[i]);
        }
        if (!job.ok) {
            ++failed;
            const bool stopped = job.skipped || job.full;
            notConverted += stopped ? 1 : 0;
            if (!job.error.empty() && !(stopped && fullTold)) {
                progress.Clear();
                console.err("fieldsdump: " + job.error + "\n");
            }
            fullTold = fullTold || job.full;
        }
        progress.Draw(i + 1);
    }
    for (auto& t : pool) t.join();
    progress.Clear();
    if (notConverted != 0)
        console.err("fieldsdump: stopped: the output folder " + Quoted(*options.outputDir) + " is full; " +
                    std::to_string(notConverted) + (notConverted == 1 ? " input" : " inputs") +
                    " not converted\n");

    if (options.outputDir) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[160];
        std::snprintf(line, sizeof line, "fieldsdump: %zu of %zu files converted, %zu failed, %.2f s\n",
                      jobs.size() - failed, jobs.size(), failed, seconds);
        console.err(line);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace fieldsdump
