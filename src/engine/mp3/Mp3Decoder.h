#pragma once
// Mp3Decoder: one libmpg123 decoding state fed one MPEG audio frame at a
// time (our own frame scanner finds them), with the 32-subband equaliser of
// the library. Mp3DecoderSlot: the Player's holder of the running item's
// instance and of the equaliser settings.
//
// libmpg123 is opened in feed mode without read-ahead, gapless trimming,
// Xing/LAME handling or resampling: the engine finds the frames, measures the
// item and trims its gap itself, so the decoder only turns frames into
// 16-bit PCM, every sample of every frame given to it, in the order given.
//
// Threads: the decode thread creates, resets, destroys and decodes through the
// slot; the command side sets and reads the settings. A small slot mutex
// guards the instance pointer for all of these, so settings never reach an
// instance being destroyed. New equaliser factors are stored atomically and
// handed to the library by the decode thread before its next frame.

#include "engine/SourceKind.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

struct mpg123_handle_struct;

namespace tolvo {

inline constexpr int SubbandCount = 32;

// Zero bytes the decode step appends behind the data's last frame, so that
// the header search there always has a full window behind it.
inline constexpr size_t Mp3InputGuard = 8;

// Results of Mp3Decoder::Decode.
inline constexpr int Mp3Decoded = 0; // a frame (or the pending rest) was written in full
inline constexpr int Mp3NeedInput = 1; // the input holds no complete frame
inline constexpr int Mp3OutputFull = 2; // samples of the frame are pending; call again with output space
inline constexpr int Mp3Recoverable = -1; // damaged frame; skip a byte and resynchronise
inline constexpr int Mp3Unrecoverable = -2; // decoder state is unusable; recreate it

// The 32 subband factors (linear, 1.0 = unity) for `settings`: preamp plus
// the subband's band in dB, limited to +18 dB.
std::array<double, SubbandCount> EqualizerFactors(const EqualizerSettings& settings);

// Decibels of one equaliser value: 0 for 31, else 20 - v * 40 / 63; values
// outside 0..63 are clamped to that range.
double EqualizerValueDecibels(int32_t value);

class Mp3Decoder {
public:
    // Null when the library cannot give a decoding state (memory short).
    static std::unique_ptr<Mp3Decoder> Create();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    // Decodes the frame whose header is at the start of `input` (or, with
    // samples pending from the previous frame, writes those first) into
    // `output` as 16-bit PCM with `outputChannels` channels (a mono frame is
    // duplicated into stereo output, a stereo frame into mono output is
    // mixed). `consumed` is the input taken (the whole frame), `written` the
    // output bytes. The frame's data lies in frames before it (the bit
    // reservoir); after a reset, a frame whose data is missing plays as
    // silence, so the audio after it stays where a seek said. Returns one of
    // the Mp3* results above.
    int Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace, size_t& consumed,
        size_t& written, int outputChannels);

    // Forgets the stream (bit reservoir, filter bank, pending samples) and
    // keeps the equaliser. False when the library cannot start over.
    bool Restart();

    // Any thread: new factors and the on flag take effect from the next frame.
    void SetEqualizer(const EqualizerSettings& settings);

    // Sample frames of the last decoded frame not yet written.
    int32_t PendingSamples() const;

private:
    struct HandleDeleter {
        void operator()(mpg123_handle_struct* handle) const;
    };

    Mp3Decoder() = default;
    bool Configure(int outputChannels);
    void TakeEqualizer();
    void WritePending(uint8_t*& output, size_t& outputSpace, size_t& written);

    std::unique_ptr<mpg123_handle_struct, HandleDeleter> handle_;
    int channels_ = 0; // the output channels the handle is set up for
    // The rest of the last decoded frame, in the library's buffer (valid
    // until the next call into it).
    const uint8_t* pending_ = nullptr;
    size_t pendingBytes_ = 0;
    std::atomic<bool> equalizerChanged_ { false };
    std::atomic<bool> equalizerOn_ { false };
    std::array<std::atomic<double>, SubbandCount> factors_ {};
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
    // Decode thread: the instance starts over (after a seek, after an
    // unrecoverable error); pending samples are dropped. False when it
    // cannot (the slot then holds none).
    bool Reset();
    bool HasDecoder();

    // Decode thread. Mp3Decoder::Decode through the slot; without an instance
    // returns Mp3NeedInput with nothing consumed or written.
    int Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace, size_t& consumed,
        size_t& written, int outputChannels);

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
