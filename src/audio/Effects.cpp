/*
 * Turns settings into integer gains, delay lines and filter coefficients, then applies them to
 * interleaved PCM in place. A setting or a new format drives the set-up helpers; each Process then
 * reads samples on the 16-bit scale, mixes them with stored history or the other channel, clamps
 * the result and writes it back. The private helpers that take a LockGuard run under the caller's
 * lock. Process relies on earlier checks: a delay line, or a nonzero channel count in BassBoost,
 * exists only for a usable format.
 */
#include "audio/Effects.h"

#include "audio/WaveOutput.h"
#include "platform/Pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tolvo {

namespace {

// Two channels is also the number of rows in BassBoost's history_, and a positive rate keeps the
// division in Design defined.
bool UsableFormat(int32_t channels, int32_t sampleRate)
{
    return channels >= 1 && channels <= 2 && sampleRate > 0 && sampleRate <= WaveOutput::MaxSampleRate;
}

bool UsableDepth(int32_t bits) { return bits == 8 || bits == 16; }

// Whole frames of `bytes` for the depth and channels.
int64_t FramesIn(int32_t bytes, int32_t bits, int32_t channels)
{
    // The divisor is zero for a depth below 8 or for no channels, so callers check both first. A
    // partial frame at the end is left out: 7 bytes of 16-bit stereo give 7 / 4 = 1 frame.
    return bytes > 0 ? bytes / (bits / 8 * channels) : 0;
}

std::unique_ptr<int32_t[]> ZeroedLine(int64_t length)
{
    // The trailing () zeroes the slots, so the first reads give silence. Failure comes back as
    // null, not as an exception, and callers must test for it.
    return std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[static_cast<size_t>(length)]());
}

// (int)(10^(decibelsPerStep x value / 20) x 100) within 0..limit, so that
// any value, however large, gives a defined percentage.
int32_t PercentFor(double decibelsPerStep, int32_t value, int32_t limit)
{
    const double percent = std::pow(10.0, decibelsPerStep * value / 20.0) * 100.0;
    // The clamp must come before the cast, since converting a double outside the range of int32_t
    // is undefined. With -0.035 dB and value 20, percent is about 92.3 and the result 92.
    return static_cast<int32_t>(std::clamp(percent, 0.0, static_cast<double>(limit)));
}

} // namespace

// ---- Delay line ------------------------------------------------------------

int64_t DelayLine::LineLengthFor(int32_t channels, int32_t sampleRate, int32_t timeMs)
{
    if (!UsableFormat(channels, sampleRate) || timeMs <= 0)
        return 0;
    const int64_t time = std::min(timeMs, MaxTimeMs);
    int64_t slots = channels * (sampleRate * time / 1000);
    if (slots <= 0)
        return 0;
    // Only mono can give an odd count, as stereo doubles the frames. The count is cut to a
    // multiple of 16 plus 1: 44100 Hz mono at 50 ms gives 2205, which becomes 2193, and the line
    // gets 2194 slots.
    if (slots % 2 != 0)
        slots = slots / 16 * 16 + 1;
    // The extra slot keeps the read position apart from the write position. Stereo at 44100 Hz and
    // 100 ms gives 8820 + 1 slots, and the even delay of 8820 samples keeps left on left and right
    // on right.
    return slots + 1;
}

void DelayLine::Set(const EffectSettings& settings)
{
    LockGuard guard(lock_);
    // The old line goes first, so an early return in Allocate leaves the effect inactive. A Set
    // during playback therefore also drops the echoes still in the line.
    line_.reset();
    length_ = 0;
    enabled_ = settings.enabled;
    timeMs_ = settings.timeMs;
    level_ = settings.level;
    Allocate(guard);
}

EffectSettings DelayLine::Get()
{
    LockGuard guard(lock_);
    return { enabled_, timeMs_, level_ };
}

void DelayLine::Start(int32_t channels, int32_t sampleRate)
{
    LockGuard guard(lock_);
    channels_ = channels;
    sampleRate_ = sampleRate;
    line_.reset();
    length_ = 0;
    Allocate(guard);
}

