// The effects checked by what they must do to test signals: where an echo
// comes back and how loud, what the bass boost does at 60 Hz and at 1 kHz,
// how the stereo image widens, and that nothing changes while they are off.
#include "audio/EffectsChain.h"
#include "platform/Pcm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace tolvo {
namespace {

constexpr int32_t Rate = 44100;

// Packs samples as 16-bit PCM, two bytes each. Stereo data is expected already interleaved, left
// and right in turn.
std::vector<uint8_t> Pcm16(const std::vector<int32_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        WriteSample16(bytes.data() + i * 2, samples[i]);
    return bytes;
}

std::vector<int32_t> Samples16(const std::vector<uint8_t>& bytes)
{
    std::vector<int32_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = ReadSample16(bytes.data() + i * 2);
    return samples;
}

// Runs `effect` over the samples in buffers of `chunk` frames, as the decode
// thread does, so that state carried across buffers is exercised.
template <typename Process>
std::vector<int32_t> RunInChunks(
    std::vector<int32_t> samples, int32_t channels, Process process, size_t chunkFrames = 1024)
{
    std::vector<uint8_t> bytes = Pcm16(samples);
    // Counted in bytes: 1024 stereo frames are 1024 * 2 * 2 = 4096. Working in whole frames keeps
    // a buffer from splitting a left and right pair.
    const size_t chunk = chunkFrames * channels * 2;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        // The last buffer may be shorter than the others; the effects get its true length in
        // bytes.
        const auto length = static_cast<int32_t>(std::min(chunk, bytes.size() - at));
        process(bytes.data() + at, length);
    }
    return Samples16(bytes);
}

// Puts the height into the first frame of each channel and leaves the rest at zero, so anything
// non-zero later in the output was made by the effect.
std::vector<int32_t> Impulse(int32_t channels, int32_t frames, int32_t height)
{
    std::vector<int32_t> samples(static_cast<size_t>(channels) * frames, 0);
    for (int32_t ch = 0; ch < channels; ++ch)
        samples[ch] = height;
    return samples;
}

std::vector<int32_t> Sine(double frequency, int32_t channels, int32_t frames, double amplitude)
{
    std::vector<int32_t> samples(static_cast<size_t>(channels) * frames);
    for (int32_t n = 0; n < frames; ++n)
        for (int32_t ch = 0; ch < channels; ++ch)
            samples[static_cast<size_t>(n) * channels + ch]
                = static_cast<int32_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * n / Rate)));
    return samples;
}

// `from` counts samples, not frames, and must be below the sample count, since the sum is divided
// by what is left.
double Rms(const std::vector<int32_t>& samples, size_t from)
{
    double sum = 0;
    for (size_t i = from; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// ---- Off means untouched ---------------------------------------------------

struct FormatCase {
    int32_t channels;
    int32_t bits;
};

class EffectsOff : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EffectsOff, DefaultChainLeavesEveryByte)
{
    const FormatCase format = GetParam();
    EffectsChain chain;
    chain.Start(format.channels, Rate);
    // 8192 bytes are a whole number of frames in all four formats: the widest, 16-bit stereo,
    // takes 4 bytes a frame.
    const std::vector<uint8_t> original = RandomBytes(8192, 7);
    std::vector<uint8_t> data = original;
    chain.Process(format.bits, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, original);
}

INSTANTIATE_TEST_SUITE_P(Formats, EffectsOff,
    ::testing::Values(FormatCase { 1, 8 }, FormatCase { 2, 8 }, FormatCase { 1, 16 }, FormatCase { 2, 16 }));

TEST(EffectsChain, EightBitSilenceStaysSilentWithEverythingOn)
{
    for (int32_t channels = 1; channels <= 2; ++channels) {
        EffectsChain chain;
        // The numbers pick the effect: 0 echo, 1 delay, 2 stereo widening, 3 flanger. The three
        // values are the on switch, the time in milliseconds and the level. Bass boost has no
        // number and is set by its own call.
        chain.SetEffect(0, { 1, 100, 50 });
        chain.SetEffect(1, { 1, 30, 50 });
        chain.SetEffect(2, { 1, 0, 60 });
        chain.SetEffect(3, { 1, 0, 40 });
        chain.SetBassLevel(20);
        chain.Start(channels, Rate);
        // 8-bit samples are unsigned and rest at 128. One second is long enough for the 100 ms and
        // 30 ms lines to come round many times, so a rounding error that is fed back would have
        // time to show.
        std::vector<uint8_t> data(static_cast<size_t>(Rate) * channels, 128);
        chain.Process(8, data.data(), static_cast<int32_t>(data.size()));
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], 128) << "byte " << i << " channels " << channels;
    }
}

