// Shuffle play's order: every track once a round, a new round never begins
// with the track that played last, and Previous walks back through it all.

#include "ui/Random.h"
#include "ui/ShuffleOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace tolvo;

namespace {

std::vector<int32_t> Sorted(std::vector<int32_t> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(ShuffleOrderTest, EveryTrackOnceARoundAndNoRoundBeginsWithTheLastOne)
{
    for (const int32_t count : { 4, 100 }) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::to_string(count) + " tracks, seed " + std::to_string(seed));
            SeedRandom(seed);
            const int32_t first = 3; // the folder's entries start further down the Playlist
            std::vector<int32_t> all(static_cast<size_t>(count));
            std::iota(all.begin(), all.end(), first);
            ShuffleOrder order;
            const int32_t current = first + count / 2;
            order.Reset(first, count, current);
            // The first round is the track that plays and every other once.
            std::vector<int32_t> round = { current };
            std::vector<int32_t> played = { current };
            for (int32_t k = 1; k < count; ++k)
                round.push_back(order.Next());
            ASSERT_EQ(Sorted(round), all);
            played.insert(played.end(), round.begin() + 1, round.end());
            for (int rounds = 0; rounds < 5; ++rounds) {
                round.clear();
                for (int32_t k = 0; k < count; ++k)
                    round.push_back(order.Next());
                ASSERT_EQ(Sorted(round), all);
                EXPECT_NE(round.front(), played.back()); // no track twice in a row
                played.insert(played.end(), round.begin(), round.end());
            }
            // Previous walks back through what played, Next forward again.
            for (size_t k = played.size() - 1; k > played.size() - 1 - 2 * static_cast<size_t>(count); --k)
                ASSERT_EQ(order.Previous(), played[k - 1]);
            for (size_t k = played.size() - 2 * static_cast<size_t>(count); k < played.size(); ++k)
                ASSERT_EQ(order.Next(), played[k]);
        }
    }
}

TEST(ShuffleOrderTest, EdgesOfTheOrder)
{
    ShuffleOrder order;
    EXPECT_EQ(order.Next(), -1); // no range yet
    order.Reset(0, 0, -1);
    EXPECT_EQ(order.Next(), -1);
    EXPECT_EQ(order.Previous(), -1);

    order.Reset(5, 1, 5); // one track: it is every round
    EXPECT_EQ(order.Previous(), -1);
    EXPECT_EQ(order.Next(), 5);
    EXPECT_EQ(order.Next(), 5);

    // A track picked by hand counts as played: the round goes on without it,
    // and what had been walked back over is left behind.
    SeedRandom(7);
    order.Reset(0, 4, 0);
    const int32_t second = order.Next();
    EXPECT_EQ(order.Previous(), 0);
    const int32_t picked = second == 3 ? 2 : 3;
    order.Played(picked);
    const int32_t last = 6 - second - picked; // of 1, 2, 3 the one not played yet
    EXPECT_EQ(order.Next(), last);
    EXPECT_EQ(order.Previous(), picked);
    EXPECT_EQ(order.Previous(), 0);
    EXPECT_EQ(order.Previous(), -1);

    EXPECT_TRUE(order.Covers(0, 4));
    order.Clear();
    EXPECT_FALSE(order.Covers(0, 4));
}

} // namespace
