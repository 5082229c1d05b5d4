/*
 * Turns MPEG audio frames into 16-bit PCM through libmpg123, applying the equaliser on the way. A
 * decode call first writes out what the previous frame left over, then parses the header, feeds
 * exactly one frame and copies as much of the result as fits. The rest stays in the library's
 * buffer, so no new frame is fed until it is drained. The slot puts a mutex around one decoder and
 * keeps the settings, so that a replacement starts with them.
 */
#include "engine/mp3/Mp3Decoder.h"

#include "engine/mp3/Mp3Frame.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tolvo {

namespace {

constexpr double MaxDecibels = 18.0; // the loudest a subband may be raised
constexpr size_t SampleBytes = 2; // 16-bit output

// Equaliser band of each of the 32 subbands.
constexpr int SubbandBand[SubbandCount]
    = { 0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };

// The library's process-wide set-up, done once before the first handle
// (needed by releases before 1.27, harmless after).
bool LibraryReady()
{
    // Initialised once even when several threads arrive together; a failure is remembered too and
    // not tried again.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

} // namespace

// Value 0 gives +20 dB and 63 gives -20 dB. The formula would give about +0.32 dB at 31, so unity
// is answered separately with exactly 0.
double EqualizerValueDecibels(int32_t value)
{
    value = std::clamp<int32_t>(value, 0, 63);
    if (value == EqualizerUnity)
        return 0.0;
    return 20.0 - value * 40.0 / 63.0;
}

// values[1] is the preamp and the bands start at values[2]. Preamp 0 and band 0 add up to 40 dB,
// are cut to 18 and give a factor of about 7.94; there is no lower limit.
std::array<double, SubbandCount> EqualizerFactors(const EqualizerSettings& settings)
{
    std::array<double, SubbandCount> factors {};
    const double preamp = EqualizerValueDecibels(settings.values[1]);
    for (int i = 0; i < SubbandCount; ++i) {
        const double decibels
            = std::min(MaxDecibels, preamp + EqualizerValueDecibels(settings.values[2 + SubbandBand[i]]));
        factors[size_t(i)] = std::pow(10.0, decibels / 20.0);
    }
    return factors;
}

void Mp3Decoder::HandleDeleter::operator()(mpg123_handle_struct* handle) const { mpg123_delete(handle); }

std::unique_ptr<Mp3Decoder> Mp3Decoder::Create()
{
    if (!LibraryReady())
        return nullptr;
    std::unique_ptr<Mp3Decoder> decoder(new (std::nothrow) Mp3Decoder());
    if (!decoder)
        return nullptr;
    int error = MPG123_OK;
    decoder->handle_.reset(mpg123_new(nullptr, &error));
    if (!decoder->handle_ || !decoder->Configure(2))
        return nullptr;
    for (auto& factor : decoder->factors_)
        factor.store(1.0, std::memory_order_relaxed);
    return decoder;
}

Mp3Decoder::~Mp3Decoder() = default;

// Every rate, mono and stereo in, 16-bit little-endian out, the channels
// forced to `outputChannels`; then a fresh feed.
bool Mp3Decoder::Configure(int outputChannels)
{
    mpg123_handle* handle = handle_.get();
    const long channelFlag = outputChannels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO;
    const long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME | MPG123_SKIP_ID3V2
        | MPG123_IGNORE_STREAMLENGTH | MPG123_FORCE_ENDIAN | channelFlag;
    // Clearing all formats first leaves the library just the 16-bit ones added below to choose
    // from.
    if (mpg123_param(handle, MPG123_FLAGS, flags, 0) != MPG123_OK || mpg123_format_none(handle) != MPG123_OK)
        return false;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
    }
    channels_ = outputChannels;
    return Restart();
}

// Also the last step of Configure: the pending rest lies in the library's buffer, in the old
// channel layout, and must not outlive the reopening.
bool Mp3Decoder::Restart()
{
    pending_ = nullptr;
    pendingBytes_ = 0;
    equalizerChanged_.store(true, std::memory_order_release); // given again to the fresh stream
    return mpg123_open_feed(handle_.get()) == MPG123_OK;
}

void Mp3Decoder::SetEqualizer(const EqualizerSettings& settings)
{
    const auto factors = EqualizerFactors(settings);
    for (int i = 0; i < SubbandCount; ++i)
        factors_[size_t(i)].store(factors[size_t(i)], std::memory_order_relaxed);
    equalizerOn_.store(settings.values[0] != 0, std::memory_order_relaxed);
    // Stored last, with release order, so that TakeEqualizer, on seeing the flag, also sees the
    // factors and the on flag.
    equalizerChanged_.store(true, std::memory_order_release);
}