TEST(EffectsChain, OtherDepthsAndUnknownNumbersAreIgnored)
{
    EffectsChain chain;
    chain.SetEffect(0, { 1, 10, 90 });
    chain.SetEffect(7, { 1, 10, 90 });
    chain.SetBassLevel(20);
    chain.Start(2, Rate);
    const std::vector<uint8_t> original = RandomBytes(4096, 3);
    std::vector<uint8_t> data = original;
    // At 24 bits the chain must leave the data alone although the echo and the bass boost are on.
    chain.Process(24, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, original);

    // Three different odd values, so that a write to one of them for the unknown number 7 would be
    // seen.
    EffectSettings untouched { 5, 6, 7 };
    chain.GetEffect(7, untouched);
    EXPECT_EQ(untouched.enabled, 5);
    EXPECT_EQ(untouched.timeMs, 6);
    EXPECT_EQ(untouched.level, 7);
}

// ---- Echo and Delay --------------------------------------------------------

struct RepeatCase {
    const char* name;
    bool echo;
    int32_t channels;
    // 20 % of 10000 is 2000. The echo feeds its output back, so the second repeat is 20 % of 2000,
    // or 400; the delay repeats the input once and gives 0 there.
    int32_t expectedAt100;
    int32_t expectedAt200;
};

class DelayLineRepeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(DelayLineRepeats, ImpulseComesBackAtTheTimeAndLevel)
{
    const RepeatCase c = GetParam();
    Echo echo;
    Delay delay;
    // The cast is needed because Echo and Delay are different types: once one branch is a
    // DelayLine&, the other converts to it and both share the code below.
    DelayLine& line = c.echo ? static_cast<DelayLine&>(echo) : delay;
    line.Set({ 1, 100, 20 });
    line.Start(c.channels, Rate);
    // 100 ms at 44100 Hz are 4410 frames, with one slot for each channel and one extra: 8821 for
    // stereo, 4411 for mono.
    EXPECT_EQ(line.LineLength(), c.channels * 4410 + 1);

