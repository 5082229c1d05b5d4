/*
 * Finds the cover picture in a music file's tags and returns its stored bytes. ReadEmbeddedPicture
 * tells the format from the first four bytes: an ID3v2 tag is loaded whole and its frames are
 * walked, while an Ogg stream is read up to its comment packet, whose picture comments are decoded
 * from base64 and parsed as FLAC picture blocks. Both paths offer candidates to a PictureChoice
 * local to the call. It copies what it keeps, so the scratch buffers can be reused for the next
 * candidate. A candidate that does not parse is skipped, and a front cover ends the search.
 */
#include "metadata/EmbeddedPicture.h"

#include "metadata/Id3.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace tolvo {
namespace {

// The picture chosen so far: the first one, replaced by a front cover.
class PictureChoice {
public:
    // Keeps the picture when it is the first one, or the first front cover.
    // True once a front cover is held: nothing better can come.
    bool Offer(uint32_t type, const uint8_t* data, size_t length)
    {
        // An empty picture is refused here, so the parsers may offer zero bytes without a check of
        // their own. A second front cover does not replace the first.
        const bool better
            = length > 0 && (!held_ || (type == PictureTypeFrontCover && heldType_ != PictureTypeFrontCover));
        if (better) {
            try {
                // The copy comes before held_ and heldType_ are set: if the first picture does not
                // fit in memory, nothing counts as held and a later one can still be taken.
                bytes_.assign(data, data + length);
                held_ = true;
                heldType_ = type;
            } catch (const std::bad_alloc&) {
            }
        }
        // Tells what is held, not whether this offer was kept.
        return held_ && heldType_ == PictureTypeFrontCover;
    }
    // Call once, after the last Offer: the bytes are moved out but held_ stays set. Without a
    // picture the caller's vector is left as it was.
    bool Take(std::vector<uint8_t>& picture)
    {
        if (!held_)
            return false;
        picture = std::move(bytes_);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t heldType_ = 0;
    bool held_ = false;
};

// APIC: encoding, MIME type (Latin-1, zero-ended), picture type,
// description (in the encoding, zero-ended), data.
// PIC (2.2): encoding, a 3-character image format, picture type,
// description, data.
bool OfferId3Picture(const Id3v2Frame& frame, const uint8_t* body, size_t length, PictureChoice& choice)
{
    // Example for 2.3: encoding 0, "image/jpeg" with its zero (11 bytes), type 3, an empty
    // description (one zero). The type is then at offset 12, the description at 13 and the data at
    // 14.
    if (length < 2)
        return false;
    const uint8_t encoding = body[0];
    size_t at = 1;
    if (frame.major <= 2) {
        if (length < at + 3)
            return false;
        if (std::memcmp(body + at, "-->", 3) == 0)
            return false;
        at += 3;
    } else {
        // The MIME type is Latin-1 whatever the encoding byte says, hence the fixed 0. The result
        // counts the terminator and is one more than the bytes left when there is none, which the
        // next test catches.
        const size_t mimeEnd = Id3v2TextEnd(0, body + at, length - at);
        if (mimeEnd > length - at)
            return false;
        if (std::string_view(reinterpret_cast<const char*>(body + at), mimeEnd - 1) == "-->")
            return false;
        at += mimeEnd;
    }
    // The type byte must exist before it is read. After it no bytes may be left, and then the
    // search for the description's end fails.
    if (at >= length)
        return false;
    const uint32_t type = body[at++];
    const size_t descriptionEnd = Id3v2TextEnd(encoding, body + at, length - at);
    if (descriptionEnd > length - at)
        return false;
    at += descriptionEnd;
    return choice.Offer(type, body + at, length - at);
}

bool IsPictureFrame(const Id3v2Frame& frame)
{
    return frame.major <= 2 ? std::memcmp(frame.id, "PIC", 3) == 0 : std::memcmp(frame.id, "APIC", 4) == 0;
}

// In capitals because HasPictureKey raises the comment's letters before comparing. The '=' is part
// of the key, so the value starts right after it.
constexpr std::string_view PictureKey = "METADATA_BLOCK_PICTURE=";

// Vorbis field names ignore ASCII case. The comment has no terminator, so its length is tested
// first.
bool HasPictureKey(const uint8_t* comment, size_t length)
{
    if (length < PictureKey.size())
        return false;
    for (size_t k = 0; k < PictureKey.size(); ++k) {
        char c = static_cast<char>(comment[k]);
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != PictureKey[k])
            return false;
    }
    return true;
}

// Gives -1 for '=' too, so padding is accepted only where DecodeBase64 strips it, at the end.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Reads the file's Ogg pages until the first logical stream has given its
// second packet (the Vorbis comment header) or `limit` bytes are read.
bool ReadVorbisCommentPacket(File& file, std::vector<uint8_t>& packet, size_t limit)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    bool streamStarted = false;
    // The stream state is cleared only if it was initialised, since it is set up when the first
    // page arrives.
    const auto cleanUp = [&] {
        if (streamStarted)
            ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    };
    constexpr uint32_t Chunk = 64 * 1024;
    size_t fed = 0;
    int packets = 0;
    bool found = false;
    // The limit is tested before each read, so the bytes fed can pass it by less than one chunk.
    while (!found && fed < limit) {
        char* buffer = ogg_sync_buffer(&sync, Chunk);
        uint32_t got = 0;
        if (buffer == nullptr || !file.Read(buffer, Chunk, got) || got == 0)
            break;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        fed += got;
        ogg_page page;
        while (!found && ogg_sync_pageout(&sync, &page) == 1) {
            // The first page's serial number selects the logical stream; ogg_stream_pagein then
            // refuses pages with another one.
            if (!streamStarted) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamStarted = true;
            }
            if (ogg_stream_pagein(&stream, &page) != 0)
                continue; // a page of another stream
            ogg_packet piece;
            while (!found && ogg_stream_packetout(&stream, &piece) == 1) {
                // Packet 1 is the identification header. The packet's bytes belong to the stream
                // state, so they are copied before cleanUp frees them.
                if (++packets == 2) {
                    try {
                        packet.assign(piece.packet, piece.packet + piece.bytes);
                        found = true;
                    } catch (const std::bad_alloc&) {
                        cleanUp();
                        return false;
                    }
                }
            }
        }
    }
    cleanUp();
    return found;
}

} // namespace

