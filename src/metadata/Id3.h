#pragma once
// The ID3 reader: an ID3v2.2-2.4 tag at the start of a file and, failing
// that, an ID3v1/1.1 tag in its last 128 bytes, into a TrackInfo. Fields
// filled: title, artist, album, trackNumber (both versions) and year (ID3v1
// only). Fields the tag lacks are left as they were. Any thread; no state.

#include <cstddef>
#include <cstdint>

#include "metadata/TrackInfo.h"

namespace tolvo {

// Largest ID3v2 tag read into memory; a larger declared size is cut to this
// (and to the file size).
inline constexpr size_t MaxId3v2TagBytes = 64u << 20;

// Reads the tags of the file at a device path ("\Music\a.mp3"). True if an
// ID3v2 tag was parsed (even one without the fields above: ID3v1 is then not
// tried) or an ID3v1 tag was found; false if the file cannot be opened, has
// neither tag, or the tag's memory cannot be had.
bool ReadId3Tags(const char16_t* path, TrackInfo& info);

// Parses an ID3v2 tag from a memory block that starts with its 10-byte
// header (a file's first bytes, or a stream's first block). False if the
// block is too short, is not "ID3" or has a major version above 4; true once
// the frame walk has started. Frames beyond the block are not read.
bool ParseId3v2(const uint8_t* data, size_t length, TrackInfo& info);

// Bytes of an ID3v1 tag, the last of a file.
inline constexpr size_t Id3v1TagBytes = 128;

// Parses the last Id3v1TagBytes of a file. True if they start with "TAG"
// (false, and nothing written, for any other block or length).
bool ParseId3v1(const uint8_t* data, size_t length, TrackInfo& info);

} // namespace tolvo
