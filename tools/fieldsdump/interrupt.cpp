#include "interrupt.h"

#include <algorithm>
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

struct Unfinished {
    std::mutex lock;
    std::vector<fs::path> paths;
    size_t planned = 0;   // outputs of the run into a folder
    size_t completed = 0;  // of those, the ones that got their names
};

// Never destroyed: an interrupt may come while static objects go away.
Unfinished& Registry() {
    static Unfinished* registry = new Unfinished;
    return *registry;
}

// Removes every unfinished file and keeps the lock, so that no worker
// creates or renames one afterwards; the process ends right after.
void RemoveAllAndHold() {
    Unfinished& r = Registry();
    r.lock.lock();
    size_t kept = 0;
    for (const fs::path& p : r.paths) {
        std::error_code ec;
        if (!fs::remove(p, ec) && ec) ++kept;
    }
    r.paths.clear();
    if (r.planned != 0) {
        std::fprintf(stderr, "fieldsdump: interrupted: %zu of %zu output%s complete, ", r.completed, r.planned,
                     r.planned == 1 ? "" : "s");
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
    std::lock_guard<std::mutex> g(r.lock);
    const int fd = CreateNewFile(dir, path);
    if (fd >= 0) r.paths.push_back(path);
    return fd;
}

bool Complete(int dir, const fs::path& from, const fs::path& to, std::string& error) {
    Unfinished& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!RenameOver(dir, from, to, error)) return false;
    r.paths.erase(std::remove(r.paths.begin(), r.paths.end(), from), r.paths.end());
    ++r.completed;
    return true;
}

void Abandon(int dir, const fs::path& path) {
    Unfinished& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    RemoveFile(dir, path);
    r.paths.erase(std::remove(r.paths.begin(), r.paths.end(), path), r.paths.end());
}

bool NameUnderLock(const std::function<bool()>& name) {
    Unfinished& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    const bool named = name();
    r.completed += named ? 1 : 0;
    return named;
}

void OutputsPlanned(size_t total) {
    Unfinished& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.planned = total;
    r.completed = 0;
}

void NameWithdrawn() {
    Unfinished& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.completed != 0) --r.completed;
}

}  // namespace fieldsdump
