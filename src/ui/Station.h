#pragma once
// Internet radio on the album screen: a station playlist (.pls, .m3u or
// .m3u8, sources/Playlist) in a folder is a row of the album like a music
// file, and plays as the first stream it names.
//
// Main thread only.

#include <string>
#include <string_view>

namespace tolvo {

// True for a name ending in .pls, .m3u or .m3u8 (any case).
bool IsStationFile(std::u16string_view name);
// Units of the station extension with its dot (".m3u8" is 5); 0 for none.
size_t StationExtensionLength(std::u16string_view name);

// The stream address the station file at a device path names. False, with
// the reason in words, when it cannot be read or names no http(s) stream.
bool StationStream(std::u16string_view path, std::u16string& url, std::u16string& reason);

} // namespace tolvo
