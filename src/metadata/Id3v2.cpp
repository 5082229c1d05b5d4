// ID3v2.2-2.4 tag parsing. Beyond the plain frame walk it undoes
// unsynchronisation (over the whole tag in 2.2 and 2.3, per frame in 2.4),
// steps over an extended header, and skips compressed and encrypted frames,
// so that the titles of files written that way still show.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "metadata/Id3.h"
#include "metadata/Id3Layout.h"
#include "metadata/TextConvert.h"
#include "platform/ByteOrder.h"

namespace tolvo {

namespace {

constexpr size_t MinimumBlockV3 = 20; // header and one frame header
constexpr size_t MinimumBlockV2 = 16;

constexpr uint8_t TagUnsynchronised = 0x80;
constexpr uint8_t TagExtendedHeader = 0x40; // 2.3 and 2.4
constexpr uint8_t TagCompressedV2 = 0x40; // 2.2: no scheme was ever defined

// Format flags, the second flag byte of a frame header.
constexpr uint8_t FrameCompressedV3 = 0x80;
constexpr uint8_t FrameEncryptedV3 = 0x40;
constexpr uint8_t FrameGroupedV3 = 0x20;
constexpr uint8_t FrameGroupedV4 = 0x40;
constexpr uint8_t FrameCompressedV4 = 0x08;
constexpr uint8_t FrameEncryptedV4 = 0x04;
constexpr uint8_t FrameUnsynchronisedV4 = 0x02;
constexpr uint8_t FrameDataLengthV4 = 0x01;

// Writes `input` with every 0x00 that follows a 0xFF removed, at most
// `capacity` bytes; returns the bytes written.
size_t Resynchronise(const uint8_t* input, size_t length, uint8_t* output, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < length && written < capacity; ++i) {
        output[written++] = input[i];
        if (input[i] == 0xFF && i + 1 < length && input[i + 1] == 0x00)
            ++i;
    }
    return written;
}

bool ResynchroniseTag(const uint8_t* tag, size_t length, std::vector<uint8_t>& output)
{
    try {
        output.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    output.resize(Resynchronise(tag, length, output.data(), length));
    return true;
}

// Bytes of the extended header at the start of the tag body; the whole body
// when the header does not fit (then no frame is read).
size_t ExtendedHeaderBytes(uint8_t major, const uint8_t* body, size_t length)
{
    if (length < 4)
        return length;
    // 2.3 counts the bytes after the size field; 2.4 counts the whole header.
    const uint64_t bytes = major == 3 ? uint64_t { ReadBigEndian32(body) } + 4 : uint64_t { ReadSyncsafe32(body) };
    return bytes > length ? length : static_cast<size_t>(bytes);
}

enum class Field { None, Title, Artist, Album, Track };

Field FieldOfFrame(uint8_t major, const uint8_t* id)
{
    struct Name {
        const char* v2;
        const char* v3;
        Field field;
    };
    static constexpr Name names[] = {
        { "TT2", "TIT2", Field::Title },
        { "TP1", "TPE1", Field::Artist },
        { "TAL", "TALB", Field::Album },
        { "TRK", "TRCK", Field::Track },
    };
    for (const Name& name : names) {
        if (major <= 2 ? std::memcmp(id, name.v2, 3) == 0 : std::memcmp(id, name.v3, 4) == 0)
            return name.field;
    }
    return Field::None;
}

void StoreText(Field field, const uint8_t* body, size_t length, TrackInfo& info)
{
    switch (field) {
    case Field::Title:
        Id3TextToWide(body, length, info.title, TrackTextLength);
        break;
    case Field::Artist:
        Id3TextToWide(body, length, info.artist, TrackTextLength);
        break;
    case Field::Album:
        Id3TextToWide(body, length, info.album, TrackTextLength);
        break;
    case Field::Track: {
        char16_t text[TrackTextLength] {};
        if (Id3TextToWide(body, length, text, TrackTextLength))
            info.trackNumber = LeadingNumber(text);
        break;
    }
    case Field::None:
        break;
    }
}

struct FrameBody {
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool unsynchronised = false;
    bool readable = false;
};

// Steps over the bytes the format flags add in front of the data, in the
// order the versions define them. Compressed and encrypted frames are not
// readable.
FrameBody BodyOfFrame(uint8_t major, uint8_t tagFlags, const uint8_t* frame, size_t headerBytes, size_t size)
{
    FrameBody body { frame + headerBytes, size, false, true };
    size_t added = 0;
    if (major == 3) {
        const uint8_t format = frame[9];
        if (format & (FrameCompressedV3 | FrameEncryptedV3))
            body.readable = false;
        if (format & FrameGroupedV3)
            added += 1;
    } else if (major == 4) {
        const uint8_t format = frame[9];
        if (format & (FrameCompressedV4 | FrameEncryptedV4))
            body.readable = false;
        if (format & FrameGroupedV4)
            added += 1;
        if (format & FrameDataLengthV4)
            added += 4;
        body.unsynchronised = (format & FrameUnsynchronisedV4) || (tagFlags & TagUnsynchronised);
    }
    if (added > size) {
        body.readable = false;
        return body;
    }
    body.data += added;
    body.length -= added;
    return body;
}

void StoreFrameText(const Id3v2Frame& frame, TrackInfo& info)
{
    const Field field = FieldOfFrame(frame.major, frame.id);
    if (field == Field::None)
        return;
    if (!frame.unsynchronised) {
        StoreText(field, frame.data, frame.length, info);
        return;
    }
    uint8_t text[Id3TextBodyBytes];
    StoreText(field, text, Resynchronise(frame.data, frame.length, text, sizeof text), info);
}

uint64_t FrameDataSize(uint8_t major, const uint8_t* frame)
{
    if (major <= 2)
        return ReadBigEndian24(frame + 3);
    if (major == 3)
        return ReadBigEndian32(frame + 4) & 0x7FFFFFFF;
    return ReadSyncsafe32(frame + 4);
}

// Calls `visit` for each readable frame until it returns false.
void WalkFrames(
    uint8_t major, uint8_t tagFlags, const uint8_t* frames, size_t remaining, const Id3v2FrameVisitor& visit)
{
    const size_t headerBytes = major <= 2 ? 6 : 10;
    while (remaining > headerBytes) {
        const uint64_t size = FrameDataSize(major, frames);
        if (size == 0 || size > remaining - headerBytes)
            break;
        const FrameBody body = BodyOfFrame(major, tagFlags, frames, headerBytes, static_cast<size_t>(size));
        if (body.readable && !visit(Id3v2Frame { major, frames, body.data, body.length, body.unsynchronised }))
            return;
        frames += headerBytes + size;
        remaining -= headerBytes + size;
    }
}

} // namespace

size_t Id3v2TextEnd(uint8_t encoding, const uint8_t* text, size_t length)
{
    if (encoding == 1 || encoding == 2) {
        for (size_t k = 0; k + 1 < length; k += 2)
            if (text[k] == 0 && text[k + 1] == 0)
                return k + 2;
        return length + 1;
    }
    const void* zero = std::memchr(text, 0, length);
    return zero == nullptr ? length + 1 : static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) + 1;
}

