#pragma once
// The five sound effects the player runs over every decoded buffer, each on
// interleaved PCM of 8 bits (unsigned) or 16 bits (signed), 1 or 2 channels,
// in place. Every effect is off with its defaults and then leaves the data
// bit for bit as it was. All per-sample work is integer; floating point is
// used only when a setting or the format changes.
//
// Each effect has the same life: settings (Set/Get) live as long as the
// player; Start gives it the running item's format and builds the per-item
// state (delay lines, filter design), Finish releases it, Clear forgets the
// history after a seek. A Set during playback rebuilds or resets the
// per-item state at once; a Set while nothing plays only stores the values.
//
// Threads: Process, Start, Clear and Finish run on the decode thread; Set and
// Get come from any thread, also during playback. The delay lines, BassBoost
// and Flanger guard their state with their own lock, taken last after every
// other lock of the player; StereoWiden's values are one atomic word that
// Process reads once per buffer.

#include "platform/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tolvo {

// Settings as the player's SetEffect/GetEffect exchange them.
struct EffectSettings {
    int32_t enabled = 0; // 0 off, anything else on
    int32_t timeMs = 0; // Echo and Delay only; the others ignore it and report 0
    int32_t level = 0; // percent; what it means is each effect's own
};

// A delay line that adds one delayed copy of the input (feed-forward: Delay)
// or of its own output (feedback: Echo, whose repeats decay by the level).
class DelayLine {
public:
    enum class Mode { Feedback, FeedForward };
    static constexpr int32_t DefaultTimeMs = 100;
    static constexpr int32_t DefaultLevel = 20;
    // Times above this are taken as this; the line then holds at most
    // 2 x 192000 x 5 samples.
    static constexpr int32_t MaxTimeMs = 5000;

    explicit DelayLine(Mode mode)
        : mode_(mode)
    {
    }
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Stores the values as given (Get returns them) and rebuilds the line for
    // the running item's format. A time of 0 or below, or a level of 0,
    // leaves the effect inactive; a time above MaxTimeMs is used as MaxTimeMs.
    void Set(const EffectSettings& settings);
    EffectSettings Get();

    // Stores the format and allocates the line when the effect is on with a
    // time and a level; a line that cannot be allocated leaves it inactive.
    void Start(int32_t channels, int32_t sampleRate);
    void Process(int32_t bits, uint8_t* data, int32_t bytes);
    // Zeroes the line; the positions stay.
    void Clear();
    // Frees the line and forgets the format.
    void Finish();

    // Slots in the line for a format and time (0 when it would be inactive),
    // and the line of the running item (0 without one).
    static int64_t LineLengthFor(int32_t channels, int32_t sampleRate, int32_t timeMs);
    int64_t LineLength();

private:
    void Allocate(const LockGuard& held);

    const Mode mode_;
    CountedLock lock_;
    // lock_:
    int32_t channels_ = 0;
    int32_t sampleRate_ = 0;
    int32_t enabled_ = 0;
    int32_t timeMs_ = DefaultTimeMs;
    int32_t level_ = DefaultLevel;
    int64_t readIndex_ = 0;
    int64_t writeIndex_ = 0;
    int64_t length_ = 0;
    std::unique_ptr<int32_t[]> line_;
};

class Echo : public DelayLine {
public:
    Echo()
        : DelayLine(Mode::Feedback)
    {
    }
};

class Delay : public DelayLine {
public:
    Delay()
        : DelayLine(Mode::FeedForward)
    {
    }
};

// Gives each channel of a 2-channel item a share of its difference from the
// other, and lowers the result so that the wider sound is not louder.
class StereoWiden {
public:
    static constexpr int32_t DefaultAmount = 20;

    StereoWiden();
    // Enabled, and the level as the amount limited to 0..100.
    void Set(const EffectSettings& settings);
    // Enabled, time 0, amount.
    EffectSettings Get() const;
    // Nothing unless on with an amount and `channels` is 2.
    void Process(int32_t channels, int32_t bits, uint8_t* data, int32_t bytes) const;

    // Percent the widened signal keeps: (int)(10^(-0.035 x amount / 20) x 100).
    static int32_t GainFor(int32_t amount);

private:
    // enabled (bit 0), amount (bits 8..15), gain (bits 16..23), read and
    // written whole so that Process never sees half of a change.
    std::atomic<uint32_t> packed_;
};

// A low shelf at 145 Hz raising the bass by 0.35 dB a level step (0..20, so
// up to 7 dB) while the whole signal is lowered by 0.4 dB a step; a biquad
// with 24-bit fixed-point coefficients.
class BassBoost {
public:
    static constexpr int32_t MaxLevel = 20;

    // The coefficients divided by a0, times 2^24.
    struct Coefficients {
        int64_t a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
    };

    // Level limited to 0..20; the filter is designed again for the running
    // item's format.
    void SetLevel(int32_t level);
    int32_t GetLevel();

    // Designs the filter for the format and zeroes its history.
    void Start(int32_t channels, int32_t sampleRate);
    void Process(int32_t bits, uint8_t* data, int32_t bytes);
    void Clear();
    // Forgets the format; the filter does nothing until the next Start.
    void Finish();

    static Coefficients Design(int32_t level, int32_t sampleRate);
    // Percent of the filtered signal kept: (int)(10^(-0.4 x level / 20) x 100).
    static int32_t OutputGainFor(int32_t level);

private:
    void Redesign(const LockGuard& held);

    CountedLock lock_;
    // lock_:
    Coefficients coefficients_;
    // x1, x2, y1, y2 of each channel, on a 24-bit scale.
    int32_t history_[2][4] = {};
    int32_t channels_ = 0;
    int32_t sampleRate_ = 0;
    int32_t level_ = 0;
    int32_t outputGain_ = 100;
};

// Subtracts from each channel of a 2-channel item a copy delayed by 6 ms to
// about 8 ms, swept by a 1 Hz triangle; the right channel's sweep runs half a
// period behind the left's.
class Flanger {
public:
    static constexpr int32_t DefaultLevel = 20;
    static constexpr int32_t BaseDelayMs = 6;
    // Limits of the output gain, so that any level gives a defined result.
    static constexpr int32_t MaxOutputGain = 1000000;

    Flanger();
    // Enabled and level (any value: the products are 64-bit and the result
    // is clamped); resets the running item's lines.
    void Set(const EffectSettings& settings);
    // Enabled and level; `timeMs` is left as the caller had it.
    void Get(EffectSettings& out);

    // Allocates the two one-second lines for a 2-channel item (a mono item,
    // or a line that cannot be had, leaves the flanger inactive).
    void Start(int32_t channels, int32_t sampleRate);
    void Process(int32_t bits, uint8_t* data, int32_t bytes);
    // Back to the start of the sweep with empty lines.
    void Clear();
    void Finish();

    // Percent kept: (int)(10^(-0.035 x level / 20) x 100), within 0..MaxOutputGain.
    static int32_t OutputGainFor(int32_t level);
    // Frames in each line of the running item (0 without lines).
    int32_t LineFrames();

private:
    void Reset(const LockGuard& held);

    CountedLock lock_;
    // lock_:
    int32_t enabled_ = 0;
    int32_t level_ = DefaultLevel;
    int32_t outputGain_;
    int32_t frames_ = 0; // N: the sample rate, one second
    int32_t baseDelay_ = 0;
    int32_t sweepStep_ = 1;
    int32_t writeIndex_[2] = {};
    int32_t sweepIndex_[2] = {};
    std::unique_ptr<int32_t[]> lines_[2];
};

} // namespace tolvo
