/*
 * Seeds the generator twice with one number and compares 50 draws, then checks the ranges of
 * Random and RandomBelow.
 */
#include "ui/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tolvo;

namespace {

TEST(RandomNumbers, FixedSeedRepeatsAndValuesStayInRange)
{
    SeedRandom(42);
    std::vector<uint32_t> first;
    for (int k = 0; k < 50; ++k)
        first.push_back(Random());
    SeedRandom(42);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(Random(), first[static_cast<size_t>(k)]);
    bool varied = false;
    for (uint32_t v : first) {
        EXPECT_LE(v, 0x7FFFu);
        varied = varied || v != first[0];
    }
    // A generator stuck on one value would pass the repeat and range checks, so some draw must
    // differ from the first.
    EXPECT_TRUE(varied);
    for (int k = 0; k < 200; ++k)
        EXPECT_LT(RandomBelow(7), 7u);
    EXPECT_EQ(RandomBelow(0), 0u);
}

} // namespace
