// The Opus plug-in, loaded from the program's plug-in folder as the player
// loads it, against opusdec on files that opusenc wrote with tags and a
// picture: the same signal (within 60 dB), the same length, seeks that land
// on the sample, the header's output gain, the R128 gains as ReplayGain, the
// tags as mutagen reads them and the embedded cover.
#include "PluginFixtures.h"

#include "engine/Player.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvo {
namespace {

using namespace plugintest;

const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-opus");
    return folder;
}

const fs::path Picture = fs::path(TOLVO_SOURCE_DIR) / "tests/metadata/picture_fixtures/front.jpg";

struct OpusCase {
    const char* name;
    int channels;
    int rate; // of the source; Opus plays at 48 kHz
    int outputGainQ8; // written into the OpusHead afterwards
};

fs::path Name(const OpusCase& c, const char* suffix) { return Folder() / (std::string(c.name) + suffix); }

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection).
uint32_t OggCrc(const uint8_t* data, size_t length)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t { data[i] } << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Sets the output gain of the file's OpusHead (the first page) and its CRC.
bool SetOutputGain(const fs::path& file, int q8)
{
    std::vector<uint8_t> bytes = test::ReadBytes(file);
    if (bytes.size() < 28 + 19 || std::memcmp(bytes.data(), "OggS", 4) != 0)
        return false;
    const size_t segments = bytes[26];
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += bytes[27 + i];
    const size_t head = 27 + segments;
    if (std::memcmp(&bytes[head], "OpusHead", 8) != 0)
        return false;
    bytes[head + 16] = static_cast<uint8_t>(q8 & 0xFF);
    bytes[head + 17] = static_cast<uint8_t>((q8 >> 8) & 0xFF);
    std::fill(&bytes[22], &bytes[26], 0);
    const uint32_t crc = OggCrc(bytes.data(), head + body);
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    test::WriteBytes(Folder(), file.filename().string(), bytes);
    return true;
}

bool MakeFiles(const OpusCase& c)
{
    const std::string tones = c.channels == 2 ? "sine 300-3000 sine 523" : "sine 200-2000";
    return test::RunCommand("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 '"
               + Name(c, ".wav").string() + "' synth 2.5 " + tones + " vol 0.3")
        && test::RunCommand("opusenc --quiet --title 'Sävel' --artist Soittaja --album 'Levy' --date 2021-03-04"
                            " --tracknumber 5/9 --genre Jazz --comment R128_TRACK_GAIN=-512"
                            " --comment R128_ALBUM_GAIN=256 --picture '"
            + Picture.string() + "' '" + Name(c, ".wav").string() + "' '" + Name(c, ".opus").string() + "'")
        && (c.outputGainQ8 == 0 || SetOutputGain(Name(c, ".opus"), c.outputGainQ8))
        && test::RunCommand(
            "opusdec --quiet --rate 48000 '" + Name(c, ".opus").string() + "' '" + Name(c, "-ref.wav").string() + "'");
}

class OpusPlugin : public ::testing::TestWithParam<OpusCase> {};