    // Up to just before the third repeat.
    constexpr int32_t Frames = 13000;
    // With 1024 frames a buffer the first repeat, at frame 4410, falls into the fifth buffer, so
    // it appears only if the line keeps its content between calls. The third repeat would come at
    // 13230, after the end.
    const std::vector<int32_t> out = RunInChunks(
        Impulse(c.channels, Frames, 10000), c.channels, [&](uint8_t* d, int32_t n) { line.Process(16, d, n); });
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        for (int32_t frame = 0; frame < Frames; ++frame) {
            const int32_t value = out[static_cast<size_t>(frame) * c.channels + ch];
            const int32_t expected = frame == 0 ? 10000
                : frame == 4410                 ? c.expectedAt100
                : frame == 8820                 ? c.expectedAt200
                                                : 0;
            // Stops at the first wrong sample; going on would report thousands of them after one
            // shift.
            ASSERT_EQ(value, expected) << "frame " << frame << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DelayLineRepeats,
    ::testing::Values(RepeatCase { "EchoStereo", true, 2, 2000, 400 }, RepeatCase { "EchoMono", true, 1, 2000, 400 },
        RepeatCase { "DelayStereo", false, 2, 2000, 0 }, RepeatCase { "DelayMono", false, 1, 2000, 0 }),
    [](const auto& test) { return test.param.name; });

TEST(DelayLine, EightBitRepeatsOnTheEightBitScale)
{
    Delay delay;
    // 10 ms at 8000 Hz are 80 frames, so byte 80 holds the single repeat. The level applies to the
    // distance from 128: 100 above it becomes 50 above it, 178.
    delay.Set({ 1, 10, 50 });
    delay.Start(1, 8000);
    std::vector<uint8_t> data(400, 128);
    data[0] = 128 + 100;
    delay.Process(8, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data[0], 228);
    EXPECT_EQ(data[80], 128 + 50);
    for (size_t i = 1; i < data.size(); ++i)
        ASSERT_EQ(data[i], i == 80 ? 178 : 128) << i;
}

TEST(DelayLine, SettingsLimitsAndHostileValues)
{
    // A huge time uses the longest line; 0 or a negative time, or level 0,
    // leaves the effect inactive; the values read back as given.
    EXPECT_EQ(DelayLine::LineLengthFor(2, 192000, INT32_MAX), 2LL * 192000 * 5 + 1);
    EXPECT_EQ(DelayLine::LineLengthFor(2, 44100, 0), 0);
    EXPECT_EQ(DelayLine::LineLengthFor(2, 44100, -5), 0);
    // Without channels there is nothing to store, so the length is 0 and not the one extra slot.
    EXPECT_EQ(DelayLine::LineLengthFor(0, 44100, 100), 0);
    EXPECT_EQ(DelayLine::LineLengthFor(1, 22050, 100), 2192 + 2); // odd slots rounded to 16, plus one

    Echo echo;
    // Set before Start just stores the numbers; they read back unlimited, and the limits apply
    // when the line is built.
    echo.Set({ 1, INT32_MAX, INT32_MAX });
    const EffectSettings back = echo.Get();
    EXPECT_EQ(back.timeMs, INT32_MAX);
    EXPECT_EQ(back.level, INT32_MAX);

    // A level far past 100 % saturates instead of wrapping.
    echo.Set({ 1, 1, INT32_MAX });
    // 1 ms at 8000 Hz is 8 frames, which is why the repeat is looked for at out[8].
    echo.Start(1, 8000);
    std::vector<int32_t> out
        = RunInChunks(Impulse(1, 100, 30000), 1, [&](uint8_t* d, int32_t n) { echo.Process(16, d, n); });
    EXPECT_EQ(out[8], 32767);
    // The echo is still started, so the new level applies to the next run without another Start. A
    // huge negative level turns the repeat over and ends at the lower limit.
    echo.Set({ 1, 1, INT32_MIN });
    out = RunInChunks(Impulse(1, 100, 30000), 1, [&](uint8_t* d, int32_t n) { echo.Process(16, d, n); });
    EXPECT_EQ(out[8], -32768);

    Delay off;
    off.Set({ 1, 0, 50 });
    off.Start(2, Rate);
    EXPECT_EQ(off.LineLength(), 0);
    // Here the time is usable and the level is 0, which alone is enough for no line to be built.
    off.Set({ 1, 100, 0 });
    EXPECT_EQ(off.LineLength(), 0);
}

TEST(DelayLine, ClearForgetsWhatWasPlayedBeforeTheSeek)
{
    Echo echo;
    echo.Set({ 1, 50, 50 });
    echo.Start(2, Rate);
    // Plays 100 frames of a 50 ms echo, which is 2205 frames long, so the repeat of the impulse is
    // still waiting in the line when Clear is called.
    std::vector<uint8_t> first = Pcm16(Impulse(2, 100, 20000));
    echo.Process(16, first.data(), static_cast<int32_t>(first.size()));
    echo.Clear();
    // 200 ms of silence give room for four repeats, so a line that was not emptied would be heard.
    const std::vector<int32_t> after
        = RunInChunks(std::vector<int32_t>(2 * Rate / 5, 0), 2, [&](uint8_t* d, int32_t n) { echo.Process(16, d, n); });
    for (int32_t value : after)
        ASSERT_EQ(value, 0);
}

TEST(DelayLine, SetWhilePlayingRebuildsForTheRunningFormat)
{
    Delay delay;
    delay.Start(2, Rate); // off: no line
    EXPECT_EQ(delay.LineLength(), 0);
    delay.Set({ 1, 20, 30 });
    // The delay remembers the channels and rate from Start although it was off then: 20 ms at
    // 44100 Hz are 882 frames, times two channels, plus one.
    EXPECT_EQ(delay.LineLength(), 2 * 882 + 1);
    delay.Finish();
    EXPECT_EQ(delay.LineLength(), 0);
    delay.Set({ 1, 20, 30 }); // nothing plays: only stored
    EXPECT_EQ(delay.LineLength(), 0);
}

// ---- StereoWiden -----------------------------------------------------------

TEST(StereoWiden, GainAndAmountLimits)
{
    // The gain is a percentage that falls as the amount rises, to make room for the louder side
    // signal.
    EXPECT_EQ(StereoWiden::GainFor(0), 100);
    EXPECT_EQ(StereoWiden::GainFor(20), 92);
    EXPECT_EQ(StereoWiden::GainFor(100), 66);
    StereoWiden widen;
    // The amount is held within 0 to 100. The time of 77 passed with each level is not kept and
    // reads back as 0.
    const struct {
        int32_t level;
        int32_t amount;
    } cases[] = { { 20, 20 }, { 150, 100 }, { 0, 0 }, { -4, 0 }, { 1, 1 } };
    for (const auto& c : cases) {
        widen.Set({ 1, 77, c.level });
        const EffectSettings back = widen.Get();
        EXPECT_EQ(back.level, c.amount) << c.level;
        EXPECT_EQ(back.timeMs, 0);
        EXPECT_EQ(back.enabled, 1);
    }
}

TEST(StereoWiden, MidScalesByTheGainAndSideGrowsByTheAmount)
{
    const int32_t amounts[] = { 20, 50, 100 };
    for (int32_t amount : amounts) {
        StereoWiden widen;
        widen.Set({ 1, 0, amount });
        const double gain = StereoWiden::GainFor(amount) / 100.0;
        std::vector<int32_t> samples;
        std::mt19937 random(amount);
        // Leaves headroom so that clipping cannot bend the ratios. At amount 100 the side grows
        // three times and the gain is 66 %, so the worst sample is 8000 * 3 * 0.66 = 15840.
        std::uniform_int_distribution<int32_t> value(-8000, 8000);
        for (int i = 0; i < 2000; ++i)
            samples.push_back(value(random));
        const std::vector<int32_t> out
            = RunInChunks(samples, 2, [&](uint8_t* d, int32_t n) { widen.Process(2, 16, d, n); });
        // The mid is the sum of left and right, the side their difference. Adding up absolute
        // values over 1000 frames makes the rounding of single samples too small to matter.
        double midIn = 0, midOut = 0, sideIn = 0, sideOut = 0;
        for (size_t i = 0; i < samples.size(); i += 2) {
            midIn += std::abs(samples[i] + samples[i + 1]);
            midOut += std::abs(out[i] + out[i + 1]);
            sideIn += std::abs(samples[i] - samples[i + 1]);
            sideOut += std::abs(out[i] - out[i + 1]);
        }
        EXPECT_NEAR(midOut / midIn, gain, 0.01) << amount;
        // For amount 20 the expected factor is (1 + 0.4) * 0.92 = 1.288; the mid gets just the
        // 0.92.
        EXPECT_NEAR(sideOut / sideIn, (1.0 + 2.0 * amount / 100.0) * gain, 0.01) << amount;
    }
}

TEST(StereoWiden, MonoContentOnlyScalesAndMonoItemsStayUntouched)
{
    StereoWiden widen;
    widen.Set({ 1, 0, 20 });
    // Left equals right, so there is no side signal to widen and just the 92 % gain is left: 10000
    // becomes 9200.
    std::vector<uint8_t> same = Pcm16({ 10000, 10000, -5000, -5000 });
    widen.Process(2, 16, same.data(), static_cast<int32_t>(same.size()));
    EXPECT_EQ(Samples16(same), (std::vector<int32_t> { 9200, 9200, -4600, -4600 }));

    // A single channel has no sides, so the bytes must come back unchanged, without even the gain.
    const std::vector<uint8_t> original = RandomBytes(512, 1);
    std::vector<uint8_t> mono = original;
    widen.Process(1, 16, mono.data(), static_cast<int32_t>(mono.size()));
    EXPECT_EQ(mono, original);
}

// ---- BassBoost -------------------------------------------------------------

TEST(BassBoost, DesignAtLevelTwenty)
{
    // The coefficients are fixed-point numbers with 24 fractional bits: b0 = 16805345 / 16777216,
    // about 1.0017. Comparing the exact integers shows even a change in the rounding of the
    // design.
    const BassBoost::Coefficients c = BassBoost::Design(20, 44100);
    EXPECT_EQ(c.b0, 16805345);
    EXPECT_EQ(c.b1, -33439289);
    EXPECT_EQ(c.b2, 16644623);
    EXPECT_EQ(c.a1, -33442244);
    EXPECT_EQ(c.a2, 16669798);
    // The output gain is a percentage; 39 % at level 20 is about -8.2 dB.
    EXPECT_EQ(BassBoost::OutputGainFor(10), 63);
    EXPECT_EQ(BassBoost::OutputGainFor(20), 39);
}

// Measures the running filter by playing one second of a sine through it and comparing the level
// after with the level before.
double BassGainDecibels(int32_t level, double frequency)
{
    BassBoost bass;
    bass.SetLevel(level);
    bass.Start(2, Rate);
    const std::vector<int32_t> in = Sine(frequency, 2, Rate, 8000);
    const std::vector<int32_t> out = RunInChunks(in, 2, [&](uint8_t* d, int32_t n) { bass.Process(16, d, n); });
    // Skips the first quarter second, 11025 frames or 22050 samples, where the filter is still
    // settling. Both signals are measured from the same point.
    const size_t settled = static_cast<size_t>(Rate / 4) * 2;
    return 20 * std::log10(Rms(out, settled) / Rms(in, settled));
}

// |H| in dB of the designed biquad at `frequency`, from its fixed-point
// coefficients, plus the output gain.
double DesignedGainDecibels(int32_t level, double frequency)
{
    const BassBoost::Coefficients c = BassBoost::Design(level, Rate);
    const double scale = 16777216.0;
    // This is z to the power of -1 on the unit circle, so multiplying by it once or twice gives
    // the one and two sample delays of the biquad.
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * frequency / Rate);
    auto real = [scale](int64_t v) { return static_cast<double>(v) / scale; };
    const std::complex<double> numerator = real(c.b0) + real(c.b1) * z + real(c.b2) * z * z;
    // The leading 1.0 is the coefficient a0, which is not stored. The a values are added, so their
    // signs must follow this form of the equation.
    const std::complex<double> denominator = 1.0 + real(c.a1) * z + real(c.a2) * z * z;
    return 20 * std::log10(std::abs(numerator / denominator) * BassBoost::OutputGainFor(level) / 100.0);
}

