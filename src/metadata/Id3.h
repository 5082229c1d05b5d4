#pragma once
// The ID3 reader: an ID3v2.2-2.4 tag at the start of a file and, failing
// that, an ID3v1/1.1 tag in its last 128 bytes, into a TrackInfo. Fields
// filled: title, artist, album, trackNumber (both versions) and year (ID3v1
// only). Fields the tag lacks are left as they were. Any thread; no state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "metadata/TrackInfo.h"

namespace tolvo {

// The ID3v2 header: "ID3", major and minor version, flags, a syncsafe size
// of the body (the header and the footer not counted).
inline constexpr size_t Id3v2HeaderBytes = 10;
inline constexpr size_t Id3v2FooterBytes = 10; // present in 2.4 with flag 0x10
inline constexpr uint8_t Id3v2MaxMajorVersion = 4; // later versions are not read

// A 28-bit syncsafe integer of four big-endian bytes of 7 bits each, as
// stored: the top bit of each byte is not masked (a tag that sets it reads
// as a larger size, which the readers cut to what the file holds).
uint32_t ReadSyncsafe32(const uint8_t* bytes);
// True when none of the four bytes has its top bit set.
bool IsSyncsafe32(const uint8_t* bytes);

// Size of an ID3v2 tag starting at `bytes` (header, body and footer), or 0
// when the bytes do not start a well-formed ID3v2 header (no "ID3", a
// version byte of 0xFF, a size that is not syncsafe). Needs
// Id3v2HeaderBytes.
int64_t Id3v2TagSize(const uint8_t* bytes, size_t length);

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

// One frame of an ID3v2 tag as the frame walk gives it: the tag's major
// version, the frame's id (3 characters in 2.2, 4 later) at `id`, and its
// data after what the format flags add in front (group id, data length).
// In 2.4 the data may still be unsynchronised (per frame, or by the tag's
// flag); in 2.2 and 2.3 the walk has undone a whole tag's unsynchronisation.
struct Id3v2Frame {
    uint8_t major = 0;
    const uint8_t* id = nullptr;
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool unsynchronised = false;
};
// Returns false to end the walk.
using Id3v2FrameVisitor = std::function<bool(const Id3v2Frame&)>;

// Walks the frames of an ID3v2 tag in a memory block, as ParseId3v2 does,
// and hands each readable one (not compressed, not encrypted) to `visit`.
// Returns what ParseId3v2 returns.
bool WalkId3v2Frames(const uint8_t* data, size_t length, const Id3v2FrameVisitor& visit);

// The bytes of a zero-ended text of an ID3v2 frame in `encoding`, its
// terminator included: 0 (Windows-1252) and 3 (UTF-8) end with one zero byte,
// 1 and 2 (UTF-16) with two on a unit boundary. length + 1 when the text has
// no terminator within `length` bytes.
size_t Id3v2TextEnd(uint8_t encoding, const uint8_t* text, size_t length);

// Writes `input` with every 0x00 that follows a 0xFF removed, at most
// `capacity` bytes; returns the bytes written.
size_t Id3v2Resynchronise(const uint8_t* input, size_t length, uint8_t* output, size_t capacity);

// Reads a file's ID3v2 tag into `block` (its header first), cut to the file
// and to MaxId3v2TagBytes. False when the file does not start with one or it
// cannot be read or held.
class File;
bool ReadId3v2Block(File& file, std::vector<uint8_t>& block);

// What --info shows beyond the track record: the year, genre and comment
// from the frames and bytes that ReadId3Tags leaves alone.
struct TagDetails {
    uint32_t year = 0;
    char16_t genre[TrackTextLength] {};
    char16_t comment[TrackTextLength] {};
};

// The details of the file at a device path: an ID3v2 tag's TYER / TDRC /
// TYE year, TCON / TCO genre (ID3v1 genre numbers named) and first COMM /
// COM text; without an ID3v2 tag, an ID3v1 tag's year, comment and genre
// byte (as for the track record, ID3v1 is not consulted when there is an
// ID3v2 tag). False when the file has neither tag.
bool ReadId3Details(const char16_t* path, TagDetails& details);
// The same from an ID3v2 tag in memory (as ParseId3v2) and from an ID3v1
// tag's 128 bytes (as ParseId3v1); a field not found is left as it was.
bool ParseId3v2Details(const uint8_t* data, size_t length, TagDetails& details);
bool ParseId3v1Details(const uint8_t* data, size_t length, TagDetails& details);

// The name of ID3v1 genre `number` (0 Blues .. 147 Synthpop); null beyond.
const char16_t* Id3v1GenreName(uint32_t number);

// Bytes of an ID3v1 tag, the last of a file; it starts with Id3v1Magic.
inline constexpr size_t Id3v1TagBytes = 128;
inline constexpr char Id3v1Magic[] = "TAG";
// True when `bytes` (at least 3) start an ID3v1 tag.
bool IsId3v1Start(const uint8_t* bytes);

// Parses the last Id3v1TagBytes of a file. True if they start with "TAG"
// (false, and nothing written, for any other block or length).
bool ParseId3v1(const uint8_t* data, size_t length, TrackInfo& info);

} // namespace tolvo
