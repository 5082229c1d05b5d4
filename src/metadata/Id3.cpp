// Reading a file's ID3 tags: ID3v2 at the start, else ID3v1 at the end.
#include "metadata/Id3.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "metadata/Id3Layout.h"
#include "metadata/TextConvert.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Types.h"

namespace tolvo {

namespace {

// Read may deliver less than asked, so it is repeated until count bytes are in. End of file before
// that is a failure; a count of 0 succeeds without reading.
bool ReadFully(File& file, uint8_t* destination, size_t count)
{
    while (count > 0) {
        uint32_t got = 0;
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(count, 1u << 30));
        if (!file.Read(destination, chunk, got) || got == 0)
            return false;
        destination += got;
        count -= got;
    }
    return true;
}

// The declared tag size as stored (top bits not cleared), cut to what the
// file can hold and to MaxId3v2TagBytes.
size_t TagBytesToRead(const uint8_t* header, int64_t fileSize)
{
    const uint32_t declared = ReadSyncsafe32(header + 6);
    size_t bytes = std::min<size_t>(declared, MaxId3v2TagBytes);
    // With an unknown file size only the memory cap applies. Example: a tag declaring 5000 bytes
    // in a 1000-byte file is cut to 990, the bytes after the header.
    if (fileSize != NoPosition && fileSize >= static_cast<int64_t>(Id3v2HeaderBytes))
        bytes = std::min<size_t>(bytes, static_cast<size_t>(fileSize - static_cast<int64_t>(Id3v2HeaderBytes)));
    return bytes;
}

bool ReadId3v2(File& file, TrackInfo& info)
{
    std::vector<uint8_t> block;
    return ReadId3v2Block(file, block) && ParseId3v2(block.data(), block.size(), info);
}

bool ReadId3v1(File& file, TrackInfo& info)
{
    uint8_t tag[Id3v1TagBytes];
    if (file.Seek(-static_cast<int64_t>(Id3v1TagBytes), File::Origin::End) == NoPosition)
        return false;
    if (!ReadFully(file, tag, sizeof tag))
        return false;
    return ParseId3v1(tag, sizeof tag, info);
}

} // namespace

// Seeks to the start itself, so the caller's file position does not matter. block is replaced only
// on success. A tag with an empty body succeeds and gives the header alone.
bool ReadId3v2Block(File& file, std::vector<uint8_t>& block)
{
    uint8_t header[Id3v2HeaderBytes];
    if (file.Seek(0, File::Origin::Begin) != 0 || !ReadFully(file, header, sizeof header))
        return false;
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] > Id3v2MaxMajorVersion)
        return false;
    const size_t tagBytes = TagBytesToRead(header, file.Size());
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(Id3v2HeaderBytes + tagBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(bytes.data(), header, sizeof header);
    // The file position is just past the header, so the body follows without another seek.
    if (!ReadFully(file, bytes.data() + Id3v2HeaderBytes, tagBytes))
        return false;
    block = std::move(bytes);
    return true;
}

// Example: 00 00 02 01 is 2 << 7 | 1 = 257.
uint32_t ReadSyncsafe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 21 | static_cast<uint32_t>(bytes[1]) << 14
        | static_cast<uint32_t>(bytes[2]) << 7 | bytes[3];
}

bool IsSyncsafe32(const uint8_t* bytes) { return ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) == 0; }

int64_t Id3v2TagSize(const uint8_t* bytes, size_t length)
{
    if (length < Id3v2HeaderBytes || std::memcmp(bytes, "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF
        || !IsSyncsafe32(bytes + 6))
        return 0;
    // The declared size leaves out the footer, so it is added here: a body of 257 bytes with a
    // footer gives 10 + 257 + 10 = 277.
    const bool footer = bytes[3] >= 4 && (bytes[5] & 0x10) != 0;
    return int64_t(Id3v2HeaderBytes) + ReadSyncsafe32(bytes + 6) + (footer ? int64_t(Id3v2FooterBytes) : 0);
}

bool IsId3v1Start(const uint8_t* bytes) { return std::memcmp(bytes, Id3v1Magic, 3) == 0; }

bool ParseId3v1(const uint8_t* data, size_t length, TrackInfo& info)
{
    if (length != Id3v1TagBytes || !IsId3v1Start(data))
        return false;
    // One unit longer than the field, because a full year field has no terminator of its own.
    char16_t year[Id3v1YearWidth + 1] {};
    AnsiToWide(reinterpret_cast<const char*>(data + Id3v1YearOffset), Id3v1YearWidth, year, std::size(year));
    info.year = LeadingNumber(year);
    FixedFieldToWide(data + Id3v1AlbumOffset, Id3v1FieldWidth, info.album);
    FixedFieldToWide(data + Id3v1ArtistOffset, Id3v1FieldWidth, info.artist);
    FixedFieldToWide(data + Id3v1TitleOffset, Id3v1FieldWidth, info.title);
    // A zero marker byte means ID3v1.1, where the next byte is the track number. Otherwise both
    // bytes belong to the comment and trackNumber is left alone.
    if (data[Id3v1TrackMarkerOffset] == 0)
        info.trackNumber = data[Id3v1TrackOffset];
    return true;
}

bool ReadId3Tags(const char16_t* path, TrackInfo& info)
{
    File file;
    if (path == nullptr || !file.Open(std::u16string_view(path)))
        return false;
    // The order gives ID3v2 precedence. ReadId3v1 seeks from the end, so it does not matter where
    // the first attempt left the file.
    return ReadId3v2(file, info) || ReadId3v1(file, info);
}

} // namespace tolvo
