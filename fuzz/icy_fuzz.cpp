// The ICY response header, the metadata stripper with the stream titles, and
// the station playlists. The first byte picks the size of the received
// pieces, the next two a metadata interval used when the header names none;
// the rest is a response: header, blank line, body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sources/IcyMetadata.h"
#include "sources/Playlist.h"

namespace {

void CheckBlock(const uint8_t* block, size_t length)
{
    if (length > tolvo::MaxMetadataBlock || length != 16 * static_cast<size_t>(block[0]) + 1 || block[0] == 0)
        std::abort();
    std::u16string title;
    if (tolvo::ExtractStreamTitle(block, length, title) && title.size() >= tolvo::StationTextLimit)
        std::abort();
}

void CheckPlaylist(std::string_view text, tolvo::PlaylistKind kind)
{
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

    CheckPlaylist(response, tolvo::PlaylistKind::Pls);
    CheckPlaylist(response, tolvo::PlaylistKind::M3u);
    return 0;
}
