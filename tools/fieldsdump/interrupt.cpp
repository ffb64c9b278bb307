#include "interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace fieldsdump {

namespace {

namespace fs = std::filesystem;

// Inside the gate for as long as it lives.
class Passage {
public:
    explicit Passage(Gate& gate) : gate_(gate) { gate_.Enter(); }
    ~Passage() { gate_.Leave(); }
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;

private:
    Gate& gate_;
};

struct Unfinished {
    Gate gate;
    std::mutex lock;  // guards `paths`, held only to change it
    std::vector<fs::path> paths;
    std::atomic<size_t> planned{0};   // outputs of the run into a folder
    std::atomic<size_t> completed{0};  // of those, the ones that got their names
};

// Never destroyed: an interrupt may come while static objects go away.
Unfinished& Registry() {
    static Unfinished* registry = new Unfinished;
    return *registry;
}

// Closes the gate, so that no worker creates or names an output
// afterwards, and removes every unfinished file; the process ends right
// after.
void RemoveAllAndHold() {
    Unfinished& r = Registry();
    r.gate.Close();
    std::lock_guard<std::mutex> g(r.lock);
    size_t kept = 0;
    for (const fs::path& p : r.paths) {
        std::error_code ec;
        if (!fs::remove(p, ec) && ec) ++kept;
    }
    r.paths.clear();
    const size_t planned = r.planned.load(), completed = r.completed.load();
    if (planned != 0) {
        std::fprintf(stderr, "fieldsdump: interrupted: %zu of %zu output%s complete, ", completed, planned,
                     planned == 1 ? "" : "s");
        if (kept == 0) std::fprintf(stderr, "nothing unfinished left\n");
        else std::fprintf(stderr, "%zu unfinished could not be removed\n", kept);
        std::fflush(stderr);
    }
}

#if defined(_WIN32)

BOOL WINAPI OnConsoleEvent(DWORD event) {
    UINT status = 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: status = 130; break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: status = 129; break;
        default: return FALSE;
    }
    RemoveAllAndHold();
    // Not ExitProcess: a worker stopped while it held a runtime lock would
    // hang the exit. The files removed above go when their handles close.
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}

#else

// A thread of its own waits for the signals, which every other thread
// blocks: the clean-up then runs as ordinary code, not in a handler.
void WaitForSignals(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    RemoveAllAndHold();
    // End as the signal ends a process, for the parent to see.
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

#endif

}  // namespace

void Gate::Enter() {
    while (!TryEnter()) {
        // Closed for good: the process ends as soon as the interrupt has
        // removed what is unfinished.
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

bool Gate::TryEnter() {
    inside_.fetch_add(1);
    if (!closed_.load()) return true;
    inside_.fetch_sub(1);
    return false;
}

void Gate::Close() {
    closed_.store(true);
    while (inside_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void HandleInterrupts() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(_WIN32)
        SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction was {};
            if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaddset(&set, sig);
        }
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(WaitForSignals, set).detach();
#endif
    });
}

int CreateUnfinished(int dir, const fs::path& path) {
    Unfinished& r = Registry();
    Passage in(r.gate);
    const int fd = CreateNewFile(dir, path);
    if (fd >= 0) {
        std::lock_guard<std::mutex> g(r.lock);
        r.paths.push_back(path);
    }
    return fd;
}

namespace {

void Forget(Unfinished& r, const fs::path& path) {
    std::lock_guard<std::mutex> g(r.lock);
    r.paths.erase(std::remove(r.paths.begin(), r.paths.end(), path), r.paths.end());
}

}  // namespace

bool Complete(int dir, const fs::path& from, const fs::path& to, std::string& error) {
    Unfinished& r = Registry();
    Passage in(r.gate);
    if (!RenameOver(dir, from, to, error)) return false;
    Forget(r, from);
    r.completed.fetch_add(1);
    return true;
}

void Abandon(int dir, const fs::path& path) {
    Unfinished& r = Registry();
    Passage in(r.gate);
    RemoveFile(dir, path);
    Forget(r, path);
}

bool NameInsideGate(const std::function<bool()>& name) {
    Unfinished& r = Registry();
    Passage in(r.gate);
    const bool named = name();
    if (named) r.completed.fetch_add(1);
    return named;
}

void OutputsPlanned(size_t total) {
    Unfinished& r = Registry();
    r.planned.store(total);
    r.completed.store(0);
}

void NameWithdrawn() {
    Unfinished& r = Registry();
    size_t was = r.completed.load();
    while (was != 0 && !r.completed.compare_exchange_weak(was, was - 1)) {
    }
}

}  // namespace fieldsdump