// Expects line_ and length_ already cleared by the caller, because each early return leaves them
// as they are.
void DelayLine::Allocate(const LockGuard&)
{
    if (!enabled_ || level_ == 0)
        return;
    const int64_t length = LineLengthFor(channels_, sampleRate_, timeMs_);
    if (length < 2)
        return;
    line_ = ZeroedLine(length);
    if (!line_)
        return; // memory is short: the effect stays inactive
    length_ = length;
    writeIndex_ = 0;
    readIndex_ = 1; // one slot ahead: a sample comes back length - 1 steps later
}

void DelayLine::Process(int32_t bits, uint8_t* data, int32_t bytes)
{
    LockGuard guard(lock_);
    if (!line_ || !enabled_ || level_ == 0 || !UsableDepth(bits) || !data)
        return;
    const int32_t sampleBytes = bits / 8;
    // A line exists only if LineLengthFor accepted the format, so channels_ is 1 or 2 here and the
    // division is defined.
    const int64_t samples = FramesIn(bytes, bits, channels_) * channels_;
    const int64_t level = level_;
    for (int64_t n = 0; n < samples; ++n) {
        uint8_t* at = data + n * sampleBytes;
        const int32_t sample = ReadSampleAs16(at, bits);
        // Feed-forward stores the untouched input, so a sample is heard again once.
        if (mode_ == Mode::FeedForward) {
            line_[writeIndex_] = sample;
            writeIndex_ = writeIndex_ + 1 == length_ ? 0 : writeIndex_ + 1;
        }
        // The 64-bit level keeps the product from overflowing for any stored level; a negative one
        // subtracts the copy.
        const int32_t out = ClampToSample16(sample + line_[readIndex_] * level / 100);
        readIndex_ = readIndex_ + 1 == length_ ? 0 : readIndex_ + 1;
        // Feedback stores the clamped output, so this write has to wait until out is known. At
        // level 20 a sample of 1000 returns as 200, then 40, then 8.
        if (mode_ == Mode::Feedback) {
            line_[writeIndex_] = out;
            writeIndex_ = writeIndex_ + 1 == length_ ? 0 : writeIndex_ + 1;
        }
        WriteSampleFrom16(at, bits, out);
    }
}

void DelayLine::Clear()
{
    LockGuard guard(lock_);
    // The delay is the distance between the two positions, so zeroing the slots is enough and
    // neither index has to move.
    if (line_)
        std::fill_n(line_.get(), length_, 0);
}

void DelayLine::Finish()
{
    LockGuard guard(lock_);
    line_.reset();
    length_ = 0;
    // With no format, a later Set gets a length of 0 and allocates nothing until the next Start.
    channels_ = 0;
    sampleRate_ = 0;
}

int64_t DelayLine::LineLength()
{
    LockGuard guard(lock_);
    return length_;
}

// ---- StereoWiden -----------------------------------------------------------

namespace {

// Amount and gain must each fit in 8 bits, which the limit of 100 on both ensures. On with amount
// 20 and gain 92 packs to 0x5C1401.
uint32_t PackWiden(int32_t enabled, int32_t amount)
{
    return (enabled ? 1u : 0u) | static_cast<uint32_t>(amount) << 8
        | static_cast<uint32_t>(StereoWiden::GainFor(amount)) << 16;
}

} // namespace

StereoWiden::StereoWiden()
    : packed_(PackWiden(0, DefaultAmount))
{
}

int32_t StereoWiden::GainFor(int32_t amount) { return PercentFor(-0.035, amount, 100); }

void StereoWiden::Set(const EffectSettings& settings)
{
    const int32_t amount = settings.level < 1 ? 0 : std::min(settings.level, 100);
    // Relaxed order is enough, since the word carries the whole setting and no other data depends
    // on it.
    packed_.store(PackWiden(settings.enabled, amount), std::memory_order_relaxed);
}