TEST_P(OpusPlugin, DecodesLikeOpusdecAndSeeksToTheSample)
{
    const OpusCase c = GetParam();
    ASSERT_TRUE(MakeFiles(c));
    const std::vector<uint8_t> expected = RawPcmOfWav(Name(c, "-ref.wav"));
    ASSERT_FALSE(expected.empty());
    const size_t frameBytes = static_cast<size_t>(c.channels) * 2;

    PluginDecoder decoder; // the program's plug-ins
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(test::DevicePath(Name(c, ".opus")).c_str(), {}, item));
    EXPECT_STREQ(item.formatName, "Opus");
    EXPECT_EQ(item.format.channels, c.channels);
    EXPECT_EQ(item.format.sampleRate, 48000);
    EXPECT_EQ(item.totalFrames, static_cast<int64_t>(expected.size() / frameBytes));
    ASSERT_TRUE(item.replayGain.trackGainDb && item.replayGain.albumGainDb);
    EXPECT_DOUBLE_EQ(*item.replayGain.trackGainDb, -2.0 + 5.0); // R128 is 5 dB below ReplayGain's level
    EXPECT_DOUBLE_EQ(*item.replayGain.albumGainDb, 1.0 + 5.0);

    const std::vector<uint8_t> played = PlayToEnd(decoder);
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_GE(SnrDb(Samples(expected), Samples(played)), 60.0);

    for (int64_t ms : { 1, 345, 1000, 2480 }) {
        int64_t frame = -1;
        ASSERT_TRUE(decoder.Seek(ms, frame)) << ms;
        ASSERT_EQ(frame, ms * 48);
        const std::vector<uint8_t> tail = PlayToEnd(decoder);
        const size_t from = static_cast<size_t>(frame) * frameBytes;
        EXPECT_EQ(tail.size(), expected.size() - from) << "after a seek to " << ms << " ms";
        EXPECT_GE(SnrDb(Samples(expected, from), Samples(tail)), 60.0) << "after a seek to " << ms << " ms";
    }
    EXPECT_EQ(PlayToEnd(decoder).size(), expected.size()); // again from the start after the end

    TrackInfo info {};
    ASSERT_TRUE(decoder.OpenedTags(info));
    ExpectTagsLikeMutagen(info, Name(c, ".opus"));
    decoder.Close();

    std::vector<uint8_t> picture;
    ASSERT_TRUE(PluginFilePicture(*ProgramPlugins(), test::DevicePath(Name(c, ".opus")).c_str(), picture));
    EXPECT_EQ(picture, test::ReadBytes(Picture));
}

INSTANTIATE_TEST_SUITE_P(Files, OpusPlugin,
    ::testing::Values(OpusCase { "Stereo", 2, 48000, 0 }, OpusCase { "MonoFrom44k", 1, 44100, 0 },
        OpusCase { "OutputGainPlus6dB", 2, 48000, 6 * 256 }),
    [](const auto& test) { return std::string(test.param.name); });

TEST(OpusPluginInPlayer, TakesOpusFilesByContentWithTheirTags)
{
    const OpusCase c { "PlayerItem", 2, 48000, 0 };
    ASSERT_TRUE(MakeFiles(c));
    // An Opus file named .ogg is still Opus: the plug-ins are asked first.
    fs::copy_file(Name(c, ".opus"), Name(c, ".ogg"), fs::copy_options::overwrite_existing);
    SimWaveOutDevice device;
    auto player = Player::Create(device);
    ASSERT_NE(player, nullptr);
    for (const char* suffix : { ".opus", ".ogg" }) {
        const std::u16string path = test::DevicePath(Name(c, suffix));
        EXPECT_EQ(player->IsPlayable(path.c_str()), 1);
        TrackInfo fileTags {};
        EXPECT_EQ(player->ReadFileTags(path.c_str(), fileTags), 1);
        ExpectTagsLikeMutagen(fileTags, Name(c, suffix));
        ASSERT_EQ(player->Open(path.c_str()), 1);
        EXPECT_EQ(player->GetKind(), SourceKind::Plugin);
        FormatSummary format;
        player->GetFormatInfo(format);
        EXPECT_EQ(format.formatName, "Opus");
        EXPECT_EQ(player->GetDuration(), 2500);
        player->Close();
    }
    // While one plays, a second player is told the other file's length and tags.
    ASSERT_EQ(player->Open(test::DevicePath(Name(c, ".opus")).c_str()), 1);
    auto tagReader = Player::Create(device);
    ASSERT_EQ(tagReader->Open(test::DevicePath(Name(c, ".ogg")).c_str()), 1);
    EXPECT_EQ(tagReader->GetDurationFrames(), 120000);
    TrackInfo described {};
    EXPECT_EQ(tagReader->GetTrackInfo(described), 1);
    ExpectTagsLikeMutagen(described, Name(c, ".ogg"));
}

} // namespace
} // namespace tolvo