// Decode thread: hands new settings to the library between frames.
void Mp3Decoder::TakeEqualizer()
{
    if (!equalizerChanged_.exchange(false, std::memory_order_acquire))
        return;
    mpg123_handle* handle = handle_.get();
    if (!equalizerOn_.load(std::memory_order_relaxed)) {
        mpg123_reset_eq(handle); // off: the library skips the equaliser entirely
        return;
    }
    for (int i = 0; i < SubbandCount; ++i)
        mpg123_eq2(handle, MPG123_LR, i, factors_[size_t(i)].load(std::memory_order_relaxed));
}

int32_t Mp3Decoder::PendingSamples() const
{
    return channels_ > 0 ? int32_t(pendingBytes_ / (SampleBytes * size_t(channels_))) : 0;
}

void Mp3Decoder::WritePending(uint8_t*& output, size_t& outputSpace, size_t& written)
{
    const size_t frameBytes = SampleBytes * size_t(channels_);
    // Whole sample frames only, so left and right are not parted: 1001 bytes of stereo space take
    // 1000. With space for less than one sample frame, everything stays pending.
    const size_t bytes = std::min(pendingBytes_, outputSpace / frameBytes * frameBytes);
    if (bytes > 0)
        std::memcpy(output, pending_, bytes);
    pending_ += bytes;
    pendingBytes_ -= bytes;
    output += bytes;
    outputSpace -= bytes;
    written += bytes;
}

int Mp3Decoder::Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace, size_t& consumed,
    size_t& written, int outputChannels)
{
    consumed = 0;
    written = 0;
    if (outputChannels < 1 || outputChannels > 2)
        return Mp3Unrecoverable;
    if (outputChannels != channels_ && !Configure(outputChannels))
        return Mp3Unrecoverable;
    // When the rest fits and there is input, the call goes on to the next frame, so written may be
    // above 0 with any result below, errors included.
    if (pendingBytes_ > 0) {
        WritePending(output, outputSpace, written);
        if (pendingBytes_ > 0)
            return Mp3OutputFull;
        if (inputLength == 0)
            return Mp3Decoded;
    }
    if (inputLength == 0)
        return Mp3NeedInput;

    // Parsed here to learn exactly how many bytes to feed. Fewer than 4 bytes count as a damaged
    // frame.
    StreamFormat header;
    if (inputLength < 4 || !ParseFrameHeader(ReadBigEndian32(input), header))
        return Mp3Recoverable;
    const auto frameLength = size_t(header.frameLength);
    if (frameLength > inputLength)
        return Mp3NeedInput;

    TakeEqualizer();
    mpg123_handle* handle = handle_.get();
    if (mpg123_feed(handle, input, frameLength) != MPG123_OK)
        return Mp3Unrecoverable;
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    // The library announces a new format before it gives audio in that format; asking again yields
    // the audio of the input already fed.
    int result = MPG123_NEW_FORMAT;
    while (result == MPG123_NEW_FORMAT)
        result = mpg123_decode_frame(handle, &frameNumber, &audio, &bytes);
    if (result != MPG123_OK) {
        // The library refused the frame (or kept some of it back): start it
        // over so that no part of this frame is taken for the next one's.
        return Restart() ? Mp3Recoverable : Mp3Unrecoverable;
    }
    // Until here consumed is 0, so a refused frame stays with the caller. From here the frame is
    // taken even if the result is Mp3OutputFull, and must not be passed again.
    consumed = frameLength;
    pending_ = audio;
    pendingBytes_ = audio != nullptr ? bytes : 0;
    WritePending(output, outputSpace, written);
    return pendingBytes_ > 0 ? Mp3OutputFull : Mp3Decoded;
}

// The guard parameter makes callers show that they hold a lock. The old instance goes first, so a
// failure leaves the slot empty.
bool Mp3DecoderSlot::Recreate(const std::lock_guard<std::mutex>& /*guard*/)
{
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
    // An empty slot has nothing to restart and counts as success.
    if (!decoder_ || decoder_->Restart())
        return true;
    return Recreate(lock);
}

bool Mp3DecoderSlot::HasDecoder()
{
    std::lock_guard lock(mutex_);
    return decoder_ != nullptr;
}

int Mp3DecoderSlot::Decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputSpace,
    size_t& consumed, size_t& written, int outputChannels)
{
    // Held for the whole frame, so the instance cannot be destroyed or replaced in mid-decode;
    // SetSettings may have to wait that long.
    std::lock_guard lock(mutex_);
    if (!decoder_) {
        consumed = 0;
        written = 0;
        return Mp3NeedInput;
    }
    return decoder_->Decode(input, inputLength, output, outputSpace, consumed, written, outputChannels);
}

void Mp3DecoderSlot::SetSettings(const EqualizerSettings& settings)
{
    std::lock_guard lock(mutex_);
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