EffectSettings StereoWiden::Get() const
{
    const uint32_t packed = packed_.load(std::memory_order_relaxed);
    return { static_cast<int32_t>(packed & 1), 0, static_cast<int32_t>(packed >> 8 & 0xFF) };
}

void StereoWiden::Process(int32_t channels, int32_t bits, uint8_t* data, int32_t bytes) const
{
    const uint32_t packed = packed_.load(std::memory_order_relaxed);
    const int32_t amount = static_cast<int32_t>(packed >> 8 & 0xFF);
    const int32_t gain = static_cast<int32_t>(packed >> 16 & 0xFF);
    if (!(packed & 1) || amount == 0 || channels != 2 || !UsableDepth(bits) || !data)
        return;
    const int32_t sampleBytes = bits / 8;
    const int64_t frames = FramesIn(bytes, bits, 2);
    for (int64_t n = 0; n < frames; ++n) {
        uint8_t* left = data + n * 2 * sampleBytes;
        uint8_t* right = left + sampleBytes;
        // Both samples are read before either is written, because each result needs the other
        // channel's original value.
        const int32_t l = ReadSampleAs16(left, bits);
        const int32_t r = ReadSampleAs16(right, bits);
        // With l = 1000, r = 500 and amount 20, f is 100 and g is -100. The gain of 92 then gives
        // 1012 and 368, so the difference grows from 500 to 644.
        const int32_t f = (l - r) * amount / 100;
        const int32_t g = (r - l) * amount / 100;
        if (bits == 16) {
            WriteSample16(left, ClampToSample16(static_cast<int64_t>(l + f) * gain / 100));
            WriteSample16(right, ClampToSample16(static_cast<int64_t>(r + g) * gain / 100));
        } else {
            // The sum drops to the 8-bit scale before the gain, and 128 is added last so that
            // silence stays at 128.
            left[0] = static_cast<uint8_t>(std::clamp(((l + f) >> 8) * gain / 100 + 128, 0, 255));
            right[0] = static_cast<uint8_t>(std::clamp(((r + g) >> 8) * gain / 100 + 128, 0, 255));
        }
    }
}

// ---- BassBoost -------------------------------------------------------------

BassBoost::Coefficients BassBoost::Design(int32_t level, int32_t sampleRate)
{
    Coefficients c;
    // The zero coefficients returned here never reach the audio, because Process leaves first when
    // the level, channels or rate is 0.
    if (level <= 0 || sampleRate <= 0)
        return c;
    const double w0 = 911.06186954081 / sampleRate; // 2 pi x 145 Hz / rate
    const double cw = std::cos(w0);
    const double sw = std::sin(w0);
    const double a = std::exp(std::log(10.0) * level * 0.35 / 40.0);
    // The root needs a positive argument, which levels up to MaxLevel give: at 20, a is about
    // 1.496 and the argument about 0.22.
    const double beta = std::sqrt((a * a + 1.0) / 7.0 - (a - 1.0) * (a - 1.0)); // shelf slope 7
    const double b0 = a * ((a + 1.0) - (a - 1.0) * cw + beta * sw);
    const double b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cw);
    const double b2 = a * ((a + 1.0) - (a - 1.0) * cw - beta * sw);
    const double a0 = (a + 1.0) + (a - 1.0) * cw + beta * sw;
    const double a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cw);
    const double a2 = (a + 1.0) + (a - 1.0) * cw - beta * sw;
    // Dividing by a0 makes its own coefficient 1, so it needs no field. The factor 2^24 must match
    // the shift by 24 in Process.
    auto fixed = [a0](double v) { return static_cast<int64_t>(v / a0 * 16777216.0); };
    c.a1 = fixed(a1);
    c.a2 = fixed(a2);
    c.b0 = fixed(b0);
    c.b1 = fixed(b1);
    c.b2 = fixed(b2);
    return c;
}

int32_t BassBoost::OutputGainFor(int32_t level) { return PercentFor(-0.4, level, 100); }

void BassBoost::SetLevel(int32_t level)
{
    LockGuard guard(lock_);
    level_ = std::clamp(level, 0, MaxLevel);
    Redesign(guard);
}