// The results point into block, which must outlive them. On failure picture may already be partly
// filled. The eight numbers alone take 32 bytes.
bool ParseFlacPicture(const uint8_t* block, size_t length, FlacPicture& picture)
{
    // type, MIME length + MIME, description length + description, width,
    // height, depth, colours, data length + data: 32-bit big-endian numbers.
    size_t at = 0;
    // at never exceeds length, so length - at cannot wrap. Comparing a size with what is left,
    // rather than adding it to at, also avoids overflow.
    const auto number = [&](uint32_t& value) {
        if (length - at < 4)
            return false;
        value = ReadBigEndian32(block + at);
        at += 4;
        return true;
    };
    const auto skip = [&](uint32_t bytes) {
        if (length - at < bytes)
            return false;
        at += bytes;
        return true;
    };
    uint32_t mimeLength = 0, descriptionLength = 0, dataLength = 0, ignored = 0;
    if (!number(picture.type) || !number(mimeLength) || mimeLength > length - at)
        return false;
    picture.mime = std::string_view(reinterpret_cast<const char*>(block + at), mimeLength);
    at += mimeLength;
    if (!number(descriptionLength) || !skip(descriptionLength))
        return false;
    for (int k = 0; k < 4; ++k)
        if (!number(ignored))
            return false;
    // Bytes after the picture data are tolerated; only data that overruns the block fails.
    if (!number(dataLength) || dataLength > length - at)
        return false;
    picture.data = block + at;
    picture.length = dataLength;
    return true;
}

