#pragma once
// The record every metadata reader (ID3, Vorbis comments, decoder plug-ins)
// fills for the player's track-information requests. The caller zero-fills it
// (value-initialise: TrackInfo info {}); a reader writes only the fields it
// finds, so absent fields stay empty or 0.

#include <cstdint>

namespace tolvo {

// UTF-16 units per text field, the terminator included: a field holds at most
// TrackTextLength - 1 characters. Readers pass this (or std::size of the
// field) as the limit of the text conversions.
inline constexpr int TrackTextLength = 255;

struct TrackInfo {
    char16_t title[TrackTextLength] {};
    char16_t artist[TrackTextLength] {};
    char16_t album[TrackTextLength] {};
    char16_t comment[TrackTextLength] {};
    char16_t genre[TrackTextLength] {};
    uint32_t year = 0;
    uint32_t trackNumber = 0;
};

} // namespace tolvo
