#include "engine/vorbis/VorbisFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/Types.h"

namespace tolvo {

namespace {

constexpr int64_t PageHeaderBytes = 27; // "OggS" .. segment count
constexpr int64_t TailBytes = 64 * 1024; // read at the end of the file for its last page
constexpr int64_t MaxGapBytes = 64 * 1024; // junk passed over between pages

// The length of the page whose header is at `bytes` (which hold `length`
// bytes from there), or 0 when they do not start a page header that fits.
int64_t PageLength(const uint8_t* bytes, int64_t length)
{
    if (length < PageHeaderBytes || std::memcmp(bytes, "OggS", 4) != 0 || bytes[4] != 0)
        return 0;
    const int segments = bytes[26];
    if (length < PageHeaderBytes + segments)
        return 0;
    int64_t body = 0;
    for (int i = 0; i < segments; ++i)
        body += bytes[PageHeaderBytes + i];
    return PageHeaderBytes + segments + body;
}

bool ReadAt(FileReader& reader, int64_t offset, uint8_t* destination, uint32_t count, uint32_t& got)
{
    got = 0;
    return reader.Seek(offset, File::Origin::Begin) == offset && reader.ReadFull(destination, count, got);
}

// True when a page starting in the file's last TailBytes ends exactly at the
// end of the file.
bool EndsWithPage(FileReader& reader, int64_t size, uint8_t* buffer)
{
    const int64_t start = std::max<int64_t>(0, size - TailBytes);
    uint32_t got = 0;
    if (!ReadAt(reader, start, buffer, uint32_t(size - start), got) || int64_t(got) != size - start)
        return false;
    for (int64_t at = int64_t(got) - PageHeaderBytes; at >= 0; --at) {
        if (buffer[at] != 'O')
            continue;
        const int64_t length = PageLength(buffer + at, int64_t(got) - at);
        if (length > 0 && start + at + length == size)
            return true;
    }
    return false;
}

// The next page header at or after `from`, at most MaxGapBytes on; -1 when
// none. A page that starts right at `from` (the usual case) costs one read
// of its header.
int64_t NextPage(FileReader& reader, int64_t from, int64_t size, uint8_t* buffer, int64_t& length)
{
    constexpr int64_t LongestHeader = PageHeaderBytes + 255;
    uint32_t got = 0;
    if (from >= size || !ReadAt(reader, from, buffer, uint32_t(std::min(LongestHeader, size - from)), got))
        return -1;
    length = PageLength(buffer, int64_t(got));
    if (length > 0)
        return from;
    const int64_t stop = std::min(size, from + MaxGapBytes + LongestHeader);
    if (!ReadAt(reader, from, buffer, uint32_t(stop - from), got))
        return -1;
    for (int64_t at = 1; at + PageHeaderBytes <= int64_t(got) && at <= MaxGapBytes; ++at) {
        if (buffer[at] != 'O')
            continue;
        length = PageLength(buffer + at, int64_t(got) - at);
        if (length > 0)
            return from + at;
    }
    return -1;
}

// Copies what the buffer holds at the source's position into `into`, at
// most `count` bytes; the number copied.
size_t TakeBuffered(VorbisFile::Source& source, uint8_t* into, size_t count)
{
    const int64_t offset = source.position - source.bufferStart;
    if (offset < 0 || offset >= int64_t(source.buffered))
        return 0;
    const size_t taken = std::min(count, size_t(int64_t(source.buffered) - offset));
    std::memcpy(into, source.buffer.get() + offset, taken);
    source.position += int64_t(taken);
    return taken;
}

// Fills the buffer from the source's position, up to the end of the Ogg
// data. False on a read error.
bool Refill(VorbisFile::Source& source)
{
    source.bufferStart = source.position;
    source.buffered = 0;
    const auto wanted
        = uint32_t(std::clamp<int64_t>(source.end - source.position, 0, VorbisFile::Source::ReadAheadBytes));
    if (wanted == 0)
        return true;
    if (source.reader->Seek(source.position, File::Origin::Begin) != source.position)
        return false;
    return source.reader->Read(source.buffer.get(), wanted, source.buffered);
}

// Tremor tells a read error from the end of the file by errno after a read of
// 0 bytes, so these set errno either way.
size_t ReadCallback(void* buffer, size_t size, size_t count, void* opaque)
{
    auto& source = *static_cast<VorbisFile::Source*>(opaque);
    if (size == 0 || count == 0) {
        errno = 0;
        return 0;
    }
    const size_t wanted = count > SIZE_MAX / size ? SIZE_MAX / size * size : size * count;
    auto* into = static_cast<uint8_t*>(buffer);
    size_t copied = TakeBuffered(source, into, wanted);
    while (copied < wanted && source.position < source.end) {
        if (!Refill(source)) {
            errno = GetLastError() != 0 ? static_cast<int>(GetLastError()) : EIO;
            return copied / size;
        }
        const size_t taken = TakeBuffered(source, into + copied, wanted - copied);
        if (taken == 0)
            break; // the file is shorter than it was
        copied += taken;
    }
    errno = 0;
    return copied / size;
}

int SeekCallback(void* opaque, ogg_int64_t offset, int whence)
{
    auto& source = *static_cast<VorbisFile::Source*>(opaque);
    int64_t target = offset;
    if (whence == SEEK_CUR) {
        if (offset > 0 && source.position > INT64_MAX - offset)
            return -1;
        target = source.position + offset;
    } else if (whence == SEEK_END) {
        if (offset > 0)
            return -1;
        target = source.end + offset;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (target < 0)
        return -1;
    source.position = target;
    return 0;
}

// The file is closed by its owner after ov_clear, not by Tremor.
int CloseCallback(void*) { return 0; }

long TellCallback(void* opaque)
{
    const int64_t position = static_cast<VorbisFile::Source*>(opaque)->position;
    return position > std::numeric_limits<long>::max() ? -1 : static_cast<long>(position);
}

constexpr ov_callbacks FileCallbacks { ReadCallback, SeekCallback, CloseCallback, TellCallback };

} // namespace

int64_t OggDataEnd(FileReader& reader)
{
    const int64_t size = reader.Size();
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(std::max(TailBytes, MaxGapBytes + 512))]);
    if (!buffer || size <= 0 || EndsWithPage(reader, size, buffer.get()))
        return size;
    // Walk the pages from the first one; each step reads one header.
    int64_t end = 0;
    int64_t length = 0;
    for (int64_t page = NextPage(reader, 0, size, buffer.get(), length); page >= 0;
         page = NextPage(reader, end, size, buffer.get(), length)) {
        if (page + length > size)
            break; // a cut-off last page: Tremor reads what there is of it
        end = page + length;
    }
    return end > 0 ? end : size;
}

