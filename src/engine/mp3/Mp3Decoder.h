#pragma once
// Mp3Decoder: one libmad decoding state with the subband equaliser, producing
// PCM through ConvertToPcm. Mp3DecoderSlot: the Player's holder of the
// running item's instance and of the equaliser settings.
//
// Threads: the decode thread creates, resets, destroys and decodes through the
// slot; the command side sets and reads the settings. A small slot mutex
// guards the instance pointer for all of these, so settings never reach an
// instance being destroyed. The 32 gains are atomics: a frame may be shaped
// partly with old and partly with new gains, never with torn values.

#include "engine/SourceKind.h"

#include <mad.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tolvo {

inline constexpr int SubbandCount = 32;

// Results of Mp3Decoder::Decode.
inline constexpr int Mp3Decoded = 0;       // a frame (or the pending rest) was written in full
inline constexpr int Mp3NeedInput = 1;     // the input holds no complete frame
inline constexpr int Mp3OutputFull = 2;    // samples of the frame are pending; call again with output space
inline constexpr int Mp3Recoverable = -1;  // damaged frame; skip a byte and resynchronise
inline constexpr int Mp3Unrecoverable = -2; // decoder state is unusable; recreate it

// Writes `count` sample frames starting at `first` of libmad's fixed-point
// samples (28 fractional bits) as little-endian PCM of `bits` (8 unsigned,
// 16, 24, 32 signed), rounded and clipped. `sourceChannels` planes are read;
// `outputChannels` are written (a mono frame is duplicated into stereo
// output, a stereo frame into mono output keeps the average).
void ConvertToPcm(const mad_fixed_t* const planes[2], int sourceChannels, int outputChannels, int32_t first,
                  int32_t count, int bits, uint8_t* out);

// The 32 subband gains (28 fractional bits, 0x10000000 = 1.0) for `settings`:
// preamp plus the subband's band in dB, limited to +18 dB.
std::array<int32_t, SubbandCount> EqualizerGains(const EqualizerSettings& settings);

// Decibels of one equaliser value: 0 for 31, else 20 - v * 40 / 63; values
// outside 0..63 are clamped to that range.
double EqualizerValueDecibels(int32_t value);

// sample * gain in the 28-bit format: ((s + 2048) >> 12) * ((g + 0x8000) >> 16)
// in 64 bits, saturated to 32.
int32_t ApplySubbandGain(int32_t sample, int32_t gain);

class Mp3Decoder {
public:
    // Null when the memory for the instance cannot be had.
    static std::unique_ptr<Mp3Decoder> Create();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    // Decodes the frame at the start of `input` (or, with samples pending from
    // the previous frame, writes those first) into `output` as PCM of `bits`
    // per sample with `outputChannels` channels. `consumed` is the input taken
    // (the whole frame), `written` the output bytes. `input` must be followed
    // by 8 readable bytes beyond the frame (libmad's guard); at the end of the
    // data the caller appends zeros. With halfRate, libmad synthesises at half
    // the sample rate. Returns one of the Mp3* results above.
    int Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace, size_t& consumed,
               size_t& written, int bits, int outputChannels, bool halfRate);

    // Any thread: new gains and the on flag take effect from the next frame.
    void SetEqualizer(const EqualizerSettings& settings);

    int32_t PendingSamples() const { return pending_; }

private:
    Mp3Decoder();
    int32_t WritePending(uint8_t*& output, size_t& outputSpace, size_t& written, int bits, int outputChannels);
    void EqualizeFrame();

    mad_stream stream_;
    mad_frame frame_;
    mad_synth synth_;
    int32_t pending_ = 0; // samples of the synthesised frame not yet written
    std::atomic<bool> equalizerOn_ { false };
    std::array<std::atomic<int32_t>, SubbandCount> gains_;
};

class Mp3DecoderSlot {
public:
    Mp3DecoderSlot() = default;
    Mp3DecoderSlot(const Mp3DecoderSlot&) = delete;
    Mp3DecoderSlot& operator=(const Mp3DecoderSlot&) = delete;

    // Decode thread (StartOutput). Replaces any instance by a fresh one with
    // the current settings. Returns false when none can be had; StartOutput
    // then fails.
    bool Create();
    // Decode thread (FinishPlayback). Harmless without an instance.
    void Destroy();
    // Decode thread: a fresh instance when one exists (after a seek, after an
    // unrecoverable error); pending samples are dropped. False when the fresh
    // one cannot be had (the slot then holds none).
    bool Reset();
    bool HasDecoder();

    // Decode thread. Mp3Decoder::Decode through the slot; without an instance
    // returns Mp3NeedInput with nothing consumed or written.
    int Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace, size_t& consumed,
               size_t& written, int bits, int outputChannels, bool halfRate);

    // Command side: stores the settings and applies them to a live instance.
    void SetSettings(const EqualizerSettings& settings);
    EqualizerSettings GetSettings();

private:
    // A fresh instance with the current settings in place of any old one;
    // false (no instance) when it cannot be had.
    bool Recreate(const std::lock_guard<std::mutex>& guard);

    std::mutex mutex_; // guards decoder_ and settings_
    std::unique_ptr<Mp3Decoder> decoder_;
    EqualizerSettings settings_;
};

} // namespace tolvo
