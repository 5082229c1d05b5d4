// The ICY response header, the metadata stripper with the stream titles, the
// join of a reconnected stream to what was heard, and the station playlists. The first byte picks the size of the
// received pieces, the next two a metadata interval used when the header names none; the rest is a response: header,
// blank line, body.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sources/IcyMetadata.h"
#include "sources/Playlist.h"
#include "sources/StreamSplice.h"

namespace {

void CheckBlock(const uint8_t* block, size_t length)
{
    if (length > tolvo::MaxMetadataBlock || length != 16 * static_cast<size_t>(block[0]) + 1 || block[0] == 0)
        std::abort();
    std::u16string title;
    if (tolvo::ExtractStreamTitle(block, length, title) && title.size() >= tolvo::StationTextLimit)
        std::abort();
}

// The first half of the audio as heard, the second as a reconnection's:
// what goes on is a tail of the second half, all of it when the search ends
// without a match.
void CheckSplice(const std::vector<uint8_t>& audio)
{
    const size_t half = audio.size() / 2;
    tolvo::StreamSplice splice;
    splice.Remember(audio.data(), half);
    const auto now = tolvo::StreamSplice::Clock::now();
    splice.StartSearch(now);
    std::vector<uint8_t> out;
    const auto emit = [&out](const uint8_t* data, size_t length) { out.insert(out.end(), data, data + length); };
    splice.Feed(audio.data() + half, audio.size() - half, now, emit);
    splice.Finish(emit);
    const size_t fed = audio.size() - half;
    if (out.size() > fed || !std::equal(out.begin(), out.end(), audio.end() - static_cast<std::ptrdiff_t>(out.size())))
        std::abort();
}

void CheckPlaylist(std::string_view text, tolvo::PlaylistKind kind)
{
    for (const std::u16string& entry : tolvo::PlaylistEntries(text, kind))
        if (entry.empty())
            std::abort();
    std::u16string entry;
    if (tolvo::FirstPlaylistEntry(text, kind, u"http://radio.example/lists/a.pls", entry)
        && !entry.starts_with(u"http://") && !entry.starts_with(u"https://"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t piece = data[0] + 1u;
    const uint32_t fallbackInterval = static_cast<uint32_t>(data[1]) << 8 | data[2];
    const std::string_view response(reinterpret_cast<const char*>(data + 3), size - 3);

    const size_t end = response.find("\r\n\r\n");
    const std::string_view header = response.substr(0, end == std::string_view::npos ? response.size() : end + 4);
    const tolvo::IcyHeaders icy = tolvo::ParseIcyHeaders(header.data(), header.size());
    if (icy.name.size() >= tolvo::StationTextLimit || icy.genre.size() >= tolvo::StationTextLimit
        || icy.url.size() >= tolvo::StationTextLimit || icy.metaint > 0x7FFFFFFFu)
        std::abort();

    std::vector<uint8_t> body(response.begin() + static_cast<std::ptrdiff_t>(header.size()), response.end());
    tolvo::IcyStripper stripper;
    stripper.Reset(icy.metaint != 0 ? icy.metaint : fallbackInterval);
    stripper.SetBlockHandler(CheckBlock);
    for (size_t at = 0; at < body.size(); at += piece) {
        const size_t length = std::min(piece, body.size() - at);
        if (stripper.Strip(body.data() + at, length) > length)
            std::abort();
    }

    CheckSplice(body);
    CheckPlaylist(response, tolvo::PlaylistKind::Pls);
    CheckPlaylist(response, tolvo::PlaylistKind::M3u);
    return 0;
}
