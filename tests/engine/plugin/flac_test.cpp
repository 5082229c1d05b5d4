// The FLAC plug-in, loaded from the program's plug-in folder as the player
// loads it, against `flac -d` on files that `flac` wrote: the same PCM bit for
// bit (wider and narrower sources compared after sox, dither off, brings the
// reference to 16 bits), the exact length, seeks that land on the sample,
// the tags as mutagen reads them and the picture metaflac stored.
#include "PluginFixtures.h"

#include "engine/Player.h"
#include "engine/plugin/PluginDecoder.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

namespace tolvo {
namespace {

const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-flac");
    return folder;
}

const std::filesystem::path Picture
    = std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/metadata/picture_fixtures/front.jpg";

struct FlacCase {
    const char* name;
    int bits;
    int channels;
    int rate;
};

std::string Name(const FlacCase& c, const char* suffix) { return (Folder() / (std::string(c.name) + suffix)).string(); }

// A FLAC file of the case with tags, and the reference decode as raw 16-bit PCM.
bool MakeFiles(const FlacCase& c)
{
    const std::string channels = c.channels == 2 ? "sine 100-5000 sine 777" : "sine 100-3000";
    return test::RunCommand("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b "
               + std::to_string(c.bits) + " '" + Name(c, ".wav") + "' synth 1.5 " + channels + " vol 0.8")
        && test::RunCommand("flac -s -f --no-utf8-convert --tag=TITLE=Sävel --tag=ARTIST=Soittaja --tag=ALBUM=Levy"
                            " --tag=DATE=1999-12-31 --tag=TRACKNUMBER=11/12 --tag=GENRE=Kansanmusiikki '"
            + Name(c, ".wav") + "' -o '" + Name(c, ".flac") + "'")
        && test::RunCommand("metaflac --import-picture-from='3||||" + Picture.string() + "' '" + Name(c, ".flac") + "'")
        && test::RunCommand("flac -s -d -f '" + Name(c, ".flac") + "' -o '" + Name(c, "-ref.wav") + "'")
        && test::RunCommand("sox -R -D '" + Name(c, "-ref.wav") + "' -t raw -e signed -b 16 '" + Name(c, ".raw") + "'");
}

std::vector<uint8_t> Play(PluginDecoder& decoder) { return plugintest::PlayToEnd(decoder); }

class FlacPlugin : public ::testing::TestWithParam<FlacCase> {};

TEST_P(FlacPlugin, DecodesLikeFlacAndSeeksToTheSample)
{
    const FlacCase c = GetParam();
    ASSERT_TRUE(MakeFiles(c));
    const std::string expectedText = test::ReadAll(Name(c, ".raw"));
    const std::vector<uint8_t> expected(expectedText.begin(), expectedText.end());
    ASSERT_FALSE(expected.empty());

    PluginDecoder decoder; // the program's plug-ins
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(test::DevicePath(Name(c, ".flac")).c_str(), {}, item));
    EXPECT_EQ(item.format.channels, c.channels);
    EXPECT_EQ(item.format.sampleRate, c.rate);
    EXPECT_EQ(item.bitsPerSample, 16);
    const size_t frameBytes = static_cast<size_t>(c.channels) * 2;
    EXPECT_EQ(item.totalFrames, static_cast<int64_t>(expected.size() / frameBytes));
    EXPECT_STREQ(item.formatName, "FLAC");
    EXPECT_EQ(Play(decoder), expected);

    for (int64_t ms : { 1, 345, 1000, 1499 }) {
        int64_t frame = -1;
        ASSERT_TRUE(decoder.Seek(ms, frame)) << ms;
        ASSERT_EQ(frame, ms * c.rate / 1000);
        const std::vector<uint8_t> tail(
            expected.begin() + static_cast<std::ptrdiff_t>(frame * frameBytes), expected.end());
        EXPECT_EQ(Play(decoder), tail) << "after a seek to " << ms << " ms";
    }
    // Played again from the start after the end.
    EXPECT_EQ(Play(decoder), expected);

