// The M4A plug-in, loaded from the program's plug-in folder as the player
// loads it, against ffmpeg on AAC and ALAC files that ffmpeg wrote with tags
// and a cover: the same PCM (bit for bit, also AAC, whose decoder is the
// same), the encoder's delay and padding cut (by the edit list, or by an
// iTunes iTunSMPB tag), seeks that land on the sample, the tags as mutagen
// reads them and the cover.
#include "PluginFixtures.h"

#include "engine/Player.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

namespace tolvo {
namespace {

using namespace plugintest;

const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-m4a");
    return folder;
}

const fs::path Picture = fs::path(TOLVO_SOURCE_DIR) / "tests/metadata/picture_fixtures/front.jpg";

struct M4aCase {
    const char* name;
    const char* codec; // ffmpeg's options for the audio
    int channels;
    int rate;
    bool itunesGapless; // no edit list; the delay, padding and length in iTunSMPB
};

fs::path Name(const M4aCase& c, const char* suffix) { return Folder() / (std::string(c.name) + suffix); }

constexpr int SourceFrames(int rate) { return rate * 5 / 2; } // 2.5 s
constexpr int AacDelay = 1024;

// An iTunSMPB as iTunes writes it, for a file whose first AacDelay samples
// are the encoder's delay.
bool AddItunesGapless(const fs::path& file, int64_t length, int64_t decoded)
{
    char text[128];
    std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX 00000000 00000000", AacDelay,
        static_cast<unsigned>(decoded - AacDelay - length), static_cast<unsigned long long>(length));
    const fs::path script = fs::path(file).replace_extension(".smpb.py");
    std::ofstream(script) << "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                             "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(sys.argv[2].encode())]\nf.save()\n";
    return test::RunCommand("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' '" + text + "'");
}

bool MakeFiles(const M4aCase& c)
{
    const std::string tones = c.channels == 2 ? "sine 300-3000 sine 523" : "sine 200-2000";
    return test::RunCommand("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 '"
               + Name(c, ".wav").string() + "' synth 2.5 " + tones + " vol 0.3")
        && test::RunCommand("ffmpeg -v error -y -i '" + Name(c, ".wav").string() + "' -i '" + Picture.string()
            + "' -map 0 -map 1 " + c.codec + " -c:v copy -disposition:v attached_pic"
            + (c.itunesGapless ? " -use_editlist 0" : "")
            + " -metadata title='Sävel' -metadata artist=Soittaja -metadata album=Levy"
              " -metadata date=2020 -metadata track=4/10 -metadata genre=Jazz '"
            + Name(c, ".m4a").string() + "'")
        && test::RunCommand(
            "ffmpeg -v error -y -i '" + Name(c, ".m4a").string() + "' -f wav '" + Name(c, "-ref.wav").string() + "'");
}

class M4aPlugin : public ::testing::TestWithParam<M4aCase> {};

TEST_P(M4aPlugin, DecodesLikeFfmpegWithoutTheEncoderPaddingAndSeeksToTheSample)
{
    const M4aCase c = GetParam();
    ASSERT_TRUE(MakeFiles(c));
    const std::vector<uint8_t> decodedByFfmpeg = RawPcmOfWav(Name(c, "-ref.wav"));
    ASSERT_FALSE(decodedByFfmpeg.empty());
    const size_t frameBytes = static_cast<size_t>(c.channels) * 2;
    // ffmpeg cuts an edit list's delay but plays the padding at the end, and
    // cuts nothing by iTunSMPB: the source's samples are what it decodes
    // from the delay on.
    const size_t delay = c.itunesGapless ? AacDelay : 0;
    const size_t sourceBytes = static_cast<size_t>(SourceFrames(c.rate)) * frameBytes;
    ASSERT_GE(decodedByFfmpeg.size(), delay * frameBytes + sourceBytes);
    if (c.itunesGapless) {
        ASSERT_TRUE(AddItunesGapless(
            Name(c, ".m4a"), SourceFrames(c.rate), static_cast<int64_t>(decodedByFfmpeg.size() / frameBytes)));
    }
    const std::vector<uint8_t> expected(decodedByFfmpeg.begin() + static_cast<std::ptrdiff_t>(delay * frameBytes),
        decodedByFfmpeg.begin() + static_cast<std::ptrdiff_t>(delay * frameBytes + sourceBytes));

    PluginDecoder decoder; // the program's plug-ins
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(test::DevicePath(Name(c, ".m4a")).c_str(), {}, item));
    EXPECT_STREQ(item.formatName, std::string(c.codec).find("alac") != std::string::npos ? "ALAC" : "AAC");
    EXPECT_EQ(item.format.channels, c.channels);
    EXPECT_EQ(item.format.sampleRate, c.rate);
    EXPECT_EQ(item.totalFrames, SourceFrames(c.rate));
    const std::vector<uint8_t> played = PlayToEnd(decoder);
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected) << "SNR " << SnrDb(Samples(expected), Samples(played)) << " dB";

    for (int64_t ms : { 1, 345, 1000, 2499 }) {
        int64_t frame = -1;
        ASSERT_TRUE(decoder.Seek(ms, frame)) << ms;
        ASSERT_EQ(frame, ms * c.rate / 1000);
        const std::vector<uint8_t> tail = PlayToEnd(decoder);
        const size_t from = static_cast<size_t>(frame) * frameBytes;
        EXPECT_EQ(tail.size(), expected.size() - from) << "after a seek to " << ms << " ms";
        EXPECT_GE(SnrDb(Samples(expected, from), Samples(tail)), 60.0) << "after a seek to " << ms << " ms";
    }
    EXPECT_EQ(PlayToEnd(decoder), expected); // again from the start after the end

    TrackInfo info {};
    ASSERT_TRUE(decoder.OpenedTags(info));
    ExpectTagsLikeMutagen(info, Name(c, ".m4a"));
    decoder.Close();

    std::vector<uint8_t> picture;
    ASSERT_TRUE(PluginFilePicture(*ProgramPlugins(), test::DevicePath(Name(c, ".m4a")).c_str(), picture));
    EXPECT_EQ(picture, test::ReadBytes(Picture));
}

