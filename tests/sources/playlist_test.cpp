/*
 * Checks the way from a playlist's name to the address of a station: the kind is told from the
 * extension, the text is fetched over HTTP, and the first usable entry is picked from it. Naming
 * and parsing are tested on plain strings, while fetching runs against a loopback server that
 * answers by request path. The three steps are tested apart, so a failure points to one of them.
 */
#include "sources/Playlist.h"

#include "../support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvo {
namespace {

using test::LoopbackServer;

TEST(PlaylistTest, KindComesFromTheExtension)
{
    // A query or fragment is left out before the extension is compared, and case does not matter.
    // A last path segment of "pls" without a dot is no extension.
    const std::vector<std::pair<std::u16string, PlaylistKind>> cases = {
        { u"/music/radio.pls", PlaylistKind::Pls },
        { u"STATION.PLS", PlaylistKind::Pls },
        { u"list.m3u", PlaylistKind::M3u },
        { u"list.M3U8", PlaylistKind::M3u },
        { u"http://radio.example/listen.pls?sid=1", PlaylistKind::Pls },
        { u"http://radio.example/live.m3u#top", PlaylistKind::M3u },
        { u"http://radio.example/live.mp3", PlaylistKind::None },
        { u"http://radio.example/pls", PlaylistKind::None },
        { u"song.mp3", PlaylistKind::None },
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(PlaylistKindOf(name), kind) << std::string(name.begin(), name.end());
}

TEST(PlaylistTest, FirstEntryAsStationsWriteThem)
{
    struct Case {
        const char* name;
        std::string text;
        PlaylistKind kind;
        std::u16string base;
        bool found;
        std::u16string entry;
    };
    // PLS entries are ordered by number, not by place or as text: file2 wins over File3 before it
    // and over File10, which would sort first as text. In M3U a relative entry needs a base: the
    // base loses its query and last segment, or its whole path when the entry starts with a slash.
    // With an empty base such an entry is skipped for the next one. An #EXT-X- tag rejects the
    // list, although segment1.ts could be resolved.
    const std::vector<Case> cases = {
        { "pls",
            "[playlist]\r\nNumberOfEntries=2\r\nFile1=http://a.example:8000/live\r\nTitle1=A\r\nFile2=http://b.example/"
            "\r\n",
            PlaylistKind::Pls, u"", true, u"http://a.example:8000/live" },
        { "pls lowest number first", "[playlist]\nFile3=http://c/\nfile2=https://b/\nFile10=http://j/\n",
            PlaylistKind::Pls, u"", true, u"https://b/" },
        { "pls without entries", "[playlist]\nNumberOfEntries=0\n", PlaylistKind::Pls, u"", false, u"" },
        { "m3u with comments and a bom",
            "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Radio\n\nHTTP://radio.example/stream\nhttp://second/\n", PlaylistKind::M3u,
            u"", true, u"http://radio.example/stream" },
        { "m3u relative to its url", "#EXTM3U\nlive/high.mp3\n", PlaylistKind::M3u,
            u"http://radio.example/lists/station.m3u?x=1", true, u"http://radio.example/lists/live/high.mp3" },
        { "m3u absolute path", "/mount\n", PlaylistKind::M3u, u"https://radio.example:8443/a/b.m3u", true,
            u"https://radio.example:8443/mount" },
        { "m3u relative in a local file", "live.mp3\nhttp://ok/\n", PlaylistKind::M3u, u"", true, u"http://ok/" },
        { "m3u other schemes skipped", "mms://old/\nrtsp://old/\nhttp://new/\n", PlaylistKind::M3u, u"", true,
            u"http://new/" },
        { "m3u8 utf-8 entry", "http://radio.example/k\xC3\xB6ln\n", PlaylistKind::M3u, u"", true,
            u"http://radio.example/k\u00F6ln" },
        { "hls is not a station list", "#EXTM3U\n#EXT-X-TARGETDURATION:10\nsegment1.ts\n", PlaylistKind::M3u,
            u"http://radio.example/live.m3u8", false, u"" },
        { "empty", "", PlaylistKind::M3u, u"", false, u"" },
        { "not a playlist", "", PlaylistKind::None, u"", false, u"" },
    };
    for (const Case& c : cases) {
        // Declared anew for each case, so an entry from the case before cannot show up where none
        // is expected.
        std::u16string entry;
        EXPECT_EQ(FirstPlaylistEntry(c.text, c.kind, c.base, entry), c.found) << c.name;
        EXPECT_EQ(entry, c.entry) << c.name;
    }
}

TEST(PlaylistTest, FetchesOverHttp)
{
    // The handler captures the list by reference, so it is declared before the server and outlives
    // it.
    const std::string list = "[playlist]\nFile1=http://radio.example/live\n";
    LoopbackServer server([&](LoopbackServer::Connection& c) {
        const std::string request = c.ReadRequest();
        if (request.empty())
            return;
        // One byte over the limit under a 200 status, so the size alone has to make the fetch
        // fail. Likewise the 404 reply has a body, which must not be taken for a playlist.
        if (request.starts_with("GET /big"))
            c.Send("HTTP/1.0 200 OK\r\n\r\n" + std::string(MaxPlaylistBytes + 1, '#'));
        else if (request.starts_with("GET /gone"))
            c.Send("HTTP/1.0 404 Not Found\r\n\r\nnothing here");
        else
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n" + list);
    });
    std::string text;
    ASSERT_TRUE(FetchPlaylist(server.WideUrl("/listen.pls"), text));
    EXPECT_EQ(text, list);
    // The same string is passed again but only the result is checked, so these lines do not settle
    // what it holds after a failed fetch.
    EXPECT_FALSE(FetchPlaylist(server.WideUrl("/gone.pls"), text));
    EXPECT_FALSE(FetchPlaylist(server.WideUrl("/big.pls"), text));
    EXPECT_FALSE(FetchPlaylist(u"http://radio.example/\u4E2D.pls", text));
}

} // namespace
} // namespace tolvo
