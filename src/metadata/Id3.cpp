// Reading a file's ID3 tags: ID3v2 at the start, else ID3v1 at the end.
#include "metadata/Id3.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "metadata/TextConvert.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Types.h"

namespace tolvo {

namespace {

constexpr size_t TagHeaderBytes = 10;
constexpr uint8_t MaxMajorVersion = 4;

// ID3v1 field offsets and widths.
constexpr size_t TitleOffset = 3;
constexpr size_t ArtistOffset = 33;
constexpr size_t AlbumOffset = 63;
constexpr size_t YearOffset = 93;
constexpr size_t FieldWidth = 30;
constexpr size_t YearWidth = 4;
constexpr size_t TrackMarkerOffset = 125; // zero in ID3v1.1
constexpr size_t TrackOffset = 126;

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
    const uint32_t declared = static_cast<uint32_t>(header[6]) << 21 | static_cast<uint32_t>(header[7]) << 14
        | static_cast<uint32_t>(header[8]) << 7 | header[9];
    size_t bytes = std::min<size_t>(declared, MaxId3v2TagBytes);
    if (fileSize != NoPosition && fileSize >= static_cast<int64_t>(TagHeaderBytes))
        bytes = std::min<size_t>(bytes, static_cast<size_t>(fileSize - static_cast<int64_t>(TagHeaderBytes)));
    return bytes;
}

bool ReadId3v2(File& file, TrackInfo& info)
{
    uint8_t header[TagHeaderBytes];
    if (file.Seek(0, File::Origin::Begin) != 0 || !ReadFully(file, header, sizeof header))
        return false;
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] > MaxMajorVersion)
        return false;
    const size_t tagBytes = TagBytesToRead(header, file.Size());
    std::vector<uint8_t> block;
    try {
        block.resize(TagHeaderBytes + tagBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(block.data(), header, sizeof header);
    if (!ReadFully(file, block.data() + TagHeaderBytes, tagBytes))
        return false;
    return ParseId3v2(block.data(), block.size(), info);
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

bool ParseId3v1(const uint8_t* data, size_t length, TrackInfo& info)
{
    if (length != Id3v1TagBytes || std::memcmp(data, "TAG", 3) != 0)
        return false;
    char16_t year[YearWidth + 1] {};
    AnsiToWide(reinterpret_cast<const char*>(data + YearOffset), YearWidth, year, std::size(year));
    info.year = LeadingNumber(year);
    FixedFieldToWide(data + AlbumOffset, FieldWidth, info.album);
    FixedFieldToWide(data + ArtistOffset, FieldWidth, info.artist);
    FixedFieldToWide(data + TitleOffset, FieldWidth, info.title);
    if (data[TrackMarkerOffset] == 0)
        info.trackNumber = data[TrackOffset];
    return true;
}

bool ReadId3Tags(const char16_t* path, TrackInfo& info)
{
    File file;
    if (path == nullptr || !file.Open(std::u16string_view(path)))
        return false;
    return ReadId3v2(file, info) || ReadId3v1(file, info);
}

} // namespace tolvo