int32_t BassBoost::GetLevel()
{
    LockGuard guard(lock_);
    return level_;
}

void BassBoost::Start(int32_t channels, int32_t sampleRate)
{
    LockGuard guard(lock_);
    const bool usable = UsableFormat(channels, sampleRate);
    // An unusable format is kept as 0, which Process takes as off.
    channels_ = usable ? channels : 0;
    sampleRate_ = usable ? sampleRate : 0;
    Redesign(guard);
}

void BassBoost::Redesign(const LockGuard&)
{
    coefficients_ = Design(channels_ ? level_ : 0, sampleRate_);
    // The old outputs came from another filter or item and would feed into the new one, so a level
    // change restarts the history too.
    std::memset(history_, 0, sizeof history_);
    outputGain_ = OutputGainFor(level_);
}

void BassBoost::Process(int32_t bits, uint8_t* data, int32_t bytes)
{
    LockGuard guard(lock_);
    if (level_ == 0 || channels_ == 0 || sampleRate_ == 0 || !UsableDepth(bits) || !data)
        return;
    const Coefficients& c = coefficients_;
    const int32_t sampleBytes = bits / 8;
    const int64_t frames = FramesIn(bytes, bits, channels_);
    for (int64_t n = 0; n < frames; ++n) {
        for (int32_t ch = 0; ch < channels_; ++ch) {
            uint8_t* at = data + (n * channels_ + ch) * sampleBytes;
            int32_t* h = history_[ch]; // x1, x2, y1, y2
            // The extra 8 bits keep rounding errors in the recursion below the 16-bit scale; y >>
            // 8 takes them off again.
            const int32_t x = ReadSampleAs16(at, bits) * 256;
            const int64_t sum = c.b0 * x + c.b1 * h[0] + c.b2 * h[1] - c.a1 * h[2] - c.a2 * h[3];
            const auto y = static_cast<int32_t>(sum >> 24);
            // Older values move before newer ones overwrite them. The history keeps y before the
            // output gain, so the gain stays outside the recursion.
            h[1] = h[0];
            h[0] = x;
            h[3] = h[2];
            h[2] = y;
            const int64_t v = static_cast<int64_t>(y >> 8) * outputGain_ / 100;
            if (bits == 16)
                WriteSample16(at, ClampToSample16(v));
            else
                at[0] = static_cast<uint8_t>(std::clamp<int64_t>((v >> 8) + 128, 0, 255));
        }
    }
}

void BassBoost::Clear()
{
    LockGuard guard(lock_);
    std::memset(history_, 0, sizeof history_);
}

void BassBoost::Finish()
{
    LockGuard guard(lock_);
    // The coefficients may stay, since Process stops at a channel count of 0 and the next Start
    // designs them again.
    channels_ = 0;
    sampleRate_ = 0;
}

// ---- Flanger ---------------------------------------------------------------

Flanger::Flanger()
    : outputGain_(OutputGainFor(DefaultLevel))
{
}

int32_t Flanger::OutputGainFor(int32_t level) { return PercentFor(-0.035, level, MaxOutputGain); }

void Flanger::Set(const EffectSettings& settings)
{
    LockGuard guard(lock_);
    enabled_ = settings.enabled;
    level_ = settings.level;
    Reset(guard);
}

void Flanger::Get(EffectSettings& out)
{
    LockGuard guard(lock_);
    out.enabled = enabled_;
    out.level = level_;
}

void Flanger::Start(int32_t channels, int32_t sampleRate)
{
    LockGuard guard(lock_);
    lines_[0].reset();
    lines_[1].reset();
    frames_ = 0;
    // Below 1000 Hz the sweep would outrun the line; the output never opens
    // such a format anyway.
    if (channels != 2 || !UsableFormat(channels, sampleRate) || sampleRate < 1000)
        return;
    // The lines are allocated even while the effect is off, so a Set during playback can turn it
    // on without allocating.
    lines_[0] = ZeroedLine(sampleRate);
    lines_[1] = ZeroedLine(sampleRate);
    if (!lines_[0] || !lines_[1]) {
        lines_[0].reset();
        lines_[1].reset();
        return;
    }
    // frames_ is nonzero only when both lines exist, and it must be set before Reset, which uses
    // it to fill them and to place the right sweep.
    frames_ = sampleRate;
    baseDelay_ = sampleRate * BaseDelayMs / 1000;
    sweepStep_ = 1;
    Reset(guard);
}

