#pragma once
// EffectsChain: the player's five effects, run in a fixed order over every
// buffer just before it is written to the output: Flanger and StereoWiden
// (2-channel items only), then BassBoost, Delay and Echo. See Effects.h for
// what each does and for the threads.

#include "audio/Effects.h"

#include <atomic>
#include <cstdint>

namespace tolvo {

// Effect numbers of SetEffect/GetEffect.
enum class EffectId : int32_t {
    Echo = 0,
    Delay = 1,
    StereoWiden = 2,
    Flanger = 3,
};

class EffectsChain {
public:
    EffectsChain() = default;
    EffectsChain(const EffectsChain&) = delete;
    EffectsChain& operator=(const EffectsChain&) = delete;

    // Any thread. A number outside 0..3 is ignored (Get leaves `out` as it was).
    void SetEffect(int32_t effect, const EffectSettings& settings);
    void GetEffect(int32_t effect, EffectSettings& out);
    // Level limited to 0..20.
    void SetBassLevel(int32_t level) { bass_.SetLevel(level); }
    int32_t GetBassLevel() { return bass_.GetLevel(); }

    // Decode thread. Sets the effects up for the item's format: the bass
    // filter, the Delay and then the Echo line, and the Flanger for 2-channel
    // items.
    void Start(int32_t channels, int32_t sampleRate);
    // Decode thread. Runs every effect in order over whole frames of `data`.
    void Process(int32_t bits, uint8_t* data, int32_t bytes);
    // Decode thread, after a seek: forgets every history.
    void Clear();
    // Decode thread, at the item's end: releases the per-item state.
    void Finish();

    Echo& EchoEffect() { return echo_; }
    Delay& DelayEffect() { return delay_; }
    StereoWiden& Widen() { return widen_; }
    BassBoost& Bass() { return bass_; }
    Flanger& FlangerEffect() { return flanger_; }

private:
    Echo echo_;
    Delay delay_;
    StereoWiden widen_;
    BassBoost bass_;
    Flanger flanger_;
    std::atomic<int32_t> channels_ { 0 };
};

} // namespace tolvo