TEST(BassBoost, RaisesTheBassAgainstTheMiddle)
{
    // The shelf (steep, with its peak near 100 Hz) lifts 60 Hz by at least
    // 0.35 dB a step over 1 kHz, where only the output gain's cut of about
    // 0.4 dB a step is left; the integer filter follows its design.
    const int32_t levels[] = { 5, 10, 20 };
    for (int32_t level : levels) {
        const double low = BassGainDecibels(level, 60);
        const double middle = BassGainDecibels(level, 1000);
        EXPECT_NEAR(low, DesignedGainDecibels(level, 60), 0.1) << level;
        EXPECT_NEAR(middle, DesignedGainDecibels(level, 1000), 0.1) << level;
        EXPECT_NEAR(middle, 20 * std::log10(BassBoost::OutputGainFor(level) / 100.0), 0.3) << level;
        // At level 20 the bass must stand at least 7 dB above the middle.
        EXPECT_GE(low - middle, 0.35 * level) << level;
    }
}

TEST(BassBoost, LevelLimitsAndInactiveStates)
{
    BassBoost bass;
    bass.SetLevel(25);
    EXPECT_EQ(bass.GetLevel(), 20);
    bass.SetLevel(-3);
    EXPECT_EQ(bass.GetLevel(), 0);

    const std::vector<uint8_t> original = RandomBytes(2048, 9);
    std::vector<uint8_t> data = original;
    bass.SetLevel(20); // nothing started yet
    bass.Process(16, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, original);
    bass.Start(2, Rate);
    // Lowering the level to 0 while an item runs has to switch the boost off at once, without a
    // Finish.
    bass.SetLevel(0);
    bass.Process(16, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, original);
    // The boost is brought back on first, so that the unchanged bytes after Finish come from the
    // missing item and not from level 0.
    bass.SetLevel(20);
    bass.Finish();
    bass.Process(16, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, original);
}

