#pragma once
// Pictures embedded in a music file's tags, for cover art:
//   - ID3v2 at the start of the file: APIC frames (2.3, 2.4), PIC (2.2);
//   - Ogg Vorbis: METADATA_BLOCK_PICTURE comments, each a FLAC picture
//     block in base64.
// The front cover (picture type 3) is taken when the tag has one, else the
// first picture. A picture that refers to a URL ("-->") or whose recorded
// sizes do not fit its frame is passed over. The bytes are returned as
// stored; the image loader decides whether they are a picture it can show.
// Any thread; no state.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvo {

inline constexpr uint32_t PictureTypeFrontCover = 3;

// The largest Vorbis comment header read while looking for a picture: room
// for a picture of MaxId3v2TagBytes in base64, as much as an ID3v2 tag may hold.
inline constexpr size_t MaxVorbisCommentBytes = (size_t { 64 } << 20) / 3 * 4 + 4096;

// From an ID3v2 tag in memory (its header first).
bool FindId3v2Picture(const uint8_t* tag, size_t length, std::vector<uint8_t>& picture);

// From a Vorbis comment header packet ("\x03vorbis", vendor, comments).
bool FindVorbisCommentPicture(const uint8_t* packet, size_t length, std::vector<uint8_t>& picture);

// A FLAC picture block's type and data; false when its lengths overrun it.
struct FlacPicture {
    uint32_t type = 0;
    std::string_view mime;
    const uint8_t* data = nullptr;
    size_t length = 0;
};
bool ParseFlacPicture(const uint8_t* block, size_t length, FlacPicture& picture);

// Standard base64 (RFC 4648), padding optional. False for any other
// character or a dangling sixth bit group.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& bytes);

// The picture of the file at a device path, by its contents: an ID3v2 tag
// or an Ogg Vorbis stream. False when it has none or cannot be read.
bool ReadEmbeddedPicture(std::u16string_view devicePath, std::vector<uint8_t>& picture);

} // namespace tolvo
