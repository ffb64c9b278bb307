// Interrupts: SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl-C,
// Ctrl-Break and close events) remove every unfinished output the run has
// made, then end the process as the signal would have (status 130, 143,
// 129). Temporary outputs are created and renamed into place, and unnamed
// ones named, inside a gate that the interrupt closes (and waits for those
// inside), so an interrupt never falls between the two and never leaves a
// file it does not know of; workers pass the gate side by side. Unnamed outputs need no removal: they vanish with the process. For
// a run into a folder the interrupt says how many outputs were complete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace fieldsdump {

// Installs the handlers, once per process, before any other thread starts.
// A signal ignored when the process started (as under nohup) stays ignored.
// Without this call (the tests run the tool in-process) the functions
// below work the same and nothing is removed on a signal.
void HandleInterrupts();

// Creates `path` for writing (it must not exist) and records it as
// unfinished; `dir` is the folder's descriptor or -1 (see console.h).
// -1, with errno set, when it cannot.
int CreateUnfinished(int dir, const std::filesystem::path& path);

// Renames the unfinished file `from` over `to` (replacing it) and forgets
// it. False with the system's reason when it could not; it is then still
// unfinished.
bool Complete(int dir, const std::filesystem::path& from, const std::filesystem::path& to,
              std::string& error);

// Removes the unfinished file `path` and forgets it.
void Abandon(int dir, const std::filesystem::path& path);

// Runs `name`, which gives a complete unnamed output its name (and may
// rename a temporary link over an older output), inside the gate the
// interrupt closes: once an interrupt has begun, no output gets a name,
// and a temporary link made here never outlives the call. Returns what
// `name` returns.
bool NameInsideGate(const std::function<bool()>& name);

// The outputs of a run into a folder: an interrupt says how many of
// `total` got their names (by Complete or NameInsideGate) before it came.
void OutputsPlanned(size_t total);
// An output that got its name is removed again (its file did not close).
void NameWithdrawn();

// The gate the outputs are created and named in. Workers pass it side by
// side (the file system orders their calls in one folder itself; a lock
// taken for every output put each worker to sleep behind the others).
// Once it is closed no one enters again, and Close returns when those
// inside have come out.
class Gate {
public:
    // Waits for good once the gate is closed.
    void Enter();
    // False, without entering, once it is closed.
    bool TryEnter();
    void Leave() { inside_.fetch_sub(1); }
    // Both sides store, then load the other's word, sequentially
    // consistent: a thread that finds the gate open is counted here.
    void Close();

private:
    std::atomic<size_t> inside_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace fieldsdump
