// Joining a reconnected stream to what was heard: the overlap of a burst is
// dropped wherever the pieces split it, a connection without an overlap is
// handed on whole once the search window or time is over, and nothing is
// held back when nothing was heard.
#include "sources/StreamSplice.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tolvo {
namespace {

using Clock = StreamSplice::Clock;
using Bytes = std::vector<uint8_t>;

// Bytes that never repeat a run as long as the tail, as audio does not.
Bytes Noise(size_t length)
{
    std::mt19937 random(7);
    Bytes bytes(length);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to)
{
    return Bytes(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
}

// Feeds `connection` in pieces of `piece` bytes at `now`; what was handed on.
Bytes FeedInPieces(StreamSplice& splice, const Bytes& connection, size_t piece, Clock::time_point now)
{
    Bytes out;
    const auto emit = [&out](const uint8_t* data, size_t length) { out.insert(out.end(), data, data + length); };
    for (size_t at = 0; at < connection.size(); at += piece) {
        const size_t length = std::min(piece, connection.size() - at);
        splice.Feed(connection.data() + at, length, now, emit);
    }
    return out;
}

TEST(StreamSplice, ABurstOfWhatWasHeardIsDroppedWhereverThePiecesSplitIt)
{
    const Bytes stream = Noise(200000);
    const size_t heard = 120000;
    for (const size_t burstStart : { size_t(60000), size_t(0), heard - StreamSplice::TailBytes }) {
        for (const size_t piece : { size_t(999), size_t(4096), size_t(65536) }) {
            StreamSplice splice;
            const Bytes before = Slice(stream, 0, heard);
            splice.Remember(before.data(), before.size());
            const Clock::time_point now = Clock::now();
            splice.StartSearch(now);
            EXPECT_EQ(FeedInPieces(splice, Slice(stream, burstStart, stream.size()), piece, now),
                Slice(stream, heard, stream.size()))
                << "burst from " << burstStart << ", pieces of " << piece;
            EXPECT_FALSE(splice.Searching());
        }
    }
}

TEST(StreamSplice, AConnectionWithoutTheTailIsHandedOnWhole)
{
    const Bytes stream = Noise(1200000);
    const Bytes heard = Slice(stream, 0, 100000);
    const Bytes later = Slice(stream, 300000, 300000 + StreamSplice::SearchBytes + 5000);
    const Clock::time_point now = Clock::now();
    struct Case {
        const char* name;
        Bytes connection;
        Clock::time_point at; // of the bytes fed
        bool finish; // the connection ends while searching
        size_t handedOn;
    };
    const Case cases[] = {
        { "the window is full", later, now, false, later.size() },
        { "the search time is over", Slice(later, 0, 5000), now + StreamSplice::SearchTime, false, 5000 },
        { "the connection ends", Slice(later, 0, 5000), now, true, 5000 },
        { "still searching", Slice(later, 0, 5000), now, false, 0 },
    };
    for (const Case& c : cases) {
        StreamSplice splice;
        splice.Remember(heard.data(), heard.size());
        splice.StartSearch(now);
        Bytes out = FeedInPieces(splice, c.connection, 4096, c.at);
        if (c.finish)
            splice.Finish([&out](const uint8_t* data, size_t length) { out.insert(out.end(), data, data + length); });
        EXPECT_EQ(out, Slice(c.connection, 0, c.handedOn)) << c.name;
    }
}

TEST(StreamSplice, NothingHeardMeansNothingToLookFor)
{
    StreamSplice splice;
    splice.StartSearch(Clock::now());
    EXPECT_FALSE(splice.Searching());
    const Bytes stream = Noise(5000);
    EXPECT_EQ(FeedInPieces(splice, stream, 1000, Clock::now()), stream);
}

} // namespace
} // namespace tolvo