// ---- Flanger ---------------------------------------------------------------

TEST(Flanger, SubtractsACopyDelayedBySixToEightMilliseconds)
{
    Flanger flanger;
    flanger.Set({ 1, 0, 50 });
    flanger.Start(2, Rate);
    // The line holds one second of frames, far more than the longest delay of about 8 ms. The test
    // stops here if it was not built.
    ASSERT_EQ(flanger.LineFrames(), Rate);
    const std::vector<int32_t> out
        = RunInChunks(Impulse(2, Rate / 20, 20000), 2, [&](uint8_t* d, int32_t n) { flanger.Process(16, d, n); });
    const int32_t gain = Flanger::OutputGainFor(50);
    // The impulse itself passes undelayed at time zero, so the first frame shows the output gain
    // alone.
    EXPECT_EQ(out[0], 20000 * gain / 100);
    // In whole frames 6 ms are 264. The sweep adds up to 44100 / 512 = 86 frames, and 2 more allow
    // for the split between neighbouring frames, so the latest is 352, just under 8 ms.
    const int32_t earliest = Rate * 6 / 1000;
    const int32_t latest = earliest + Rate / 512 + 2;
    for (int ch = 0; ch < 2; ++ch) {
        int64_t echoSum = 0;
        // Starts at 1 because frame 0 holds the direct impulse, which would spoil the sum.
        for (int32_t frame = 1; frame < Rate / 20; ++frame) {
            const int32_t value = out[static_cast<size_t>(frame) * 2 + ch];
            if (frame < earliest || frame > latest)
                ASSERT_EQ(value, 0) << "frame " << frame << " channel " << ch;
            else
                echoSum += value;
        }
        // Half of the impulse, split over the two frames the delay falls
        // between, subtracted and scaled like the rest.
        EXPECT_NEAR(static_cast<double>(echoSum), -10000.0 * gain / 100, 100.0) << ch;
    }
}

