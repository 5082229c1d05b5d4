// WAV files written by sox and ffmpeg in every encoding the codec table
// knows, decoded by the WAV format and by sox (the reference, dither off),
// and compared. Where the encoding fixes the decoded samples (PCM, G.711,
// both ADPCMs, and the rounding of wider PCM and float to 16 bits) the PCM
// must be the same bit for bit over the file's stated length; a lost or repeated
// block, a wrong nibble order or a swapped channel changes thousands of
// samples.
#include "../EngineFixtures.h"
#include "../vorbis/vorbis_fake_client.h"

#include "engine/wav/WavDecoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvo {
namespace {

using test::DevicePath;
using test::RunCommand;

const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-wav-ref");
    return folder;
}

// Two different signals on the two channels (a sweep and a tone with
// noise), so a channel swap or a misplaced nibble shows.
std::filesystem::path Source(int rate, int channels)
{
    const std::filesystem::path path
        = Folder() / ("source_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
    if (!std::filesystem::exists(path)) {
        const std::string tones = channels == 2 ? "sine 200-4000 sine 1234" : "sine 200-4000";
        RunCommand("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '"
            + path.string() + "' synth 1.7 " + tones + " vol 0.7");
    }
    return path;
}

struct Encoding {
    const char* name;
    const char* writer; // "sox" or "ffmpeg"
    const char* options;
    int rate;
    int channels;
    int outBits; // of our PCM and the reference decode
    bool extensible = false; // the writer uses WAVE_FORMAT_EXTENSIBLE
};

class WavReference : public ::testing::TestWithParam<Encoding> {};

std::vector<uint8_t> DecodeWithWavFormat(const std::filesystem::path& file, OpenedItem& item, int& violations)
{
    WavDecoder decoder;
    if (!decoder.Open(DevicePath(file).c_str(), {}, item))
        return {};
    vorbistest::RecordingClient client(4096);
    const int result = decoder.Loop(client);
    client.FlushHeld();
    violations = client.contractViolations + (result == LoopEnded ? 0 : 1);
    return client.pcm;
}

TEST_P(WavReference, DecodesLikeSox)
{
    const Encoding e = GetParam();
    const std::filesystem::path source = Source(e.rate, e.channels);
    const std::filesystem::path encoded = Folder() / (std::string(e.name) + ".wav");
    const std::filesystem::path reference = Folder() / (std::string(e.name) + ".raw");
    const std::string writer = std::string(e.writer) == "sox"
        ? "sox -R '" + source.string() + "' " + e.options + " '" + encoded.string() + "'"
        : "ffmpeg -nostdin -y -loglevel error -i '" + source.string() + "' " + e.options + " '" + encoded.string()
            + "'";
    ASSERT_TRUE(RunCommand(writer)) << writer;
    const std::string depth = e.outBits == 8 ? "-e unsigned -b 8" : "-e signed -b 16";
    ASSERT_TRUE(RunCommand("sox -R -D '" + encoded.string() + "' -t raw " + depth + " '" + reference.string() + "'"));
    const std::string expected = test::ReadAll(reference);
    ASSERT_FALSE(expected.empty());
    const std::string header = test::ReadAll(encoded).substr(0, 22);
    ASSERT_EQ(header.size(), 22u);
    EXPECT_EQ(header[20] == '\xFE' && header[21] == '\xFF', e.extensible);

    OpenedItem item;
    int violations = 0;
    const std::vector<uint8_t> pcm = DecodeWithWavFormat(encoded, item, violations);
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(item.format.channels, e.channels);
    EXPECT_EQ(item.format.sampleRate, e.rate);
    EXPECT_EQ(item.bitsPerSample, e.outBits);
    // sox writes the exact length into a "fact" chunk, which our decode
    // honours; ffmpeg counts whole blocks. sox's own decode ignores "fact"
    // and gives the padding of the last block too: ours must be the same
    // PCM up to the stated length.
    const int64_t frameBytes = e.channels * e.outBits / 8;
    const int64_t sourceFrames = static_cast<int64_t>(e.rate) * 17 / 10;
    if (std::string(e.writer) == "sox")
        EXPECT_EQ(item.totalFrames, sourceFrames);
    else
        EXPECT_GE(item.totalFrames, sourceFrames);
    EXPECT_EQ(static_cast<int64_t>(pcm.size()), item.totalFrames * frameBytes);
    ASSERT_LE(pcm.size(), expected.size());
    EXPECT_LT(expected.size() - pcm.size(), static_cast<size_t>(MaxWavBlockAlign * 2 * frameBytes));
    size_t differing = 0;
    for (size_t i = 0; i < pcm.size(); ++i)
        differing += pcm[i] != static_cast<uint8_t>(expected[i]);
    EXPECT_EQ(differing, 0u) << "bytes differing from sox's decode";
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavReference,
    ::testing::Values(Encoding { "SoxPcm16", "sox", "-e signed -b 16", 44100, 2, 16 },
        Encoding { "SoxPcm8", "sox", "-e unsigned -b 8", 22050, 1, 8 },
        Encoding { "SoxPcm24", "sox", "-e signed -b 24", 48000, 2, 16, true },
        Encoding { "SoxPcm32", "sox", "-e signed -b 32", 44100, 2, 16, true },
        Encoding { "SoxFloat32", "sox", "-e float -b 32", 44100, 2, 16 },
        Encoding { "SoxFloat64", "sox", "-e float -b 64", 22050, 1, 16 },
        Encoding { "SoxALaw", "sox", "-e a-law", 8000, 1, 16 },
        Encoding { "SoxMuLaw", "sox", "-e u-law", 44100, 2, 16 },
        Encoding { "SoxImaStereo", "sox", "-e ima-adpcm", 44100, 2, 16 },
        Encoding { "SoxImaMono", "sox", "-e ima-adpcm", 8000, 1, 16 },
        Encoding { "SoxMsStereo", "sox", "-e ms-adpcm", 44100, 2, 16 },
        Encoding { "SoxMsMono", "sox", "-e ms-adpcm", 22050, 1, 16 },
        Encoding { "FfmpegPcm24", "ffmpeg", "-c:a pcm_s24le", 48000, 2, 16, true },
        Encoding { "FfmpegFloat32", "ffmpeg", "-c:a pcm_f32le", 44100, 2, 16, true },
        Encoding { "FfmpegPcmU8", "ffmpeg", "-c:a pcm_u8", 22050, 1, 8 },
        Encoding { "FfmpegALaw", "ffmpeg", "-c:a pcm_alaw", 8000, 1, 16 },
        Encoding { "FfmpegMuLaw", "ffmpeg", "-c:a pcm_mulaw", 44100, 2, 16 },
        Encoding { "FfmpegImaStereo", "ffmpeg", "-c:a adpcm_ima_wav", 44100, 2, 16 },
        Encoding { "FfmpegImaMono", "ffmpeg", "-c:a adpcm_ima_wav", 22050, 1, 16 },
        Encoding { "FfmpegMsStereo", "ffmpeg", "-c:a adpcm_ms", 44100, 2, 16 },
        Encoding { "FfmpegMsMono", "ffmpeg", "-c:a adpcm_ms", 8000, 1, 16 }),
    [](const auto& test) { return test.param.name; });

} // namespace
} // namespace tolvo
