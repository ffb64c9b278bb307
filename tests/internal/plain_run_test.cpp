// The measure of a plain run: the vector form and the word form must both
// give the number of leading bytes from 0x20 to 0x7F other than '&' and
// '<', for every byte value at every place of both widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "fields/plain_run.h"

namespace {

bool Plain(uint8_t b) { return b >= 0x20 && b < 0x80 && b != '&' && b != '<'; }

template <int Bytes>
int Expected(const uint8_t* p) {
    int n = 0;
    while (n < Bytes && Plain(p[n])) ++n;
    return n;
}

template <int Bytes>
void Check(const uint8_t* p) {
    const int want = Expected<Bytes>(p);
    EXPECT_EQ(ff::PlainRunPortable<Bytes>(p), want);
#if FF_SSE2
    EXPECT_EQ(ff::PlainRunSse2<Bytes>(p), want);
#endif
    EXPECT_EQ(ff::PlainRun<Bytes>(p), want);
}

// Both widths the forms have look at the same bytes: the first 16 with
// the narrow one.
constexpr int kWide = 32;
static_assert(ff::kPlainRunBytes == 16 || ff::kPlainRunBytes == kWide);
void CheckBoth(const uint8_t* p) {
    Check<16>(p);
    Check<kWide>(p);
}

TEST(PlainRun, EveryByteAtEveryPlace) {
    for (int place = 0; place < kWide; ++place) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(testing::Message() << "byte " << value << " at " << place);
            uint8_t bytes[kWide];
            for (int i = 0; i < kWide; ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
            bytes[place] = static_cast<uint8_t>(value);
            CheckBoth(bytes);
        }
    }
}

// Several stop bytes at once (only the first counts), and the bytes just
// around the bounds 0x20 and 0x80 that a borrow could disturb; some blocks
// plain throughout, so that the full count is checked too.
TEST(PlainRun, MixedBlocks) {
    std::mt19937 gen(7);
    const uint8_t near[] = {0x00, 0x1F, 0x20, 0x21, 0x25, 0x26, 0x27, 0x3B, 0x3C, 0x3D,
                            0x7E, 0x7F, 0x80, 0x81, 0xBF, 0xC0, 0xFE, 0xFF, 'a', 'Z'};
    const uint8_t plainOnly[] = {0x20, 0x21, 0x25, 0x27, 0x3B, 0x3D, 0x7E, 0x7F, 'a', 'Z'};
    for (int round = 0; round < 20000; ++round) {
        uint8_t bytes[kWide];
        const bool allPlain = round % 8 == 0;
        for (uint8_t& b : bytes) b = allPlain ? plainOnly[gen() % sizeof plainOnly] : near[gen() % sizeof near];
        CheckBoth(bytes);
    }
}

}  // namespace
