// The project's stand-in for the host's utility library: a small table of
// global options, kept for the life of the process. Options are set by
// UTSetGlobalOption (a host, a tool or a test) and read by
// UTGetGlobalOption (the filter asks option 112 at each VwStreamOpen).
#include "platform/hostutil.h"

#include <cstring>
#include <mutex>

namespace {

constexpr unsigned kMaxOptions = 64;

struct Option {
    int32_t id;
    uint32_t size;  // 0: slot free
    unsigned char value[UT_OPTION_AREA_SIZE];
};

std::mutex g_lock;
Option g_options[kMaxOptions];

Option* Find(int32_t id) {
    for (auto& o : g_options)
        if (o.size != 0 && o.id == id) return &o;
    return nullptr;
}

}  // namespace

extern "C" UT_API int32_t UT_CALL UTGetGlobalOption(int32_t id, void* area, uint32_t* size) {
    if (area == nullptr || size == nullptr) return 1;
    std::lock_guard<std::mutex> guard(g_lock);
    const Option* o = Find(id);
    if (o == nullptr) return 1;
    const uint32_t n = o->size < *size ? o->size : *size;
    std::memcpy(area, o->value, n);
    *size = n;
    return 0;
}

extern "C" UT_API int32_t UT_CALL UTSetGlobalOption(int32_t id, const void* value, uint32_t size) {
    if (size > UT_OPTION_AREA_SIZE) return 1;
    std::lock_guard<std::mutex> guard(g_lock);
    Option* o = Find(id);
    if (value == nullptr || size == 0) {
        if (o != nullptr) o->size = 0;
        return 0;
    }
    if (o == nullptr) {
        for (auto& slot : g_options)
            if (slot.size == 0) {
                o = &slot;
                break;
            }
        if (o == nullptr) return 1;
    }
    o->id = id;
    o->size = size;
    std::memcpy(o->value, value, size);
    return 0;
}
