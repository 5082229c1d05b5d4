#pragma once
// Vorbis comments (KEY=value, UTF-8) turned into the program's tag fields.
//
// A comment list is read into a scratch record of seven fields of at most 63
// characters. Keys match in any ASCII letter case; a later comment with the
// same key replaces the earlier value; comments without '=' and unknown keys
// are skipped. Entries are read within their recorded lengths only, never up
// to a terminator, so a hostile list cannot make the reader run past an entry.

#include <cstddef>
#include <cstdint>

#include <tremor/ivorbiscodec.h>

#include "metadata/TrackInfo.h"

namespace tolvo {

enum class VorbisField : int {
    Date = 0, // read, but no caller uses it
    TrackNumber,
    Title,
    Artist,
    Album,
    Genre,
    Comment,
};

inline constexpr int VorbisFieldCount = 7;
// UTF-16 units per field, the terminator included.
inline constexpr size_t VorbisFieldLength = 64;

struct VorbisCommentFields {
    char16_t text[VorbisFieldCount][VorbisFieldLength] {};

    const char16_t* Get(VorbisField field) const { return text[static_cast<int>(field)]; }
    void Clear();
};

// Applies one comment of `length` bytes to the fields.
void ApplyVorbisComment(const char* comment, size_t length, VorbisCommentFields& fields);

// Zero-fills the fields, then applies every comment of Tremor's list in order.
void ReadVorbisCommentList(const vorbis_comment& list, VorbisCommentFields& fields);

// Fills the track record from the fields: the track number from the leading
// number of TRACKNUMBER ("3/12" gives 3, text without digits 0) and title,
// artist, album, comment and genre, each written (empty when absent) and cut
// to the record's field size. The year is left as it is.
void FillTrackInfo(const VorbisCommentFields& fields, TrackInfo& info);

} // namespace tolvo
