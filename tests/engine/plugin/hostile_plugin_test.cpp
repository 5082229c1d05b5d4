// Damaged and hostile Opus and M4A files through the program's plug-ins:
// each is refused or plays to the end of its valid data, and a cover that
// is too large to take is passed over without losing the music. Run under
// AddressSanitizer too (the ASan build runs every test).
#include "PluginFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvo {
namespace {

using namespace plugintest;

const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-hostile-plugin");
    return folder;
}

const fs::path Picture = fs::path(TOLVO_SOURCE_DIR) / "tests/metadata/picture_fixtures/front.jpg";

fs::path In(const std::string& name) { return Folder() / name; }

// Three seconds of stereo as Opus and as M4A (AAC, the index first), each
// with the small cover.
bool MakeSources()
{
    static const bool made = test::RunCommand("sox -R -n -r 48000 -c 2 -b 16 '" + In("tone.wav").string()
                                 + "' synth 3 sine 440 sine 660 vol 0.3")
        && test::RunCommand("opusenc --quiet --picture '" + Picture.string() + "' '" + In("tone.wav").string() + "' '"
            + In("good.opus").string() + "'")
        && test::RunCommand("ffmpeg -v error -y -i '" + In("tone.wav").string() + "' -i '" + Picture.string()
            + "' -map 0 -map 1 -c:a aac -b:a 128k -c:v copy -disposition:v attached_pic"
              " -movflags +faststart '"
            + In("good.m4a").string() + "'");
    return made;
}

// The tone as `name` (.opus or .m4a) with a cover of the small picture and
// `extra` bytes of noise after its end, made by the reference encoder.
fs::path WithCover(const std::string& name, size_t extra)
{
    const fs::path picture = In(name + ".jpg");
    std::vector<uint8_t> bytes = test::ReadBytes(Picture);
    std::vector<uint8_t> noise(extra);
    uint32_t state = 12345;
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    test::WriteBytes(Folder(), picture.filename().string(), bytes);
    const fs::path out = In(name);
    const bool made = out.extension() == ".opus"
        ? test::RunCommand("opusenc --quiet --picture '" + picture.string() + "' '" + In("tone.wav").string() + "' '"
            + out.string() + "'")
        : test::RunCommand("ffmpeg -v error -y -i '" + In("tone.wav").string() + "' -i '" + picture.string()
            + "' -map 0 -map 1 -c:a aac -b:a 128k -c:v copy -disposition:v attached_pic"
              " -movflags +faststart '"
            + out.string() + "'");
    return made ? out : fs::path();
}

fs::path Cut(const std::string& source, const std::string& name, double fraction)
{
    std::vector<uint8_t> bytes = test::ReadBytes(In(source));
    bytes.resize(static_cast<size_t>(bytes.size() * fraction));
    return test::WriteBytes(Folder(), name, bytes);
}

// The size field of the first box `type` set to `size`.
fs::path LyingBox(const std::string& source, const std::string& name, const char* type, uint32_t size)
{
    std::vector<uint8_t> bytes = test::ReadBytes(In(source));
    const auto at = std::search(bytes.begin(), bytes.end(), type, type + 4);
    if (at == bytes.end() || at - bytes.begin() < 4)
        return {};
    const size_t offset = static_cast<size_t>(at - bytes.begin()) - 4;
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    return test::WriteBytes(Folder(), name, bytes);
}

enum class Outcome { Refused, PlaysPart, PlaysWhole };

struct HostileCase {
    const char* name;
    fs::path (*make)();
    Outcome outcome;
    // The cover found afterwards: -1 none, else its size in bytes.
    long long picture;
};

constexpr size_t SmallCover = 1064; // front.jpg
constexpr size_t BigCover = 4u << 20;
constexpr size_t HugeCover = 40u << 20; // beyond what the player takes

const HostileCase Cases[] = {
    { "OpusCutInHalf", [] { return Cut("good.opus", "half.opus", 0.5); }, Outcome::PlaysPart, SmallCover },
    { "OpusCutInItsHeaders", [] { return Cut("good.opus", "head.opus", 0.01); }, Outcome::Refused, -1 },
    { "OpusBigCover", [] { return WithCover("big.opus", BigCover); }, Outcome::PlaysWhole, SmallCover + BigCover },
    { "OpusHugeCover", [] { return WithCover("huge.opus", HugeCover); }, Outcome::PlaysWhole, -1 },
    { "M4aCutInHalf", [] { return Cut("good.m4a", "half.m4a", 0.5); }, Outcome::PlaysPart, SmallCover },
    { "M4aCutInItsIndex", [] { return Cut("good.m4a", "index.m4a", 0.02); }, Outcome::Refused, -1 },
    // The picture's own data box still holds it whole.
    { "M4aCoverBoxLongerThanTheFile", [] { return LyingBox("good.m4a", "covr.m4a", "covr", 0xFFFFFFF0u); },
        Outcome::PlaysWhole, SmallCover },
    { "M4aMovieBoxLongerThanTheFile", [] { return LyingBox("good.m4a", "moov.m4a", "moov", 0xFFFFFFF0u); },
        Outcome::PlaysWhole, SmallCover },
    { "M4aSampleSizesBoxTooShort", [] { return LyingBox("good.m4a", "stsz.m4a", "stsz", 12); }, Outcome::Refused,
        SmallCover },
    { "M4aBigCover", [] { return WithCover("big.m4a", BigCover); }, Outcome::PlaysWhole, SmallCover + BigCover },
    { "M4aHugeCover", [] { return WithCover("huge.m4a", HugeCover); }, Outcome::PlaysWhole, -1 },
};

class HostilePluginFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePluginFile, IsRefusedOrPlaysToTheEndOfItsValidData)
{
    ASSERT_TRUE(MakeSources());
    const HostileCase& c = GetParam();
    const fs::path file = c.make();
    ASSERT_FALSE(file.empty());
    const std::u16string path = test::DevicePath(file);
    const bool opus = file.extension() == ".opus";

    // What the intact file plays, to compare with.
    PluginDecoder reference;
    OpenedItem whole;
    ASSERT_TRUE(reference.Open(test::DevicePath(In(opus ? "good.opus" : "good.m4a")).c_str(), {}, whole));
    const size_t wholeBytes = PlayToEnd(reference).size();
    reference.Close();

    PluginDecoder decoder;
    OpenedItem item;
    const bool opened = decoder.Open(path.c_str(), {}, item);
    EXPECT_EQ(opened, c.outcome != Outcome::Refused);
    if (opened) {
        int result = -1;
        const size_t played = PlayToEnd(decoder, &result).size();
        EXPECT_EQ(result, LoopEnded);
        if (c.outcome == Outcome::PlaysWhole)
            EXPECT_EQ(played, wholeBytes);
        else
            EXPECT_TRUE(played > wholeBytes / 4 && played < wholeBytes) << played << " of " << wholeBytes;
        TrackInfo info {};
        decoder.OpenedTags(info);
        decoder.Close();
    }
    TrackInfo tags {};
    PluginFileTags(*ProgramPlugins(), path.c_str(), tags);
    std::vector<uint8_t> picture;
    const bool found = PluginFilePicture(*ProgramPlugins(), path.c_str(), picture);
    EXPECT_EQ(found ? static_cast<long long>(picture.size()) : -1, c.picture);
}

INSTANTIATE_TEST_SUITE_P(Files, HostilePluginFile, ::testing::ValuesIn(Cases),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace tolvo
