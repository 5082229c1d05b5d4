// Network streams through the program's Opus and M4A plug-ins, fed as the
// player feeds a plug-in (the first bytes to OpenStream, the rest in 4096-byte
// pieces to DecodeStream): Ogg Opus (also chained, as stations send a new
// item) like opusdec decodes the same file, AAC in ADTS frames like ffmpeg;
// other streams are not taken.
#include "PluginFixtures.h"

#include <gtest/gtest.h>

namespace tolvo {
namespace {

using namespace plugintest;

// The folder is made on the first call and shared by the tests below, so each test writes files
// under its own letters (a and b, c, d).
const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-plugin-stream");
    return folder;
}

fs::path In(const std::string& name) { return Folder() / name; }

// Finds a plug-in by its file name among the program's loaded ones. With no match there is no
// object to refer to, so after recording the failure the run aborts.
LoadedPlugin& Plugin(const char* fileName)
{
    PluginSet& plugins = *ProgramPlugins();
    for (size_t i = 0; i < plugins.Count(); ++i)
        if (plugins.At(i).Name() == fileName)
            return plugins.At(i);
    ADD_FAILURE() << fileName << " is not in the program's plug-in folder";
    std::abort();
}

constexpr size_t Piece = 4096;

// The stream's PCM as a player gets it; empty when the plug-in refuses it.
std::vector<uint8_t> Stream(LoadedPlugin& plugin, const std::vector<uint8_t>& bytes, TolvoPluginFormat& format)
{
    const TolvoDecoderInterface& api = plugin.Api();
    EXPECT_TRUE(plugin.Has(TOLVO_PLUGIN_STREAM_DECODING));
    // An input shorter than a piece goes to OpenStream whole, and the feeding loop below then has
    // nothing left to send.
    const size_t first = std::min(Piece, bytes.size());
    if (api.OpenStream(bytes.data(), static_cast<uint32_t>(first), &format) == 0)
        return {};
    std::vector<uint8_t> pcm;
    // Room for 11025 stereo 16-bit frames, 44100 bytes. One piece can decode to more: 4096 bytes
    // of AAC at about 96 kbit/s last some 0.34 s, or roughly 60000 bytes of PCM. The plug-in has
    // to keep the surplus for later calls.
    std::vector<uint8_t> out(11025 * 4); // a buffer of the output
    auto decode = [&](const uint8_t* input, size_t count) {
        TolvoPluginBuffer buffer { out.data(), static_cast<uint32_t>(out.size()), 0 };
        uint32_t consumed = 0;
        const int32_t result = api.DecodeStream(input, static_cast<uint32_t>(count), &consumed, &buffer);
        // The feeding loop moves on by a whole piece whatever was consumed, so input left behind
        // here would be lost to the decoder.
        EXPECT_EQ(consumed, count);
        EXPECT_NE(result, TOLVO_DECODE_ERROR);
        pcm.insert(pcm.end(), out.begin(), out.begin() + buffer.recorded);
        return buffer.recorded;
    };
    // Starts after the bytes OpenStream was given, because the plug-in already holds them; sending
    // them again would decode them twice.
    for (size_t at = first; at < bytes.size(); at += Piece)
        decode(bytes.data() + at, std::min(Piece, bytes.size() - at));
    // Gives the draining calls a valid pointer to go with their count of zero. They end at the
    // first call that records nothing.
    uint8_t none = 0;
    while (decode(&none, 0) > 0) {} // what waits for room
    api.CloseStream();
    return pcm;
}

bool Make(const std::string& command) { return test::RunCommand(command); }

TEST(PluginStreams, OggOpusDecodesLikeOpusdecAlsoChained)
{
    ASSERT_TRUE(
        Make("sox -R -n -r 48000 -c 2 -b 16 '" + In("a.wav").string() + "' synth 2.5 sine 300-3000 sine 523 vol 0.3"));
    ASSERT_TRUE(Make("sox -R -n -r 48000 -c 1 -b 16 '" + In("b.wav").string() + "' synth 1.3 sine 440 vol 0.3"));
    ASSERT_TRUE(Make("opusenc --quiet '" + In("a.wav").string() + "' '" + In("a.opus").string() + "'"));
    ASSERT_TRUE(Make("opusenc --quiet '" + In("b.wav").string() + "' '" + In("b.opus").string() + "'"));
    ASSERT_TRUE(
        Make("opusdec --quiet --rate 48000 '" + In("a.opus").string() + "' '" + In("a-ref.wav").string() + "'"));
    // The mono item is decoded to two channels because the chained stream keeps the first item's
    // stereo format. Its 1.3 s are then 62400 frames of 4 bytes, 249600 bytes instead of 124800.
    ASSERT_TRUE(Make("opusdec --quiet --rate 48000 --force-stereo '" + In("b.opus").string() + "' '"
        + In("b-ref.wav").string() + "'"));
    const std::vector<uint8_t> a = RawPcmOfWav(In("a-ref.wav"));
    const std::vector<uint8_t> b = RawPcmOfWav(In("b-ref.wav"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    LoadedPlugin& opus = Plugin("tolvo-opus.so");
    TolvoPluginFormat format {};
    const std::vector<uint8_t> one = Stream(opus, test::ReadBytes(In("a.opus")), format);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(one.size(), a.size()); // the pre-skip and the end trim as in a file
    EXPECT_GE(SnrDb(Samples(a), Samples(one)), 60.0);

    // Ogg streams are chained by plain concatenation, so the second file's headers arrive in the
    // middle of the input.
    std::vector<uint8_t> chained = test::ReadBytes(In("a.opus"));
    const std::vector<uint8_t> second = test::ReadBytes(In("b.opus"));
    chained.insert(chained.end(), second.begin(), second.end());
    const std::vector<uint8_t> both = Stream(opus, chained, format);
    // Stops the test on a mismatch, as the comparison of the second item starts at the offset
    // a.size().
    ASSERT_EQ(both.size(), a.size() + b.size()); // the mono item in the stereo stream
    EXPECT_GE(SnrDb(Samples(a), Samples(both)), 60.0);
    EXPECT_GE(SnrDb(Samples(b), Samples(both, a.size())), 40.0); // libopus's own stereo from mono
}

TEST(PluginStreams, AdtsAacDecodesLikeFfmpeg)
{
    ASSERT_TRUE(
        Make("sox -R -n -r 44100 -c 2 -b 16 '" + In("c.wav").string() + "' synth 3 sine 300-3000 sine 523 vol 0.3"));
    // ADTS has no edit list to cut by, so the encoder's delay stays in both decodes. Noise
    // substitution can stay on, since both run from the start without a seek.
    ASSERT_TRUE(Make("ffmpeg -v error -y -i '" + In("c.wav").string() + "' -c:a aac -b:a 96k -f adts '"
        + In("c.aac").string() + "'"));
    ASSERT_TRUE(Make("ffmpeg -v error -y -i '" + In("c.aac").string() + "' -f wav '" + In("c-ref.wav").string() + "'"));
    const std::vector<uint8_t> expected = RawPcmOfWav(In("c-ref.wav"));
    ASSERT_FALSE(expected.empty());

    TolvoPluginFormat format {};
    const std::vector<uint8_t> pcm = Stream(Plugin("tolvo-m4a.so"), test::ReadBytes(In("c.aac")), format);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(pcm == expected) << "SNR " << SnrDb(Samples(expected), Samples(pcm)) << " dB";
}

TEST(PluginStreams, OtherStreamsAreNotTaken)
{
    ASSERT_TRUE(Make("sox -R -n -r 44100 -c 2 -b 16 '" + In("d.wav").string() + "' synth 1 sine 440 vol 0.3"));
    ASSERT_TRUE(Make("lame --quiet '" + In("d.wav").string() + "' '" + In("d.mp3").string() + "'"));
    // Vorbis in Ogg pages: the container alone must not make the Opus plug-in accept a stream.
    ASSERT_TRUE(Make("oggenc --quiet '" + In("d.wav").string() + "' -o '" + In("d.ogg").string() + "'"));
    std::vector<uint8_t> noise(20000);
    // A fixed seed gives the same noise on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    uint32_t state = 7;
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    noise[0] = 0xFF; // a sync word alone is no ADTS stream
    noise[1] = 0xF1;
    for (const char* plugin : { "tolvo-opus.so", "tolvo-m4a.so" }) {
        for (const std::vector<uint8_t>& bytes :
            { test::ReadBytes(In("d.mp3")), test::ReadBytes(In("d.ogg")), noise, std::vector<uint8_t>(10, 0) }) {
            TolvoPluginFormat format {};
            EXPECT_EQ(Plugin(plugin).Api().OpenStream(
                          bytes.data(), static_cast<uint32_t>(std::min(Piece, bytes.size())), &format),
                0)
                << plugin;
        }
    }
}

} // namespace
} // namespace tolvo
