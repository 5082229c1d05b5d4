// HttpStream against a real streaming server: Icecast fed by ezstream on
// 127.0.0.1, both started here. The MP3 files are streamed as they are, so
// the audio after the metadata is stripped must be a contiguous run of the
// files' bytes, and the titles (ezstream sends the file names) must come in
// the order of the files.

#include "sources/HttpStream.h"

#include "platform/MessageQueue.h"

#include "../support/IcecastServer.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvo {
namespace {

namespace fs = std::filesystem;
using test::IcecastServer;

bool HaveEncoders() { return std::system("command -v sox >/dev/null 2>&1 && command -v lame >/dev/null 2>&1") == 0; }

// Three CBR files of `seconds` each, without tags, named "Song N.mp3".
std::vector<fs::path> MakeSongs(const fs::path& folder, int seconds)
{
    std::vector<fs::path> songs;
    for (int i = 1; i <= 3; ++i) {
        const fs::path wav = folder / ("song" + std::to_string(i) + ".wav");
        const fs::path mp3 = folder / ("Song " + std::to_string(i) + ".mp3");
        const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth " + std::to_string(seconds)
            + " sine " + std::to_string(220 * i) + " vol 0.5 && lame --quiet -b 128 -t '" + wav.string() + "' '"
            + mp3.string() + "'";
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            return {};
        songs.push_back(mp3);
    }
    return songs;
}

TEST(IcecastStreamTest, Mp3MountGivesTheFilesBytesAndTitlesInOrder)
{
    if (!IcecastServer::Available() || !HaveEncoders())
        GTEST_SKIP() << "icecast2, ezstream, sox or lame is not installed (scripts/install-deps.sh --test)";
    if (!IcecastServer::CanRunHere())
        GTEST_SKIP() << IcecastServer::CannotRunHere;
    IcecastServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::vector<fs::path> songs = MakeSongs(server.Folder(), 2);
    ASSERT_EQ(songs.size(), 3u);
    std::string source;
    for (const auto& song : songs)
        source += test::ReadAll(song);
    ASSERT_TRUE(server.Feed("/radio.mp3", "MP3", songs, "Tolvo Test FM")) << server.Log();

    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    HttpStream stream;
    stream.SetWindow(window);
    const std::string url = server.Url("/radio.mp3");
    ASSERT_TRUE(stream.SetUrl(std::u16string(url.begin(), url.end()).c_str()));
    ASSERT_TRUE(stream.Connect()) << server.Log();

    std::string audio;
    std::vector<std::u16string> titles;
    char buffer[4096];
    uint32_t copied = 0;
    for (bool more = true; more;) {
        more = stream.Read(buffer, sizeof buffer, copied);
        audio.append(buffer, copied);
        while (auto message = queue.Peek()) {
            std::u16string title;
            if (message->message == WM_PLAYER_STREAMTITLE && stream.GetStreamTitle(title)
                && (titles.empty() || titles.back() != title))
                titles.push_back(title);
        }
    }
    EXPECT_TRUE(stream.EndOfStream());
    EXPECT_TRUE(stream.IsIcyServer());
    std::u16string name;
    ASSERT_TRUE(stream.GetStationInfo(&name, nullptr, nullptr));
    EXPECT_EQ(name, u"Tolvo Test FM");

    // At least the last two files' worth, taken from one place of the source.
    ASSERT_GT(audio.size(), source.size() / 2);
    const size_t at = source.find(audio.substr(0, 4096));
    ASSERT_NE(at, std::string::npos) << "the stream's first bytes are not in the files";
    EXPECT_TRUE(source.compare(at, audio.size(), audio) == 0) << "metadata left in the audio, or bytes lost";

    // Titles arrive in the files' order, ending with the last one.
    const std::vector<std::u16string> all = { u"Song 1", u"Song 2", u"Song 3" };
    ASSERT_GE(titles.size(), 2u);
    const auto first = std::find(all.begin(), all.end(), titles.front());
    ASSERT_NE(first, all.end());
    EXPECT_EQ(titles, std::vector<std::u16string>(first, all.end()));
    server.WaitForFeedEnd();
}

} // namespace
} // namespace tolvo