size_t Id3v2Resynchronise(const uint8_t* input, size_t length, uint8_t* output, size_t capacity)
{
    return Resynchronise(input, length, output, capacity);
}

bool ParseId3v2(const uint8_t* data, size_t length, TrackInfo& info)
{
    return WalkId3v2Frames(data, length, [&info](const Id3v2Frame& frame) {
        StoreFrameText(frame, info);
        return true;
    });
}

bool WalkId3v2Frames(const uint8_t* data, size_t length, const Id3v2FrameVisitor& visit)
{
    if (length < Id3v2HeaderBytes || std::memcmp(data, "ID3", 3) != 0 || data[3] > Id3v2MaxMajorVersion)
        return false;
    const uint8_t major = data[3];
    const uint8_t flags = data[5];
    if (length < (major >= 3 ? MinimumBlockV3 : MinimumBlockV2))
        return false;

    const uint8_t* body = data + Id3v2HeaderBytes;
    size_t bodyLength = std::min<size_t>(ReadSyncsafe32(data + 6), length - Id3v2HeaderBytes);
    std::vector<uint8_t> resynchronised;
    if (major <= 3 && (flags & TagUnsynchronised)) {
        if (!ResynchroniseTag(body, bodyLength, resynchronised))
            return false;
        body = resynchronised.data();
        bodyLength = resynchronised.size();
    }
    if (major <= 2 && (flags & TagCompressedV2))
        return true;
    if (major >= 3 && (flags & TagExtendedHeader)) {
        const size_t skipped = ExtendedHeaderBytes(major, body, bodyLength);
        body += skipped;
        bodyLength -= skipped;
    }
    WalkFrames(major, flags, body, bodyLength, visit);
    return true;
}

} // namespace tolvo
