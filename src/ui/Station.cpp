/*
 * Tells station playlists from other files by PlaylistKindOf and reads the stream address out of
 * one; a name is a station file exactly when its extension length is not 0.
 */
#include "ui/Station.h"

#include "platform/File.h"
#include "sources/Playlist.h"

#include <string>
#include <vector>

namespace tolvo {

bool IsStationFile(std::u16string_view name) { return StationExtensionLength(name) > 0; }

size_t StationExtensionLength(std::u16string_view name)
{
    switch (PlaylistKindOf(name)) {
    case PlaylistKind::Pls:
        return 4;
    case PlaylistKind::M3u:
        // The kind covers .m3u and .m3u8 alike, so the last unit decides: "a.m3u8" gives 5,
        // "a.m3u" gives 4.
        return name.size() >= 5 && (name.back() == u'8') ? 5 : 4;
    case PlaylistKind::None:
        break;
    }
    return 0;
}

bool StationStream(std::u16string_view path, std::u16string& url, std::u16string& reason)
{
    // Emptied first, so a file that fails to open or read leaves no address from an earlier call.
    url.clear();
    File file;
    const std::u16string terminated(path);
    if (!file.Open(terminated)) {
        reason = ErrorText(GetLastError());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, MaxPlaylistBytes, bytes)) {
        reason = u"the playlist cannot be read or is too large";
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!FirstPlaylistEntry(text, PlaylistKindOf(path), {}, url)) {
        reason = u"the playlist names no http:// or https:// stream";
        return false;
    }
    return true;
}

} // namespace tolvo
