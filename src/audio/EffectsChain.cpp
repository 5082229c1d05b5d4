/*
 * Routes settings to the effect a number names and passes each decoded buffer through the effects
 * in turn. Start must come before Process, as it stores the channel count that decides whether the
 * two stereo effects run. Each effect does its own locking, so a setting can change between two
 * effects of the same buffer.
 */
#include "audio/EffectsChain.h"

namespace tolvo {

void EffectsChain::SetEffect(int32_t effect, const EffectSettings& settings)
{
    // EffectId has a fixed underlying type, so casting any number is defined and unknown ones
    // reach default.
    switch (static_cast<EffectId>(effect)) {
    case EffectId::Echo:
        echo_.Set(settings);
        break;
    case EffectId::Delay:
        delay_.Set(settings);
        break;
    case EffectId::StereoWiden:
        widen_.Set(settings);
        break;
    case EffectId::Flanger:
        flanger_.Set(settings);
        break;
    default:
        break;
    }
}

void EffectsChain::GetEffect(int32_t effect, EffectSettings& out)
{
    switch (static_cast<EffectId>(effect)) {
    case EffectId::Echo:
        out = echo_.Get();
        break;
    case EffectId::Delay:
        out = delay_.Get();
        break;
    case EffectId::StereoWiden:
        out = widen_.Get();
        break;
    case EffectId::Flanger:
        // The flanger fills in only its own fields, so the caller's timeMs survives; the other
        // cases replace the whole struct.
        flanger_.Get(out);
        break;
    default:
        break;
    }
}

void EffectsChain::Start(int32_t channels, int32_t sampleRate)
{
    // StereoWiden has no Start and gets this count with each Process call instead.
    channels_.store(channels, std::memory_order_relaxed);
    bass_.Start(channels, sampleRate);
    delay_.Start(channels, sampleRate);
    echo_.Start(channels, sampleRate);
    flanger_.Start(channels, sampleRate);
}

void EffectsChain::Process(int32_t bits, uint8_t* data, int32_t bytes)
{
    const int32_t channels = channels_.load(std::memory_order_relaxed);
    if (channels == 2) {
        flanger_.Process(bits, data, bytes);
        widen_.Process(channels, bits, data, bytes);
    }
    bass_.Process(bits, data, bytes);
    // Order matters: Echo stores what Delay has already added, so its repeats contain the delayed
    // copies too.
    delay_.Process(bits, data, bytes);
    echo_.Process(bits, data, bytes);
}

void EffectsChain::Clear()
{
    echo_.Clear();
    delay_.Clear();
    bass_.Clear();
    flanger_.Clear();
}

void EffectsChain::Finish()
{
    delay_.Finish();
    echo_.Finish();
    bass_.Finish();
    flanger_.Finish();
    // A count of 0 makes Process skip both stereo effects until the next Start.
    channels_.store(0, std::memory_order_relaxed);
}

} // namespace tolvo
