/*
 * Draws the shuffle order from two lists: the entries left in the round and the history of what
 * played. Next steps forward in the history while at_ is behind its end, and only then takes from
 * the round, drawing a new one when it is empty. Previous only moves at_, so walking back never
 * changes the round. Reset must come first, as Next and Played do nothing useful while count_ is
 * negative.
 */
#include "ui/ShuffleOrder.h"

#include "ui/Random.h"

#include <algorithm>
#include <utility>

namespace tolvo {

namespace {

// Fisher-Yates over the whole vector.
void Shuffle(std::vector<int32_t>& entries)
{
    // The draw includes k - 1 itself, so an entry may stay put; without that some orders could not
    // occur.
    for (size_t k = entries.size(); k > 1; --k)
        std::swap(entries[k - 1], entries[RandomBelow(static_cast<uint32_t>(k))]);
}

} // namespace

void ShuffleOrder::Reset(int32_t first, int32_t count, int32_t current)
{
    first_ = first;
    count_ = std::max(count, 0);
    round_.clear();
    history_.clear();
    at_ = 0;
    for (int32_t entry = first_; entry < first_ + count_; ++entry) {
        if (entry != current)
            round_.push_back(entry);
    }
    Shuffle(round_);
    if (current >= first_ && current < first_ + count_)
        history_.push_back(current);
}

void ShuffleOrder::Clear()
{
    count_ = -1;
    round_.clear();
    history_.clear();
    at_ = 0;
}

// A new round of every entry; the one drawn first (the back) is never the
// entry that played last, unless it is the only one.
void ShuffleOrder::DrawRound()
{
    round_.clear();
    for (int32_t entry = first_; entry < first_ + count_; ++entry)
        round_.push_back(entry);
    Shuffle(round_);
    // Next draws a round only with at_ at the history's end, so the back is the entry that played
    // last.
    if (round_.size() > 1 && !history_.empty() && round_.back() == history_.back()) {
        // The bound leaves out the back's own index, so the swap brings in a different entry.
        const size_t other = RandomBelow(static_cast<uint32_t>(round_.size() - 1));
        std::swap(round_.back(), round_[other]);
    }
}

void ShuffleOrder::Remember(int32_t entry)
{
    // With history 5, 2, 7 and at_ 1, remembering 9 leaves 5, 2, 9. On an empty history the resize
    // would add a false entry 0.
    if (!history_.empty())
        history_.resize(at_ + 1); // what was walked back over is left behind
    history_.push_back(entry);
    if (history_.size() > MaxHistory)
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - MaxHistory));
    at_ = history_.size() - 1;
}

int32_t ShuffleOrder::Next()
{
    if (count_ <= 0)
        return -1;
    if (at_ + 1 < history_.size())
        return history_[++at_];
    if (round_.empty())
        DrawRound();
    const int32_t entry = round_.back();
    round_.pop_back();
    Remember(entry);
    return entry;
}

int32_t ShuffleOrder::Previous()
{
    if (at_ == 0 || history_.empty())
        return -1;
    return history_[--at_];
}

void ShuffleOrder::Played(int32_t entry)
{
    if (count_ < 0 || entry < first_ || entry >= first_ + count_)
        return;
    // Erased before the early return below, so that the round cannot bring the entry again.
    std::erase(round_, entry);
    if (!history_.empty() && history_[at_] == entry)
        return;
    Remember(entry);
}

} // namespace tolvo