TEST(Flanger, MonoItemsAndNoItemLeaveItInactive)
{
    Flanger flanger;
    flanger.Set({ 1, 0, 20 }); // nothing plays: no lines to reset
    flanger.Start(1, Rate);
    // A mono item gets no lines even though the effect is on, and Process then leaves the data as
    // it is.
    EXPECT_EQ(flanger.LineFrames(), 0);
    const std::vector<uint8_t> original = RandomBytes(1024, 5);
    std::vector<uint8_t> data = original;
    flanger.Process(16, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, original);
    flanger.Set({ 1, 0, 30 });
    // Get fills in the switch and the level but leaves the caller's time alone, as the flanger has
    // none; the 123 must survive.
    EffectSettings out { 0, 123, 0 };
    flanger.Get(out);
    EXPECT_EQ(out.enabled, 1);
    EXPECT_EQ(out.level, 30);
    EXPECT_EQ(out.timeMs, 123);
}

TEST(Flanger, HostileLevelsGiveBoundedOutput)
{
    const int32_t levels[] = { INT32_MAX, INT32_MIN, -100, 1000 };
    for (int32_t level : levels) {
        Flanger flanger;
        flanger.Set({ 1, 0, level });
        flanger.Start(2, 8000);
        const std::vector<int32_t> out
            = RunInChunks(Sine(440, 2, 8000, 30000), 2, [&](uint8_t* d, int32_t n) { flanger.Process(16, d, n); });
        for (int32_t value : out)
            ASSERT_TRUE(value >= -32768 && value <= 32767) << level;
    }
}

