// What the player accepts of the values a decoder plug-in returns: its
// interface record (function slots null or set), its format, recorded and
// consumed lengths, and its tag texts, built from the input bytes. The
// checks must never let a value through that breaks the player's limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/plugin/PluginSet.h"

namespace {

void Slot() {}

template <typename T> T Take(const uint8_t*& data, size_t& size)
{
    T value {};
    const size_t n = std::min(sizeof value, size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    // The record: version, kind, then one bit a slot (set or null).
    TolvoDecoderInterface api {};
    api.version = Take<uint32_t>(data, size);
    api.kind = Take<uint32_t>(data, size);
    const uint32_t slots = Take<uint32_t>(data, size);
    // The slots are all function pointers; only whether each is set matters.
    constexpr size_t SlotCount = 20;
    constexpr size_t FirstSlot = offsetof(TolvoDecoderInterface, Initialize);
    static_assert(sizeof(TolvoDecoderInterface) - FirstSlot == SlotCount * sizeof(void (*)(void)));
    void (*functions[SlotCount])(void) = {};
    bool allSet = true;
    for (size_t i = 0; i < SlotCount; ++i) {
        const bool set = (slots >> i & 1) != 0;
        functions[i] = set ? Slot : nullptr;
        allSet = allSet && set;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(&api) + FirstSlot, functions, sizeof functions);
    const bool accepted = ValidDecoderInterface(&api);
    if (accepted != (allSet && api.version == TOLVO_DECODER_PLUGIN_VERSION && api.kind == TOLVO_DECODER_PLUGIN_KIND))
        std::abort();

    const TolvoPluginFormat format = Take<TolvoPluginFormat>(data, size);
    if (ValidPluginFormat(format)) {
        if (format.channels < 1 || format.channels > 2 || (format.bitsPerSample != 8 && format.bitsPerSample != 16)
            || format.sampleRate < 1000 || format.sampleRate > 192000)
            std::abort();
        const int64_t frames = PluginFrames(format.durationMs, format.sampleRate);
        if (frames < 0 || (format.durationMs > 0 && frames > int64_t { format.durationMs } * 192))
            std::abort();
        const uint32_t capacity = Take<uint32_t>(data, size);
        const uint32_t recorded = Take<uint32_t>(data, size);
        const int32_t frameBytes = format.channels * format.bitsPerSample / 8;
        const uint32_t clamped = ClampRecorded(recorded, capacity, frameBytes);
        if (clamped > capacity || clamped > recorded || clamped % static_cast<uint32_t>(frameBytes) != 0)
            std::abort();
    }
    const uint32_t have = Take<uint32_t>(data, size);
    if (ClampConsumed(Take<uint32_t>(data, size), have) > have)
        std::abort();

    TolvoPluginTags tags = Take<TolvoPluginTags>(data, size);
    TrackInfo info;
    for (char16_t* text : { info.title, info.artist, info.album })
        std::fill(text, text + TrackTextLength, u'x'); // no terminator left from before
    CopyPluginTags(tags, info);
    for (const char16_t* text : { info.title, info.artist, info.album }) {
        size_t length = 0;
        while (length < 255 && text[length] != 0)
            ++length;
        if (length > 254)
            std::abort();
    }
    return 0;
}
