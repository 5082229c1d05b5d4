// Tags written by other programs (id3lib's id3v2, eyeD3, mutagen; made by
// id3_fixtures/make_fixtures.py) must read back as those programs read them:
// NAME.expected holds mutagen's view of each NAME.mp3.
#include "metadata/Id3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/Paths.h"

namespace tolvo {
namespace {

const std::filesystem::path FixtureFolder = std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/metadata/id3_fixtures";

// Splits each line at its first ": ", so a value that contains ": " itself stays whole. A line
// such as "artist:" has nothing to split on and is stored as an empty value. Other lines are
// skipped. A file that can't be opened gives an empty map, which the caller's check for five
// entries turns into a failure.
std::map<std::string, std::string> ReadExpected(const std::filesystem::path& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            values[line.substr(0, colon)] = line.substr(colon + 2);
        else if (!line.empty() && line.back() == ':')
            values[line.substr(0, line.size() - 1)] = "";
    }
    return values;
}

TEST(Id3Fixtures, ValuesEqualWhatTheWritingProgramsRead)
{
    // Device paths such as "\name.mp3" are resolved below this root, so it must be set before the
    // first read.
    SetPathRoot(FixtureFolder.string());
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FixtureFolder)) {
        if (entry.path().extension() != ".mp3")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto expected = ReadExpected(std::filesystem::path(entry.path()).replace_extension(".expected"));
        ASSERT_EQ(expected.size(), 5u) << "expected file incomplete";

        TrackInfo info {};
        const std::u16string devicePath = u"\\" + FromUtf8(name);
        ASSERT_TRUE(ReadId3Tags(devicePath.c_str(), info));
        EXPECT_EQ(ToUtf8(info.title), expected.at("title"));
        EXPECT_EQ(ToUtf8(info.artist), expected.at("artist"));
        EXPECT_EQ(ToUtf8(info.album), expected.at("album"));
        EXPECT_EQ(std::to_string(info.year), expected.at("year"));
        EXPECT_EQ(std::to_string(info.trackNumber), expected.at("track"));
        // ReadId3Tags does not fill comment or genre; both stay as the zeroed TrackInfo left them.
        EXPECT_EQ(info.comment[0], u'\0');
        EXPECT_EQ(info.genre[0], u'\0');
        ++checked;
    }
    // An empty folder would pass the loop without comparing anything; this minimum makes that a
    // failure.
    EXPECT_GE(checked, 12) << "fixtures missing from " << FixtureFolder;
    SetPathRoot("");
}

} // namespace
} // namespace tolvo