bool VorbisFile::Open(std::u16string_view devicePath)
{
    Close();
    if (devicePath.empty() || !own_.Open(std::u16string(devicePath).c_str()))
        return false;
    return OpenFrom(own_, false);
}

bool VorbisFile::Test(std::u16string_view devicePath)
{
    Close();
    if (devicePath.empty() || !own_.Open(std::u16string(devicePath).c_str()))
        return false;
    return OpenFrom(own_, true);
}

bool VorbisFile::Open(FileReader& reader)
{
    Close();
    return OpenFrom(reader, false);
}

bool VorbisFile::Test(FileReader& reader)
{
    Close();
    return OpenFrom(reader, true);
}

bool VorbisFile::OpenFrom(FileReader& reader, bool testOnly)
{
    source_.reader = &reader;
    // The test open reads only the first headers: the end need not be known.
    source_.end = testOnly ? reader.Size() : OggDataEnd(reader);
    source_.position = 0;
    source_.bufferStart = 0;
    source_.buffered = 0;
    if (!source_.buffer)
        source_.buffer.reset(new (std::nothrow) uint8_t[Source::ReadAheadBytes]);
    if (!source_.buffer) {
        Close();
        return false;
    }
    state_ = OggVorbis_File {};
    int result = testOnly ? ov_test_callbacks(&source_, &state_, nullptr, 0, FileCallbacks)
                          : ov_open_callbacks(&source_, &state_, nullptr, 0, FileCallbacks);
    if (result < 0) {
        // Tremor releases most of what it took on a failed open, not all of
        // it on every path; clearing again is harmless (the close callback
        // does nothing, the file is still ours).
        ov_clear(&state_);
        state_ = OggVorbis_File {};
        Close();
        return false;
    }
    open_ = true;
    return true;
}

void VorbisFile::Close()
{
    if (open_) {
        ov_clear(&state_);
        state_ = OggVorbis_File {};
        open_ = false;
    }
    // The buffer is kept for the next open.
    source_.reader = nullptr;
    source_.end = source_.position = source_.bufferStart = 0;
    source_.buffered = 0;
    own_.Close();
}

} // namespace tolvo
