#pragma once
// The record every metadata reader (ID3, Vorbis comments, decoder plug-ins)
// fills for the player's track-information requests. The caller zero-fills it
// (value-initialise: TrackInfo info {}); a reader writes only the fields it
// finds, so absent fields stay empty or 0. Text fields hold up to 255 UTF-16
// units plus a terminator.

#include <cstdint>

namespace tolvo {

inline constexpr int TrackTextLength = 255;

struct TrackInfo {
    char16_t title[TrackTextLength + 1] {};
    char16_t artist[TrackTextLength + 1] {};
    char16_t album[TrackTextLength + 1] {};
    char16_t comment[TrackTextLength + 1] {};
    char16_t genre[TrackTextLength + 1] {};
    uint32_t year = 0;
    uint32_t trackNumber = 0;
};

} // namespace tolvo