bool DecodeBase64(std::string_view text, std::vector<uint8_t>& bytes)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One character over a multiple of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return false;
    try {
        bytes.clear();
        // Three bytes for each full group and at most two for the rest, so the push_backs below do
        // not allocate outside the try. Six characters reserve 5 and give 4.
        bytes.reserve(text.size() / 4 * 3 + 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<uint8_t>(bits >> 16));
            bytes.push_back(static_cast<uint8_t>(bits >> 8));
            bytes.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, of which the low 4 are filler: "TQ" is 19 and 16, so 1232 >> 4
    // = 77, 'M'. Three hold 18 bits with 2 of filler.
    if (count == 2)
        bytes.push_back(static_cast<uint8_t>(bits >> 4));
    else if (count == 3) {
        bytes.push_back(static_cast<uint8_t>(bits >> 10));
        bytes.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return true;
}

bool FindId3v2Picture(const uint8_t* tag, size_t length, std::vector<uint8_t>& picture)
{
    PictureChoice choice;
    std::vector<uint8_t> resynchronised;
    // The visitor returns false to stop, hence the negated result: a held front cover ends the
    // walk. The walk's own result is not needed, as Take tells whether a picture was found.
    WalkId3v2Frames(tag, length, [&](const Id3v2Frame& frame) {
        if (!IsPictureFrame(frame))
            return true;
        if (!frame.unsynchronised)
            return !OfferId3Picture(frame, frame.data, frame.length, choice);
        try {
            // Removing bytes cannot lengthen the data, so the frame's length is enough room.
            resynchronised.resize(frame.length);
        } catch (const std::bad_alloc&) {
            return true;
        }
        const size_t bytes = Id3v2Resynchronise(frame.data, frame.length, resynchronised.data(), frame.length);
        return !OfferId3Picture(frame, resynchronised.data(), bytes, choice);
    });
    return choice.Take(picture);
}

bool FindVorbisCommentPicture(const uint8_t* packet, size_t length, std::vector<uint8_t>& picture)
{
    constexpr uint8_t Header[] = { 3, 'v', 'o', 'r', 'b', 'i', 's' };
    // The smallest packet read is 15 bytes: the 7-byte header, the vendor length and the comment
    // count.
    if (length < sizeof Header + 8 || std::memcmp(packet, Header, sizeof Header) != 0)
        return false;
    size_t at = sizeof Header;
    const uint32_t vendorLength = ReadLittleEndian32(packet + at);
    at += 4;
    // The first test keeps the subtraction in the second from wrapping; the second leaves room for
    // the comment count.
    if (vendorLength > length - at || length - at - vendorLength < 4)
        return false;
    at += vendorLength;
    uint32_t comments = ReadLittleEndian32(packet + at);
    at += 4;
    PictureChoice choice;
    std::vector<uint8_t> block;
    // The count comes from the file, so the bytes left bound the loop as well.
    for (; comments > 0 && length - at >= 4; --comments) {
        const uint32_t commentLength = ReadLittleEndian32(packet + at);
        at += 4;
        // Without a usable length the next comment cannot be located, so the search ends with what
        // is held.
        if (commentLength > length - at)
            break;
        const uint8_t* comment = packet + at;
        at += commentLength;
        if (!HasPictureKey(comment, commentLength))
            continue;
        const std::string_view text(
            reinterpret_cast<const char*>(comment) + PictureKey.size(), commentLength - PictureKey.size());
        FlacPicture parsed;
        // parsed points into block, which the next DecodeBase64 overwrites; Offer has copied the
        // data by then.
        if (DecodeBase64(text, block) && ParseFlacPicture(block.data(), block.size(), parsed) && parsed.mime != "-->"
            && choice.Offer(parsed.type, parsed.data, parsed.length))
            break;
    }
    return choice.Take(picture);
}

bool ReadEmbeddedPicture(std::u16string_view devicePath, std::vector<uint8_t>& picture)
{
    File file;
    if (!file.Open(devicePath))
        return false;
    std::array<uint8_t, 4> start {};
    uint32_t got = 0;
    if (!file.Read(start.data(), static_cast<uint32_t>(start.size()), got) || got != start.size())
        return false;
    if (std::memcmp(start.data(), "ID3", 3) == 0) {
        std::vector<uint8_t> tag;
        return ReadId3v2Block(file, tag) && FindId3v2Picture(tag.data(), tag.size(), picture);
    }
    if (std::memcmp(start.data(), "OggS", 4) == 0) {
        std::vector<uint8_t> packet;
        // The first page starts with the four bytes already read, so the stream is read again from
        // the beginning. ReadId3v2Block does its own seek.
        return file.Seek(0, File::Origin::Begin) == 0 && ReadVorbisCommentPacket(file, packet, MaxVorbisCommentBytes)
            && FindVorbisCommentPicture(packet.data(), packet.size(), picture);
    }
    return false;
}

} // namespace tolvo