    TrackInfo info {};
    ASSERT_TRUE(decoder.OpenedTags(info));
    EXPECT_EQ(std::u16string(info.title), u"Sävel");
    plugintest::ExpectTagsLikeMutagen(info, Name(c, ".flac"));
    decoder.Close();

    std::vector<uint8_t> picture;
    ASSERT_TRUE(PluginFilePicture(*ProgramPlugins(), test::DevicePath(Name(c, ".flac")).c_str(), picture));
    EXPECT_EQ(picture, test::ReadBytes(Picture));
}

INSTANTIATE_TEST_SUITE_P(Files, FlacPlugin,
    ::testing::Values(FlacCase { "Stereo16", 16, 2, 44100 }, FlacCase { "Mono16At8k", 16, 1, 8000 },
        FlacCase { "Stereo16At96k", 16, 2, 96000 }, FlacCase { "Stereo24", 24, 2, 48000 },
        FlacCase { "Mono24", 24, 1, 22050 }, FlacCase { "Mono8", 8, 1, 11025 }),
    [](const auto& test) { return std::string(test.param.name); });

// A valid file without a sample (as a recorder that stopped at once writes
// it) opens and plays to its end with nothing to give.
TEST(FlacPluginEdges, AFileWithoutSamplesPlaysToItsEnd)
{
    const std::string path = (Folder() / "no-samples.flac").string();
    ASSERT_TRUE(test::RunCommand("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16"
                                 " --sample-rate=44100 -o '"
        + path + "' - < /dev/null"));
    PluginDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(test::DevicePath(path).c_str(), {}, item));
    EXPECT_EQ(item.totalFrames, 0);
    EXPECT_TRUE(Play(decoder).empty());
    decoder.Close();
}

// The PICTURE blocks of a FLAC file, in order, their types set to `types`.
void SetPictureTypes(const std::string& path, const std::vector<uint32_t>& types)
{
    std::vector<uint8_t> bytes = test::ReadBytes(path);
    size_t picture = 0;
    for (size_t at = 4; at + 4 <= bytes.size() && picture < types.size();) {
        const bool last = (bytes[at] & 0x80) != 0;
        const size_t length = size_t { bytes[at + 1] } << 16 | size_t { bytes[at + 2] } << 8 | bytes[at + 3];
        if ((bytes[at] & 0x7F) == 6 && at + 8 <= bytes.size()) {
            for (int i = 0; i < 4; ++i)
                bytes[at + 4 + i] = static_cast<uint8_t>(types[picture] >> (24 - 8 * i));
            ++picture;
        }
        if (last)
            break;
        at += 4 + length;
    }
    ASSERT_EQ(picture, types.size());
    test::WriteBytes(Folder(), std::filesystem::path(path).filename().string(), bytes);
}

// A picture type a file should not hold (any 32-bit number can stand there)
// is still a picture: taken when there is no front cover, and passed over
// for a front cover after it.
TEST(FlacPluginEdges, TakesAPictureOfAnUnknownType)
{
    const std::filesystem::path back = Picture.parent_path() / "back.jpg";
    struct Case {
        const char* name;
        std::vector<uint32_t> types;
        std::filesystem::path expected;
    };
    const Case cases[] = { { "OddTypeOnly", { 11011 }, back }, { "OddTypeThenFront", { 11011, 3 }, Picture } };
    for (const Case& c : cases) {
        const FlacCase file { c.name, 16, 1, 8000 };
        ASSERT_TRUE(MakeFiles(file));
        ASSERT_TRUE(test::RunCommand("metaflac --remove --block-type=PICTURE '" + Name(file, ".flac") + "'"));
        ASSERT_TRUE(test::RunCommand(
            "metaflac --import-picture-from='4||||" + back.string() + "' '" + Name(file, ".flac") + "'"));
        if (c.types.size() > 1) {
            ASSERT_TRUE(test::RunCommand(
                "metaflac --import-picture-from='3||||" + Picture.string() + "' '" + Name(file, ".flac") + "'"));
        }
        ASSERT_NO_FATAL_FAILURE(SetPictureTypes(Name(file, ".flac"), c.types));
        std::vector<uint8_t> picture;
        ASSERT_TRUE(PluginFilePicture(*ProgramPlugins(), test::DevicePath(Name(file, ".flac")).c_str(), picture))
            << c.name;
        EXPECT_EQ(picture, test::ReadBytes(c.expected)) << c.name;
    }
}

