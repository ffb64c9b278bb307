// VwGetInfo: the numbered information values, each written with exactly
// its own byte count.
#include <cstring>

#include "build_stamp.h"
#include "fieldsfilter.h"

namespace {

struct InfoValue {
    uint32_t value;
    uint8_t bytes;  // 2 or 4 for numbers; texts are handled apart
};

constexpr InfoValue kNumbers[] = {
    {0, 0},       // id 0: none
    {16, 2},      // 1: size of the save record
    {40, 2},      // 2
    {10332, 2},   // 3
    {400, 2},     // 4
    {440, 2},     // 5
    {1, 2},       // 6
    {FF_FORMAT_FIELDS_FILE, 2},  // 7
    {0, 0},       // 8: build date, text
    {0, 0},       // 9: build time, text
    {0, 2},       // 10
    {0, 2},       // 11
    {0x12345678u, 4},  // 12
    {0, 4},       // 13
};

// "Mmm dd yyyy" and "hh:mm:ss", each with its zero byte.
constexpr char kBuildDate[12] = FF_BUILD_DATE;
constexpr char kBuildTime[9] = FF_BUILD_TIME;
static_assert(sizeof(FF_BUILD_DATE) == 12 && sizeof(FF_BUILD_TIME) == 9, "build stamp form");

}  // namespace

extern "C" FF_API uint32_t FF_CALL VwGetInfo(void* buffer, uint32_t id) {
    const uint16_t info = static_cast<uint16_t>(id);
    if (info == FF_INFO_BUILD_DATE) {
        std::memcpy(buffer, kBuildDate, sizeof kBuildDate);
        return 1;
    }
    if (info == FF_INFO_BUILD_TIME) {
        std::memcpy(buffer, kBuildTime, sizeof kBuildTime);
        return 1;
    }
    if (info < 1 || info > 13) return 0;
    const InfoValue& v = kNumbers[info];
    if (v.bytes == 2) {
        const uint16_t narrow = static_cast<uint16_t>(v.value);
        std::memcpy(buffer, &narrow, 2);
    } else {
        std::memcpy(buffer, &v.value, 4);
    }
    return 1;
}