// Also derives the output gain from level_, so Set has to store the level before calling this.
void Flanger::Reset(const LockGuard&)
{
    writeIndex_[0] = writeIndex_[1] = 0;
    sweepIndex_[0] = 0;
    sweepIndex_[1] = frames_ / 2;
    if (frames_ > 0) {
        std::fill_n(lines_[0].get(), frames_, 0);
        std::fill_n(lines_[1].get(), frames_, 0);
    }
    outputGain_ = OutputGainFor(level_);
}

void Flanger::Process(int32_t bits, uint8_t* data, int32_t bytes)
{
    LockGuard guard(lock_);
    if (!enabled_ || level_ == 0 || frames_ == 0 || !UsableDepth(bits) || !data)
        return;
    // Past this the result saturates whatever the gain; keeping the
    // difference inside it keeps the product with the gain in 64 bits.
    constexpr int64_t DifferenceLimit = int64_t { 1 } << 40;
    const int32_t n = frames_;
    const int32_t sampleBytes = bits / 8;
    const int64_t frames = FramesIn(bytes, bits, 2);
    const int64_t level = level_;
    for (int64_t frame = 0; frame < frames; ++frame) {
        for (int ch = 0; ch < 2; ++ch) {
            uint8_t* at = data + (frame * 2 + ch) * sampleBytes;
            int32_t* line = lines_[ch].get();
            int32_t& w = writeIndex_[ch];
            int32_t& s = sweepIndex_[ch];
            const int32_t x = ReadSampleAs16(at, bits);
            // The triangle climbs to about n / 2 and falls back. One unit is 1/256 frame, so at
            // 44100 Hz the delay grows from 264 frames by at most about 86.
            const int64_t sweep = s < n / 2 ? s : n - s;
            // The read position is in 1/256 frames. With w = 1000, baseDelay_ = 264 and s = 300, p
            // is 188116, so i = 734 and frac = 212: a delay of about 265.2 frames.
            int64_t p = static_cast<int64_t>(w - baseDelay_) * 256 - sweep * sweepStep_;
            // The positions wrap at n - 1, not n, so the same length is added here and the last
            // slot stays unused.
            if (p < 0)
                p += static_cast<int64_t>(n - 1) * 256;
            const auto i = static_cast<int32_t>(p >> 8);
            const int64_t frac = p & 255;
            const int32_t j = i + 1 == n - 1 ? 0 : i + 1;
            // Blends the two neighbouring slots by frac. The weights add up to 256, which puts the
            // result on the same scale as x * 256 below.
            const int64_t delayed = (line[i] * (256 - frac) + line[j] * frac) * level / 100;
            line[w] = x;
            w = w + 1 == n - 1 ? 0 : w + 1;
            s = s + 1 == n - 1 ? 0 : s + 1;
            const int64_t difference
                = std::clamp<int64_t>(int64_t { x } * 256 - delayed, -DifferenceLimit, DifferenceLimit);
            // With x and the delayed samples at 1000, level 20 and gain 92, the difference is
            // 256000 - 51200 = 204800, and the output is 188416 >> 8 = 736.
            WriteSampleFrom16(at, bits, ClampToSample16((difference * outputGain_ / 100) >> 8));
        }
    }
}

void Flanger::Clear()
{
    LockGuard guard(lock_);
    Reset(guard);
}

void Flanger::Finish()
{
    LockGuard guard(lock_);
    lines_[0].reset();
    lines_[1].reset();
    frames_ = 0;
}

int32_t Flanger::LineFrames()
{
    LockGuard guard(lock_);
    return frames_;
}

} // namespace tolvo