// A name that is not UTF-8 reaches the plug-in with its bytes kept: the
// file opens and its tags are read.
TEST(FlacPluginInPlayer, OpensAFileWhoseNameIsNotUtf8)
{
    const FlacCase c { "Latin1Name", 16, 2, 44100 };
    ASSERT_TRUE(MakeFiles(c));
    const std::filesystem::path latin1 = Folder() / "Caf\xe9 \x81.flac";
    std::filesystem::copy_file(Name(c, ".flac"), latin1, std::filesystem::copy_options::overwrite_existing);
    SimWaveOutDevice device;
    auto player = Player::Create(device);
    ASSERT_NE(player, nullptr);
    const std::u16string path = test::DevicePath(latin1.string());
    TrackInfo tags;
    EXPECT_EQ(player->ReadFileTags(path.c_str(), tags), 1);
    ASSERT_EQ(player->Open(path.c_str()), 1);
    EXPECT_EQ(player->GetKind(), SourceKind::Plugin);
    EXPECT_EQ(player->GetDuration(), 1500);
}

TEST(FlacPluginInPlayer, TakesFlacFilesAndTheirTags)
{
    const FlacCase c { "PlayerItem", 16, 2, 44100 };
    ASSERT_TRUE(MakeFiles(c));
    SimWaveOutDevice device;
    auto player = Player::Create(device);
    ASSERT_NE(player, nullptr);
    const std::u16string path = test::DevicePath(Name(c, ".flac"));
    EXPECT_EQ(player->IsPlayable(path.c_str()), 1);
    TrackInfo fileTags;
    EXPECT_EQ(player->ReadFileTags(path.c_str(), fileTags), 1);
    EXPECT_EQ(std::u16string(fileTags.album), u"Levy");
    ASSERT_EQ(player->Open(path.c_str()), 1);
    EXPECT_EQ(player->GetKind(), SourceKind::Plugin);
    EXPECT_EQ(player->GetDuration(), 1500);
    TrackInfo info;
    EXPECT_EQ(player->GetTrackInfo(info), 1);
    EXPECT_EQ(std::u16string(info.title), u"Sävel");
    // While the first player has a file open in the plug-in, a second one
    // (the tag reader of the track list) gets the description of another
    // file, length and tags, but cannot play it.
    const FlacCase other { "OtherItem", 16, 1, 22050 };
    ASSERT_TRUE(MakeFiles(other));
    const std::u16string otherPath = test::DevicePath(Name(other, ".flac"));
    auto tagReader = Player::Create(device);
    ASSERT_EQ(tagReader->Open(otherPath.c_str()), 1);
    EXPECT_EQ(tagReader->GetDurationFrames(), 22050 * 3 / 2);
    TrackInfo otherInfo {};
    EXPECT_EQ(tagReader->GetTrackInfo(otherInfo), 1);
    EXPECT_EQ(std::u16string(otherInfo.title), u"Sävel");
    PluginDecoder described;
    OpenedItem item;
    ASSERT_TRUE(described.Open(otherPath.c_str(), {}, item));
    EXPECT_EQ(item.format.channels, 1);
    EXPECT_EQ(item.totalFrames, 22050 * 3 / 2);
    EXPECT_FALSE(described.Begin());
    int64_t frame = 0;
    EXPECT_FALSE(described.Seek(100, frame));
    described.Close();
    EXPECT_EQ(player->GetDurationFrames(), 44100 * 3 / 2); // the first player's file is untouched
    player->Close();
    tagReader->Close();
    ASSERT_TRUE(described.Open(otherPath.c_str(), {}, item)); // the slot is free again: it plays
    EXPECT_TRUE(described.Begin());
    described.End();
}

} // namespace
} // namespace tolvo
