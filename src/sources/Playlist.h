#pragma once
// Station playlists, the way radio stations publish their streams: ".pls"
// (an INI-like list, "File1=http://…"), ".m3u" and ".m3u8" (one entry a
// line, '#' lines are comments). Only plain entries are read: a playlist
// whose entries are the segments of an HTTP live stream ("#EXT-X-" tags) is
// not a station list.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

enum class PlaylistKind { None, Pls, M3u };

// Largest playlist read, in bytes; station lists are a few hundred.
inline constexpr size_t MaxPlaylistBytes = 64 * 1024;

// The kind named by the extension of a file name or of a URL's path (case
// does not matter; a URL's query and fragment are ignored).
PlaylistKind PlaylistKindOf(std::u16string_view nameOrUrl);

// Every non-empty entry of the playlist text as written (spaces around it
// dropped; a zero byte ends it), in its order: a .pls by the numbers of its
// "FileN" keys, an .m3u by line, without its '#' lines. None for an HTTP live stream's segment list.
// UTF-8 text is read as UTF-8, anything else as Windows-1252.
std::vector<std::u16string> PlaylistEntries(std::string_view text, PlaylistKind kind);

// The first entry of the playlist text as an address: an absolute http or
// https URL as written, or a relative entry resolved against `base` (the
// playlist's own URL; empty for a local file, where relative entries are
// skipped). False when there is no usable entry or the text is an HTTP live
// stream. UTF-8 text is read as UTF-8, anything else as Windows-1252.
bool FirstPlaylistEntry(std::string_view text, PlaylistKind kind, std::u16string_view base, std::u16string& entry);

// Fetches a playlist over http or https (at most MaxPlaylistBytes, five
// redirects, the client's usual time-outs). `abort`, when given, ends the
// fetch when set. False on any failure or when the answer is not 200.
bool FetchPlaylist(const std::u16string& url, std::string& text, const std::atomic<bool>* abort = nullptr);

} // namespace tolvo