// PNS (noise substitution) is off in the AAC cases: its noise comes from a
// generator whose state a seek cannot restore, so the PCM after a seek would
// differ from a decode from the start in the noise bands.
INSTANTIATE_TEST_SUITE_P(Files, M4aPlugin,
    ::testing::Values(M4aCase { "AacStereo", "-c:a aac -aac_pns 0 -b:a 192k", 2, 44100, false },
        M4aCase { "AacMono48k", "-c:a aac -aac_pns 0 -b:a 96k", 1, 48000, false },
        M4aCase { "AacItunesGapless", "-c:a aac -aac_pns 0 -b:a 160k", 2, 44100, true },
        M4aCase { "Alac", "-c:a alac", 2, 44100, false }, M4aCase { "AlacMono22k", "-c:a alac", 1, 22050, false }),
    [](const auto& test) { return std::string(test.param.name); });

TEST(M4aPluginInPlayer, TakesM4aFilesWithTheirTagsAndReplayGain)
{
    const M4aCase c { "PlayerItem", "-c:a aac -b:a 128k", 2, 44100, false };
    ASSERT_TRUE(MakeFiles(c));
    const fs::path script = Name(c, ".gain.py");
    std::ofstream(script) << "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                             "f['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'-7.25 dB')]\n"
                             "f['----:com.apple.iTunes:replaygain_album_peak'] = [MP4FreeForm(b'0.5')]\nf.save()\n";
    ASSERT_TRUE(test::RunCommand("/usr/bin/python3 '" + script.string() + "' '" + Name(c, ".m4a").string() + "'"));
    PluginDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(test::DevicePath(Name(c, ".m4a")).c_str(), {}, item));
    ASSERT_TRUE(item.replayGain.trackGainDb && item.replayGain.albumPeak);
    EXPECT_DOUBLE_EQ(*item.replayGain.trackGainDb, -7.25);
    EXPECT_DOUBLE_EQ(*item.replayGain.albumPeak, 0.5);
    EXPECT_FALSE(item.replayGain.albumGainDb);
    decoder.Close();

    SimWaveOutDevice device;
    auto player = Player::Create(device);
    ASSERT_NE(player, nullptr);
    const std::u16string path = test::DevicePath(Name(c, ".m4a"));
    EXPECT_EQ(player->IsPlayable(path.c_str()), 1);
    TrackInfo fileTags {};
    EXPECT_EQ(player->ReadFileTags(path.c_str(), fileTags), 1);
    ExpectTagsLikeMutagen(fileTags, Name(c, ".m4a"));
    ASSERT_EQ(player->Open(path.c_str()), 1);
    EXPECT_EQ(player->GetKind(), SourceKind::Plugin);
    FormatSummary format;
    player->GetFormatInfo(format);
    EXPECT_EQ(format.formatName, "AAC");
    EXPECT_EQ(player->GetDuration(), 2500);
    // While it plays, a second player is told another file's length and tags.
    fs::copy_file(Name(c, ".m4a"), Name(c, "-copy.m4a"), fs::copy_options::overwrite_existing);
    auto tagReader = Player::Create(device);
    ASSERT_EQ(tagReader->Open(test::DevicePath(Name(c, "-copy.m4a")).c_str()), 1);
    EXPECT_EQ(tagReader->GetDurationFrames(), SourceFrames(c.rate));
    TrackInfo described {};
    EXPECT_EQ(tagReader->GetTrackInfo(described), 1);
    ExpectTagsLikeMutagen(described, Name(c, "-copy.m4a"));
    tagReader->Close();
    player->Close();
    // Not an MP4 file, whatever its name.
    const fs::path wav = Name(c, ".wav");
    fs::copy_file(wav, Name(c, "-wav.m4a"), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(decoder.Open(test::DevicePath(Name(c, "-wav.m4a")).c_str(), {}, item));
}

} // namespace
} // namespace tolvo
