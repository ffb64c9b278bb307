// VwGetInfo: the value of each info id, written with exactly its own byte
// count; unknown ids write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fieldsfilter.h"

namespace {

constexpr uint8_t kPoison = 0xA5;

// The bytes VwGetInfo wrote into a poisoned buffer, and whether the rest
// of the buffer stayed as it was.
struct Written {
    uint32_t result;
    std::vector<uint8_t> buffer;
};

Written Ask(uint32_t id) {
    Written w{0, std::vector<uint8_t>(32, kPoison)};
    w.result = VwGetInfo(w.buffer.data(), id);
    return w;
}

std::vector<uint8_t> Poisoned(std::vector<uint8_t> prefix) {
    prefix.resize(32, kPoison);
    return prefix;
}

struct NumberCase {
    uint32_t id;
    std::vector<uint8_t> bytes;  // little-endian
};

}  // namespace

// Hosts written against 1.0.0 name ids 2-6 and 10-13 by number: the old
// names must still mean those ids.
static_assert(FF_INFO_2 == 2 && FF_INFO_3 == 3 && FF_INFO_4 == 4 && FF_INFO_5 == 5 && FF_INFO_6 == 6 &&
                  FF_INFO_10 == 10 && FF_INFO_11 == 11 && FF_INFO_12 == 12 && FF_INFO_13 == 13,
              "the 1.0.0 names of the info ids moved");

TEST(Info, NumbersWithTheirExactByteCounts) {
    const NumberCase cases[] = {
        {1, {16, 0}},
        {2, {40, 0}},
        {3, {0x5C, 0x28}},  // 10332
        {4, {0x90, 0x01}},  // 400
        {5, {0xB8, 0x01}},  // 440
        {6, {1, 0}},
        {7, {0x15, 0x05}},  // 1301
        {10, {0, 0}},
        {11, {0, 0}},
        {12, {0x78, 0x56, 0x34, 0x12}},
        {13, {0, 0, 0, 0}},
        // Only the low 16 bits of the id count.
        {0x10007, {0x15, 0x05}},
        {0xFFFF000C, {0x78, 0x56, 0x34, 0x12}},
    };
    for (const NumberCase& c : cases) {
        const Written w = Ask(c.id);
        EXPECT_EQ(w.result, 1u) << "id 0x" << std::hex << c.id;
        EXPECT_EQ(w.buffer, Poisoned(c.bytes)) << "id 0x" << std::hex << c.id;
    }
}

TEST(Info, UnknownIdsAnswerZeroAndWriteNothing) {
    for (uint32_t id : {0u, 14u, 15u, 0x7FFFu, 0xFFFFu, 0x10000u, 0x1000Eu}) {
        const Written w = Ask(id);
        EXPECT_EQ(w.result, 0u) << "id " << id;
        EXPECT_EQ(w.buffer, Poisoned({})) << "id " << id;
    }
}

TEST(Info, BuildDateIs12BytesInItsForm) {
    const Written w = Ask(FF_INFO_BUILD_DATE);
    ASSERT_EQ(w.result, 1u);
    EXPECT_EQ(w.buffer[11], 0);
    for (size_t k = 12; k < w.buffer.size(); ++k) EXPECT_EQ(w.buffer[k], kPoison) << k;
    const std::string date(reinterpret_cast<const char*>(w.buffer.data()), 11);
    EXPECT_TRUE(std::regex_match(
        date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}")))
        << date;
    EXPECT_EQ(Ask(0x10008).buffer, w.buffer);  // the same on every call
}

TEST(Info, BuildTimeIs9BytesInItsForm) {
    const Written w = Ask(FF_INFO_BUILD_TIME);
    ASSERT_EQ(w.result, 1u);
    EXPECT_EQ(w.buffer[8], 0);
    for (size_t k = 9; k < w.buffer.size(); ++k) EXPECT_EQ(w.buffer[k], kPoison) << k;
    const std::string time(reinterpret_cast<const char*>(w.buffer.data()), 8);
    EXPECT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"))) << time;
    EXPECT_EQ(Ask(FF_INFO_BUILD_TIME).buffer, w.buffer);
}

TEST(Info, WritesToAnUnalignedBuffer) {
    alignas(8) uint8_t buffer[16];
    std::memset(buffer, kPoison, sizeof buffer);
    EXPECT_EQ(VwGetInfo(buffer + 1, FF_INFO_BYTE_ORDER), 1u);
    const uint8_t want[16] = {kPoison, 0x78, 0x56, 0x34, 0x12, kPoison, kPoison, kPoison,
                              kPoison, kPoison, kPoison, kPoison, kPoison, kPoison, kPoison, kPoison};
    EXPECT_EQ(std::memcmp(buffer, want, sizeof want), 0);
}
