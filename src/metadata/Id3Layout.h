#pragma once
// Where the fields of an ID3v1 tag stand (Id3v1TagBytes, starting with
// "TAG"), and how much of an ID3v2 text frame is read: shared by the
// readers of the track record (Id3.cpp, Id3v2.cpp) and of the details
// (Id3Details.cpp).

#include "metadata/TrackInfo.h"

#include <cstddef>

namespace tolvo {

inline constexpr size_t Id3v1TitleOffset = 3;
inline constexpr size_t Id3v1ArtistOffset = 33;
inline constexpr size_t Id3v1AlbumOffset = 63;
inline constexpr size_t Id3v1FieldWidth = 30; // title, artist, album, comment
inline constexpr size_t Id3v1YearOffset = 93;
inline constexpr size_t Id3v1YearWidth = 4;
inline constexpr size_t Id3v1CommentOffset = 97; // 28 bytes in ID3v1.1
// Zero in ID3v1.1, whose track number follows.
inline constexpr size_t Id3v1TrackMarkerOffset = 125;
inline constexpr size_t Id3v1TrackOffset = 126;
inline constexpr size_t Id3v1GenreOffset = 127;

// An ID3v2 text frame's body is read from at most this many bytes: the
// encoding byte, a byte-order mark and 254 characters of up to 3 bytes fit.
inline constexpr size_t Id3TextBodyBytes = 1024;
static_assert(Id3TextBodyBytes >= 1 + 2 + 3 * (TrackTextLength - 1));

} // namespace tolvo
