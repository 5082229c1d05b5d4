/*
 * Cuts repeated audio at the joint between two connections. Outside a search, Feed passes bytes
 * straight on and Remember keeps the last of them; StartSearch makes Feed collect instead, until
 * HandOn releases the bytes after the match, or all of them.
 */
#include "sources/StreamSplice.h"

#include <algorithm>
#include <functional>

namespace tolvo {

void StreamSplice::Reset()
{
    tail_.clear();
    held_.clear();
    searching_ = false;
}

void StreamSplice::Remember(const uint8_t* data, size_t length)
{
    if (length >= TailBytes) {
        tail_.assign(data + (length - TailBytes), data + length);
        return;
    }
    // Room is made first: with 8192 bytes kept and 1000 new ones, the oldest 1000 go and 7192
    // stay.
    const size_t keep = std::min(tail_.size(), TailBytes - length);
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
    tail_.insert(tail_.end(), data, data + length);
}

void StreamSplice::StartSearch(Clock::time_point now)
{
    held_.clear();
    searching_ = !tail_.empty();
    deadline_ = now + SearchTime;
}

void StreamSplice::Feed(const uint8_t* data, size_t length, Clock::time_point now, const Emit& emit)
{
    if (!searching_) {
        emit(data, length);
        Remember(data, length);
        return;
    }
    // Only where the new bytes can complete a match is searched again.
    const size_t from = held_.size() >= tail_.size() ? held_.size() - tail_.size() + 1 : 0;
    // With 10000 bytes held before this insert and a tail of 8192, the search starts at 1809: a
    // match from 1808 would have ended inside the old bytes.
    held_.insert(held_.end(), data, data + length);
    const auto begin = held_.begin() + static_cast<std::ptrdiff_t>(from);
    const auto found = std::search(begin, held_.end(), std::boyer_moore_horspool_searcher(tail_.begin(), tail_.end()));
    if (found != held_.end()) {
        HandOn(static_cast<size_t>(found - held_.begin()) + tail_.size(), emit);
        return;
    }
    if (held_.size() >= SearchBytes || now >= deadline_)
        HandOn(0, emit);
}

void StreamSplice::Finish(const Emit& emit)
{
    if (searching_)
        HandOn(0, emit);
}

void StreamSplice::HandOn(size_t from, const Emit& emit)
{
    searching_ = false;
    // When the match ends exactly where held_ does, nothing is emitted and tail_ stays valid.
    if (from < held_.size()) {
        emit(held_.data() + from, held_.size() - from);
        Remember(held_.data() + from, held_.size() - from);
    }
    held_.clear();
    held_.shrink_to_fit(); // up to half a megabyte, needed again only after the next break
}

} // namespace tolvo