// ---- The chain -------------------------------------------------------------

TEST(EffectsChain, SettingsRoundTripByNumber)
{
    EffectsChain chain;
    // Each effect gets its own time and level, so a mix-up of two numbers would show. Echo and
    // delay give the time back, widening reports 0 and the flanger does not write it.
    chain.SetEffect(0, { 1, 120, 30 });
    chain.SetEffect(1, { 1, 60, 40 });
    chain.SetEffect(2, { 1, 999, 50 });
    chain.SetEffect(3, { 1, 999, 70 });
    EffectSettings echo, delay, widen;
    EffectSettings flanger { 0, 55, 0 };
    chain.GetEffect(0, echo);
    chain.GetEffect(1, delay);
    chain.GetEffect(2, widen);
    chain.GetEffect(3, flanger);
    EXPECT_EQ(echo.timeMs, 120);
    EXPECT_EQ(echo.level, 30);
    EXPECT_EQ(delay.timeMs, 60);
    EXPECT_EQ(delay.level, 40);
    EXPECT_EQ(widen.timeMs, 0);
    EXPECT_EQ(widen.level, 50);
    EXPECT_EQ(flanger.timeMs, 55);
    EXPECT_EQ(flanger.level, 70);
}

TEST(EffectsChain, StartAndFinishBuildAndReleaseThePerItemState)
{
    EffectsChain chain;
    chain.SetEffect(0, { 1, 100, 20 });
    chain.SetEffect(1, { 1, 50, 20 });
    chain.SetEffect(3, { 1, 0, 20 });
    // Start builds the lines from the settings stored before it, for this item's channels and
    // rate.
    chain.Start(2, Rate);
    // 100 ms stereo is 2 * 4410 + 1 and 50 ms is 2 * 2205 + 1. Widening is left out because it
    // works on each buffer without a Start.
    EXPECT_EQ(chain.EchoEffect().LineLength(), 8821);
    EXPECT_EQ(chain.DelayEffect().LineLength(), 4411);
    EXPECT_EQ(chain.FlangerEffect().LineFrames(), Rate);
    // Finish must release all three lines, so that the next item does not begin with sound from
    // this one.
    chain.Finish();
    EXPECT_EQ(chain.EchoEffect().LineLength(), 0);
    EXPECT_EQ(chain.DelayEffect().LineLength(), 0);
    EXPECT_EQ(chain.FlangerEffect().LineFrames(), 0);
}

} // namespace
} // namespace tolvo
