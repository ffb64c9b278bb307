// VwGetInfo: the numbered information values, each written with exactly
// its own byte count.
#include <cstring>
#include <iterator>

#include "build_stamp.h"
#include "fieldsfilter.h"

namespace {

// Answers each query from data fixed at build time, so calls share no changing state. The two text
// ids are matched first and copied whole with their zero byte; other ids are range-checked and
// then index the table directly, which works because row order is checked at compile time. The
// result is 1 when a value was written and 0 when the buffer was left alone.
struct InfoValue {
    uint16_t id;
    uint32_t value;
    uint8_t bytes;  // 2 or 4 for numbers; 0 for the texts, handled apart
};

// By id, from 0 (no value) to FF_INFO_LAST.
constexpr InfoValue kNumbers[] = {
    {0, 0, 0},
    {FF_INFO_SAVE_SIZE, FF_SAVE_DATA_SIZE, 2},
    {FF_INFO_FIXED_40, 40, 2},
    {FF_INFO_FIXED_10332, 10332, 2},
    {FF_INFO_FIXED_400, 400, 2},
    {FF_INFO_FIXED_440, 440, 2},
    {FF_INFO_FIXED_1, 1, 2},
    {FF_INFO_FORMAT, FF_FORMAT_FIELDS_FILE, 2},
    {FF_INFO_BUILD_DATE, 0, 0},
    {FF_INFO_BUILD_TIME, 0, 0},
    {FF_INFO_ZERO_WORD, 0, 2},
    {FF_INFO_ZERO_WORD_2, 0, 2},
    {FF_INFO_BYTE_ORDER, 0x12345678u, 4},
    {FF_INFO_ZERO_LONG, 0, 4},
};

constexpr bool EveryIdInItsRow() noexcept {
    // The loop alone would not notice rows missing at the end.
    if (std::size(kNumbers) != FF_INFO_LAST + 1) return false;
    for (uint16_t i = 0; i < std::size(kNumbers); ++i)
        if (kNumbers[i].id != i) return false;
    return true;
}
static_assert(EveryIdInItsRow(), "row i of kNumbers holds info id i, for every id");

// "Mmm dd yyyy" and "hh:mm:ss", each with its zero byte.
constexpr char kBuildDate[12] = FF_BUILD_DATE;
constexpr char kBuildTime[9] = FF_BUILD_TIME;
static_assert(sizeof(FF_BUILD_DATE) == 12 && sizeof(FF_BUILD_TIME) == 9, "build stamp form");
static_assert(sizeof kBuildDate <= FF_INFO_MAX_BYTES && sizeof kBuildTime <= FF_INFO_MAX_BYTES, "room in the buffer");

}  // namespace

extern "C" FF_API uint32_t FF_CALL VwGetInfo(void* buffer, uint32_t id) {
    // Only the low 16 bits select the value, so 0x10001 is answered as id 1.
    const uint16_t info = static_cast<uint16_t>(id);
    if (info == FF_INFO_BUILD_DATE) {
        std::memcpy(buffer, kBuildDate, sizeof kBuildDate);
        return 1;
    }
    if (info == FF_INFO_BUILD_TIME) {
        std::memcpy(buffer, kBuildTime, sizeof kBuildTime);
        return 1;
    }
    if (info < FF_INFO_FIRST || info > FF_INFO_LAST) return 0;
    const InfoValue& v = kNumbers[info];
    if (v.bytes == 2) {
        // Narrowing first makes the two copied bytes the value's low half on either byte order.
        const uint16_t narrow = static_cast<uint16_t>(v.value);
        std::memcpy(buffer, &narrow, 2);
    } else {
        std::memcpy(buffer, &v.value, 4);
    }
    return 1;
}
