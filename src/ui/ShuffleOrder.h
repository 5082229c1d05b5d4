#pragma once
// The order of shuffle play over a range of Playlist entries (the whole
// Playlist, or with repeat the current folder's entries): every entry once a
// round, in an order drawn at random (ui/Random); when a round is used up
// the next one is drawn, and it never begins with the entry that played
// last. What played is remembered, so Previous walks back through it and
// Next then forward again before new entries are drawn.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvo {

class ShuffleOrder {
public:
    // The remembered entries: enough for any listening session; the oldest go.
    static constexpr size_t MaxHistory = 10000;

    // A new order over entries first .. first + count - 1; `current` (when
    // it lies in the range) counts as played in the first round.
    void Reset(int32_t first, int32_t count, int32_t current);
    // Forgets the order: the next Covers is false.
    void Clear();
    bool Covers(int32_t first, int32_t count) const { return count_ >= 0 && first == first_ && count == count_; }

    // The entry to play next: forward through what was walked back over,
    // else the next of the round. -1 for an empty range.
    int32_t Next();
    // The entry played before the current one; -1 when there is none.
    int32_t Previous();
    // An entry picked otherwise (a tap, a folder jump) plays now: it counts
    // as played in this round, and what was walked back over is dropped.
    void Played(int32_t entry);

private:
    void DrawRound();
    void Remember(int32_t entry);

    int32_t first_ = 0;
    int32_t count_ = -1;
    std::vector<int32_t> round_; // not yet played this round; drawn from the back
    std::vector<int32_t> history_; // played, oldest first
    size_t at_ = 0; // index in history_ of the current entry
};

} // namespace tolvo
