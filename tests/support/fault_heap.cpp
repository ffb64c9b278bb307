// ff::HeapTake / ff::HeapRelease for the test build, over the C heap.
#include "fault_heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/heap.h"

namespace {

// Guards all the state below. It is not recursive, so no function here may call another while
// holding it.
std::mutex g_lock;
std::size_t g_requests = 0;
std::size_t g_failAt = 0;
bool g_failFrom = false;
int g_poison = -1;
std::set<void*> g_live;

}  // namespace

namespace fftest::heap {

void FailAt(std::size_t n) {
    std::lock_guard<std::mutex> guard(g_lock);
    // g_failAt is an absolute request number: after 5 requests, n = 2 gives 7, so the next request
    // succeeds and the one after it fails.
    g_failAt = n == 0 ? 0 : g_requests + n;
    g_failFrom = false;
}

void FailFrom(std::size_t n) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failAt = n == 0 ? 0 : g_requests + n;
    g_failFrom = n != 0;
}

std::size_t Outstanding() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_live.size();
}

std::size_t Requests() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_requests;
}

void PoisonNew(int byte) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_poison = byte;
}

void Reset() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_requests = 0;
    g_failAt = 0;
    g_failFrom = false;
    g_poison = -1;
}

}  // namespace fftest::heap

namespace ff {

void* HeapTake(std::size_t size) noexcept {
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_requests;
    // The request is counted before this test, and a refused one never enters g_live.
    if (g_failAt != 0 && (g_requests == g_failAt || (g_failFrom && g_requests > g_failAt))) return nullptr;
    // malloc(0) may return null, which a caller would take for a failed allocation.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        g_live.insert(p);
        if (g_poison >= 0) std::memset(p, g_poison, size);
    }
    return p;
}

int HeapRelease(void* block) noexcept {
    std::lock_guard<std::mutex> guard(g_lock);
    // Null is never in g_live, so releasing it aborts as well.
    if (g_live.erase(block) == 0) std::abort();  // not ours, or given back twice
    std::free(block);
    return 1;
}

}  // namespace ff
