/*
 * Turns MPEG audio frames into PCM: libmad decodes a frame to subband samples, the equaliser
 * scales those, libmad synthesises them, and the result is rounded into the caller's buffer.
 * Samples that do not fit stay in synth_, counted by pending_, and must be drained before another
 * frame is synthesised over them. The slot puts a mutex around the decoder and keeps the equaliser
 * settings itself, so they outlive an instance and reach its replacement.
 */
#include "engine/mp3/Mp3Decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace tolvo {

namespace {

constexpr int32_t UnityGain = 0x10000000; // 1.0 with 28 fractional bits
constexpr double MaxDecibels = 18.0;      // keeps every gain below 2^31

// Equaliser band of each of the 32 subbands.
constexpr int SubbandBand[SubbandCount] = { 0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8,
                                            8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };

// One fixed-point sample to a signed integer of `Quantum` bits, rounded and clipped.
template <int Quantum>
inline int32_t ScaleSample(int64_t x)
{
    // Half an output step is added so that the shift rounds to nearest. For 16 bits the step is
    // 2^13: 0.5 is 2^27, and 2^27 + 2^12 shifts down to 16384. Clamping comes second because
    // rounding can carry a sample just below 1.0 up to 32768.
    x += int64_t(1) << (MAD_F_FRACBITS - Quantum);
    x = std::clamp<int64_t>(x, -int64_t(MAD_F_ONE), int64_t(MAD_F_ONE) - 1);
    return int32_t(x >> (MAD_F_FRACBITS + 1 - Quantum));
}

template <int Bits>
inline uint8_t* StoreSample(int64_t x, uint8_t* out)
{
    if constexpr (Bits == 8) {
        *out++ = uint8_t((ScaleSample<8>(x) + 128) & 0xFF);
    } else if constexpr (Bits == 16) {
        const int32_t y = ScaleSample<16>(x);
        *out++ = uint8_t(y & 0xFF);
        *out++ = uint8_t((y >> 8) & 0xFF);
    } else {
        // 32-bit output is the 24-bit value moved up one byte, so its lowest byte is 0.
        const uint32_t y = uint32_t(ScaleSample<24>(x)) << (Bits == 32 ? 8 : 0);
        for (int i = 0; i < Bits / 8; ++i)
            *out++ = uint8_t((y >> (8 * i)) & 0xFF);
    }
    return out;
}

template <int Bits>
void ConvertFrames(const mad_fixed_t* const planes[2], int sourceChannels, int outputChannels, int32_t first,
                   int32_t count, uint8_t* out)
{
    const mad_fixed_t* left = planes[0] + first;
    // A mono source fills just planes[0], so both pointers read it and the stereo loop writes each
    // sample twice.
    const mad_fixed_t* right = (sourceChannels > 1 ? planes[1] : planes[0]) + first;
    if (outputChannels == 1) {
        for (int32_t i = 0; i < count; ++i) {
            const int64_t x = sourceChannels > 1 ? (int64_t(left[i]) + right[i]) / 2 : int64_t(left[i]);
            out = StoreSample<Bits>(x, out);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        out = StoreSample<Bits>(left[i], out);
        out = StoreSample<Bits>(right[i], out);
    }
}

} // namespace

void ConvertToPcm(const mad_fixed_t* const planes[2], int sourceChannels, int outputChannels, int32_t first,
                  int32_t count, int bits, uint8_t* out)
{
    // The depth is chosen once per call, not per sample; an unlisted depth writes nothing.
    switch (bits) {
    case 8: ConvertFrames<8>(planes, sourceChannels, outputChannels, first, count, out); break;
    case 16: ConvertFrames<16>(planes, sourceChannels, outputChannels, first, count, out); break;
    case 24: ConvertFrames<24>(planes, sourceChannels, outputChannels, first, count, out); break;
    case 32: ConvertFrames<32>(planes, sourceChannels, outputChannels, first, count, out); break;
    default: break;
    }
}

double EqualizerValueDecibels(int32_t value)
{
    value = std::clamp<int32_t>(value, 0, 63);
    // The formula crosses zero at 31.5 and would give about +0.32 dB here, so the neutral value
    // needs its own case.
    if (value == EqualizerUnity)
        return 0.0;
    return 20.0 - value * 40.0 / 63.0;
}

std::array<int32_t, SubbandCount> EqualizerGains(const EqualizerSettings& settings)
{
    std::array<int32_t, SubbandCount> gains {};
    const double preamp = EqualizerValueDecibels(settings.values[1]);
    for (int i = 0; i < SubbandCount; ++i) {
        const double decibels = std::min(MaxDecibels, preamp + EqualizerValueDecibels(settings.values[2 + SubbandBand[i]]));
        // Neutral preamp and band give 2^28 + 0.5, truncated to exactly UnityGain, which
        // EqualizeFrame compares against. At the 18 dB limit the result is about 2.13e9 and still
        // fits int32_t; 20 dB would not.
        gains[size_t(i)] = int32_t(std::pow(10.0, decibels / 20.0) * 268435456.0 + 0.5);
    }
    return gains;
}

int32_t ApplySubbandGain(int32_t sample, int32_t gain)
{
    // The two shifts add up to 28, so the product is already back in the 28-bit format: 1.0 times
    // 0.5 is 65536 * 2048 = 2^27.
    const int64_t product = ((int64_t(sample) + 2048) >> 12) * ((int64_t(gain) + 0x8000) >> 16);
    return int32_t(std::clamp<int64_t>(product, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

std::unique_ptr<Mp3Decoder> Mp3Decoder::Create()
{
    return std::unique_ptr<Mp3Decoder>(new (std::nothrow) Mp3Decoder());
}

Mp3Decoder::Mp3Decoder()
{
    mad_stream_init(&stream_);
    mad_frame_init(&frame_);
    mad_synth_init(&synth_);
    for (auto& gain : gains_)
        gain.store(UnityGain, std::memory_order_relaxed);
}

Mp3Decoder::~Mp3Decoder()
{
    mad_synth_finish(&synth_);
    mad_frame_finish(&frame_);
    mad_stream_finish(&stream_);
}

void Mp3Decoder::SetEqualizer(const EqualizerSettings& settings)
{
    const auto gains = EqualizerGains(settings);
    for (int i = 0; i < SubbandCount; ++i)
        gains_[size_t(i)].store(gains[size_t(i)], std::memory_order_relaxed);
    equalizerOn_.store(settings.values[0] != 0, std::memory_order_relaxed);
}

void Mp3Decoder::EqualizeFrame()
{
    const int channels = frame_.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
    // Time slots per subband: 36 * 32 = 1152 samples, 12 * 32 = 384 for Layer I, 18 * 32 = 576 for
    // low sample rate Layer III.
    int slots = 36;
    if (frame_.header.layer == MAD_LAYER_I)
        slots = 12;
    else if (frame_.header.layer == MAD_LAYER_III && (frame_.header.flags & MAD_FLAG_LSF_EXT))
        slots = 18;
    // One copy of the gains serves the whole frame, so both channels get the same gain even if
    // SetEqualizer runs meanwhile.
    int32_t gains[SubbandCount];
    for (int sb = 0; sb < SubbandCount; ++sb)
        gains[sb] = gains_[size_t(sb)].load(std::memory_order_relaxed);
    // A subband at unity is left exact: the product would round its samples
    // to 16 fractional bits.
    for (int sb = 0; sb < SubbandCount; ++sb) {
        if (gains[sb] == UnityGain)
            continue;
        for (int ch = 0; ch < channels; ++ch)
            for (int s = 0; s < slots; ++s)
                frame_.sbsample[ch][s][sb] = ApplySubbandGain(frame_.sbsample[ch][s][sb], gains[sb]);
    }
}

int32_t Mp3Decoder::WritePending(uint8_t*& output, size_t& outputSpace, size_t& written, int bits, int outputChannels)
{
    const size_t frameBytes = size_t(outputChannels) * size_t(bits / 8);
    // Only whole sample frames are written. With 1152 pending and 4000 bytes of 16-bit stereo
    // space, 1000 fit and 152 stay pending; the next call starts at 1152 - 152 = 1000.
    const int32_t fit = int32_t(std::min<size_t>(size_t(pending_), outputSpace / frameBytes));
    const mad_fixed_t* const planes[2] = { synth_.pcm.samples[0], synth_.pcm.samples[1] };
    ConvertToPcm(planes, synth_.pcm.channels, outputChannels, synth_.pcm.length - pending_, fit, bits, output);
    const size_t bytes = size_t(fit) * frameBytes;
    output += bytes;
    outputSpace -= bytes;
    written += bytes;
    pending_ -= fit;
    return fit;
}

int Mp3Decoder::Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace,
                       size_t& consumed, size_t& written, int bits, int outputChannels, bool halfRate)
{
    consumed = 0;
    written = 0;
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || outputChannels < 1 || outputChannels > 2)
        return Mp3Unrecoverable;
    // When the old samples still do not fit, `consumed` stays 0 and the same input must be offered
    // again. Once they are out, a call with input goes on to the next frame, and `written` covers
    // both.
    if (pending_ > 0) {
        WritePending(output, outputSpace, written, bits, outputChannels);
        if (pending_ > 0)
            return Mp3OutputFull;
        if (inputLength == 0)
            return Mp3Decoded;
    }
    if (inputLength == 0)
        return Mp3NeedInput;

    mad_stream_buffer(&stream_, input, inputLength);
    if (mad_frame_decode(&frame_, &stream_) == -1) {
        // Tested first because MAD_RECOVERABLE is false for BUFLEN, which would otherwise be
        // reported as unrecoverable.
        if (stream_.error == MAD_ERROR_BUFLEN)
            return Mp3NeedInput;
        if (stream_.error != MAD_ERROR_BADDATAPTR)
            return MAD_RECOVERABLE(stream_.error) ? Mp3Recoverable : Mp3Unrecoverable;
        // The frame's data lies in frames before a seek (or lost ones): play
        // it as silence, so the audio after it stays where the seek said.
        // libmad has kept its data for the frames that follow.
        mad_frame_mute(&frame_);
    } else if (equalizerOn_.load(std::memory_order_relaxed))
        EqualizeFrame();
    // Set after mad_frame_decode, which overwrites the frame's options with the stream's.
    if (halfRate)
        frame_.options |= MAD_OPTION_HALFSAMPLERATE;
    else
        frame_.options &= ~MAD_OPTION_HALFSAMPLERATE;
    mad_synth_frame(&synth_, &frame_);

    // The frame counts as consumed even when Mp3OutputFull is returned below, so the caller must
    // advance its input on that result too.
    consumed = size_t(stream_.next_frame - input);
    pending_ = synth_.pcm.length;
    WritePending(output, outputSpace, written, bits, outputChannels);
    return pending_ > 0 ? Mp3OutputFull : Mp3Decoded;
}

bool Mp3DecoderSlot::Recreate(const std::lock_guard<std::mutex>& /*guard*/)
{
    // The old instance goes first, so a failed creation leaves the slot empty. A new decoder
    // starts with its equaliser off, hence the settings are applied again.
    decoder_.reset();
    decoder_ = Mp3Decoder::Create();
    if (!decoder_)
        return false;
    decoder_->SetEqualizer(settings_);
    return true;
}

bool Mp3DecoderSlot::Create()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Recreate(lock);
}

void Mp3DecoderSlot::Destroy()
{
    std::lock_guard lock(mutex_);
    decoder_.reset();
}

bool Mp3DecoderSlot::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty slot counts as success and stays empty.
    return !decoder_ || Recreate(lock);
}

bool Mp3DecoderSlot::HasDecoder()
{
    std::lock_guard lock(mutex_);
    return decoder_ != nullptr;
}

int Mp3DecoderSlot::Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace,
                           size_t& consumed, size_t& written, int bits, int outputChannels, bool halfRate)
{
    // Held for the whole decode, so SetSettings and Destroy wait until this call is done.
    std::lock_guard lock(mutex_);
    if (!decoder_) {
        consumed = 0;
        written = 0;
        return Mp3NeedInput;
    }
    return decoder_->Decode(input, inputLength, output, outputSpace, consumed, written, bits, outputChannels,
                            halfRate);
}

void Mp3DecoderSlot::SetSettings(const EqualizerSettings& settings)
{
    std::lock_guard lock(mutex_);
    // Stored even without an instance; Recreate hands them to the next one.
    settings_ = settings;
    if (decoder_)
        decoder_->SetEqualizer(settings_);
}

EqualizerSettings Mp3DecoderSlot::GetSettings()
{
    std::lock_guard lock(mutex_);
    return settings_;
}

} // namespace tolvo
