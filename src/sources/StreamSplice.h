#pragma once
// Joins a reconnected stream to the audio the last connection gave, so that
// nothing heard is heard again.
//
// A station answers a new listener with a burst of what it sent in the last
// seconds, and a server that streams a file starts it again; both repeat
// audio the listener has already had. The splice remembers the last bytes
// handed on (the tail); after a reconnection it holds the new connection's
// first bytes back until that tail shows up in them, and hands on only what
// follows it. When the tail does not show up within the search window (the
// gap was longer than the burst), everything held goes on as it came.
//
// Pure logic on the receiver thread; no locks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tolvo {

class StreamSplice {
public:
    using Clock = std::chrono::steady_clock;
    using Emit = std::function<void(const uint8_t* data, size_t length)>;

    // The tail remembered and looked for.
    static constexpr size_t TailBytes = 8192;
    // At most this much of a new connection is held back while looking.
    static constexpr size_t SearchBytes = 512 * 1024;
    // A burst arrives at once; data that comes later is live and ends the
    // search, so a connection without an overlap is held back no longer.
    static constexpr std::chrono::milliseconds SearchTime { 1500 };

    // Forgets everything: the next connection is a new stream.
    void Reset();
    // Bytes handed on (outside a search), remembered as the tail.
    void Remember(const uint8_t* data, size_t length);
    // A new connection of the same stream begins at `now`. Without a tail
    // (nothing was heard) there is nothing to look for.
    void StartSearch(Clock::time_point now);
    bool Searching() const { return searching_; }
    // Bytes of the new connection while searching: held, or handed to
    // `emit` from just after the tail once it is found, or all of them
    // once the window or the time is over.
    void Feed(const uint8_t* data, size_t length, Clock::time_point now, const Emit& emit);
    // The connection ended while searching: what is held goes on.
    void Finish(const Emit& emit);

private:
    void HandOn(size_t from, const Emit& emit);

    std::vector<uint8_t> tail_; // the last bytes handed on, oldest first
    std::vector<uint8_t> held_; // the new connection's bytes while searching
    bool searching_ = false;
    Clock::time_point deadline_ {};
};

} // namespace tolvo
