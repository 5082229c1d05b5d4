#pragma once
// A recording fake of the decode thread's side of the loop contract: it hands
// out buffers of a chosen size, collects what is submitted, and can raise a
// stop, a seek or the end-trimmed flag after a number of submissions.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/DecodeThread.h"
#include "platform/Lock.h"

namespace tolvo::vorbistest {

class RecordingClient final : public DecodeClient {
public:
    explicit RecordingClient(int32_t bufferBytes)
        : bufferBytes_(bufferBytes)
    {
    }

    bool StopRequested() const override { return stop_; }
    bool SeekPending() const override { return seekPending_; }
    bool EndTrimmed() const override { return endTrimmed_; }
    CountedLock& DecodeLock() override { return lock_; }

    void HandleSeek(const LockGuard& guard) override
    {
        if (!guard.Owns())
            ++contractViolations;
        ++seeksHandled;
        seekPending_ = false;
        held_ = false;
        filled_ = 0;
    }

    bool HoldBuffer() override
    {
        if (lock_.Count() != 0)
            ++contractViolations; // never block for a buffer with the lock held
        if (++holdCalls > holdLimit) { // a loop that never ends: stop it and let the test fail
            stop_ = true;
            livelocked = true;
        }
        if (!held_) {
            buffer_.assign(static_cast<size_t>(bufferBytes_), 0xAA);
            held_ = true;
            filled_ = 0;
        }
        return !stop_ && !seekPending_;
    }

    PcmSpace FreeSpace() override
    {
        if (!held_)
            return {};
        return { buffer_.data() + filled_, bufferBytes_ - filled_ };
    }

    void Commit(int32_t bytes) override
    {
        if (lock_.Count() == 0)
            ++contractViolations; // PCM is produced under the decode lock
        if (!held_ || bytes < 0 || bytes > bufferBytes_ - filled_)
            ++contractViolations;
        else
            filled_ += bytes;
    }

    void SubmitHeld() override
    {
        if (!held_)
            return;
        pcm.insert(pcm.end(), buffer_.begin(), buffer_.begin() + filled_);
        ++submissions;
        if (filled_ == 0)
            ++emptySubmissions;
        held_ = false;
        filled_ = 0;
        if (submissions == stopAfter)
            stop_ = true;
        if (submissions == trimAfter)
            endTrimmed_ = true;
        if (submissions == seekAfter && onSeek)
            onSeek();
    }

    void ApplyPreamp(uint8_t*, int32_t bytes) override { preampBytes += bytes; }

    // What a FinishPlayback would add: the filled part of a held buffer.
    void FlushHeld()
    {
        if (held_)
            pcm.insert(pcm.end(), buffer_.begin(), buffer_.begin() + filled_);
        held_ = false;
        filled_ = 0;
    }

    void RequestSeek() { seekPending_ = true; }
    void RequestStop() { stop_ = true; }

    std::vector<uint8_t> pcm;
    int submissions = 0;
    int emptySubmissions = 0;
    int seeksHandled = 0;
    int contractViolations = 0;
    int64_t preampBytes = 0;
    int64_t holdCalls = 0;
    int64_t holdLimit = 200000;
    bool livelocked = false;
    int stopAfter = -1;
    int trimAfter = -1;
    int seekAfter = -1;
    std::function<void()> onSeek;

private:
    int32_t bufferBytes_;
    std::vector<uint8_t> buffer_;
    int32_t filled_ = 0;
    bool held_ = false;
    bool stop_ = false;
    bool seekPending_ = false;
    bool endTrimmed_ = false;
    CountedLock lock_;
};

} // namespace tolvo::vorbistest
